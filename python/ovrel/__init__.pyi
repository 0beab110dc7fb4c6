# Type information for the package ovrel (see the docstrings for the contracts).
import os
from typing import Any, Iterable, List, NamedTuple, Optional, Tuple, Union

import numpy as np
import numpy.typing as npt

_Path = Union[str, "os.PathLike[str]"]
_Index = Optional[int]
_Point = Tuple[float, float, float]

class FormatError(ValueError): ...

class Cache:
    positions: npt.NDArray[np.float32]
    format: str
    start_frame: Optional[float]
    sample_rate: Optional[float]
    times: Optional[npt.NDArray[np.float32]]
    def __init__(self, positions: npt.NDArray[np.float32], format: str,
                 start_frame: Optional[float], sample_rate: Optional[float],
                 times: Optional[npt.NDArray[np.float32]]) -> None: ...
    @property
    def num_samples(self) -> int: ...
    @property
    def num_points(self) -> int: ...

class Info:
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
    def __init__(self, format: str, num_samples: int, num_points: int, start_frame: Optional[float],
                 sample_rate: Optional[float], version: Optional[int], header_bytes: int, time_bytes: int,
                 position_bytes: int, described_bytes: int, file_bytes: Optional[int]) -> None: ...
    def __getitem__(self, key: str) -> Any: ...
    def keys(self) -> List[str]: ...

class CacheReader:
    path: str
    format: str
    num_samples: int
    num_points: int
    start_frame: Optional[float]
    sample_rate: Optional[float]
    times: Optional[npt.NDArray[np.float32]]
    info: Info
    def __init__(self, path: _Path, fps: Optional[float] = ...) -> None: ...
    def read(self, start: _Index = ..., stop: _Index = ...) -> npt.NDArray[np.float32]: ...
    def __getitem__(self, key: Union[int, slice]) -> npt.NDArray[np.float32]: ...
    def close(self) -> None: ...
    @property
    def closed(self) -> bool: ...
    def __len__(self) -> int: ...
    def __enter__(self) -> "CacheReader": ...
    def __exit__(self, *exc: Any) -> None: ...

class Finding(NamedTuple):
    severity: str
    text: str

class CheckReport:
    file: str
    format: Optional[str]
    points: Optional[str]
    samples: Optional[str]
    start_frame: Optional[str]
    sample_rate: Optional[str]
    header: Optional[str]
    frames: Optional[str]
    first_time: Optional[str]
    last_time: Optional[str]
    described: Optional[str]
    size: Optional[str]
    status: Optional[str]
    findings: List[Finding]
    passed: bool

class PointDifference(NamedTuple):
    sample: int
    point: int
    a: _Point
    b: _Point
    distance: float

class TimingDifference(NamedTuple):
    kind: str
    frame: Optional[int]
    a: float
    b: float

class DiffReport:
    a: str
    b: str
    match: bool
    points_a: int
    points_b: int
    samples_a: int
    samples_b: int
    timing_difference: Optional[TimingDifference]
    positions_compared: int
    positions_differing: int
    samples_differing: int
    max_distance: Optional[float]
    rms_distance: Optional[float]
    largest_difference: Optional[PointDifference]
    first_difference: Optional[PointDifference]
    a_summary: str
    b_summary: str
    counts: str
    timing: str
    positions: str
    largest: Optional[str]
    rms: Optional[str]
    first: Optional[str]
    result: str

class Converted(str):
    hint: Optional[str]
    format: Optional[str]
    samples: Optional[int]
    warnings: List[str]
    def __new__(cls, path: str, hint: Optional[str] = ..., format: Optional[str] = ...,
                samples: Optional[int] = ..., warnings: Optional[List[str]] = ...) -> "Converted": ...

class Result(NamedTuple):
    path: str
    output: Optional[Converted]
    ok: bool
    message: str

def read(path: _Path, fps: Optional[float] = ...) -> Cache: ...
def read_sequence(paths: Iterable[_Path]) -> Cache: ...
def info(path: _Path, fps: Optional[float] = ...) -> Info: ...
def open(path: _Path, fps: Optional[float] = ...) -> CacheReader: ...
def write_pc2(path: _Path, positions: npt.ArrayLike, start_frame: float = ...,
              sample_rate: float = ..., *, overwrite: bool = ...) -> None: ...
def write_mdd(path: _Path, positions: npt.ArrayLike, times: npt.ArrayLike, *,
              overwrite: bool = ...) -> None: ...
# The keywords of check, diff and convert are the library's options, in its order.
def check(path: _Path, *, input_format: Optional[str] = ..., strict: bool = ...) -> CheckReport: ...
def diff(a: _Path, b: _Path, *, input_format: Optional[str] = ..., swap_yz: bool = ...,
         invert_x: bool = ..., invert_y: bool = ..., invert_z: bool = ...,
         from_package: Optional[str] = ..., to_package: Optional[str] = ...,
         from_axes: Optional[str] = ..., to_axes: Optional[str] = ..., fps: Optional[float] = ...,
         scale: Optional[float] = ..., tolerance: Optional[float] = ...,
         time_tolerance: Optional[float] = ...) -> DiffReport: ...
def convert(src: _Path, dst: Optional[_Path] = ..., *, overwrite: bool = ..., sync: bool = ...,
            input_format: Optional[str] = ..., output_format: Optional[str] = ...,
            swap_yz: bool = ..., invert_x: bool = ..., invert_y: bool = ..., invert_z: bool = ...,
            from_package: Optional[str] = ..., to_package: Optional[str] = ...,
            from_axes: Optional[str] = ..., to_axes: Optional[str] = ...,
            fps: Optional[float] = ..., samples: Union[str, slice, None] = ...,
            rate: Optional[float] = ..., scale: Optional[float] = ...,
            quiet: bool = ..., update: bool = ...,
            start_frame: Optional[float] = ..., mesh: Optional[_Path] = ...,
            match_mesh: Optional[_Path] = ..., match_tolerance: Optional[float] = ...,
            quantize: Optional[int] = ..., meshopt: bool = ..., max_error: Optional[float] = ...,
            max_targets: Optional[int] = ..., gltf_weights: Optional[str] = ...,
            vat_encoding: Optional[str] = ..., vat_width: Optional[int] = ...,
            preview: Optional[_Path] = ...) -> Converted: ...
def convert_many(paths: Iterable[_Path], out_dir: _Path, client: Any = ..., *,
                 max_workers: Optional[int] = ..., overwrite: bool = ..., sync: bool = ...,
                 input_format: Optional[str] = ..., output_format: Optional[str] = ...,
                 swap_yz: bool = ..., invert_x: bool = ..., invert_y: bool = ..., invert_z: bool = ...,
                 from_package: Optional[str] = ..., to_package: Optional[str] = ...,
                 from_axes: Optional[str] = ..., to_axes: Optional[str] = ...,
                 fps: Optional[float] = ..., samples: Union[str, slice, None] = ...,
                 rate: Optional[float] = ..., scale: Optional[float] = ...,
                 quiet: bool = ..., update: bool = ...,
                 start_frame: Optional[float] = ..., mesh: Optional[_Path] = ...,
                 match_mesh: Optional[_Path] = ..., match_tolerance: Optional[float] = ...,
                 quantize: Optional[int] = ..., meshopt: bool = ..., max_error: Optional[float] = ...,
                 max_targets: Optional[int] = ..., gltf_weights: Optional[str] = ...,
                 vat_encoding: Optional[str] = ..., vat_width: Optional[int] = ...,
                 preview: Optional[_Path] = ...) -> List[Result]: ...
