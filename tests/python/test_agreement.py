"""pairdist.pdist and cdist against scipy.spatial.distance on the same arrays,
float32 input as well as float64 (both computed from the data converted to
float64, as SciPy converts them): SciPy's bits where the arithmetic is the
same, a stated tolerance elsewhere; SciPy's degenerate cases, every alias, the
out= dtype rules, callable metrics, and single precision (when asked for)
against a plain loop with pairdist's rounding points."""
import warnings

import numpy as np
import pytest
from scipy.spatial import distance as sp

import pairdist

BOOLEAN = ["dice", "kulczynski1", "rogerstanimoto", "russellrao", "sokalmichener",
           "sokalsneath", "yule"]
COUNTING = ["hamming", "jaccard"] + BOOLEAN

# (metric, keywords, tolerance): 0 means bit for bit; a number, |ours - SciPy|
# <= tol * max(1, |SciPy|) (cosine and correlation are near 1 - cos, so their
# error is absolute); "squares": jensenshannon, a root of a sum that SciPy adds
# in another order, compared squared, |ours^2 - SciPy^2| <= 1e-14. "given"
# stands for a value made from the data by keywords().
CASES = [
    ("euclidean", {}, 0),
    ("euclidean", {"w": "given"}, 0),
    ("sqeuclidean", {}, 0),
    ("sqeuclidean", {"w": "given"}, 1e-14),
    ("cityblock", {}, 0),
    ("cityblock", {"w": "given"}, 0),
    ("chebyshev", {}, 0),
    ("chebyshev", {"w": "given"}, 0),
    ("minkowski", {}, 0),
    ("minkowski", {"p": 0.5}, 0),
    ("minkowski", {"p": 1}, 0),
    ("minkowski", {"p": 1.5}, 0),
    ("minkowski", {"p": 2}, 0),
    ("minkowski", {"p": 3}, 0),
    ("minkowski", {"p": np.inf}, 0),
    ("minkowski", {"p": 1, "w": "given"}, 0),
    ("minkowski", {"p": 2, "w": "given"}, 0),
    ("minkowski", {"p": 3, "w": "given"}, 0),
    ("minkowski", {"p": np.inf, "w": "given"}, 0),
    ("braycurtis", {}, 0),
    ("braycurtis", {"w": "given"}, 0),
    ("canberra", {}, 0),
    ("canberra", {"w": "given"}, 1e-14),
    ("seuclidean", {}, 1e-14),
    ("seuclidean", {"V": "given"}, 1e-14),
    ("cosine", {}, 1e-13),
    ("cosine", {"w": "given"}, 1e-13),
    ("correlation", {}, 1e-13),
    ("correlation", {"w": "given"}, 1e-13),
    ("mahalanobis", {}, 1e-11),
    ("mahalanobis", {"VI": "given"}, 1e-11),
    ("jensenshannon", {}, "squares"),
    ("hamming", {}, 0),
    ("hamming", {"w": "given"}, 1e-14),
    ("jaccard", {}, 0),
    ("jaccard", {"w": "given"}, 1e-14),
] + [(m, {}, 0) for m in BOOLEAN] + [(m, {"w": "given"}, 1e-14) for m in BOOLEAN]
NVARS = [1, 2, 3, 4, 5, 7, 8, 9, 16, 33]
DTYPES = [np.float64, np.float32]


def widths(metric, kw, choices):
    """The numbers of variables to test. One variable makes every row constant
    (weighted correlation, where SciPy's weighted mean may round away from
    it) or every pair proportional (jensenshannon, where SciPy's pdist may
    take the root of a sum rounded below 0): documented differences, tested
    apart."""
    one = metric == "jensenshannon" or (metric == "correlation" and "w" in kw)
    mahalanobis = metric == "mahalanobis"
    return [n for n in choices if not (one and n == 1) and not (mahalanobis and n > 16)]


def data(rng, nobs, nvars, metric):
    if metric in COUNTING:
        # Small integers: ties and zeros; column 0 never zero, so that every
        # pair has a nonzero coordinate (the degenerate cases are tested apart).
        x = rng.integers(0, 3, size=(nobs, nvars)).astype(np.float64)
        x[:, 0] += 1
        return x
    if metric == "jensenshannon":
        return rng.uniform(0, 3, size=(nobs, nvars))
    return rng.standard_normal((nobs, nvars)) * rng.uniform(0.5, 4, size=nvars)


def keywords(kw, x, rng):
    out = dict(kw)
    nvars = x.shape[1]
    if out.get("V") == "given":
        out["V"] = np.var(x, axis=0, ddof=1) * 1.5
    if isinstance(out.get("VI"), str):
        out["VI"] = np.linalg.inv(np.cov(x.T) + np.eye(nvars))
    if isinstance(out.get("w"), str):
        out["w"] = rng.uniform(0.25, 2, nvars)
        if nvars > 2:
            out["w"][nvars // 2] = 0  # a variable left out
    return out


def assert_agrees(ours, theirs, tol):
    assert ours.dtype == np.float64 and theirs.dtype == np.float64
    assert ours.shape == theirs.shape
    # NaN and the infinities where SciPy's are, in every case.
    finite = np.isfinite(theirs)
    np.testing.assert_array_equal(ours[~finite], theirs[~finite])
    ours, theirs = ours[finite], theirs[finite]
    if tol == 0:
        assert np.array_equal(ours.view(np.uint64), theirs.view(np.uint64))
    elif tol == "squares":
        np.testing.assert_array_less(np.abs(ours**2 - theirs**2), 1e-14)
    else:
        np.testing.assert_array_less(np.abs(ours - theirs), tol * np.maximum(1, np.abs(theirs)))


@pytest.mark.parametrize("dtype", DTYPES)
@pytest.mark.parametrize("metric,kw,tol", CASES, ids=lambda c: str(c))
def test_pdist_agrees_with_scipy(metric, kw, tol, dtype):
    rng = np.random.default_rng(7)
    for nvars in widths(metric, kw, NVARS):
        x = data(rng, 50, nvars, metric).astype(dtype)
        k = keywords(kw, x.astype(np.float64), rng)
        assert_agrees(pairdist.pdist(x, metric, **k), sp.pdist(x, metric, **k), tol)


@pytest.mark.parametrize("dtype", DTYPES)
@pytest.mark.parametrize("metric,kw,tol", CASES, ids=lambda c: str(c))
def test_cdist_agrees_with_scipy(metric, kw, tol, dtype):
    rng = np.random.default_rng(8)
    for nvars in widths(metric, kw, (1, 3, 8, 17)):
        xa = data(rng, 23, nvars, metric).astype(dtype)
        xb = data(rng, 31, nvars, metric).astype(dtype)
        k = keywords(kw, np.vstack([xa, xb]).astype(np.float64), rng)
        assert_agrees(pairdist.cdist(xa, xb, metric, **k), sp.cdist(xa, xb, metric, **k), tol)


@pytest.mark.parametrize("dtype", DTYPES)
@pytest.mark.parametrize("metric,kw", [("euclidean", {}), ("sqeuclidean", {}), ("cityblock", {}),
                                       ("minkowski", {"p": 1}), ("minkowski", {"p": 2}),
                                       ("minkowski", {"p": 3}), ("minkowski", {"p": 0.5}),
                                       ("braycurtis", {}), ("canberra", {})])
def test_special_values_give_scipys_bits(metric, kw, dtype):
    # NaN, infinities, signed zeros and subnormals flow through these metrics
    # exactly as through SciPy's (in float32, 1e300 is an infinity and the
    # double subnormals are zeros).
    rng = np.random.default_rng(9)
    values = np.array([np.nan, np.inf, -np.inf, 0.0, -0.0, 5e-324, -2.5e-310, 1.0, -3.5, 1e300])
    for nvars in (1, 2, 5, 9, 17):
        x = rng.choice(values, size=(40, nvars), p=[.03, .03, .03, .1, .1, .1, .1, .2, .2, .11])
        with np.errstate(all="ignore"):
            x = x.astype(dtype)
            ours, theirs = pairdist.pdist(x, metric, **kw), sp.pdist(x, metric, **kw)
            assert_agrees(ours, theirs, 0)
            assert_agrees(pairdist.cdist(x[:15], x[15:], metric, **kw),
                          sp.cdist(x[:15], x[15:], metric, **kw), 0)


@pytest.mark.parametrize("dtype", DTYPES)
def test_degenerate_rows_give_scipys_values(dtype):
    # Each row: metric, data, keywords. Compared to SciPy value for value
    # (NaN where SciPy's is NaN), in pdist and cdist.
    w = np.array([0.0, 2.0, 1.0])
    rows = [
        ("cosine", [[0, 0, 0], [1, 2, 3], [0, 0, 0]], {}),            # a zero row: NaN
        ("correlation", [[2, 2, 2], [1, 2, 4], [-1, -1, -1]], {}),    # a constant row: NaN
        ("jaccard", [[0, 0, 0], [0, 0, 0], [0, 1, 0]], {}),           # no nonzero: 0
        ("correlation", [[5, 2, 2], [1, 2, 4], [0, 3, 3]], {"w": w}), # constant where weighed
        ("jaccard", [[5, 0, 0], [1, 0, 0], [0, 1, 0]], {"w": w}),     # nonzero only at w = 0
        ("hamming", [[1, 2, 3], [4, 2, 3], [1, 5, 3]], {"w": w}),
        ("dice", [[0, 0, 0], [0, 0, 0], [1, 1, 0]], {}),               # 0/0: NaN
        ("kulczynski1", [[1, 1, 0], [1, 1, 0], [1, 0, 0]], {}),        # d = 0 < tt: inf
        ("yule", [[1, 0, 0], [1, 1, 0], [0, 1, 1]], {}),
        ("braycurtis", [[0, 0, 0], [0, 0, 0], [1, -1, 0]], {}),        # 0/0: NaN
        ("canberra", [[0, 0, 1], [0, 0, 2], [0, 3, 0]], {}),           # 0/0 terms count 0
    ]
    for metric, x, kw in rows:
        x = np.array(x, dtype=dtype)
        with np.errstate(all="ignore"), warnings.catch_warnings():
            warnings.simplefilter("ignore")
            theirs = sp.pdist(x, metric, **kw)
            cross = sp.cdist(x[:1], x[1:], metric, **kw)
        np.testing.assert_array_equal(pairdist.pdist(x, metric, **kw), theirs,
                                      err_msg=f"{metric} {kw}")
        np.testing.assert_array_equal(pairdist.cdist(x[:1], x[1:], metric, **kw), cross,
                                      err_msg=f"{metric} {kw}")


def test_documented_differences_from_scipy():
    # Each row: metric, data, pairdist's condensed vector (SciPy's differs).
    nan = np.nan
    rows = [
        ("hamming", [[1, nan, 3], [1, 2, 4]], [nan]),        # SciPy: 2/3
        ("chebyshev", [[1, nan, 3], [1, 2, 5]], [nan]),      # SciPy: 2
        ("jaccard", [[1, nan, 3], [1, 2, 4]], [nan]),        # SciPy: 2/3
        ("jensenshannon", [[0, 0], [1, 2]], [nan]),          # SciPy: inf
        ("jensenshannon", [[1.8752864], [2.46368526]], [0]),  # SciPy: nan
        # zero where weighed: SciPy's clamp max(0, min(nan, 2)) makes its NaN 0
        ("cosine", [[5, 0, 0], [1, 2, 3]], [nan], {"w": [0, 2, 1]}),       # SciPy: 0
        # constant rows: SciPy's weighted mean rounds away from the constant
        ("correlation", [[-3.48641431], [-3.28730526]], [nan], {"w": [0.35369037]}),  # SciPy: 0
    ]
    for metric, x, expected, *kw in rows:
        with np.errstate(all="ignore"):
            np.testing.assert_array_equal(
                pairdist.pdist(np.array(x, dtype=float), metric, **(kw[0] if kw else {})),
                expected, err_msg=metric)


def test_parameters_scipy_passes_silently_are_refused():
    x = np.random.default_rng(13).standard_normal((12, 3))
    cases = [  # (metric, keywords, whether SciPy's pdist takes them, part of our message)
        ("minkowski", {"p": 0}, True, "positive"),
        ("minkowski", {"p": -1.5}, True, "positive"),
        ("minkowski", {"p": np.nan}, True, "positive"),
        ("seuclidean", {"V": [1, 0, 1]}, True, "positive and finite"),
        ("seuclidean", {"V": [1, -2, 1]}, True, "positive and finite"),
        ("seuclidean", {"V": [1, np.inf, 1]}, True, "positive and finite"),
        ("mahalanobis", {"VI": -np.eye(3)}, True, "positive"),
        ("cityblock", {"w": [1, np.nan, 1]}, True, "non-negative and finite"),
        # SciPy's pdist takes no base; its function divides by log(base).
        ("jensenshannon", {"base": 0}, False, "not 1"),
        ("jensenshannon", {"base": -0.0}, False, "not 1"),
        ("jensenshannon", {"base": False}, False, "not 1"),
        ("jensenshannon", {"base": 1}, False, "not 1"),
        ("jensenshannon", {"base": np.inf}, False, "not 1"),
    ]
    for metric, kw, scipy_takes, message in cases:
        if scipy_takes:
            with np.errstate(all="ignore"), warnings.catch_warnings():
                warnings.simplefilter("ignore")
                sp.pdist(x, metric, **kw)
        out = np.full(66, -1.0)
        for call in (lambda: pairdist.pdist(x, metric, out=out, **kw),
                     lambda: pairdist.cdist(x, x[:2], metric, **kw),
                     lambda: pairdist.knn(x, 2, metric, **kw)):
            with pytest.raises(ValueError, match=message):
                call()
        assert (out == -1).all(), (metric, kw)
    assert pairdist.pdist(np.abs(x), "jensenshannon", base=2.0).shape == (66,)


def test_every_alias_gives_its_metrics_bits():
    # SciPy 1.10's names (kulsinski, which it deprecates, is not offered) and
    # scikit-learn's manhattan, l1 and l2, in any letter case: each is the
    # metric SciPy (or scikit-learn) means, with that metric's bits.
    x = np.random.default_rng(14).integers(0, 3, size=(30, 4)).astype(np.float64)
    x[:, 0] += 1
    means = {alias: info.canonical_name for alias, info in sp._METRIC_ALIAS.items()
             if alias != "kulsinski"}
    means.update(manhattan="cityblock", l1="cityblock", l2="euclidean")
    for alias, scipy_name in means.items():
        metric = "chebychev" if scipy_name == "chebyshev" else scipy_name
        assert metric in pairdist.metric_names(), alias
        want = pairdist.pdist(x, metric)
        np.testing.assert_allclose(want, sp.pdist(x, scipy_name), rtol=1e-7, atol=1e-7,
                                   err_msg=alias)
        for spelling in (alias, alias.upper(), alias.capitalize()):
            got = pairdist.pdist(x, spelling)
            assert np.array_equal(got.view(np.uint64), want.view(np.uint64)), spelling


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
def test_single_precision_when_asked_keeps_its_rounding_points(metric):
    rng = np.random.default_rng(10)
    for nvars in (1, 3, 8, 9, 33):
        x = rng.standard_normal((45, nvars)).astype(np.float32)
        want = single_reference(x, metric).view(np.uint32)
        for ours in (pairdist.pdist(x, metric, dtype=np.float32),
                     pairdist.pdist(x, metric, out=np.empty(990, dtype=np.float32)),
                     pairdist.pdist(x.astype(np.float64), metric, dtype="float32")):
            assert ours.dtype == np.float32
            np.testing.assert_array_equal(ours.view(np.uint32), want)


@pytest.mark.parametrize("metric,kw,tol", CASES, ids=lambda c: str(c))
def test_single_precision_is_close_to_scipys_double(metric, kw, tol):
    rng = np.random.default_rng(11)
    x = data(rng, 40, 6, metric).astype(np.float32)
    k = keywords(kw, x.astype(np.float64), rng)
    ours = pairdist.pdist(x, metric, dtype=np.float32, **k)
    assert ours.dtype == np.float32
    theirs = sp.pdist(x, metric, **k)
    finite = np.isfinite(theirs)
    np.testing.assert_array_equal(ours[~finite], theirs[~finite])
    ours, theirs = ours[finite].astype(np.float64), theirs[finite]
    if tol == "squares":
        np.testing.assert_array_less(np.abs(ours**2 - theirs**2), 1e-6)
        return
    bound = 1e-4 if metric == "mahalanobis" else 1e-5
    np.testing.assert_array_less(np.abs(ours - theirs), bound * np.maximum(1, np.abs(theirs)))


def test_out_and_dtype_decide_the_precision():
    rng = np.random.default_rng(15)
    x32 = rng.standard_normal((30, 5)).astype(np.float32)
    x64 = x32.astype(np.float64)
    double = sp.pdist(x64)
    single = pairdist.pdist(x32, dtype=np.float32)
    assert not np.array_equal(single.astype(np.float64), double)  # computed in single
    cases = [  # (X, keywords, the result's bits)
        (x32, {}, double),
        (x32, {"out": np.empty(435)}, double),
        (x32, {"out": np.empty(435), "dtype": np.float64}, double),
        (x32, {"out": np.empty(435, dtype=np.float32)}, single),
        (x64, {"out": np.empty(435, dtype=np.float32)}, single),
        (x64, {"dtype": np.float32}, single),
        (np.asfortranarray(x32), {}, double),
        (np.repeat(x32, 2, axis=0)[::2], {}, double),
    ]
    for x, kw, want in cases:
        got = pairdist.pdist(x, **kw)
        if "out" in kw:
            assert got is kw["out"]
        assert got.dtype == want.dtype
        assert np.array_equal(got.view(want.dtype.str.replace("f", "u")),
                              want.view(want.dtype.str.replace("f", "u"))), kw
    # cdist, knn and radius follow the same rules.
    cross = pairdist.cdist(x32, x32[:4])
    assert cross.dtype == np.float64 and np.array_equal(cross, sp.cdist(x32, x32[:4]))
    assert pairdist.cdist(x32, x64[:4], dtype=np.float32).dtype == np.float32
    assert pairdist.cdist(x64, x64[:4], out=np.empty((30, 4), np.float32)).dtype == np.float32
    d, _ = pairdist.knn(x32, 3)
    assert d.dtype == np.float64
    assert pairdist.radius(x32, 1.0)[2].dtype == np.float64
    assert pairdist.knn(x32, 3, dtype=np.float32)[0].dtype == np.float32
    # A dtype and an out that disagree are refused before anything is written.
    for kw in ({"out": np.full(435, -1.0, np.float32), "dtype": np.float64},
               {"out": np.full(435, -1.0), "dtype": np.float32}):
        with pytest.raises(ValueError, match="expected float"):
            pairdist.pdist(x32, **kw)
        assert (kw["out"] == -1).all()


def weighted_power(u, v, p=1.5, scale=1.0):
    return scale * np.sum(np.abs(u - v) ** p) ** (1 / p)


def test_callables_give_scipys_values_in_scipys_order():
    rng = np.random.default_rng(16)
    x = rng.standard_normal((13, 4))
    y = rng.standard_normal((6, 4))
    for kw in ({}, {"p": 3.0, "scale": 2.0}):
        assert_agrees(pairdist.pdist(x, weighted_power, **kw), sp.pdist(x, weighted_power, **kw),
                      0)
        assert_agrees(pairdist.cdist(x, y, weighted_power, **kw),
                      sp.cdist(x, y, weighted_power, **kw), 0)
    for call in ((pairdist.pdist, sp.pdist, (x,)), (pairdist.cdist, sp.cdist, (x, y))):
        seen = {}
        for who, function in zip(("ours", "theirs"), call[:2]):
            pairs = seen[who] = []
            function(*call[2], lambda u, v: pairs.append(np.concatenate([u, v])) or 0.0)
        assert np.array_equal(seen["ours"], seen["theirs"])
    # The rows are float64 whatever the input's dtype; pairdist's own keywords
    # are not passed on, and progress is reported.
    received = set()

    def metric(u, v, **kw):
        assert not kw
        received.add((u.dtype.str, v.dtype.str, u.shape))
        return np.sum(u * v)

    calls = []
    x32 = x.astype(np.float32)
    got = pairdist.pdist(x32, metric, threads=2, dtype=np.float64,
                         progress=lambda d, t: calls.append((d, t)))
    assert received == {("<f8", "<f8", (4,))}
    assert np.array_equal(got, sp.pdist(x32.astype(np.float64), metric))
    assert calls[-1] == (78, 78) and [d for d, _ in calls] == sorted({d for d, _ in calls})
    ints = rng.integers(-3, 4, size=(7, 4))
    assert np.array_equal(pairdist.cdist(ints, x32, metric),
                          sp.cdist(ints.astype(np.float64), x32.astype(np.float64), metric))


def test_callables_fill_out_only_when_they_finish():
    x = np.random.default_rng(17).standard_normal((9, 3))
    out = np.full(36, -1.0)
    assert pairdist.pdist(x, weighted_power, out=out) is out
    np.testing.assert_array_equal(out, sp.pdist(x, weighted_power))
    out = np.full((9, 2), -1.0)
    assert pairdist.cdist(x, x[:2], weighted_power, out=out, p=3) is out
    np.testing.assert_array_equal(out, sp.cdist(x, x[:2], weighted_power, p=3))

    def failing(u, v):
        if u[0] == x[3, 0]:
            raise RuntimeError("bad pair")
        return 1.0

    cases = [  # (call, exception, part of the message)
        (lambda o: pairdist.pdist(x, failing, out=o), RuntimeError, "bad pair"),
        (lambda o: pairdist.pdist(x, weighted_power, out=o[:35]), ValueError, "incorrect shape"),
        (lambda o: pairdist.pdist(x, weighted_power, out=o.astype(np.float32)), ValueError,
         "expected float64"),
        (lambda o: pairdist.pdist(x, weighted_power, out=o, dtype=np.float32), ValueError,
         "float64"),
        (lambda o: pairdist.pdist(x, weighted_power, out=o, q=1), TypeError, "q"),
    ]
    for call, error, message in cases:
        out = np.full(36, -1.0)
        with pytest.raises(error, match=message):
            call(out)
        assert (out == -1).all(), message
