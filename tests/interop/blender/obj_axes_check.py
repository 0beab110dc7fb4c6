# Run by Blender: its OBJ exporter and importer with their default axes
# (Forward -Z, Up Y: a Y-up file) against ovrel-convert's Blender preset.
#   export: Blender's default OBJ-sequence export, read with
#           --sequence --from blender --to blender, must give Blender's
#           evaluated mesh (Z up, as Mesh Cache reads it); read without the
#           preset it must not (the file is Y-up).
#   import: a cache of the evaluated mesh in Blender's axes written as OBJ
#           with --from-axes z-up-right --to blender must come back from
#           Blender's default OBJ import onto the mesh; without --to blender
#           it must not.
# Prints the largest distances and PASS/FAIL. Part of `make interop`
# (run_match.sh).
#
#   blender -b --factory-startup --python obj_axes_check.py -- OVREL_CONVERT WORKDIR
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
FIRST, LAST = 1, 6

bpy.ops.wm.read_factory_settings(use_empty=True)
# Not symmetric under any axis swap: a grid tilted and moved off the origin.
bpy.ops.mesh.primitive_grid_add(x_subdivisions=6, y_subdivisions=4, size=2.0, location=(0.4, 0.9, 1.3))
grid = bpy.context.active_object
bpy.ops.object.transform_apply(location=True)
wave = grid.modifiers.new("wave", "WAVE")
wave.height = 0.5
wave.speed = 0.25
scene = bpy.context.scene
scene.frame_start, scene.frame_end = FIRST, LAST

expected = []
for frame in range(FIRST, LAST + 1):
    scene.frame_set(frame)
    expected.append(evaluated_positions(grid))
points = len(expected[0])


def run(command):
    done = subprocess.run(command, capture_output=True, text=True)
    if done.returncode != 0:
        print("obj_axes_check: ovrel-convert failed:", " ".join(command), done.stderr)
        sys.exit(2)


def worst_against(samples):
    return max(max(abs(a - b) for a, b in zip(got, want))
               for k in range(len(expected)) for got, want in zip(samples[k], expected[k]))


def read_pc2(path):
    data = open(path, "rb").read()
    count, _, _, samples = struct.unpack("<iffi", data[16:32])
    values = struct.unpack(f"<{count * samples * 3}f", data[32:])
    return [[values[(k * count + j) * 3:(k * count + j) * 3 + 3] for j in range(count)] for k in range(samples)]


# Export with Blender's defaults: no axis arguments.
exported = os.path.join(work, "export")
os.makedirs(exported, exist_ok=True)
bpy.ops.wm.obj_export(filepath=os.path.join(exported, "wave.obj"), export_animation=True, start_frame=FIRST,
                      end_frame=LAST, export_uv=False, export_normals=False, export_materials=False,
                      apply_modifiers=True)
files = sorted((f for f in os.listdir(exported) if f.endswith(".obj")), key=lambda f: int(f[4:-4]))
paths = [os.path.join(exported, f) for f in files]
run([ovrel_convert, "--sequence", "--from", "blender", "--to", "blender", "-f", "-o",
     os.path.join(work, "preset.pc2")] + paths)
run([ovrel_convert, "--sequence", "-f", "-o", os.path.join(work, "plain.pc2")] + paths)
export_preset = worst_against(read_pc2(os.path.join(work, "preset.pc2")))
export_plain = worst_against(read_pc2(os.path.join(work, "plain.pc2")))

# Import with Blender's defaults: a Z-up cache of the evaluated mesh as OBJ.
cache = os.path.join(work, "blender_axes.pc2")
with open(cache, "wb") as out:
    out.write(b"POINTCACHE2\0" + struct.pack("<iiffi", 1, points, float(FIRST), 1.0, len(expected)))
    for sample in expected:
        for p in sample:
            out.write(struct.pack("<3f", *p))
imported = {}
for label, axes in (("preset", ["--from-axes", "z-up-right", "--to", "blender"]), ("plain", [])):
    folder = os.path.join(work, "import_" + label)
    os.makedirs(folder, exist_ok=True)
    run([ovrel_convert] + axes + ["-f", "-o", os.path.join(folder, "wave_%d.obj"), cache])
    samples = []
    for frame in range(FIRST, LAST + 1):
        bpy.ops.object.select_all(action="DESELECT")
        bpy.ops.wm.obj_import(filepath=os.path.join(folder, f"wave_{frame}.obj"))
        obj = bpy.context.selected_objects[0]
        samples.append([tuple(obj.matrix_world @ v.co) for v in obj.data.vertices])
        bpy.data.objects.remove(obj)
    imported[label] = worst_against(samples)

ok = export_preset < 1e-5 and export_plain > 0.1 and imported["preset"] < 1e-5 and imported["plain"] > 0.1
print(f"{'PASS' if ok else 'FAIL'} obj axes: Blender's default OBJ export with --from blender "
      f"{export_preset:.3g} from its mesh (without: {export_plain:.3g}); Ovrel's --to blender OBJ through "
      f"Blender's default import {imported['preset']:.3g} (without: {imported['plain']:.3g}); OBJ keeps 6 decimals")
sys.exit(0 if ok else 1)
