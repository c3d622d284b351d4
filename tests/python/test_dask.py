"""pairdist.dask on a LocalCluster of two worker processes: pdist (condensed), its square form,
squareform, cdist, knn and radius (with and without Y) and the condensed files carry the bits of
the single-machine calls on the whole data, whatever the chunking; estimated parameters
included; each pair computed once with bounded task memory; refusals raised at the call with
the single-machine messages; stores written whole or not at all."""
import os
import subprocess
import sys
import threading

import dask
import dask.array as da
import numpy as np
import pytest
import zarr
from distributed import Client, LocalCluster

import pairdist
import pairdist.dask as pdd

METRICS = pairdist.metric_names()
# Every metric the library's table says estimates a parameter from the data when its keyword
# is not given: pairdist.dask estimates it from the whole data for each of them.
ESTIMATING = [name for name, _, _, estimated in pairdist._core.metric_table() if estimated]
N = 97


@pytest.fixture(scope="module")
def client():
    with LocalCluster(n_workers=2, threads_per_worker=2, processes=True, dashboard_address=":0",
                      worker_dashboard_address=":0") as cluster, Client(cluster) as c:
        yield c


def bits(a):
    a = np.ascontiguousarray(a)
    return a.view(np.uint64 if a.dtype == np.float64 else np.uint32)


def assert_same_bits(got, want, what):
    got, want = np.asarray(got), np.asarray(want)
    assert got.shape == want.shape and got.dtype == want.dtype, \
        f"{what}: {got.shape} {got.dtype} against {want.shape} {want.dtype}"
    mismatch = np.flatnonzero(bits(got).ravel() != bits(want).ravel())
    assert mismatch.size == 0, f"{what}: {mismatch.size} elements differ, first at " \
                               f"{np.unravel_index(mismatch[0], got.shape)}"


def data(kind, dtype):
    """N x 6 matrices: variables of very different magnitudes; the same with NaN, +-inf, +-0
    and subnormals in some rows; small integers (many tied distances); and a constant
    variable."""
    rng = np.random.default_rng(19)
    x = rng.standard_normal((N, 6)) * np.array([1e-30, 1e-3, 1, 7, 1e4, 1e30])
    x[:, 3] += 2 * x[:, 2]  # correlated variables
    if kind == "special":
        tiny = np.finfo(dtype).tiny
        x[[3, 40, 41], 2] = [np.nan, np.inf, -np.inf]
        x[[5, 6], 1] = [0.0, -0.0]
        x[7] = [tiny / 4, -tiny / 8, tiny / 2, 0, -0.0, tiny / 16]
        x[8] = 0
    elif kind == "integers":
        x = rng.integers(-2, 3, size=(N, 6)).astype(np.float64)
    elif kind == "constant variable":
        x[:, 4] = 2.5
    return x.astype(dtype)


# Row chunkings of the N rows: one chunk, even, uneven with a single-row chunk.
CHUNKINGS = [(N,), 25, (10, 50, 1, 36)]


def single_machine(x, metric, **kwargs):
    with np.errstate(all="ignore"):
        return pairdist.pdist(x, metric, **kwargs)


def test_every_name_of_the_single_machine_package(client):
    assert set(pairdist.__all__) <= set(pdd.__all__)
    assert pdd.metric_names() == pairdist.metric_names()
    assert {"seuclidean", "mahalanobis"} <= set(ESTIMATING)  # SciPy's estimating metrics
    assert pdd.available_cores() == 4  # the cluster's: two workers of two threads


@pytest.mark.parametrize("dtype", [np.float64, np.float32])
@pytest.mark.parametrize("kind", ["random", "special", "constant variable"])
def test_pdist_its_square_forms_and_cdist_have_the_single_machine_bits(client, kind, dtype):
    x = data(kind, dtype)
    metrics = [m for m in METRICS if not (kind == "constant variable" and m == "mahalanobis")]
    wanted, computed = [], []
    for metric in metrics:
        want = single_machine(x, metric)
        square = pairdist.squareform(want)
        for rows in CHUNKINGS:
            X = da.from_array(x, chunks=(rows, 4))  # columns in two chunks, joined by pdd
            condensed = pdd.pdist(X, metric)
            assert condensed.ndim == 1 and condensed.numblocks == (X.numblocks[0],)
            wanted += [(f"{metric} pdist chunks {rows}", want),
                       (f"{metric} pdist_square chunks {rows}", square),
                       (f"{metric} squareform(pdist) chunks {rows}", square)]
            computed += [condensed, pdd.pdist_square(X, metric), pdd.squareform(condensed)]
        # cdist of the first 30 rows, chunked by 7, with the rest, chunked by 20: estimated
        # parameters come from both stacked, which is the whole data again.
        A = da.from_array(x[:30], chunks=(7, 6))
        B = da.from_array(x[30:], chunks=(20, 6))
        wanted.append((f"{metric} cdist", square[:30, 30:]))
        computed.append(pdd.cdist(A, B, metric))
    for (what, want), got in zip(wanted, dask.compute(*computed)):
        assert_same_bits(got, want, what)


def test_squareform_converts_any_chunking_both_ways(client):
    x = data("integers", np.float64)
    want = pairdist.pdist(x, "cityblock")
    square = pairdist.squareform(want)
    for chunks in (100, 777, (4656 - 10, 10)):  # not strips: rechunked
        vector = da.from_array(want, chunks=chunks)
        assert_same_bits(pdd.squareform(vector, force="tomatrix").compute(), square,
                         f"to the matrix from chunks {chunks}")
    for chunks in (N, 30, (1, 96)):
        matrix = da.from_array(square, chunks=chunks)
        assert_same_bits(pdd.squareform(matrix).compute(), want, f"to the vector {chunks}")
    assert_same_bits(pdd.squareform(da.from_array(np.zeros(0))).compute(), np.zeros((1, 1)), "")
    assert pdd.squareform(da.from_array(np.zeros((1, 1)))).compute().shape == (0,)
    asymmetric = square.copy()
    asymmetric[60, 3] += 1
    zero_diagonal = square + np.eye(N)
    for bad, message in ((asymmetric, "symmetric"), (zero_diagonal, "diagonal must be zero")):
        with pytest.raises(ValueError, match=message):
            pdd.squareform(da.from_array(bad, chunks=30)).compute()
        pdd.squareform(da.from_array(bad, chunks=30), checks=False).compute()


@pytest.mark.parametrize("metric, kwargs", [
    ("minkowski", {"p": 3.5}),
    ("minkowski", {"p": 0.5, "threads": 3}),
    ("seuclidean", {"V": np.linspace(0.5, 3, 6)}),
    ("mahalanobis", {"VI": np.eye(6) * 2 + 0.25}),
    ("cosine", {"dtype": np.float32}),
    ("cityblock", {"w": np.linspace(0, 2, 6)}),
    ("correlation", {"w": np.linspace(0.5, 2, 6), "dtype": np.float32}),
    ("jensenshannon", {"base": 2.0}),
    ("euclidean", {"threads": None}),
])
def test_given_parameters_and_keywords_give_the_single_machine_bits(client, metric, kwargs):
    x = data("random", np.float64)
    if metric == "jensenshannon":
        x = np.abs(x)  # a negative coordinate would make every distance +inf
    want = single_machine(x, metric, **{k: v for k, v in kwargs.items() if k != "threads"})
    got = pdd.pdist(da.from_array(x, chunks=(30, 6)), metric, **kwargs).compute()
    assert_same_bits(got, want, metric)


@pytest.mark.parametrize("metric", ESTIMATING)
def test_estimates_use_the_whole_data_not_each_block(client, metric):
    # Blocks estimating from their own rows would differ from the whole data's distances.
    x = data("random", np.float64)
    x[:48] *= 3
    got = pdd.cdist(da.from_array(x[:48], chunks=12), da.from_array(x[48:], chunks=12), metric)
    alone = pairdist.pdist(np.concatenate([x[:12], x[48:60]]), metric)
    got = got.compute()
    assert_same_bits(got, pairdist.squareform(single_machine(x, metric))[:48, 48:], metric)
    assert not np.array_equal(got[:12, :12], pairdist.squareform(alone)[:12, 12:])


@pytest.mark.parametrize("dtype", [np.float64, np.float32])
@pytest.mark.parametrize("rows", CHUNKINGS)
def test_condensed_npy_and_zarr_hold_the_single_machine_vector(client, tmp_path, rows, dtype):
    x = data("special", dtype)
    X = da.from_array(x, chunks=(rows, 6))
    # Parts within a row (rows have up to 96 pairs), starting and ending inside rows, of more
    # than a row chunk's strip, and the whole vector.
    for metric, chunk_size in (("euclidean", 77), ("seuclidean", 500), ("correlation", 1000),
                               ("cityblock", 1 << 22)):
        want = single_machine(x, metric)
        path = pdd.condensed(X, str(tmp_path / f"{metric}.npy"), metric, chunk_size=chunk_size)
        assert_same_bits(np.load(path), want, f"{metric} .npy")
        stored = pdd.condensed(X, str(tmp_path / f"{metric}.zarr"), metric,
                               chunk_size=chunk_size)
        assert stored.chunks == (min(chunk_size, want.size),)
        assert_same_bits(stored[:], want, f"{metric} zarr")
    assert sorted(os.listdir(tmp_path)) == sorted(
        f"{m}.{s}" for m in ("euclidean", "seuclidean", "correlation", "cityblock")
        for s in ("npy", "zarr"))


def test_fewer_than_two_rows_give_empty_results(client, tmp_path):
    X = da.from_array(np.ones((1, 3)), chunks=1)
    assert np.load(pdd.condensed(X, str(tmp_path / "one.npy"))).shape == (0,)
    assert pdd.condensed(X, str(tmp_path / "one.zarr")).shape == (0,)
    assert pdd.pdist(X).compute().shape == (0,)
    d, i = dask.compute(*pdd.knn(X, 0))
    assert d.shape == i.shape == (1, 0)
    assert all(a.size == 0 for a in dask.compute(*pdd.radius(X, np.inf)))


_PART_MEMORY = """
import tracemalloc
import dask.array as da, numpy as np
import pairdist, pairdist.dask as pdd
x = np.random.default_rng(5).standard_normal((3000, 2))
plan = pdd._plan("pdist", "euclidean", {}, (da.from_array(x),))
want = pairdist.pdist(x)
n = len(x)
pdd._condensed_part(0, 10, n, 0, plan, [x])  # this thread's block buffer, made once
tracemalloc.start()
for lo in (0, 1_234_567, want.size - 10_000):
    part = pdd._condensed_part(lo, lo + 10_000, n, 0, plan, [x])
    assert part.tobytes() == want[lo:lo + 10_000].tobytes(), f"part at {lo}"
print(tracemalloc.get_traced_memory()[1])
"""


def test_tasks_hold_their_part_not_a_strip_of_every_row():
    # One row chunk of 3000 rows: its strip is 4.5 M distances (36 MB). A condensed part of
    # 10000 elements must be computed holding the part, one bounded block and the rows.
    # Measured in a fresh interpreter: tracemalloc counts every thread's allocations, and
    # the threads of the clusters other tests started may still be winding down here.
    run = subprocess.run([sys.executable, "-c", _PART_MEMORY], capture_output=True, text=True)
    assert run.returncode == 0, run.stderr
    peak = int(run.stdout)
    assert peak < 1_000_000, f"a task of 10000 distances peaked at {peak} bytes"


def knn_reference(square, k):
    """Each row's k nearest columns by a plain sort: distance, NaN last, lower index (a row's
    own column, when square is one set's, left out)."""
    n, m = square.shape
    dist = np.empty((n, k), square.dtype)
    index = np.empty((n, k), np.int64)
    for i in range(n):
        row = square[i]
        others = [j for j in range(m) if j != i] if n == m else range(m)
        order = sorted(others, key=lambda j: (bool(np.isnan(row[j])),
                                              0 if np.isnan(row[j]) else row[j], j))
        index[i] = order[:k]
        dist[i] = row[order[:k]]
    return dist, index


@pytest.mark.parametrize("kind, metric, dtype", [
    ("integers", "cityblock", np.float64),   # ties everywhere
    ("integers", "chebychev", np.float32),
    ("special", "euclidean", np.float64),     # NaN distances last
    ("special", "cosine", np.float32),
    ("random", "mahalanobis", np.float64),
])
def test_knn_matches_a_plain_sort_of_the_single_machine_distances(client, kind, metric, dtype):
    x = data(kind, dtype)
    square = pairdist.squareform(single_machine(x, metric, dtype=dtype))
    ranked_d, ranked_i = knn_reference(square, N - 1)
    with np.errstate(all="ignore"):
        cross = pairdist.cdist(x[:40], x[40:], metric, dtype=dtype)
    cross_d, cross_i = knn_reference(cross, N - 40)
    for k in (0, 1, 5, 30, N - 1):
        for rows in CHUNKINGS:
            X = da.from_array(x, chunks=(rows, 6))
            got_d, got_i = dask.compute(*pdd.knn(X, k, metric, split_every=2, dtype=dtype))
            what = f"{metric} k={k} chunks {rows}"
            np.testing.assert_array_equal(got_i, ranked_i[:, :k], err_msg=what)
            assert_same_bits(got_d, ranked_d[:, :k], what)
        k = min(k, N - 40)
        Y = da.from_array(x[40:], chunks=(13, 6))  # estimates from X and Y stacked
        got_d, got_i = dask.compute(*pdd.knn(X[:40], k, metric, Y=Y, dtype=dtype))
        np.testing.assert_array_equal(got_i, cross_i[:, :k], err_msg=f"Y k={k}")
        assert_same_bits(got_d, cross_d[:, :k], f"{metric} Y k={k}")


def test_knn_of_blocks_wide_enough_to_bound_and_of_nan_rows(client):
    # Blocks wider than k are bounded by k groups' minima: ties at the bound (few distinct
    # values) and rows whose distances are mostly NaN must still give the plain sort.
    rng = np.random.default_rng(7)
    x = rng.integers(0, 3, size=(1100, 3)).astype(np.float64)
    x[rng.choice(1100, 40, replace=False), 1] = np.nan
    x[rng.choice(1100, 700, replace=False), 2] = np.nan  # rows with fewer numbers than k
    ranked_d, ranked_i = knn_reference(pairdist.squareform(single_machine(x, "cityblock")),
                                       400)
    for k in (1, 64, 400):
        want_d, want_i = ranked_d[:, :k], ranked_i[:, :k]
        got = dask.compute(*pdd.knn(da.from_array(x, chunks=((600, 500), 3)), k, "cityblock"))
        np.testing.assert_array_equal(got[1], want_i, err_msg=f"k={k}")
        assert_same_bits(got[0], want_d, f"k={k}")
        np.testing.assert_array_equal(pairdist.knn(x, k, "cityblock")[1], want_i)


@pytest.mark.parametrize("metric, kind", [("euclidean", "special"), ("cityblock", "integers"),
                                          ("seuclidean", "random")])
def test_radius_gives_the_single_machine_pairs(client, metric, kind):
    x = data(kind, np.float64)
    square = pairdist.squareform(single_machine(x, metric))
    for r in (0.0, float(np.nanmedian(square)), np.inf):
        upper = np.triu(np.ones_like(square, bool), 1) & (square <= r)
        i, j = np.nonzero(upper)
        for rows in CHUNKINGS:
            got = dask.compute(*pdd.radius(da.from_array(x, chunks=(rows, 6)), r, metric))
            np.testing.assert_array_equal(got[0], i)
            np.testing.assert_array_equal(got[1], j)
            assert_same_bits(got[2], square[i, j], f"{metric} r={r} chunks {rows}")
        want = pairdist.radius(x[:40], r, metric, Y=x[40:])
        got = dask.compute(*pdd.radius(da.from_array(x[:40], chunks=9), r, metric,
                                       Y=da.from_array(x[40:], chunks=20)))
        for g, w in zip(got, want):
            assert_same_bits(g, w, f"{metric} Y r={r}")


def test_knn_to_zarr_whole(client, tmp_path):
    x = data("random", np.float64)
    d, i = pdd.knn(da.from_array(x, chunks=30), 4)
    group = pdd.to_zarr({"distances": d, "indices": i}, str(tmp_path / "knn.zarr"))
    want_d, want_i = pairdist.knn(x, 4)
    assert_same_bits(group["distances"][:], want_d, "distances")
    np.testing.assert_array_equal(group["indices"][:], want_i)
    assert os.listdir(tmp_path) == ["knn.zarr"]


def test_refusals_are_those_of_the_single_machine_package(client):
    # The same exception and message as pairdist's call on the computed data, raised at the
    # call, before any task.
    x = data("random", np.float64)
    X = da.from_array(x, chunks=30)
    constant = data("constant variable", np.float64)
    cases = [  # (function name, args, kwargs)
        ("cdist", (x, x[:, :5]), {}),
        ("pdist", (x, "nosuchmetric"), {}),
        ("pdist", (x, "kulsinski"), {}),
        ("pdist", (x, "cosin"), {}),
        ("pdist", (x[0],), {}),
        ("pdist", (x > 0, "hamming"), {"p": 2}),
        ("pdist", (x, "minkowski"), {"p": -1}),
        ("pdist", (x, "jensenshannon"), {"base": 0}),
        ("pdist", (x, "cityblock"), {"w": -np.ones(6)}),
        ("pdist", (x, "cityblock"), {"w": np.ones(5)}),
        ("pdist", (x, "jensenshannon"), {"w": np.ones(6)}),
        ("pdist", (x,), {"threads": 0}),
        ("pdist", (x,), {"dtype": np.int32}),
        ("pdist", (x, "seuclidean"), {"V": np.ones(5)}),
        ("pdist", (x, "mahalanobis"), {"VI": -np.eye(6)}),
        ("pdist", (constant, "mahalanobis"), {}),
        ("pdist", (x[:6], "mahalanobis"), {}),
        ("pdist", (np.array([["a"]]),), {}),
        ("knn", (x, 1.5), {}),
        ("knn", (x, -1), {}),
        ("knn", (x, N), {}),
        ("knn", (x, N - 39), {"Y": x[40:]}),
        ("knn", (x, 3), {"Y": x[:, :5]}),
        ("knn", (x, 3, "cosin"), {}),
        ("radius", (x, "a"), {}),
        ("radius", (x, np.nan), {}),
        ("radius", (x, 1.0, "minkowski"), {"p": 0}),
    ]
    for function, args, kwargs in cases:
        with np.errstate(all="ignore"), pytest.raises(Exception) as single:
            getattr(pairdist, function)(*args, **kwargs)
        lazy = tuple(da.from_array(a, chunks=30) if isinstance(a, np.ndarray) and a.ndim else a
                     for a in args)
        lazy_kwargs = {k: da.from_array(v, chunks=30) if k == "Y" else v
                       for k, v in kwargs.items()}
        with pytest.raises(single.type) as got:
            getattr(pdd, function)(*lazy, **lazy_kwargs)
        assert str(got.value) == str(single.value), (function, args, kwargs)
    dask_only = [  # (call, exception, message)
        (lambda: pdd.pdist(X, lambda u, v: 0), TypeError, "callable"),
        (lambda: pdd.pdist(X, progress=print), TypeError, "progress"),
        (lambda: pdd.pdist(X, out=np.empty(N * (N - 1) // 2)), TypeError, "out="),
        (lambda: pdd.knn(X, 3, split_every=1), ValueError, "split_every"),
        # Estimates the library holds scaled but a double cannot: the caller must give them.
        (lambda: pdd.pdist(X * 1e160, "seuclidean"), ValueError, "give V"),
        (lambda: pdd.pdist(X * 1e160, "mahalanobis"), ValueError, "give VI"),
        (lambda: pdd.pdist(X * 1e-170, "mahalanobis"), ValueError, "give VI"),
        (lambda: pdd.pdist(X[X[:, 0] > 0]), ValueError, "known chunk sizes"),
        (lambda: pdd.squareform(X[:, :5]), ValueError, "must be square"),
        (lambda: pdd.squareform(da.ones(7)), ValueError, "binomial coefficient"),
        (lambda: pdd.squareform(X, force="tomatrix"), ValueError, "not a distance vector"),
    ]
    for call, error, message in dask_only:
        with pytest.raises(error, match=message):
            call()


# ---- stores: whole or absent ------------------------------------------------------------

def _poisoned(x, after):
    """x as a dask array whose last chunk raises when computed (after `after` good rows)."""
    def broken():
        raise RuntimeError("chunk lost")

    good = da.from_array(x[:after], chunks=20)
    bad = da.from_delayed(dask.delayed(broken)(), shape=(len(x) - after, x.shape[1]),
                          dtype=x.dtype)
    return da.concatenate([good, bad])


def test_a_failed_run_leaves_the_old_store_and_nothing_else(client, tmp_path):
    x = data("random", np.float64)[:60]
    old = {}
    for name in ("d.npy", "d.zarr", "g.zarr"):
        if name == "g.zarr":
            pdd.to_zarr({"a": da.from_array(x)}, str(tmp_path / name))
        else:
            pdd.condensed(da.from_array(x, chunks=20), str(tmp_path / name), chunk_size=100)
        old[name] = sorted(os.listdir(tmp_path / name)) if name.endswith("zarr") else \
            np.load(tmp_path / name)
    poisoned = _poisoned(x, 40)
    for name in ("d.npy", "d.zarr"):
        with pytest.raises(RuntimeError, match="chunk lost"):
            pdd.condensed(poisoned, str(tmp_path / name), chunk_size=100)
    with pytest.raises(RuntimeError, match="chunk lost"):
        pdd.to_zarr({"a": poisoned, "b": da.from_array(x)}, str(tmp_path / "g.zarr"))
    assert sorted(os.listdir(tmp_path)) == ["d.npy", "d.zarr", "g.zarr"]
    assert_same_bits(np.load(tmp_path / "d.npy"), old["d.npy"], "old .npy")
    assert_same_bits(zarr.open_array(str(tmp_path / "d.zarr"), mode="r")[:], old["d.npy"], "")
    assert sorted(os.listdir(tmp_path / "d.zarr")) == old["d.zarr"]
    assert_same_bits(zarr.open_group(str(tmp_path / "g.zarr"), mode="r")["a"][:], x, "group")


def test_concurrent_runs_on_one_path_each_leave_a_whole_result(client, tmp_path):
    # Two computations writing one path: both succeed, and the path holds one of the two
    # results whole (the last to finish), never a mixture.
    x = data("random", np.float64)
    X = da.from_array(x, chunks=20)
    wanted = {m: single_machine(x, m) for m in ("euclidean", "cityblock")}
    for name in ("same.npy", "same.zarr"):
        errors = []

        def run(metric):
            try:
                pdd.condensed(X, str(tmp_path / name), metric, chunk_size=500)
            except Exception as e:  # noqa: BLE001 - reported below
                errors.append(e)

        threads = [threading.Thread(target=run, args=(m,)) for m in wanted]
        for t in threads:
            t.start()
        for t in threads:
            t.join()
        assert errors == []
        got = np.load(tmp_path / name) if name.endswith("npy") else \
            zarr.open_array(str(tmp_path / name), mode="r")[:]
        assert any(np.array_equal(bits(got), bits(w)) for w in wanted.values()), name
    assert sorted(os.listdir(tmp_path)) == ["same.npy", "same.zarr"]


def test_a_symlink_store_stays_a_link(client, tmp_path):
    x = data("random", np.float64)
    want = single_machine(x, "euclidean")
    (tmp_path / "real").mkdir()
    np.save(tmp_path / "real" / "d.npy", np.zeros(3))
    os.symlink("real/d.npy", tmp_path / "d.npy")
    os.symlink("real/d.zarr", tmp_path / "d.zarr")  # dangling: names the store to make
    for name in ("d.npy", "d.zarr"):
        pdd.condensed(da.from_array(x, chunks=40), str(tmp_path / name))
        assert os.path.islink(tmp_path / name)
    assert_same_bits(np.load(tmp_path / "real" / "d.npy"), want, ".npy through the link")
    assert_same_bits(zarr.open_array(str(tmp_path / "real" / "d.zarr"), mode="r")[:], want, "")
    pdd.condensed(da.from_array(x, chunks=40), str(tmp_path / "d.zarr"), "cityblock")
    assert os.path.islink(tmp_path / "d.zarr")  # an existing folder replaced through the link
    assert_same_bits(zarr.open_array(str(tmp_path / "d.zarr"), mode="r")[:],
                     single_machine(x, "cityblock"), "")
    assert sorted(os.listdir(tmp_path / "real")) == ["d.npy", "d.zarr"]


def test_bad_stores_are_refused_before_any_work(client, tmp_path):
    # Any work would raise "chunk lost": each refusal must come first, and leave all as it was.
    poisoned = _poisoned(data("random", np.float64), 0)
    (tmp_path / "folder.npy").mkdir()
    (tmp_path / "file.zarr").write_bytes(b"not a store")
    (tmp_path / "home").mkdir()
    (tmp_path / "home" / "notes.txt").write_text("mine")
    before = sorted(os.walk(tmp_path))
    cases = [
        (str(tmp_path / "folder.npy"), IsADirectoryError, "is a directory"),
        (str(tmp_path / "x.npy") + "/", IsADirectoryError, "is a directory"),
        (str(tmp_path / "missing" / "d.npy"), FileNotFoundError, "cannot create"),
        (str(tmp_path / "missing" / "d.zarr"), FileNotFoundError, "cannot create"),
        (str(tmp_path / "file.zarr"), NotADirectoryError, "not a folder"),
        (str(tmp_path / "home"), ValueError, "not a zarr store"),
        ({}, ValueError, "in-memory store"),
        (zarr.storage.MemoryStore(), ValueError, "in-memory store"),
        (42, TypeError, "store must be"),
    ]
    for store, error, message in cases:
        with pytest.raises(error, match=message):
            pdd.condensed(poisoned, store)
    with pytest.raises(ValueError, match="not a zarr store"):
        pdd.to_zarr(poisoned, str(tmp_path / "home"))
    assert sorted(os.walk(tmp_path)) == before


def test_mapping_stores_are_moved_into_place_whole(tmp_path):
    # A dict under the local scheduler, and an fsspec URL: written under a temporary prefix,
    # then moved, metadata last; a failed run leaves the old array's keys.
    x = data("random", np.float64)[:50]
    want = single_machine(x, "euclidean")
    with dask.config.set(scheduler="threads"):
        for store in ({}, "file://" + str(tmp_path / "url.zarr")):
            stored = pdd.condensed(da.from_array(x, chunks=20), store, chunk_size=300)
            assert_same_bits(stored[:], want, type(store).__name__)
            keys = sorted(stored.store.keys())
            assert not any(k.startswith(".pairdist") for k in keys)
            with pytest.raises(RuntimeError, match="chunk lost"):
                pdd.condensed(_poisoned(x, 20), store, chunk_size=300)
            assert sorted(stored.store.keys()) == keys
            assert_same_bits(zarr.open_array(stored.store, mode="r")[:], want, "after failure")
