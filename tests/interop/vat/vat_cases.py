#!/usr/bin/env python3
"""Writes the cache the VAT checks convert: a cloth of W x H points that
waves and falls (offsets up to about 3.2 m from its rest pose, as a long
cloth cache has), as a PC2, and the cloth's grid as an OBJ whose UVs have a
seam down the middle column (its vertices are split there in glTF).

usage: vat_cases.py FOLDER [--width W] [--height H] [--samples S]
Writes FOLDER/cloth.pc2 and FOLDER/cloth.obj. The rest pose is sample 0.
"""

import argparse
import math
import struct
from pathlib import Path


def f32(value):
    """`value` rounded to the float32 the PC2 holds."""
    return struct.unpack("<f", struct.pack("<f", value))[0]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("folder")
    parser.add_argument("--width", type=int, default=64)
    parser.add_argument("--height", type=int, default=48)
    parser.add_argument("--samples", type=int, default=12)
    args = parser.parse_args()
    folder = Path(args.folder)
    w, h, s = args.width, args.height, args.samples
    grid = [(i % w, i // w) for i in range(w * h)]
    rest = [(u * 0.05 - 1.6, 2.0, v * 0.05 - 1.2) for u, v in grid]
    values = []
    for k in range(s):
        t = k / max(1, s - 1)
        for (u, v), (x, y, z) in zip(grid, rest):
            wave = 0.4 * math.sin(u * 0.3 + 6.0 * t) * math.cos(v * 0.2 - 3.0 * t)
            fall = -2.8 * t * t * (0.5 + 0.5 * v / max(1, h - 1))
            values += [x + 0.15 * t * math.sin(v * 0.5), y + wave + fall, z + 0.3 * t * math.cos(u * 0.25)]
    with open(folder / "cloth.pc2", "wb") as out:
        out.write(b"POINTCACHE2\0" + struct.pack("<iiffi", 1, w * h, 1.0, 1.0, s))
        out.write(struct.pack(f"<{len(values)}f", *values))
    lines = [f"v {f32(x)!r} {f32(y)!r} {f32(z)!r}" for x, y, z in rest]
    # UVs: one per point, and a second set for the points of the middle
    # column as the faces right of it see them (a seam).
    seam = w // 2
    lines += [f"vt {u / (w - 1)!r} {v / (h - 1)!r}" for u, v in grid]
    lines += [f"vt {0.5 + u / (w - 1)!r} {v / (h - 1)!r}" for u, v in grid]
    n = w * h
    for j in range(h - 1):
        for i in range(w - 1):
            corners = [j * w + i, j * w + i + 1, (j + 1) * w + i + 1, (j + 1) * w + i]
            right = i >= seam
            lines.append("f " + " ".join(f"{c + 1}/{c + 1 + (n if right else 0)}" for c in corners))
    (folder / "cloth.obj").write_text("\n".join(lines) + "\n")


if __name__ == "__main__":
    main()
