"""pairdist on Dask: cdist, pdist (square form), a condensed writer and knn over dask arrays
chunked by rows, each block one task of the library on a worker. Every block holds the bits of
the single-machine call on the whole data, whatever the chunking or the number of workers.
"""
import math
import operator
import os

import dask
import dask.array as da
import numpy as np
from dask.base import tokenize
from dask.highlevelgraph import HighLevelGraph

from . import _core
from ._distance import _FLOAT_KINDS, _request, _result_dtype, _threads

__all__ = ["cdist", "pdist", "condensed", "knn"]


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


def _pairs(x, plan):
    return _core.pdist(x, plan.name, plan.keywords, None, plan.threads, None)


def _cross_block(a, b, plan):
    """Distances of a's rows to b's rows: the pairs (i, len(a) + j) of the two stacked."""
    if plan.nan:
        return np.full((a.shape[0], b.shape[0]), np.nan, dtype=plan.dtype)
    return _core.cdist(_prepared(a, plan), _prepared(b, plan), plan.name, plan.keywords, None,
                       plan.threads, None)


def _square_block(x, plan):
    """The square form of the chunk's own pairs, zero diagonal."""
    m = x.shape[0]
    if plan.nan:
        out = np.full((m, m), np.nan, dtype=plan.dtype)
        np.fill_diagonal(out, 0)
        return out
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


def _estimate_seuclidean(plan, chunks, first, nobs, nvars):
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
        raise ValueError("seuclidean: the data's standard deviations over- or underflow a "
                         "double once squared, so the blocks cannot be given the single-machine "
                         "weights; give V")
    plan.keywords["scales"] = scale


def _estimate_mahalanobis(plan, chunks, first, nobs, nvars):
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
        raise ValueError(f"mahalanobis: variable {v} is constant, so the sample covariance is "
                         "singular; give a covariance")
    if nobs <= nvars:
        raise ValueError(f"mahalanobis: the sample covariance of {nobs} observations of {nvars} "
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
        raise ValueError("mahalanobis: the data's sample covariance over- or underflows a "
                         "double, so the blocks cannot be given the single-machine factor; "
                         "give VI")
    plan.keywords["covariance"] = np.ascontiguousarray(covariance)


def _rows(X, what):
    """X as a dask array with one chunk across its columns, checked to be 2-D and real."""
    if not isinstance(X, da.Array):
        X = np.asarray(X)
        X = da.from_array(X, chunks=(max(1, X.shape[0]),) + X.shape[1:]) if X.ndim else X
    if X.ndim != 2:
        raise ValueError(f"{what} must be a 2-dimensional array.")
    if X.dtype.kind not in _FLOAT_KINDS:
        raise ValueError(f"Unsupported dtype {X.dtype}")
    if any(math.isnan(c) for c in X.shape) or any(math.isnan(c) for c in X.chunks[0]):
        raise ValueError(f"{what} must have known chunk sizes (call compute_chunk_sizes())")
    return X.rechunk({1: -1}) if X.numblocks[1] != 1 else X


def _plan(function, metric, kwargs, matrices):
    """The block tasks' request, made as pairdist.pdist and cdist make theirs (the same
    metric table, keyword checks and float64 default), with parameters estimated from the
    matrices' rows (stacked) where the metric needs them and none were given."""
    threads = _threads(kwargs.pop("threads", 1), "threads must be a positive integer")
    dtype = kwargs.pop("dtype", None)
    if kwargs.pop("progress", None) is not None:
        raise TypeError("progress is not taken on Dask; watch the cluster's dashboard")
    nvars = matrices[0].shape[1]
    name, keywords = _request(function, metric, kwargs, nvars)
    plan = _Plan(name, _result_dtype(dtype), keywords, threads)
    chunks = [c for X in matrices for c in X.to_delayed().ravel()]
    nobs = sum(X.shape[0] for X in matrices)
    estimate = {"seuclidean": _estimate_seuclidean, "mahalanobis": _estimate_mahalanobis}
    estimated = name in estimate and not {"V", "VI"} & keywords.keys()
    if estimated:
        first = da.concatenate(matrices)[:1].compute() if nobs else None
        estimate[name](plan, chunks, first, nobs, nvars)
    if not plan.nan:
        try:  # the library checks its parameters even without observations
            _pairs(np.zeros((0, nvars if plan.columns is None else len(plan.columns)),
                            plan.dtype), plan)
        except ValueError as e:
            if estimated and name == "mahalanobis":
                raise ValueError(str(e).replace("the covariance",
                                                "the sample covariance of the data")) from None
            raise
    return plan


def cdist(XA, XB, metric="euclidean", **kwargs):
    """Distances between each row of XA and each row of XB, as a dask array (mA, mB).

    XA and XB are chunked by rows (any column chunks are joined); block (i, j) is one task,
    the library's cross distances of XA's row chunk i and XB's row chunk j. The metric (by
    name) and keywords are pairdist.cdist's (p, w, V, VI, base, dtype: float64 by default,
    whatever the inputs' dtypes) with ``threads``, the library's threads per task (default 1).
    Estimated seuclidean scales and mahalanobis covariance come from XA and XB stacked,
    reduced once here; every element has the bits of pairdist.cdist on the whole data,
    whatever the chunks.
    """
    XA = _rows(XA, "XA")
    XB = _rows(XB, "XB")
    if XA.shape[1] != XB.shape[1]:
        raise ValueError("XA and XB must have the same number of columns "
                         "(i.e. feature dimension.)")
    plan = _plan("cdist", metric, kwargs, (XA, XB))
    return da.blockwise(_cross_block, "ij", XA, "ik", XB, "jk", plan=plan, dtype=plan.dtype,
                        concatenate=True, name="pairdist-cdist-" + tokenize(XA, XB, plan))


def _square(X, plan):
    name = "pairdist-pdist-" + tokenize(X, plan)
    keys = [k[0] for k in X.__dask_keys__()]
    layer = {}
    for i, a in enumerate(keys):
        layer[(name, i, i)] = (_square_block, a, plan)
        for j in range(i + 1, len(keys)):
            layer[(name, i, j)] = (_cross_block, a, keys[j], plan)
            layer[(name, j, i)] = (_transposed, (name, i, j))
    graph = HighLevelGraph.from_collections(name, layer, dependencies=[X])
    return da.Array(graph, name, chunks=(X.chunks[0], X.chunks[0]), dtype=plan.dtype)


def pdist(X, metric="euclidean", **kwargs):
    """The square form of pairdist.pdist(X) as a dask array (m, m), symmetric, zero diagonal.

    Blocks above the diagonal are cross distances of two row chunks, those below their
    transposes, diagonal blocks the square form of the chunk's own pairs. Keywords as cdist;
    estimated parameters come from X. Every element has the bits of
    ``squareform(pairdist.pdist(X))``.
    """
    X = _rows(X, "X")
    return _square(X, _plan("pdist", metric, kwargs, (X,)))


def _condensed_index(n, i):
    """Position of row i's first pair (i, i + 1) in the condensed vector of n rows."""
    return i * n - i * (i + 1) // 2


def _strip(x, rest, first, n, plan):
    """The condensed vector's stretch for rows first .. first + len(x): each row's pairs within
    the chunk, then with every later row."""
    m = x.shape[0]
    rest = np.concatenate([np.asarray(r) for r in rest]) if rest else x[:0]
    own = _square_block(x, plan)
    cross = _cross_block(x, rest, plan)
    out = np.empty(_condensed_index(n, first + m) - _condensed_index(n, first), dtype=plan.dtype)
    at = 0
    for r in range(m):
        out[at:at + m - r - 1] = own[r, r + 1:]
        at += m - r - 1
        out[at:at + cross.shape[1]] = cross[r]
        at += cross.shape[1]
    return out


def _write_strip(x, rest, first, n, plan, path):
    part = _strip(x, rest, first, n, plan)
    start = _condensed_index(n, first)
    target = np.load(path, mmap_mode="r+")
    target[start:start + part.shape[0]] = part
    target.flush()
    del target
    return part.shape[0]


def _strips(X, plan, task, *args):
    """One task per row chunk (its strip of the condensed vector), as a graph layer."""
    name = "pairdist-strip-" + tokenize(X, plan, task, args)
    keys = [k[0] for k in X.__dask_keys__()]
    starts = np.concatenate([[0], np.cumsum(X.chunks[0])]).tolist()
    layer = {(name, i): (task, a, keys[i + 1:], starts[i], X.shape[0], plan) + args
             for i, a in enumerate(keys)}
    return name, HighLevelGraph.from_collections(name, layer, dependencies=[X]), starts


def condensed(X, store, metric="euclidean", *, chunk_size=1 << 22, **kwargs):
    """Writes pairdist.pdist(X)'s condensed vector to store, one task per row chunk of X.

    store is a path ending in ``.npy`` or a zarr store (a path or a mapping; the array is its
    root). A ``.npy`` file gets its header first, then each row chunk's stretch through a
    memory map, in a file beside the target renamed into place once complete (a failed run
    leaves none); zarr gets chunks of ``chunk_size`` elements. Keywords as pdist. Returns the
    path or the zarr array.
    """
    X = _rows(X, "X")
    plan = _plan("pdist", metric, kwargs, (X,))
    n = X.shape[0]
    npairs = n * (n - 1) // 2
    if isinstance(store, (str, os.PathLike)) and os.fspath(store).endswith(".npy"):
        path = os.fspath(store)
        partial = os.path.join(os.path.dirname(os.path.abspath(path)),
                               "." + os.path.basename(path) + ".partial")
        try:
            if npairs == 0:
                with open(partial, "wb") as f:
                    np.save(f, np.empty(0, dtype=plan.dtype))
            else:  # the header and the file's full length first, then the stretches
                np.lib.format.open_memmap(partial, mode="w+", dtype=plan.dtype, shape=(npairs,))
                name, graph, _ = _strips(X, plan, _write_strip, partial)
                dask.compute(da.Array(graph, name, chunks=((1,) * X.numblocks[0],),
                                      dtype=np.int64))
            os.replace(partial, path)
        except BaseException:
            if os.path.exists(partial):
                os.remove(partial)
            raise
        return path
    import zarr

    if npairs == 0:
        return zarr.open_array(store, mode="w", shape=(0,), dtype=plan.dtype)
    name, graph, starts = _strips(X, plan, _strip)
    lengths = tuple(_condensed_index(n, b) - _condensed_index(n, a)
                    for a, b in zip(starts[:-1], starts[1:]))
    vector = da.Array(graph, name, chunks=(lengths,), dtype=plan.dtype)
    size = max(1, min(int(chunk_size), npairs))
    da.to_zarr(vector.rechunk(size), store, overwrite=True)
    return zarr.open_array(store, mode="r")


def _ranked(d, idx):
    """Rows of (d, idx) ordered by distance, NaN last, ties by lower index."""
    order = np.lexsort((idx, d), axis=-1)
    return np.take_along_axis(d, order, -1), np.take_along_axis(idx, order, -1)


def _best(d, idx, k):
    """Each row's k best (d, idx), ranked; idx increases along each row. The k-th best of a
    row's first columns bounds its k best from above, so only the few columns within that
    bound are sorted (all of them where the bound is NaN)."""
    rows, columns = d.shape
    if columns <= k:
        return _ranked(d, idx)
    sample = max(8 * k, 512)
    if sample < columns:
        bound = np.partition(d[:, :sample], k - 1, axis=1)[:, k - 1:k]
        keep = (d <= bound) | np.isnan(bound)
    else:
        keep = np.ones(d.shape, dtype=bool)
    row, column = np.nonzero(keep)
    values, indices = d[row, column], idx[row, column]
    order = np.lexsort((values, row))  # stable: ties keep the ascending indices
    counts = np.bincount(row, minlength=rows)
    take = order[(np.cumsum(counts) - counts)[:, None] + np.arange(k)]
    return values[take], indices[take]


def _knn_block(x, y, first, diagonal, k, plan):
    """The k best candidates of x's rows among y's, y's rows numbered from first; on the
    diagonal (y is x) without each row itself."""
    if diagonal:
        d = _square_block(x, plan)
        m = d.shape[0]
        off = ~np.eye(m, dtype=bool)
        d = d[off].reshape(m, m - 1)
        idx = (first + np.broadcast_to(np.arange(m, dtype=np.int64), (m, m)))[off]
        idx = idx.reshape(m, m - 1)
    else:
        d = _cross_block(x, y, plan)
        idx = np.broadcast_to(first + np.arange(d.shape[1], dtype=np.int64), d.shape)
    return _best(d, idx, k)


def _knn_merge(parts, k):
    d, idx = _ranked(np.concatenate([p[0] for p in parts], axis=1),
                     np.concatenate([p[1] for p in parts], axis=1))
    return d[:, :k], idx[:, :k]


def knn(X, k, metric="euclidean", *, split_every=4, **kwargs):
    """The k nearest other rows of every row of X: (distances, indices) dask arrays (m, k).

    Row i's neighbours are ordered by increasing distance, NaN last, ties by lower index,
    row i itself excluded; the distances are pairdist.pdist(X)'s bits. Per row chunk, each
    column block's k best candidates are merged by a tree reduction, ``split_every`` at a time.
    Keywords as pdist.
    """
    X = _rows(X, "X")
    k = operator.index(k)
    if not 1 <= k <= X.shape[0] - 1:
        raise ValueError(f"k must be between 1 and the number of other rows, "
                         f"{X.shape[0] - 1}; got {k}")
    if split_every < 2:
        raise ValueError("split_every must be at least 2")
    plan = _plan("pdist", metric, kwargs, (X,))
    token = tokenize(X, k, plan, split_every)
    keys = [key[0] for key in X.__dask_keys__()]
    starts = np.concatenate([[0], np.cumsum(X.chunks[0])]).tolist()
    layer = {}
    finals = []
    for i, a in enumerate(keys):
        level = []
        for j, b in enumerate(keys):
            key = ("pairdist-knn-block-" + token, i, j)
            layer[key] = (_knn_block, a, b, starts[j], i == j, k, plan)
            level.append(key)
        depth = 0
        while len(level) > 1:
            merged = []
            for t in range(0, len(level), split_every):
                key = ("pairdist-knn-merge-" + token, i, depth, t)
                layer[key] = (_knn_merge, level[t:t + split_every], k)
                merged.append(key)
            level, depth = merged, depth + 1
        finals.append(level[0])
    arrays = []
    for part, what, dtype in ((0, "distances", plan.dtype), (1, "indices", np.int64)):
        name = f"pairdist-knn-{what}-" + token
        out = dict(layer)
        out.update({(name, i, 0): (operator.getitem, f, part) for i, f in enumerate(finals)})
        graph = HighLevelGraph.from_collections(name, out, dependencies=[X])
        arrays.append(da.Array(graph, name, chunks=(X.chunks[0], (k,)), dtype=dtype))
    return tuple(arrays)
