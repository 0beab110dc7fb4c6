#!/usr/bin/env python3
"""Writes the cache the VAT checks convert: a cloth of W x H points that
waves and falls (offsets up to about 3.2 m from its rest pose, as a long
cloth cache has), as a PC2, and the cloth's grid as an OBJ whose UVs have a
seam down the middle column (its vertices are split there in glTF).

usage: vat_cases.py FOLDER [--width W] [--height H] [--samples S]
Writes FOLDER/cloth.pc2 and FOLDER/cloth.obj. The rest pose is sample 0.
"""

import argparse
import struct
from pathlib import Path

import numpy as np


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("folder")
    parser.add_argument("--width", type=int, default=64)
    parser.add_argument("--height", type=int, default=48)
    parser.add_argument("--samples", type=int, default=12)
    args = parser.parse_args()
    folder = Path(args.folder)
    w, h, s = args.width, args.height, args.samples
    u, v = np.meshgrid(np.arange(w, dtype=np.float64), np.arange(h, dtype=np.float64))
    u, v = u.ravel(), v.ravel()
    rest = np.stack([u * 0.05 - 1.6, np.full_like(u, 2.0), v * 0.05 - 1.2], axis=1)
    frames = []
    for k in range(s):
        t = k / max(1, s - 1)
        wave = 0.4 * np.sin(u * 0.3 + 6.0 * t) * np.cos(v * 0.2 - 3.0 * t)
        fall = -2.8 * t * t * (0.5 + 0.5 * v / max(1, h - 1))
        position = rest.copy()
        position[:, 0] += 0.15 * t * np.sin(v * 0.5)
        position[:, 1] += wave + fall
        position[:, 2] += 0.3 * t * np.cos(u * 0.25)
        frames.append(position.astype(np.float32))
    cache = np.stack(frames)
    with open(folder / "cloth.pc2", "wb") as out:
        out.write(b"POINTCACHE2\0" + struct.pack("<iiffi", 1, w * h, 1.0, 1.0, s))
        out.write(cache.astype("<f4").tobytes())
    lines = [f"v {x!r} {y!r} {z!r}" for x, y, z in rest.astype(np.float32).tolist()]
    # UVs: one per point, and a second set for the points of the middle
    # column as the faces right of it see them (a seam).
    seam = w // 2
    lines += [f"vt {a / (w - 1)!r} {b / (h - 1)!r}" for a, b in zip(u.tolist(), v.tolist())]
    lines += [f"vt {0.5 + a / (w - 1)!r} {b / (h - 1)!r}" for a, b in zip(u.tolist(), v.tolist())]
    n = w * h
    for j in range(h - 1):
        for i in range(w - 1):
            corners = [j * w + i, j * w + i + 1, (j + 1) * w + i + 1, (j + 1) * w + i]
            right = i >= seam
            lines.append("f " + " ".join(f"{c + 1}/{c + 1 + (n if right else 0)}" for c in corners))
    (folder / "cloth.obj").write_text("\n".join(lines) + "\n")


if __name__ == "__main__":
    main()
