# A user's script as a type checker reads it against the installed package:
# every line without a mark must pass, every line marked "# error" must be
# reported (tests/install/check_typing.sh compares the two sets of lines).
from typing import Callable, List, Tuple

import numpy as np
from numpy.typing import NDArray

import pairdist

x = np.random.default_rng(0).standard_normal((6, 3))
version: str = pairdist.__version__
names: List[str] = pairdist.metric_names()
cores: int = pairdist.available_cores()

d: NDArray[np.floating] = pairdist.pdist(x, "minkowski", p=3, threads=2, dtype=np.float32)
c = pairdist.cdist(x, x[:2], "seuclidean", V=np.ones(3), progress=lambda done, total: None)
square = pairdist.squareform(d, force="tomatrix")
dist, index = pairdist.knn(x, 2, "mahalanobis", Y=x, VI=np.eye(3))
first: NDArray[np.int64] = index
i, j, within = pairdist.radius(x, 1.5, w=np.ones(3))
# A function as the metric takes its own keywords.
f = pairdist.pdist(x, lambda u, v, scale: float(scale * abs(u - v).sum()), scale=2.0)
weighted: Callable[..., NDArray[np.floating]] = pairdist.cdist

pairdist.pdist(x, "minkowski", q=3)  # error
pairdist.knn(x, "2")  # error
pairdist.radius(x, 1.0, "euclidean", None)  # error
wrong: Tuple[int, int] = pairdist.knn(x, 1)  # error
label: str = pairdist.available_cores()  # error
pairdist.pdist(x, threads="all")  # error
pairdist.no_such_function(x)  # error
