#!/usr/bin/python3
"""The pairdist command against SciPy 1.10's pdist and cdist on the same data.

Bit for bit where SciPy sums in our order: unweighted sqeuclidean, braycurtis
and canberra in double, the seven boolean metrics (exact counts, one
quotient), and weighted euclidean, cityblock, chebyshev and braycurtis;
elsewhere within a relative 1e-13 (double) or 2e-6 (single data, which SciPy
computes in double). cdist is our pdist of the two matrices stacked, its block
of cross pairs. NaN, +-inf and all-zero observations included; the one
convention that differs (jensenshannon of an all-zero observation: ours NaN,
SciPy's pdist +inf) is checked as such. Every name in SciPy's table of
metric names means its metric here, and minkowski at p = 1, 2 and inf is
cityblock, euclidean and chebyshev. When pandas is installed, the CSV files
it writes read as their values, and it reads the command's gzipped CSV.

Run: /usr/bin/python3 scipy_agreement_test.py PATH_TO_PAIRDIST
"""
import os
import subprocess
import sys
import tempfile
import unittest

import numpy as np
from scipy.spatial.distance import cdist, pdist

PAIRDIST = None
BOOLEAN = ["dice", "kulczynski1", "rogerstanimoto", "russellrao", "sokalmichener",
           "sokalsneath", "yule"]
EXACT = {"sqeuclidean", "braycurtis", "canberra", *BOOLEAN}
EXACT_WEIGHTED = {"euclidean", "cityblock", "chebyshev", "braycurtis"}
WEIGHTED = ["minkowski", "euclidean", "sqeuclidean", "cityblock", "chebyshev", "cosine",
            "correlation", "hamming", "jaccard", "braycurtis", "canberra", *BOOLEAN]


def ours(x, metric, w=None, precision=None, extra=()):
    with tempfile.TemporaryDirectory() as d:
        np.save(os.path.join(d, "x.npy"), x)
        args = [PAIRDIST, "-m", metric, "-o", os.path.join(d, "out.npy"), *extra]
        if w is not None:
            with open(os.path.join(d, "w.txt"), "w") as f:
                f.write("\n".join(repr(float(v)) for v in w))
            args += ["-w", os.path.join(d, "w.txt")]
        if precision:
            args += ["--precision", precision]
        r = subprocess.run(args + [os.path.join(d, "x.npy")], capture_output=True, text=True)
        if r.returncode != 0:
            raise AssertionError(f"pairdist -m {metric}: {r.stderr}")
        return np.load(os.path.join(d, "out.npy"))


def ours_cross(a, b, metric, **kw):
    """Cross pairs (i of a, j of b) from the pdist of a and b stacked."""
    d = ours(np.vstack([a, b]), metric, **kw)
    n = len(a) + len(b)
    i = np.arange(len(a))[:, None]
    j = len(a) + np.arange(len(b))[None, :]
    return d[i * n - i * (i + 1) // 2 + (j - i - 1)]


def data_sets(rng):
    real = rng.standard_normal((37, 19))
    integer = rng.integers(-3, 4, (37, 19)).astype(float)
    boolean = rng.choice([0.0, 0.0, 1.0, 1.0, 2.5, -1.0], (37, 19))
    special = real.copy()
    special[3, 4] = np.nan
    special[5, :] = 0
    special[6, :] = 0
    special[7, 2] = np.inf
    special[8, 2] = -np.inf
    special[9, 1] = -0.0
    special[10, 3] = 5e-324
    return {"real": real, "integer": integer, "boolean": boolean, "special": special}


def distributions(rng):
    p = np.abs(rng.standard_normal((31, 13)))
    p[rng.random(p.shape) < 0.2] = 0
    return p


class Agreement(unittest.TestCase):
    def compare(self, got, want, exact, rtol, what):
        if exact:
            same = np.array_equal(got, want, equal_nan=True)
            self.assertTrue(same, f"{what}: {np.count_nonzero(got != want)} values differ")
            return
        np.testing.assert_array_equal(np.isnan(got), np.isnan(want), err_msg=what)
        finite = np.isfinite(want)
        np.testing.assert_array_equal(got[~finite & ~np.isnan(want)],
                                      want[~finite & ~np.isnan(want)], err_msg=what)
        np.testing.assert_allclose(got[finite], want[finite], rtol=rtol, atol=rtol, err_msg=what)

    def test_unweighted_pdist_and_cdist_double(self):
        rng = np.random.default_rng(16)
        metrics = ["sqeuclidean", "braycurtis", "canberra", *BOOLEAN]
        for name, x in data_sets(rng).items():
            for m in metrics:
                what = f"{m} on {name}"
                self.compare(ours(x, m), pdist(x, m), m in EXACT, 1e-13, "pdist " + what)
                a, b = x[:15], x[15:]
                self.compare(ours_cross(a, b, m), cdist(a, b, m), m in EXACT, 1e-13,
                             "cdist " + what)

    def test_weighted_pdist_and_cdist_double(self):
        rng = np.random.default_rng(17)
        w = rng.random(19) * 3
        w[[2, 11]] = 0
        for name, x in data_sets(rng).items():
            if name == "special":
                continue  # weight 0 times inf is NaN on both sides; checked unweighted
            for m in WEIGHTED:
                what = f"weighted {m} on {name}"
                kw = {"p": 3} if m == "minkowski" else {}
                extra = ["-p", "3"] if m == "minkowski" else []
                want = pdist(x, m, w=w, **kw)
                self.compare(ours(x, m, w=w, extra=extra), want, m in EXACT_WEIGHTED, 1e-13,
                             "pdist " + what)
                a, b = x[:15], x[15:]
                self.compare(ours_cross(a, b, m, w=w, extra=extra), cdist(a, b, m, w=w, **kw),
                             m in EXACT_WEIGHTED, 1e-13, "cdist " + what)

    def test_jensenshannon(self):
        rng = np.random.default_rng(18)
        p = distributions(rng)
        self.compare(ours(p, "jensenshannon"), pdist(p, "jensenshannon"), False, 1e-13, "pdist")
        a, b = p[:12], p[12:]
        self.compare(ours_cross(a, b, "jensenshannon"), cdist(a, b, "jensenshannon"), False,
                     1e-13, "cdist")
        # SciPy's pdist takes no base; its function on each pair does.
        from scipy.spatial.distance import jensenshannon
        want = np.array([jensenshannon(p[i], p[j], base=2)
                         for i in range(len(p)) for j in range(i + 1, len(p))])
        self.compare(ours(p, "jensenshannon", extra=["--base", "2"]), want, False, 1e-13, "base 2")
        # A negative coordinate gives +inf on both sides; an all-zero observation
        # gives NaN here and +inf in SciPy's pdist.
        q = p[:5].copy()
        q[1, 0] = -0.5
        q[3, :] = 0
        got, scipy = ours(q, "jensenshannon"), pdist(q, "jensenshannon")
        zero = np.array([3 in (i, j) for i in range(5) for j in range(i + 1, 5)])
        self.assertTrue(np.all(np.isnan(got[zero])) and np.all(np.isposinf(scipy[zero])))
        self.compare(got[~zero], scipy[~zero], False, 1e-13, "negative coordinate")
        self.assertTrue(np.isposinf(got[0]))  # pair (0, 1)

    def test_single_precision(self):
        rng = np.random.default_rng(19)
        for name, x in data_sets(rng).items():
            x32 = x.astype(np.float32)
            for m in ["sqeuclidean", "braycurtis", "canberra", *BOOLEAN]:
                got = ours(x32, m)
                self.assertEqual(got.dtype, np.float32)
                want = pdist(x32.astype(np.float64), m)
                if m in BOOLEAN:  # exact counts: SciPy's quotient rounded once
                    self.compare(got, want.astype(np.float32), True, 0, f"{m} on {name}")
                else:
                    self.compare(got.astype(np.float64), want, False, 2e-6, f"{m} on {name}")

    def test_every_scipy_name_and_minkowskis_special_exponents(self):
        # SciPy's own table of names: each one gives our output for that metric's
        # canonical name, and that output is SciPy's for the name. kulsinski is a
        # metric of its own (deprecated in SciPy 1.10) that pairdist does not have.
        from scipy.spatial.distance import _METRIC_INFOS
        rng = np.random.default_rng(20)
        x = rng.integers(0, 4, (23, 5)).astype(float)
        x[:, 0] += 1  # no all-zero observation: jensenshannon's conventions differ there
        for info in _METRIC_INFOS:
            if info.canonical_name == "kulsinski":
                continue
            kw = {"p": 3} if info.canonical_name == "minkowski" else {}
            extra = ["-p", "3"] if kw else []
            canonical = ours(x, info.canonical_name, extra=extra)
            self.compare(canonical, pdist(x, info.canonical_name, **kw), False, 1e-13,
                         info.canonical_name)
            for name in sorted(info.aka):
                self.assertTrue(np.array_equal(ours(x, name, extra=extra), canonical,
                                               equal_nan=True), name)
        # p = 1, 2 and inf: SciPy's minkowski, and our cityblock, euclidean and
        # chebyshev bit for bit.
        real = rng.standard_normal((23, 5))
        for p, same in [("1", "cityblock"), ("2", "euclidean"), ("inf", "chebyshev")]:
            got = ours(real, "minkowski", extra=["-p", p])
            self.assertTrue(np.array_equal(got, ours(real, same)), f"p = {p}")
            self.compare(got, pdist(real, "minkowski", p=float(p)), False, 1e-13, f"p = {p}")

    def test_all_zero_observations(self):
        x = np.zeros((4, 6))
        x[2, 1] = 1
        for m in ["sqeuclidean", "braycurtis", "canberra", *BOOLEAN]:
            self.compare(ours(x, m), pdist(x, m), True, 0, m)


try:
    import pandas
except ImportError:
    pandas = None


@unittest.skipUnless(pandas, "pandas is not installed")
class PandasFiles(unittest.TestCase):
    """Files as pandas writes them read as their values, and pandas reads the
    gzipped text the command writes."""

    def test_what_pandas_writes_reads_as_its_values(self):
        import csv
        rng = np.random.default_rng(27)
        x = rng.standard_normal((30, 4)) * 10.0 ** rng.integers(-8, 8, (30, 4))
        x[3, 1] = np.nan
        want = ours(x, "sqeuclidean")
        self.assertEqual(len(want), 30 * 29 // 2)
        frame = pandas.DataFrame(x)
        with tempfile.TemporaryDirectory() as d:
            cases = {
                "default header": ({}, []),
                "with its index": ({"index": True}, ["--drop", "1"]),
                "semicolons, decimal commas": ({"sep": ";", "decimal": ","}, ["--decimal", ","]),
                "every field quoted": ({"quoting": csv.QUOTE_ALL}, []),
                "tabs, NaN as NA": ({"sep": "\t", "na_rep": "NA"}, []),
                "gzip": ({"compression": "gzip"}, []),
            }
            for what, (keywords, args) in cases.items():
                with self.subTest(what):
                    keywords.setdefault("index", False)
                    name = os.path.join(d, "x.csv" + (".gz" if "compression" in keywords else ""))
                    frame.to_csv(name, **keywords)
                    out = os.path.join(d, "out.npy")
                    r = subprocess.run([PAIRDIST, "-m", "sqeuclidean", "-o", out, *args, name],
                                       capture_output=True, text=True)
                    self.assertEqual(r.returncode, 0, r.stderr)
                    self.assertTrue(np.array_equal(np.load(out), want, equal_nan=True))
            # The command's gzipped CSV as pandas reads it back.
            square = os.path.join(d, "square.csv.gz")
            subprocess.run([PAIRDIST, "--square", "-o", square, os.path.join(d, "x.csv")],
                           check=True)
            got = pandas.read_csv(square, header=None, float_precision="round_trip")
            got = got.to_numpy()
            self.assertTrue(np.array_equal(got, ours(x, "euclidean", extra=["--square"]),
                                           equal_nan=True))


if __name__ == "__main__":
    PAIRDIST = sys.argv.pop(1)
    unittest.main(verbosity=1, warnings="ignore")  # SciPy's 0/0 warnings
