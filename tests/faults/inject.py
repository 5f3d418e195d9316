#!/usr/bin/env python3
"""Fails the file operations of a View, a Copy, an Edit save (all through the
menu driver, which runs the editor's own file layer) and vexo-tool's imports
(one record and in batches), sheet import, undo and exports, one system call
at a time, and checks what is left on disk.

For every scenario the program first runs once without a fault (that run
gives the expected new files) and once under strace, which counts the calls of
each traced system call made from the first one that touches the working
folder on (the dynamic loader's calls before it are not the program's file
work). Then, for each traced call, each N-th occurrence and each errno, the
scenario runs again in a fresh copy of the folder with exactly that call failed
(strace -e inject=CALL:error=ERRNO:when=N), and the result must satisfy:

  status 0: every file is the expected new one, and the failed call was one
            whose failure may be ignored: a call on nothing in the folder,
            a close of a descriptor with no unflushed writes, a stat or
            access probe, or a read-write open refused for permission that
            the program answered by opening the file read-only;
  status 1: standard error names the failure (with its cause, when the
            failed call was on the folder), each archive record is its old
            or its whole new 1920 bytes and the length is unchanged, every
            other file is its old or its new version (content and mode);
  always:   the folder holds exactly the files it held before (no temporary
            file left) and the status is 0 or 1 (no crash, no signal).

The history beside the archive is neither old nor new but grows: its old
entries stay as they were, a run adds at most its one entry (a failure or kill
may leave that torn), a run that reads adds nothing, and a changed archive
always has its entry (the entry is flushed before the record is written).

Usage: inject.py MENU_DRIVER VEXO_TOOL [--campaign] [--jobs N] [--only NAME]
Each call is also the moment of a kill -9 (strace delivers SIGKILL on entry
to the N-th call); then the files must be old or new as for status 1, with no
report, `vexo-tool check` must pass, and the folder may hold, besides its files, only hidden temporary names
of them (.NAME.PID.XXXXXX); a clean run of the same scenario in that folder
must then succeed, remove any such name and leave exactly the expected new
files. Without --campaign it runs the calls that carry the data, with ENOSPC,
EIO and EACCES; --campaign (run by hand, minutes) adds the metadata calls, more
errnos, and faults that persist from the N-th call on. Every write to a file
in the folder also fails once as a write past the file-size limit does: EFBIG
with SIGXFSZ.
"""

import argparse
import concurrent.futures
import os
import re
import shutil
import signal
import stat
import subprocess
import sys
import tempfile
import zlib

RECORD = 1920
ARCHIVE = "kaodata.dat"
HISTORY = ARCHIVE + ".history"
# A history (docs/HISTORY.md): format 2 is a header slot ("VXHF") and entry slots of 4096 bytes;
# format 1 (the first release's) has no header and slots of 3868. A slot: tag, fields, before,
# after, ..., CRC-32 in its last four bytes.
HEADER = b"VXHF"

DATA_CALLS = ["openat", "read", "write", "pread64", "pwrite64", "fsync", "fdatasync", "rename", "renameat",
              "renameat2", "link", "linkat", "fchmod", "unlink", "unlinkat", "close", "ftruncate", "flock"]
META_CALLS = ["newfstatat", "fstat", "statx", "access", "faccessat", "faccessat2", "lseek", "fchown",
              "getdents64", "mkdir", "fcntl", "umask"]
# What a report of each errno must say: the editor's fixed message or the system's text.
ERRNO_TEXT = {
    "ENOSPC": ("Disk full", "No space left on device"),
    "EDQUOT": ("Disk full", "Disk quota exceeded"),
    "EFBIG": ("Disk full", "File too large"),
    "EACCES": ("Permission denied",),
    "EPERM": ("Permission denied", "Operation not permitted"),
    "EROFS": ("Permission denied", "Read-only file system"),
    "EIO": ("Illegal function call", "Input/output error"),
}
# vexo-tool names an errno the editor has no fixed message for by the
# system's text alone, never as "Illegal function call".
TOOL_ERRNO_TEXT = {"EIO": ("Input/output error",)}
TEST_ERRNOS = ["ENOSPC", "EIO", "EACCES"]
CAMPAIGN_ERRNOS = list(ERRNO_TEXT)

WRITES = {"write", "pwrite64", "pwrite", "ftruncate", "writev", "pwritev", "pwritev2", "fallocate"}
FLUSHES = {"fsync", "fdatasync"}
# The hidden name a writer gives a temporary file: .NAME.PID.XXXXXX
HIDDEN = re.compile(r"^\.(.+)\.[1-9][0-9]*\.[A-Za-z0-9]{6}$")


class Scenario:
    def __init__(self, name, command, prefix, changes, prepare=None, repeatable=True, setup=None):
        self.name = name
        self.command = command    # folder -> argv
        self.prefix = prefix      # how the program's report begins on standard error
        self.changes = changes    # files a clean run must change (else the scenario tests nothing)
        self.prepare = prepare    # folder -> None: run on each fresh copy before the program
        # (tools, folder) -> None: run once on a copy of the base, the scenario's own base
        self.setup = setup
        # Whether running it again after a kill must end as one clean run does.
        # UNLESS_DONE (undo, redo): unless the kill came after the archive was
        # written whole; then a run again would take back one more change.
        self.repeatable = repeatable


UNLESS_DONE = "unless done"


def without_history(folder):
    os.unlink(os.path.join(folder, HISTORY))


def two_writes_of_nine(tools, folder):
    """After the base's two entries: record 9 written twice (the pictures of
    records 5 and 6), then record 11: `undo --to 2` holds record 9 twice and
    writes the archive twice (records 9 and 11 are apart)."""
    for record, picture in ((9, "b007.png"), (9, "b008.png"), (11, "face.png")):
        run([tools.tool, "import", f"{folder}/{ARCHIVE}", str(record), f"{folder}/{picture}"], folder)


def undone_writes_of_nine(tools, folder):
    """The same, taken back by one undo, for a redo to give back."""
    two_writes_of_nine(tools, folder)
    run([tools.tool, "undo", f"{folder}/{ARCHIVE}", "--to", "2"], folder)


def driver(keys):
    return lambda tools, folder: [tools.driver, keys]


SCENARIOS = [
    Scenario("view", driver("15\r 4 "), "vexo: ", ["sip.dat", "bin.dat"]),
    Scenario("copy", driver("35\r9\r 4 "), "vexo: ", ["sip.dat", "kaodata.dat"]),
    # Loads the bin.dat of the last View (record 3), paints three pixels, saves into record 9.
    Scenario("edit", driver("2y\r1l2l3\ty9\r4 "), "vexo: ", ["sip.dat", "kaodata.dat"]),
    Scenario("import", lambda tools, folder: [tools.tool, "import", f"{folder}/kaodata.dat", "9",
                                              f"{folder}/face.png"], "vexo-tool: ", ["kaodata.dat"]),
    # The same with no history yet: the write-back creates it.
    Scenario("import-first", lambda tools, folder: [tools.tool, "import", f"{folder}/kaodata.dat", "9",
                                                    f"{folder}/face.png"], "vexo-tool: ", ["kaodata.dat"],
             without_history),
    # Undo of the newest change of the base's history (record 7 back to the picture of record 5).
    Scenario("undo", lambda tools, folder: [tools.tool, "undo", f"{folder}/kaodata.dat"], "vexo-tool: ",
             ["kaodata.dat"], repeatable=UNLESS_DONE),
    Scenario("undo-to", lambda tools, folder: [tools.tool, "undo", f"{folder}/kaodata.dat", "--to", "2"],
             "vexo-tool: ", ["kaodata.dat"], repeatable=UNLESS_DONE, setup=two_writes_of_nine),
    Scenario("redo", lambda tools, folder: [tools.tool, "redo", f"{folder}/kaodata.dat"], "vexo-tool: ",
             ["kaodata.dat"], repeatable=UNLESS_DONE, setup=undone_writes_of_nine),
    Scenario("export", lambda tools, folder: [tools.tool, "export", f"{folder}/kaodata.dat", "5",
                                              f"{folder}/out.png"], "vexo-tool: ", ["out.png"]),
    # Batches: two records written through one opening of the archive, three pictures replaced.
    Scenario("import-batch", lambda tools, folder: [tools.tool, "import", f"{folder}/kaodata.dat",
                                                    f"{folder}/b007.png", f"{folder}/b008.png"],
             "vexo-tool: ", ["kaodata.dat"]),
    Scenario("sheet-import", lambda tools, folder: [tools.tool, "sheet-import", f"{folder}/kaodata.dat",
                                                    f"{folder}/sheet.png", "--only", "6-8"],
             "vexo-tool: ", ["kaodata.dat"]),
    # A record patch of records 7 and 8 (the pictures of records 5 and 6), applied as one change.
    Scenario("patch-apply", lambda tools, folder: [tools.tool, "patch", "apply", f"{folder}/kaodata.dat",
                                                   f"{folder}/mod.vxp"],
             "vexo-tool: ", ["kaodata.dat"]),
    Scenario("export-batch", lambda tools, folder: [tools.tool, "export", f"{folder}/kaodata.dat", "1-3",
                                                    f"{folder}/e{{n:03}}.png", "--force"],
             "vexo-tool: ", ["e001.png", "e002.png", "e003.png"]),
]


class Tools:
    def __init__(self, driver_path, tool_path):
        self.driver = os.path.abspath(driver_path)
        self.tool = os.path.abspath(tool_path)


def run(argv, cwd, check=True):
    result = subprocess.run(argv, cwd=cwd, stdin=subprocess.DEVNULL, capture_output=True, text=True,
                            errors="replace", timeout=60)
    if check and result.returncode != 0:
        raise SystemExit(f"setup failed: {' '.join(argv)}: status {result.returncode}\n{result.stderr}")
    return result


def snapshot(folder):
    """name -> (bytes, mode) of every entry in the folder."""
    files = {}
    for name in sorted(os.listdir(folder)):
        path = os.path.join(folder, name)
        info = os.lstat(path)
        content = open(path, "rb").read() if stat.S_ISREG(info.st_mode) else None
        files[name] = (content, stat.S_IMODE(info.st_mode) | stat.S_IFMT(info.st_mode))
    return files


def make_base(tools, root):
    """The folder every case starts from: a demo archive, the working files a
    View of record 3 leaves, a picture of record 5 to import and an older
    picture (record 3) where the export writes; for the batches, pictures of
    records 5 and 6 named for records 7 and 8, a contact sheet showing them
    there, older pictures (records 4 to 6) where records 1 to 3 go, and a
    patch writing the pictures of records 5 and 6 into records 7 and 8."""
    base = os.path.join(root, "base")
    os.mkdir(base)
    run([tools.tool, "demo", f"{base}/kaodata.dat"], base)
    run([tools.driver, "13\r 4 "], base)
    run([tools.tool, "export", f"{base}/kaodata.dat", "5", f"{base}/face.png"], base)
    run([tools.tool, "export", f"{base}/kaodata.dat", "3", f"{base}/out.png"], base)
    for record, name in ((5, "b007"), (6, "b008"), (4, "e001"), (5, "e002"), (6, "e003")):
        run([tools.tool, "export", f"{base}/kaodata.dat", str(record), f"{base}/{name}.png"], base)
    sheet_archive = os.path.join(root, "sheet.dat")
    shutil.copy(f"{base}/kaodata.dat", sheet_archive)
    run([tools.tool, "import", sheet_archive, f"{base}/b007.png", f"{base}/b008.png"], base)
    run([tools.tool, "sheet", sheet_archive, f"{base}/sheet.png"], base)
    os.unlink(sheet_archive)
    os.unlink(sheet_archive + ".history")
    # A history of two changes with the torn tail of an interrupted append in
    # its first free slot, which the next write-back writes over.
    run([tools.tool, "export", f"{base}/kaodata.dat", "7", f"{base}/seven.png"], base)
    run([tools.tool, "import", f"{base}/kaodata.dat", "7", f"{base}/face.png"], base)
    run([tools.tool, "import", f"{base}/kaodata.dat", "7", f"{base}/seven.png"], base)
    os.unlink(f"{base}/seven.png")
    with open(f"{base}/{HISTORY}", "r+b") as history:
        history.seek(valid_length(history.read()))
        history.write(b"VXHS" + bytes(range(200)))
    # The patch of patch-apply, made on a copy that is then removed.
    modded = os.path.join(root, "modded.dat")
    shutil.copy(f"{base}/kaodata.dat", modded)
    run([tools.tool, "import", modded, f"{base}/b007.png", f"{base}/b008.png"], base)
    run([tools.tool, "patch", "create", f"{base}/kaodata.dat", modded, f"{base}/mod.vxp"], base)
    os.unlink(modded)
    os.unlink(modded + ".history")
    return base


def fresh_copy(base, folder, scenario=None):
    shutil.copytree(base, folder, symlinks=True)
    if scenario is not None and scenario.prepare is not None:
        scenario.prepare(folder)


def layout(data):
    """(where the first entry starts, the size of a slot) of history bytes."""
    return (4096, 4096) if data[:4] == HEADER else (0, 3868)


def history_entries(data, skip=0):
    """(valid entries as (record, source, after), torn byte count) of history
    bytes, from the `skip`-th entry on: slots up to the last one that is not
    free (zero bytes)."""
    start, size = layout(data)
    data = data[start + skip * size:] if len(data) >= start else b""
    entries = []
    whole = len(data) // size
    while whole > 0 and not any(data[(whole - 1) * size:whole * size]):
        whole -= 1
    for i in range(whole):
        entry = data[i * size:(i + 1) * size]
        valid = entry[:4] == b"VXHS" and zlib.crc32(entry[:-4]) == int.from_bytes(entry[-4:], "little")
        entries.append((int.from_bytes(entry[16:20], "little"), int.from_bytes(entry[6:8], "little"),
                        entry[1944:3864]) if valid else None)
    torn = len(data) % size if any(data[len(data) - len(data) % size:]) else 0
    if entries and entries[-1] is None:
        entries.pop()
        torn += size
    return entries, torn


def valid_length(data):
    """The bytes of the header and entries before any torn tail and free slots."""
    entries, _ = history_entries(data)
    start, size = layout(data)
    return start + len(entries) * size


def check_history(old, new, after, archive_changed, finished, most=1):
    """The history after a run: the old entries unchanged, then at most `most`
    entries for each of the clean run's changes (a batch makes one a record),
    each one of those changes, and, when the run did not finish, perhaps a torn
    tail. A changed archive needs its entry (the entry is flushed before the
    record is written); a finished run leaves no torn tail."""
    old_bytes = old[0] if old else b""
    new_bytes = new[0] if new else b""
    after_bytes = after[0] if after else b""
    keep = valid_length(old_bytes)
    kept = len(history_entries(old_bytes)[0])
    change = history_entries(new_bytes, kept)[0] if new_bytes else []
    if not change:
        # Reading never writes the history.
        return [] if after == old else [f"{HISTORY} changed by a run that writes no record"]
    if after_bytes[:keep] != old_bytes[:keep]:
        return [f"{HISTORY}: its old entries changed"]
    added, torn = history_entries(after_bytes, kept)
    if any(entry not in change for entry in added):
        return [f"{HISTORY}: an added entry is not a change the run makes"]
    problems = []
    if len(added) > most * len(change):
        problems.append(f"{HISTORY}: {len(added)} entries added")
    if archive_changed and not added:
        problems.append(f"{HISTORY}: the archive changed without its entry")
    if finished and (torn or not added):
        problems.append(f"{HISTORY}: a finished run left " + ("a torn tail" if torn else "no entry"))
    return problems


STRACE_LINE = re.compile(r"^(?:\d+ +)?(\w+)\((.*)$")
FD_PATH = re.compile(r"(?<![\w])(\d+)<([^>]*)>")
QUOTED = re.compile(r'"((?:[^"\\]|\\.)*)"')


def parse(log_path):
    calls = []
    for line in open(log_path, errors="replace"):
        match = STRACE_LINE.match(line.rstrip("\n"))
        if match:
            calls.append((match.group(1), match.group(2)))
    return calls


def arguments(rest):
    """The arguments of a call line, without its result."""
    end = rest.rfind(") = ")
    return rest[:end] if end >= 0 else rest


def touches(rest, folder):
    args = re.sub(r"AT_FDCWD<[^>]*>", "AT_FDCWD", arguments(rest))
    paths = [p for _, p in FD_PATH.findall(args)] + QUOTED.findall(args)
    return any(p == folder or p.startswith(folder + "/") for p in paths)


def first_folder_call(calls, folder):
    for index, (_, rest) in enumerate(calls):
        if touches(rest, folder):
            return index
    return None


def result_fd(rest):
    match = re.search(r"\) = (\d+)<", rest)
    return match.group(1) if match else None


def first_fd(rest):
    match = FD_PATH.match(arguments(rest))
    return match.group(1) if match else None


def read_only_instead(calls, index):
    """Whether the failed call at `index` is a read-write open refused for
    want of permission that the next call answers by opening the same file
    read-only (View reads an archive that may not be written); the result
    must then still be the whole new one."""
    name, rest = calls[index]
    if name != "openat" or "O_RDWR" not in rest or not re.search(r"= -1 E(ACCES|PERM|ROFS) ", rest):
        return False
    if index + 1 == len(calls):
        return False
    after_name, after_rest = calls[index + 1]
    paths = QUOTED.findall(arguments(rest))
    return (after_name == "openat" and "O_RDONLY" in after_rest and " = -1 " not in after_rest
            and paths[:1] == QUOTED.findall(arguments(after_rest))[:1])


def failure_must_be_reported(calls, index, folder):
    """Whether the failed call at `index` is one whose failure the program
    must report: any call that carries data on something in the folder, except
    a close of a descriptor whose writes (if any) were all flushed before. A
    metadata call (a stat or access probe) may fail unreported, provided the
    result is still the whole new one. So may the removal of a hidden name
    (a writer's temporary, or the old file a working file replaced), which
    holds nothing the user needs: the folder must still end with none left."""
    name, rest = calls[index]
    if not touches(rest, folder) or name not in DATA_CALLS:
        return False
    if read_only_instead(calls, index):
        return False
    if name == "unlinkat":
        removed = re.search(r'"([^"/]*)"', rest)
        if removed and HIDDEN.match(removed.group(1)):
            return False
    if name != "close":
        return True
    fd = first_fd(rest)
    unflushed = False
    for other, other_rest in calls[:index]:
        if result_fd(other_rest) == fd:
            unflushed = False   # opened anew
        elif first_fd(other_rest) == fd and " = -1 " not in other_rest:
            if other in WRITES:
                unflushed = True
            elif other in FLUSHES:
                unflushed = False
    return unflushed


def check_result(case, old, new, status, stderr, after, required, on_folder, report_lost):
    problems = []
    killed = case.errno is None
    if killed:
        if status != -signal.SIGKILL:
            problems.append(f"status {status}, not killed")
    elif status < 0:
        problems.append(f"killed by {signal.Signals(-status).name}")
    elif status not in (0, 1):
        problems.append(f"status {status}: {stderr.strip()[-200:]}")
    archive_changed = after.get(ARCHIVE) != old.get(ARCHIVE)
    if sorted(after) != sorted(old):
        # The first write-back creates the history.
        extra = sorted(set(after) - set(old) - ({HISTORY} if HISTORY in new else set()))
        if killed:
            # A kill may leave a hidden temporary name; the next run must remove it (run_case).
            extra = [name for name in extra if not (HIDDEN.match(name) and HIDDEN.match(name).group(1) in old)]
        missing = sorted(set(old) - set(after))
        if extra:
            problems.append("left in the folder: " + ", ".join(extra))
        if missing:
            problems.append("missing from the folder: " + ", ".join(missing))
    if status == 0 and not killed:
        if required:
            problems.append("status 0: the failure was not reported")
        for name, expected in new.items():
            if name in after and name != HISTORY and after[name] != expected:
                problems.append(f"status 0 but {name} is not the new one")
        problems += check_history(old.get(HISTORY), new.get(HISTORY), after.get(HISTORY), archive_changed, True)
    elif status == 1 or killed:
        if not killed:
            problems += check_report(case, stderr, on_folder, report_lost)
        problems += check_history(old.get(HISTORY), new.get(HISTORY), after.get(HISTORY), archive_changed, False)
        for name in old:
            if name not in after or name == HISTORY:
                continue
            content, mode = after[name]
            if name == ARCHIVE:
                problems += check_archive(old[name], new[name], after[name])
            elif (content, mode) not in (old[name], new[name]):
                which = "content" if content not in (old[name][0], new[name][0]) else "mode"
                problems.append(f"{name}: {which} neither old nor new")
    return problems


def check_report(case, stderr, on_folder, report_lost):
    prefix = case.scenario.prefix
    lines = [line for line in stderr.splitlines() if line.startswith(prefix)]
    if not lines and report_lost:
        return []  # the fault persists and failed the report's own write too
    if not lines:
        return [f"status 1 but no report beginning '{prefix}' on standard error"]
    tool = prefix.startswith("vexo-tool")
    texts = TOOL_ERRNO_TEXT.get(case.errno, ERRNO_TEXT[case.errno]) if tool else ERRNO_TEXT[case.errno]
    if on_folder and not any(text in line for line in lines for text in texts):
        return [f"report does not say {' or '.join(texts)}: {lines[0]}"]
    if tool and any("Illegal function call" in line for line in lines):
        return [f"vexo-tool's report hides the system's reason: {lines[0]}"]
    return []


def check_archive(old, new, after):
    (old_bytes, old_mode), (new_bytes, _) = old, new
    bytes_after, mode_after = after
    if len(bytes_after) != len(old_bytes):
        return [f"kaodata.dat: {len(bytes_after)} bytes, was {len(old_bytes)}"]
    problems = []
    for start in range(0, len(old_bytes), RECORD):
        record = bytes_after[start:start + RECORD]
        if record not in (old_bytes[start:start + RECORD], new_bytes[start:start + RECORD]):
            problems.append(f"kaodata.dat: record {start // RECORD + 1} neither old nor new")
    if mode_after != old_mode:
        problems.append("kaodata.dat: mode changed")
    return problems


class Case:
    def __init__(self, scenario, call, occurrence, errno, persistent, signal=None):
        self.scenario, self.call, self.occurrence, self.errno, self.persistent, self.signal = (
            scenario, call, occurrence, errno, persistent, signal)

    def injection(self):
        when = f"{self.occurrence}+" if self.persistent else str(self.occurrence)
        error = f":error={self.errno}" if self.errno else ""
        signal = f":signal={self.signal}" if self.signal else ""
        return f"inject={self.call}{error}{signal}:when={when}"

    def kind(self):
        return "+".join(part for part in (self.errno, self.signal) if part)

    def label(self):
        when = f"{self.occurrence}+" if self.persistent else str(self.occurrence)
        return f"{self.scenario.name} {self.call}#{when} {self.kind()}"


def run_case(tools, base, root, number, case, traced, old, new):
    folder = os.path.join(root, f"case{number:05d}")
    fresh_copy(base, folder, case.scenario)
    log = folder + ".log"
    argv = ["strace", "-f", "-qq", "-y", "-o", log, "-e", "trace=" + ",".join(traced), "-e", case.injection(), "--"] + case.scenario.command(tools, folder)
    result = run(argv, folder, check=False)
    calls = parse(log)
    leftovers = []
    # A failed call ends "(INJECTED)"; a call the process was killed in never returns.
    ending = " = ?" if case.errno is None else "(INJECTED)"
    hit = [i for i, (_, rest) in enumerate(calls) if rest.endswith(ending)]
    if not hit:
        problems = ["the fault did not land (the program took another path)"]
    else:
        required = any(failure_must_be_reported(calls, i, folder) for i in hit)
        # The paths in the log name this case's folder; the oracle compares names.
        on_folder = any(touches(calls[i][1], folder) for i in hit)
        report_lost = any(calls[i][0] in WRITES and calls[i][1].startswith("2<") for i in hit)
        problems = check_result(case, old, new, result.returncode, result.stderr,
                                snapshot(folder), required, on_folder, report_lost)
        if case.errno is None and not problems:
            leftovers = sorted(set(os.listdir(folder)) - set(old) - {HISTORY})
            problems += check_after_kill(tools, folder)
            done = case.scenario.repeatable == UNLESS_DONE and snapshot(folder).get(ARCHIVE) == new.get(ARCHIVE)
            if case.scenario.repeatable and not done:
                problems += check_next_run(tools, folder, case, old, new)
        if problems:
            name, rest = calls[hit[0]]
            problems.append(f"failed call: {name}({rest[:150]}")
    shutil.rmtree(folder)
    os.unlink(log)
    return case, result.returncode, problems, leftovers


def check_after_kill(tools, folder):
    """After a kill, `vexo-tool check` explains the archive: every record holds
    what its newest entry wrote, or the entry is noted as not applied."""
    result = run([tools.tool, "check", f"{folder}/{ARCHIVE}"], folder, check=False)
    if result.returncode != 0:
        return [f"check after the kill: status {result.returncode}: {result.stdout.strip()[-300:]}"]
    return []


def check_next_run(tools, folder, case, old, new):
    """After a kill: a clean run of the same scenario in the same folder ends
    well, removes whatever the killed run left and leaves exactly the new files."""
    result = run(case.scenario.command(tools, folder), folder, check=False)
    if result.returncode != 0:
        return [f"the next run ends with status {result.returncode}: {result.stderr.strip()[-200:]}"]
    after = snapshot(folder)
    problems = []
    extra = sorted(set(after) - set(new))
    missing = sorted(set(new) - set(after))
    if extra:
        problems.append("left in the folder after the next run: " + ", ".join(extra))
    if missing:
        problems.append("missing from the folder after the next run: " + ", ".join(missing))
    problems += [f"after the next run {name} is not the new one"
                 for name in sorted(set(new) & set(after)) if name != HISTORY and after[name] != new[name]]
    # The killed run may have added its entry already (applied or not).
    problems += check_history(old.get(HISTORY), new.get(HISTORY), after.get(HISTORY), True, True, most=2)
    return problems


def count_calls(tools, base, root, scenario, traced):
    """Per traced call, the occurrence numbers from the first call on the folder on."""
    folder = os.path.join(root, f"{scenario.name}-count")
    fresh_copy(base, folder, scenario)
    log = folder + ".log"
    result = run(["strace", "-f", "-qq", "-y", "-o", log, "-e", "trace=" + ",".join(traced), "--"]
                 + scenario.command(tools, folder), folder, check=False)
    if result.returncode != 0:
        raise SystemExit(f"{scenario.name} fails under strace without a fault: {result.stderr}")
    calls = parse(log)
    start = first_folder_call(calls, folder)
    if start is None:
        raise SystemExit(f"{scenario.name}: no call on the folder was traced")
    seen, occurrences, on_folder = {}, {}, set()
    for index, (name, rest) in enumerate(calls):
        seen[name] = seen.get(name, 0) + 1
        if index >= start:
            occurrences.setdefault(name, []).append(seen[name])
            if touches(rest, folder):
                on_folder.add((name, seen[name]))
    shutil.rmtree(folder)
    os.unlink(log)
    return occurrences, on_folder


def scenario_base(tools, base, root, scenario):
    """The folder the scenario's cases start from: the base, or a copy of it
    that the scenario's setup made its own."""
    if scenario.setup is None:
        return base
    own = os.path.join(root, f"base-{scenario.name}")
    fresh_copy(base, own)
    scenario.setup(tools, own)
    return own


def prepared_snapshot(base, root, scenario):
    """The folder a case of the scenario starts from."""
    folder = os.path.join(root, f"{scenario.name}-old")
    fresh_copy(base, folder, scenario)
    old = snapshot(folder)
    shutil.rmtree(folder)
    return old


def clean_result(tools, base, root, scenario):
    folder = os.path.join(root, f"{scenario.name}-clean")
    fresh_copy(base, folder, scenario)
    run(scenario.command(tools, folder), folder)
    new = snapshot(folder)
    shutil.rmtree(folder)
    return new


def print_summary(failures, root):
    """The failures grouped by scenario, call and what was wrong."""
    groups = {}
    for case, status, problems in failures:
        for problem in problems:
            if problem.startswith("failed call:"):
                continue
            problem = re.sub(re.escape(root) + r"/case\d+/?", "", problem)
            problem = re.sub(r"(\.[\w.]+?\.)(?:[0-9]+\.)?[A-Za-z0-9]{6}\b", r"\1PID.XXXXXX", problem)
            if not problem.startswith(("status", "killed")):
                problem = f"status {status}: {problem}"
            key = (case.scenario.name, case.call, problem)
            whens, errnos = groups.setdefault(key, (set(), set()))
            whens.add(f"{case.occurrence}+" if case.persistent else str(case.occurrence))
            errnos.add(case.kind())
    if groups:
        print("Summary of the failures (scenario, call and its occurrences, errnos):")
    for (scenario, call, problem), (whens, errnos) in sorted(groups.items()):
        order = sorted(whens, key=lambda w: (int(w.rstrip("+")), w))
        print(f"  {scenario} {call} #{','.join(order)} {'/'.join(sorted(errnos))}: {problem}")


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("driver")
    parser.add_argument("tool")
    parser.add_argument("--campaign", action="store_true")
    parser.add_argument("--jobs", type=int, default=4)
    parser.add_argument("--only", action="append", help="a scenario name (repeatable)")
    options = parser.parse_args()
    if shutil.which("strace") is None:
        raise SystemExit("strace is not installed (scripts/deps.sh test installs it)")
    tools = Tools(options.driver, options.tool)
    traced = DATA_CALLS + (META_CALLS if options.campaign else [])
    errnos = CAMPAIGN_ERRNOS if options.campaign else TEST_ERRNOS
    scenarios = [s for s in SCENARIOS if not options.only or s.name in options.only]

    root = tempfile.mkdtemp(prefix="vexo-faults-")
    try:
        common_base = make_base(tools, root)
        plans = []
        for scenario in scenarios:
            base = scenario_base(tools, common_base, root, scenario)
            old = prepared_snapshot(base, root, scenario)
            new = clean_result(tools, base, root, scenario)
            unchanged = [name for name in scenario.changes if new[name] == old[name]]
            if sorted(set(new) - {HISTORY}) != sorted(set(old) - {HISTORY}) or unchanged:
                raise SystemExit(f"{scenario.name}: a clean run does not give the expected files "
                                 f"(unchanged: {unchanged}, files: {sorted(new)})")
            occurrences, on_folder = count_calls(tools, base, root, scenario, traced)
            cases = [Case(scenario, call, n, errno, persistent)
                     for call in traced for n in occurrences.get(call, [])
                     for errno in errnos for persistent in ([False, True] if options.campaign else [False])]
            # A write past the file-size limit: EFBIG with SIGXFSZ, as the kernel does it.
            cases += [Case(scenario, call, n, "EFBIG", False, "SIGXFSZ")
                      for call in traced if call in WRITES for n in occurrences.get(call, [])
                      if (call, n) in on_folder]
            # kill -9 on entry to each call: every moment between two calls.
            cases += [Case(scenario, call, n, None, False, "SIGKILL")
                      for call in traced for n in occurrences.get(call, [])]
            counts = ", ".join(f"{call} {len(occurrences[call])}" for call in traced if call in occurrences)
            print(f"{scenario.name}: {len(cases)} cases; calls on the folder's work: {counts}")
            plans.append((scenario, base, old, new, cases))

        failures, left_by_kills, total = [], [], 0
        with concurrent.futures.ThreadPoolExecutor(max_workers=options.jobs) as pool:
            futures = []
            for scenario, base, old, new, cases in plans:
                for case in cases:
                    futures.append(pool.submit(run_case, tools, base, root, total, case, traced, old, new))
                    total += 1
            for future in futures:
                case, status, problems, leftovers = future.result()
                if problems:
                    failures.append((case, status, problems))
                if leftovers:
                    left_by_kills.append((case, leftovers))

        for scenario, _, _, _, cases in plans:
            failed = sum(1 for case, _, _ in failures if case.scenario is scenario)
            print(f"{scenario.name}: {len(cases) - failed} of {len(cases)} cases hold")
        for case, status, problems in failures:
            print(f"FAIL {case.label()} (status {status}):")
            for problem in problems:
                print(f"    {problem}")
        print_summary(failures, root)
        kills = sum(1 for _, _, _, _, cases in plans for case in cases if case.errno is None)
        print(f"{len(left_by_kills)} of {kills} kill -9 cases left a hidden name, each removed by the next run"
              + "".join(f"\n    {case.label()}: {', '.join(names)}" for case, names in left_by_kills))
        print(f"{total - len(failures)} of {total} cases hold")
        return 1 if failures else 0
    finally:
        shutil.rmtree(root, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
