"""knn and radius: exact nearest neighbours over the C++ library, checked here
with pdist's and cdist's rules (metrics, their keywords, threads, progress,
dtype) before any work.
"""
import math
import operator

import numpy as np

from . import _core
from ._distance import _as_matrix, _own_keywords, _readable_in_place, _request, _result_dtype


def _neighbour_count(k):
    """k as an int, refused unless it is a non-negative integer."""
    try:
        k = operator.index(k)
    except TypeError:
        raise TypeError(f"k must be an integer, not {k!r}") from None
    if k < 0:
        raise ValueError(f"k must be 0 or more, not {k}")
    return k


def _radius_bound(r):
    """r as a float, refused unless it is a real number other than NaN."""
    try:
        r = float(r)
    except (TypeError, ValueError):
        raise TypeError(f"r must be a real number, not {r!r}") from None
    if math.isnan(r):
        raise ValueError("r must not be NaN")
    return r


def _sets(X, Y):
    X = _as_matrix(X, "X")
    if Y is not None:
        Y = _as_matrix(Y, "Y")
        if X.shape[1] != Y.shape[1]:
            raise ValueError("X and Y must have the same number of columns "
                             "(i.e. feature dimension.)")
    return X, Y


def _prepared(X, Y, metric, kwargs, function):
    """The sets as the library reads them (float64 unless dtype says float32),
    the request, threads and progress, every argument checked."""
    X, Y = _sets(X, Y)
    threads, progress, dtype = _own_keywords(kwargs)
    name, keywords = _request(function, metric, kwargs, X.shape[1])
    dt = _result_dtype(dtype)
    if not _readable_in_place(X, dt):
        X = np.require(X, dtype=dt, requirements=["C", "A"])
    if Y is not None and not _readable_in_place(Y, dt):
        Y = np.require(Y, dtype=dt, requirements=["C", "A"])
    return X, Y, name, keywords, threads, progress


def knn(X, k, metric="euclidean", *, Y=None, **kwargs):
    """The k nearest neighbours of each row of X, as scikit-learn's kneighbors.

    Returns (distances, indices), both of shape (len(X), k): row i holds its
    neighbours in increasing distance, equal distances by the lower index, NaN
    distances last; indices are int64. Without Y the neighbours are the other
    rows of X (a row is never its own neighbour, as kneighbors() without
    arguments); with Y, the rows of Y. Each distance has the bits pdist (or
    cdist(X, Y)) gives the pair, and the metric (by name: a callable is
    refused), its keywords (p, V, VI, w, base), threads, progress and dtype
    are theirs: float64 distances by default, whatever the inputs' dtypes;
    estimated V and VI come from X alone, or from X and Y stacked. k must be
    at most the number of candidate rows (ValueError otherwise).
    """
    k = _neighbour_count(k)
    X, Y, name, keywords, threads, progress = _prepared(X, Y, metric, kwargs, "knn")
    return _core.knn(X, Y, k, name, keywords, threads, progress)


def radius(X, r, metric="euclidean", *, Y=None, **kwargs):
    """Every pair within distance r: returns (i, j, distances), 1-D arrays.

    Without Y each pair of rows of X appears once, i < j (as in pdist's
    condensed order); with Y, row i of X and row j of Y for every i and j. The
    pairs are sorted by i, then j; a NaN distance is never within r. Keywords
    as for knn.
    """
    r = _radius_bound(r)
    X, Y, name, keywords, threads, progress = _prepared(X, Y, metric, kwargs, "radius")
    return _core.radius(X, Y, r, name, keywords, threads, progress)
