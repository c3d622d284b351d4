#!/usr/bin/env bash
# The builds CI adds to the test command: the thread and pool tests under
# ThreadSanitizer, and the whole suite built with clang, whose outputs must
# have the same bits as g++'s (tools/output_battery.sh on both builds).
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)

cmake -S . -B build-tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPAIRDIST_SANITIZE=thread \
  -DPAIRDIST_BUILD_BENCH=OFF -DPAIRDIST_BUILD_PYTHON=OFF >/dev/null
cmake --build build-tsan -j "$jobs" --target pairdist_library_test pairdist_pool_test
TSAN_OPTIONS=halt_on_error=1 build-tsan/tests/pairdist/pairdist_pool_test
TSAN_OPTIONS=halt_on_error=1 build-tsan/tests/pairdist/pairdist_library_test \
  --gtest_filter='Threads.*:Progress.*:Cancel.*'

CC=clang CXX=clang++ cmake -S . -B build-clang -DCMAKE_BUILD_TYPE=Release -DPAIRDIST_WERROR=ON \
  -DPAIRDIST_BUILD_BENCH=OFF -DPAIRDIST_BUILD_PYTHON=OFF >/dev/null
cmake --build build-clang -j "$jobs"
ctest --test-dir build-clang --output-on-failure -j "$jobs" -E consumer_package
gcc_hash=$(bash tools/output_battery.sh build)
clang_hash=$(bash tools/output_battery.sh build-clang)
if [[ "$gcc_hash" != "$clang_hash" ]]; then
  echo "g++ and clang builds give different output bits: $gcc_hash vs $clang_hash" >&2
  exit 1
fi
echo "g++ and clang outputs agree: $gcc_hash"
bash tools/check_no_fma.sh build-clang
