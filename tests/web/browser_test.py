#!/usr/bin/python3
"""The browser build in headless Chromium, driven through chromedriver.

browser_test.py SITE VEXO_TOOL [--figures]

Serves SITE (web/build's output) from 127.0.0.1, clicks "Demo archive",
views record 57 and compares the canvas with vexo-tool's export of it (the
preview at 1:1, the zoom at 4 x), edits it (load, two painted pixels, Tab,
Enter, record 9), downloads the archive and compares it byte for byte with
the expected one, reloads the page and checks the archive is still the edited
one. A failing step leaves a screenshot of the page and of the canvas in
build/web/failures/. With --figures it prints the page's sizes, the time from
navigation to the menu, key to frame latencies and the CPU used idle at the
menu.
"""

import base64
import functools
import http.server
import os
import pathlib
import shutil
import subprocess
import sys
import tempfile
import threading
import time

from selenium import webdriver
from selenium.webdriver.chrome.service import Service
from selenium.webdriver.common.action_chains import ActionChains
from selenium.webdriver.common.by import By
from selenium.webdriver.common.keys import Keys

WIDTH, HEIGHT = 640, 480
CELL_WIDTH, CELL_HEIGHT = 8, 16
PALETTE = [
    (0x00, 0x00, 0x00), (0x00, 0x00, 0xAA), (0x00, 0xAA, 0x00), (0x00, 0xAA, 0xAA),
    (0xAA, 0x00, 0x00), (0xAA, 0x00, 0xAA), (0xAA, 0x55, 0x00), (0xAA, 0xAA, 0xAA),
    (0x55, 0x55, 0x55), (0x55, 0x55, 0xFF), (0x55, 0xFF, 0x55), (0x55, 0xFF, 0xFF),
    (0xFF, 0x55, 0x55), (0xFF, 0x55, 0xFF), (0xFF, 0xFF, 0x55), (0xFF, 0xFF, 0xFF),
]
COLOUR_OF = {rgb: i for i, rgb in enumerate(PALETTE)}
RECORD_COUNT, RECORD_BYTES = 307, 1920
DEADLINE = 60  # seconds for any one condition

VIEWED, TARGET = 57, 9
FAILURES = pathlib.Path(__file__).resolve().parents[2] / "build" / "web" / "failures"


class Failure(Exception):
    pass


class QuietHandler(http.server.SimpleHTTPRequestHandler):
    def log_message(self, *args):
        pass


def quiet_server(site):
    handler = functools.partial(QuietHandler, directory=str(site))
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), handler)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return server


def open_browser(profile, downloads):
    options = webdriver.ChromeOptions()
    options.binary_location = "/usr/bin/chromium"
    for flag in ("--headless", "--disable-gpu", "--no-first-run", "--disable-background-networking",
                 "--disable-component-update", "--disable-sync", "--window-size=1400,1100",
                 f"--user-data-dir={profile}"):
        options.add_argument(flag)
    if os.geteuid() == 0:
        options.add_argument("--no-sandbox")
    options.set_capability("goog:loggingPrefs", {"browser": "ALL"})
    options.add_experimental_option("prefs", {
        "download.default_directory": str(downloads),
        "download.prompt_for_download": False,
        "profile.default_content_setting_values.automatic_downloads": 1,
    })
    driver = webdriver.Chrome(service=Service("/usr/bin/chromedriver"), options=options)
    # Headless Chromium saves downloads only where it is told to.
    driver.execute_cdp_cmd("Page.setDownloadBehavior", {"behavior": "allow", "downloadPath": str(downloads)})
    return driver


def wait_until(what, condition, deadline=DEADLINE):
    end = time.monotonic() + deadline
    while True:
        result = condition()
        if result:
            return result
        if time.monotonic() > end:
            raise Failure(f"timed out waiting for {what}")
        time.sleep(0.02)


class Screen:
    """The canvas as colour numbers, read through getImageData."""

    def __init__(self, driver):
        data = driver.execute_script(
            "const c = document.getElementById('screen');"
            "const d = c.getContext('2d').getImageData(0, 0, c.width, c.height).data;"
            "let s = ''; for (let i = 0; i < d.length; i += 4)"
            " s += String.fromCharCode(d[i], d[i + 1], d[i + 2]);"
            "return btoa(s);")
        rgb = base64.b64decode(data)
        self.rgb = rgb
        self.colours = [COLOUR_OF.get((rgb[i], rgb[i + 1], rgb[i + 2]), -1) for i in range(0, len(rgb), 3)]

    def at(self, x, y):
        return self.colours[y * WIDTH + x]

    def box_colours(self, x1, y1, x2, y2):
        return sorted({self.at(x, y) for y in range(y1, y2 + 1) for x in range(x1, x2 + 1)})

    def text_colours(self, row, first, last):
        return self.box_colours((first - 1) * CELL_WIDTH, (row - 1) * CELL_HEIGHT,
                                last * CELL_WIDTH - 1, row * CELL_HEIGHT - 1)

    def area_rgb(self, x, y, width, height):
        return b"".join(self.rgb[((y + row) * WIDTH + x) * 3:((y + row) * WIDTH + x + width) * 3]
                        for row in range(height))


def shows(driver, *checks):
    """Each check: ("text", row, first, last, [colours]) or ("pixel", x, y, colour)."""
    screen = Screen(driver)
    for check in checks:
        if check[0] == "text" and screen.text_colours(*check[1:4]) != check[4]:
            return False
        if check[0] == "pixel" and screen.at(check[1], check[2]) != check[3]:
            return False
    return True


MENU = (("text", 9, 35, 47, [0, 15]), ("text", 17, 32, 50, [0, 15]), ("pixel", 230, 40, 4), ("pixel", 217, 27, 5))


def wait_for_screen(driver, what, *checks):
    wait_until(what, lambda: shows(driver, *checks))


def wait_for_menu(driver, what="the main menu"):
    wait_for_screen(driver, what, *MENU)


def type_keys(driver, *keys):
    ActionChains(driver).send_keys(*keys).perform()


def picture_rgb(png):
    return subprocess.run(["convert", str(png), "-depth", "8", "rgb:-"], check=True, capture_output=True).stdout


def status(driver):
    return driver.find_element(By.ID, "status").text


def click(driver, button):
    driver.find_element(By.ID, button).click()


def download_archive(driver, downloads):
    before = set(downloads.iterdir())
    click(driver, "download")

    def finished():
        new = [p for p in set(downloads.iterdir()) - before if not p.name.endswith(".crdownload")]
        return new[0] if new and new[0].stat().st_size == RECORD_COUNT * RECORD_BYTES else None

    return wait_until("the downloaded archive", finished)


def check_portrait(driver, tool, archive, record, tmp):
    face, zoom = tmp / "face.png", tmp / "zoom.png"
    subprocess.run([tool, "export", archive, str(record), face], check=True, capture_output=True)
    subprocess.run([tool, "export", archive, str(record), zoom, "--scale", "4"], check=True, capture_output=True)
    face_rgb, zoom_rgb = picture_rgb(face), picture_rgb(zoom)

    def shown():
        screen = Screen(driver)
        return screen.area_rgb(41, 50, 64, 80) == face_rgb and screen.area_rgb(134, 40, 256, 320) == zoom_rgb

    wait_until(f"record {record} in the preview and the zoom area", shown)


def report_failure(driver, test, step, error, extra=None):
    """Says where a browser test failed: the step and error, a screenshot of the
    page (named by the test and the step), `extra()`'s lines and the console."""
    FAILURES.mkdir(parents=True, exist_ok=True)
    shot = FAILURES / f"{test}-{step.split(':')[0].replace(' ', '-')}.png"
    driver.save_screenshot(str(shot))
    print(f"{test} test failed at step '{step}': {error}", file=sys.stderr)
    if extra is not None:
        try:
            extra()
        except Exception:
            pass
    for entry in driver.get_log("browser"):
        print("console:", entry.get("message"), file=sys.stderr)
    print(f"screenshot: {shot}", file=sys.stderr)


def cpu_seconds(root_pid):
    """CPU time of a process and all its descendants (chromedriver and its browser)."""
    ticks = os.sysconf("SC_CLK_TCK")
    processes = {}
    for entry in pathlib.Path("/proc").iterdir():
        if not entry.name.isdigit():
            continue
        try:
            fields = (entry / "stat").read_text().rsplit(")", 1)[1].split()
        except OSError:
            continue
        processes[int(entry.name)] = (int(fields[1]), (int(fields[11]) + int(fields[12])) / ticks)
    wanted, total, grown = {root_pid}, 0.0, True
    while grown:
        grown = False
        for pid, (parent, _) in processes.items():
            if parent in wanted and pid not in wanted:
                wanted.add(pid)
                grown = True
    for pid in wanted:
        total += processes.get(pid, (0, 0.0))[1]
    return total


def run(site, tool, figures):
    tmp = pathlib.Path(tempfile.mkdtemp(prefix="vexo-web-"))
    downloads = tmp / "downloads"
    downloads.mkdir()
    server = quiet_server(site)
    url = f"http://127.0.0.1:{server.server_address[1]}/index.html"
    driver = open_browser(tmp / "profile", downloads)
    step = "start"
    try:
        step = "load"
        driver.get(url)
        wait_for_menu(driver)
        menu_time = driver.execute_script("return Module.vexoFrameTime")
        runtime_time = driver.execute_script("return Module.vexoRuntimeTime || 0")

        step = "demo"
        click(driver, "demo")
        wait_until("the demo archive", lambda: status(driver) == "Demo archive")
        expected = tmp / "expected.dat"
        subprocess.run([tool, "demo", expected], check=True, capture_output=True)

        step = "view"
        type_keys(driver, "1", str(VIEWED), Keys.ENTER)
        wait_for_screen(driver, f"the View screen of record {VIEWED}", ("text", 1, 1, 30, [0, 15]),
                        ("pixel", 127, 33, 15), ("pixel", 396, 366, 15), ("pixel", 40, 49, 15),
                        ("pixel", 105, 130, 15))
        check_portrait(driver, tool, expected, VIEWED, tmp)
        wait_until("the title of the View", lambda: driver.title.endswith(f" - viewing record {VIEWED}"))
        type_keys(driver, " ")
        wait_for_menu(driver, "the main menu after View")

        step = "edit"
        type_keys(driver, "2")
        wait_for_screen(driver, "the load prompt", ("text", 2, 22, 44, [0, 15]), ("pixel", 127, 33, 8))
        type_keys(driver, "y", Keys.ENTER)
        wait_for_screen(driver, "the loaded portrait", ("text", 2, 22, 49, [0]), ("pixel", 134, 40, 15),
                        ("pixel", 135, 41, 0))
        # Each key's frame: drawn after the key, at the wait for the next one.
        latencies = []
        for key in ("3", "l", "5", "l"):
            type_keys(driver, key)
            latencies.append(wait_until(f"the frame after {key}", lambda: driver.execute_script(
                "return Module.vexoFrameTime > Module.vexoKeyTime && Module.vexoFrameTime - Module.vexoKeyTime")))
        wait_for_screen(driver, "the painted pixels", ("pixel", 134, 40, 4), ("pixel", 138, 40, 10),
                        ("pixel", 143, 41, 0))
        wait_until("the title of an unsaved edit", lambda: driver.title.endswith(" - modified")
                   and driver.execute_script("return window.onbeforeunload !== null"))
        type_keys(driver, Keys.TAB)
        wait_for_screen(driver, "the save prompt", ("text", 25, 20, 42, [0, 15]))
        type_keys(driver, Keys.ENTER)
        wait_for_screen(driver, "the record prompt", ("text", 27, 1, 2, [0, 15]), ("text", 28, 1, 26, [0, 15]))
        type_keys(driver, str(TARGET), Keys.ENTER)
        wait_for_menu(driver, "the main menu after saving")
        wait_until("the title at the menu", lambda: driver.title == "Vexo Photo Editer V1.0 - demo kaodata.dat"
                   and driver.execute_script("return window.onbeforeunload === null"))

        # Expected: the demo with record 9 replaced by record 57 as vexo-tool
        # exports it, with those two pixels red and green.
        face, painted = tmp / "source.png", tmp / "painted.png"
        subprocess.run([tool, "export", expected, str(VIEWED), face], check=True, capture_output=True)
        subprocess.run(["convert", face, "-fill", "#AA0000", "-draw", "point 0,0", "-fill", "#55FF55", "-draw",
                        "point 1,0", painted], check=True)
        subprocess.run([tool, "import", expected, str(TARGET), painted], check=True, capture_output=True)

        step = "download"
        got = download_archive(driver, downloads)
        if got.read_bytes() != expected.read_bytes():
            raise Failure("the downloaded archive is not the expected one")

        # The menu is shown only once the saved record is stored: reload at once.
        step = "reload"
        driver.refresh()
        wait_for_menu(driver, "the main menu after the reload")
        # The working folder as loaded from the browser's storage.
        stored = base64.b64decode(driver.execute_script(
            "const b = FS.readFile('/work/kaodata.dat'); let s = '';"
            "for (let i = 0; i < b.length; ++i) s += String.fromCharCode(b[i]); return btoa(s);"))
        if stored != expected.read_bytes():
            raise Failure("after the reload the archive is not the edited one")

        if figures:
            step = "figures"
            sizes = {p.name: p.stat().st_size for p in site.iterdir() if p.is_file()}
            print("page files:", ", ".join(f"{n} {s} B" for n, s in sorted(sizes.items())),
                  f"total {sum(sizes.values()) / 1024:.0f} KiB")
            print(f"navigation to the menu: {menu_time:.0f} ms (the program loaded and compiled at {runtime_time:.0f} ms)")
            print("paint key to frame:", ", ".join(f"{t:.1f} ms" for t in latencies))
            # A figure, not a check: the menu waits on a promise, so the page
            # itself should cost nothing; what remains is the browser's own.
            driver_pid = driver.service.process.pid
            before = cpu_seconds(driver_pid)
            time.sleep(10)
            print(f"idle at the menu: {cpu_seconds(driver_pid) - before:.2f} s CPU in 10 s "
                  "(chromedriver and every browser process)")
    except Exception as error:
        FAILURES.mkdir(parents=True, exist_ok=True)
        driver.save_screenshot(str(FAILURES / f"{step}.png"))
        try:
            (FAILURES / f"{step}-canvas.rgb").write_bytes(Screen(driver).rgb)
        except Exception:
            pass
        print(f"browser test failed at step '{step}': {error}", file=sys.stderr)
        for entry in driver.get_log("browser") if hasattr(driver, "get_log") else []:
            print("console:", entry.get("message"), file=sys.stderr)
        print(f"screenshot: {FAILURES / (step + '.png')}", file=sys.stderr)
        return 1
    finally:
        driver.quit()
        server.shutdown()
        shutil.rmtree(tmp, ignore_errors=True)
    print("browser test passed")
    return 0


def main(test=None, usage=__doc__):
    """SITE VEXO_TOOL [--figures] from the command line, for this test or another's run()."""
    args = [a for a in sys.argv[1:] if a != "--figures"]
    if len(args) != 2:
        print(usage, file=sys.stderr)
        return 2
    return (test or run)(pathlib.Path(args[0]).resolve(), args[1], "--figures" in sys.argv)


if __name__ == "__main__":
    sys.exit(main())
