#!/usr/bin/env python3
"""list_programs over a hostile registry, through tidewick-cmd.exe on a copy of a demo prefix.

usage: list_programs_hostile_test.py TIDEWICK_CMD_EXE DEMO_PREFIX WORK_DIR

Adds 20,000 per-user entries and, among them, a display name of 1 MiB, odd-length and
unpaired-surrogate strings, control and bidirectional characters, values of the wrong types and
a key name of 255 characters. list_programs must answer with every usable entry decoded as the
rules say. Prints the time the call took and the peak memory of the Wine process.
Exit status 0 on success, 1 on any difference.
"""
import json
import os
import shutil
import subprocess
import sys
import time
from pathlib import Path

import winetest

HERE = Path(__file__).resolve().parent
WINE_RUN = HERE / "wine-run.sh"
U = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall"
BULK = 20000
failures = []


def check(cond, what):
    if not cond:
        failures.append(what)
        print("FAIL:", what, flush=True)


def hex_value(kind, data):
    return f"hex({kind:x}):" + ",".join(f"{b:02x}" for b in data)


def utf16(text):
    return text.encode("utf-16-le", "surrogatepass")


def peak_memory_kib(pid_hint):
    """Highest VmHWM of the Wine processes running tidewick-cmd.exe right now."""
    best = 0
    for status in Path("/proc").glob("[0-9]*/status"):
        try:
            cmdline = (status.parent / "cmdline").read_bytes()
            if b"tidewick-cmd.exe" not in cmdline or b"wine-run.sh" in cmdline:
                continue
            for line in status.read_text().splitlines():
                if line.startswith("VmHWM:"):
                    best = max(best, int(line.split()[1]))
        except OSError:
            pass
    return best


def main():
    if len(sys.argv) != 4:
        print(__doc__, file=sys.stderr)
        return 2
    cmd_exe, demo, work = sys.argv[1:]
    prefix = Path(work) / "hostile-registry"
    env = winetest.prefix_env(prefix)
    winetest.fresh_copy(demo, prefix)
    try:
        return run(cmd_exe, prefix, env)
    finally:
        winetest.stop_wineserver(prefix)
        if not failures:
            shutil.rmtree(prefix, ignore_errors=True)


def run(cmd_exe, prefix, env):
    reg = ["Windows Registry Editor Version 5.00", ""]
    base = f"HKEY_CURRENT_USER\\{U}"
    for i in range(BULK):
        reg += [f"[{base}\\TwBulk{i:05d}]", f'"DisplayName"="Bulk {i:05d}"',
                f'"Publisher"="Bulk Maker"', f'"UninstallString"="C:\\\\Bulk\\\\{i}\\\\u.exe"', ""]
    huge = "H" * (1 << 20)
    odd = utf16("Odd") + b"X"
    surrogate = utf16("S") + b"\x00\xd8" + utf16("x")
    control = "Ctl\x01\x1b\u202eevil\u202c\u200f"
    long_key = "K" * 255
    reg += [f"[{base}\\TwHugeName]", f'"DisplayName"="{huge}"', "",
            f"[{base}\\TwOdd]", '"DisplayName"=' + hex_value(1, odd), "",
            f"[{base}\\TwSurrogate]", '"DisplayName"=' + hex_value(1, surrogate), "",
            f"[{base}\\TwControl]", '"DisplayName"=' + hex_value(1, utf16(control) + b"\0\0"), "",
            f"[{base}\\TwDwordName]", '"DisplayName"=dword:00000001', "",
            f"[{base}\\TwBinaryName]", '"DisplayName"=hex:41,00,42,00', "",
            f"[{base}\\TwWrongTypes]", '"DisplayName"="Wrong Types"',
            '"UninstallString"=dword:00000007', '"EstimatedSize"="12"',
            '"SystemComponent"=hex(b):01,00,00,00,00,00,00,00',
            '"Publisher"=' + hex_value(0x20, b"junk"), "",
            f"[{base}\\{long_key}]", '"DisplayName"="Long Key"', ""]
    reg_file = prefix / "hostile.reg"
    # UTF-16 with its byte-order mark, as regedit writes: hex(1) data is then taken as raw UTF-16.
    reg_file.write_text("\r\n".join(reg), encoding="utf-16")
    started = time.monotonic()
    winetest.reg_import(reg_file, prefix)
    print(f"imported in {time.monotonic() - started:.1f} s", flush=True)

    started = time.monotonic()
    proc = subprocess.Popen(["bash", str(WINE_RUN), cmd_exe, "list_programs",
                             '{"showSystem": false}'], env=env, stdout=subprocess.PIPE)
    peak = 0
    chunks = []
    import threading
    reader = threading.Thread(target=lambda: chunks.append(proc.stdout.read()))
    reader.start()
    while proc.poll() is None:
        peak = max(peak, peak_memory_kib(proc.pid))
        time.sleep(0.05)
    reader.join()
    elapsed = time.monotonic() - started
    out = b"".join(chunks).decode("utf-8")
    print(f"list_programs over {BULK} + 9 hostile entries: {elapsed:.1f} s, "
          f"peak memory of the Wine process {peak // 1024} MiB, answer {len(out) // 1024} KiB",
          flush=True)
    answer = json.loads(out.strip().splitlines()[-1])
    check("ok" in answer, f"no list: {str(answer)[:300]}")
    if "ok" not in answer:
        return 1
    by_key = {p["id"].rsplit("\\", 1)[-1]: p for p in answer["ok"] if p["hive"] == "HKCU"}
    bulk = [k for k in by_key if k.startswith("TwBulk")]
    check(len(bulk) == BULK, f"{len(bulk)} bulk entries listed")
    check(by_key.get("TwHugeName", {}).get("displayName") == huge, "1 MiB name not listed whole")
    check(by_key.get("TwOdd", {}).get("displayName") == "Odd", f"odd: {by_key.get('TwOdd')}")
    check(by_key.get("TwSurrogate", {}).get("displayName") == "S\ufffdx",
          f"surrogate: {by_key.get('TwSurrogate')}")
    check(by_key.get("TwControl", {}).get("displayName") == control.strip("\u200f") + "\u200f"
          or by_key.get("TwControl", {}).get("displayName") == control,
          f"control: {by_key.get('TwControl')!r}")
    check("TwDwordName" not in by_key and "TwBinaryName" not in by_key, "wrong-type names listed")
    wrong = by_key.get("TwWrongTypes", {})
    check(wrong.get("uninstallString") is None and wrong.get("estimatedSizeKb") is None
          and wrong.get("publisher") is None and wrong.get("systemComponent") is False,
          f"wrong types: {wrong}")
    check(by_key.get(long_key, {}).get("displayName") == "Long Key", "255-character key missing")
    print("OK" if not failures else f"{len(failures)} failure(s)")
    return 0 if not failures else 1


if __name__ == "__main__":
    sys.exit(main())
