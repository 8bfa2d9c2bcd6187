#!/usr/bin/env python3
"""subsystem_test.py EXE SUBSYSTEM [EXE SUBSYSTEM...] — checks the subsystem each Windows
program's PE header asks for: 2 is a GUI program (no console is made for it), 3 a console one."""
import struct
import sys


def subsystem(path):
    with open(path, "rb") as f:
        data = f.read(4096)
    (pe,) = struct.unpack_from("<I", data, 0x3C)
    if data[pe:pe + 4] != b"PE\0\0":
        raise SystemExit(f"{path}: not a PE file")
    optional = pe + 24
    # The Subsystem field sits at offset 68 of the optional header, for PE32 and PE32+ alike.
    (value,) = struct.unpack_from("<H", data, optional + 68)
    return value


def main(args):
    failures = 0
    for path, expected in zip(args[::2], args[1::2]):
        got = subsystem(path)
        ok = got == int(expected)
        print(f"{'ok  ' if ok else 'FAIL'} {path}: subsystem {got}, expected {expected}")
        failures += not ok
    return 1 if failures or not args or len(args) % 2 else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
