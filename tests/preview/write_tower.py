#!/usr/bin/env python3
"""Writes the preview tests' cache: a twisted four-sided tower in 3ds Max's
axes (Z up, right-handed) with a nose on one side near its top, so that a
mirrored or rotated view looks different from the right one, and faces wound
counter-clockwise seen from outside. Over its samples the tower sways and
twists (every sample differs from the others).

usage: write_tower.py OUT.pc2 OUT.obj [--samples N] [--rings N] [--start F]
"""
import argparse
import math
import struct

parser = argparse.ArgumentParser()
parser.add_argument("pc2")
parser.add_argument("obj")
parser.add_argument("--samples", type=int, default=40)
parser.add_argument("--rings", type=int, default=12)
parser.add_argument("--start", type=float, default=1.0)
args = parser.parse_args()


def shape(t):
    """Positions at phase t in [0, 1)."""
    out = []
    for r in range(args.rings):
        h = r / (args.rings - 1)
        twist = h * (0.9 + 0.8 * t)
        bend = 0.7 * h * h * math.sin(2.0 * math.pi * t + 0.4)
        width = 0.5 * (1.0 - 0.5 * h)
        for c in range(4):
            a = twist + c * math.pi / 2 + math.pi / 4
            nose = 0.5 if (c == 0 and r > args.rings - 3) else 0.0
            out.append((width * math.cos(a) + bend + nose, width * math.sin(a), 3.0 * h))
    return out


faces = []
for r in range(args.rings - 1):
    for c in range(4):
        a, b = r * 4 + c, r * 4 + (c + 1) % 4
        faces.append((a, b, b + 4, a + 4))
faces.append((3, 2, 1, 0))
top = (args.rings - 1) * 4
faces.append((top, top + 1, top + 2, top + 3))
points = args.rings * 4

with open(args.pc2, "wb") as f:
    f.write(b"POINTCACHE2\0" + struct.pack("<iiffi", 1, points, args.start, 1.0, args.samples))
    for s in range(args.samples):
        for p in shape(s / args.samples):
            f.write(struct.pack("<fff", *p))
with open(args.obj, "w") as f:
    for p in shape(0.0):
        f.write("v %r %r %r\n" % p)
    for face in faces:
        f.write("f " + " ".join(str(i + 1) for i in face) + "\n")
