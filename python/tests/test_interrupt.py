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


@pytest.fixture
def open_folder():
    """A folder an ordinary user can reach (pytest's own are root's, 0700)."""
    import shutil
    import tempfile

    folder = tempfile.mkdtemp(prefix="ovrel-nothreads-")
    yield __import__("pathlib").Path(folder)
    shutil.rmtree(folder, ignore_errors=True)


def test_no_thread_to_be_had_converts_on_the_calling_thread(open_folder):
    """A process that may start no thread (RLIMIT_NPROC 0, as nobody when
    run as root) still converts: the conversion's own thread and the OBJ
    sequence's workers are not needed, and nothing aborts the interpreter."""
    import resource
    import subprocess
    import sys

    import numpy as np

    from conftest import pc2_bytes

    positions = np.arange(2 * 500 * 3, dtype=np.float32).reshape(2, 500, 3)
    (open_folder / "a.pc2").write_bytes(pc2_bytes(positions))
    root = os.geteuid() == 0
    if root:
        os.chown(open_folder, 65534, 65534)
        os.chown(open_folder / "a.pc2", 65534, 65534)

    def limited():
        if root:
            os.setgroups([])
            os.setgid(65534)
            os.setuid(65534)
        resource.setrlimit(resource.RLIMIT_NPROC, (0, 0))

    script = (
        "import ovrel, threading\n"
        "try:\n"
        "    threading.Thread(target=print).start()\n"
        "    raise SystemExit(77)\n"
        "except RuntimeError:\n"
        "    pass\n"
        "ovrel.convert('a.pc2', 'f_%04d.obj')\n"
        "ovrel.convert('a.pc2', 'a.mdd')\n"
        "print('converted')\n"
    )
    import ovrel

    env = dict(os.environ, ASAN_OPTIONS="detect_leaks=0",
               PYTHONPATH=os.path.dirname(os.path.dirname(os.path.abspath(ovrel.__file__))))
    run = subprocess.run([sys.executable, "-c", script], cwd=open_folder, capture_output=True, text=True,
                         preexec_fn=limited, env=env)
    assert run.returncode == 0 and "converted" in run.stdout, (run.returncode, run.stderr)
    assert sorted(p.name for p in open_folder.glob("f_*.obj")) == ["f_0000.obj", "f_0001.obj"]
    assert (open_folder / "a.mdd").exists()
