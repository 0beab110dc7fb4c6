# Type information for the package ovrel (see the docstrings for the contracts).
import os
from typing import Any, Iterable, List, NamedTuple, Optional, Union

import numpy as np
import numpy.typing as npt

_Path = Union[str, "os.PathLike[str]"]
_Index = Optional[int]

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

class CacheReader:
    path: str
    format: str
    num_samples: int
    num_points: int
    start_frame: Optional[float]
    sample_rate: Optional[float]
    times: Optional[npt.NDArray[np.float32]]
    info: dict[str, Any]
    def __init__(self, path: _Path) -> None: ...
    def read(self, start: _Index = ..., stop: _Index = ...) -> npt.NDArray[np.float32]: ...
    def close(self) -> None: ...
    @property
    def closed(self) -> bool: ...
    def __len__(self) -> int: ...
    def __enter__(self) -> "CacheReader": ...
    def __exit__(self, *exc: Any) -> None: ...

class Result(NamedTuple):
    path: str
    output: Optional[Converted]
    ok: bool
    message: str

def read(path: _Path) -> Cache: ...
def info(path: _Path) -> dict[str, Any]: ...
def open(path: _Path) -> CacheReader: ...
def write_pc2(path: _Path, positions: npt.ArrayLike, start_frame: float = ...,
              sample_rate: float = ...) -> None: ...
def write_mdd(path: _Path, positions: npt.ArrayLike, times: npt.ArrayLike) -> None: ...
class Converted(str):
    hint: Optional[str]
    def __new__(cls, path: str, hint: Optional[str] = ...) -> "Converted": ...

# The keywords are the library's conversion options, in its order; see help(ovrel.convert).
def convert(src: _Path, dst: Optional[_Path] = ..., *, overwrite: bool = ..., sync: bool = ...,
            input_format: Optional[str] = ..., output_format: Optional[str] = ...,
            swap_yz: bool = ..., invert_x: bool = ..., invert_y: bool = ..., invert_z: bool = ...,
            from_package: Optional[str] = ..., to_package: Optional[str] = ...,
            from_axes: Optional[str] = ..., to_axes: Optional[str] = ...,
            fps: Optional[float] = ..., samples: Union[str, slice, None] = ...,
            rate: Optional[float] = ..., scale: Optional[float] = ...,
            quiet: bool = ..., update: bool = ...,
            start_frame: Optional[float] = ..., mesh: Optional[_Path] = ...,
            match_mesh: Optional[_Path] = ..., match_tolerance: Optional[float] = ...) -> Converted: ...
def convert_many(paths: Iterable[_Path], out_dir: _Path, client: Any = ..., *,
                 max_workers: Optional[int] = ..., **options: Any) -> List[Result]: ...
