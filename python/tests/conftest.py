"""Fixtures for the ovrel module tests: PC2/MDD bytes written by the test, and
the ovrel-convert of the same build (OVREL_CONVERT, set by CTest)."""

import os
import shutil
import struct
import subprocess

import numpy as np
import pytest


def pc2_bytes(positions, start_frame=0.0, sample_rate=1.0, version=1):
    """A PC2 file: signature, version, points, start, rate, samples, then the
    little-endian floats. `positions` is (samples, points, 3); start_frame and
    sample_rate may be raw 32-bit patterns given as int."""
    positions = np.asarray(positions, dtype="<f4")
    samples, points, _ = positions.shape

    def f32(value):
        return struct.pack("<I", value) if isinstance(value, int) else struct.pack("<f", value)

    return (b"POINTCACHE2\0" + struct.pack("<II", version, points) + f32(start_frame)
            + f32(sample_rate) + struct.pack("<I", samples) + positions.tobytes())


def mdd_bytes(positions, times):
    """An MDD file: frame and point counts, the times, the positions, all
    big-endian. `positions` is (samples, points, 3), `times` one per sample."""
    positions = np.asarray(positions, dtype=">f4")
    samples, points, _ = positions.shape
    return (struct.pack(">II", samples, points) + np.asarray(times, dtype=">f4").tobytes()
            + positions.tobytes())


def bits(values):
    """Float32 values as their unsigned 32-bit patterns, for bit-exact comparison."""
    return np.asarray(values, dtype=np.float32).view(np.uint32)


# Special values: both zeros, infinities, NaNs with payloads and sign, the
# smallest subnormal, the largest finite value.
SPECIAL_BITS = np.array([0x00000000, 0x80000000, 0x7F800000, 0xFF800000, 0x7FC00000,
                         0x7F800001, 0xFFC12345, 0x7FBFFFFF, 0x00000001, 0x7F7FFFFF,
                         0x3F800000, 0xBF800000], dtype=np.uint32)


def special_positions(samples, points, scalable=False):
    """(samples, points, 3) float32 cycling through SPECIAL_BITS and counters.
    `scalable`: finite values beyond 1e30 in magnitude become 1.5, so that a
    scale of up to 1e8 keeps every finite value finite (a conversion refuses
    one that it would make infinite)."""
    count = samples * points * 3
    pattern = np.resize(SPECIAL_BITS, count)
    pattern[::5] = np.arange(0, count, 5, dtype=np.uint32) * 7919 + 0x3F000000
    values = pattern.view(np.float32).reshape(samples, points, 3)
    if scalable:
        with np.errstate(invalid="ignore"):
            values[np.isfinite(values) & (np.abs(values) > 1e30)] = 1.5
    return values


@pytest.fixture
def write(tmp_path):
    """write(name, data) -> path of a file in the test's temporary folder."""

    def _write(name, data):
        path = tmp_path / name
        path.write_bytes(data)
        return str(path)

    return _write


@pytest.fixture(scope="session")
def ovrel_convert():
    """Path of the ovrel-convert built beside the module."""
    path = os.environ.get("OVREL_CONVERT") or shutil.which("ovrel-convert")
    if not path or not os.access(path, os.X_OK):
        pytest.fail("OVREL_CONVERT must name the ovrel-convert of this build")
    return path


def cli_reason(ovrel_convert, *args):
    """The reason ovrel-convert prints for its single input: the text after
    "ovrel-convert: INPUT: " on stderr. Fails the test when it succeeds."""
    run = subprocess.run([ovrel_convert, "-q", *args], capture_output=True, text=True)
    assert run.returncode == 1, run.stderr
    line = run.stderr.strip().splitlines()[-1]
    prefix = f"ovrel-convert: {args[0]}: "
    assert line.startswith(prefix), line
    return line[len(prefix):]


# The command line's flags and the keywords of the Python module that stand
# for the same options: a refusal names the options in the caller's words.
_KEYWORD_OF_FLAG = {
    "--from-axes": "from_axes", "--to-axes": "to_axes", "--from": "from_package", "--to": "to_package",
    "--input-format": "input_format", "--output-format": "output_format", "--swap-yz": "swap_yz",
    "--no-swap-yz": "swap_yz", "--invert-x": "invert_x", "--invert-y": "invert_y", "--invert-z": "invert_z",
    "--fps": "fps", "--samples": "samples", "--rate": "rate", "--scale": "scale", "--overwrite": "overwrite",
    "--no-clobber": "overwrite", "--no-sync": "sync", "--quiet": "quiet",
}


def in_keywords(text):
    """A usage error of ovrel-convert as the Python module words it."""
    import re
    return re.sub(r"--[a-z-]+", lambda m: _KEYWORD_OF_FLAG.get(m.group(0), m.group(0)), text)
