"""ovrel.write_pc2 and ovrel.write_mdd: the bytes ovrel-convert writes for the
same data, the array-likes taken and refused, all or nothing on failure."""

import errno
import os
import subprocess
import sys

import numpy as np
import pytest

import ovrel
from conftest import bits, mdd_bytes, pc2_bytes, special_positions

POSITIONS = special_positions(4, 6)


def run_cli(ovrel_convert, *args):
    run = subprocess.run([ovrel_convert, "-q", "--no-swap-yz", *args], capture_output=True, text=True)
    assert run.returncode == 0, run.stderr


@pytest.mark.parametrize("fps", [None, 24.0, 29.97])
def test_write_mdd_writes_what_the_command_line_writes(tmp_path, ovrel_convert, fps):
    start, rate = 3.0, 0.25
    src = tmp_path / "s.pc2"
    src.write_bytes(pc2_bytes(POSITIONS, start_frame=start, sample_rate=rate))
    flags = [] if fps is None else ["--fps", repr(fps)]
    run_cli(ovrel_convert, *flags, "-o", str(tmp_path / "cli.mdd"), str(src))
    # The command line's times, computed here in double and rounded once:
    # i / rate + start frames, or (start + i * rate) / fps seconds.
    i = np.arange(len(POSITIONS), dtype=np.float64)
    times = (i / rate + start) if fps is None else (start + i * rate) / fps
    ovrel.write_mdd(tmp_path / "ours.mdd", POSITIONS, times.astype(np.float32))
    assert (tmp_path / "ours.mdd").read_bytes() == (tmp_path / "cli.mdd").read_bytes()


def test_write_pc2_writes_what_the_command_line_writes(tmp_path, ovrel_convert):
    src = tmp_path / "s.mdd"
    src.write_bytes(mdd_bytes(POSITIONS, [0.0, 0.5, 1.0, 1.5]))
    run_cli(ovrel_convert, "-o", str(tmp_path / "cli.pc2"), str(src))
    # PC2 from MDD: start frame = time 0, sample rate = 1 / (time 1 - time 0).
    ovrel.write_pc2(tmp_path / "ours.pc2", POSITIONS, start_frame=0.0, sample_rate=2.0)
    assert (tmp_path / "ours.pc2").read_bytes() == (tmp_path / "cli.pc2").read_bytes()
    assert (tmp_path / "ours.pc2").read_bytes() == pc2_bytes(POSITIONS, 0.0, 2.0)


def test_round_trips_keep_every_bit(tmp_path):
    times = np.array([-0.0, 1e-45, 2.5, 1e30], dtype=np.float32)
    ovrel.write_mdd(tmp_path / "a.mdd", POSITIONS, times)
    back = ovrel.read(tmp_path / "a.mdd")
    np.testing.assert_array_equal(bits(back.positions), bits(POSITIONS))
    np.testing.assert_array_equal(bits(back.times), bits(times))
    ovrel.write_pc2(tmp_path / "a.pc2", back.positions, -0.0, 1e-45)
    again = ovrel.read(tmp_path / "a.pc2")
    np.testing.assert_array_equal(bits(again.positions), bits(POSITIONS))
    assert bits([again.start_frame, again.sample_rate]).tolist() == [0x80000000, 0x00000001]


# array-likes that hold the same numbers as POSITIONS in other forms
SAME_NUMBERS = {
    "list": lambda p: p.astype(np.float64).tolist(),
    "float64": lambda p: p.astype(np.float64),
    "big-endian": lambda p: p.astype(">f4"),
    "strided": lambda p: np.repeat(p, 2, axis=1)[:, ::2],
    "fortran": lambda p: np.asfortranarray(p),
    "readonly": lambda p: np.frombuffer(p.tobytes(), dtype=np.float32).reshape(p.shape),
}


@pytest.mark.parametrize("form", SAME_NUMBERS, ids=list(SAME_NUMBERS))
def test_array_likes_are_written_as_their_float32_values(tmp_path, form):
    finite = np.where(np.isfinite(POSITIONS), POSITIONS, np.float32(7)).astype(np.float32)
    ovrel.write_pc2(tmp_path / "f.pc2", SAME_NUMBERS[form](finite))
    assert (tmp_path / "f.pc2").read_bytes() == pc2_bytes(finite)


def test_integers_become_their_nearest_float32(tmp_path):
    ints = np.arange(2 * 3 * 3, dtype=np.int64).reshape(2, 3, 3) * 1000003
    ovrel.write_mdd(tmp_path / "i.mdd", ints, range(2))
    np.testing.assert_array_equal(ovrel.read(tmp_path / "i.mdd").positions, ints.astype(np.float32))


GOOD = np.zeros((2, 3, 3), dtype=np.float32)
# write_pc2 keywords, exception, message
BAD_PC2 = [
    ({"positions": np.zeros((2, 3))}, ValueError, r"^positions: expected shape \(samples, points, 3\), got shape \(2, 3\)$"),
    ({"positions": np.zeros((2, 3, 3, 1))}, ValueError, r"^positions: expected shape .* got shape \(2, 3, 3, 1\)$"),
    ({"positions": np.zeros((2, 3, 2))}, ValueError, r"^positions: expected shape .* got shape \(2, 3, 2\)$"),
    ({"positions": 5.0}, ValueError, r"^positions: expected shape"),
    ({"positions": np.zeros((2, 3, 3), dtype=object)}, ValueError, "^positions: expected numbers, got an array of dtype object$"),
    ({"positions": [[[1, 2, 3]], [[4, 5]]]}, ValueError, "^positions: "),
    ({"positions": np.zeros((2, 3, 3), dtype=bool)}, ValueError, "^positions: expected numbers, got .* bool$"),
    ({"positions": np.zeros((2, 3, 3), dtype=complex)}, ValueError, "^positions: expected numbers, got .* complex128$"),
    ({"positions": np.full((2, 3, 3), "1")}, ValueError, "^positions: expected numbers"),
    ({"positions": np.full((1, 2, 3), 1e39)}, ValueError, r"^positions: 1e\+39 at index \(0, 0, 0\) is beyond the float32 range$"),
    ({"start_frame": float("nan")}, ValueError, "^start_frame: must be finite, got nan$"),
    ({"start_frame": float("-inf")}, ValueError, "^start_frame: must be finite"),
    ({"sample_rate": float("inf")}, ValueError, "^sample_rate: must be finite, got inf$"),
    ({"sample_rate": 1e300}, ValueError, "^sample_rate: 1e\\+300 is beyond the float32 range$"),
    ({"sample_rate": "25"}, TypeError, "^sample_rate: expected a number, got '25'$"),
    ({"start_frame": None}, TypeError, "^start_frame: expected a number"),
    ({"start_frame": 1j}, TypeError, "^start_frame: expected a number"),
]
# write_mdd keywords, exception, message
BAD_MDD = [
    ({"positions": np.zeros((3,))}, ValueError, r"^positions: expected shape \(samples, points, 3\), got shape \(3,\)$"),
    ({"positions": np.zeros((2, 3, 4))}, ValueError, r"^positions: expected shape"),
    ({"times": [0.0]}, ValueError, "^times: expected 2 times, one per sample, got 1$"),
    ({"times": [0.0, 1.0, 2.0]}, ValueError, "^times: expected 2 times, one per sample, got 3$"),
    ({"times": [[0.0, 1.0]]}, ValueError, r"^times: expected shape \(samples,\), got shape \(1, 2\)$"),
    ({"times": 0.0}, ValueError, r"^times: expected shape \(samples,\), got shape \(\)$"),
    ({"times": [0.0, float("nan")]}, ValueError, "^times: must be finite, got nan at index 1$"),
    ({"times": [float("inf"), 0.0]}, ValueError, "^times: must be finite, got inf at index 0$"),
    ({"times": [0.0, 1e39]}, ValueError, r"^times: 1e\+39 at index \(1,\) is beyond the float32 range$"),
    ({"times": ["0", "1"]}, ValueError, "^times: expected numbers"),
    ({"times": [0, None]}, ValueError, "^times: expected numbers, got an array of dtype object$"),
]


@pytest.mark.parametrize("function,arguments,exception,message",
                         [(ovrel.write_pc2, a, e, m) for a, e, m in BAD_PC2]
                         + [(ovrel.write_mdd, a, e, m) for a, e, m in BAD_MDD],
                         ids=[f"pc2-{i}" for i in range(len(BAD_PC2))] + [f"mdd-{i}" for i in range(len(BAD_MDD))])
def test_bad_arguments_name_the_argument_and_write_nothing(tmp_path, function, arguments, exception, message):
    keywords = {"positions": GOOD}
    if function is ovrel.write_mdd:
        keywords["times"] = [0.0, 1.0]
    keywords.update(arguments)
    with pytest.raises(exception, match=message):
        function(tmp_path / "out", **keywords)
    assert os.listdir(tmp_path) == []


@pytest.mark.parametrize("function,extra", [(ovrel.write_pc2, ()), (ovrel.write_mdd, ([0.0, 1.0],))])
def test_system_failures_are_oserror_with_errno_and_filename(tmp_path, function, extra):
    path = str(tmp_path / "missing" / "out")
    with pytest.raises(FileNotFoundError) as raised:
        function(path, GOOD, *extra)
    assert (raised.value.errno, raised.value.filename) == (errno.ENOENT, path)
    with pytest.raises(OSError) as raised:
        function("/dev/full", GOOD, *extra)
    assert (raised.value.errno, raised.value.filename) == (errno.ENOSPC, "/dev/full")


@pytest.mark.parametrize("name", ["write_pc2", "write_mdd"])
def test_a_failed_write_keeps_the_old_file_and_leaves_no_temporary(tmp_path, name):
    # A file size limit makes the write fail part way (EFBIG), in a child
    # process so that the limit stays there.
    target = tmp_path / "kept"
    target.write_bytes(b"old contents")
    script = f"""
import resource, signal, sys, numpy as np, ovrel
signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
resource.setrlimit(resource.RLIMIT_FSIZE, (1 << 16, 1 << 16))
positions = np.ones((64, 1000, 3), dtype=np.float32)
extra = (np.arange(64),) if {name!r} == "write_mdd" else ()
try:
    ovrel.{name}({str(target)!r}, positions, *extra, overwrite=True)
except OSError as error:
    print(error.errno, error.filename)
"""
    run = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True, timeout=60)
    assert run.returncode == 0, run.stderr
    assert run.stdout.split() == [str(errno.EFBIG), str(target)]
    assert target.read_bytes() == b"old contents"
    assert os.listdir(tmp_path) == ["kept"]
