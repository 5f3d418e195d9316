#!/usr/bin/env python3
"""Instructions a key: the editor's and the bare window's, counted by callgrind.

    bench/key_instructions.py [--keys 600] [--keep DIR] [BUILD_DIR]

CPU time on a shared machine varies from run to run by a factor up to 2;
instructions do not. Each program runs twice under callgrind (user space,
every thread) in the X server of bench/whole_process.py, driven the same way:
the editor through one View to its edit screen (the load question answered with y and Enter),
then random paint and move keys, each sent once the program waits again after
the one before; the bare window gets the same keys. One session has KEYS keys,
the other twice as many, so the start, the way to the edit screen and the end
cancel out: (instructions of the longer - of the shorter) / KEYS is the figure.
--keep DIR keeps the callgrind files (callgrind_annotate reads them).
"""

import argparse
import random
import re
import shutil
import signal
import subprocess
import sys
import tempfile
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
import whole_process as wp  # noqa: E402  (the bench's X server, probe and sessions)

KEYS = list(wp.MOVE_KEYS + "".join(wp.PAINT_COLOURS))


def instructions(path):
    for line in path.read_text().splitlines():
        if line.startswith("totals:") or line.startswith("summary:"):
            return int(line.split()[1])
    raise wp.BenchFailure(f"no totals in {path}")


def session_instructions(bench, program, name_prefix, count, out, rng, editor):
    folder = Path(tempfile.mkdtemp(prefix="vexo-keys."))
    try:
        if editor:
            subprocess.run([str(bench.build / "vexo-demo"), str(folder / "kaodata.dat")], check=True,
                           capture_output=True, timeout=wp.DEADLINE)
        arguments = ["--tool=callgrind", f"--callgrind-out-file={out}", "--separate-threads=no", str(program)]
        session = wp.Session(bench, "valgrind", folder, name_prefix, arguments)
        try:
            if editor:
                session.wait_for_menu()
                for key in ("1", "7", "Return", "space", "2"):  # a View writes the files the editor loads
                    session.step(key)
                session.step("y", "Return")
                shot = session.screenshot(f"keys-editor-{count}")
                wp.require(wp.text_is(shot, 23, 59, "X = 1 Y = 1 "), 'the editor\'s "X = 1 Y = 1" line')
            else:
                session.settle()
            for _ in range(count):
                session.step(rng.choice(KEYS))
        finally:
            session.finish()
        if session.process.returncode not in (0, 143, -signal.SIGTERM):
            raise wp.BenchFailure(f"{Path(program).name} under callgrind ended with {session.process.returncode}")
        return instructions(out)
    finally:
        shutil.rmtree(folder, ignore_errors=True)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("build", nargs="?", default="build/release")
    parser.add_argument("--keys", type=int, default=600)
    parser.add_argument("--editor", help="the editor binary (default BUILD/vexo)")
    parser.add_argument("--keep", help="a folder for the callgrind files")
    parser.add_argument("--seed", type=int, default=27)
    args = parser.parse_args()
    args.shots = None  # the screenshot is checked, not kept
    if shutil.which("valgrind") is None:
        sys.exit("key_instructions.py: valgrind is not installed")
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(143))
    keep = Path(args.keep).resolve() if args.keep else Path(tempfile.mkdtemp(prefix="vexo-callgrind."))
    keep.mkdir(parents=True, exist_ok=True)
    bench = None
    figures = {}
    try:
        bench = wp.Bench(args)
        for name, program, prefix, editor in (("vexo", bench.editor, "Vexo Photo Editer", True),
                                              ("floor", bench.build / "bare_window", "bare window", False)):
            counts = []
            for count in (args.keys, 2 * args.keys):
                rng = random.Random(args.seed)  # the shorter session's keys start the longer's
                counts.append(session_instructions(bench, program, prefix, count,
                                                   keep / f"callgrind.{name}.{count}", rng, editor))
            figures[name] = (counts[1] - counts[0]) / args.keys
            print(f"{name:6} {figures[name] / 1000:8.1f} k instructions a key "
                  f"({counts[0]:,} with {args.keys} keys, {counts[1]:,} with {2 * args.keys})", flush=True)
    except wp.BenchFailure as failure:
        sys.exit(f"key_instructions.py: {failure}")
    finally:
        if bench:
            bench.close()
        if not args.keep:
            shutil.rmtree(keep, ignore_errors=True)
    print(f"vexo / floor: {figures['vexo'] / figures['floor']:.2f}")


if __name__ == "__main__":
    main()
