#!/usr/bin/env python3
"""One uninstall_selected batch through tidewick-cmd.exe on a fresh copy of a demo prefix.

usage: uninstall_batch_test.py TIDEWICK_CMD_EXE DEMO_PREFIX UNINS000_EXE WORK_DIR

Copies DEMO_PREFIX (made by tools/demo-prefix/build-demo-prefix.sh) to WORK_DIR/uninstall-batch,
adds three per-user entries whose test uninstaller exits with 3010, 1641 and 0xC0000005, and runs
one batch that removes an NSIS program per machine (twice in the list) and one per user, an MSI
package, the relaunching Inno-style program, skips a protected entry and an unknown id, reports
the three exit codes (the two restart codes count as success although the entries stay until the
restart) and removes the entry of a program whose uninstaller is gone. Checks the
exact event sequence, that each program reported "uninstalled" was already gone (files, and for
the relaunching uninstallers the copy's work) when the event arrived, and that the keys and files
are gone afterwards. Exit status 0 on success, 1 on any difference.
"""
import json
import shutil
import subprocess
import sys
import time
from pathlib import Path

import winetest

U = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall"
U32 = "SOFTWARE\\WOW6432Node\\Microsoft\\Windows\\CurrentVersion\\Uninstall"
MSI = "{6F2C7E91-3B5A-4D8E-9C41-2A7B5D0E8F13}"
RUN = "Starting silent uninstall\u2026"
# The batch's own bound, below the test's (300 s in tests/CMakeLists.txt) with room for the copy
# of the prefix before it: a batch takes under a minute even on a busy machine.
BATCH_BOUND = 200

check = winetest.Checks()


def main():
    if len(sys.argv) != 5:
        print(__doc__, file=sys.stderr)
        return 2
    cmd_exe, demo, unins, work = sys.argv[1:]
    prefix = Path(work) / "uninstall-batch"
    winetest.fresh_copy(demo, prefix)
    try:
        return run(cmd_exe, unins, prefix)
    finally:
        winetest.stop_wineserver(prefix)
        if not check.failures:
            shutil.rmtree(prefix, ignore_errors=True)


def run(cmd_exe, unins, prefix):
    drive = prefix / "drive_c"
    user = winetest.wine_user(prefix)
    user_programs = drive / "users" / user / "AppData" / "Local" / "Programs"

    # Three per-user programs whose test uninstaller ends with a chosen exit code.
    codes = {"TwExit3010": ("3010", "Exit Three Thousand Ten"),
             "TwExit1641": ("1641", "Exit Sixteen Forty-One"),
             "TwExitCrash": ("0xC0000005", "Exit Access Violation")}
    reg = ["Windows Registry Editor Version 5.00", ""]
    for key, (code, name) in codes.items():
        folder = drive / "TidewickCodes" / key
        folder.mkdir(parents=True)
        shutil.copy(unins, folder / "unins000.exe")
        (folder / "unins000.ini").write_text(f"exit_code={code}\nlog=C:\\TidewickCodes\\{key}.log\n")
        reg += [f"[HKEY_CURRENT_USER\\{U}\\{key}]", f'"DisplayName"="{name}"',
                f'"UninstallString"="\\"C:\\\\TidewickCodes\\\\{key}\\\\unins000.exe\\""', ""]
    reg_file = prefix / "codes.reg"
    reg_file.write_text("\r\n".join(reg))
    winetest.reg_import(reg_file, prefix)

    git = f"HKLM\\{U}\\GitwhistleRepoViewer"
    beacon = f"HKCU\\{U}\\BeaconsignalMessenger"
    msi = f"HKLM\\{U}\\{MSI}"
    gimpel = f"HKLM-WOW64\\{U32}\\GimpelSnapshotLens_is1"
    kb = f"HKLM\\{U}\\KB5005565"
    unknown = f"HKLM\\{U}\\NoSuchProgramHere"
    lantern = f"HKLM\\{U}\\LanternfishClock"
    c3010, c1641, crash = (f"HKCU\\{U}\\{k}" for k in codes)
    ids = [git, git, beacon, msi, gimpel, kb, unknown, c3010, c1641, crash, lantern]

    # What must already be gone when a program is reported "uninstalled".
    gone_at_event = {
        git: [drive / "Program Files" / "Gitwhistle"],
        beacon: [user_programs / "Beaconsignal Messenger"],
        gimpel: [drive / "Program Files (x86)" / "Gimpel Snapshot Lens"],
    }
    gimpel_log = drive / "ProgramData" / "TidewickDemo" / "gimpel-snapshot-lens.log"

    started = time.monotonic()
    proc = winetest.start(cmd_exe, "uninstall_selected", json.dumps({"ids": ids}), prefix=prefix)
    events, answer = [], None
    try:
        for raw in winetest.lines_within(proc, BATCH_BOUND, "the uninstall_selected batch"):
            line = json.loads(raw.strip())
            if "event" not in line:
                answer = line
                continue
            p = line["payload"]
            at = time.monotonic() - started
            if line["event"] == "uninstall-finished":
                events.append(("finished", p))
                continue
            events.append((p["id"], p["displayName"], p["status"], p["message"], p["exitCode"]))
            print(f"{at:6.1f}s {p['status']:11} {p['displayName']}: {p['message']} "
                  f"(exitCode {p['exitCode']})", flush=True)
            check(list(p.keys()) == ["id", "displayName", "status", "message", "exitCode"],
                  f"payload keys {list(p.keys())}")
            if p["status"] == "uninstalled":
                for path in gone_at_event.get(p["id"], []):
                    check(not path.exists(), f"{path} still there when {p['displayName']} was "
                          "reported uninstalled")
                if p["id"] == gimpel:
                    log = gimpel_log.read_text() if gimpel_log.exists() else ""
                    check("copy exit 0" in log,
                          "Gimpel reported before its copy finished:\n" + log)
                    check("original arg /VERYSILENT\noriginal arg /SUPPRESSMSGBOXES\n"
                          "original arg /NORESTART\n" in log, "Inno switches not separate:\n" + log)
        status = winetest.wait_within(proc, 60, "tidewick-cmd after its answer")
    except winetest.Expired as expired:
        check.fail(f"{expired}; last event: {events[-1] if events else None}")
        return check.finish()
    print(f"batch took {time.monotonic() - started:.1f} s; answer {answer}", flush=True)
    check(status == 0 and answer == {"ok": None}, f"status {status}, answer {answer}")

    def steps(id_, name, *rest):
        return [(id_, name, *r) for r in rest]
    ok = ("uninstalled", "Uninstalled successfully", 0)
    start = ("running", RUN, None)
    missing = "Program no longer found in registry"
    lantern_exe = "C:\\Program Files\\Lanternfish Clock\\uninstall.exe"
    expected = (
        steps(git, "Gitwhistle Repo Viewer", start, ok)
        + steps(git, "(unknown)", ("failed", missing, None))
        + steps(beacon, "Beaconsignal Messenger", start, ok)
        + steps(msi, "Pebblestream Player", start, ok)
        + steps(gimpel, "Gimpel Snapshot Lens", start, ok)
        + steps(kb, "Security Update for Windows (KB5005565)",
                ("failed", "Protected entry \u2014 skipped", None))
        + steps(unknown, "(unknown)", ("failed", missing, None))
        + steps(c3010, "Exit Three Thousand Ten", start,
                ("uninstalled", "Uninstalled (reboot required)", 3010))
        + steps(c1641, "Exit Sixteen Forty-One", start,
                ("uninstalled", "Uninstalled (reboot required)", 1641))
        + steps(crash, "Exit Access Violation", start,
                ("failed", "Uninstaller exited with code -1073741819", -1073741819))
        + steps(lantern, "Lanternfish Clock", start,
                ("running", f"Uninstaller not found ({lantern_exe}) \u2014 removing leftover "
                 "registry entry\u2026", None),
                ("uninstalled", "Uninstaller missing \u2014 removed leftover registry entry", 0))
        + [("finished", None)]
    )
    check(len(events) == len(expected), f"{len(events)} events, expected {len(expected)}")
    for i, (got, want) in enumerate(zip(events, expected)):
        check(got == want, f"event {i}: got {got}\n      expected {want}")

    # Afterwards: entries and files gone, the rest still there.
    listed = winetest.run(cmd_exe, "list_programs", '{"showSystem": true}', prefix=prefix)
    remaining = {p["id"] for p in json.loads(listed.out.strip())["ok"]}
    for id_ in (git, beacon, msi, gimpel, lantern):
        check(id_ not in remaining, f"{id_} still listed")
    for id_ in (kb, c3010, c1641, crash, f"HKLM\\{U}\\KodiakTunes"):
        check(id_ in remaining, f"{id_} no longer listed")
    for paths in gone_at_event.values():
        for path in paths:
            check(not path.exists(), f"{path} still there after the batch")
    for key in codes:
        log = (drive / "TidewickCodes" / f"{key}.log").read_text()
        check("original arg /VERYSILENT" in log, f"{key} got no Inno switches:\n{log}")

    return check.finish()


if __name__ == "__main__":
    sys.exit(main())
