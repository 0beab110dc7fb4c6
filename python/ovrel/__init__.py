"""Ovrel for Python: PC2 and MDD point caches as numpy arrays.

    >>> import ovrel
    >>> cache = ovrel.read("shot010.pc2")
    >>> cache.positions.shape          # (samples, points, 3), float32
    >>> with ovrel.open("huge.mdd") as reader:
    ...     first_ten = reader.read(0, 10)
    >>> ovrel.write_mdd("out.mdd", cache.positions, times)
    >>> ovrel.convert("shot010.pc2", "shot010.mdd")
    >>> ovrel.check("shot010.pc2").passed
    >>> ovrel.diff("shot010.pc2", "shot010.mdd").match
    >>> ovrel.convert_many(paths, "out/")   # a local process pool, or a Dask cluster

A file is PC2 when it starts with the PC2 signature, and MDD (a format with
no signature) when it does not and its name ends in ".mdd", as ovrel-convert
decides.

Failures: a system failure raises OSError (with errno and filename where the
system gives one); a file the library refuses raises ovrel.FormatError, a
ValueError whose message is the reason ovrel-convert prints for that file;
a bad argument raises ValueError or TypeError naming the argument (a path
with a NUL character is a ValueError, as for open()), and an option that
the library refuses raises ValueError with its reason in keyword names
("samples and rate exclude each other").
The interpreter lock is released while files are read, written and
converted, so other threads run meanwhile.
"""

from __future__ import annotations

import numbers
import operator
import os
from dataclasses import dataclass, fields
from typing import Any, List, NamedTuple, Optional, Tuple

import numpy as np

from . import _ovrel
from ._ovrel import FormatError

__all__ = [
    "Cache",
    "CacheReader",
    "CheckReport",
    "Converted",
    "DiffReport",
    "Finding",
    "FormatError",
    "Info",
    "PointDifference",
    "Result",
    "TimingDifference",
    "check",
    "convert",
    "convert_many",
    "diff",
    "info",
    "open",
    "read",
    "read_sequence",
    "write_mdd",
    "write_pc2",
]


def _path(name: str, value: Any) -> str:
    """`value` (a str or os.PathLike) as the path the library opens. A NUL
    would cut the name short in the system's calls, so it is a ValueError,
    as open() refuses it."""
    path = os.fspath(value)
    if isinstance(path, bytes):
        path = os.fsdecode(path)
    if "\0" in path:
        raise ValueError(f"{name}: embedded null character in path")
    return path

@dataclass(frozen=True)
class Cache:
    """One point cache in memory, as ovrel.read returns it.

    positions:   float32 array of shape (samples, points, 3), X Y Z per point;
                 it owns the library's block (no copy was made).
    format:      "pc2" or "mdd", the format of the file read ("glb", "gltf"
                 or "obj" for a glTF file or an OBJ sequence).
    start_frame: the PC2 header's start frame (None for MDD).
    sample_rate: the PC2 header's sample rate (None for MDD).
    times:       the MDD frame times, float32 of shape (samples,) (None for PC2).
    """

    positions: np.ndarray
    format: str
    start_frame: Optional[float]
    sample_rate: Optional[float]
    times: Optional[np.ndarray]

    @property
    def num_samples(self) -> int:
        """Number of samples (frames)."""
        return int(self.positions.shape[0])

    @property
    def num_points(self) -> int:
        """Number of points in every sample."""
        return int(self.positions.shape[1])


def read(path: os.PathLike[str] | str, fps: Optional[float] = None) -> Cache:
    """Read the whole PC2 or MDD file at `path` into a Cache.

    A .glb or .gltf file whose mesh has morph targets driven by a weights
    animation (Ovrel's own, Blender's shape-key export) is read too, as the
    positions at every key, with `format` "glb" or "gltf"; its keys are
    seconds, so `fps` is required and gives the start frame and the sample
    rate in frames (`times` holds the key times in seconds).

    The header values and times are the file's bit patterns (zero, infinite
    and NaN values included); every position comes back bit for bit. The
    positions of one cache are limited to 4,294,967,295 bytes, as in the
    library; ovrel.open reads larger caches in parts.

    Raises OSError (errno, filename) when the file cannot be opened or read,
    FormatError with ovrel-convert's reason for a bad or truncated file,
    MemoryError when the positions do not fit in memory.
    """
    name = _path("path", path)
    named = _ovrel.format_of_name(name)
    if named is not None and named["seconds"]:
        if fps is None:
            raise ValueError("fps: a glTF input needs a frame rate (its animation runs in seconds)")
        if isinstance(fps, (bool, np.bool_)) or not isinstance(fps, numbers.Real):
            raise TypeError(f"fps: expected a number, got {fps!r}")
        rate = float(fps)
        if not (rate > 0 and rate != float("inf")):
            raise ValueError(f"fps: expected a positive finite number, got {fps!r}")
        positions, times, start, step = _ovrel.read_gltf(name, rate)
        return Cache(positions, named["name"], start, step, times)
    if fps is not None:
        raise ValueError("fps: goes with a glTF input only (PC2 and MDD keep their own timing)")
    fmt, positions, start_frame, sample_rate, times = _ovrel.read(name)
    return Cache(positions, fmt, start_frame, sample_rate, times)


def _gltf_fps(path: Any, fps: Optional[float]) -> Optional[float]:
    """fps checked for a glTF `path` (None passes to the library, which says
    a glTF input needs one); ValueError for fps with any other file."""
    named = _ovrel.format_of_name(os.fspath(path)) if isinstance(path, (str, os.PathLike)) else None
    if named is None or not named["seconds"]:
        if fps is not None:
            raise ValueError("fps: goes with a glTF input only (PC2 and MDD keep their own timing)")
        return None
    if fps is None:
        return None
    if isinstance(fps, (bool, np.bool_)) or not isinstance(fps, numbers.Real):
        raise TypeError(f"fps: expected a number, got {fps!r}")
    rate = float(fps)
    if not (rate > 0 and rate != float("inf")):
        raise ValueError(f"fps: expected a positive finite number, got {fps!r}")
    return rate


def read_sequence(paths: Any) -> Cache:
    """Read the OBJ files `paths` as the samples of one cache: ordered by the
    frame number in their names (walk1.obj, walk2.obj, walk10.obj sort as 1,
    2, 10), start frame the first number, sample rate the step between the
    numbers; a Cache with format "obj". Every file must have the vertex count
    of the first: one that differs raises FormatError naming it.
    """
    names = [_path("paths", p) for p in paths]
    if not names:
        raise ValueError("paths: no OBJ files given")
    positions, start, step, _ordered = _ovrel.read_sequence(names)
    return Cache(positions, "obj", start, step, None)


@dataclass(frozen=True)
class Info:
    """The header and sizes of a PC2 or MDD file, as ovrel.info and
    CacheReader.info give them; the names of the header values are Cache's.

    format:          "pc2" or "mdd".
    num_samples:     samples (MDD: frames) the header counts.
    num_points:      points in every sample.
    start_frame:     the PC2 header's start frame (None for MDD).
    sample_rate:     the PC2 header's sample rate (None for MDD).
    version:         the PC2 version (None for MDD).
    header_bytes:    bytes of the header.
    time_bytes:      bytes of the MDD time table (0 for PC2).
    position_bytes:  bytes of positions the header describes.
    described_bytes: the whole file as the header describes it.
    file_bytes:      the file's size (None for a pipe).

    info["num_points"] reads a value by name as well, as the dict ovrel.info
    returned before.
    """

    format: str
    num_samples: int
    num_points: int
    start_frame: Optional[float]
    sample_rate: Optional[float]
    version: Optional[int]
    header_bytes: int
    time_bytes: int
    position_bytes: int
    described_bytes: int
    file_bytes: Optional[int]

    def __getitem__(self, key: str) -> Any:
        if key not in self.__dataclass_fields__:
            raise KeyError(key)
        return getattr(self, key)

    def keys(self) -> List[str]:
        """The names of the values, in order (dict(info) gives a dict)."""
        return [field.name for field in fields(self)]


def info(path: os.PathLike[str] | str, fps: Optional[float] = None) -> Info:
    """The header and sizes of the PC2 or MDD file at `path`, without reading positions.

    A .glb or .gltf file is described as the PC2 it converts to at `fps`
    (required for it: its keys are seconds), with `format` "glb" or "gltf"
    and file_bytes its own size; its positions are read to do so.

    Returns an Info: format ("pc2" or "mdd"), num_samples, num_points,
    start_frame, sample_rate and version (PC2 only, else None), and the byte
    counts header_bytes, time_bytes, position_bytes, described_bytes (what
    the header describes) and file_bytes (None for a pipe). A file shorter
    than it describes is described, not refused: compare described_bytes
    with file_bytes.

    Raises OSError or FormatError as ovrel.read does.
    """
    return Info(**_ovrel.info(_path("path", path), _gltf_fps(path, fps)))


# ---- check and diff ---------------------------------------------------------

class Finding(NamedTuple):
    """One finding of ovrel.check: severity "error" (a reader will misplay or
    refuse the file) or "warning" (valid, but probably not what its writer
    meant), and the text ovrel-convert --check prints for it."""

    severity: str
    text: str


class _Report:
    """Attributes from a report of the library, compared and shown by value."""

    def __init__(self, **values: Any):
        self.__dict__.update(values)

    def __eq__(self, other: object) -> bool:
        return type(other) is type(self) and vars(other) == vars(self)

    def __repr__(self) -> str:
        inner = ", ".join(f"{key}={value!r}" for key, value in vars(self).items())
        return f"{type(self).__name__}({inner})"


class CheckReport(_Report):
    """What ovrel.check found in one file: the fields of ovrel-convert
    --check --json, as attributes of the same names and texts.

    file:      the path as given.
    format, points, samples, start_frame, sample_rate (PC2), header (a PC2
    header shorter than 32 bytes), frames, first_time, last_time (MDD),
    described, size, status: the texts --check shows ("PC2, version 1",
    "1,024", "complete, 12 trailing bytes"); the ones a file does not have
    are None (all of them when the file cannot be read as a cache).
    findings:  a list of Finding, in the order --check prints them; empty
               when it finds nothing.
    passed:    no error (with strict=True: no warning either).
    """

    file: str
    findings: List[Finding]
    passed: bool


# Every field a --check report may have, so that each CheckReport has them all.
_CHECK_FIELDS = ("format", "points", "samples", "start_frame", "sample_rate", "header", "frames",
                 "first_time", "last_time", "described", "size", "status")


def check(path: os.PathLike[str] | str, **options: Any) -> CheckReport:
    """What ovrel-convert --check finds in the PC2 or MDD file at `path`.

    Options:
      input_format=None --input-format FMT: read it as "pc2" or "mdd"
                        whatever its name
      strict=False      --strict: a warning fails the check too

    The whole file is read front to back in constant memory. A file that
    cannot be opened or read as a cache is not an exception: its report has
    one error finding with ovrel-convert's reason ("cannot open: No such
    file or directory"), and passed is False.

    Raises TypeError for an unknown keyword or a value of the wrong type,
    ValueError for a bad value (the library's reason in keyword names).
    """
    members, found, passed = _ovrel.check(_path("path", path), options)
    values = dict.fromkeys(_CHECK_FIELDS)
    values.update(members)
    return CheckReport(file=_path("path", path), **values, findings=[Finding(*f) for f in found],
                       passed=passed)


class PointDifference(NamedTuple):
    """A point of A against the same point of B: sample and point indices,
    A's point (in B's axes, as compared), B's, and their distance."""

    sample: int
    point: int
    a: Tuple[float, float, float]
    b: Tuple[float, float, float]
    distance: float


class TimingDifference(NamedTuple):
    """Where the timing first differs: kind "start_frame", "sample_rate" or
    "time" (then `frame` is the frame), and A's value against B's."""

    kind: str
    frame: Optional[int]
    a: float
    b: float


class DiffReport(_Report):
    """What ovrel.diff found, comparing A with B.

    match:               counts, timing and every position match.
    The figures:
      points_a, points_b, samples_a, samples_b: the counts.
      timing_difference: a TimingDifference, or None for the same timing.
      positions_compared, positions_differing (points farther apart than
      the tolerance), samples_differing: counts over the samples both have
      (0 when the point counts differ and nothing was compared).
      max_distance, rms_distance: floats (None when nothing was compared).
      largest_difference, first_difference: PointDifference, or None.
    The texts of ovrel-convert --diff --json, under the same names:
      a, b (the paths), a_summary, b_summary ("a.pc2: PC2, 3 points, 4
      samples"), counts, timing, positions,
      largest, rms, first (None where the report has no such line), result.
    """

    match: bool


_DIFF_TEXTS = ("a_summary", "b_summary", "counts", "timing", "positions", "largest", "rms", "first",
               "result")


def diff(a: os.PathLike[str] | str, b: os.PathLike[str] | str, **options: Any) -> DiffReport:
    """Compare the caches at `a` and `b` as ovrel-convert --diff does.

    A is taken as a conversion to B's format would take it: its positions
    pass the axis change and the scale of the options first, its timing is
    compared as such a conversion would write it. Both files are streamed
    front to back in constant memory.

    Options, each one of ovrel-convert --diff's with its default:
      tolerance=None    --tolerance T: the largest distance between two
                        points that still matches (0: the same values)
      time_tolerance=None --time-tolerance T: the largest difference of
                        start frames, sample rates and times that still
                        matches (0: the same values)
      input_format=None --input-format FMT: read both as "pc2" or "mdd"
      swap_yz, invert_x, invert_y, invert_z, from_package, to_package,
      from_axes, to_axes, fps, scale: as for ovrel.convert.

    Raises OSError or FormatError (as ovrel.read) when either cannot be
    read, TypeError / ValueError for the options as ovrel.convert does.
    """
    path_a, path_b = _path("a", a), _path("b", b)
    values = _ovrel.diff(path_a, path_b, options)
    texts = dict.fromkeys(_DIFF_TEXTS)
    texts.update(values.pop("texts"))
    timing = values.pop("timing_difference")
    largest = values.pop("largest_difference")
    first = values.pop("first_difference")
    return DiffReport(
        a=path_a, b=path_b, **texts, **values,
        timing_difference=None if timing is None else TimingDifference(**timing),
        largest_difference=None if largest is None else PointDifference(**largest),
        first_difference=None if first is None else PointDifference(**first))


class CacheReader:
    """An open PC2 or MDD file, read by sample: ovrel.open returns it.

    Attributes (from the header): path, format ("pc2" or "mdd"),
    num_samples, num_points, start_frame and sample_rate (PC2, else None),
    times (MDD: float32 array of every frame time, read at open; else None),
    info (the Info ovrel.info gives), closed. len(reader) is num_samples.

    Both formats store samples at a fixed stride, so read(start, stop) reads
    just those samples by position, whatever the size of the file, and so
    does indexing: reader[10:20], reader[::2] and reader[::-1] give the
    samples of that slice as a (samples, points, 3) array, by Python's slice
    rules (a stop past the end gives the samples there are), and reader[-1]
    one sample as a (points, 3) array. A reader may be shared by threads;
    their reads take turns. Use it as a context manager, or call close().
    A pipe cannot be read by position: ovrel.open refuses one (ovrel.read
    reads it whole).
    """

    def __init__(self, path: os.PathLike[str] | str, fps: Optional[float] = None):
        self.path = _path("path", path)
        self._reader = _ovrel.Reader(self.path, _gltf_fps(self.path, fps))
        self.info = Info(**self._reader.info())
        self.format = self.info.format
        self.num_samples = self.info.num_samples
        self.num_points = self.info.num_points
        self.start_frame = self.info.start_frame
        self.sample_rate = self.info.sample_rate
        self.times = self._reader.times

    def read(self, start: Optional[int] = None, stop: Optional[int] = None) -> np.ndarray:
        """Positions of samples start .. stop - 1: float32 (samples, points, 3).

        start and stop are sample indices with the bounds of a Python slice,
        the same rule as positions[start:stop] of the whole cache: None means
        the first / past the last sample, a negative index counts from the
        end (-1 is the last sample), and an index beyond either end is
        clamped, so a stop past the end gives the samples there are and a
        stop at or before start gives none. read() reads every sample.

        Raises TypeError naming the argument for a bound that is not an
        integer or None, OSError when the file cannot be read, FormatError
        when it ended early (it changed since it was opened), ValueError on
        a closed reader.
        """
        if self._reader.closed:
            raise ValueError("I/O operation on a closed cache")
        first, last, _ = slice(_sample_index("start", start), _sample_index("stop", stop)).indices(self.num_samples)
        return self._reader.read_samples(first, max(last - first, 0))

    def __getitem__(self, key: Any) -> np.ndarray:
        """reader[i]: sample i as (points, 3); reader[start:stop:step]: those
        samples as (samples, points, 3), by Python's rules for both. A step
        other than 1 reads the samples it takes, one at a time."""
        if isinstance(key, slice):
            first, last, step = key.indices(self.num_samples)
            if step == 1:
                return self.read(first, max(first, last))
            wanted = range(first, last, step)
            out = np.empty((len(wanted), self.num_points, 3), dtype=np.float32)
            for i, sample in enumerate(wanted):
                out[i] = self.read(sample, sample + 1)[0]
            return out
        try:
            index = operator.index(key)
        except TypeError:
            raise TypeError(f"CacheReader indices must be integers or slices, not {type(key).__name__}") from None
        if not -self.num_samples <= index < self.num_samples:
            raise IndexError(f"sample index {index} is outside the {self.num_samples} samples")
        if index < 0:
            index += self.num_samples
        return self.read(index, index + 1)[0]

    def close(self) -> None:
        """Close the file; reads in other threads finish first. Closing twice is allowed."""
        self._reader.close()

    @property
    def closed(self) -> bool:
        """True after close()."""
        return self._reader.closed

    def __len__(self) -> int:
        return self.num_samples

    def __enter__(self) -> "CacheReader":
        return self

    def __exit__(self, *exc: Any) -> None:
        self.close()

    def __repr__(self) -> str:
        state = "closed" if self.closed else "open"
        return (f"<ovrel.CacheReader {self.path!r} {self.format} {self.num_samples} samples "
                f"of {self.num_points} points, {state}>")


def _sample_index(name: str, value: Optional[int]) -> Optional[int]:
    """`value` as a slice bound: None or an integer (anything with __index__)."""
    if value is None:
        return None
    try:
        return operator.index(value)
    except TypeError:
        raise TypeError(f"{name}: expected an integer or None, got {value!r}") from None


def open(path: os.PathLike[str] | str, fps: Optional[float] = None) -> CacheReader:  # noqa: A001 (as io.open)
    """Open the PC2 or MDD file at `path` for reads by sample (see CacheReader).

    A .glb or .gltf file opens as the PC2 it converts to at `fps` (required
    for it), held in memory.

    Only the header (and, for MDD, the time table) is read here; positions
    are read by CacheReader.read(start, stop). A regular file shorter than
    its header describes is refused as ovrel.read refuses it.

    Raises OSError or FormatError as ovrel.read does; OSError (ESPIPE) for
    a pipe or another file that is not a regular one.
    """
    return CacheReader(path, fps)


# ---- writing ----------------------------------------------------------------

# dtype kinds that convert to float32 as numbers: booleans, complex numbers,
# strings, objects, dates and records do not.
_NUMBER_KINDS = "fiu"
_UINT32_MAX = 0xFFFFFFFF
# The largest file the system can name a size for (off_t).
_MAX_FILE_BYTES = 2**63 - 1
# Values converted and written per piece: 1 MiB of float32, which stays in the
# caches while numpy casts it (faster than larger pieces, measured on tmpfs).
_CHUNK_VALUES = 1 << 18


def _number_array(name: str, value: Any, ndim: int, shape_text: str) -> np.ndarray:
    """`value` as an array of numbers with `ndim` dimensions, as it is: no
    copy and no conversion (a broadcast view stays one). ValueError naming
    `name` for anything else."""
    try:
        array = np.asarray(value)
    except (ValueError, TypeError) as error:
        raise ValueError(f"{name}: not an array of numbers ({error})") from None
    if array.dtype.kind not in _NUMBER_KINDS:
        raise ValueError(f"{name}: expected numbers, got an array of dtype {array.dtype}")
    if array.ndim != ndim:
        raise ValueError(f"{name}: expected shape {shape_text}, got shape {array.shape}")
    return array


# The float32 of each format as stored: PC2 is little-endian, MDD big-endian.
_STORED = {"pc2": np.dtype("<f4"), "mdd": np.dtype(">f4")}


def _float32_piece(name: str, array: np.ndarray, offset: Tuple[int, ...],
                   dtype: np.dtype = np.dtype(np.float32)) -> np.ndarray:
    """A piece of a checked array as C-contiguous float32 of `dtype`'s byte
    order, in one cast (no copy when it is one already). ValueError naming
    `name` and the index in the whole array for a finite value beyond
    float32: `offset` is where the piece starts, its last entry the start
    along the piece's first axis."""
    with np.errstate(over="ignore"):
        piece = np.ascontiguousarray(array, dtype=dtype)
    if array.dtype.kind == "f" and array.dtype.itemsize > 4:
        overflow = np.isinf(piece) & np.isfinite(array)
        if overflow.any():
            at = np.argwhere(overflow)[0]
            where = tuple(int(i) for i in at)
            index = (offset[:-1] + (offset[-1] + where[0],) + where[1:]) if offset else where
            raise ValueError(f"{name}: {array[where]!r} at index {index} is beyond the float32 range")
    return piece


def _positions(positions: Any) -> np.ndarray:
    array = _number_array("positions", positions, 3, "(samples, points, 3)")
    samples, points, last = array.shape
    if last != 3:
        raise ValueError(f"positions: expected shape (samples, points, 3), got shape {array.shape}")
    if samples > _UINT32_MAX or points > _UINT32_MAX:
        raise ValueError(f"positions: at most {_UINT32_MAX} samples and points, got shape {array.shape}")
    if 32 + 4 * samples + 12 * samples * points > _MAX_FILE_BYTES:
        raise ValueError(f"positions: shape {array.shape} describes a file beyond the largest file size "
                         f"({_MAX_FILE_BYTES} bytes)")
    return array


def _position_pieces(array: np.ndarray, dtype: np.dtype):
    """The positions in file order, as float32 pieces of `dtype` of at most
    about _CHUNK_VALUES values: whole samples, or parts of one huge sample."""
    samples, points, _ = array.shape
    if points == 0:
        return
    if points * 3 <= _CHUNK_VALUES:
        step = max(1, _CHUNK_VALUES // (points * 3))
        for first in range(0, samples, step):
            yield _float32_piece("positions", array[first:first + step], (first,), dtype)
    else:
        step = _CHUNK_VALUES // 3
        for sample in range(samples):
            for first in range(0, points, step):
                yield _float32_piece("positions", array[sample, first:first + step], (sample, first), dtype)


def _write(path: str, fmt: str, array: np.ndarray, times: Optional[np.ndarray], start: float,
           rate: float, overwrite: bool) -> None:
    """Streams a checked array to `path`, all or nothing."""
    samples, points, _ = array.shape
    writer = _ovrel.CacheWriter(path, fmt, samples, points, start, rate, overwrite)
    stored = _STORED[fmt]
    try:
        if times is not None:
            writer.write_times(np.ascontiguousarray(times, dtype=stored))
        for piece in _position_pieces(array, stored):
            writer.write_positions(piece.reshape(-1))
        writer.commit()
    except BaseException:
        writer.abort()
        raise


def _header_float(name: str, value: Any) -> float:
    """A finite header value that float32 holds (rounded to it)."""
    if isinstance(value, (bool, np.bool_)) or not isinstance(value, numbers.Real):
        raise TypeError(f"{name}: expected a number, got {value!r}")
    number = float(value)
    if not np.isfinite(number):
        raise ValueError(f"{name}: must be finite, got {number!r}")
    with np.errstate(over="ignore"):
        single = np.float32(number)
    if not np.isfinite(single):
        raise ValueError(f"{name}: {number!r} is beyond the float32 range")
    return float(single)


def _flag(name: str, value: Any) -> bool:
    if not isinstance(value, (bool, np.bool_)):
        raise TypeError(f"{name}: expected True or False, got {value!r}")
    return bool(value)


def write_pc2(path: os.PathLike[str] | str, positions: Any, start_frame: float = 0.0,
              sample_rate: float = 1.0, *, overwrite: bool = False) -> None:
    """Write `positions` as a PC2 file at `path`.

    positions: any array-like of numbers of shape (samples, points, 3),
    converted to float32 (float32 input is written bit for bit, float64 is
    rounded to nearest); booleans, complex numbers, strings and objects are
    refused. start_frame and sample_rate (frames per sample) must be finite;
    they are stored as float32.

    An existing file is kept (FileExistsError) unless overwrite=True, as
    ovrel.convert does. The shape, the limits and the header values are
    checked before the file is opened; the array is then converted and
    written in pieces of about 1 MiB, so a huge array (or a broadcast view of
    any size) is never copied whole. The file is written all or nothing: on
    any failure the target keeps what it held and no temporary file remains.

    Raises ValueError (TypeError for a non-number header value) naming the
    argument, FileExistsError for an existing file without overwrite,
    OSError (errno, filename) when the file cannot be written, MemoryError
    when not even a piece fits in memory.
    """
    target = _path("path", path)
    array = _positions(positions)
    start = _header_float("start_frame", start_frame)
    rate = _header_float("sample_rate", sample_rate)
    _write(target, "pc2", array, None, start, rate, _flag("overwrite", overwrite))


def write_mdd(path: os.PathLike[str] | str, positions: Any, times: Any, *,
              overwrite: bool = False) -> None:
    """Write `positions` with frame `times` as an MDD file at `path`.

    positions as for write_pc2; times: one finite number per sample (length
    positions.shape[0]), stored as float32. Positions are written as they
    are: no axis is swapped (ovrel.convert's swap_yz is for conversions).

    overwrite, all or nothing, the pieces and the exceptions as write_pc2.
    """
    target = _path("path", path)
    array = _positions(positions)
    time_array = _number_array("times", times, 1, "(samples,)")
    if time_array.shape[0] != array.shape[0]:
        raise ValueError(f"times: expected {array.shape[0]} times, one per sample, "
                         f"got {time_array.shape[0]}")
    time_array = _float32_piece("times", time_array, ())
    bad = ~np.isfinite(time_array)
    if bad.any():
        index = int(np.argmax(bad))
        raise ValueError(f"times: must be finite, got {time_array[index]!r} at index {index}")
    _write(target, "mdd", array, time_array, 0.0, 0.0, _flag("overwrite", overwrite))


# ---- conversion -------------------------------------------------------------

class Converted(str):
    """The path ovrel.convert wrote, a str usable wherever that path is, with

    hint:     how to load the output in the package to_package names, the
              line ovrel-convert prints after "load in " (for example which
              Mesh Cache settings make Blender play it at the right frames);
              None without to_package. It is given with quiet=True too.
    format:   "pc2" or "mdd", the format written.
    samples:  the number of samples (MDD: frames) written.
    warnings: what ovrel-convert warns about for this conversion, a list of
              sentences (also with quiet=True, which only silences the
              RuntimeWarning).
    """

    hint: Optional[str]
    format: Optional[str]
    samples: Optional[int]
    warnings: List[str]

    def __new__(cls, path: str, hint: Optional[str] = None, format: Optional[str] = None,
                samples: Optional[int] = None, warnings: Optional[List[str]] = None) -> "Converted":
        self = super().__new__(cls, path)
        self.hint = hint
        self.format = format
        self.samples = samples
        self.warnings = list(warnings or [])
        return self

    def __reduce__(self):
        # Pickled with its attributes (convert_many's results cross processes).
        return (Converted, (str(self), self.hint, self.format, self.samples, self.warnings))


def convert(src: os.PathLike[str] | str, dst: os.PathLike[str] | str | None = None,
            **options: Any) -> Converted:
    """Convert `src` as ovrel-convert does and return the path written.

    A PC2 input is written as MDD, an MDD input as PC2, byte for byte what
    ovrel-convert writes with the same options, and refused where it refuses.
    `dst` is the output file, a directory ending in "/" (or an existing
    directory) to write the output into under the input's name with the new
    extension, or None to write beside the input. The path comes back as a
    Converted: a str with `hint` (the line on how to load it in
    to_package), `format`, `samples` and `warnings`.

    Options, each one of ovrel-convert's options with its default; None,
    where allowed, is the option not given:
      swap_yz=True      --swap-yz (False: --no-swap-yz)
      invert_x=False    --invert-x: negate X of the written file
      invert_y=False    --invert-y: negate Y of the written file (with
                        swap_yz, the value taken from the cache's Z)
      invert_z=False    --invert-z: negate Z of the written file
      from_package=None --from PACKAGE: the input was written by PACKAGE's
                        default exporter ("blender", "max", "maya", "houdini",
                        "lightwave", "cinema4d", "threejs")
      to_package=None   --to PACKAGE: the output is for PACKAGE's default
                        reader (its axes and time convention)
      from_axes=None    --from-axes SPACE: the input's axes where no package
                        fits ("z-up-right", "z-up-left", "y-up-right",
                        "y-up-left")
      to_axes=None      --to-axes SPACE: the output's axes
      fps=None          --fps N: frames per second (a positive finite number);
                        required where to_package reads MDD times as seconds
                        and for an MDD input with from_package
      samples=None      --samples: keep these samples, "START:STOP[:STEP]" or
                        a slice object (slice(None, None, -1) reverses), by
                        Python's slice rules over sample indices
      rate=None         --rate R: resample to one sample every R frames
      scale=None        --scale S: multiply every position by S after the
                        axis change
      input_format=None --input-format FMT: read src as "pc2" or "mdd"
                        whatever its name
      output_format=None --output-format FMT: write "pc2" or "mdd"; without
                        it the extension of dst (.pc2, .mdd), else the other
                        format of src. PC2 to PC2 and MDD to MDD take every
                        option
      overwrite=False   an existing output is refused with FileExistsError
                        (--no-clobber, the default); True: -f, replace it
      sync=True         False: --no-sync, the output is not flushed to the
                        disk before it is named (faster, for scratch output)
      quiet=False       -q: no RuntimeWarning (uneven MDD times, a detached
                        hard link); the hint is returned all the same
      update=False      --update: keep an output that is newer than src (as
                        cp -u) and return its path without converting
      start_frame=None  --start-frame F: the frame of the first sample, in
                        place of what src says (an MDD has times only)
      mesh=None         --mesh BASE.obj: faces and UVs for a glTF, OBJ or
                        VAT output (dst "walk.glb", "walk.gltf",
                        "f/w_####.obj", "walk.vat.json");
                        vertex i of the OBJ is point i of the cache
      match_mesh=None   --match-mesh TARGET.obj: one point per vertex of
                        TARGET, each the point whose rest position (mesh's
                        vertices, else sample 0) is nearest
      match_tolerance=None --match-tolerance D: the largest distance of a
                        matched vertex from its point
      quantize=None     --quantize BITS (1 to 15): glTF positions and morph
                        deltas as BITS-bit integers (KHR_mesh_quantization)
      meshopt=False     --meshopt: glTF buffer views compressed
                        (EXT_meshopt_compression; three.js reads it,
                        Blender 3.4 and Godot 3 do not)
      max_error=None    --max-error D: fewer glTF morph targets, every point
                        within D of the cache at every sample time
      max_targets=None  --max-targets K: at most K glTF morph targets
      gltf_weights=None --gltf-weights FORM: "dense" (the default, read by
                        every client, Godot 3 too; up to 4,096 samples) or
                        "sparse" (small, read by three.js and Blender, not by
                        Godot 3) for a glTF dst
      vat_encoding=None --vat-encoding ENC: the texture of a VAT output
                        (dst "walk.vat.json" or output_format "vat"): "float"
                        (the default), "half" or "remap16"
      vat_width=None    --vat-width W: the widest the VAT texture may be
                        (default 2048)
      preview=None      --preview NAME: also write a preview of dst as the
                        receiving side reads it: NAME.html, a page that
                        plays it in a browser from disk, or NAME.png, a
                        strip of frames (faces from mesh)
    The presets (from_package/from_axes with to_package/to_axes) go together
    and set the axes: with them, swap_yz given at all, or an invert_* that is
    True, is refused as the command line refuses the flag.

    The output is replaced all or nothing: on any failure the target keeps
    what it held and no temporary file remains. What ovrel-convert warns
    about (an MDD with unevenly spaced times, ...) is a RuntimeWarning.
    Ctrl-C (KeyboardInterrupt, or any exception a signal handler raises)
    stops the conversion within a fraction of a second, also while a pipe
    delivers nothing, and leaves no output.

    Raises ValueError with the library's reason in keyword names (e.g.
    "samples and rate exclude each other") for options it refuses,
    TypeError naming the keyword for a value of the wrong type or an unknown
    keyword, OSError when a file cannot be opened, read or written (errno
    and filename of that file), FormatError with ovrel-convert's reason for
    a bad or truncated input.
    """
    src_path = _path("src", src)
    output = "" if dst is None else _path("dst", dst)
    if output == "-":
        raise ValueError("dst: standard output is not supported here; give a file or a directory")
    into_directory = output != "" and os.path.isdir(output)
    result = _ovrel.convert(src_path, output, into_directory, options)
    if result["warnings"] and not options.get("quiet"):
        import warnings

        for line in result["warnings"]:
            warnings.warn(line, RuntimeWarning, stacklevel=2)
    return Converted(result["output"], result["hint"], result["format"], result["samples"],
                     result["warnings"])


from ._batch import Result, convert_many  # noqa: E402  (uses convert above)
