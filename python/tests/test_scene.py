"""Caches to glTF and OBJ sequences and back from Python, as ovrel-convert
writes them; and onto a mesh of another vertex order."""

import numpy as np
import pytest

import ovrel
from conftest import bits, pc2_bytes

# 4 points of a square, 3 samples at frames 1, 3, 5, all moving.
POSITIONS = np.array([[[p % 2 + 0.25 * s, p // 2, 0.5 * s] for p in range(4)] for s in range(3)], dtype=np.float32)
SQUARE = "v 0 0 0\nv 1 0 0\nv 0 1 0\nv 1 1 0\nvt 0 0\nvt 1 0\nvt 0 1\nvt 1 1\nf 1/1 2/2 4/4 3/3\n"


@pytest.fixture
def square(tmp_path):
    (tmp_path / "sq.pc2").write_bytes(pc2_bytes(POSITIONS, start_frame=1.0, sample_rate=2.0))
    (tmp_path / "sq.obj").write_text(SQUARE)
    return tmp_path


@pytest.mark.parametrize("name", ["sq.glb", "sq.gltf"])
def test_gltf_written_as_the_command_line_writes_it_and_read_back(square, ovrel_convert, name):
    import subprocess
    written = ovrel.convert(square / "sq.pc2", square / name, from_package="blender", fps=24,
                            mesh=square / "sq.obj")
    assert written.format == name.split(".")[1]
    assert written.hint is not None and "GLTFLoader" in written.hint
    (square / "cli").mkdir()
    theirs = square / "cli" / name
    subprocess.run([ovrel_convert, "--from", "blender", "--fps", "24", "--mesh", str(square / "sq.obj"),
                    "-o", str(theirs), str(square / "sq.pc2")], check=True, capture_output=True)
    if name.endswith(".gltf"):
        # Each write's buffer has a name of its own: the files agree but for it.
        import json
        ours, cli = json.loads((square / name).read_text()), json.loads(theirs.read_text())
        our_bin, cli_bin = ours["buffers"][0].pop("uri"), cli["buffers"][0].pop("uri")
        assert ours == cli
        assert our_bin.startswith("sq.") and our_bin.endswith(".bin") and len(our_bin) == len("sq.12345678.bin")
        assert (square / our_bin).read_bytes() == (square / "cli" / cli_bin).read_bytes()
    else:
        assert (square / name).read_bytes() == theirs.read_bytes()
    cache = ovrel.read(square / name, fps=24)
    assert cache.format == name.split(".")[1]
    assert (cache.start_frame, cache.sample_rate) == (1.0, 2.0)
    assert np.array_equal(bits(cache.positions), bits(POSITIONS))
    with pytest.raises(ValueError, match="fps"):
        ovrel.read(square / name)


def test_obj_sequence_both_ways(square):
    ovrel.convert(square / "sq.pc2", square / "sq_%04d.obj", mesh=square / "sq.obj")
    files = sorted(square.glob("sq_*.obj"), reverse=True)
    assert [f.name for f in sorted(files)] == ["sq_0001.obj", "sq_0003.obj", "sq_0005.obj"]
    cache = ovrel.read_sequence(files)
    assert (cache.format, cache.start_frame, cache.sample_rate) == ("obj", 1.0, 2.0)
    assert np.array_equal(bits(cache.positions), bits(POSITIONS))
    # A file in the middle with another vertex count: the error names it.
    (square / "sq_0003.obj").write_text("v 0 0 0\n")
    with pytest.raises(ovrel.FormatError, match=r"sq_0003\.obj: it has 1 vertices, the first file of the sequence has 4$"):
        ovrel.read_sequence(files)


def test_match_mesh_reorders_every_sample(square):
    # Shuffled, with a seam copy of point 0.
    (square / "target.obj").write_text("v 1 1 0\nv 0 0 0\nv 0 1 0\nv 1 0 0\nv 0 0 0\n")
    ovrel.convert(square / "sq.pc2", square / "m.pc2", match_mesh=square / "target.obj")
    matched = ovrel.read(square / "m.pc2")
    assert np.array_equal(bits(matched.positions), bits(POSITIONS[:, [3, 0, 2, 1, 0], :]))
    (square / "far.obj").write_text("v 9 9 9\n")
    with pytest.raises(ovrel.FormatError, match="farther than"):
        ovrel.convert(square / "sq.pc2", square / "f.pc2", match_mesh=square / "far.obj")
    assert not (square / "f.pc2").exists()


def test_vat_written_as_the_command_line_writes_it(square, ovrel_convert):
    import json
    import subprocess
    written = ovrel.convert(square / "sq.pc2", square / "sq.vat.json", from_package="blender", fps=24,
                            mesh=square / "sq.obj", vat_encoding="half", vat_width=3)
    assert written.format == "vat"
    assert written.hint is not None and "Godot 3" in written.hint
    sidecar = json.loads((square / "sq.vat.json").read_text())
    assert (sidecar["encoding"], sidecar["width"], sidecar["rows_per_frame"]) == ("half", 2, 2)
    (square / "cli").mkdir()
    subprocess.run([ovrel_convert, "--from", "blender", "--fps", "24", "--mesh", str(square / "sq.obj"),
                    "--vat-encoding", "half", "--vat-width", "3", "-o", str(square / "cli" / "sq.vat.json"),
                    str(square / "sq.pc2")], check=True, capture_output=True)
    for name in ["sq.vat.json", "sq_mesh.glb", "sq_pos.exr"]:
        assert (square / name).read_bytes() == (square / "cli" / name).read_bytes(), name
    # A sidecar is written only: read as what its bytes are (no glTF, no fps asked for).
    with pytest.raises(ovrel.FormatError, match="not a PC2 file"):
        ovrel.read(square / "sq.vat.json")
    with pytest.raises(ValueError, match="vat_width sets the texture of VAT output only"):
        ovrel.convert(square / "sq.pc2", square / "x.glb", from_package="blender", fps=24, vat_width=64)
    with pytest.raises(ValueError, match="ENC is float, half or remap16"):
        ovrel.convert(square / "sq.pc2", square / "y.vat.json", from_package="blender", fps=24,
                      vat_encoding="f16")


def _glb_json(path):
    """The JSON chunk of a .glb."""
    import json
    import struct
    data = path.read_bytes()
    length, kind = struct.unpack_from("<II", data, 12)
    assert kind == 0x4E4F534A
    return json.loads(data[20:20 + length])


def test_a_mesh_takes_the_axis_change_of_the_cache(tmp_path):
    # A square in the plane z = 0 of a Z-up cache, rising in Z: in glTF (Y up)
    # the rest pose lies in y = 0, and key k is the rest pose moved up in Y.
    positions = np.array([[[0, 0, 0], [1, 0, 0], [0, 1, 0], [1, 1, 0]]], dtype=np.float32)
    positions = np.concatenate([positions, positions + [0, 0, 0.5]])
    (tmp_path / "z.pc2").write_bytes(pc2_bytes(positions))
    (tmp_path / "z.obj").write_text("v 0 0 0\nv 1 0 0\nv 0 1 0\nv 1 1 0\nf 1 2 4 3\n")
    ovrel.convert(tmp_path / "z.pc2", tmp_path / "z.glb", from_axes="z-up-right", fps=24, mesh=tmp_path / "z.obj",
                  scale=2.0)
    document = _glb_json(tmp_path / "z.glb")
    primitive = document["meshes"][0]["primitives"][0]
    base = document["accessors"][primitive["attributes"]["POSITION"]]
    # (x, y, z) in Z up is (x, z, -y) in glTF, then twice as large.
    assert base["min"] == [0, 0, -2] and base["max"] == [2, 0, 0]
    np.testing.assert_array_equal(ovrel.read(tmp_path / "z.glb", fps=24).positions[1][:, 1], [1, 1, 1, 1])
