"""The 10 nearest neighbours of each of 200000 points in 16 dimensions, computed on a Dask
LocalCluster of worker processes by pairdist.dask.knn and written to a zarr group.

    /usr/bin/python3 examples/dask_knn.py OUTPUT_DIR [--n 200000] [--k 10] [--workers 4]

OUTPUT_DIR/knn.zarr gets three arrays: data (n, 16), the points, drawn from eight Gaussian
clusters with a fixed seed; distances (n, k), each point's Euclidean distances to its k nearest
other points, increasing, ties by lower index; indices (n, k), those points' rows. Each pair of
points is computed once, in blocks of the upper triangle offered to both of its rows; the store
is replaced whole, or not at all.
"""
import argparse
import os
import sys
import time

import dask.array as da
import numpy as np
import zarr
from distributed import Client, LocalCluster

import pairdist.dask as pdd


def clustered_points(n, nvars, seed=2026):
    rng = np.random.default_rng(seed)
    centres = rng.uniform(-10, 10, size=(8, nvars))
    return centres[rng.integers(0, 8, size=n)] + rng.standard_normal((n, nvars))


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("output", help="directory that receives knn.zarr")
    parser.add_argument("--n", type=int, default=200000, help="number of points")
    parser.add_argument("--k", type=int, default=10, help="neighbours per point")
    parser.add_argument("--workers", type=int, default=4, help="worker processes")
    parser.add_argument("--threads", type=int, default=3, help="threads per worker")
    parser.add_argument("--chunk", type=int, default=5000, help="rows per chunk")
    args = parser.parse_args(argv)
    if args.n < 2 or not 1 <= args.k < args.n:
        parser.error("need n >= 2 and 1 <= k < n")

    os.makedirs(args.output, exist_ok=True)
    store = os.path.join(args.output, "knn.zarr")
    x = clustered_points(args.n, 16)
    with LocalCluster(n_workers=args.workers, threads_per_worker=args.threads, processes=True,
                      dashboard_address=":0") as cluster, Client(cluster):
        start = time.perf_counter()
        X = da.from_array(x, chunks=(min(args.chunk, args.n), 16))
        distances, indices = pdd.knn(X, args.k)
        # The three arrays in one computation, into a temporary that replaces the store once
        # every block is written: a failed run leaves the last good store.
        pdd.to_zarr({"data": X, "distances": distances, "indices": indices}, store)
        seconds = time.perf_counter() - start
    out = zarr.open_group(store, mode="r")
    print(f"{args.n} points x 16: {args.k} nearest neighbours on {args.workers} workers x "
          f"{args.threads} threads in {seconds:.1f} s -> {store}")
    print(f"median distance to the nearest neighbour: {np.median(out['distances'][:, 0]):.4f}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
