"""pdist, cdist and squareform with SciPy 1.10's signatures over the C++ library.

Every argument is checked here, before any work and before ``out`` is written;
_core then receives only aligned float64/float32 data and a matching ``out``.
"""
import math
import operator

import numpy as np

from . import _core

# SciPy's other spellings of its metrics, to SciPy's name; the library knows
# the names themselves (pairdist._core.metric_name), so a metric it gains works
# here without an edit.
_ALIASES = {
    "e": "euclidean", "eu": "euclidean", "euclid": "euclidean",
    "s": "seuclidean", "se": "seuclidean",
    "c": "cityblock", "cb": "cityblock", "cblock": "cityblock", "manhattan": "cityblock",
    "m": "minkowski", "mi": "minkowski", "pnorm": "minkowski",
    "ch": "chebyshev", "cheb": "chebyshev", "cheby": "chebyshev",
    "cos": "cosine",
    "co": "correlation",
    "h": "hamming", "ha": "hamming", "hamm": "hamming", "matching": "hamming",
    "j": "jaccard", "ja": "jaccard", "jacc": "jaccard",
    "mah": "mahalanobis", "mahal": "mahalanobis",
    "sqe": "sqeuclidean", "sqeuclid": "sqeuclidean",
    "js": "jensenshannon",
}

# SciPy's metrics, named in the error for one the library lacks so that a user
# knows to keep SciPy's function for it.
_SCIPY_METRICS = {
    "braycurtis", "canberra", "chebyshev", "cityblock", "correlation", "cosine", "dice",
    "euclidean", "hamming", "jaccard", "jensenshannon", "kulczynski1", "kulsinski",
    "mahalanobis", "minkowski", "rogerstanimoto", "russellrao", "seuclidean", "sokalmichener",
    "sokalsneath", "sqeuclidean", "yule",
}

# The metric keywords each metric takes, as in SciPy (p for minkowski, V for
# seuclidean, VI for mahalanobis, w for most) plus base for jensenshannon.
_PARAMETERS = {"minkowski": ("p", "w"), "seuclidean": ("V",), "mahalanobis": ("VI",),
               "jensenshannon": ("base",), "spearman": ()}
_DEFAULT_PARAMETERS = ("w",)

_FLOAT_KINDS = "fiub"  # float, signed and unsigned integer, bool


def metric_names():
    """The metric names pairdist computes (SciPy's aliases are accepted too)."""
    return list(_core.metric_names())


def _metric_name(metric):
    if callable(metric):
        raise TypeError(
            "pairdist does not take a callable metric (it computes its own metrics "
            "only); call scipy.spatial.distance with a Python function")
    if not isinstance(metric, str):
        raise TypeError("2nd argument metric must be a string identifier or a function.")
    name = metric.lower()
    name = _ALIASES.get(name, name)
    try:
        return _core.metric_name(name)
    except ValueError:
        pass
    if name in _SCIPY_METRICS:
        raise ValueError(
            f"Unsupported Distance Metric: {metric} is offered by SciPy but not by pairdist; "
            f"pairdist computes {', '.join(metric_names())}")
    raise ValueError(f"Unknown Distance Metric: {metric}; valid metrics: "
                     f"{', '.join(metric_names())}")


def _result_dtype(dtype, out, *arrays):
    """dtype if given; else out's (float64 or float32); else float32 when every
    input is float32, float64 otherwise."""
    if dtype is not None:
        try:
            dt = np.dtype(dtype)
        except TypeError:
            raise TypeError(f"dtype must be float64 or float32, not {dtype!r}") from None
        if dt not in (np.float64, np.float32):
            raise ValueError(f"dtype must be float64 or float32, not {dt}")
        return dt
    if isinstance(out, np.ndarray) and out.dtype in (np.float64, np.float32):
        return out.dtype
    if all(a.dtype == np.float32 for a in arrays):
        return np.dtype(np.float32)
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
        try:
            threads = operator.index(threads)
        except TypeError:
            raise TypeError(f"threads must be a positive integer or None, not {threads!r}") \
                from None
        if not 1 <= threads < 2**32:
            raise ValueError(f"threads must be a positive integer or None, not {threads}")
    if progress is not None and not callable(progress):
        raise TypeError("progress must be a callable progress(done, total) or None")
    return threads, progress, dtype


def _parameters(function, name, kwargs, nvars):
    """The metric (minkowski's special exponents resolved) and the library's
    options from SciPy's keywords; refuses a keyword the metric does not take."""
    allowed = _PARAMETERS.get(name, _DEFAULT_PARAMETERS)
    for key in kwargs:
        if key not in allowed:
            raise TypeError(
                f"{function}() got an unexpected keyword argument '{key}' for metric '{name}'"
                f" (it takes {', '.join(allowed) if allowed else 'none'})")
    params = {}
    p = kwargs.get("p")
    exponent = 2.0
    if p is not None:
        try:
            exponent = float(p)
        except (TypeError, ValueError):
            raise TypeError(f"p must be a real number, not {p!r}") from None
        if math.isnan(exponent) or exponent <= 0:
            raise ValueError(f"p must be greater than 0 (got {p})")
        params["exponent"] = exponent
    w = kwargs.get("w")
    if name == "minkowski":
        # SciPy computes these exponents by their own metrics; so do we, for its bits.
        if math.isinf(exponent):
            name = "chebychev"
        elif exponent == 2:
            name = "euclidean"
    if w is not None:
        w = np.asarray(w, dtype=np.float64)
        if w.ndim != 1:
            raise ValueError(f"Weights must be a vector (ndim = 1), not of {w.ndim} dimensions")
        if w.shape[0] != nvars:
            raise ValueError(f"Weights must have same size as input vector. "
                             f"{w.shape[0]} vs. {nvars}.")
        if not (np.all(w >= 0) and np.all(np.isfinite(w))):
            raise ValueError("Input weights should be all non-negative and finite")
        if not _core.has_option("weights"):
            raise ValueError("w (weights) is not supported by this build of pairdist; "
                             "call scipy.spatial.distance for weighted distances")
        params["weights"] = np.ascontiguousarray(w)
    V = kwargs.get("V")
    if V is not None:
        V = np.asarray(V, dtype=np.float64)
        if V.ndim != 1:
            raise ValueError("Variance vector V must be one-dimensional.")
        if V.shape[0] != nvars:
            raise ValueError("Variance vector V must be of the same dimension as the vectors "
                             "on which the distances are computed.")
        if not (np.all(V > 0) and np.all(np.isfinite(V))):
            raise ValueError("Variance vector V must hold positive, finite variances.")
        params["scale"] = np.sqrt(V)
    VI = kwargs.get("VI")
    if VI is not None:
        VI = np.asarray(VI, dtype=np.float64)
        if VI.shape != (nvars, nvars):
            raise ValueError(f"VI must be a ({nvars}, {nvars}) matrix, the inverse covariance of "
                             f"{nvars} variables, not of shape {VI.shape}")
        params["inverse_covariance"] = np.ascontiguousarray(VI)
    base = kwargs.get("base")
    if base is not None:
        if not _core.has_option("base"):
            raise ValueError("base is not supported by this build of pairdist")
        try:
            params["base"] = float(base)
        except (TypeError, ValueError):
            raise TypeError(f"base must be a real number, not {base!r}") from None
    return name, params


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


def pdist(X, metric="euclidean", *, out=None, **kwargs):
    """Pairwise distances between the observations (rows) of X, condensed.

    Computes the same condensed vector as scipy.spatial.distance.pdist: the
    distance of rows i < j at ``m * i + j - ((i + 2) * (i + 1)) // 2``.

    Parameters
    ----------
    X : array_like, shape (m, n)
        m observations of n variables; any real or boolean dtype. float64 or
        float32 is read where it lies, in any layout (C or Fortran order,
        strided or reversed views: the library copies a layout that is not
        C order once, without the GIL); integers, booleans and float16 are
        first converted to float64, as SciPy does.
    metric : str
        One of :func:`metric_names` or a SciPy alias of one (``'chebyshev'``,
        ``'manhattan'``, ``'matching'``, ...). A callable is refused with
        TypeError; SciPy's metrics that pairdist lacks with ValueError.
    out : ndarray, optional
        Where to write the result: shape (m * (m - 1) // 2,), the result's
        dtype, C-contiguous, writable, not overlapping X. Checked before any
        work; never written when the call is refused. It is also returned.
    p : float, optional
        minkowski's exponent (default 2), positive; as in SciPy, ``p = 2``
        computes euclidean and ``p = inf`` chebychev.
    V : array_like, shape (n,), optional
        seuclidean's variances (default: the sample variances of X, ddof 1).
    VI : array_like, shape (n, n), optional
        mahalanobis's inverse covariance, symmetric positive definite (default:
        the inverse of the sample covariance of X, which needs m > n).
    w : array_like, shape (n,), optional
        Non-negative weights per variable, for the metrics SciPy weighs (all
        but seuclidean, mahalanobis and jensenshannon), when this build's
        library has them (else ValueError).
    base : float, optional
        jensenshannon's logarithm base (default e), when the library has it.
    threads : int, optional
        Worker threads; None (the default) uses every core the process may run
        on. The result's bits do not depend on it.
    progress : callable, optional
        ``progress(done, total)`` with pairs done so far, called on the calling
        thread while a long computation runs and once at its end.
    dtype : float64 or float32, optional
        The precision computed and returned. The default is out's dtype when
        out is given, else float32 for float32 X and float64 for anything else.

    Returns
    -------
    ndarray, shape (m * (m - 1) // 2,)

    Notes
    -----
    Differences from SciPy, all deliberate:

    - float32 input is computed in single precision (products in double, each
      running sum rounded to single) and gives float32; SciPy widens to
      float64. Pass ``dtype=np.float64`` for SciPy's precision.
    - Every result is bit-for-bit reproducible, whatever the thread count or
      CPU. On float64 data euclidean, cityblock, chebychev, minkowski, hamming
      and jaccard give SciPy's bits; the others round differently: seuclidean
      within 1e-14 relative, cosine and correlation within 1e-13 absolute
      (they are 1 - cos), mahalanobis within 1e-11 relative on well
      conditioned covariances (it is factored where SciPy inverts).
    - An all-zero row is at cosine distance 1 from every row, a constant row at
      correlation distance 1 (SciPy gives NaN); two rows with no nonzero
      coordinate are at jaccard distance NaN (SciPy gives 0).
    - Bad parameters SciPy passes silently are refused with ValueError: p <= 0,
      non-positive or infinite variances V, a VI of the wrong shape or not
      symmetric positive definite.
    - A NaN coordinate in either row makes that pair's chebychev, hamming and
      jaccard distance NaN (SciPy skips it in chebychev and counts it as a
      differing coordinate in hamming and jaccard).
    - The GIL is released while distances are computed, and Ctrl-C
      (KeyboardInterrupt) stops a long call within a fraction of a second.
      After an interrupted call, ``out`` (when given) holds some of the
      distances and unspecified values elsewhere; without out nothing is
      returned.
    """
    X = _as_matrix(X, "X")
    name = _metric_name(metric)
    threads, progress, dtype = _own_keywords(kwargs)
    m, n = X.shape
    name, params = _parameters("pdist", name, kwargs, n)
    params["threads"] = threads
    dt = _result_dtype(dtype, out, X)
    if out is not None:
        _check_out(out, (m * (m - 1) // 2,), dt, (X,))
    if not _readable_in_place(X, dt):
        X = np.require(X, dtype=dt, requirements=["C", "A"])
    return _core.pdist(X, name, out, params, progress)


def cdist(XA, XB, metric="euclidean", *, out=None, **kwargs):
    """Distances between each row of XA and each row of XB.

    Element (i, j) of the (mA, mB) result is the distance of XA[i] and XB[j],
    the bits of pdist's pair (i, mA + j) on XA and XB stacked. The keywords,
    conversions and differences from SciPy are pdist's; estimated seuclidean
    variances and mahalanobis covariance come from XA and XB stacked, as in
    SciPy. out must have shape (mA, mB). The result is float32 only when both
    inputs are float32 (or dtype says so).
    """
    XA = _as_matrix(XA, "XA")
    XB = _as_matrix(XB, "XB")
    if XA.shape[1] != XB.shape[1]:
        raise ValueError("XA and XB must have the same number of columns "
                         "(i.e. feature dimension.)")
    name = _metric_name(metric)
    threads, progress, dtype = _own_keywords(kwargs)
    name, params = _parameters("cdist", name, kwargs, XA.shape[1])
    params["threads"] = threads
    dt = _result_dtype(dtype, out, XA, XB)
    if out is not None:
        _check_out(out, (XA.shape[0], XB.shape[0]), dt, (XA, XB))
    XA = np.require(XA, dtype=dt, requirements=["C", "A"])
    XB = np.require(XB, dtype=dt, requirements=["C", "A"])
    return _core.cdist(XA, XB, name, out, params, progress)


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
