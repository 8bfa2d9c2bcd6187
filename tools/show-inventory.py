#!/usr/bin/env python3
"""Shows what Tidewick sees installed in a Wine prefix, as a readable table.

usage: show-inventory.py TIDEWICK_CMD_EXE [--system]

Runs `tidewick-cmd.exe list_programs` through tests/win/wine-run.sh (the prefix comes from
TIDEWICK_WINEPREFIX), then measures the programs without a registry size with
`probe_missing_sizes`, as the page does after every load, and prints one table. Exits 1 when a
command fails.
"""
import json
import subprocess
import sys
from pathlib import Path

WINE_RUN = Path(__file__).resolve().parent.parent / "tests" / "win" / "wine-run.sh"


def run(exe, command, args):
    p = subprocess.run(["bash", str(WINE_RUN), exe, command, json.dumps(args)],
                       capture_output=True, text=True, encoding="utf-8")
    lines = [json.loads(line) for line in p.stdout.splitlines() if line.strip()]
    answer = next((m for m in lines if "ok" in m or "error" in m), None)
    if answer is None or "error" in answer:
        reason = answer["error"] if answer else (p.stderr.strip() or "no answer")
        raise SystemExit(f"error: {command}: {reason}")
    return answer["ok"], [m for m in lines if "event" in m]


def size_text(kb):
    if kb is None:
        return "—"
    if kb >= 1024 * 1024:
        return f"{kb / 1024 / 1024:.1f} GB"
    if kb >= 1024:
        return f"{kb / 1024:.1f} MB"
    return f"{kb} KB"


def main():
    if len(sys.argv) < 2:
        print(__doc__.splitlines()[2], file=sys.stderr)
        return 2
    exe = sys.argv[1]
    programs, _ = run(exe, "list_programs", {"showSystem": "--system" in sys.argv[2:]})

    missing = [p for p in programs if p["estimatedSizeKb"] is None]
    measured = {}
    if missing:
        items = [{"id": p["id"], "installLocation": p["installLocation"],
                  "uninstallString": p["uninstallString"]} for p in missing]
        _, events = run(exe, "probe_missing_sizes", {"items": items})
        for e in events:
            if e["event"] == "program-size":
                measured[e["payload"]["id"]] = e["payload"]["estimatedSizeKb"]

    columns = ["Name", "Category", "Publisher", "Version", "Size", "Protected", "Hive"]
    rows = []
    for p in programs:
        size = size_text(p["estimatedSizeKb"])
        if p["id"] in measured:
            size = size_text(measured[p["id"]]) + " *"
        rows.append([p["displayName"], p["category"] or "", p["publisher"] or "—",
                     (p["displayVersion"] or "—").replace("\n", " "), size,
                     "yes" if p["protected"] else "", p["hive"]])
    widths = [max([len(c)] + [len(r[i]) for r in rows]) for i, c in enumerate(columns)]
    print("  ".join(c.ljust(w) for c, w in zip(columns, widths)))
    print("  ".join("-" * w for w in widths))
    for r in rows:
        print("  ".join(v.ljust(w) for v, w in zip(r, widths)))
    print(f"\n{len(rows)} programs; * = size measured from the install folder "
          f"({len(measured)} of {len(missing)} without a registry size)")
    return 0


if __name__ == "__main__":
    sys.exit(main())
