#!/usr/bin/env python3
"""What an uninstall comes to, checked against the registry, through tidewick-cmd.exe on a fresh
copy of a demo prefix.

usage: uninstall_outcome_test.py TIDEWICK_CMD_EXE DEMO_PREFIX INSTALLER_BUSY_HOLDER_EXE WORK_DIR

Copies DEMO_PREFIX (made by tools/demo-prefix/build-demo-prefix.sh) to WORK_DIR/uninstall-outcome
and runs:
  1. one batch of the three demo uninstallers whose word cannot be taken as it is: one exits 0
     and removes nothing ("failed", still installed), one removes its entry and exits 1
     ("uninstalled" with the code), one removes its entry and leaves a survey process running
     ("uninstalled" about 10 s after its start, the process named in a "left running" event and
     still running afterwards; it is ended by its pid at the end);
  2. a Windows Installer removal while INSTALLER_BUSY_HOLDER_EXE holds the installer's mutex:
     "Waiting for another installation to finish…", then, once the holder lets go, success;
  3. another one with the mutex never let go and a wait bound of 3 s: "Another installation is
     in progress (1618)", and the program is still there.
Every wait has its own bound and fails naming what it waited for. Exit status 0 on success, 1 on
any difference.
"""
import json
import os
import queue
import re
import shutil
import subprocess
import sys
import threading
import time
from pathlib import Path

import winetest

U = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall"
RUN = "Starting silent uninstall\u2026"
WAITING = "Waiting for another installation to finish\u2026"
QUILL = f"HKLM\\{U}\\QuillmereNotes_is1"
RUSH = f"HKLM\\{U}\\RushwickSyncAgent_is1"
SALT = f"HKLM\\{U}\\SaltmarshTideTables_is1"
PEBBLE = f"HKLM\\{U}\\{{6F2C7E91-3B5A-4D8E-9C41-2A7B5D0E8F13}}"
TUNDRA = f"HKLM\\{U}\\{{A3E91D04-7C2B-4F6A-B851-0D9E4C27F6B5}}"

check = winetest.Checks()


class Lines:
    """A program's output lines as they come, read on a thread so every wait has a bound."""

    def __init__(self, proc):
        self.proc = proc
        self.lines = queue.Queue()
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        for raw in self.proc.stdout:
            self.lines.put(raw.strip())
        self.lines.put(None)

    def next(self, seconds, waiting_for):
        """The next line, or None (a failed check naming `waiting_for`) after `seconds`."""
        try:
            line = self.lines.get(timeout=seconds)
        except queue.Empty:
            check.fail(f"no {waiting_for} within {seconds} s")
            return None
        if line is None:
            check.fail(f"output ended before {waiting_for}")
        return line


class Batch:
    """One uninstall_selected run through tidewick-cmd.exe: its events as they arrive."""

    def __init__(self, cmd_exe, prefix, args):
        self.started = time.monotonic()
        self.proc = winetest.start(cmd_exe, "uninstall_selected", json.dumps(args), prefix=prefix)
        self.out = Lines(self.proc)
        self.events = []
        self.answer = None

    def next_event(self, seconds, waiting_for):
        """The next event as (id, status, message, exitCode, seconds since the start), or None."""
        line = self.out.next(seconds, waiting_for)
        if line is None:
            return None
        value = json.loads(line)
        if "event" not in value:
            self.answer = value
            check.fail(f"the answer {value} came while waiting for {waiting_for}")
            return None
        p = value["payload"]
        at = time.monotonic() - self.started
        if value["event"] == "uninstall-finished":
            event = ("finished", None, None, None, at)
        else:
            event = (p["id"], p["status"], p["message"], p["exitCode"], at)
            print(f"{at:6.1f}s {p['status']:11} {p['displayName']}: {p['message']} "
                  f"(exitCode {p['exitCode']})", flush=True)
        self.events.append(event)
        return event

    def finish(self, seconds):
        """Reads up to the answer, then waits for the program's end; both bounded."""
        deadline = time.monotonic() + seconds
        while self.answer is None:
            line = self.out.next(max(0.1, deadline - time.monotonic()), "the batch's answer")
            if line is None:
                break
            value = json.loads(line)
            if "event" in value:
                check.fail(f"an event after the last expected one: {value}")
            else:
                self.answer = value
        try:
            status = self.proc.wait(timeout=max(1, deadline - time.monotonic()))
        except subprocess.TimeoutExpired:
            check.fail("tidewick-cmd.exe did not end after its answer")
            self.proc.kill()
            status = None
        check(status == 0 and self.answer == {"ok": None},
              f"status {status}, answer {self.answer}")


def expect(event, want, what):
    """Checks an event's (id, status, message, exitCode) against `want`."""
    got = event[:4] if event else None
    return check(got == want, f"{what}: got {got}\n      expected {want}")


def main():
    if len(sys.argv) != 5:
        print(__doc__, file=sys.stderr)
        return 2
    cmd_exe, demo, holder_exe, work = sys.argv[1:]
    prefix = Path(work) / "uninstall-outcome"
    winetest.fresh_copy(demo, prefix)
    try:
        outcomes(cmd_exe, prefix)
        busy_installer(cmd_exe, holder_exe, prefix)
        return check.finish()
    finally:
        winetest.stop_wineserver(prefix)
        if not check.failures:
            shutil.rmtree(prefix, ignore_errors=True)


def survey_processes(prefix):
    """Linux pids of the prefix's processes whose command line names a survey-*.exe."""
    found = {}
    for proc in Path("/proc").iterdir():
        if not proc.name.isdigit():
            continue
        try:
            cmdline = (proc / "cmdline").read_bytes().replace(b"\0", b" ").decode("utf-8", "replace")
            environ = (proc / "environ").read_bytes()
        except OSError:
            continue
        if b"WINEPREFIX=" + str(prefix).encode() not in environ:
            continue
        match = re.search(r"(survey-\d+\.exe)", cmdline)
        if match:
            found[int(proc.name)] = match.group(1)
    return found


def outcomes(cmd_exe, prefix):
    drive = prefix / "drive_c"
    logs = drive / "ProgramData" / "TidewickDemo"
    batch = Batch(cmd_exe, prefix, {"ids": [QUILL, RUSH, SALT]})
    expect(batch.next_event(60, "Quillmere's start"), (QUILL, "running", RUN, None), "event 0")
    expect(batch.next_event(60, "Quillmere's end"),
           (QUILL, "failed", "The uninstaller finished, but Quillmere Notes is still installed", 0),
           "exit 0, nothing removed")
    expect(batch.next_event(60, "Rushwick's start"), (RUSH, "running", RUN, None), "event 2")
    expect(batch.next_event(60, "Rushwick's end"),
           (RUSH, "uninstalled", "Uninstalled (the uninstaller reported code 1)", 1),
           "entry removed, exit 1")
    salt_start = batch.next_event(60, "Saltmarsh's start")
    expect(salt_start, (SALT, "running", RUN, None), "event 4")
    left = batch.next_event(40, "Saltmarsh's left-running event")
    final = batch.next_event(10, "Saltmarsh's end")
    expect(final, (SALT, "uninstalled", "Uninstalled successfully", 0), "entry removed, child left")
    expect(batch.next_event(10, "uninstall-finished"), ("finished", None, None, None), "finished")
    batch.finish(30)

    # The survey process the uninstaller started: named, with its pid, in the left-running event.
    salt_log = (logs / "saltmarsh-tide-tables.log").read_text()
    match = re.search(r"linger pid=(\d+) .*\\(survey-\d+\.exe)", salt_log)
    if not check(match is not None, f"no linger line in the Saltmarsh log:\n{salt_log}"):
        return
    pid, name = int(match.group(1)), match.group(2)
    expect(left, (SALT, "running", f"left running: {name} (pid {pid})", None),
           "the left-running event")
    if salt_start and final:
        took = final[4] - salt_start[4]
        # The entry goes about 0.2 s after the start, then 10 s of grace; the job is looked at
        # twice a second.
        check(9 <= took <= 16, f"Saltmarsh took {took:.1f} s, expected about 10 s")
    # Still running after the batch, and not waited for; then ended by its pid.
    running = survey_processes(prefix)
    check(name in running.values(), f"{name} no longer runs after the batch: {running}")
    killed = winetest.run("taskkill", "/f", "/pid", str(pid), prefix=prefix)
    if killed.status != 0:
        for linux_pid, exe in running.items():
            if exe == name:
                os.kill(linux_pid, 9)
    for _ in range(50):
        if name not in survey_processes(prefix).values():
            break
        time.sleep(0.1)
    check(name not in survey_processes(prefix).values(), f"{name} could not be ended")

    listed = winetest.run(cmd_exe, "list_programs", '{"showSystem": true}', prefix=prefix)
    remaining = {p["id"] for p in json.loads(listed.out.strip())["ok"]}
    check(QUILL in remaining, "Quillmere Notes no longer listed")
    check(RUSH not in remaining and SALT not in remaining, "a removed entry is still listed")


def busy_installer(cmd_exe, holder_exe, prefix):
    # Held, then let go while the removal waits: it waits, then removes the package.
    holder = subprocess.Popen(["bash", str(winetest.WINE_RUN), str(holder_exe)],
                              env=winetest.prefix_env(prefix), stdin=subprocess.PIPE,
                              stdout=subprocess.PIPE, text=True)
    held = Lines(holder)
    if not check(held.next(60, "the holder's 'held'") == "held", "the holder holds the mutex"):
        holder.kill()
        return
    batch = Batch(cmd_exe, prefix, {"ids": [PEBBLE]})
    expect(batch.next_event(60, "Pebblestream's start"), (PEBBLE, "running", RUN, None),
           "msi event 0")
    expect(batch.next_event(20, "the first waiting event"), (PEBBLE, "running", WAITING, None),
           "waiting for the installer")
    time.sleep(2)
    holder.stdin.write("go\n")
    holder.stdin.flush()
    check(held.next(30, "the holder's 'released'") == "released", "the holder let go")
    holder.wait(timeout=30)
    end = batch.next_event(120, "Pebblestream's end")
    if end and end[1] == "running" and end[2].startswith("left running: "):
        # Wine's msiexec may start the prefix's desktop process (explorer.exe), which stays.
        end = batch.next_event(10, "Pebblestream's end")
    expect(end, (PEBBLE, "uninstalled", "Uninstalled successfully", 0), "removed once free")
    expect(batch.next_event(10, "uninstall-finished"), ("finished", None, None, None), "finished")
    batch.finish(30)

    # Never let go, with a bound of 3 s: the removal gives up without starting msiexec.
    holder = subprocess.Popen(["bash", str(winetest.WINE_RUN), str(holder_exe)],
                              env=winetest.prefix_env(prefix), stdin=subprocess.PIPE,
                              stdout=subprocess.PIPE, text=True)
    held = Lines(holder)
    if not check(held.next(60, "the holder's 'held'") == "held", "the holder holds it again"):
        holder.kill()
        return
    try:
        batch = Batch(cmd_exe, prefix, {"ids": [TUNDRA], "installerWaitSeconds": 3})
        expect(batch.next_event(60, "Tundra's start"), (TUNDRA, "running", RUN, None),
               "msi event 0")
        waiting = batch.next_event(20, "the waiting event")
        expect(waiting, (TUNDRA, "running", WAITING, None), "waiting for the installer")
        failed = batch.next_event(30, "Tundra's end")
        expect(failed, (TUNDRA, "failed", "Another installation is in progress (1618)", None),
               "still busy after the bound")
        if waiting and failed:
            check(2.5 <= failed[4] - waiting[4] <= 10,
                  f"gave up {failed[4] - waiting[4]:.1f} s after it began to wait, expected 3 s")
        expect(batch.next_event(10, "uninstall-finished"), ("finished", None, None, None),
               "finished")
        batch.finish(30)
    finally:
        holder.stdin.write("go\n")
        holder.stdin.flush()
        holder.wait(timeout=30)
    listed = winetest.run(cmd_exe, "list_programs", '{"showSystem": true}', prefix=prefix)
    remaining = {p["id"] for p in json.loads(listed.out.strip())["ok"]}
    check(TUNDRA in remaining, "Tundra Bookkeeper was removed although the installer was busy")
    check(PEBBLE not in remaining, "Pebblestream Player still listed")


if __name__ == "__main__":
    sys.exit(main())
