#!/usr/bin/env bash
# What CI adds to the two test suites: the thread and pool tests under
# ThreadSanitizer, and the check that the g++ build (build/) and the clang one
# (build-sanitize/, under AddressSanitizer) give the same output bits on a
# fixed battery (tools/output_battery.sh).
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)

cmake -S . -B build-tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPAIRDIST_SANITIZE=thread \
  -DPAIRDIST_BUILD_BENCH=OFF -DPAIRDIST_BUILD_PYTHON=OFF -DPAIRDIST_VECTOR_PATHS=OFF >/dev/null
cmake --build build-tsan -j "$jobs" --target pairdist_library_test pairdist_pool_test
TSAN_OPTIONS=halt_on_error=1 build-tsan/tests/pairdist/pairdist_pool_test
TSAN_OPTIONS=halt_on_error=1 build-tsan/tests/pairdist/pairdist_library_test \
  --gtest_filter='Threads.*:Progress.*:Cancel.*'

gcc_hash=$(bash tools/output_battery.sh build)
clang_hash=$(bash tools/output_battery.sh build-sanitize)
if [[ "$gcc_hash" != "$clang_hash" ]]; then
  echo "g++ and clang builds give different output bits: $gcc_hash vs $clang_hash" >&2
  exit 1
fi
echo "g++ and clang outputs agree: $gcc_hash"
