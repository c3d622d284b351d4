#!/usr/bin/env bash
# Proves what ships from a build directory holds no fused multiply-add (every
# product is rounded before its addition) and that vector registers are used
# only where the CPU was checked first: ymm/zmm instructions only inside the
# run-time-selected vector paths, Highway's kernels::hwy_path::N_AVX2 and
# N_AVX3 targets, and no zmm or mask register in the AVX2 one.
# Usage: tools/check_no_fma.sh BUILD_DIR      (exit 0 clean, 1 findings, 2 usage)
set -euo pipefail

if [[ $# -ne 1 || ! -d "$1" ]]; then
  echo "usage: $0 BUILD_DIR" >&2
  exit 2
fi
build=$1
command -v objdump >/dev/null || { echo "objdump not found (binutils)" >&2; exit 2; }

files=()
for f in entry/pairdist_module.so host/libzuhost.so cli/pairdist zucall/zucall; do
  if [[ -f "$build/$f" ]]; then
    files+=("$build/$f")
  else
    echo "missing shipped file: $build/$f" >&2
    exit 1
  fi
done
# The Python extension, in builds that have it.
while IFS= read -r ext; do files+=("$ext"); done < <(
  find "$build/python" -name '_core*.so' 2>/dev/null | sort)
# The project's static libraries (not those of tests, benchmarks or fetched deps).
while IFS= read -r lib; do files+=("$lib"); done < <(
  find "$build" -name '*.a' -not -path '*/CMakeFiles/*' -not -path "$build/tests/*" \
    -not -path "$build/bench/*" -not -path '*/_deps/*' | sort)

# FMA3 (vfmadd132pd ...), FMA4 (vfmaddpd), the add/sub-alternating forms and
# their scalar variants, in any width.
# Matched against the mnemonic alone.
fma_re='^(v?f(n?m(add|sub)|maddsub|msubadd)(132|213|231)?[ps][sdh]|v4fn?madd[ps]s)$'

status=0
for f in "${files[@]}"; do
  dump=$(objdump -d --no-show-raw-insn "$f")
  report=$(awk -v fma="$fma_re" -v file="$f" '
    /^[0-9a-f]+ <.*>:$/ { fn = $2; gsub(/[<>:]/, "", fn); next }
    /^ *[0-9a-f]+:\t/ {
      insn = $0; sub(/^ *[0-9a-f]+:\t/, "", insn)
      split(insn, word, /[ \t]+/)
      if (word[1] ~ fma) { print "FMA in " fn ": " insn; next }
      avx2 = fn ~ /^_ZN7kernels8hwy_path6N_AVX2/
      avx512 = fn ~ /^_ZN7kernels8hwy_path(6N_AVX3|9N_AVX3_DL)/
      if (!avx2 && !avx512 && insn ~ /%[yz]mm/) { print "vector register outside the ISA paths, in " fn ": " insn; next }
      if (avx2 && insn ~ /%zmm|%k[0-7]/) { print "AVX-512 in the AVX2 path, " fn ": " insn }
    }' <<<"$dump" | head -20)
  if [[ -n "$report" ]]; then
    echo "$f:"
    echo "$report" | sed 's/^/  /'
    status=1
  fi
done

if [[ $status -eq 0 ]]; then
  echo "no fused multiply-add and no stray vector code in ${#files[@]} files:"
  printf '  %s\n' "${files[@]}"
fi
exit $status
