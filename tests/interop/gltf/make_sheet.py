#!/usr/bin/env python3
"""Writes a cloth-like test cache: a sheet of N x N points (Z up, metres) that
waves, then drops and settles, as PC2, and its mesh as OBJ (quads, UVs with a
seam down the middle column, so a glTF writer splits those vertices).

usage: make_sheet.py OUT.pc2 OUT.obj [--size N] [--samples S]
"""
import argparse
import math
import struct

parser = argparse.ArgumentParser()
parser.add_argument("pc2")
parser.add_argument("obj")
parser.add_argument("--size", type=int, default=24)
parser.add_argument("--samples", type=int, default=60)
args = parser.parse_args()
n, samples = args.size, args.samples


def rest(i, j):
    return (i / (n - 1) * 2 - 1, j / (n - 1) * 2 - 1, 1.0)


with open(args.obj, "w") as obj:
    for j in range(n):
        for i in range(n):
            obj.write("v %.9g %.9g %.9g\n" % rest(i, j))
    for j in range(n):
        for i in range(n):
            obj.write("vt %.9g %.9g\n" % (i / (n - 1), j / (n - 1)))
    seam = n // 2
    for j in range(n):
        obj.write("vt %.9g %.9g\n" % (0.999, j / (n - 1)))  # the seam's second UV of column `seam`
    for j in range(n - 1):
        for i in range(n - 1):
            corners = [(i, j), (i + 1, j), (i + 1, j + 1), (i, j + 1)]
            text = []
            for (a, b) in corners:
                uv = n * n + b + 1 if (a == seam and i >= seam) else b * n + a + 1
                text.append("%d/%d" % (b * n + a + 1, uv))
            obj.write("f " + " ".join(text) + "\n")

with open(args.pc2, "wb") as out:
    out.write(b"POINTCACHE2\0" + struct.pack("<IIffI", 1, n * n, 1.0, 1.0, samples))
    for s in range(samples):
        t = s / max(1, samples - 1)
        values = []
        for j in range(n):
            for i in range(n):
                x, y, z = rest(i, j)
                r = math.hypot(x, y)
                drop = min(1.0, t * 1.5) ** 2
                wave = 0.15 * math.sin(6 * r - 9 * t) * (1 - drop)
                sag = -0.6 * drop * (1 - min(1.0, r) ** 2)
                values += [x * (1 - 0.1 * drop), y * (1 - 0.1 * drop), z + wave + sag]
        out.write(struct.pack("<%df" % len(values), *values))
