#!/usr/bin/python3
"""Benchmark of matching points by rest position (not a test: it prints figures).

    /usr/bin/python3 bench/match_bench.py --match build/bench/ovrel_match_bench \
        [--points 1000000] [--rounds 3] [--runs 3] [--dir /dev/shm] [--single]

For each shape (a dense surface grid and a random cloud) it writes the rest
positions and a target, a shuffled copy of them with every coordinate moved
by up to 1e-6 of the shape's size, as raw float32 files, then in turns
(--rounds times) runs
  * ovrel_match_bench: MatchPoints, the k-d tree built and queried on every
    core, --runs times;
  * this script as a child: scipy.spatial.cKDTree(rest) and
    tree.query(target, k=1, workers=-1), --runs times;
each in its own process, so that each peak resident size (VmHWM) is its own.
It prints the best times, the peak resident size over all runs, the part of
the first run's peak that came with the point sets and the match ("for the
match": that peak minus what the process held after a small match of 100,000
points that paged in the code and started the threads once), that small
match's own cost ("fixed"), and whether both found the same point for every
vertex. --single adds one-thread runs of both (threads=1, workers=1).
"""

import argparse
import os
import subprocess
import sys
import tempfile
import time

import numpy as np


def status_kib(key):
    """A line of /proc/self/status in KiB: VmRSS (resident now) or VmHWM (the
    peak). Not ru_maxrss: after fork and exec it includes the parent's size."""
    with open("/proc/self/status") as status:
        for line in status:
            if line.startswith(key + ":"):
                return int(line.split()[1])
    return -1


def ckdtree_child(rest_path, target_path, runs, workers, index_path):
    from scipy.spatial import cKDTree

    start = status_kib("VmRSS")
    # As on the other side: a small query pages in the code and starts the workers once.
    small = (np.arange(300000, dtype="<f4") % 1000 * 0.001).reshape(-1, 3)
    cKDTree(small).query(small, k=1, workers=workers)
    del small
    before = status_kib("VmRSS")
    rest = np.fromfile(rest_path, dtype="<f4").reshape(-1, 3)
    target = np.fromfile(target_path, dtype="<f4").reshape(-1, 3)
    builds, queries = [], []
    index = None
    first_peak = 0
    for run in range(runs):
        index = None
        begin = time.perf_counter()
        tree = cKDTree(rest)
        built = time.perf_counter()
        _, index = tree.query(target, k=1, workers=workers)
        queries.append(time.perf_counter() - built)
        builds.append(built - begin)
        del tree
        if run == 0:
            first_peak = status_kib("VmHWM")
    index.astype("<u4").tofile(index_path)
    totals = [b + q for b, q in zip(builds, queries)]
    print(f"build_best {min(builds):.4f}")
    print(f"query_best {min(queries):.4f}")
    print(f"match_best {min(totals):.4f}")
    print(f"match_median {float(np.median(totals)):.4f}")
    print(f"rss_start_kib {start}")
    print(f"rss_before_kib {before}")
    print(f"rss_first_peak_kib {first_peak}")
    print(f"rss_peak_kib {status_kib('VmHWM')}")


def surface_grid(points, rng):
    """A closed bumpy surface sampled on a grid of about `points` vertices."""
    rows = int(round(np.sqrt(points / 2)))
    cols = points // rows
    theta = np.pi * (np.arange(rows) + 1) / (rows + 1)
    phi = 2 * np.pi * np.arange(cols) / cols
    t, p = np.meshgrid(theta, phi, indexing="ij")
    radius = 1.0 + 0.08 * np.sin(5 * p) * np.sin(3 * t)
    xyz = np.stack([radius * np.sin(t) * np.cos(p), radius * np.cos(t), radius * np.sin(t) * np.sin(p)], -1)
    xyz = xyz.reshape(-1, 3)
    extra = points - len(xyz)  # top up to exactly `points` with random surface points
    if extra > 0:
        more = rng.standard_normal((extra, 3))
        xyz = np.concatenate([xyz, more / np.linalg.norm(more, axis=1, keepdims=True)])
    return (xyz * 0.9).astype("<f4")


def random_cloud(points, rng):
    return rng.uniform(-1.0, 1.0, (points, 3)).astype("<f4")


def run_child(command):
    """Runs `command`, returns its "key value" lines as a dict."""
    child = subprocess.run(command, stdout=subprocess.PIPE, text=True)
    if child.returncode != 0:
        sys.exit(f"{command[0]} failed ({child.returncode})")
    return dict(line.split(None, 1) for line in child.stdout.splitlines() if line.strip())


def mib(kib):
    return kib / 1024


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--match", help="path of ovrel_match_bench (required)")
    parser.add_argument("--points", type=int, default=1_000_000)
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--dir", default="/dev/shm" if os.path.isdir("/dev/shm") else None)
    parser.add_argument("--single", action="store_true", help="also one thread on both sides")
    parser.add_argument("--ckdtree-child", nargs=5, help=argparse.SUPPRESS)
    args = parser.parse_args()
    if args.ckdtree_child:
        rest, target, runs, workers, index = args.ckdtree_child
        ckdtree_child(rest, target, int(runs), int(workers), index)
        return
    if not args.match:
        parser.error("--match is required")

    import scipy

    print(f"{args.points:,} rest points and as many target vertices; scipy {scipy.__version__}, "
          f"numpy {np.__version__}, {os.cpu_count()} CPUs, load average "
          + " ".join(f"{x:.1f}" for x in os.getloadavg()), flush=True)
    rng = np.random.default_rng(1)
    with tempfile.TemporaryDirectory(dir=args.dir, prefix="ovrel-match-bench-") as folder:
        rest_path = os.path.join(folder, "rest.f32")
        target_path = os.path.join(folder, "target.f32")
        ours_index = os.path.join(folder, "ovrel.u32")
        theirs_index = os.path.join(folder, "ckdtree.u32")
        for shape, make in (("surface grid", surface_grid), ("random cloud", random_cloud)):
            rest = make(args.points, rng)
            order = rng.permutation(len(rest))
            size = float(np.linalg.norm(rest.max(0).astype(np.float64) - rest.min(0)))
            noise = rng.uniform(-1e-6 * size, 1e-6 * size, rest.shape)
            target = (rest[order].astype(np.float64) + noise).astype("<f4")
            rest.tofile(rest_path)
            target.tofile(target_path)
            del noise

            sides = [("ovrel MatchPoints", 0, 0)]
            sides.append(("cKDTree workers=-1", 1, -1))
            if args.single:
                sides += [("ovrel MatchPoints, 1 thread", 0, 1), ("cKDTree workers=1", 1, 1)]
            results = {name: [] for name, _, _ in sides}
            for _ in range(args.rounds):
                for name, kind, threads in sides:
                    if kind == 0:
                        command = [args.match, rest_path, target_path, "--runs", str(args.runs),
                                   "--threads", str(threads), "--index", ours_index]
                    else:
                        command = [sys.executable, os.path.abspath(__file__), "--ckdtree-child", rest_path,
                                   target_path, str(args.runs), str(threads), theirs_index]
                    results[name].append(run_child(command))

            ours = np.fromfile(ours_index, dtype="<u4")
            theirs = np.fromfile(theirs_index, dtype="<u4")
            differ = np.flatnonzero(ours != theirs)
            # Where they differ, both points must be exactly as near (a tie).
            t = target[differ].astype(np.float64)
            d_ours = ((rest[ours[differ]] - t) ** 2).sum(1)
            d_theirs = ((rest[theirs[differ]] - t) ** 2).sum(1)
            right = np.array_equal(ours, order)

            print(f"\n{shape}: {len(rest):,} points, size {size:.3g}, target moved by up to {1e-6 * size:.2g} "
                  f"per coordinate")
            print(f"  {'':30} {'best s':>8} {'median s':>9} {'build s':>8} {'query s':>8} "
                  f"{'peak MiB':>9} {'for the match':>13} {'fixed':>6}")
            for name, _, _ in sides:
                runs = results[name]
                best = min(float(r["match_best"]) for r in runs)
                median = float(np.median([float(r["match_median"]) for r in runs]))
                build = min((float(r["build_best"]) for r in runs if "build_best" in r), default=None)
                query = min((float(r["query_best"]) for r in runs if "query_best" in r), default=None)
                peak = max(int(r["rss_peak_kib"]) for r in runs)
                growth = max(int(r["rss_first_peak_kib"]) - int(r["rss_before_kib"]) for r in runs)
                fixed = max(int(r["rss_before_kib"]) - int(r["rss_start_kib"]) for r in runs)
                cell = lambda v: f"{v:8.3f}" if v is not None else f"{'':>8}"
                print(f"  {name:30} {best:8.3f} {median:9.3f} {cell(build)} {cell(query)} "
                      f"{mib(peak):9.1f} {mib(growth):13.1f} {mib(fixed):6.1f}")
            r = results[sides[0][0]][0]
            points_mib = int(r["points_bytes"]) / 2**20
            tree_mib = int(r["tree_bytes"]) / 2**20
            map_mib = int(r["map_bytes"]) / 2**20
            print(f"  ovrel's budget: point sets {points_mib:.1f} + tree {tree_mib:.1f} + map {map_mib:.1f} "
                  f"= {points_mib + tree_mib + map_mib:.1f} MiB")
            print(f"  GatherPoints of one sample: {min(float(x['gather_best']) for x in results[sides[0][0]]):.4f} s")
            print(f"  ovrel: tolerance {r['tolerance']}, far {r['far']}, tied {r['tied']}, "
                  f"largest distance {r['max_distance']}; every vertex found its own point: {right}")
            print(f"  maps agree on {len(ours) - len(differ):,} of {len(ours):,} vertices; "
                  f"where not, equally near: {bool(np.all(d_ours == d_theirs))}", flush=True)


if __name__ == "__main__":
    main()
