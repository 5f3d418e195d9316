#!/usr/bin/env python3
"""The whole editor process against the floor, a bare SDL window (bench/bare_window.cpp).

    bench/whole_process.py [--runs 5] [--views 20] [--idle 5] [BUILD_DIR]

Starts its own Xvfb and runs, interleaved, RUNS sessions of the editor and of
the bare window, both with VEXO_PRESENT_LOG=1: each present and each key taken
off the window's queue is then a line with its CLOCK_MONOTONIC time on standard
error, the same clock as time.monotonic_ns() here. Keys are sent with xdotool.
It prints medians, minima and maxima and the editor's figure over the floor's:

- first frame: exec to the first present;
- resident memory: VmHWM at the end of the session;
- idle CPU over IDLE seconds at the menu and in the editor;
- Enter -> View: from the Enter key of the record number to the next present
  (VIEWS Views a run, and their 99th percentile over all runs);
- paint key -> frame: a paint key in the editor to its present;
- 5,000 keys: from the first key of 5,000 typed editor keys to the present
  after the last;
- the title, closing and wipe animations: from the present of their first
  frame to the end of the hold of their last (31, 91 and 80 frames of 6 ms).

Run by hand; ./test does not run it. BUILD_DIR defaults to build/release.
"""

import argparse
import math
import os
import random
import shutil
import statistics
import subprocess
import sys
import tempfile
import time
from pathlib import Path

DEADLINE = 30.0
FLOOD_KEYS = "ijkl12345678"
NOMINAL_FRAMES = {"title": 31, "closing": 91, "wipe": 80}
FRAME_MS = 6


class Session:
    """One program in its own folder, with its log of presents and keys."""

    def __init__(self, program, folder, title, display):
        self.folder = folder
        self.log_path = folder / "present.log"
        env = dict(os.environ, VEXO_PRESENT_LOG="1", DISPLAY=display)
        self.log = open(self.log_path, "w")
        self.started = time.monotonic_ns()
        self.process = subprocess.Popen([str(program)], cwd=folder, env=env, stderr=self.log,
                                        stdout=subprocess.DEVNULL)
        self.keys_sent = 0
        self.window = self.wait_for(lambda: self.find_window(title), "the window")

    def find_window(self, title):
        found = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", f"^{title}$"],
                               capture_output=True, text=True, env=dict(os.environ, DISPLAY=self.display_name()))
        return found.stdout.split()[0] if found.returncode == 0 and found.stdout.split() else None

    def display_name(self):
        return os.environ["BENCH_DISPLAY"]

    def wait_for(self, condition, what):
        deadline = time.monotonic() + DEADLINE
        while time.monotonic() < deadline:
            if self.process.poll() is not None:
                sys.exit(f"the program ended early while waiting for {what}")
            value = condition()
            if value:
                return value
            time.sleep(0.002)
        sys.exit(f"timed out waiting for {what}")

    def lines(self):
        self.log.flush()
        entries = []
        for line in self.log_path.read_text().splitlines():
            parts = line.split()
            if parts and parts[-1].isdigit():
                entries.append((" ".join(parts[:-1]), int(parts[-1])))
        return entries

    def keys(self, *keysyms):
        subprocess.run(["xdotool", "key", "--window", self.window, *keysyms], check=True,
                       env=dict(os.environ, DISPLAY=self.display_name()))
        self.keys_sent += len(keysyms)

    def type(self, text):
        subprocess.run(["xdotool", "type", "--delay", "0", "--window", self.window, text], check=True,
                       env=dict(os.environ, DISPLAY=self.display_name()))
        self.keys_sent += len(text)

    def settled(self):
        """Every key sent was taken and a frame was presented for a key wait after the last."""
        entries = self.lines()
        keys = [t for kind, t in entries if kind == "key"]
        if len(keys) < self.keys_sent:
            return None
        last_key = keys[-1] if keys else 0
        waits = [t for kind, t in entries if kind == "present wait" and t > last_key]
        return (last_key, waits[0], entries) if waits else None

    def settle(self):
        return self.wait_for(self.settled, "the program to wait for a key")

    def menu_shown(self):
        """The first key wait after the title animation."""
        entries = self.lines()
        held = [t for kind, t in entries if kind == "held"]
        return held and any(kind == "present wait" and t > held[-1] for kind, t in entries)

    def wait_for_menu(self):
        self.wait_for(self.menu_shown, "the main menu")

    def cpu_seconds(self):
        fields = Path(f"/proc/{self.process.pid}/stat").read_text().rsplit(")", 1)[1].split()
        return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")

    def idle_cpu(self, seconds):
        before = self.cpu_seconds()
        time.sleep(seconds)
        return 100.0 * (self.cpu_seconds() - before) / seconds

    def peak_memory_mib(self):
        for line in Path(f"/proc/{self.process.pid}/status").read_text().splitlines():
            if line.startswith("VmHWM:"):
                return int(line.split()[1]) / 1024
        return float("nan")

    def first_present(self):
        return self.wait_for(lambda: next((t for kind, t in self.lines() if kind.startswith("present")), None),
                             "the first frame")

    def finish(self):
        # SDL turns SIGTERM into a close request: both programs end as when their window is closed.
        self.process.terminate()
        try:
            self.process.wait(timeout=DEADLINE)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()
        self.log.close()


def animations(entries):
    """Durations in ms of the animations: runs of held frames between keys,
    each from the present of its first frame to the end of its last hold."""
    found = {name: [] for name in NOMINAL_FRAMES}
    run = []  # end of each hold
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


def measure_flood_and_rest(session, args, results):
    """5,000 keys typed at once until their last frame, then the idle CPU and the peak memory."""
    flood = "".join(random.choice(FLOOD_KEYS) for _ in range(5000))
    before = len([1 for kind, _ in session.lines() if kind == "key"])
    session.type(flood)
    _, drawn, entries = session.settle()
    first = [t for kind, t in entries if kind == "key"][before]
    results["5,000 keys (s)"].append((drawn - first) / 1e9)
    results["idle CPU, editor (%)"].append(session.idle_cpu(args.idle))
    results["resident memory (MiB)"].append(session.peak_memory_mib())


def run_editor(build, display, args, results, view_latencies):
    folder = Path(tempfile.mkdtemp(prefix="vexo-bench."))
    try:
        subprocess.run([str(build / "vexo-demo"), str(folder / "kaodata.dat")], check=True, capture_output=True)
        session = Session(build / "vexo", folder, "Vexo Photo Editer V1.0", display)
        results["first frame (ms)"].append((session.first_present() - session.started) / 1e6)
        session.wait_for_menu()
        results["idle CPU, menu (%)"].append(session.idle_cpu(args.idle))
        for view in range(args.views):
            session.keys("1")
            session.settle()
            session.type(str(random.randint(1, 307)))
            session.settle()
            session.keys("Return")
            enter, drawn, _ = session.settle()
            view_latencies.append((drawn - enter) / 1e6)
            session.keys("space")
            session.settle()
        session.keys("2")
        session.settle()
        session.type("y")
        session.settle()
        paint = []
        for k in range(args.views):
            session.type(random.choice("12345678"))
            pressed, drawn, _ = session.settle()
            paint.append((drawn - pressed) / 1e6)
            session.type("l")
            session.settle()
        results["paint key -> frame (ms)"].append(statistics.median(paint))
        measure_flood_and_rest(session, args, results)
        for name, durations in animations(session.lines()).items():
            if durations:
                results[f"{name} animation (ms)"].append(statistics.median(durations))
        results["Enter -> View (ms)"].append(statistics.median(view_latencies[-args.views:]))
        session.finish()
    finally:
        shutil.rmtree(folder, ignore_errors=True)


def run_floor(build, display, args, results):
    folder = Path(tempfile.mkdtemp(prefix="vexo-bench-floor."))
    try:
        session = Session(build / "bare_window", folder, "bare window", display)
        results["first frame (ms)"].append((session.first_present() - session.started) / 1e6)
        session.settle()
        results["idle CPU, menu (%)"].append(session.idle_cpu(args.idle))
        paint = []
        for _ in range(args.views):
            session.type(random.choice("12345678"))
            pressed, drawn, _ = session.settle()
            paint.append((drawn - pressed) / 1e6)
        results["paint key -> frame (ms)"].append(statistics.median(paint))
        measure_flood_and_rest(session, args, results)
        session.finish()
    finally:
        shutil.rmtree(folder, ignore_errors=True)


ROWS = ["first frame (ms)", "resident memory (MiB)", "idle CPU, menu (%)", "idle CPU, editor (%)",
        "Enter -> View (ms)", "paint key -> frame (ms)", "5,000 keys (s)", "title animation (ms)",
        "closing animation (ms)", "wipe animation (ms)"]


def summary(values):
    if not values:
        return "-"
    return f"{statistics.median(values):.2f} [{min(values):.2f}-{max(values):.2f}]"


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("build", nargs="?", default="build/release")
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--views", type=int, default=20, help="Views and paint keys a run")
    parser.add_argument("--idle", type=float, default=5.0, help="seconds of each idle measurement")
    parser.add_argument("--editor", help="the editor binary (default BUILD/vexo)")
    args = parser.parse_args()
    build = Path(args.build).resolve()

    display_pipe_read, display_pipe_write = os.pipe()
    xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(display_pipe_write), "-screen", "0", "1280x1024x24",
                             "-nolisten", "tcp"], pass_fds=(display_pipe_write,), stderr=subprocess.DEVNULL)
    os.close(display_pipe_write)
    display = ":" + os.read(display_pipe_read, 64).decode().split()[0]
    os.environ["BENCH_DISPLAY"] = display
    editor_build = build
    if args.editor:
        editor_build = Path(tempfile.mkdtemp(prefix="vexo-bench-editor."))
        (editor_build / "vexo").symlink_to(Path(args.editor).resolve())
        (editor_build / "vexo-demo").symlink_to(build / "vexo-demo")

    editor = {row: [] for row in ROWS}
    floor = {row: [] for row in ROWS}
    views = []
    try:
        for run in range(args.runs):
            print(f"run {run + 1} of {args.runs}", file=sys.stderr)
            run_editor(editor_build, display, args, editor, views)
            run_floor(build, display, args, floor)
    finally:
        xvfb.terminate()
        xvfb.wait()

    print(f"{'figure':26} | {'vexo: median [min-max]':28} | {'floor: median [min-max]':28} | vexo / floor")
    print("-" * 100)
    for row in ROWS:
        ratio = "-"
        if editor[row] and floor[row] and statistics.median(floor[row]) > 0:
            ratio = f"{statistics.median(editor[row]) / statistics.median(floor[row]):.2f}"
        print(f"{row:26} | {summary(editor[row]):28} | {summary(floor[row]):28} | {ratio}")
    if views:
        ordered = sorted(views)
        p99 = ordered[max(0, math.ceil(0.99 * len(ordered)) - 1)]  # nearest rank
        print(f"Enter -> View over {len(views)} Views: median {statistics.median(views):.2f} ms, "
              f"99th percentile {p99:.2f} ms, worst five " + " ".join(f"{v:.2f}" for v in ordered[-5:]))
    for name, frames in NOMINAL_FRAMES.items():
        print(f"{name} animation nominal: {frames} frames x {FRAME_MS} ms = {frames * FRAME_MS} ms")


if __name__ == "__main__":
    main()
