"""pairdist.dask on a LocalCluster of two worker processes: every block, the condensed files
and the neighbours carry the bits of the single-machine calls on the whole data, whatever the
chunking; estimated parameters included; refusals raised at the call."""
import os

import dask
import dask.array as da
import numpy as np
import pytest
import zarr
from distributed import Client, LocalCluster

import pairdist
import pairdist.dask as pdd

METRICS = pairdist.metric_names()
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
    assert got.shape == want.shape, what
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


def single_machine_square(x, metric, **kwargs):
    with np.errstate(all="ignore"):
        return pairdist.squareform(pairdist.pdist(x, metric, **kwargs))


@pytest.mark.parametrize("dtype", [np.float64, np.float32])
@pytest.mark.parametrize("kind", ["random", "special", "constant variable"])
def test_pdist_and_cdist_blocks_have_the_single_machine_bits(client, kind, dtype):
    x = data(kind, dtype)
    metrics = [m for m in METRICS if not (kind == "constant variable" and m == "mahalanobis")]
    wanted, computed = [], []
    for metric in metrics:
        want = single_machine_square(x, metric)
        for rows in CHUNKINGS:
            X = da.from_array(x, chunks=(rows, 4))  # columns in two chunks, joined by pdd
            wanted.append((f"{metric} pdist chunks {rows}", want))
            computed.append(pdd.pdist(X, metric))
        # cdist of the first 30 rows, chunked by 7, with the rest, chunked by 20: estimated
        # parameters come from both stacked, which is the whole data again.
        A = da.from_array(x[:30], chunks=(7, 6))
        B = da.from_array(x[30:], chunks=(20, 6))
        wanted.append((f"{metric} cdist", want[:30, 30:]))
        computed.append(pdd.cdist(A, B, metric))
    for (what, want), got in zip(wanted, dask.compute(*computed)):
        assert_same_bits(got, want, what)


@pytest.mark.parametrize("metric, kwargs", [
    ("minkowski", {"p": 3.5}),
    ("minkowski", {"p": 0.5, "threads": 3}),
    ("seuclidean", {"V": np.linspace(0.5, 3, 6)}),
    ("mahalanobis", {"VI": np.eye(6) * 2 + 0.25}),
    ("cosine", {"dtype": np.float32}),
    ("cityblock", {"w": np.linspace(0, 2, 6)}),
    ("correlation", {"w": np.linspace(0.5, 2, 6), "dtype": np.float32}),
    ("jensenshannon", {"base": 2.0}),
])
def test_given_parameters_and_keywords_give_the_single_machine_bits(client, metric, kwargs):
    x = data("random", np.float64)
    if metric == "jensenshannon":
        x = np.abs(x)  # a negative coordinate would make every distance +inf
    want = single_machine_square(x, metric, **{k: v for k, v in kwargs.items() if k != "threads"})
    got = pdd.pdist(da.from_array(x, chunks=(30, 6)), metric, **kwargs).compute()
    assert_same_bits(got, want, metric)


@pytest.mark.parametrize("metric", ["seuclidean", "mahalanobis"])
def test_estimates_use_the_whole_data_not_each_block(client, metric):
    # Blocks estimating from their own rows would differ from the whole data's distances.
    x = data("random", np.float64)
    x[:48] *= 3
    got = pdd.cdist(da.from_array(x[:48], chunks=12), da.from_array(x[48:], chunks=12), metric)
    alone = pairdist.pdist(np.concatenate([x[:12], x[48:60]]), metric)
    got = got.compute()
    assert_same_bits(got, single_machine_square(x, metric)[:48, 48:], metric)
    assert not np.array_equal(got[:12, :12], pairdist.squareform(alone)[:12, 12:])


@pytest.mark.parametrize("dtype", [np.float64, np.float32])
@pytest.mark.parametrize("rows", CHUNKINGS)
def test_condensed_npy_and_zarr_hold_the_single_machine_vector(client, tmp_path, rows, dtype):
    x = data("special", dtype)
    X = da.from_array(x, chunks=(rows, 6))
    for metric in ("euclidean", "seuclidean", "correlation"):
        with np.errstate(all="ignore"):
            want = pairdist.pdist(x, metric)
        path = pdd.condensed(X, str(tmp_path / f"{metric}.npy"), metric)
        assert_same_bits(np.load(path), want, f"{metric} .npy")
        stored = pdd.condensed(X, str(tmp_path / f"{metric}.zarr"), metric, chunk_size=1000)
        assert stored.chunks == (1000,)
        assert_same_bits(stored[:], want, f"{metric} zarr")
    assert sorted(os.listdir(tmp_path)) == sorted(
        f"{m}.{s}" for m in ("euclidean", "seuclidean", "correlation") for s in ("npy", "zarr"))


def test_condensed_of_fewer_than_two_rows_is_empty(client, tmp_path):
    X = da.from_array(np.ones((1, 3)), chunks=1)
    assert np.load(pdd.condensed(X, str(tmp_path / "one.npy"))).shape == (0,)
    assert pdd.condensed(X, str(tmp_path / "one.zarr")).shape == (0,)


def test_a_failed_condensed_run_leaves_no_file(client, tmp_path):
    def broken():
        raise RuntimeError("chunk lost")

    good = da.from_array(data("random", np.float64)[:40], chunks=20)
    bad = da.from_delayed(dask.delayed(broken)(), shape=(20, 6), dtype=np.float64)
    with pytest.raises(RuntimeError, match="chunk lost"):
        pdd.condensed(da.concatenate([good, bad]), str(tmp_path / "d.npy"))
    assert os.listdir(tmp_path) == []


def knn_reference(square, k):
    """Each row's k nearest other rows by a plain sort: distance, NaN last, lower index."""
    n = square.shape[0]
    dist = np.empty((n, k), square.dtype)
    index = np.empty((n, k), np.int64)
    for i in range(n):
        row = square[i]
        order = sorted((j for j in range(n) if j != i),
                       key=lambda j: (bool(np.isnan(row[j])), 0 if np.isnan(row[j]) else row[j], j))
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
    ranked_d, ranked_i = knn_reference(single_machine_square(x, metric), N - 1)
    for k in (1, 5, 30, N - 1):
        want_d, want_i = ranked_d[:, :k], ranked_i[:, :k]
        for rows in CHUNKINGS:
            X = da.from_array(x, chunks=(rows, 6))
            got_d, got_i = dask.compute(*pdd.knn(X, k, metric, split_every=2))
            what = f"{metric} k={k} chunks {rows}"
            np.testing.assert_array_equal(got_i, want_i, err_msg=what)
            assert_same_bits(got_d, want_d, what)


def test_knn_of_blocks_wider_than_the_bounding_sample(client):
    # Wide blocks take each row's bound from its first columns: ties at the bound (few
    # distinct values) and rows whose distances are mostly NaN must still give the plain sort.
    rng = np.random.default_rng(7)
    x = rng.integers(0, 3, size=(1100, 3)).astype(np.float64)
    x[rng.choice(1100, 40, replace=False), 1] = np.nan
    ranked_d, ranked_i = knn_reference(single_machine_square(x, "cityblock"), 100)
    for k in (1, 64, 100):
        want_d, want_i = ranked_d[:, :k], ranked_i[:, :k]
        for rows in [(1100,), (600, 500)]:
            got_d, got_i = dask.compute(*pdd.knn(da.from_array(x, chunks=(rows, 3)), k,
                                                 "cityblock"))
            np.testing.assert_array_equal(got_i, want_i, err_msg=f"k={k} chunks {rows}")
            assert_same_bits(got_d, want_d, f"k={k} chunks {rows}")


def test_knn_to_zarr_in_one_pass(client, tmp_path):
    x = data("random", np.float64)
    d, i = pdd.knn(da.from_array(x, chunks=30), 4)
    da.compute(da.to_zarr(d, str(tmp_path / "knn.zarr"), component="distances", compute=False),
               da.to_zarr(i, str(tmp_path / "knn.zarr"), component="indices", compute=False))
    want_d, want_i = knn_reference(single_machine_square(x, "euclidean"), 4)
    stored = zarr.open_group(str(tmp_path / "knn.zarr"), mode="r")
    assert_same_bits(stored["distances"][:], want_d, "distances")
    np.testing.assert_array_equal(stored["indices"][:], want_i)


def test_refusals_are_raised_at_the_call(client):
    x = da.from_array(data("random", np.float64), chunks=30)
    constant = da.from_array(data("constant variable", np.float64), chunks=30)
    cases = [  # (call, exception, message)
        (lambda: pdd.cdist(x, x[:, :5]), ValueError, "same number of columns"),
        (lambda: pdd.pdist(x, "nosuchmetric"), ValueError, "Unknown Distance Metric"),
        (lambda: pdd.pdist(x, "kulsinski"), ValueError, "Unknown Distance Metric"),
        (lambda: pdd.pdist(x, "cosin"), ValueError, "did you mean cosine"),
        (lambda: pdd.pdist(x, lambda u, v: 0), TypeError, "callable"),
        (lambda: pdd.pdist(x[0]), ValueError, "2-dimensional"),
        (lambda: pdd.pdist(x > 0, "hamming", p=2), TypeError, "unexpected keyword"),
        (lambda: pdd.pdist(x, "minkowski", p=-1), ValueError, "positive"),
        (lambda: pdd.pdist(x, "jensenshannon", base=0), ValueError, "not 1"),
        (lambda: pdd.pdist(x, "cityblock", w=-np.ones(6)), ValueError, "non-negative"),
        (lambda: pdd.pdist(x, "jensenshannon", w=np.ones(6)), TypeError, "unexpected keyword"),
        (lambda: pdd.pdist(x, threads=0), ValueError, "threads"),
        (lambda: pdd.pdist(x, progress=print), TypeError, "progress"),
        (lambda: pdd.pdist(x, "seuclidean", V=np.ones(5)), ValueError, "same dimension"),
        (lambda: pdd.pdist(constant, "mahalanobis"), ValueError, "variable 5 is constant"),
        (lambda: pdd.pdist(x[:6], "mahalanobis"), ValueError, "more observations"),
        (lambda: pdd.pdist(x, "mahalanobis", VI=-np.eye(6)), ValueError, "positive"),
        # Estimates the library holds scaled but a double cannot: the caller must give them.
        (lambda: pdd.pdist(x * 1e160, "seuclidean"), ValueError, "give V"),
        (lambda: pdd.pdist(x * 1e160, "mahalanobis"), ValueError, "give VI"),
        (lambda: pdd.pdist(x * 1e-170, "mahalanobis"), ValueError, "give VI"),
        (lambda: pdd.pdist(da.from_array(np.array([["a"]]))), ValueError, "dtype"),
        (lambda: pdd.knn(x, 0), ValueError, "k must be"),
        (lambda: pdd.knn(x, N), ValueError, "k must be"),
        (lambda: pdd.knn(x, 3, split_every=1), ValueError, "split_every"),
    ]
    for call, error, message in cases:
        with pytest.raises(error, match=message):
            call()
