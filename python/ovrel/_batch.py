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

    client: a dask.distributed.Client. Then every file is one task on that
    cluster (client.map of a module-level function): workers read and write
    the files by path, so `paths` and `out_dir` must name the same files on
    every worker (shared storage); no file contents pass through the
    scheduler. Without a client the files are converted in a local pool of
    max_workers processes (default: the number of CPUs), each sent one
    file at a time.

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
        futures = client.map(convert_one, sources, out_dir=directory, options=options,
                             pure=False)
        return list(client.gather(futures))
    return _in_processes(sources, directory, options, max_workers)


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
    """A process of the local pool: converts the paths it is sent, one at a
    time, and sends back each Result, until it is sent None."""
    while True:
        task = connection.recv()
        if task is None:
            return
        try:
            result = convert_one(task, directory, options)
        except Exception as error:  # a Result for every input, whatever failed
            result = Result(task, None, False, f"{type(error).__name__}: {error}")
        connection.send(result)


def _death(exitcode: Optional[int]) -> str:
    import signal

    if exitcode is not None and exitcode < 0:
        try:
            return f"killed by {signal.Signals(-exitcode).name}"
        except ValueError:
            return f"killed by signal {-exitcode}"
    return f"exited with status {exitcode}"


def _in_processes(sources: list, directory: str, options: dict, max_workers: Optional[int]) -> list:
    """Converts `sources` in a local pool of processes, each sent one path at a
    time. A worker that dies (killed, out of memory) fails only the input it
    held, with a message; a fresh worker takes its place for the rest."""
    # Imported here, not with the package: multiprocessing brings its exit
    # hooks into every process that imports it, and Debian's Blender 3.4 then
    # crashes on exit after editing shape keys.
    import multiprocessing
    from multiprocessing.connection import wait

    size = min(max_workers or os.cpu_count() or 1, len(sources))
    results: List[Optional[Result]] = [None] * len(sources)
    from collections import deque

    pending = deque(range(len(sources)))
    workers = {}  # connection -> [process, index held or None]

    def start() -> None:
        ours, theirs = multiprocessing.Pipe()
        process = multiprocessing.Process(target=_worker, args=(theirs, directory, options), daemon=True)
        process.start()
        theirs.close()
        workers[ours] = [process, None]
        give(ours)

    def give(connection) -> None:
        index = pending.popleft() if pending else None
        workers[connection][1] = index
        try:
            connection.send(None if index is None else sources[index])
        except OSError:  # died meanwhile: the input waits for another worker
            if index is not None:
                pending.appendleft(index)
            workers[connection][1] = None

    try:
        for _ in range(size):
            start()
        while pending or any(held is not None for _, held in workers.values()):
            if not workers:
                start()
            sentinels = {process.sentinel: connection for connection, (process, _) in workers.items()}
            for ready in wait(list(workers) + list(sentinels)):
                connection = sentinels.get(ready, ready)
                if connection not in workers:
                    continue
                process, index = workers[connection]
                dead = False
                try:
                    result = connection.recv() if connection.poll() else None
                except (EOFError, OSError):
                    result, dead = None, True
                if result is not None:
                    results[index] = result
                    give(connection)
                    continue
                if not dead and process.is_alive():
                    continue
                # The worker died: the input it held fails, a fresh one goes on.
                process.join()
                connection.close()
                del workers[connection]
                if index is not None:
                    results[index] = Result(sources[index], None, False,
                                            f"the worker process converting it {_death(process.exitcode)}")
                if pending:
                    start()
    finally:
        for connection, (process, _) in workers.items():
            process.join(timeout=5)
            if process.is_alive():
                process.terminate()
                process.join()
            connection.close()
    return results
