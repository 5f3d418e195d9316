#!/usr/bin/env python3
"""Fails when docs/ARCHITECTURE.md names a file or function that is not there.

A backticked token that looks like a path (it holds a '/' or ends in a source
extension) must exist; a backticked `name()` or `Class::name()` must be
declared or defined as `name(` in one of the files named on the same line, or
in their .cpp/.hpp companions, or, on a line that names no file, anywhere in
the sources.
"""
import pathlib
import re
import sys

ROOT = pathlib.Path(__file__).resolve().parent.parent
DOC = ROOT / "docs" / "ARCHITECTURE.md"
SOURCE_SUFFIXES = (".cpp", ".hpp", ".sh", ".py", ".md")
SOURCE_FOLDERS = ("shell", "portrait", "patches", "display", "editor", "platforms", "start", "tool", "build_tools", "tests", "bench")


def is_path(token):
    return "*" not in token and " " not in token and ("/" in token or token.endswith(SOURCE_SUFFIXES))


def companions(path):
    found = [path]
    if path.suffix in (".cpp", ".hpp"):
        found.append(path.with_suffix(".hpp" if path.suffix == ".cpp" else ".cpp"))
    return [p for p in found if p.is_file()]


def all_sources():
    files = []
    for folder in SOURCE_FOLDERS:
        files += [p for p in (ROOT / folder).rglob("*") if p.suffix in (".cpp", ".hpp")]
    return files


def main():
    problems = []
    sources = None
    for number, line in enumerate(DOC.read_text().splitlines(), 1):
        tokens = re.findall(r"`([^`]+)`", line)
        paths = [t for t in tokens if is_path(t)]
        for path in paths:
            if not (ROOT / path.rstrip("/")).exists():
                problems.append(f"line {number}: {path} does not exist")
        functions = [t for t in tokens if re.fullmatch(r"[A-Za-z_][\w:]*\(\)", t)]
        if not functions:
            continue
        if paths:
            files = [f for p in paths if (ROOT / p).is_file() for f in companions(ROOT / p)]
        else:
            sources = sources or all_sources()
            files = sources
        texts = [f.read_text(errors="replace") for f in files]
        for function in functions:
            name = function[:-2].split("::")[-1]
            if not any(re.search(rf"\b{re.escape(name)}\(", text) for text in texts):
                problems.append(f"line {number}: {function} is not in {', '.join(paths) or 'the sources'}")
    for problem in problems:
        print(f"{DOC.relative_to(ROOT)}: {problem}", file=sys.stderr)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
