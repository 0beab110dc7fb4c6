"""ovrel.read and ovrel.info: bit-exact positions, header bit patterns, the
array owning the library's block, the failures and their reasons."""

import errno
import os
import struct
import sys
import threading
import time

import numpy as np
import pytest

import ovrel
from conftest import bits, cli_reason, mdd_bytes, pc2_bytes, special_positions


@pytest.mark.parametrize("samples,points", [(1, 1), (3, 5), (17, 101), (0, 4), (4, 0)])
def test_read_gives_every_bit(write, samples, points):
    positions = special_positions(samples, points)
    path = write("a.pc2", pc2_bytes(positions, start_frame=-0.0, sample_rate=24.0))
    cache = ovrel.read(path)
    assert cache.format == "pc2"
    assert cache.positions.dtype == np.float32
    assert cache.positions.shape == (samples, points, 3)
    assert (cache.num_samples, cache.num_points) == (samples, points)
    np.testing.assert_array_equal(bits(cache.positions), bits(positions))
    assert struct.pack("<f", cache.start_frame) == struct.pack("<f", -0.0)
    assert cache.sample_rate == 24.0
    assert cache.times is None


@pytest.mark.parametrize("pattern", [0x7FC00001, 0xFF800000, 0x80000000, 0x00000000, 0x00000001])
def test_header_floats_keep_their_bit_patterns(write, pattern):
    path = write("h.pc2", pc2_bytes(np.zeros((2, 1, 3)), start_frame=pattern, sample_rate=pattern))
    cache = ovrel.read(path)
    # Python floats are doubles; back to single precision they give the pattern
    # (a NaN keeps its payload through float -> double -> float on x86-64).
    for value in (cache.start_frame, cache.sample_rate):
        assert struct.unpack("<I", struct.pack("<f", value))[0] == pattern
    assert ovrel.info(path)["start_frame"] is not None


def test_positions_own_the_library_block_without_a_copy(write):
    path = write("o.pc2", pc2_bytes(special_positions(8, 9)))
    cache = ovrel.read(path)
    array = cache.positions
    assert not array.flags.owndata
    assert type(array.base).__name__ == "PyCapsule"
    assert array.flags.c_contiguous and array.flags.writeable
    address = array.__array_interface__["data"][0]
    view = array[2:5]
    del cache
    # The block lives as long as any view of it, at the same address.
    assert array.__array_interface__["data"][0] == address
    assert view.__array_interface__["data"][0] == address + 2 * 9 * 12
    np.testing.assert_array_equal(bits(view), bits(special_positions(8, 9)[2:5]))


def test_info_describes_without_reading_positions(write):
    positions = special_positions(3, 4)
    full = pc2_bytes(positions, start_frame=5.0, sample_rate=0.5)
    # Cut short: info still describes it and says how much is missing.
    path = write("i.pc2", full[:-12])
    header = ovrel.info(path)
    assert isinstance(header, ovrel.Info)
    assert (header.format, header.num_samples, header.described_bytes) == ("pc2", 3, 176)
    # Read by name too, as the dict it was: header["num_points"], dict(header).
    assert header["num_points"] == header.num_points == 4
    assert dict(header) == {
        "format": "pc2", "num_samples": 3, "num_points": 4, "start_frame": 5.0,
        "sample_rate": 0.5, "version": 1, "header_bytes": 32, "time_bytes": 0,
        "position_bytes": 144, "described_bytes": 176, "file_bytes": 164,
    }
    mdd = write("i.mdd", struct.pack(">II", 2, 3) + bytes(8 + 72))
    header = ovrel.info(mdd)
    assert (header["format"], header["num_samples"], header["num_points"]) == ("mdd", 2, 3)
    assert (header["time_bytes"], header["described_bytes"]) == (8, 88)
    assert header["start_frame"] is None and header["sample_rate"] is None


def test_info_counts_beyond_64_bits(write):
    # 2^32-1 samples of 2^32-1 points: 12 * (2^32-1)^2 + 32 bytes, an exact int.
    path = write("huge.pc2", b"POINTCACHE2\0" + struct.pack("<IIffI", 1, 0xFFFFFFFF, 0, 1, 0xFFFFFFFF))
    assert ovrel.info(path)["described_bytes"] == 12 * 0xFFFFFFFF ** 2 + 32


GOOD = pc2_bytes(special_positions(2, 3))
GOOD_MDD = mdd_bytes(special_positions(2, 3), [0.0, 1.0])

# name, file bytes: every reason must be the one ovrel-convert prints.
BAD_FILES = [
    ("truncated.pc2", GOOD[:-1]),
    ("no_positions.pc2", GOOD[:32]),
    ("short_header.pc2", GOOD[:22]),
    ("tiny.pc2", GOOD[:14]),
    ("empty.pc2", b""),
    ("signature.pc2", b"POINTCACHE3\0" + GOOD[12:]),
    ("version.pc2", GOOD[:12] + struct.pack("<I", 2) + GOOD[16:]),
    ("truncated.mdd", GOOD_MDD[:-1]),
    ("in_times.mdd", GOOD_MDD[:12]),
    ("short_header.mdd", GOOD_MDD[:5]),
    ("empty.mdd", b""),
    ("not_mdd_by_name.cache", GOOD_MDD),
]


@pytest.mark.parametrize("name,data", BAD_FILES, ids=[name for name, _ in BAD_FILES])
def test_bad_files_give_the_command_line_reason(write, ovrel_convert, name, data):
    path = write(name, data)
    expected = cli_reason(ovrel_convert, path, "-o", path + ".out")
    for call in (ovrel.read, ovrel.open, ovrel.convert):
        with pytest.raises(ovrel.FormatError) as raised:
            call(path)
        assert str(raised.value) == expected
        assert isinstance(raised.value, ValueError)
    assert not os.path.exists(path + ".out")


@pytest.mark.parametrize("samples,points", [(1, 1), (4, 7), (0, 3), (3, 0)])
def test_mdd_read_gives_every_bit_of_times_and_positions(write, samples, points):
    positions = special_positions(samples, points)
    # Times with bit patterns of their own: -0, a NaN with payload, a subnormal.
    times = np.resize(np.array([0x80000000, 0x7FC00123, 0x00000001, 0x41C80000], dtype=np.uint32),
                      samples).view(np.float32)
    path = write("m.MDD", mdd_bytes(positions, times))
    cache = ovrel.read(path)
    assert cache.format == "mdd"
    assert cache.positions.shape == (samples, points, 3)
    np.testing.assert_array_equal(bits(cache.positions), bits(positions))
    assert cache.times.dtype == np.float32 and cache.times.shape == (samples,)
    np.testing.assert_array_equal(bits(cache.times), bits(times))
    assert cache.start_frame is None and cache.sample_rate is None
    if samples and points:
        assert type(cache.positions.base).__name__ == "PyCapsule"


@pytest.mark.parametrize("call", [ovrel.read, ovrel.info, ovrel.open, ovrel.convert])
@pytest.mark.parametrize("kind,code,exception", [
    ("missing", errno.ENOENT, FileNotFoundError),
    ("directory", errno.EISDIR, IsADirectoryError),
])
def test_system_failures_are_oserror_with_errno_and_filename(tmp_path, call, kind, code, exception):
    path = str(tmp_path / "nothing.pc2") if kind == "missing" else str(tmp_path)
    with pytest.raises(exception) as raised:
        call(path)
    assert raised.value.errno == code
    assert raised.value.filename == path
    assert raised.value.strerror == os.strerror(code)


@pytest.mark.skipif(os.geteuid() == 0, reason="root reads files without read permission")
def test_unreadable_file_is_permission_error(write):
    path = write("locked.pc2", GOOD)
    os.chmod(path, 0)
    with pytest.raises(PermissionError) as raised:
        ovrel.read(path)
    assert raised.value.errno == errno.EACCES


def test_paths_may_be_pathlike(tmp_path):
    path = tmp_path / "p.pc2"
    path.write_bytes(GOOD)
    assert ovrel.read(path).positions.shape == (2, 2 * 0 + 3, 3)
    assert ovrel.info(path)["num_points"] == 3


def test_info_releases_the_interpreter_lock(tmp_path):
    # info() on a FIFO blocks until the writer thread below has written the
    # header; that thread needs the interpreter lock to write, so the call
    # only returns when info() gave the lock up while it waited. Holding it
    # would deadlock: the subprocess and its timeout turn that into a failure.
    script = f"""
import os, threading, ovrel
fifo = {str(tmp_path / 'pipe.pc2')!r}
os.mkfifo(fifo)
def feed():
    with open(fifo, "wb") as out:
        out.write({GOOD!r})
threading.Thread(target=feed, daemon=True).start()
print(ovrel.info(fifo)["num_points"])
"""
    import subprocess
    run = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True, timeout=60)
    assert run.returncode == 0, run.stderr
    assert run.stdout.strip() == "3"


def test_read_lets_other_threads_run(tmp_path):
    # A 192 MiB read in another thread, several times over: this thread keeps
    # ticking meanwhile. Were the lock held, its longest pause would be a whole
    # read; released, it is the interpreter's switch interval (5 ms). The
    # bound is a fraction of the shortest read, so a slow machine slows both.
    positions = np.ones((64, 1 << 20, 3), dtype=np.float32)
    path = tmp_path / "big.pc2"
    path.write_bytes(pc2_bytes(positions))
    del positions
    durations = []

    def reader():
        for _ in range(3):
            begin = time.perf_counter()
            cache = ovrel.read(path)
            durations.append(time.perf_counter() - begin)
            del cache

    thread = threading.Thread(target=reader)
    last = time.perf_counter()
    longest = 0.0
    thread.start()
    while thread.is_alive():
        now = time.perf_counter()
        longest = max(longest, now - last)
        last = now
    thread.join()
    assert len(durations) == 3
    assert longest < 0.5 * min(durations), (longest, durations)
