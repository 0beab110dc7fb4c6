"""ovrel.write_pc2 and ovrel.write_mdd: the bytes ovrel-convert writes for the
same data, the array-likes taken and refused, all or nothing on failure."""

import errno
import os
import struct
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


WRITERS = {
    "write_pc2": lambda path, positions, **kw: ovrel.write_pc2(path, positions, **kw),
    "write_mdd": lambda path, positions, **kw: ovrel.write_mdd(path, positions, np.arange(len(positions)), **kw),
}


@pytest.mark.parametrize("name", sorted(WRITERS))
def test_an_existing_file_is_kept_unless_overwrite(tmp_path, name):
    target = tmp_path / "kept.pc2"
    target.write_bytes(b"old contents")
    for keywords in ({}, {"overwrite": False}):
        with pytest.raises(FileExistsError) as raised:
            WRITERS[name](target, POSITIONS, **keywords)
        assert raised.value.filename == str(target)
        assert target.read_bytes() == b"old contents"
    with pytest.raises(TypeError, match="^overwrite: expected True or False"):
        WRITERS[name](target, POSITIONS, overwrite=1)
    WRITERS[name](target, POSITIONS, overwrite=True)
    assert target.read_bytes() == (pc2_bytes(POSITIONS) if name == "write_pc2"
                                   else mdd_bytes(POSITIONS, np.arange(len(POSITIONS))))
    assert os.listdir(tmp_path) == ["kept.pc2"]


# every public call with a path argument, called with a NUL in that path
def _nul_calls(folder):
    victim = str(folder / "victim")
    cut = victim + "\0.pc2"
    return {
        "read": lambda: ovrel.read(cut),
        "info": lambda: ovrel.info(cut),
        "open": lambda: ovrel.open(cut),
        "check": lambda: ovrel.check(cut),
        "diff a": lambda: ovrel.diff(cut, victim),
        "diff b": lambda: ovrel.diff(victim, cut),
        "write_pc2": lambda: ovrel.write_pc2(cut, POSITIONS, overwrite=True),
        "write_mdd": lambda: ovrel.write_mdd(cut, POSITIONS, np.arange(4), overwrite=True),
        "write_pc2 bytes": lambda: ovrel.write_pc2(cut.encode(), POSITIONS, overwrite=True),
        "convert src": lambda: ovrel.convert(cut, str(folder / "out.mdd")),
        "convert dst": lambda: ovrel.convert(victim, victim + "\0.mdd", overwrite=True, input_format="pc2"),
        "convert_many paths": lambda: ovrel.convert_many([cut], folder / "out"),
        "convert_many out_dir": lambda: ovrel.convert_many([victim], str(folder) + "\0x"),
        "convert mesh": lambda: ovrel.convert(victim, str(folder / "o_%04d.obj"), input_format="pc2",
                                              mesh=victim + "\0.obj"),
        "convert match_mesh": lambda: ovrel.convert(victim, str(folder / "m.pc2"), input_format="pc2",
                                                    match_mesh=victim + "\0.obj"),
        "convert_many mesh": lambda: ovrel.convert_many([victim], folder / "out", input_format="pc2",
                                                        output_format="obj", mesh=victim + "\0.obj"),
    }


@pytest.mark.parametrize("call", sorted(_nul_calls(__import__("pathlib").Path("."))))
def test_a_path_with_a_nul_is_a_value_error(tmp_path, call):
    victim = tmp_path / "victim"
    victim.write_bytes(pc2_bytes(POSITIONS))
    with pytest.raises(ValueError, match="embedded null character"):
        _nul_calls(tmp_path)[call]()
    assert victim.read_bytes() == pc2_bytes(POSITIONS)
    assert os.listdir(tmp_path) == ["victim"]


def test_shapes_and_limits_are_checked_before_anything_is_written(tmp_path):
    target = tmp_path / "t.pc2"
    # A view of 2^32 samples: refused by its shape, nothing converted or written.
    huge = np.broadcast_to(np.float32(1), (2**32, 1, 3))
    with pytest.raises(ValueError, match="at most 4294967295 samples"):
        ovrel.write_pc2(target, huge)
    # 2^32-1 samples of 2^29 points: 12 * 2^61 bytes and more, beyond any file size.
    beyond = np.broadcast_to(np.uint8(1), (2**32 - 1, 2**29, 3))
    with pytest.raises(ValueError, match="beyond the largest file size"):
        ovrel.write_mdd(target, beyond, np.zeros(1))
    with pytest.raises(ValueError, match="beyond the largest file size"):
        ovrel.write_pc2(target, beyond)
    assert os.listdir(tmp_path) == []


def test_a_broadcast_array_is_written_in_pieces_without_a_full_copy(tmp_path):
    # 400 MB of float32 from a broadcast view of 3 float64 values, in a child
    # process whose address space cannot hold a float32 copy of the whole.
    target = tmp_path / "big.pc2"
    script = f"""
import resource, numpy as np, ovrel
samples, points = 100, 333334
row = np.array([1.5, -2.0, 3.25])
view = np.broadcast_to(row, (samples, points, 3))
with open("/proc/self/status") as status:
    size = next(int(l.split()[1]) * 1024 for l in status if l.startswith("VmSize:"))
resource.setrlimit(resource.RLIMIT_AS, (size + (200 << 20), resource.RLIM_INFINITY))
try:
    np.ones((samples, points, 3), dtype=np.float32)
    print("a full copy fits")
except MemoryError:
    pass
ovrel.write_pc2({str(target)!r}, view, overwrite=False)
print("written")
"""
    run = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True, timeout=120)
    assert run.returncode == 0, run.stderr
    assert run.stdout.split() == ["written"]
    with open(target, "rb") as f:
        head = f.read(32 + 24)
        f.seek(-12, 2)
        tail = f.read()
    assert os.path.getsize(target) == 32 + 100 * 333334 * 12
    expected = np.array([1.5, -2.0, 3.25], dtype="<f4").tobytes()
    assert head[32:44] == expected and tail == expected
    assert head[:32] == b"POINTCACHE2\0" + struct.pack("<IIffI", 1, 333334, 0.0, 1.0, 100)


def test_memory_that_runs_out_is_a_memory_error_and_keeps_the_target(tmp_path):
    # float64 positions are converted piece by piece: with no room for even
    # one piece the write fails with MemoryError, and the target is kept.
    target = tmp_path / "kept.pc2"
    target.write_bytes(b"old contents")
    script = f"""
import resource, numpy as np, ovrel
positions = np.ones((64, 100000, 3))
with open("/proc/self/status") as status:
    size = next(int(l.split()[1]) * 1024 for l in status if l.startswith("VmSize:"))
resource.setrlimit(resource.RLIMIT_AS, (size + (1 << 18), resource.RLIM_INFINITY))
try:
    ovrel.write_pc2({str(target)!r}, positions, overwrite=True)
    print("written")
except MemoryError:
    print("MemoryError")
"""
    run = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True, timeout=60)
    assert run.returncode == 0, run.stderr
    assert run.stdout.split() == ["MemoryError"]
    assert target.read_bytes() == b"old contents"
    assert os.listdir(tmp_path) == ["kept.pc2"]
