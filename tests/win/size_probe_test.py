#!/usr/bin/env python3
"""probe_missing_sizes through tidewick-cmd.exe on a demo prefix reports the right sizes.

usage: size_probe_test.py TIDEWICK_CMD_EXE DEMO_PREFIX

Asks `list_programs` for every entry, sends the entries without a registry size to
`probe_missing_sizes` as the page does, adds items that must give nothing (the same folder again
in another letter case, refused system and temporary folders, a setup program as uninstaller),
and an item whose folder (made for the test on the prefix's drive C:) holds Unix symbolic links
back up the tree, which Wine shows as reparse points with tag 0. The folder goes on drive C:
rather than a Linux path on Z: because the path of a checkout may well pass through /tmp, and a
temporary folder is rightly refused. The
expected sizes are summed here on the Linux side from the same folders. Checks: the answer is
null, one "program-size" per measured folder in item order with the expected KiB, nothing for
the other items, and "program-size-finished" exactly once, as the last line of output.
The test's folder is removed afterwards; nothing else in the prefix is changed. Exit status 0 on success, 1 on any difference, 2 on bad usage.
"""
import json
import os
import shutil
import sys
from pathlib import Path

import winetest

# The demo programs without EstimatedSize whose folders the probe must find, by display name,
# with their folders below drive_c ({user} is the Wine user). How each is found differs: an
# install location, an unquoted uninstall command only, an Inno-style unins000.exe, per-user.
DEMO_FOLDERS = {
    "Acrobatix Page Studio": "Program Files/Acrobatix Page Studio",
    "Cirrus Notionary": "users/{user}/AppData/Local/Programs/Cirrus Notionary",
    "Fletcher Disk Inspector": "Program Files (x86)/Fletcher Disk Inspector",
    "Gimpel Snapshot Lens": "Program Files (x86)/Gimpel Snapshot Lens",
    "Thimbleweed Garden Planner": "Program Files/Thimbleweed",
}
# Entries without a size that have no folder to measure (a setup program, wusa.exe).
DEMO_WITHOUT_FOLDER = {"Lattice Print Helper", "Security Update for Windows (KB5005565)"}


def folder_bytes(folder):
    """Sum of the lengths of the regular files below folder; links are not followed."""
    total = 0
    for dirpath, _, files in os.walk(folder, followlinks=False):
        for name in files:
            st = os.lstat(os.path.join(dirpath, name))
            if not os.path.islink(os.path.join(dirpath, name)):
                total += st.st_size
    return total


def kib(n):
    return (n + 1023) // 1024


def run(exe, prefix, *args):
    r = winetest.run(exe, *args, prefix=prefix, timeout=600)
    return r.status, winetest.json_lines(r.out), r.err


def make_link_tree(work):
    """A program folder with links that lead back to itself, as Wine shows them."""
    app = work / "Vendor" / "Linked App"
    shutil.rmtree(work / "Vendor", ignore_errors=True)
    (app / "bin").mkdir(parents=True)
    (app / "bin" / "tool.exe").write_bytes(b"t" * 5000)
    (app / "data.bin").write_bytes(b"d" * 3000)
    os.symlink(".", app / "self")            # the folder itself
    os.symlink("..", app / "bin" / "back")   # up to the program folder again
    os.symlink("../../nowhere", app / "dangling")
    return app, 8000


def make_small_folder_with_big_link(work):
    """A 1 KiB program folder holding a Unix link to a large tree. (Wine lists a Unix link to a
    file as an ordinary file, with nothing that tells it apart, so file links are not part of
    this check.)"""
    big = work / "Big Tree"
    (big / "sub").mkdir(parents=True)
    (big / "sub" / "blob.bin").write_bytes(b"b" * (4 << 20))
    small = work / "Vendor" / "Small App"
    small.mkdir(parents=True)
    (small / "app.dat").write_bytes(b"s" * 1024)
    os.symlink(big, small / "tree")
    return small


def main():
    if len(sys.argv) != 3:
        print(__doc__.splitlines()[2], file=sys.stderr)
        return 2
    exe, prefix = Path(sys.argv[1]), Path(sys.argv[2])
    if not exe.is_file() or not (prefix / "system.reg").is_file():
        print(f"need tidewick-cmd.exe and a demo prefix, got {exe} and {prefix}", file=sys.stderr)
        return 2
    user = winetest.wine_user(prefix)
    drive_c = prefix / "drive_c"
    check = winetest.Checks()

    rc, lines, err = run(exe, prefix, "list_programs", '{"showSystem": true}')
    if not check(rc == 0 and len(lines) == 1 and "ok" in lines[0],
                 f"list_programs failed (exit {rc}): {lines} {err}"):
        return check.finish()
    programs = lines[0]["ok"]

    items, expected = [], []
    for p in programs:
        if p["estimatedSizeKb"] is not None:
            continue
        if not p["installLocation"] and not p["uninstallString"]:
            continue
        items.append({"id": p["id"], "installLocation": p["installLocation"],
                      "uninstallString": p["uninstallString"]})
        name = p["displayName"]
        if name in DEMO_FOLDERS:
            folder = drive_c / DEMO_FOLDERS[name].format(user=user)
            expected.append({"id": p["id"], "estimatedSizeKb": kib(folder_bytes(folder))})
        else:
            check(name in DEMO_WITHOUT_FOLDER, f"unexpected program without size: {name}")
    missing = set(DEMO_FOLDERS) - {p["displayName"] for p in programs}
    check(not missing, f"demo programs not listed: {sorted(missing)}")
    check(all(e["estimatedSizeKb"] != 0 for e in expected),
          f"a demo folder is empty, the test proves nothing: {expected}")

    thimbleweed = next(p for p in programs if p["displayName"] == "Thimbleweed Garden Planner")
    work = drive_c / "TidewickLinkTest"
    _, linked_bytes = make_link_tree(work)
    make_small_folder_with_big_link(work)
    # Content in the refused folders, so that a refusal is what keeps their size out.
    planted = [drive_c / "users" / user / "AppData" / "Roaming" / "TwProbeData",
               drive_c / "windows" / "TwProbeData"]
    for folder in planted:
        folder.mkdir(parents=True, exist_ok=True)
        (folder / "data.bin").write_bytes(b"p" * 5000)
    try:
        items += [
            # the same folder as an earlier item, written differently: measured once per run
            {"id": "same-folder", "installLocation": thimbleweed["installLocation"].upper() + "\\"},
            {"id": "program-files", "installLocation": "C:\\Program Files"},
            {"id": "windows", "installLocation": "c:\\windows\\system32"},
            {"id": "temp", "installLocation": f"C:\\users\\{user}\\Temp"},
            {"id": "setup", "uninstallString": "\"C:\\Program Files\\Kodiak Tunes\\setup.exe\" /x"},
            {"id": "nothing", "installLocation": None, "uninstallString": None},
            {"id": "linked", "installLocation": "C:\\TidewickLinkTest\\Vendor\\Linked App"},
            {"id": "small", "installLocation": "C:\\TidewickLinkTest\\Vendor\\Small App"},
            # folders that hold what is not one program's: refused, no size
            {"id": "profile", "installLocation": f"C:\\users\\{user}"},
            {"id": "appdata", "installLocation": f"C:\\users\\{user}\\AppData"},
            {"id": "roaming", "installLocation": f"C:\\users\\{user}\\AppData\\Roaming"},
            {"id": "local", "installLocation": f"C:\\users\\{user}\\AppData\\Local"},
            {"id": "winsxs", "installLocation": "C:\\windows\\winsxs"},
            {"id": "windows-sub", "installLocation": "C:\\windows\\TwProbeData"},
        ]
        expected.append({"id": "linked", "estimatedSizeKb": kib(linked_bytes)})
        expected.append({"id": "small", "estimatedSizeKb": 1})
        rc, lines, err = run(exe, prefix, "probe_missing_sizes", json.dumps({"items": items}))
    finally:
        shutil.rmtree(work, ignore_errors=True)
        for folder in planted:
            shutil.rmtree(folder, ignore_errors=True)

    check(rc == 0, f"exit status {rc}, stderr: {err}")
    answers = [line for line in lines if "event" not in line]
    events = [line for line in lines if "event" in line]
    check(answers == [{"ok": None}], f"answer lines {answers}, expected one {{'ok': None}}")
    sizes = [e["payload"] for e in events if e["event"] == "program-size"]
    check(sizes == expected, "program-size payloads differ:\n  expected " +
          json.dumps(expected) + "\n  actual   " + json.dumps(sizes))
    finished = [i for i, line in enumerate(lines) if line.get("event") == "program-size-finished"]
    check(finished == [len(lines) - 1] and lines[-1].get("payload", "missing") is None,
          f"'program-size-finished' must come once, last, with null: {lines}")

    if check.failures:
        return check.finish()
    print(f"ok   probe_missing_sizes: {len(sizes)} sizes for {len(items)} items: " +
          ", ".join(f"{s['id'].rsplit(chr(92), 1)[-1]}={s['estimatedSizeKb']}" for s in sizes))
    return check.finish()


if __name__ == "__main__":
    sys.exit(main())
