#!/usr/bin/env bash
# Builds the consumer project both ways: against BUILD_DIR installed into a
# temporary prefix (find_package), and with SOURCE_DIR as a subdirectory.
# Usage: check.sh SOURCE_DIR BUILD_DIR [CMAKE_CXX_COMPILER]
set -euo pipefail
src=$1
build=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
compiler=()
[[ $# -ge 3 ]] && compiler=(-DCMAKE_CXX_COMPILER="$3")

cmake --install "$build" --prefix "$work/prefix" >/dev/null
cmake -S "$src/tests/consumer" -B "$work/found" -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_PREFIX_PATH="$work/prefix" "${compiler[@]}" >/dev/null
cmake --build "$work/found" >/dev/null
"$work/found/consumer"

cmake -S "$src/tests/consumer" -B "$work/sub" -DCMAKE_BUILD_TYPE=Release \
  -DPAIRDIST_SOURCE_DIR="$src" "${compiler[@]}" >/dev/null
cmake --build "$work/sub" -j "$(nproc)" >/dev/null
"$work/sub/consumer"
