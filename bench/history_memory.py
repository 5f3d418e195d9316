#!/usr/bin/env python3
"""Peak memory of `vexo-tool history` and `check` against the length of the history.

    bench/history_memory.py [--entries 10000,100000] [--folder DIR] [VEXO_TOOL]

Makes a demo archive and, for each count, a history of that many entries
(format 1, the released format, written here from docs/HISTORY.md: every entry
a change of one record, each record's entries chained so that all are applied),
plus two hostile ones: a 2 GiB sparse file of zeros and the same with one
entry at its end. Runs `history` (output to /dev/null) and `check` on each and
prints the peak resident memory of the child (ru_maxrss) and the wall time.
The goal is at most 16 MiB for any history. The histories take about 400 MB of
disk for 100,000 entries; DIR defaults to a temporary folder. Run by hand;
./test does not run it. VEXO_TOOL defaults to build/release/vexo-tool.
"""

import argparse
import os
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
    # ru_maxrss of the children is the largest of all so far, so each run is
    # measured by a wrapper process of its own.
    start = time.monotonic()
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


if __name__ == "__main__":
    main()
