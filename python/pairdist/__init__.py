"""pairdist: exact pairwise distances with SciPy's interface.

``from pairdist import pdist, cdist, squareform`` in place of SciPy's import
gives the same calls and, within the tolerances stated in pdist's docstring,
the same results, computed on every core with the GIL released; every result
is reproducible bit for bit whatever the thread count or CPU.
"""
from ._distance import cdist, metric_names, pdist, squareform
from ._core import available_cores
from ._neighbours import knn, radius

__all__ = ["pdist", "cdist", "squareform", "metric_names", "available_cores", "knn", "radius"]
from ._version import __version__  # written by CMake from project(VERSION)
