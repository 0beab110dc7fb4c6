"""glTF morph-target animation through Blender's own glTF add-on, both ways.

Run inside Blender (Debian's `blender` package):

  blender -b --factory-startup --python-exit-code 2 --python gltf_check.py -- \
      import --manifest DIR/cases.json [--fps N] [--tolerance T]
  blender ... --python gltf_check.py -- export --workdir DIR --reader read_gltf_cache [--frames N]

import: imports every file the manifest (written by write_gltf_cases) lists
with Blender's glTF importer and plays its shape-key action: at every key
time and halfway between keys (frame = seconds * fps, as the importer keys
them, at the cache's frame rate so that keys fall on whole frames) the evaluated vertices must be the samples (their averages halfway),
turned from glTF's Y up to Blender's Z up, (x, y, z) -> (x, -z, y), within
--tolerance relative to max(1, |value|). The importer keeps only the
vertices that faces use (all of them for a point cloud) and merges seam
copies; each Blender vertex is matched to the point at its rest position.

export: builds a mesh with three shape keys whose values are keyed over
frames 1..N, exports it with Blender's glTF exporter at its defaults (Y up,
shape keys and their animation), reads the file with Ovrel's reader
(read_gltf_cache) and compares every sample with Blender's evaluated mesh at
its frame, turned to Y up, (x, y, z) -> (x, z, -y); key k must be at frame
k + 1 divided by the scene's fps, in seconds. The exporter may split
vertices; each is matched to Blender's vertex of the same first-frame
position.

encoded: imports one file Ovrel wrote with --quantize or fewer targets
(--max-error, --max-targets) and plays it at every sample time of the
reference cache (a PC2 in glTF's space, sample k at k * sampleRate / fps
seconds): every point of Blender's evaluated mesh in world space (the
dequantizing transform is the object's) must be within --max-error of its
sample, turned to Z up. Each Blender vertex is matched to the reference
point nearest it at sample 0.

  blender ... --python gltf_check.py -- encoded --file F.glb --reference R.pc2 --fps N --max-error D

Exit 0 when every difference is within --tolerance, 1 when not, 2 when
something could not run.

Debian's Blender 3.4 glTF add-on uses numpy.bool, which Debian's numpy 1.24
no longer has: it is set back to bool before the add-on runs.
"""
import argparse
import json
import math
import os
import subprocess
import sys

import numpy

numpy.bool = bool  # Blender 3.4's glTF add-on still uses it

import bpy

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from blender_mesh import evaluated_positions  # noqa: E402


def fail(message, code=2):
    print(f"gltf_check: {message}", flush=True)
    sys.exit(code)


def set_time(frame):
    whole = math.floor(frame)
    bpy.context.scene.frame_set(int(whole), subframe=frame - whole)


def check_import(args):
    manifest = json.load(open(args.manifest))
    folder = os.path.dirname(os.path.abspath(args.manifest))
    worst = 0.0
    for case in manifest:
        bpy.ops.wm.read_factory_settings(use_empty=True)
        # At the cache's own frame rate the keys fall on whole frames.
        fps = case.get("fps", args.fps)
        bpy.context.scene.render.fps = int(fps)
        bpy.ops.import_scene.gltf(filepath=os.path.join(folder, case["file"]))
        meshes = [o for o in bpy.data.objects if o.type == "MESH"]
        if len(meshes) != 1:
            fail(f"{case['file']}: {len(meshes)} meshes imported", 1)
        obj = meshes[0]
        keys = obj.data.shape_keys
        samples = case["samples"]
        if keys is None or len(keys.key_blocks) != len(samples) + 1:
            fail(f"{case['file']}: {0 if keys is None else len(keys.key_blocks)} shape keys", 1)
        points = case["points"]
        # Blender's importer keeps the vertices that faces use, merges the
        # seam copies back and keeps their order; each is matched to the
        # point at its rest position.
        base = case["base"]
        rest = {}
        for p in range(points):
            x, y, z = base[3 * p:3 * p + 3]
            rest.setdefault((round(x, 5), round(-z, 5), round(y, 5)), p)
        match = []
        for v in keys.key_blocks[0].data:
            p = rest.get(tuple(round(c, 5) for c in v.co))
            if p is None:
                fail(f"{case['file']}: a Blender vertex at {tuple(v.co)} is no point of the cache", 1)
            match.append(p)
        times = case["times"]
        checks = [(t, samples[k]) for k, t in enumerate(times)]
        checks += [((times[k] + times[k + 1]) / 2, [(a + b) / 2 for a, b in zip(samples[k], samples[k + 1])])
                   for k in range(len(times) - 1)]
        case_worst = 0.0
        for t, want in checks:
            set_time(t * fps)
            got = evaluated_positions(obj)
            for v, p in enumerate(match):
                x, y, z = want[3 * p:3 * p + 3]
                for g, w in zip(got[v], (x, -z, y)):
                    case_worst = max(case_worst, abs(g - w) / max(1.0, abs(w)))
        print(f"{case['file']}: {len(match)} of {points} points in Blender's mesh, {len(samples)} shape keys, "
              f"{len(checks)} times: largest relative difference {case_worst:.3g}", flush=True)
        worst = max(worst, case_worst)
    if worst > args.tolerance:
        print(f"FAIL: largest difference {worst:.3g} > {args.tolerance}", flush=True)
        sys.exit(1)
    print(f"PASS: {len(manifest)} files, largest difference {worst:.3g}", flush=True)


def build_animated(frames):
    bpy.ops.wm.read_factory_settings(use_empty=True)
    scene = bpy.context.scene
    scene.frame_start, scene.frame_end = 1, frames
    mesh = bpy.data.meshes.new("Cloth")
    w, h = 5, 4
    verts = [(x * 0.5 + 0.01 * y, y * 0.7, 0.05 * x * y) for y in range(h) for x in range(w)]
    faces = [(y * w + x, y * w + x + 1, (y + 1) * w + x + 1, (y + 1) * w + x) for y in range(h - 1) for x in range(w - 1)]
    mesh.from_pydata(verts, [], faces)
    obj = bpy.data.objects.new("Cloth", mesh)
    scene.collection.objects.link(obj)
    obj.shape_key_add(name="Basis")
    for n in range(3):
        key = obj.shape_key_add(name=f"Wave{n}")
        for i, v in enumerate(key.data):
            v.co = (v.co[0] + 0.1 * (n + 1) * math.sin(i + n), v.co[1] + 0.05 * n, v.co[2] + 0.3 * math.cos(i * (n + 1)))
        for f in range(1, frames + 1):
            key.value = 0.5 + 0.5 * math.sin(0.6 * f + 2 * n)
            key.keyframe_insert("value", frame=f)
    return obj


def check_export(args):
    obj = build_animated(args.frames)
    truth = []
    for f in range(1, args.frames + 1):
        bpy.context.scene.frame_set(f)
        truth.append([(x, z, -y) for x, y, z in evaluated_positions(obj)])
    os.makedirs(args.workdir, exist_ok=True)
    path = os.path.join(args.workdir, "blender_export.glb")
    bpy.ops.export_scene.gltf(filepath=path, export_format="GLB")
    run = subprocess.run([args.reader, path], capture_output=True, text=True)
    if run.returncode != 0:
        fail(f"read_gltf_cache failed ({run.returncode}): {run.stderr.strip()}", 1)
    cache = json.loads(run.stdout)
    samples = cache["samples"]
    print(f"Ovrel read {len(samples)} samples of {cache['points']} points, {cache['interpolation']}, "
          f"times {cache['times'][0]:.4g} .. {cache['times'][-1]:.4g} s", flush=True)
    if len(samples) != args.frames:
        fail(f"{len(samples)} samples for {args.frames} exported frames", 1)
    fps = bpy.context.scene.render.fps
    # Blender's exporter keys frame f at f / fps seconds.
    for k, t in enumerate(cache["times"]):
        if abs(t - (k + 1) / fps) > 1e-6:
            fail(f"key {k} at {t} s, expected {(k + 1) / fps}", 1)
    # Each exported vertex is the Blender vertex at the same place in frame 1.
    first = samples[0]
    match = []
    for v in range(cache["points"]):
        p = first[3 * v:3 * v + 3]
        best = min(range(len(truth[0])), key=lambda i: sum((a - b) ** 2 for a, b in zip(truth[0][i], p)))
        match.append(best)
    if len(set(match)) != len(truth[0]):
        fail(f"the exported vertices cover {len(set(match))} of {len(truth[0])} Blender vertices", 1)
    worst = 0.0
    for k, sample in enumerate(samples):
        for v, b in enumerate(match):
            for a, c in zip(sample[3 * v:3 * v + 3], truth[k][b]):
                worst = max(worst, abs(a - c))
    if worst > args.tolerance:
        print(f"FAIL: largest difference {worst:.3g} > {args.tolerance}", flush=True)
        sys.exit(1)
    print(f"PASS: {len(samples)} frames of {len(truth[0])} vertices ({cache['points']} exported), "
          f"largest difference {worst:.3g}", flush=True)


def read_pc2(path):
    import struct
    data = open(path, "rb").read()
    points, rate, samples = struct.unpack_from("<I", data, 16)[0], struct.unpack_from("<f", data, 24)[0], \
        struct.unpack_from("<I", data, 28)[0]
    values = struct.unpack_from(f"<{3 * points * samples}f", data, 32)
    # glTF's Y up to Blender's Z up: (x, y, z) -> (x, -z, y).
    frames = []
    for k in range(samples):
        at = 3 * points * k
        frames.append([(values[at + 3 * p], -values[at + 3 * p + 2], values[at + 3 * p + 1]) for p in range(points)])
    return rate, frames


def check_encoded(args):
    rate, reference = read_pc2(args.reference)
    bpy.ops.wm.read_factory_settings(use_empty=True)
    bpy.context.scene.render.fps = int(args.fps)
    bpy.ops.import_scene.gltf(filepath=args.file)
    meshes = [o for o in bpy.data.objects if o.type == "MESH"]
    if len(meshes) != 1:
        fail(f"{args.file}: {len(meshes)} meshes imported", 1)
    obj = meshes[0]
    keys = obj.data.shape_keys
    if keys is None or len(keys.key_blocks) < 3:
        fail(f"{args.file}: {0 if keys is None else len(keys.key_blocks)} shape keys", 1)

    def world(frame):
        set_time(frame)
        matrix = obj.matrix_world
        return [tuple(matrix @ __import__("mathutils").Vector(c)) for c in evaluated_positions(obj)]

    first = world(0.0)
    match = [min(range(len(reference[0])), key=lambda p: sum((a - b) ** 2 for a, b in zip(reference[0][p], v)))
             for v in first]
    worst = 0.0
    for k, sample in enumerate(reference):
        got = world(k * rate)
        for v, p in enumerate(match):
            worst = max(worst, math.dist(got[v], sample[p]))
    print(f"{os.path.basename(args.file)}: {len(keys.key_blocks) - 1} shape keys for {len(reference)} samples, "
          f"{len(match)} Blender vertices: largest distance {worst:.3g}", flush=True)
    if worst > args.max_error:
        print(f"FAIL: largest distance {worst:.3g} > {args.max_error}", flush=True)
        sys.exit(1)
    print(f"PASS: within {args.max_error}", flush=True)


def main():
    argv = sys.argv[sys.argv.index("--") + 1:] if "--" in sys.argv else []
    p = argparse.ArgumentParser(prog="gltf_check.py")
    sub = p.add_subparsers(dest="mode", required=True)
    i = sub.add_parser("import")
    i.add_argument("--manifest", required=True)
    i.add_argument("--fps", type=int, default=24)
    # Relative to max(1, |value|). Blender keeps the scene time as a float
    # frame (at frame 300 one float step is 3e-5 frames) and the importer keys
    # at seconds * fps in double: at a key the weights are off by up to about
    # 1e-5, times the change between two samples.
    i.add_argument("--tolerance", type=float, default=5e-5)
    e = sub.add_parser("export")
    e.add_argument("--workdir", required=True)
    e.add_argument("--reader", required=True)
    e.add_argument("--frames", type=int, default=12)
    e.add_argument("--tolerance", type=float, default=1e-5)
    c = sub.add_parser("encoded")
    c.add_argument("--file", required=True)
    c.add_argument("--reference", required=True)
    c.add_argument("--fps", type=int, default=24)
    c.add_argument("--max-error", type=float, required=True)
    args = p.parse_args(argv)
    try:
        {"import": check_import, "export": check_export, "encoded": check_encoded}[args.mode](args)
    except SystemExit:
        raise
    except Exception as error:  # anything Blender raises is a failure to run
        fail(f"{type(error).__name__}: {error}")


main()
