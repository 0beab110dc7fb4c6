"""Ctrl-C during ovrel.convert: KeyboardInterrupt within a fraction of a
second, from a large file and from a pipe that delivers nothing, and no
output left behind. Each run is a child process sent a real SIGINT."""

import os
import signal
import struct
import subprocess
import sys
import time

import pytest

CHILD = """
import sys, time, ovrel
src, dst = sys.argv[1], sys.argv[2]
print("ready", flush=True)
try:
    ovrel.convert(src, dst, sync=False)
    print("finished", time.monotonic(), flush=True)
except KeyboardInterrupt:
    print("interrupted", time.monotonic(), flush=True)
"""

# The longest a KeyboardInterrupt may take to arrive, in seconds.
PROMPT = 0.5


def interrupt(src, dst, feed=None):
    """Starts the child converting src to dst, calls feed() once it is
    converting (or waits a moment), sends SIGINT; returns (what the child
    printed, seconds from the signal to the KeyboardInterrupt)."""
    child = subprocess.Popen([sys.executable, "-c", CHILD, str(src), str(dst)], stdout=subprocess.PIPE,
                             stderr=subprocess.PIPE, text=True)
    try:
        assert child.stdout.readline().strip() == "ready"
        keep = feed() if feed else None
        time.sleep(0.4)
        sent = time.monotonic()
        child.send_signal(signal.SIGINT)
        out, err = child.communicate(timeout=30)
    finally:
        if child.poll() is None:
            child.kill()
            child.wait()
    del keep
    words = out.split()
    assert words and words[0] in ("interrupted", "finished"), (out, err)
    return words[0], float(words[1]) - sent


def test_a_large_file(tmp_path):
    # 4 GB of positions in a sparse file: far longer to convert than the wait.
    src = tmp_path / "large.pc2"
    points, samples = 1_000_000, 340
    with open(src, "wb") as f:
        f.write(b"POINTCACHE2\0" + struct.pack("<IIffI", 1, points, 0.0, 1.0, samples))
        f.truncate(32 + 12 * points * samples)
    outcome, seconds = interrupt(src, tmp_path / "out.mdd")
    assert outcome == "interrupted"
    assert seconds < PROMPT
    assert sorted(os.listdir(tmp_path)) == ["large.pc2"]


def test_a_pipe_that_delivers_nothing(tmp_path):
    fifo = tmp_path / "slow.pc2"
    os.mkfifo(fifo)

    def feed():
        # The header and one sample, then nothing: the child waits in read(2).
        writer = open(fifo, "wb", buffering=0)
        writer.write(b"POINTCACHE2\0" + struct.pack("<IIffI", 1, 1000, 0.0, 1.0, 1000) + bytes(12000))
        return writer

    outcome, seconds = interrupt(fifo, tmp_path / "out.mdd", feed)
    assert outcome == "interrupted"
    assert seconds < PROMPT
    assert sorted(os.listdir(tmp_path)) == ["slow.pc2"]
