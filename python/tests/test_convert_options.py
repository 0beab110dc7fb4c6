"""ovrel.convert with ovrel-convert's presets, retiming and scale: the same
bytes, the same load hint and the same usage errors as the command line."""

import json
import os
import pickle
import subprocess
import warnings

import numpy as np
import pytest

import ovrel
from conftest import mdd_bytes, pc2_bytes, special_positions
from conftest import in_keywords

POSITIONS = special_positions(7, 5, scalable=True)
# Times of an MDD as Blender's exporter writes them (seconds at 24 fps, from frame 1).
SECONDS = (1.0 + np.arange(7) * 0.5) / 24


def inputs(folder):
    """A PC2, an MDD and an MDD without a telling name, of the same positions."""
    files = {"pc2": pc2_bytes(POSITIONS, start_frame=1.0, sample_rate=0.5),
             "mdd": mdd_bytes(POSITIONS, SECONDS),
             "cache": mdd_bytes(POSITIONS, SECONDS)}
    paths = {}
    for kind, data in files.items():
        paths[kind] = folder / f"shot.{kind}"
        paths[kind].write_bytes(data)
    return paths


def cli(ovrel_convert, *args):
    return subprocess.run([ovrel_convert, *args], capture_output=True, text=True)


# (keywords, the same as flags, the input converted)
CONVERSIONS = [
    ({"from_package": "blender", "to_package": "blender"}, ["--from", "blender", "--to", "blender"], "pc2"),
    ({"from_package": "blender", "to_package": "houdini", "fps": 24},
     ["--from", "blender", "--to", "houdini", "--fps", "24"], "pc2"),
    ({"from_package": "max", "to_package": "threejs", "fps": 30, "scale": 0.01},
     ["--from", "max", "--to", "threejs", "--fps", "30", "--scale", "0.01"], "pc2"),
    ({"from_axes": "y-up-right", "to_axes": "z-up-left"}, ["--from-axes", "y-up-right", "--to-axes", "z-up-left"], "pc2"),
    ({"from_axes": "z-up-right", "to_package": "lightwave", "fps": 25},
     ["--from-axes", "z-up-right", "--to", "lightwave", "--fps", "25"], "pc2"),
    ({"samples": "1:6"}, ["--samples", "1:6"], "pc2"),
    ({"samples": "::-1"}, ["--samples", "::-1"], "pc2"),
    ({"samples": slice(5, 0, -2)}, ["--samples", "5:0:-2"], "pc2"),
    ({"samples": slice(-3, None)}, ["--samples", "-3:"], "mdd"),
    ({"samples": "::-2", "fps": 24}, ["--samples", "::-2", "--fps", "24"], "pc2"),
    ({"rate": 0.2}, ["--rate", "0.2"], "pc2"),
    ({"rate": 2, "fps": 30, "swap_yz": False}, ["--rate", "2", "--fps", "30", "--no-swap-yz"], "pc2"),
    ({"rate": 0.75}, ["--rate", "0.75"], "mdd"),
    ({"scale": -2.5, "invert_x": True}, ["--scale", "-2.5", "--invert-x"], "pc2"),
    # MDD back to PC2 for a package: start frame and rate as frames.
    ({"from_package": "blender", "to_package": "max", "fps": 24}, ["--from", "blender", "--to", "max", "--fps", "24"], "mdd"),
    ({"from_package": "houdini", "to_package": "blender", "fps": 24, "samples": "::2"},
     ["--from", "houdini", "--to", "blender", "--fps", "24", "--samples", "::2"], "mdd"),
    ({"from_axes": "y-up-right", "to_package": "maya"}, ["--from-axes", "y-up-right", "--to", "maya"], "mdd"),
    ({"input_format": "mdd", "invert_z": True}, ["--input-format", "mdd", "--invert-z"], "cache"),
    ({"sync": False, "quiet": True, "overwrite": False}, ["--no-sync", "-q", "--no-clobber"], "pc2"),
]


@pytest.mark.parametrize("options,flags,kind", CONVERSIONS, ids=[" ".join(f) for _, f, _ in CONVERSIONS])
def test_same_bytes_and_hint_as_the_command_line(tmp_path, ovrel_convert, options, flags, kind):
    src = inputs(tmp_path)[kind]
    ours, theirs = tmp_path / "ours.out", tmp_path / "theirs.out"
    run = cli(ovrel_convert, *flags, "-o", str(theirs), str(src))
    assert run.returncode == 0, run.stderr
    with warnings.catch_warnings():
        warnings.simplefilter("error")  # the load line is the hint, never a warning
        # The fixture carries NaN on purpose: the one warning it gives.
        warnings.filterwarnings("ignore", message=".*NaN or infinite, the first at sample")
        written = ovrel.convert(src, ours, **options)
    assert written == str(ours) and isinstance(written, str)
    assert ours.read_bytes() == theirs.read_bytes()
    # The hint is the command line's "load in" line, also with quiet=True.
    hint = cli(ovrel_convert, *[f for f in flags if f != "-q"], "-f", "-o", str(theirs), str(src))
    lines = [line for line in hint.stderr.splitlines() if ": load in " in line]
    if "to_package" in options:
        assert lines == [f"ovrel-convert: {theirs}: load in {written.hint}"]
    else:
        assert lines == [] and written.hint is None


def test_converted_keeps_its_hint_through_pickle(tmp_path):
    src = inputs(tmp_path)["pc2"]
    written = ovrel.convert(src, tmp_path / "x.mdd", from_package="blender", to_package="blender")
    assert written.hint.startswith("Blender")
    copy = pickle.loads(pickle.dumps(written))
    assert (copy, copy.hint, type(copy)) == (written, written.hint, ovrel.Converted)
    assert (copy.format, copy.samples, copy.warnings) == ("mdd", POSITIONS.shape[0], written.warnings)
    assert len(written.warnings) == 1 and "NaN or infinite" in written.warnings[0]
    assert os.fspath(written) == str(tmp_path / "x.mdd")


# Same-format conversions and output_format, besides CONVERSIONS.
RESULTS = CONVERSIONS + [
    ({"output_format": "pc2"}, ["--output-format", "pc2"], "pc2"),
    ({"output_format": "mdd", "samples": "::2"}, ["--output-format", "mdd", "--samples", "::2"], "mdd"),
    ({"output_format": "pc2", "invert_x": True}, ["--output-format", "pc2", "--invert-x"], "mdd"),
]


@pytest.mark.parametrize("options,flags,kind", RESULTS, ids=[" ".join(f) for _, f, _ in RESULTS])
def test_the_result_is_the_command_lines_json_report(tmp_path, ovrel_convert, options, flags, kind):
    src = inputs(tmp_path)[kind]
    ours, theirs = tmp_path / "ours.out", tmp_path / "theirs.out"
    run = cli(ovrel_convert, "--json", *flags, "-o", str(theirs), str(src))
    assert run.returncode == 0, run.stderr
    report = json.loads(run.stdout)
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        written = ovrel.convert(src, ours, **options)
    assert ours.read_bytes() == theirs.read_bytes()
    assert (written.format, written.samples, written.warnings, written.hint) == (
        report["format"], report["samples"], report["warnings"], report["load_hint"])


def test_warnings_are_returned_also_when_quiet(tmp_path, ovrel_convert):
    src = tmp_path / "u.mdd"
    finite = np.nan_to_num(POSITIONS[:3], nan=0.0, posinf=0.0, neginf=0.0)
    src.write_bytes(mdd_bytes(finite, [0.0, 1.0, 5.0]))
    report = json.loads(cli(ovrel_convert, "--json", "-o", str(tmp_path / "cli.pc2"), str(src)).stdout)
    assert len(report["warnings"]) == 1
    with pytest.warns(RuntimeWarning) as caught:
        loud = ovrel.convert(src, tmp_path / "loud.pc2")
    assert [str(w.message) for w in caught] == report["warnings"] == loud.warnings
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        quiet = ovrel.convert(src, tmp_path / "quiet.pc2", quiet=True)
    assert quiet.warnings == report["warnings"]


# (keywords, the same as flags, the input): options ovrel-convert refuses
# with a usage error, whose text the ValueError carries.
REFUSALS = [
    ({"fps": 0}, ["--fps", "0"], "pc2"),
    ({"fps": -24}, ["--fps", "-24"], "pc2"),
    ({"fps": float("inf")}, ["--fps", "inf"], "pc2"),
    ({"fps": float("nan")}, ["--fps", "nan"], "pc2"),
    ({"rate": 0}, ["--rate", "0"], "pc2"),
    ({"rate": -1.5}, ["--rate", "-1.5"], "pc2"),
    ({"scale": float("-inf")}, ["--scale", "-inf"], "pc2"),
    ({"samples": "1:2:0"}, ["--samples", "1:2:0"], "pc2"),
    ({"samples": slice(None, None, 0)}, ["--samples", "::0"], "pc2"),
    ({"samples": "a:b"}, ["--samples", "a:b"], "pc2"),
    ({"samples": "5"}, ["--samples", "5"], "pc2"),
    ({"from_package": "blendr", "to_package": "max"}, ["--from", "blendr", "--to", "max"], "pc2"),
    ({"from_axes": "y-up", "to_axes": "z-up-right"}, ["--from-axes", "y-up", "--to-axes", "z-up-right"], "pc2"),
    ({"input_format": "obj"}, ["--input-format", "obj"], "pc2"),
    ({"from_package": "max"}, ["--from", "max"], "pc2"),
    ({"to_axes": "y-up-left"}, ["--to-axes", "y-up-left"], "pc2"),
    ({"from_package": "max", "from_axes": "z-up-right", "to_package": "blender"},
     ["--from", "max", "--from-axes", "z-up-right", "--to", "blender"], "pc2"),
    ({"from_axes": "z-up-right", "to_package": "blender", "to_axes": "z-up-left"},
     ["--from-axes", "z-up-right", "--to", "blender", "--to-axes", "z-up-left"], "pc2"),
    ({"from_package": "max", "to_package": "blender", "invert_y": True, "invert_x": True},
     ["--from", "max", "--to", "blender", "--invert-y", "--invert-x"], "pc2"),
    ({"from_package": "max", "to_package": "blender", "swap_yz": False},
     ["--from", "max", "--to", "blender", "--no-swap-yz"], "pc2"),
    ({"from_package": "max", "to_package": "blender", "swap_yz": True, "invert_z": True},
     ["--from", "max", "--to", "blender", "--swap-yz", "--invert-z"], "pc2"),
    ({"samples": "1:", "rate": 2}, ["--samples", "1:", "--rate", "2"], "pc2"),
    ({"from_package": "blender", "to_package": "houdini"}, ["--from", "blender", "--to", "houdini"], "pc2"),
    ({"from_axes": "z-up-right", "to_package": "threejs"}, ["--from-axes", "z-up-right", "--to", "threejs"], "pc2"),
    ({"from_package": "blender", "to_package": "max"}, ["--from", "blender", "--to", "max"], "mdd"),
    ({"from_package": "max", "to_package": "blender", "input_format": "mdd"},
     ["--from", "max", "--to", "blender", "--input-format", "mdd"], "cache"),
]


def usage_error(ovrel_convert, flags, src, output):
    """ovrel-convert's usage error text for `flags`: the first stderr line
    without "ovrel-convert: ", after checking the GNU form and exit 2."""
    run = cli(ovrel_convert, *flags, "-o", str(output), str(src))
    lines = run.stderr.splitlines()
    assert run.returncode == 2 and len(lines) == 2, run.stderr
    assert lines[1] == "Try 'ovrel-convert --help' for more information."
    assert lines[0].startswith("ovrel-convert: ")
    return lines[0][len("ovrel-convert: "):]


@pytest.mark.parametrize("options,flags,kind", REFUSALS, ids=[" ".join(f) for _, f, _ in REFUSALS])
def test_refused_with_the_command_lines_usage_error(tmp_path, ovrel_convert, options, flags, kind):
    src = inputs(tmp_path)[kind]
    before = sorted(os.listdir(tmp_path))
    expected = usage_error(ovrel_convert, flags, src, tmp_path / "out")
    with pytest.raises(ValueError) as raised:
        ovrel.convert(src, tmp_path / "out", **options)
    assert str(raised.value) == in_keywords(expected)
    assert type(raised.value) is ValueError
    assert sorted(os.listdir(tmp_path)) == before


def test_preview_is_the_command_lines(tmp_path, ovrel_convert):
    """preview= writes the strip --preview writes, byte for byte; a name
    that is no page or strip is refused in the keyword's words."""
    src = inputs(tmp_path)["pc2"]
    run = cli(ovrel_convert, "--preview", str(tmp_path / "theirs.png"), "-o", str(tmp_path / "theirs.mdd"), str(src))
    assert run.returncode == 0, run.stderr
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        ovrel.convert(src, tmp_path / "ours.mdd", preview=tmp_path / "ours.png")
    ours = (tmp_path / "ours.png").read_bytes()
    assert ours[:8] == b"\x89PNG\r\n\x1a\n"
    assert ours == (tmp_path / "theirs.png").read_bytes()
    with pytest.raises(ValueError, match="preview"):
        ovrel.convert(src, tmp_path / "other.mdd", preview=tmp_path / "x.jpg")
    assert not (tmp_path / "other.mdd").exists()
