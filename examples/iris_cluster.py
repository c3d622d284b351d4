#!/usr/bin/python3
"""Hierarchical clustering of the iris flowers: pairdist.pdist gives the
condensed distances, SciPy's linkage takes them as they are, and matplotlib
draws a dendrogram and the distance matrix in leaf order as PNG files.

    PYTHONPATH=build/python /usr/bin/python3 examples/iris_cluster.py OUTDIR
"""
import os
import sys

import matplotlib

matplotlib.use("Agg")  # files only, no display needed
import matplotlib.pyplot as plt  # noqa: E402
import numpy as np  # noqa: E402
from scipy.cluster import hierarchy  # noqa: E402

import pairdist  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))


def main(outdir):
    os.makedirs(outdir, exist_ok=True)
    x = np.loadtxt(os.path.join(HERE, "iris.csv"), delimiter=",", skiprows=1)
    # Standardised Euclidean: each measurement divided by its standard deviation,
    # so petal and sepal sizes weigh alike.
    d = pairdist.pdist(x, "seuclidean")
    tree = hierarchy.linkage(d, method="ward")
    clusters = hierarchy.fcluster(tree, t=3, criterion="maxclust")

    fig, ax = plt.subplots(figsize=(12, 5))
    leaves = hierarchy.dendrogram(tree, ax=ax, no_labels=True, color_threshold=tree[-2, 2])
    ax.set_title("Iris flowers, Ward linkage on standardised Euclidean distances")
    ax.set_ylabel("distance")
    dendrogram_png = os.path.join(outdir, "iris_dendrogram.png")
    fig.savefig(dendrogram_png, dpi=100, bbox_inches="tight")
    plt.close(fig)

    order = leaves["leaves"]
    square = pairdist.squareform(d)[np.ix_(order, order)]
    fig, ax = plt.subplots(figsize=(6, 5))
    image = ax.imshow(square, cmap="viridis")
    fig.colorbar(image, ax=ax, label="distance")
    ax.set_title("Distances, flowers in dendrogram order")
    heatmap_png = os.path.join(outdir, "iris_heatmap.png")
    fig.savefig(heatmap_png, dpi=100, bbox_inches="tight")
    plt.close(fig)

    sizes = np.bincount(clusters)[1:]
    print(f"{x.shape[0]} flowers, {d.size} distances; cluster sizes: "
          f"{', '.join(str(s) for s in sizes)}")
    print(f"wrote {dendrogram_png}")
    print(f"wrote {heatmap_png}")


if __name__ == "__main__":
    if len(sys.argv) != 2:
        sys.exit("usage: iris_cluster.py OUTDIR")
    main(sys.argv[1])
