#!/usr/bin/python3
"""Benchmark of the conversion paths beside their floors (not a test: it prints figures).

    /usr/bin/python3 bench/paths_bench.py --convert build/cli/ovrel-convert \
        [--rounds 11] [--dir /dev/shm] [--only NAME,...] [--load N]

Each section runs a conversion and the command that moves the same bytes
with no work at all, in turns, --rounds times (one warm-up round first), each
a whole process (or eight) timed from spawn to exit, and prints the minimum
and median of each side, the minimum and median of the per-round ratios, and
the conversion's peak RSS (one more run under /usr/bin/time). Conversions
run with --no-sync (cat never
flushes; on tmpfs the flush is free anyway).

  sequence-read   --sequence of 240 OBJ files of 20,000 points (160 MB of
                  text) to PC2, against `cat *.obj > /dev/null`
  sequence-write  the same cache (a PC2) to 240 OBJ files in a fresh
                  folder, against `cat *.obj > one.txt` (the same text)
  glb             a 240 MB PC2 (200 samples x 100,000 points) to .glb,
                  against `cat` of that .glb to a new file
  gltf            the same to .gltf + .bin, against `cat` of both
  glb-quantize    the same to .glb with --quantize 12, against `cat` of it
  glb-meshopt     the same with --meshopt
  vat             the same to a vertex animation texture (sidecar, float
                  EXR, mesh), against `cat` of the three files
  eight           eight conversions of eight 21 MB PC2 files at once,
                  against eight `cat in > out` at once
  scale           --scale 0.01 of a 1 GiB PC2 to MDD, against `cat in > out`
  plain           the plain conversion of the same file, for scale

--load N starts N busy processes (a loop each) for the whole run, so that the
figures can be had "with other load" on a quiet machine too; the load average
at the start and end is printed either way. Files (about 2.2 GB) are removed
at the end.
"""

import argparse
import glob
import os
import shutil
import statistics
import struct
import subprocess
import sys
import tempfile
import time


def write_pc2(path, samples, points, seed):
    """A PC2 of pseudo-random floats, made without numpy (a fixed pattern
    of one sample's size, varied per sample)."""
    import random

    rng = random.Random(seed)
    sample = struct.pack(f"<{points * 3}f", *(rng.uniform(-10.0, 10.0) for _ in range(points * 3)))
    with open(path, "wb") as out:
        out.write(b"POINTCACHE2\0" + struct.pack("<IIffI", 1, points, 1.0, 1.0, samples))
        for k in range(samples):
            # Rotate the bytes by whole floats so that samples differ.
            shift = (k * 12) % len(sample)
            out.write(sample[shift:] + sample[:shift])


def run(argv):
    """Seconds of one process, spawn to exit."""
    begin = time.perf_counter()
    subprocess.run(argv, check=True)
    return time.perf_counter() - begin


def run_all(argvs):
    """Seconds of several processes started at once, until the last exits."""
    begin = time.perf_counter()
    processes = [subprocess.Popen(argv) for argv in argvs]
    for process in processes:
        if process.wait() != 0:
            sys.exit(f"paths_bench: failed: {' '.join(process.args)}")
    return time.perf_counter() - begin


def peak_rss(argv):
    """Peak RSS in KiB of one run of argv, as /usr/bin/time reports it (the
    rusage of a child of that small program: a child of this Python process
    would count this process's size at the fork)."""
    with tempfile.NamedTemporaryFile("r") as report:
        subprocess.run(["/usr/bin/time", "-f", "%M", "-o", report.name, *argv], check=True)
        return int(report.read().split()[-1])


def shell(command):
    """A shell command as a job (the cat floors, with their redirections)."""
    return lambda: run(["/bin/sh", "-c", command])


def compare(name, floor_name, floor, job, rounds, before=None, target=None, memory=None):
    """Runs floor and job in turns; prints and returns the figures. `memory`:
    the argv whose peak RSS is measured once afterwards."""
    floors, jobs, ratios = [], [], []
    for r in range(rounds + 1):
        if before:
            before()
        f = floor()
        if before:
            before()
        j = job()
        if r == 0:
            continue  # warm-up: page cache, code
        floors.append(f)
        jobs.append(j)
        ratios.append(j / f)
    peak = ""
    if memory:
        if before:
            before()
        peak = f"peak RSS {peak_rss(memory) / 1024:.1f} MiB"
    met = ""
    if target is not None:
        met = f" (target <= {target}: {'met' if statistics.median(ratios) <= target else 'NOT met'})"
    print(f"{name}")
    print(f"   {floor_name:40s} min {min(floors):7.3f} s  median {statistics.median(floors):7.3f} s")
    print(f"   {'conversion':40s} min {min(jobs):7.3f} s  median {statistics.median(jobs):7.3f} s  {peak}")
    print(f"   ratio per round: min {min(ratios):.2f}, median {statistics.median(ratios):.2f}{met}")
    sys.stdout.flush()
    return ratios


def load_average():
    with open("/proc/loadavg") as f:
        return f.read().split()[0]


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--convert", required=True, help="path of ovrel-convert")
    parser.add_argument("--rounds", type=int, default=11)
    parser.add_argument("--dir", default="/dev/shm" if os.access("/dev/shm", os.W_OK) else tempfile.gettempdir())
    parser.add_argument("--only", default="", help="comma-separated section names")
    parser.add_argument("--load", type=int, default=0, help="busy processes to run beside")
    args = parser.parse_args()
    only = set(filter(None, args.only.split(",")))
    want = lambda name: not only or name in only
    convert = os.path.abspath(args.convert)
    base = tempfile.mkdtemp(prefix="ovrel-paths-", dir=args.dir)
    busy = [subprocess.Popen([sys.executable, "-c", "while True: pass"]) for _ in range(args.load)]
    print(f"{os.cpu_count()} CPUs, load average {load_average()} at the start, {args.load} busy processes added, "
          f"{args.rounds} rounds, files in {args.dir}")
    try:
        at = lambda name: os.path.join(base, name)
        conv = lambda *rest: [convert, "-q", "-f", "--no-sync", *rest]
        if want("sequence-read") or want("sequence-write"):
            write_pc2(at("seq.pc2"), 240, 20000, 1)
            os.mkdir(at("seq"))
            run(conv("-o", at("seq/walk_%04d.obj"), at("seq.pc2")))
            objs = sorted(os.path.join(at("seq"), n) for n in os.listdir(at("seq")))
            text = sum(os.path.getsize(p) for p in objs)
            print(f"OBJ sequence: {len(objs)} files, {text / 1e6:.0f} MB of text")
            if want("sequence-read"):
                argv = conv("--sequence", "-o", at("read.pc2"), *objs)
                compare("sequence-read: --sequence 240 OBJ -> PC2", "cat *.obj > /dev/null",
                        shell(f"cat {at('seq')}/*.obj > /dev/null"), lambda: run(argv), args.rounds, target=2.0,
                        memory=argv)
            if want("sequence-write"):
                def fresh():
                    shutil.rmtree(at("out"), ignore_errors=True)
                    os.mkdir(at("out"))
                    if os.path.exists(at("one.txt")):
                        os.unlink(at("one.txt"))
                argv = conv("-o", at("out/w_%04d.obj"), at("seq.pc2"))
                compare("sequence-write: PC2 -> 240 OBJ", "cat *.obj > one.txt",
                        shell(f"cat {at('seq')}/*.obj > {at('one.txt')}"), lambda: run(argv), args.rounds, fresh,
                        target=0.6, memory=argv)
                shutil.rmtree(at("out"), ignore_errors=True)
            shutil.rmtree(at("seq"))
        if want("glb") or want("gltf"):
            write_pc2(at("mid.pc2"), 200, 100000, 2)
            scene = ["--from", "blender", "--fps", "24"]
            run(conv(*scene, "-o", at("ref.glb"), at("mid.pc2")))
            run(conv(*scene, "-o", at("ref.gltf"), at("mid.pc2")))
            if want("glb"):
                argv = conv(*scene, "-o", at("out.glb"), at("mid.pc2"))
                compare("glb: 240 MB PC2 -> .glb", "cat ref.glb > copy.glb",
                        shell(f"cat {at('ref.glb')} > {at('copy.glb')}"), lambda: run(argv), args.rounds, target=1.25,
                        memory=argv)
            if want("gltf"):
                argv = conv(*scene, "-o", at("out.gltf"), at("mid.pc2"))
                # Each write names its buffer NAME.<tag>.bin, the .gltf says which.
                ref_bin = glob.glob(at("ref.*.bin"))[0]
                compare("gltf: 240 MB PC2 -> .gltf + .bin", "cat ref.gltf > c.gltf; cat ref.*.bin > c.bin",
                        shell(f"cat {at('ref.gltf')} > {at('c.gltf')}; cat {ref_bin} > {at('c.bin')}"),
                        lambda: run(argv), args.rounds, target=1.25, memory=argv)
            for name in ["ref.glb", "ref.gltf", "copy.glb", "out.glb", "c.gltf", "c.bin", "out.gltf"] + \
                    [os.path.basename(p) for p in glob.glob(at("ref.*.bin")) + glob.glob(at("out.*.bin"))]:
                if os.path.exists(at(name)):
                    os.unlink(at(name))
        # The outputs of the other encodings, each beside `cat` of the files
        # it writes (made once, in a folder of their own).
        encodings = {
            "glb-quantize": (["--quantize", "12"], "walk.glb"),
            "glb-meshopt": (["--meshopt"], "walk.glb"),
            "vat": ([], "walk.vat.json"),
        }
        for section, (flags, name) in encodings.items():
            if not want(section):
                continue
            if not os.path.exists(at("mid.pc2")):
                write_pc2(at("mid.pc2"), 200, 100000, 2)
            for folder in ("ref", "copy", "out"):
                shutil.rmtree(at(folder), ignore_errors=True)
                os.mkdir(at(folder))
            argv = conv("--from", "blender", "--fps", "24", *flags, "-o", at(f"out/{name}"), at("mid.pc2"))
            run(conv("--from", "blender", "--fps", "24", *flags, "-o", at(f"ref/{name}"), at("mid.pc2")))
            made = sorted(os.listdir(at("ref")))
            size = sum(os.path.getsize(at(f"ref/{f}")) for f in made)
            copies = "; ".join(f"cat {at(f'ref/{f}')} > {at(f'copy/{f}')}" for f in made)
            compare(f"{section}: 240 MB PC2 -> {', '.join(made)} ({size / 1e6:.0f} MB)", "cat of those files",
                    shell(copies), lambda: run(argv), args.rounds, memory=argv)
            for folder in ("ref", "copy", "out"):
                shutil.rmtree(at(folder), ignore_errors=True)
        if os.path.exists(at("mid.pc2")):
            os.unlink(at("mid.pc2"))
        if want("eight"):
            write_pc2(at("f0.pc2"), 400, 4369, 3)
            for i in range(1, 8):
                shutil.copyfile(at("f0.pc2"), at(f"f{i}.pc2"))
            cats = [["/bin/sh", "-c", f"cat {at(f'f{i}.pc2')} > {at(f'c{i}.pc2')}"] for i in range(8)]
            convs = [conv("-o", at(f"o{i}.mdd"), at(f"f{i}.pc2")) for i in range(8)]
            compare("eight: 8 x 21 MB PC2 -> MDD at once", "8 x cat in > out at once",
                    lambda: run_all(cats), lambda: run_all(convs), args.rounds * 3, target=1.15, memory=convs[0])
        if want("scale") or want("plain"):
            write_pc2(at("big.pc2"), 256, 349525, 4)
            floor = shell(f"cat {at('big.pc2')} > {at('copy.pc2')}")
            if want("scale"):
                argv = conv("--scale", "0.01", "-o", at("big.mdd"), at("big.pc2"))
                compare("scale: --scale 0.01 of 1 GiB PC2 -> MDD", "cat in > out", floor, lambda: run(argv),
                        args.rounds, target=1.1, memory=argv)
            if want("plain"):
                argv = conv("-o", at("big.mdd"), at("big.pc2"))
                compare("plain: 1 GiB PC2 -> MDD", "cat in > out", floor, lambda: run(argv), args.rounds,
                        target=1.0, memory=argv)
    finally:
        for process in busy:
            process.kill()
            process.wait()
        print(f"load average {load_average()} at the end")
        shutil.rmtree(base, ignore_errors=True)


if __name__ == "__main__":
    main()
