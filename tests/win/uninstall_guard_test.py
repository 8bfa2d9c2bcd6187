#!/usr/bin/env python3
"""Two guards of uninstall_selected through tidewick-cmd.exe on a copy of a demo prefix.

usage: uninstall_guard_test.py TIDEWICK_CMD_EXE DEMO_PREFIX UNINS000_EXE WORK_DIR

1. A borrowed product code: an entry whose uninstaller's log path holds the product code of the
   installed MSI package. Its own uninstaller runs; the MSI package stays installed (its key and
   its files).
2. A second batch from another process while the first runs is refused with an error, runs
   nothing, and the first batch still ends normally.
Exit status 0 on success, 1 on any difference.
"""
import json
import os
import shutil
import subprocess
import sys
import time
from pathlib import Path

import winetest

HERE = Path(__file__).resolve().parent
WINE_RUN = HERE / "wine-run.sh"
U = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall"
MSI = "{6F2C7E91-3B5A-4D8E-9C41-2A7B5D0E8F13}"
# Each wait's own bound, below the test's (300 s in tests/CMakeLists.txt): a batch of one
# program takes seconds even on a busy machine.
BOUND = 120
failures = []


def check(cond, what):
    if not cond:
        failures.append(what)
        print("FAIL:", what, flush=True)


def tidewick(cmd_exe, env, command, args):
    return subprocess.Popen(["bash", str(WINE_RUN), cmd_exe, command, json.dumps(args)], env=env,
                            stdout=subprocess.PIPE, text=True)


def lines_of(proc, what):
    try:
        out, _ = proc.communicate(timeout=BOUND)
    except subprocess.TimeoutExpired:
        proc.kill()
        raise winetest.Expired(f"{what} did not end within {BOUND} s") from None
    return [json.loads(line) for line in out.splitlines() if line.strip()]


def main():
    if len(sys.argv) != 5:
        print(__doc__, file=sys.stderr)
        return 2
    cmd_exe, demo, unins, work = sys.argv[1:]
    prefix = Path(work) / "uninstall-guard"
    env = winetest.prefix_env(prefix)
    winetest.fresh_copy(demo, prefix)
    try:
        return run(cmd_exe, unins, prefix, env)
    except winetest.Expired as expired:
        check(False, str(expired))
        return 1
    finally:
        winetest.stop_wineserver(prefix)
        if not failures:
            shutil.rmtree(prefix, ignore_errors=True)


def run(cmd_exe, unins, prefix, env):
    drive = prefix / "drive_c"
    tools = {"TwBorrowed": "", "TwSlow": "delay_ms=6000\n"}
    reg = ["Windows Registry Editor Version 5.00", ""]
    for key, extra in tools.items():
        folder = drive / "TwTools" / key
        folder.mkdir(parents=True)
        shutil.copy(unins, folder / "unins000.exe")
        # It deletes its own entry, as a real uninstaller does.
        (folder / "unins000.ini").write_text(f"{extra}log=C:\\TwTools\\{key}\\log.txt\n"
                                             f"registry_root=HKCU\nregistry_key={U}\\{key}\n")
        command = f'\\"C:\\\\TwTools\\\\{key}\\\\unins000.exe\\"'
        if key == "TwBorrowed":
            command += f' /log=\\"C:\\\\Logs\\\\msiexec\\\\{MSI}.log\\"'
        reg += [f"[HKEY_CURRENT_USER\\{U}\\{key}]", f'"DisplayName"="{key}"',
                f'"UninstallString"="{command}"', ""]
    reg_file = prefix / "guard.reg"
    reg_file.write_text("\r\n".join(reg))
    winetest.reg_import(reg_file, prefix)

    msi_folder = drive / "Program Files" / "Pebblestream Player"
    check(msi_folder.is_dir(), f"{msi_folder} missing before the test: it proves nothing")

    # 1. A borrowed product code removes nothing else.
    borrowed = f"HKCU\\{U}\\TwBorrowed"
    lines = lines_of(tidewick(cmd_exe, env, "uninstall_selected", {"ids": [borrowed]}),
                     "the batch with the borrowed product code")
    finals = [line["payload"] for line in lines
              if line.get("event") == "uninstall-progress" and line["payload"]["status"] != "running"]
    check(lines[-1] == {"ok": None}, f"answer {lines[-1]}")
    check([f["status"] for f in finals] == ["uninstalled"], f"events {finals}")
    log = (drive / "TwTools" / "TwBorrowed" / "log.txt").read_text()
    check(f"arg /log=C:\\Logs\\msiexec\\{MSI}.log" in log, f"own uninstaller did not run:\n{log}")
    listed = lines_of(tidewick(cmd_exe, env, "list_programs", {"showSystem": True}),
                      "list_programs")
    ids = {p["id"] for p in listed[0]["ok"]}
    check(f"HKLM\\{U}\\{MSI}" in ids, "the MSI package's entry is gone")
    check(msi_folder.is_dir() and any(msi_folder.iterdir()), "the MSI package's files are gone")

    # 2. A second batch from another process is refused while the first runs.
    slow = f"HKCU\\{U}\\TwSlow"
    slow_log = drive / "TwTools" / "TwSlow" / "log.txt"
    first = tidewick(cmd_exe, env, "uninstall_selected", {"ids": [slow]})
    # The second batch must come while the first one runs its uninstaller.
    deadline = time.monotonic() + BOUND
    while not (slow_log.exists() and "start" in slow_log.read_text()):
        if time.monotonic() > deadline:
            first.kill()
            raise winetest.Expired(f"the first batch's uninstaller did not start within {BOUND} s")
        time.sleep(0.1)
    second = lines_of(tidewick(cmd_exe, env, "uninstall_selected", {"ids": [slow]}),
                      "the second batch")
    first_lines = lines_of(first, "the first batch")
    print("second batch answered", second, flush=True)
    check(second == [{"error": "Another uninstall batch is already running on this computer"}],
          f"second batch: {second}")
    check(first_lines[-1] == {"ok": None}, f"first batch: {first_lines}")
    starts = slow_log.read_text().count("original start")
    check(starts == 1, f"the slow uninstaller started {starts} times")

    print("OK" if not failures else f"{len(failures)} failure(s)")
    return 0 if not failures else 1


if __name__ == "__main__":
    sys.exit(main())
