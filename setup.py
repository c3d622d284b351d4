"""setuptools' side of `pip install --no-build-isolation .` and `pip wheel`.

The package is what the project's CMake build makes of python/: the extension
pairdist._core, the modules, the type stubs and _version.py. build_ext
configures a build of that alone (no command, module or tests), builds it and
installs the CMake component "python" into setuptools' build folder, from which
the wheel is made. Options for that CMake configure go in the environment
variable CMAKE_ARGS (for instance -DPAIRDIST_VECTOR_PATHS=OFF); CMAKE is the
cmake to run. The version is project(VERSION) in CMakeLists.txt.
"""
import os
import re
import shlex
import shutil
import subprocess
import sys
from pathlib import Path

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext

ROOT = Path(__file__).resolve().parent
# setuptools' own build folder, apart from build/, the CMake build the README's
# commands use.
BUILD_BASE = "build-python"


def project_version():
    text = (ROOT / "CMakeLists.txt").read_text(encoding="utf-8")
    match = re.search(r"project\(\s*pairdist\s+VERSION\s+([0-9]+(?:\.[0-9]+)*)", text)
    if match is None:
        raise RuntimeError("CMakeLists.txt: no project(pairdist VERSION ...) to read the version from")
    return match.group(1)


class CMakeBuild(build_ext):
    """Builds pairdist._core, and the package around it, with CMake."""

    def run(self):
        # In place, setuptools would copy the extension into ./pairdist, the C++
        # library's folder, which is not the Python package (python/pairdist).
        if self.inplace or getattr(self, "editable_mode", False):
            raise RuntimeError(
                "pairdist is not built in place (pip install -e, build_ext --inplace): "
                "install it with `pip install --no-build-isolation .`, or use the CMake "
                "build's package with PYTHONPATH=build/python")
        super().run()

    def build_extension(self, ext):
        cmake = os.environ.get("CMAKE", "cmake")
        build_dir = Path(self.build_temp).resolve() / "cmake"
        # The folder holding the package in the wheel: pairdist/_core... lies in it.
        site = Path(self.get_ext_fullpath(ext.name)).resolve().parent.parent
        configure = [
            cmake, "-S", str(ROOT), "-B", str(build_dir),
            "-DCMAKE_BUILD_TYPE=Release",
            f"-DPython3_EXECUTABLE={sys.executable}",
            "-DPAIRDIST_BUILD_PYTHON=ON", "-DPAIRDIST_PYTHON_REQUIRED=ON",
            "-DPAIRDIST_BUILD_TESTS=OFF", "-DPAIRDIST_BUILD_BENCH=OFF",
            "-DPAIRDIST_BUILD_CLI=OFF", "-DPAIRDIST_BUILD_MODULE=OFF",
            "-DPAIRDIST_INSTALL=OFF", "-DPAIRDIST_PYTHON_METADATA=OFF",
            "-DPAIRDIST_PYTHON_INSTALL_DIR=.",
        ] + shlex.split(os.environ.get("CMAKE_ARGS", ""))
        # CMAKE_BUILD_PARALLEL_LEVEL, when set, is cmake's to read; else every core.
        jobs = [] if os.environ.get("CMAKE_BUILD_PARALLEL_LEVEL") else [
            "-j", str(self.parallel or os.cpu_count() or 1)]
        subprocess.run(configure, check=True)
        subprocess.run([cmake, "--build", str(build_dir), "--target", "pairdist_python"] + jobs,
                       check=True)
        # What an earlier build left there (a module since removed) stays out.
        shutil.rmtree(site / "pairdist", ignore_errors=True)
        subprocess.run([cmake, "--install", str(build_dir), "--component", "python",
                        "--prefix", str(site)], check=True)


# egg_info writes into BUILD_BASE, which it expects to find.
build_base = str(ROOT / BUILD_BASE)
os.makedirs(build_base, exist_ok=True)
setup(
    version=project_version(),
    # No pure-Python package of setuptools' own: CMake installs the whole of
    # pairdist/ (modules, stubs, py.typed, _version.py) beside the extension.
    packages=[],
    ext_modules=[Extension("pairdist._core", sources=[])],
    cmdclass={"build_ext": CMakeBuild},
    options={"build": {"build_base": build_base}, "egg_info": {"egg_base": build_base}},
    zip_safe=False,
)
