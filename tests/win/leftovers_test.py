#!/usr/bin/env python3
"""What an uninstaller leaves behind, found for real: a demo program that leaves things is
removed by a batch of tidewick-cmd, and leftovers_scan, in a later tidewick-cmd, finds exactly
what it left, with reasons and confidence, from the snapshot the batch saved. Then the
deny-list's cases are planted around it (the program's name under Documents, a junction to the
profile, a shared vendor folder another program still uses, an entry naming Program Files
itself, a file the user saved after the uninstall) and none of them is proposed.

usage: leftovers_test.py TIDEWICK_CMD_EXE DEMO_PREFIX WORK_DIR

Works on a copy of the demo prefix in WORK_DIR/leftovers. Exit status 0 when every check passed.
"""
import json
import os
import sys
import time
from pathlib import Path

import winetest

UNINSTALL = winetest.UNINSTALL_KEY
PROGRAM_ID = f"HKLM\\{UNINSTALL}\\BrackenfoldSketchpad"
NAME = "Brackenfold Sketchpad"
OTHER_ID = f"HKLM\\{UNINSTALL}\\QuillonBrushes"
ROOT_ENTRY_ID = f"HKLM\\{UNINSTALL}\\TallowmereTool"
STILL_INSTALLED_ID = f"HKLM\\{UNINSTALL}\\KodiakTunes"


def command(exe, prefix, name, args):
    """Runs one tidewick-cmd command; its answer and every line it printed."""
    done = winetest.run(exe, name, json.dumps(args), prefix=prefix, timeout=240)
    lines = winetest.json_lines(done.out)
    if not lines or ("ok" not in lines[-1] and "error" not in lines[-1]):
        raise SystemExit(f"{name}: no answer (exit {done.status})\n{done.out}\n{done.err}")
    return lines[-1], lines


def items_of(program):
    return sorted((i["path"].lower(), i["kind"], i["confidence"]) for i in program["items"])


def by_path(program, path):
    for item in program["items"]:
        if item["path"].lower() == path.lower():
            return item
    return None


def main():
    if len(sys.argv) != 4:
        print(__doc__)
        return 2
    exe, demo, work = sys.argv[1], Path(sys.argv[2]), Path(sys.argv[3])
    prefix = winetest.fresh_copy(demo, work / "leftovers")
    user = winetest.wine_user(prefix)
    drive = prefix / "drive_c"
    profile = f"C:\\users\\{user}"
    roaming = f"{profile}\\AppData\\Roaming\\{NAME}"
    start_menu = f"C:\\ProgramData\\Microsoft\\Windows\\Start Menu\\Programs\\{NAME}"
    check = winetest.Checks("  ")
    try:
        # --- the uninstall, which saves the snapshot first ---------------------------------
        answer, lines = command(exe, prefix, "uninstall_selected", {"ids": [PROGRAM_ID]})
        statuses = [l["payload"]["status"] for l in lines if l.get("event") == "uninstall-progress"]
        check(answer == {"ok": None}, f"the batch answered {answer}")
        check(statuses[-1:] == ["uninstalled"], f"the batch's steps: {statuses}")
        messages = [l["payload"]["message"] for l in lines if l.get("event") == "uninstall-progress"]
        check(not any("leftover scan" in (m or "") for m in messages),
              f"the snapshot was saved (steps: {messages})")
        snapshots = list((drive / "ProgramData" / "Tidewick" / "snapshots").glob("*.json"))
        check(len(snapshots) == 1, f"one snapshot saved: {snapshots}")
        left = drive / "Program Files" / NAME
        check((left / "install.log").is_file() and not (left / "readme.txt").exists(),
              "the uninstaller removed its files and left its log")

        # --- a later process finds exactly what it left ----------------------------------
        answer, _ = command(exe, prefix, "leftovers_scan", {"ids": [PROGRAM_ID]})
        programs = answer.get("ok", {}).get("programs", [])
        check(len(programs) == 1, f"one program in the answer: {answer}")
        program = programs[0] if programs else {"items": [], "reported": []}
        expected = sorted([
            (f"C:\\Program Files\\{NAME}".lower(), "folder", "certain"),
            (f"C:\\ProgramData\\{NAME}".lower(), "folder", "likely"),
            (roaming.lower(), "folder", "likely"),
            (start_menu.lower(), "folder", "certain"),
            ("hklm\\software\\quillon arts", "registry-key", "certain"),
            (f"hkcu\\software\\{NAME}".lower(), "registry-key", "certain"),
        ])
        check(items_of(program) == expected,
              "the items:\n    " + "\n    ".join(map(str, items_of(program))) +
              "\n  expected:\n    " + "\n    ".join(map(str, expected)))
        check(program.get("name") == NAME and program.get("reported") == [],
              f"name and reported: {program.get('name')}, {program.get('reported')}")
        reasons = {
            f"C:\\Program Files\\{NAME}": "the install folder recorded for this program",
            f"C:\\ProgramData\\{NAME}": f"a folder under ProgramData named exactly '{NAME}'",
            roaming: f"a folder under AppData\\Roaming named exactly '{NAME}'",
        }
        for path, reason in reasons.items():
            item = by_path(program, path)
            check(item is not None and item["reason"] == reason,
                  f"the reason for {path}: {item and item['reason']}")
        install = by_path(program, f"C:\\Program Files\\{NAME}")
        check(install is not None and install["sizeKb"] == 1, f"the install folder's size: {install}")
        menu = by_path(program, start_menu)
        check(menu is not None and "holds only its shortcuts" in menu["reason"],
              f"the Start-menu folder's reason: {menu}")

        # --- for the record, not checked: the scan against a plain walk of the same places ----
        # The folders the scan found, walked as they are.
        places = [f"C:\\Program Files\\{NAME}", f"C:\\ProgramData\\{NAME}", roaming, start_menu]
        began = time.monotonic()
        command(exe, prefix, "leftovers_scan", {"ids": [PROGRAM_ID]})
        scan_seconds = time.monotonic() - began
        began = time.monotonic()
        winetest.run("cmd", "/c", "dir", "/s", "/b", *places, prefix=prefix, timeout=240)
        walk_seconds = time.monotonic() - began
        print(f"  leftovers_scan of one program: {scan_seconds:.2f} s; a plain walk of the same "
              f"folders it found (cmd /c dir /s /b): {walk_seconds:.2f} s; both with process start-up")

        # --- the deny-list's cases, planted for real ---------------------------------------
        documents = drive / "users" / user / "Documents" / NAME
        if documents.parent.is_symlink():
            # Wine links Documents to the Linux home: the copy gets a folder of its own, so
            # nothing is written outside it.
            documents.parent.unlink()
        documents.mkdir(parents=True)
        (documents / "drawing.txt").write_text("the user's drawing notes\n")
        local = drive / "users" / user / "AppData" / "Local" / NAME
        os.symlink(drive / "users" / user, local)  # a link to the whole profile
        (drive / "ProgramData" / NAME / "Brushes").mkdir()
        saved = drive / "users" / user / "AppData" / "Roaming" / NAME / "my-sketch.txt"
        saved.write_text("saved after the uninstall\n")
        later = time.time() + 600
        os.utime(saved, (later, later))
        reg = prefix / "leftovers.reg"
        reg.write_text("\r\n".join([
            "Windows Registry Editor Version 5.00", "",
            f"[HKEY_LOCAL_MACHINE\\{UNINSTALL}\\QuillonBrushes]",
            '"DisplayName"="Quillon Brushes"', '"Publisher"="Quillon Arts"',
            f'"InstallLocation"="C:\\\\ProgramData\\\\{NAME}\\\\Brushes"',
            '"UninstallString"="C:\\\\windows\\\\notepad.exe"', "",
            f"[HKEY_LOCAL_MACHINE\\{UNINSTALL}\\TallowmereTool]",
            '"DisplayName"="Tallowmere Tool"', '"Publisher"="Tallowmere"',
            '"InstallLocation"="C:\\\\Program Files"',
            '"UninstallString"="\\"C:\\\\Program Files\\\\Tallowmere\\\\gone.exe\\""', "",
            # Still installed, its uninstaller named through an environment reference.
            f"[HKEY_LOCAL_MACHINE\\{UNINSTALL}\\OrrinViewer]",
            '"DisplayName"="Orrin Viewer"', '"Publisher"="Orrin Works"',
            '"UninstallString"="%SystemRoot%\\\\notepad.exe"', ""]))
        winetest.reg_import(reg, prefix)

        answer, _ = command(exe, prefix, "leftovers_scan",
                            {"ids": [PROGRAM_ID, ROOT_ENTRY_ID, STILL_INSTALLED_ID,
                                     f"HKLM\\{UNINSTALL}\\NeverSeen",
                                     f"HKLM\\{UNINSTALL}\\OrrinViewer"]})
        programs = answer.get("ok", {}).get("programs", [])
        check(len(programs) == 5, f"five programs in the answer: {answer}")
        if len(programs) == 5:
            program, root_entry, installed, unknown, referenced = programs
            expected = sorted([
                (f"C:\\Program Files\\{NAME}".lower(), "folder", "certain"),
                (start_menu.lower(), "folder", "certain"),
                # Another program of the publisher is installed now: its key stays.
                ("hklm\\software\\quillon arts\\brackenfold sketchpad", "registry-key",
                 "certain"),
                (f"hkcu\\software\\{NAME}".lower(), "registry-key", "certain"),
            ])
            check(items_of(program) == expected,
                  "the items with the deny-list's cases planted:\n    " +
                  "\n    ".join(map(str, items_of(program))))
            reported = program.get("reported", [])
            check(len(reported) == 1 and reported[0]["path"].lower() == roaming.lower() and
                  "my-sketch.txt" in reported[0]["reason"],
                  f"the folder with the user's newer file is reported: {reported}")
            check(root_entry.get("items") == [] and "error" not in root_entry,
                  f"an entry naming Program Files proposes nothing: {root_entry}")
            check("still installed" in installed.get("error", ""),
                  f"a program still installed is not scanned: {installed}")
            check("No snapshot" in unknown.get("error", ""), f"an unknown id: {unknown}")
            check("still installed" in referenced.get("error", ""),
                  f"a program whose uninstaller is named as %SystemRoot%\\... is still installed: "
                  f"{referenced}")
        check((drive / "Program Files" / NAME / "install.log").is_file() and
              (documents / "drawing.txt").is_file(), "the scan removed nothing")
    except winetest.Expired as expired:
        check.fail(str(expired))
    finally:
        winetest.stop_wineserver(prefix)
    return check.finish()


if __name__ == "__main__":
    sys.exit(main())
