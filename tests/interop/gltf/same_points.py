#!/usr/bin/env python3
"""Compares two PC2 caches as point sets, sample by sample: every point of A
has a point of B within TOLERANCE and the other way round (an optimizer such
as gltfpack reorders and welds vertices). Exit 0 when they match, 1 when not.
The standard library alone (the interpreter CMake finds may have no numpy):
points are looked up in a grid of TOLERANCE-sized cells.

usage: same_points.py A.pc2 B.pc2 TOLERANCE
"""
import math
import struct
import sys


def read(path):
    data = open(path, "rb").read()
    points, samples = struct.unpack_from("<I", data, 16)[0], struct.unpack_from("<I", data, 28)[0]
    values = struct.unpack_from(f"<{3 * points * samples}f", data, 32)
    return [[values[3 * (points * k + p):3 * (points * k + p) + 3] for p in range(points)] for k in range(samples)]


def covered(a, b, tolerance):
    """The farthest of a's points from its nearest point of b, up to `tolerance` (inf beyond)."""
    cells = {}
    for q in b:
        cells.setdefault(tuple(math.floor(c / tolerance) for c in q), []).append(q)
    worst = 0.0
    for p in a:
        key = tuple(math.floor(c / tolerance) for c in p)
        near = math.inf
        for dx in (-1, 0, 1):
            for dy in (-1, 0, 1):
                for dz in (-1, 0, 1):
                    for q in cells.get((key[0] + dx, key[1] + dy, key[2] + dz), ()):
                        near = min(near, math.dist(p, q))
        worst = max(worst, near)
    return worst


a, b, tolerance = read(sys.argv[1]), read(sys.argv[2]), float(sys.argv[3])
if len(a) != len(b):
    sys.exit(f"{len(a)} samples against {len(b)}")
worst = max(max(covered(x, y, tolerance), covered(y, x, tolerance)) for x, y in zip(a, b))
print(f"{len(a[0])} and {len(b[0])} points, {len(a)} samples: the farthest nearest point is "
      f"{'beyond the tolerance' if math.isinf(worst) else f'{worst:.3g}'}")
sys.exit(0 if worst <= tolerance else 1)
