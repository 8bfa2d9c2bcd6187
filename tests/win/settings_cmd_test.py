#!/usr/bin/env python3
"""The settings commands through tidewick-cmd.exe under Wine: the real settings file in the
roaming application-data folder, and the logon entry under the per-user Run key.

usage: settings_cmd_test.py TIDEWICK_CMD_EXE WINE_DIR

Runs in a prefix of its own below WINE_DIR (made by wine-run.sh on first use), so the file and
the Run value it creates touch no other test.
"""
import json
import os
import shutil
import subprocess
import sys
from pathlib import Path

WINE_RUN = Path(__file__).resolve().parent / "wine-run.sh"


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

    def run_value():
        rc, out, _ = run("reg", "query", r"HKCU\Software\Microsoft\Windows\CurrentVersion\Run",
                         "/v", "Tidewick")
        return out if rc == 0 else None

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

    got = lines("settings_set", '{"partial": {"startMinimised": true, "opacity": 0.5, "k": [1]}}')
    changed = {"opacity": 0.5, "alwaysOnTop": False, "startMinimised": True, "k": [1]}
    check("settings_set lines", got == [{"event": "settings:changed", "payload": changed},
                                        {"ok": changed}], repr(got))
    value = run_value()
    # The entry starts the program beside the tool, quoted, without arguments.
    exe_dir = str(Path(exe).resolve().parent).replace("/", "\\")
    check("Run value created", value is not None and "REG_SZ" in value
          and value.rstrip().endswith(f'{exe_dir}\\tidewick.exe"'), repr(value))
    if found:
        text = found[0].read_bytes()
        check("file rewritten", text == b'{\n  "opacity": 0.5,\n  "alwaysOnTop": false,\n'
              b'  "startMinimised": true,\n  "k": [\n    1\n  ]\n}', repr(text))

    got = lines("settings_get")
    check("settings_get", got == [{"ok": changed}], repr(got))
    lines("settings_set", '{"partial": {"startMinimised": false}}')
    check("Run value removed", run_value() is None, "still there")

    rc, out, _ = run(exe, "settings_set", "{}")
    check("missing partial", rc == 1 and json.loads(out) == {
        "error": "command settings_set missing required key partial"}, f"{rc} {out!r}")

    run("cmd", "/c", "exit", wait=True)  # lets the prefix's server end
    for f in failures:
        print("FAIL", f)
    print("settings commands:", "ok" if not failures else f"{len(failures)} failure(s)")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
