"""convert_many: many files at once, in a local process pool or on a Dask cluster."""

from __future__ import annotations

import os
from typing import Any, Iterable, List, NamedTuple, Optional

from . import _ovrel


class Result(NamedTuple):
    """The outcome of one input of convert_many.

    path:    the input as given.
    output:  the path written, an ovrel.Converted (a str with the load
             hint of to_package), or None when the conversion failed.
    ok:      True when the output was written.
    message: "" on success (or the warning text, such as uneven MDD times),
             else the reason, e.g. "truncated: the header describes ...".
    """

    path: str
    output: Optional[str]
    ok: bool
    message: str


def convert_one(path: str, out_dir: str, options: dict) -> Result:
    """Converts one file into `out_dir` with ovrel.convert; never raises for a
    failed conversion, which it reports in the Result instead.

    A module-level function, so that a process pool or a Dask worker runs it
    by reference: only the paths and options travel, never file contents.
    A re-run of the same task (Dask runs a lost worker's tasks again) that
    finds its output already there reports success when that output is
    exactly what this conversion writes (see _own_output).
    """
    import warnings

    import ovrel

    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        try:
            output = ovrel.convert(path, out_dir, **options)
        except FileExistsError as error:
            output = _own_output(path, out_dir, options, error)
            if output is None:
                return Result(path, None, False, _reason(error))
        except (OSError, ValueError) as error:
            return Result(path, None, False, _reason(error))
    return Result(path, output, True, "; ".join(str(w.message) for w in caught))


def _own_output(path: str, out_dir: str, options: dict, exists: FileExistsError):
    """The Converted of an output that exists already and holds exactly the
    bytes this conversion writes, or None.

    The conversion is run again into a fresh folder inside `out_dir` (same
    file system, same output name and format) and the two files are compared
    byte for byte: a matching size or a marker would also take a file that a
    different run (other options, another input of the same name) left
    there, which is then rightly "file exists". Only without overwrite: with
    overwrite=True the output is simply replaced.
    """
    import filecmp
    import shutil
    import tempfile

    import ovrel

    if options.get("overwrite") or not exists.filename or not os.path.isfile(exists.filename):
        return None
    scratch = tempfile.mkdtemp(prefix=".ovrel-rerun-", dir=out_dir)
    try:
        again = ovrel.convert(path, scratch + "/", **{**options, "sync": False, "quiet": True})
        if os.path.basename(again) != os.path.basename(exists.filename):
            return None
        if not filecmp.cmp(again, exists.filename, shallow=False):
            return None
        return ovrel.Converted(exists.filename, again.hint, again.format, again.samples, again.warnings)
    except (OSError, ValueError):
        return None
    finally:
        shutil.rmtree(scratch, ignore_errors=True)


def convert_batch(paths: List[str], out_dir: str, options: dict) -> List[Result]:
    """convert_one for each of `paths`, in order: one task of convert_many."""
    return [convert_one(path, out_dir, options) for path in paths]


# A task of convert_many holds files of about this many bytes, counting each
# file as its size plus _FILE_COST (what opening, converting, flushing and
# naming one output costs beyond its bytes, a fraction of a millisecond: the
# time to stream a megabyte or less). A task of Dask or of the pool costs a
# few milliseconds of its own (more on a busy machine), so one task per
# 10 KB file costs ten times its conversion; a task of a few hundred
# megabytes makes that negligible and still spreads the work: no task is
# larger than an even share of _TASKS_PER_WORKER per worker.
_BATCH_BYTES = 256 << 20
_FILE_COST = 1 << 20
_TASKS_PER_WORKER = 2
# The pool's default number of processes, measured on 16 CPUs over tmpfs:
# 8 converted 2,000 files of 10 KB and 60 of 20 MB as fast as 16 or faster
# (the kernel serialises much of the file system's work), and each process
# costs its start and its memory.
_DEFAULT_WORKERS = 8


def _batches(sources: List[str], workers: int) -> List[List[str]]:
    """`sources` cut, in order, into batches by bytes (see _BATCH_BYTES). A
    file that cannot be examined counts as empty; converting it reports why."""
    costs = []
    for source in sources:
        try:
            size = os.stat(source).st_size
        except OSError:
            size = 0
        costs.append(size + _FILE_COST)
    share = sum(costs) // (max(1, workers) * _TASKS_PER_WORKER)
    limit = max(1, min(_BATCH_BYTES, share))
    batches: List[List[str]] = []
    current: List[str] = []
    filled = 0
    for source, cost in zip(sources, costs):
        current.append(source)
        filled += cost
        if filled >= limit:
            batches.append(current)
            current, filled = [], 0
    if current:
        batches.append(current)
    return batches


def _reason(error: BaseException) -> str:
    if isinstance(error, OSError) and error.strerror:
        return error.strerror if error.errno is None else f"{error.strerror}: {error.filename}"
    return str(error)


def convert_many(
    paths: Iterable[os.PathLike[str] | str],
    out_dir: os.PathLike[str] | str,
    client: Any = None,
    *,
    max_workers: Optional[int] = None,
    **options: Any,
) -> list[Result]:
    """Convert every file of `paths` into the directory `out_dir`.

    Each output is named after its input with the new extension (x.pc2 ->
    out_dir/x.mdd), exactly as ovrel.convert(path, out_dir, **options) writes
    it; `options` are ovrel.convert's keywords. Returns one Result per input,
    in the order of `paths`; a failed input is reported in its Result and
    never stops the others.

    client: a dask.distributed.Client. Then the files are tasks on that
    cluster (client.map of a module-level function), several small files to
    a task: batches of up to about 256 MB of input (a small file counting
    as 1 MB), smaller when that would give a worker fewer than two. Workers read and write the files by path, so `paths` and
    `out_dir` must name the same files on every worker (shared storage); no
    file contents pass through the scheduler. Without a client the files are
    converted in a local pool of max_workers processes (default: 8, or the
    number of CPUs when fewer), in the same batches.

    In the local pool and on Dask alike, a file's Result does not depend on
    the batch it was in.

    out_dir is created (with its parents) when it is missing.

    Refused before any file is converted: two inputs that lead to one
    output (the same name in different folders, a.pc2 and a, b.pc2 and
    b.PC2, the same file twice), or an output that is one of the inputs
    (ValueError naming both); options that ovrel.convert refuses, with the
    same TypeError or ValueError, as ovrel-convert refuses the whole run: a
    to_package that reads MDD times as seconds without fps, for instance,
    when any input is PC2.

    In the local pool a worker process that dies (killed, out of memory)
    fails only the input it was converting, with a message saying so; the
    other inputs go on in a fresh worker. An output that exists already and
    holds exactly the bytes its conversion writes counts as converted, so a
    re-run (Dask re-runs the tasks of a lost worker) reports success.
    """
    from . import _path

    sources = [_path("paths", p) for p in paths]
    directory = _path("out_dir", out_dir)
    if os.path.exists(directory) and not os.path.isdir(directory):
        raise NotADirectoryError(20, "out_dir is not a directory", directory)
    if max_workers is not None and max_workers <= 0:
        raise ValueError("max_workers must be greater than 0")
    # The options as ovrel-convert checks them for this run (the frame-rate
    # check reads each input's header).
    _ovrel.check_options(options, sources)
    _refuse_collisions(sources, directory, options)
    os.makedirs(directory, exist_ok=True)
    if not sources:
        return []
    if client is not None:
        workers = sum(client.nthreads().values())
        futures = client.map(convert_batch, _batches(sources, workers), out_dir=directory,
                             options=options, pure=False)
        return [result for batch in client.gather(futures) for result in batch]
    workers = max_workers or min(_DEFAULT_WORKERS, os.cpu_count() or 1)
    return _in_processes(sources, directory, options, workers)


def _refuse_collisions(sources: list, directory: str, options: dict) -> None:
    """ValueError when two inputs lead to one output (a.pc2 and a, b.pc2
    and b.PC2, one file twice) or an output is one of the inputs: the
    outputs are the ones the library's request computes for each input,
    compared as the files they name."""
    outputs = _ovrel.outputs_of(options, sources, directory)
    inputs = {os.path.realpath(source): source for source in sources}
    seen = {}
    for source, output in zip(sources, outputs):
        if output is None:
            continue  # unreadable: its conversion fails by itself
        key = os.path.realpath(output)
        if key in seen:
            raise ValueError(f"paths: {seen[key]!r} and {source!r} write the same output {output!r}")
        if key in inputs:
            raise ValueError(f"paths: {source!r} would write {output!r}, which is the input {inputs[key]!r}")
        seen[key] = source


def _worker(connection, directory: str, options: dict) -> None:
    """A process of the local pool: converts the batches of paths it is
    sent, sending back each file's Result as soon as it has it, until it is
    sent None."""
    while True:
        batch = connection.recv()
        if batch is None:
            return
        for path in batch:
            try:
                result = convert_one(path, directory, options)
            except Exception as error:  # a Result for every input, whatever failed
                result = Result(path, None, False, f"{type(error).__name__}: {error}")
            connection.send(result)


def _death(exitcode: Optional[int]) -> str:
    import signal

    if exitcode is not None and exitcode < 0:
        try:
            return f"killed by {signal.Signals(-exitcode).name}"
        except ValueError:
            return f"killed by signal {-exitcode}"
    return f"exited with status {exitcode}"


def _in_processes(sources: list, directory: str, options: dict, workers: int) -> list:
    """Converts `sources` in a local pool of `workers` processes, each sent
    one batch (see _batches) at a time and answering file by file. A worker
    that dies (killed, out of memory) fails only the file it was converting,
    with a message; the rest of its batch and of the run go on in a fresh
    worker."""
    # Imported here, not with the package: multiprocessing brings its exit
    # hooks into every process that imports it, and Debian's Blender 3.4 then
    # crashes on exit after editing shape keys.
    import multiprocessing
    from collections import deque
    from multiprocessing.connection import wait

    # The batches as indices into `sources` (_batches keeps their order).
    batches, first = [], 0
    for batch in _batches(sources, workers):
        batches.append(list(range(first, first + len(batch))))
        first += len(batch)
    pending = deque(batches)
    size = min(workers, len(batches))
    results: List[Optional[Result]] = [None] * len(sources)
    held = {}  # connection -> [process, indices of the batch it holds, how many are done]

    def start() -> None:
        ours, theirs = multiprocessing.Pipe()
        process = multiprocessing.Process(target=_worker, args=(theirs, directory, options), daemon=True)
        process.start()
        theirs.close()
        held[ours] = [process, [], 0]
        give(ours)

    def give(connection) -> None:
        batch = pending.popleft() if pending else []
        held[connection][1:] = [batch, 0]
        try:
            connection.send([sources[i] for i in batch] if batch else None)
        except OSError:  # died meanwhile: the batch waits for another worker
            if batch:
                pending.appendleft(batch)
            held[connection][1:] = [[], 0]

    try:
        for _ in range(size):
            start()
        while pending or any(done < len(batch) for _, batch, done in held.values()):
            if not held:
                start()
            sentinels = {entry[0].sentinel: connection for connection, entry in held.items()}
            for ready in wait(list(held) + list(sentinels)):
                connection = sentinels.get(ready, ready)
                if connection not in held:
                    continue
                process, batch, done = held[connection]
                dead = False
                try:
                    result = connection.recv() if connection.poll() else None
                except (EOFError, OSError):
                    result, dead = None, True
                if result is not None:
                    results[batch[done]] = result
                    held[connection][2] = done + 1
                    if done + 1 == len(batch):
                        give(connection)
                    continue
                if not dead and process.is_alive():
                    continue
                # The worker died: the file it was converting fails, the rest
                # of its batch waits for a fresh worker.
                process.join()
                connection.close()
                del held[connection]
                if done < len(batch):
                    results[batch[done]] = Result(sources[batch[done]], None, False,
                                                  f"the worker process converting it {_death(process.exitcode)}")
                    if batch[done + 1:]:
                        pending.appendleft(batch[done + 1:])
                if pending:
                    start()
    finally:
        for connection, (process, _, _) in held.items():
            process.join(timeout=5)
            if process.is_alive():
                process.terminate()
                process.join()
            connection.close()
    return results
