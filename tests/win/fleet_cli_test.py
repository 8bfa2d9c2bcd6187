#!/usr/bin/env python3
"""tidewick-cmd's verbs for deployment tools (`list`, `uninstall` with selectors), on a fresh copy
of a demo prefix.

usage: fleet_cli_test.py TIDEWICK_CMD_EXE DEMO_PREFIX INSTALLER_BUSY_HOLDER_EXE WORK_DIR

Checks: `list --csv` parses back to the programs `list --json` prints (and the page's
`list_programs` answer); a dry run changes nothing and prints the plan; the real run removes the
program (exit 0) and logs it; the same command again exits 0 with `already_absent`; protected
entries are only listed as skipped; a failing uninstaller exits 1 with `failed`; one that asks for
a restart 3010; one held up by another installation 1618; usage errors 2. Under Wine a Linux
caller sees only the low byte of the exit code (3010 as 194, 1618 as 82), so each run's JSON
summary is checked for the full code as well. Exit status 0 on success, 1 on any difference.
"""
import csv
import io
import json
import queue
import shutil
import subprocess
import sys
import threading
from pathlib import Path

import winetest

U = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall"
KODIAK = f"HKLM\\{U}\\KodiakTunes"
TUNDRA_CODE = "{A3E91D04-7C2B-4F6A-B851-0D9E4C27F6B5}"

check = winetest.Checks()


def tw(cmd_exe, prefix, *args, timeout=180):
    """Runs tidewick-cmd; returns (low-byte status, JSON lines, stderr)."""
    result = winetest.run(cmd_exe, *args, prefix=prefix, timeout=timeout, errors="strict")
    lines = [json.loads(line) for line in winetest.output_lines(result.out) if line.strip()]
    for line in lines:
        check(line.get("schema") == 1, f"a line without schema 1: {line}")
    return result.status, lines, result.err


def of_type(lines, kind):
    return [line for line in lines if line.get("type") == kind]


def summary(lines):
    found = of_type(lines, "summary")
    check(len(found) == 1, f"not one summary line: {lines}")
    return found[0] if found else {}


def listed_ids(cmd_exe, prefix):
    status, lines, _ = tw(cmd_exe, prefix, "list", "--all")
    check(status == 0, f"list --all exited {status}")
    return {line["id"] for line in lines}


def csv_text(value):
    """A JSON value as the CSV writes it (the demo holds no text a spreadsheet would run)."""
    if value is None:
        return ""
    if isinstance(value, bool):
        return "true" if value else "false"
    return str(value)


def list_round_trip(cmd_exe, prefix):
    for extra in ([], ["--all"]):
        status, lines, _ = tw(cmd_exe, prefix, "list", "--json", *extra)
        check(status == 0, f"list --json {extra} exited {status}")
        records = [{k: v for k, v in line.items() if k != "schema"} for line in lines]
        raw = winetest.run(cmd_exe, "list", "--csv", *extra, prefix=prefix, errors="strict")
        check(raw.status == 0, f"list --csv {extra} exited {raw.status}")
        check("\r\n" in raw.out, "CSV rows are not ended by CR LF")
        rows = list(csv.reader(io.StringIO(raw.out, newline="")))
        header, body = rows[0], rows[1:]
        check(header == list(records[0].keys()) if records else False,
              f"CSV header {header} differs from the JSON keys")
        as_csv = [[csv_text(r[k]) for k in header] for r in records]
        check(body == as_csv, f"list --csv {extra} differs from list --json {extra}:\n"
                              f"{body}\n{as_csv}")
        page = winetest.run(cmd_exe, "list_programs",
                            json.dumps({"showSystem": bool(extra)}), prefix=prefix)
        check(json.loads(page.out.strip())["ok"] == records,
              f"list --json {extra} is not the page's list")
    check(len(records) > 20, f"only {len(records)} programs listed with --all")
    status, lines, _ = tw(cmd_exe, prefix, "list", "--name", "s*", "--scope", "user")
    check(status == 0 and [line["displayName"] for line in lines] == [], f"--scope user: {lines}")
    status, lines, _ = tw(cmd_exe, prefix, "list", "--name", "*b*", "--scope", "user",
                          "--version-at-least", "1.4")
    check([line["displayName"] for line in lines] == ["Battlereef Tactics",
                                                      "Beaconsignal Messenger"],
          f"--name *b* --scope user --version-at-least 1.4 (the beta never matches): {lines}")


def remove_kodiak(cmd_exe, prefix):
    log = prefix / "drive_c" / "fleet.log"
    status, lines, _ = tw(cmd_exe, prefix, "uninstall", "--name", "kodiak*", "--dry-run")
    plan = of_type(lines, "plan")
    check(status == 0 and len(plan) == 1 and plan[0]["id"] == KODIAK
          and plan[0]["action"] == "uninstall"
          and plan[0]["command"] == '"C:\\Program Files\\Kodiak Tunes\\uninstall.exe" /S',
          f"dry run: status {status}, plan {plan}")
    check(not of_type(lines, "result") and summary(lines).get("dryRun") is True,
          f"the dry run reported results: {lines}")
    check(KODIAK in listed_ids(cmd_exe, prefix), "the dry run removed Kodiak Tunes")

    status, lines, _ = tw(cmd_exe, prefix, "uninstall", "--name", "Kodiak*", "--log",
                          "C:\\fleet.log")
    results = [(r["id"], r["code"], r["exitCode"]) for r in of_type(lines, "result")]
    check(status == 0 and results == [(KODIAK, "removed", 0)]
          and summary(lines).get("changed") is True, f"the real run: {status}, {lines}")
    check(KODIAK not in listed_ids(cmd_exe, prefix), "Kodiak Tunes is still listed")

    status, lines, _ = tw(cmd_exe, prefix, "uninstall", "--name", "Kodiak*", "--log",
                          "C:\\fleet.log")
    results = [r["code"] for r in of_type(lines, "result")]
    check(status == 0 and results == ["already_absent"] and not of_type(lines, "plan")
          and summary(lines).get("changed") is False, f"the second run: {status}, {lines}")

    logged = [json.loads(line) for line in log.read_text(encoding="utf-8").splitlines()]
    check(len(logged) == 4 + 2, f"the log holds {len(logged)} lines, expected 6")
    check(all(list(line)[:3] == ["time", "computer", "schema"] and line["computer"]
              for line in logged), f"a log line without time and computer: {logged}")
    check([line["type"] for line in logged] == ["plan", "progress", "result", "summary",
                                                "result", "summary"],
          f"log lines: {[line['type'] for line in logged]}")


def protected(cmd_exe, prefix):
    before = listed_ids(cmd_exe, prefix)
    status, lines, _ = tw(cmd_exe, prefix, "uninstall", "--publisher", "microsoft*")
    codes = sorted((r["displayName"], r["code"]) for r in of_type(lines, "result"))
    check(status == 0 and codes == [
        ("Microsoft Visual C++ 2015-2022 Redistributable (x64)", "skipped_protected"),
        ("Security Update for Windows (KB5005565)", "skipped_protected")],
          f"protected entries: {status}, {codes}")
    check(not of_type(lines, "progress"), "an uninstaller of a protected entry was started")
    check(listed_ids(cmd_exe, prefix) == before, "a protected entry changed")


def set_ini(prefix, folder, text):
    (prefix / "drive_c" / "Program Files" / folder / "unins000.ini").write_text(text)


def failing_and_reboot(cmd_exe, prefix):
    # Rushwick's uninstaller now fails: code 1603 and nothing removed.
    set_ini(prefix, "Rushwick Sync Agent", "exit_code=1603\ndelay_ms=100\n")
    status, lines, _ = tw(cmd_exe, prefix, "uninstall", "--name", "Rushwick*")
    results = [(r["code"], r["message"], r["exitCode"]) for r in of_type(lines, "result")]
    check(status == 1 and results == [("failed", "Uninstaller exited with code 1603", 1603)]
          and summary(lines).get("exitCode") == 1, f"failing uninstaller: {status}, {results}")

    # Marbleway's removes its entry and asks for a restart.
    set_ini(prefix, "Marbleway Photo Sorter",
            "exit_code=3010\ndelay_ms=100\nregistry_root=HKLM\n"
            f"registry_key={U}\\MarblewayPhotoSorter_is1\n")
    status, lines, _ = tw(cmd_exe, prefix, "uninstall", "--name", "Marbleway*",
                          "--publisher", "Hollin*")
    results = [(r["code"], r["exitCode"]) for r in of_type(lines, "result")]
    check(status == 3010 % 256 and results == [("reboot_required", 3010)]
          and summary(lines).get("exitCode") == 3010, f"reboot code: {status}, {results}")


def busy(cmd_exe, holder_exe, prefix):
    holder = subprocess.Popen(["bash", str(winetest.WINE_RUN), str(holder_exe)],
                              env=winetest.prefix_env(prefix), stdin=subprocess.PIPE,
                              stdout=subprocess.PIPE, text=True)
    said = queue.Queue()
    threading.Thread(target=lambda: [said.put(line.strip()) for line in holder.stdout],
                     daemon=True).start()
    try:
        try:
            first = said.get(timeout=60)
        except queue.Empty:
            first = None
        if not check(first == "held", f"the installer holder did not say 'held' within 60 s "
                                      f"({first})"):
            return
        status, lines, _ = tw(cmd_exe, prefix, "uninstall", "--product-code",
                              TUNDRA_CODE.lower(), "--installer-wait", "2")
        results = [(r["displayName"], r["code"]) for r in of_type(lines, "result")]
        check(status == 1618 % 256 and results == [("Tundra Bookkeeper", "busy")]
              and summary(lines).get("exitCode") == 1618, f"installer busy: {status}, {results}")
    finally:
        holder.stdin.write("go\n")
        holder.stdin.flush()
        try:
            holder.wait(timeout=30)
        except subprocess.TimeoutExpired:
            check.fail("the installer holder did not end within 30 s of 'go'")
            holder.kill()


def usage(cmd_exe, prefix):
    for args in (["uninstall"], ["uninstall", "--scope", "user"],
                 ["uninstall", "--name", "x", "--scope", "all"], ["list", "--bogus"]):
        status, lines, err = tw(cmd_exe, prefix, *args)
        check(status == 2 and "tidewick-cmd" in err, f"{args}: status {status}, stderr {err!r}")


def main():
    if len(sys.argv) != 5:
        print(__doc__, file=sys.stderr)
        return 2
    cmd_exe, demo, holder_exe, work = sys.argv[1:]
    prefix = Path(work) / "fleet-cli"
    winetest.fresh_copy(demo, prefix)
    try:
        list_round_trip(cmd_exe, prefix)
        remove_kodiak(cmd_exe, prefix)
        protected(cmd_exe, prefix)
        failing_and_reboot(cmd_exe, prefix)
        busy(cmd_exe, holder_exe, prefix)
        usage(cmd_exe, prefix)
        return check.finish()
    finally:
        winetest.stop_wineserver(prefix)
        if not check.failures:
            shutil.rmtree(prefix, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
