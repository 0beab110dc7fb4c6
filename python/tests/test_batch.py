"""ovrel.convert_many on a Dask LocalCluster and in a local process pool: the
outputs of ovrel-convert, byte for byte, every bad input reported."""

import os
import struct
import subprocess

import numpy as np
import pytest

import ovrel
from conftest import pc2_bytes, special_positions
from conftest import in_keywords


def make_inputs(folder, count):
    """`count` inputs, PC2 and MDD of varied sizes; every 9th one is bad in
    one of several ways. Returns (paths, names of the bad ones)."""
    folder.mkdir()
    paths, bad = [], set()
    for i in range(count):
        positions = special_positions(1 + i % 5, 1 + (i * 7) % 23, scalable=True)
        data = pc2_bytes(positions, start_frame=float(i), sample_rate=0.5 + i % 3)
        name = f"c{i:03d}.pc2"
        if i % 9 == 4:
            kind = (i // 9) % 4
            if kind == 0:
                data = data[:-5]                                   # truncated
            elif kind == 1:
                data = b"NOTACACHE!!\0" + data[12:]                # signature
            elif kind == 2:
                data = data[:12] + struct.pack("<I", 3) + data[16:]  # version
            else:
                name = f"c{i:03d}.mdd"                             # MDD cut short
                data = struct.pack(">II", 4, 4) + bytes(20)
            bad.add(name)
        elif i % 6 == 1:
            # A good MDD: converted back to PC2.
            name = f"c{i:03d}.mdd"
            samples, points, _ = positions.shape
            data = (struct.pack(">II", samples, points)
                    + np.arange(samples, dtype=">f4").tobytes() + positions.astype(">f4").tobytes())
        (folder / name).write_bytes(data)
        paths.append(str(folder / name))
    missing = str(folder / "gone.pc2")
    paths.append(missing)
    bad.add("gone.pc2")
    return paths, bad


NAN_WARNING = " NaN or infinite, the first at sample "


def expected_by_command_line(ovrel_convert, paths, folder, flags):
    """Runs ovrel-convert on every path into `folder`; returns the reason it
    printed for each failed input."""
    folder.mkdir()
    run = subprocess.run([ovrel_convert, "-q", *flags, "-o", str(folder) + "/", *paths],
                         capture_output=True, text=True)
    assert run.returncode == 1
    reasons = {}
    for line in run.stderr.splitlines():
        _, path, reason = line.split(": ", 2)
        reasons[path] = reason
    return reasons


def check(results, paths, bad, reasons, ours, theirs):
    assert [r.path for r in results] == paths
    for result in results:
        name = os.path.basename(result.path)
        if name in bad:
            assert not result.ok and result.output is None, result
            expected = reasons[result.path]
            if name == "gone.pc2":
                # OSError's reason and file name; the command line's "cannot open: ..."
                assert expected == "cannot open: No such file or directory"
                assert result.message == f"No such file or directory: {result.path}"
            else:
                assert result.message == expected
        else:
            # The fixtures carry NaN on purpose: the one warning they give.
            assert result.ok and (result.message == "" or NAN_WARNING in result.message), result
            assert os.path.dirname(result.output) == str(ours)
            target = theirs / os.path.basename(result.output)
            with open(result.output, "rb") as mine:
                assert mine.read() == target.read_bytes(), result
    # Nothing else in the output folder: no temporary file, nothing for a bad input.
    assert sorted(os.listdir(ours)) == sorted(os.listdir(theirs))
    assert len(os.listdir(ours)) == len(paths) - len(bad)


def test_dask_local_cluster_of_four_worker_processes(tmp_path, ovrel_convert):
    distributed = pytest.importorskip("distributed")
    paths, bad = make_inputs(tmp_path / "in", 300)
    flags, options = ["--invert-x", "--fps", "25"], {"invert_x": True, "fps": 25}
    reasons = expected_by_command_line(ovrel_convert, paths, tmp_path / "theirs", flags)
    ours = tmp_path / "ours"
    ours.mkdir()
    with distributed.LocalCluster(n_workers=4, threads_per_worker=1, processes=True,
                                  dashboard_address=None) as cluster, \
            distributed.Client(cluster) as client:
        results = ovrel.convert_many(paths, ours, client=client, **options)
        # Batches of files, spread over the workers.
        assert len(client.scheduler_info()["workers"]) == 4
        # Tasks run again (as Dask re-runs a lost worker's) find their own
        # outputs: the same outcome, nothing "file exists".
        again = ovrel.convert_many(paths, ours, client=client, **options)
        assert [(r.ok, r.output, r.message if not r.ok else "") for r in again] == \
            [(r.ok, r.output, r.message if not r.ok else "") for r in results]
    check(results, paths, bad, reasons, ours, tmp_path / "theirs")
    assert sum(not r.ok for r in results) == len(bad) >= 30


# (flags, the same as keywords) for the local pool
POOL_OPTIONS = [
    ([], {}),
    (["--from", "blender", "--to", "houdini", "--fps", "24"],
     {"from_package": "blender", "to_package": "houdini", "fps": 24}),
    (["--from-axes", "y-up-left", "--to", "blender", "--samples", "::-1", "--scale", "100"],
     {"from_axes": "y-up-left", "to_package": "blender", "samples": slice(None, None, -1), "scale": 100}),
]


@pytest.mark.parametrize("flags,options", POOL_OPTIONS, ids=[" ".join(f) or "default" for f, _ in POOL_OPTIONS])
def test_local_process_pool(tmp_path, ovrel_convert, flags, options):
    paths, bad = make_inputs(tmp_path / "in", 40)
    reasons = expected_by_command_line(ovrel_convert, paths, tmp_path / "theirs", flags)
    ours = tmp_path / "ours"
    ours.mkdir()
    results = ovrel.convert_many(paths, ours, max_workers=3, **options)
    check(results, paths, bad, reasons, ours, tmp_path / "theirs")
    # The load hint of each output travels back with it, as convert gives it.
    good = next(r for r in results if r.ok)
    single = ovrel.convert(good.path, tmp_path / "single", **options)
    assert good.output.hint == single.hint
    assert (good.output.hint is None) == ("to_package" not in options)


def test_bad_options_are_refused_before_any_conversion(tmp_path, ovrel_convert):
    paths, _ = make_inputs(tmp_path / "in", 12)
    ours = tmp_path / "ours"
    ours.mkdir()
    # Any PC2 among the inputs needs a frame rate for Houdini, as the command line says.
    run = subprocess.run([ovrel_convert, "--from", "max", "--to", "houdini", "-o", str(ours), *paths],
                         capture_output=True, text=True)
    assert run.returncode == 2
    expected = run.stderr.splitlines()[0][len("ovrel-convert: "):]
    for client in (None, "not used: refused before"):
        with pytest.raises(ValueError) as raised:
            ovrel.convert_many(paths, ours, client=client, from_package="max", to_package="houdini")
        assert str(raised.value) == in_keywords(expected)
        with pytest.raises(ValueError, match="^samples and rate exclude each other$"):
            ovrel.convert_many(paths, ours, client=client, samples="1:", rate=2)
        with pytest.raises(TypeError, match="unexpected keyword argument 'invert'"):
            ovrel.convert_many(paths, ours, client=client, invert=True)
    with pytest.raises(ValueError, match="^from_package needs the other side"):
        ovrel.convert_many([], ours, from_package="max")
    assert os.listdir(ours) == []


def test_refusals_before_any_conversion(tmp_path):
    a = tmp_path / "a"
    b = tmp_path / "b"
    a.mkdir(), b.mkdir()
    for folder in (a, b):
        (folder / "x.pc2").write_bytes(pc2_bytes(special_positions(1, 1)))
    with pytest.raises(ValueError, match="write the same output"):
        ovrel.convert_many([a / "x.pc2", b / "x.pc2"], tmp_path)
    with pytest.raises(NotADirectoryError):
        ovrel.convert_many([a / "x.pc2"], a / "x.pc2")
    assert sorted(os.listdir(a)) == ["x.pc2"]
    assert ovrel.convert_many([], tmp_path) == []


# input names (all PC2 files with different contents) that lead to one output
COLLISIONS = [
    (["a.pc2", "a"], ("a.pc2", "a")),
    (["b.pc2", "b.PC2"], ("b.pc2", "b.PC2")),
    (["c.pc2", "x.pc2", "./c.pc2"], ("c.pc2", "./c.pc2")),
]


@pytest.mark.parametrize("names,pair", COLLISIONS, ids=[" ".join(n) for n, _ in COLLISIONS])
def test_inputs_that_lead_to_one_output_are_refused_up_front(tmp_path, monkeypatch, names, pair):
    monkeypatch.chdir(tmp_path)
    for i, name in enumerate(names):
        if not os.path.exists(name):
            data = pc2_bytes(special_positions(2, 1 + i))
            if name.endswith(".mdd"):
                data = struct.pack(">II", 2, 1) + bytes(8 + 24)
            (tmp_path / name).write_bytes(data)
    with pytest.raises(ValueError) as raised:
        ovrel.convert_many(names, "out")
    assert str(raised.value).startswith(f"paths: {pair[0]!r} and {pair[1]!r} write the same output ")
    assert not os.path.exists("out")


def test_gltf_inputs_of_one_name_are_refused_up_front(tmp_path):
    # Two glb files named alike in two folders into one folder: the outputs
    # are computed as convert computes them, before anything is converted.
    for folder in ("a", "b"):
        (tmp_path / folder).mkdir()
        (tmp_path / folder / "w.pc2").write_bytes(pc2_bytes(np.ones((2, 3, 3), dtype=np.float32)))
        ovrel.convert(tmp_path / folder / "w.pc2", tmp_path / folder / "w.glb", from_axes="y-up-right", fps=24)
    out = tmp_path / "out"
    with pytest.raises(ValueError, match="write the same output"):
        ovrel.convert_many([tmp_path / "a" / "w.glb", tmp_path / "b" / "w.glb"], out, fps=24)
    assert not out.exists()


def test_an_output_that_is_an_input_is_refused(tmp_path):
    out = tmp_path / "out"
    out.mkdir()
    (tmp_path / "x.pc2").write_bytes(pc2_bytes(special_positions(2, 2)))
    (out / "x.mdd").write_bytes(struct.pack(">II", 2, 2) + bytes(8 + 48))
    with pytest.raises(ValueError, match="which is the input"):
        ovrel.convert_many([tmp_path / "x.pc2", out / "x.mdd"], out, output_format="mdd")


def test_a_missing_out_dir_is_made_with_its_parents(tmp_path):
    (tmp_path / "x.pc2").write_bytes(pc2_bytes(special_positions(2, 2)))
    out = tmp_path / "new" / "deeper"
    results = ovrel.convert_many([tmp_path / "x.pc2"], out, max_workers=1)
    assert [r.ok for r in results] == [True]
    assert os.listdir(out) == ["x.mdd"]
    converted = results[0].output
    assert (converted.format, converted.samples) == ("mdd", 2)
    assert len(converted.warnings) == 1 and NAN_WARNING in converted.warnings[0]


def test_a_dead_worker_fails_only_the_input_it_held(tmp_path):
    # The worker that converts "slow.pc2" (a FIFO nobody writes) is killed;
    # every other input is converted, in the same or a fresh worker.
    paths = []
    for i in range(12):
        path = tmp_path / f"c{i:02d}.pc2"
        path.write_bytes(pc2_bytes(special_positions(2, 1 + i)))
        paths.append(str(path))
    fifo = tmp_path / "slow.pc2"
    os.mkfifo(fifo)
    paths.insert(3, str(fifo))
    out = tmp_path / "out"

    import threading
    import signal as signals

    def kill_the_reader_of_the_fifo():
        # Opening the FIFO for writing waits for its reader: the worker
        # converting it. That worker is the process with it open.
        with open(fifo, "wb"):
            for _ in range(500):
                for pid in filter(str.isdigit, os.listdir("/proc")):
                    if int(pid) == os.getpid():
                        continue
                    try:
                        for fd in os.listdir(f"/proc/{pid}/fd"):
                            if os.readlink(f"/proc/{pid}/fd/{fd}") == str(fifo):
                                os.kill(int(pid), signals.SIGKILL)
                                return
                    except OSError:
                        continue
                threading.Event().wait(0.02)

    killer = threading.Thread(target=kill_the_reader_of_the_fifo)
    killer.start()
    results = ovrel.convert_many(paths, out, max_workers=3)
    killer.join()
    assert [r.path for r in results] == paths
    dead = results[3]
    assert (dead.ok, dead.output, dead.message) == (False, None, "the worker process converting it killed by SIGKILL")
    assert all(r.ok for i, r in enumerate(results) if i != 3)
    assert sorted(os.listdir(out)) == sorted(f"c{i:02d}.mdd" for i in range(12))


def test_a_rerun_that_finds_its_own_output_succeeds(tmp_path):
    paths = []
    for i in range(4):
        path = tmp_path / f"r{i}.pc2"
        path.write_bytes(pc2_bytes(special_positions(3, 2 + i), start_frame=float(i)))
        paths.append(str(path))
    out = tmp_path / "out"
    first = ovrel.convert_many(paths, out, max_workers=2, to_package="blender", from_package="max", fps=24)
    assert all(r.ok for r in first)
    before = {name: (out / name).read_bytes() for name in os.listdir(out)}
    # One output is another run's (other bytes): that one is "file exists".
    (out / "r2.mdd").write_bytes(before["r2.mdd"][:-1] + b"\x01")
    again = ovrel.convert_many(paths, out, max_workers=2, to_package="blender", from_package="max", fps=24)
    assert [r.ok for r in again] == [True, True, False, True]
    assert again[2].message == f"the file exists (overwrite=True replaces it): {out / 'r2.mdd'}"
    for mine, theirs in zip(again, first):
        if mine.ok:
            assert mine.output == theirs.output and mine.output.hint == theirs.output.hint
    assert sorted(os.listdir(out)) == sorted(before)
    # Other options write other bytes: not this task's output.
    other = ovrel.convert_many(paths[:1], out, max_workers=1, to_package="blender", from_package="max", fps=25)
    assert not other[0].ok and other[0].message.startswith("the file exists")


def test_batches_keep_the_order_and_share_the_bytes(tmp_path):
    from ovrel import _batch

    big = _batch._BATCH_BYTES + 1  # a file beyond a whole batch
    sizes = [10_000] * 300 + [big] + [0, 5] + [10_000] * 50
    paths = []
    for i, size in enumerate(sizes):
        path = tmp_path / f"f{i:03d}.pc2"
        with open(path, "wb") as out:
            out.truncate(size)  # sparse: the size is what counts
        paths.append(str(path))
    paths.insert(120, str(tmp_path / "gone.pc2"))
    for workers in (1, 4, 16):
        batches = _batch._batches(paths, workers)
        assert [p for batch in batches for p in batch] == paths
        assert all(batches)
        # Small files go many to a task, but never so many that a worker idles.
        assert len(batches) >= min(len(paths), workers * _batch._TASKS_PER_WORKER) // 2
        assert len(batches) < len(paths) // 4
        for batch in batches:
            cost = sum(os.path.getsize(p) if os.path.exists(p) else 0 for p in batch)
            cost += _batch._FILE_COST * len(batch)
            # At most one file beyond the limit; the big file ends its batch.
            last = batch[-1]
            assert cost - (os.path.getsize(last) if os.path.exists(last) else 0) - _batch._FILE_COST \
                < _batch._BATCH_BYTES
        assert next(b for b in batches if paths[301] in b)[-1] == paths[301]
    assert _batch._batches([paths[0]], 8) == [[paths[0]]]


@pytest.mark.parametrize("options", [{}, {"quiet": True}, {"to_package": "blender", "from_package": "max"}])
def test_a_batch_gives_each_file_the_result_of_convert_one(tmp_path, options):
    # One call into the library converts the batch; each Result is the one
    # convert_one gives that file alone, warnings and reasons included: good
    # PC2 and MDD, an MDD of uneven times (a warning), bad inputs, a folder
    # (no regular file: left to convert_one), a missing file, an output
    # already there.
    from conftest import mdd_bytes
    from ovrel import _batch

    paths, _ = make_inputs(tmp_path / "in", 40)
    uneven = tmp_path / "in" / "uneven.mdd"
    uneven.write_bytes(mdd_bytes(special_positions(3, 4, scalable=True), [0.0, 1.0, 3.0]))
    folder = tmp_path / "in" / "folder.pc2"
    folder.mkdir()
    paths += [str(uneven), str(folder)]
    results = {}
    for how in ("batch", "one"):
        out = tmp_path / how
        out.mkdir()
        (out / "c000.mdd").write_bytes(b"already here")  # refused: exists
        if how == "batch":
            got = _batch.convert_batch(paths, str(out), options)
        else:
            got = [_batch.convert_one(path, str(out), options) for path in paths]
        assert [r.path for r in got] == paths
        results[how] = [(r.ok, r.message.replace(str(out), "OUT"), None if r.output is None else
                         (os.path.basename(r.output), r.output.hint, r.output.format, r.output.samples,
                          r.output.warnings)) for r in got]
        assert sorted(os.listdir(out)) == sorted(
            {"c000.mdd"} | {os.path.basename(r.output) for r in got if r.ok})
    assert results["batch"] == results["one"]
    warned = any(ok and message for ok, message, _ in results["one"])  # the uneven times
    assert warned if not options else not options.get("quiet") or not warned
    assert sum(not ok for ok, _, _ in results["one"]) >= 6
