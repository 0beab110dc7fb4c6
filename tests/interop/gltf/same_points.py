#!/usr/bin/env python3
"""Compares two PC2 caches as point sets, sample by sample: every point of A
has a point of B within TOLERANCE and the other way round (an optimizer such
as gltfpack reorders and welds vertices). Exit 0 when they match, 1 when not.

usage: same_points.py A.pc2 B.pc2 TOLERANCE
"""
import sys

import numpy as np


def read(path):
    data = open(path, "rb").read()
    points, samples = np.frombuffer(data, "<u4", 1, 16)[0], np.frombuffer(data, "<u4", 1, 28)[0]
    return np.frombuffer(data, "<f4", 3 * points * samples, 32).reshape(samples, points, 3).astype(np.float64)


a, b, tolerance = read(sys.argv[1]), read(sys.argv[2]), float(sys.argv[3])
if a.shape[0] != b.shape[0]:
    sys.exit(f"{a.shape[0]} samples against {b.shape[0]}")
worst = 0.0
for k in range(a.shape[0]):
    d = np.sqrt(((a[k][:, None, :] - b[k][None, :, :]) ** 2).sum(axis=2))
    worst = max(worst, d.min(axis=1).max(), d.min(axis=0).max())
print(f"{a.shape[1]} and {b.shape[1]} points, {a.shape[0]} samples: the farthest nearest point is {worst:.3g}")
sys.exit(0 if worst <= tolerance else 1)
