#!/usr/bin/env python3
"""quarantine_test.py TIDEWICK_CMD_EXE QUARANTINE_CRASH_EXE WINE_DIR — the quarantine under Wine,
for real: leftovers_remove moves an install folder, an AppData folder, a ProgramData folder, a
shortcut and two registry keys into %ProgramData%\\Tidewick\\Quarantine, and quarantine_restore
puts them back byte for byte (tree hashes of the folders, every registry value type as Wine
stores it, odd lengths and a string without its terminator included). A restore onto a place
that is taken again is refused for that item only. A removal killed right after its first move
(quarantine_crash.exe) is rolled back by the next tidewick-cmd run, with nothing lost.

Runs in a prefix of its own below WINE_DIR, made by wine-run.sh on first use."""
import hashlib
import json
import os
import shutil
import subprocess
import sys
from pathlib import Path

import winetest

KEY_M = r"Software\TidewickQuarantineTest\Kodiak Tunes"
KEY_U = r"Software\Kodiak Tunes Quarantine Test"

# Every value type, as a .reg file writes them: hex(N) gives the exact bytes of any type.
VALUES = [
    '"Sz"="Kodiak Tunes"',
    '"Expand"=hex(2):25,00,50,00,72,00,6f,00,67,00,25,00,00,00',
    '"Multi"=hex(7):6f,00,6e,00,65,00,00,00,00,00,74,00,77,00,6f,00,00,00,00,00',
    '"NoTerminator"=hex(1):61,00,62,00',
    '"OddString"=hex(1):61,00,62',
    '"Binary"=hex:00,ff,10,00,07',
    '"Dword"=dword:deadbeef',
    '"Qword"=hex(b):01,02,03,04,05,06,07,08',
    '"None"=hex(0):',
    '"NoneData"=hex(0):01,02,03',
    '"OddType"=hex(4000):09',
    '@="default value"',
]


RAW = ['"NoTerminator"=hex(1):61,00,62,00', '"OddString"=hex(1):61,00,62',
       '"OddExpand"=hex(2):41,00,42', '"OddMulti"=hex(7):41,00,00,00,00']


def tree_hash(path):
    """Names, kinds and bytes of everything at and below `path`, as one hash; None when absent."""
    if not path.exists():
        return None
    digest = hashlib.sha256()
    for item in sorted([path, *path.rglob("*")]):
        rel = item.relative_to(path).as_posix()
        if item.is_dir():
            digest.update(f"d {rel}\n".encode())
        else:
            digest.update(f"f {rel} ".encode() + hashlib.sha256(item.read_bytes()).digest())
    return digest.hexdigest()


def stored_key(reg_file, key):
    """The lines Wine stores for `key` and its subkeys in system.reg or user.reg, without the
    times (sorted: a value's order is no part of it)."""
    text = reg_file.read_text(encoding="utf-8", errors="surrogateescape")
    wanted = "[" + key.replace("\\", "\\\\").lower()
    out, taking = [], False
    for line in text.splitlines():
        if line.startswith("["):
            taking = line.lower().startswith(wanted)
            if taking:
                out.append(line.split("]")[0] + "]")
            continue
        if taking and line.strip() and not line.startswith("#time"):
            out.append(line)
    return sorted(out)


def main():
    cmd, crash = Path(sys.argv[1]), Path(sys.argv[2])
    wine_dir = Path(sys.argv[3]).resolve() / "quarantine"
    env = dict(os.environ, TIDEWICK_BUILD_DIR=str(wine_dir))
    prefix = wine_dir / "wine" / "plain"
    checks = winetest.Checks("  ")

    def check(label, condition, detail):
        return checks(condition, f"{label}: {detail}")

    def run(*args, wait=False):
        e = dict(env, TIDEWICK_WINE_WAIT="1") if wait else env
        p = subprocess.run(["bash", str(winetest.WINE_RUN), *map(str, args)], capture_output=True,
                           timeout=300, env=e)
        return p.returncode, p.stdout.decode("utf-8"), p.stderr.decode("utf-8", "replace")

    def tool(*args):
        rc, out, err = run(cmd, *args)
        lines = winetest.json_lines(out)
        answer = lines[-1] if lines else {}
        return answer, err

    run("cmd", "/c", "exit")  # makes the prefix on first use
    user = winetest.wine_user(prefix)
    c = prefix / "drive_c"
    roaming = c / "users" / user / "AppData" / "Roaming"
    start_menu = roaming / "Microsoft" / "Windows" / "Start Menu" / "Programs"
    places = {
        "install": (c / "Program Files" / "Kodiak Tunes QT", "C:\\Program Files\\Kodiak Tunes QT",
                    "folder"),
        "appdata": (roaming / "Kodiak Tunes QT",
                    f"C:\\users\\{user}\\AppData\\Roaming\\Kodiak Tunes QT", "folder"),
        "programdata": (c / "ProgramData" / "Kodiak Tunes QT", "C:\\ProgramData\\Kodiak Tunes QT",
                        "folder"),
        "shortcut": (start_menu / "Kodiak Tunes QT.lnk",
                     f"C:\\users\\{user}\\AppData\\Roaming\\Microsoft\\Windows\\Start Menu\\"
                     "Programs\\Kodiak Tunes QT.lnk", "shortcut"),
    }
    keys = [("HKLM\\" + KEY_M, "system.reg", KEY_M), ("HKCU\\" + KEY_U, "user.reg", KEY_U)]

    def plant():
        for path, _, _ in places.values():
            if path.is_dir():
                shutil.rmtree(path)
            elif path.exists():
                path.unlink()
        shutil.rmtree(c / "ProgramData" / "Tidewick", ignore_errors=True)
        install = places["install"][0]
        (install / "plugins" / "deep" / "deeper").mkdir(parents=True)
        (install / "empty").mkdir()
        (install / "kodiak.log").write_bytes(b"started\r\nstopped\r\n")
        (install / "plugins" / "eq.dll").write_bytes(os.urandom(200_000))
        (install / "plugins" / "deep" / "deeper" / "zero.bin").write_bytes(b"")
        (install / "plugins" / "deep" / "name with spaces & more.txt").write_bytes(b"\x00\xff" * 9)
        places["appdata"][0].mkdir(parents=True)
        (places["appdata"][0] / "library.db").write_bytes(os.urandom(5000))
        places["programdata"][0].mkdir(parents=True)
        (places["programdata"][0] / "cache.bin").write_bytes(os.urandom(777))
        start_menu.mkdir(parents=True, exist_ok=True)
        places["shortcut"][0].write_bytes(b"L\x00\x00\x00" + os.urandom(60))
        reg = wine_dir / "quarantine-test.reg"
        lines = ["Windows Registry Editor Version 5.00", ""]
        for root, key in (("HKEY_LOCAL_MACHINE", KEY_M), ("HKEY_CURRENT_USER", KEY_U)):
            lines += [f"[-{root}\\{key}]", f"[{root}\\{key}]", *VALUES, "",
                      f"[{root}\\{key}\\Skins\\Dark]", *VALUES, ""]
        reg.write_text("\r\n".join(lines), encoding="utf-16")
        rc, _, err = run("reg", "import", winetest.winpath(reg))
        if rc != 0:
            raise SystemExit(f"reg import failed: {err}")
        # reg import completes strings it thinks unfinished; the exact bytes of strings without
        # their terminator and of odd lengths go straight into Wine's registry files, written
        # while the prefix's server is down.
        run("cmd", "/c", "exit", wait=True)
        for _, file, key in keys:
            with open(prefix / file, "a", encoding="utf-8", newline="\n") as stored:
                stored.write("\n[" + key.replace("\\", "\\\\") + "\\\\Raw] 1765000000\n"
                             + "\n".join(RAW) + "\n")

    def state():
        """Hashes of every folder, and the stored registry lines (the server saves them first)."""
        run("cmd", "/c", "exit", wait=True)
        return ({name: tree_hash(path) for name, (path, _, _) in places.items()},
                {key: stored_key(prefix / file, stored) for key, file, stored in keys})

    items = [{"path": win, "kind": kind} for _, win, kind in places.values()]
    items += [{"path": key, "kind": "registry-key"} for key, _, _ in keys]

    # 1. Removed into the quarantine, restored exactly.
    plant()
    before = state()
    check("the planted keys are stored", all(len(v) > 10 for v in before[1].values()),
          repr(before[1]))
    for key, _, _ in keys:
        check(f"{key}: the strings without terminator and of odd length are stored as planted",
              all(line in before[1][key] for line in RAW), repr(before[1][key]))
    answer, err = tool("leftovers_remove", json.dumps({"id": "kodiak-qt", "items": items}))
    ok = answer.get("ok", {})
    check("every item is moved", ok.get("items") and all(i["done"] for i in ok["items"]),
          f"{answer} {err[-500:]}")
    quarantine = ok.get("quarantine")
    moved = state()
    check("nothing is left at the items' places",
          all(h is None for h in moved[0].values()) and all(v == [] for v in moved[1].values()),
          repr(moved))
    folder = c / "ProgramData" / "Tidewick" / "Quarantine" / str(quarantine)
    check("the quarantine holds the manifest", (folder / "manifest.json").is_file(),
          str(folder))
    check("the install folder is kept whole in the quarantine",
          tree_hash(folder / "1") == before[0]["install"], str(list(folder.iterdir()))
          if folder.is_dir() else "no folder")
    listed, _ = tool("quarantine_list")
    entries = listed.get("ok", {}).get("quarantines", [])
    check("the list shows the quarantine with its items",
          len(entries) == 1 and entries[0]["id"] == quarantine and entries[0]["state"] == "moved"
          and [i["state"] for i in entries[0]["items"]] == ["moved"] * 6
          and entries[0]["items"][0]["sizeKb"] == 196, repr(listed))

    # 2. A restore onto a place taken again is refused for that item only.
    places["install"][0].mkdir(parents=True)
    (places["install"][0] / "fresh.txt").write_bytes(b"a new install")
    answer, err = tool("quarantine_restore", json.dumps({"quarantine": quarantine}))
    done = {i["path"]: i["done"] for i in answer.get("ok", {}).get("items", [])}
    check("only the taken place is refused",
          done.get(places["install"][1]) is False and sum(done.values()) == 5,
          f"{answer} {err[-500:]}")
    check("what stands there now is left alone",
          (places["install"][0] / "fresh.txt").read_bytes() == b"a new install", "fresh.txt")
    shutil.rmtree(places["install"][0])
    answer, err = tool("quarantine_restore",
                       json.dumps({"quarantine": quarantine, "items": [places["install"][1]]}))
    check("once free, it is restored", [i["done"] for i in answer.get("ok", {}).get("items", [])]
          == [True], f"{answer} {err[-500:]}")
    after = state()
    for name in places:
        check(f"{name} is back byte for byte", after[0][name] == before[0][name], name)
    for key, _, _ in keys:
        check(f"{key} is back with every value as it was", after[1][key] == before[1][key],
              f"{before[1][key]} != {after[1][key]}")
    check("the emptied quarantine is gone", not folder.exists(), str(folder))

    # 3. Killed after its first move: the next run rolls it back.
    rc, _, err = run(crash, "kodiak-qt", *[f"{i['kind']}={i['path']}" for i in items])
    check("the removal was killed after its first move", rc == 77, f"{rc} {err[-500:]}")
    quarantines = list((c / "ProgramData" / "Tidewick" / "Quarantine").iterdir())
    manifest = json.loads((quarantines[0] / "manifest.json").read_text()) if quarantines else {}
    check("it left a planned manifest with one item moved",
          manifest.get("phase") == "planned"
          and [i["state"] for i in manifest.get("items", [])] == ["moved"] + ["planned"] * 5,
          repr(manifest))
    check("and the first item away", not places["install"][0].exists(), "install folder")
    listed, err = tool("quarantine_list")
    check("the next run rolls it back and lists nothing",
          listed.get("ok") == {"quarantines": []} and "rolled back" in err,
          f"{listed} {err[-500:]}")
    recovered = state()
    check("nothing was lost", recovered == before, f"{recovered} != {before}")

    for key, _, _ in keys:
        run("reg", "delete", key, "/f")
    for path, _, _ in places.values():
        if path.is_dir():
            shutil.rmtree(path)
        elif path.exists():
            path.unlink()
    run("cmd", "/c", "exit", wait=True)
    return checks.finish()


if __name__ == "__main__":
    sys.exit(main())
