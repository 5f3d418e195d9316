#!/usr/bin/python3
"""studio_under_wine.py STAGE LINUX_VEXO_TOOL [--shots FOLDER]

vexo-tool.exe studio of the Windows zip (STAGE: its unpacked folder, the page
in its studio\\ beside the program), run under Wine on a folder with a demo
archive, serves a page that headless Chromium on the same machine uses: the
page says it is served, a picture imported in it gives the archive the bytes
the Linux `vexo-tool import --json` gives a copy, one Linux `vexo-tool undo`
takes it back, and a call without the key is refused with nothing written.
Then the zip's Vexo Studio.cmd, run from another game folder as Explorer runs
it: vexo-tool.exe studio on that folder, the default browser opened at its
address (Wine hands it to the system's xdg-open: a stand-in here that records
it).
"""

import os
import pathlib
import shutil
import signal
import subprocess
import sys
import tempfile
import urllib.parse

HERE = pathlib.Path(__file__).resolve().parent
sys.path.insert(0, str(HERE.parent / "web"))

import browser_test as bt  # noqa: E402
import served_test as st  # noqa: E402
from browser_test import Failure  # noqa: E402

WINE_RUN = HERE.parents[1] / "scripts" / "windows" / "wine-run.sh"


class WineStudio(st.Studio):
    """The same as st.Studio, with the Windows program under Wine, in the folder itself."""

    def __init__(self, program, folder):  # pylint: disable=super-init-not-called
        self.process = subprocess.Popen([str(WINE_RUN), str(program), "studio", ".", "--no-browser"], cwd=folder,
                                        stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                                        env=dict(os.environ, WINEDEBUG="-all"))
        self.first = self.process.stdout.readline()
        if "http://" not in self.first:
            self.process.kill()
            raise Failure(f"vexo-tool.exe studio printed no address: {self.first!r} {self.process.stderr.read()!r}")
        self.address = self.first[self.first.index("http://"):].strip()
        parts = urllib.parse.urlsplit(self.address)
        self.port = parts.port
        self.token = parts.path.strip("/")
        self.host = f"127.0.0.1:{self.port}"

    def stop(self):
        if self.process.poll() is None:
            self.process.terminate()
            try:
                self.process.wait(timeout=bt.DEADLINE)
            except subprocess.TimeoutExpired:
                self.process.kill()
        return self.process.returncode, ""


def windows_process_in(folder):
    """The unix process id of the Windows vexo-tool.exe working in `folder` (None: none)."""
    for entry in pathlib.Path("/proc").iterdir():
        if not entry.name.isdigit():
            continue
        try:
            words = (entry / "cmdline").read_bytes().split(b"\0")
            if words and words[0].endswith(b"vexo-tool.exe") and os.readlink(entry / "cwd") == str(folder):
                return int(entry.name)
        except OSError:
            continue
    return None


def check_studio_cmd(stage, tool, work):
    """Vexo Studio.cmd: the studio on the folder it starts in, the browser opened at its address."""
    folder = work / "cmd-game"
    folder.mkdir()
    subprocess.run([tool, "demo", str(folder / st.ARCHIVE)], check=True, capture_output=True)
    fake = work / "bin"
    fake.mkdir()
    opened = work / "opened"
    (fake / "xdg-open").write_text(f"#!/bin/sh\necho \"$1\" > {opened}\n")
    (fake / "xdg-open").chmod(0o755)
    env = dict(os.environ, PATH=f"{fake}:{os.environ['PATH']}", WINEDEBUG="-all",
               WINEDLLOVERRIDES="mscoree,mshtml=", WINEPREFIX=os.environ.get("WINEPREFIX", str(stage / "wine")))
    # Its pause after a failure reads no key: standard input is empty.
    process = subprocess.Popen(["wine", "cmd", "/c", str(stage / "Vexo Studio.cmd")], cwd=folder,
                               stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                               env=env)
    try:
        first = process.stdout.readline()
        if "http://" not in first or "kaodata.dat" not in first:
            raise Failure(f"Vexo Studio.cmd printed {first!r}")
        address = first[first.index("http://"):].strip()
        bt.wait_until("the browser opened", lambda: opened.exists() and opened.read_text().strip() == address)
        studio = WineStudio.__new__(WineStudio)
        parts = urllib.parse.urlsplit(address)
        studio.port, studio.token, studio.host = parts.port, parts.path.strip("/"), f"127.0.0.1:{parts.port}"
        status, hello = st.call(studio, "hello")
        if status != 200 or not hello["folder"].lower().endswith("cmd-game"):
            raise Failure(f"Vexo Studio.cmd serves {status} {hello!r}")
    finally:
        # Ended as the window's closing ends it.
        pid = bt.wait_until("vexo-tool.exe of Vexo Studio.cmd", lambda: windows_process_in(folder), deadline=10) \
            if process.poll() is None else None
        if pid:
            os.kill(pid, signal.SIGTERM)
        try:
            process.wait(timeout=bt.DEADLINE)
        except subprocess.TimeoutExpired:
            process.kill()
            raise Failure("Vexo Studio.cmd did not end with its studio")


def main():
    args = sys.argv[1:]
    shots = None
    if "--shots" in args:
        shots = pathlib.Path(args[args.index("--shots") + 1])
        shots.mkdir(parents=True, exist_ok=True)
        del args[args.index("--shots"):args.index("--shots") + 2]
    stage, tool = pathlib.Path(args[0]).resolve(), str(pathlib.Path(args[1]).resolve())
    work = pathlib.Path(tempfile.mkdtemp(prefix="vexo-studio-wine-"))
    folder = work / "game"
    folder.mkdir()
    subprocess.run([tool, "demo", str(folder / st.ARCHIVE)], check=True, capture_output=True)
    studio = WineStudio(stage / "vexo-tool.exe", folder)
    driver = None
    step = "start"
    try:
        step = "a call without the key"
        before = st.digest(folder)
        status, answer = st.call(studio, "undo", headers={"X-Vexo-Token": None})
        if status != 403 or st.digest(folder) != before:
            raise Failure(f"a call without the key: {status} {answer!r}")
        step = "the page"
        driver = bt.open_browser(work / "profile", work / "downloads")
        driver.get(studio.address)
        st.wait_served(driver)
        if shots:
            driver.save_screenshot(str(shots / "studio-under-wine.png"))
        step = "import and undo"
        took, call_ms = st.check_import_undo(driver, tool, folder, work)
        print(f"studio under Wine: import of one record, the call {call_ms:.0f} ms ({took * 1000:.0f} ms seen "
              "from outside)")
        step = "Vexo Studio.cmd"
        check_studio_cmd(stage, tool, work)
    except Exception as error:  # pylint: disable=broad-except
        if driver is not None:
            bt.FAILURES.mkdir(parents=True, exist_ok=True)
            driver.save_screenshot(str(bt.FAILURES / "studio-under-wine.png"))
        print(f"studio_under_wine: {step}: FAILED: {error}", file=sys.stderr)
        return 1
    finally:
        if driver is not None:
            driver.quit()
        studio.stop()
        shutil.rmtree(work, ignore_errors=True)
    print("studio_under_wine: every step passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
