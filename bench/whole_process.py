#!/usr/bin/env python3
"""The whole editor process against its floor, a bare SDL window (bench/bare_window.cpp).

    bench/whole_process.py [--runs 5] [--views 20] [--idle 3] [--shots DIR] [BUILD_DIR]
    bench/whole_process.py --check [BUILD_DIR]

Starts its own Xvfb and, interleaved, RUNS sessions of the editor and of the
bare window. Everything is seen from the X server's side through one
connection of this process: keys go in through the XTEST extension (no process
per key), and a frame counts as drawn when its damage arrives (the DAMAGE
extension, raw rectangles on the root window: one rectangle for each image a
program puts into its window). Each program also runs with VEXO_PRESENT_LOG=1
and its standard error on a pipe; those lines ("key", "present ...", "held")
tell only when every key sent was taken and the program waits again, so that
the last damage of a step is known. Nothing polls: the bench sleeps in select()
on the X connection and the pipe.

The window is the one mapped with the program's process id (_NET_WM_PID), or
failing that a title starting with the program's name; before keys are timed
in the editor, one screenshot checks that the load prompt was answered (y and
Enter) and the editor shows "X = 1 Y = 1", and another that the paint keys
painted. The rows, each beside the floor's figure and the ratio:

- exec -> first drawing: from the fork to the first damage in the window;
- Enter -> View drawn: from the Enter of the record number to the last damage
  of the View; the floor: its full-frame key (Enter), the whole window drawn anew;
- paint + move -> drawn: the editor paints the pixel under the cursor another
  colour, which shows when the cursor moves on: from the move key to its last
  damage; the floor: a key to the damage of its one pixel;
- 5,000 keys one at a time: random paint and move keys, each sent once the
  program waits again after the one before: the wall time from the first key
  to the last damage, the program's CPU time (all its threads, from
  /proc/PID/task/*/schedstat), its drawing requests (damage rectangles) and
  presents (from its log); the floor paints one pixel a key;
- 5,000 keys at once: as many more sent in one go: first key to last damage,
  and the program's CPU time;
- idle CPU at the menu and in the editor, over IDLE seconds;
- peak resident memory (VmHWM) after the keys sent one at a time, and again
  at the end of the session (the keys sent at once fill the X library's and
  SDL's event queues: some MiB in either program);
- with --mappings, the resident memory of each mapping (/proc/PID/smaps)
  after the keys sent one at a time, the editor's beside the floor's;
- the title, closing and wipe animations, from the program's log: from the
  present of their first frame to the end of the hold of their last.

--check runs one short session of each (window search, prompt, screenshots,
one View, one paint and move, a few keys): the test of the bench itself.
Every process the bench starts is ended on every path, a failure included.
BUILD_DIR defaults to build/release.
"""

import argparse
import math
import os
import random
import select
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import time
from pathlib import Path

try:
    from Xlib import X, XK, error
    from Xlib import display as xdisplay
    from Xlib.ext import damage, xtest
except ImportError:  # an interpreter of its own (a virtualenv) may not see Debian's python3-xlib
    sys.path.append("/usr/lib/python3/dist-packages")
    from Xlib import X, XK, error
    from Xlib import display as xdisplay
    from Xlib.ext import damage, xtest

DEADLINE = 30.0  # seconds for any one step
FLOOD = 5000
MOVE_KEYS = "ijkl"
# Paint keys and the screen colour each paints.
PAINT_COLOURS = {"1": 15, "2": 0, "3": 4, "4": 1, "5": 10, "6": 11, "7": 14, "8": 5}
NOMINAL_FRAMES = {"title": 31, "closing": 91, "wipe": 80}
FRAME_MS = 6
SCREEN_W, SCREEN_H, CELL_W, CELL_H = 640, 480, 8, 16
PALETTE = ["000000", "0000AA", "00AA00", "00AAAA", "AA0000", "AA00AA", "AA5500", "AAAAAA",
           "555555", "5555FF", "55FF55", "55FFFF", "FF5555", "FF55FF", "FFFF55", "FFFFFF"]
COLOUR_OF = {int(hex_, 16): i for i, hex_ in enumerate(PALETTE)}


class BenchFailure(Exception):
    pass


def now_ns():
    return time.monotonic_ns()


class Processes:
    """Every process the bench starts, ended on every path."""

    def __init__(self):
        self.running = []

    def start(self, *args, **kwargs):
        process = subprocess.Popen(*args, **kwargs)
        self.running.append(process)
        return process

    def end(self, process, patience=DEADLINE):
        if process.poll() is None:
            # SDL turns SIGTERM into a close request: the program ends as when its window is closed,
            # and Xvfb removes its socket and lock.
            process.terminate()
            try:
                process.wait(timeout=patience)
            except subprocess.TimeoutExpired:
                pass
            if process.poll() is None:
                process.kill()
                process.wait()
        if process in self.running:
            self.running.remove(process)

    def end_all(self):
        for process in reversed(list(self.running)):
            self.end(process, patience=5)


class Probe:
    """One X connection: map and damage events of the whole screen, keys through XTEST."""

    def __init__(self, display_name):
        self.display = xdisplay.Display(display_name)
        if not self.display.has_extension("DAMAGE") or not self.display.has_extension("XTEST"):
            raise BenchFailure("the X server lacks the DAMAGE or XTEST extension")
        self.root = self.display.screen().root
        self.root.change_attributes(event_mask=X.SubstructureNotifyMask)
        self.display.damage_query_version()
        self.root.damage_create(damage.DamageReportRawRectangles)
        self.damage_event = self.display.extension_event.DamageNotify
        self.pid_atom = self.display.intern_atom("_NET_WM_PID")
        self.name_atom = self.display.intern_atom("_NET_WM_NAME")
        self.display.sync()
        self.damages = []  # (arrival ns, x, y, width, height) in root coordinates
        self.maps = []  # (arrival ns, window)
        self.keycodes = {}

    def fileno(self):
        return self.display.fileno()

    def take_events(self):
        while self.display.pending_events():
            event = self.display.next_event()
            arrived = now_ns()
            if event.type == self.damage_event:
                a = event.area
                self.damages.append((arrived, a.x, a.y, a.width, a.height))
            elif event.type == X.MapNotify:
                self.maps.append((arrived, event.window))

    def sync(self):
        """Every event the server made before this round trip is taken."""
        self.display.sync()
        self.take_events()

    def window_pid(self, window):
        prop = window.get_full_property(self.pid_atom, X.AnyPropertyType)
        return prop.value[0] if prop and len(prop.value) else None

    def window_title(self, window):
        prop = window.get_full_property(self.name_atom, X.AnyPropertyType)
        if prop:
            return prop.value.decode("utf-8", "replace") if isinstance(prop.value, bytes) else str(prop.value)
        return window.get_wm_name() or ""

    def window_box(self, window):
        geometry = window.get_geometry()
        origin = window.translate_coords(self.root, 0, 0)
        return (-origin.x, -origin.y, geometry.width, geometry.height)

    def keycode(self, name):
        if name not in self.keycodes:
            keysym = XK.string_to_keysym(name)
            code = self.display.keysym_to_keycode(keysym) if keysym else 0
            if not code:
                raise BenchFailure(f"no keycode for {name!r}")
            self.keycodes[name] = code
        return self.keycodes[name]

    def queue_keys(self, names):
        """Press and release each key; sent at the next flush."""
        for name in names:
            code = self.keycode(name)
            xtest.fake_input(self.display, X.KeyPress, code)
            xtest.fake_input(self.display, X.KeyRelease, code)

    def flush(self):
        self.display.flush()

    def screenshot(self, box):
        x, y, width, height = box
        image = self.root.get_image(x, y, width, height, X.ZPixmap, 0xFFFFFFFF)
        return Shot(image.data, width, height)


class Shot:
    """A screenshot of a window showing the 640 x 480 screen scaled by a whole number, centred."""

    def __init__(self, data, width, height):
        self.data, self.width, self.height = data, width, height
        self.scale = max(1, min(width // SCREEN_W, height // SCREEN_H))
        self.left = (width - SCREEN_W * self.scale) // 2
        self.top = (height - SCREEN_H * self.scale) // 2

    def colour(self, x, y):
        """The palette number of screen pixel (x, y), -1 for another colour."""
        offset = 4 * ((self.top + y * self.scale) * self.width + self.left + x * self.scale)
        b, g, r = self.data[offset], self.data[offset + 1], self.data[offset + 2]
        return COLOUR_OF.get((r << 16) | (g << 8) | b, -1)

    def cell(self, row, column):
        """The text cell's 8 x 16 pixels as a tuple of palette numbers."""
        left, top = (column - 1) * CELL_W, (row - 1) * CELL_H
        return tuple(self.colour(left + x, top + y) for y in range(CELL_H) for x in range(CELL_W))

    def save(self, path):
        rows = []
        for y in range(self.height):
            line = self.data[4 * y * self.width:4 * (y + 1) * self.width]
            rows.append(bytes(v for i in range(0, len(line), 4) for v in (line[i + 2], line[i + 1], line[i])))
        path.write_bytes(b"P6 %d %d 255\n" % (self.width, self.height) + b"".join(rows))


class Session:
    """One program in its own folder, seen through the probe and its log pipe."""

    def __init__(self, bench, program, folder, name_prefix, arguments=()):
        self.bench, self.probe = bench, bench.probe
        self.entries = []  # (kind, ns) from the log
        self.keys_taken = 0
        self.keys_sent = 0
        self.partial = b""
        env = dict(os.environ, VEXO_PRESENT_LOG="1", DISPLAY=bench.display_name)
        # A sanitized build (the bench's test) leaves the leaks of the X libraries unreported, as
        # the end-to-end tests do.
        env["ASAN_OPTIONS"] = ":".join(filter(None, [env.get("ASAN_OPTIONS"), "detect_leaks=0"]))
        self.probe.sync()
        self.started = now_ns()
        self.process = bench.processes.start([str(program), *arguments], cwd=folder, env=env,
                                             stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                             stderr=subprocess.PIPE)
        os.set_blocking(self.process.stderr.fileno(), False)
        self.window = self.wait_for(lambda: self.mapped_window(name_prefix), "its window to be mapped")
        self.box = self.probe.window_box(self.window)
        self.probe.display.set_input_focus(self.window, X.RevertToParent, X.CurrentTime)
        self.probe.sync()
        self.first_drawing = self.wait_for(lambda: next(iter(self.damages_since(self.started)), None),
                                           "its first drawing")[0]

    # Waiting, asleep in select() on the X connection and the log pipe.
    def read_log(self):
        try:
            chunk = os.read(self.process.stderr.fileno(), 65536)
        except BlockingIOError:
            return
        if not chunk:
            return
        lines = (self.partial + chunk).split(b"\n")
        self.partial = lines.pop()
        for line in lines:
            parts = line.decode("utf-8", "replace").split()
            if parts and parts[-1].isdigit():
                kind = " ".join(parts[:-1])
                self.entries.append((kind, int(parts[-1])))
                if kind == "key":
                    self.keys_taken += 1

    def wait_for(self, condition, what, deadline=DEADLINE):
        end = time.monotonic() + deadline
        while True:
            self.probe.take_events()
            self.read_log()
            value = condition()
            if value:
                return value
            if self.process.poll() is not None:
                self.read_log()
                raise BenchFailure(f"{self.program_name()} ended (status {self.process.returncode}) "
                                   f"while the bench waited for {what}")
            left = end - time.monotonic()
            if left <= 0:
                raise BenchFailure(f"timed out waiting for {what} of {self.program_name()}")
            select.select([self.probe.fileno(), self.process.stderr.fileno()], [], [], left)

    def program_name(self):
        return Path(self.process.args[0]).name

    def mapped_window(self, prefix):
        for arrived, window in self.probe.maps:
            if arrived < self.started:
                continue
            try:
                if self.probe.window_pid(window) == self.process.pid or \
                        self.probe.window_title(window).startswith(prefix):
                    return window
            except (error.BadWindow, error.BadDrawable):  # gone since it was mapped
                continue
        return None

    def damages_since(self, since):
        """Damage rectangles inside the window that arrived after `since`."""
        x0, y0, w0, h0 = getattr(self, "box", (0, 0, 1 << 30, 1 << 30))
        return [d for d in self.probe.damages
                if d[0] > since and d[1] < x0 + w0 and d[1] + d[3] > x0 and d[2] < y0 + h0 and d[2] + d[4] > y0]

    # Keys and steps.
    def send(self, *names):
        self.probe.queue_keys(names)
        sent = now_ns()
        self.probe.flush()
        self.keys_sent += len(names)
        return sent

    def waiting_again(self):
        """Every key sent was taken, and the program presented for a key wait after the last."""
        if self.keys_taken < self.keys_sent:
            return None
        keys = [t for kind, t in self.entries if kind == "key"]
        last_key = keys[-1] if keys else 0
        return next((t for kind, t in self.entries if kind == "present wait" and t > last_key), None)

    def step(self, *names):
        """Sends the keys and waits until they are drawn; (sent ns, damages of the step)."""
        sent = self.send(*names)
        self.settle()
        return sent, self.damages_since(sent)

    def settle(self):
        self.wait_for(self.waiting_again, "the keys to be taken")
        self.probe.sync()  # the server drew the present before the program logged it

    def wait_for_menu(self):
        def shown():
            held = [t for kind, t in self.entries if kind == "held"]
            return bool(held) and any(kind == "present wait" and t > held[-1] for kind, t in self.entries)
        self.wait_for(shown, "the main menu")

    def screenshot(self, name):
        shot = self.probe.screenshot(self.box)
        if self.bench.shots:
            shot.save(self.bench.shots / f"{name}.ppm")
        return shot

    # What the process used.
    def cpu_ns(self):
        total = 0
        for task in Path(f"/proc/{self.process.pid}/task").iterdir():
            try:
                total += int((task / "schedstat").read_text().split()[0])
            except (OSError, IndexError, ValueError):
                pass
        return total

    def idle_cpu(self, seconds):
        before = self.cpu_ns()
        time.sleep(seconds)  # a period measured, not a wait for a condition
        return 100.0 * (self.cpu_ns() - before) / (seconds * 1e9)

    def memory_mib(self, field):
        for line in Path(f"/proc/{self.process.pid}/status").read_text().splitlines():
            if line.startswith(field + ":"):
                return int(line.split()[1]) / 1024
        return float("nan")

    def resident_by_mapping(self):
        """Resident KiB of each mapping (/proc/PID/smaps), summed by the file mapped; mappings of
        no file by their kind ([heap], [stack], anonymous)."""
        kib, name = {}, None
        for line in Path(f"/proc/{self.process.pid}/smaps").read_text().splitlines():
            fields = line.split()
            if fields and "-" in fields[0] and not fields[0].endswith(":"):
                name = Path(fields[5]).name if len(fields) > 5 and fields[5].startswith("/") else (
                    fields[5] if len(fields) > 5 else "anonymous")
            elif fields and fields[0] == "Rss:":
                kib[name] = kib.get(name, 0) + int(fields[1])
        return kib

    def presents_since(self, since):
        return sum(1 for kind, t in self.entries if kind.startswith("present") and t > since)

    def finish(self):
        self.bench.processes.end(self.process)


def animations(entries):
    """Durations in ms of the animations: runs of held frames between keys,
    each from the present of its first frame to the end of its last hold."""
    found = {name: [] for name in NOMINAL_FRAMES}
    run = []
    start = last_present = None

    def close_run():
        if len(run) == NOMINAL_FRAMES["title"]:
            found["title"].append((run[-1] - start) / 1e6)
        elif len(run) == NOMINAL_FRAMES["closing"] + NOMINAL_FRAMES["wipe"]:
            split = NOMINAL_FRAMES["closing"]
            found["closing"].append((run[split - 1] - start) / 1e6)
            found["wipe"].append((run[-1] - run[split - 1]) / 1e6)

    for kind, t in entries:
        if kind.startswith("present"):
            last_present = t
        elif kind == "held":
            if not run:
                start = last_present
            run.append(t)
        elif kind == "key":
            if run:
                close_run()
            run = []
    if run:
        close_run()
    return found


def require(condition, what):
    if not condition:
        raise BenchFailure(f"the screen is not as the bench expects: {what}")


def text_is(shot, row, first, text):
    """The cells from `first` on show `text` as the screen's font does: blanks blank,
    the same character the same glyph, different characters different glyphs, white on black."""
    cells = [shot.cell(row, first + i) for i in range(len(text))]
    glyphs = {}
    for character, cell in zip(text, cells):
        if not set(cell) <= {0, 15}:
            return False
        if (character == " ") != (15 not in cell):
            return False
        if glyphs.setdefault(character, cell) != cell:
            return False
    return len(set(glyphs.values())) == len(glyphs)


def area_is(shot, x1, y1, x2, y2, colours):
    return {shot.colour(x, y) for y in range(y1, y2 + 1) for x in range(x1, x2 + 1)} == set(colours)


def zoom_cell(column, row):
    return 130 + 4 * column, 36 + 4 * row


def preview_pixel(column, row):
    return 40 + column, 49 + row


def flood(session, rng, keys, results, idle_row, idle_seconds, who):
    """FLOOD random keys, first each sent once the program waits again after
    the one before (as typed, one update a key at most), then FLOOD more sent
    at once (the program may draw several with one update)."""
    session.probe.sync()
    cpu_before, sent_first = session.cpu_ns(), None
    for key in (rng.choice(keys) for _ in range(FLOOD)):
        sent, _ = session.step(key)
        sent_first = sent_first or sent
    cpu = session.cpu_ns() - cpu_before
    drawn = session.damages_since(sent_first)
    if not drawn:
        raise BenchFailure("the keys drew nothing")
    results["5,000 keys one at a time: wall (s)"].append((drawn[-1][0] - sent_first) / 1e9)
    results["5,000 keys one at a time: CPU (s)"].append(cpu / 1e9)
    results["5,000 keys one at a time: drawing requests"].append(len(drawn))
    # The log and this process read the same clock (CLOCK_MONOTONIC).
    results["5,000 keys one at a time: presents"].append(session.presents_since(sent_first))
    # Memory before the keys sent at once: the X library's and SDL's queues of their events (some
    # MiB in either program, more the slower it takes them) would then count.
    results["peak resident memory (MiB)"].append(session.memory_mib("VmHWM"))
    session.bench.mappings.setdefault(who, []).append(session.resident_by_mapping())

    cpu_before = session.cpu_ns()
    sent, drawn = session.step(*(rng.choice(keys) for _ in range(FLOOD)))
    cpu = session.cpu_ns() - cpu_before
    if not drawn:
        raise BenchFailure("the keys sent at once drew nothing")
    results["5,000 keys at once: first -> last drawing (s)"].append((drawn[-1][0] - sent) / 1e9)
    results["5,000 keys at once: CPU (s)"].append(cpu / 1e9)
    if idle_seconds > 0:
        results[idle_row].append(session.idle_cpu(idle_seconds))
    results["peak resident memory after the keys at once (MiB)"].append(session.memory_mib("VmHWM"))


def run_editor(bench, args, results, rng):
    folder = Path(tempfile.mkdtemp(prefix="vexo-bench."))
    try:
        subprocess.run([str(bench.build / "vexo-demo"), str(folder / "kaodata.dat")], check=True,
                       capture_output=True, timeout=DEADLINE)
        session = Session(bench, bench.editor, folder, "Vexo Photo Editer")
        try:
            results["exec -> first drawing (ms)"].append((session.first_drawing - session.started) / 1e6)
            session.wait_for_menu()
            if args.idle > 0:
                results["idle CPU, menu (%)"].append(session.idle_cpu(args.idle))
            for _ in range(args.views):
                session.step("1")
                session.step(*str(rng.randint(1, 307)))
                sent, drawn = session.step("Return")
                if not drawn:
                    raise BenchFailure("Enter drew no View")
                results["Enter -> View drawn (ms)"].append((drawn[-1][0] - sent) / 1e6)
                session.step("space")
            bench.view_latencies.extend(results["Enter -> View drawn (ms)"][-args.views:])
            session.step("2")
            shot = session.screenshot("load-prompt")
            require(text_is(shot, 2, 22, "Do you want Load? [Y/N]"), "the load prompt")
            session.step("y", "Return")
            shot = session.screenshot("editor")
            require(area_is(shot, 168, 16, 391, 31, [0]), "the load prompt erased")
            require(text_is(shot, 23, 59, "X = 1 Y = 1 "), 'the editor\'s "X = 1 Y = 1" line')
            require(shot.colour(*zoom_cell(1, 1)) == 15 and shot.colour(135, 41) == 0, "the cursor on (1, 1)")
            # Along row 1, each pixel painted a colour other than its own, then the cursor moves on.
            latencies, painted = [], []
            for column in range(1, min(args.views, 63) + 1):
                own = shot.colour(*preview_pixel(column, 1))
                key = rng.choice([k for k, c in PAINT_COLOURS.items() if c != own])
                session.step(key)
                sent, drawn = session.step("l")
                if not drawn:
                    raise BenchFailure("a move key drew nothing")
                latencies.append((drawn[-1][0] - sent) / 1e6)
                painted.append(PAINT_COLOURS[key])
            shot = session.screenshot("painted")
            shown = [shot.colour(*zoom_cell(column, 1)) for column in range(1, len(painted) + 1)]
            require(shown == painted, f"the painted colours {painted} in the zoom area, not {shown}")
            results["paint + move -> drawn (ms)"].append(statistics.median(latencies))
            flood(session, rng, list(MOVE_KEYS + "".join(PAINT_COLOURS)), results, "idle CPU, editor (%)", args.idle,
                  "vexo")
        finally:
            session.finish()
        for name, durations in animations(session.entries).items():
            if durations:
                results[f"{name} animation, program's log (ms)"].append(statistics.median(durations))
    finally:
        shutil.rmtree(folder, ignore_errors=True)


def run_floor(bench, args, results, rng):
    folder = Path(tempfile.mkdtemp(prefix="vexo-bench-floor."))
    try:
        session = Session(bench, bench.build / "bare_window", folder, "bare window")
        try:
            results["exec -> first drawing (ms)"].append((session.first_drawing - session.started) / 1e6)
            session.settle()
            if args.idle > 0:
                idle = session.idle_cpu(args.idle)
                results["idle CPU, menu (%)"].append(idle)
                results["idle CPU, editor (%)"].append(idle)
            whole = session.box[2] * session.box[3]
            for _ in range(args.views):
                sent, drawn = session.step("Return")
                if not drawn or sum(d[3] * d[4] for d in drawn) < whole * 0.9:
                    raise BenchFailure("the floor's full-frame key did not draw the whole window")
                results["Enter -> View drawn (ms)"].append((drawn[-1][0] - sent) / 1e6)
            latencies = []
            for _ in range(args.views):
                sent, drawn = session.step(rng.choice("12345678"))
                if not drawn:
                    raise BenchFailure("a key of the floor drew nothing")
                latencies.append((drawn[-1][0] - sent) / 1e6)
            results["paint + move -> drawn (ms)"].append(statistics.median(latencies))
            flood(session, rng, list(MOVE_KEYS + "".join(PAINT_COLOURS)), results, None, 0, "floor")
        finally:
            session.finish()
    finally:
        shutil.rmtree(folder, ignore_errors=True)


ROWS = ["exec -> first drawing (ms)", "Enter -> View drawn (ms)", "paint + move -> drawn (ms)",
        "5,000 keys one at a time: wall (s)", "5,000 keys one at a time: CPU (s)",
        "5,000 keys one at a time: drawing requests", "5,000 keys one at a time: presents",
        "5,000 keys at once: first -> last drawing (s)", "5,000 keys at once: CPU (s)", "idle CPU, menu (%)", "idle CPU, editor (%)",
        "peak resident memory (MiB)", "peak resident memory after the keys at once (MiB)",
        "title animation, program's log (ms)",
        "closing animation, program's log (ms)", "wipe animation, program's log (ms)"]
FLOOR_NAMES = {"Enter -> View drawn (ms)": "full-frame key", "paint + move -> drawn (ms)": "a one-pixel key"}


def summary(values):
    if not values:
        return "-"
    return f"{statistics.median(values):.3g} [{min(values):.3g}-{max(values):.3g}]"


class Bench:
    def __init__(self, args):
        self.build = Path(args.build).resolve()
        self.editor = Path(args.editor).resolve() if args.editor else self.build / "vexo"
        self.shots = Path(args.shots).resolve() if args.shots else None
        if self.shots:
            self.shots.mkdir(parents=True, exist_ok=True)
        self.processes = Processes()
        self.view_latencies = []
        self.mappings = {}  # "vexo" or "floor": resident KiB by mapping, a dict a run
        self.display_name = self.start_x_server()
        self.probe = Probe(self.display_name)

    def start_x_server(self):
        """Xvfb on a free display above 2000 (others run X servers side by side); it writes the
        number to the pipe once it accepts connections, or ends when the number is taken."""
        for _ in range(20):
            number = 2000 + random.SystemRandom().randrange(1, 30000)
            if Path(f"/tmp/.X11-unix/X{number}").exists() or Path(f"/tmp/.X{number}-lock").exists():
                continue
            read, write = os.pipe()
            xvfb = self.processes.start(["Xvfb", f":{number}", "-displayfd", str(write), "-screen", "0",
                                         "1280x1024x24", "-nolisten", "tcp", "-noreset"], pass_fds=(write,),
                                        stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                        stderr=subprocess.DEVNULL)
            os.close(write)
            # The number and its newline may come in two writes: the pipe stays open for both,
            # as Xvfb ends when it cannot write them.
            written, end = b"", time.monotonic() + DEADLINE
            while not written.endswith(b"\n") and select.select([read], [], [], max(0, end - time.monotonic()))[0]:
                chunk = os.read(read, 64)
                if not chunk:
                    break
                written += chunk
            os.close(read)
            if written.split() == [str(number).encode()] and xvfb.poll() is None:
                return f":{number}"
            self.processes.end(xvfb, patience=5)
        raise BenchFailure("no X server could be started")

    def close(self):
        self.processes.end_all()


def report(editor, floor, views):
    print(f"{'figure':42} | {'vexo: median [min-max]':24} | {'floor: median [min-max]':24} | vexo / floor")
    print("-" * 112)
    for row in ROWS:
        ratio = "-"
        if editor[row] and floor[row] and statistics.median(floor[row]) > 0:
            ratio = f"{statistics.median(editor[row]) / statistics.median(floor[row]):.2f}"
        print(f"{row:42} | {summary(editor[row]):24} | {summary(floor[row]):24} | {ratio}")
    for row, name in FLOOR_NAMES.items():
        print(f"floor of {row}: {name}")
    if views:
        ordered = sorted(views)
        p99 = ordered[max(0, math.ceil(0.99 * len(ordered)) - 1)]  # nearest rank
        print(f"Enter -> View over {len(views)} Views: median {statistics.median(views):.2f} ms, "
              f"99th percentile {p99:.2f} ms, worst five " + " ".join(f"{v:.2f}" for v in ordered[-5:]))
    for name, frames in NOMINAL_FRAMES.items():
        print(f"{name} animation nominal: {frames} frames x {FRAME_MS} ms = {frames * FRAME_MS} ms")


def report_mappings(mappings):
    """Resident memory by mapping after the keys sent one at a time, the median of the runs: where
    the editor's memory goes beyond the floor's."""
    def median(runs, name):
        return statistics.median(run.get(name, 0) for run in runs)
    editor, floor = mappings.get("vexo", []), mappings.get("floor", [])
    names = sorted({name for run in editor + floor for name in run},
                   key=lambda name: median(floor, name) - median(editor, name))
    print(f"\n{'resident by mapping (KiB, median)':42} | {'vexo':>8} | {'floor':>8} | difference")
    print("-" * 76)
    for name in names + ["all"]:
        if name == "all":
            vexo, bare = (statistics.median(sum(run.values()) for run in runs) for runs in (editor, floor))
        else:
            vexo, bare = median(editor, name), median(floor, name)
        if name == "all" or abs(vexo - bare) >= 16:
            print(f"{name[:42]:42} | {vexo:8.0f} | {bare:8.0f} | {vexo - bare:+8.0f}")
    print("(mappings within 16 KiB of the floor's left out)")


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("build", nargs="?", default="build/release")
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--views", type=int, default=20, help="Views, paint keys and full-frame keys a run")
    parser.add_argument("--idle", type=float, default=3.0, help="seconds of each idle measurement")
    parser.add_argument("--editor", help="the editor binary (default BUILD/vexo)")
    parser.add_argument("--shots", help="a folder for the screenshots the bench checks (PPM)")
    parser.add_argument("--seed", type=int, default=27)
    parser.add_argument("--mappings", action="store_true",
                        help="also print the resident memory of each mapping, vexo against the floor")
    parser.add_argument("--check", action="store_true", help="one short session of each, for the test")
    args = parser.parse_args()
    if args.check:
        args.runs, args.views, args.idle = 1, 2, 0
        global FLOOD
        FLOOD = 40

    # A termination signal ends the bench through its cleanup too.
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(143))
    rng = random.Random(args.seed)
    editor = {row: [] for row in ROWS}
    floor = {row: [] for row in ROWS}
    bench = None
    try:
        bench = Bench(args)
        for run in range(args.runs):
            print(f"run {run + 1} of {args.runs}", file=sys.stderr)
            run_editor(bench, args, editor, rng)
            run_floor(bench, args, floor, rng)
    except BenchFailure as failure:
        sys.exit(f"whole_process.py: {failure}")
    finally:
        if bench:
            bench.close()
    if args.check:
        print("whole_process.py --check: the window found, the prompt answered, every step drawn")
        return
    report(editor, floor, bench.view_latencies)
    if args.mappings:
        report_mappings(bench.mappings)


if __name__ == "__main__":
    main()
