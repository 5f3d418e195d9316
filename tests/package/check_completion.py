#!/usr/bin/env python3
"""check_completion.py VEXO VEXO_TOOL PACKAGING: bash's own completion of vexo
and vexo-tool on partial lines.

An interactive bash on a terminal of its own sources the two completion
files of PACKAGING; each case types a partial line and Tab, and reads back the
line as readline holds it then (a key bound to print it), so what is checked
is what a user at a terminal sees: the word completed, a folder given its
slash, a file that is not kaodata.dat left out.
"""
import os
import pty
import select
import shutil
import sys
import tempfile
import time

DEADLINE_SECONDS = 30
TAB = "\t"
SHOW_LINE = "\x14"  # Ctrl+T, bound to print the line between markers


def main():
    vexo, tool, packaging = (os.path.realpath(a) for a in sys.argv[1:4])
    scratch = tempfile.mkdtemp(prefix="vexo-completion.")
    try:
        return run_cases(vexo, tool, packaging, scratch)
    finally:
        shutil.rmtree(scratch)


def run_cases(vexo, tool, packaging, scratch):
    bin_folder = os.path.join(scratch, "bin")
    os.makedirs(bin_folder)
    os.symlink(vexo, os.path.join(bin_folder, "vexo"))
    os.symlink(tool, os.path.join(bin_folder, "vexo-tool"))
    # The folders to complete: one archive beside a file that is not one.
    for folder in ("game", "game/saves", "other"):
        os.makedirs(os.path.join(scratch, folder))
    for name in ("game/kaodata.dat", "game/notes.txt", "other/KAODATA.DAT", "other/face.png"):
        open(os.path.join(scratch, name), "w").close()

    rc = os.path.join(scratch, "bashrc")
    with open(rc, "w") as out:
        out.write(f"""PS1='$ '
PATH={bin_folder}:$PATH
bind 'set bell-style none'
bind 'set show-all-if-ambiguous off'
bind -x '"\\C-t": printf "\\n<<%s>>\\n" "$READLINE_LINE"; READLINE_LINE=""'
source {packaging}/vexo.bash-completion
source {packaging}/vexo-tool.bash-completion
echo READY
""")
    env = dict(os.environ, TERM="dumb", HOME=scratch, INPUTRC="/dev/null")
    pid, fd = pty.fork()
    if pid == 0:
        os.chdir(scratch)
        os.execvpe("bash", ["bash", "--noprofile", "--rcfile", rc, "-i"], env)
    failures = []
    try:
        read_until(fd, "READY")
        cases = [
            # (what is typed before Tab, the line after Tab)
            ("vexo --sc", "vexo --scale "),
            ("vexo --no", "vexo --no-ask "),
            ("vexo --fu", "vexo --fullscreen "),
            ("vexo --scale 1", "vexo --scale 1"),  # 1, 10 to 16: ambiguous, nothing added
            ("vexo --scale 9", "vexo --scale 9 "),
            ("vexo ga", "vexo game/"),
            ("vexo game/k", "vexo game/kaodata.dat "),
            ("vexo game/n", "vexo game/n"),  # notes.txt is no archive
            ("vexo game/s", "vexo game/saves/"),
            ("vexo other/", "vexo other/KAODATA.DAT "),  # face.png left out, case ignored
            ("vexo-tool exp", "vexo-tool export "),
            ("vexo-tool export --sc", "vexo-tool export --scale "),
            # patch's own commands, then their options; an argument is a file.
            ("vexo-tool patch ap", "vexo-tool patch apply "),
            ("vexo-tool patch s", "vexo-tool patch show "),
            ("vexo-tool patch create --ti", "vexo-tool patch create --title "),
            ("vexo-tool patch apply --no", "vexo-tool patch apply --no-wait "),
            ("vexo-tool patch apply ga", "vexo-tool patch apply game/"),
        ]
        for typed, expected in cases:
            # Readline takes the keys in turn: the line is printed once the
            # completion of the Tab has run.
            os.write(fd, (typed + TAB + SHOW_LINE).encode())
            text = read_until(fd, ">>")
            line = text[text.rfind("<<") + 2 : text.rfind(">>")]
            if line != expected:
                failures.append(f"{typed!r} + Tab gave {line!r}, not {expected!r}")
    finally:
        os.write(fd, b"exit\n")
        os.waitpid(pid, 0)
    for failure in failures:
        print("FAIL:", failure, file=sys.stderr)
    if not failures:
        print("completion: all cases passed")
    return 1 if failures else 0


def read_until(fd, marker):
    text = ""
    deadline = time.monotonic() + DEADLINE_SECONDS
    while marker not in text:
        left = deadline - time.monotonic()
        if left <= 0:
            raise SystemExit(f"FAIL: timed out waiting for {marker!r}; got {text!r}")
        ready, _, _ = select.select([fd], [], [], left)
        if ready:
            text += os.read(fd, 4096).decode(errors="replace")
    return text


if __name__ == "__main__":
    sys.exit(main())
