"""The module inside Debian's Blender, which runs the same system Python:
a cache read into a mesh's shape keys, as docs/python.md shows it, and
the keys written back out as MDD."""

import os
import shutil
import subprocess

import numpy as np
import pytest

from conftest import pc2_bytes

BLENDER = shutil.which("blender")

# The snippet of docs/python.md, then a check of every coordinate's bits.
SCRIPT = r"""
import sys
import bpy
import numpy as np
import ovrel

path, expected_path, out_path = sys.argv[sys.argv.index("--") + 1:]
cache = ovrel.read(path)
mesh = bpy.data.meshes.new("cache")
mesh.from_pydata(cache.positions[0].tolist(), [], [])
obj = bpy.data.objects.new("cache", mesh)
bpy.context.scene.collection.objects.link(obj)
obj.shape_key_add(name="Basis")
for s in range(cache.num_samples):
    key = obj.shape_key_add(name=f"sample {s}", from_mix=False)
    key.data.foreach_set("co", cache.positions[s].ravel())

expected = np.load(expected_path)
keys = obj.data.shape_keys.key_blocks
got = np.empty(expected.shape, dtype=np.float32)
for s in range(cache.num_samples):
    keys[f"sample {s}"].data.foreach_get("co", got[s].ravel())
assert got.view(np.uint32).tobytes() == expected.view(np.uint32).tobytes()
# And back out: the shape keys as an MDD, one time per sample.
ovrel.write_mdd(out_path, got, np.arange(cache.num_samples, dtype=np.float32))
print("OVREL-BLENDER-OK", len(keys))
"""



@pytest.mark.skipif(BLENDER is None, reason="Blender is not installed")
def test_cache_into_blender_shape_keys_and_back(tmp_path, ovrel_convert):
    rng = np.random.default_rng(7)
    positions = rng.uniform(-1e6, 1e6, size=(4, 50, 3)).astype(np.float32)
    positions[1, 3] = (-0.0, 0.0, 3.4028235e38)
    (tmp_path / "c.pc2").write_bytes(pc2_bytes(positions))
    np.save(tmp_path / "expected.npy", positions)
    (tmp_path / "script.py").write_text(SCRIPT)
    # PYTHONPATH names the built module; Debian's Blender 3.4.1 honours it
    # with or without --python-use-system-env, which is kept for builds that
    # would not. An installed module needs neither (Debian's dist-packages).
    run = subprocess.run(
        [BLENDER, "-b", "--factory-startup", "--python-use-system-env", "--python-exit-code", "1",
         "--python", str(tmp_path / "script.py"), "--", str(tmp_path / "c.pc2"),
         str(tmp_path / "expected.npy"), str(tmp_path / "keys.mdd")],
        capture_output=True, text=True, timeout=300, env=dict(os.environ))
    # A crash on exit counts: importing multiprocessing with the package made
    # Blender 3.4 crash on exit after shape keys were edited.
    assert run.returncode == 0, run.stdout + run.stderr
    assert "OVREL-BLENDER-OK 5" in run.stdout
    # What Blender wrote is what ovrel-convert writes for the cache (times
    # i / 1 + 0, axes kept).
    subprocess.run([ovrel_convert, "-q", "--no-swap-yz", "-o", str(tmp_path / "cli.mdd"),
                    str(tmp_path / "c.pc2")], check=True)
    assert (tmp_path / "keys.mdd").read_bytes() == (tmp_path / "cli.mdd").read_bytes()
