#!/usr/bin/env python3
"""Every vexo-tool command's --help, and a session of every command's text and
--json output on a demo archive, against the recorded transcript beside this
script (transcript.txt): session.py VEXO_TOOL [--record].

Each step records its command line, exit status, standard output (a picture
or other binary output as its length and SHA-256), standard error, and the
SHA-256 of the archive and its history after it. Times of history entries are
masked (in the output, and in the history's digest with each entry's CRC-32,
which covers its time); everything else must match byte for byte, so a change
in any command's wording, JSON or effect on the files shows as a difference.
The pictures of tests/data are copied into the session's folder, so that no
path of the checkout reaches the transcript.
"""
import difflib
import fcntl
import hashlib
import os
import pathlib
import re
import select
import shutil
import subprocess
import sys
import tempfile
import time

HERE = pathlib.Path(__file__).resolve().parent
DATA = HERE.parent / "data"  # copied into the session's folder as data/
TRANSCRIPT = HERE / "transcript.txt"


SLOT = 4096  # a slot of the history (format 2): slot 0 the header, slot k entry k
TIME = slice(8, 16)
CRC = slice(4092, 4096)


def digest(path):
    if not path.exists():
        return "none"
    data = bytearray(path.read_bytes())
    if path.name.endswith(".history") and data[:4] == b"VXHF":
        for at in range(SLOT, len(data) - SLOT + 1, SLOT):
            if data[at:at + 4] == b"VXHS":
                data[at + TIME.start:at + TIME.stop] = bytes(8)
                data[at + CRC.start:at + CRC.stop] = bytes(4)
    return hashlib.sha256(bytes(data)).hexdigest()[:16]


def shown(data):
    try:
        text = data.decode("utf-8")
    except UnicodeDecodeError:
        return f"<{len(data)} bytes, sha256 {hashlib.sha256(data).hexdigest()[:16]}>\n"
    if "\x00" in text or text.startswith("\x89PNG"):
        return f"<{len(data)} bytes, sha256 {hashlib.sha256(data).hexdigest()[:16]}>\n"
    text = re.sub(r"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{6}Z", "YYYY-MM-DDThh:mm:ss.uuuuuuZ", text)
    text = re.sub(r"\d{4}-\d\d-\d\d \d\d:\d\d:\d\d", "YYYY-MM-DD hh:mm:ss", text)
    text = re.sub(r"process \d+", "process N", text)
    return text


class Session:
    def __init__(self, tool, work):
        self.tool = tool
        self.work = work
        self.lines = []

    ENV = {**os.environ, "TZ": "UTC", "LC_ALL": "C"}

    def run(self, *args, stdin=b""):
        result = subprocess.run([self.tool, *args], cwd=self.work, input=stdin, capture_output=True,
                                env=self.ENV, timeout=120)
        self.note(args, result.returncode, result.stdout, result.stderr)
        return result

    def note(self, args, status, out, err):
        self.lines.append("$ vexo-tool " + " ".join(args) + "\n")
        self.lines.append(f"status {status}\n")
        if out:
            self.lines.append("--- out\n" + shown(out))
        if err:
            self.lines.append("--- err\n" + shown(err))
        self.lines.append(f"--- files a.dat {digest(self.work / 'a.dat')} "
                          f"a.dat.history {digest(self.work / 'a.dat.history')}\n\n")

    def run_waiting(self, archive, *args):
        """A command run while this process holds `archive`'s lock, as another
        program would: once it says it is waiting, the lock is let go and the
        command finishes."""
        with open(self.work / archive, "rb+") as held:
            fcntl.flock(held, fcntl.LOCK_EX | fcntl.LOCK_NB)
            tool = subprocess.Popen([self.tool, *args], cwd=self.work, stdin=subprocess.DEVNULL,
                                    stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=self.ENV)
            said = b""
            deadline = time.monotonic() + 60
            while b"\n" not in said:
                left = deadline - time.monotonic()
                if left <= 0 or not select.select([tool.stderr], [], [], left)[0]:
                    tool.kill()
                    raise RuntimeError(f"vexo-tool {' '.join(args)} never said it was waiting")
                chunk = os.read(tool.stderr.fileno(), 4096)
                if not chunk:
                    break
                said += chunk
        out, err = tool.communicate(timeout=120)
        self.note(args, tool.returncode, out, said + err)

    def run_locked(self, archive, *args):
        """A command run while this process holds `archive`'s lock."""
        with open(self.work / archive, "rb+") as held:
            fcntl.flock(held, fcntl.LOCK_EX | fcntl.LOCK_NB)
            return self.run(*args)

    def file(self, name):
        self.lines.append(f"# {name}: {digest(self.work / name)}\n")


def helps(s):
    s.run()
    s.run("--help")
    s.run("--version")
    commands = ["export", "import", "sheet", "sheet-import", "diff", "demo", "history", "undo", "redo",
                "restore", "check", "patch"]
    for command in commands:
        s.run(command, "--help")
    for sub in ["create", "apply", "show"]:
        s.run("patch", sub, "--help")


def pictures_and_sheets(s):
    s.run("demo", "a.dat")
    shutil.copy(s.work / "a.dat", s.work / "base.dat")
    s.run("demo", "a.dat")  # never overwrites
    s.run("export", "a.dat", "12", "r12.png")
    s.file("r12.png")
    s.run("export", "a.dat", "13", "-", "--scale", "2")
    s.run("export", "a.dat", "1-3", "out/")
    s.file("out/002.png")
    s.run("export", "a.dat", "4,5", "face-{n:03}.png", "--scale", "3")
    s.run("export", "a.dat", "4,5", "face-{n:03}.png")
    s.run("export", "a.dat", "4-5", "one.png")
    s.run("export", "a.dat", "400", "x.png")
    s.run("sheet", "a.dat", "sheet.png")
    s.file("sheet.png")
    s.run("sheet", "a.dat", "-", "--scale", "2")
    # One picture into a record and into a range; dry run and JSON first.
    s.run("import", "a.dat", "20", "r12.png", "--dry-run")
    s.run("import", "a.dat", "20", "r12.png", "--json")
    s.run("import", "a.dat", "21-22", "r12.png")
    s.run("import", "a.dat", "21", "r12.png", "--json")
    s.run("import", "a.dat", "23", "-", stdin=(s.work / "r12.png").read_bytes())
    s.run("import", "a.dat", "24", "r12.png", "--preview", "p.png", "--scale", "4")
    s.file("p.png")
    s.run("import", "a.dat", "25", "data/gradient.jpg")
    s.run("import", "a.dat", "25", "data/gradient.jpg", "--fit", "--dither", "ordered")
    s.run("import", "a.dat", "26", "data/gradient.png", "--fit", "pad=blue", "--nearest")
    s.run("import", "--fit", "a.dat", "26", "r12.png")
    # A batch, numbered by the names.
    (s.work / "batch").mkdir()
    for n in (30, 31, 32):
        shutil.copy(s.work / "out" / "001.png", s.work / "batch" / f"face-{n}.png")
    shutil.copy(s.work / "out" / "003.png", s.work / "batch" / "face-3.png")
    names = sorted(str(p.relative_to(s.work)) for p in (s.work / "batch").iterdir())
    s.run("import", "a.dat", *names, "--dry-run")
    s.run("import", "a.dat", *names, "--json", "--dry-run")
    s.run("import", "a.dat", *names, "--preview", "bp.png")
    s.file("bp.png")
    s.run("import", "a.dat", *names, "--json")
    s.run("import", "a.dat", *names)
    s.run("import", "a.dat", "batch/face-30.png", "noname.png")
    # The sheet back, after a record was drawn over in it.
    s.run("sheet", "base.dat", "basesheet.png")
    s.run("sheet-import", "a.dat", "basesheet.png", "--dry-run", "--only", "1-40")
    s.run("sheet-import", "a.dat", "basesheet.png", "--json", "--only", "20-22")
    s.run("sheet-import", "a.dat", "basesheet.png", "--preview", "sp.png", "--only", "20-30")
    s.run("sheet-import", "a.dat", "basesheet.png", "--only", "20-24")
    s.run("sheet-import", "a.dat", "data/gradient.png")
    s.run("diff", "base.dat", "a.dat")
    s.run("diff", "base.dat", "a.dat", "--json")
    s.run("diff", "base.dat", "a.dat", "1-22", "--png", "d.png")
    s.file("d.png")
    s.run("diff", "base.dat", "base.dat")


def history(s):
    s.run("history", "a.dat")
    s.run("history", "a.dat", "--json")
    s.run("history", "a.dat", "21-30")
    s.run("history", "a.dat", "--since", "5", "--json")
    s.run("history", "a.dat", "--since", "x")
    s.run("check", "a.dat")
    s.run("undo", "a.dat")
    s.run("undo", "a.dat")
    s.run("redo", "a.dat")
    s.run("redo", "a.dat")
    s.run("undo", "a.dat", "--to", "3")
    s.run("undo", "a.dat", "--to", "2")
    s.run("history", "a.dat")
    s.run("restore", "a.dat", "21", "--original")
    s.run("restore", "a.dat", "30-32", "--before", "1")
    s.run("restore", "a.dat", "40", "--original")
    s.run("restore", "a.dat", "21")
    s.run("history", "a.dat", "--json")
    s.run("check", "a.dat")
    # Another program writes a record: check names it.
    data = bytearray((s.work / "a.dat").read_bytes())
    data[20 * 1920 + 5] ^= 0xFF
    (s.work / "a.dat").write_bytes(bytes(data))
    s.run("check", "a.dat")
    s.run("undo", "nothere.dat")
    shutil.copy(s.work / "base.dat", s.work / "fresh.dat")
    s.run("undo", "fresh.dat")
    s.run("redo", "fresh.dat")
    s.run("check", "fresh.dat")
    s.run("history", "fresh.dat")


def patches(s):
    s.run("patch", "create", "base.dat", "a.dat", "m.vxp", "--title", "Mod", "--author", "Me",
          "--description", "two\nlines")
    s.file("m.vxp")
    s.run("patch", "create", "base.dat", "a.dat", "m.vxp")
    s.run("patch", "create", "base.dat", "a.dat", "m.bps", "--format", "bps")
    s.file("m.bps")
    s.run("patch", "create", "a.dat", "--since", "2", "s.vxp")
    s.run("patch", "create", "a.dat", "--since", "99999", "s2.vxp")
    s.run("patch", "create", "base.dat", "base.dat", "none.vxp")
    s.run("patch", "show", "m.vxp")
    s.run("patch", "show", "m.vxp", "--json")
    s.run("patch", "show", "m.bps")
    s.run("patch", "show", "m.bps", "--json")
    shutil.copy(s.work / "base.dat", s.work / "t.dat")
    s.run("patch", "show", "m.vxp", "t.dat")
    s.run("patch", "show", "m.vxp", "t.dat", "--json", "--png", "ps.png", "--scale", "2")
    s.file("ps.png")
    s.run("patch", "apply", "t.dat", "m.vxp", "--dry-run")
    s.run("patch", "apply", "t.dat", "m.vxp", "--dry-run", "--json")
    s.run("patch", "apply", "t.dat", "m.vxp")
    s.run("patch", "apply", "t.dat", "m.vxp", "--json")
    s.file("t.dat")
    s.file("t.dat.history")
    s.run("history", "t.dat")
    s.run("undo", "t.dat")
    # Conflicts: a record of t.dat written over before the patch comes.
    s.run("import", "t.dat", "21", "out/003.png")
    s.run("patch", "show", "m.vxp", "t.dat")
    s.run("patch", "apply", "t.dat", "m.vxp")
    s.run("patch", "apply", "t.dat", "m.vxp", "--json")
    s.run("patch", "apply", "t.dat", "m.vxp", "--skip-conflicts", "--dry-run")
    s.run("patch", "apply", "t.dat", "m.vxp", "--skip-conflicts")
    s.run("undo", "t.dat")
    s.run("patch", "apply", "t.dat", "m.vxp", "--force", "--json")
    s.run("patch", "apply", "t.dat", "m.bps")
    shutil.copy(s.work / "base.dat", s.work / "u.dat")
    s.run("patch", "apply", "u.dat", "m.bps", "--json")
    s.file("u.dat")
    s.run("patch", "apply", "u.dat", "r12.png")
    s.run("patch", "apply", "u.dat", "m.vxp", "--skip-conflicts", "--force")


def edges(s):
    """The refusals and the paths the parts above leave out."""
    s.run("export", "a.dat", "1-3", "out/")  # taken names, without --force
    s.run("export", "a.dat", "1-3", "out/", "--force")
    s.run("export", "a.dat", "0", "x.png")
    s.run("export", "a.dat", "1", "x.jpg")
    s.run("export", "a.dat", "1-2", "t-{x}.png")
    s.run("export", "a.dat", "1-2", "out/", "--scale", "65")
    s.run("export", "nothere.dat", "1", "x.png")
    s.run("import", "a.dat", "20")
    s.run("import", "a.dat", "27", "data/eight.bmp", "--fit", "crop=top", "--background", "red", "--json")
    s.run("import", "a.dat", "28", "data/eight.gif", "--crop", "0,0,4,4", "--dither", "fs", "--dry-run")
    s.run("import", "a.dat", "29", "data/gradient.png", "--fit", "--nearest", "--dither", "fs")
    s.run("import", "a.dat", "29", "r12.png", "--scale", "2")
    s.run("import", "a.dat", "batch/face-30.png", "-")
    shutil.copy(s.work / "batch" / "face-30.png", s.work / "batch" / "again-030.png")
    s.run("import", "a.dat", "batch/face-30.png", "batch/again-030.png")
    shutil.copy(s.work / "batch" / "face-30.png", s.work / "far-400.png")
    s.run("import", "a.dat", "far-400.png")
    s.run("sheet", "a.dat", "x.jpg")
    s.run("sheet-import", "a.dat", "-", "--only", "1-3", "--json", stdin=(s.work / "basesheet.png").read_bytes())
    s.run("sheet-import", "a.dat", "basesheet.png", "--only", "0-3")
    s.run("sheet-import", "a.dat", "basesheet.png", "--nearest", "--dry-run", "--only", "300-307")
    data = (s.work / "base.dat").read_bytes()
    (s.work / "short.dat").write_bytes(data[:40 * 1920 + 100])
    s.run("diff", "base.dat", "short.dat")
    s.run("diff", "base.dat", "short.dat", "--json", "--png", "ds.png")
    s.run("diff", "base.dat", "a.dat", "--png", "-")
    s.run("diff", "base.dat", "nothere.dat")
    s.run("export", "short.dat", "2", "s2.png")
    s.run("export", "short.dat", "41", "s41.png")
    s.run("check", "short.dat")
    s.run("history", "a.dat", "21", "--json")
    s.run("history", "nothere.dat")
    s.run("undo", "a.dat", "--to", "x")
    s.run("restore", "a.dat", "5-")
    s.run("restore", "a.dat", "21")
    s.run("restore", "a.dat", "21", "--before", "0")
    s.run("restore", "a.dat", "21", "--before", "2", "--original")
    s.run("patch")
    s.run("patch", "create", "base.dat", "a.dat")
    s.run("patch", "create", "a.dat", "m2.vxp", "x.vxp", "--since", "1")
    s.run("patch", "create", "base.dat", "a.dat", "m.vxp", "--force", "--title", "Again")
    s.run("patch", "create", "base.dat", "a.dat", "r.vxp", "20-21")
    s.run("patch", "create", "base.dat", "a.dat", "r.vxp", "1-2,x")
    s.run("patch", "create", "a.dat", "--since", "0", "s.bps", "--format", "bps")
    s.file("s.bps")
    s.run("patch", "create", "base.dat", "a.dat", "a.dat")
    s.run("patch", "create", "base.dat", "a.dat", "x.vxp", "--format", "zip")
    s.run("patch", "show", "m.vxp", "--png", "x.png")
    s.run("patch", "show", "r12.png")
    # An IPS patch: two hunks in record 5, one in record 7.
    ips = (b"PATCH" + (4 * 1920 + 10).to_bytes(3, "big") + (4).to_bytes(2, "big") + b"\xff\x00\xff\x00" +
           (6 * 1920).to_bytes(3, "big") + (0).to_bytes(2, "big") + (8).to_bytes(2, "big") + b"\x55" + b"EOF")
    (s.work / "p.ips").write_bytes(ips)
    shutil.copy(s.work / "base.dat", s.work / "v.dat")
    s.run("patch", "show", "p.ips")
    s.run("patch", "show", "p.ips", "v.dat", "--json")
    s.run("patch", "apply", "v.dat", "p.ips")
    s.run("patch", "apply", "v.dat", "p.ips", "--force", "--dry-run")
    s.run("patch", "apply", "v.dat", "p.ips", "--force")
    s.file("v.dat")
    s.file("v.dat.history")
    s.run("history", "v.dat")
    s.run("patch", "apply", "short.dat", "m.bps")
    s.run("patch", "apply", "nothere.dat", "m.vxp")
    s.run("patch", "apply", "v.dat", "nothere.vxp")
    (s.work / "cut.vxp").write_bytes((s.work / "m.vxp").read_bytes()[:40])
    s.run("patch", "apply", "v.dat", "cut.vxp")
    s.run("patch", "show", "cut.vxp")


def locks(s):
    """Another program holds the archive's lock: --no-wait fails at once;
    without it the command says it waits, then goes on once the lock is free."""
    for args in (("import", "a.dat", "20", "r12.png"), ("check", "a.dat"), ("history", "a.dat"),
                 ("undo", "a.dat"), ("redo", "a.dat"), ("restore", "a.dat", "21", "--original"),
                 ("sheet-import", "a.dat", "basesheet.png", "--only", "1"),
                 ("patch", "apply", "a.dat", "m.vxp", "--dry-run"), ("patch", "show", "m.vxp", "a.dat"),
                 ("patch", "create", "a.dat", "--since", "1", "l.vxp")):
        s.run_locked("a.dat", *args, "--no-wait")
    s.run_waiting("a.dat", "import", "a.dat", "20", "batch/face-30.png")
    s.run_waiting("a.dat", "history", "a.dat", "20")
    s.run_waiting("a.dat", "undo", "a.dat")


def main():
    tool = os.path.abspath(sys.argv[1])
    record = "--record" in sys.argv[2:]
    with tempfile.TemporaryDirectory(prefix="vexo-session-") as folder:
        s = Session(tool, pathlib.Path(folder))
        shutil.copytree(DATA, s.work / "data")
        for part in (helps, pictures_and_sheets, history, patches, edges, locks):
            s.lines.append(f"#### {part.__name__}\n")
            part(s)
        got = "".join(s.lines)
    if record:
        TRANSCRIPT.write_text(got)
        print(f"recorded {TRANSCRIPT}")
        return 0
    want = TRANSCRIPT.read_text()
    if got == want:
        print("the session matches the transcript")
        return 0
    sys.stdout.writelines(difflib.unified_diff(want.splitlines(True), got.splitlines(True), "transcript.txt", "now"))
    return 1


if __name__ == "__main__":
    sys.exit(main())
