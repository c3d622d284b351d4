#!/usr/bin/env bash
# pairdist installed the ways the README gives, each checked as a user would
# find it (the CMake package's two routes are the suite's consumer_package test,
# tests/consumer/check.sh):
#   - the Debian package: built by cpack in build-package/, its control fields
#     and contents list checked, extracted with dpkg-deb -x and run from there
#     (the command, zucall with the module, the Python package, the CMake
#     package for tests/consumer), and installed and removed with dpkg in a
#     temporary root, which it must leave as it found it;
#   - pip install --no-build-isolation . from a copy of the source tree into a
#     temporary virtual environment on the system's site packages: pip show,
#     importlib.metadata, pairdist.__version__, the results, the type stubs
#     (tests/install/check_typing.sh), pip uninstall;
#   - pip wheel from the same copy, installed into a second environment once
#     the copy and its build are gone.
# Every face reports the version CMake read from project(VERSION).
set -euo pipefail
cd "$(dirname "$0")/.."
src=$(pwd)
jobs=$(nproc)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
python=/usr/bin/python3  # Debian's interpreter, which has NumPy

bash scripts/setup.sh

fail() {
  echo "ci-install: $*" >&2
  exit 1
}
same() {  # same WHAT GOT WANTED
  [[ "$2" == "$3" ]] || fail "$1 is '$2', not '$3'"
}

# A computation checked against SciPy from a given interpreter and package
# location: the package must be the one installed there, of the project's version.
check_python() {  # check_python PYTHON EXPECTED_DIR [PYTHONPATH]
  (cd "$work" && PYTHONPATH=${3:-} "$1" - "$2" "$version" <<'EOF'
import importlib.metadata
import os
import sys

import numpy as np
from scipy.spatial.distance import cdist, pdist

import pairdist
import pairdist.dask

where, version = sys.argv[1:]
assert os.path.dirname(pairdist.__file__) == os.path.join(where, "pairdist"), pairdist.__file__
assert pairdist.__version__ == version, pairdist.__version__
assert importlib.metadata.version("pairdist") == version, importlib.metadata.version("pairdist")
rng = np.random.default_rng(28)
x, y = rng.standard_normal((60, 5)), rng.standard_normal((7, 5))
for metric in ("euclidean", "cityblock", "chebychev", "sqeuclidean"):
    assert np.array_equal(pairdist.pdist(x, metric), pdist(x, metric)), metric
    assert np.array_equal(pairdist.cdist(x, y, metric), cdist(x, y, metric)), metric
EOF
  ) || fail "the Python package at $2 does not compute as installed"
}

# ---- the Debian package ----------------------------------------------------
cmake -S . -B build-package -DCMAKE_BUILD_TYPE=Release -DPAIRDIST_WERROR=ON \
  -DCMAKE_INSTALL_PREFIX=/usr -DPAIRDIST_BUILD_TESTS=OFF -DPAIRDIST_BUILD_BENCH=OFF >/dev/null
cmake --build build-package -j "$jobs"
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' build-package/CMakeCache.txt)
[[ -n "$version" ]] || fail "no project version in build-package/CMakeCache.txt"
rm -f build-package/*.deb
(cd build-package && cpack -G DEB)
deb=$(ls build-package/*.deb)
arch=$(dpkg --print-architecture)
same "the package file" "$deb" "build-package/pairdist_${version}_${arch}.deb"
same "the package's name" "$(dpkg-deb -f "$deb" Package)" pairdist
same "the package's version" "$(dpkg-deb -f "$deb" Version)" "$version"
depends=$(dpkg-deb -f "$deb" Depends)
for dep in python3-numpy "python3 (>= " libc6 libstdc++6 zlib1g; do
  [[ "$depends" == *"$dep"* ]] || fail "Depends ($depends) lacks $dep"
done
# Only the bytecode cleanup runs at install or removal: no script touches the
# system beyond the package's files (the temporary root below relies on it).
same "the control members" "$(dpkg-deb --ctrl-tarfile "$deb" | tar -t | sort | tr '\n' ' ')" \
  "./control ./md5sums ./prerm "

triplet=$(dpkg-architecture -qDEB_HOST_MULTIARCH)
lib=./usr/lib/$triplet
site=./usr/lib/python3/dist-packages
dpkg-deb -c "$deb" | awk '{print $NF}' | sort > "$work/contents"
for path in ./usr/bin/pairdist ./usr/bin/zucall ./usr/include/pairdist/pairdist.h \
  "$lib/libpairdist.a" "$lib/libkernels.a" "$lib/cmake/pairdist/pairdistConfig.cmake" \
  "$lib/cmake/pairdist/pairdistConfigVersion.cmake" "$lib/cmake/pairdist/pairdistTargets.cmake" \
  "$lib/pairdist/pairdist_module.so" "$lib/pairdist/libzuhost.so" \
  "$site/pairdist/__init__.py" "$site/pairdist/__init__.pyi" "$site/pairdist/py.typed" \
  "$site/pairdist/_core.pyi" "$site/pairdist/_version.py" "$site/pairdist/dask.py" \
  "$site/pairdist-$version.dist-info/METADATA"; do
  grep -qxF "$path" "$work/contents" || fail "the package lacks $path"
done
grep -qx "$site/pairdist/_core\.cpython-.*\.so" "$work/contents" || fail "the package lacks _core"
# Nothing outside /usr's bin, include, lib and share; the only headers are the
# library's public one(s); no shared library in the linker's own folders.
outside=$(grep -vE '^\./$|^\./usr/$|^\./usr/(bin|include|lib|share)/' "$work/contents" || true)
[[ -z "$outside" ]] || fail "files outside /usr/{bin,include,lib,share}: $outside"
headers=$(grep -E '^\./usr/include/.+[^/]$' "$work/contents" | grep -vE '^\./usr/include/pairdist/[^/]+\.h$' || true)
[[ -z "$headers" ]] || fail "headers other than pairdist/*.h: $headers"
public_so=$(grep -E "^(\./usr/lib|$lib)/[^/]+\.so" "$work/contents" || true)
[[ -z "$public_so" ]] || fail "shared libraries in the linker's path: $public_so"

# Extracted, not installed: every program runs from where it lies.
root=$work/deb
dpkg-deb -x "$deb" "$root"
same "pairdist --version" "$("$root/usr/bin/pairdist" --version)" "pairdist $version"
same "zucall --version" "$("$root/usr/bin/zucall" --version)" "zucall $version"
same "the CMake package's version" \
  "$(sed -n 's/^set(PACKAGE_VERSION "\(.*\)")$/\1/p' "$root/$lib/cmake/pairdist/pairdistConfigVersion.cmake")" \
  "$version"
"$python" - "$work" <<'EOF'
import sys
import numpy as np
rng = np.random.default_rng(5)
np.save(f"{sys.argv[1]}/x.npy", rng.standard_normal((30, 4)))
EOF
"$root/usr/bin/pairdist" -m cityblock -o "$work/command.npy" "$work/x.npy"
"$root/usr/bin/zucall" -o "$work/module.npy" "$root/$lib/pairdist/pairdist_module.so" \
  "$work/x.npy" str:cityblock
"$python" - "$work" <<'EOF' || fail "the packaged command or module computes wrongly"
import sys
import numpy as np
from scipy.spatial.distance import pdist
w = sys.argv[1]
want = pdist(np.load(f"{w}/x.npy"), "cityblock")
assert np.array_equal(np.load(f"{w}/command.npy"), want)
assert np.array_equal(np.load(f"{w}/module.npy").ravel(), want)
EOF
check_python "$python" "$root/usr/lib/python3/dist-packages" "$root/usr/lib/python3/dist-packages"
cmake -S tests/consumer -B "$work/deb-consumer" -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_PREFIX_PATH="$root/usr" >/dev/null
cmake --build "$work/deb-consumer" >/dev/null
"$work/deb-consumer/consumer"

# dpkg -i and dpkg -r in a temporary root: the package, imported by root (which
# writes bytecode beside it), removed, leaves nothing but dpkg's own records.
fake=$work/root
mkdir -p "$fake/var/lib/dpkg/info" "$fake/var/lib/dpkg/updates" "$fake/var/lib/dpkg/triggers"
touch "$fake/var/lib/dpkg/status"
dpkg_fake=(dpkg --root="$fake" --log="$work/dpkg.log" --force-script-chrootless)
"${dpkg_fake[@]}" --force-depends -i "$deb" >/dev/null 2>&1 || fail "dpkg -i into $fake failed"
same "dpkg's installed version" "$(dpkg-query --root="$fake" -W -f='${Version}' pairdist)" "$version"
(cd "$work" && env -u PYTHONDONTWRITEBYTECODE PYTHONPATH="$fake/usr/lib/python3/dist-packages" \
  "$python" -c "import pairdist, pairdist.dask")
[[ -d "$fake/usr/lib/python3/dist-packages/pairdist/__pycache__" ]] || fail "no bytecode was written"
"${dpkg_fake[@]}" -r pairdist >/dev/null
left=$(cd "$fake" && find . -mindepth 1 -not -path './var' -not -path './var/lib' \
         -not -path './var/lib/dpkg' -not -path './var/lib/dpkg/*')
[[ -z "$left" ]] || fail "dpkg -r left behind: $left"
echo "ci-install: the Debian package $deb checked"

# ---- pip -----------------------------------------------------------------------
# A copy of the sources (no build folders, no .git): pip builds in it, and the
# wheel is then tried with the copy and its build gone.
mkdir "$work/src"
tar -C "$src" --exclude='./build*' --exclude=./.git -cf - . | tar -C "$work/src" -xf -
export PIP_NO_INDEX=1 PIP_DISABLE_PIP_VERSION_CHECK=1  # offline: nothing may need an index
"$python" -m venv --system-site-packages "$work/venv"
venv_python=$work/venv/bin/python
venv_site=$("$venv_python" -c 'import sysconfig; print(sysconfig.get_paths()["platlib"])')
(cd "$work/src" && "$work/venv/bin/pip" install --no-build-isolation .)
(cd "$work" && "$work/venv/bin/pip" show pairdist) > "$work/show"
same "pip show's version" "$(sed -n 's/^Version: //p' "$work/show")" "$version"
same "pip show's location" "$(sed -n 's/^Location: //p' "$work/show")" "$venv_site"
(cd "$work" && "$work/venv/bin/pip" list --format=freeze) > "$work/list"
grep -qxF "pairdist==$version" "$work/list" || fail "pip list does not show pairdist==$version"
check_python "$venv_python" "$venv_site"
bash tests/install/check_typing.sh "$venv_python"
(cd "$work" && "$work/venv/bin/pip" uninstall -y pairdist)
(cd "$work" && "$venv_python" -c "import pairdist" 2>/dev/null) && fail "pairdist imports after pip uninstall"
left=$(find "$venv_site" -maxdepth 1 -iname 'pairdist*')
[[ -z "$left" ]] || fail "pip uninstall left $left"

(cd "$work/src" && "$work/venv/bin/pip" wheel --no-build-isolation --no-deps -w "$work/wheels" .)
wheel=$(ls "$work"/wheels/*.whl)
tag=$("$venv_python" -c 'import sys, sysconfig; print(f"cp{sys.version_info[0]}{sys.version_info[1]}", sysconfig.get_platform().replace("-", "_").replace(".", "_"))')
read -r abi platform <<< "$tag"
same "the wheel" "$(basename "$wheel")" "pairdist-$version-$abi-$abi-$platform.whl"
rm -rf "$work/src"
"$python" -m venv --system-site-packages "$work/venv2"
(cd "$work" && "$work/venv2/bin/pip" install "$wheel")
venv2_site=$("$work/venv2/bin/python" -c 'import sysconfig; print(sysconfig.get_paths()["platlib"])')
if readelf -d "$venv2_site"/pairdist/_core.*.so | grep -qE 'RPATH|RUNPATH'; then
  fail "the wheel's extension has a run path: $(readelf -d "$venv2_site"/pairdist/_core.*.so | grep PATH)"
fi
check_python "$work/venv2/bin/python" "$venv2_site"
echo "ci-install: pip install, pip uninstall and the wheel ($(basename "$wheel")) checked"
