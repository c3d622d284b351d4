#!/usr/bin/env bash
# CI's aarch64 job: the tree cross-built for 64-bit ARM with Debian's
# g++-aarch64-linux-gnu (cmake/aarch64-linux-gnu.cmake) and run under qemu-user:
#   - the exactness tests of the kernels (tests/kernels), of every vector path
#     the emulated CPU offers (tests/simd/simd_test, the scalar and NEON paths,
#     on a Cortex-A72: ARMv8.0 with Advanced SIMD and AES and nothing later,
#     so an instruction the baseline lacks stops it; the NEON path's main
#     checks again on qemu's `max` CPU; the SVE and SVE2 paths' exactness
#     tests on `max` at 128, 256, 512 and 2048 bits, the longest of them on
#     one of the two paths at each width), of the module against the kernels
#     (tests/entry) and of the library (tests/pairdist, less the worker pool's
#     own scheduling tests and the thread-count checks, which are the same
#     code on every architecture and run in the x86-64 suite), all on `max`,
#     where the best path is SVE2 at qemu's default width (512 bits);
#   - tools/check_no_fma.sh on the aarch64 binaries;
#   - the command's output battery (tools/output_battery.sh) on `max`, so on
#     the SVE2 path, whose hash must be the x86-64 build's.
# The rest of the suite runs under qemu too (ctest in the cross build), but takes
# longer than CI can give it; the README says how.
# BUILD_DIR (build-aarch64) is the cross build; X86_BUILD_DIR (build, as
# scripts/test.sh leaves it) holds the x86-64 command the hash is compared
# with. Without one there, the command is built for x86-64 in BUILD_DIR-x86.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh g++-aarch64-linux-gnu binutils-aarch64-linux-gnu qemu-user-static ninja-build \
  libc6:arm64 libstdc++6:arm64 libgtest-dev:arm64 zlib1g-dev:arm64 libhwy-dev:arm64
build=${BUILD_DIR:-build-aarch64}
x86_build=${X86_BUILD_DIR:-build}
jobs=$(nproc)

# A new build directory gets Ninja, which builds the targets below side by side
# (the Makefiles build one target after another); an existing one keeps its
# generator.
generator=()
[[ -f $build/CMakeCache.txt ]] || generator=(-G Ninja)
cmake -S . -B "$build" "${generator[@]}" -DCMAKE_TOOLCHAIN_FILE=cmake/aarch64-linux-gnu.cmake \
  -DCMAKE_BUILD_TYPE=Release -DPAIRDIST_WERROR=ON -DPAIRDIST_BUILD_PYTHON=OFF \
  -DPAIRDIST_BUILD_BENCH=OFF >/dev/null
qemu=$(sed -n 's/^PAIRDIST_QEMU_AARCH64:[A-Z]*=//p' "$build/CMakeCache.txt")
if [[ -z $qemu || $qemu == *NOTFOUND ]]; then
  echo "qemu-aarch64 not found (qemu-user-static)" >&2
  exit 1
fi
# As the toolchain file runs every test: the target's loader and libraries from
# the multiarch tree; qemu's most capable CPU unless a run names another.
emulator=("$qemu" -L /)
export QEMU_CPU=max

# Longest first, so that the last to start is a short one.
tests=(pairdist/pairdist_library_test simd/simd_test kernels/kernels_family_test
       pairdist/pairdist_stream_test kernels/kernels_test entry/entry_test
       kernels/kernels_host_test pairdist/pairdist_family_test
       pairdist/pairdist_module_agreement_test)
targets=(pairdist_cli zucall pairdist_module)
for t in "${tests[@]}"; do targets+=("$(basename "$t")"); done
cmake --build "$build" -j "$jobs" --target "${targets[@]}"

# Each run: its name, the emulated CPU, the test and its arguments, and the
# vector paths whose tests must have run in it; longest first: the first two
# tests above with their choices, then the rest whole.
runs=("simd_test|cortex-a72|simd/simd_test||neon"
      "pairdist_library_test|max|pairdist/pairdist_library_test|--gtest_filter=-NaNMarkers.FilledOnThreads*:Threads.EveryThreadCount*|"
      "simd_test-max|max|simd/simd_test|--gtest_filter=IsaSelection.*:*MatchesTheReferenceIn*/neon_*|neon")
# The SVE paths at each width (qemu's vector length in bytes): on both, the
# exactness tests of the range forms, the range splits and the cross forms'
# agreement; on one path a width, SVE and SVE2 in turn, the single sums and
# family policies and two of the four slowest under qemu (the long
# observations, whose panel runs in chunks with the accumulators parked in
# between, the short ranges and the cross forms' two), so that each of those
# runs on both paths at two widths, Mahalanobis (its own walk, in the range
# forms' tests at every width) left out of them. Minkowski has no vector
# form: its tests on a vector path are the scalar kernel's again.
sve_all='*MatchesTheReferenceIn*:*RangeSplits*:*CrossFormsAgree*'
for width in "16 sve *LongObservations*:*CrossFormsMatch*" "32 sve2 *ShortRanges*:*CrossRanges*" \
             "64 sve2 *LongObservations*:*CrossFormsMatch*" "256 sve *ShortRanges*:*CrossRanges*"; do
  read -r bytes path slow <<<"$width"
  IFS=: read -r -a all <<<"$sve_all"
  IFS=: read -r -a slowest <<<"$slow"
  filter="IsaSelection.*:Isa/EveryPath.*/$path"
  for p in sve sve2; do
    for f in "${all[@]}"; do filter+=":$f/${p}_*"; done
  done
  for f in "${slowest[@]}"; do filter+=":$f/${path}_*"; done
  filter+="-*_minkowski"
  for f in "${slowest[@]}"; do filter+=":$f/${path}_mahalanobis"; done
  runs+=("simd_test-sve$((bytes * 8))|max,sve-default-vector-length=$bytes|simd/simd_test|--gtest_filter=$filter|sve sve2")
done
for t in "${tests[@]:2}"; do runs+=("$(basename "$t")|max|$t||"); done

logs=$(mktemp -d)
trap 'rm -rf "$logs"' EXIT
for r in "${runs[@]}"; do
  IFS='|' read -r name cpu t args paths <<<"$r"
  read -r -a argv <<<"$args"
  while (($(jobs -rp | wc -l) >= jobs)); do wait -n || true; done
  (
    rc=0
    QEMU_CPU=$cpu "${emulator[@]}" "$build/tests/$t" "${argv[@]}" >"$logs/$name.log" 2>&1 || rc=$?
    echo "$rc" >"$logs/$name.rc"
  ) &
done
wait

passed=0 failed=0 skipped=0 bad=()
for r in "${runs[@]}"; do
  IFS='|' read -r name cpu t args paths <<<"$r"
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
  # The exactness tests of the run's vector paths must have run there, not
  # been skipped.
  for path in $paths; do
    ran=$(grep -cE "^\[       OK \] .*/${path}(_| )" "$log" || true)
    path_skipped=$(grep -cE "^\[  SKIPPED \] .*/${path}(_| |$)" "$log" || true)
    if ((ran == 0 || path_skipped > 0)); then
      echo "  the $path path did not run on $cpu: $ran passed, $path_skipped skipped" >&2
      bad+=("$name")
    fi
  done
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
