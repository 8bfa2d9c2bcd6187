#!/usr/bin/env python3
"""tidewick-cmd.exe's contract, checked on the real Windows program under Wine.

usage: cmd_cli_test.py TIDEWICK_CMD_EXE

Exit status, stdout lines and stderr usage for good calls, failing calls and usage errors.
Runs in wine-run.sh's plain test prefix.
"""
import json
import sys

import winetest


def run(exe, *args):
    r = winetest.run(exe, *args, errors="strict")
    return r.status, r.out, r.err


def main():
    exe = sys.argv[1]
    checks = winetest.Checks()

    def check(label, condition, detail):
        checks(condition, f"{label}: {detail}")

    # (label, args, exit status, exact stdout or None for "usage error, nothing on stdout")
    cases = [
        ("unknown command", ["List_programs", "{}"], 1,
         '{"error":"Command List_programs not found"}\n'),
        ("missing key, default args", ["list_programs"], 1,
         '{"error":"command list_programs missing required key showSystem"}\n'),
        ("wrong type", ["list_programs", '{"showSystem": 1}'], 1,
         '{"error":"invalid args `showSystem` for command `list_programs`: invalid type: '
         'integer `1`, expected a boolean"}\n'),
        ("no command", [], 2, None),
        ("malformed json", ["list_programs", '{"showSystem": tru'], 2, None),
        ("json array", ["list_programs", "[true]"], 2, None),
        ("too many arguments", ["list_programs", "{}", "{}"], 2, None),
    ]
    for label, args, status, stdout in cases:
        rc, out, err = run(exe, *args)
        check(label, rc == status, f"exit status {rc}, expected {status}")
        if stdout is None:
            check(label, out == "", f"stdout should be empty, was {out!r}")
            check(label, "usage: tidewick-cmd [--timeout MIN] COMMAND [ARGS_JSON]" in err,
                  f"no usage text on stderr: {err!r}")
        else:
            check(label, out == stdout, f"stdout {out!r}, expected {stdout!r}")

    rc, out, _ = run(exe, "check_elevated")
    lines = out.splitlines()
    check("check_elevated", rc == 0 and len(lines) == 1, f"exit {rc}, output {out!r}")
    if lines:
        answer = json.loads(lines[0])
        check("check_elevated", isinstance(answer.get("ok"), bool), f"answer {answer!r}")

    rc, out, _ = run(exe, "list_programs", '{"showSystem": false, "extra": [1, 2]}')
    check("unused keys ignored", rc == 0 and isinstance(json.loads(out)["ok"], list),
          f"exit {rc}, output {out!r}")

    return checks.finish()


if __name__ == "__main__":
    sys.exit(main())
