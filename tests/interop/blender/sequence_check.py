# Run by Blender: Blender's own OBJ-sequence export (animation on, one file
# per frame, unpadded numbers) read back by ovrel-convert --sequence matches
# Blender's evaluated mesh at every frame. Part of `make interop`
# (run_match.sh), not `make test`.
#
#   blender -b --factory-startup --python sequence_check.py -- OVREL_CONVERT WORKDIR
import os
import struct
import subprocess
import sys

import bpy

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from blender_mesh import evaluated_positions  # noqa: E402

args = sys.argv[sys.argv.index("--") + 1:]
ovrel_convert, work = args[0], args[1]
os.makedirs(work, exist_ok=True)
FIRST, LAST = 1, 12

bpy.ops.wm.read_factory_settings(use_empty=True)
bpy.ops.mesh.primitive_grid_add(x_subdivisions=10, y_subdivisions=10, size=2.0)
grid = bpy.context.active_object
wave = grid.modifiers.new("wave", "WAVE")
wave.height = 0.3
wave.speed = 0.2
scene = bpy.context.scene
scene.frame_start, scene.frame_end = FIRST, LAST

expected = []
for frame in range(FIRST, LAST + 1):
    scene.frame_set(frame)
    expected.append(evaluated_positions(grid))

stem = os.path.join(work, "walk.obj")
bpy.ops.wm.obj_export(filepath=stem, export_animation=True, start_frame=FIRST, end_frame=LAST,
                      forward_axis="Y", up_axis="Z", export_uv=False, export_normals=False,
                      export_materials=False, apply_modifiers=True)
files = sorted(f for f in os.listdir(work) if f.endswith(".obj"))
if len(files) != LAST - FIRST + 1:
    print("sequence_check: Blender wrote", files)
    sys.exit(2)
out = os.path.join(work, "seq.pc2")
run = subprocess.run([ovrel_convert, "--sequence", "-f", "-o", out] + [os.path.join(work, f) for f in files],
                     capture_output=True, text=True)
if run.returncode != 0:
    print("sequence_check: ovrel-convert failed:", run.stderr)
    sys.exit(2)
data = open(out, "rb").read()
points, start, rate, samples = struct.unpack("<iffi", data[16:32])
values = struct.unpack(f"<{points * samples * 3}f", data[32:])
worst = 0.0
for k in range(samples):
    for j in range(points):
        got = values[(k * points + j) * 3:(k * points + j) * 3 + 3]
        worst = max(worst, max(abs(a - b) for a, b in zip(got, expected[k][j])))
ok = (samples, start, rate) == (LAST - FIRST + 1, float(FIRST), 1.0) and worst < 1e-5
print(f"{'PASS' if ok else 'FAIL'} sequence: {len(files)} files ({files[0]} .. {files[-1]}), start frame {start}, "
      f"{rate} frames per sample, largest distance from Blender's mesh {worst:.3g} (OBJ keeps 6 decimals)")
sys.exit(0 if ok else 1)
