"""pdist, cdist and squareform with SciPy 1.10's signatures over the C++ library.

Every argument is checked here, before any work and before ``out`` is written;
_core then receives only aligned float64/float32 data, a matching ``out`` and
the metric's keywords (their domains are the library's to check).
"""
import math
import operator

import numpy as np

from . import _core

_FLOAT_KINDS = "fiub"  # float, signed and unsigned integer, bool


def _metric_table():
    """The library's metric table: every name (lower case) to its metric's
    canonical name, each canonical name's keywords, the canonical names, and
    for each metric that estimates a parameter from the data when its keyword
    is not given, (that keyword, the library's form of the parameter: "scales"
    or "covariance")."""
    names, keywords, canonical, estimated = {}, {}, [], {}
    for name, aliases, takes, estimates in _core.metric_table():
        canonical.append(name)
        keywords[name] = tuple(takes)
        if estimates is not None:
            estimated[name] = tuple(estimates)
        for alias in aliases:
            names[alias.lower()] = name
    return names, keywords, canonical, estimated


_NAMES, _KEYWORDS, _CANONICAL, _ESTIMATED = _metric_table()


def metric_names():
    """The metric names pairdist computes (SciPy's aliases are accepted too)."""
    return list(_CANONICAL)


_FLOAT64 = np.dtype(np.float64)
_NO_KEYWORDS: dict = {}  # shared, never written


def _metric_name(function, metric):
    """The canonical name of a metric given by any of its names, in any case."""
    if callable(metric):
        raise TypeError(f"{function}() takes no callable metric here, only pairdist's own "
                        "metrics; pairdist.pdist and pairdist.cdist call a Python function on "
                        "each pair")
    if not isinstance(metric, str):
        raise TypeError("2nd argument metric must be a string identifier or a function.")
    name = _NAMES.get(metric.lower())
    if name is not None:
        return name
    try:
        suggestion = _core.suggest_metric(metric)
    except (TypeError, UnicodeError):  # not encodable (a lone surrogate): near no name
        suggestion = ""
    hint = f"; did you mean {suggestion}?" if suggestion else "."
    raise ValueError(f"Unknown Distance Metric: {metric}{hint} Valid metrics: "
                     f"{', '.join(_CANONICAL)} (and their aliases).")


def _result_dtype(dtype, out=None):
    """dtype if given; else float32 for a float32 out; else float64, the
    precision SciPy computes in whatever the input."""
    if dtype is not None:
        try:
            dt = np.dtype(dtype)
        except TypeError:
            raise TypeError(f"dtype must be float64 or float32, not {dtype!r}") from None
        if dt not in (np.float64, np.float32):
            raise ValueError(f"dtype must be float64 or float32, not {dt}")
        return dt
    if isinstance(out, np.ndarray) and out.dtype == np.float32:
        return out.dtype
    return np.dtype(np.float64)


def _as_matrix(X, what):
    """X as an ndarray, checked to be 2-D of a real or boolean dtype (not yet
    converted)."""
    X = np.asarray(X)
    if X.ndim != 2:
        if what == "X":
            raise ValueError("A 2-dimensional array must be passed.")
        raise ValueError(f"{what} must be a 2-dimensional array.")
    if X.dtype.kind not in _FLOAT_KINDS:
        raise ValueError(f"Unsupported dtype {X.dtype}")
    return X


def _own_keywords(kwargs):
    """Removes pairdist's keywords (threads, progress, dtype) from kwargs."""
    threads = kwargs.pop("threads", None)
    progress = kwargs.pop("progress", None)
    dtype = kwargs.pop("dtype", None)
    if threads is None:
        threads = 0
    else:
        threads = _threads(threads, "threads must be a positive integer or None")
    if progress is not None and not callable(progress):
        raise TypeError("progress must be a callable progress(done, total) or None")
    return threads, progress, dtype


def _threads(threads, what):
    try:
        threads = operator.index(threads)
    except TypeError:
        raise TypeError(f"{what}, not {threads!r}") from None
    if not 1 <= threads < 2**32:
        raise ValueError(f"{what}, not {threads}")
    return threads


def _keyword_value(key, value, nvars):
    """A keyword's value as _core takes it: p and base a number, w and V a
    C-order float64 vector, VI a C-order float64 matrix, each shape checked
    with SciPy's message. Which metric takes which keyword is the library's
    table's to say."""
    if key in ("p", "base"):
        try:
            return float(value)
        except (TypeError, ValueError):
            raise TypeError(f"{key} must be a real number, not {value!r}") from None
    a = np.asarray(value, dtype=np.float64)
    if key == "w":
        if a.ndim != 1:
            raise ValueError(f"Weights must be a vector (ndim = 1), not of {a.ndim} dimensions")
        if a.shape[0] != nvars:
            raise ValueError(f"Weights must have same size as input vector. "
                             f"{a.shape[0]} vs. {nvars}.")
    elif key == "V":
        if a.ndim != 1:
            raise ValueError("Variance vector V must be one-dimensional.")
        if a.shape[0] != nvars:
            raise ValueError("Variance vector V must be of the same dimension as the vectors "
                             "on which the distances are computed.")
    elif key == "VI" and a.shape != (nvars, nvars):
        raise ValueError(f"VI must be a ({nvars}, {nvars}) matrix, the inverse covariance of "
                         f"{nvars} variables, not of shape {a.shape}")
    return np.ascontiguousarray(a)


def _request(function, metric, kwargs, nvars):
    """The canonical metric name and its keywords for _core from SciPy's metric
    and keywords. A keyword the metric does not take is refused here as SciPy
    refuses it (TypeError); the shapes are checked as SciPy checks them, the
    values' domains by the library."""
    name = _metric_name(function, metric)
    takes = _KEYWORDS[name]
    for key in kwargs:
        if key not in takes:
            raise TypeError(
                f"{function}() got an unexpected keyword argument '{key}' for metric '{name}'"
                f" (it takes {', '.join(takes) if takes else 'none'})")
    keywords = {key: _keyword_value(key, value, nvars)
                for key, value in kwargs.items() if value is not None}
    return name, keywords


def _check_out(out, shape, dtype, inputs):
    if not isinstance(out, np.ndarray):
        raise TypeError(f"out must be a numpy.ndarray, not {type(out).__name__}")
    if out.shape != shape:
        raise ValueError(f"Output array has incorrect shape: {out.shape}, expected {shape}.")
    if out.dtype != dtype:
        raise ValueError(f"Output array has dtype {out.dtype}, expected {dtype} (the dtype "
                         "of the result; see the dtype keyword).")
    if not out.flags.c_contiguous:
        raise ValueError("Output array must be C-contiguous.")
    if not out.flags.aligned:
        raise ValueError("Output array must be aligned to its element size.")
    if not out.flags.writeable:
        raise ValueError("Output array must be writable.")
    for a in inputs:
        if np.may_share_memory(out, a):
            raise ValueError("Output array must not share memory with the input.")


def _readable_in_place(X, dtype):
    """Whether the library can read X as it lies: the computed dtype, aligned,
    strides in whole elements (any order, sign or gap)."""
    return (X.dtype == dtype and X.flags.aligned
            and all(s % X.itemsize == 0 for s in X.strides))


def _callable_out(out, dtype, shape, inputs):
    """Where a callable metric's float64 result goes, checked before any call."""
    if dtype is not None and _result_dtype(dtype) != np.float64:
        raise ValueError("a callable metric gives float64 distances; dtype must be float64 "
                         "or None")
    if out is not None:
        _check_out(out, shape, np.dtype(np.float64), inputs)
    return out


def _pairs_of(metric, kwargs, rows, progress, total):
    """metric(u, v, **kwargs) of each (u, v) of rows, an iterable of (u, iterable
    of v), in order, as float64; progress(done, total) after each u."""
    result = np.empty(total)
    k = 0
    for u, others in rows:
        for v in others:
            result[k] = metric(u, v, **kwargs)
            k += 1
        if progress is not None and total:
            progress(k, total)
    return result


def pdist(X, metric="euclidean", *, out=None, **kwargs):
    """Pairwise distances between the observations (rows) of X, condensed.

    Computes the same condensed vector as scipy.spatial.distance.pdist: the
    distance of rows i < j at ``m * i + j - ((i + 2) * (i + 1)) // 2``.

    Parameters
    ----------
    X : array_like, shape (m, n)
        m observations of n variables; any real or boolean dtype. Distances are
        computed from X converted to float64, as SciPy converts it (or to
        float32 when ``dtype`` or ``out`` asks for single precision). Data
        already of that dtype are read where they lie, in any layout (C or
        Fortran order, strided or reversed views: the library copies a layout
        that is not C order once, without the GIL).
    metric : str or callable
        One of :func:`metric_names` or another of its names, in any letter
        case: SciPy 1.10's aliases (``'chebyshev'``, ``'matching'``, ``'cos'``,
        ``'sqe'``, ...) and ``'manhattan'``, ``'l1'``, ``'l2'``. An unknown name
        is refused with ValueError naming the nearest metric when one is near.
        A callable ``metric(u, v, **kwargs)`` is called, as SciPy calls it, on
        each pair of rows (1-D float64 arrays) i < j in condensed order, with
        the other keyword arguments (not pairdist's threads, progress and
        dtype) passed on; it runs at Python speed, on the calling thread, and
        its result is float64.
    out : ndarray, optional
        Where to write the result: shape (m * (m - 1) // 2,), float64 (or the
        dtype asked for), C-contiguous, writable, not overlapping X. Checked
        before any work; never written when the call is refused. A float32 out
        without ``dtype`` asks for single precision. It is also returned.
    p : float, optional
        minkowski's exponent (default 2), positive; as in SciPy, ``p = 1``,
        ``2`` and ``inf`` compute cityblock, euclidean and chebychev.
    V : array_like, shape (n,), optional
        seuclidean's variances, positive and finite (default: the sample
        variances of X, ddof 1).
    VI : array_like, shape (n, n), optional
        mahalanobis's inverse covariance, symmetric positive definite (default:
        the inverse of the sample covariance of X, which needs m > n).
    w : array_like, shape (n,), optional
        Non-negative, finite weights per variable, for every metric but
        seuclidean, mahalanobis, spearman and jensenshannon, as SciPy 1.10
        defines the weighted forms.
    base : float, optional
        jensenshannon's logarithm base, positive, finite and not 1 (default e).
    threads : int, optional
        Worker threads; None (the default) uses every core the process may run
        on. The result's bits do not depend on it. A callable metric runs on
        the calling thread whatever it says.
    progress : callable, optional
        ``progress(done, total)`` with pairs done so far, called on the calling
        thread while a long computation runs and once at its end.
    dtype : float64 or float32, optional
        The precision computed and returned: float64 by default (float32 when
        out is float32), whatever X's dtype.

    Returns
    -------
    ndarray, shape (m * (m - 1) // 2,)

    Notes
    -----
    Every result is bit-for-bit reproducible, whatever the thread count or
    CPU. On finite data, float64 or converted to it, euclidean, cityblock,
    chebychev, minkowski (p = 1, 2 and inf included) and braycurtis give
    SciPy's bits, weighted or not, as do sqeuclidean, canberra, hamming,
    jaccard and the boolean metrics unweighted; the others round differently:
    seuclidean and the weighted forms of those five within 1e-14 relative,
    cosine and correlation within 1e-13 absolute (they are 1 - cos),
    mahalanobis within 1e-11 relative on well conditioned covariances (it is
    factored where SciPy inverts), jensenshannon's square within 1e-14
    absolute (a root of a sum SciPy adds in another order).

    Where the results still differ from SciPy's, each for a reason:

    - A NaN coordinate in either row makes that pair's hamming, jaccard and
      chebychev distance NaN: a NaN is a missing value, and the distance is
      unknown (SciPy counts it as a differing coordinate in hamming and
      jaccard, and passes over it in chebyshev, reading it as agreement).
    - cosine and correlation clamp a result that rounding makes negative at 0
      (SciPy's pdist may return -2e-16): a distance is never negative.
    - A constant row is at correlation distance NaN from every row (a zero
      row, or one zero where the weights are positive, at cosine distance NaN)
      even where SciPy's weighted mean rounds away from the constant and it
      returns a number made of rounding noise, or where its weighted cosine
      clamps its NaN to 0: the row has no direction.
    - jensenshannon of an all-zero row is NaN, as SciPy's jensenshannon
      function gives it (its pdist and cdist give +inf), and of two
      proportional rows 0, as that function gives it (its pdist may take the
      root of a sum rounded below 0 and give NaN). ``base`` is taken, which
      SciPy's pdist and cdist refuse.
    - sokalsneath of two all-false rows is NaN, as SciPy's pdist gives it
      (its sokalsneath function raises instead).
    - Parameters SciPy passes silently are refused with ValueError, as no
      distance comes of them: p <= 0 or NaN, variances V that are not
      positive and finite, a VI that is not symmetric positive definite, a
      base that is not positive, finite and other than 1 (``base=0``
      included), non-finite weights.
    - A callable metric receives float64 rows whatever X's dtype (SciPy hands
      it rows of X's own dtype): every metric sees the data the built-in ones
      compute from.
    - SciPy 1.10's deprecated kulsinski (removed in SciPy 1.11) is not
      offered; spearman (1 - the rank correlation) is pairdist's own.
    - The GIL is released while distances are computed, and Ctrl-C
      (KeyboardInterrupt) stops a long call within a fraction of a second.
      After an interrupted call, ``out`` (when given) holds some of the
      distances and unspecified values elsewhere; without out nothing is
      returned.
    """
    if (not kwargs and out is None and type(X) is np.ndarray and X.dtype is _FLOAT64
            and X.ndim == 2 and X.flags.carray and type(metric) is str):
        # The common call, float64 C-order data and a metric's name alone: what
        # the checks below would conclude, without their cost on a small call.
        name = _NAMES.get(metric)
        if name is not None:
            return _core.pdist(X, name, _NO_KEYWORDS, None, 0, None)
    X = _as_matrix(X, "X")
    threads, progress, dtype = _own_keywords(kwargs)
    m, n = X.shape
    shape = (m * (m - 1) // 2,)
    if callable(metric):
        out = _callable_out(out, dtype, shape, (X,))
        rows = np.ascontiguousarray(X, dtype=np.float64)
        result = _pairs_of(metric, kwargs, ((rows[i], rows[i + 1:]) for i in range(m - 1)),
                           progress, shape[0])
        if out is None:
            return result
        out[...] = result
        return out
    name, keywords = _request("pdist", metric, kwargs, n)
    dt = _result_dtype(dtype, out)
    if out is not None:
        _check_out(out, shape, dt, (X,))
    if not _readable_in_place(X, dt):
        X = np.require(X, dtype=dt, requirements=["C", "A"])
    return _core.pdist(X, name, keywords, out, threads, progress)


def cdist(XA, XB, metric="euclidean", *, out=None, **kwargs):
    """Distances between each row of XA and each row of XB.

    Element (i, j) of the (mA, mB) result is the distance of XA[i] and XB[j],
    the bits of pdist's pair (i, mA + j) on XA and XB stacked. The metric,
    keywords, conversions (float64 by default, whatever the inputs' dtypes)
    and differences from SciPy are pdist's; estimated seuclidean variances and
    mahalanobis covariance come from XA and XB stacked, as in SciPy. out must
    have shape (mA, mB). A callable metric is called on every (XA[i], XB[j]),
    row after row, at Python speed.
    """
    XA = _as_matrix(XA, "XA")
    XB = _as_matrix(XB, "XB")
    if XA.shape[1] != XB.shape[1]:
        raise ValueError("XA and XB must have the same number of columns "
                         "(i.e. feature dimension.)")
    threads, progress, dtype = _own_keywords(kwargs)
    shape = (XA.shape[0], XB.shape[0])
    if callable(metric):
        out = _callable_out(out, dtype, shape, (XA, XB))
        a = np.ascontiguousarray(XA, dtype=np.float64)
        b = np.ascontiguousarray(XB, dtype=np.float64)
        result = _pairs_of(metric, kwargs, ((u, b) for u in a), progress,
                           shape[0] * shape[1]).reshape(shape)
        if out is None:
            return result
        out[...] = result
        return out
    name, keywords = _request("cdist", metric, kwargs, XA.shape[1])
    dt = _result_dtype(dtype, out)
    if out is not None:
        _check_out(out, shape, dt, (XA, XB))
    if not _readable_in_place(XA, dt):
        XA = np.require(XA, dtype=dt, requirements=["C", "A"])
    if not _readable_in_place(XB, dt):
        XB = np.require(XB, dtype=dt, requirements=["C", "A"])
    return _core.cdist(XA, XB, name, keywords, out, threads, progress)


def squareform(X, force="no", checks=True):
    """Converts a condensed distance vector to a square matrix and back.

    As scipy.spatial.distance.squareform: a 1-D X of m * (m - 1) / 2
    elements gives the symmetric (m, m) matrix with zero diagonal (an empty X
    gives [[0]]); a square 2-D X gives its upper triangle in condensed order,
    after checking (with ``checks``) that it is symmetric with zero diagonal.
    ``force`` is 'no', 'tomatrix' or 'tovector'. The dtype is kept.
    """
    X = np.require(X, requirements=["C", "A"])
    if not isinstance(force, str) or force.lower() not in ("no", "tomatrix", "tovector"):
        raise ValueError(f"force must be 'no', 'tomatrix' or 'tovector', not {force!r}")
    force = force.lower()
    if force == "tomatrix" and X.ndim != 1:
        raise ValueError("Forcing 'tomatrix' but input X is not a distance vector.")
    if force == "tovector" and X.ndim != 2:
        raise ValueError("Forcing 'tovector' but input X is not a distance matrix.")
    if X.ndim == 1:
        if X.shape[0] == 0:
            return np.zeros((1, 1), dtype=X.dtype)
        d = int(math.ceil(math.sqrt(2 * X.shape[0])))
        if d * (d - 1) != 2 * X.shape[0]:
            raise ValueError("Incompatible vector size. It must be a binomial coefficient n "
                             "choose 2 for some integer n >= 2.")
        if X.dtype in (np.float64, np.float32):
            return _core.square(X, d)
        M = np.zeros((d, d), dtype=X.dtype)
        upper = np.triu_indices(d, 1)
        M[upper] = X
        M.T[upper] = X
        return M
    if X.ndim == 2:
        if X.shape[0] != X.shape[1]:
            raise ValueError("The matrix argument must be square.")
        if checks:
            if (X != X.T).any():
                raise ValueError("Distance matrix 'X' must be symmetric.")
            if (np.diagonal(X) != 0).any():
                raise ValueError("Distance matrix 'X' diagonal must be zero.")
        if X.shape[0] <= 1:
            return np.array([], dtype=X.dtype)
        if X.dtype in (np.float64, np.float32):
            return _core.condensed(X)
        return X[np.triu_indices(X.shape[0], 1)]
    raise ValueError("The first argument must be one or two dimensional array. A "
                     f"{X.ndim}-dimensional array is not permitted")
