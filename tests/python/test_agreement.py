"""pairdist.pdist and cdist against scipy.spatial.distance on the same arrays:
SciPy's bits where the arithmetic is the same, a stated tolerance elsewhere,
and single precision against a plain loop with pairdist's rounding points."""
import numpy as np
import pytest
from scipy.spatial import distance as sp

import pairdist

# (metric, keywords, tolerance): 0 means bit for bit; otherwise |ours - SciPy|
# <= tol * max(1, |SciPy|) (cosine and correlation are near 1 - cos, so their
# error is absolute).
CASES = [
    ("euclidean", {}, 0),
    ("cityblock", {}, 0),
    ("chebyshev", {}, 0),
    ("minkowski", {}, 0),
    ("minkowski", {"p": 0.5}, 0),
    ("minkowski", {"p": 1}, 0),
    ("minkowski", {"p": 1.5}, 0),
    ("minkowski", {"p": 3}, 0),
    ("minkowski", {"p": np.inf}, 0),
    ("hamming", {}, 0),
    ("jaccard", {}, 0),
    ("seuclidean", {}, 1e-14),
    ("seuclidean", {"V": "given"}, 1e-14),
    ("cosine", {}, 1e-13),
    ("correlation", {}, 1e-13),
    ("mahalanobis", {}, 1e-11),
    ("mahalanobis", {"VI": "given"}, 1e-11),
]
NVARS = [1, 2, 3, 4, 5, 7, 8, 9, 16, 33]


def data(rng, nobs, nvars, metric):
    if metric in ("hamming", "jaccard"):
        # Small integers: ties and zeros; column 0 never zero, so that no pair
        # lacks a nonzero coordinate (jaccard's documented difference).
        x = rng.integers(0, 3, size=(nobs, nvars)).astype(np.float64)
        x[:, 0] += 1
        return x
    return rng.standard_normal((nobs, nvars)) * rng.uniform(0.5, 4, size=nvars)


def keywords(kw, x):
    out = dict(kw)
    if out.get("V") == "given":
        out["V"] = np.var(x, axis=0, ddof=1) * 1.5
    if isinstance(out.get("VI"), str):
        out["VI"] = np.linalg.inv(np.cov(x.T) + np.eye(x.shape[1]))
    return out


def assert_agrees(ours, theirs, tol):
    assert ours.dtype == theirs.dtype and ours.shape == theirs.shape
    if tol == 0:
        np.testing.assert_array_equal(ours, theirs)  # also every NaN where SciPy's is
        assert np.array_equal(ours.view(np.uint64), theirs.view(np.uint64)) or \
            np.isnan(theirs).any()
    else:
        np.testing.assert_array_less(np.abs(ours - theirs), tol * np.maximum(1, np.abs(theirs)))


@pytest.mark.parametrize("metric,kw,tol", CASES, ids=lambda c: str(c))
def test_pdist_agrees_with_scipy(metric, kw, tol):
    rng = np.random.default_rng(7)
    for nvars in NVARS:
        if metric == "mahalanobis" and nvars > 16:
            continue
        x = data(rng, 50, nvars, metric)
        k = keywords(kw, x)
        assert_agrees(pairdist.pdist(x, metric, **k), sp.pdist(x, metric, **k), tol)


@pytest.mark.parametrize("metric,kw,tol", CASES, ids=lambda c: str(c))
def test_cdist_agrees_with_scipy(metric, kw, tol):
    rng = np.random.default_rng(8)
    for nvars in (1, 3, 8, 17):
        xa = data(rng, 23, nvars, metric)
        xb = data(rng, 31, nvars, metric)
        k = keywords(kw, np.vstack([xa, xb]))
        assert_agrees(pairdist.cdist(xa, xb, metric, **k), sp.cdist(xa, xb, metric, **k), tol)


@pytest.mark.parametrize("metric,kw", [("euclidean", {}), ("cityblock", {}),
                                       ("minkowski", {"p": 3}), ("minkowski", {"p": 0.5})])
def test_special_values_give_scipys_bits(metric, kw):
    # NaN, infinities, signed zeros and subnormals flow through these metrics
    # exactly as through SciPy's.
    rng = np.random.default_rng(9)
    values = np.array([np.nan, np.inf, -np.inf, 0.0, -0.0, 5e-324, -2.5e-310, 1.0, -3.5, 1e300])
    for nvars in (1, 2, 5, 9, 17):
        x = rng.choice(values, size=(40, nvars), p=[.03, .03, .03, .1, .1, .1, .1, .2, .2, .11])
        ours, theirs = pairdist.pdist(x, metric, **kw), sp.pdist(x, metric, **kw)
        assert np.array_equal(ours, theirs, equal_nan=True)
        finite = ~np.isnan(theirs)
        assert np.array_equal(ours[finite].view(np.uint64), theirs[finite].view(np.uint64))


def single_reference(x, metric):
    """pdist of float32 x with pairdist's single-precision rounding points: the
    difference in single, each term and sum in double, the sum rounded to
    single after every coordinate, the root taken in double."""
    i, j = np.triu_indices(x.shape[0], 1)
    s = np.zeros(i.size, dtype=np.float32)
    for k in range(x.shape[1]):
        d = (x[i, k] - x[j, k]).astype(np.float64)
        term = d * d if metric == "euclidean" else np.abs(d)
        s = (s.astype(np.float64) + term).astype(np.float32)
    if metric == "euclidean":
        s = np.sqrt(s.astype(np.float64)).astype(np.float32)
    return s


@pytest.mark.parametrize("metric", ["euclidean", "cityblock"])
def test_single_precision_keeps_its_rounding_points(metric):
    rng = np.random.default_rng(10)
    for nvars in (1, 3, 8, 9, 33):
        x = rng.standard_normal((45, nvars)).astype(np.float32)
        ours = pairdist.pdist(x, metric)
        assert ours.dtype == np.float32
        np.testing.assert_array_equal(ours.view(np.uint32),
                                      single_reference(x, metric).view(np.uint32))


@pytest.mark.parametrize("metric,kw,tol", CASES, ids=lambda c: str(c))
def test_single_precision_is_close_to_scipys_double(metric, kw, tol):
    rng = np.random.default_rng(11)
    x = data(rng, 40, 6, metric).astype(np.float32)
    k = keywords(kw, x.astype(np.float64))
    ours = pairdist.pdist(x, metric, **k)
    assert ours.dtype == np.float32
    theirs = sp.pdist(x.astype(np.float64), metric, **k)
    bound = 1e-4 if metric == "mahalanobis" else 1e-5
    np.testing.assert_array_less(np.abs(ours - theirs), bound * np.maximum(1, np.abs(theirs)))


def test_documented_differences_from_scipy():
    # Each row: metric, data, pairdist's condensed vector (SciPy's differs).
    nan = np.nan
    rows = [
        ("cosine", [[0, 0, 0], [1, 2, 3]], [1.0]),           # SciPy: nan
        ("correlation", [[2, 2, 2], [1, 2, 4]], [1.0]),      # SciPy: nan
        ("jaccard", [[0, 0], [0, 0]], [nan]),                # SciPy: 0
        ("hamming", [[1, nan, 3], [1, 2, 4]], [nan]),        # SciPy: 2/3
        ("chebyshev", [[1, nan, 3], [1, 2, 5]], [nan]),      # SciPy: 2
        ("jaccard", [[1, nan, 3], [1, 2, 4]], [nan]),        # SciPy: 2/3
    ]
    for metric, x, expected in rows:
        np.testing.assert_array_equal(pairdist.pdist(np.array(x, dtype=float), metric), expected,
                                      err_msg=metric)
