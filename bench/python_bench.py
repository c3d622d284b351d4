#!/usr/bin/python3
"""Times pairdist.pdist and cdist against scipy.spatial.distance on the same
arrays in the same process, for every metric both offer, on one thread and on
every core; and pairdist.pdist against the C++ library called directly (the
ctypes shim, target pairdist_shim) to show what the Python layer costs.

    PYTHONPATH=build/python /usr/bin/python3 bench/python_bench.py --build build

Each time is the best of --repeat calls (fewer when one call takes seconds);
each call gets a fresh output, as SciPy's does. Both sides get the metric's
defaults (seuclidean and mahalanobis estimate their parameters from the data,
which counts on both sides), and minkowski p = 3. SciPy runs on one thread.
"""
import argparse
import ctypes
import os
import platform
import time

import numpy as np
from scipy.spatial import distance as sp

import pairdist

SIZES = [(2000, 32), (2000, 256)]
METRICS = ["euclidean", "seuclidean", "cityblock", "minkowski", "chebyshev", "cosine",
           "correlation", "hamming", "jaccard", "mahalanobis"]
KEYWORDS = {"minkowski": {"p": 3.0}}
# SciPy's mahalanobis does nvars^2 work per pair; at 256 variables it would
# take minutes, so that case uses fewer observations.
NOBS = {("mahalanobis", 256): 500}


def cpu_name():
    try:
        with open("/proc/cpuinfo") as f:
            for line in f:
                if line.startswith("model name"):
                    return line.split(":", 1)[1].strip()
    except OSError:
        pass
    return platform.processor() or "unknown CPU"


def best(fn, repeat, budget=5.0):
    """Best wall time of up to `repeat` calls, stopping once `budget` seconds
    have gone by (at least one call)."""
    times = []
    start = time.perf_counter()
    while len(times) < repeat:
        t0 = time.perf_counter()
        fn()
        times.append(time.perf_counter() - t0)
        if time.perf_counter() - start > budget:
            break
    return min(times)


def data(metric, nobs, nvars, rng):
    if metric in ("hamming", "jaccard"):
        return rng.integers(0, 3, size=(nobs, nvars)).astype(np.float64)
    return rng.uniform(-1.0, 1.0, size=(nobs, nvars))


class Shim:
    """The C++ library's pdist through bench/pairdist_shim.cpp."""

    def __init__(self, build):
        self.lib = ctypes.CDLL(os.path.join(build, "bench", "libpairdist_shim.so"))
        fn = self.lib.pdshimDouble
        fn.restype = ctypes.c_int
        fn.argtypes = [ctypes.c_void_p, ctypes.c_size_t, ctypes.c_size_t, ctypes.c_char_p,
                       ctypes.c_double, ctypes.c_void_p, ctypes.c_size_t, ctypes.c_uint,
                       ctypes.c_void_p]
        self.lib.pdshimLastError.restype = ctypes.c_char_p

    def pdist(self, x, metric, threads, p=2.0):
        nobs, nvars = x.shape
        out = np.empty(nobs * (nobs - 1) // 2)
        if self.lib.pdshimDouble(x.ctypes.data, nobs, nvars, metric.encode(), p, None, 0,
                                 threads, out.ctypes.data) != 0:
            raise RuntimeError(self.lib.pdshimLastError().decode())
        return out


def library_name(metric):
    return "chebychev" if metric == "chebyshev" else metric


def against_scipy(args, rng, cores):
    print("| function | metric | size | SciPy (s) | pairdist 1 thread (s) | ratio | "
          f"pairdist {cores} cores (s) | ratio |")
    print("|---|---|---|---:|---:|---:|---:|---:|")
    for nobs, nvars in SIZES:
        for metric in METRICS:
            n = NOBS.get((metric, nvars), nobs)
            x = data(metric, n, nvars, rng)
            kw = KEYWORDS.get(metric, {})
            for function in args.functions:
                if function == "pdist":
                    def ours(threads):
                        return pairdist.pdist(x, metric, threads=threads, **kw)

                    def theirs():
                        return sp.pdist(x, metric, **kw)
                else:
                    half = n // 2
                    xa, xb = x[:half], x[half:]

                    def ours(threads):
                        return pairdist.cdist(xa, xb, metric, threads=threads, **kw)

                    def theirs():
                        return sp.cdist(xa, xb, metric, **kw)
                t_scipy = best(theirs, args.repeat)
                t_one = best(lambda: ours(1), args.repeat)
                t_all = best(lambda: ours(None), args.repeat)
                size = (f"{n} x {nvars}" if function == "pdist"
                        else f"{n // 2}+{n - n // 2} x {nvars}")
                print(f"| {function} | {metric} | {size} | {t_scipy:.4f} | {t_one:.4f} | "
                      f"{t_scipy / t_one:.1f} | {t_all:.4f} | {t_scipy / t_all:.1f} |", flush=True)


def overhead(args, rng, cores):
    shim = Shim(args.build)
    nobs, nvars = 2000, 32
    print(f"\n| metric | threads | C++ library (ms) | pairdist.pdist (ms) | overhead |")
    print("|---|---:|---:|---:|---:|")
    for metric in METRICS:
        x = data(metric, nobs, nvars, rng)
        p = KEYWORDS.get(metric, {}).get("p", 2.0)
        kw = KEYWORDS.get(metric, {})
        for threads in (1, cores):
            # Alternate the two so that drift in the machine's load hits both.
            t_lib, t_py = [], []
            for _ in range(args.overhead_repeat):
                t_lib.append(best(lambda: shim.pdist(x, library_name(metric), threads, p), 1))
                t_py.append(best(lambda: pairdist.pdist(x, metric, threads=threads, **kw), 1))
            lib, py = min(t_lib), min(t_py)
            print(f"| {metric} | {threads} | {lib * 1e3:.3f} | {py * 1e3:.3f} | "
                  f"{(py / lib - 1) * 100:+.1f} % |", flush=True)


def fixed_cost(args, rng):
    """What a call costs beyond the distances: both sides on a 2 x 1 matrix."""
    shim = Shim(args.build)
    x = rng.uniform(-1.0, 1.0, size=(2, 1))
    lib = min(best(lambda: shim.pdist(x, "euclidean", 1), 1) for _ in range(2000))
    py = min(best(lambda: pairdist.pdist(x, "euclidean", threads=1), 1) for _ in range(2000))
    print(f"\nFixed cost of one call (2 x 1 euclidean, best of 2000): C++ library through "
          f"ctypes {lib * 1e6:.1f} us, pairdist.pdist {py * 1e6:.1f} us")


def main():
    ap = argparse.ArgumentParser(description=__doc__,
                                 formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--build", default="build", help="build directory (for the shim)")
    ap.add_argument("--repeat", type=int, default=5)
    ap.add_argument("--overhead-repeat", type=int, default=15)
    ap.add_argument("--functions", default="pdist,cdist")
    ap.add_argument("--skip-scipy", action="store_true", help="only the overhead table")
    args = ap.parse_args()
    args.functions = args.functions.split(",")
    cores = pairdist.available_cores()
    print(f"CPU: {cpu_name()}, {cores} cores available; NumPy {np.__version__}, "
          f"SciPy {__import__('scipy').__version__}\n")
    rng = np.random.default_rng(2024)
    if not args.skip_scipy:
        against_scipy(args, rng, cores)
    fixed_cost(args, rng)
    overhead(args, rng, cores)


if __name__ == "__main__":
    main()
