"""One request, one answer: every metric, under every alias and with its
keywords, through the command, the library's C++ form (faces_driver), the
Python package and pairdist.dask, on random data and on data with zero,
constant, duplicate and NaN observations, in both precisions. Every face must
give the same bits (a NaN matches any NaN: arithmetic NaNs may carry another
payload between the library's paths).
"""
import os
import subprocess
import tempfile

import dask.array as da
import numpy as np
import pytest
from scipy.spatial.distance import _METRICS as SCIPY_METRICS

import pairdist
import pairdist.dask as pdd

COMMAND = os.environ["PAIRDIST_COMMAND"]
DRIVER = os.environ["PAIRDIST_FACES_DRIVER"]
NOBS, NVARS = 24, 6
INF = float("inf")

# The accepted names of each metric: SciPy 1.10's aliases and scikit-learn's.
ALIASES = {name: sorted(info.aka) for name, info in SCIPY_METRICS.items()}
ALIASES["chebychev"] = ALIASES.pop("chebyshev")
ALIASES["cityblock"] += ["manhattan", "l1"]
ALIASES["euclidean"] += ["l2"]
ALIASES["spearman"] = ["spearman"]
ALIASES.pop("kulsinski")  # SciPy's, deprecated there; pairdist does not compute it


def _weights(rng):
    w = rng.uniform(0.2, 2.0, NVARS)
    w[1] = 0.0  # a variable left out
    return w


def _keyword_sets(metric, rng):
    """The keyword sets each metric is asked with."""
    X = rng.standard_normal((NOBS, NVARS))
    w = _weights(rng)
    if metric == "minkowski":
        return [dict(p=p, **extra) for p in (1, 1.5, 2, 3, INF) for extra in ({}, {"w": w})]
    if metric == "seuclidean":
        return [{}, {"V": rng.uniform(0.5, 3.0, NVARS)}]
    if metric == "mahalanobis":
        return [{}, {"VI": np.linalg.inv(np.cov(X.T))}]
    if metric == "jensenshannon":
        return [{}, {"base": 2.0}]
    if metric == "spearman":
        return [{}]
    return [{}, {"w": w}]


def _datasets():
    rng = np.random.default_rng(20270101)
    plain = rng.standard_normal((NOBS, NVARS))
    degenerate = rng.standard_normal((NOBS, NVARS))
    degenerate[[0, 1, 2, 3, 5, 7], :] = rng.integers(-1, 2, (6, NVARS))  # small integers, ties
    degenerate[4] = 0.0               # a zero observation
    degenerate[9] = 0.0               # and another: an empty pair
    degenerate[6] = 1.5               # a constant observation
    degenerate[8] = degenerate[3]     # a duplicate
    degenerate[11, 2] = np.nan        # a missing value
    positive = np.abs(plain) + 0.1    # jensenshannon's probabilities
    return {"plain": plain, "degenerate": degenerate, "positive": positive}


DATA = _datasets()


def _same(a, b):
    a, b = np.asarray(a), np.asarray(b)
    assert a.dtype == b.dtype and a.shape == b.shape
    both_nan = np.isnan(a) & np.isnan(b)
    bits = a.view(np.uint64 if a.dtype == np.float64 else np.uint32)
    other = b.view(bits.dtype)
    differ = (bits != other) & ~both_nan
    assert not differ.any(), f"{differ.sum()} of {differ.size} differ, first at {np.argmax(differ)}"


def _saved(folder, name, array):
    path = os.path.join(folder, name)
    np.save(path, array)
    return path


def _by_command(folder, X, alias, keywords):
    args = [COMMAND, _saved(folder, "x.npy", X), "-m", alias, "-o", os.path.join(folder, "c.npy")]
    options = {"p": "--exponent", "w": "--weights", "V": "--V", "VI": "--VI", "base": "--base"}
    for key, value in keywords.items():
        if np.ndim(value) == 0:
            args += [options[key], repr(float(value))]
        else:
            args += [options[key], _saved(folder, f"{key}.npy", np.asarray(value, np.float64))]
    subprocess.run(args, check=True, capture_output=True)
    return np.load(os.path.join(folder, "c.npy"))


def _by_driver(folder, X, alias, keywords):
    args = [DRIVER, _saved(folder, "x.npy", X), os.path.join(folder, "d.npy"), alias]
    for key, value in keywords.items():
        if np.ndim(value) == 0:
            args.append(f"{key}={float(value)!r}")
        else:
            args.append(f"{key}={_saved(folder, f'k{key}.npy', np.asarray(value, np.float64))}")
    subprocess.run(args, check=True, capture_output=True)
    return np.load(os.path.join(folder, "d.npy"))


def _by_dask(X, alias, keywords, dtype):
    # The condensed vector, one chunk per row chunk of 7 rows.
    condensed = pdd.pdist(da.from_array(X, chunks=(7, NVARS)), alias, dtype=dtype, **keywords)
    return np.asarray(condensed.compute())


def _cases():
    rng = np.random.default_rng(7)
    for metric in pairdist.metric_names():
        for index, keywords in enumerate(_keyword_sets(metric, rng)):
            # Each keyword set under another alias, so that every alias is sent.
            aliases = ALIASES[metric]
            alias = aliases[index % len(aliases)]
            data = "positive" if metric == "jensenshannon" and index == 1 else None
            yield pytest.param(metric, alias, keywords, data,
                               id=f"{metric}-{alias}-{'-'.join(keywords) or 'plain'}")


@pytest.mark.parametrize("metric,alias,keywords,data", list(_cases()))
@pytest.mark.parametrize("dtype", [np.float64, np.float32], ids=["double", "single"])
def test_every_face_gives_the_same_bits(metric, alias, keywords, data, dtype):
    for name in ([data] if data else ["plain", "degenerate"]):
        X = DATA[name].astype(dtype)
        with tempfile.TemporaryDirectory() as folder:
            command = _by_command(folder, X, alias, keywords)
            assert command.dtype == dtype  # the command computes in the input's precision
            _same(_by_driver(folder, X, alias, keywords), command)
            # Python: the input's precision is chosen explicitly; the default is
            # SciPy's float64, from the data converted to float64.
            _same(pairdist.pdist(X, alias, dtype=dtype, **keywords), command)
            _same(pairdist.pdist(X, metric, out=np.empty(len(command), dtype), **keywords),
                  command)
            _same(_by_dask(X, alias, keywords, dtype), command)
            if dtype == np.float32:
                _same(pairdist.pdist(X, alias, **keywords),
                      _by_command(folder, X.astype(np.float64), alias, keywords))


@pytest.mark.parametrize("metric", ["euclidean", "cosine", "jaccard", "seuclidean", "minkowski"])
def test_cross_distances_agree_between_the_faces(metric):
    rng = np.random.default_rng(3)
    X = DATA["degenerate"]
    Y = rng.standard_normal((9, NVARS))
    Y[2] = 0.0
    keywords = {"p": 3} if metric == "minkowski" else {}
    with tempfile.TemporaryDirectory() as folder:
        y = _saved(folder, "y.npy", Y)
        args = [COMMAND, _saved(folder, "x.npy", X), y, "-m", metric,
                "-o", os.path.join(folder, "c.npy")]
        if keywords:
            args += ["--exponent", "3"]
        subprocess.run(args, check=True, capture_output=True)
        command = np.load(os.path.join(folder, "c.npy"))
        driver_args = [DRIVER, os.path.join(folder, "x.npy"), os.path.join(folder, "d.npy"),
                       metric] + [f"{k}={v}" for k, v in keywords.items()] + [y]
        subprocess.run(driver_args, check=True, capture_output=True)
        _same(np.load(os.path.join(folder, "d.npy")), command)
        _same(pairdist.cdist(X, Y, metric, **keywords), command)
        dask_result = pdd.cdist(da.from_array(X, chunks=(7, NVARS)),
                                da.from_array(Y, chunks=(4, NVARS)), metric, **keywords)
        _same(np.asarray(dask_result.compute()), command)


@pytest.mark.parametrize("metric", sorted(ALIASES))
def test_every_alias_is_its_metric_on_every_face(metric):
    X = DATA["degenerate"]
    with tempfile.TemporaryDirectory() as folder:
        canonical = _by_command(folder, X, metric, {})
        for alias in ALIASES[metric]:
            for spelling in (alias, alias.upper()):
                _same(_by_command(folder, X, spelling, {}), canonical)
                _same(_by_driver(folder, X, spelling, {}), canonical)
                _same(pairdist.pdist(X, spelling), canonical)
            _same(_by_dask(X, alias, {}, np.float64), canonical)
