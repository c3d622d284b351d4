"""The calling conventions of pairdist.pdist, cdist and squareform: layouts and
dtypes, every keyword, out= and every refusal (raised before out is touched)."""
import numpy as np
import pytest
from scipy.spatial import distance as sp
from scipy.stats import spearmanr

import pairdist


@pytest.fixture
def x():
    return np.random.default_rng(3).standard_normal((30, 6))


def bits(a):
    return a.view(np.uint64 if a.dtype == np.float64 else np.uint32)


def test_layouts_and_dtypes_give_the_bits_of_their_c_order_copy(x):
    rng = np.random.default_rng(4)
    ints = rng.integers(-5, 6, size=(30, 6))
    wide = np.zeros((60, 12))
    wide[::2, ::2] = x
    unaligned = np.zeros(x.size * 8 + 1, dtype=np.uint8)[1:].view(np.float64).reshape(x.shape)
    unaligned[:] = x
    records = np.zeros(30, dtype=[("v", np.float64, (6,)), ("pad", np.int8)])
    records["v"] = x  # rows 57 bytes apart: not a whole number of elements
    inputs = [  # (what, array-like, the C-order float64 matrix it stands for)
        ("fortran order", np.asfortranarray(x), x),
        ("strided rows and columns", wide[::2, ::2], x),
        ("negative strides", x[::-1, ::-1], np.ascontiguousarray(x[::-1, ::-1])),
        ("column slice", x[:, 1:4], np.ascontiguousarray(x[:, 1:4])),
        ("unaligned", unaligned, x),
        ("record field", records["v"], x),
        ("float32 fortran order", np.asfortranarray(x.astype(np.float32)), x.astype(np.float32)),
        ("nested lists", x.tolist(), x),
        ("int64", ints, ints.astype(np.float64)),
        ("int8", ints.astype(np.int8), ints.astype(np.float64)),
        ("uint16", np.abs(ints).astype(np.uint16), np.abs(ints).astype(np.float64)),
        ("bool", ints > 0, (ints > 0).astype(np.float64)),
        ("float16", x.astype(np.float16), x.astype(np.float16).astype(np.float64)),
        ("read-only", np.frombuffer(x.tobytes()).reshape(x.shape), x),
    ]
    for metric in ("euclidean", "cosine", "hamming", "seuclidean"):
        for what, given, plain in inputs:
            ours = pairdist.pdist(given, metric)
            assert ours.dtype == np.float64, what
            assert np.array_equal(bits(ours), bits(pairdist.pdist(plain, metric))), what
            np.testing.assert_allclose(ours, sp.pdist(plain.astype(np.float64), metric),
                                       rtol=1e-12, atol=1e-12, err_msg=what)
            if plain.dtype == np.float32:  # single precision, asked for, read in place too
                ours = pairdist.pdist(given, metric, dtype=np.float32)
                assert np.array_equal(bits(ours),
                                      bits(pairdist.pdist(plain, metric, dtype=np.float32)))
    # cdist, knn and radius read any layout as well.
    y = x[:9] * 2
    for what, given, plain in inputs[:7]:
        np.testing.assert_array_equal(pairdist.cdist(given, y[:, :given.shape[1]]),
                                      pairdist.cdist(plain, y[:, :plain.shape[1]]), err_msg=what)
        for got, want in zip(pairdist.knn(given, 3, Y=given), pairdist.knn(plain, 3, Y=plain)):
            np.testing.assert_array_equal(got, want, err_msg=what)
        for got, want in zip(pairdist.radius(given, 2.5), pairdist.radius(plain, 2.5)):
            np.testing.assert_array_equal(got, want, err_msg=what)


def test_out_is_filled_and_returned(x):
    for dtype in (np.float64, np.float32):
        data = x.astype(dtype)
        out = np.full(435, -1, dtype=dtype)
        assert pairdist.pdist(data, "cityblock", out=out) is out
        assert np.array_equal(bits(out), bits(pairdist.pdist(data, "cityblock", dtype=dtype)))


def test_refused_out_is_never_written(x):
    big = np.full(870, -1.0)
    readonly = np.full(435, -1.0)
    readonly.flags.writeable = False
    overlapping = np.full(435 + 180, -1.0)
    data = overlapping[:180].reshape(30, 6)
    # float64s one byte off their alignment: the library would store to them unaligned
    misaligned = np.zeros(435 * 8 + 1, dtype=np.uint8)[1:].view(np.float64)
    cases = [  # (what, X, out, exception, part of the message)
        ("misaligned", x, misaligned, ValueError, "aligned"),
        ("unencodable metric name", x, np.full(435, -1.0), ValueError, "Unknown Distance Metric"),
        ("short", x, np.full(434, -1.0), ValueError, "incorrect shape"),
        ("2-D", x, np.full((435, 1), -1.0), ValueError, "incorrect shape"),
        ("float32 for dtype float64", x, np.full(435, -1.0, dtype=np.float32), ValueError,
         "expected float64"),
        ("int64", x, np.full(435, -1, dtype=np.int64), ValueError, "expected float64"),
        ("strided", x, big[::2], ValueError, "C-contiguous"),
        ("read-only", x, readonly, ValueError, "writable"),
        ("overlaps X", data, overlapping[100:535], ValueError, "share memory"),
        ("list", x, [-1.0] * 435, TypeError, "numpy.ndarray"),
        ("bad metric", x, np.full(435, -1.0), ValueError, "Unknown Distance Metric"),
        ("bad exponent", x, np.full(435, -1.0), ValueError, "positive"),
        ("bad covariance", x, np.full(435, -1.0), ValueError, "positive"),
        ("bad base", x, np.full(435, -1.0), ValueError, "not 1"),
        ("bad weight", x, np.full(435, -1.0), ValueError, "non-negative"),
    ]
    indefinite = np.eye(6)
    indefinite[0, 1] = indefinite[1, 0] = 2
    extra = {"bad exponent": ("minkowski", {"p": -2}),
             "bad covariance": ("mahalanobis", {"VI": indefinite}),
             "bad base": ("jensenshannon", {"base": 0}),
             "bad weight": ("cityblock", {"w": -np.ones(6)}),
             "bad metric": ("nosuch", {}),
             "unencodable metric name": ("\ud800", {}),
             "float32 for dtype float64": ("euclidean", {"dtype": np.float64})}
    for what, data_, out, error, message in cases:
        metric, kw = extra.get(what, ("euclidean", {}))
        before = np.array(out, copy=True)
        with pytest.raises(error, match=message):
            pairdist.pdist(data_, metric, out=out, **kw)
        assert np.array_equal(np.asarray(out), before), what
    assert (big[1::2] == -1).all()


def test_refusals_name_the_problem(x):
    cases = [  # (what, call, exception, part of the message)
        ("1-D X", lambda: pairdist.pdist(np.zeros(3)), ValueError, "2-dimensional"),
        ("3-D X", lambda: pairdist.pdist(np.zeros((2, 2, 2))), ValueError, "2-dimensional"),
        ("complex X", lambda: pairdist.pdist(x + 1j), ValueError, "Unsupported dtype complex"),
        ("text X", lambda: pairdist.pdist([["a", "b"]]), ValueError, "Unsupported dtype"),
        ("object X", lambda: pairdist.pdist(np.array([[1, None]])), ValueError,
         "Unsupported dtype object"),
        ("unknown metric", lambda: pairdist.pdist(x, "nosuch"), ValueError,
         "Unknown Distance Metric: nosuch. Valid metrics: euclidean, seuclidean, "),
        ("a slip of a letter", lambda: pairdist.pdist(x, "Cosin"), ValueError,
         "Unknown Distance Metric: Cosin; did you mean cosine\\? Valid metrics: "),
        ("a slip in an alias", lambda: pairdist.cdist(x, x, "chebyshew"), ValueError,
         "did you mean chebychev"),
        ("SciPy's deprecated kulsinski", lambda: pairdist.pdist(x, "kulsinski"), ValueError,
         "Unknown Distance Metric: kulsinski"),
        ("callable for knn", lambda: pairdist.knn(x, 1, lambda u, v: 0.0), TypeError,
         "callable"),
        ("metric not a string", lambda: pairdist.pdist(x, 3), TypeError, "string identifier"),
        ("p for euclidean", lambda: pairdist.pdist(x, "euclidean", p=3), TypeError,
         "unexpected keyword argument 'p'"),
        ("V for cityblock", lambda: pairdist.pdist(x, "cityblock", V=np.ones(6)), TypeError,
         "unexpected keyword argument 'V'"),
        ("VI for seuclidean", lambda: pairdist.pdist(x, "seuclidean", VI=np.eye(6)), TypeError,
         "unexpected keyword argument 'VI'"),
        ("base for euclidean", lambda: pairdist.pdist(x, base=2), TypeError,
         "unexpected keyword argument 'base' for metric 'euclidean' \\(it takes w\\)"),
        ("w for jensenshannon", lambda: pairdist.pdist(x, "js", w=np.ones(6)), TypeError,
         "unexpected keyword argument 'w' for metric 'jensenshannon' \\(it takes base\\)"),
        ("p for spearman", lambda: pairdist.pdist(x, "spearman", p=1), TypeError,
         "\\(it takes none\\)"),
        ("unknown keyword", lambda: pairdist.pdist(x, foo=1), TypeError, "'foo'"),
        ("p zero", lambda: pairdist.pdist(x, "minkowski", p=0), ValueError, "positive"),
        ("p negative", lambda: pairdist.pdist(x, "minkowski", p=-1), ValueError, "positive"),
        ("p nan", lambda: pairdist.pdist(x, "minkowski", p=np.nan), ValueError, "positive"),
        ("p text", lambda: pairdist.pdist(x, "minkowski", p="two"), TypeError, "real number"),
        ("base text", lambda: pairdist.pdist(x, "js", base="two"), TypeError, "real number"),
        ("V length", lambda: pairdist.pdist(x, "seuclidean", V=np.ones(5)), ValueError,
         "same dimension"),
        ("V 2-D", lambda: pairdist.pdist(x, "seuclidean", V=np.ones((1, 6))), ValueError,
         "one-dimensional"),
        ("V zero", lambda: pairdist.pdist(x, "seuclidean", V=np.r_[np.ones(5), 0]), ValueError,
         "positive and finite"),
        ("V inf", lambda: pairdist.pdist(x, "seuclidean", V=np.r_[np.ones(5), np.inf]),
         ValueError, "positive and finite"),
        ("VI shape", lambda: pairdist.pdist(x, "mahalanobis", VI=np.eye(5)), ValueError,
         r"\(6, 6\)"),
        ("VI asymmetric", lambda: pairdist.pdist(x, "mahalanobis", VI=np.triu(np.ones((6, 6)))),
         ValueError, "not symmetric"),
        ("VI indefinite", lambda: pairdist.pdist(x, "mahalanobis", VI=np.diag([1.0] * 5 + [-1])),
         ValueError, "diagonal"),
        ("VI singular", lambda: pairdist.pdist(x, "mahalanobis", VI=np.ones((6, 6))),
         ValueError, "singular"),
        ("VI nan", lambda: pairdist.pdist(x, "mahalanobis", VI=np.full((6, 6), np.nan)),
         ValueError, "diagonal"),
        ("too few rows for VI", lambda: pairdist.pdist(x[:6], "mahalanobis"), ValueError,
         "more observations than variables"),
        ("weights 2-D", lambda: pairdist.pdist(x, "euclidean", w=np.ones((1, 6))), ValueError,
         "vector"),
        ("weights length", lambda: pairdist.pdist(x, "cityblock", w=np.ones(5)), ValueError,
         "same size"),
        ("weights negative", lambda: pairdist.pdist(x, "cityblock", w=np.r_[np.ones(5), -1]),
         ValueError, "non-negative"),
        ("weights nan", lambda: pairdist.pdist(x, "cityblock", w=np.r_[np.ones(5), np.nan]),
         ValueError, "non-negative"),
        ("weights for mahalanobis", lambda: pairdist.pdist(x, "mahalanobis", w=np.ones(6)),
         TypeError, "unexpected keyword argument 'w'"),
        ("threads zero", lambda: pairdist.pdist(x, threads=0), ValueError, "positive integer"),
        ("threads negative", lambda: pairdist.pdist(x, threads=-2), ValueError,
         "positive integer"),
        ("threads float", lambda: pairdist.pdist(x, threads=1.5), TypeError, "positive integer"),
        ("progress not callable", lambda: pairdist.pdist(x, progress=3), TypeError, "callable"),
        ("dtype int", lambda: pairdist.pdist(x, dtype=np.int32), ValueError, "float64 or float32"),
        ("dtype nonsense", lambda: pairdist.pdist(x, dtype="nonsense"), TypeError,
         "float64 or float32"),
        ("cdist 1-D XA", lambda: pairdist.cdist(np.zeros(3), x), ValueError,
         "XA must be a 2-dimensional"),
        ("cdist 1-D XB", lambda: pairdist.cdist(x, np.zeros(3)), ValueError,
         "XB must be a 2-dimensional"),
        ("cdist columns", lambda: pairdist.cdist(x, x[:, :5]), ValueError,
         "same number of columns"),
        ("cdist keyword", lambda: pairdist.cdist(x, x, "euclidean", p=1), TypeError,
         "cdist\\(\\) got an unexpected keyword argument 'p'"),
    ]
    for what, call, error, message in cases:
        with pytest.raises(error, match=message):
            call()


def test_cdist_out_is_checked_filled_and_returned(x):
    y = x[:7] + 1
    out = np.full((30, 7), -1.0)
    assert pairdist.cdist(x, y, "cityblock", out=out) is out
    assert np.array_equal(out, pairdist.cdist(x, y, "cityblock"))
    for bad, message in [(np.full((7, 30), -1.0), "incorrect shape"),
                         (np.full((30, 7), -1, dtype=np.int64), "expected float64"),
                         (np.full((30, 7), -1.0, order="F"), "C-contiguous")]:
        with pytest.raises(ValueError, match=message):
            pairdist.cdist(x, y, out=bad)
        assert (bad == -1).all()
    x32 = x.astype(np.float32)
    assert pairdist.cdist(x32, x32).dtype == np.float64
    assert pairdist.cdist(x32, x32, out=np.empty((30, 30), np.float32)).dtype == np.float32


@pytest.mark.parametrize("metric", pairdist.metric_names())
def test_thread_count_never_changes_the_bits(metric):
    x = np.random.default_rng(5).standard_normal((300, 9))
    one = pairdist.pdist(x, metric, threads=1)
    for threads in (2, 3, None):
        assert np.array_equal(bits(pairdist.pdist(x, metric, threads=threads)), bits(one))


def test_weights_reach_the_library(x):
    for metric in ("euclidean", "cityblock", "chebyshev", "hamming"):
        assert np.array_equal(pairdist.pdist(x, metric, w=np.ones(6)), pairdist.pdist(x, metric))
    w = np.linspace(0.5, 2, 6)
    np.testing.assert_allclose(pairdist.pdist(x, "euclidean", w=w), sp.pdist(x, w=w), rtol=1e-13)
    np.testing.assert_allclose(pairdist.cdist(x, x[:4], "cityblock", w=w),
                               sp.cdist(x, x[:4], "cityblock", w=w), rtol=1e-13)


def test_keywords_reach_the_library(x):
    assert np.array_equal(pairdist.pdist(x, "mahalanobis", VI=np.eye(6)), pairdist.pdist(x))
    v = np.linspace(0.5, 3, 6)
    np.testing.assert_allclose(pairdist.pdist(x, "seuclidean", V=v), pairdist.pdist(x / np.sqrt(v)),
                               rtol=1e-15)
    assert np.array_equal(pairdist.pdist(x, "minkowski", p=1), pairdist.pdist(x, "cityblock"))
    assert np.array_equal(pairdist.pdist(x, "minkowski", p=np.inf), pairdist.pdist(x, "chebychev"))
    p3 = pairdist.pdist(x, "minkowski", p=3)
    np.testing.assert_allclose(p3, sp.pdist(x, "minkowski", p=3), rtol=1e-15)
    assert not np.array_equal(p3, pairdist.pdist(x, "minkowski", p=4))
    # spearman is pairdist's own: 1 - the rank correlation of each pair.
    rho = spearmanr(x.T).correlation
    np.testing.assert_allclose(pairdist.pdist(x, "spearman"), sp.squareform(1 - rho, checks=False),
                               atol=1e-14)


def test_progress_is_reported_in_order_up_to_the_total():
    x = np.random.default_rng(6).standard_normal((1500, 40))
    for threads in (1, None):
        calls = []
        pairdist.pdist(x, "cityblock", threads=threads, progress=lambda d, t: calls.append((d, t)))
        done = [d for d, _ in calls]
        assert done == sorted(set(done)) and calls[-1] == (1124250, 1124250)
    calls = []
    pairdist.pdist(x[:5], progress=lambda d, t: calls.append((d, t)))  # a short call: once
    assert calls == [(10, 10)]


def test_an_exception_from_progress_stops_the_call_and_is_raised():
    x = np.random.default_rng(6).standard_normal((1500, 40))

    def progress(done, total):
        raise RuntimeError("stop here")

    for rows in (1500, 5):
        with pytest.raises(RuntimeError, match="stop here"):
            pairdist.pdist(x[:rows], progress=progress)


def test_few_rows_or_no_variables():
    for rows in (0, 1):
        for metric in pairdist.metric_names():
            result = pairdist.pdist(np.zeros((rows, 3)), metric)
            assert result.shape == (0,) and result.dtype == np.float64
    nan = np.nan
    empty_sum = {"euclidean": 0, "seuclidean": 0, "cityblock": 0, "minkowski": 0,
                 "chebychev": 0, "mahalanobis": 0, "cosine": 1, "correlation": 1, "spearman": 1,
                 "hamming": nan, "jaccard": 0, "sqeuclidean": 0, "canberra": 0,
                 "jensenshannon": 0, "yule": 0, "braycurtis": nan, "dice": nan,
                 "kulczynski1": nan, "rogerstanimoto": nan, "russellrao": nan,
                 "sokalmichener": nan, "sokalsneath": nan}
    assert sorted(empty_sum) == sorted(pairdist.metric_names())
    for metric, value in empty_sum.items():
        np.testing.assert_array_equal(pairdist.pdist(np.zeros((4, 0)), metric), [value] * 6,
                                      err_msg=metric)


def test_squareform_matches_scipy_both_ways():
    rng = np.random.default_rng(12)
    for n in (2, 3, 7, 40):
        for dtype in (np.float64, np.float32, np.int32):
            v = (rng.uniform(0, 10, n * (n - 1) // 2)).astype(dtype)
            m = pairdist.squareform(v)
            assert m.dtype == dtype and np.array_equal(m, sp.squareform(v))
            back = pairdist.squareform(m)
            assert back.dtype == dtype and np.array_equal(back, v)
            assert np.array_equal(pairdist.squareform(m, force="tovector"), v)
            assert np.array_equal(pairdist.squareform(v, force="TOMATRIX"), m)
    assert np.array_equal(pairdist.squareform(np.zeros(0)), [[0.0]])
    assert pairdist.squareform(np.zeros((1, 1))).shape == (0,)
    asymmetric = np.array([[0, 1], [2, 0.0]])
    assert np.array_equal(pairdist.squareform(asymmetric, checks=False), [1.0])
    x = np.random.default_rng(1).standard_normal((9, 3))
    assert np.array_equal(pairdist.squareform(pairdist.pdist(x)), sp.squareform(sp.pdist(x)))
    v = pairdist.pdist(x)
    unaligned = np.zeros(v.size * 8 + 1, np.uint8)[1:].view(np.float64)
    for view in (unaligned, np.zeros(2 * v.size)[::2]):
        view[:] = v
        assert np.array_equal(pairdist.squareform(view), sp.squareform(v))


def test_squareform_refusals():
    cases = [
        (lambda: pairdist.squareform(np.zeros(4)), "binomial coefficient"),
        (lambda: pairdist.squareform(np.zeros((2, 3))), "must be square"),
        (lambda: pairdist.squareform(np.array([[0, 1], [2, 0.0]])), "symmetric"),
        (lambda: pairdist.squareform(np.array([[0, np.nan], [np.nan, 0]])), "symmetric"),
        (lambda: pairdist.squareform(np.eye(2)), "diagonal must be zero"),
        (lambda: pairdist.squareform(np.zeros((2, 2, 2))), "3-dimensional"),
        (lambda: pairdist.squareform(np.zeros((2, 2)), force="tomatrix"), "not a distance vector"),
        (lambda: pairdist.squareform(np.zeros(1), force="tovector"), "not a distance matrix"),
        (lambda: pairdist.squareform(np.zeros(1), force="sideways"), "force must be"),
    ]
    for call, message in cases:
        with pytest.raises(ValueError, match=message):
            call()


def test_a_process_that_may_start_no_thread_still_gets_its_result():
    # Unprivileged and at its process limit, the interpreter can start no thread:
    # the call runs on the caller's thread with the same bits.
    import os
    import subprocess
    import sys
    if os.geteuid() != 0:
        pytest.skip("needs root to run the child as an unprivileged user")
    script = (
        "import resource, numpy as np, pairdist\n"
        "X = np.random.default_rng(0).standard_normal((3500, 512))\n"
        "ref = pairdist.pdist(X, threads=1)\n"
        "resource.setrlimit(resource.RLIMIT_NPROC, (1, resource.getrlimit(resource.RLIMIT_NPROC)[1]))\n"
        "d = pairdist.pdist(X, threads=100)\n"
        "assert d.tobytes() == ref.tobytes()\n")
    done = subprocess.run([sys.executable, "-c", script], user=65534, group=65534, cwd="/",
                          env=dict(os.environ), capture_output=True, text=True, timeout=120)
    assert done.returncode == 0, done.stderr[-2000:]
