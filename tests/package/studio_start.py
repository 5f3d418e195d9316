#!/usr/bin/python3
"""vexo-tool studio as the desktop starts it, with no terminal to end it in.

studio_start.py VEXO_TOOL [--desktop VEXO_DESKTOP]

- --end-with-page=SECONDS: the studio stays while a page calls (as an open
  page does every few seconds), and ends by itself, cleanly, once none has
  called for that long;
- with --desktop (the installed desktop entry, VEXO_TOOL installed with its
  page beside it): the entry's Studio action, run as the desktop runs it
  from a folder with no archive, serves the folder the editor would open
  (the one used last, remembered by an earlier studio on it) and opens the
  default browser (xdg-open, here a stand-in that records the address) at
  its address; Ctrl+C's sibling, SIGTERM (the session ending), ends it.

Nothing of the user's own: HOME and XDG_STATE_HOME are the test's.
"""

import http.client
import json
import os
import pathlib
import shlex
import signal
import subprocess
import sys
import tempfile
import threading
import time
import urllib.parse

DEADLINE = 60  # seconds for any one condition


class Failure(Exception):
    pass


def wait_until(what, condition, deadline=DEADLINE):
    end = time.monotonic() + deadline
    while True:
        result = condition()
        if result:
            return result
        if time.monotonic() > end:
            raise Failure(f"timed out waiting for {what}")
        time.sleep(0.05)


class Studio:
    """A running vexo-tool studio: its address, first line, and end."""

    def __init__(self, command, env, cwd):
        self.process = subprocess.Popen(command, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                                        env=env, cwd=cwd)
        self.first = self.process.stdout.readline()
        if "http://" not in self.first:
            self.process.kill()
            raise Failure(f"{command}: printed no address: {self.first!r} {self.process.stderr.read()!r}")
        self.address = self.first[self.first.index("http://"):].strip()
        parts = urllib.parse.urlsplit(self.address)
        self.port = parts.port
        self.token = parts.path.strip("/")

    def hello(self):
        """The page's look: (status, answer)."""
        connection = http.client.HTTPConnection("127.0.0.1", self.port, timeout=DEADLINE)
        connection.request("POST", "/api/hello", body=b"{}", headers={
            "Host": f"127.0.0.1:{self.port}", "X-Vexo-Token": self.token, "Content-Type": "application/json",
            "Origin": f"http://127.0.0.1:{self.port}"})
        response = connection.getresponse()
        answer = json.loads(response.read())
        connection.close()
        return response.status, answer

    def end(self, signal_number=None):
        if signal_number is not None and self.process.poll() is None:
            self.process.send_signal(signal_number)
        try:
            self.process.wait(timeout=DEADLINE)
        except subprocess.TimeoutExpired:
            self.process.kill()
            raise Failure("the studio did not end")
        return self.process.returncode, self.first + self.process.stdout.read()


def check_end_with_page(tool, game, page, env):
    """Called, it stays; no call for two seconds, it ends by itself."""
    studio = Studio([tool, "studio", str(game), "--no-browser", "--page", str(page), "--end-with-page=2"], env, game)
    try:
        # A page looking every half second for five seconds keeps it.
        until = time.monotonic() + 5
        while time.monotonic() < until:
            status, _ = studio.hello()
            if status != 200 or studio.process.poll() is not None:
                raise Failure(f"the studio ended while a page called (hello: {status})")
            time.sleep(0.5)
        stopped_calling = time.monotonic()
        status, said = studio.end()
        took = time.monotonic() - stopped_calling
    finally:
        if studio.process.poll() is None:
            studio.process.kill()
    if status != 0 or "No page has called for 2 seconds: Studio ended" not in said:
        raise Failure(f"--end-with-page=2 ended with {status}: {said!r}")
    if took < 1.5:
        raise Failure(f"--end-with-page=2 ended {took:.1f} s after the last call")
    claims = list((pathlib.Path(env["XDG_STATE_HOME"]) / "vexo" / "studio").glob("*.address"))
    if claims:
        raise Failure(f"the ended studio left its address: {claims}")


def desktop_action(desktop):
    """The Exec line of the entry's [Desktop Action Studio], as words."""
    section = None
    for line in desktop.read_text().splitlines():
        if line.startswith("["):
            section = line.strip()
        elif section == "[Desktop Action Studio]" and line.startswith("Exec="):
            return shlex.split(line[len("Exec="):])
    raise Failure(f"{desktop} has no Exec in [Desktop Action Studio]")


def check_desktop_action(tool, desktop, game, elsewhere, home, env):
    words = desktop_action(desktop)
    if words[0] != "vexo-tool" or "--end-with-page" not in words:
        raise Failure(f"the Studio action runs {words}")
    # The folder used last, remembered as the editor remembers it: by a
    # studio started on it.
    studio = Studio([tool, "studio", str(game), "--no-browser"], env, elsewhere)
    studio.end(signal.SIGINT)
    remembered = pathlib.Path(env["XDG_STATE_HOME"]) / "vexo" / "last-folder"
    if not remembered.exists() or remembered.read_text().strip() != str(game):
        raise Failure(f"the studio did not remember {game}")
    # The desktop's default browser: a stand-in that records the address.
    fake = home / "bin"
    fake.mkdir(exist_ok=True)
    opened = home / "opened"
    (fake / "xdg-open").write_text(f"#!/bin/sh\necho \"$1\" > {opened}\n")
    (fake / "xdg-open").chmod(0o755)
    desktop_env = dict(env, PATH=f"{fake}:{pathlib.Path(tool).parent}:{env['PATH']}")
    studio = Studio([str(pathlib.Path(tool).parent / words[0]), *words[1:]], desktop_env, elsewhere)
    try:
        if str(game / "kaodata.dat") not in studio.first:
            raise Failure(f"the Studio action serves another folder: {studio.first!r}")
        wait_until("the browser opened", lambda: opened.exists() and opened.read_text().strip() == studio.address)
        status, hello = studio.hello()
        if status != 200 or hello["folder"] != str(game):
            raise Failure(f"the page of the Studio action is on {hello}")
        # The page itself, installed beside vexo-tool, is what it serves.
        connection = http.client.HTTPConnection("127.0.0.1", studio.port, timeout=DEADLINE)
        connection.request("GET", f"/{studio.token}/", headers={"Host": f"127.0.0.1:{studio.port}"})
        response = connection.getresponse()
        body = response.read()
        connection.close()
        if response.status != 200 or b"served.js" not in body:
            raise Failure(f"the Studio action serves no studio page: {response.status}")
    finally:
        status, said = studio.end(signal.SIGTERM)
    if status != 0 or "Studio ended" not in said:
        raise Failure(f"the Studio action ended with {status}: {said!r}")


def main():
    # Started as a background job, this process would hand its children
    # SIGINT ignored, and the studio could not be ended by the Ctrl+C sent
    # below: they get it as a terminal gives it.
    signal.signal(signal.SIGINT, signal.default_int_handler)
    args = sys.argv[1:]
    desktop = None
    if "--desktop" in args:
        desktop = pathlib.Path(args[args.index("--desktop") + 1])
        del args[args.index("--desktop"):args.index("--desktop") + 2]
    tool = str(pathlib.Path(args[0]).resolve())
    with tempfile.TemporaryDirectory(prefix="vexo-studio-start-") as temporary:
        work = pathlib.Path(temporary)
        game, elsewhere, home, page = work / "game", work / "elsewhere", work / "home", work / "page"
        for folder in (game, elsewhere, home, page):
            folder.mkdir()
        (page / "index.html").write_text("<!doctype html><title>page</title>\n")
        subprocess.run([tool, "demo", str(game / "kaodata.dat")], check=True, capture_output=True)
        env = dict(os.environ, HOME=str(home), XDG_STATE_HOME=str(home / "state"))
        step = "--end-with-page"
        try:
            check_end_with_page(tool, game, page, env)
            if desktop:
                step = "the desktop's Studio action"
                check_desktop_action(tool, desktop, game, elsewhere, home, env)
        except Failure as error:
            print(f"studio_start: {step}: FAILED: {error}", file=sys.stderr)
            return 1
    print("studio_start: every step passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
