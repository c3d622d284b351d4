#!/usr/bin/env bash
# Builds the consumer project both ways: against BUILD_DIR installed into a
# temporary prefix (find_package), and with SOURCE_DIR as a subdirectory,
# which must build the library alone.
# Usage: check.sh SOURCE_DIR BUILD_DIR [CMAKE_CXX_COMPILER]
# A cross build passes CMAKE_TOOLCHAIN_FILE (read by CMake itself) and EMULATOR,
# the command line that runs the consumer, in the environment.
set -euo pipefail
src=$1
build=$2
read -r -a emulator <<<"${EMULATOR:-}"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
compiler=()
[[ $# -ge 3 ]] && compiler=(-DCMAKE_CXX_COMPILER="$3")

cmake --install "$build" --prefix "$work/prefix" >/dev/null
cmake -S "$src/tests/consumer" -B "$work/found" -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_PREFIX_PATH="$work/prefix" "${compiler[@]}" >/dev/null
cmake --build "$work/found" >/dev/null
"${emulator[@]}" "$work/found/consumer"

cmake -S "$src/tests/consumer" -B "$work/sub" -DCMAKE_BUILD_TYPE=Release \
  -DPAIRDIST_SOURCE_DIR="$src" "${compiler[@]}" >/dev/null
cmake --build "$work/sub" -j "$(nproc)" >/dev/null
"${emulator[@]}" "$work/sub/consumer"
# A subdirectory builds the library (with its kernels) and nothing else: no
# command, module, host, zucall or Python extension.
built=$(cd "$work/sub" && find . -name CMakeFiles -prune -o -type f \
          \( -name '*.a' -o -name '*.so*' -o -perm -u+x \) -print | sort | tr '\n' ' ')
expected="./consumer ./pairdist/kernels/libkernels.a ./pairdist/pairdist/libpairdist.a "
if [[ "$built" != "$expected" ]]; then
  echo "check.sh: add_subdirectory built $built, not only $expected" >&2
  exit 1
fi
