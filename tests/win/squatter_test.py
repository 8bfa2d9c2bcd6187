#!/usr/bin/env python3
"""Object names taken by someone else stop nothing: while another program holds mutexes under the
names Tidewick's guards used to have in the ordinary namespaces (the machine-wide batch mutex
Global\\TidewickUninstallBatch and the single-instance mutex Local\\Tidewick.instance), an
uninstall batch still runs and tidewick.exe still starts.

usage: squatter_test.py BIN_DIR UNINS000_EXE WORK_DIR     (under an X server: tidewick.exe runs)

BIN_DIR holds tidewick.exe, tidewick-cmd.exe, tidewick-view and name_squatter.exe.

What Wine runs. Wine (8.0) has no private namespaces (CreateBoundaryDescriptorW answers null), so
here Tidewick's guards fall back to those same names, made with Administrators as owner and
trusted only with such an owner. The squatter's mutexes have default security (Wine gives them no
owner at all; on Windows their owner would be the user who ran it), so both guards take them for
someone else's, say so on the diagnostics, and go on without the guard: this test checks those
lines too. On Windows the guards live in the private namespace, which the squatter's names never
reach. Wine cannot run the squatter with fewer rights than Tidewick; what tells it apart is the
owner of its objects, not its token.
Exit status 0 when every check passes, 1 otherwise.
"""
import json
import os
import shutil
import subprocess
import sys
import time
from pathlib import Path

import winetest

U = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall"
NAMES = ["Global\\TidewickUninstallBatch", "Local\\Tidewick.instance"]
check = winetest.Checks("  ")


def wait_for(what, condition, seconds):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        if condition():
            return True
        time.sleep(0.2)
    return check(condition(), f"no {what} within {seconds} s")


def main():
    if len(sys.argv) != 4:
        print(__doc__, file=sys.stderr)
        return 2
    bin_dir, unins, work = Path(sys.argv[1]), Path(sys.argv[2]), Path(sys.argv[3])
    prefix = work / "wine" / "plain"
    if work.exists():
        winetest.stop_wineserver(prefix)
        shutil.rmtree(work)
    work.mkdir(parents=True)
    env = dict(os.environ, TIDEWICK_BUILD_DIR=str(work))
    env.pop("TIDEWICK_WINEPREFIX", None)
    ready = work / "squatter.ready"
    squatter = subprocess.Popen(["bash", str(winetest.WINE_RUN), str(bin_dir / "name_squatter.exe"),
                                 winetest.winpath(ready), *NAMES], env=env)
    try:
        if wait_for("squatter holding " + ", ".join(NAMES), ready.exists, 120):
            batch(env, bin_dir, unins, prefix)
            start(env, bin_dir, work)
    finally:
        winetest.stop_wineserver(prefix)
        try:
            squatter.wait(timeout=30)
        except subprocess.TimeoutExpired:
            squatter.kill()
    status = check.finish()
    if status == 0:
        shutil.rmtree(work, ignore_errors=True)
    return status


def batch(env, bin_dir, unins, prefix):
    print("uninstall_selected while the batch mutex's old name is held", flush=True)
    folder = prefix / "drive_c" / "TwTools" / "TwSquatted"
    folder.mkdir(parents=True)
    shutil.copy(unins, folder / "unins000.exe")
    (folder / "unins000.ini").write_text("log=C:\\TwTools\\TwSquatted\\log.txt\n")
    reg = prefix / "squatted.reg"
    reg.write_text("\r\n".join([
        "Windows Registry Editor Version 5.00", "",
        f"[HKEY_CURRENT_USER\\{U}\\TwSquatted]", '"DisplayName"="TwSquatted"',
        '"UninstallString"="\\"C:\\\\TwTools\\\\TwSquatted\\\\unins000.exe\\""', ""]))
    p = subprocess.run(["bash", str(winetest.WINE_RUN), "reg", "import", winetest.winpath(reg)],
                       env=env, capture_output=True, timeout=120)
    check(p.returncode == 0, f"reg import: {p.returncode} {p.stderr[-300:]!r}")
    p = subprocess.run(["bash", str(winetest.WINE_RUN), str(bin_dir / "tidewick-cmd.exe"),
                        "uninstall_selected", json.dumps({"ids": [f"HKCU\\{U}\\TwSquatted"]})],
                       env=env, capture_output=True, timeout=180)
    out, err = p.stdout.decode("utf-8", "replace"), p.stderr.decode("utf-8", "replace")
    lines = winetest.json_lines(out)
    finals = [line["payload"]["status"] for line in lines if line.get("event") ==
              "uninstall-progress" and line["payload"]["status"] != "running"]
    check(lines and lines[-1] == {"ok": None} and finals == ["uninstalled"],
          f"the batch did not run: {out[-600:]}")
    log = folder / "log.txt"
    check(log.exists() and "start" in log.read_text(), "the uninstaller never started")
    check("[guard] the uninstall batch runs without the machine-wide guard" in err,
          f"no diagnostics line about the guard: {err[-600:]!r}")


def start(env, bin_dir, work):
    print("tidewick.exe while the single-instance mutex's old name is held", flush=True)
    err_file = work / "tidewick.err"
    with open(err_file, "wb") as err:
        process = subprocess.Popen(["bash", str(winetest.WINE_RUN), str(bin_dir / "tidewick.exe"),
                                    "--start-minimised"], env=env, stdout=subprocess.DEVNULL,
                                   stderr=err)
    text = lambda: err_file.read_text("utf-8", "replace")
    started = wait_for("'[shell] view connected' from tidewick.exe",
                       lambda: "[shell] view connected" in text() or process.poll() is not None, 90)
    check(started and process.poll() is None,
          f"tidewick.exe did not start (exit {process.poll()}): {text()[-800:]}")
    check("[guard] starting without the single-instance guard" in text(),
          f"no diagnostics line about the guard: {text()[-600:]!r}")


if __name__ == "__main__":
    sys.exit(main())
