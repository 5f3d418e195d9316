#!/usr/bin/python3
"""The studio's storage with more than one tab, in headless Chromium.

storage_test.py SITE VEXO_TOOL [--figures]

Two tabs of the page on one browser's storage: the second is told that the
first holds the archive and takes it over; each writes a record, and a new tab
finds both, with one history (an undo takes back only the newest). Without
Web Locks, a tab that read the archive before another stored it refuses to
store over it. The site's storage cleared while the page is open is
reported, the archive offered for download and stored again on request. A
failing step leaves a screenshot in build/web/failures/.
"""

import pathlib
import shutil
import sys
import tempfile

from selenium.webdriver.common.by import By

import browser_test as bt
import studio_test as st
from browser_test import Failure, wait_until

DATA = st.DATA


def record_of(data, record):
    return data[(record - 1) * bt.RECORD_BYTES:record * bt.RECORD_BYTES]


def differing(got, want):
    """The records two archives differ in, for a failure's message."""
    if got is None:
        return "no archive"
    return [n for n in range(1, bt.RECORD_COUNT + 1) if record_of(got, n) != record_of(want, n)]


def held(driver):
    return driver.find_element(By.ID, "held").is_displayed()


def import_into(driver, record, picture):
    st.choose_record(driver, record)
    st.set_conversion(driver, "crop", "fs")
    st.give_file(driver, "picture-file", picture)
    wait_until(f"the preview of {picture.name}", lambda: picture.name in st.text_of(driver, "preview-caption"))
    bt.click(driver, "write-record")
    wait_until(f"{picture.name} written into record {record}", lambda: f"-> record {record}" in bt.status(driver))
    wait_until("the write stored", lambda: st.text_of(driver, "stored").startswith("Stored in this browser"))


def new_tab(driver, url):
    driver.switch_to.new_window("tab")
    driver.get(url)
    return driver.current_window_handle


def run(site, tool, figures):
    tmp = pathlib.Path(tempfile.mkdtemp(prefix="vexo-storage-"))
    downloads = tmp / "downloads"
    downloads.mkdir()
    server = bt.quiet_server(site)
    origin = f"http://127.0.0.1:{server.server_address[1]}"
    url = origin + "/index.html"
    driver = bt.open_browser(tmp / "profile", downloads)
    step = "start"
    demo = tmp / "demo.dat"
    st.tool_run(tool, "demo", demo)
    expected = tmp / "expected.dat"
    shutil.copyfile(demo, expected)
    try:
        step = "first tab"
        driver.get(url)
        first = driver.current_window_handle
        st.wait_ready(driver)
        bt.click(driver, "welcome-demo")
        wait_until("the demo archive", st.status_is(driver, "Demo archive"))
        import_into(driver, 5, DATA / "gradient.jpg")
        st.tool_run(tool, "import", expected, 5, DATA / "gradient.jpg", "--fit", "crop", "--dither", "fs")

        # The second tab waits: it neither reads nor writes while the first
        # holds the archive, and says so.
        step = "second tab"
        second = new_tab(driver, url)
        wait_until("the second tab told the archive is held", lambda: held(driver))
        text = st.text_of(driver, "held-text")
        if "another tab" not in text or "at its menu" not in text:
            raise Failure(f"the second tab says {text!r}")
        bt.click(driver, "take-over")
        st.wait_ready(driver)
        if held(driver) or st.archive_bytes(driver) != expected.read_bytes():
            raise Failure("the second tab, taking over, does not have the first tab's write")
        import_into(driver, 6, DATA / "gradient.png")
        st.tool_run(tool, "import", expected, 6, DATA / "gradient.png", "--fit", "crop", "--dither", "fs")

        step = "first tab taken over"
        driver.switch_to.window(first)
        wait_until("the first tab told it was taken over", lambda: held(driver)
                   and driver.find_element(By.ID, "take-back").is_displayed())
        if not driver.execute_script("return document.getElementById('studio').inert"):
            raise Failure("the first tab's panels still work after it was taken over")
        bt.click(driver, "take-back")
        st.wait_ready(driver)
        if st.archive_bytes(driver) != expected.read_bytes():
            raise Failure("the first tab, taking the archive back, lost a write")
        rows = driver.find_elements(By.CSS_SELECTOR, "#history tbody tr")
        if len(rows) != 2:
            raise Failure(f"the history after both tabs wrote: {[row.text for row in rows]}")
        # One history: an undo here takes back the newest write, the other
        # tab's, and keeps this tab's own.
        bt.click(driver, "undo")
        wait_until("the undo", lambda: bt.status(driver).startswith("Undid entry 2"))
        wait_until("the undo stored", lambda: st.text_of(driver, "stored").startswith("Stored in this browser"))
        st.tool_run(tool, "undo", expected)

        step = "a new tab"
        driver.switch_to.window(second)
        wait_until("the second tab taken over", lambda: driver.find_element(By.ID, "take-back").is_displayed())
        driver.close()
        driver.switch_to.window(first)
        new_tab(driver, url)
        wait_until("the new tab told the archive is held", lambda: held(driver))
        bt.click(driver, "take-over")
        st.wait_ready(driver)
        got = st.archive_bytes(driver)
        if got != expected.read_bytes() or record_of(got, 5) == record_of(demo.read_bytes(), 5):
            raise Failure("a new tab does not find both tabs' writes (and the undo)")
        # The first tab, closed, lets go; the new one already holds it.
        driver.switch_to.window(first)
        driver.close()
        driver.switch_to.window(driver.window_handles[0])

        # The site's storage cleared while the page is open: reported, the
        # archive offered for download, and stored again on request.
        step = "storage cleared"
        driver.execute_cdp_cmd("Storage.clearDataForOrigin", {"origin": origin, "storageTypes": "indexeddb"})
        wait_until("the clearing reported", lambda: "cleared" in st.text_of(driver, "stored")
                   and driver.find_element(By.ID, "stored-download").is_displayed())
        before = set(downloads.iterdir())
        bt.click(driver, "stored-download")
        saved = st.wait_download(downloads, "kaodata.dat", before)
        wait_until("the whole archive downloaded", lambda: saved.stat().st_size == st.GAME_BYTES)
        if saved.read_bytes() != expected.read_bytes():
            raise Failure("the archive offered after the clearing is not the archive")
        # Nothing is stored meanwhile: a write says so.
        import_into_failed = DATA / "eight.bmp"
        st.choose_record(driver, 7)
        st.set_conversion(driver, "crop", "fs")
        st.give_file(driver, "picture-file", import_into_failed)
        wait_until("the picture for record 7", lambda: "eight.bmp" in st.text_of(driver, "preview-caption"))
        bt.click(driver, "write-record")
        wait_until("the write not stored", lambda: "-> record 7" in bt.status(driver)
                   and st.text_of(driver, "stored").startswith("NOT stored"))
        st.tool_run(tool, "import", expected, 7, import_into_failed, "--fit", "crop", "--dither", "fs")
        bt.click(driver, "store-again")
        wait_until("stored again", lambda: st.text_of(driver, "stored").startswith("Stored in this browser"))
        driver.refresh()
        st.wait_ready(driver)
        got = st.archive_bytes(driver)
        if got != expected.read_bytes():
            raise Failure("after the clearing and storing again, a reload lost the archive: "
                          f"{differing(got, expected.read_bytes())}")

        # Without Web Locks both tabs run; the one that read the archive
        # before the other stored refuses to store over it.
        step = "no web locks"
        driver.execute_cdp_cmd("Page.addScriptToEvaluateOnNewDocument",
                               {"source": "delete Navigator.prototype.locks;"})
        driver.refresh()
        st.wait_ready(driver)
        one = driver.current_window_handle
        new_tab(driver, url)
        driver.execute_cdp_cmd("Page.addScriptToEvaluateOnNewDocument",
                               {"source": "delete Navigator.prototype.locks;"})
        driver.refresh()
        st.wait_ready(driver)
        if held(driver):
            raise Failure("without Web Locks a second tab still waits")
        import_into(driver, 8, DATA / "gradient.png")
        st.tool_run(tool, "import", expected, 8, DATA / "gradient.png", "--fit", "crop", "--dither", "fs")
        driver.switch_to.window(one)
        st.choose_record(driver, 9)
        st.set_conversion(driver, "crop", "fs")
        st.give_file(driver, "picture-file", DATA / "gradient.jpg")
        wait_until("the picture for record 9", lambda: "gradient.jpg" in st.text_of(driver, "preview-caption"))
        bt.click(driver, "write-record")
        wait_until("the store over the other tab's refused", lambda: "another tab" in st.text_of(driver, "stored"))
        driver.refresh()
        st.wait_ready(driver)
        if st.archive_bytes(driver) != expected.read_bytes():
            raise Failure("without Web Locks, a tab stored over another's write")
    except Exception as error:
        bt.report_failure(driver, "storage", step, error, lambda: print(
            "stored line:", st.text_of(driver, "stored"), "| message:", st.message(driver), file=sys.stderr))
        return 1
    finally:
        driver.quit()
        server.shutdown()
        shutil.rmtree(tmp, ignore_errors=True)
    print("storage test passed")
    return 0


if __name__ == "__main__":
    sys.exit(bt.main(run, __doc__))
