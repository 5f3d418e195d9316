#!/usr/bin/python3
"""The face options in the page, against vexo-tool: the same bytes.

face_test.py SITE VEXO_TOOL [--figures]

The test photos of tests/photos/fetch.sh (fetched when missing) go into the
page's memory; the page's import (the studio's operation, as the import
panel calls it) converts each with fit face and each dither, tone face, and
a face given by hand, writing a preview; every preview must be the bytes
vexo-tool import --preview writes for the same photo and options, and the
warning of a photo without a face the same line.

Then the import panel's face box: at the face vexo-tool finds, dragged with
the mouse, resized by its corner with a touch, moved and resized with the
keys, each change previewed as vexo-tool's --face previews it; Write gives
the record vexo-tool import --fit face --face X,Y,W,H writes. A photo
without a face: the box at vexo-tool's guess, the warning shown.
"""

import base64
import json
import pathlib
import subprocess
import sys
import tempfile

from selenium.webdriver.common.action_chains import ActionChains
from selenium.webdriver.common.actions import interaction
from selenium.webdriver.common.actions.action_builder import ActionBuilder
from selenium.webdriver.common.actions.pointer_input import PointerInput
from selenium.webdriver.common.by import By
from selenium.webdriver.common.keys import Keys
from selenium.webdriver.support.ui import Select

import browser_test as bt
from browser_test import Failure, wait_until

ROOT = pathlib.Path(__file__).resolve().parents[2]
PHOTOS = ("astronaut.png", "227943776_1.jpg", "230501201_1.jpg", "messi5.jpg", "home.jpg")
# Each case: the request's fields and vexo-tool import's options for the same.
OPTIONS = (
    ({"fit": "face"}, ("--fit", "face")),
    ({"fit": "face", "dither": "ordered"}, ("--fit", "face", "--dither", "ordered")),
    ({"fit": "face", "dither": "blue"}, ("--fit", "face", "--dither", "blue")),
    ({"fit": "face", "tone": "face", "scale": 2}, ("--fit", "face", "--tone", "face", "--scale", "2")),
)
BY_HAND = ({"face": "150,60,120,120", "tone": "face"}, ("--face", "150,60,120,120", "--tone", "face"))

# The studio's import with a request, its files in /tmp, as the page's panels call it.
CALL = """
const strings = ["import", JSON.stringify(arguments[0]), "/tmp"].map(text => allocateUTF8(text));
try { return UTF8ToString(Module._vexo_studio_call(Module.vexoStudio, ...strings)); }
finally { strings.forEach(pointer => Module._free(pointer)); }
"""


def put(driver, path, data):
    driver.execute_script(
        "const s = atob(arguments[1]); const b = new Uint8Array(s.length);"
        " for (let i = 0; i < s.length; ++i) b[i] = s.charCodeAt(i); FS.writeFile(arguments[0], b);",
        path, base64.b64encode(data).decode())


def take(driver, path):
    data = driver.execute_script(
        "try { const b = FS.readFile(arguments[0]); let s = '';"
        " for (let i = 0; i < b.length; ++i) s += String.fromCharCode(b[i]); return btoa(s); }"
        " catch (e) { return null; }", path)
    return None if data is None else base64.b64decode(data)


def canvas_rgb(driver, element_id):
    data = driver.execute_script(
        "const c = document.getElementById(arguments[0]);"
        "const d = c.getContext('2d').getImageData(0, 0, c.width, c.height).data;"
        "let s = ''; for (let i = 0; i < d.length; i += 4) s += String.fromCharCode(d[i], d[i + 1], d[i + 2]);"
        "return btoa(s);", element_id)
    return base64.b64decode(data)


def panel(driver, tool, photos, tmp):
    """The import panel's face box against vexo-tool; returns the changes previewed."""
    record, options = 5, ["--fit", "face", "--dither", "blue", "--tone", "face"]
    bt.click(driver, "welcome-demo")
    wait_until("the demo archive", lambda: bt.status(driver) == "Demo archive")
    field = driver.find_element(By.ID, "record")
    field.send_keys(Keys.CONTROL, "a")
    field.send_keys(str(record), Keys.TAB)
    Select(driver.find_element(By.ID, "fit")).select_by_value("face")
    Select(driver.find_element(By.ID, "dither")).select_by_value("blue")
    Select(driver.find_element(By.ID, "tone")).select_by_value("face")
    box = driver.find_element(By.ID, "face-box")
    shown_box = lambda: (box.get_attribute("data-box") or "") if box.is_displayed() else ""  # noqa: E731

    def native(photo, *more):
        """vexo-tool's face (its --json) and preview for the photo with these options."""
        words = [str(tool), "import", str(tmp / "faces.dat"), str(record), str(photos / photo), *options, *more]
        answer = subprocess.run(words + ["--dry-run", "--json"], capture_output=True, text=True)
        subprocess.run(words + ["--preview", str(tmp / "shown.png"), "--scale", "4"], check=True,
                       capture_output=True)
        face = json.loads(answer.stdout)["face"]
        return face, bt.picture_rgb(tmp / "shown.png"), answer.stderr

    def previewed(what, face_words):
        """The preview becomes vexo-tool's for the box shown; the box, as --face."""
        face = shown_box()
        _, expected, _ = native(photo, *face_words(face))
        wait_until(f"the preview {what}", lambda: canvas_rgb(driver, "preview") == expected)
        return face

    photo = "astronaut.png"
    driver.find_element(By.ID, "picture-file").send_keys(str(photos / photo))
    found, expected, _ = native(photo)
    at = f"{found['x']},{found['y']},{found['width']},{found['height']}"
    wait_until("the face's box found", lambda: shown_box() == at and box.get_attribute("data-source") == "found")
    wait_until("the preview with the face found", lambda: canvas_rgb(driver, "preview") == expected)
    changes = []
    before = canvas_rgb(driver, "preview")
    # Dragged with the mouse by its middle: moved, the same size.
    ActionChains(driver).click_and_hold(box).move_by_offset(40, 25).release().perform()
    wait_until("the box moved", lambda: shown_box() != at and box.get_attribute("data-source") == "moved")
    x, y, width, height = map(int, shown_box().split(","))
    if (width, height) != (found["width"], found["height"]) or x <= found["x"] or y <= found["y"]:
        raise Failure(f"dragged right and down, the box {at} became {shown_box()}")
    changes.append(previewed("after the drag", lambda face: ["--face", face]))
    if canvas_rgb(driver, "preview") == before:
        raise Failure("the drag left the preview as it was")
    # Its corner, with a touch: resized, the same top left.
    grip = driver.find_element(By.ID, "face-grip")
    touch = ActionBuilder(driver, mouse=PointerInput(interaction.POINTER_TOUCH, "finger"))
    touch.pointer_action.move_to(grip).pointer_down().move_by(-20, -12).release()
    touch.perform()
    wait_until("the box resized", lambda: shown_box().split(",")[2] != str(width))
    x2, y2, width2, height2 = map(int, shown_box().split(","))
    if (x2, y2) != (x, y) or width2 >= width or height2 >= height:
        raise Failure(f"its corner dragged up and left, the box {x},{y},{width},{height} became {shown_box()}")
    changes.append(previewed("after the resize", lambda face: ["--face", face]))
    # The keys: an arrow moves it, Shift and an arrow resize it.
    step = max(1, round(max(found["picture_width"], found["picture_height"]) / 100))
    box.send_keys(Keys.ARROW_LEFT)
    wait_until("the box moved by a key", lambda: shown_box() == f"{x2 - step},{y2},{width2},{height2}")
    changes.append(previewed("after a key", lambda face: ["--face", face]))
    box.send_keys(Keys.SHIFT, Keys.ARROW_DOWN)
    wait_until("the box resized by a key", lambda: shown_box() == f"{x2 - step},{y2},{width2},{height2 + step}")
    face = previewed("after Shift and a key", lambda face: ["--face", face])
    changes.append(face)
    # Write: the record vexo-tool writes with the same options and the box.
    expected_archive = tmp / "expected.dat"
    expected_archive.write_bytes(take(driver, "/work/kaodata.dat"))
    bt.click(driver, "write-record")
    wait_until("the record written", lambda: f"-> record {record}" in bt.status(driver))
    subprocess.run([str(tool), "import", str(expected_archive), str(record), str(photos / photo), *options,
                    "--face", face], check=True, capture_output=True)
    if take(driver, "/work/kaodata.dat") != expected_archive.read_bytes():
        raise Failure(f"Write with the face at {face}: not the bytes of vexo-tool import --face {face}")
    # A photo without a face: the box at the guess, the warning said.
    photo = "home.jpg"
    driver.find_element(By.ID, "picture-file").send_keys(str(photos / photo))
    guess, expected, said = native(photo)
    at = f"{guess['x']},{guess['y']},{guess['width']},{guess['height']}"
    wait_until("the guess's box", lambda: shown_box() == at and box.get_attribute("data-source") == "guessed")
    wait_until("the preview with the guess", lambda: canvas_rgb(driver, "preview") == expected)
    if guess["source"] != "guessed" or "no face found" not in said:
        raise Failure(f"vexo-tool's report of {photo}: {guess}, {said!r}")
    wait_until("the warning", lambda: "no face found; the centre crop is used"
               in driver.find_element(By.ID, "message").text)
    # Another fit hides the box.
    Select(driver.find_element(By.ID, "fit")).select_by_value("crop")
    wait_until("the box hidden with fit crop", lambda: not box.is_displayed())
    return changes


def run(site, tool, figures):
    del figures
    photos = pathlib.Path(subprocess.run([str(ROOT / "tests/photos/fetch.sh")], check=True, capture_output=True,
                                         text=True).stdout.strip())
    tmp = pathlib.Path(tempfile.mkdtemp(prefix="vexo-faces-"))
    server = bt.quiet_server(site)
    driver = bt.open_browser(tmp / "profile", tmp / "downloads")
    compared = 0
    try:
        driver.get(f"http://127.0.0.1:{server.server_address[1]}/index.html")
        bt.wait_for_menu(driver)
        wait_until("the studio's operations", lambda: driver.execute_script(
            "return !!Module.vexoStudio && typeof Module._vexo_studio_call === 'function'"))
        subprocess.run([str(tool), "demo", str(tmp / "faces.dat")], check=True, capture_output=True)
        for photo in PHOTOS:
            put(driver, f"/tmp/{photo}", (photos / photo).read_bytes())
            extra = [BY_HAND] if photo == "astronaut.png" else []
            for fields, options in list(OPTIONS) + extra:
                request = {"records": 1, "picture": photo, **fields, "preview": "out.png"}
                answer = driver.execute_script(CALL, request)
                page = take(driver, "/tmp/out.png")
                native = subprocess.run([str(tool), "import", str(tmp / "faces.dat"), "1", str(photos / photo),
                                         *options, "--preview", str(tmp / "out.png")], capture_output=True, text=True)
                if native.returncode != 0 or page is None:
                    raise Failure(f"{photo} {' '.join(options)}: the page said {answer}, vexo-tool {native.stderr}")
                if page != (tmp / "out.png").read_bytes():
                    raise Failure(f"{photo} {' '.join(options)}: the page's preview is not vexo-tool's")
                warned = "no face found; the centre crop is used" in native.stderr
                if warned != ("no face found; the centre crop is used" in answer):
                    raise Failure(f"{photo} {' '.join(options)}: the page said {answer}, vexo-tool {native.stderr}")
                driver.execute_script("FS.unlink('/tmp/out.png')")
                compared += 1
        changes = panel(driver, tool, photos, tmp)
    except Exception as error:
        print(f"face test failed: {error}", file=sys.stderr)
        for entry in driver.get_log("browser"):
            print("console:", entry.get("message"), file=sys.stderr)
        return 1
    finally:
        driver.quit()
        try:
            server.shutdown()
        except Exception:
            pass
    print(f"face test passed: {compared} previews the same in the page as from vexo-tool; the face's box "
          f"moved, resized and moved by keys ({' -> '.join(changes)}), each previewed and written as --face")
    return 0


if __name__ == "__main__":
    sys.exit(bt.main(run, __doc__))
