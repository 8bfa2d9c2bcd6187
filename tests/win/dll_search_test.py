#!/usr/bin/env python3
"""No DLL from a folder a user could write to: Tidewick's programs with DLLs planted beside them,
in the current folder and in a folder of PATH.

usage: dll_search_test.py BIN_DIR PLANT_DLL WORK_DIR     (under an X server: tidewick.exe runs)

BIN_DIR holds tidewick.exe, tidewick-cmd.exe, tidewick-view and dll_search_probe.exe; PLANT_DLL
is the marker DLL (dll_plant.dll), which leaves "<its path>.loaded" wherever it is loaded.

What Wine can show. Wine's system folder holds a file for every DLL Wine provides, Debian's
zlib1.dll among them, and Wine searches it before the current folder and PATH, so under Wine a
planted copy of a system DLL's name is only ever reached in the program's own folder (the first
place searched, unless the search is restricted), and only when Wine is told to prefer a native
copy (WINEDLLOVERRIDES name=n,b). Names Wine lacks reach the current folder and PATH. So:

1. dll_search_probe.exe shows the plants work: without the restriction a bare-name load takes
   uxtheme.dll from the program's folder and two names Wine lacks from the current folder and
   from PATH; with the restriction both programs set at start, none of them.
2. tidewick-cmd.exe (check_elevated, list_programs) and tidewick.exe (started minimised until its
   view connects) load no planted DLL. tidewick.exe loads uxtheme.dll by name after it has
   started (Wine's loader trace shows it, from the system folder): a program without the
   restriction takes the copy beside it.
What Wine cannot show: Windows's own search with its KnownDLLs, and DLLs Windows loads that Wine
does not (the smoke test on a real PC covers the programs there).
Exit status 0 when every check passes, 1 otherwise.
"""
import os
import shutil
import subprocess
import sys
import time
from pathlib import Path

import winetest

HERE = Path(__file__).resolve().parent
# uxtheme.dll: not one of Windows's KnownDLLs, loaded lazily by the window system once a program
# draws windows; zlib1.dll: what Tidewick once imported.
SYSTEM_NAMES = ["uxtheme.dll", "zlib1.dll"]
CWD_ONLY = "tidewick-plant-cwd.dll"
PATH_ONLY = "tidewick-plant-path.dll"
check = winetest.Checks("  ")


def markers(*folders):
    return sorted(str(p) for folder in folders for p in folder.glob("*.loaded"))


def clear_markers(*folders):
    for marker in markers(*folders):
        os.remove(marker)


def run(env, cwd, exe, *args, timeout=120):
    p = subprocess.run(["bash", str(winetest.WINE_RUN), str(exe), *args], env=env, cwd=cwd,
                       capture_output=True, timeout=timeout)
    return winetest.Result(p.returncode, p.stdout.decode("utf-8", "replace"),
                           p.stderr.decode("utf-8", "replace"))


def probe_lines(result):
    """{name: "loaded PATH" or "not loaded"} from the probe's output."""
    answers = {}
    for line in winetest.output_lines(result.out):
        name, _, rest = line.partition(" ")
        answers[name] = rest
    return answers


def main():
    if len(sys.argv) != 4:
        print(__doc__, file=sys.stderr)
        return 2
    bin_dir, plant, work = Path(sys.argv[1]), Path(sys.argv[2]), Path(sys.argv[3])
    if work.exists():
        winetest.stop_wineserver(work / "wine" / "plain")
        shutil.rmtree(work)
    app, cwd, path = work / "app", work / "cwd", work / "path"
    env = dict(os.environ, TIDEWICK_BUILD_DIR=str(work))
    env.pop("TIDEWICK_WINEPREFIX", None)
    prefix = work / "wine" / "plain"
    # The prefix is made before anything is planted: while Wine fills its system folder, a
    # search for a system DLL would go on to PATH.
    work.mkdir(parents=True)
    made = run(env, work, bin_dir / "dll_search_probe.exe", "kernel32.dll")
    if made.status != 0:
        print(f"cannot prepare the prefix ({made.status}): {made.err[-500:]}")
        return 1
    for folder in (cwd, path):
        folder.mkdir()
        for name in SYSTEM_NAMES:
            shutil.copy(plant, folder / name)
    # In the program's own folder only uxtheme.dll: Debian's Wine loads its own zlib1.dll with
    # the system DLLs before any program code runs, so a copy there is taken whatever the
    # program does (on Windows that folder is the install folder, which only administrators
    # can change).
    app.mkdir()
    shutil.copy(plant, app / "uxtheme.dll")
    shutil.copy(plant, cwd / CWD_ONLY)
    shutil.copy(plant, path / PATH_ONLY)
    for program in ("tidewick.exe", "tidewick-cmd.exe", "tidewick-view", "dll_search_probe.exe"):
        shutil.copy2(bin_dir / program, app / program)
    env.update(WINEPATH=winetest.winpath(path),
               TIDEWICK_WINEDLLOVERRIDES=",".join(n[:-4] for n in SYSTEM_NAMES) + "=n,b")
    try:
        probe(env, app, cwd, path)
        programs(env, app, cwd, path, prefix)
    finally:
        winetest.stop_wineserver(prefix)
    status = check.finish()
    if status == 0:
        shutil.rmtree(work, ignore_errors=True)
    return status


def probe(env, app, cwd, path):
    names = ["uxtheme.dll", CWD_ONLY, PATH_ONLY]
    print("bare-name loads without the restriction", flush=True)
    answers = probe_lines(run(env, cwd, app / "dll_search_probe.exe", *names))
    expected = {"uxtheme.dll": winetest.winpath(app / "uxtheme.dll")}
    expected[CWD_ONLY] = winetest.winpath(cwd / CWD_ONLY)
    expected[PATH_ONLY] = winetest.winpath(path / PATH_ONLY)
    for name, where in expected.items():
        check(answers.get(name, "").lower() == f"loaded {where}".lower(),
              f"unrestricted {name}: {answers.get(name)!r}, expected the plant {where}; the test "
              "cannot show anything if a plant is not taken")
    check(len(markers(app, cwd, path)) == 3, f"markers {markers(app, cwd, path)}")
    clear_markers(app, cwd, path)

    print("bare-name loads with the restriction", flush=True)
    answers = probe_lines(run(env, cwd, app / "dll_search_probe.exe", "--restricted", *names))
    for name in ["uxtheme.dll"]:
        check(answers.get(name, "").lower().startswith("loaded c:\\windows\\system32\\"),
              f"restricted {name}: {answers.get(name)!r}, expected the system folder's")
    for name in (CWD_ONLY, PATH_ONLY):
        check(answers.get(name) == "not loaded", f"restricted {name}: {answers.get(name)!r}")
    check(markers(app, cwd, path) == [], f"restricted probe loaded plants: {markers(app, cwd, path)}")
    clear_markers(app, cwd, path)


def programs(env, app, cwd, path, prefix):
    for args in (["check_elevated"], ["list_programs", '{"showSystem": true}']):
        print("tidewick-cmd.exe", *args, flush=True)
        result = run(env, cwd, app / "tidewick-cmd.exe", *args)
        lines = winetest.json_lines(result.out)
        check(result.status == 0 and lines and "ok" in lines[-1],
              f"tidewick-cmd {args[0]} failed ({result.status}): {result.out[-300:]} {result.err[-300:]}")
        check(markers(app, cwd, path) == [], f"tidewick-cmd {args[0]} loaded {markers(app, cwd, path)}")

    print("tidewick.exe --start-minimised", flush=True)
    err_file = prefix.parent.parent / "tidewick.err"
    with open(err_file, "wb") as err:
        process = subprocess.Popen(
            ["bash", str(winetest.WINE_RUN), str(app / "tidewick.exe"), "--start-minimised"],
            env=dict(env, TIDEWICK_WINEDEBUG="-all,+loaddll"), cwd=cwd, stdout=subprocess.DEVNULL,
            stderr=err)
    deadline = time.monotonic() + 90
    text = ""
    while time.monotonic() < deadline and process.poll() is None:
        text = err_file.read_text("utf-8", "replace")
        if "[shell] view connected" in text:
            break
        time.sleep(0.2)
    text = err_file.read_text("utf-8", "replace")
    check("[shell] view connected" in text,
          f"tidewick.exe: no '[shell] view connected' within 90 s (exit {process.poll()}):\n"
          + "\n".join(line for line in text.splitlines() if "trace:" not in line)[-800:])
    winetest.stop_wineserver(prefix)
    try:
        process.wait(timeout=30)
    except subprocess.TimeoutExpired:
        process.kill()
    # Trace lines start with the thread's id, unique across the prefix's processes: the thread
    # that loaded tidewick.exe is its main thread, which also makes its windows.
    loads = [line for line in text.splitlines() if ":trace:loaddll:" in line and "Loaded" in line]
    main_threads = {line.split(":", 1)[0] for line in loads if "\\\\tidewick.exe" in line}
    ours = [line for line in loads if line.split(":", 1)[0] in main_threads and "uxtheme" in line]
    check(any("system32\\\\uxtheme.dll" in line.lower() for line in ours),
          f"tidewick.exe's main thread did not load uxtheme.dll from the system folder, so this "
          f"run proves nothing about it: {ours}")
    check(markers(app, cwd, path) == [], f"tidewick.exe loaded {markers(app, cwd, path)}")


if __name__ == "__main__":
    sys.exit(main())
