#!/usr/bin/env python3
"""xwd_to_png.py IN.xwd OUT.png — converts a TrueColor X window dump (24 or 32 bits a pixel)
to PNG."""
import struct
import sys
import zlib


def rgb_rows(source):
    """The dump's pixels: a list of rows, each the bytes R, G, B of every pixel in turn."""
    data = open(source, "rb").read()
    header = struct.unpack(">25I", data[:100])
    header_size, width, height = header[0], header[4], header[5]
    bits_per_pixel, line_bytes = header[11], header[12]
    byte_order = header[7]
    red_mask, green_mask, blue_mask = header[14], header[15], header[16]
    colormap_entries = header[19]
    if bits_per_pixel not in (24, 32):
        raise SystemExit(f"unsupported pixel size {bits_per_pixel}")
    size = bits_per_pixel // 8
    offset = header_size + colormap_entries * 12
    shift = lambda mask: (mask & -mask).bit_length() - 1
    rs, gs, bs = shift(red_mask), shift(green_mask), shift(blue_mask)
    rows = []
    for y in range(height):
        line = data[offset + y * line_bytes: offset + y * line_bytes + width * size]
        order = "little" if byte_order == 0 else "big"
        pixels = [int.from_bytes(line[i:i + size], order) for i in range(0, len(line), size)]
        row = bytearray()
        for p in pixels:
            row += bytes(((p >> rs) & 255, (p >> gs) & 255, (p >> bs) & 255))
        rows.append(bytes(row))
    return rows


def convert(source, target):
    """Writes the dump `source` as the PNG `target`; returns its rows as rgb_rows does."""
    rows = rgb_rows(source)
    width, height = len(rows[0]) // 3, len(rows)

    def chunk(kind, body):
        return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body))

    png = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0))
    png += chunk(b"IDAT", zlib.compress(b"".join(b"\x00" + row for row in rows), 6))
    png += chunk(b"IEND", b"")
    open(target, "wb").write(png)
    return rows


if __name__ == "__main__":
    convert(sys.argv[1], sys.argv[2])
