# Run by Blender: a cache matched onto a mesh whose vertices Blender itself
# re-sorted plays right in Blender's Mesh Cache modifier. Part of
# `make interop` (run_match.sh), not `make test`.
#
#   blender -b --factory-startup --python match_check.py -- OVREL_CONVERT WORKDIR [--break]
#
# 1. A grid in Blender's own order is the rest mesh (rest.obj); its animation,
#    a wave over the rest positions, is written as a PC2 in that order.
# 2. Blender re-sorts the grid's vertices at random (mesh.sort_elements) and
#    exports it (target.obj, no axis change).
# 3. ovrel-convert --match-mesh target.obj --mesh rest.obj puts the cache onto
#    the new order; the Mesh Cache modifier plays it on the re-sorted grid.
# 4. At every frame each vertex must be where the wave puts its rest position.
# --break converts without the match (the cache in the old order): that must fail.
import math
import os
import struct
import subprocess
import sys

import bpy

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from blender_mesh import evaluated_positions  # noqa: E402

args = sys.argv[sys.argv.index("--") + 1:]
ovrel_convert, work = args[0], args[1]
broken = "--break" in args
os.makedirs(work, exist_ok=True)
FRAMES = 12


def wave(x, y, z, frame):
    return (x + 0.05 * math.sin(frame + y), y, z + 0.2 * math.sin(0.7 * frame + 2.0 * x))


bpy.ops.wm.read_factory_settings(use_empty=True)
bpy.ops.mesh.primitive_grid_add(x_subdivisions=12, y_subdivisions=9, size=2.0)
grid = bpy.context.active_object
rest = [tuple(v.co) for v in grid.data.vertices]

with open(os.path.join(work, "rest.obj"), "w") as f:
    for x, y, z in rest:
        f.write(f"v {x!r} {y!r} {z!r}\n")
with open(os.path.join(work, "cache.pc2"), "wb") as f:
    f.write(b"POINTCACHE2\0" + struct.pack("<iiffi", 1, len(rest), 0.0, 1.0, FRAMES))
    for frame in range(FRAMES):
        for p in rest:
            f.write(struct.pack("<3f", *wave(*p, frame)))

# Blender re-sorts the vertices; the OBJ exporter writes them in that order.
bpy.ops.object.mode_set(mode="EDIT")
bpy.ops.mesh.select_all(action="SELECT")
bpy.ops.mesh.sort_elements(type="RANDOMIZE", elements={"VERT"}, seed=7)
bpy.ops.object.mode_set(mode="OBJECT")
resorted = [tuple(v.co) for v in grid.data.vertices]
assert resorted != rest, "the sort changed nothing"
target = os.path.join(work, "target.obj")
bpy.ops.wm.obj_export(filepath=target, export_selected_objects=False, forward_axis="Y", up_axis="Z",
                      export_uv=False, export_normals=False, export_materials=False, apply_modifiers=False)

matched = os.path.join(work, "matched.pc2")
command = [ovrel_convert, "-f", "-o", matched, os.path.join(work, "cache.pc2")]
if not broken:
    command[1:1] = ["--match-mesh", target, "--mesh", os.path.join(work, "rest.obj")]
run = subprocess.run(command, capture_output=True, text=True)
if run.returncode != 0:
    print("match_check: ovrel-convert failed:", run.stderr)
    sys.exit(2)

cache = grid.modifiers.new("cache", "MESH_CACHE")
cache.cache_format = "PC2"
cache.filepath = matched
cache.time_mode = "FRAME"
cache.play_mode = "SCENE"
cache.frame_start = 0.0
cache.frame_scale = 1.0
scene = bpy.context.scene
worst = 0.0
for frame in range(FRAMES):
    scene.frame_set(frame)
    for vertex, p in zip(evaluated_positions(grid), resorted):
        want = wave(*p, frame)
        worst = max(worst, max(abs(a - b) for a, b in zip(vertex, want)))
verdict = worst < 1e-4
print(f"{'PASS' if verdict else 'FAIL'} match: {len(resorted)} re-sorted vertices, {FRAMES} frames, "
      f"largest distance from the wave {worst:.3g}")
sys.exit(0 if verdict else 1)
