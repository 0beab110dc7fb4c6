#!/usr/bin/env python3
"""Draws the program's icon: 24 x 24 pixels, one 8-bit palette (256 colours).

A blue tile holding a small lattice of points (a point cache) and an orange
arrow (the conversion). Writes ovrel.png next to this script; run it again
after changing the picture. Needs only the Python standard library.
"""
import math
import os
import struct
import zlib

SIZE = 24


def lerp(a, b, t):
    return tuple(int(round(x + (y - x) * t)) for x, y in zip(a, b))


def pixel(x, y):
    """RGBA of pixel (x, y), sampled at its centre."""
    cx, cy = x + 0.5, y + 0.5
    # Rounded tile, radius 4, one pixel of margin.
    r = 4.0
    dx = max(1.0 + r - cx, 0.0, cx - (SIZE - 1.0 - r))
    dy = max(1.0 + r - cy, 0.0, cy - (SIZE - 1.0 - r))
    if math.hypot(dx, dy) > r:
        return (0, 0, 0, 0)
    edge = math.hypot(dx, dy) > r - 1.0 or cx < 1.0 + 1 or cy < 1.0 + 1 or cx > SIZE - 2 or cy > SIZE - 2
    colour = lerp((40, 110, 200), (20, 50, 120), cy / SIZE)
    if edge:
        colour = (12, 32, 80)
    # Point lattice: 3 x 3 dots, slightly sheared as if seen in perspective.
    for row in range(3):
        for col in range(3):
            px = 6.0 + col * 4.5 + row * 1.0
            py = 6.0 + row * 4.0
            d = math.hypot(cx - px, cy - py)
            if d < 1.3:
                return (255, 255, 255, 255)
            if d < 1.9:
                colour = lerp(colour, (255, 255, 255), 0.45)
    # Arrow pointing right, lower part of the tile.
    if 17.0 <= cy <= 19.0 and 5.0 <= cx <= 15.0:
        return (250, 150, 30, 255)
    if 14.0 <= cx <= 19.0 and abs(cy - 18.0) <= (19.0 - cx) * 0.9:
        return (250, 150, 30, 255)
    return colour + (255,)


def chunk(kind, data):
    body = kind + data
    return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)


def main():
    pixels = [[pixel(x, y) for x in range(SIZE)] for y in range(SIZE)]
    palette = []
    index = {}
    rows = []
    for row in pixels:
        line = bytearray([0])  # filter: none
        for rgba in row:
            if rgba not in index:
                index[rgba] = len(palette)
                palette.append(rgba)
            line.append(index[rgba])
        rows.append(bytes(line))
    assert len(palette) <= 256
    while len(palette) < 256:
        palette.append((0, 0, 0, 255))
    png = b"\x89PNG\r\n\x1a\n"
    png += chunk(b"IHDR", struct.pack(">IIBBBBB", SIZE, SIZE, 8, 3, 0, 0, 0))
    png += chunk(b"PLTE", b"".join(bytes(c[:3]) for c in palette))
    png += chunk(b"tRNS", bytes(c[3] for c in palette))
    png += chunk(b"IDAT", zlib.compress(b"".join(rows), 9))
    png += chunk(b"IEND", b"")
    with open(os.path.join(os.path.dirname(os.path.abspath(__file__)), "ovrel.png"), "wb") as out:
        out.write(png)


if __name__ == "__main__":
    main()
