#!/usr/bin/env python3
"""Prints the answer of `tidewick-cmd.exe list_programs` as a readable table.

Reads tidewick-cmd's JSON lines on standard input; exits 1 when the command failed.
"""
import json
import sys


def size_text(kb):
    if kb is None:
        return "—"
    if kb >= 1024 * 1024:
        return f"{kb / 1024 / 1024:.1f} GB"
    if kb >= 1024:
        return f"{kb / 1024:.1f} MB"
    return f"{kb} KB"


def main():
    answer = None
    for line in sys.stdin:
        line = line.strip()
        if not line:
            continue
        message = json.loads(line)
        if "error" in message:
            print(f"error: {message['error']}", file=sys.stderr)
            return 1
        if "ok" in message:
            answer = message["ok"]
    if answer is None:
        print("error: no answer from tidewick-cmd", file=sys.stderr)
        return 1

    columns = ["Name", "Category", "Publisher", "Version", "Size", "Protected", "Hive"]
    rows = [[p["displayName"], p["category"] or "", p["publisher"] or "—",
             (p["displayVersion"] or "—").replace("\n", " "), size_text(p["estimatedSizeKb"]),
             "yes" if p["protected"] else "", p["hive"]] for p in answer]
    widths = [max([len(c)] + [len(r[i]) for r in rows]) for i, c in enumerate(columns)]
    print("  ".join(c.ljust(w) for c, w in zip(columns, widths)))
    print("  ".join("-" * w for w in widths))
    for r in rows:
        print("  ".join(v.ljust(w) for v, w in zip(r, widths)))
    print(f"\n{len(rows)} programs")
    return 0


if __name__ == "__main__":
    sys.exit(main())
