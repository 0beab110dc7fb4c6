#!/usr/bin/python3
"""Benchmark of ovrel.convert_many on many files (not a test: it prints figures).

    PYTHONPATH=build/python /usr/bin/python3 bench/farm_bench.py \
        --convert build/cli/ovrel-convert [--runs 5] [--dir /dev/shm]

1. Small files: --small files of 10 KB (default 2,000) converted by one
   ovrel-convert given all of them, by convert_many on a Dask LocalCluster of
   4 worker processes (one thread each; started and warmed up before the
   clock), and by convert_many's local process pool at several worker counts.
2. Large files: --large files of 20 MB (default 60) through the local pool at
   1, 4, 8 and 16 workers and at the default, against the same number of
   parallel `cat in > out` (the copy floor of the file system).
Each figure is the best and the median of --runs runs, the sides of a
comparison in turns. Files live in --dir (tmpfs by default) and are removed
afterwards; about 2.5 GB are needed there with the defaults.
"""

import argparse
import os
import shutil
import statistics
import struct
import subprocess
import sys
import tempfile
import time

import numpy as np

import ovrel


def write_pc2(path, samples, points, seed):
    rng = np.random.default_rng(seed)
    with open(path, "wb") as out:
        out.write(b"POINTCACHE2\0" + struct.pack("<IIffI", 1, points, 1.0, 1.0, samples))
        out.write(rng.standard_normal((samples, points, 3), dtype=np.float32).tobytes())


def make_files(folder, name, count, samples, points):
    os.mkdir(folder)
    first = os.path.join(folder, f"{name}0000.pc2")
    write_pc2(first, samples, points, 3)
    paths = [first]
    for i in range(1, count):
        paths.append(os.path.join(folder, f"{name}{i:04d}.pc2"))
        shutil.copyfile(first, paths[-1])
    return paths


def timed(runs, actions, before):
    """{name: [seconds of each run]} for actions {name: callable}, run in turns."""
    times = {name: [] for name in actions}
    for _ in range(runs):
        for name, action in actions.items():
            before()
            begin = time.perf_counter()
            action()
            times[name].append(time.perf_counter() - begin)
    return times


def report(times, floor_name, per):
    floor = times[floor_name]
    for name, spent in times.items():
        ratios = [t / f for t, f in zip(spent, floor)]
        print(f"   {name:34s} best {min(spent):7.3f} s  median {statistics.median(spent):7.3f} s  "
              f"{per(min(spent))}  x {floor_name}: min {min(ratios):.2f}, median {statistics.median(ratios):.2f}")


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--convert", required=True, help="path of ovrel-convert")
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--dir", default="/dev/shm")
    parser.add_argument("--small", type=int, default=2000)
    parser.add_argument("--large", type=int, default=60)
    args = parser.parse_args()
    import distributed

    folder = tempfile.mkdtemp(prefix="ovrel-farm-bench-", dir=args.dir)
    outputs = os.path.join(folder, "out")
    os.mkdir(outputs)

    def clear():
        for name in os.listdir(outputs):
            os.remove(os.path.join(outputs, name))

    def converted(results, count=None):
        assert len(results) == (count or len(paths)), len(results)
        assert all(r.ok for r in results), [r for r in results if not r.ok][:3]

    try:
        print(f"load average {os.getloadavg()}, {os.cpu_count()} CPUs")
        # 10 KB: 10 samples of 83 points (9,992 bytes).
        paths = make_files(os.path.join(folder, "small"), "s", args.small, 10, 83)
        print(f"1. {args.small} files of {os.path.getsize(paths[0])} bytes, {args.runs} runs")
        with distributed.LocalCluster(n_workers=4, threads_per_worker=1, processes=True,
                                      dashboard_address=None) as cluster, \
                distributed.Client(cluster) as client:
            converted(ovrel.convert_many(paths[:50], outputs, client=client), 50)  # imports ovrel on every worker
            clear()
            actions = {
                "one ovrel-convert": lambda: subprocess.run(
                    [args.convert, "-q", "-o", outputs + "/", *paths], check=True),
                "Dask, 4 workers": lambda: converted(ovrel.convert_many(paths, outputs, client=client)),
            }
            for workers in (4, 8, 16, None):
                name = f"pool, {workers or 'default'} workers"
                actions[name] = lambda w=workers: converted(ovrel.convert_many(paths, outputs, max_workers=w))
            times = timed(args.runs, actions, clear)
        report(times, "one ovrel-convert", lambda t: f"{t / len(paths) * 1e3:6.3f} ms/file")
        shutil.rmtree(os.path.join(folder, "small"))
        clear()

        # 20 MB: 200 samples of 8,738 points (20,971,232 bytes).
        paths = make_files(os.path.join(folder, "large"), "l", args.large, 200, 8738)
        size = os.path.getsize(paths[0]) * len(paths)
        print(f"2. {args.large} files of {os.path.getsize(paths[0]) / 1e6:.0f} MB, {args.runs} runs")

        def cats(workers):
            # `workers` parallel cat in > out over the same files.
            running = []
            for i, path in enumerate(paths):
                if len(running) == workers:
                    running.pop(0).wait()
                with open(os.path.join(outputs, f"c{i:04d}.pc2"), "wb") as out:
                    running.append(subprocess.Popen(["cat", path], stdout=out))
            for process in running:
                process.wait()

        actions = {"8 parallel cat": lambda: cats(8)}
        for workers in (1, 4, 8, 16, None):
            name = f"pool, {workers or 'default'} workers"
            actions[name] = lambda w=workers: converted(ovrel.convert_many(paths, outputs, max_workers=w))
        times = timed(args.runs, actions, clear)
        report(times, "8 parallel cat", lambda t: f"{size / t / 1e9:5.2f} GB/s")
        print(f"load average {os.getloadavg()}")
    finally:
        shutil.rmtree(folder, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
