#!/usr/bin/python3
"""The studio's paint panel in headless Chromium, with real pointer input.

paint_test.py SITE VEXO_TOOL [--figures]

Plays tests/data/paint/strokes.txt on the panel through selenium's pointer
actions (mouse, pen and touch; the right button for the secondary colour) and
checks each tool on the panel's canvas as it goes: a drag paints its line in
the primary colour and a right-drag in the secondary, the line, rectangles,
fill, mirror, dither brush, replace, a selection moved and flipped and pasted
into another record. Then three steps undone one by one and redone (keys and
buttons), the unfinished paintings kept over a reload and carried to a tab
that takes the archive over (a tab let go never writes its draft over the
holder's), a write refused while the editor is in View, Write into record N
giving exactly the record bytes of the native paint model
(tests/data/paint/strokes.expected, which tests/unit/painting_test.cpp checks
the model against), the gallery's mark, the next View, one `vexo-tool undo`
on the downloaded archive and history taking the painting back, a painting
that changes nothing writing nothing, painting by keys alone (the painting
reached from the screen by F6 and Tab; the panel's keys typed on the screen
change nothing), zoom by wheel and pinch, pan, the grid and the reference
picture. A failing step leaves a screenshot in build/web/failures/.
With --figures it prints the time from a pointer move to its pixels on the
canvas over a 200-point drag, and that of an undo. With VEXO_PAINT_SHOTS=DIR
it saves two screenshots of the panel there.
"""

import os
import pathlib
import shutil
import statistics
import subprocess
import sys
import tempfile

from selenium.webdriver.common.action_chains import ActionChains
from selenium.webdriver.common.actions import interaction
from selenium.webdriver.common.actions.action_builder import ActionBuilder
from selenium.webdriver.common.actions.pointer_input import PointerInput
from selenium.webdriver.common.actions.wheel_input import ScrollOrigin
from selenium.webdriver.common.by import By
from selenium.webdriver.common.keys import Keys
from selenium.webdriver.support.ui import Select

import browser_test as bt
import studio_test as st
from browser_test import Failure, wait_until

DATA = pathlib.Path(__file__).resolve().parents[1] / "data"
W, H = 64, 80
BAYER = [[0, 8, 2, 10], [12, 4, 14, 6], [3, 11, 1, 9], [15, 7, 13, 5]]
TOOLS = ["pencil", "line", "rectangle", "filled", "fill", "pick", "replace", "dither", "select"]
RIGHT = 2


def bresenham(a, b):
    (x, y), (x1, y1) = a, b
    dx, dy = abs(x1 - x), -abs(y1 - y)
    sx, sy = (1 if x < x1 else -1), (1 if y < y1 else -1)
    error, points = dx + dy, []
    while True:
        points.append((x, y))
        if (x, y) == (x1, y1):
            return points
        twice = 2 * error
        if twice >= dy:
            error += dy
            x += sx
        if twice <= dx:
            error += dx
            y += sy


def polyline(points):
    return [p for a, b in zip(points, points[1:]) for p in bresenham(a, b)] or [points[0]]


def model(driver):
    """The painting's 64 x 80 colours as the program holds them."""
    return driver.execute_script("return vexoPaint.pixels()")


def shown(driver):
    """The colours the panel's canvas shows at each pixel's centre (-1: none of the eight, None: off the view)."""
    return driver.execute_script("""
        const canvas = document.getElementById('paint-canvas'), view = vexoPaint.view();
        const ratio = canvas.width / view.width;
        const data = canvas.getContext('2d').getImageData(0, 0, canvas.width, canvas.height).data;
        const colours = [...document.querySelectorAll('#paint-palette button')].map(b => getComputedStyle(b).backgroundColor);
        const out = [];
        for (let y = 0; y < 80; ++y) for (let x = 0; x < 64; ++x) {
          const cx = Math.floor((view.x + (x + 0.5) * view.zoom) * ratio), cy = Math.floor((view.y + (y + 0.5) * view.zoom) * ratio);
          if (cx < 0 || cy < 0 || cx >= canvas.width || cy >= canvas.height) { out.push(null); continue; }
          const i = (cy * canvas.width + cx) * 4, rgb = `rgb(${data[i]}, ${data[i + 1]}, ${data[i + 2]})`;
          out.push(colours.indexOf(rgb));
        }
        return out;""")


def at(pixels, x, y):
    return pixels[y * W + x]


def wait_shown(driver, what, expected):
    """The canvas shows `expected` (a list of 5120 colours) everywhere it shows the portrait."""
    def same():
        got = shown(driver)
        return all(g is None or g == e for g, e in zip(got, expected))
    wait_until(f"the canvas showing {what}", same)


def client(driver, point):
    p = driver.execute_script("return vexoPaint.clientPoint(arguments[0], arguments[1])", *point)
    return p["x"], p["y"]


def drag(driver, points, button=0, kind=interaction.POINTER_MOUSE):
    """A press at the first point, a move to each other one, a release: one pointer's stroke."""
    driver.execute_script("document.getElementById('paint-canvas').scrollIntoView({block: 'nearest'})")
    builder = ActionBuilder(driver, mouse=PointerInput(kind, kind), duration=0)
    action = builder.pointer_action
    action.move_to_location(*client(driver, points[0])).pointer_down(button=button)
    for point in points[1:]:
        action.move_to_location(*client(driver, point))
    action.pointer_up(button=button)
    builder.perform()


def click_tool(driver, name):
    driver.find_element(By.CSS_SELECTOR, f"#paint-tools button[data-tool='{TOOLS.index(name)}']").click()


def palette(driver, colour, secondary):
    button = driver.find_elements(By.CSS_SELECTOR, "#paint-palette button")[colour]
    if secondary:
        ActionChains(driver).context_click(button).perform()
    else:
        button.click()
    role = "secondary" if secondary else "primary"
    wait_until(f"colour {colour} as the {role}", lambda: button.get_attribute("data-role") == role)


def state(driver):
    return driver.execute_script("return vexoPaint.state()")


def paint_keys(driver, *keys, focus=True):
    """Keys typed on the painting (focused by script unless `focus` is false:
    it has the focus already); a tuple is a modifier held over a key."""
    if focus:
        driver.execute_script("document.getElementById('paint-canvas').focus()")
    actions = ActionChains(driver)
    for key in keys:
        if isinstance(key, tuple):
            actions.key_down(key[0]).send_keys(key[1]).key_up(key[0])
        else:
            actions.send_keys(key)
    actions.perform()


def chord(driver, *keys, focus=True):
    """Keys held together (Ctrl+Shift+Z) on the painting."""
    if focus:
        driver.execute_script("document.getElementById('paint-canvas').focus()")
    actions = ActionChains(driver)
    for key in keys[:-1]:
        actions.key_down(key)
    actions.send_keys(keys[-1])
    for key in reversed(keys[:-1]):
        actions.key_up(key)
    actions.perform()


def shoot(driver, path):
    """The screen and the paint panel beside it."""
    driver.execute_script("window.scrollTo(0, 0)")
    driver.find_element(By.ID, "screen-and-legend").screenshot(str(path))


def choose(driver, record):
    st.choose_record(driver, record)
    wait_until(f"the panel painting record {record}", lambda: state(driver).get("record") == record)


class Player:
    """Plays the stroke script on the page, checking each tool as it goes."""

    def __init__(self, driver):
        self.driver = driver
        self.primary, self.secondary, self.tool = 1, 0, "pencil"
        self.mirror = {"vertical": False, "horizontal": False}
        self.level = 8
        self.strokes = 0
        self.after = {}  # record: the pixels after each of its steps

    def expect(self, ok, what):
        if not ok:
            raise Failure(what)

    def stroke(self, button, points):
        d = self.driver
        before = model(d)
        steps = state(d)["undo"]
        # Left strokes go by mouse, pen and touch in turn; right ones by mouse.
        kinds = [interaction.POINTER_MOUSE, interaction.POINTER_PEN, interaction.POINTER_TOUCH]
        kind = interaction.POINTER_MOUSE if button == RIGHT else kinds[self.strokes % 3]
        self.strokes += 1
        chosen = state(d)["selection"]
        moving = self.tool == "select" and chosen and chosen[0] <= points[0][0] < chosen[0] + chosen[2] \
            and chosen[1] <= points[0][1] < chosen[1] + chosen[3]
        drag(d, points, button, kind)
        if self.tool == "select" and not moving:
            wait_until("the selection", lambda: state(d)["selection"] and not state(d)["selection"][4])
        else:
            wait_until("the stroke's step", lambda: state(d)["undo"] > steps)
        after = model(d)
        wait_shown(d, f"the {self.tool} stroke", after)
        main = self.secondary if button == RIGHT else self.primary
        other = self.primary if button == RIGHT else self.secondary
        record = state(d)["record"]
        if self.tool in ("pencil", "dither"):
            painted = set(polyline(points))
            for x, y in list(painted):
                if self.mirror["vertical"]:
                    painted.add((W - 1 - x, y))
                if self.mirror["horizontal"]:
                    painted.add((x, H - 1 - y))
                if self.mirror["vertical"] and self.mirror["horizontal"]:
                    painted.add((W - 1 - x, H - 1 - y))
            for x, y in painted:
                want = main
                if self.tool == "dither":
                    want = main if BAYER[y % 4][x % 4] < self.level else other
                self.expect(at(after, x, y) == want,
                            f"{self.tool} stroke through {points}: ({x}, {y}) is {at(after, x, y)}, not {want}")
            for i, (old, new) in enumerate(zip(before, after)):
                self.expect(old == new or (i % W, i // W) in painted, f"{self.tool}: ({i % W}, {i // W}) changed off the stroke")
        elif self.tool == "line":
            line = set(bresenham(points[0], points[-1]))
            for i, (old, new) in enumerate(zip(before, after)):
                p = (i % W, i // W)
                self.expect(new == main if p in line else new == old, f"line {points}: ({p[0]}, {p[1]}) is {new}")
        elif self.tool in ("rectangle", "filled"):
            (x0, y0), (x1, y1) = points[0], points[-1]
            for i, (old, new) in enumerate(zip(before, after)):
                x, y = i % W, i // W
                inside = min(x0, x1) <= x <= max(x0, x1) and min(y0, y1) <= y <= max(y0, y1)
                edge = inside and (x in (x0, x1) or y in (y0, y1))
                want = main if (edge or inside and self.tool == "filled") else old
                self.expect(new == want, f"{self.tool} {points}: ({x}, {y}) is {new}, not {want}")
        elif self.tool == "fill":
            x, y = points[0]
            target = at(before, x, y)
            # The area of the colour under the press, 4-connected, and nothing else.
            area, pending = {(x, y)}, [(x, y)]
            while pending:
                px, py = pending.pop()
                for q in ((px + 1, py), (px - 1, py), (px, py + 1), (px, py - 1)):
                    if 0 <= q[0] < W and 0 <= q[1] < H and q not in area and at(before, *q) == target:
                        area.add(q)
                        pending.append(q)
            for i, (old, new) in enumerate(zip(before, after)):
                self.expect(new == (main if (i % W, i // W) in area else old), f"fill at {points[0]}: pixel {i} is {new}")
            self.expect(len(area) > 1, "the fill's area is a single pixel; the test shows nothing")
        elif self.tool == "replace":
            target = at(before, *points[0])
            for old, new in zip(before, after):
                self.expect(new == (main if old == target else old), "replace changed the wrong pixels")
            self.expect(before.count(target) > 1, "the replaced colour is on one pixel only")
        elif self.tool == "select":
            chosen = state(d)["selection"]
            if chosen[4]:
                # Moved: the block lies at its new place over what was beneath it (where it was lifted
                # from: the secondary colour).
                if not self.floating:
                    self.beneath = list(before)
                    lx, ly, lw, lh = self.chosen
                    for y in range(ly, ly + lh):
                        self.beneath[y * W + lx:y * W + lx + lw] = [self.secondary] * lw
                    self.floating = True
                sx, sy, sw, sh = chosen[:4]
                for i, new in enumerate(after):
                    x, y = i % W - sx, i // W - sy
                    want = self.lifted[y * sw + x] if 0 <= x < sw and 0 <= y < sh else self.beneath[i]
                    self.expect(new == want, f"the moved selection: ({i % W}, {i // W}) is {new}, not {want}")
            else:
                rect = [min(points[0][0], points[-1][0]), min(points[0][1], points[-1][1]),
                        abs(points[-1][0] - points[0][0]) + 1, abs(points[-1][1] - points[0][1]) + 1]
                self.expect(chosen[:4] == rect, f"the selection is {chosen}, not {rect}")
                self.chosen, self.floating = rect, False
                self.lifted = [at(after, rect[0] + x, rect[1] + y) for y in range(rect[3]) for x in range(rect[2])]
        if after != before:
            self.after.setdefault(record, []).append(after)

    def line(self, words):
        d = self.driver
        command, args = words[0], words[1:]
        if command == "record":
            choose(d, int(args[0]))
        elif command in ("primary", "secondary"):
            setattr(self, command, int(args[0]))
            palette(d, int(args[0]), command == "secondary")
        elif command == "tool":
            self.tool = args[0]
            click_tool(d, args[0])
        elif command == "mirror":
            self.mirror[args[0]] = args[1] == "on"
            box = d.find_element(By.ID, "paint-mirror-v" if args[0] == "vertical" else "paint-mirror-h")
            if box.is_selected() != self.mirror[args[0]]:
                box.click()
        elif command == "dither":
            self.level = int(args[0])
            Select(d.find_element(By.ID, "paint-dither")).select_by_value(args[0])
        elif command == "stroke":
            self.stroke(RIGHT if args[0] == "right" else 0, [tuple(map(int, p.split(","))) for p in args[1:]])
        elif command == "flip":
            before = model(d)
            chosen = state(d)["selection"]
            d.find_element(By.ID, "paint-flip-h" if args[0] == "horizontal" else "paint-flip-v").click()
            wait_until("the flip", lambda: model(d) != before)
            after = model(d)
            sx, sy, sw, sh = chosen[:4]
            for y in range(sh):
                for x in range(sw):
                        fx, fy = (sx + sw - 1 - x, sy + y) if args[0] == "horizontal" else (sx + x, sy + sh - 1 - y)
                        if 0 <= sx + x < W and 0 <= sy + y < H and 0 <= fx < W and 0 <= fy < H:
                            self.expect(at(after, sx + x, sy + y) == at(before, fx, fy), f"the flip at ({sx + x}, {sy + y})")
            self.lifted = [at(after, sx + x, sy + y) for y in range(sh) for x in range(sw)]
            self.after.setdefault(state(d)["record"], []).append(after)
            wait_shown(d, "the flip", after)
        elif command == "copy":
            d.find_element(By.ID, "paint-copy").click()
            wait_until("the copy", lambda: state(d)["clipboard"])
            chosen = state(d)["selection"]
            pixels = model(d)
            self.copied = (chosen[:4], [at(pixels, chosen[0] + x, chosen[1] + y)
                                         for y in range(chosen[3]) for x in range(chosen[2])])
        elif command == "paste":
            before = model(d)
            d.find_element(By.ID, "paint-paste").click()
            wait_until("the paste", lambda: state(d)["selection"] and state(d)["selection"][4])
            after = model(d)
            (sx, sy, sw, sh), block = self.copied
            for i, (old, new) in enumerate(zip(before, after)):
                x, y = i % W - sx, i // W - sy
                want = block[y * sw + x] if 0 <= x < sw and 0 <= y < sh else old
                self.expect(new == want, f"the paste at ({i % W}, {i // W}) is {new}, not {want}")
            self.lifted, self.beneath, self.floating = block, before, True
            self.after.setdefault(state(d)["record"], []).append(after)
            wait_shown(d, "the paste", after)
        else:
            raise Failure(f"unknown script line: {' '.join(words)}")


def expected_records():
    records = {}
    for line in (DATA / "paint" / "strokes.expected").read_text().splitlines():
        _, number, hex_bytes = line.split()
        records[int(number)] = bytes.fromhex(hex_bytes)
    return records


def record_of(archive_bytes, record):
    return archive_bytes[(record - 1) * bt.RECORD_BYTES:record * bt.RECORD_BYTES]


def run(site, tool, figures):
    tmp = pathlib.Path(tempfile.mkdtemp(prefix="vexo-paint-"))
    downloads = tmp / "downloads"
    downloads.mkdir()
    server = bt.quiet_server(site)
    url = f"http://127.0.0.1:{server.server_address[1]}/index.html"
    driver = bt.open_browser(tmp / "profile", downloads)
    demo = tmp / "demo.dat"
    st.tool_run(tool, "demo", demo)
    golden = expected_records()
    shots = os.environ.get("VEXO_PAINT_SHOTS")
    step = "start"
    try:
        step = "panel"
        driver.get(url)
        st.wait_ready(driver)
        bt.click(driver, "demo")
        wait_until("the demo archive", st.status_is(driver, "Demo archive"))
        wait_until("the panel painting record 1", lambda: state(driver).get("record") == 1)
        # The panel shows the record as vexo-tool exports it.
        face = tmp / "face.png"
        st.tool_run(tool, "export", demo, 1, face)
        rgb = bt.picture_rgb(face)
        names = driver.execute_script(
            "return [...document.querySelectorAll('#paint-palette button')].map(b => getComputedStyle(b).backgroundColor)")
        index = {tuple(map(int, name[4:-1].split(", "))): i for i, name in enumerate(names)}
        exported = [index.get((rgb[i], rgb[i + 1], rgb[i + 2]), -1) for i in range(0, len(rgb), 3)]
        if model(driver) != exported:
            raise Failure("the painting of record 1 is not the record as vexo-tool exports it")
        wait_shown(driver, "record 1", exported)
        view = driver.execute_script("return vexoPaint.view()")
        if not 4 <= view["zoom"] <= 16 or view["zoom"] * W > view["width"] or view["zoom"] * H > view["height"]:
            raise Failure(f"the portrait is not fitted to the panel: {view}")

        step = "strokes"
        player = Player(driver)
        for text in (DATA / "paint" / "strokes.txt").read_text().splitlines():
            words = text.split()
            if words and not words[0].startswith("#"):
                step = "strokes: " + text
                player.line(words)
        step = "strokes"
        if state(driver)["record"] != 5:
            raise Failure("the script does not end on record 5")
        if shots:
            pathlib.Path(shots).mkdir(parents=True, exist_ok=True)
            shoot(driver, pathlib.Path(shots) / "paint-strokes.png")

        step = "undo and redo"
        steps = player.after[5]
        if len(steps) < 4:
            raise Failure("the script gives record 5 fewer than four steps")
        undos = [lambda: chord(driver, Keys.CONTROL, "z"), lambda: bt.click(driver, "paint-undo"),
                 lambda: chord(driver, Keys.CONTROL, "z")]
        for i, undo in enumerate(undos):
            undo()
            wait_until(f"undo {i + 1}", lambda: model(driver) == steps[-2 - i])
            wait_shown(driver, f"undo {i + 1}", steps[-2 - i])
        redos = [lambda: chord(driver, Keys.CONTROL, Keys.SHIFT, "z"), lambda: chord(driver, Keys.CONTROL, "y"),
                 lambda: bt.click(driver, "paint-redo")]
        for i, redo in enumerate(redos):
            redo()
            wait_until(f"redo {i + 1}", lambda: model(driver) == steps[-3 + i])
            wait_shown(driver, f"redo {i + 1}", steps[-3 + i])
        if not driver.find_element(By.ID, "paint-redo").get_attribute("disabled"):
            raise Failure("Redo is enabled with nothing to redo")

        step = "reload"
        painted = {5: model(driver)}
        strokes = state(driver)["strokes"]
        choose(driver, 6)
        painted[6] = model(driver)
        driver.refresh()
        st.wait_ready(driver)
        for record in (6, 5):
            choose(driver, record)
            wait_until(f"record {record}'s painting after the reload", lambda: model(driver) == painted[record])
            wait_shown(driver, f"record {record} after the reload", painted[record])
        if state(driver)["strokes"] != strokes or not state(driver)["changed"]:
            raise Failure(f"after the reload the painting is {state(driver)}")
        if st.archive_bytes(driver) != demo.read_bytes():
            raise Failure("a painting was written before Write")

        # The draft follows the archive's holder: a tab that takes over finds
        # the painting of the tab before it, and a tab let go never writes its
        # own over the holder's (as it closes, say).
        step = "two tabs"

        def take_over():
            driver.switch_to.new_window("tab")
            driver.get(url)
            wait_until("the new tab told the archive is held", lambda: driver.find_element(By.ID, "held").is_displayed())
            bt.click(driver, "take-over")
            st.wait_ready(driver)
            return driver.current_window_handle

        def close_let_go(handle):
            driver.switch_to.window(handle)
            wait_until("the tab told it was taken over", lambda: driver.find_element(By.ID, "take-back").is_displayed())
            driver.close()

        first = driver.current_window_handle
        choose(driver, 9)
        click_tool(driver, "pencil")
        drag(driver, [(10, 10), (20, 10)])
        wait_until("record 9's first stroke", lambda: state(driver)["strokes"] == 1)
        one_stroke = model(driver)
        second = take_over()
        choose(driver, 9)
        if model(driver) != one_stroke:
            raise Failure("the tab that took over does not have the other tab's painting")
        drag(driver, [(10, 20), (20, 20)])
        wait_until("record 9's second stroke", lambda: state(driver)["strokes"] == 2)
        two_strokes = model(driver)
        close_let_go(first)
        driver.switch_to.window(second)
        third = take_over()
        close_let_go(second)
        driver.switch_to.window(third)
        choose(driver, 9)
        if model(driver) != two_strokes:
            raise Failure("a tab that let the archive go wrote its draft over the holder's")
        for record in (6, 5):
            choose(driver, record)
            wait_until(f"record {record}'s painting in the tab that took over", lambda: model(driver) == painted[record])

        step = "refused in View"
        driver.find_element(By.ID, "screen").click()
        bt.type_keys(driver, "1")
        wait_until("the View prompt", lambda: st.legend_place(driver) == "view")
        bt.click(driver, "paint-write")
        wait_until("the write refused", lambda: "nothing is written while it is inside" in st.message(driver))
        if st.archive_bytes(driver) != demo.read_bytes():
            raise Failure("the painting was written while the editor was in View")
        driver.find_element(By.ID, "screen").click()
        bt.type_keys(driver, "5", Keys.ENTER)
        wait_until("the View of record 5", lambda: st.legend_place(driver) == "view")
        bt.type_keys(driver, " ")
        wait_until("the menu", lambda: st.legend_place(driver) == "menu")

        step = "write"
        expected = bytearray(demo.read_bytes())
        for record in (6, 5):
            choose(driver, record)
            name = state(driver)["name"]
            bt.click(driver, "paint-write")
            wait_until(f"record {record} written", lambda: bt.status(driver).startswith(f"Painted record {record} written"))
            expected[(record - 1) * bt.RECORD_BYTES:record * bt.RECORD_BYTES] = golden[record]
            if st.archive_bytes(driver) != bytes(expected):
                raise Failure(f"record {record} as written is not the native paint model's (strokes.expected)")
            wait_until(f"the history row of record {record}", lambda: f"paint, {name}" in driver.find_element(
                By.CSS_SELECTOR, "#history tbody tr").text)
            if state(driver)["changed"] or state(driver)["strokes"] != 0:
                raise Failure(f"after the write the painting of record {record} is {state(driver)}")
        marked = driver.find_element(By.ID, "gallery").get_attribute("data-changed")
        if marked != "5,6":
            raise Failure(f"the gallery marks {marked!r}, not the two painted records")
        expected_file = tmp / "expected.dat"
        expected_file.write_bytes(bytes(expected))
        driver.find_element(By.ID, "screen").click()
        bt.type_keys(driver, "1", "5", Keys.ENTER)
        wait_until("the View of record 5", lambda: st.legend_place(driver) == "view")
        bt.check_portrait(driver, tool, expected_file, 5, tmp)
        bt.type_keys(driver, " ")
        wait_until("the menu", lambda: st.legend_place(driver) == "menu")

        step = "nothing to write"
        rows = len(driver.find_elements(By.CSS_SELECTOR, "#history tbody tr"))
        click_tool(driver, "pencil")
        drag(driver, [(1, 1), (9, 1)])
        wait_until("a stroke", lambda: state(driver)["changed"])
        bt.click(driver, "paint-undo")
        wait_until("the stroke undone", lambda: not state(driver)["changed"])
        bt.click(driver, "paint-write")
        wait_until("nothing written", lambda: "nothing written" in bt.status(driver))
        if st.archive_bytes(driver) != bytes(expected) or len(driver.find_elements(
                By.CSS_SELECTOR, "#history tbody tr")) != rows:
            raise Failure("a painting that changes nothing wrote something")

        step = "undo by vexo-tool"
        before = set(downloads.iterdir())
        bt.click(driver, "download")
        got = st.wait_download(downloads, "kaodata.dat", before)
        wait_until("the whole archive", lambda: got.stat().st_size == st.GAME_BYTES)
        bt.click(driver, "download-history")
        history = st.wait_download(downloads, "kaodata.dat.history", before)
        wait_until("the whole history", lambda: history.stat().st_size > 0 and not any(
            p.name.endswith(".crdownload") for p in downloads.iterdir()))
        listing = st.tool_run(tool, "history", got)
        if "paint" not in listing or "record 5, " not in listing:
            raise Failure(f"vexo-tool's history does not show the painting:\n{listing}")
        st.tool_run(tool, "undo", got)
        undone = got.read_bytes()
        if record_of(undone, 5) != record_of(demo.read_bytes(), 5) or record_of(undone, 6) != golden[6]:
            raise Failure("one vexo-tool undo did not take back exactly the painting of record 5")
        st.tool_run(tool, "check", got)

        # The panel is reached by keys from the screen: F6 leaves it, Tab
        # goes on to the painting. The screen's own keys stay the editor's:
        # typed on the screen, the panel's keys change nothing there.
        step = "keyboard"
        choose(driver, 7)
        start = model(driver)
        steps = state(driver)["undo"]
        screen = driver.find_element(By.ID, "screen")
        screen.click()
        chord_keys = [(Keys.CONTROL, "z"), (Keys.CONTROL, "y"), " ", "p", "x"]
        for key in chord_keys:
            actions = ActionChains(driver)
            if isinstance(key, tuple):
                actions.key_down(key[0]).send_keys(key[1]).key_up(key[0])
            else:
                actions.send_keys(key)
            actions.perform()
        if driver.switch_to.active_element != screen or st.legend_place(driver) != "menu":
            raise Failure("the panel's keys typed on the screen left it, or moved the editor from its menu")
        if model(driver) != start or state(driver)["undo"] != steps:
            raise Failure("keys typed on the screen painted")
        bt.type_keys(driver, Keys.F6)
        for _ in range(40):
            if driver.switch_to.active_element.get_attribute("id") == "paint-canvas":
                break
            bt.type_keys(driver, Keys.TAB)
        else:
            raise Failure("Tab from the legend does not reach the painting")
        paint_keys(driver, *([(Keys.SHIFT, Keys.ARROW_LEFT)] * 8 + [(Keys.SHIFT, Keys.ARROW_UP)] * 10), focus=False)
        # To (3, 4), red, a line to (8, 4); then a cyan (secondary) pencil stroke down to (3, 7).
        paint_keys(driver, *([Keys.ARROW_RIGHT] * 3 + [Keys.ARROW_DOWN] * 4), "3", "l", " ",
                   *([Keys.ARROW_RIGHT] * 5), " ", focus=False)
        wait_until("the keyboard's line", lambda: all(at(model(driver), x, 4) == 2 for x in range(3, 9)))
        paint_keys(driver, (Keys.SHIFT, "6"), "p", *([Keys.ARROW_LEFT] * 5), (Keys.SHIFT, " "),
                   *([Keys.ARROW_DOWN] * 3), " ", focus=False)
        wait_until("the keyboard's secondary stroke", lambda: all(at(model(driver), 3, y) == 5 for y in range(5, 8)))
        keyed = model(driver)
        changed = {i for i, (a, b) in enumerate(zip(start, keyed)) if a != b}
        allowed = {4 * W + x for x in range(3, 9)} | {y * W + 3 for y in range(4, 8)}
        if not changed <= allowed or state(driver)["undo"] != steps + 2:
            raise Failure(f"keys painted {sorted(changed)}, in {state(driver)['undo']} steps")
        wait_shown(driver, "the keyboard's painting", keyed)
        chord(driver, Keys.CONTROL, "z", focus=False)
        wait_until("the keyboard's stroke undone", lambda: all(at(model(driver), 3, y) == at(start, 3, y) for y in range(5, 8)))

        step = "zoom and pan"
        fitted = driver.execute_script("return vexoPaint.view()")
        canvas = driver.find_element(By.ID, "paint-canvas")
        ActionChains(driver).scroll_from_origin(ScrollOrigin.from_element(canvas), 0, -300).perform()
        wait_until("zoomed in by the wheel", lambda: driver.execute_script("return vexoPaint.view().zoom") > fitted["zoom"])
        paint_keys(driver, "0")
        wait_until("fitted again", lambda: driver.execute_script("return vexoPaint.view().zoom") == fitted["zoom"])
        # Two fingers apart: a pinch zooms in, and paints nothing.
        before = model(driver)
        builder = ActionBuilder(driver, duration=0)
        fingers = [builder.add_pointer_input(interaction.POINTER_TOUCH, f"finger{i}") for i in range(2)]
        driver.execute_script("arguments[0].scrollIntoView({block: 'nearest'})", canvas)
        centre = client(driver, (32, 40))
        for finger, direction in zip(fingers, (-1, 1)):
            finger.create_pointer_move(duration=0, x=int(centre[0] + direction * 20), y=int(centre[1]), origin="viewport")
            finger.create_pointer_down(button=0)
            for step_out in range(1, 6):
                finger.create_pointer_move(duration=50, x=int(centre[0] + direction * (20 + step_out * 20)),
                                           y=int(centre[1]), origin="viewport")
            finger.create_pointer_up(button=0)
        builder.perform()
        pinched = driver.execute_script("return vexoPaint.view()")
        if pinched["zoom"] <= fitted["zoom"] or model(driver) != before:
            raise Failure(f"a pinch out gave {pinched} from {fitted}, or painted")
        # The middle button pans the zoomed portrait.
        builder = ActionBuilder(driver, mouse=PointerInput(interaction.POINTER_MOUSE, "mouse"), duration=0)
        builder.pointer_action.move_to_location(*centre).pointer_down(button=1).move_to_location(
            centre[0] + 40, centre[1] + 30).pointer_up(button=1)
        builder.perform()
        panned = driver.execute_script("return vexoPaint.view()")
        if (panned["x"], panned["y"]) == (pinched["x"], pinched["y"]) or model(driver) != before:
            raise Failure(f"the middle button did not pan ({pinched} to {panned}), or painted")
        wait_shown(driver, "the zoomed painting", before)
        paint_keys(driver, "0")

        step = "grid and reference"
        grid_line = driver.execute_script("""
            const c = document.getElementById('paint-canvas'), v = vexoPaint.view(), r = c.width / v.width;
            const d = c.getContext('2d').getImageData(Math.floor((v.x + 10 * v.zoom) * r), Math.floor((v.y + 10.5 * v.zoom) * r), 1, 1).data;
            return [d[0], d[1], d[2]];""")
        driver.find_element(By.ID, "paint-grid").click()
        wait_until("the grid hidden", lambda: driver.execute_script("""
            const c = document.getElementById('paint-canvas'), v = vexoPaint.view(), r = c.width / v.width;
            const d = c.getContext('2d').getImageData(Math.floor((v.x + 10 * v.zoom) * r), Math.floor((v.y + 10.5 * v.zoom) * r), 1, 1).data;
            return [d[0], d[1], d[2]];""") != grid_line)
        driver.find_element(By.ID, "paint-grid").click()
        plain = shown(driver)
        # The picture given to the import panel is the reference, until one is chosen here.
        st.give_file(driver, "picture-file", DATA / "gradient.jpg")
        wait_until("the import's picture as the reference", lambda: shown(driver).count(-1) > 1000)
        opacity = driver.find_element(By.ID, "paint-opacity")
        set_opacity = lambda value: driver.execute_script(
            "arguments[0].value = arguments[1]; arguments[0].dispatchEvent(new Event('input'));", opacity, value)
        set_opacity(0)
        wait_until("the reference at no opacity", lambda: shown(driver) == plain)
        set_opacity(50)
        blended = shown(driver)
        driver.find_element(By.ID, "paint-reference").send_keys(str(DATA / "eight.png"))
        wait_until("a reference of its own", lambda: shown(driver) != blended and shown(driver).count(-1) > 100)
        if shots:
            paint_keys(driver, "+", "+", "+")
            shoot(driver, pathlib.Path(shots) / "paint-reference.png")
            paint_keys(driver, "0")
        # A large photo is kept scaled to what the panel shows at its largest
        # zoom (1024 x 1280 pixels), and shown.
        own = shown(driver)
        large = tmp / "large.png"
        subprocess.run(["convert", "-size", "3000x2000", "gradient:#F00-#00F", large], check=True)
        driver.find_element(By.ID, "paint-reference").send_keys(str(large))
        wait_until("the large reference", lambda: shown(driver) != own and shown(driver).count(-1) > 100)
        kept = driver.execute_script("return vexoPaint.referenceSize()")
        ratio = driver.execute_script("return window.devicePixelRatio || 1")
        if kept != [round(3000 * 1280 * ratio / 2000), round(1280 * ratio)]:
            raise Failure(f"the 3000 x 2000 reference is kept as {kept}")
        set_opacity(0)
        wait_until("the own reference at no opacity", lambda: shown(driver) == plain)

        if figures:
            step = "figures"
            choose(driver, 8)
            click_tool(driver, "pencil")
            driver.execute_script("for (const list of Object.values(vexoPaint.figures)) list.length = 0;")
            # 200 moves, each to a new pixel, zig-zagging over the portrait.
            points = [(2 + (i * 7) % 60, 2 + (i * 3) % 76) for i in range(201)]
            drag(driver, points)
            wait_until("the frames after the moves", lambda: driver.execute_script(
                "return vexoPaint.figures.frames.length === vexoPaint.figures.moves.length"))
            moves, frames = driver.execute_script("return [vexoPaint.figures.moves, vexoPaint.figures.frames]")
            for i in range(20):
                drag(driver, [(i, 70), (i + 30, 75)])
            for i in range(20):
                chord(driver, Keys.CONTROL, "z")
            wait_until("20 undos", lambda: len(driver.execute_script("return vexoPaint.figures.undo")) == 20)
            undos = driver.execute_script("return vexoPaint.figures.undo")
            handled, stamped = [m[0] for m in moves], [m[1] for m in moves]

            def spread(values, digits=1):
                values = sorted(values)
                return (f"median {statistics.median(values):.{digits}f} ms, 95% within "
                        f"{values[int(len(values) * 0.95) - 1]:.{digits}f} ms, max {values[-1]:.{digits}f} ms")
            print(f"paint stroke over a {len(moves)}-point drag: a pointer move's pixels drawn on the canvas "
                  f"{spread(stamped)} after the event's time stamp ({spread(handled, 2)} of it in the page); "
                  f"the next frame begins {spread(frames)} after they are drawn")
            print(f"paint undo of a step, drawn: {spread(undos, 2)} ({len(undos)} undos)")
    except Exception as error:
        bt.report_failure(driver, "paint", step, error)
        return 1
    finally:
        driver.quit()
        server.shutdown()
        shutil.rmtree(tmp, ignore_errors=True)
    print("paint test passed")
    return 0


if __name__ == "__main__":
    sys.exit(bt.main(run, __doc__))
