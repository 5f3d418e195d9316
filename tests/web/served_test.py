#!/usr/bin/python3
"""vexo-tool studio: the page served on a real folder, in headless Chromium.

served_test.py SITE VEXO_TOOL [--menu-driver MENU_DRIVER] [--shots FOLDER] [--figures]

Starts `vexo-tool studio FOLDER --page SITE` (SITE -: the page installed with
VEXO_TOOL, found by vexo-tool itself) on a folder with a demo archive
and checks, each step on its own fault:
- requests the guard refuses, each with its status and nothing written: no
  key, a wrong key, another Host (DNS rebinding), another Origin, a picture
  named with a folder, an unknown field, bad JSON, a body of 100 MB, a client
  that stalls mid-body, a chunked body; the page's files only under the key;
- the page, opened at the address printed, works on the folder: a picture
  imported through its file input gives the archive the bytes `vexo-tool
  import --json` gives a copy, the history has it, and one `vexo-tool undo`
  takes it back;
- the editor's save (the menu cycle's own file layer, MENU_DRIVER) shows in
  the page's gallery and history at its next look;
- a Copy by the page's own editor (its keys on the screen) is written into
  the folder's archive, a copy entry of its history, and so is a painting of
  its paint panel, a paint entry;
- a lock another writer holds: the page's look says the archive is locked
  and keeps what it showed; a write makes the page say that it waits, and
  goes through once it lets go;
- Undo in the page is a change set vexo-tool history shows;
- a second studio on the folder says one runs and gives its address; Ctrl+C
  ends the studio cleanly.
With --shots it leaves screenshots there; with --figures it prints the time
from the click to the archive written for one record and, for a batch of
307 pictures, the page's time beside vexo-tool's.
"""

import base64
import fcntl
import hashlib
import http.client
import json
import os
import pathlib
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time
import urllib.parse

from selenium.webdriver.common.action_chains import ActionChains
from selenium.webdriver.common.by import By
from selenium.webdriver.common.keys import Keys
from selenium.webdriver.support.ui import Select

import browser_test as bt
from browser_test import Failure, wait_until

DATA = pathlib.Path(__file__).resolve().parents[1] / "data"
ARCHIVE = "kaodata.dat"
HISTORY = ARCHIVE + ".history"


def digest(folder):
    """The archive's and the history's bytes, to tell that nothing was written."""
    parts = []
    for name in (ARCHIVE, HISTORY):
        path = folder / name
        parts.append(hashlib.sha256(path.read_bytes()).hexdigest() if path.exists() else "-")
    return tuple(parts)


class Studio:
    """vexo-tool studio running on a folder, with its own state folder."""

    def __init__(self, tool, folder, site, home, extra=()):
        self.env = dict(os.environ, HOME=str(home), XDG_STATE_HOME=str(home / "state"))
        page = ["--page", str(site)] if site else []
        self.process = subprocess.Popen([tool, "studio", str(folder), *page, *extra],
                                        stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, env=self.env)
        self.first = self.process.stdout.readline()
        if "http://" not in self.first:
            self.process.kill()
            raise Failure(f"vexo-tool studio printed no address: {self.first!r} {self.process.stderr.read()!r}")
        self.address = self.first[self.first.index("http://"):].strip()
        parts = urllib.parse.urlsplit(self.address)
        self.port = parts.port
        self.token = parts.path.strip("/")
        self.host = f"127.0.0.1:{self.port}"

    def stop(self):
        if self.process.poll() is None:
            self.process.send_signal(signal.SIGINT)
            try:
                self.process.wait(timeout=bt.DEADLINE)
            except subprocess.TimeoutExpired:
                self.process.kill()
                raise Failure("vexo-tool studio did not end on Ctrl+C")
        return self.process.returncode, self.process.stdout.read()


def call(studio, operation, body=b"{}", headers=None, content_type="application/json"):
    """A raw call: (status, parsed answer or the bytes)."""
    connection = http.client.HTTPConnection("127.0.0.1", studio.port, timeout=bt.DEADLINE)
    sent = {"Host": studio.host, "X-Vexo-Token": studio.token, "Content-Type": content_type,
            "Origin": f"http://{studio.host}"}
    sent.update(headers or {})
    for name in [name for name, value in sent.items() if value is None]:
        del sent[name]
    connection.putrequest("POST", "/api/" + operation, skip_host=True, skip_accept_encoding=True)
    for name, value in sent.items():
        connection.putheader(name, value)
    connection.putheader("Content-Length", str(len(body)))
    connection.endheaders()
    connection.send(body)
    response = connection.getresponse()
    data = response.read()
    connection.close()
    try:
        return response.status, json.loads(data)
    except ValueError:
        return response.status, data


def multipart(fields, files):
    boundary = "vexo-test-boundary"
    body = b""
    body += (f"--{boundary}\r\nContent-Disposition: form-data; name=\"request\"\r\n\r\n"
             f"{json.dumps(fields)}\r\n").encode()
    for field, name, data in files:
        body += (f"--{boundary}\r\nContent-Disposition: form-data; name=\"{field}\"; filename=\"{name}\"\r\n"
                 "Content-Type: application/octet-stream\r\n\r\n").encode() + data + b"\r\n"
    body += f"--{boundary}--\r\n".encode()
    return body, f"multipart/form-data; boundary={boundary}"


def check_refusals(studio, folder):
    """Each request the guard or the dispatch refuses: its status, one line why, nothing written."""
    before = digest(folder)
    picture = (DATA / "gradient.jpg").read_bytes()
    body, kind = multipart({"records": 12, "picture": "face.jpg", "fit": "crop"}, [("picture", "face.jpg", picture)])
    json_body = "application/json"
    cases = [
        ("no key", "import", (body, kind), {"X-Vexo-Token": None}, 403),
        ("a wrong key", "import", (body, kind), {"X-Vexo-Token": "0" * 32}, 403),
        ("another Host", "import", (body, kind), {"Host": f"rebound.example:{studio.port}"}, 421),
        ("localhost for Host", "import", (body, kind), {"Host": f"localhost:{studio.port}"}, 421),
        ("another Origin", "import", (body, kind), {"Origin": "http://127.0.0.1:1"}, 403),
        ("a foreign site's Origin", "undo", (b"{}", json_body), {"Origin": "https://example.org"}, 403),
        ("a picture named with a folder", "import",
         multipart({"records": 12, "picture": "face.jpg"}, [("picture", "../../etc/face.jpg", picture)]), None, 400),
        ("a Windows path", "import",
         multipart({"records": 12, "picture": "face.jpg"}, [("picture", "C:\\Users\\face.jpg", picture)]), None, 400),
        ("a request naming a file of the machine", "import",
         multipart({"records": 12, "picture": "/etc/passwd"}, []), None, 400),
        ("a field naming a file", "undo", (b'{"archive": "/etc/passwd"}', json_body), None, 400),
        ("bad JSON", "undo", (b'{"to": ', json_body), None, 400),
        ("JSON that is no object", "undo", (b'["to"]', json_body), None, 400),
        ("a record out of range", "import",
         multipart({"records": 308, "picture": "face.jpg", "fit": "crop"}, [("picture", "face.jpg", picture)]), None,
         400),
        ("an unknown operation", "delete", (b"{}", json_body), None, 404),
    ]
    for name, operation, (data, content_type), headers, status in cases:
        got, answer = call(studio, operation, data, headers, content_type)
        if got != status or not isinstance(answer, dict) or "error" not in answer or "\n" in answer["error"]:
            raise Failure(f"{name}: expected {status} with a one-line error, got {got} {answer!r}")
        if digest(folder) != before:
            raise Failure(f"{name}: the archive or its history changed")

    # A body over the limit (100 MB), sent whole: 413, and nothing kept.
    connection = socket.create_connection(("127.0.0.1", studio.port), timeout=bt.DEADLINE)
    size = 100 * 1000 * 1000
    connection.sendall((f"POST /api/import HTTP/1.1\r\nHost: {studio.host}\r\nX-Vexo-Token: {studio.token}\r\n"
                        f"Content-Type: application/octet-stream\r\nContent-Length: {size}\r\n\r\n").encode())
    chunk = b"\0" * (1 << 20)
    sent = 0
    try:
        while sent < size:
            connection.sendall(chunk[:min(len(chunk), size - sent)])
            sent += min(len(chunk), size - sent)
    except OSError:
        pass  # the server may stop reading once it has answered
    answer = connection.recv(4096).decode("latin-1")
    connection.close()
    if not answer.startswith("HTTP/1.1 413"):
        raise Failure(f"a 100 MB body: expected 413, got {answer[:80]!r}")

    # A client that stalls mid-body is dropped once its patience runs out.
    connection = socket.create_connection(("127.0.0.1", studio.port), timeout=bt.DEADLINE)
    connection.sendall((f"POST /api/undo HTTP/1.1\r\nHost: {studio.host}\r\nX-Vexo-Token: {studio.token}\r\n"
                        "Content-Type: application/json\r\nContent-Length: 100\r\n\r\n{\"to\"").encode())
    started = time.monotonic()
    answer = connection.recv(4096)
    waited = time.monotonic() - started
    connection.close()
    if answer.startswith(b"HTTP/1.1 2") or waited > 30:
        raise Failure(f"a stalled body: answered {answer[:60]!r} after {waited:.1f} s")

    # A chunked body (no length told) is refused before it is read.
    connection = socket.create_connection(("127.0.0.1", studio.port), timeout=bt.DEADLINE)
    connection.sendall((f"POST /api/undo HTTP/1.1\r\nHost: {studio.host}\r\nX-Vexo-Token: {studio.token}\r\n"
                        "Content-Type: application/json\r\nTransfer-Encoding: chunked\r\n\r\n2\r\n{}\r\n0\r\n\r\n")
                       .encode())
    answer = connection.recv(4096).decode("latin-1")
    connection.close()
    if not answer.startswith("HTTP/1.1 411"):
        raise Failure(f"a chunked body: expected 411, got {answer[:80]!r}")

    # The page's files only under the key, and only for this Host.
    for path, host, status in ((f"/{studio.token}/index.html", studio.host, 200), ("/index.html", studio.host, 404),
                               (f"/{'0' * 32}/index.html", studio.host, 404),
                               (f"/{studio.token}/../{studio.token}/index.html", studio.host, 404),
                               (f"/{studio.token}/index.html", f"evil.example:{studio.port}", 421)):
        connection = http.client.HTTPConnection("127.0.0.1", studio.port, timeout=bt.DEADLINE)
        connection.putrequest("GET", path, skip_host=True)
        connection.putheader("Host", host)
        connection.endheaders()
        got = connection.getresponse().status
        connection.close()
        if got != status:
            raise Failure(f"GET {path} (Host {host}): expected {status}, got {got}")
    if digest(folder) != before:
        raise Failure("the refused requests changed the archive or its history")


def check_compressed(studio):
    """Every file of the page in one answer, compressed where it is not a picture."""
    for name in ("index.html", "studio.js", "preview.js", "served.js", "vexo.js", "vexo.wasm"):
        connection = http.client.HTTPConnection("127.0.0.1", studio.port, timeout=bt.DEADLINE)
        connection.request("GET", f"/{studio.token}/{name}", headers={"Host": studio.host,
                                                                       "Accept-Encoding": "gzip, deflate"})
        response = connection.getresponse()
        response.read()
        connection.close()
        if response.status != 200 or response.getheader("Content-Encoding") not in ("gzip", "br"):
            raise Failure(f"{name}: {response.status}, Content-Encoding {response.getheader('Content-Encoding')}")


def wait_served(driver):
    wait_until("the served page ready", lambda: driver.execute_script(
        "return typeof served !== 'undefined' && served.active && Module.vexoStudioReady === true"))
    line = driver.find_element(By.ID, "stored").text
    if "Served by vexo-tool studio" not in line:
        raise Failure(f"the page does not say it is served: {line!r}")


def history_entries(tool, archive):
    result = subprocess.run([tool, "history", str(archive), "--json"], capture_output=True, text=True)
    if result.returncode != 0:
        return []
    return json.loads(result.stdout)["entries"]


def check_import_undo(driver, tool, folder, work):
    """A picture imported in the page: the bytes vexo-tool import gives; one vexo-tool undo takes it back."""
    archive = folder / ARCHIVE
    original = archive.read_bytes()
    expected = work / "expected"
    expected.mkdir()
    shutil.copy(archive, expected / ARCHIVE)
    picture = work / "face.jpg"
    shutil.copy(DATA / "gradient.jpg", picture)
    subprocess.run([tool, "import", str(expected / ARCHIVE), "12", str(picture), "--fit", "crop", "--dither",
                    "ordered", "--json"], check=True, capture_output=True, cwd=work)
    driver.execute_script("select(12)")
    Select(driver.find_element(By.ID, "dither")).select_by_value("ordered")
    driver.find_element(By.ID, "picture-file").send_keys(str(picture))
    wait_until("the preview", lambda: not driver.find_element(By.ID, "write-record").get_attribute("disabled"))
    started = time.monotonic()
    driver.find_element(By.ID, "write-record").click()
    wait_until("the archive written", lambda: archive.read_bytes() != original)
    took = time.monotonic() - started
    wait_until("the call's time", lambda: driver.execute_script("return Module.vexoWriteMs !== undefined"))
    call_ms = driver.execute_script("return Module.vexoWriteMs")
    if archive.read_bytes() != (expected / ARCHIVE).read_bytes():
        raise Failure("the page's import differs from vexo-tool import's")
    entries = history_entries(tool, archive)
    if not entries or entries[-1]["record"] != 12 or entries[-1]["source"] != "import" \
            or entries[-1]["source_name"] != "face.jpg":
        raise Failure(f"the history does not hold the page's import: {entries[-1:]}")
    wait_until("the history panel", lambda: "face.jpg" in driver.find_element(By.ID, "history").text)
    subprocess.run([tool, "undo", str(archive)], check=True, capture_output=True)
    if archive.read_bytes() != original:
        raise Failure("one vexo-tool undo did not take the page's import back")
    return took, call_ms


def check_editor_save(driver, tool, menu_driver, folder):
    """The editor's save (its own file layer) shows in the page at its next look."""
    archive = folder / ARCHIVE
    before = archive.read_bytes()
    # View record 5, edit it (three pixels), save it into record 9, quit.
    subprocess.run([menu_driver, "15\r 2y\r1l2l3\ty9\r4 "], check=True, cwd=folder, capture_output=True,
                   timeout=bt.DEADLINE)
    if archive.read_bytes() == before:
        raise Failure("the editor's save wrote nothing")
    wait_until("the editor's save in the page's history", lambda: "editor save" in driver.find_element(
        By.ID, "history").text)
    # The page's copy for its own editor screen is the archive as saved.
    wait_until("the page's copy of the archive", lambda: page_archive(driver) == archive.read_bytes())


def page_archive(driver):
    data = driver.execute_script(
        "try { const b = FS.readFile('/work/kaodata.dat'); let s = '';"
        " for (let i = 0; i < b.length; ++i) s += String.fromCharCode(b[i]); return btoa(s); }"
        " catch (e) { return null; }")
    return None if data is None else base64.b64decode(data)


def check_page_editor(driver, tool, folder):
    """A Copy by the page's own editor (its keys on the screen) is written into the folder's archive."""
    archive = folder / ARCHIVE
    wanted = archive.read_bytes()[56 * bt.RECORD_BYTES:57 * bt.RECORD_BYTES]
    driver.find_element(By.ID, "screen").click()
    bt.type_keys(driver, "3", "57", Keys.ENTER, "20", Keys.ENTER)
    wait_until("the page's Copy in the folder's archive", lambda: archive.read_bytes()[
        19 * bt.RECORD_BYTES:20 * bt.RECORD_BYTES] == wanted)
    bt.type_keys(driver, " ")
    newest = history_entries(tool, archive)[-1]
    if newest["source"] != "copy" or newest["record"] != 20:
        raise Failure(f"the page's Copy is not the folder's newest entry: {newest}")
    wait_until("the Copy in the page's history", lambda: " 20 copy" in driver.find_element(
        By.CSS_SELECTOR, "#history tbody tr").text)


def check_paint(driver, tool, folder):
    """A painting written by the page's paint panel is written into the folder's archive, a paint entry."""
    archive = folder / ARCHIVE
    before = archive.read_bytes()
    driver.execute_script("select(30)")
    wait_until("the panel painting record 30", lambda: driver.execute_script(
        "return vexoPaint.state().record") == 30)
    driver.execute_script("document.getElementById('paint-canvas').focus()")
    # Two pixels in the colour 3 (red) by the keys alone.
    ActionChains(driver).send_keys("3", Keys.SPACE, Keys.ARROW_RIGHT, Keys.SPACE).perform()
    wait_until("the painting changed", lambda: driver.execute_script("return vexoPaint.state().changed"))
    driver.find_element(By.ID, "paint-write").click()
    wait_until("the painting in the folder's archive", lambda: archive.read_bytes()[
        29 * bt.RECORD_BYTES:30 * bt.RECORD_BYTES] != before[29 * bt.RECORD_BYTES:30 * bt.RECORD_BYTES])
    newest = history_entries(tool, archive)[-1]
    if newest["source"] != "paint" or newest["record"] != 30 or not newest.get("source_name"):
        raise Failure(f"the painting is not the folder's newest entry: {newest}")
    if archive.read_bytes()[:29 * bt.RECORD_BYTES] != before[:29 * bt.RECORD_BYTES] or \
            archive.read_bytes()[30 * bt.RECORD_BYTES:] != before[30 * bt.RECORD_BYTES:]:
        raise Failure("the painting wrote other records too")
    wait_until("the page's copy as the archive", lambda: page_archive(driver) == archive.read_bytes())
    wait_until("the painting in the page's history", lambda: "paint" in driver.find_element(
        By.CSS_SELECTOR, "#history tbody tr").text)


def check_lock_wait(driver, tool, folder, shots):
    """Another writer's lock: the page says it waits; the undo goes through once it lets go."""
    archive = folder / ARCHIVE
    # Something for the page's Undo to take back: another program's import.
    subprocess.run([tool, "import", str(archive), "20", str(DATA / "gradient.jpg"), "--fit", "crop"], check=True,
                   capture_output=True)
    entries = len(history_entries(tool, archive))
    before = archive.read_bytes()
    holder = open(archive, "rb")
    fcntl.flock(holder, fcntl.LOCK_EX)
    try:
        # The page's next look (its focus) finds the archive changed but
        # locked: it says so and keeps what it showed.
        rows = len(driver.find_elements(By.CSS_SELECTOR, "#history tbody tr"))
        os.utime(archive)
        driver.execute_script("window.dispatchEvent(new Event('focus'))")
        wait_until("the page's look saying the archive is locked", lambda: "is locked by another program" in
                   driver.find_element(By.ID, "message").text)
        if len(driver.find_elements(By.CSS_SELECTOR, "#history tbody tr")) != rows:
            raise Failure("the history panel changed while the archive was locked")
        driver.find_element(By.ID, "undo").click()
        wait_until("the page saying it waits", lambda: "waiting for another program" in
                   driver.find_element(By.ID, "message").text)
        if shots:
            driver.execute_script("window.scrollTo(0, 0)")
            driver.save_screenshot(str(shots / "studio-lock-wait.png"))
        if archive.read_bytes() != before:
            raise Failure("written while another program held the lock")
    finally:
        fcntl.flock(holder, fcntl.LOCK_UN)
        holder.close()
    wait_until("the undo written", lambda: len(history_entries(tool, archive)) > entries)
    wait_until("the page past its wait", lambda: "Waiting" not in driver.find_element(By.ID, "status").text)
    newest = history_entries(tool, archive)[-1]
    if newest["source"] != "undo":
        raise Failure(f"the page's Undo is not the newest entry: {newest}")


def check_second_studio(tool, folder, site, home, studio):
    env = dict(os.environ, HOME=str(home), XDG_STATE_HOME=str(home / "state"))
    page = ["--page", str(site)] if site else []
    result = subprocess.run([tool, "studio", str(folder), *page, "--no-browser"], capture_output=True,
                            text=True, env=env, timeout=bt.DEADLINE)
    if result.returncode != 0 or "already runs" not in result.stdout or studio.address not in result.stdout:
        raise Failure(f"a second studio: {result.returncode} {result.stdout!r} {result.stderr!r}")
    # It opens the one running in the browser: xdg-open is given its address.
    fake = home / "bin"
    fake.mkdir(exist_ok=True)
    (fake / "xdg-open").write_text(f"#!/bin/sh\necho \"$1\" > {home}/opened\n")
    (fake / "xdg-open").chmod(0o755)
    env["PATH"] = f"{fake}:{env['PATH']}"
    subprocess.run([tool, "studio", str(folder), *page], capture_output=True, env=env, timeout=bt.DEADLINE,
                   check=True)
    wait_until("xdg-open run", lambda: (home / "opened").exists() and
               (home / "opened").read_text().strip() == studio.address)


def batch_figures(driver, tool, folder, work):
    """307 numbered pictures: the page's import beside vexo-tool's."""
    pictures = work / "batch"
    pictures.mkdir()
    subprocess.run([tool, "export", str(folder / ARCHIVE), "all", str(pictures) + "/"], check=True,
                   capture_output=True)
    # Every picture shifted by one record, so that each one changes.
    names = sorted(pictures.iterdir())
    data = [path.read_bytes() for path in names]
    for index, path in enumerate(names):
        path.write_bytes(data[(index + 1) % len(data)])
    copy = work / "tool"
    copy.mkdir()
    shutil.copy(folder / ARCHIVE, copy / ARCHIVE)
    started = time.monotonic()
    subprocess.run([tool, "import", str(copy / ARCHIVE), *map(str, names)], check=True, capture_output=True)
    tool_seconds = time.monotonic() - started
    driver.find_element(By.ID, "batch-files").send_keys("\n".join(map(str, names)))
    wait_until("the batch checked", lambda: not driver.find_element(By.ID, "batch-write").get_attribute("hidden"))
    archive = folder / ARCHIVE
    before = archive.read_bytes()
    driver.execute_script("Module.vexoWriteMs = undefined")
    started = time.monotonic()
    driver.find_element(By.ID, "batch-write").click()
    wait_until("the batch written", lambda: archive.read_bytes() != before and
               driver.find_element(By.ID, "batch-write").get_attribute("hidden"), deadline=120)
    page_seconds = time.monotonic() - started
    call_ms = driver.execute_script("return Module.vexoWriteMs")
    if archive.read_bytes() != (copy / ARCHIVE).read_bytes():
        raise Failure("the page's batch import differs from vexo-tool import's")
    return tool_seconds, page_seconds, call_ms


def page_write(driver, element_id, condition, what):
    """Clicks a button of the page that writes; the call's time, in ms, once `condition` holds."""
    driver.execute_script("Module.vexoWriteMs = undefined")
    driver.find_element(By.ID, element_id).click()
    wait_until(what, condition, deadline=120)
    wait_until(f"{what}: the call's time", lambda: driver.execute_script("return Module.vexoWriteMs !== undefined"))
    print(f"  ({what}: {driver.execute_script('return Module.vexoWriteServerMs'):.1f} ms of it in the studio)")
    return driver.execute_script("return Module.vexoWriteMs")


def timed(command):
    started = time.monotonic()
    subprocess.run(command, check=True, capture_output=True)
    return (time.monotonic() - started) * 1000


def apply_in_page(driver, patch, folder):
    """A patch given to the page's patch panel, checked and applied: the call's time."""
    archive = folder / ARCHIVE
    driver.find_element(By.ID, "patch-file").send_keys(str(patch))
    wait_until("the patch checked", lambda: driver.find_element(By.ID, "patch-apply").is_displayed())
    before = archive.read_bytes()
    return page_write(driver, "patch-apply", lambda: archive.read_bytes() != before, "the patch applied")


def write_figures(driver, tool, folder, work):
    """An undo and a patch of one record through the page: the calls' times."""
    archive = folder / ARCHIVE
    before = archive.read_bytes()
    page_write(driver, "write-record", lambda: archive.read_bytes() != before, "the import")
    undo = page_write(driver, "undo", lambda: archive.read_bytes() == before, "the undo")
    modded = work / "one.dat"
    shutil.copy(archive, modded)
    subprocess.run([tool, "import", str(modded), "12", str(work / "face.jpg"), "--fit", "crop"], check=True,
                   capture_output=True)
    patch = work / "one.vxp"
    subprocess.run([tool, "patch", "create", str(archive), str(modded), str(patch)], check=True, capture_output=True)
    return undo, apply_in_page(driver, patch, folder)


def batch_undo_patch_figures(driver, tool, folder, work, base):
    """The batch taken back and given again as a patch of 307 records: the page's calls beside vexo-tool."""
    archive = folder / ARCHIVE
    copy = work / "tool" / ARCHIVE
    batched = archive.read_bytes()
    tool_undo = timed([tool, "undo", str(copy)])
    page_undo = page_write(driver, "undo", lambda: archive.read_bytes() != batched, "the batch's undo")
    if archive.read_bytes() != copy.read_bytes():
        raise Failure("the page's undo of the batch differs from vexo-tool undo's")
    modded = work / "batched.dat"
    modded.write_bytes(batched)
    patch = work / "batch.vxp"
    subprocess.run([tool, "patch", "create", str(base), str(modded), str(patch)], check=True, capture_output=True)
    tool_patch = timed([tool, "patch", "apply", str(copy), str(patch)])
    page_patch = apply_in_page(driver, patch, folder)
    if archive.read_bytes() != copy.read_bytes():
        raise Failure("the page's patch of 307 records differs from vexo-tool patch apply's")
    return (tool_undo, page_undo), (tool_patch, page_patch)


def main():
    # The studio's Ctrl+C is sent below: its child gets SIGINT as a terminal
    # gives it, even where this runs as a background job.
    signal.signal(signal.SIGINT, signal.default_int_handler)
    args = sys.argv[1:]
    figures = "--figures" in args
    shots = None
    menu_driver = None
    if "--shots" in args:
        shots = pathlib.Path(args[args.index("--shots") + 1])
        shots.mkdir(parents=True, exist_ok=True)
        del args[args.index("--shots"):args.index("--shots") + 2]
    if "--menu-driver" in args:
        menu_driver = str(pathlib.Path(args[args.index("--menu-driver") + 1]).resolve())
        del args[args.index("--menu-driver"):args.index("--menu-driver") + 2]
    args = [arg for arg in args if arg != "--figures"]
    site = None if args[0] == "-" else pathlib.Path(args[0]).resolve()
    tool = str(pathlib.Path(args[1]).resolve())
    work = pathlib.Path(tempfile.mkdtemp(prefix="vexo-served-"))
    folder = work / "game"
    folder.mkdir()
    home = work / "home"
    home.mkdir()
    subprocess.run([tool, "demo", str(folder / ARCHIVE)], check=True, capture_output=True)
    studio = Studio(tool, folder, site, home, ["--no-browser"])
    driver = None
    step = "start"
    try:
        step = "refusals"
        check_refusals(studio, folder)
        step = "compression"
        check_compressed(studio)
        step = "second studio"
        check_second_studio(tool, folder, site, home, studio)
        step = "the page"
        profile = work / "profile"
        downloads = work / "downloads"
        downloads.mkdir()
        driver = bt.open_browser(profile, downloads)
        driver.get(studio.address)
        wait_served(driver)
        if shots:
            driver.save_screenshot(str(shots / "studio-served.png"))
        step = "import and undo"
        one, one_call = check_import_undo(driver, tool, folder, work)
        if menu_driver:
            step = "the editor's save"
            check_editor_save(driver, tool, menu_driver, folder)
            if shots:
                driver.save_screenshot(str(shots / "studio-editor-save.png"))
        step = "the page's own editor"
        check_page_editor(driver, tool, folder)
        step = "the page's paint panel"
        check_paint(driver, tool, folder)
        step = "lock wait"
        check_lock_wait(driver, tool, folder, shots)
        if figures:
            step = "undo and patch of one record"
            one_undo, one_patch = write_figures(driver, tool, folder, work)
            step = "batch"
            base = work / "base.dat"
            shutil.copy(folder / ARCHIVE, base)
            tool_seconds, page_seconds, batch_call = batch_figures(driver, tool, folder, work)
            step = "batch undo and patch"
            (tool_undo, page_undo), (tool_patch, page_patch) = batch_undo_patch_figures(driver, tool, folder, work,
                                                                                        base)
            print(f"served page, one record: undo {one_undo:.0f} ms, patch apply {one_patch:.0f} ms (the calls)")
            for what, tool_ms, page_ms in (("undo", tool_undo, page_undo), ("patch apply", tool_patch, page_patch)):
                print(f"batch {what} of 307: vexo-tool {tool_ms:.0f} ms (the process), the served page's call "
                      f"{page_ms:.0f} ms ({page_ms / tool_ms:.2f} x)")
            print(f"served page, import of one record: the call {one_call:.0f} ms; the click to the archive "
                  f"written, seen from outside the browser, {one * 1000:.0f} ms")
            print(f"batch import of 307: vexo-tool import {tool_seconds * 1000:.0f} ms (the process); the served "
                  f"page's call {batch_call:.0f} ms ({batch_call / 1000 / tool_seconds:.2f} x), the click to the "
                  f"archive written and the panels refreshed {page_seconds * 1000:.0f} ms")
        step = "Ctrl+C"
        status, said = studio.stop()
        if status != 0 or "Studio ended" not in said:
            raise Failure(f"the studio ended with {status}: {said!r}")
    except Exception as error:
        failures = bt.FAILURES
        failures.mkdir(parents=True, exist_ok=True)
        if driver is not None:
            driver.save_screenshot(str(failures / "served.png"))
            for entry in driver.get_log("browser")[-20:]:
                print(entry, file=sys.stderr)
        print(f"served_test: {step}: FAILED: {error}", file=sys.stderr)
        return 1
    finally:
        if driver is not None:
            driver.quit()
        studio.stop()
        shutil.rmtree(work, ignore_errors=True)
    print("served_test: every step passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
