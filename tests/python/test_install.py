"""The README's install command: `cmake --install BUILD --component python
--prefix PREFIX` gives a package that imports and computes from PREFIX alone."""
import os
import subprocess
import sys

import pytest

BUILD = os.environ.get("PAIRDIST_BUILD_DIR")
pytestmark = pytest.mark.skipif(BUILD is None, reason="run through ctest (needs the build dir)")


def test_installed_package_imports_from_the_prefix(tmp_path):
    prefix = tmp_path / "prefix"
    subprocess.run([os.environ["PAIRDIST_CMAKE"], "--install", BUILD, "--component", "python",
                    "--prefix", str(prefix)], check=True, capture_output=True)
    site = prefix / os.environ["PAIRDIST_PYTHON_INSTALL_DIR"]
    script = ("import numpy as np, pairdist\n"
              "from scipy.spatial.distance import pdist\n"
              "x = np.random.default_rng(0).standard_normal((20, 3))\n"
              "assert np.array_equal(pairdist.pdist(x), pdist(x))\n"
              "print(pairdist.__file__)\n")
    env = dict(os.environ, PYTHONPATH=str(site))
    run = subprocess.run([sys.executable, "-c", script], env=env, cwd=tmp_path,
                         capture_output=True, text=True, check=True)
    assert run.stdout.strip() == str(site / "pairdist" / "__init__.py")
