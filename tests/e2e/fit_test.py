#!/usr/bin/env python3
"""fit_test.py TIDEWICK_EXE TIDEWICK_VIEW DEMO_PREFIX WORK_DIR — the real tidewick.exe with the
real GTK view under Wine, on a copy of the demo prefix, on a 1366x768 screen with a window
manager (run under tests/win/with-xvfb.sh with TIDEWICK_XVFB_SCREEN=1366x768x24). The view is
tapped (tap_view.py) so that the test can time the start-up and look into the page.

Covers: the window appears only once its page has loaded, already showing the program list; the
window's size, and its size maximised, within the work area; the newest log line fully visible in
both; the screen kept as WORK_DIR/fit-1366x768.png (and maximised, -maximised.png); closing the
window hides it to the tray, and the first time the tray icon gives its notice: remembered in the
settings file, and shown as Wine shows it, a balloon below its tray window (the screen kept as
WORK_DIR/tray-notice.png); a click on the tray icon shows the window again, already drawn
(tray-show.png); Ctrl+plus zooms the page, the zoom is there again after a restart, and Ctrl+0
puts it back.

fit_test.py --measure [--entries N] [--rounds R] TIDEWICK_EXE TIDEWICK_VIEW TIDEWICK_CMD DEMO_PREFIX
WORK_DIR times launch to the tray icon's window, to the main window, to the list drawn, against
`tidewick-cmd list_programs` alone in the same prefix, and prints the figures (no checks). Each
round starts from a stopped wineserver, or with --warm from a running one (a system that is up).

fit_test.py --keys [--entries N] [--rounds R] TIDEWICK_EXE TIDEWICK_VIEW DEMO_PREFIX WORK_DIR
times keystroke to paint in the GTK view over the demo programs and N more: real key presses
typed into the search field, then into a plain-markup baseline field in the same page (the page
benchmark's own functions, tests/page/support/key-timing.mjs), and prints the figures."""
import argparse
import itertools
import json
import os
import shutil
import socket
import statistics
import subprocess
import sys
import time
from pathlib import Path

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE.parent / "win"))
import winetest  # noqa: E402
import xdesk  # noqa: E402
import xwd_to_png  # noqa: E402

check = winetest.Checks("  ")

# Asks the page where the newest log line is against the log panel and the window.
FIT = """const lines = document.querySelectorAll('#log .log-line');
const last = lines.length ? lines[lines.length - 1].getBoundingClientRect() : null;
const log = document.getElementById('log').getBoundingClientRect();
const panel = document.getElementById('log-panel').getBoundingClientRect();
report({label: %s, viewport: {width: innerWidth, height: innerHeight},
  line: last && {top: last.top, bottom: last.bottom, text: lines[lines.length - 1].textContent},
  log: {top: log.top, bottom: log.bottom}, panel: {top: panel.top, bottom: panel.bottom}});"""

# The page benchmark's key-timing functions, for the asks that use them.
KEY_TIMING = (HERE.parent / "page" / "support" / "key-timing.mjs").read_text().replace(
    "export function", "function")

# Numbers the questions of every run of this test: a run's record is read from its start.
ASKED = itertools.count(1)


def work_area():
    """(x, y, width, height) of the first desktop's work area, as the window manager says."""
    out = subprocess.run(["xprop", "-root", "_NET_WORKAREA"], capture_output=True, text=True).stdout
    numbers = [int(n) for n in out.split("=", 1)[1].replace(",", " ").split()[:4]]
    return tuple(numbers)


def frame_geometry(window):
    """(x, y, width, height) of the window on the screen, from xwininfo."""
    out = subprocess.run(["xwininfo", "-id", window], capture_output=True, text=True).stdout
    fields = {}
    for line in out.splitlines():
        if ":" in line:
            key, value = line.strip().split(":", 1)
            fields[key] = value.strip()
    return (int(fields["Absolute upper-left X"]), int(fields["Absolute upper-left Y"]),
            int(fields["Width"]), int(fields["Height"]))


def distinct_colours(rows, area):
    """How many colours a screen (rows as screenshot gives them) has inside area (x, y, width,
    height), sampled every fourth pixel: a window the page has not drawn yet is one flat colour."""
    x0, y0, width, height = area
    return len({rows[y][3 * x:3 * x + 3] for y in range(y0 + 40, y0 + height - 40, 4)
                for x in range(x0 + 40, x0 + width - 40, 4)})


def visible_windows():
    """{window id: its name} of every window on the screen."""
    found = xdesk.xdotool("search", "--onlyvisible", "--name", ".*") or ""
    return {w: xdesk.xdotool("getwindowname", w) for w in found.split()}


def screenshot(path):
    raw = path.with_suffix(".xwd")
    subprocess.run(["xwd", "-root", "-silent", "-out", str(raw)], check=True, timeout=30)
    rows = xwd_to_png.convert(str(raw), str(path))
    raw.unlink()
    return rows


def add_entries(prefix, count):
    """`count` more per-user Uninstall entries, named like the page benchmark's programs (typing
    "tool" keeps about a tenth of them)."""
    first = ["Amber", "Birch", "Cobalt", "Drift", "Ember", "Fjord", "Granite", "Harbor", "Iris",
             "Juniper", "Kestrel", "Lumen", "Maple", "Nimbus", "Onyx", "Pine"]
    second = ["Studio", "Player", "Sync", "Editor", "Tool", "Runtime", "Viewer", "Manager",
              "Suite", "Client", "Driver", "Helper"]
    lines = ["Windows Registry Editor Version 5.00", ""]
    base = "HKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall"
    for i in range(count):
        name = f"{first[i % len(first)]} {second[(i * 7) % len(second)]} {1 + i % 37}"
        lines += [f"[{base}\\BenchEntry{i}]",
                  f'"DisplayName"="{name}"',
                  f'"Publisher"="Bench Publisher {i % 50}"',
                  f'"DisplayVersion"="1.{i % 7}.0"',
                  '"InstallDate"="20240115"',
                  f'"InstallLocation"="C:\\\\Program Files\\\\Bench {i}"',
                  f'"UninstallString"="\\"C:\\\\Program Files\\\\Bench {i}\\\\uninst.exe\\""',
                  f'"EstimatedSize"=dword:{1000 + i:08x}', ""]
    reg = prefix / "bench-entries.reg"
    reg.write_text("\r\n".join(lines), encoding="utf-16")
    winetest.reg_import(reg, prefix)


class Run:
    """tidewick.exe in a folder of its own beside the tapped view, on a prefix of its own."""

    def __init__(self, exe, view, root, prefix):
        self.root, self.prefix = root, prefix
        bin_dir = root / "bin"
        shutil.rmtree(bin_dir, ignore_errors=True)
        bin_dir.mkdir(parents=True)
        shutil.copy(exe, bin_dir / "tidewick.exe")
        tap = bin_dir / "tidewick-view"
        tap.write_text(f"#!/bin/sh\nexec python3 {HERE / 'tap_view.py'}\n")
        tap.chmod(0o755)
        self.record_path = root / "tap.jsonl"
        self.record_path.unlink(missing_ok=True)
        control_path = root / "tap.sock"
        control_path.unlink(missing_ok=True)
        self.listener = socket.socket(socket.AF_UNIX)
        self.listener.bind(str(control_path))
        self.listener.listen(1)
        self.control = None
        # The web view keeps the page's storage under the data folder: one of this test's own.
        self.env = dict(os.environ, TIDEWICK_WINEPREFIX=str(prefix), TIDEWICK_TAP_VIEW=str(view),
                        TIDEWICK_TAP_RECORD=str(self.record_path),
                        TIDEWICK_TAP_CONTROL=str(control_path),
                        XDG_DATA_HOME=str(root / "data"), XDG_CACHE_HOME=str(root / "cache"))
        self.started = time.time()
        self.process = subprocess.Popen(
            ["bash", str(winetest.WINE_RUN), str(bin_dir / "tidewick.exe")], env=self.env,
            stdout=open(root / "stdout.txt", "wb"), stderr=open(root / "stderr.txt", "wb"))

    def record(self):
        if not self.record_path.exists():
            return []
        text = self.record_path.read_text(errors="replace")
        return [json.loads(line) for line in text.split("\n")[:-1] if line.strip()]

    def wait_for(self, match, what, timeout=120):
        """The first record line `match` accepts; None (named in a failed check) after timeout."""
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            for line in self.record():
                if match(line):
                    return line
            if self.process.poll() is not None:
                break
            time.sleep(0.1)
        check(False, f"waited {timeout} s for {what}")
        return None

    def send(self, message):
        """A message to the view as if from tidewick.exe."""
        if self.control is None:
            self.listener.settimeout(30)
            self.control, _ = self.listener.accept()
        self.control.sendall((json.dumps(message) + "\n").encode())

    def ask(self, body, what, timeout=30, key_timing=False):
        """Runs `body` in the page (after the key-timing functions when asked); it ends by calling
        report(fields). The fields come back, or None after `timeout`, named in a failed check."""
        ask = next(ASKED)
        script = ("(() => {\n" + (KEY_TIMING if key_timing else "") +
                  "\nconst report = (fields) => window.__SHELL__.core.invoke('tap:report', "
                  f"Object.assign({{ask: {ask}}}, fields));\n" + body + "\n})()")
        self.send({"type": "eval", "window": "main", "script": script})
        return self.wait_for(lambda m: m.get("type") == "report" and m.get("ask") == ask, what,
                             timeout)

    def report(self, label, timeout=30):
        """The page's answer to FIT, asked now."""
        return self.ask(FIT % json.dumps(label), f"the page's report '{label}'", timeout)

    def stop(self):
        winetest.stop_wineserver(self.prefix)
        try:
            self.process.wait(timeout=30)
        except subprocess.TimeoutExpired:
            self.process.kill()
        self.listener.close()

    def stderr(self):
        return (self.root / "stderr.txt").read_bytes().decode("utf-8", "replace")

    def settings_text(self):
        user = winetest.wine_user(self.prefix)
        path = (self.prefix / "drive_c" / "users" / user / "AppData" / "Roaming" / "Tidewick"
                / "tidewick-settings.json")
        return path.read_text(errors="replace") if path.exists() else ""


def timings(run, timeout=180):
    """Seconds from launch to: the tray's window seen on the display (None if Wine shows none),
    the main window shown, the list drawn; and the rows drawn."""
    drawn = run.wait_for(lambda m: m.get("type") == "report" and m.get("what") == "drawn",
                         "the page to draw the program list", timeout)
    shown = next((m for m in run.record() if m.get("dir") == "host" and m.get("op") == "show"),
                 None)
    return {"window": shown and shown["t"] - run.started,
            "list": drawn and drawn["t"] - run.started,
            "rows": drawn and drawn.get("rows")}


ZOOM = "report({zoom: document.documentElement.style.zoom || '1', " \
       "stored: localStorage.getItem('tidewick.zoom')});"


def zoom_checks(run, window, args, work, prefix):
    """Ctrl+plus, then a restart, then Ctrl+0; the run in use at the end is returned."""
    xdesk.activate(window)
    subprocess.run(["xdotool", "key", "ctrl+plus"], timeout=10)
    time.sleep(0.5)
    zoomed = run.ask(ZOOM, "the page's zoom")
    check(zoomed is not None and zoomed["zoom"] == "1.1" and zoomed["stored"] == "1.1",
          f"Ctrl+plus zooms the page one step and remembers it: {zoomed}")
    run.stop()
    run = Run(Path(args.exe), Path(args.view), work, prefix)
    timings(run)
    again = run.ask(ZOOM, "the page's zoom after a restart")
    check(again is not None and again["zoom"] == "1.1",
          f"the next start opens at the remembered zoom: {again}")
    window, _ = xdesk.find_window("Tidewick", 30)
    if window is not None:
        xdesk.activate(window)
        subprocess.run(["xdotool", "key", "ctrl+0"], timeout=10)
        time.sleep(0.5)
        reset = run.ask(ZOOM, "the page's zoom after Ctrl+0")
        check(reset is not None and reset["zoom"] == "1" and reset["stored"] is None,
              f"Ctrl+0 puts the zoom back to 100% and forgets it: {reset}")
    return run


def fit_checks(args):
    work = Path(args.work).resolve()
    work.mkdir(parents=True, exist_ok=True)
    for storage in ("data", "cache"):
        shutil.rmtree(work / storage, ignore_errors=True)
    desktop = xdesk.Desktop()
    prefix = winetest.fresh_copy(Path(args.demo), work / "prefix")
    run = None
    try:
        run = Run(Path(args.exe), Path(args.view), work, prefix)
        found = timings(run)
        record = run.record()
        loaded = next((m for m in record if m.get("type") == "page-load"
                       and m.get("phase") == "finished"), None)
        shown = next((m for m in record if m.get("dir") == "host" and m.get("op") == "show"), None)
        created = next((m for m in record if m.get("type") == "create-window"), None)
        check(created is not None and created.get("visible") is False,
              f"the window is made hidden: {created}")
        check(loaded is not None and shown is not None and shown["t"] >= loaded["t"],
              f"shown only once its page has loaded (loaded {loaded and loaded['t']}, shown "
              f"{shown and shown['t']})")
        print(f"  launch to window {found['window']:.2f} s, to list drawn {found['list']:.2f} s "
              f"({found['rows']} rows)" if found["list"] and found["window"] else "  no timings")
        window, _ = xdesk.find_window("Tidewick", 30)
        if not check(window is not None, "Tidewick's window is on the screen"):
            print(run.stderr()[-3000:])
            return check.finish()
        area = work_area()
        time.sleep(1)
        for state in ("normal", "maximised"):
            if state == "maximised":
                run.send({"type": "window", "window": "main", "op": "maximize"})
                time.sleep(2)
            x, y, width, height = frame_geometry(window)
            check(width <= area[2] and height <= area[3],
                  f"{state}: the window ({width}x{height}) fits the work area "
                  f"({area[2]}x{area[3]})")
            check(y >= area[1] and y + height <= area[1] + area[3],
                  f"{state}: the window's bottom edge ({y + height}) is on the work area")
            report = run.report(state)
            if report:
                line, log = report.get("line"), report["log"]
                bottom = min(log["bottom"], report["viewport"]["height"])
                check(line is not None and line["top"] >= log["top"] and line["bottom"] <= bottom,
                      f"{state}: the newest log line is wholly visible: {report}")
            shot = work / ("fit-1366x768.png" if state == "normal" else
                           "fit-1366x768-maximised.png")
            screenshot(shot)
            print(f"  screen kept: {shot}")
        # Closing hides to the tray; the first time, the tray icon says so.
        before = visible_windows()
        xdesk.activate(window)
        subprocess.run(["xdotool", "key", "alt+F4"], timeout=10)
        deadline = time.monotonic() + 30
        while time.monotonic() < deadline and '"trayNoticeShown": true' not in run.settings_text():
            time.sleep(0.2)
        check('"trayNoticeShown": true' in run.settings_text(),
              f"the first hide to the tray is remembered: {run.settings_text()}")
        check(run.process.poll() is None, "Tidewick still runs in the tray")
        hidden = run.wait_for(lambda m: m.get("dir") == "host" and m.get("op") == "hide",
                              "the window to be hidden", 15)
        check(hidden is not None, "the close hid the window")
        # The notice: Wine's tray draws it as a balloon, a window without a name pointing at the
        # icon from just below, two seconds after it is asked for.
        tray, _ = xdesk.find_window("Wine System Tray", 10)
        balloon = None
        deadline = time.monotonic() + 10
        while tray is not None and balloon is None and time.monotonic() < deadline:
            _, tray_y, _, tray_height = frame_geometry(tray)
            balloon = next((w for w, name in visible_windows().items()
                            if w not in before and not name
                            and abs(frame_geometry(w)[1] - (tray_y + tray_height)) < 100), None)
            time.sleep(0.2)
        check(balloon is not None, "the tray's balloon with the notice appeared within 10 s "
              f"(the tray's window: {tray})")
        screenshot(work / "tray-notice.png")
        print(f"  screen after the first hide kept: {work / 'tray-notice.png'}")
        # A click on the tray icon (at the left of the tray's window, above the balloon) shows
        # the window again, already drawn: the first screen after the show has the table.
        if tray is not None:
            tray_x, tray_y, _, _ = frame_geometry(tray)
            clicked = time.time()
            subprocess.run(["xdotool", "mousemove", str(tray_x + 8), str(tray_y + 4), "click",
                            "1"], timeout=10)
            shown = run.wait_for(lambda m: m.get("dir") == "host" and m.get("op") == "show"
                                 and m["t"] > clicked,
                                 "the tray icon's click to show the window", 15)
            if check(shown is not None, "a click on the tray icon showed the window"):
                screen = screenshot(work / "tray-show.png")
                colours = distinct_colours(screen, frame_geometry(window))
                check(colours >= 50, f"the window shown from the tray is drawn at once "
                      f"({colours} colours in it; a blank window has one or two)")
                print(f"  screen of the show from the tray kept: {work / 'tray-show.png'}")
        # Ctrl+plus zooms the page in the GTK view, and the next start opens at that zoom.
        run = zoom_checks(run, window, args, work, prefix)
    finally:
        if run is not None:
            run.stop()
        desktop.stop()
    return check.finish()


# The steps of a start-up, each the first record line that matches, timed from launch.
PHASES = {
    "view started by the host": lambda m: m.get("type") == "host-connected",
    "window made": lambda m: m.get("type") == "create-window",
    "page load started": lambda m: m.get("type") == "page-load" and m.get("phase") == "started",
    "page loaded": lambda m: m.get("type") == "page-load" and m.get("phase") == "finished",
    "list asked": lambda m: m.get("command") == "list_programs" and m.get("type") == "invoke",
    "list answered": lambda m: m.get("type") == "invoke-result" and isinstance(m.get("value"), list),
}


def phases(run):
    record = run.record()
    found = {}
    for name, match in PHASES.items():
        line = next((m for m in record if match(m)), None)
        found[name] = line and line["t"] - run.started
    return found


def warm_up(prefix):
    """Starts the prefix's server with a program that ends at once: the system is up, as on a PC
    that has been running for a while (the server stays for a few seconds after it)."""
    winetest.run("cmd", "/c", "exit", prefix=prefix)


def measure(args):
    """Launch to list drawn, rounds alternating with tidewick-cmd list_programs alone."""
    work = Path(args.work).resolve()
    work.mkdir(parents=True, exist_ok=True)
    desktop = xdesk.Desktop()
    prefix = winetest.fresh_copy(Path(args.demo), work / "prefix")
    results = {"cmd": [], "window": [], "list": [], "tray": []}
    rows = None
    try:
        if args.entries:
            add_entries(prefix, args.entries)
        winetest.stop_wineserver(prefix)
        for _ in range(args.rounds):
            if args.warm:
                warm_up(prefix)
            began = time.time()
            listed = winetest.run(args.cmd, "list_programs", '{"showSystem": false}',
                                  prefix=prefix)
            results["cmd"].append(time.time() - began)
            if listed.status != 0:
                print(listed.err[-2000:])
            winetest.stop_wineserver(prefix)
            if args.warm:
                warm_up(prefix)
            run = Run(Path(args.exe), Path(args.view), work, prefix)
            tray_seen = None
            found = {"window": None, "list": None, "rows": None}
            try:
                # The tray: Wine's own tray window, when it has one for the icon.
                deadline = time.monotonic() + 60
                while time.monotonic() < deadline and tray_seen is None:
                    if xdesk.xdotool("search", "--onlyvisible", "--name", "^Wine System Tray$"):
                        tray_seen = time.time() - run.started
                    elif any(m.get("what") == "drawn" for m in run.record()):
                        break
                    time.sleep(0.05)
                found = timings(run)
                for name, at in phases(run).items():
                    results.setdefault(name, []).append(at)
            finally:
                run.stop()
            results["window"].append(found["window"])
            results["list"].append(found["list"])
            results["tray"].append(tray_seen)
            rows = found["rows"]
    finally:
        desktop.stop()

    def median(values):
        values = [v for v in values if v is not None]
        return f"{statistics.median(values):.2f} s" if values else "n/a"

    print(f"rows drawn: {rows}; rounds: {args.rounds}; "
          f"{'system already running' if args.warm else 'from a stopped wineserver'}")
    for key, name in (("cmd", "tidewick-cmd list_programs alone"), ("tray", "launch to tray"),
                      ("window", "launch to window shown"), ("list", "launch to list drawn"),
                      *((key, f"  launch to {key}") for key in PHASES)):
        print(f"  {name}: median {median(results.get(key, []))}  "
              f"({', '.join('-' if v is None else f'{v:.2f}' for v in results.get(key, []))})")
    return 0


# What the page benchmark types: "tool", then erased.
KEYS = ["t", "o", "o", "l", "BackSpace", "BackSpace", "BackSpace", "BackSpace"]


def type_and_time(run, field, rounds):
    """Real key presses (through the X server, GTK and the web view) typed into `field`, each
    timed in the page from its event to the paint after it; the report line of their figures."""
    run.ask(f"watchKeys({json.dumps(field)}); document.getElementById({json.dumps(field)})"
            ".focus(); report({});", f"the page to watch the keys of #{field}", key_timing=True)
    pressed = 0
    for _ in range(rounds):
        for key in KEYS:
            xdesk.xdotool("key", key)
            pressed += 1
            # One key at a time: each is timed to its own paint. Asked after a pause, so that the
            # question does not queue in front of the paint being timed.
            time.sleep(0.3)
            deadline = time.monotonic() + 15
            while True:
                seen = run.ask("report({n: window.__keyTimes.length});", "the key count")
                if seen is None or seen["n"] >= pressed or time.monotonic() > deadline:
                    break
                time.sleep(0.1)
            if not check(seen is not None and seen["n"] >= pressed,
                         f"key {pressed} ({key}) into #{field} was painted within 15 s"):
                return None
    figures = run.ask("report({line: keyLine('  ' + " + json.dumps(field) + ", "
                      "keyFigures(window.__keyTimes))});", "the key figures", key_timing=True)
    return figures and figures["line"]


def keys(args):
    """Keystroke to paint in the GTK view over the list with `args.entries` more programs: the
    page's search field, then a plain-markup baseline field in the same page."""
    work = Path(args.work).resolve()
    work.mkdir(parents=True, exist_ok=True)
    desktop = xdesk.Desktop()
    prefix = winetest.fresh_copy(Path(args.demo), work / "prefix")
    run = None
    try:
        add_entries(prefix, args.entries)
        winetest.stop_wineserver(prefix)
        run = Run(Path(args.exe), Path(args.view), work, prefix)
        drawn = timings(run)
        window, _ = xdesk.find_window("Tidewick", 30)
        if not check(window is not None and drawn["list"] is not None,
                     "Tidewick's window shows the list"):
            return check.finish()
        xdesk.activate(window)
        count = run.ask("report({n: document.getElementById('count-label').textContent});",
                        "the program count")
        lines = [type_and_time(run, "search", args.rounds)]
        run.ask("import(new URL('main.js', location.href).href).then((m) => {"
                " addBaselineField(m.visiblePrograms()); report({}); });",
                "the baseline field", key_timing=True)
        lines.append(type_and_time(run, "bench-search", args.rounds))
        print(f"keystroke to paint in the GTK view, typing \"tool\" and erasing it "
              f"({count and count['n']}; one frame is 16.7 ms)")
        for line in lines:
            print(line)
    finally:
        if run is not None:
            run.stop()
        desktop.stop()
    return check.finish()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--measure", action="store_true")
    parser.add_argument("--entries", type=int, default=0)
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--warm", action="store_true")
    parser.add_argument("--keys", action="store_true")
    parser.add_argument("exe")
    parser.add_argument("view")
    parser.add_argument("rest", nargs="+")
    args = parser.parse_args()
    if args.keys:
        args.demo, args.work = args.rest
        return keys(args)
    if args.measure:
        args.cmd, args.demo, args.work = args.rest
        return measure(args)
    args.demo, args.work = args.rest
    return fit_checks(args)


if __name__ == "__main__":
    sys.exit(main())
