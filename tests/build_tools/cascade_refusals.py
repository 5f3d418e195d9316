#!/usr/bin/env python3
"""The cascade converter against damaged and hostile cascade files.

cascade_refusals.py CASCADE_TO_TABLE CASCADE.xml

The real cascade converts; every damaged copy of it (cut short, another kind
of cascade, a feature outside the window, counts that disagree, numbers that
are not numbers or too large, nesting without end, a file too large) is
refused with one line naming the file and why, status 1, and no table is
written.
"""

import pathlib
import re
import subprocess
import sys
import tempfile


def damages(text):
    features_at = text.index("<features>")
    return {
        "cut short": (text[: len(text) // 2], "not closed"),
        "empty": ("", "an element was expected"),
        "not a cascade": ("\x89PNG\r\n\x1a\n" + "\0" * 40, "an element was expected"),
        "Haar features": (text.replace("<featureType>LBP", "<featureType>HAAR", 1), "is not of LBP features"),
        "a feature outside the window": (
            text[:features_at] + re.sub(r"<rect>\s*[0-9 ]+</rect>", "<rect>40 40 3 3</rect>", text[features_at:], count=1),
            "reaches outside"),
        "a stage count that disagrees": (re.sub(r"<stageNum>\d+", "<stageNum>7", text, count=1), "stages but holds"),
        "a classifier count that disagrees": (
            re.sub(r"<maxWeakCount>\d+</maxWeakCount>\s*<stageThreshold>",
                   "<maxWeakCount>99</maxWeakCount><stageThreshold>", text, count=1), "classifiers but holds"),
        "a leaf that is not a number": (re.sub(r"<leafValues>\s*\S+", "<leafValues>abc", text, count=1), "not a number"),
        "a threshold too large": (re.sub(r"<stageThreshold>[^<]+", "<stageThreshold>2.5e3", text, count=1),
                                  "too large"),
        "a feature index out of range": (re.sub(r"<internalNodes>\s*0 -1 \d+", "<internalNodes>0 -1 99999", text, count=1),
                                         "is outside"),
        "a deeper tree": (re.sub(r"<internalNodes>\s*0 -1", "<internalNodes>1 2", text, count=1), "single split"),
        "a window too large": (re.sub(r"<width>\d+", "<width>100000", text, count=1), "is outside"),
        "elements without end": ("<opencv_storage>" + "<a>" * 100000, "nest too deep"),
        "larger than 4 MiB": (text[:-20] + " " * (4 << 20) + text[-20:], "larger than 4 MiB"),
        "a mismatched closing tag": (text.replace("</stages>", "</stage>", 1), "closed by another element"),
    }


def main():
    converter, cascade = sys.argv[1], pathlib.Path(sys.argv[2])
    text = cascade.read_text(encoding="latin-1")
    failures = []
    with tempfile.TemporaryDirectory() as work:
        work = pathlib.Path(work)
        table = work / "table.cpp"
        good = subprocess.run([converter, str(cascade), str(table)], capture_output=True, text=True)
        if good.returncode != 0 or "kCascades" not in table.read_text():
            failures.append(f"the real cascade is refused: {good.stderr.strip()}")
        for name, (damaged, reason) in damages(text).items():
            table.unlink(missing_ok=True)
            source = work / "damaged.xml"
            source.write_bytes(damaged.encode("latin-1"))
            run = subprocess.run([converter, str(source), str(table)], capture_output=True, text=True)
            said = run.stderr.strip()
            if run.returncode != 1:
                failures.append(f"{name}: status {run.returncode} ({said})")
            elif said.count("\n") != 0 or not said.startswith(f"cascade_to_table: {source}: ") or reason not in said:
                failures.append(f"{name}: said {said!r}, not one line with {reason!r}")
            if table.exists():
                failures.append(f"{name}: a table was written")
    for failure in failures:
        print("FAIL:", failure)
    print(f"{len(damages(text)) + 1 - len(failures)} passed, {len(failures)} failed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
