#!/usr/bin/env python3
"""Names taken by a program without administrator rights stop nothing and catch nothing.

1. While it holds mutexes under the names Tidewick's guards used to have in the ordinary
   namespaces (the machine-wide batch mutex Global\\TidewickUninstallBatch and the
   single-instance mutex Local\\Tidewick.instance), an uninstall batch still runs and
   tidewick.exe still starts.
2. While it has a window of the class a second launch looks for (made after the running
   Tidewick's, so found first), a second launch still hands over to the running Tidewick and
   the squatter's window receives nothing.

usage: squatter_test.py BIN_DIR UNINS000_EXE WORK_DIR     (under an X server: tidewick.exe runs)

BIN_DIR holds tidewick.exe, tidewick-cmd.exe, tidewick-view and name_squatter.exe.

What Wine runs. Wine (8.0) has no private namespaces (CreateBoundaryDescriptorW answers null), so
here Tidewick's guards fall back to those same names, made with Administrators as owner and
trusted only with such an owner. The squatter's mutexes have default security (Wine gives them no
owner at all; on Windows their owner would be the user who ran it), so both guards take them for
someone else's, say so on the diagnostics, and go on without the guard: this test checks those
lines too. On Windows the guards live in the private namespace, which the squatter's names never
reach. The squatter runs with the limited twin of the Wine user's token (not elevated, which
it checks); for the mutexes what tells it apart is still the owner of its objects, for the
window the elevation of its process.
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
started_processes = []  # every wine-run.sh this test starts, waited for at the end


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
    try:
        ready = work / "names.ready"
        squat(env, bin_dir, ready, NAMES)
        if wait_for("squatter holding " + ", ".join(NAMES), ready.exists, 120):
            check_limited(ready)
            batch(env, bin_dir, unins, prefix)
            start(env, bin_dir, work)
        stop(prefix)
        second_launch(env, bin_dir, work)
    finally:
        stop(prefix)
    status = check.finish()
    if status == 0:
        shutil.rmtree(work, ignore_errors=True)
    return status


def squat(env, bin_dir, ready, names, window=None):
    """Starts name_squatter.exe with a limited token; it writes `ready` once it holds its names."""
    extra = ["--window", window] if window else []
    process = subprocess.Popen(["bash", str(winetest.WINE_RUN), str(bin_dir / "name_squatter.exe"),
                                "--limited", *extra, winetest.winpath(ready), *names], env=env)
    started_processes.append(process)
    return process


def check_limited(ready):
    check(ready.read_text().strip() == "elevated=0",
          f"the squatter runs elevated ({ready.read_text().strip()}): it would prove less")


def stop(prefix):
    """Ends every Windows process of the prefix, and the scripts that ran them."""
    winetest.stop_wineserver(prefix)
    while started_processes:
        process = started_processes.pop()
        try:
            process.wait(timeout=30)
        except subprocess.TimeoutExpired:
            process.kill()


def batch(env, bin_dir, unins, prefix):
    print("uninstall_selected while the batch mutex's old name is held", flush=True)
    folder = prefix / "drive_c" / "TwTools" / "TwSquatted"
    folder.mkdir(parents=True)
    shutil.copy(unins, folder / "unins000.exe")
    # It deletes its own entry, as a real uninstaller does.
    (folder / "unins000.ini").write_text("log=C:\\TwTools\\TwSquatted\\log.txt\n"
                                         f"registry_root=HKCU\nregistry_key={U}\\TwSquatted\n")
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


def launch(env, bin_dir, err_file, *args):
    """Starts tidewick.exe; its standard error goes to `err_file`."""
    with open(err_file, "wb") as err:
        process = subprocess.Popen(["bash", str(winetest.WINE_RUN), str(bin_dir / "tidewick.exe"),
                                    *args], env=env, stdout=subprocess.DEVNULL, stderr=err)
    started_processes.append(process)
    return process


def started(process, err_file):
    """Waits (bounded) until tidewick.exe's view has connected; true when it has and still runs."""
    text = lambda: err_file.read_text("utf-8", "replace")
    up = wait_for("'[shell] view connected' from tidewick.exe",
                  lambda: "[shell] view connected" in text() or process.poll() is not None, 90)
    return check(up and process.poll() is None,
                 f"tidewick.exe did not start (exit {process.poll()}): {text()[-800:]}")


def start(env, bin_dir, work):
    print("tidewick.exe while the single-instance mutex's old name is held", flush=True)
    err_file = work / "squatted.err"
    started(launch(env, bin_dir, err_file, "--start-minimised"), err_file)
    text = err_file.read_text("utf-8", "replace")
    check("[guard] starting without the single-instance guard" in text,
          f"no diagnostics line about the guard: {text[-600:]!r}")


def second_launch(env, bin_dir, work):
    print("a second launch while another program has a window of the first instance's class",
          flush=True)
    err_file = work / "first.err"
    first = launch(env, bin_dir, err_file, "--start-minimised")
    if not started(first, err_file):
        return
    ready = work / "window.ready"
    squat(env, bin_dir, ready, [], window="Tidewick.instance")
    if not wait_for("squatter's window", ready.exists, 120):
        return
    check_limited(ready)
    second = subprocess.run(["bash", str(winetest.WINE_RUN), str(bin_dir / "tidewick.exe")],
                            env=env, capture_output=True, timeout=120)
    check(second.returncode == 0, f"the second launch ends with {second.returncode}: "
          f"{second.stderr.decode('utf-8', 'replace')[-500:]}")
    text = lambda: err_file.read_text("utf-8", "replace")
    wait_for("'[shell] launched again' from the running Tidewick",
             lambda: "[shell] launched again: showing the window" in text(), 30)
    caught = Path(str(ready) + ".copydata")
    check(not caught.exists(), "the squatter's window received the launch")


if __name__ == "__main__":
    sys.exit(main())
