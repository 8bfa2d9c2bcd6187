#!/usr/bin/env python3
"""app_test.py TIDEWICK_EXE DEMO_PREFIX WORK_DIR NO_STDERR_LAUNCH_EXE — the real tidewick.exe
under Wine, on a copy of the demo prefix, driven through a view on its channel (relay_view.py
stands where tidewick-view would, and this test answers for the page and the window). Run under
an Xvfb of its own.

Covers: the main window as configured (hidden, 1153x794 and no smaller, made frameless), the
app origin's assets and fallbacks, one first show, program and settings commands from the page,
a refused window operation, a close that hides, a second launch that shows the window and ends,
an uninstall batch reported live, a view that dies and is replaced on the next show (the
saved opacity applied again), --start-minimised with a saved opacity of 0.5 and always-on-top
reaching the window as window operations, and a settings file that cannot be read stopping
start-up with status 101 (its reason on standard error, or, started without one by
no_stderr_launch.exe, in the log file), and a batch the user steps into (with a window manager
on the display): a hung uninstaller skipped with its copy, "Show it" raising the window an
uninstaller waits in above another program's, "Stop after this one" while it waits, and the
click on its Remove button that lets it finish."""
import base64
import json
import os
import queue
import re
import shutil
import socket
import subprocess
import sys
import threading
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent.parent / "win"))
import winetest  # noqa: E402
import xdesk  # noqa: E402

# Run as a script, from its arguments; a test that imports this one sets EXE, DEMO and WORK.
if __name__ == "__main__":
    EXE, DEMO, WORK = Path(sys.argv[1]), Path(sys.argv[2]), Path(sys.argv[3])
    NO_STDERR_LAUNCH = Path(sys.argv[4])
PAGE = Path(__file__).resolve().parent.parent.parent / "page"
UNINSTALL = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall"
KODIAK = f"HKLM\\{UNINSTALL}\\KodiakTunes"
check = winetest.Checks("  ")


class View:
    """One connection of the test view: the messages tidewick.exe sent, and a way to answer."""

    def __init__(self, conn):
        self.conn = conn
        self.inbox = queue.Queue()
        self.seen = []
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        buffer = b""
        while True:
            try:
                data = self.conn.recv(1 << 16)
            except OSError:
                data = b""
            if not data:
                self.inbox.put(None)
                return
            buffer += data
            while b"\n" in buffer:
                line, buffer = buffer.split(b"\n", 1)
                if line.strip():
                    self.inbox.put(json.loads(line))

    def send(self, message):
        self.conn.sendall((json.dumps(message) + "\n").encode())

    def expect(self, match, timeout=30):
        """The first message (seen before or arriving within `timeout`) that `match` accepts."""
        for message in self.seen:
            if match(message):
                self.seen.remove(message)
                return message
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            try:
                message = self.inbox.get(timeout=max(0.05, deadline - time.monotonic()))
            except queue.Empty:
                break
            if message is None:
                return None
            if match(message):
                return message
            self.seen.append(message)
        return None

    def drain(self, seconds):
        """Every message of the next `seconds`, kept for later expect() calls too."""
        deadline = time.monotonic() + seconds
        while time.monotonic() < deadline:
            try:
                message = self.inbox.get(timeout=max(0.05, deadline - time.monotonic()))
            except queue.Empty:
                break
            if message is not None:
                self.seen.append(message)
        return list(self.seen)

    def call(self, command, args=None, callback=[100], timeout=60):
        callback[0] += 1
        number = callback[0]
        self.send({"type": "invoke", "window": "main", "callback": number, "command": command,
                   "args": args or {}})
        return self.expect(lambda m: m.get("type") == "invoke-result"
                           and m.get("callback") == number, timeout)

    def asset(self, path, number):
        self.send({"type": "asset-request", "id": number, "window": "main", "path": path})
        return self.expect(lambda m: m.get("type") == "asset" and m.get("id") == number)


def window_op(op):
    return lambda m: m.get("type") == "window" and m.get("window") == "main" and m.get("op") == op


class Tidewick:
    """tidewick.exe in its own folder beside the test view, on a prefix of its own."""

    def __init__(self, name):
        self.root = WORK / name
        self.prefix = self.root / "prefix"
        # An earlier run's copy goes with its server (fresh_copy), and the copy is taken only
        # once the demo prefix's own server has saved its registry and ended.
        if self.prefix.exists():
            winetest.stop_wineserver(self.prefix)
        shutil.rmtree(self.root, ignore_errors=True)
        (self.root / "bin").mkdir(parents=True)
        winetest.fresh_copy(DEMO, self.prefix)
        shutil.copy(EXE, self.root / "bin" / "tidewick.exe")
        view = self.root / "bin" / "tidewick-view"
        view.write_text(f"#!/bin/sh\nexec python3 {Path(__file__).resolve().parent}/relay_view.py\n")
        view.chmod(0o755)
        self.socket_path = self.root / "relay.sock"
        self.listener = socket.socket(socket.AF_UNIX)
        self.listener.bind(str(self.socket_path))
        self.listener.listen(4)
        os.environ["TIDEWICK_E2E_RELAY"] = str(self.socket_path)
        self.process = None

    def launch(self, *args):
        # Output goes to files: Wine's own processes may hold a pipe open past the program.
        self.process = subprocess.Popen(
            ["bash", str(winetest.WINE_RUN), str(self.root / "bin" / "tidewick.exe"), *args],
            env=dict(os.environ, TIDEWICK_WINEPREFIX=str(self.prefix)),
            stdout=open(self.root / "stdout.txt", "wb"), stderr=open(self.root / "stderr.txt", "wb"))
        return self.process

    def run_again(self, *args, timeout=60):
        return winetest.run(self.root / "bin" / "tidewick.exe", *args, prefix=self.prefix,
                            timeout=timeout)

    def next_view(self, timeout=90):
        self.listener.settimeout(timeout)
        try:
            conn, _ = self.listener.accept()
        except socket.timeout:
            return None
        return View(conn)

    def alive(self):
        return self.process is not None and self.process.poll() is None

    def stop(self):
        winetest.stop_wineserver(self.prefix)
        if self.process is not None:
            try:
                self.process.wait(timeout=30)
            except subprocess.TimeoutExpired:
                self.process.kill()
        self.listener.close()

    def stderr(self):
        path = self.root / "stderr.txt"
        return path.read_bytes().decode("utf-8", "replace") if path.exists() else ""

    def settings_file(self):
        user = winetest.wine_user(self.prefix)
        return (self.prefix / "drive_c" / "users" / user / "AppData" / "Roaming" / "Tidewick"
                / "tidewick-settings.json")

    def log_file(self):
        user = winetest.wine_user(self.prefix)
        return (self.prefix / "drive_c" / "users" / user / "AppData" / "Local" / "Tidewick"
                / "logs" / "tidewick.log")


def the_running_program():
    print("the program, shown by a view on its channel")
    app = Tidewick("main")
    app.launch()
    view = app.next_view()
    if not check(view is not None, "the view was started and connected"):
        app.stop()
        print(app.stderr()[-3000:])
        return

    created = view.expect(lambda m: m.get("type") == "create-window")
    if check(created is not None, "the main window is created"):
        check(created["window"] == "main" and created["page"] == "index.html",
              f"label main on index.html: {created}")
        check((created["width"], created["height"]) == (1153, 794), "initial size 1153x794")
        check(created["minSize"] == {"width": 1153, "height": 794}, "no smaller than 1153x794")
        if created["decorations"]:
            check(view.expect(lambda m: window_op("set-decorations")(m) and m["value"] is False)
                  is not None, "decorations turned off during set-up")

    index = view.asset("/", 1)
    html = (PAGE / "index.html").read_bytes()
    check(index and index["status"] == 200 and index["contentType"].startswith("text/html")
          and base64.b64decode(index["body"]) == html, "/ serves index.html")
    fallback = view.asset("/nothing-here", 2)
    check(fallback and fallback["status"] == 200 and base64.b64decode(fallback["body"]) == html,
          "an unknown path serves index.html")
    css = view.asset("/vendor/shared-styles/tokens.css", 3)
    check(css and css["contentType"].startswith("text/css") and base64.b64decode(css["body"])
          == (PAGE / "vendor/shared-styles/tokens.css").read_bytes(), "a style sheet as text/css")

    view.send({"type": "page-load", "window": "main", "phase": "finished",
               "url": "tidewick://app/index.html"})
    shown_at_creation = created is not None and created["visible"]
    later = view.drain(4)
    shows = [m for m in later if window_op("show")(m)]
    check(len(shows) + (1 if shown_at_creation else 0) == 1,
          f"shown exactly once at start (created visible: {shown_at_creation}, shows: {len(shows)})")
    view.seen.clear()

    programs = view.call("list_programs", {"showSystem": False})
    names = [p["displayName"] for p in programs["value"]] if programs and programs["ok"] else []
    check("Kodiak Tunes" in names and "Thimbleweed Garden Planner" in names,
          f"list_programs answers the demo programs: {names}")
    check(all(list(p) == ["id", "displayName", "publisher", "displayVersion", "installDate",
                          "installLocation", "uninstallString", "quietUninstallString",
                          "estimatedSizeKb", "windowsInstaller", "systemComponent", "protected",
                          "hive", "category", "runsUnelevated"]
              for p in programs["value"]) if programs else False,
          "each program has its fifteen keys in order")
    # The size probe the page starts: only programs of its last list are measured, by the folder
    # the list gave; an id the list never gave, or a listed id with another folder, is not.
    unsized = [p for p in programs["value"] if p["estimatedSizeKb"] is None
               and p["installLocation"]] if programs and programs["ok"] else []
    check(unsized, "a listed program without a registry size")
    if unsized:
        listed = unsized[0]
        other_folder = unsized[1]["installLocation"] if len(unsized) > 1 else "C:\\Program Files"
        items = [{"id": "planted", "installLocation": listed["installLocation"]},
                 {"id": listed["id"], "installLocation": other_folder,
                  "uninstallString": listed["uninstallString"]},
                 {"id": listed["id"], "installLocation": listed["installLocation"],
                  "uninstallString": listed["uninstallString"]}]
        started = view.call("probe_missing_sizes", {"items": items})
        check(started and started["ok"] and started["value"] is None,
              f"probe_missing_sizes answers null: {started}")
        done = view.expect(lambda m: m.get("type") == "emit"
                           and m.get("event") == "program-size-finished", 90)
        check(done is not None, "program-size-finished arrives within 90 s")
        sizes = [m for m in view.seen if m.get("type") == "emit" and m["event"] == "program-size"]
        for m in sizes:
            view.seen.remove(m)
        measured = [m["payload"]["id"] for m in sizes]
        check(measured == [listed["id"]] and sizes[0]["payload"]["estimatedSizeKb"] > 0,
              f"only the listed program by its listed folder is measured: {sizes}")

    refused = view.call("window:hide")
    check(refused and refused["ok"] is False
          and refused["error"] == "window:hide not allowed on window main",
          f"window:hide is refused: {refused}")
    for operation in ("event:emit", "app:version"):
        refused = view.call(operation, {"event": "uninstall-finished", "payload": None})
        check(refused and refused["ok"] is False
              and refused["error"] == f"{operation} not allowed on window main",
              f"{operation} is refused: {refused}")
    settings = view.call("settings_get")
    check(settings and settings["ok"] and settings["value"]["startMinimised"] is False,
          f"settings_get: {settings}")
    check(app.settings_file().is_file(), "the settings file was written on the first start")
    # Start Minimised also starts Tidewick with Windows: the program's own logon task.
    task = app.prefix / "drive_c" / "windows" / "system32" / "tasks" / "Tidewick"
    view.call("settings_set", {"partial": {"startMinimised": True}})
    check(task.is_file(), "startMinimised registers the logon task")
    view.call("settings_set", {"partial": {"startMinimised": False}})
    check(not task.exists(), "and clearing it deletes the task")

    view.send({"type": "window-event", "window": "main", "event": "close-requested"})
    check(view.expect(window_op("hide"), 15) is not None, "a close request hides the window")
    check(view.expect(window_op("destroy"), 2) is None, "and does not destroy it")
    time.sleep(1)
    check(app.alive(), "the program keeps running after its window was closed")

    second = app.run_again()
    print(f"    second launch: {second.status}", flush=True)
    check(second.status == 0, f"a second launch ends with 0: {second.status} {second.err[-500:]}")
    check(view.expect(window_op("show"), 15) is not None,
          "a second launch shows the running instance's window")

    batch = view.call("uninstall_selected", {"ids": [KODIAK]}, timeout=180)
    check(batch and batch["ok"] and batch["value"] is None, f"uninstall_selected answers: {batch}")
    events = [m for m in view.seen if m.get("type") == "emit"]
    statuses = [m["payload"]["status"] for m in events if m["event"] == "uninstall-progress"]
    check(statuses == ["running", "uninstalled"], f"progress reported live: {statuses}")
    check(any(m["event"] == "uninstall-finished" for m in events), "uninstall-finished emitted")
    after = view.call("list_programs", {"showSystem": False})
    check(after and "Kodiak Tunes" not in [p["displayName"] for p in after["value"]],
          "the program is gone from the list")

    # The view dies: the program stays in the tray, and the next show starts a new view.
    view.conn.shutdown(socket.SHUT_RDWR)  # wakes the reader too, unlike a bare close()
    view.conn.close()
    time.sleep(3)
    check(app.alive(), "the program outlives its view")
    again = app.run_again()
    check(again.status == 0, "a second launch after the view died ends with 0")
    revived = app.next_view(60)
    if not check(revived is not None, "a new view is started on show"):
        print(app.stderr()[-2000:])
    else:
        made = revived.expect(lambda m: m.get("type") == "create-window")
        check(made is not None and made["visible"] is True,
              f"the new view creates the window shown: {made}")
        check(revived.expect(lambda m: window_op("set-opacity")(m) and m["value"] == 1) is not None,
              "and applies the saved opacity to it again")
    app.stop()


def start_minimised():
    print("--start-minimised, with a translucent window kept on top")
    app = Tidewick("minimised")
    app.settings_file().parent.mkdir(parents=True)
    app.settings_file().write_text('{"opacity": 0.5, "alwaysOnTop": true, "startMinimised": false}')
    app.launch("--start-minimised")
    view = app.next_view()
    if check(view is not None, "the view connected"):
        created = view.expect(lambda m: m.get("type") == "create-window")
        check(created is not None and created["visible"] is False, "the window is created hidden")
        check(created is not None and created["alwaysOnTop"] is True, "and kept on top")
        # Once the window exists, through the window operations, not a page script.
        check(view.expect(lambda m: window_op("set-opacity")(m) and m["value"] == 0.5)
              is not None, "the saved opacity 0.5 is applied to the window")
        check(view.expect(lambda m: window_op("set-always-on-top")(m) and m["value"] is True)
              is not None, "and the saved always-on-top")
        view.send({"type": "page-load", "window": "main", "phase": "finished",
                   "url": "tidewick://app/index.html"})
        later = view.drain(4)
        check(not any(window_op("show")(m) for m in later), "and stays hidden after the page loads")
        check(app.alive(), "the program runs in the tray")
    app.stop()


def unreadable_settings():
    print("a settings file that cannot be read")
    app = Tidewick("unreadable")
    app.settings_file().mkdir(parents=True)  # a folder where the file should be
    process = app.launch()
    try:
        process.wait(timeout=90)
    except subprocess.TimeoutExpired:
        process.kill()
    err = app.stderr()
    check(process.returncode == 101, f"start-up fails with 101: {process.returncode}")
    check("error while running Tidewick: " in err, f"and says why: {err[-400:]}")
    check(not app.log_file().exists(), "on standard error only: no log file is written")

    # Started as Explorer starts it, with no standard error: the reason goes to the log file.
    launched = winetest.run(NO_STDERR_LAUNCH, winetest.winpath(app.root / "bin" / "tidewick.exe"),
                            prefix=app.prefix, timeout=150)
    check(launched.status == 101 and "exit 101" in launched.out,
          f"without standard error, start-up fails with 101 too: {launched.status} {launched.out}")
    check("error while running Tidewick" not in launched.err,
          f"and writes nothing to a standard error it lacks: {launched.err[-400:]}")
    log = app.log_file().read_bytes().decode("utf-8", "replace") if app.log_file().exists() else ""
    stamp = r"^\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}\.\d{3}Z "
    for what, line in (("the reason", r"error while running Tidewick: .+\r$"),
                       ("the shell's lines", r"\[shell\] .+\r$")):
        check(any(re.match(stamp + line, text) for text in log.split("\n")),
              f"the log file holds {what}, stamped with the time: {log[-400:]!r}")
    app.stop()


def progress(id_, status, message=None):
    def match(m):
        if m.get("type") != "emit" or m.get("event") != "uninstall-progress":
            return False
        p = m["payload"]
        return p["id"] == id_ and p["status"] == status and message in (None, p["message"])
    return match


def user_in_the_batch():
    print("a batch the user steps into: Skip, Show it, Stop after this one")
    wrenfield = f"HKLM\\{UNINSTALL}\\WrenfieldSurveyKit"
    gitwhistle = f"HKLM\\{UNINSTALL}\\GitwhistleRepoViewer"
    ask_title = "Wrenfield Survey Kit Uninstall"
    app = Tidewick("interact")
    drive = app.prefix / "drive_c"
    hung_log = winetest.add_hung_program(
        app.prefix, drive / "Program Files" / "Marbleway Photo Sorter" / "unins000.exe")
    # A window outside the batch, to be in front when the batch's window is asked for.
    decoy_exe = drive / "decoy" / "ask-uninstall.exe"
    decoy_exe.parent.mkdir()
    shutil.copy(drive / "Program Files" / "Wrenfield Survey Kit" / "ask-uninstall.exe", decoy_exe)
    desktop = xdesk.Desktop()
    try:
        app.launch()
        view = app.next_view()
        if not check(view is not None, "the view connected"):
            return
        decoy = winetest.start(decoy_exe, "--title", "Decoy Window", prefix=app.prefix)
        decoy_window, _ = xdesk.find_window("Decoy Window", 60)
        check(decoy_window is not None, "a window outside the batch is open")

        ids = [winetest.HUNG_ID, wrenfield, KODIAK, gitwhistle]
        view.send({"type": "invoke", "window": "main", "callback": 900,
                   "command": "uninstall_selected", "args": {"ids": ids}})
        check(view.expect(progress(winetest.HUNG_ID, "running"), 90) is not None,
              "the hung uninstaller runs")
        deadline = time.monotonic() + 30
        while "copy start pid=" not in (hung_log.read_text(errors="replace")
                                         if hung_log.exists() else ""):
            if time.monotonic() > deadline:
                break
            time.sleep(0.1)
        skipped = view.call("uninstall_skip_current", {"id": winetest.HUNG_ID})
        check(skipped and skipped["ok"], f"Skip is granted: {skipped}")
        check(view.expect(progress(winetest.HUNG_ID, "failed", "Skipped by you"), 30) is not None,
              "the skipped uninstaller is reported failed, skipped by you")
        listed = winetest.run("cmd", "/c", "tasklist", prefix=app.prefix, timeout=60)
        check(listed.status == 0 and "unins000" not in listed.out.lower(),
              f"its process tree is gone (the copy from %TEMP% too): {listed.out[-400:]!r}")
        check("copy exit" not in hung_log.read_text(errors="replace"),
              "the copy never came to its own end")

        check(view.expect(progress(wrenfield, "waiting"), 60) is not None,
              "the next program runs, and its uninstaller waits for the user in a window")
        ask_window, _ = xdesk.find_window(ask_title, 10)
        if decoy_window and ask_window:
            check(xdesk.activate(decoy_window) and xdesk.active_window_name() == "Decoy Window"
                  and xdesk.top_window() == decoy_window, "another window is in front")
            shown = view.call("uninstall_show_window", {"id": wrenfield}, timeout=10)
            check(shown and shown["ok"], f"Show it is answered: {shown}")
            deadline = time.monotonic() + 2
            while xdesk.top_window() != ask_window and time.monotonic() < deadline:
                time.sleep(0.05)
            check(xdesk.top_window() == ask_window,
                  "Show it raises the uninstaller's window above every other")
            # Wine 8 makes the window the foreground one on its side but does not ask the window
            # manager to activate it (newer Wine does, through _NET_ACTIVE_WINDOW): the keyboard
            # stays where it was. Said, not checked.
            print(f"    active window after Show it: {xdesk.active_window_name()!r}")
        late = view.call("uninstall_show_window", {"id": KODIAK})
        check(late and not late["ok"] and late["error"] == "This uninstaller is no longer running",
              f"a program that does not run has no window to show: {late}")

        stop = view.call("uninstall_stop_after_current", {})
        check(stop and stop["ok"], f"Stop after this one is granted: {stop}")
        check(ask_window is not None and xdesk.click(ask_window, 165, 71),
              "the Remove button is clicked")
        check(view.expect(progress(wrenfield, "uninstalled"), 60) is not None,
              "the running one finishes")
        for id_ in (KODIAK, gitwhistle):
            check(view.expect(progress(id_, "not-started", "Not started (stopped by you)"), 30)
                  is not None, f"the rest are not started: {id_.rsplit(chr(92), 1)[-1]}")
        answer = view.expect(lambda m: m.get("type") == "invoke-result"
                             and m.get("callback") == 900, 30)
        check(answer and answer["ok"], f"the batch answers: {answer}")
        after = view.call("list_programs", {"showSystem": False})
        names = [p["displayName"] for p in after["value"]] if after and after["ok"] else []
        check("Wrenfield Survey Kit" not in names and "Kodiak Tunes" in names
              and "Tw Hung Uninstaller" in names,
              f"the clicked one is gone; the skipped and the stopped ones stay: {names or after}")
        decoy.kill()
    finally:
        desktop.stop()
        app.stop()


def main():
    WORK.mkdir(parents=True, exist_ok=True)
    only = os.environ.get("TIDEWICK_E2E_ONLY")
    for scenario in (the_running_program, start_minimised, unreadable_settings,
                     user_in_the_batch):
        if only and scenario.__name__ != only:
            continue
        try:
            scenario()
        except Exception as error:  # a broken scenario is a failure, not the end of the run
            check.fail(f"{scenario.__name__} raised {error!r}")
    return check.finish()


if __name__ == "__main__":
    sys.exit(main())
