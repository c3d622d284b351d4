#!/usr/bin/env bash
# Builds the libFuzzer harnesses with clang in build-fuzz/ and runs each for
# SECONDS (default 30) from the seed corpus in fuzz/corpus; fails on a crash.
# New inputs and any crash reproducer stay in the build folder.
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${1:-30}
build=${FUZZ_BUILD_DIR:-build-fuzz}
bash scripts/setup.sh clang libclang-rt-14-dev
cmake -S fuzz -B "$build" -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" -j "$(nproc)"
for harness in npy text gzip zucall_args; do
  found="$build/found/$harness"
  mkdir -p "$found" "$build/crashes"
  echo "fuzzing $harness for ${seconds} s"
  "$build/${harness}_fuzz" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
    -print_final_stats=1 -artifact_prefix="$build/crashes/${harness}-" \
    "$found" "fuzz/corpus/$harness" 2>"$build/$harness.log" || {
    tail -n 60 "$build/$harness.log"
    echo "fuzz: $harness failed; reproducers in $build/crashes" >&2
    exit 1
  }
  grep -E "stat::number_of_executed_units|stat::peak_rss_mb" "$build/$harness.log" || true
done
