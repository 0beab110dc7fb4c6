"""What the Blender check scripts share (imported inside Blender: each script
puts its own folder on sys.path first)."""

import bpy


def evaluated_positions(obj):
    """The vertex positions of `obj` at the scene's current frame, with its
    modifiers applied (the Mesh Cache modifier among them)."""
    depsgraph = bpy.context.evaluated_depsgraph_get()
    evaluated = obj.evaluated_get(depsgraph)
    mesh = evaluated.to_mesh()
    positions = [tuple(v.co) for v in mesh.vertices]
    evaluated.to_mesh_clear()
    return positions
