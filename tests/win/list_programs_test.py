#!/usr/bin/env python3
"""list_programs on a demo prefix must answer exactly what tests/win/data/demo-expected.json says.

usage: list_programs_test.py TIDEWICK_CMD_EXE DEMO_PREFIX [--expected FILE]

Runs `tidewick-cmd.exe list_programs ARGS` under Wine (tests/win/wine-run.sh) in DEMO_PREFIX, a
prefix freshly made by tools/demo-prefix/build-demo-prefix.sh, once per case of the expected
file (showSystem false and true), and compares the answer with the expected records: same
records, same order, same keys in the same order, same values and JSON types. The expected file
may hold ${USERNAME} inside strings (the Wine user's folder name) and {"pattern": REGEX} in
place of a value that changes from build to build. Exit status 0 when every case matches, 1 on
any difference (a diff is printed), 2 on bad usage.
"""
import argparse
import difflib
import json
import re
import sys
from pathlib import Path

import winetest

HERE = Path(__file__).resolve().parent
RECORD_KEYS = ["id", "displayName", "publisher", "displayVersion", "installDate",
               "installLocation", "uninstallString", "quietUninstallString", "estimatedSizeKb",
               "windowsInstaller", "systemComponent", "protected", "hive", "category",
               "runsUnelevated"]


def ordered(text):
    """Parses JSON keeping every object as a list of (key, value) pairs, so order counts."""
    return json.loads(text, object_pairs_hook=lambda pairs: Pairs(pairs))


class Pairs(list):
    """A JSON object whose key order is part of its value."""

    def get(self, key, default=None):
        for k, v in self:
            if k == key:
                return v
        return default


def resolve(expected, actual, user):
    """Returns expected with ${USERNAME} filled in and every matching pattern replaced by the
    actual value, so that a plain equality test and a text diff show only real differences."""
    if isinstance(expected, Pairs):
        if len(expected) == 1 and expected[0][0] == "pattern":
            regex = expected[0][1]
            if isinstance(actual, str) and re.fullmatch(regex, actual):
                return actual
            return f"<a string matching {regex}>"
        actual_map = dict(actual) if isinstance(actual, Pairs) else {}
        return Pairs((k, resolve(v, actual_map.get(k), user)) for k, v in expected)
    if isinstance(expected, list):
        act = actual if isinstance(actual, list) else []
        return [resolve(e, act[i] if i < len(act) else None, user)
                for i, e in enumerate(expected)]
    if isinstance(expected, str):
        return expected.replace("${USERNAME}", user)
    return expected


def same(a, b):
    """Equality that also tells true from 1 and 0 from false, and compares key order."""
    if type(a) is not type(b):
        return False
    if isinstance(a, (list, tuple)):
        return len(a) == len(b) and all(same(x, y) for x, y in zip(a, b))
    return a == b


def render(value):
    def plain(v):
        if isinstance(v, Pairs):
            return {k: plain(x) for k, x in v}  # dicts keep insertion order
        if isinstance(v, list):
            return [plain(x) for x in v]
        return v
    return json.dumps(plain(value), indent=2, ensure_ascii=False).splitlines()


def check_case(exe, prefix, case, user):
    args_json = json.dumps(dict(case.get("args")), separators=(",", ":"))
    label = f"list_programs {args_json}"
    r = winetest.run(exe, "list_programs", args_json, prefix=prefix, timeout=300)
    rc, err = r.status, r.err
    problems = []
    lines = winetest.output_lines(r.out)
    if rc != 0:
        problems.append(f"exit status {rc}, expected 0")
    answers = []
    for n, line in enumerate(lines, 1):
        try:
            answers.append(ordered(line))
        except json.JSONDecodeError as e:
            problems.append(f"stdout line {n} is not JSON ({e}): {line[:200]!r}")
    if not problems:
        # list_programs sends no events: the whole output is the one answer line.
        if len(answers) != 1 or not isinstance(answers[0], Pairs) or \
                [k for k, _ in answers[0]] != ["ok"]:
            problems.append("expected exactly one line {\"ok\": [...]}, got:\n  " +
                            "\n  ".join(line[:300] for line in lines))
    if problems:
        return [f"{label}: " + p for p in problems] + ([f"stderr:\n{err}"] if err else [])

    actual = answers[0].get("ok")
    expected = resolve(case.get("ok"), actual, user)
    if same(expected, actual):
        return []
    report = [f"{label}: the answer differs from the expected list"]
    if isinstance(actual, list):
        report.append(f"  expected {len(expected)} records, got {len(actual)}")
        for i, rec in enumerate(actual):
            if isinstance(rec, Pairs) and [k for k, _ in rec] != RECORD_KEYS:
                report.append(f"  record {i}: keys {[k for k, _ in rec]}")
                break
        exp_ids = [r.get("id") for r in expected]
        act_ids = [r.get("id") if isinstance(r, Pairs) else r for r in actual]
        if exp_ids != act_ids:
            report.append("  ids (expected -> actual order):")
            report += ["    " + d for d in difflib.unified_diff(
                exp_ids, [str(x) for x in act_ids], "expected", "actual", lineterm="", n=1)]
    report += ["  " + d for d in difflib.unified_diff(
        render(expected), render(actual), "expected", "actual", lineterm="", n=3)]
    if err:
        report.append(f"stderr:\n{err}")
    return report


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("exe", help="path of tidewick-cmd.exe")
    ap.add_argument("prefix", help="demo prefix made by build-demo-prefix.sh")
    ap.add_argument("--expected", default=str(HERE / "data" / "demo-expected.json"))
    try:
        opts = ap.parse_args()
    except SystemExit:
        return 2
    exe, prefix = Path(opts.exe), Path(opts.prefix)
    if not exe.is_file():
        print(f"no such program: {exe}", file=sys.stderr)
        return 2
    if not (prefix / "system.reg").is_file():
        print(f"not a Wine prefix: {prefix}", file=sys.stderr)
        return 2
    with open(opts.expected, encoding="utf-8") as f:
        doc = ordered(f.read())
    user = winetest.wine_user(prefix)

    checks = winetest.Checks()
    for case in doc.get("cases"):
        report = check_case(exe, prefix, case, user)
        args_json = json.dumps(dict(case.get("args")), separators=(",", ":"))
        if report:
            print("\n".join(report))
            checks.fail(f"list_programs {args_json}")
        else:
            print(f"ok   list_programs {args_json} ({len(case.get('ok'))} records)")
    return checks.finish()


if __name__ == "__main__":
    sys.exit(main())
