#!/usr/bin/env python3
"""quit_test.py TIDEWICK_EXE DEMO_PREFIX UNINS000_EXE TRAY_QUIT_EXE WORK_DIR — the tray's Quit of
the real tidewick.exe under Wine, on copies of the demo prefix, driven through a view on its
channel (app_test.py's relay) and chosen by tray_quit.exe as a user chooses it. Run under an
Xvfb of its own.

Covers: Quit while an uninstaller runs (unins000.exe sleeping 15 s) asks the page, shows the
window and leaves the uninstaller alone; "Quit after it ends" is confirmed to the page, the
uninstaller completes, and the program then ends with status 0, promptly; Quit with nothing
running ends the program with 0 and a launch right after it starts a working copy (its own view,
its own tray) rather than handing over to the copy that is quitting."""
import shutil
import subprocess
import sys
import time
from pathlib import Path

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE.parent / "win"))
sys.path.insert(0, str(HERE))
import winetest  # noqa: E402
import app_test  # noqa: E402
from app_test import Tidewick, window_op  # noqa: E402

EXE, DEMO, UNINS, TRAY_QUIT, WORK = (Path(a) for a in sys.argv[1:6])
app_test.EXE, app_test.DEMO, app_test.WORK = EXE, DEMO, WORK
check = app_test.check

SLOW = "TidewickSlowRemoval"
SLOW_ID = f"HKCU\\{app_test.UNINSTALL}\\{SLOW}"
QUESTION = "An uninstall is running."
DELAY_MS = 15000
# How long the program may take to end after the quit steps begin (its own bound is 5 s; Wine
# ending the process and the test noticing add to it).
END_BOUND = 20


def emitted(event):
    return lambda m: m.get("type") == "emit" and m.get("event") == event


def add_slow_program(app):
    """A per-user program whose uninstaller sleeps DELAY_MS, then removes its entry and logs."""
    folder = app.prefix / "drive_c" / "TidewickSlow"
    folder.mkdir(parents=True)
    shutil.copy(UNINS, folder / "unins000.exe")
    (folder / "unins000.ini").write_text(
        f"delay_ms={DELAY_MS}\nregistry_root=HKCU\nregistry_key={app_test.UNINSTALL}\\{SLOW}\n"
        "log=C:\\TidewickSlow.log\n")
    reg = ["Windows Registry Editor Version 5.00", "",
           f"[HKEY_CURRENT_USER\\{app_test.UNINSTALL}\\{SLOW}]", '"DisplayName"="Slow Removal"',
           '"UninstallString"="\\"C:\\\\TidewickSlow\\\\unins000.exe\\""', ""]
    (app.root / "slow.reg").write_text("\r\n".join(reg))
    winetest.reg_import(app.root / "slow.reg", app.prefix)
    return app.prefix / "drive_c" / "TidewickSlow.log"


def started(app):
    """The view of a fresh launch, its page loaded; None (with the program's errors) if not."""
    view = app.next_view()
    if not check(view is not None, "the view was started and connected"):
        print(app.stderr()[-3000:])
        return None
    view.expect(lambda m: m.get("type") == "create-window")
    view.send({"type": "page-load", "window": "main", "phase": "finished",
               "url": "tidewick://app/index.html"})
    view.drain(2)
    view.seen.clear()
    return view


def choose_quit(app):
    chosen = winetest.run(TRAY_QUIT, prefix=app.prefix, timeout=60)
    return check(chosen.status == 0, f"Quit is chosen in the tray menu: {chosen.out} {chosen.err}")


def ended_within(app, seconds):
    try:
        app.process.wait(timeout=seconds)
    except subprocess.TimeoutExpired:
        return None
    return app.process.returncode


def quit_during_an_uninstall():
    print("Quit while an uninstaller runs")
    app = Tidewick("during-uninstall")
    log = add_slow_program(app)
    app.launch()
    view = started(app)
    if view is None:
        return app.stop()
    view.send({"type": "invoke", "window": "main", "callback": 7, "command": "uninstall_selected",
               "args": {"ids": [SLOW_ID]}})
    running = view.expect(lambda m: emitted("uninstall-progress")(m)
                          and m["payload"]["status"] == "running", 60)
    check(running is not None, "the uninstaller runs")

    if choose_quit(app):
        asked = view.expect(emitted("app:quit-asked"), 30)
        check(asked is not None and asked["payload"] == {"message": QUESTION},
              f"the page is asked: {asked}")
        check(view.expect(window_op("show"), 10) is not None, "and the window is shown")
    time.sleep(2)
    check(app.alive(), "the program keeps running while it asks")
    check(view.expect(window_op("destroy"), 0.1) is None, "and keeps its window")

    answer = view.call("quit_after_work", {"quit": True})
    check(answer is not None and answer["ok"], f"quit_after_work answers: {answer}")
    pending = view.expect(emitted("app:quit-pending"), 10)
    check(pending is not None and pending["payload"] == {"pending": True},
          f"the page is told the program quits when the uninstall ends: {pending}")

    done = view.expect(lambda m: emitted("uninstall-progress")(m)
                       and m["payload"]["status"] != "running", DELAY_MS / 1000 + 60)
    uninstalled_at = time.monotonic()
    check(done is not None and done["payload"]["status"] == "uninstalled",
          f"the uninstaller completes: {done}")
    text = log.read_text(errors="replace") if log.exists() else ""
    check("exit 0" in text, f"its log says it did its work to the end: {text[-300:]!r}")
    batch = view.expect(lambda m: m.get("type") == "invoke-result" and m.get("callback") == 7, 30)
    check(batch is not None and batch["ok"], f"uninstall_selected answers: {batch}")
    status = ended_within(app, END_BOUND)
    took = time.monotonic() - uninstalled_at
    print(f"    ended {took:.1f} s after the uninstaller, status {status}", flush=True)
    check(status == 0, f"then the program ends with 0 within {END_BOUND} s: {status}")
    check("quitting took longer" not in app.stderr(), "by its normal steps, not the time limit")
    app.stop()


def launch_right_after_quit():
    print("a launch right after Quit")
    app = Tidewick("relaunch")
    app.launch()
    view = started(app)
    if view is None:
        return app.stop()
    first = app.process
    if choose_quit(app):
        # The window goes after the name does: from here a launch must start a working copy,
        # while the copy that quits may still be on its way out.
        check(view.expect(window_op("destroy"), 30) is not None, "the quit steps begin")
        print(f"    the quitting copy still runs at the new launch: {first.poll() is None}",
              flush=True)
        app.launch()
        status = None
        try:
            first.wait(timeout=END_BOUND)
            status = first.returncode
        except subprocess.TimeoutExpired:
            pass
        check(status == 0, f"the program that quit ends with 0 within {END_BOUND} s: {status}")
        second = started(app)
        check(second is not None, "the new launch starts its own view: a working copy")
        time.sleep(2)
        check(app.alive(), "and keeps running")
        if second is not None and choose_quit(app):
            check(ended_within(app, END_BOUND) == 0, "it quits from its own tray with 0 too")
    app.stop()


def main():
    WORK.mkdir(parents=True, exist_ok=True)
    for scenario in (quit_during_an_uninstall, launch_right_after_quit):
        try:
            scenario()
        except Exception as error:  # a broken scenario is a failure, not the end of the run
            check.fail(f"{scenario.__name__} raised {error!r}")
    return check.finish()


if __name__ == "__main__":
    sys.exit(main())
