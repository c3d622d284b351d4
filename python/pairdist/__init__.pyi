"""Types of pairdist's public functions, for type checkers and editors.

A metric given by name takes only the keywords listed (each metric takes some
of p, w, V, VI and base; the call refuses the others); a metric given as a
function ``metric(u, v, **kwargs)`` gets every other keyword passed on.
"""
from typing import Any, Callable, Optional, overload

import numpy as np
from numpy.typing import ArrayLike, DTypeLike, NDArray

__version__: str
__all__ = ["pdist", "cdist", "squareform", "metric_names", "available_cores", "knn", "radius"]

# progress(done, total), called on the calling thread.
_Progress = Callable[[int, int], object]
# metric(u, v, **kwargs): the distance of two float64 rows.
_MetricFunction = Callable[..., float]
# float64, or float32 when dtype or out asks for it.
_Distances = NDArray[np.floating[Any]]

@overload
def pdist(
    X: ArrayLike,
    metric: str = "euclidean",
    *,
    out: Optional[_Distances] = None,
    p: Optional[float] = None,
    w: Optional[ArrayLike] = None,
    V: Optional[ArrayLike] = None,
    VI: Optional[ArrayLike] = None,
    base: Optional[float] = None,
    threads: Optional[int] = None,
    progress: Optional[_Progress] = None,
    dtype: DTypeLike = None,
) -> _Distances: ...
@overload
def pdist(
    X: ArrayLike,
    metric: _MetricFunction,
    *,
    out: Optional[NDArray[np.float64]] = None,
    threads: Optional[int] = None,
    progress: Optional[_Progress] = None,
    dtype: DTypeLike = None,
    **kwargs: Any,
) -> NDArray[np.float64]: ...
@overload
def cdist(
    XA: ArrayLike,
    XB: ArrayLike,
    metric: str = "euclidean",
    *,
    out: Optional[_Distances] = None,
    p: Optional[float] = None,
    w: Optional[ArrayLike] = None,
    V: Optional[ArrayLike] = None,
    VI: Optional[ArrayLike] = None,
    base: Optional[float] = None,
    threads: Optional[int] = None,
    progress: Optional[_Progress] = None,
    dtype: DTypeLike = None,
) -> _Distances: ...
@overload
def cdist(
    XA: ArrayLike,
    XB: ArrayLike,
    metric: _MetricFunction,
    *,
    out: Optional[NDArray[np.float64]] = None,
    threads: Optional[int] = None,
    progress: Optional[_Progress] = None,
    dtype: DTypeLike = None,
    **kwargs: Any,
) -> NDArray[np.float64]: ...
def squareform(X: ArrayLike, force: str = "no", checks: bool = True) -> NDArray[Any]: ...
def knn(
    X: ArrayLike,
    k: int,
    metric: str = "euclidean",
    *,
    Y: Optional[ArrayLike] = None,
    p: Optional[float] = None,
    w: Optional[ArrayLike] = None,
    V: Optional[ArrayLike] = None,
    VI: Optional[ArrayLike] = None,
    base: Optional[float] = None,
    threads: Optional[int] = None,
    progress: Optional[_Progress] = None,
    dtype: DTypeLike = None,
) -> tuple[_Distances, NDArray[np.int64]]:
    """(distances, indices), each of shape (len(X), k)."""
def radius(
    X: ArrayLike,
    r: float,
    metric: str = "euclidean",
    *,
    Y: Optional[ArrayLike] = None,
    p: Optional[float] = None,
    w: Optional[ArrayLike] = None,
    V: Optional[ArrayLike] = None,
    VI: Optional[ArrayLike] = None,
    base: Optional[float] = None,
    threads: Optional[int] = None,
    progress: Optional[_Progress] = None,
    dtype: DTypeLike = None,
) -> tuple[NDArray[np.int64], NDArray[np.int64], _Distances]:
    """(i, j, distances): every pair within distance r, sorted by i, then j."""
def metric_names() -> list[str]: ...
def available_cores() -> int: ...
