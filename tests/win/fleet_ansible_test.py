#!/usr/bin/env python3
"""A real Ansible run of docs/fleets/tidewick-local.yml: ansible-playbook on localhost
(connection local) runs tidewick-cmd.exe under Wine on a fresh copy of a demo prefix.

usage: fleet_ansible_test.py ANSIBLE_PLAYBOOK TIDEWICK_CMD_EXE DEMO_PREFIX WORK_DIR

  1. removing "Kodiak*": the task is "changed";
  2. the same playbook again: "ok", not changed (the program is already absent);
  3. "Rushwick*", whose uninstaller is made to fail with code 1603: the task "failed", and the
     uninstaller's message is in Ansible's output.
Each playbook run has its own bound. Exit status 0 on success, 1 on any difference.
"""
import re
import os
import shutil
import subprocess
import sys
from pathlib import Path

import winetest

check = winetest.Checks()
PLAYBOOK = winetest.REPO / "docs" / "fleets" / "tidewick-local.yml"


def play(ansible, cmd_exe, prefix, program, work):
    """Runs the playbook once with Ansible's own output; returns (exit status, the recap's counts
    for localhost, the whole output)."""
    env = dict(os.environ, ANSIBLE_NOCOLOR="1", ANSIBLE_LOCAL_TEMP=str(work / "ansible-tmp"),
               ANSIBLE_HOME=str(work / "ansible"), ANSIBLE_REMOTE_TEMP=str(work / "ansible-remote"),
               ANSIBLE_RETRY_FILES_ENABLED="0")
    args = [ansible, "-i", "localhost,", "-c", "local", str(PLAYBOOK),
            "-e", f"wine_run={winetest.WINE_RUN}", "-e", f"tidewick_cmd={cmd_exe}",
            "-e", f"wine_prefix={prefix}", "-e", f"program={program}"]
    try:
        done = subprocess.run(args, env=env, capture_output=True, text=True, timeout=300)
    except subprocess.TimeoutExpired:
        check.fail(f"ansible-playbook for {program} did not end within 300 s")
        return None, {}, ""
    output = done.stdout + done.stderr
    print(output, flush=True)
    recap = re.search(r"^localhost\s*:\s*(.*)$", output, re.M)
    if not check(recap is not None, f"no PLAY RECAP line for localhost ({program})"):
        return done.returncode, {}, output
    counts = {k: int(v) for k, v in re.findall(r"(\w+)=(\d+)", recap.group(1))}
    return done.returncode, counts, output


def main():
    if len(sys.argv) != 5:
        print(__doc__, file=sys.stderr)
        return 2
    ansible, cmd_exe, demo, work = sys.argv[1:]
    cmd_exe = Path(cmd_exe).resolve()
    work = Path(work) / "fleet-ansible"
    prefix = work / "prefix"
    winetest.fresh_copy(demo, prefix)
    try:
        status, recap, output = play(ansible, cmd_exe, prefix, "Kodiak*", work)
        check(status == 0 and recap.get("changed") == 1 and recap.get("failed") == 0
              and "changed: [localhost]" in output, f"first run: status {status}, {recap}")
        status, recap, output = play(ansible, cmd_exe, prefix, "Kodiak*", work)
        check(status == 0 and recap.get("changed") == 0 and recap.get("ok") == 1
              and recap.get("failed") == 0 and "ok: [localhost]" in output,
              f"second run: status {status}, {recap}")

        (prefix / "drive_c" / "Program Files" / "Rushwick Sync Agent" / "unins000.ini").write_text(
            "exit_code=1603\ndelay_ms=100\n")
        status, recap, output = play(ansible, cmd_exe, prefix, "Rushwick*", work)
        check(status != 0 and recap.get("failed") == 1 and "fatal: [localhost]: FAILED!" in output,
              f"failing uninstaller: status {status}, {recap}")
        check("Uninstaller exited with code 1603" in output,
              "the uninstaller's message is not in Ansible's output")
        return check.finish()
    finally:
        winetest.stop_wineserver(prefix)
        if not check.failures:
            shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
