#!/usr/bin/env python3
"""check_release.py PROGRAMS_FOLDER ZIP: the Windows programs carry no build
time (the PE header's TimeDateStamp is 0), their icon, version and UTF-8
manifest, and need no DLL beside them; the zip holds what a user needs and
nothing else. Prints the zip's contents and size."""
import struct
import sys
import zipfile
from pathlib import Path

PROGRAMS = ["vexo.exe", "vexo-tool.exe", "vexo-demo.exe"]
# DLLs that a static build must not need (the system's own are fine).
FORBIDDEN_DLLS = [b"libstdc++-6.dll", b"libgcc_s_seh-1.dll", b"libwinpthread-1.dll", b"SDL2.dll",
                  b"libpng16.dll", b"zlib1.dll", b"liblcms2-2.dll", b"libjpeg-62.dll", b"libwebp.dll"]


def fail(message):
    print(f"FAIL (Windows release): {message}", file=sys.stderr)
    sys.exit(1)


def check_program(path):
    data = path.read_bytes()
    if data[:2] != b"MZ":
        fail(f"{path.name} is not a Windows program")
    pe = struct.unpack_from("<I", data, 0x3C)[0]
    if data[pe:pe + 4] != b"PE\0\0":
        fail(f"{path.name} has no PE header")
    machine, _, stamp = struct.unpack_from("<HHI", data, pe + 4)
    if machine != 0x8664:
        fail(f"{path.name} is not a 64-bit x86 program")
    if stamp != 0:
        fail(f"{path.name} carries a build time ({stamp}): the build is not reproducible")
    lowered = data.lower()
    for dll in FORBIDDEN_DLLS:
        if dll.lower() in lowered:
            fail(f"{path.name} needs {dll.decode()} beside it")
    if b"<activeCodePage" not in data or b"UTF-8</activeCodePage>" not in data:
        fail(f"{path.name} has no manifest with the UTF-8 code page")
    if "FileVersion".encode("utf-16-le") not in data or "Vexo Photo Editer".encode("utf-16-le") not in data:
        fail(f"{path.name} has no version resource")
    # The group icon resource (type 14) of the icon, found by the ICO's PNG pictures.
    if data.count(b"\x89PNG\r\n\x1a\n") < 5:
        fail(f"{path.name} has no icon of five sizes")


def main():
    programs = Path(sys.argv[1])
    zip_path = Path(sys.argv[2])
    for name in PROGRAMS:
        check_program(programs / name)
    top = zip_path.stem + "/"
    with zipfile.ZipFile(zip_path) as archive:
        names = sorted(info.filename for info in archive.infolist())
        page = ["index.html", "studio.js", "face_box.js", "preview.js", "served.js", "studio.css", "paint.js", "paint.css",
                "vexo.js", "vexo.wasm", "sw.js", "manifest.webmanifest", "vexo-128.png", "vexo-192.png", "vexo-512.png"]
        expected = {top + name for name in PROGRAMS + ["README.txt", "LICENSE.txt", "demo/kaodata.dat",
                                                      "Vexo Studio.cmd"] + ["studio/" + name for name in page]}
        missing = expected - set(names)
        if missing:
            fail(f"the zip lacks {sorted(missing)}")
        licences = [name for name in names if name.startswith(top + "licences/")]
        # opencv-data: the face cascade, data compiled into vexo-tool.exe.
        linked = ["libsdl2", "libpng1.6", "zlib", "lcms2", "libjpeg-turbo", "libwebp", "cli11", "opencv-data",
                  "cpp-httplib", "nlohmann-json"]
        for library in linked:
            if top + f"licences/{library}.txt" not in licences:
                fail(f"the zip has no licence of {library}")
        # Only what the programs are made of: the libraries and the compilers' run-times.
        allowed = {top + f"licences/{name}.txt" for name in linked + ["mingw-w64-runtime", "gcc-runtime"]}
        strangers = set(licences) - allowed
        if strangers:
            fail(f"the zip holds licences of what the programs do not link: {sorted(strangers)}")
        others = set(names) - expected - set(licences)
        if others:
            fail(f"the zip holds more than it should: {sorted(others)}")
        if b"\r\n" not in archive.read(top + "Vexo Studio.cmd"):
            fail("Vexo Studio.cmd has no Windows line ends")
        if archive.read(top + "studio/index.html").find(b"served.js") < 0:
            fail("the zip's studio page has no served.js")
        if archive.getinfo(top + "demo/kaodata.dat").file_size != 307 * 1920:
            fail("the demo archive is not 307 records")
        for info in archive.infolist():
            print(f"  {info.file_size:>9}  {info.filename}")
    print(f"  {zip_path.name}: {zip_path.stat().st_size} bytes")


if __name__ == "__main__":
    main()
