#!/usr/bin/env python3
"""Runs every command of the table "Memory by job" in docs/ovrel-convert.md on
a generated cache and holds each one's peak resident size to the bound the
table states for it.

usage: check_memory.py OVREL_CONVERT SOURCE_DIR [--points N] [--samples N]

The table's rows are `| job | `command` | at most BOUND | measured |`; BOUND
is "A MiB", optionally "+ B bytes a point" (the cache's points, which the
per-sample buffers of the scene formats grow with), "+ C bytes a sample
squared" (glTF's dense weights) and "+ D x the input" (the input file's
size, for a job that holds the whole file). The command runs in
a fresh folder under $TMPDIR (or /tmp) holding:

  in.pc2          the cache: N points (default 262,144) x S samples (21), 66 MB
  rest.obj        its points as an OBJ, in order (sample 0)
  target.obj      the same vertices shuffled (a mesh in another order)
  long.pc2        10 points x 2,000 samples (a long cache of few points)
  in.glb          in.pc2 as glTF (--from max --fps 24)
  frames/in_*.obj in.pc2 as an OBJ sequence

with ovrel-convert first on PATH. The peak is GNU time's %M of the shell
that runs the command (ru_maxrss, the largest of it and its children; the
shell itself and cat stay far below every bound). A command that fails,
a bound exceeded or a table that names no command fails the test.
"""

import argparse
import os
import re
import shutil
import struct
import subprocess
import sys
import tempfile
from pathlib import Path

import numpy as np

ROW = re.compile(r"^\| *([^|]+?) *\| *`([^`]+)` *\| *at most ([^|]+?) *\|")
BOUND = re.compile(r"^(\d+(?:\.\d+)?) MiB(?: \+ (\d+) bytes a point)?(?: \+ (\d+) bytes a sample squared)?"
                   r"(?: \+ (\d+(?:\.\d+)?) x the input)?$")
# The caches a command may read, by name: (points, samples); in.pc2 takes the
# command line's --points and --samples.
LONG = (10, 2000)


def table(markdown):
    """[(job, command, MiB, bytes a point, bytes a sample squared, times the
    input)] of the table."""
    section = markdown.split("## Memory by job", 1)
    if len(section) != 2:
        raise SystemExit("docs/ovrel-convert.md has no section '## Memory by job'")
    rows = []
    for line in section[1].split("\n## ", 1)[0].splitlines():
        match = ROW.match(line)
        if not match:
            continue
        job, command, bound = match.groups()
        command = command.replace("\\|", "|")
        parsed = BOUND.match(bound)
        if not parsed:
            raise SystemExit(f"the bound of {job!r} cannot be read: {bound!r}")
        mib, per_point, per_square, per_input = parsed.groups()
        rows.append((job, command, float(mib), int(per_point or 0), int(per_square or 0), float(per_input or 0)))
    if not rows:
        raise SystemExit("the table 'Memory by job' names no command")
    return rows


def cache(path, rest, samples):
    with open(path, "wb") as out:
        out.write(b"POINTCACHE2\0" + struct.pack("<IIffI", 1, len(rest), 1.0, 1.0, samples))
        for s in range(samples):
            out.write((rest + np.float32(0.001 * s)).astype("<f4").tobytes())


def fixtures(folder, points, samples, program):
    rng = np.random.default_rng(7)
    rest = rng.random((points, 3), dtype=np.float32)
    cache(folder / "in.pc2", rest, samples)
    cache(folder / "long.pc2", rest[:LONG[0]], LONG[1])

    def obj(path, vertices):
        with open(path, "w") as out:
            out.write("".join(f"v {x!r} {y!r} {z!r}\n" for x, y, z in vertices.astype(float).tolist()))

    obj(folder / "rest.obj", rest)
    obj(folder / "target.obj", rest[rng.permutation(points)])
    (folder / "frames").mkdir()
    for args in (["--from", "max", "--fps", "24", "-o", "in.glb"], ["-o", "frames/in_%04d.obj"]):
        subprocess.run([program, "-q", "--no-sync", *args, "in.pc2"], cwd=folder, check=True)


def peak_kib(command, folder, env):
    """Peak RSS in KiB of `command` run by bash in `folder`, its exit status
    and standard error. GNU time reports its child's ru_maxrss; a child
    forked straight from this interpreter would start from its size."""
    report = folder / "peak.txt"
    run = subprocess.run(["/usr/bin/time", "-f", "%M", "-o", str(report), "bash", "-o", "pipefail", "-c", command],
                         cwd=folder, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
    lines = report.read_text().split()
    return int(lines[-1]), run.returncode, run.stderr


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("program")
    parser.add_argument("source")
    parser.add_argument("--points", type=int, default=262144)
    parser.add_argument("--samples", type=int, default=21)
    args = parser.parse_args()
    program = os.path.abspath(args.program)
    rows = table((Path(args.source) / "docs/ovrel-convert.md").read_text())
    folder = Path(tempfile.mkdtemp(prefix="ovrel-memory-"))
    problems = []
    try:
        fixtures(folder, args.points, args.samples, program)
        env = dict(os.environ, PATH=os.path.dirname(program) + os.pathsep + os.environ.get("PATH", ""))
        for job, command, mib, per_point, per_square, per_input in rows:
            name = "long.pc2" if "long.pc2" in command else "in.pc2"
            points, samples = LONG if name == "long.pc2" else (args.points, args.samples)
            input_bytes = (folder / name).stat().st_size
            for stale in folder.glob("out*"):
                shutil.rmtree(stale) if stale.is_dir() else stale.unlink()
            (folder / "out").mkdir()
            kib, status, stderr = peak_kib(command, folder, env)
            bound = (mib * 1024 + per_point * points / 1024 + per_square * samples * samples / 1024
                     + per_input * input_bytes / 1024)
            verdict = "ok" if status == 0 and kib <= bound else "FAILED"
            print(f"{verdict:6} {kib / 1024:8.1f} MiB (at most {bound / 1024:7.1f})  {job}: {command}")
            if status != 0:
                problems.append(f"{job}: `{command}` exited {status}: {stderr.strip()}")
            elif kib > bound:
                problems.append(f"{job}: `{command}` peaked at {kib / 1024:.1f} MiB, "
                                f"the docs say at most {bound / 1024:.1f} MiB")
    finally:
        shutil.rmtree(folder, ignore_errors=True)
    for line in problems:
        print(line)
    print(f"{len(rows)} jobs of {args.points:,} points x {args.samples} samples measured: {len(problems)} problems")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
