#!/usr/bin/python3
"""Times the pairdist library against scipy.spatial.distance.pdist and cdist on
the same data in the same run, and prints the ratio per case next to its
target (--part pdist, cdist, family, power or all; power times --before too).

Run with Debian's /usr/bin/python3 (it has numpy and scipy) after building the
shim (target pairdist_shim):

    /usr/bin/python3 bench/compare_scipy.py --build build

In the comparisons both sides get a fresh output per call (SciPy allocates its
own; ours is a new numpy array of the same kind) and the same explicit parameters: the variances
V for seuclidean (our scales are sqrt(V)) and, for mahalanobis, SciPy gets VI =
inv(cov) while we get cov itself. Each time is the best of --repeat calls.
The results are compared approximately as a sanity check (SciPy rounds
differently), and the all-cores runs are checked to have the one-thread bits.
"""
import argparse
import ctypes
import os
import sys
import time

import numpy as np
import scipy
from scipy.spatial.distance import cdist, pdist

SIZES = [(2000, 4), (2000, 32), (2000, 256), (1000, 1024)]
METRICS = ["euclidean", "seuclidean", "cityblock", "minkowski", "chebychev", "cosine",
           "correlation", "hamming", "jaccard", "mahalanobis"]
SCIPY_NAME = {"chebychev": "chebyshev"}
# SciPy's mahalanobis does nvars^2 work per pair with one accumulator; at
# larger sizes one call takes minutes, so those cases use fewer observations.
MAHALANOBIS_NOBS = {256: 500, 1024: None}
MINKOWSKI_P = 3.0
# The rest of the family, at --family-sizes; "-w" rows carry weights.
BOOLEAN = ["dice", "kulczynski1", "rogerstanimoto", "russellrao", "sokalmichener",
           "sokalsneath", "yule"]
FAMILY = ["sqeuclidean", "braycurtis", "canberra", "jensenshannon", *BOOLEAN,
          "sqeuclidean-w", "cityblock-w", "braycurtis-w", "canberra-w", "euclidean-w"]


def target(metric, nobs, nvars):
    """Our speed over SciPy's, one thread, double."""
    if (nobs, nvars) == (2000, 4):
        return 2.0
    if nvars in (32, 256):
        if metric == "jaccard":
            return 8.0
        if metric == "minkowski":
            return 1.0
        if metric in ("euclidean", "cityblock", "chebychev", "cosine", "correlation",
                      "hamming", "mahalanobis"):
            return 4.0
    return None


class Shim:
    def __init__(self, build):
        path = os.path.join(build, "bench", "libpairdist_shim.so")
        self.lib = ctypes.CDLL(path)
        for name, ctype in (("pdshimDouble", ctypes.c_double), ("pdshimSingle", ctypes.c_float)):
            fn = getattr(self.lib, name)
            fn.restype = ctypes.c_int
            fn.argtypes = [ctypes.POINTER(ctype), ctypes.c_size_t, ctypes.c_size_t,
                           ctypes.c_char_p, ctypes.c_double, ctypes.POINTER(ctypes.c_double),
                           ctypes.c_size_t, ctypes.c_uint, ctypes.POINTER(ctype)]
        fn = self.lib.pdshimWeightedDouble
        fn.restype = ctypes.c_int
        fn.argtypes = [ctypes.POINTER(ctypes.c_double), ctypes.c_size_t, ctypes.c_size_t,
                       ctypes.c_char_p, ctypes.POINTER(ctypes.c_double), ctypes.c_uint,
                       ctypes.POINTER(ctypes.c_double)]
        self.lib.cdshimDouble.restype = ctypes.c_int
        dp = ctypes.POINTER(ctypes.c_double)
        self.lib.cdshimDouble.argtypes = [dp, ctypes.c_size_t, dp, ctypes.c_size_t,
                                          ctypes.c_size_t, ctypes.c_char_p, ctypes.c_double, dp,
                                          ctypes.c_size_t, ctypes.c_uint, dp]
        self.lib.pdshimCores.restype = ctypes.c_uint
        self.lib.pdshimLastError.restype = ctypes.c_char_p

    def weighted(self, x, metric, w, threads):
        nobs, nvars = x.shape
        out = np.empty(nobs * (nobs - 1) // 2)
        w = np.ascontiguousarray(w, dtype=np.float64)
        dp = ctypes.POINTER(ctypes.c_double)
        rc = self.lib.pdshimWeightedDouble(x.ctypes.data_as(dp), nobs, nvars, metric.encode(),
                                           w.ctypes.data_as(dp), threads, out.ctypes.data_as(dp))
        if rc != 0:
            raise RuntimeError(self.lib.pdshimLastError().decode())
        return out

    def cores(self):
        return self.lib.pdshimCores()

    def pdist(self, x, metric, threads, exponent=2.0, param=None, out=None):
        nobs, nvars = x.shape
        if out is None:
            out = np.empty(nobs * (nobs - 1) // 2, dtype=x.dtype)
        ctype = ctypes.c_double if x.dtype == np.float64 else ctypes.c_float
        fn = self.lib.pdshimDouble if x.dtype == np.float64 else self.lib.pdshimSingle
        p = None if param is None else np.ascontiguousarray(param, dtype=np.float64)
        rc = fn(x.ctypes.data_as(ctypes.POINTER(ctype)), nobs, nvars, metric.encode(), exponent,
                None if p is None else p.ctypes.data_as(ctypes.POINTER(ctypes.c_double)),
                0 if p is None else p.size, threads, out.ctypes.data_as(ctypes.POINTER(ctype)))
        if rc != 0:
            raise RuntimeError(self.lib.pdshimLastError().decode())
        return out


    def cdist(self, a, b, metric, threads, exponent=2.0, param=None, out=None):
        """Double only: rows of a against rows of b, into a fresh (nA, nB) array or out."""
        (na, nvars), nb = a.shape, b.shape[0]
        if out is None:
            out = np.empty((na, nb))
        dp = ctypes.POINTER(ctypes.c_double)
        p = None if param is None else np.ascontiguousarray(param, dtype=np.float64)
        rc = self.lib.cdshimDouble(a.ctypes.data_as(dp), na, b.ctypes.data_as(dp), nb, nvars,
                                   metric.encode(), exponent,
                                   None if p is None else p.ctypes.data_as(dp),
                                   0 if p is None else p.size, threads, out.ctypes.data_as(dp))
        if rc != 0:
            raise RuntimeError(self.lib.pdshimLastError().decode())
        return out


def best(fn, repeat):
    """Best wall time of repeat calls (one call only when a call takes over 3 s)."""
    times = []
    result = None
    for _ in range(repeat):
        t0 = time.perf_counter()
        result = fn()
        times.append(time.perf_counter() - t0)
        if times[-1] > 3.0:
            break
    return min(times), result


def data_for(metric, nobs, nvars, dtype, rng):
    if metric in ("hamming", "jaccard"):
        return rng.integers(0, 3, size=(nobs, nvars)).astype(dtype)
    return rng.uniform(-1.0, 1.0, size=(nobs, nvars)).astype(dtype)


def calls(shim, metric, x, threads, out=None):
    """(our call, SciPy's call) on the same data and parameters; ours writes
    into out when given, else into a fresh array like SciPy's."""
    name = SCIPY_NAME.get(metric, metric)
    if metric == "seuclidean":
        v = x.astype(np.float64).var(axis=0, ddof=1)
        return (lambda: shim.pdist(x, metric, threads, param=np.sqrt(v), out=out),
                lambda: pdist(x, name, V=v))
    if metric == "mahalanobis":
        cov = np.cov(x.astype(np.float64), rowvar=False)
        vi = np.linalg.inv(cov)
        return (lambda: shim.pdist(x, metric, threads, param=cov, out=out),
                lambda: pdist(x, name, VI=vi))
    if metric == "minkowski":
        return (lambda: shim.pdist(x, metric, threads, exponent=MINKOWSKI_P, out=out),
                lambda: pdist(x, name, p=MINKOWSKI_P))
    return (lambda: shim.pdist(x, metric, threads, out=out), lambda: pdist(x, name))


def cross_calls(shim, metric, a, b, threads, out=None):
    """(our cdist, SciPy's cdist) with the same explicit parameters, estimated
    from both sets stacked as cdist estimates them."""
    name = SCIPY_NAME.get(metric, metric)
    both = np.vstack([a, b])
    if metric == "seuclidean":
        v = both.var(axis=0, ddof=1)
        return (lambda: shim.cdist(a, b, metric, threads, param=np.sqrt(v), out=out),
                lambda: cdist(a, b, name, V=v))
    if metric == "mahalanobis":
        cov = np.cov(both, rowvar=False)
        vi = np.linalg.inv(cov)
        return (lambda: shim.cdist(a, b, metric, threads, param=cov, out=out),
                lambda: cdist(a, b, name, VI=vi))
    if metric == "minkowski":
        return (lambda: shim.cdist(a, b, metric, threads, exponent=MINKOWSKI_P, out=out),
                lambda: cdist(a, b, name, p=MINKOWSKI_P))
    return (lambda: shim.cdist(a, b, metric, threads, out=out), lambda: cdist(a, b, name))


def cross_target(metric):
    """Our cdist speed over SciPy's, one thread, double, two sets of (2000, d)."""
    return {"jaccard": 8.0, "minkowski": 1.0}.get(metric, 4.0)


# Cross sizes: two sets of (2000, d) at one thread; (4000, 256) twice on every
# core. Mahalanobis and Minkowski take minutes at those sizes (SciPy's
# mahalanobis one thread, our Minkowski one scalar pow per coordinate), so
# they run on fewer observations.
CROSS_SIZES = [(2000, 32), (2000, 256)]
CROSS_NOBS = {("mahalanobis", 256): 500}
SCALING_NOBS = {"mahalanobis": 1000, "minkowski": 1000}


def cross_part(shim, metrics, repeat, rng):
    """The cdist comparison and scaling; returns the number of failed checks."""
    failures = 0
    cores = shim.cores()
    print("Cross distances, one thread, double: cdist of two sets of (n, d) against SciPy's cdist,")
    print("and our rate against our pdist of one (n, d) set (target: within 10 %)")
    print(f"{'case':<26} {'scipy ms':>10} {'ours ms':>10} {'ours Gupd/s':>11} {'ratio':>7} "
          f"{'target':>7} {'pdist Gupd/s':>12} {'cross/pdist':>11}  result")
    for nobs, nvars in CROSS_SIZES:
        for metric in metrics:
            n = CROSS_NOBS.get((metric, nvars), nobs)
            a = data_for(metric, n, nvars, np.float64, rng)
            b = data_for(metric, n, nvars, np.float64, rng)
            ours_fn, scipy_fn = cross_calls(shim, metric, a, b, 1)
            t_scipy, r_scipy = best(scipy_fn, repeat)
            t_ours, r_ours = best(ours_fn, repeat)
            pdist_fn, _ = calls(shim, metric, a, 1)
            t_pdist, _ = best(pdist_fn, repeat)
            rate = n * n * nvars / t_ours / 1e9
            pdist_rate = n * (n - 1) / 2 * nvars / t_pdist / 1e9
            ratio = t_scipy / t_ours
            goal = cross_target(metric)
            ok = agree(metric, r_ours.ravel(), r_scipy.ravel(), np.float64)
            failures += not ok
            verdict = "values agree" if ok else "VALUES DIFFER"
            verdict += ", target met" if ratio >= goal else ", below target"
            verdict += "; rate within 10 %" if rate >= 0.9 * pdist_rate else "; rate below pdist's"
            print(f"{metric + ' ' + str(n) + 'x' + str(nvars):<26} {t_scipy * 1e3:>10.1f} "
                  f"{t_ours * 1e3:>10.1f} {rate:>11.2f} {ratio:>6.2f}x {'%.1fx' % goal:>7} "
                  f"{pdist_rate:>12.2f} {rate / pdist_rate:>10.2f}x  {verdict}", flush=True)

    print()
    print(f"Cross distances, all {cores} cores against one thread, double, (n, 256) x (n, 256) "
          f"(target {0.75 * cores:.2f}x = 0.75 x cores, identical bits)")
    print(f"{'case':<26} {'1 thread ms':>11} {'all ms':>10} {'speed-up':>9}  bits")
    for metric in metrics:
        n, nvars = SCALING_NOBS.get(metric, 4000), 256
        a = data_for(metric, n, nvars, np.float64, rng)
        b = data_for(metric, n, nvars, np.float64, rng)
        out_one = np.ones((n, n))
        out_all = np.ones((n, n))
        one_fn, _ = cross_calls(shim, metric, a, b, 1, out_one)
        all_fn, _ = cross_calls(shim, metric, a, b, cores, out_all)
        t_one, r_one = best(one_fn, repeat)
        t_all, r_all = best(all_fn, repeat)
        same = np.array_equal(r_one.view(np.uint64), r_all.view(np.uint64))
        failures += not same
        speedup = t_one / t_all
        print(f"{metric + ' ' + str(n) + 'x' + str(nvars):<26} {t_one * 1e3:>11.1f} "
              f"{t_all * 1e3:>10.1f} {speedup:>8.2f}x  {'identical' if same else 'DIFFERENT'}"
              f"{'' if speedup >= 0.75 * cores else ', below target'}", flush=True)
    return failures


def agree(metric, ours, theirs, dtype):
    tol = 1e-8 if dtype == np.float64 else 2e-4
    ours = ours.astype(np.float64)
    if metric == "jaccard":
        # Two all-zero observations: our fixed NaN, SciPy's 0.
        empty = np.isnan(ours)
        if not np.all(theirs[empty] == 0):
            return False
        ours, theirs = ours[~empty], theirs[~empty]
    return np.allclose(ours, theirs, rtol=tol, atol=tol, equal_nan=True)


def family_target(metric):
    if metric.endswith("-w"):
        return None
    return 8.0 if metric in BOOLEAN else 4.0


def family_table(shim, sizes, repeat, rng):
    """The rest of the family, one thread, double, against pdist."""
    print("Metric family, one thread, double (boolean metrics on 0/1 data, jensenshannon on "
          "uniform [0, 1) data; -w: weights in [0.5, 1.5] with every eighth 0)")
    print(f"{'case':<26} {'scipy ms':>10} {'ours ms':>10} {'ours Gupd/s':>11} "
          f"{'ratio':>7} {'target':>7}  result")
    failures = 0
    for nobs, nvars in sizes:
        w = rng.uniform(0.5, 1.5, nvars)
        w[3::8] = 0
        for case in FAMILY:
            metric = case[:-2] if case.endswith("-w") else case
            if metric in BOOLEAN:
                x = (rng.random((nobs, nvars)) < 0.3).astype(np.float64)
            elif metric == "jensenshannon":
                x = rng.uniform(0.0, 1.0, (nobs, nvars))
            else:
                x = rng.uniform(-1.0, 1.0, (nobs, nvars))
            if case.endswith("-w"):
                ours_fn = lambda: shim.weighted(x, metric, w, 1)
                scipy_fn = lambda: pdist(x, metric, w=w)
            else:
                ours_fn = lambda: shim.pdist(x, metric, 1)
                scipy_fn = lambda: pdist(x, metric)
            t_scipy, r_scipy = best(scipy_fn, repeat)
            t_ours, r_ours = best(ours_fn, repeat)
            ratio = t_scipy / t_ours
            goal = family_target(case)
            same = np.array_equal(r_ours, r_scipy, equal_nan=True)
            ok = same or np.allclose(r_ours, r_scipy, rtol=1e-12, atol=1e-12, equal_nan=True)
            verdict = "same bits" if same else ("values agree" if ok else "VALUES DIFFER")
            if goal is not None:
                verdict += ", target met" if ratio >= goal else ", below target"
            failures += not ok
            rate = nobs * (nobs - 1) / 2 * nvars / t_ours / 1e9
            print(f"{case + ' ' + str(nobs) + 'x' + str(nvars):<26} {t_scipy * 1e3:>10.1f} "
                  f"{t_ours * 1e3:>10.1f} {rate:>11.2f} {ratio:>6.2f}x "
                  f"{('%.1fx' % goal) if goal else '-':>7}  {verdict}", flush=True)
    print()
    return failures


def power_table(shim, before, repeat, rng):
    """Minkowski (p = 3 and 1.5) and jensenshannon at (2000, 256), one thread,
    double, against pdist and (with --before) the same cases of another build
    in the same run, whose bits ours must have."""
    print("pow and log per coordinate, one thread, double, 2000x256 (minkowski on uniform "
          "[-1, 1), jensenshannon on uniform [0, 1))")
    print(f"{'case':<22} {'scipy ms':>9} {'before ms':>10} {'ours ms':>9} {'vs scipy':>9} "
          f"{'vs before':>10}  result")
    failures = 0
    nobs, nvars = 2000, 256
    for metric, p in (("minkowski", 3.0), ("minkowski", 1.5), ("jensenshannon", None)):
        if metric == "jensenshannon":
            x = rng.uniform(0.0, 1.0, (nobs, nvars))
            ours_fn = lambda s: (lambda: s.pdist(x, metric, 1))
            scipy_fn = lambda: pdist(x, metric)
        else:
            x = rng.uniform(-1.0, 1.0, (nobs, nvars))
            ours_fn = lambda s: (lambda: s.pdist(x, metric, 1, exponent=p))
            scipy_fn = lambda: pdist(x, metric, p=p)
        t_scipy, r_scipy = best(scipy_fn, repeat)
        t_ours, r_ours = best(ours_fn(shim), repeat)
        t_before, same = None, None
        if before is not None:
            t_before, r_before = best(ours_fn(before), repeat)
            same = np.array_equal(r_ours, r_before, equal_nan=True)
        ok = np.allclose(r_ours, r_scipy, rtol=1e-12, atol=1e-12) and same is not False
        failures += not ok
        name = metric + ("" if p is None else f" p={p:g}")
        verdict = "values agree" if ok else "VALUES DIFFER"
        if same is not None:
            verdict += ", bits of before" if same else ", BITS DIFFER FROM BEFORE"
        before_ms = f"{t_before * 1e3:>10.1f}" if t_before else f"{'-':>10}"
        vs_before = f"{t_before / t_ours:>9.2f}x" if t_before else f"{'-':>10}"
        print(f"{name:<22} {t_scipy * 1e3:>9.1f} {before_ms} {t_ours * 1e3:>9.1f} "
              f"{t_scipy / t_ours:>8.2f}x {vs_before}  {verdict}", flush=True)
    print()
    return failures


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--build", default="build", help="build directory holding bench/libpairdist_shim.so")
    ap.add_argument("--repeat", type=int, default=3)
    ap.add_argument("--metrics", default=",".join(METRICS))
    ap.add_argument("--sizes", default=",".join(f"{n}x{d}" for n, d in SIZES),
                    help="comma-separated NOBSxNVARS")
    ap.add_argument("--part", choices=("pdist", "cdist", "family", "power", "all"), default="all")
    ap.add_argument("--before", default=None,
                    help="another build directory whose shim the power part also times")
    ap.add_argument("--family-sizes", default="2000x256",
                    help="sizes of the metric-family table (part family)")
    args = ap.parse_args()
    shim = Shim(args.build)
    metrics = args.metrics.split(",")
    sizes = [tuple(int(v) for v in s.split("x")) for s in args.sizes.split(",")]
    cores = shim.cores()
    rng = np.random.default_rng(2024)
    print(f"scipy {scipy.__version__}, numpy {np.__version__}, {cores} cores; "
          f"times are the best of {args.repeat}; updates = npairs * nvars")
    print()
    failures = 0
    family_sizes = [tuple(int(v) for v in s.split("x")) for s in args.family_sizes.split(",") if s]
    if args.part in ("power", "all"):
        before = Shim(args.before) if args.before else None
        failures += power_table(shim, before, args.repeat, rng)
    if args.part == "power":
        return 1 if failures else 0
    if args.part in ("family", "all"):
        failures += family_table(shim, family_sizes, args.repeat, rng)
    if args.part == "family":
        return 1 if failures else 0
    if args.part in ("cdist", "all"):
        failures += cross_part(shim, metrics, args.repeat, rng)
        print()
    if args.part == "cdist":
        return 1 if failures else 0
    header = (f"{'case':<26} {'scipy ms':>10} {'ours ms':>10} {'ours Gupd/s':>11} "
              f"{'ratio':>7} {'target':>7}  result")
    print("One thread, double")
    print(header)
    for nobs, nvars in sizes:
        for metric in metrics:
            n = nobs
            if metric == "mahalanobis" and nvars in MAHALANOBIS_NOBS:
                n = MAHALANOBIS_NOBS[nvars]
                if n is None:
                    continue
            x = data_for(metric, n, nvars, np.float64, rng)
            ours_fn, scipy_fn = calls(shim, metric, x, 1)
            t_scipy, r_scipy = best(scipy_fn, args.repeat)
            t_ours, r_ours = best(ours_fn, args.repeat)
            ratio = t_scipy / t_ours
            goal = target(metric, nobs, nvars)
            ok = agree(metric, r_ours, r_scipy, np.float64)
            verdict = ("values agree" if ok else "VALUES DIFFER")
            if goal is not None:
                verdict += ", target met" if ratio >= goal else ", below target"
            failures += not ok
            rate = n * (n - 1) / 2 * nvars / t_ours / 1e9
            print(f"{metric + ' ' + str(n) + 'x' + str(nvars):<26} {t_scipy * 1e3:>10.1f} "
                  f"{t_ours * 1e3:>10.1f} {rate:>11.2f} {ratio:>6.2f}x "
                  f"{('%.1fx' % goal) if goal else '-':>7}  {verdict}", flush=True)

    print()
    print("One thread, single precision (SciPy converts to double; target 3.5 Gupd/s at 2000x256 euclidean)")
    print(header)
    for nobs, nvars in sizes:
        x = data_for("euclidean", nobs, nvars, np.float32, rng)
        ours_fn, scipy_fn = calls(shim, "euclidean", x, 1)
        t_scipy, r_scipy = best(scipy_fn, args.repeat)
        t_ours, r_ours = best(ours_fn, args.repeat)
        rate = nobs * (nobs - 1) / 2 * nvars / t_ours / 1e9
        ok = agree("euclidean", r_ours, r_scipy, np.float32)
        failures += not ok
        print(f"{'euclidean ' + str(nobs) + 'x' + str(nvars):<26} {t_scipy * 1e3:>10.1f} "
              f"{t_ours * 1e3:>10.1f} {rate:>11.2f} {t_scipy / t_ours:>6.2f}x {'-':>7}  "
              f"{'values agree' if ok else 'VALUES DIFFER'}", flush=True)

    print()
    print(f"All {cores} cores against one thread, double, 2000x256 "
          f"(target speed-up {0.75 * cores:.2f}x = 0.75 x cores, identical bits);")
    print("both write into one output faulted in beforehand, so this is the computation's scaling")
    print(f"{'case':<26} {'1 thread ms':>11} {'all ms':>10} {'speed-up':>9}  bits")
    for metric in metrics:
        n, nvars = 2000, 256
        if metric == "mahalanobis":
            n = MAHALANOBIS_NOBS[nvars]
        x = data_for(metric, n, nvars, np.float64, rng)
        out_one = np.ones(n * (n - 1) // 2)
        out_all = np.ones(n * (n - 1) // 2)
        one_fn, _ = calls(shim, metric, x, 1, out_one)
        all_fn, _ = calls(shim, metric, x, cores, out_all)
        t_one, r_one = best(one_fn, args.repeat)
        t_all, r_all = best(all_fn, args.repeat)
        same = np.array_equal(r_one.view(np.uint64), r_all.view(np.uint64))
        failures += not same
        print(f"{metric + ' ' + str(n) + 'x' + str(nvars):<26} {t_one * 1e3:>11.1f} "
              f"{t_all * 1e3:>10.1f} {t_one / t_all:>8.2f}x  "
              f"{'identical' if same else 'DIFFERENT'}", flush=True)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
