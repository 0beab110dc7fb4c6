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
    """
    import warnings

    import ovrel

    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        try:
            output = ovrel.convert(path, out_dir, **options)
        except (OSError, ValueError) as error:
            return Result(path, None, False, _reason(error))
    return Result(path, output, True, "; ".join(str(w.message) for w in caught))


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

    Refused before any file is converted: two inputs with the same file
    name (in different folders, or the same file twice), which would write
    the same output (ValueError); options that ovrel.convert refuses, with
    the same TypeError or ValueError (ovrel-convert's usage error text), as
    ovrel-convert refuses the whole run: a to_package that reads MDD times
    as seconds without fps, for instance, when any input is PC2.
    """
    sources = [os.fspath(p) for p in paths]
    directory = os.fspath(out_dir)
    if not os.path.isdir(directory):
        raise NotADirectoryError(20, "out_dir is not a directory", directory)
    # One output per input: a file name seen twice would be written twice.
    seen = {}
    for source in sources:
        name = os.path.basename(source)
        if name in seen:
            raise ValueError(f"paths: {seen[name]!r} and {source!r} write the same output")
        seen[name] = source
    # The options as ovrel-convert checks them for this run (the frame-rate
    # check reads each input's header).
    _ovrel.check_options(options, sources)
    if not sources:
        return []
    if client is not None:
        workers = sum(client.nthreads().values())
        futures = client.map(convert_batch, _batches(sources, workers), out_dir=directory,
                             options=options, pure=False)
        return [result for batch in client.gather(futures) for result in batch]
    # Imported here, not with the package: concurrent.futures.process brings
    # multiprocessing and its exit hooks into every process that imports
    # ovrel, and Debian's Blender 3.4 then crashes on exit after editing
    # shape keys.
    from concurrent.futures import ProcessPoolExecutor

    workers = max_workers or min(_DEFAULT_WORKERS, os.cpu_count() or 1)
    batches = _batches(sources, workers)
    with ProcessPoolExecutor(max_workers=min(workers, len(batches))) as pool:
        futures = [pool.submit(convert_batch, batch, directory, options) for batch in batches]
        return [result for future in futures for result in future.result()]
