#!/usr/bin/python3
"""The face options in the page, against vexo-tool: the same bytes.

face_test.py SITE VEXO_TOOL [--figures]

The test photos of tests/photos/fetch.sh (fetched when missing) go into the
page's memory; the page's vexo-tool (the studio's run) imports each with
--fit face and each dither, --tone face, and a face given by hand, writing a
--preview; every preview must be the bytes vexo-tool writes for the same
photo and options, and the warning of a photo without a face the same line.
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
OPTIONS = (
    ("--fit", "face"),
    ("--fit", "face", "--dither", "ordered"),
    ("--fit", "face", "--dither", "blue"),
    ("--fit", "face", "--tone", "face", "--scale", "2"),
)

# vexo-tool's words through the studio's run, as the page's panels call it.
RUN = """
const words = arguments[0];
const encoded = words.map(word => new TextEncoder().encode(word));
const size = encoded.reduce((sum, bytes) => sum + bytes.length + 1, 0);
const pointer = Module._malloc(size);
let at = pointer;
for (const bytes of encoded) { HEAPU8.set(bytes, at); at += bytes.length; HEAPU8[at++] = 0; }
const place = allocateUTF8("/tmp");
try { return UTF8ToString(Module._vexo_studio_run(Module.vexoStudio, pointer, words.length, place)); }
finally { Module._free(pointer); Module._free(place); }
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
        wait_until("the studio's run", lambda: driver.execute_script(
            "return !!Module.vexoStudio && typeof Module._vexo_studio_run === 'function'"))
        subprocess.run([str(tool), "demo", str(tmp / "faces.dat")], check=True, capture_output=True)
        put(driver, "/tmp/faces.dat", (tmp / "faces.dat").read_bytes())
        for photo in PHOTOS:
            put(driver, f"/tmp/{photo}", (photos / photo).read_bytes())
            extra = [("--face", "150,60,120,120", "--tone", "face")] if photo == "astronaut.png" else []
            for options in list(OPTIONS) + extra:
                words = ["import", "/tmp/faces.dat", "1", f"/tmp/{photo}", *options, "--preview", "/tmp/out.png"]
                answer = driver.execute_script(RUN, words)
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
