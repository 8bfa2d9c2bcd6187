#!/usr/bin/env python3
"""Leftovers from the command line's `uninstall` verb, for real: the verb saves the snapshot a
later leftovers_scan needs; with --leftovers certain it moves, right after the removal, exactly
the items the scan is certain of into a quarantine (the likely ones stay) and prints a
"leftovers" line, also to --log; without the flag nothing is quarantined; a dry run only says
so; any other value is a usage error.

usage: leftovers_cli_test.py TIDEWICK_CMD_EXE DEMO_PREFIX WORK_DIR

Works on two copies of the demo prefix in WORK_DIR/leftovers-cli-*. Exit status 0 when every
check passed.
"""
import json
import sys
from pathlib import Path

import winetest

UNINSTALL = winetest.UNINSTALL_KEY
PROGRAM_ID = f"HKLM\\{UNINSTALL}\\BrackenfoldSketchpad"
NAME = "Brackenfold Sketchpad"
SELECT = ["--name", "Brackenfold*"]


def tw(exe, prefix, *args):
    """Runs tidewick-cmd; its exit status, its JSON lines and its standard error."""
    done = winetest.run(exe, *args, prefix=prefix, timeout=240)
    return done.status, winetest.json_lines(done.out), done.err


def answer_of(exe, prefix, name, args):
    status, lines, err = tw(exe, prefix, name, json.dumps(args))
    if not lines or ("ok" not in lines[-1] and "error" not in lines[-1]):
        raise SystemExit(f"{name}: no answer (exit {status})\n{lines}\n{err}")
    return lines[-1]


def key_exists(prefix, key):
    return winetest.run("reg", "query", key, prefix=prefix).status == 0


def typed(lines, kind):
    return [line for line in lines if line.get("type") == kind]


def main():
    if len(sys.argv) != 4:
        print(__doc__)
        return 2
    exe, demo, work = sys.argv[1], Path(sys.argv[2]), Path(sys.argv[3])
    check = winetest.Checks("  ")
    prefixes = []
    try:
        # --- without the flag: removed, the snapshot saved, nothing quarantined -------------
        prefix = winetest.fresh_copy(demo, work / "leftovers-cli-plain")
        prefixes.append(prefix)
        drive = prefix / "drive_c"
        status, lines, err = tw(exe, prefix, "uninstall", "--leftovers", "likely", *SELECT)
        check(status == 2 and "--leftovers likely" in err,
              f"--leftovers likely is a usage error: exit {status}, {err!r}")
        check((drive / "Program Files" / NAME / "readme.txt").is_file(),
              "the usage error removed nothing")

        status, lines, _ = tw(exe, prefix, "uninstall", *SELECT, "--dry-run", "--leftovers",
                              "certain")
        plan = typed(lines, "plan")
        check(status == 0 and len(plan) == 1 and plan[0].get("leftovers") == "certain" and
              "quarantine" in plan[0]["message"],
              f"the dry run's plan says certain leftovers would go: exit {status}, {plan}")
        check(typed(lines, "leftovers") == [] and typed(lines, "result") == [],
              f"the dry run did nothing: {lines}")
        check((drive / "Program Files" / NAME / "readme.txt").is_file(),
              "the dry run removed nothing")

        status, lines, _ = tw(exe, prefix, "uninstall", *SELECT)
        results = typed(lines, "result")
        check(status == 0 and [r["code"] for r in results] == ["removed"],
              f"removed without the flag: exit {status}, {results}")
        check(typed(lines, "leftovers") == [], f"no leftovers line without the flag: {lines}")
        check("leftover scan" not in json.dumps(lines), f"the snapshot was saved: {lines}")
        scan = answer_of(exe, prefix, "leftovers_scan", {"ids": [PROGRAM_ID]})
        programs = scan.get("ok", {}).get("programs", [])
        check(len(programs) == 1 and "error" not in programs[0] and
              len(programs[0].get("items", [])) == 6,
              f"a later leftovers_scan works after the verb: {scan}")
        listed = answer_of(exe, prefix, "quarantine_list", {})
        check(listed == {"ok": {"quarantines": []}}, f"nothing quarantined: {listed}")
        check((drive / "Program Files" / NAME / "install.log").is_file() and
              key_exists(prefix, f"HKCU\\Software\\{NAME}"), "the leftovers are all still there")
        winetest.stop_wineserver(prefix)

        # --- with --leftovers certain: exactly the certain items quarantined ----------------
        prefix = winetest.fresh_copy(demo, work / "leftovers-cli-certain")
        prefixes.append(prefix)
        drive = prefix / "drive_c"
        user = winetest.wine_user(prefix)
        log = drive / "leftovers-cli.log"
        certain = sorted(p.lower() for p in [
            f"C:\\Program Files\\{NAME}",
            f"C:\\ProgramData\\Microsoft\\Windows\\Start Menu\\Programs\\{NAME}",
            "HKLM\\Software\\Quillon Arts",
            f"HKCU\\Software\\{NAME}",
        ])
        status, lines, err = tw(exe, prefix, "uninstall", *SELECT, "--leftovers", "certain",
                                "--log", "C:\\leftovers-cli.log")
        results, left = typed(lines, "result"), typed(lines, "leftovers")
        check(status == 0 and [r["code"] for r in results] == ["removed"],
              f"removed with the flag: exit {status}, {results}\n{err}")
        check(len(left) == 1, f"one leftovers line: {lines}\n{err}")
        line = left[0] if left else {}
        check(line.get("schema") == 1 and line.get("code") == "leftovers_quarantined" and
              line.get("id") == PROGRAM_ID and isinstance(line.get("quarantine"), str) and
              line.get("left") == 2,
              f"the leftovers line: {line}")
        moved = sorted(i["path"].lower() for i in line.get("items", []) if i.get("done"))
        check(moved == certain and len(line.get("items", [])) == 4,
              "moved:\n    " + "\n    ".join(moved) + "\n  expected:\n    " +
              "\n    ".join(certain))
        check(lines.index(left[0]) < lines.index(typed(lines, "summary")[0]) if left else False,
              "the leftovers line comes before the summary")
        logged = [json.loads(text) for text in log.read_text(encoding="utf-8").splitlines()]
        check(any(entry.get("type") == "leftovers" and entry.get("code") ==
                  "leftovers_quarantined" and "time" in entry for entry in logged),
              f"the leftovers line is in the log: {logged}")

        check(not (drive / "Program Files" / NAME).exists() and
              not (drive / "ProgramData" / "Microsoft" / "Windows" / "Start Menu" /
                   "Programs" / NAME).exists(),
              "the install folder and the Start-menu folder are gone")
        check(not key_exists(prefix, "HKLM\\Software\\Quillon Arts") and
              not key_exists(prefix, f"HKCU\\Software\\{NAME}"), "its keys are gone")
        check((drive / "ProgramData" / NAME).is_dir() and
              (drive / "users" / user / "AppData" / "Roaming" / NAME).is_dir(),
              "the likely ones (ProgramData, AppData\\Roaming) stay")

        listed = answer_of(exe, prefix, "quarantine_list", {})
        quarantines = listed.get("ok", {}).get("quarantines", [])
        check(len(quarantines) == 1 and quarantines[0]["id"] == line.get("quarantine") and
              quarantines[0]["state"] == "moved" and
              sorted(i["path"].lower() for i in quarantines[0]["items"]) == certain,
              f"quarantine_list shows them: {listed}")

        # Run again: nothing matches, so no scan and no second quarantine.
        status, lines, _ = tw(exe, prefix, "uninstall", *SELECT, "--leftovers", "certain")
        check(status == 0 and typed(lines, "leftovers") == [] and
              [r["code"] for r in typed(lines, "result")] == ["already_absent"],
              f"a rerun finds nothing to do: exit {status}, {lines}")

        # --- the JSON form's uninstall_selected takes the same "leftovers": "certain" -------
        prefix = winetest.fresh_copy(demo, work / "leftovers-cli-json")
        prefixes.append(prefix)
        drive = prefix / "drive_c"
        status, lines, err = tw(exe, prefix, "uninstall_selected",
                                json.dumps({"ids": [PROGRAM_ID], "leftovers": "all"}))
        check(status == 2 and (drive / "Program Files" / NAME / "readme.txt").is_file(),
              f'"leftovers": "all" is a usage error that removes nothing: exit {status}, {err!r}')
        status, lines, err = tw(exe, prefix, "uninstall_selected",
                                json.dumps({"ids": [PROGRAM_ID], "leftovers": "certain"}))
        events = [l["payload"] for l in lines if l.get("event") == "leftovers"]
        check(status == 0 and lines[-1:] == [{"ok": None}] and len(events) == 1 and
              events[0]["code"] == "leftovers_quarantined" and
              sorted(i["path"].lower() for i in events[0]["items"] if i["done"]) == certain,
              f"uninstall_selected with \"leftovers\": \"certain\": exit {status}, {events}\n{err}")
        check(not (drive / "Program Files" / NAME).exists() and
              (drive / "ProgramData" / NAME).is_dir(), "its certain items went, the likely stayed")
    except winetest.Expired as expired:
        check.fail(str(expired))
    finally:
        for prefix in prefixes:
            winetest.stop_wineserver(prefix)
    return check.finish()


if __name__ == "__main__":
    sys.exit(main())
