#!/usr/bin/env python3
"""Makes docs/images/converting-pictures.png: one generated photo-like picture
(a face high in a tall picture, its corners transparent, 320 x 560) through vexo-tool import's
choices, each result a --preview at --scale 3.

    docs/images/converting-pictures.py build/release/vexo-tool

Needs python3-pil (Debian). Every input is made here; nothing is downloaded.
"""
import math
import os
import subprocess
import sys
import tempfile

from PIL import Image, ImageDraw, ImageFont

W, H = 320, 560


def fixture():
    """Sky, a face with shading and hair, a shirt; the corners transparent."""
    img = Image.new("RGBA", (W, H))
    px = img.load()
    for y in range(H):
        for x in range(W):
            sky = (90 + y * 80 // H, 140 + y * 60 // H, 220 - y * 40 // H)
            px[x, y] = sky + (255,)
            # Transparent corners: a cut-out.
            if math.hypot(x - W / 2, (y - H / 2) * W / H) > W * 0.6:
                px[x, y] = (0, 0, 0, 0)
    cx, cy = W / 2, H * 0.3
    for y in range(H):
        for x in range(W):
            dx, dy = (x - cx) / 95, (y - cy) / 125
            d = dx * dx + dy * dy
            if y > H * 0.55 and abs(x - cx) < 150 - (H - y) * 0.15:
                px[x, y] = (150, 40 + (x % 20), 50, 255)  # shirt
            elif d < 1:
                light = 1.0 - 0.45 * max(0.0, dx + 0.3) - 0.25 * d
                skin = (int(235 * light), int(180 * light), int(150 * light))
                if dy < -0.55 + 0.15 * math.sin(x / 9):
                    skin = (70 + (x * 7 + y * 3) % 30, 45, 30)  # hair
                for ex in (-0.38, 0.38):
                    if (dx - ex) ** 2 + ((dy + 0.1) * 1.6) ** 2 < 0.018:
                        skin = (40, 30, 30)
                if abs(dx) < 0.3 and 0.42 < dy < 0.5:
                    skin = (170, 60, 70)
                px[x, y] = skin + (255,)
    return img


def main():
    tool = sys.argv[1] if len(sys.argv) > 1 else "build/release/vexo-tool"
    out = os.path.join(os.path.dirname(os.path.abspath(__file__)), "converting-pictures.png")
    with tempfile.TemporaryDirectory() as work:
        picture = os.path.join(work, "face.png")
        fixture().save(picture)
        archive = os.path.join(work, "kaodata.dat")
        subprocess.run([tool, "demo", archive], check=True, stdout=subprocess.DEVNULL)
        choices = [
            ("--fit", ["--fit"]),
            ("--dither none", ["--fit", "--dither", "none"]),
            ("--dither ordered", ["--fit", "--dither", "ordered"]),
            ("crop=top", ["--fit", "crop=top"]),
            ("pad=White", ["--fit", "pad=White"]),
            ("crop=top --background Blue", ["--fit", "crop=top", "--background", "Blue"]),
            ("--crop 80,60,160,200", ["--crop", "80,60,160,200"]),
        ]
        source = fixture().resize((137, 240), Image.LANCZOS)
        framed = Image.new("RGBA", (192, 240))
        framed.paste(source, ((192 - 137) // 2, 0))
        panels = [("the picture (320 x 560)", framed)]
        for name, options in choices:
            preview = os.path.join(work, "p.png")
            subprocess.run([tool, "import", archive, "1", picture, *options, "--preview", preview, "--scale", "3"],
                           check=True, stdout=subprocess.DEVNULL)
            panels.append((name, Image.open(preview).convert("RGBA")))
    font = ImageFont.load_default()
    sheet = Image.new("RGB", (4 * 204 + 12, 2 * 264 + 12), (0x55, 0x55, 0x55))
    checker = Image.new("RGB", (192, 240))
    for y in range(240):
        for x in range(192):
            checker.putpixel((x, y), (200, 200, 200) if (x // 12 + y // 12) % 2 else (150, 150, 150))
    draw = ImageDraw.Draw(sheet)
    for i, (name, image) in enumerate(panels):
        x, y = 12 + (i % 4) * 204, 12 + (i // 4) * 264
        back = checker.copy()
        back.paste(image, (0, 0), image)
        sheet.paste(back, (x, y))
        draw.text((x, y + 244), name, fill=(0xAA, 0xAA, 0xAA), font=font)
    sheet.save(out, optimize=True)
    print(out)


if __name__ == "__main__":
    main()
