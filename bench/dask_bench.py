"""pairdist.dask against the single-process library, computing only: cdist of an (n, d) matrix
with itself, each block reduced (summed) on its worker, on LocalClusters of worker processes,
beside the library in this process with as many threads; the cluster's scaling over 1, 2, 4
workers; the same for knn (each block reduced to its rows' k best on its worker) beside the
library's knn; and examples/dask_knn.py timed against a reference version of pairdist/dask.py (with
the example as it was for it) in the same run, alternately:

    git show REV:python/pairdist/dask.py > /tmp/dask_ref.py
    git show REV:examples/dask_knn.py > /tmp/dask_knn_ref.py

    /usr/bin/python3 bench/dask_bench.py [--n 40000] [--d 32] [--chunk 4000] [--workers 4]
        [--threads 3] [--repeat 3] [--scaling-n 80000] [--knn-scaling-n 100000]
        [--no-scaling] [--only single|scaling|knn-scaling|knn]
        [--knn-reference /tmp/dask_ref.py --knn-reference-example /tmp/dask_knn_ref.py]
        [--knn-n 200000]

Throughput is distances per second (n^2 for cdist of X with itself). Each figure is the best of
--repeat runs; the load average (1 minute) is printed before and after each row, since other
work on the machine moves every figure. Prints Markdown tables.
"""
import argparse
import os
import platform
import re
import shutil
import subprocess
import sys
import tempfile
import time
import warnings

import dask.array as da
import numpy as np
from distributed import Client, LocalCluster

import pairdist
import pairdist.dask as pdd

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
EXAMPLE = os.path.join(ROOT, "examples", "dask_knn.py")


def cpu_name():
    try:
        with open("/proc/cpuinfo") as f:
            for line in f:
                if line.startswith("model name"):
                    return line.split(":", 1)[1].strip()
    except OSError:
        pass
    return platform.processor() or "unknown CPU"


def load():
    return f"{os.getloadavg()[0]:.1f}"


def best(repeat, run):
    times = []
    for _ in range(repeat):
        start = time.perf_counter()
        run()
        times.append(time.perf_counter() - start)
    return min(times)


def single_process(x, repeat, threads):
    """The library in this process: cdist(X, X) into memory, on `threads` threads."""
    return best(repeat, lambda: pairdist.cdist(x, x, threads=threads))


def _cpu_seconds():
    import psutil

    t = psutil.Process().cpu_times()
    return t.user + t.system


def on_cluster(x, workers, threads, chunk, repeat):
    """Seconds for cdist(X, X) on a fresh cluster, every block summed on its worker (best of
    repeat), and the workers' CPU seconds per run (user and system, the mean of the runs)."""
    with LocalCluster(n_workers=workers, threads_per_worker=threads, processes=True,
                      dashboard_address=":0") as cluster, Client(cluster) as client:
        client.wait_for_workers(workers)
        X = client.persist(da.from_array(x, chunks=(chunk, x.shape[1])))  # data on the workers
        runs = []

        def run():
            runs.append(None)  # a fresh final key each run: the scheduler may hold the last
            (pdd.cdist(X, X).sum() + len(runs)).compute()

        run()  # the workers' first import and allocations
        cpu = sum(client.run(_cpu_seconds).values())
        seconds = best(repeat, run)
        return seconds, (sum(client.run(_cpu_seconds).values()) - cpu) / repeat


def clustered(n, nvars, seed=2026):
    """examples/dask_knn.py's points."""
    rng = np.random.default_rng(seed)
    centres = rng.uniform(-10, 10, size=(8, nvars))
    return centres[rng.integers(0, 8, size=n)] + rng.standard_normal((n, nvars))


def knn_on_cluster(x, workers, threads, chunk, repeat):
    """Seconds for pdd.knn(X, 10) on a fresh cluster, the results reduced on the workers, and
    the workers' CPU seconds per run."""
    with LocalCluster(n_workers=workers, threads_per_worker=threads, processes=True,
                      dashboard_address=":0") as cluster, Client(cluster) as client:
        client.wait_for_workers(workers)
        X = client.persist(da.from_array(x, chunks=(chunk, x.shape[1])))
        runs = []

        def run():
            runs.append(None)
            d, i = pdd.knn(X, 10)
            (d.sum() + i.sum() + len(runs)).compute()

        run()
        cpu = sum(client.run(_cpu_seconds).values())
        seconds = best(repeat, run)
        return seconds, (sum(client.run(_cpu_seconds).values()) - cpu) / repeat


def knn_scaling_table(args):
    x = clustered(args.knn_scaling_n, 16)
    cores = args.workers * args.threads
    print()
    print(f"knn, k = 10, of {args.knn_scaling_n} x 16 (examples/dask_knn.py's points), chunks "
          f"of 5000 rows, results summed on the workers")
    print()
    print("| run | seconds | speed-up | share of the single process | workers' CPU s per run | "
          "load before, after |")
    print("|---|---:|---:|---:|---:|---|")
    before = load()
    base = best(args.repeat, lambda: pairdist.knn(x, 10, threads=cores))
    print(f"| single process, library knn, {cores} threads | {base:.2f} | | 100 % | | "
          f"{before}, {load()} |")
    first = None
    w = 1
    while w <= args.workers:
        before = load()
        t, cpu = knn_on_cluster(x, w, args.threads, 5000, args.repeat)
        first = first or t
        print(f"| dask, {w} x {args.threads} | {t:.2f} | {first / t:.2f} | {100 * base / t:.0f} %"
              f" | {cpu:.1f} | {before}, {load()} |")
        w *= 2


def knn_example(script, package_dir, n, output):
    """The knn example's own timing (seconds) with pairdist imported from package_dir."""
    env = dict(os.environ, PYTHONPATH=package_dir)
    run = subprocess.run([sys.executable, script, output, "--n", str(n)], capture_output=True,
                         text=True, env=env, check=True)
    return float(re.search(r" in ([0-9.]+) s ", run.stdout).group(1))


def reference_package(reference, folder):
    """A copy of the installed pairdist package with reference as its dask.py."""
    here = os.path.dirname(pairdist.__file__)
    package = os.path.join(folder, "pairdist")
    os.makedirs(package)
    for name in os.listdir(here):
        if name != "dask.py" and not name.startswith("__pycache__"):
            os.symlink(os.path.join(here, name), os.path.join(package, name))
    shutil.copy(reference, os.path.join(package, "dask.py"))
    return folder


def single_table(x, args, cores):
    n = x.shape[0]
    print()
    print("| run | seconds | distances/s | share of the single process | load before, after |")
    print("|---|---:|---:|---:|---|")
    before = load()
    base = single_process(x, args.repeat, cores)
    print(f"| single process, library cdist(X, X), {cores} threads, into memory | {base:.2f} | "
          f"{n * n / base:.3g} | 100 % | {before}, {load()} |")
    before = load()
    t = single_process(x, args.repeat, None)
    print(f"| single process, all {os.cpu_count()} cores | {t:.2f} | {n * n / t:.3g} | "
          f"{100 * base / t:.0f} % | {before}, {load()} |")
    before = load()
    t, _ = on_cluster(x, args.workers, args.threads, args.chunk, args.repeat)
    print(f"| dask cdist(X, X), {args.workers} workers x {args.threads} threads, blocks summed "
          f"| {t:.2f} | {n * n / t:.3g} | {100 * base / t:.0f} % | {before}, {load()} |")


def scaling_table(args):
    print()
    xs = np.random.default_rng(80000).standard_normal((args.scaling_n, args.d))
    print(f"n = {args.scaling_n} ({(-(-args.scaling_n // args.chunk)) ** 2} blocks)")
    print()
    print("| workers x threads | seconds, blocks summed | speed-up | speed-up / workers | "
          "workers' CPU s per run | cores used | load before, after |")
    print("|---|---:|---:|---:|---:|---:|---|")
    first = None
    w = 1
    while w <= args.workers:
        before = load()
        t, cpu = on_cluster(xs, w, args.threads, args.chunk, args.repeat)
        first = first or t
        print(f"| {w} x {args.threads} | {t:.2f} | {first / t:.2f} | {first / t / w:.2f} | "
              f"{cpu:.1f} | {cpu / t:.1f} | {before}, {load()} |")
        w *= 2


def knn_table(args):
    print()
    print(f"| examples/dask_knn.py, {args.knn_n} x 16, k = 10 | seconds | load before, "
          "after |")
    print("|---|---:|---|")
    with tempfile.TemporaryDirectory() as folder:
        old = reference_package(args.knn_reference, os.path.join(folder, "reference"))
        new = os.path.dirname(os.path.dirname(pairdist.__file__))
        runs = (("this pairdist.dask", EXAMPLE, new),
                ("reference", args.knn_reference_example, old))
        for label, script, package in runs * 2:
            before = load()
            t = knn_example(script, package, args.knn_n, os.path.join(folder, label))
            print(f"| {label} | {t:.1f} | {before}, {load()} |")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--n", type=int, default=40000)
    parser.add_argument("--d", type=int, default=32)
    parser.add_argument("--workers", type=int, default=4)
    parser.add_argument("--threads", type=int, default=3, help="threads per worker")
    parser.add_argument("--chunk", type=int, default=4000, help="rows per chunk")
    parser.add_argument("--repeat", type=int, default=3)
    parser.add_argument("--scaling-n", type=int, default=80000,
                        help="rows of the scaling runs (no single-process run holds them)")
    parser.add_argument("--knn-reference", help="a pairdist/dask.py to time the example with")
    parser.add_argument("--knn-reference-example", default=EXAMPLE,
                        help="the example as it was for that dask.py")
    parser.add_argument("--knn-n", type=int, default=200000)
    parser.add_argument("--no-scaling", action="store_true")
    parser.add_argument("--knn-scaling-n", type=int, default=100000)
    parser.add_argument("--only", choices=["single", "scaling", "knn-scaling", "knn"],
                        help="run one part alone")
    args = parser.parse_args()
    # cdist's blocks are more chunks than X's, which is the point.
    warnings.filterwarnings("ignore", category=da.PerformanceWarning)

    x = np.random.default_rng(40000).standard_normal((args.n, args.d))
    n = args.n
    cores = args.workers * args.threads
    print(f"CPU: {cpu_name()}, {os.cpu_count()} logical cores; n = {n}, d = {args.d}, float64, "
          f"chunks of {args.chunk} rows ({(-(-n // args.chunk)) ** 2} blocks); best of "
          f"{args.repeat}")
    parts = {args.only} if args.only else {"single", "scaling", "knn-scaling", "knn"}
    if args.no_scaling:
        parts -= {"scaling", "knn-scaling"}
    if not args.knn_reference:
        parts.discard("knn")
    if "single" in parts:
        single_table(x, args, cores)
    if "scaling" in parts:
        scaling_table(args)
    if "knn-scaling" in parts:
        knn_scaling_table(args)
    if "knn" in parts:
        knn_table(args)


if __name__ == "__main__":
    main()
