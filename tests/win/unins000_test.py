#!/usr/bin/env python3
"""The test uninstaller unins000.exe and the exit-code path through wine-run.sh, under Wine.

usage: unins000_test.py UNINS000_EXE

Runs in the prefix wine-run.sh chooses (TIDEWICK_WINEPREFIX, or the plain test prefix). Each
case gets its own install folder under a Linux temporary folder (seen by Windows on drive Z:)
and its own per-user registry key, so the cases do not disturb other tests in the same prefix.
Exit status 0 when all cases pass, 1 otherwise.
"""
import os
import shutil
import sys
import tempfile
import time
from pathlib import Path

import winetest
from winetest import winpath

UNINSTALL = r"SOFTWARE\Microsoft\Windows\CurrentVersion\Uninstall"
SILENT = ["/VERYSILENT", "/SUPPRESSMSGBOXES", "/NORESTART"]

check = winetest.Checks(indent="  ")


def wine(*args):
    r = winetest.run(*args)
    return r.status, r.out


def key_exists(key):
    return wine("reg", "query", "HKCU\\" + key)[0] == 0


class App:
    """An install folder holding unins000.exe, its ini and a data file, plus its own key."""

    def __init__(self, root, name, unins, ini):
        self.folder = root / name
        self.folder.mkdir()
        (self.folder / "data").mkdir()
        (self.folder / "data" / "file.txt").write_text("payload")
        shutil.copy(unins, self.folder / "unins000.exe")
        self.key = f"{UNINSTALL}\\UninsTest-{os.getpid()}-{name}"
        self.log = root / f"{name}.log"
        lines = [f"log={winpath(self.log)}", f"registry_key={self.key}"] + ini
        (self.folder / "unins000.ini").write_text("\n".join(lines) + "\n")
        rc, _ = wine("reg", "add", "HKCU\\" + self.key, "/v", "DisplayName", "/d", name, "/f")
        assert rc == 0, "reg add failed"

    def exe(self):
        return str(self.folder / "unins000.exe")

    def log_lines(self):
        return self.log.read_text(encoding="utf-8").splitlines() if self.log.exists() else []


def test_exit_codes(root, unins):
    print("exit codes: Linux status through wine-run.sh, full value inside Windows")
    # (ini value, status wine-run.sh returns, %errorlevel% a Windows parent sees)
    table = [("0", 0, 0), ("1", 1, 1), ("2", 2, 2), ("255", 255, 255), ("3010", 194, 3010),
             ("1641", 105, 1641), ("256", 1, 256), ("0xC0000005", 5, -1073741819),
             ("-1073741819", 5, -1073741819)]
    for i, (value, status, errorlevel) in enumerate(table):
        app = App(root, f"exit{i}", unins, [f"exit_code={value}"])
        rc, _ = wine(app.exe())
        check(rc == status, f"exit_code={value}: wine-run.sh status {rc}, expected {status}")
        bat = root / f"exit{i}.bat"
        bat.write_text(f'@echo off\r\n"{winpath(app.exe())}"\r\necho code=%errorlevel%\r\n')
        rc, out = wine("cmd", "/c", winpath(bat))
        check(f"code={errorlevel}" in out.split(),
              f"exit_code={value}: Windows parent saw {out.strip()!r}, expected code={errorlevel}")


def test_arguments_and_direct_run(root, unins):
    print("direct run: arguments one per line, folder and key removed, code returned")
    app = App(root, "direct", unins,
              ["exit_code=3010", "remove_folder=1", "registry_root=HKCU", "delay_ms=50"])
    args = SILENT + ["/LOG=C:\\x y.txt", 'a"b']
    rc, _ = wine(app.exe(), *args)
    check(rc == 194, f"status {rc}, expected 194 (3010 truncated by Wine)")
    lines = app.log_lines()
    check([l for l in lines if l.startswith("original arg ")] ==
          ["original arg " + a for a in args], f"argument lines: {lines}")
    check("original delay 50" in lines, f"no delay line: {lines}")
    check(f"original delete-key HKCU\\{app.key} ok" in lines, f"no delete-key line: {lines}")
    check(lines[-1:] == ["original exit 3010"], f"last line: {lines[-1:]}")
    check(not key_exists(app.key), "registry key still present")
    # Everything but its own running image must go. Windows refuses to delete a running .exe
    # (so the folder stays, "partial"); Wine sometimes allows it, so either outcome is accepted.
    left = sorted(p.name for p in app.folder.iterdir()) if app.folder.exists() else []
    check(left in ([], ["unins000.exe"]), f"left in the folder: {left}")
    check(any(l.startswith("original remove-folder ") for l in lines),
          f"remove-folder line: {lines}")


def test_relaunch(root, unins):
    print("relaunch: the original returns at once, the copy works later and removes everything")
    app = App(root, "relaunch", unins,
              ["exit_code=0xC0000005", "remove_folder=1", "registry_root=HKCU", "relaunch=1",
               "delay_ms=8000"])
    rc, _ = wine(app.exe(), *SILENT)
    # Judged by the log, not by the clock (the machine may be slow): when the original has
    # returned, the copy must still be in its delay.
    at_return = app.log_lines()
    check(rc == 0, f"original status {rc}, expected 0")
    check("original exit 0" in at_return and not any(l.startswith("copy exit") for l in at_return),
          f"the original waited for the copy: {at_return}")
    deadline = time.monotonic() + 60
    while time.monotonic() < deadline and "copy exit 3221225477" not in app.log_lines():
        time.sleep(0.25)
    lines = app.log_lines()
    check(any(l.startswith("original relaunch ") for l in lines), f"no relaunch line: {lines}")
    check([l for l in lines if l.startswith("copy arg ")] == ["copy arg " + a for a in SILENT],
          f"copy's argument lines: {lines}")
    check("copy exit 3221225477" in lines, f"copy never finished: {lines}")
    check(not key_exists(app.key), "registry key still present after the copy")
    check(not app.folder.exists(), "install folder still present after the copy")


def test_bad_ini(root, unins):
    print("bad ini: exit 2, error logged, nothing removed")
    app = App(root, "badini", unins, ["exit_code=12x", "remove_folder=1", "registry_root=HKCU"])
    rc, _ = wine(app.exe())
    lines = app.log_lines()
    check(rc == 2, f"status {rc}, expected 2")
    check("original error bad exit_code: 12x" in lines, f"error line: {lines}")
    check(key_exists(app.key) and (app.folder / "data" / "file.txt").exists(),
          "something was removed despite the bad ini")
    wine("reg", "delete", "HKCU\\" + app.key, "/f")


def main():
    if len(sys.argv) != 2 or not Path(sys.argv[1]).is_file():
        print(__doc__, file=sys.stderr)
        return 2
    unins = Path(sys.argv[1]).resolve()
    with tempfile.TemporaryDirectory(prefix="unins000-test.") as tmp:
        root = Path(tmp)
        for test in (test_exit_codes, test_arguments_and_direct_run, test_relaunch,
                     test_bad_ini):
            test(root, unins)
    return check.finish()


if __name__ == "__main__":
    sys.exit(main())
