"""pairdist on Dask: pdist, cdist, squareform, knn and radius with the single-machine package's
names, meanings and keywords, over dask arrays chunked by rows; ``pdist_square`` for the square
form of pdist; ``condensed`` and ``to_zarr``, writers that put results into a ``.npy`` file or a
zarr store whole or not at all.

Every block is one task of the library on a worker and carries the bits of the single-machine
call on the whole data, whatever the chunking or the number of workers. One-set jobs (pdist,
pdist_square, condensed, knn and radius without Y) compute each pair once, in blocks of the
upper triangle. A task holds its block, its own output and the rows it reads, nothing of size
n per row.
"""
import collections.abc
import ctypes
import errno
import math
import operator
import os
import secrets
import shutil
import stat
import threading
import time

import dask
import dask.array as da
import numpy as np
from dask.base import tokenize
from dask.highlevelgraph import HighLevelGraph

from . import _core
from ._distance import _ESTIMATED, _FLOAT_KINDS, _request, _result_dtype, _threads, metric_names
from ._neighbours import _neighbour_count, _radius_bound

__all__ = ["pdist", "cdist", "squareform", "pdist_square", "knn", "radius", "condensed",
           "to_zarr", "metric_names", "available_cores"]


def available_cores():
    """The threads pairdist.dask's tasks may run on: the workers' threads of the distributed
    cluster in use (the default client's), else the cores this process may run on, as
    pairdist.available_cores gives them."""
    try:
        from distributed import default_client

        client = default_client()
    except (ImportError, ValueError):
        return _core.available_cores()
    return sum(w["nthreads"] for w in client.scheduler_info()["workers"].values())


class _Plan:
    """What every block task needs: the request pairdist.pdist and cdist make (the metric's
    canonical name and its keywords, estimated parameters made explicit in the library's
    forms, "scales" and "covariance") and the library's threads. columns: the variables the
    library sees (None: all); nan: every distance is NaN."""

    def __init__(self, name, dtype, keywords, threads):
        self.name = name
        # The scalar type, which pickles by name: an unpickled dtype object is an equal but
        # distinct instance, and the extension recognises only numpy's own.
        self.dtype = np.dtype(dtype).type
        self.keywords = keywords
        self.threads = threads
        self.columns = None
        self.nan = False

    def __dask_tokenize__(self):
        return (self.name, self.dtype, self.threads, self.columns, self.nan,
                sorted((k, v.tobytes() if isinstance(v, np.ndarray) else v)
                       for k, v in self.keywords.items()))


def _prepared(x, plan):
    """x as the library takes it: C order, aligned (a chunk unpickled from another worker may
    not be; numpy calls any empty array aligned), of the result's dtype."""
    if plan.columns is not None:
        x = np.asarray(x)[:, plan.columns]
    if x.size == 0:
        return np.empty(x.shape, dtype=plan.dtype)
    return np.require(x, dtype=plan.dtype, requirements=["C", "A"])


_local = threading.local()


def _scratch(rows, columns, dtype):
    """A (rows, columns) array of this thread's reused buffer: a fresh block costs page faults
    that take longer than computing its distances (two thirds of a 5000 x 5000 euclidean
    block's time)."""
    size = rows * columns
    buffers = _local.__dict__.setdefault("buffers", {})
    buffer = buffers.get(dtype)
    if buffer is None or buffer.size < size:
        buffer = buffers[dtype] = np.empty(max(size, 1), dtype)
    return buffer[:size].reshape(rows, columns)


def _pairs(x, plan):
    """The condensed vector of x's own pairs (x prepared)."""
    if plan.nan:
        return np.full(x.shape[0] * (x.shape[0] - 1) // 2, np.nan, plan.dtype)
    return _core.pdist(x, plan.name, plan.keywords, None, plan.threads, None)


def _cross_into(a, b, plan, out):
    """Distances of prepared a's rows to prepared b's rows, written to out (C order)."""
    if plan.nan:
        out.fill(np.nan)
    elif out.size:
        _core.cdist(a, b, plan.name, plan.keywords, out, plan.threads, None)
    return out


def _cross_block(a, b, plan):
    """Distances of a's rows to b's rows (chunks): the pairs (i, len(a) + j) of the two
    stacked."""
    return _cross_into(_prepared(a, plan), _prepared(b, plan), plan,
                       np.empty((a.shape[0], b.shape[0]), plan.dtype))


def _square_block(x, plan):
    """The square form of the chunk's own pairs, zero diagonal."""
    m = x.shape[0]
    if m < 2:
        return np.zeros((m, m), dtype=plan.dtype)
    return _core.square(_pairs(_prepared(x, plan), plan), m)


def _transposed(block):
    return block.T


# Estimated parameters, reduced in the library's own order: one ascending sum per variable
# (or covariance element) over the rows in order, carried from chunk to chunk.

def _as_double(chunk, dtype):
    return np.asarray(chunk).astype(dtype).astype(np.float64)


def _extremes(chunk, dtype, first):
    """Per variable: largest magnitude (NaN ignored), all finite, all equal to first."""
    x = _as_double(chunk, dtype)
    if x.shape[0] == 0:
        n = x.shape[1]
        return np.zeros(n), np.ones(n, bool), np.ones(n, bool)
    return (np.max(np.where(np.isnan(x), 0, np.abs(x)), axis=0), np.all(np.isfinite(x), axis=0),
            np.all(x == first, axis=0))


def _merge_extremes(parts):
    return (np.max([p[0] for p in parts], axis=0), np.all([p[1] for p in parts], axis=0),
            np.all([p[2] for p in parts], axis=0))


def _terms(chunk, dtype, exponent, mean, kind):
    z = np.ldexp(_as_double(chunk, dtype), -exponent)
    if kind == "sum":
        return z
    d = z - mean
    if kind == "residual":
        return d
    if kind == "squares":
        return d * d
    lower_a, lower_b = np.tril_indices(d.shape[1])
    return d[:, lower_a] * d[:, lower_b]


def _carry(total, chunk, dtype, exponent, mean, kind):
    with np.errstate(all="ignore"):  # non-finite data give NaN here, and no weight at all
        terms = _terms(chunk, dtype, exponent, mean, kind)
        return np.add.accumulate(np.concatenate([total[None, :], terms]), axis=0)[-1]


def _ordered_sum(chunks, dtype, exponent, mean, kind, width):
    """Sum of the chunks' terms, row after row in order, each added to one running total."""
    total = np.zeros(width)
    for chunk in chunks:
        total = dask.delayed(_carry, pure=True)(total, chunk, dtype, exponent, mean, kind)
    return total


def _exponents(extremes):
    largest, finite, _ = extremes
    exponent = np.where(largest > 0, np.frexp(largest)[1] - 1, 0)
    return np.where(finite, exponent, 0)  # unused where not finite


def _refined(total, residual, nobs, extremes, first, exponent):
    mean = total / nobs
    mean = mean + residual / nobs
    return np.where(extremes[2], np.ldexp(first, -exponent), mean)


def _moments(chunks, first, dtype, nobs, nvars, kind):
    """The library's per-variable summary (power-of-two exponents, whether each variable is
    finite and constant, that is equal to the first row) and the sums of kind ("squares" or
    "outer" products) of the scaled values' deviations from their refined mean, in one
    computation."""
    first = _as_double(first, dtype)[0]
    extremes = dask.delayed(_merge_extremes)(
        [dask.delayed(_extremes, pure=True)(c, dtype, first) for c in chunks])
    exponent = dask.delayed(_exponents)(extremes)
    total = _ordered_sum(chunks, dtype, exponent, None, "sum", nvars)
    residual = _ordered_sum(chunks, dtype, exponent, total / nobs, "residual", nvars)
    mean = dask.delayed(_refined)(total, residual, nobs, extremes, first, exponent)
    width = nvars if kind == "squares" else nvars * (nvars + 1) // 2
    sums = _ordered_sum(chunks, dtype, exponent, mean, kind, width)
    (_, finite, constant), exponent, sums = dask.compute(extremes, exponent, sums)
    return exponent, finite, constant, sums


def _same_bits(a, b):
    return np.array_equal(np.asarray(a).view(np.uint8), np.asarray(b).view(np.uint8))


# The parameters the library estimates when none is given, each made here from the whole data
# by the library's own reduction and handed to every block explicitly, in the library's form.
# Which metric estimates which, and the keyword that gives it instead, is the metric table's to
# say (_ESTIMATED); each estimator is one form's: per-variable scales, or a covariance.

def _estimate_scales(plan, chunks, first, nobs, nvars, keyword):
    if nobs < 2 or nvars == 0:
        plan.nan = nobs < 2 and nvars > 0
        return
    exponent, finite, constant, squares = _moments(chunks, first, plan.dtype, nobs, nvars,
                                                   "squares")
    if not finite.all():
        plan.nan = True  # a NaN weight makes every distance NaN
        return
    with np.errstate(over="ignore", under="ignore", divide="ignore"):
        deviation = np.sqrt(squares / (nobs - 1))
        wanted = np.ldexp(1.0 / (deviation * deviation), -2 * exponent).astype(plan.dtype)
        scale = np.ldexp(deviation, exponent)
    # A constant variable's weight is 0, which no scale gives; its every difference is +0 and
    # adds +0 to a non-negative sum, so leaving it out keeps the bits.
    keep = ~constant
    plan.columns = None if keep.all() else np.flatnonzero(keep)
    scale = np.ascontiguousarray(scale[keep])
    with np.errstate(over="ignore", under="ignore", divide="ignore"):
        got = (1.0 / (scale * scale)).astype(plan.dtype)
    if not (_same_bits(got, wanted[keep]) and np.all(np.isfinite(scale)) and np.all(scale > 0)):
        raise ValueError(f"{plan.name}: the data's standard deviations over- or underflow a "
                         "double once squared, so the blocks cannot be given the single-machine "
                         f"weights; give {keyword}")
    plan.keywords["scales"] = scale


def _estimate_covariance(plan, chunks, first, nobs, nvars, keyword):
    if nvars == 0:
        return
    if nobs < 2:
        plan.nan = True
        return
    exponent, finite, constant, lower = _moments(chunks, first, plan.dtype, nobs, nvars, "outer")
    if not finite.all():
        plan.nan = True
        return
    if constant.any():
        v = int(np.flatnonzero(constant)[0]) + 1
        raise ValueError(f"{plan.name}: variable {v} is constant, so the sample covariance is "
                         "singular; give a covariance")
    if nobs <= nvars:
        raise ValueError(f"{plan.name}: the sample covariance of {nobs} observations of {nvars} "
                         "variables is singular (it needs more observations than variables); "
                         "give a covariance")
    c = np.zeros((nvars, nvars))
    c[np.tril_indices(nvars)] = lower / (nobs - 1)
    c = np.tril(c) + np.tril(c, -1).T
    # Power-of-two scaling commutes with the library's Cholesky factor and triangular solve,
    # so handing it the unscaled covariance gives the factor of the scaled one.
    with np.errstate(over="ignore", under="ignore"):
        covariance = np.ldexp(c, exponent[:, None] + exponent[None, :])
        exact = _same_bits(np.ldexp(covariance, -(exponent[:, None] + exponent[None, :])), c)
    if not exact:
        raise ValueError(f"{plan.name}: the data's sample covariance over- or underflows a "
                         "double, so the blocks cannot be given the single-machine factor; "
                         f"give {keyword}")
    plan.keywords["covariance"] = np.ascontiguousarray(covariance)


_ESTIMATORS = {"scales": _estimate_scales, "covariance": _estimate_covariance}


def _rows(X, what):
    """X as a dask array with one chunk across its columns, checked to be 2-D and real, with
    the single-machine package's messages."""
    if not isinstance(X, da.Array):
        X = np.asarray(X)
        X = da.from_array(X, chunks=(max(1, X.shape[0]),) + X.shape[1:]) if X.ndim else X
    if X.ndim != 2:
        if what == "X":
            raise ValueError("A 2-dimensional array must be passed.")
        raise ValueError(f"{what} must be a 2-dimensional array.")
    if X.dtype.kind not in _FLOAT_KINDS:
        raise ValueError(f"Unsupported dtype {X.dtype}")
    if any(math.isnan(c) for c in X.shape) or any(math.isnan(c) for c in X.chunks[0]):
        raise ValueError(f"{what} must have known chunk sizes (call compute_chunk_sizes())")
    return X.rechunk({1: -1}) if X.numblocks[1] != 1 else X


def _same_columns(A, B, a, b):
    if A.shape[1] != B.shape[1]:
        raise ValueError(f"{a} and {b} must have the same number of columns "
                         "(i.e. feature dimension.)")


def _plan(function, metric, kwargs, matrices):
    """The block tasks' request, made as pairdist.pdist and cdist make theirs (the same
    metric table, keyword checks and float64 default), with parameters estimated from the
    matrices' rows (stacked) where the metric needs them and none were given."""
    if "out" in kwargs:
        raise TypeError(f"{function}() takes no out= on Dask: its result is a dask array; store "
                        "it (pairdist.dask.to_zarr, condensed) or compute it")
    threads = kwargs.pop("threads", None)
    threads = 1 if threads is None else _threads(threads,
                                                 "threads must be a positive integer or None")
    dtype = kwargs.pop("dtype", None)
    if kwargs.pop("progress", None) is not None:
        raise TypeError("progress is not taken on Dask; watch the cluster's dashboard")
    nvars = matrices[0].shape[1]
    name, keywords = _request(function, metric, kwargs, nvars)
    plan = _Plan(name, _result_dtype(dtype), keywords, threads)
    chunks = [c for X in matrices for c in X.to_delayed().ravel()]
    nobs = sum(X.shape[0] for X in matrices)
    keyword, form = _ESTIMATED.get(name, (None, None))
    estimated = keyword is not None and keyword not in keywords
    if estimated:
        first = da.concatenate(matrices)[:1].compute() if nobs else None
        _ESTIMATORS[form](plan, chunks, first, nobs, nvars, keyword)
    if not plan.nan:
        try:  # the library checks its parameters even without observations
            _pairs(np.zeros((0, nvars if plan.columns is None else len(plan.columns)),
                            plan.dtype), plan)
        except ValueError as e:
            if estimated and form == "covariance":
                raise ValueError(str(e).replace("the covariance",
                                                "the sample covariance of the data")) from None
            raise
    return plan


def _keys(X):
    return [k[0] for k in X.__dask_keys__()]


def _starts(X):
    return np.concatenate([[0], np.cumsum(X.chunks[0], dtype=np.int64)]).astype(int).tolist()


# ---- cdist and the square form ----------------------------------------------------------

def cdist(XA, XB, metric="euclidean", **kwargs):
    """Distances between each row of XA and each row of XB, as a dask array (mA, mB).

    XA and XB are chunked by rows (any column chunks are joined); block (i, j) is one task,
    the library's cross distances of XA's row chunk i and XB's row chunk j. The metric (by
    name) and keywords are pairdist.cdist's (p, w, V, VI, base, dtype: float64 by default,
    whatever the inputs' dtypes) with ``threads``, the library's threads per task (default
    and None: 1, the workers' threads being the parallelism). Estimated seuclidean scales and
    mahalanobis covariance come from XA and XB stacked, reduced once here; every element has
    the bits of pairdist.cdist on the whole data, whatever the chunks.
    """
    XA = _rows(XA, "XA")
    XB = _rows(XB, "XB")
    _same_columns(XA, XB, "XA", "XB")
    plan = _plan("cdist", metric, kwargs, (XA, XB))
    return da.blockwise(_cross_block, "ij", XA, "ik", XB, "jk", plan=plan, dtype=plan.dtype,
                        meta=np.empty((0, 0), plan.dtype), concatenate=True,
                        name="pairdist-cdist-" + tokenize(XA, XB, plan))


def pdist_square(X, metric="euclidean", **kwargs):
    """pdist in its square form, ``squareform(pdist(X))``, as a dask array (m, m) chunked by
    X's row chunks both ways: symmetric, zero diagonal, every pair computed once.

    Blocks above the diagonal are cross distances of two row chunks, those below their
    transposes, diagonal blocks the square form of the chunk's own pairs. Keywords as pdist.
    Every element has the bits of ``pairdist.squareform(pairdist.pdist(X))``.
    """
    X = _rows(X, "X")
    plan = _plan("pdist", metric, kwargs, (X,))
    name = "pairdist-pdist-square-" + tokenize(X, plan)
    keys = _keys(X)
    layer = {}
    for i, a in enumerate(keys):
        layer[(name, i, i)] = (_square_block, a, plan)
        for j in range(i + 1, len(keys)):
            layer[(name, i, j)] = (_cross_block, a, keys[j], plan)
            layer[(name, j, i)] = (_transposed, (name, i, j))
    graph = HighLevelGraph.from_collections(name, layer, dependencies=[X])
    return da.Array(graph, name, chunks=(X.chunks[0], X.chunks[0]), dtype=plan.dtype)


# ---- the condensed vector ---------------------------------------------------------------

def _row_start(n, i):
    """Position of row i's first pair (i, i + 1) in the condensed vector of n rows."""
    return i * n - i * (i + 1) // 2


def _row_of(n, k):
    """The row whose pairs hold condensed position k (0 <= k < n (n - 1) / 2)."""
    b = 2 * n - 1
    i = (b - math.isqrt(max(b * b - 8 * k, 0))) // 2
    i = min(max(i, 0), n - 2)
    while i > 0 and _row_start(n, i) > k:
        i -= 1
    while _row_start(n, i + 1) <= k:
        i += 1
    return i


# Elements of a task's temporary block of cross distances (8 MB of doubles), and the fewest
# rows of one.
_BLOCK_ELEMENTS = 1 << 20
_BAND_ROWS = 32


def _full_rows(data, first, f0, f1, n, plan, out, at):
    """Writes rows f0 .. f1 - 1's whole segments (every later row) to out from at: in bands
    of rows, each band's own pairs (pdist of the band) then its cross distances with the later
    rows, in pieces of at most _BLOCK_ELEMENTS. Returns the position after them."""
    a = f0
    while a < f1:
        # At least _BAND_ROWS rows a band, so that the library's row groups stay full; the
        # columns then come in pieces.
        width = n - a - 1
        band = min(f1 - a, max(_BAND_ROWS, _BLOCK_ELEMENTS // max(width, 1)))
        b = a + band
        rows = data[a - first:b - first]
        own = _pairs(rows, plan) if band > 1 else None
        piece = max(1, _BLOCK_ELEMENTS // band)
        positions = []
        for r in range(a, b):
            positions.append(at)
            inside = b - r - 1
            if inside:
                start = _row_start(band, r - a)
                out[at:at + inside] = own[start:start + inside]
            at += n - r - 1
        for c0 in range(b, n, piece):
            c1 = min(n, c0 + piece)
            block = _cross_into(rows, data[c0 - first:c1 - first], plan,
                                _scratch(band, c1 - c0, plan.dtype))
            for r, p in zip(range(a, b), positions):
                p += (b - r - 1) + (c0 - b)
                out[p:p + c1 - c0] = block[r - a]
        a = b
    return at


def _condensed_part(lo, hi, n, first, plan, parts):
    """Elements lo .. hi - 1 of the condensed vector of the n rows, each pair computed once;
    parts are the row chunks from the one holding the first pair's row on, the first
    starting at row first."""
    out = np.empty(hi - lo, plan.dtype)
    if hi == lo:
        return out
    data = _prepared(np.concatenate(parts) if len(parts) > 1 else parts[0], plan)
    r0, r1 = _row_of(n, lo), _row_of(n, hi - 1)
    c0 = r0 + 1 + lo - _row_start(n, r0)  # the first pair's column

    def single(r, c_lo, c_hi, at):
        w = c_hi - c_lo
        _cross_into(data[r - first:r + 1 - first], data[c_lo - first:c_hi - first], plan,
                    out[at:at + w].reshape(1, w))
        return at + w

    if r0 == r1:
        single(r0, c0, r0 + 1 + hi - _row_start(n, r0), 0)
        return out
    at, f0 = (single(r0, c0, n, 0), r0 + 1) if c0 > r0 + 1 else (0, r0)
    partial_last = hi < _row_start(n, r1 + 1)
    at = _full_rows(data, first, f0, r1 if partial_last else r1 + 1, n, plan, out, at)
    if partial_last:
        single(r1, r1 + 1, r1 + 1 + hi - _row_start(n, r1), at)
    return out


def _part_layer(name, X, ranges, task, plan, *args):
    """One task per condensed range (lo, hi): task(lo, hi, n, first, plan, chunks, *args)
    with the row chunks from the one holding row_of(lo) on."""
    keys, starts, n = _keys(X), _starts(X), X.shape[0]
    layer = {}
    for t, (lo, hi) in enumerate(ranges):
        c = len(keys) - 1  # an empty range reads nothing; the last chunk is the fewest rows
        if hi > lo:
            c, row = 0, _row_of(n, lo)
            while starts[c + 1] <= row:
                c += 1
        layer[(name, t)] = (task, lo, hi, n, starts[c], plan, keys[c:]) + args
    return HighLevelGraph.from_collections(name, layer, dependencies=[X])


def pdist(X, metric="euclidean", **kwargs):
    """Pairwise distances between the rows of X, condensed, as pairdist.pdist gives them: a
    1-D dask array of m (m - 1) / 2 elements, the distance of rows i < j at
    ``m * i + j - ((i + 2) * (i + 1)) // 2``.

    One chunk per row chunk of X: its rows' pairs with every later row, computed once, each
    in one task that reads those rows and holds its chunk and one block of at most 2**20
    distances; chunk X more finely for smaller chunks (or write the vector with condensed()
    in chunks of any size). Keywords as pairdist.pdist (p, w, V, VI, base, dtype: float64 by
    default) with ``threads`` per task (default 1); estimated parameters come from X. Every
    element has the bits of ``pairdist.pdist(X)``.
    """
    X = _rows(X, "X")
    plan = _plan("pdist", metric, kwargs, (X,))
    n, starts = X.shape[0], _starts(X)
    ranges = [(_row_start(n, a), _row_start(n, b)) for a, b in zip(starts[:-1], starts[1:])]
    name = "pairdist-pdist-" + tokenize(X, plan)
    graph = _part_layer(name, X, ranges, _condensed_part, plan)
    return da.Array(graph, name, chunks=(tuple(hi - lo for lo, hi in ranges),), dtype=plan.dtype)


# ---- squareform ---------------------------------------------------------------------------

def _strip_rows(boundaries, n):
    """The row partition whose strips end at the given condensed positions, or None."""
    rows = [0]
    for k in boundaries[1:-1]:
        r = _row_of(n, k) if k < n * (n - 1) // 2 else n - 1
        if _row_start(n, r) != k:
            return None
        rows.append(r)
    rows.append(n)
    return rows


def _square_of_strip(strip, n, a, b, c0, c1):
    """Block rows a..b x columns c0..c1 (c0 >= a) of the square form, from the condensed
    strip of rows a..b."""
    block = np.zeros((b - a, c1 - c0), strip.dtype)
    r, c = np.meshgrid(np.arange(a, b), np.arange(c0, c1), indexing="ij")
    upper = c > r
    rr, cc = r[upper], c[upper]
    block[upper] = strip[(rr * n - rr * (rr + 1) // 2 - _row_start(n, a)) + cc - rr - 1]
    if c0 == a:  # the diagonal block: its lower half mirrors the upper
        lower = np.tril_indices(b - a, -1)
        block[lower] = block.T[lower]
    return block


def _strip_of_squares(blocks, mirrors, n, a, b, checks):
    """The condensed strip of rows a..b from the square matrix's blocks (a..b) x (c..) for
    the column chunks from the diagonal on; with checks, mirrors are blocks (c..) x (a..b),
    compared with their transposes."""
    m = np.concatenate(blocks, axis=1) if len(blocks) > 1 else blocks[0]
    if checks:
        mt = np.concatenate(mirrors, axis=0).T if len(mirrors) > 1 else mirrors[0].T
        if not np.array_equal(m, mt):  # NaN is never equal: as SciPy, X != X.T
            raise ValueError("Distance matrix 'X' must be symmetric.")
        if (np.diagonal(m) != 0).any():
            raise ValueError("Distance matrix 'X' diagonal must be zero.")
    parts = [m[r, r + 1:] for r in range(b - a)]
    return np.concatenate(parts) if parts else m[:0, 0]


def squareform(X, force="no", checks=True):
    """pairdist.squareform on dask arrays: a condensed vector (1-D) to its square matrix and
    a square matrix to its condensed vector, lazily.

    A vector whose chunks are the strips of a row partition (as pdist gives it) keeps that
    partition for both axes of the square; any other is rechunked into strips first. A
    matrix's blocks follow its row chunks; with ``checks`` each strip's task checks its rows
    against the columns (symmetry) and the diagonal, so a matrix that fails raises SciPy's
    ValueError when computed. force and the dtype as pairdist.squareform.
    """
    if not isinstance(force, str) or force.lower() not in ("no", "tomatrix", "tovector"):
        raise ValueError(f"force must be 'no', 'tomatrix' or 'tovector', not {force!r}")
    force = force.lower()
    if not isinstance(X, da.Array):
        X = da.from_array(np.asarray(X))
    if force == "tomatrix" and X.ndim != 1:
        raise ValueError("Forcing 'tomatrix' but input X is not a distance vector.")
    if force == "tovector" and X.ndim != 2:
        raise ValueError("Forcing 'tovector' but input X is not a distance matrix.")
    if any(math.isnan(c) for c in X.shape):
        raise ValueError("X must have known chunk sizes (call compute_chunk_sizes())")
    if X.ndim == 1:
        if X.shape[0] == 0:
            return da.zeros((1, 1), dtype=X.dtype)
        n = int(math.ceil(math.sqrt(2 * X.shape[0])))
        if n * (n - 1) != 2 * X.shape[0]:
            raise ValueError("Incompatible vector size. It must be a binomial coefficient n "
                             "choose 2 for some integer n >= 2.")
        boundaries = np.concatenate([[0], np.cumsum(X.chunks[0])]).astype(int).tolist()
        rows = _strip_rows(boundaries, n)
        if rows is None:  # strips of about the vector's chunk size
            step = max(1, max(X.chunks[0]) // n)
            rows = list(range(0, n, step)) + [n]
            X = X.rechunk((tuple(_row_start(n, b) - _row_start(n, a)
                                 for a, b in zip(rows[:-1], rows[1:])),))
        keep = [i for i in range(len(rows) - 1) if rows[i + 1] > rows[i]]
        strips = [key for i, key in enumerate(X.__dask_keys__()) if i in keep]
        rows = [rows[i] for i in keep] + [n]
        name = "pairdist-squareform-matrix-" + tokenize(X)
        layer = {}
        for i, s in enumerate(strips):
            for j in range(i, len(strips)):
                layer[(name, i, j)] = (_square_of_strip, s, n, rows[i], rows[i + 1], rows[j],
                                       rows[j + 1])
                if j > i:
                    layer[(name, j, i)] = (_transposed, (name, i, j))
        chunks = tuple(b - a for a, b in zip(rows[:-1], rows[1:]))
        graph = HighLevelGraph.from_collections(name, layer, dependencies=[X])
        return da.Array(graph, name, chunks=(chunks, chunks), dtype=X.dtype)
    if X.ndim == 2:
        if X.shape[0] != X.shape[1]:
            raise ValueError("The matrix argument must be square.")
        n = X.shape[0]
        if n <= 1:
            return da.from_array(np.array([], dtype=X.dtype))
        X = X.rechunk((X.chunks[0], X.chunks[0]))
        rows = np.concatenate([[0], np.cumsum(X.chunks[0])]).astype(int).tolist()
        keys = X.__dask_keys__()
        name = "pairdist-squareform-vector-" + tokenize(X, checks)
        layer = {}
        for i in range(len(rows) - 1):
            layer[(name, i)] = (_strip_of_squares, keys[i][i:],
                                [keys[j][i] for j in range(i, len(rows) - 1)] if checks else [],
                                n, rows[i], rows[i + 1], checks)
        graph = HighLevelGraph.from_collections(name, layer, dependencies=[X])
        chunks = tuple(_row_start(n, b) - _row_start(n, a) for a, b in zip(rows[:-1], rows[1:]))
        return da.Array(graph, name, chunks=(chunks,), dtype=X.dtype)
    raise ValueError("The first argument must be one or two dimensional array. A "
                     f"{X.ndim}-dimensional array is not permitted")


# ---- knn ----------------------------------------------------------------------------------

def _ranked(d, idx):
    """Rows of (d, idx) ordered by distance, NaN last, ties by lower index."""
    order = np.lexsort((idx, d), axis=-1)
    return np.take_along_axis(d, order, -1), np.take_along_axis(idx, order, -1)


def _bounds(d, k, axis):
    """Per line of d along axis (at least k long): a distance that at least k of its entries
    do not exceed, so that only entries at or below it can be among its k best; NaN where
    the line may hold fewer than k numbers. The largest of k disjoint groups' minima: one
    pass, far tighter than the k-th best of a sample."""
    w = d.shape[axis]
    g = w // k
    if axis == 1:
        minima = np.fmin.reduce(d[:, :k * g].reshape(d.shape[0], k, g), axis=2)
        return minima.max(axis=1)
    minima = np.fmin.reduce(d[:k * g].reshape(k, g, d.shape[1]), axis=1)
    return minima.max(axis=0)


def _top(group, index, value, groups, k):
    """Each group's k best candidates (value, index) by value, NaN last, ties by lower
    index, from candidates listed by group with index increasing within each group (every
    group has at least k)."""
    counts = np.bincount(group, minlength=groups)
    width = int(counts.max()) if groups else 0
    if groups * width <= 4 * group.size + 4096:
        # The candidates padded to a matrix, a stable sort per row: NaN pads go last, after
        # any candidate, and the stable sort keeps equal distances in index order.
        at = np.arange(group.size) - (np.cumsum(counts) - counts)[group]
        values = np.full((groups, width), np.nan, value.dtype)
        indices = np.zeros((groups, width), np.int64)
        values[group, at] = value
        indices[group, at] = index
        order = np.argsort(values, axis=1, kind="stable")[:, :k]
        return np.take_along_axis(values, order, 1), np.take_along_axis(indices, order, 1)
    order = np.lexsort((index, value, group))
    take = order[(np.cumsum(counts) - counts)[:, None] + np.arange(k)]
    return value[take], index[take]


def _both_ways(d, k_rows, k_columns, row_first, column_first):
    """From one block of distances (rows of one chunk against the rows of a later one), each
    row's k_rows best columns and each column's k_columns best rows, indices numbered from
    column_first and row_first: every pair offered to both of its rows."""
    mi, mj = d.shape
    keep = np.zeros(d.shape, bool)
    row_bound = col_bound = None
    if k_rows:
        row_bound = _bounds(d, k_rows, 1)
        np.less_equal(d, row_bound[:, None], out=keep)
        keep[np.isnan(row_bound)] = True
    if k_columns:
        col_bound = _bounds(d, k_columns, 0)
        keep |= d <= col_bound[None, :]
        keep[:, np.isnan(col_bound)] = True
    flat = np.flatnonzero(keep)
    r, c = np.divmod(flat, mj)
    v = d.ravel()[flat]
    result = []
    if k_rows:
        bound = row_bound[r]
        sel = (v <= bound) | np.isnan(bound)
        bd, bi = _top(r[sel], c[sel], v[sel], mi, k_rows)
        result.append((bd, bi + column_first))
    else:
        result.append((np.empty((mi, 0), d.dtype), np.empty((mi, 0), np.int64)))
    if k_columns:
        bound = col_bound[c]
        sel = (v <= bound) | np.isnan(bound)
        rr, cc, vv = r[sel], c[sel], v[sel]
        order = np.argsort(cc, kind="stable")
        bd, bi = _top(cc[order], rr[order], vv[order], mj, k_columns)
        result.append((bd, bi + row_first))
    else:
        result.append((np.empty((mj, 0), d.dtype), np.empty((mj, 0), np.int64)))
    return tuple(result)


def _knn_pair_block(x, y, row_first, column_first, k, plan):
    """Block (i, j), i < j, of one set: rows of chunk i against those of chunk j, computed
    once and offered to both: (chunk i's candidates, chunk j's candidates)."""
    a, b = _prepared(x, plan), _prepared(y, plan)
    d = _cross_into(a, b, plan, _scratch(a.shape[0], b.shape[0], plan.dtype))
    return _both_ways(d, min(k, b.shape[0]), min(k, a.shape[0]), row_first, column_first)


def _knn_own_block(x, first, k, plan):
    """The k best of each row of a chunk among the chunk's other rows (the library's knn)."""
    a = _prepared(x, plan)
    k = min(k, max(a.shape[0] - 1, 0))
    if plan.nan:
        others = np.arange(a.shape[0])[None, :].repeat(a.shape[0], 0)
        others = others[~np.eye(a.shape[0], dtype=bool)].reshape(a.shape[0], -1)[:, :k]
        return np.full(others.shape, np.nan, plan.dtype), others + first
    d, i = _core.knn(a, None, k, plan.name, plan.keywords, plan.threads, None)
    return d, i + first


def _knn_cross_block(x, y, first, k, plan):
    """The k best of each row of x among y's rows (the library's two-set knn)."""
    a, b = _prepared(x, plan), _prepared(y, plan)
    k = min(k, b.shape[0])
    if plan.nan:
        idx = np.broadcast_to(np.arange(k, dtype=np.int64), (a.shape[0], k))
        return np.full((a.shape[0], k), np.nan, plan.dtype), idx + first
    d, i = _core.knn(a, b, k, plan.name, plan.keywords, plan.threads, None)
    return d, i + first


def _knn_merge(parts, k):
    d, idx = _ranked(np.concatenate([p[0] for p in parts], axis=1),
                     np.concatenate([p[1] for p in parts], axis=1))
    return d[:, :k], idx[:, :k]


def _check_k(k, candidates, Y):
    k = _neighbour_count(k)
    if k > candidates:
        if Y is None:
            raise ValueError(f"{k} neighbours were asked for, but each row has only "
                             f"{candidates} other observations")
        raise ValueError(f"{k} neighbours were asked for, but each row has only {candidates} "
                         "observations of the second set")
    return k


def _sets(X, Y):
    X = _rows(X, "X")
    if Y is not None:
        Y = _rows(Y, "Y")
        _same_columns(X, Y, "X", "Y")
    return X, Y


def knn(X, k, metric="euclidean", *, Y=None, split_every=4, **kwargs):
    """The k nearest neighbours of each row of X, as pairdist.knn: (distances, indices) dask
    arrays (m, k), chunked by X's row chunks; indices int64.

    Without Y a row's neighbours are the other rows of X: each pair is computed once, in
    blocks of the upper triangle, and offered to both of its rows (a diagonal block is the
    library's knn of the chunk); with Y, the rows of Y, each block the library's knn of an X
    chunk among a Y chunk. Row i's neighbours are in increasing distance, NaN last, ties by
    lower index, with pairdist.pdist's (or cdist(X, Y)'s) bits. Each row chunk's candidates
    are merged by a tree reduction, ``split_every`` at a time. k, the metric and keywords as
    pairdist.knn (estimated V and VI come from X, or X and Y stacked), with ``threads`` per
    task.
    """
    X, Y = _sets(X, Y)
    k = _check_k(k, Y.shape[0] if Y is not None else max(X.shape[0] - 1, 0), Y)
    if split_every < 2:
        raise ValueError("split_every must be at least 2")
    plan = _plan("knn", metric, kwargs, (X,) if Y is None else (X, Y))
    token = tokenize(X, Y, k, plan, split_every)
    keys, starts = _keys(X), _starts(X)
    layer = {}
    candidates = [[] for _ in keys]
    block = "pairdist-knn-block-" + token
    if Y is None:
        for i, a in enumerate(keys):
            layer[(block, i, i)] = (_knn_own_block, a, starts[i], k, plan)
            candidates[i].append((block, i, i))
            for j in range(i + 1, len(keys)):
                layer[(block, i, j)] = (_knn_pair_block, a, keys[j], starts[i], starts[j], k,
                                        plan)
                candidates[i].append((block + "-rows", i, j))
                candidates[j].append((block + "-columns", i, j))
                layer[(block + "-rows", i, j)] = (operator.getitem, (block, i, j), 0)
                layer[(block + "-columns", i, j)] = (operator.getitem, (block, i, j), 1)
    else:
        ykeys, ystarts = _keys(Y), _starts(Y)
        for i, a in enumerate(keys):
            for j, b in enumerate(ykeys):
                layer[(block, i, j)] = (_knn_cross_block, a, b, ystarts[j], k, plan)
                candidates[i].append((block, i, j))
    finals = []
    for i, level in enumerate(candidates):
        depth = 0
        while len(level) > 1:
            merged = []
            for t in range(0, len(level), split_every):
                key = ("pairdist-knn-merge-" + token, i, depth, t)
                layer[key] = (_knn_merge, level[t:t + split_every], k)
                merged.append(key)
            level, depth = merged, depth + 1
        finals.append(level[0])
    dependencies = [X] if Y is None else [X, Y]
    arrays = []
    for part, what, dtype in ((0, "distances", plan.dtype), (1, "indices", np.int64)):
        name = f"pairdist-knn-{what}-" + token
        out = dict(layer)
        out.update({(name, i, 0): (operator.getitem, f, part) for i, f in enumerate(finals)})
        graph = HighLevelGraph.from_collections(name, out, dependencies=dependencies)
        arrays.append(da.Array(graph, name, chunks=(X.chunks[0], (k,)), dtype=dtype))
    return tuple(arrays)


# ---- radius -------------------------------------------------------------------------------

def _radius_block(x, y, row_first, column_first, r, plan):
    """The pairs within r of block (x's rows, y's rows), y None for x's own pairs (the
    library's radius), numbered from row_first and column_first."""
    a = _prepared(x, plan)
    b = None if y is None else _prepared(y, plan)
    if plan.nan:  # a NaN distance is never within r
        empty = np.empty(0, np.int64)
        return empty, empty, np.empty(0, plan.dtype)
    i, j, d = _core.radius(a, b, r, plan.name, plan.keywords, plan.threads, None)
    return i + row_first, j + column_first, d


def _radius_rows(parts):
    """One row chunk's pairs from its blocks (in column order), sorted by row then column."""
    i = np.concatenate([p[0] for p in parts])
    j = np.concatenate([p[1] for p in parts])
    d = np.concatenate([p[2] for p in parts])
    order = np.argsort(i, kind="stable")  # each block's pairs come row by row
    return i[order], j[order], d[order]


def radius(X, r, metric="euclidean", *, Y=None, **kwargs):
    """Every pair within distance r, as pairdist.radius: (i, j, distances), 1-D dask arrays of
    unknown length, one chunk per row chunk of X, sorted by i then j; a NaN distance is never
    within r.

    Without Y each pair of rows of X appears once, i < j: blocks of the upper triangle, each
    the library's radius of one chunk (its own pairs) or of one chunk against a later one;
    with Y, row i of X and row j of Y, each block X chunk against Y chunk. r, the metric and
    keywords as pairdist.radius, with ``threads`` per task.
    """
    r = _radius_bound(r)
    X, Y = _sets(X, Y)
    plan = _plan("radius", metric, kwargs, (X,) if Y is None else (X, Y))
    token = tokenize(X, Y, r, plan)
    keys, starts = _keys(X), _starts(X)
    layer = {}
    block, rows = "pairdist-radius-block-" + token, "pairdist-radius-rows-" + token
    for i, a in enumerate(keys):
        if Y is None:
            parts = [(None, starts[i])] + [(keys[j], starts[j]) for j in range(i + 1, len(keys))]
        else:
            parts = list(zip(_keys(Y), _starts(Y)))
        names = []
        for t, (b, first) in enumerate(parts):
            layer[(block, i, t)] = (_radius_block, a, b, starts[i], first, r, plan)
            names.append((block, i, t))
        layer[(rows, i)] = (_radius_rows, names)
    dependencies = [X] if Y is None else [X, Y]
    arrays = []
    for part, what, dtype in ((0, "i", np.int64), (1, "j", np.int64), (2, "distances", plan.dtype)):
        name = f"pairdist-radius-{what}-" + token
        out = dict(layer)
        out.update({(name, i): (operator.getitem, (rows, i), part) for i in range(len(keys))})
        graph = HighLevelGraph.from_collections(name, out, dependencies=dependencies)
        arrays.append(da.Array(graph, name, chunks=((np.nan,) * len(keys),), dtype=dtype))
    return tuple(arrays)


# ---- stores: whole or absent ------------------------------------------------------------
#
# The command's safe writer's rules: the result is made under a unique temporary name beside
# the target (the target's symlinks followed, so that a link stays a link), then moved into
# place once every block is written; a target that cannot be written is refused before any
# work; a failed or cancelled computation leaves the old target as it was and no temporary.

_SYMLINK_HOPS = 40
_PREFIX = ".pairdist-"  # temporaries in a mapping store
_LIVE = ".pairdist-live"  # a mapping temporary's marker: writes fail once it is gone


def _followed(path):
    """path with each symlink at its end followed: the name the new result gets (a dangling
    link gives the missing file it names)."""
    for _ in range(_SYMLINK_HOPS):
        try:
            if not stat.S_ISLNK(os.lstat(path).st_mode):
                return path
        except FileNotFoundError:
            return path
        link = os.readlink(path)
        path = link if os.path.isabs(link) else os.path.join(os.path.dirname(path), link)
    raise OSError(f"{path}: too many levels of symbolic links")


def _temporary_name(target):
    folder, base = os.path.split(os.path.abspath(target))
    return os.path.join(folder, f".{base}.{secrets.token_hex(8)}.tmp")


def _create_temporary(target, make, failure):
    """make(name) under a fresh temporary name beside target, retried while the name is
    taken; returns (name, what make returned). `failure` begins the messages."""
    for _ in range(100):
        name = _temporary_name(target)
        try:
            return name, make(name)
        except FileExistsError:
            continue
        except OSError as e:
            raise type(e)(e.errno, f"{failure}: {e.strerror}") from None
    raise OSError(f"{failure}: no free temporary name")


def _take_over(temporary, old):
    """Gives a replacement the old target's owner (where permitted) and mode."""
    if old is None:
        return
    try:
        if (old.st_uid, old.st_gid) != (os.geteuid(), os.getegid()):
            os.chown(temporary, old.st_uid, old.st_gid)
    except OSError:
        pass
    os.chmod(temporary, stat.S_IMODE(old.st_mode))


class _NpyTarget:
    """A .npy file made as a temporary beside the target: header and full length first, the
    workers' parts written through memory maps, then renamed into place."""

    def __init__(self, path):
        self.shown = os.fspath(path)
        if self.shown.endswith("/"):
            raise IsADirectoryError(f"{self.shown}: is a directory")
        try:
            st = os.stat(self.shown)
        except FileNotFoundError:
            st = None
        if st is not None and stat.S_ISDIR(st.st_mode):
            raise IsADirectoryError(f"{self.shown}: is a directory")
        if st is not None and not stat.S_ISREG(st.st_mode):
            raise ValueError(f"{self.shown}: not a regular file; the workers write a .npy "
                             "result in place, which needs a regular file")
        self.target = _followed(self.shown)
        self.old = st
        self.temporary = None

    def create(self, length, dtype):
        # A new file's mode, as the umask makes it; an old file's is taken over at the
        # commit (a read-only one must not make the workers' temporary so).
        name, fd = _create_temporary(
            self.target,
            lambda name: os.open(name, os.O_CREAT | os.O_EXCL | os.O_WRONLY | os.O_CLOEXEC
                                 | os.O_NOFOLLOW, 0o666),
            f"{self.shown}: cannot create output file")
        self.temporary = name
        with os.fdopen(fd, "wb") as f:
            np.lib.format.write_array_header_1_0(
                f, {"descr": np.lib.format.dtype_to_descr(np.dtype(dtype)),
                    "fortran_order": False, "shape": (length,)})
            self.offset = f.tell()
            f.truncate(self.offset + length * np.dtype(dtype).itemsize)

    def commit(self):
        _take_over(self.temporary, self.old)
        os.replace(self.temporary, self.target)
        self.temporary = None

    def discard(self):
        if self.temporary is not None:
            try:
                os.remove(self.temporary)
            except FileNotFoundError:
                pass
            self.temporary = None


def _write_npy_part(lo, hi, n, first, plan, parts, path, offset):
    part = _condensed_part(lo, hi, n, first, plan, parts)
    if part.size:
        # The file is opened by name and never created here: after a failed run has removed
        # it, a straggling task fails instead of leaving a file behind.
        target = np.memmap(path, dtype=plan.dtype, mode="r+", offset=offset + lo * part.itemsize,
                           shape=part.shape)
        target[:] = part
        target.flush()
        del target
    return part.size


def _is_url(store):
    return isinstance(store, str) and "://" in store


class _FolderStore:
    """Marker base of the directory stores pairdist writes through."""


_STORE_BASES = {"PairdistDirectoryStore": "DirectoryStore",
                "PairdistNestedDirectoryStore": "NestedDirectoryStore"}


def _folder_store_class(name):
    """A zarr directory store class that never makes its own root folder: once a failed run
    has removed its temporary folder, a straggling task's write fails instead of making it
    again (zarr's own store makes every missing folder of a key's path). Made on first use
    (zarr is imported only by the writers), under a module-level name that workers find when
    they unpickle a store."""
    cls = globals().get(name)
    if cls is None:
        import zarr.storage

        base = getattr(zarr.storage, _STORE_BASES[name])

        def __setitem__(self, key, value):
            value = zarr.storage.ensure_contiguous_ndarray_like(value)
            path = os.path.join(self.path, self._normalize_key(key))
            folder = os.path.dirname(path)
            below = os.path.relpath(folder, self.path)
            at = self.path
            for part in ([] if below == "." else below.split(os.sep)):
                at = os.path.join(at, part)
                try:
                    os.mkdir(at)  # fails where the root is gone
                except FileExistsError:
                    pass
            temporary = os.path.join(folder, f".{os.path.basename(path)}."
                                             f"{secrets.token_hex(8)}.partial")
            try:
                with open(temporary, "xb") as f:
                    f.write(value)
                os.replace(temporary, path)
            finally:
                if os.path.exists(temporary):
                    os.remove(temporary)

        cls = type(name, (_FolderStore, base), {"__setitem__": __setitem__,
                                                "__module__": __name__})
        globals()[name] = cls
    return cls


def __getattr__(name):
    if name in _STORE_BASES:
        return _folder_store_class(name)
    raise AttributeError(f"module {__name__!r} has no attribute {name!r}")


def _rename_exchange(a, b):
    """Swaps two paths in one step (Linux renameat2 RENAME_EXCHANGE); False where the system
    or file system cannot."""
    try:
        libc = ctypes.CDLL(None, use_errno=True)
        renameat2 = libc.renameat2
    except (OSError, AttributeError):
        return False
    at_fdcwd, rename_exchange = -100, 2
    if renameat2(at_fdcwd, os.fsencode(a), at_fdcwd, os.fsencode(b), rename_exchange) == 0:
        return True
    return False


def _holds_other(names):
    """Whether a store's root entries are something other than nothing or a zarr array's or
    group's (whose metadata sits at the root)."""
    names = [n for n in names if not n.startswith(_PREFIX)]
    return bool(names) and ".zarray" not in names and ".zgroup" not in names


def _remove_folder(folder):
    """Removes a temporary folder that tasks of an abandoned run may still be writing: under
    another name first, so that no write can reach it by its name afterwards, then until the
    writes that were already under way have landed and gone."""
    doomed = _temporary_name(folder)
    try:
        os.rename(folder, doomed)
    except FileNotFoundError:
        return
    for _ in range(200):
        shutil.rmtree(doomed, ignore_errors=True)
        if not os.path.lexists(doomed):
            return
        time.sleep(0.01)


class _ZarrFolderTarget:
    """A zarr store in a folder (a path, or a zarr DirectoryStore or NestedDirectoryStore):
    written into a temporary folder beside it, moved into place in one step (the old folder
    exchanged for the new where the system can, else moved aside first), the old removed."""

    def __init__(self, path, base):
        import zarr.storage

        self.shown = os.fspath(path)
        self.base = base or zarr.storage.DirectoryStore
        try:
            st = os.stat(self.shown)
        except FileNotFoundError:
            st = None
        if st is not None and not stat.S_ISDIR(st.st_mode):
            raise NotADirectoryError(f"{self.shown}: not a folder; a zarr store is a folder")
        if st is not None and _holds_other(os.listdir(self.shown)):
            raise ValueError(f"{self.shown}: holds files that are not a zarr store; it is not "
                             "replaced: give a new or empty folder, or a zarr store's")
        self.target = _followed(self.shown.rstrip("/") or "/")
        self.old = st
        self.temporary = None

    def create(self):
        name, _ = _create_temporary(self.target, lambda name: os.mkdir(name, 0o777),
                                    f"{self.shown}: cannot create the store")
        self.temporary = name
        return _folder_store_class("Pairdist" + self.base.__name__)(name)

    def commit(self):
        # Temporaries of chunk writes that a lost worker never finished (zarr names them
        # KEY.HEX.partial): their chunks were written again elsewhere.
        for folder, _, files in os.walk(self.temporary):
            for f in files:
                if f.endswith(".partial"):
                    os.remove(os.path.join(folder, f))
        _take_over(self.temporary, self.old)
        aside = None
        for _ in range(100):
            if os.path.isdir(self.target) and os.listdir(self.target):
                if _rename_exchange(self.temporary, self.target):
                    break  # the old store is now under the temporary name
                # No exchange here: the old store moves aside first, so that for a moment
                # the target is absent (never partial).
                aside = _temporary_name(self.target)
                try:
                    os.rename(self.target, aside)
                except FileNotFoundError:
                    aside = None
                    continue
            try:
                os.replace(self.temporary, self.target)
            except OSError as e:
                if e.errno in (errno.ENOTEMPTY, errno.EEXIST):
                    continue  # another run's result got there first: exchange it
                raise
            self.temporary = aside
            break
        self.discard()

    def discard(self):
        if self.temporary is not None:
            _remove_folder(self.temporary)
            self.temporary = None


class _PrefixedStore(collections.abc.MutableMapping):
    """The keys of store under prefix, as a store of their own (zarr would otherwise make
    the store's root a group to hold an array below it)."""

    def __init__(self, store, prefix):
        self.store, self.prefix = store, prefix

    def __getitem__(self, key):
        return self.store[self.prefix + key]

    def __setitem__(self, key, value):
        if self.prefix + _LIVE not in self.store:
            raise FileNotFoundError(f"{self.prefix}: the temporary store is gone")
        self.store[self.prefix + key] = value

    def __delitem__(self, key):
        del self.store[self.prefix + key]

    def __iter__(self):
        n = len(self.prefix)
        return (k[n:] for k in list(self.store.keys())
                if k.startswith(self.prefix) and k != self.prefix + _LIVE)

    def __len__(self):
        return sum(1 for _ in self)


class _ZarrMappingTarget:
    """A zarr store that is a mapping of keys (an fsspec URL's mapper, a zarr store object of
    another kind, a dict with the local schedulers): written under a temporary prefix, then
    moved key by key to the root, the old array's metadata removed first and the new array's
    metadata placed last, so that a reader finds the old array, none, or the new one whole."""

    def __init__(self, store):
        import zarr.storage

        if _is_url(store):
            import fsspec

            self.shown = store
            store = fsspec.get_mapper(store)
        else:
            self.shown = type(store).__name__
        self.store = store
        memory = isinstance(store, (dict, zarr.storage.MemoryStore))
        if memory and dask.config.get("scheduler", None) in ("dask.distributed", "distributed"):
            raise ValueError(f"{self.shown}: an in-memory store cannot be written by the "
                             "workers of a distributed cluster; give a path or a URL")
        if _holds_other(list(store.keys())):
            raise ValueError(f"{self.shown}: holds keys that are not a zarr store; it is not "
                             "replaced: give an empty store or a zarr store's")
        self.prefix = None

    def create(self):
        self.prefix = f"{_PREFIX}{secrets.token_hex(8)}.tmp"
        self.store[self.prefix + "/" + _LIVE] = b""
        return _PrefixedStore(self.store, self.prefix + "/")

    def commit(self):
        store, prefix = self.store, self.prefix + "/"
        new = [k for k in list(store.keys()) if k.startswith(prefix) and k != prefix + _LIVE]
        metadata = (".zarray", ".zgroup")
        for k in metadata:
            if k in store:
                del store[k]
        for k in [k for k in list(store.keys()) if not k.startswith(_PREFIX)]:
            del store[k]
        for k in sorted(new, key=lambda k: k[len(prefix):] in metadata):
            store[k[len(prefix):]] = store[k]
            del store[k]
        del store[prefix + _LIVE]
        self.prefix = None

    def discard(self):
        if self.prefix is not None:
            prefix = self.prefix + "/"
            if prefix + _LIVE in self.store:
                del self.store[prefix + _LIVE]  # writes fail from here on
            for _ in range(200):  # until the writes already under way have landed and gone
                left = [k for k in list(self.store.keys()) if k.startswith(prefix)]
                for k in left:
                    try:
                        del self.store[k]
                    except KeyError:
                        pass
                if not left:
                    break
                time.sleep(0.01)
            self.prefix = None


def _zarr_target(store):
    import zarr.storage

    if isinstance(store, (str, os.PathLike)) and not _is_url(store):
        return _ZarrFolderTarget(store, None)
    for base in (zarr.storage.NestedDirectoryStore, zarr.storage.DirectoryStore):
        if type(store) is base:
            return _ZarrFolderTarget(store.path, base)
    if _is_url(store) or isinstance(store, collections.abc.MutableMapping):
        return _ZarrMappingTarget(store)
    raise TypeError(f"store must be a path ending in .npy, a zarr store's path or URL, or a "
                    f"zarr store (a mapping), not {type(store).__name__}")


def _open_new(store, path, shape, chunks, dtype):
    import zarr

    return zarr.open_array(store, mode="w-", path=path, shape=shape, chunks=chunks, dtype=dtype)


def _write_zarr_part(lo, hi, n, first, plan, parts, array):
    part = _condensed_part(lo, hi, n, first, plan, parts)
    if part.size:
        array[lo:hi] = part
    return part.size


def _run_writes(graph, name, count):
    """Computes the write tasks (one count each) and checks every element was written."""
    written = dask.compute(da.Array(graph, name, chunks=((1,) * count,), dtype=np.int64))[0]
    return int(np.sum(written))


def condensed(X, store, metric="euclidean", *, chunk_size=1 << 22, **kwargs):
    """Writes pairdist.pdist(X)'s condensed vector to store, whole or not at all.

    store is a path ending in ``.npy``, or a zarr store: a folder's path, an fsspec URL
    (``"s3://..."``) or a zarr store object; the array is its root. The vector is cut into
    parts of ``chunk_size`` elements (zarr: its chunks), each computed and written by one task
    (each pair once, nothing held but the part and one block of at most 2**20 distances), into
    a temporary beside the target, which takes the target's place once every part is written:
    a failed or cancelled computation leaves the old target as it was and nothing else. A
    symlink target stays a link (the file or folder it names is replaced); a .npy path that
    is a folder, a zarr path that is a file or a folder holding anything but a zarr store, and
    a folder where nothing can be created are refused before any work. A .npy file and a
    folder store must be on a file system every worker shares. Keywords as pdist. Returns the
    path, or the zarr array (read-only).
    """
    npy = isinstance(store, (str, os.PathLike)) and not _is_url(store) \
        and os.fspath(store).rstrip("/").endswith(".npy")
    target = _NpyTarget(store) if npy else _zarr_target(store)
    X = _rows(X, "X")
    plan = _plan("pdist", metric, kwargs, (X,))
    chunk_size = operator.index(chunk_size)
    if chunk_size < 1:
        raise ValueError(f"chunk_size must be positive, not {chunk_size}")
    n = X.shape[0]
    npairs = n * (n - 1) // 2
    ranges = [(lo, min(npairs, lo + chunk_size)) for lo in range(0, npairs, chunk_size)]
    name = "pairdist-condensed-" + tokenize(X, plan, chunk_size, secrets.token_hex(8))
    try:
        if npy:
            target.create(npairs, plan.dtype)
            graph = _part_layer(name, X, ranges, _write_npy_part, plan, target.temporary,
                                target.offset)
            written = _run_writes(graph, name, len(ranges)) if ranges else 0
        else:
            array = _open_new(target.create(), None, (npairs,),
                              (max(1, min(chunk_size, npairs)),), plan.dtype)
            graph = _part_layer(name, X, ranges, _write_zarr_part, plan, array)
            written = _run_writes(graph, name, len(ranges)) if ranges else 0
        if written != npairs:
            raise RuntimeError(f"pairdist.dask.condensed: {written} of {npairs} distances "
                               "written")
        target.commit()
    except BaseException:
        target.discard()
        raise
    if npy:
        return os.fspath(store)
    import zarr

    return zarr.open_array(target.store if not isinstance(target, _ZarrFolderTarget)
                           else target.base(target.target), mode="r")


def to_zarr(arrays, store, *, chunks=None):
    """Writes dask arrays to a zarr store whole or not at all: one array as the store's root
    array, or a dict of them (name -> array) as a group of arrays, into a temporary that takes
    the store's place once every block is written (condensed's rules: links kept, a store
    holding anything but what this writes refused before any work, nothing left by a failed
    or cancelled computation). Each array's chunks are its own where they are regular, else
    its largest; ``chunks`` overrides them for every array. Returns the zarr array or group
    (read-only).
    """
    import zarr

    single = isinstance(arrays, da.Array)
    named = {None: arrays} if single else dict(arrays)
    if not named:
        raise ValueError("to_zarr() needs at least one array")
    for key, a in named.items():
        if not isinstance(a, da.Array):
            raise TypeError(f"to_zarr() takes dask arrays, not {type(a).__name__}"
                            + (f" (for {key!r})" if key is not None else ""))
        if any(math.isnan(s) for s in a.shape):
            raise ValueError("arrays must have known chunk sizes (call compute_chunk_sizes())")
        if key is not None and (not isinstance(key, str) or not key or "/" in key
                                or key.startswith(".")):
            raise ValueError(f"array names must be plain names, not {key!r}")
    target = _zarr_target(store)
    try:
        where = target.create()
        if not single:
            zarr.open_group(where, mode="w-")
        sources, targets = [], []
        for key, a in named.items():
            size = chunks or tuple(max(c) if c else 1 for c in a.chunks)
            z = _open_new(where, key, a.shape, size, a.dtype)
            sources.append(a.rechunk(z.chunks))
            targets.append(z)
        da.store(sources, targets, lock=False)
        target.commit()
    except BaseException:
        target.discard()
        raise
    root = target.store if not isinstance(target, _ZarrFolderTarget) \
        else target.base(target.target)
    return zarr.open_array(root, mode="r") if single else zarr.open_group(root, mode="r")
