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
    results: List[Result] = []
    _convert_files(paths, out_dir, options, results.append)
    return results


def _convert_files(paths: List[str], out_dir: str, options: dict, send) -> None:
    """Calls send(Result) for each of `paths` in order, each the Result
    convert_one gives. The files are converted in one call into the library,
    its options read once and no thread started per file (what one
    ovrel-convert given them all does); a file whose conversion fails there,
    or that is no regular file, goes through convert_one, whose Result
    carries the reason in its words. A Result that cannot be had (an
    unexpected exception) says what was raised."""
    from . import Converted

    quiet = bool(options.get("quiet"))

    def one(path: str) -> Result:
        try:
            return convert_one(path, out_dir, options)
        except Exception as error:  # a Result for every input, whatever failed
            return Result(path, None, False, f"{type(error).__name__}: {error}")

    def done(index: int, converted) -> None:
        path = paths[index]
        if converted is None:
            send(one(path))
            return
        output = Converted(converted["output"], converted["hint"], converted["format"], converted["samples"],
                           converted["warnings"])
        # convert_one's message: the RuntimeWarnings ovrel.convert gives.
        send(Result(path, output, True, "" if quiet else "; ".join(converted["warnings"])))

    _ovrel.convert_batch([os.fspath(p) for p in paths], out_dir, options, done)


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
    # check reads each input's header), then the outputs.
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
    """The refusals of ovrel.convert's options for these inputs (TypeError,
    ValueError, as _ovrel.check_options raises them); then ValueError when
    two inputs lead to one output (a.pc2 and a, b.pc2 and b.PC2, one file
    twice) or an output is one of the inputs: the outputs are the ones the
    library's request computes for each input, compared as the files they
    name (by the library, in one pass over the headers)."""
    found = _ovrel.collision_of(options, sources, directory)
    if found is None:
        return
    kind, first, second, output = found
    if kind == "same":
        raise ValueError(f"paths: {sources[first]!r} and {sources[second]!r} write the same output {output!r}")
    raise ValueError(f"paths: {sources[first]!r} would write {output!r}, which is the input {sources[second]!r}")


# Results a pool worker sends at once: one message a file cost the parent
# more than the conversions (2,000 files of 10 KB on 8 workers).
_RESULTS_PER_MESSAGE = 64


def _worker(connection, directory: str, options: dict, progress) -> None:
    """A process of the local pool: converts the batches of paths it is
    sent, sending back their Results in order, up to _RESULTS_PER_MESSAGE
    in one list, until it is sent None. `progress` (shared memory) holds how
    many files of the current batch are done, sent or not, so that the pool
    knows which file a dead worker was converting."""
    while True:
        batch = connection.recv()
        if batch is None:
            return
        unsent: List[Result] = []

        def send(result: Result) -> None:
            unsent.append(result)
            progress.value += 1
            if len(unsent) == _RESULTS_PER_MESSAGE:
                connection.send(unsent[:])
                unsent.clear()

        _convert_files(batch, directory, options, send)
        connection.send(unsent)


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
    one batch (see _batches) at a time and answering file by file (in one
    call into the library for the batch, see _convert_files). A worker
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
    held = {}  # connection -> [process, indices of its batch, how many are reported, its progress]

    def start() -> None:
        ours, theirs = multiprocessing.Pipe()
        progress = multiprocessing.RawValue("q", 0)
        process = multiprocessing.Process(target=_worker, args=(theirs, directory, options, progress), daemon=True)
        process.start()
        theirs.close()
        held[ours] = [process, [], 0, progress]
        give(ours)

    def give(connection) -> None:
        batch = pending.popleft() if pending else []
        held[connection][1:3] = [batch, 0]
        held[connection][3].value = 0  # before the worker can start on it
        try:
            connection.send([sources[i] for i in batch] if batch else None)
        except OSError:  # died meanwhile: the batch waits for another worker
            if batch:
                pending.appendleft(batch)
            held[connection][1:3] = [[], 0]

    try:
        for _ in range(size):
            start()
        while pending or any(done < len(batch) for _, batch, done, _ in held.values()):
            if not held:
                start()
            sentinels = {entry[0].sentinel: connection for connection, entry in held.items()}
            for ready in wait(list(held) + list(sentinels)):
                connection = sentinels.get(ready, ready)
                if connection not in held:
                    continue
                process = held[connection][0]
                dead, got = False, False
                try:
                    # Every Result that has arrived, not one a wakeup: the
                    # workers answer faster than one wait() a file allows.
                    while connection.poll():
                        answered = connection.recv()
                        got = True
                        _, batch, done, _ = held[connection]
                        for result in answered:
                            results[batch[done]] = result
                            done += 1
                        held[connection][2] = done
                        if done == len(batch):
                            give(connection)
                            if not held[connection][1]:
                                break  # no more work: it ends
                except (EOFError, OSError):
                    dead = True
                if (got and not dead) or (not dead and process.is_alive()):
                    continue
                _, batch, done, progress = held[connection]
                # The worker died: the file it was converting fails; the
                # rest of its batch, and the files it converted but had not
                # reported (whose re-run finds its own output), wait for a
                # fresh worker.
                process.join()
                connection.close()
                del held[connection]
                converting = max(done, min(progress.value, len(batch)))
                if converting < len(batch):
                    results[batch[converting]] = Result(
                        sources[batch[converting]], None, False,
                        f"the worker process converting it {_death(process.exitcode)}")
                again = batch[done:converting] + batch[converting + 1:]
                if again:
                    pending.appendleft(again)
                if pending:
                    start()
    finally:
        for connection, (process, _, _, _) in held.items():
            process.join(timeout=5)
            if process.is_alive():
                process.terminate()
                process.join()
            connection.close()
    return results
