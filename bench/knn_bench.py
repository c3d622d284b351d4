#!/usr/bin/python3
"""Times the library's knn against the same job's all-core pdist into memory and
against scikit-learn's brute-force NearestNeighbors.kneighbors on the same data
in one run, and measures each job's peak resident memory beyond the input in a
process of its own.

Run with Debian's /usr/bin/python3 after building the shims (targets
pairdist_shim and knn_shim):

    /usr/bin/python3 bench/knn_bench.py --build build

Differing neighbours are the (row, rank) slots whose index differs from ours;
our distances are checked against a selection from our own pdist on a sample
of rows (they must be identical).
"""
import argparse
import ctypes
import os
import platform
import resource
import subprocess
import time
import sys

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from compare_scipy import Shim  # noqa: E402

NOBS, NVARS, K = 20000, 32, 10
METRICS = ["euclidean", "cityblock"]
TIME_TARGET = 1.3
MEMORY_TARGET_MB = 100.0


class KnnShim:
    def __init__(self, build):
        self.lib = ctypes.CDLL(os.path.join(build, "bench", "libknn_shim.so"))
        dp = ctypes.POINTER(ctypes.c_double)
        self.lib.knnshimDouble.restype = ctypes.c_int
        self.lib.knnshimDouble.argtypes = [dp, ctypes.c_size_t, dp, ctypes.c_size_t,
                                           ctypes.c_size_t, ctypes.c_size_t, ctypes.c_char_p,
                                           ctypes.c_uint, dp, ctypes.POINTER(ctypes.c_int64)]
        self.lib.knnshimLastError.restype = ctypes.c_char_p

    def knn(self, x, k, metric, threads=0):
        nobs, nvars = x.shape
        d = np.empty((nobs, k))
        i = np.empty((nobs, k), dtype=np.int64)
        dp = ctypes.POINTER(ctypes.c_double)
        rc = self.lib.knnshimDouble(x.ctypes.data_as(dp), nobs, None, 0, nvars, k,
                                    metric.encode(), threads, d.ctypes.data_as(dp),
                                    i.ctypes.data_as(ctypes.POINTER(ctypes.c_int64)))
        if rc != 0:
            raise RuntimeError(self.lib.knnshimLastError().decode())
        return d, i


def timed(fn, repeat):
    """Best wall time and best processor time (user + system, all threads) of
    repeat calls, and the last result. On a machine others share, the
    processor time is the steadier measure of the work."""
    walls, cpus, result = [], [], None
    for _ in range(repeat):
        r0, t0 = resource.getrusage(resource.RUSAGE_SELF), time.perf_counter()
        result = fn()
        t1, r1 = time.perf_counter(), resource.getrusage(resource.RUSAGE_SELF)
        walls.append(t1 - t0)
        cpus.append(r1.ru_utime - r0.ru_utime + r1.ru_stime - r0.ru_stime)
    return min(walls), min(cpus), result


def cpu_name():
    with open("/proc/cpuinfo") as f:
        for line in f:
            if line.startswith("model name"):
                return line.split(":", 1)[1].strip()
    return platform.processor()


def data():
    return np.random.default_rng(18).standard_normal((NOBS, NVARS))


def high_water_mb():
    with open("/proc/self/status") as f:
        for line in f:
            if line.startswith("VmHWM:"):
                return int(line.split()[1]) / 1024.0
    raise RuntimeError("no VmHWM")


def child(build, job, metric):
    """One job in a fresh process: the peak resident memory it adds to the input."""
    x = data()
    before = high_water_mb()
    if job == "knn":
        KnnShim(build).knn(x, K, metric)
    else:
        Shim(build).pdist(x, metric, 0)
    print(high_water_mb() - before)


def peak_mb(build, job, metric):
    out = subprocess.run([sys.executable, os.path.abspath(__file__), "--build", build,
                          "--child", job, metric], check=True, capture_output=True, text=True)
    return float(out.stdout.strip())


def check_against_pdist(shim, x, metric, d, i, rows):
    full = shim.pdist(x, metric, 0)
    n = x.shape[0]
    for r in rows:
        # Row r of the square matrix from the condensed vector, self left out.
        j = np.arange(n)
        lo, hi = np.minimum(r, j), np.maximum(r, j)
        row = full[lo * n - lo * (lo + 1) // 2 + (hi - lo - 1)]
        row[r] = np.inf
        order = np.lexsort((j, row))[:K]
        if not (np.array_equal(order, i[r]) and np.array_equal(row[order], d[r])):
            raise SystemExit(f"{metric}: row {r} differs from the selection from pdist")


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--build", default="build")
    ap.add_argument("--repeat", type=int, default=3)
    ap.add_argument("--child", nargs=2, help=argparse.SUPPRESS)
    args = ap.parse_args()
    if args.child:
        return child(args.build, *args.child)

    from sklearn import __version__ as sklearn_version
    from sklearn.neighbors import NearestNeighbors

    shim, knn = Shim(args.build), KnnShim(args.build)
    x = data()
    print(f"CPU: {cpu_name()}, {shim.cores()} cores; ({NOBS}, {NVARS}) double, k = {K}; "
          f"scikit-learn {sklearn_version}")
    print(f"load average before: {os.getloadavg()[0]:.1f}")
    print(f"{'metric':10} {'pdist s':>8} {'knn s':>7} {'ratio':>6} {'cpu s':>11} {'ratio':>6} "
          f"{'pdist MB':>8} {'knn MB':>7} {'sklearn s':>9} {'sk/ours':>7} {'differ':>6}")
    for metric in METRICS:
        t_pdist, c_pdist, _ = timed(lambda: shim.pdist(x, metric, 0), args.repeat)
        t_knn, c_knn, (d, i) = timed(lambda: knn.knn(x, K, metric), args.repeat)
        check_against_pdist(shim, x, metric, d, i, range(0, NOBS, 997))
        nn = NearestNeighbors(n_neighbors=K, algorithm="brute", metric=metric, n_jobs=-1).fit(x)
        t_sk, _, (_, sk_i) = timed(lambda: nn.kneighbors(), args.repeat)
        differ = int(np.count_nonzero(sk_i != i))
        m_pdist, m_knn = peak_mb(args.build, "pdist", metric), peak_mb(args.build, "knn", metric)
        print(f"{metric:10} {t_pdist:8.3f} {t_knn:7.3f} {t_knn / t_pdist:6.2f} "
              f"{c_pdist:5.2f}/{c_knn:5.2f} {c_knn / c_pdist:6.2f} "
              f"{m_pdist:8.0f} {m_knn:7.1f} {t_sk:9.3f} {t_sk / t_knn:7.1f} {differ:6d}")
    print(f"load average after: {os.getloadavg()[0]:.1f}")
    print(f"targets: knn time <= {TIME_TARGET} x pdist, knn memory < {MEMORY_TARGET_MB:.0f} MB; "
          "cpu s: processor seconds of pdist/knn; MB: peak resident beyond the input")


if __name__ == "__main__":
    main()
