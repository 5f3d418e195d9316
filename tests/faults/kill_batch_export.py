#!/usr/bin/env python3
"""A batch export (`export ARCHIVE all DEST`) killed with SIGKILL at its
success line, and the order of its calls up to that line.

A batch flushes each picture before it puts it in place and each folder once,
at the end, before it reports success. For a new folder and for --force over
an older export, this
  - runs the export once under strace and checks, in the order of its calls,
    that every picture was written and flushed (fsync) on its descriptor
    before any name of it appeared (the link of the unnamed file, or the
    rename of its hidden name over the old picture), that the folder was
    flushed after the last name appeared, and that only then was the success
    line written: so a power loss after the line finds every picture whole
    under its name;
  - runs it again with SIGKILL delivered by strace on entry to that line's
    write (the moment just before success is reported), and checks that the
    line never came, and that every picture is there, whole (a PNG that
    decodes to 64 x 80) and the bytes a clean export writes, with nothing else
    in the folder.

Usage: kill_batch_export.py VEXO_TOOL
"""

import os
import re
import shutil
import struct
import subprocess
import sys
import tempfile
import zlib

RECORDS = 307
TRACED = "openat,write,fsync,fdatasync,linkat,renameat,renameat2,close"
# strace -y: "call(args) = result", descriptors as N</path>.
LINE = re.compile(r"^(?:\d+ )?(\w+)\((.*)\)\s+= (-?\d+)")
FD = re.compile(r"^(\d+)<")


def run(argv, **options):
    return subprocess.run(argv, stdin=subprocess.DEVNULL, capture_output=True, timeout=120, **options)


def png_pixels_ok(data):
    """Whether `data` is a PNG whose chunks are whole and whose image data
    inflates to 80 rows of 64 pixels."""
    if data[:8] != b"\x89PNG\r\n\x1a\n":
        return False
    at, idat, header = 8, b"", None
    while at + 12 <= len(data):
        (length,) = struct.unpack(">I", data[at:at + 4])
        kind, body = data[at + 4:at + 8], data[at + 8:at + 8 + length]
        (crc,) = struct.unpack(">I", data[at + 8 + length:at + 12 + length])
        if len(body) != length or zlib.crc32(kind + body) != crc:
            return False
        if kind == b"IHDR":
            header = struct.unpack(">IIBB", body[:10])
        elif kind == b"IDAT":
            idat += body
        elif kind == b"IEND":
            break
        at += 12 + length
    if header is None or kind != b"IEND" or header[:2] != (64, 80):
        return False
    row = 1 + (64 * header[2] + 7) // 8
    try:
        return len(zlib.decompress(idat)) == 80 * row
    except zlib.error:
        return False


def check_order(log, folder, names):
    """Problems in the calls of a clean traced run (see the module's text)."""
    problems = []
    dirty = {}         # descriptor -> written since its last flush
    written = set()    # descriptors that were written at all
    hidden = {}        # hidden name -> whether its contents were flushed
    shown = {}         # name in the folder -> whether its contents were flushed
    last_shown = folder_flushed = None
    success = None
    for index, line in enumerate(log):
        match = LINE.match(line)
        if not match or match.group(3) == "-1":
            continue
        call, args, result = match.groups()
        fd_match = FD.match(args)
        fd = fd_match.group(1) if fd_match else None
        if call == "openat":
            dirty.pop(result, None)
            written.discard(result)
        elif call == "write" and fd == "1":
            success = index
            break
        elif call == "write":
            dirty[fd] = True
            written.add(fd)
        elif call in ("fsync", "fdatasync"):
            if args.startswith(f"{fd}<{folder}>"):
                if last_shown is not None:
                    folder_flushed = index
            else:
                dirty[fd] = False
        elif call == "linkat":
            source = re.search(r'"/proc/self/fd/(\d+)"', args)
            target = re.search(r', "([^"]+)", AT_SYMLINK_FOLLOW', args)
            if source and target and f"<{folder}>" in args:
                flushed = source.group(1) in written and not dirty.get(source.group(1), True)
                if target.group(1) in names:
                    shown[target.group(1)] = flushed
                    last_shown, folder_flushed = index, None
                else:
                    hidden[target.group(1)] = flushed
        elif call in ("renameat", "renameat2"):
            pair = re.findall(r'<' + re.escape(folder) + r'>, "([^"]+)"', args)
            if len(pair) == 2:
                shown[pair[1]] = hidden.pop(pair[0], False)
                last_shown, folder_flushed = index, None
    if success is None:
        return ["no success line was written"]
    missing = sorted(set(names) - set(shown))
    if missing:
        problems.append(f"{len(missing)} pictures never put in place before the success line ({missing[0]} ...)")
    unflushed = sorted(name for name, flushed in shown.items() if not flushed)
    if unflushed:
        problems.append(f"{len(unflushed)} pictures put in place before their contents were flushed "
                        f"({unflushed[0]} ...)")
    if folder_flushed is None:
        problems.append("the folder was not flushed between the last picture put in place and the success line")
    return problems


def main():
    tool = os.path.abspath(sys.argv[1])
    if shutil.which("strace") is None:
        raise SystemExit("strace is not installed (scripts/deps.sh test installs it)")
    failures = []
    with tempfile.TemporaryDirectory(prefix="vexo-kill-batch.") as root:
        archive = os.path.join(root, "kaodata.dat")
        run([tool, "demo", archive], check=True)
        reference = os.path.join(root, "ref")
        run([tool, "export", archive, "all", reference + "/"], check=True)
        names = sorted(os.listdir(reference))
        assert len(names) == RECORDS, names
        for case in ("new folder", "--force over an older export"):
            out = os.path.join(root, "out")
            extra = []
            if case.startswith("--force"):
                # Older pictures under every name: each of another record.
                os.mkdir(out)
                for index, name in enumerate(names):
                    shutil.copy(os.path.join(reference, names[(index + 1) % RECORDS]), os.path.join(out, name))
                extra = ["--force"]
                fresh = lambda: (shutil.rmtree(out), shutil.copytree(os.path.join(root, "older"), out))
                shutil.copytree(out, os.path.join(root, "older"))
            else:
                fresh = lambda: shutil.rmtree(out, ignore_errors=True)
            command = [tool, "export", archive, "all", out + "/"] + extra

            log_path = os.path.join(root, "trace.log")
            result = run(["strace", "-qq", "-y", "-o", log_path, "-e", "trace=" + TRACED, "--"] + command)
            if result.returncode != 0:
                raise SystemExit(f"{case}: the export fails under strace: {result.stderr.decode(errors='replace')}")
            with open(log_path, errors="replace") as log_file:
                log = log_file.read().splitlines()
            for problem in check_order(log, os.path.realpath(out), set(names)):
                failures.append(f"{case}: {problem}")
            writes = [line for line in log if LINE.match(line) and LINE.match(line).group(1) == "write"]
            nth = next(i for i, line in enumerate(writes, 1) if LINE.match(line).group(2).startswith("1<"))

            fresh()
            killed = run(["strace", "-qq", "-o", os.devnull, "-e", "trace=write",
                          "-e", f"inject=write:signal=SIGKILL:when={nth}", "--"] + command)
            if killed.returncode not in (-9, 137):
                failures.append(f"{case}: not killed at the success line (status {killed.returncode})")
            if killed.stdout:
                failures.append(f"{case}: the success line came before the kill: {killed.stdout!r}")
            left = sorted(os.listdir(out))
            if left != names:
                failures.append(f"{case}: the folder holds {len(left)} files, "
                                f"{sorted(set(left) ^ set(names))[:3]} ... not the {RECORDS} pictures")
            for name in set(left) & set(names):
                with open(os.path.join(out, name), "rb") as picture:
                    data = picture.read()
                with open(os.path.join(reference, name), "rb") as expected:
                    if data != expected.read() or not png_pixels_ok(data):
                        failures.append(f"{case}: {name} is not the whole picture a clean export writes")
            print(f"{case}: {len(names)} pictures; the order of the calls checked; "
                  f"killed at the success line (write {nth}), {len(left)} files left")
            shutil.rmtree(out)
    for failure in failures:
        print("FAIL:", failure, file=sys.stderr)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
