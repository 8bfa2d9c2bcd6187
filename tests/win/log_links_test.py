#!/usr/bin/env python3
"""log_links_test.py LOG_PROBE_EXE WORK_DIR — the log file of a program without standard error
never writes through, creates through or deletes through a Unix link planted in its place.

Wine follows a Unix link without showing it as one, so these links are made here, from Linux,
in folders below WORK_DIR (seen by Wine on drive Z:), and log_probe.exe writes one line below
each. A plain folder, written the same way, shows that the probe does write."""
import shutil
import sys
from pathlib import Path

import winetest

LINE = "[shell] probe line"


def main():
    probe, work = Path(sys.argv[1]), Path(sys.argv[2]).resolve() / "log-links"
    shutil.rmtree(work, ignore_errors=True)
    work.mkdir(parents=True)
    check = winetest.Checks("  ")
    victim = work / "victim.txt"
    victim.write_bytes(b"precious")
    cases = {}

    def case(name):
        base = work / name
        base.mkdir()
        cases[name] = base
        return base

    plain = case("plain")
    file_link = case("file-link")
    (file_link / "Tidewick" / "logs").mkdir(parents=True)
    (file_link / "Tidewick" / "logs" / "tidewick.log").symlink_to(victim)
    dangling = case("dangling")
    (dangling / "Tidewick" / "logs").mkdir(parents=True)
    (dangling / "Tidewick" / "logs" / "tidewick.log").symlink_to(work / "made-through-link.txt")
    folder_link = case("folder-link")
    (work / "elsewhere").mkdir()
    (folder_link / "Tidewick").symlink_to(work / "elsewhere")
    logs_link = case("logs-link")
    (work / "elsewhere-logs").mkdir()
    (logs_link / "Tidewick").mkdir()
    (logs_link / "Tidewick" / "logs").symlink_to(work / "elsewhere-logs")

    result = winetest.run(probe, LINE, *(winetest.winpath(base) for base in cases.values()))
    check(result.status == 0, f"log_probe ran: {result.status} {result.err[-400:]}")

    written = plain / "Tidewick" / "logs" / "tidewick.log"
    text = written.read_bytes().decode("utf-8", "replace") if written.is_file() else ""
    check(text.endswith(f" {LINE}\r\n"), f"a plain folder gets the line: {text!r}")

    check(victim.read_bytes() == b"precious", "the file a link points at keeps its bytes")
    link = file_link / "Tidewick" / "logs" / "tidewick.log"
    check(link.is_symlink() and link.resolve() == victim, "and the link itself is left alone")
    check(not (work / "made-through-link.txt").exists(), "nothing is made through a dangling link")
    check((dangling / "Tidewick" / "logs" / "tidewick.log").is_symlink(), "which is left alone")
    check(list((work / "elsewhere").iterdir()) == [],
          "nothing is made in a folder reached through a linked Tidewick folder")
    check(list((work / "elsewhere-logs").iterdir()) == [],
          "nothing is written in a folder reached through a linked logs folder")
    return check.finish()


if __name__ == "__main__":
    sys.exit(main())
