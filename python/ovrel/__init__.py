"""Ovrel for Python: PC2 and MDD point caches as numpy arrays.

    >>> import ovrel
    >>> cache = ovrel.read("shot010.pc2")
    >>> cache.positions.shape          # (samples, points, 3), float32
    >>> with ovrel.open("huge.mdd") as reader:
    ...     first_ten = reader.read(0, 10)
    >>> ovrel.write_mdd("out.mdd", cache.positions, times)
    >>> ovrel.convert("shot010.pc2", "shot010.mdd")
    >>> ovrel.convert_many(paths, "out/")   # a local process pool, or a Dask cluster

A file is PC2 when it starts with the PC2 signature, and MDD (a format with
no signature) when it does not and its name ends in ".mdd", as ovrel-convert
decides.

Failures: a system failure raises OSError (with errno and filename where the
system gives one); a file the library refuses raises ovrel.FormatError, a
ValueError whose message is the reason ovrel-convert prints for that file;
a bad argument raises ValueError or TypeError naming the argument, and
options of convert that the library refuses raise ValueError with the
refusal in keyword names ("samples and rate exclude each other").
The interpreter lock is released while files are read, written and
converted, so other threads run meanwhile.
"""

from __future__ import annotations

import numbers
import operator
import os
from dataclasses import dataclass
from typing import Any, Optional

import numpy as np

from . import _ovrel
from ._ovrel import FormatError

__all__ = [
    "Cache",
    "CacheReader",
    "Converted",
    "FormatError",
    "Result",
    "convert",
    "convert_many",
    "info",
    "open",
    "read",
    "write_mdd",
    "write_pc2",
]

@dataclass(frozen=True)
class Cache:
    """One point cache in memory, as ovrel.read returns it.

    positions:   float32 array of shape (samples, points, 3), X Y Z per point;
                 it owns the library's block (no copy was made).
    format:      "pc2" or "mdd", the format of the file read.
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


def read(path: os.PathLike[str] | str) -> Cache:
    """Read the whole PC2 or MDD file at `path` into a Cache.

    The header values and times are the file's bit patterns (zero, infinite
    and NaN values included); every position comes back bit for bit. The
    positions of one cache are limited to 4,294,967,295 bytes, as in the
    library; ovrel.open reads larger caches in parts.

    Raises OSError (errno, filename) when the file cannot be opened or read,
    FormatError with ovrel-convert's reason for a bad or truncated file,
    MemoryError when the positions do not fit in memory.
    """
    fmt, positions, start_frame, sample_rate, times = _ovrel.read(os.fspath(path))
    return Cache(positions, fmt, start_frame, sample_rate, times)


def info(path: os.PathLike[str] | str) -> dict:
    """The header and sizes of the PC2 or MDD file at `path`, without reading positions.

    Returns a dict with "format" ("pc2" or "mdd"), "num_samples",
    "num_points", "start_frame", "sample_rate" and "version" (PC2 only, else
    None), and the byte counts "header_bytes", "time_bytes",
    "position_bytes", "described_bytes" (what the header describes) and
    "file_bytes" (None for a pipe). A file shorter than it describes is
    described, not refused: compare described_bytes with file_bytes.

    Raises OSError or FormatError as ovrel.read does.
    """
    return _ovrel.info(os.fspath(path))


class CacheReader:
    """An open PC2 or MDD file, read by sample: ovrel.open returns it.

    Attributes (from the header): path, format ("pc2" or "mdd"),
    num_samples, num_points, start_frame and sample_rate (PC2, else None),
    times (MDD: float32 array of every frame time, read at open; else None),
    info (the dict ovrel.info gives), closed. len(reader) is num_samples.

    Both formats store samples at a fixed stride, so read(start, stop) reads
    just those samples by position, whatever the size of the file. A reader
    may be shared by threads; their reads take turns. Use it as a context
    manager, or call close().
    """

    def __init__(self, path: os.PathLike[str] | str):
        self.path = os.fspath(path)
        self._reader = _ovrel.Reader(self.path)
        self.info = self._reader.info()
        self.format = self.info["format"]
        self.num_samples = self.info["num_samples"]
        self.num_points = self.info["num_points"]
        self.start_frame = self.info["start_frame"]
        self.sample_rate = self.info["sample_rate"]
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


def open(path: os.PathLike[str] | str) -> CacheReader:  # noqa: A001 (ovrel.open, as io.open)
    """Open the PC2 or MDD file at `path` for reads by sample (see CacheReader).

    Only the header (and, for MDD, the time table) is read here; positions
    are read by CacheReader.read(start, stop). A regular file shorter than
    its header describes is refused as ovrel.read refuses it.

    Raises OSError or FormatError as ovrel.read does.
    """
    return CacheReader(path)


# ---- writing ----------------------------------------------------------------

# dtype kinds that convert to float32 as numbers: booleans, complex numbers,
# strings, objects, dates and records do not.
_NUMBER_KINDS = "fiu"
_UINT32_MAX = 0xFFFFFFFF


def _float32_array(name: str, value: Any, ndim: int, shape_text: str) -> np.ndarray:
    """`value` as a C-contiguous native float32 array of `ndim` dimensions,
    without a copy when it already is one. ValueError naming `name` for
    anything that would not convert as numbers, or whose finite values
    overflow float32."""
    try:
        array = np.asarray(value)
    except (ValueError, TypeError) as error:
        raise ValueError(f"{name}: not an array of numbers ({error})") from None
    if array.dtype.kind not in _NUMBER_KINDS:
        raise ValueError(f"{name}: expected numbers, got an array of dtype {array.dtype}")
    if array.ndim != ndim:
        raise ValueError(f"{name}: expected shape {shape_text}, got shape {array.shape}")
    with np.errstate(over="ignore"):
        result = np.ascontiguousarray(array, dtype=np.float32)
    if array.dtype.kind == "f" and array.dtype.itemsize > 4:
        # A finite double beyond float32's range would become an infinity.
        overflow = np.isinf(result) & np.isfinite(array)
        if overflow.any():
            where = tuple(int(i) for i in np.argwhere(overflow)[0])
            raise ValueError(f"{name}: {array[where]!r} at index {where} is beyond the float32 range")
    return result


def _positions(positions: Any) -> np.ndarray:
    array = _float32_array("positions", positions, 3, "(samples, points, 3)")
    if array.shape[2] != 3:
        raise ValueError(f"positions: expected shape (samples, points, 3), got shape {array.shape}")
    if array.shape[0] > _UINT32_MAX or array.shape[1] > _UINT32_MAX:
        raise ValueError(f"positions: at most {_UINT32_MAX} samples and points, got shape {array.shape}")
    return array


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


def write_pc2(path: os.PathLike[str] | str, positions: Any, start_frame: float = 0.0,
              sample_rate: float = 1.0) -> None:
    """Write `positions` as a PC2 file at `path`.

    positions: any array-like of numbers of shape (samples, points, 3),
    converted to float32 (float32 input is written bit for bit, float64 is
    rounded to nearest); booleans, complex numbers, strings and objects are
    refused. start_frame and sample_rate (frames per sample) must be finite;
    they are stored as float32.

    The file is written all or nothing: on any failure the target keeps what
    it held and no temporary file remains.

    Raises ValueError (TypeError for a non-number header value) naming the
    argument, OSError (errno, filename) when the file cannot be written.
    """
    array = _positions(positions)
    start = _header_float("start_frame", start_frame)
    rate = _header_float("sample_rate", sample_rate)
    _ovrel.write_pc2(os.fspath(path), array, start, rate)


def write_mdd(path: os.PathLike[str] | str, positions: Any, times: Any) -> None:
    """Write `positions` with frame `times` as an MDD file at `path`.

    positions as for write_pc2; times: one finite number per sample (length
    positions.shape[0]), stored as float32. Positions are written as they
    are: no axis is swapped (ovrel.convert's swap_yz is for conversions).

    All or nothing, and the same exceptions, as write_pc2.
    """
    array = _positions(positions)
    time_array = _float32_array("times", times, 1, "(samples,)")
    if time_array.shape[0] != array.shape[0]:
        raise ValueError(f"times: expected {array.shape[0]} times, one per sample, "
                         f"got {time_array.shape[0]}")
    bad = ~np.isfinite(time_array)
    if bad.any():
        index = int(np.argmax(bad))
        raise ValueError(f"times: must be finite, got {time_array[index]!r} at index {index}")
    _ovrel.write_mdd(os.fspath(path), array, time_array)


# ---- conversion -------------------------------------------------------------

class Converted(str):
    """The path ovrel.convert wrote, a str usable wherever that path is, with

    hint: how to load the output in the package to_package names, the line
          ovrel-convert prints after "load in " (for example which Mesh Cache
          settings make Blender play it at the right frames); None without
          to_package. It is given with quiet=True too.
    """

    hint: Optional[str]

    def __new__(cls, path: str, hint: Optional[str] = None) -> "Converted":
        self = super().__new__(cls, path)
        self.hint = hint
        return self

    def __reduce__(self):
        # Pickled with its hint (convert_many's results cross processes).
        return (Converted, (str(self), self.hint))


def convert(src: os.PathLike[str] | str, dst: os.PathLike[str] | str | None = None,
            **options: Any) -> Converted:
    """Convert `src` as ovrel-convert does and return the path written.

    A PC2 input is written as MDD, an MDD input as PC2, byte for byte what
    ovrel-convert writes with the same options, and refused where it refuses.
    `dst` is the output file, a directory ending in "/" (or an existing
    directory) to write the output into under the input's name with the new
    extension, or None to write beside the input. The path comes back as a
    Converted: a str with `hint`, the line on how to load it in to_package.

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
      mesh=None         --mesh BASE.obj: faces and UVs for a glTF or OBJ
                        output (dst "walk.glb", "walk.gltf", "f/w_####.obj");
                        vertex i of the OBJ is point i of the cache
      match_mesh=None   --match-mesh TARGET.obj: one point per vertex of
                        TARGET, each the point whose rest position (mesh's
                        vertices, else sample 0) is nearest
      match_tolerance=None --match-tolerance D: the largest distance of a
                        matched vertex from its point
    The presets (from_package/from_axes with to_package/to_axes) go together
    and set the axes: with them, swap_yz given at all, or an invert_* that is
    True, is refused as the command line refuses the flag.

    The output is replaced all or nothing: on any failure the target keeps
    what it held and no temporary file remains. What ovrel-convert warns
    about (an MDD with unevenly spaced times, ...) is a RuntimeWarning.

    Raises ValueError with the library's refusal in keyword names (the
    rule ovrel-convert words with its flags, e.g. "samples and rate exclude
    each other") for options it refuses, TypeError naming the keyword for a value of the
    wrong type or an unknown keyword, OSError when a file cannot be opened,
    read or written (errno and filename of that file), FormatError with
    ovrel-convert's reason for a bad or truncated input.
    """
    src_path = os.fspath(src)
    output = "" if dst is None else os.fspath(dst)
    if output == "-":
        raise ValueError("dst: standard output is not supported here; give a file or a directory")
    into_directory = output != "" and os.path.isdir(output)
    path, warning, hint = _ovrel.convert(src_path, output, into_directory, options)
    if warning:
        import warnings

        for line in warning.splitlines():
            warnings.warn(line, RuntimeWarning, stacklevel=2)
    return Converted(path, hint)


from ._batch import Result, convert_many  # noqa: E402  (uses convert above)
