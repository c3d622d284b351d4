"""pairdist.knn and radius: results equal a plain selection from pairdist's own
pdist/cdist (same bits, ties by index, NaN last) for one set and two, both
dtypes and several thread counts; scikit-learn's kneighbors agrees on data
without ties; refusals."""
import numpy as np
import pytest

import pairdist


def tied(shape, seed, nan=0.02):
    rng = np.random.default_rng(seed)
    x = rng.integers(-2, 3, size=shape).astype(np.float64)
    x[rng.random(shape) < nan] = np.nan
    return x


def ranked(full, k, skip_diagonal):
    """Each row's first k (distance, index) by distance (NaN last), then index."""
    n, m = full.shape
    d = np.empty((n, k), dtype=full.dtype)
    i = np.empty((n, k), dtype=np.int64)
    for r in range(n):
        cols = [j for j in range(m) if not (skip_diagonal and j == r)]
        row = full[r, cols]
        key = np.where(np.isnan(row), np.inf, row)
        nan_last = np.isnan(row)
        order = np.lexsort((cols, key, nan_last))[:k]
        i[r] = np.asarray(cols)[order]
        d[r] = row[order]
    return d, i


def same(a, b):
    return a.shape == b.shape and bool(np.all((a == b) | (np.isnan(a) & np.isnan(b))))


@pytest.mark.parametrize("dtype", [np.float64, np.float32])
@pytest.mark.parametrize("metric,kw", [("euclidean", {}), ("cityblock", {}),
                                       ("minkowski", {"p": 1.5}), ("chebyshev", {}),
                                       ("cosine", {}), ("hamming", {}),
                                       ("seuclidean", {"V": np.full(3, 2.0)})])
def test_selection_from_the_full_matrix(dtype, metric, kw):
    # float32 data, computed in double by default, and in single when asked.
    x = tied((70, 3), 1).astype(np.float32)
    y = tied((40, 3), 2).astype(np.float32)
    kw = dict(kw, dtype=dtype)
    square = pairdist.squareform(pairdist.pdist(x, metric, **kw))
    cross = pairdist.cdist(x, y, metric, **kw)
    for threads in (1, 2, 7):
        d, i = pairdist.knn(x, 5, metric, threads=threads, **kw)
        wd, wi = ranked(square, 5, True)
        assert d.dtype == dtype and i.dtype == np.int64
        assert np.array_equal(i, wi) and same(d, wd)
        d, i = pairdist.knn(x, 40, metric, Y=y, threads=threads, **kw)
        wd, wi = ranked(cross, 40, False)
        assert np.array_equal(i, wi) and same(d, wd)
        for r in (0.0, 2.0):
            pi, pj, pd = pairdist.radius(x, r, metric, threads=threads, **kw)
            wi, wj = np.nonzero(np.triu(square <= r, 1))
            assert np.array_equal(pi, wi) and np.array_equal(pj, wj)
            assert np.array_equal(pd, square[wi, wj])
            pi, pj, pd = pairdist.radius(x, r, metric, Y=y, threads=threads, **kw)
            wi, wj = np.nonzero(cross <= r)
            assert np.array_equal(pi, wi) and np.array_equal(pj, wj)
            assert np.array_equal(pd, cross[wi, wj])


def test_agrees_with_scikit_learn_kneighbors():
    neighbors = pytest.importorskip("sklearn.neighbors")
    x = np.random.default_rng(5).standard_normal((300, 8))
    y = np.random.default_rng(6).standard_normal((120, 8))
    for metric in ("euclidean", "cityblock"):
        nn = neighbors.NearestNeighbors(n_neighbors=6, algorithm="brute", metric=metric).fit(x)
        sd, si = nn.kneighbors()
        d, i = pairdist.knn(x, 6, metric)
        assert np.array_equal(i, si)
        np.testing.assert_allclose(d, sd, rtol=1e-12)
        sd, si = nn.kneighbors(y)
        d, i = pairdist.knn(y, 6, metric, Y=x)
        assert np.array_equal(i, si)


@pytest.mark.parametrize("call,error,message", [
    (lambda x: pairdist.knn(x, 10), ValueError, "only 9 other observations"),
    (lambda x: pairdist.knn(x, 11, Y=x), ValueError, "only 10 observations"),
    (lambda x: pairdist.knn(x, -1), ValueError, "k must be 0 or more"),
    (lambda x: pairdist.knn(x, 1.5), TypeError, "k must be an integer"),
    (lambda x: pairdist.knn(x, 1, Y=x[:, :2]), ValueError, "same number of columns"),
    (lambda x: pairdist.knn(x, 1, "nosuch"), ValueError, "nosuch"),
    (lambda x: pairdist.knn(x, 1, "euclidean", p=3), TypeError, "unexpected keyword"),
    (lambda x: pairdist.radius(x, float("nan")), ValueError, "r must not be NaN"),
    (lambda x: pairdist.radius(x, "near"), TypeError, "r must be a real number"),
    (lambda x: pairdist.radius(x.ravel(), 1.0), ValueError, "2-dimensional"),
])
def test_refusals(call, error, message):
    with pytest.raises(error, match=message):
        call(np.ones((10, 3)))
