#!/usr/bin/env python3
"""Regenerates the figures docs/performance.md checks and compares each with
the figure the docs state: `make docs-figures`.

usage: docs_figures.py [--build DIR] [--docs docs/performance.md] [--noise F]
                       [--only BENCH,...]

The table under "## Checked figures" in the docs names each figure in its
first column (`name`), the benchmark that gives it in the second, the
documented min in the third and the median, or the range of medians of the
runs that set it ("0.81-0.90"), in the fourth. This script runs each
benchmark the table needs once (every benchmark runs its own rounds, its two
sides in turns), takes min and median of the same ratio from its output, and
prints them beside the documented ones with the load average before and
after. A figure whose median lies more than the noise band (default 35 %)
outside the documented range, either way, fails, and so does a figure the table
names that no benchmark gives: then the docs must be measured again (and the
table's load noted) or the code looked at. The benchmarks write 1 GiB files
to /dev/shm; they are not tests and take a few minutes.
"""

import argparse
import os
import re
import statistics
import subprocess
import sys
from pathlib import Path

SOURCE = Path(__file__).resolve().parent.parent


def ratios(values):
    return (min(values), statistics.median(values)) if values else None


def parse_record(text):
    found = re.search(r"ratio to cat of the same run: min ([\d.]+), median ([\d.]+)", text)
    return {"record path / cat": (float(found.group(1)), float(found.group(2)))} if found else {}


def parse_cli(text):
    plain, presets = [], []
    for found in re.finditer(r"cat ([\d.]+) s, ovrel-convert ([\d.]+) s, --no-sync [\d.]+ s, with presets ([\d.]+) s",
                             text):
        cat, convert, preset = map(float, found.groups())
        plain.append(convert / cat)
        presets.append(preset / cat)
    return {"ovrel-convert / cat": ratios(plain), "ovrel-convert presets / cat": ratios(presets)}


MODES = {"plain conversion": "plain / cat in > out", "--scale 0.01": "--scale / cat in > out",
         "--rate 0.5": "--rate / cat in in > out", "--check": "--check / cat in > /dev/null",
         "--diff A A'": "--diff / cmp"}


def parse_modes(text):
    figures = {}
    for line in text.splitlines():
        for mode, name in MODES.items():
            if line.startswith(mode + "  "):
                numbers = re.findall(r"\d+\.\d+", line)
                # median s, floor s, min x, median x
                figures[name] = (float(numbers[2]), float(numbers[3]))
    return figures


def parse_farm(text):
    figures = {}
    found = re.search(r"Dask, 4 workers .*x one ovrel-convert: min ([\d.]+), median ([\d.]+)", text)
    if found:
        figures["Dask, 4 workers / one ovrel-convert"] = (float(found.group(1)), float(found.group(2)))
    found = re.search(r"pool, default workers .*x one ovrel-convert: min ([\d.]+), median ([\d.]+)", text)
    if found:
        figures["pool / one ovrel-convert"] = (float(found.group(1)), float(found.group(2)))
    return figures


def parse_python(text):
    found = re.search(r"ovrel\.convert +[\d.]+ s += ([\d.]+)x ovrel-convert", text)
    return {"ovrel.convert / ovrel-convert": (float(found.group(1)),) * 2} if found else {}


def benchmarks(build):
    python = dict(os.environ, PYTHONPATH=str(build / "python"))
    convert = str(build / "cli/ovrel-convert")
    return {
        "ovrel_bench": ([str(build / "bench/ovrel_bench"), "7"], None, parse_record),
        "ovrel_cli_bench": ([str(build / "bench/cli/ovrel_cli_bench"), "--runs", "7"], None, parse_cli),
        "ovrel_modes_bench": ([str(build / "bench/cli/ovrel_modes_bench"), "--runs", "7"], None, parse_modes),
        "python_bench.py": (["/usr/bin/python3", str(SOURCE / "bench/python_bench.py"), "--convert", convert,
                             "--runs", "6"], python, parse_python),
        "farm_bench.py": (["/usr/bin/python3", str(SOURCE / "bench/farm_bench.py"), "--convert", convert,
                           "--runs", "5", "--large", "8"], python, parse_farm),
    }


def documented(path):
    """[(figure, benchmark, min, (lowest median, highest median))] of the
    table "Checked figures"."""
    text = path.read_text()
    section = text.split("## Checked figures", 1)
    if len(section) != 2:
        raise SystemExit(f"{path} has no section '## Checked figures'")
    rows = []
    for line in section[1].split("\n## ", 1)[0].splitlines():
        cells = [c.strip() for c in line.strip().strip("|").split("|")]
        if len(cells) < 4 or not cells[0].startswith("`"):
            continue
        low = re.search(r"[\d.]+", cells[2])
        median = re.fullmatch(r"([\d.]+)(?:-([\d.]+))?", cells[3])
        if not low or not median:
            raise SystemExit(f"{path}: the figure {cells[0]} has no min and median: {line!r}")
        rows.append((cells[0].strip("`"), cells[1].strip("`"), float(low.group(0)),
                     (float(median.group(1)), float(median.group(2) or median.group(1)))))
    if not rows:
        raise SystemExit(f"{path}: the table 'Checked figures' names no figure")
    return rows


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build", default="build")
    parser.add_argument("--docs", default=str(SOURCE / "docs/performance.md"))
    parser.add_argument("--noise", type=float, default=0.35, help="the band around the documented medians")
    parser.add_argument("--only", help="the benchmarks to run, comma-separated (default: every one the table names)")
    args = parser.parse_args()
    build = Path(args.build).resolve()
    rows = documented(Path(args.docs))
    known = benchmarks(build)
    wanted = sorted({bench for _, bench, _, _ in rows})
    if args.only:
        wanted = [b for b in wanted if b in args.only.split(",")]
    unknown = [b for b in wanted if b not in known]
    if unknown:
        raise SystemExit(f"the table names benchmarks this script does not run: {unknown}")
    measured = {}
    load_before = os.getloadavg()
    for bench in wanted:
        command, env, parse = known[bench]
        print(f"running {bench}: {' '.join(command)}", flush=True)
        run = subprocess.run(command, env=env, capture_output=True, text=True)
        if run.returncode not in (0, 1):  # 1: a benchmark's own target missed, the figures still stand
            print(run.stdout + run.stderr)
            raise SystemExit(f"{bench} failed with exit status {run.returncode}")
        measured[bench] = {k: v for k, v in parse(run.stdout).items() if v}
    load_after = os.getloadavg()
    print(f"\nload average {load_before[0]:.1f} before, {load_after[0]:.1f} after, {os.cpu_count()} CPUs")
    print(f"{'figure':40s} {'docs min / median':>22s} {'now min / median':>16s}  verdict")
    failed = 0
    for figure, bench, doc_min, doc_median in rows:
        if bench not in measured:
            continue
        now = measured[bench].get(figure)
        documented_text = f"{doc_min:.2f} / {doc_median[0]:.2f}" + (
            f"-{doc_median[1]:.2f}" if doc_median[1] != doc_median[0] else "")
        if now is None:
            print(f"{figure:40s} {documented_text:>22s} {'not given':>16s}  FAILED")
            failed += 1
            continue
        within = doc_median[0] / (1 + args.noise) <= now[1] <= doc_median[1] * (1 + args.noise)
        verdict = "ok" if within else f"OUT of the {args.noise:.0%} band"
        failed += 0 if within else 1
        print(f"{figure:40s} {documented_text:>22s} {now[0]:7.2f} / {now[1]:<7.2f}  {verdict}")
    print(f"{failed} figures out of the band" if failed else "every figure within the band")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
