#!/usr/bin/env python3
"""Writes small PC2 and MDD caches for the documentation's examples.

usage: make-cache NAME [--points P] [--samples S] [--start F] [--rate R]
                       [--times T,T,...] [--values V,V,...] [--size BYTES] [--seed N]

NAME ending in .mdd (or --times given) is written as MDD, anything else as
PC2. The positions are small numbers that differ for every point, sample and
seed, or --values gives them (X, Y, Z of every point of every sample, as
many as --samples and --points ask for). --size cuts the file to BYTES bytes (a truncated cache). Only the
standard library, so it runs wherever python3 does.

Without arguments, writes the fixtures every example starts from (see FIXTURES).
"""

import argparse
import os
import struct
import sys


def positions(points, samples, seed, values=None):
    if values is not None:
        if len(values) != points * samples * 3:
            raise SystemExit(f"make-cache: {points} points x {samples} samples need "
                             f"{points * samples * 3} values, not {len(values)}")
        return [values[s * points * 3:(s + 1) * points * 3] for s in range(samples)]
    return [[((s * 7 + p * 3 + axis + seed) % 17) * 0.25 - 2.0 + 0.125 * axis
             for p in range(points) for axis in range(3)] for s in range(samples)]


def pc2(points, samples, start, rate, seed, values):
    body = b"".join(struct.pack(f"<{points * 3}f", *sample)
                    for sample in positions(points, samples, seed, values))
    return b"POINTCACHE2\0" + struct.pack("<IIffI", 1, points, start, rate, samples) + body


def mdd(points, times, seed, values):
    body = b"".join(struct.pack(f">{points * 3}f", *s) for s in positions(points, len(times), seed, values))
    return struct.pack(">II", len(times), points) + struct.pack(f">{len(times)}f", *times) + body


def write(name, points=8, samples=24, start=1.0, rate=0.5, times=None, size=None, seed=0, values=None):
    folder = os.path.dirname(name)
    if folder:
        os.makedirs(folder, exist_ok=True)
    if times is None and name.lower().endswith(".mdd"):
        times = [start + i * rate for i in range(samples)]
    if times is not None:
        samples = len(times)
    data = mdd(points, times, seed, values) if times is not None else pc2(points, samples, start, rate, seed, values)
    with open(name, "wb") as f:
        f.write(data if size is None else data[:size])


# The files the examples of README.md and docs/ name, written into the folder
# each example runs in.
FIXTURES = [
    ("walk.pc2", {}),
    ("shots/010.pc2", {"seed": 1}), ("shots/020.pc2", {"seed": 2}),
    ("caches/a.pc2", {"seed": 3}), ("caches/b.pc2", {"seed": 4}),
    ("cloth.pc2", {"points": 20, "samples": 12, "start": 0.0, "rate": 1.0, "seed": 5}),
    ("shot.pc2", {"seed": 6}),
    ("anim.pc2", {"seed": 7}),
    ("cache", {"times": [i / 24 for i in range(10)], "seed": 8}),
    ("crowd.mdd", {"points": 4, "samples": 250, "start": 0.0, "rate": 1 / 24, "seed": 9}),
]


def main(argv):
    if not argv:
        for name, options in FIXTURES:
            write(name, **options)
        return 0
    parser = argparse.ArgumentParser(prog="make-cache")
    parser.add_argument("name")
    parser.add_argument("--points", type=int, default=8)
    parser.add_argument("--samples", type=int, default=24)
    parser.add_argument("--start", type=float, default=1.0)
    parser.add_argument("--rate", type=float, default=0.5)
    parser.add_argument("--times", type=lambda t: [float(v) for v in t.split(",")])
    parser.add_argument("--values", type=lambda t: [float(v) for v in t.split(",")])
    parser.add_argument("--size", type=int)
    parser.add_argument("--seed", type=int, default=0)
    args = parser.parse_args(argv)
    write(args.name, args.points, args.samples, args.start, args.rate, args.times, args.size, args.seed,
          args.values)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
