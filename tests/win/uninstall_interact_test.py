#!/usr/bin/env python3
"""tidewick-cmd's uninstall batch meeting uninstallers that do not end by themselves, on a copy of
the demo prefix, under an Xvfb of its own (with-xvfb.sh) with a window manager.

usage: uninstall_interact_test.py TIDEWICK_CMD_EXE DEMO_PREFIX UNINS000_EXE WORK_DIR

One batch with `--timeout 0.1` (six seconds): a hung uninstaller that relaunches itself from
%TEMP% (the copy would sleep for a minute) is ended with its copy when the time is up and
reported "Timed out after 0.1 min"; the batch goes on to Wrenfield Survey Kit, whose uninstaller
opens a window and waits for a click: the "waiting" event comes within 2 s of the window, a click
on its Remove button ends it, the program is reported uninstalled and its entry is gone. Exit
status 0 on success, 1 on any difference.
"""
import json
import shutil
import sys
import threading
import time
from pathlib import Path

import winetest
import xdesk

U = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall"
WRENFIELD = f"HKLM\\{U}\\WrenfieldSurveyKit"
HUNG = winetest.HUNG_ID
ASK_TITLE = "Wrenfield Survey Kit Uninstall"
RUN = "Starting silent uninstall\u2026"

check = winetest.Checks()


def main():
    if len(sys.argv) != 5:
        print(__doc__, file=sys.stderr)
        return 2
    cmd_exe, demo, unins, work = sys.argv[1:]
    prefix = Path(work) / "uninstall-interact"
    winetest.fresh_copy(demo, prefix)
    desktop = xdesk.Desktop()
    try:
        run(cmd_exe, unins, prefix)
    finally:
        desktop.stop()
        winetest.stop_wineserver(prefix)
        if not check.failures:
            shutil.rmtree(prefix, ignore_errors=True)
    return check.finish()


def run(cmd_exe, unins, prefix):
    log = winetest.add_hung_program(prefix, unins)
    started = time.monotonic()
    batch = winetest.start(cmd_exe, "--timeout", "0.1", "uninstall_selected",
                           json.dumps({"ids": [HUNG, WRENFIELD]}), prefix=prefix)
    lines = []  # (monotonic time, JSON value)

    def read():
        for line in batch.stdout:
            if line.strip():
                lines.append((time.monotonic(), json.loads(line)))

    reader = threading.Thread(target=read, daemon=True)
    reader.start()

    window, seen = xdesk.find_window(ASK_TITLE, 90)
    if not check(window is not None, "the asking uninstaller's window appeared within 90 s"):
        batch.kill()
        return
    deadline = time.monotonic() + 10
    waiting = None
    while waiting is None and time.monotonic() < deadline:
        waiting = next((t for t, v in lines if v.get("payload", {}) and
                        v["payload"].get("status") == "waiting"), None)
        time.sleep(0.05)
    check(waiting is not None and waiting - seen < 2.0,
          f"the waiting event came within 2 s of the window: "
          f"{None if waiting is None else round(waiting - seen, 2)} s")
    check(xdesk.click(window, 165, 71), "xdotool clicked the Remove button")
    try:
        batch.wait(timeout=60)
    except Exception:
        batch.kill()
    reader.join(timeout=10)
    events = [v for _, v in lines]
    progress = [(e["payload"]["displayName"], e["payload"]["status"], e["payload"]["message"],
                 e["payload"]["exitCode"]) for e in events if e.get("event") == "uninstall-progress"]
    expected = [
        ("Tw Hung Uninstaller", "running", RUN, None),
        ("Tw Hung Uninstaller", "failed", "Timed out after 0.1 min", None),
        ("Wrenfield Survey Kit", "running", RUN, None),
        ("Wrenfield Survey Kit", "waiting", "Waiting for you in the uninstaller's window", None),
    ]
    check(progress[:4] == expected, f"timed out, then waiting: {progress}")
    # The window goes as the uninstaller ends; the look that sees it gone may come first.
    rest = [p for p in progress[4:] if p[1] != "running"]
    check(rest == [("Wrenfield Survey Kit", "uninstalled", "Uninstalled successfully", 0)],
          f"then uninstalled after the click: {progress[4:]}")
    check(events and events[-1] == {"ok": None}, f"the batch answered: {events[-1:]}")
    check(batch.returncode == 0, f"tidewick-cmd exit 0: {batch.returncode}")
    times = {(v["payload"]["displayName"], v["payload"]["status"]): t for t, v in lines
             if v.get("event") == "uninstall-progress"}
    spent = times.get(("Tw Hung Uninstaller", "failed"), 0) - times.get(
        ("Tw Hung Uninstaller", "running"), 0)
    check(5.5 <= spent < 20, f"the hung one was ended after about six seconds: {spent:.1f} s")

    # The copy, which did the waiting, was ended with the one that started it: it never logged
    # its end, and no process of it is left.
    text = log.read_text(errors="replace") if log.exists() else ""
    check("copy start pid=" in text and "copy exit" not in text,
          f"the copy started and never ended by itself: {text!r}")
    listed = winetest.run("cmd", "/c", "tasklist", prefix=prefix, timeout=60)
    check(listed.status == 0 and "unins000" not in listed.out.lower(),
          f"no unins000 process is left: {listed.status} {listed.out[-600:]!r}")
    query = winetest.run("reg", "query", WRENFIELD.replace("HKLM", "HKEY_LOCAL_MACHINE", 1),
                         prefix=prefix)
    check(query.status != 0, "Wrenfield Survey Kit's entry is gone (its Remove deleted it)")
    print(f"  batch took {time.monotonic() - started:.1f} s")


if __name__ == "__main__":
    sys.exit(main())
