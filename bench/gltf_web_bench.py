#!/usr/bin/env python3
"""glTF for the web, measured on a cache (not a test): sizes, errors, time
and memory of Ovrel's glTF outputs against gltfpack's on the same file, and
the ways of making fewer morph targets.

usage: gltf_web_bench.py OVREL_CONVERT CACHE.pc2 MESH.obj [--fps 24] [--work DIR] [--targets 16,32,64]

CACHE is in Blender's space (Z up, metres), one sample per frame from frame
1 (bench/make_cloth.py writes one). Prints one line per output:
  - plain, --quantize 14, --quantize 14 --meshopt, each also gzipped (-9):
    bytes, the largest distance of a point from the cache at any sample
    (as Ovrel reports it), seconds and peak memory of ovrel-convert;
  - gltfpack -cc -af FPS of the plain file (its defaults: 14-bit positions,
    meshopt): bytes, gzipped, its largest distance (its vertices matched to
    the cache's points by their rest position), seconds, memory;
  - the time to write the same bytes (a copy of the plain .glb, flushed);
Times are the best of 3 runs (wall clock), memory the peak resident size
(/usr/bin/time).
  - fewer targets: --max-targets K (keys with linear blends between them)
    against a basis of K targets with every weight in [0, 1] (alternating
    least squares from evenly spaced keys, numpy) and an unconstrained
    signed basis (SVD), each by its largest distance.
Needs gltfpack, gzip, numpy and scipy (make bench installs them).
"""
import argparse
import gzip
import json
import os
import shutil
import subprocess
import sys
import tempfile
import time

import numpy as np
from scipy.spatial import cKDTree

parser = argparse.ArgumentParser()
parser.add_argument("convert")
parser.add_argument("cache")
parser.add_argument("mesh")
parser.add_argument("--fps", type=int, default=24)
parser.add_argument("--work")
parser.add_argument("--targets", default="16,32,64")
args = parser.parse_args()
work = args.work or tempfile.mkdtemp(prefix="ovrel-gltf-bench-")
os.makedirs(work, exist_ok=True)


def timed(command, runs=3):
    """(best seconds of `runs`, peak KiB, standard output) of `command`, measured by /usr/bin/time."""
    best, peak, out = None, 0, ""
    for _ in range(runs):
        start = time.perf_counter()
        run = subprocess.run(["/usr/bin/time", "-f", "%M"] + command, capture_output=True, text=True)
        seconds = time.perf_counter() - start
        if run.returncode != 0:
            sys.exit(f"failed: {' '.join(command)}\n{run.stderr}")
        best = seconds if best is None else min(best, seconds)
        peak = max(peak, int(run.stderr.strip().splitlines()[-1]))
        out = run.stdout
    return best, peak, out


def gzipped(path):
    with open(path, "rb") as f:
        return len(gzip.compress(f.read(), 9))


def pc2(path):
    data = open(path, "rb").read()
    points, samples = np.frombuffer(data, "<u4", 1, 16)[0], np.frombuffer(data, "<u4", 1, 28)[0]
    return np.frombuffer(data, "<f4", 3 * points * samples, 32).reshape(samples, points, 3).astype(np.float64)


def line(name, path, error, seconds, peak):
    size = os.path.getsize(path)
    print(f"{name:34} {size:>12,} bytes  gzip {gzipped(path):>12,}  error {error * 1000:8.3f} mm  "
          f"{seconds:6.2f} s  {peak / 1024:7.1f} MiB", flush=True)


base = [args.convert, "-f", "-q", "--json", "--from-axes", "z-up-right", "--fps", str(args.fps), "--mesh", args.mesh]
reference = os.path.join(work, "reference.pc2")
subprocess.run([args.convert, "-f", "-q", "--from-axes", "z-up-right", "--to-axes", "y-up-right", args.cache,
                "-o", reference], check=True)
truth = pc2(reference)
print(f"{args.cache}: {truth.shape[1]:,} points, {truth.shape[0]} samples, "
      f"{os.path.getsize(args.cache):,} bytes as PC2")

plain = os.path.join(work, "plain.glb")
for name, options, out in (("plain", [], plain),
                           ("--quantize 14", ["--quantize", "14"], os.path.join(work, "q14.glb")),
                           ("--quantize 14 --meshopt", ["--quantize", "14", "--meshopt"], os.path.join(work, "q14m.glb"))):
    seconds, peak, out_json = timed(base + options + [args.cache, "-o", out])
    report = json.loads(out_json)
    line(name, out, report["max_error"], seconds, peak)

copy = os.path.join(work, "copy.glb")
start = time.perf_counter()
shutil.copyfile(plain, copy)
with open(copy, "rb+") as f:
    os.fsync(f.fileno())
print(f"{'the same bytes (cp, fsync)':34} {os.path.getsize(copy):>12,} bytes  {time.perf_counter() - start:6.2f} s")

packed = os.path.join(work, "gltfpack.glb")
seconds, peak, _ = timed(["gltfpack", "-i", plain, "-o", packed, "-cc", "-af", str(args.fps)])
back = os.path.join(work, "gltfpack.pc2")
subprocess.run([args.convert, "-f", "-q", "--fps", str(args.fps), packed, "-o", back], check=True)
got = pc2(back)
# gltfpack reorders and welds vertices: each of its vertices is the point
# whose rest position is nearest to its own.
match = cKDTree(truth[0]).query(got[0])[1]
if got.shape[0] == truth.shape[0]:
    error = np.sqrt(((got - truth[:, match, :]) ** 2).sum(axis=2)).max()
else:
    error = float("nan")  # resampled to other times
line(f"gltfpack -cc -af {args.fps}", packed, error, seconds, peak)

# Fewer targets.
deltas = (truth - truth[0]).reshape(truth.shape[0], -1)
S = deltas.shape[0]


def largest(residual):
    return np.sqrt((residual.reshape(S, -1, 3) ** 2).sum(axis=2)).max()


for K in (int(k) for k in args.targets.split(",")):
    out = os.path.join(work, f"k{K}.glb")
    seconds, peak, out_json = timed(base + ["--max-targets", str(K), args.cache, "-o", out], runs=1)
    keys_error = json.loads(out_json)["max_error"]
    keys = np.linspace(0, S - 1, K).round().astype(int)
    W = np.zeros((S, K))
    for s in range(S):
        j = min(np.searchsorted(keys, s), K - 1)
        if keys[j] == s:
            W[s, j] = 1
        else:
            t = (s - keys[j - 1]) / (keys[j] - keys[j - 1])
            W[s, j - 1], W[s, j] = 1 - t, t
    for _ in range(40):
        B = np.linalg.lstsq(W, deltas, rcond=None)[0]
        G, H = B @ B.T, deltas @ B.T
        L = np.linalg.eigvalsh(G).max()
        for _ in range(20):
            W = np.clip(W - (W @ G - H) / L, 0, 1)
    bounded = largest(W @ B - deltas)
    U, sv, Vt = np.linalg.svd(deltas, full_matrices=False)
    signed = largest((U[:, :K] * sv[:K]) @ Vt[:K] - deltas)
    print(f"{K:3} targets: keys (--max-targets) {keys_error * 1000:7.2f} mm ({seconds:.2f} s), "
          f"[0, 1] basis {bounded * 1000:7.2f} mm, signed basis {signed * 1000:7.2f} mm", flush=True)
