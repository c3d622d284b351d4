"""examples/dask_knn.py runs on its own LocalCluster and stores the single-machine neighbours."""
import os
import subprocess
import sys

import numpy as np
import zarr

import pairdist

EXAMPLES = os.path.join(os.path.dirname(__file__), "..", "..", "examples")


def test_dask_knn_writes_the_neighbours_of_its_points(tmp_path):
    run = subprocess.run([sys.executable, os.path.join(EXAMPLES, "dask_knn.py"), str(tmp_path),
                          "--n", "1500", "--k", "6", "--workers", "2", "--threads", "1",
                          "--chunk", "400"], capture_output=True, text=True, timeout=120)
    assert run.returncode == 0, run.stderr
    assert "1500 points x 16: 6 nearest neighbours" in run.stdout
    out = zarr.open_group(str(tmp_path / "knn.zarr"), mode="r")
    x = out["data"][:]
    assert x.shape == (1500, 16)
    square = pairdist.squareform(pairdist.pdist(x))
    np.fill_diagonal(square, np.inf)  # the point itself is never its own neighbour
    order = np.lexsort((np.broadcast_to(np.arange(1500), square.shape), square), axis=1)[:, :6]
    np.testing.assert_array_equal(out["indices"][:], order)
    want = np.take_along_axis(square, order, 1)
    assert np.array_equal(out["distances"][:].view(np.uint64), want.view(np.uint64))


def test_dask_knn_needs_its_directory():
    run = subprocess.run([sys.executable, os.path.join(EXAMPLES, "dask_knn.py")],
                         capture_output=True, text=True)
    assert run.returncode != 0 and "usage" in run.stderr
