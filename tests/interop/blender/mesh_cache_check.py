"""Round trip through Blender: export, convert, play back in the Mesh Cache modifier.

Run inside Blender (Debian's `blender` package):

  blender -b --factory-startup --python-exit-code 2 --python mesh_cache_check.py -- \
      --workdir DIR --convert 'ovrel-convert {input} -o {output} ...' \
      [--export pc2|mdd] [--y-up on|off] [--read mdd|pc2] [--time-mode frame|time]
      [--sampling S] [--fps N] [--frames N] [--tolerance T]

1. Builds a small mesh whose vertices move differently along X, Y and Z on
   every frame (a shape key with a keyed, linear value plus a second one), and
   records its evaluated vertex positions at frames 1..N: the truth.
2. Exports it with Blender's own exporter and its defaults: the PC2 add-on
   (io_export_pc2, "Convert to Y-up" on unless --y-up off) or the MDD add-on
   (io_shape_mdd), frames 1..N; --sampling is the PC2 exporter's frames per
   sample (default 1, as the exporter's).
3. Runs the conversion command, with {input} and {output} replaced by paths.
4. Loads the result into a Mesh Cache modifier on a copy of the mesh with
   default axes (forward Y, up Z, no flips). Frame mode: Frame Start =
   startFrame / sampleRate and Frame Scale = 1 / sampleRate, from the header
   Blender's PC2 exporter wrote (its MDD exporter keeps no start frame: there
   the first exported frame, 1, and one sample per frame). Time mode (MDD
   only): Frame Start 0, Frame Scale 1, scene at --fps, which plays times in
   seconds F(i) / fps.
5. Compares the evaluated positions at every frame 1..N with the truth. Exit 0
   when the largest difference is at most --tolerance (0: bit for bit), 1 when
   not; 2 when something could not run.
"""
import argparse
import os
import shlex
import subprocess
import struct
import sys

import bpy

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from blender_mesh import evaluated_positions  # noqa: E402


def parse_args():
    argv = sys.argv[sys.argv.index("--") + 1:] if "--" in sys.argv else []
    p = argparse.ArgumentParser(prog="mesh_cache_check.py")
    p.add_argument("--workdir", required=True)
    p.add_argument("--convert", required=True, help="command with {input} and {output}")
    p.add_argument("--export", choices=("pc2", "mdd"), default="pc2")
    p.add_argument("--y-up", choices=("on", "off"), default="on", help="PC2 exporter's Convert to Y-up")
    p.add_argument("--read", choices=("mdd", "pc2"), default="mdd", help="Mesh Cache format")
    p.add_argument("--time-mode", choices=("frame", "time"), default="frame")
    p.add_argument("--sampling", choices=("0.25", "0.5", "1", "2"), default="1")
    p.add_argument("--fps", type=int, default=24)
    p.add_argument("--frames", type=int, default=12)
    p.add_argument("--tolerance", type=float, default=0.0)
    return p.parse_args(argv)


def fail(message, code=2):
    print(f"mesh_cache_check: {message}", flush=True)
    sys.exit(code)


def build_source(frames):
    """A 2x3 grid of vertices with two shape keys keyed over the frames."""
    coords = [(x * 1.5 - 0.75, y * 0.8 - 1.0, (x + y) * 0.25) for y in range(3) for x in range(2)]
    faces = [(0, 1, 3, 2), (2, 3, 5, 4)]
    mesh = bpy.data.meshes.new("source")
    mesh.from_pydata(coords, [], faces)
    mesh.update()
    obj = bpy.data.objects.new("source", mesh)
    bpy.context.scene.collection.objects.link(obj)
    basis = obj.shape_key_add(name="Basis")
    a = obj.shape_key_add(name="A")
    b = obj.shape_key_add(name="B")
    for i, point in enumerate(a.data):
        point.co = (basis.data[i].co.x + 0.5 * (i + 1), basis.data[i].co.y - 0.3 * i, basis.data[i].co.z + 1.25)
    for i, point in enumerate(b.data):
        point.co = (basis.data[i].co.x - 0.2, basis.data[i].co.y + 0.7 * (i % 2), basis.data[i].co.z - 0.4 * i)
    for key, first, last in ((a, 1, frames), (b, frames, 1)):
        key.value = 0.0
        key.keyframe_insert("value", frame=first)
        key.value = 1.0
        key.keyframe_insert("value", frame=last)
    for fcurve in obj.data.shape_keys.animation_data.action.fcurves:
        for point in fcurve.keyframe_points:
            point.interpolation = "LINEAR"
    return obj


def select_only(obj):
    for other in bpy.context.scene.objects:
        other.select_set(False)
    obj.select_set(True)
    bpy.context.view_layer.objects.active = obj


def main():
    args = parse_args()
    os.makedirs(args.workdir, exist_ok=True)
    scene = bpy.context.scene
    for obj in list(scene.objects):
        bpy.data.objects.remove(obj)
    scene.render.fps = args.fps
    scene.render.fps_base = 1.0
    scene.frame_start, scene.frame_end = 1, args.frames

    source = build_source(args.frames)
    truth = {}
    for frame in range(1, args.frames + 1):
        scene.frame_set(frame)
        truth[frame] = evaluated_positions(source)

    select_only(source)
    exported = os.path.join(args.workdir, "blender_export." + args.export)
    if args.export == "pc2":
        bpy.ops.preferences.addon_enable(module="io_export_pc2")
        result = bpy.ops.export_shape.pc2(filepath=exported, rot_x90=(args.y_up == "on"),
                                          range_start=1, range_end=args.frames, sampling=args.sampling)
    else:
        bpy.ops.preferences.addon_enable(module="io_shape_mdd")
        result = bpy.ops.export_shape.mdd(filepath=exported, fps=args.fps, frame_start=1, frame_end=args.frames)
    if result != {"FINISHED"} or not os.path.exists(exported):
        fail(f"Blender's {args.export} exporter did not finish: {result}")
    if args.export == "pc2":
        with open(exported, "rb") as f:
            _, _, _, start_frame, sample_rate, _ = struct.unpack("<12siiffi", f.read(32))
    else:
        start_frame, sample_rate = 1.0, 1.0

    converted = os.path.join(args.workdir, "converted." + args.read)
    command = [part.format(input=exported, output=converted) for part in shlex.split(args.convert)]
    run = subprocess.run(command, capture_output=True, text=True)
    if run.stdout.strip():
        print(run.stdout.strip())
    if run.returncode != 0 or not os.path.exists(converted):
        fail(f"conversion failed ({run.returncode}): {shlex.join(command)}\n{run.stderr}")

    target_mesh = source.data.copy()
    target = bpy.data.objects.new("target", target_mesh)
    scene.collection.objects.link(target)
    target.shape_key_clear()
    cache = target.modifiers.new("cache", "MESH_CACHE")
    cache.cache_format = args.read.upper()
    cache.filepath = converted
    if args.time_mode == "frame":
        # Mesh Cache reads sample Frame Scale * frame - Frame Start.
        cache.time_mode = "FRAME"
        cache.frame_start = start_frame / sample_rate
        cache.frame_scale = 1.0 / sample_rate
    else:
        cache.time_mode = "TIME"
        cache.frame_start = 0.0
        cache.frame_scale = 1.0
    assert cache.forward_axis == "POS_Y" and cache.up_axis == "POS_Z" and not any(cache.flip_axis)

    worst = (0.0, None)
    for frame in range(1, args.frames + 1):
        scene.frame_set(frame)
        played = evaluated_positions(target)
        if len(played) != len(truth[frame]):
            fail(f"frame {frame}: {len(played)} vertices, expected {len(truth[frame])}", 1)
        for v, (got, want) in enumerate(zip(played, truth[frame])):
            for axis in range(3):
                diff = abs(got[axis] - want[axis])
                if diff > worst[0] or (worst[1] is None and got[axis] != want[axis]):
                    worst = (diff, (frame, v, "xyz"[axis], got[axis], want[axis]))
    exporter = f"pc2 (y-up {args.y_up}, sampling {args.sampling})" if args.export == "pc2" else "mdd"
    summary = (f"export {exporter}, Mesh Cache {args.read.upper()} "
               f"{args.time_mode} mode at {args.fps} fps, frames 1..{args.frames}: "
               f"largest difference {worst[0]:.3g}")
    if worst[1] is not None:
        frame, v, axis, got, want = worst[1]
        summary += f" (frame {frame}, vertex {v}, {axis}: {got!r} vs {want!r})"
    ok = worst[0] <= args.tolerance and (args.tolerance > 0 or worst[1] is None)
    print(("PASS " if ok else "FAIL ") + summary, flush=True)
    sys.exit(0 if ok else 1)


main()
