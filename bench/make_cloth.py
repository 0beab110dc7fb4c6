"""A Blender cloth simulation as a point cache, for the glTF benchmarks: a
grid of (CUTS + 1)^2 points falls over a sphere onto a floor for FRAMES
frames. Writes OUT (PC2, Blender's Z-up space, metres, frame 1 on, one
sample per frame) and OUT.obj (its mesh: quads, one UV per vertex).

  blender -b --factory-startup --python bench/make_cloth.py -- OUT.pc2 CUTS FRAMES

128 cuts and 250 frames (16,641 points) take about a minute here.
"""
import struct
import sys

import bpy

argv = sys.argv[sys.argv.index("--") + 1:]
out, cuts, frames = argv[0], int(argv[1]), int(argv[2])
bpy.ops.wm.read_factory_settings(use_empty=True)
scene = bpy.context.scene
scene.frame_start, scene.frame_end = 1, frames
bpy.ops.mesh.primitive_grid_add(x_subdivisions=cuts, y_subdivisions=cuts, size=2.0, location=(0, 0, 1.2))
cloth = bpy.context.active_object
modifier = cloth.modifiers.new("Cloth", 'CLOTH')
modifier.settings.quality = 4
modifier.point_cache.frame_start, modifier.point_cache.frame_end = 1, frames
bpy.ops.mesh.primitive_uv_sphere_add(radius=0.5, location=(0.15, 0, 0.4))
bpy.ops.object.modifier_add(type='COLLISION')
bpy.ops.mesh.primitive_plane_add(size=6, location=(0, 0, -0.1))
bpy.ops.object.modifier_add(type='COLLISION')
mesh = cloth.data
n = len(mesh.vertices)
with open(out + ".obj", "w") as obj:
    for v in mesh.vertices:
        co = cloth.matrix_world @ v.co
        obj.write("v %.9g %.9g %.9g\n" % (co.x, co.y, co.z))
    # One UV per vertex (the grid has no seams): the first corner's.
    uv_of = {}
    for loop in mesh.loops:
        uv_of.setdefault(loop.vertex_index, mesh.uv_layers.active.data[loop.index].uv.copy())
    for i in range(n):
        obj.write("vt %.9g %.9g\n" % (uv_of[i].x, uv_of[i].y))
    for p in mesh.polygons:
        obj.write("f " + " ".join("%d/%d" % (mesh.loops[l].vertex_index + 1, mesh.loops[l].vertex_index + 1)
                                  for l in p.loop_indices) + "\n")
with open(out, "wb") as f:
    f.write(b"POINTCACHE2\0" + struct.pack("<IIffI", 1, n, 1.0, 1.0, frames))
    for frame in range(1, frames + 1):
        scene.frame_set(frame)
        evaluated = cloth.evaluated_get(bpy.context.evaluated_depsgraph_get())
        m = evaluated.to_mesh()
        values = []
        for v in m.vertices:
            co = cloth.matrix_world @ v.co
            values += [co.x, co.y, co.z]
        f.write(struct.pack("<%df" % (3 * n), *values))
        evaluated.to_mesh_clear()
print("wrote", n, "points", frames, "frames")
