"""examples/iris_cluster.py runs and writes its two PNG pictures."""
import os
import re
import subprocess
import sys

import numpy as np
from scipy.cluster import hierarchy
from scipy.spatial import distance as sp

EXAMPLES = os.path.join(os.path.dirname(__file__), "..", "..", "examples")


def test_iris_cluster_writes_a_dendrogram_and_a_heatmap(tmp_path):
    outdir = tmp_path / "pictures"
    run = subprocess.run([sys.executable, os.path.join(EXAMPLES, "iris_cluster.py"), str(outdir)],
                         capture_output=True, text=True, check=True)
    for name in ("iris_dendrogram.png", "iris_heatmap.png"):
        data = (outdir / name).read_bytes()
        assert data.startswith(b"\x89PNG\r\n\x1a\n") and len(data) > 10_000, name
    # The clusters it reports are those of SciPy's own pdist on the same data.
    sizes = [int(s) for s in re.search(r"cluster sizes: ([\d, ]+)", run.stdout).group(1).split(",")]
    x = np.loadtxt(os.path.join(EXAMPLES, "iris.csv"), delimiter=",", skiprows=1)
    tree = hierarchy.linkage(sp.pdist(x, "seuclidean"), method="ward")
    expected = np.bincount(hierarchy.fcluster(tree, t=3, criterion="maxclust"))[1:]
    assert sizes == list(expected) and sum(sizes) == 150


def test_iris_cluster_needs_its_directory():
    run = subprocess.run([sys.executable, os.path.join(EXAMPLES, "iris_cluster.py")],
                         capture_output=True, text=True)
    assert run.returncode != 0 and "usage" in run.stderr
