#!/usr/bin/python3
"""The face options in the page, against vexo-tool: the same bytes.

face_test.py SITE VEXO_TOOL [--figures]

The test photos of tests/photos/fetch.sh (fetched when missing) go into the
page's memory; the page's import (the studio's operation, as the import
panel calls it) converts each with fit face and each dither, tone face, and
a face given by hand, writing a preview; every preview must be the bytes
vexo-tool import --preview writes for the same photo and options, and the
warning of a photo without a face the same line.
"""

import base64
import pathlib
import subprocess
import sys
import tempfile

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
    print(f"face test passed: {compared} previews the same in the page as from vexo-tool")
    return 0


if __name__ == "__main__":
    sys.exit(bt.main(run, __doc__))
