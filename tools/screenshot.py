#!/usr/bin/env python3
"""screenshot.py OUT.png [--wait-log FILE] [--timeout SECONDS] — waits until the X display
$DISPLAY shows a drawn window, then writes the screen to OUT.png.

The screen is taken with `xwd -root -silent` every 1.5 s. It counts as drawn when it has many
distinct colours (an empty Xvfb screen has one; a page with text has hundreds) and has settled:
two screens in a row differ in a few pixel rows at most (a blinking caret), so a page that is
still filling its list is not taken. With --wait-log, screens are only taken once FILE holds the
line the shell writes when its view has connected. Exits 0 with the PNG written, 1 when nothing
was drawn in time (the last screen, if any, is still written, for a look).
"""
import argparse
import os
import struct
import subprocess
import sys
import tempfile
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent.parent / "tests" / "e2e"))
import xwd_to_png  # noqa: E402

CONNECTED = "[shell] view connected"
MIN_COLOURS = 64
MAX_CHANGED_ROWS = 24
INTERVAL = 1.5


class Screen:
    def __init__(self, path):
        self.path = path
        data = open(path, "rb").read()
        header = struct.unpack(">25I", data[:100])
        width, height, line_bytes = header[4], header[5], header[12]
        size = header[11] // 8
        offset = header[0] + header[19] * 12
        self.rows = [data[offset + y * line_bytes: offset + y * line_bytes + width * size]
                     for y in range(height)]
        pixels = b"".join(self.rows)
        if size == 4:
            self.colours = len(set(memoryview(pixels).cast("I")))
        else:
            self.colours = len({pixels[i:i + size] for i in range(0, len(pixels), size)})

    def changed_rows(self, other):
        if len(self.rows) != len(other.rows):
            return len(self.rows)
        return sum(1 for a, b in zip(self.rows, other.rows) if a != b)


def grab(path):
    subprocess.run(["xwd", "-root", "-silent", "-out", path], check=True, timeout=20)
    return Screen(path)


def connected(log):
    try:
        return CONNECTED in Path(log).read_text(errors="replace")
    except OSError:
        return False


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("out")
    parser.add_argument("--wait-log")
    parser.add_argument("--timeout", type=float, default=60)
    args = parser.parse_args()

    deadline = time.monotonic() + args.timeout
    with tempfile.TemporaryDirectory() as tmp:
        last = None
        turn = 0
        while time.monotonic() < deadline:
            time.sleep(INTERVAL)
            if args.wait_log and not connected(args.wait_log):
                continue
            turn += 1
            path = os.path.join(tmp, f"screen{turn % 2}.xwd")
            screen = grab(path)
            settled = last is not None and screen.changed_rows(last) <= MAX_CHANGED_ROWS
            if screen.colours >= MIN_COLOURS and settled:
                xwd_to_png.convert(path, args.out)
                return 0
            last = screen
        if last is not None:
            xwd_to_png.convert(last.path, args.out)
    return 1


if __name__ == "__main__":
    sys.exit(main())
