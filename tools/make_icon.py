#!/usr/bin/env python3
"""make_icon.py OUTPUT.ico — draws Tidewick's icon (a teal rounded square with two white
waves) at 16, 24, 32, 48 and 256 pixels and writes it as a Windows icon file of 32-bit images."""
import math
import struct
import sys

TEAL = (0x1F, 0x7A, 0x8C)
WHITE = (0xFF, 0xFF, 0xFF)


def coverage(size, x, y):
    """How much of pixel (x, y) the rounded square covers, and whether a wave crosses it."""
    samples, inside, wave = 4, 0, 0
    radius = size * 0.22
    for sy in range(samples):
        for sx in range(samples):
            px = x + (sx + 0.5) / samples
            py = y + (sy + 0.5) / samples
            cx = min(max(px, radius), size - radius)
            cy = min(max(py, radius), size - radius)
            if (px - cx) ** 2 + (py - cy) ** 2 > radius ** 2:
                continue
            inside += 1
            u, v = px / size, py / size
            for base in (0.45, 0.68):
                crest = base + 0.06 * math.sin(u * 2 * math.pi * 1.5)
                if abs(v - crest) < 0.055 and 0.14 < u < 0.86:
                    wave += 1
                    break
    total = samples * samples
    return inside / total, wave / total


def image(size):
    rows = []
    for y in range(size - 1, -1, -1):  # bitmaps are stored bottom-up
        row = bytearray()
        for x in range(size):
            alpha, wave = coverage(size, x, y)
            mix = wave / alpha if alpha else 0
            r, g, b = (round(t * (1 - mix) + w * mix) for t, w in zip(TEAL, WHITE))
            row += bytes((b, g, r, round(alpha * 255)))
        rows.append(bytes(row))
    pixels = b"".join(rows)
    mask_row = ((size + 31) // 32) * 4
    header = struct.pack("<IiiHHIIiiII", 40, size, size * 2, 1, 32, 0,
                         len(pixels) + mask_row * size, 0, 0, 0, 0)
    return header + pixels + bytes(mask_row * size)


def main():
    sizes = [16, 24, 32, 48, 256]
    images = [image(s) for s in sizes]
    out = struct.pack("<HHH", 0, 1, len(sizes))
    offset = 6 + 16 * len(sizes)
    for size, data in zip(sizes, images):
        out += struct.pack("<BBBBHHII", size % 256, size % 256, 0, 0, 1, 32, len(data), offset)
        offset += len(data)
    with open(sys.argv[1], "wb") as f:
        f.write(out + b"".join(images))


if __name__ == "__main__":
    main()
