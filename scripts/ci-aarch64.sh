#!/usr/bin/env bash
# CI's aarch64 job: the tree cross-built for 64-bit ARM with Debian's
# g++-aarch64-linux-gnu (cmake/aarch64-linux-gnu.cmake) and run under qemu-user:
#   - the exactness tests of the kernels (tests/kernels), of every vector path
#     the emulated CPU offers (tests/simd/simd_test), of the module against the
#     kernels (tests/entry) and of the library (tests/pairdist, less the worker
#     pool's own scheduling tests);
#   - tools/check_no_fma.sh on the aarch64 binaries;
#   - the command's output battery (tools/output_battery.sh), whose hash must
#     be the x86-64 build's.
# The rest of the suite runs under qemu too (ctest in the cross build), but takes
# longer than CI can give it; the README says how.
# BUILD_DIR (build-aarch64) is the cross build; X86_BUILD_DIR (build, as
# scripts/test.sh leaves it) holds the x86-64 command the hash is compared
# with. Without one there, the command is built for x86-64 in BUILD_DIR-x86.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh g++-aarch64-linux-gnu binutils-aarch64-linux-gnu qemu-user-static \
  libc6:arm64 libstdc++6:arm64 libgtest-dev:arm64 zlib1g-dev:arm64 libhwy-dev:arm64
build=${BUILD_DIR:-build-aarch64}
x86_build=${X86_BUILD_DIR:-build}
jobs=$(nproc)

cmake -S . -B "$build" -DCMAKE_TOOLCHAIN_FILE=cmake/aarch64-linux-gnu.cmake \
  -DCMAKE_BUILD_TYPE=Release -DPAIRDIST_WERROR=ON -DPAIRDIST_BUILD_PYTHON=OFF \
  -DPAIRDIST_BUILD_BENCH=OFF >/dev/null
qemu=$(sed -n 's/^PAIRDIST_QEMU_AARCH64:[A-Z]*=//p' "$build/CMakeCache.txt")
if [[ -z $qemu || $qemu == *NOTFOUND ]]; then
  echo "qemu-aarch64 not found (qemu-user-static)" >&2
  exit 1
fi
# As the toolchain file runs every test: the target's loader and libraries from
# the multiarch tree.
emulator=("$qemu" -L /)

# Longest first, so that the last to start is a short one.
tests=(pairdist/pairdist_library_test simd/simd_test kernels/kernels_family_test
       pairdist/pairdist_stream_test kernels/kernels_test entry/entry_test
       kernels/kernels_host_test pairdist/pairdist_family_test
       pairdist/pairdist_module_agreement_test)
targets=(pairdist_cli zucall pairdist_module)
for t in "${tests[@]}"; do targets+=("$(basename "$t")"); done
cmake --build "$build" -j "$jobs" --target "${targets[@]}"

logs=$(mktemp -d)
trap 'rm -rf "$logs"' EXIT
for t in "${tests[@]}"; do
  while (($(jobs -rp | wc -l) >= jobs)); do wait -n || true; done
  name=$(basename "$t")
  (
    rc=0
    "${emulator[@]}" "$build/tests/$t" >"$logs/$name.log" 2>&1 || rc=$?
    echo "$rc" >"$logs/$name.rc"
  ) &
done
wait

passed=0 failed=0 skipped=0 bad=()
for t in "${tests[@]}"; do
  name=$(basename "$t")
  log=$logs/$name.log
  p=$(sed -n 's/^\[  PASSED  \] \([0-9]*\) tests\?\..*/\1/p' "$log" | tail -1)
  f=$(sed -n 's/^\[  FAILED  \] \([0-9]*\) tests\?, listed below:.*/\1/p' "$log" | tail -1)
  s=$(sed -n 's/^\[  SKIPPED \] \([0-9]*\) tests\?, listed below:.*/\1/p' "$log" | tail -1)
  passed=$((passed + ${p:-0})) failed=$((failed + ${f:-0})) skipped=$((skipped + ${s:-0}))
  rc=$(cat "$logs/$name.rc")
  echo "$name: ${p:-0} passed, ${f:-0} failed, ${s:-0} skipped (exit $rc)"
  if [[ $rc != 0 || -z $p ]]; then
    bad+=("$name")
    grep -E '^\[  FAILED  \]|Failure$|^qemu' "$log" | head -40 | sed 's/^/  /'
    tail -5 "$log" | sed 's/^/  /'
  fi
done

status=0
((${#bad[@]})) && status=1
bash tools/check_no_fma.sh "$build" || status=1

if [[ ! -x $x86_build/cli/pairdist ]]; then
  x86_build=$build-x86
  cmake -S . -B "$x86_build" -DCMAKE_BUILD_TYPE=Release -DPAIRDIST_BUILD_TESTS=OFF \
    -DPAIRDIST_BUILD_BENCH=OFF -DPAIRDIST_BUILD_PYTHON=OFF -DPAIRDIST_BUILD_MODULE=OFF >/dev/null
  cmake --build "$x86_build" -j "$jobs" --target pairdist_cli
fi
x86_hash=$(bash tools/output_battery.sh "$x86_build")
arm_hash=$(EMULATOR="${emulator[*]}" bash tools/output_battery.sh "$build")
if [[ $arm_hash == "$x86_hash" ]]; then
  echo "aarch64 and x86-64 outputs agree: $arm_hash"
else
  echo "aarch64 and x86-64 builds give different output bits: $arm_hash vs $x86_hash" >&2
  status=1
fi

echo "aarch64: $passed passed, $failed failed, $skipped skipped"
exit $status
