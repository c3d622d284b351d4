"""pairdist.dask against the single-process library: cdist of an (n, d) matrix with itself into
a zarr store on a LocalCluster of worker processes, its throughput beside the library's
in this process (in memory, and writing the same zarr store) in the same run, and its scaling
over 1..W workers, summed (no store) and into zarr.

    /usr/bin/python3 bench/dask_bench.py [--n 40000] [--d 32] [--workers 4] [--threads 3]

Throughput is distances per second, n^2 for cdist of X with itself. Each figure is the best of
--repeat runs; each store is deleted after its run. Prints Markdown
tables.
"""
import argparse
import os
import platform
import shutil
import tempfile
import time

import dask.array as da
import numpy as np
from distributed import Client, LocalCluster

import pairdist
import pairdist.dask as pdd


def cpu_name():
    try:
        with open("/proc/cpuinfo") as f:
            for line in f:
                if line.startswith("model name"):
                    return line.split(":", 1)[1].strip()
    except OSError:
        pass
    return platform.processor() or "unknown CPU"


def best(repeat, run):
    times = []
    for _ in range(repeat):
        start = time.perf_counter()
        run()
        times.append(time.perf_counter() - start)
    return min(times)


def single_process(x, repeat, threads=None):
    """The library in this process: cdist(X, X) into memory."""
    return best(repeat, lambda: pairdist.cdist(x, x, threads=threads))


def single_process_into_zarr(x, chunk, store_dir, repeat):
    """The library on every core, strips of chunk rows written to zarr as they come."""
    import zarr

    def run():
        path = tempfile.mkdtemp(dir=store_dir, suffix=".zarr")
        try:
            n = x.shape[0]
            z = zarr.open_array(path, mode="w", shape=(n, n), chunks=(chunk, chunk),
                                dtype=x.dtype, compressor=None)
            for first in range(0, n, chunk):
                z[first:first + chunk] = pairdist.cdist(x[first:first + chunk], x)
        finally:
            shutil.rmtree(path)

    return best(repeat, run)


def on_cluster(x, workers, threads, chunk, store_dir, repeat, store=True):
    """Seconds for cdist(X, X) on a fresh cluster: into zarr (store) or summed (compute only)."""
    with LocalCluster(n_workers=workers, threads_per_worker=threads, processes=True,
                      dashboard_address=":0") as cluster, Client(cluster) as client:
        client.wait_for_workers(workers)
        X = client.persist(da.from_array(x, chunks=(chunk, x.shape[1])))  # data on the workers

        def run():
            d = pdd.cdist(X, X)
            if store:
                path = tempfile.mkdtemp(dir=store_dir, suffix=".zarr")
                try:
                    da.to_zarr(d, path, overwrite=True, compressor=None)
                finally:
                    shutil.rmtree(path)
            else:
                # A fresh final key each run: the scheduler may still hold the last run's.
                runs.append(None)
                (d.sum() + len(runs)).compute()

        runs = []
        return best(repeat, run)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--n", type=int, default=40000)
    parser.add_argument("--d", type=int, default=32)
    parser.add_argument("--workers", type=int, default=4)
    parser.add_argument("--threads", type=int, default=3, help="threads per worker")
    parser.add_argument("--chunk", type=int, default=2500, help="rows per chunk")
    parser.add_argument("--repeat", type=int, default=2)
    parser.add_argument("--store-dir", default=tempfile.gettempdir(),
                        help="where the zarr stores are written (and deleted)")
    parser.add_argument("--no-scaling", action="store_true")
    args = parser.parse_args()

    x = np.random.default_rng(40000).standard_normal((args.n, args.d))
    n = args.n
    print(f"CPU: {cpu_name()}, {os.cpu_count()} logical cores; n = {n}, d = {args.d}, float64, "
          f"chunks of {args.chunk} rows; best of {args.repeat}")
    seconds = single_process(x, args.repeat)
    base = n * n / seconds
    print()
    print("| run | seconds | distances/s | share of single process |")
    print("|---|---:|---:|---:|")
    print(f"| single process, library cdist(X, X), all cores | {seconds:.2f} | {base:.3g} | "
          "100 % |")
    cores = args.workers * args.threads
    t = single_process(x, args.repeat, threads=cores)
    print(f"| single process, {cores} threads | {t:.2f} | {n * n / t:.3g} | "
          f"{100 * n * n / t / base:.0f} % |")
    t = single_process_into_zarr(x, args.chunk, args.store_dir, args.repeat)
    print(f"| single process, all cores, strips of {args.chunk} rows into zarr (no compressor) | "
          f"{t:.2f} | {n * n / t:.3g} | {100 * n * n / t / base:.0f} % |")
    for store in (False, True):
        t = on_cluster(x, args.workers, args.threads, args.chunk, args.store_dir, args.repeat,
                       store)
        label = "into zarr (no compressor)" if store else "summed, nothing stored"
        print(f"| dask cdist(X, X), {args.workers} workers x {args.threads} threads, {label} | "
              f"{t:.2f} | {n * n / t:.3g} | {100 * n * n / t / base:.0f} % |")
    if args.no_scaling:
        return
    print()
    print("| workers x threads | seconds summed | speed-up | seconds into zarr | speed-up |")
    print("|---|---:|---:|---:|---:|")
    first = None
    for w in range(1, args.workers + 1):
        t = (on_cluster(x, w, args.threads, args.chunk, args.store_dir, args.repeat, False),
             on_cluster(x, w, args.threads, args.chunk, args.store_dir, args.repeat, True))
        first = first or t
        print(f"| {w} x {args.threads} | {t[0]:.2f} | {first[0] / t[0]:.2f} | {t[1]:.2f} | "
              f"{first[1] / t[1]:.2f} |")


if __name__ == "__main__":
    main()
