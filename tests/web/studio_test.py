#!/usr/bin/python3
"""The studio's panels in headless Chromium, against vexo-tool.

studio_test.py SITE VEXO_TOOL [--figures]

Each step can fail on its own fault: the first visit's welcome and key legend,
files refused or warned of when opened, a picture imported through the file
input compared byte for byte with vexo-tool import of the same file and
options, the gallery's click choosing and viewing a record, a write refused
while the editor is inside a command, undo, restore, Demo over a changed
archive asking (and Download it first giving the bytes), a storage failure
reported, a patch made and one applied, the batch and sheet imports (their
dry run's report, then written) compared with vexo-tool's, every panel's
operation called with a well-formed request, everything kept over a reload,
the gallery by keyboard, and the page served by its service worker with the
server stopped. A failing step leaves a screenshot in
build/web/failures/. With --figures it prints the page's size, the time to
the menu, the preview's time for a 4000 x 3000 JPEG and, for an 8000 x 8000
PNG, the preview's time and the longest the page's thread was held up.
"""

import base64
import pathlib
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

from selenium.webdriver.common.action_chains import ActionChains
from selenium.webdriver.common.by import By
from selenium.webdriver.common.keys import Keys
from selenium.webdriver.support.ui import Select

import browser_test as bt
from browser_test import Failure, wait_until

DATA = pathlib.Path(__file__).resolve().parents[1] / "data"
GAME_BYTES = bt.RECORD_COUNT * bt.RECORD_BYTES
# The operations the panels call (studio_api) by the end of the batch and
# sheet imports: one panel or more each.
EXPECTED_OPERATIONS = {"demo", "diff", "sheet", "export", "import", "sheet-import", "history", "state", "undo",
                       "redo", "restore", "patch create", "patch apply"}


def page_file(driver, path):
    """The bytes of a file of the page's folders, or None."""
    data = driver.execute_script(
        "try { const b = FS.readFile(arguments[0]); let s = '';"
        " for (let i = 0; i < b.length; ++i) s += String.fromCharCode(b[i]); return btoa(s); }"
        " catch (e) { return null; }", path)
    return None if data is None else base64.b64decode(data)


def archive_bytes(driver):
    return page_file(driver, "/work/kaodata.dat")


def text_of(driver, element_id):
    return driver.find_element(By.ID, element_id).text


def message(driver):
    return text_of(driver, "message")


def legend_place(driver):
    return driver.execute_script("return document.getElementById('legend').dataset.place || ''")


def give_file(driver, input_id, path):
    driver.find_element(By.ID, input_id).send_keys(str(path))


def wait_ready(driver):
    bt.wait_for_menu(driver)
    wait_until("the studio's panels", lambda: driver.execute_script("return Module.vexoStudioReady === true"))


def choose_record(driver, record):
    field = driver.find_element(By.ID, "record")
    field.send_keys(Keys.CONTROL, "a")
    field.send_keys(str(record), Keys.TAB)
    wait_until(f"record {record} chosen", lambda: text_of(driver, "write-record") == f"Write into record {record}")


def set_conversion(driver, fit, dither):
    mode, _, colour = fit.partition("=")
    Select(driver.find_element(By.ID, "fit")).select_by_value(mode)
    if colour:
        Select(driver.find_element(By.ID, "pad-colour")).select_by_value(colour)
    Select(driver.find_element(By.ID, "dither")).select_by_value(dither)


PAGE_FOLDERS = ("/tmp/", "/work/", "/studio/", "/in/")


def no_page_folders(driver, what):
    """Only the user's own file names in what the page says: never its folders."""
    for element_id in ("status", "message", "stored", "history", "batch-report", "patch-report", "preview-caption"):
        text = driver.execute_script("return document.getElementById(arguments[0]).textContent", element_id)
        for path in PAGE_FOLDERS:
            if path in text:
                raise Failure(f"{what}: #{element_id} names the page's folder {path}: {text!r}")


def canvas_rgb(driver, element_id):
    data = driver.execute_script(
        "const c = document.getElementById(arguments[0]);"
        "const d = c.getContext('2d').getImageData(0, 0, c.width, c.height).data;"
        "let s = ''; for (let i = 0; i < d.length; i += 4) s += String.fromCharCode(d[i], d[i + 1], d[i + 2]);"
        "return btoa(s);", element_id)
    return base64.b64decode(data)


def drop_file(driver, element_id, data, name, x=20, y=20):
    """A drop event with the file, as the browser makes one, at (x, y) of the element."""
    driver.execute_script(
        "const [id, bytes, name, x, y] = arguments; const target = document.getElementById(id);"
        "target.scrollIntoView(); const box = target.getBoundingClientRect();"
        "const data = Uint8Array.from(atob(bytes), c => c.charCodeAt(0));"
        "const transfer = new DataTransfer(); transfer.items.add(new File([data], name));"
        "target.dispatchEvent(new DragEvent('drop', {dataTransfer: transfer, bubbles: true, cancelable: true,"
        " clientX: box.left + x, clientY: box.top + y}));",
        element_id, base64.b64encode(data).decode(), name, x, y)


def disabled(driver, element_id):
    return not driver.find_element(By.ID, element_id).is_enabled()


def status_is(driver, text):
    return lambda: bt.status(driver) == text


def wait_download(downloads, name, before):
    """The file `name` downloaded since `before` (a set of paths), once whole."""
    def done():
        path = downloads / name
        return path if path.exists() and path not in before and path.stat().st_size > 0 else None
    return wait_until(f"the download {name}", done)


def watch_operations(driver):
    """Each operation the page calls, with the kind of each answer: report,
    error, usage (a bad request) or refused. (The program's own function: the
    export's first call would put it in place of a wrapper of the export.)"""
    driver.execute_script(
        "window.operationsCalled = {}; const real = Module.asm.vexo_studio_call;"
        "Module._vexo_studio_call = (studio, name, request, folder) => {"
        " const pointer = real(studio, name, request, folder); const answer = JSON.parse(UTF8ToString(pointer));"
        " const kind = answer.refused !== undefined ? 'refused' : answer.report !== undefined ? 'report'"
        "  : answer.usage ? 'usage' : 'error';"
        " const called = window.operationsCalled; const key = UTF8ToString(name);"
        " (called[key] = called[key] || []).push(kind); return pointer; };")


def tool_run(tool, *args):
    return subprocess.run([str(tool), *map(str, args)], check=True, capture_output=True, text=True).stdout


def run(site, tool, figures):
    tmp = pathlib.Path(tempfile.mkdtemp(prefix="vexo-studio-"))
    downloads = tmp / "downloads"
    downloads.mkdir()
    server = bt.quiet_server(site)
    url = f"http://127.0.0.1:{server.server_address[1]}/index.html"
    driver = bt.open_browser(tmp / "profile", downloads)
    step = "start"
    demo = tmp / "demo.dat"
    tool_run(tool, "demo", demo)
    try:
        step = "first visit"
        # A window of a laptop's size, where the gallery is below the fold.
        driver.set_window_size(1280, 720)
        started = time.monotonic()
        driver.get(url)
        wait_ready(driver)
        load_seconds = time.monotonic() - started
        top = driver.execute_script("return [window.scrollY,"
                                    " document.getElementById('welcome-title').getBoundingClientRect().top]")
        if top[0] != 0 or top[1] < 0:
            raise Failure(f"the first visit opens scrolled {top[0]} px down (the welcome's heading at {top[1]})")
        driver.set_window_size(1400, 1100)
        if not driver.find_element(By.ID, "welcome").is_displayed():
            raise Failure("the first visit shows no welcome")
        welcome = text_of(driver, "welcome")
        for words in ("Try the demo archive", "Open your kaodata.dat", "nothing is sent"):
            if words not in welcome:
                raise Failure(f"the welcome does not say {words!r}")
        legend = text_of(driver, "legend")
        if legend_place(driver) != "menu" or "View a record" not in legend or "Quit" not in legend:
            raise Failure(f"the legend at the menu reads {legend!r}")
        wait_until("the title without an archive", lambda: driver.title == "Vexo Photo Editer V1.0 - no archive")
        watch_operations(driver)

        step = "demo"
        bt.click(driver, "welcome-demo")
        wait_until("the demo archive", status_is(driver, "Demo archive"))
        if archive_bytes(driver) != demo.read_bytes():
            raise Failure("the demo archive is not vexo-tool's")
        if driver.find_element(By.ID, "welcome").is_displayed():
            raise Failure("the welcome stays after an archive is opened")
        wait_until("the title naming the archive", lambda: driver.title == "Vexo Photo Editer V1.0 - demo kaodata.dat")
        if "Stored in this browser" not in text_of(driver, "stored"):
            raise Failure(f"the stored line reads {text_of(driver, 'stored')!r}")
        if not disabled(driver, "undo") or not disabled(driver, "redo"):
            raise Failure("with no history, Undo or Redo is enabled")
        # An error about the history names it as the user knows it.
        choose_record(driver, 3)
        bt.click(driver, "restore")
        wait_until("the restore refused", lambda: "kaodata.dat.history" in message(driver))
        no_page_folders(driver, "a restore with no history")

        step = "open refused"
        short = tmp / "short.dat"
        short.write_bytes(demo.read_bytes()[:10 * bt.RECORD_BYTES])
        odd = tmp / "odd.dat"
        odd.write_bytes(demo.read_bytes()[:bt.RECORD_BYTES + 1])
        for path, expected in ((DATA / "eight.png", "not a portrait archive"), (odd, "not a portrait archive")):
            give_file(driver, "open-file", path)
            wait_until(f"{path.name} refused", lambda: expected in message(driver) and bt.status(driver) == "Not opened")
            if archive_bytes(driver) != demo.read_bytes():
                raise Failure(f"opening {path.name} changed the archive")
            bt.click(driver, "demo")
            wait_until("the demo again", status_is(driver, "Demo archive"))
        give_file(driver, "open-file", short)
        wait_until("the short archive opened", status_is(driver, "Opened short.dat"))
        if "holds 10 of the 307 records" not in message(driver) or archive_bytes(driver) != short.read_bytes():
            raise Failure(f"the short archive: message {message(driver)!r}")
        bt.click(driver, "demo")
        wait_until("the demo after the short one", status_is(driver, "Demo archive"))

        step = "import"
        expected = tmp / "expected.dat"
        shutil.copyfile(demo, expected)
        cases = ((9, DATA / "gradient.jpg", "crop", "fs"), (10, DATA / "eight.gif", "pad=cyan", "ordered"),
                 (11, DATA / "gradient.png", "pad=black", "none"))
        # The page's own thread never decodes or converts a picture for the
        # preview: its worker does.
        driver.execute_script(
            "window.mainPreviews = 0; for (const name of ['_vexo_studio_preview', '_vexo_studio_load_picture']) {"
            " const real = Module[name]; Module[name] = (...args) => { ++window.mainPreviews; return real(...args); }; }")
        for record, picture, fit, dither in cases:
            choose_record(driver, record)
            set_conversion(driver, fit, dither)
            driver.execute_script("Module.vexoPreviewMs = null")
            give_file(driver, "picture-file", picture)
            wait_until(f"the preview of {picture.name}", lambda: picture.name in text_of(driver, "preview-caption")
                       and driver.execute_script("return Module.vexoPreviewMs !== null"))
            shown = tmp / "shown.png"
            tool_run(tool, "import", expected, record, picture, "--fit", fit, "--dither", dither,
                     "--preview", shown, "--scale", 4)
            if canvas_rgb(driver, "preview") != bt.picture_rgb(shown):
                raise Failure(f"the preview of {picture.name} ({fit}, {dither}) is not vexo-tool import's --preview")
            bt.click(driver, "write-record")
            wait_until(f"{picture.name} written", lambda: f"-> record {record}" in bt.status(driver))
            tool_run(tool, "import", expected, record, picture, "--fit", fit, "--dither", dither)
            if archive_bytes(driver) != expected.read_bytes():
                raise Failure(f"{picture.name} ({fit}, {dither}) in record {record}: not vexo-tool import's bytes")
        if driver.execute_script("return window.mainPreviews") != 0:
            raise Failure("the page's own thread converted pictures for the preview")
        rows = driver.find_elements(By.CSS_SELECTOR, "#history tbody tr")
        if "gradient.png" not in rows[0].text:
            raise Failure(f"the history's newest row does not name the picture: {rows[0].text!r}")
        no_page_folders(driver, "after the imports")
        marked = driver.find_element(By.ID, "gallery").get_attribute("data-changed")
        if marked != "9,10,11":
            raise Failure(f"the gallery marks {marked!r}, not the three imported records")
        rows = driver.find_elements(By.CSS_SELECTOR, "#history tbody tr")
        if len(rows) != 3 or not rows[0].text.startswith("3 ") or " 11 " not in rows[0].text:
            raise Failure(f"the history panel shows {[r.text for r in rows]}")

        # A WebP with transparency, the part at its left edge, over white:
        # the same bytes as vexo-tool's import with those options.
        step = "webp"
        webp = tmp / "alpha.webp"
        subprocess.run(["convert", "-size", "90x60", "gradient:#FF000000-#0000FFFF", "-define", "webp:lossless=true",
                        webp], check=True)
        choose_record(driver, 14)
        set_conversion(driver, "crop", "ordered")
        Select(driver.find_element(By.ID, "crop-place")).select_by_value("left")
        Select(driver.find_element(By.ID, "background")).select_by_value("white")
        give_file(driver, "picture-file", webp)
        wait_until("the preview of the WebP", lambda: "alpha.webp (90 x 60)" in text_of(driver, "preview-caption"))
        bt.click(driver, "write-record")
        wait_until("the WebP written", lambda: "-> record 14" in bt.status(driver))
        tool_run(tool, "import", expected, 14, webp, "--fit", "crop=left", "--dither", "ordered", "--background", "white")
        if archive_bytes(driver) != expected.read_bytes():
            raise Failure("the WebP (crop=left, ordered, over white) in record 14: not vexo-tool import's bytes")
        Select(driver.find_element(By.ID, "crop-place")).select_by_value("centre")
        Select(driver.find_element(By.ID, "background")).select_by_value("black")

        step = "drop"
        # A picture dropped onto a portrait of the gallery: that record is
        # chosen and the picture taken (a drop event with the file, as the
        # browser makes one).
        facts = driver.execute_script("return facts")
        cell = ((30 - 1) % facts["columns"]) * facts["cell_width"] + facts["portrait_x"] + 20, \
            ((30 - 1) // facts["columns"]) * facts["cell_height"] + facts["portrait_y"] + 20
        driver.execute_script(
            "const [bytes, name, x, y] = arguments; const sheet = document.getElementById('sheet');"
            "sheet.scrollIntoView(); const box = sheet.getBoundingClientRect();"
            "const data = Uint8Array.from(atob(bytes), c => c.charCodeAt(0));"
            "const transfer = new DataTransfer(); transfer.items.add(new File([data], name, {type: 'image/png'}));"
            "sheet.dispatchEvent(new DragEvent('drop', {dataTransfer: transfer, bubbles: true, cancelable: true,"
            " clientX: box.left + x, clientY: box.top + y}));",
            base64.b64encode((DATA / "gradient.png").read_bytes()).decode(), "dropped.png", *cell)
        wait_until("the dropped picture for record 30", lambda: text_of(driver, "write-record") == "Write into record 30"
                   and "dropped.png" in text_of(driver, "preview-caption"))

        step = "bad picture"
        broken = tmp / "broken.png"
        broken.write_bytes((DATA / "eight.png").read_bytes()[:60])
        give_file(driver, "picture-file", broken)
        wait_until("the damaged picture refused", lambda: "broken.png" in message(driver))
        if driver.find_element(By.ID, "write-record").is_enabled():
            raise Failure("a damaged picture can still be written")
        no_page_folders(driver, "a damaged picture refused")
        # A later success clears the error.
        before_downloads = set(downloads.iterdir())
        bt.click(driver, "export-portrait")
        wait_download(downloads, "record-030.png", before_downloads)
        wait_until("the export's status", lambda: "record-030.png" in bt.status(driver))
        if driver.find_element(By.ID, "message").is_displayed():
            raise Failure(f"the error stays after a later success: {message(driver)!r}")
        no_page_folders(driver, "the export's status")

        step = "gallery"
        sheet = driver.find_element(By.ID, "sheet")
        driver.execute_script("arguments[0].scrollIntoView()", sheet)
        facts = driver.execute_script("return facts")
        record = 57
        x = ((record - 1) % facts["columns"]) * facts["cell_width"] + facts["portrait_x"] + 30
        y = ((record - 1) // facts["columns"]) * facts["cell_height"] + facts["portrait_y"] + 30
        # The pointer goes where the portrait is on the page, from the middle
        # of the gallery's box (the sheet itself is larger than the window).
        gallery = driver.find_element(By.ID, "gallery")
        dx, dy = driver.execute_script(
            "const s = arguments[0].getBoundingClientRect(), g = arguments[1].getBoundingClientRect();"
            "return [s.left + arguments[2] - (g.left + g.width / 2), s.top + arguments[3] - (g.top + g.height / 2)];",
            sheet, gallery, x, y)
        ActionChains(driver).move_to_element_with_offset(gallery, int(dx), int(dy)).click().perform()
        wait_until("record 57 chosen by a click", lambda: driver.find_element(By.ID, "record").get_attribute("value") == "57")
        bt.click(driver, "view-record")
        wait_until("the View of record 57", lambda: legend_place(driver) == "view")
        bt.check_portrait(driver, tool, expected, record, tmp)

        step = "refused in a command"
        choose_record(driver, 12)
        set_conversion(driver, "crop", "fs")
        give_file(driver, "picture-file", DATA / "gradient.jpg")
        wait_until("the picture for record 12", lambda: "gradient.jpg" in text_of(driver, "preview-caption"))
        before = archive_bytes(driver)
        bt.click(driver, "write-record")
        wait_until("the write refused", lambda: "nothing is written while it is inside" in message(driver))
        if archive_bytes(driver) != before:
            raise Failure("a write went through while the editor was in View")
        driver.find_element(By.ID, "screen").click()
        bt.type_keys(driver, " ")
        wait_until("the menu after View", lambda: legend_place(driver) == "menu")
        bt.click(driver, "write-record")
        wait_until("the write at the menu", lambda: "-> record 12" in bt.status(driver))
        tool_run(tool, "import", expected, 12, DATA / "gradient.jpg", "--fit", "crop", "--dither", "fs")
        # A write from a panel is what the next View shows.
        driver.find_element(By.ID, "screen").click()
        bt.type_keys(driver, "1", "12", Keys.ENTER)
        wait_until("the View of record 12", lambda: legend_place(driver) == "view")
        bt.check_portrait(driver, tool, expected, 12, tmp)
        bt.type_keys(driver, " ")
        wait_until("the menu again", lambda: legend_place(driver) == "menu")

        # The editor's own writes still wait for the browser's storage on its
        # paused stack: a Copy goes into the archive and the history, and the
        # panels show it.
        step = "copy"
        driver.find_element(By.ID, "screen").click()
        bt.type_keys(driver, "3", "57", Keys.ENTER, "20", Keys.ENTER)
        wait_until("the end of Copy", lambda: legend_place(driver) == "copy" and archive_bytes(driver)[
            19 * bt.RECORD_BYTES:20 * bt.RECORD_BYTES] == demo.read_bytes()[56 * bt.RECORD_BYTES:57 * bt.RECORD_BYTES])
        bt.type_keys(driver, " ")
        wait_until("the menu after Copy", lambda: legend_place(driver) == "menu")
        wait_until("the copy in the history", lambda: " 20 copy" in driver.find_element(
            By.CSS_SELECTOR, "#history tbody tr").text)
        bt.click(driver, "undo")
        wait_until("the copy undone", lambda: bt.status(driver).startswith("Undid entry 6"))
        step = "undo and restore"
        bt.click(driver, "undo")
        wait_until("the undo", lambda: bt.status(driver).startswith("Undid entry 5"))
        tool_run(tool, "undo", expected)
        if archive_bytes(driver) != expected.read_bytes():
            raise Failure("the page's undo is not vexo-tool's")
        choose_record(driver, 10)
        bt.click(driver, "restore")
        wait_until("the restore", lambda: bt.status(driver).startswith("Record 10 of"))
        tool_run(tool, "restore", expected, 10, "--original")
        if archive_bytes(driver) != expected.read_bytes():
            raise Failure("the page's restore is not vexo-tool's")

        step = "undo and redo"
        if not driver.find_element(By.ID, "redo").is_displayed():
            raise Failure("this vexo-tool has redo, but the page shows no Redo")
        if not disabled(driver, "redo"):
            raise Failure("Redo is enabled after a restore, with nothing to redo")
        bt.click(driver, "undo")
        wait_until("the restore undone", lambda: bt.status(driver).startswith("Undid entry"))
        wait_until("Redo enabled after the undo", lambda: not disabled(driver, "redo"))
        tool_run(tool, "undo", expected)
        if archive_bytes(driver) != expected.read_bytes():
            raise Failure("the page's undo of the restore is not vexo-tool's")
        bt.click(driver, "redo")
        wait_until("the redo", lambda: bt.status(driver).startswith("Redid"))
        tool_run(tool, "redo", expected)
        if archive_bytes(driver) != expected.read_bytes():
            raise Failure("the page's redo is not vexo-tool's")
        wait_until("Redo disabled once there is nothing to redo", lambda: disabled(driver, "redo"))

        step = "storage failure"
        driver.execute_script("window.realSyncfs = FS.syncfs;"
                              "FS.syncfs = (populate, done) => done(new Error('QuotaExceededError'));")
        choose_record(driver, 13)
        set_conversion(driver, "crop", "none")
        give_file(driver, "picture-file", DATA / "eight.bmp")
        wait_until("the picture for record 13", lambda: "eight.bmp" in text_of(driver, "preview-caption"))
        bt.click(driver, "write-record")
        wait_until("the storage failure reported", lambda: "NOT stored" in text_of(driver, "stored")
                   and "QuotaExceededError" in message(driver))
        driver.execute_script("FS.syncfs = window.realSyncfs;")
        bt.click(driver, "undo")
        wait_until("stored again", lambda: text_of(driver, "stored").startswith("Stored in this browser"))
        tool_run(tool, "import", expected, 13, DATA / "eight.bmp", "--fit", "crop", "--dither", "none")
        tool_run(tool, "undo", expected)

        step = "patches"
        if " patch " not in tool_run(tool, "--help"):
            raise Failure("vexo-tool lists no patch command")
        if not driver.find_element(By.ID, "patch-panel").is_displayed():
            raise Failure("the page shows no patch panel")
        # A patch made in the page (the changes since the archive was opened),
        # applied by vexo-tool to the demo archive, gives the page's archive.
        driver.find_element(By.ID, "patch-title").send_keys("studio test")
        before_downloads = set(downloads.iterdir())
        bt.click(driver, "patch-create")
        made = wait_download(downloads, "studio-test.vxp", before_downloads)
        applied = tmp / "applied.dat"
        shutil.copyfile(demo, applied)
        wait_until("the whole patch", lambda: subprocess.run([str(tool), "patch", "show", made], capture_output=True)
                   .returncode == 0)
        tool_run(tool, "patch", "apply", applied, made)
        if applied.read_bytes() != expected.read_bytes():
            raise Failure("the page's patch applied by vexo-tool does not give the page's archive")
        # A patch made by vexo-tool, applied in the page after its report.
        modded = tmp / "modded.dat"
        shutil.copyfile(expected, modded)
        tool_run(tool, "import", modded, 40, DATA / "gradient.jpg", "--fit", "crop", "--dither", "fs")
        patch = tmp / "mod.vxp"
        tool_run(tool, "patch", "create", expected, modded, patch)
        give_file(driver, "patch-file", patch)
        wait_until("the patch's report", lambda: driver.find_element(By.ID, "patch-apply").is_displayed())
        if archive_bytes(driver) != expected.read_bytes():
            raise Failure("the patch's report wrote something")
        bt.click(driver, "patch-apply")
        wait_until("the patch applied", lambda: archive_bytes(driver) == modded.read_bytes())
        shutil.copyfile(modded, expected)

        # Numbered pictures: the report of their dry run, then Write them,
        # gives vexo-tool import's bytes; the same pictures again change
        # nothing, and nothing is offered to write.
        step = "batch import"
        set_conversion(driver, "crop", "ordered")
        batch = tmp / "batch"
        batch.mkdir()
        shutil.copyfile(DATA / "gradient.png", batch / "061.png")
        shutil.copyfile(DATA / "gradient.jpg", batch / "face-62.jpg")
        pictures = [batch / "061.png", batch / "face-62.jpg"]
        before = archive_bytes(driver)
        driver.find_element(By.ID, "batch-files").send_keys("\n".join(map(str, pictures)))
        wait_until("the batch's report", lambda: driver.find_element(By.ID, "batch-write").is_displayed())
        report = text_of(driver, "batch-report")
        if "record 61" not in report or "record 62" not in report or "061.png" not in report:
            raise Failure(f"the batch's report reads {report!r}")
        if archive_bytes(driver) != before:
            raise Failure("the batch's report wrote something")
        bt.click(driver, "batch-write")
        wait_until("the batch written", lambda: archive_bytes(driver) != before)
        tool_run(tool, "import", expected, *pictures, "--fit", "crop", "--dither", "ordered")
        if archive_bytes(driver) != expected.read_bytes():
            raise Failure("the batch import is not vexo-tool import's bytes")
        wait_until("the batch in the history", lambda: "061.png" in driver.find_element(
            By.CSS_SELECTOR, "#history tbody tr").text)
        no_page_folders(driver, "the batch import")
        driver.find_element(By.ID, "batch-files").send_keys("\n".join(map(str, pictures)))
        wait_until("the report of a batch that changes nothing", lambda: "0 of 2" in text_of(driver, "batch-report"))
        if driver.find_element(By.ID, "batch-write").is_displayed():
            raise Failure("a batch that changes nothing is offered to write")

        # A contact sheet with one portrait changed: only that record is
        # written, as vexo-tool sheet-import writes it.
        step = "sheet import"
        sheet_archive = tmp / "sheet.dat"
        shutil.copyfile(expected, sheet_archive)
        tool_run(tool, "import", sheet_archive, 63, DATA / "eight.gif", "--fit", "pad=red", "--dither", "none")
        sheet_png = tmp / "mods sheet.png"
        tool_run(tool, "sheet", sheet_archive, sheet_png)
        before = archive_bytes(driver)
        give_file(driver, "sheet-file", sheet_png)
        wait_until("the sheet's report", lambda: driver.find_element(By.ID, "batch-write").is_displayed())
        if "record 63" not in text_of(driver, "batch-report") or archive_bytes(driver) != before:
            raise Failure(f"the sheet's report reads {text_of(driver, 'batch-report')!r}")
        bt.click(driver, "batch-write")
        wait_until("the sheet written", lambda: archive_bytes(driver) != before)
        tool_run(tool, "sheet-import", expected, sheet_png)
        if archive_bytes(driver) != expected.read_bytes():
            raise Failure("the sheet import is not vexo-tool sheet-import's bytes")
        no_page_folders(driver, "the sheet import")

        # Every panel so far went through the operations, each request well
        # formed (no answer of a bad request), and the write inside View was
        # refused by the program.
        step = "operations"
        called = driver.execute_script("return window.operationsCalled")
        missing = EXPECTED_OPERATIONS - set(called)
        if missing:
            raise Failure(f"the panels never called {sorted(missing)}; they called {sorted(called)}")
        bad = {name: kinds for name, kinds in called.items() if "usage" in kinds}
        if bad:
            raise Failure(f"the page sent bad requests: {bad}")
        if "refused" not in called["import"]:
            raise Failure(f"the write inside View was not refused by the program: {called['import']}")

        step = "reload"
        history = page_file(driver, "/work/kaodata.dat.history")
        stored = text_of(driver, "stored")
        driver.refresh()
        wait_ready(driver)
        if archive_bytes(driver) != expected.read_bytes() or page_file(driver, "/work/kaodata.dat.history") != history:
            raise Failure("after the reload the archive or its history is not the same")
        if text_of(driver, "stored") != stored:
            raise Failure(f"after the reload the stored line reads {text_of(driver, 'stored')!r}, not {stored!r}")
        if driver.find_element(By.ID, "welcome").is_displayed():
            raise Failure("the welcome comes back with an archive stored")
        marked = driver.find_element(By.ID, "gallery").get_attribute("data-changed")
        if marked != "9,11,14,40,61,62,63":
            raise Failure(f"after the reload the gallery marks {marked!r}")

        step = "demo over changes"
        before_downloads = set(downloads.iterdir())
        bt.click(driver, "demo")
        wait_until("the question", lambda: driver.find_element(By.ID, "ask").is_displayed())
        question = text_of(driver, "ask-text")
        changed, changes = 7, 17
        if f"{changed} records changed" not in question or f"history of {changes} changes" not in question:
            raise Failure(f"the question reads {question!r}")
        if archive_bytes(driver) != expected.read_bytes():
            raise Failure("the archive changed before the answer")
        bt.click(driver, "ask-download")
        got = wait_download(downloads, "kaodata.dat", before_downloads)
        wait_until("the whole archive downloaded", lambda: got.stat().st_size == GAME_BYTES)
        if got.read_bytes() != expected.read_bytes():
            raise Failure("Download it first did not give the archive's bytes")
        wait_until("the history downloaded", lambda: any(p.name.endswith(".history") for p in downloads.iterdir()))
        bt.click(driver, "ask-replace")
        wait_until("the demo archive over the changed one", status_is(driver, "Demo archive"))
        if archive_bytes(driver) != demo.read_bytes() or page_file(driver, "/work/kaodata.dat.history") is not None:
            raise Failure("after Replace the archive is not the demo or its old history is left")
        if driver.find_element(By.ID, "gallery").get_attribute("data-changed") != "":
            raise Failure("a new archive has marked records")

        step = "keyboard"
        choose_record(driver, 5)
        gallery = driver.find_element(By.ID, "gallery")
        driver.execute_script("arguments[0].focus()", gallery)
        ActionChains(driver).send_keys(Keys.ARROW_RIGHT).perform()
        wait_until("record 6 chosen by the arrow key", lambda: text_of(driver, "write-record") == "Write into record 6")
        ActionChains(driver).send_keys(Keys.ENTER).perform()
        wait_until("the View of record 6 by Enter", lambda: legend_place(driver) == "view")
        bt.check_portrait(driver, tool, demo, 6, tmp)
        bt.type_keys(driver, " ")
        wait_until("the menu after the keyboard's View", lambda: legend_place(driver) == "menu")

        # Tab from the screen: F6 takes the focus out, to the legend; Tab then
        # goes through every control after it in reading order. The screen
        # itself still takes Tab and Escape (the editor's own keys).
        step = "tab order"
        screen = driver.find_element(By.ID, "screen")
        screen.click()
        bt.type_keys(driver, Keys.TAB, Keys.ESCAPE)
        if driver.switch_to.active_element != screen:
            raise Failure("Tab or Escape took the focus out of the screen")
        bt.type_keys(driver, Keys.F6)
        if driver.switch_to.active_element.get_attribute("id") != "legend":
            raise Failure(f"F6 left the focus on {driver.switch_to.active_element.get_attribute('id')!r}")
        if "F6" not in text_of(driver, "legend"):
            raise Failure("the legend does not tell the key that leaves the screen")
        controls = [element for element in driver.find_elements(
            By.CSS_SELECTOR, "button, input, select, a[href], [tabindex]:not([tabindex='-1'])")
            if element.is_displayed() and element.is_enabled() and driver.execute_script(
                "return !!(arguments[0].compareDocumentPosition(arguments[1]) & Node.DOCUMENT_POSITION_FOLLOWING)",
                screen, element)]
        if len(controls) < 20:
            raise Failure(f"only {len(controls)} controls after the screen")
        for control in controls:
            bt.type_keys(driver, Keys.TAB)
            reached = driver.switch_to.active_element
            if reached != control:
                raise Failure(f"Tab reached {reached.get_attribute('id')!r}, not {control.get_attribute('id')!r}")
        screen.click()
        ActionChains(driver).key_down(Keys.SHIFT).send_keys(Keys.F6).key_up(Keys.SHIFT).perform()
        reached = driver.switch_to.active_element.get_attribute("id")
        if reached != "show-welcome":
            raise Failure(f"Shift+F6 went to {reached!r}, not to the control before the screen")

        # A kaodata.dat dropped on the page is offered as the archive, never
        # taken for a picture.
        step = "drop an archive"
        dropped = bytearray(demo.read_bytes())
        dropped[70 * bt.RECORD_BYTES:71 * bt.RECORD_BYTES] = bytes(bt.RECORD_BYTES)
        drop_file(driver, "import-panel", bytes(dropped), "kaodata.dat")
        wait_until("the archive offered", lambda: driver.find_element(By.ID, "ask").is_displayed())
        question = text_of(driver, "ask-text")
        if "kaodata.dat is a portrait archive of 307 records" not in question:
            raise Failure(f"the dropped archive is offered as {question!r}")
        bt.click(driver, "ask-cancel")
        wait_until("nothing replaced", status_is(driver, "Nothing replaced"))
        if archive_bytes(driver) != demo.read_bytes():
            raise Failure("a cancelled drop changed the archive")
        drop_file(driver, "gallery", bytes(dropped), "kaodata.dat")
        wait_until("the archive offered again", lambda: driver.find_element(By.ID, "ask").is_displayed())
        bt.click(driver, "ask-replace")
        wait_until("the dropped archive opened", lambda: bt.status(driver) == "Opened kaodata.dat"
                   and archive_bytes(driver) == bytes(dropped))
        if driver.find_element(By.ID, "message").is_displayed() and "picture" in message(driver):
            raise Failure(f"the dropped archive was taken for a picture: {message(driver)!r}")
        drop_file(driver, "gallery", b"neither", "notes.txt")
        wait_until("a file of no kind refused", lambda: "notes.txt is neither" in message(driver))

        step = "offline"
        wait_until("the service worker in control",
                   lambda: driver.execute_script("return navigator.serviceWorker.controller !== null"))
        server.shutdown()
        server.server_close()
        driver.refresh()
        wait_ready(driver)
        if archive_bytes(driver) != bytes(dropped):
            raise Failure("offline, the page lost the archive")

        if figures:
            step = "figures"
            sizes = {p.name: p.stat().st_size for p in site.iterdir() if p.is_file()}
            total = sum(sizes.values())
            packed = sum(len(subprocess.run(["gzip", "-9c", p], check=True, capture_output=True).stdout)
                         for p in site.iterdir() if p.is_file())
            print(f"page: {total / 1024:.0f} KiB ({total / 1048576:.2f} MiB) as served here, "
                  f"{packed / 1024:.0f} KiB gzip-compressed")
            print(f"first visit to the studio's panels: {load_seconds * 1000:.0f} ms")
            big = tmp / "big.jpg"
            subprocess.run(["convert", "-size", "4000x3000", "gradient:#F80-#08F", "-swirl", "200",
                            "-quality", "90", big], check=True)
            give_file(driver, "picture-file", big)
            wait_until("the 4000 x 3000 picture", lambda: "4000 x 3000" in text_of(driver, "preview-caption"),
                       deadline=120)
            decode = driver.execute_script("return Module.vexoDecodeMs")
            times = []
            for fit, dither in (("crop", "fs"), ("crop", "ordered"), ("pad=white", "none"), ("crop", "none"),
                                ("pad=blue", "fs"), ("crop", "ordered")) * 2:
                driver.execute_script("Module.vexoPreviewMs = null")
                set_conversion(driver, fit, dither)
                times.append(wait_until("the preview", lambda: driver.execute_script("return Module.vexoPreviewMs")))
            print(f"4000 x 3000 JPEG: decoded in {decode:.0f} ms; preview after an option change "
                  f"median {statistics.median(times):.1f} ms, max {max(times):.1f} ms ({len(times)} changes)")
            # The page's thread while an 8000 x 8000 PNG is previewed at each
            # option change: the longest gap between turns of a message loop
            # on it (any task that holds it up shows as one), and the longest
            # task the browser reports (it reports those over 50 ms).
            huge = tmp / "huge.png"
            subprocess.run(["convert", "-size", "8000x8000", "gradient:#F80-#08F", huge], check=True)
            driver.execute_script(
                "window.blocks = {gap: 0, task: 0, on: true}; let last = performance.now();"
                "new PerformanceObserver(list => { for (const entry of list.getEntries())"
                " window.blocks.task = Math.max(window.blocks.task, entry.duration); }).observe({type: 'longtask'});"
                "const loop = new MessageChannel(); loop.port1.onmessage = () => { const now = performance.now();"
                " window.blocks.gap = Math.max(window.blocks.gap, now - last); last = now;"
                " if (window.blocks.on) loop.port2.postMessage(0); }; loop.port2.postMessage(0);")
            give_file(driver, "picture-file", huge)
            wait_until("the 8000 x 8000 picture", lambda: "8000 x 8000" in text_of(driver, "preview-caption"),
                       deadline=120)
            times = []
            for fit, dither in (("crop", "fs"), ("pad=white", "ordered"), ("crop", "none"), ("pad=blue", "fs")):
                driver.execute_script("Module.vexoPreviewMs = null")
                set_conversion(driver, fit, dither)
                times.append(wait_until("the preview", lambda: driver.execute_script("return Module.vexoPreviewMs"),
                                        deadline=120))
            gap, task = driver.execute_script("window.blocks.on = false; return [window.blocks.gap, window.blocks.task]")
            print(f"8000 x 8000 PNG: preview after an option change median {statistics.median(times):.0f} ms, "
                  f"max {max(times):.0f} ms ({len(times)} changes, in the worker); the page's thread held up at most "
                  f"{gap:.0f} ms (longest task reported: {task:.0f} ms, 0 if none over 50 ms)")
    except Exception as error:
        bt.report_failure(driver, "studio", step, error)
        return 1
    finally:
        driver.quit()
        try:
            server.shutdown()
        except Exception:
            pass
        shutil.rmtree(tmp, ignore_errors=True)
    print("studio test passed")
    return 0


if __name__ == "__main__":
    sys.exit(bt.main(run, __doc__))
