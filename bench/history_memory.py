#!/usr/bin/env python3
"""Peak memory of `vexo-tool history` and `check` against the length of the
history, and of `undo`, `redo` and `restore` of one large change set.

    bench/history_memory.py [--entries 10000,100000] [--set-entries 20000] [--folder DIR] [VEXO_TOOL]

Makes a demo archive and, for each count, a history of that many entries
(format 1, the released format, written here from docs/HISTORY.md: every entry
a change of one record, each record's entries chained so that all are applied),
plus two hostile ones: a 2 GiB sparse file of zeros and the same with one
entry at its end. Runs `history` (output to /dev/null) and `check` on each and
prints the peak resident memory of the child (ru_maxrss) and the wall time.
Then a format-2 history whose one change set (a batch import) has
--set-entries entries, chained the same way: `undo` takes it back, `redo`
gives it back, `restore all --original` puts every record back, each measured
in turn on the same archive. The peak is measured with GNU time where it is
installed (else it cannot fall below Python's own, about 14 MiB). The goal is at most 16 MiB for any history and
any undo, redo or restore. The histories take about 400 MB of disk for
100,000 entries; DIR defaults to a temporary folder. Run by hand; ./test does
not run it. VEXO_TOOL defaults to build/release/vexo-tool.
"""

import argparse
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import time
import zlib
from pathlib import Path

RECORD = 1920
RECORDS = 307
SLOT = 3868


def entry_v1(source, time_us, record, reference, before, after):
    head = b"VXHS" + struct.pack("<HHqiI", 1, source, time_us, record, reference)
    body = head + before + after
    return body + struct.pack("<I", zlib.crc32(body))


def entry_v2(source, time_us, record, before, after, change_set, size, name=b""):
    head = b"VXHS" + struct.pack("<HHqiI", 2, source, time_us, record, 0)
    body = head + before + after + struct.pack("<IIB", change_set, size, len(name)) + name
    body += bytes(4092 - len(body))
    return body + struct.pack("<I", zlib.crc32(body))


def write_one_set(path, archive, count):
    """A format-2 history of one batch import of `count` entries, chained as in
    write_history; returns the archive the set leaves."""
    records = [archive[i * RECORD:(i + 1) * RECORD] for i in range(RECORDS)]
    header = b"VXHF" + struct.pack("<H", 2) + bytes(4086)
    with open(path, "wb") as out:
        out.write(header + struct.pack("<I", zlib.crc32(header)))
        for i in range(count):
            n = i % RECORDS
            before = records[n]
            after = bytes([before[0] ^ (1 + i // RECORDS % 255)]) + before[1:]
            records[n] = after
            out.write(entry_v2(7, 1_700_000_000_000_000 + i, n + 1, before, after, 1, count, b"faces/"))
    return b"".join(records)


def write_history(path, archive, count):
    records = [archive[i * RECORD:(i + 1) * RECORD] for i in range(RECORDS)]
    # Each entry flips one byte of its record; the record's next entry starts
    # from there, and the archive gets the last state of each record.
    with open(path, "wb") as out:
        for i in range(count):
            n = i % RECORDS
            before = records[n]
            after = bytes([before[0] ^ 0xFF]) + before[1:]
            records[n] = after
            out.write(entry_v1(3, 1_700_000_000_000_000 + i, n + 1, 0, before, after))
    return b"".join(records)


def measure(tool, args):
    # A child forked from Python starts with Python's pages (about 14 MiB),
    # and ru_maxrss keeps them across the exec: GNU time (`time` package),
    # a small program, starts the tool instead where it is installed.
    start = time.monotonic()
    gnu_time = shutil.which("time", path="/usr/bin:/bin")
    if gnu_time:
        with tempfile.NamedTemporaryFile("r") as report:
            result = subprocess.run([gnu_time, "-q", "-f", "%M", "-o", report.name, tool] + args,
                                    stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            return int(report.read().split()[-1]) / 1024.0, result.returncode, time.monotonic() - start
    # ru_maxrss of the children is the largest of all so far, so each run is
    # measured by a wrapper process of its own.
    wrapper = [sys.executable, "-c",
               "import resource,subprocess,sys;"
               "r=subprocess.run(sys.argv[1:],stdout=subprocess.DEVNULL,stderr=subprocess.DEVNULL);"
               "print(resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss, r.returncode)",
               tool] + args
    out = subprocess.run(wrapper, capture_output=True, text=True, check=True).stdout.split()
    return int(out[0]) / 1024.0, int(out[1]), time.monotonic() - start


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("tool", nargs="?", default="build/release/vexo-tool")
    parser.add_argument("--entries", default="10000,100000")
    parser.add_argument("--set-entries", type=int, default=20000)
    parser.add_argument("--folder")
    parser.add_argument("--no-sparse", action="store_true", help="skip the 2 GiB sparse histories")
    options = parser.parse_args()
    tool = os.path.abspath(options.tool)
    with tempfile.TemporaryDirectory(dir=options.folder) as folder:
        base = Path(folder) / "base.dat"
        subprocess.run([tool, "demo", str(base)], check=True, stdout=subprocess.DEVNULL)
        archive_bytes = base.read_bytes()
        cases = []
        for count in [int(c) for c in options.entries.split(",")]:
            archive = Path(folder) / f"h{count}.dat"
            archive.write_bytes(write_history(str(archive) + ".history", archive_bytes, count))
            cases.append((f"{count:,} entries", archive))
        if not options.no_sparse:
            for name, tail in (("2 GiB of zeros", False), ("2 GiB of zeros, one entry at the end", True)):
                archive = Path(folder) / ("sparse_tail.dat" if tail else "sparse.dat")
                archive.write_bytes(archive_bytes)
                slots = (2 << 30) // SLOT
                with open(str(archive) + ".history", "wb") as out:
                    out.truncate(slots * SLOT)
                    if tail:
                        first = archive_bytes[:RECORD]
                        out.seek((slots - 1) * SLOT)
                        out.write(entry_v1(3, 1_700_000_000_000_000, 1, 0, first, first))
                cases.append((name, archive))
        print(f"{'history':40} {'command':8} {'peak RSS':>10} {'time':>8} status")
        for name, archive in cases:
            for command in ("history", "check"):
                rss, status, seconds = measure(tool, [command, str(archive)])
                print(f"{name:40} {command:8} {rss:7.1f} MiB {seconds:6.2f} s {status}")
                sys.stdout.flush()
        archive = Path(folder) / "one_set.dat"
        archive.write_bytes(write_one_set(str(archive) + ".history", archive_bytes, options.set_entries))
        name = f"one set of {options.set_entries:,} entries"
        for command in (["undo"], ["redo"], ["restore", "all", "--original"], ["check"]):
            rss, status, seconds = measure(tool, [command[0], str(archive)] + command[1:])
            print(f"{name:40} {command[0]:8} {rss:7.1f} MiB {seconds:6.2f} s {status}")
            sys.stdout.flush()


if __name__ == "__main__":
    main()
