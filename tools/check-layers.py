#!/usr/bin/env python3
"""Keeps the dependencies pointing down.

Each folder of the program is a library that may include only itself and the folders below it:

    core <- text <- platform <- inventory <- uninstall <- size <- leftovers <- app <- shell <- exe
    sillwork (the tray-application library) sits beside them on core, text and platform.

Windows SDK headers are included only under platform/win32/, and only platform/ itself reaches
into platform/win32/ or platform/posix/ (everyone else goes through the interfaces). Tests and
tools are not checked: they may reach anything.

    check-layers.py [ROOT]     checks the tree at ROOT (default: this checkout); exit 1 on a fault
    check-layers.py --self-test  shows that each kind of fault is caught, on a scratch tree
"""
import re
import sys
import tempfile
from pathlib import Path

LOWER = ["core", "text", "platform", "inventory", "uninstall", "size", "leftovers", "app"]
ALLOWED = {name: set(LOWER[: i + 1]) for i, name in enumerate(LOWER)}
ALLOWED["sillwork"] = {"core", "text", "platform", "sillwork"}
ALLOWED["shell"] = set(LOWER) | {"sillwork", "shell"}
ALLOWED["exe"] = set(LOWER) | {"sillwork", "shell", "exe"}
ALLOWED["view-gtk"] = {"core", "text", "view-gtk"}

# Where each folder lives in the checkout.
FOLDERS = {name: f"src/{name}" for name in LOWER + ["exe"] if name != "platform"}
FOLDERS.update({"platform": "platform", "sillwork": "sillwork", "shell": "shell",
                "view-gtk": "view-gtk"})

WINDOWS_HEADERS = {
    "windows.h", "winsock2.h", "ws2tcpip.h", "shellapi.h", "shlobj.h", "knownfolders.h",
    "winhttp.h", "commctrl.h", "sddl.h", "tlhelp32.h", "winreg.h", "winuser.h", "objbase.h",
    "combaseapi.h", "shlwapi.h", "wincrypt.h", "bcrypt.h", "aclapi.h", "userenv.h", "ntsecapi.h",
    "taskschd.h", "accctrl.h",
}

INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^>"]+)[>"]', re.M)
SOURCES = {".h", ".hpp", ".cpp", ".cc", ".c", ".inc"}


def folder_of_include(path):
    """The folder an include names: "core/result.h" -> core, "platform/win32/x.h" -> platform."""
    first = path.split("/", 1)[0]
    return first if first in ALLOWED else None


def check(root):
    root = Path(root)
    faults = []
    for name, relative in FOLDERS.items():
        base = root / relative
        if not base.is_dir():
            continue
        for file in sorted(base.rglob("*")):
            if file.suffix not in SOURCES or not file.is_file():
                continue
            rel = file.relative_to(root).as_posix()
            in_win32 = rel.startswith("platform/win32/")
            text = file.read_text(encoding="utf-8", errors="replace")
            for match in INCLUDE.finditer(text):
                kind, included = match.group(1), match.group(2)
                line = text.count("\n", 0, match.start()) + 1
                where = f"{rel}:{line}"
                if kind == "<":
                    if included.lower() in WINDOWS_HEADERS and not in_win32:
                        faults.append(f"{where}: <{included}> belongs under platform/win32/ only")
                    continue
                target = folder_of_include(included)
                if target is None:
                    continue
                if target not in ALLOWED[name]:
                    faults.append(f'{where}: {name}/ may not include "{included}" '
                                  f"({target}/ is not below it)")
                elif (included.startswith(("platform/win32/", "platform/posix/"))
                      and name != "platform"):
                    faults.append(f'{where}: "{included}" is an implementation; '
                                  "include the platform/ interface instead")
    return faults


def self_test():
    """Each kind of fault, planted in a scratch tree, must be reported; a clean tree must not."""
    cases = {
        "src/core/bad_up.h": '#include "app/dispatcher.h"\n',
        "src/inventory/bad_side.cpp": '#include "size/probe.h"\n',
        "src/uninstall/bad_windows.cpp": "#include <windows.h>\n",
        "src/exe/bad_impl.cpp": '#include "platform/win32/wide.h"\n',
        "sillwork/bad_product.cpp": '#include "inventory/scan.h"\n',
    }
    clean = {
        "src/app/fine.cpp": '#include "size/probe.h"\n#include "core/result.h"\n#include <vector>\n',
        "platform/win32/fine.cpp": '#include <windows.h>\n#include "platform/win32/wide.h"\n',
        "shell/fine.cpp": '#include "sillwork/host.h"\n#include "app/dispatcher.h"\n',
    }
    ok = True
    with tempfile.TemporaryDirectory() as tmp:
        for rel, body in clean.items():
            (Path(tmp) / rel).parent.mkdir(parents=True, exist_ok=True)
            (Path(tmp) / rel).write_text(body)
        if check(tmp):
            print("self-test: a clean tree was reported:", *check(tmp), sep="\n  ")
            ok = False
        for rel, body in cases.items():
            path = Path(tmp) / rel
            path.parent.mkdir(parents=True, exist_ok=True)
            path.write_text(body)
            faults = check(tmp)
            if not any(f.startswith(rel + ":") for f in faults):
                print(f"self-test: {rel} ({body.strip()}) was not reported")
                ok = False
            else:
                print(f"self-test: caught {faults[-1]}")
            path.unlink()
    return ok


def main():
    if sys.argv[1:] == ["--self-test"]:
        return 0 if self_test() else 1
    root = sys.argv[1] if len(sys.argv) > 1 else Path(__file__).resolve().parent.parent
    faults = check(root)
    for fault in faults:
        print(fault)
    print(f"check-layers: {len(faults)} fault(s)" if faults else "check-layers: includes point down")
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
