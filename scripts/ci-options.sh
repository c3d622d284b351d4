#!/usr/bin/env bash
# Every build option builds and runs: the scalar path alone (vector paths off),
# with its exactness tests, the library's and the command's; and the library
# as a parent project takes it, without the command, without the module and
# its host, without the Python package. The option builds leave the vector
# paths out too, since the suite builds those already; each is its own
# configure in a temporary folder.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
common=(-DCMAKE_BUILD_TYPE=Release -DPAIRDIST_WERROR=ON -DPAIRDIST_BUILD_BENCH=OFF)

echo "== vector paths off"
cmake -S . -B "$work/scalar" "${common[@]}" -DPAIRDIST_VECTOR_PATHS=OFF \
  -DPAIRDIST_BUILD_PYTHON=OFF >/dev/null
cmake --build "$work/scalar" -j "$jobs" --target simd_test kernels_test pairdist_library_test \
  pairdist_cli_test >/dev/null
"$work/scalar/tests/simd/simd_test" --gtest_brief=1
"$work/scalar/tests/kernels/kernels_test" --gtest_brief=1
"$work/scalar/tests/pairdist/pairdist_library_test" --gtest_brief=1
"$work/scalar/tests/cli/pairdist_cli_test" --gtest_brief=1

for option in CLI MODULE PYTHON; do
  echo "== PAIRDIST_BUILD_$option off"
  cmake -S . -B "$work/$option" "${common[@]}" -DPAIRDIST_VECTOR_PATHS=OFF \
    -DPAIRDIST_BUILD_TESTS=OFF "-DPAIRDIST_BUILD_$option=OFF" >/dev/null
  cmake --build "$work/$option" -j "$jobs" >/dev/null
done
# What each build leaves out is really left out.
[[ ! -e "$work/CLI/cli/pairdist" ]]
[[ -x "$work/MODULE/cli/pairdist" && -z "$(find "$work/MODULE" -name 'libzuhost*' -o -name zucall -type f)" ]]
[[ -z "$(find "$work/PYTHON" -name '_core*.so')" ]]
echo "every build option builds"
