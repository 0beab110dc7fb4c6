"""ovrel.convert: the bytes and refusals of ovrel-convert, option by option."""

import os
import struct
import subprocess
import warnings

import numpy as np
import pytest

import ovrel
from conftest import bits, cli_reason, pc2_bytes, special_positions

# keyword options, the same as command-line flags
OPTIONS = [
    ({}, []),
    ({"swap_yz": False}, ["--no-swap-yz"]),
    ({"invert_x": True}, ["--invert-x"]),
    ({"swap_yz": False, "invert_y": True, "invert_z": True}, ["--no-swap-yz", "--invert-y", "--invert-z"]),
    ({"fps": 24}, ["--fps", "24"]),
    ({"fps": 29.97, "invert_x": True, "invert_z": True}, ["--fps", "29.97", "--invert-x", "--invert-z"]),
]


def run_cli(ovrel_convert, *args):
    run = subprocess.run([ovrel_convert, "-q", *args], capture_output=True, text=True)
    assert run.returncode == 0, run.stderr


@pytest.mark.parametrize("options,flags", OPTIONS, ids=[" ".join(f) or "default" for _, f in OPTIONS])
def test_same_bytes_as_the_command_line_both_ways(tmp_path, ovrel_convert, options, flags):
    positions = special_positions(5, 7)
    src = tmp_path / "shot.pc2"
    src.write_bytes(pc2_bytes(positions, start_frame=3.0, sample_rate=0.25))
    ours, theirs = tmp_path / "ours", tmp_path / "theirs"
    ours.mkdir(), theirs.mkdir()

    mdd = ovrel.convert(src, str(ours) + "/", **options)
    assert mdd == str(ours / "shot.mdd")
    run_cli(ovrel_convert, *flags, "-o", str(theirs / "shot.mdd"), str(src))
    assert (ours / "shot.mdd").read_bytes() == (theirs / "shot.mdd").read_bytes()

    # Back to PC2 with the same options: the positions come back bit for bit.
    back = ovrel.convert(mdd, ours / "back.pc2", **options)
    run_cli(ovrel_convert, *flags, "-o", str(theirs / "back.pc2"), str(theirs / "shot.mdd"))
    assert (ours / "back.pc2").read_bytes() == (theirs / "back.pc2").read_bytes()
    np.testing.assert_array_equal(bits(ovrel.read(back).positions), bits(positions))
    assert sorted(os.listdir(ours)) == ["back.pc2", "shot.mdd"]


def test_output_beside_the_input_by_default(tmp_path):
    src = tmp_path / "a.PC2"
    src.write_bytes(pc2_bytes(special_positions(1, 2)))
    assert ovrel.convert(src) == str(tmp_path / "a.mdd")
    assert (tmp_path / "a.mdd").exists()


def test_an_existing_output_is_kept_unless_overwrite_as_the_command_line(tmp_path, ovrel_convert):
    src = tmp_path / "n.pc2"
    src.write_bytes(pc2_bytes(special_positions(1, 2)))
    dst = tmp_path / "n.mdd"
    dst.write_bytes(b"keep")
    expected = cli_reason(ovrel_convert, str(src), "-o", str(dst))
    for keywords in ({}, {"overwrite": False}):
        with pytest.raises(FileExistsError) as raised:
            ovrel.convert(src, dst, **keywords)
        # The command line's reason names the output as the exception does,
        # with the keyword where the command line names its flags.
        python_words = expected.replace("(use --overwrite or -f to replace it)", "(overwrite=True replaces it)")
        assert python_words != expected
        assert f"cannot write {raised.value.filename}: {raised.value.strerror}" == python_words
        assert raised.value.filename == str(dst)
        assert dst.read_bytes() == b"keep"
    ovrel.convert(src, dst, overwrite=True)
    assert dst.read_bytes()[:8] == struct.pack(">II", 1, 2)


def test_failed_write_leaves_the_target_and_no_temporary_file(tmp_path):
    src = tmp_path / "w.pc2"
    src.write_bytes(pc2_bytes(special_positions(2, 2)))
    with pytest.raises(OSError) as raised:
        ovrel.convert(src, tmp_path / "missing" / "w.mdd")
    assert "No such file or directory" in raised.value.strerror
    with pytest.raises(OSError, match="it is the input itself"):
        ovrel.convert(src, src)
    assert sorted(os.listdir(tmp_path)) == ["w.pc2"]


def test_uneven_mdd_times_warn_as_the_command_line(tmp_path):
    times = struct.pack(">3f", 0.0, 1.0, 5.0)
    src = tmp_path / "u.mdd"
    src.write_bytes(struct.pack(">II", 3, 1) + times + bytes(36))
    with pytest.warns(RuntimeWarning, match="not evenly spaced"):
        ovrel.convert(src)
    even = tmp_path / "e.mdd"
    even.write_bytes(struct.pack(">II", 3, 1) + struct.pack(">3f", 0.0, 1.0, 2.0) + bytes(36))
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        ovrel.convert(even)


# keyword values of the wrong type, refused before anything is read or written
BAD_OPTIONS = [
    ({"fps": "24"}, TypeError, "^fps: expected a number"),
    ({"fps": True}, TypeError, "^fps: expected a number"),
    ({"rate": 1j}, TypeError, "^rate: expected a number"),
    ({"scale": "0.01"}, TypeError, "^scale: expected a number"),
    ({"swap_yz": 0}, TypeError, "^swap_yz: expected True or False"),
    ({"invert_x": "yes"}, TypeError, "^invert_x: expected True or False"),
    ({"overwrite": None}, TypeError, "^overwrite: expected True or False"),
    ({"sync": 1}, TypeError, "^sync: expected True or False"),
    ({"from_package": 3}, TypeError, "^from_package: expected a str"),
    ({"to_axes": b"z-up-right"}, TypeError, "^to_axes: expected a str"),
    ({"input_format": ["pc2"]}, TypeError, "^input_format: expected a str"),
    ({"samples": 5}, TypeError, "^samples: expected a str or a slice"),
    ({"samples": slice(0.5, 2)}, TypeError, "^samples: slice indices must be integers"),
    ({"samples": slice(True, 2)}, TypeError, "^samples: slice indices must be integers"),
    ({"invert_w": True}, TypeError, "unexpected keyword argument 'invert_w'"),
    ({"no_sync": True}, TypeError, "unexpected keyword argument 'no_sync'"),
]
@pytest.mark.parametrize("options,exception,message", BAD_OPTIONS,
                         ids=[repr(o) for o, _, _ in BAD_OPTIONS])
def test_bad_options_are_refused_naming_the_keyword(tmp_path, options, exception, message):
    src = tmp_path / "f.pc2"
    src.write_bytes(pc2_bytes(special_positions(1, 1)))
    with pytest.raises(exception, match=message):
        ovrel.convert(src, **options)
    assert sorted(os.listdir(tmp_path)) == ["f.pc2"]


def test_numpy_bools_and_numbers_are_taken_as_options(tmp_path, ovrel_convert):
    src = tmp_path / "k.pc2"
    src.write_bytes(pc2_bytes(special_positions(3, 2), sample_rate=2.0))
    ours = ovrel.convert(src, tmp_path / "ours.mdd", swap_yz=np.bool_(False), fps=np.float32(30))
    run_cli(ovrel_convert, "--no-swap-yz", "--fps", "30", "-o", str(tmp_path / "theirs.mdd"), str(src))
    assert ours == str(tmp_path / "ours.mdd")
    assert (tmp_path / "ours.mdd").read_bytes() == (tmp_path / "theirs.mdd").read_bytes()


def test_standard_output_is_refused(tmp_path):
    src = tmp_path / "s.pc2"
    src.write_bytes(pc2_bytes(special_positions(1, 1)))
    with pytest.raises(ValueError, match="^dst: standard output"):
        ovrel.convert(src, "-")
