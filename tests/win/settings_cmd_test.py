#!/usr/bin/env python3
"""The settings commands through tidewick-cmd.exe under Wine: the real settings file in the
roaming application-data folder, and the logon task in the real Task Scheduler (which stores
registered tasks as files under C:\windows\system32\tasks). Wine's scheduler keeps a task's
registration information and settings but not its trigger, principal or command; those parts
are checked by the unit tests of the task document.

usage: settings_cmd_test.py TIDEWICK_CMD_EXE WINE_DIR

Runs in a prefix of its own below WINE_DIR (made by wine-run.sh on first use), so the file and
the task it creates touch no other test.
"""
import json
import os
import re
import shutil
import subprocess
import sys
from pathlib import Path

WINE_RUN = Path(__file__).resolve().parent / "wine-run.sh"


def links(lines, run, exe, folder, prefix, check):
    """The settings folder and file are the user's to change, and Tidewick runs as administrator:
    a link planted there (here Unix links, which Wine follows without showing them as links, and
    a second name of another file) is never read or written through, and nothing is made through
    it. The place a link leads to stands for the system's folders."""
    if folder is None:
        check("settings folder for the link cases", False, "no settings file was written")
        return
    system = prefix / "drive_c" / "windows" / "system32"
    planted = system / "tidewick-planted"
    shutil.rmtree(planted, ignore_errors=True)
    planted.mkdir()
    victim = system / "tidewick-victim.json"
    secret = b'{"opacity": 0.9, "secret": "only for administrators"}'
    victim.write_bytes(secret)
    settings = folder / "tidewick-settings.json"
    saved = folder.with_name("Tidewick.saved")
    shutil.rmtree(saved, ignore_errors=True)
    folder.rename(saved)

    def refused(label, args, place):
        rc, out, err = run(exe, *args)
        answer = json.loads(out.splitlines()[-1]) if out.strip() else {}
        text = answer.get("error", "")
        check(label, rc == 1 and place in text and "neither read nor written" in text,
              f"{rc} {out!r} {err[-300:]!r}")

    # The whole folder a link into the system's folders.
    folder.symlink_to(planted, target_is_directory=True)
    refused("a linked settings folder is refused", ("settings_set", '{"partial": {"opacity": 0.6}}'),
            "Tidewick")
    refused("and not read from", ("settings_get",), "Tidewick")
    check("nothing is written through the folder link", list(planted.iterdir()) == [],
          str(list(planted.iterdir())))
    folder.unlink()

    folder.mkdir()
    cases = [
        ("a file link", lambda: settings.symlink_to(victim)),
        ("a second name of another file", lambda: os.link(victim, settings)),
    ]
    for label, plant in cases:
        plant()
        refused(f"{label} is not read", ("settings_get",), "tidewick-settings.json")
        refused(f"{label} is not replaced", ("settings_set", '{"partial": {"opacity": 0.6}}'),
                "tidewick-settings.json")
        check(f"{label}: the file it leads to keeps its bytes", victim.read_bytes() == secret,
              repr(victim.read_bytes()))
        check(f"{label}: nothing is made through it", list(planted.iterdir()) == [],
              str(list(planted.iterdir())))
        check(f"{label}: no temporary file is left", sorted(p.name for p in folder.iterdir())
              == ["tidewick-settings.json"], str(list(folder.iterdir())))
        settings.unlink()

    # A link to nothing: there is no settings file, so the defaults are written, by a new file
    # that replaces the link as a name; nothing is made where it led.
    settings.symlink_to(planted / "made-through.json")
    got = lines("settings_get")
    check("a dangling link counts as no file", got and got[-1].get("ok", {}).get("opacity") == 1.0,
          repr(got))
    check("it is replaced by a plain file", settings.is_file() and not settings.is_symlink(),
          "still a link" if settings.is_symlink() else "no file")
    check("nothing is made through it", list(planted.iterdir()) == [], str(list(planted.iterdir())))
    settings.unlink()

    # A file longer than any settings file is not read at all (Tidewick would not start).
    settings.write_bytes(b"{" + b" " * (1 << 20) + b"}")
    rc, out, _ = run(exe, "settings_get")
    check("a settings file over 1 MiB is unreadable", rc == 1 and json.loads(out) == {
        "error": "the file is larger than 1048576 bytes"}, f"{rc} {out[:300]!r}")
    check("and is left as it is", settings.stat().st_size == (1 << 20) + 2, "changed")

    # Plain again: the settings work as before.
    shutil.rmtree(folder)
    saved.rename(folder)
    got = lines("settings_set", '{"partial": {"opacity": 0.75}}')
    check("a plain folder is written again", got and got[-1].get("ok", {}).get("opacity") == 0.75,
          repr(got))
    shutil.rmtree(planted)
    victim.unlink()


def main():
    exe, wine_dir = sys.argv[1], Path(sys.argv[2]).resolve() / "settings"
    env = dict(os.environ, TIDEWICK_BUILD_DIR=str(wine_dir))
    failures = []

    def run(*args, wait=False):
        e = dict(env, TIDEWICK_WINE_WAIT="1") if wait else env
        p = subprocess.run(["bash", str(WINE_RUN), *args], capture_output=True, timeout=120, env=e)
        return p.returncode, p.stdout.decode("utf-8").replace("\r\n", "\n"), p.stderr.decode(
            "utf-8", "replace")

    def lines(*args):
        rc, out, err = run(exe, *args)
        if rc != 0:
            failures.append(f"{args}: exit status {rc}, stderr {err!r}")
        return [json.loads(line) for line in out.splitlines()]

    run_key = r"HKCU\Software\Microsoft\Windows\CurrentVersion\Run"

    def run_value():
        rc, out, _ = run("reg", "query", run_key, "/v", "Tidewick")
        return out if rc == 0 else None

    def task():
        path = wine_dir / "wine" / "plain" / "drive_c" / "windows" / "system32" / "tasks"
        path = path / "Tidewick"
        return path.read_text(encoding="utf-8-sig") if path.is_file() else None

    def check(label, condition, detail):
        if not condition:
            failures.append(f"{label}: {detail}")

    # A command of the program itself leaves the settings alone. (A prefix kept from an
    # earlier run loses its settings folder first.)
    lines("check_elevated")
    prefix = wine_dir / "wine" / "plain"
    users = prefix / "drive_c" / "users"
    for old in users.glob("*/AppData/Roaming/Tidewick"):
        shutil.rmtree(old)
    found = list(users.glob("*/AppData/Roaming/Tidewick/tidewick-settings.json"))
    check("no file before a settings command", found == [], f"found {found}")

    got = lines("app_get_state")
    check("app_get_state", got == [{"ok": {"version": "0.1.7", "settings": {
        "opacity": 1.0, "alwaysOnTop": False, "startMinimised": False}, "platform": "windows"}}],
        repr(got))
    found = list(users.glob("*/AppData/Roaming/Tidewick/tidewick-settings.json"))
    check("file in the roaming folder", len(found) == 1, f"found {found}")
    if found:
        text = found[0].read_bytes()
        check("defaults layout", text == b'{\n  "opacity": 1.0,\n  "alwaysOnTop": false,\n'
              b'  "startMinimised": false\n}', repr(text))

    # An older version's logon value, which the task replaces.
    run("reg", "add", run_key, "/v", "Tidewick", "/d", r"C:\Old\tidewick.exe", "/f")
    check("old Run value planted", run_value() is not None, "reg add failed")
    got = lines("settings_set", '{"partial": {"startMinimised": true, "opacity": 0.5, "k": [1]}}')
    changed = {"opacity": 0.5, "alwaysOnTop": False, "startMinimised": True, "k": [1]}
    check("settings_set lines", got == [{"event": "settings:changed", "payload": changed},
                                        {"ok": changed}], repr(got))
    xml = task()
    check("logon task registered", xml is not None, "no task file")
    if xml is not None:
        author = re.search(r"<Author>(S-1-5-21-[0-9-]+)</Author>", xml)
        check("the task is this user's", author is not None, xml)
        for part in ("<Description>Starts Tidewick when you sign in.</Description>",
                     "<StartWhenAvailable>true</StartWhenAvailable>",
                     "<StopIfGoingOnBatteries>false</StopIfGoingOnBatteries>",
                     "<DisallowStartIfOnBatteries>false</DisallowStartIfOnBatteries>",
                     "<ExecutionTimeLimit>PT0S</ExecutionTimeLimit>"):
            check("task " + part, part in xml, xml)
    check("old Run value removed", run_value() is None, "still there")
    if found:
        text = found[0].read_bytes()
        check("file rewritten", text == b'{\n  "opacity": 0.5,\n  "alwaysOnTop": false,\n'
              b'  "startMinimised": true,\n  "k": [\n    1\n  ]\n}', repr(text))

    got = lines("settings_get")
    check("settings_get", got == [{"ok": changed}], repr(got))
    lines("settings_set", '{"partial": {"startMinimised": false}}')
    check("logon task deleted", task() is None, "still registered")

    rc, out, _ = run(exe, "settings_set", "{}")
    check("missing partial", rc == 1 and json.loads(out) == {
        "error": "command settings_set missing required key partial"}, f"{rc} {out!r}")

    links(lines, run, exe, found[0].parent if found else None, prefix, check)

    # Nesting far deeper than any settings need is refused before it can exhaust the stack: the
    # file is then unreadable like any other (the defaults replace it), the arguments a usage
    # error. (The arguments stay within a command line's 32,767 characters.)
    if found:
        found[0].write_text('{"opacity": 0.5, "deep": ' + "[" * 50000 + "]" * 50000 + "}")
        rc, out, err = run(exe, "settings_get")
        check("deeply nested settings file", rc == 0 and json.loads(out) == {"ok": {
            "opacity": 1.0, "alwaysOnTop": False, "startMinimised": False}}, f"{rc} {out!r} {err!r}")
    rc, out, err = run(exe, "settings_set", '{"partial": ' + "[" * 10000 + "]" * 10000 + "}")
    check("deeply nested arguments", rc == 2 and "ARGS_JSON is nested deeper than 64 levels" in err,
          f"{rc} {out!r} {err[:300]!r}")

    run("cmd", "/c", "exit", wait=True)  # lets the prefix's server end
    for f in failures:
        print("FAIL", f)
    print("settings commands:", "ok" if not failures else f"{len(failures)} failure(s)")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
