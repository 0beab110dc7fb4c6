"""ovrel.open: the header without the positions, reads of sample ranges by
position in both formats, the bounds by Python's slice rules, closing."""

import threading

import numpy as np
import pytest

import ovrel
from conftest import bits, mdd_bytes, pc2_bytes, special_positions

SAMPLES, POINTS = 7, 5
POSITIONS = special_positions(SAMPLES, POINTS)
TIMES = (np.arange(SAMPLES, dtype=np.float32) * 0.25 + 3).astype(np.float32)


@pytest.fixture(params=["pc2", "mdd"])
def cache_file(request, write):
    if request.param == "pc2":
        return write("r.pc2", pc2_bytes(POSITIONS, start_frame=3.0, sample_rate=0.25) + b"trailing")
    return write("r.mdd", mdd_bytes(POSITIONS, TIMES))


def test_header_without_the_positions(cache_file):
    with ovrel.open(cache_file) as reader:
        assert (reader.num_samples, reader.num_points, len(reader)) == (SAMPLES, POINTS, SAMPLES)
        assert reader.info == ovrel.info(cache_file)
        assert reader.path == cache_file and not reader.closed
        if reader.format == "pc2":
            assert (reader.start_frame, reader.sample_rate, reader.times) == (3.0, 0.25, None)
        else:
            assert reader.start_frame is None and reader.sample_rate is None
            np.testing.assert_array_equal(bits(reader.times), bits(TIMES))
    assert reader.closed


# (start, stop) and the samples Python's slicing gives for them: inside the
# cache, negative, empty, and beyond either end (clamped, as a slice is).
RANGES = [(None, None), (0, SAMPLES), (2, 5), (6, 7), (3, 3), (0, 0), (SAMPLES, SAMPLES),
          (-1, None), (-3, -1), (None, 4), (-SAMPLES, 2), (np.int64(1), np.uint8(4)),
          (5, SAMPLES + 1), (0, 2**40), (SAMPLES + 1, None), (SAMPLES + 1, SAMPLES + 5),
          (-SAMPLES - 1, None), (-2**40, 3), (None, -9), (5, 2), (-1, -2), (4, -5)]


@pytest.mark.parametrize("start,stop", RANGES, ids=[f"{a}:{b}" for a, b in RANGES])
def test_read_gives_the_samples_of_the_slice(cache_file, start, stop):
    with ovrel.open(cache_file) as reader:
        got = reader.read(start, stop)
    expected = POSITIONS[start:stop]
    assert got.dtype == np.float32 and got.shape == expected.shape
    np.testing.assert_array_equal(bits(got), bits(expected))


def test_blocks_of_a_fixed_size_end_with_the_shorter_rest(cache_file):
    # The loop of docs/python.md: the last block has the samples there are.
    with ovrel.open(cache_file) as reader:
        blocks = [reader.read(first, first + 3) for first in range(0, len(reader), 3)]
    assert [len(block) for block in blocks] == [3, 3, 1]
    np.testing.assert_array_equal(bits(np.concatenate(blocks)), bits(POSITIONS))


# (start, stop), exception, message
BAD_RANGES = [
    ((1.0, None), TypeError, r"^start: expected an integer or None, got 1.0$"),
    ((None, "3"), TypeError, r"^stop: expected an integer or None"),
    ((None, 2.5), TypeError, r"^stop: expected an integer or None, got 2.5$"),
]


@pytest.mark.parametrize("bounds,exception,message", BAD_RANGES, ids=[str(b) for b, _, _ in BAD_RANGES])
def test_bad_ranges_name_the_argument(cache_file, bounds, exception, message):
    with ovrel.open(cache_file) as reader:
        with pytest.raises(exception, match=message):
            reader.read(*bounds)
        # The reader still works after a refused range.
        np.testing.assert_array_equal(bits(reader.read(1, 2)), bits(POSITIONS[1:2]))


def test_closed_reader_refuses_reads(cache_file):
    reader = ovrel.open(cache_file)
    reader.close()
    reader.close()
    with pytest.raises(ValueError, match="closed"):
        reader.read(0, 1)


def test_file_cut_after_opening_is_a_format_error(cache_file):
    with ovrel.open(cache_file) as reader:
        with open(cache_file, "r+b") as f:
            f.truncate(reader.info["described_bytes"] - 12 * POINTS - 1)
        np.testing.assert_array_equal(bits(reader.read(0, 2)), bits(POSITIONS[:2]))
        with pytest.raises(ovrel.FormatError, match="^truncated: the header describes "):
            reader.read(SAMPLES - 1)


def test_empty_ranges_of_pointless_caches(write):
    path = write("e.pc2", pc2_bytes(np.zeros((4, 0, 3), dtype=np.float32)))
    with ovrel.open(path) as reader:
        assert reader.read(1, 3).shape == (2, 0, 3)


def test_one_reader_shared_by_threads(write):
    positions = special_positions(64, 300)
    path = write("t.pc2", pc2_bytes(positions))
    failures = []
    with ovrel.open(path) as reader:
        def worker(offset):
            for first in range(offset, 64, 4):
                got = reader.read(first, first + 1)
                if not np.array_equal(bits(got), bits(positions[first:first + 1])):
                    failures.append(first)

        threads = [threading.Thread(target=worker, args=(i,)) for i in range(4)]
        for thread in threads:
            thread.start()
        for thread in threads:
            thread.join()
    assert failures == []


# keys and the samples numpy's own slicing of the positions gives for them
KEYS = [slice(None), slice(2, 5), slice(5, 100), slice(-3, None), slice(None, None, 2),
        slice(None, None, -1), slice(6, 1, -2), slice(4, 2), slice(100, 200), slice(-100, 2),
        -1, 0, 6, -7, np.int32(3)]


@pytest.mark.parametrize("key", KEYS, ids=[repr(k) for k in KEYS])
def test_a_reader_slices_as_numpy_does(cache_file, key):
    with ovrel.open(cache_file) as reader:
        got = reader[key]
    expected = POSITIONS[key]
    assert got.dtype == np.float32 and got.shape == expected.shape
    np.testing.assert_array_equal(bits(got), bits(expected))


@pytest.mark.parametrize("key,exception", [(7, IndexError), (-8, IndexError), (1.0, TypeError),
                                           ("1", TypeError), ((1, 2), TypeError)])
def test_bad_indices(cache_file, key, exception):
    with ovrel.open(cache_file) as reader:
        with pytest.raises(exception):
            reader[key]


def test_a_pipe_is_refused_at_open(tmp_path):
    import errno
    import os
    fifo = tmp_path / "p.pc2"
    os.mkfifo(fifo)
    # No writer: opening the FIFO itself would wait for ever.
    with pytest.raises(OSError) as raised:
        ovrel.open(fifo)
    assert raised.value.errno == errno.ESPIPE and raised.value.filename == str(fifo)
    assert "needs a regular file" in raised.value.strerror


def test_a_file_cut_after_opening_is_named_with_its_size_now(write):
    path = write("cut.pc2", pc2_bytes(POSITIONS))
    with ovrel.open(path) as reader:
        with open(path, "r+b") as f:
            f.truncate(40)
        # The read starts beyond the end: the message gives the file's size, not the offset.
        with pytest.raises(ovrel.FormatError) as raised:
            reader.read(SAMPLES - 1)
    described = f"{reader.info.described_bytes:,}"
    assert str(raised.value) == (f"truncated: the header describes {described} bytes, the file has 40 now "
                                 "(it was cut after it was opened)")
