#!/usr/bin/env bash
# Proves what ships from a build directory holds no fused multiply-add (every
# product is rounded before its addition) and that vector registers are used
# only where the CPU was checked first.
# x86-64: ymm/zmm instructions only inside the run-time-selected vector paths,
# Highway's kernels::hwy_path::N_AVX2 and N_AVX3 targets, and no zmm or mask
# register in the AVX2 one.
# aarch64 (a cross build, disassembled with aarch64-linux-gnu-objdump from
# binutils-aarch64-linux-gnu): NEON is part of the baseline, so only SVE's
# scalable and predicate registers are confined, to Highway's
# kernels::hwy_path::N_SVE* targets (their functions and the local entities
# of those, _ZZN: the walk's lambdas); and no instruction of the cryptographic
# extensions (AES, SHA, SM3/SM4, SHA3, 128-bit PMULL, SVE2's AES and 128-bit
# PMULLB/PMULLT) anywhere: the NEON path's unit is compiled with +crypto and
# SVE2's with +sve2-aes for Highway's sake, but they are chosen on Advanced
# SIMD and SVE2 alone.
# Each file is disassembled with the objdump for its ELF machine; OBJDUMP
# overrides that choice. A file that cannot be disassembled stops the check.
# Usage: tools/check_no_fma.sh BUILD_DIR
#   (exit 0 clean, 1 findings, 2 usage or a file that cannot be checked)
set -euo pipefail

if [[ $# -ne 1 || ! -d "$1" ]]; then
  echo "usage: $0 BUILD_DIR" >&2
  exit 2
fi
build=$1
command -v readelf >/dev/null || { echo "readelf not found (binutils)" >&2; exit 2; }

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

# The ELF machine of a file (of an archive's first member), as readelf names it.
machine() {
  readelf -h "$1" 2>/dev/null | awk -F: '!m && /^ *Machine:/ { m = $2; sub(/^ +/, "", m) } END { print m }'
}

# x86-64. FMA3 (vfmadd132pd ...), FMA4 (vfmaddpd), the add/sub-alternating
# forms and their scalar variants, in any width.
# Matched against the mnemonic alone.
x86_fma_re='^(v?f(n?m(add|sub)|maddsub|msubadd)(132|213|231)?[ps][sdh]|v4fn?madd[ps]s)$'
# A path's functions, const members (_ZNK) included, and the local entities
# of its functions (_ZZ: the
# lambdas of the metric forms it is given) are compiled under its attributes.
x86_check='
  avx2 = fn ~ /^_ZZ?N[KVRO]*7kernels8hwy_path6N_AVX2/
  avx512 = fn ~ /^_ZZ?N[KVRO]*7kernels8hwy_path(6N_AVX3|9N_AVX3_DL)/
  if (!avx2 && !avx512 && insn ~ /%[yz]mm/) { flag("vector register outside the ISA paths, in " fn ": " insn); next }
  if (avx2 && insn ~ /%zmm|%k[0-7]/) { flag("AVX-512 in the AVX2 path, " fn ": " insn) }'

# aarch64. Scalar fmadd, fmsub, fnmadd, fnmsub; NEON's fmla and fmls (and the
# widening fmlal/fmlsl); SVE's fmad, fmsb, fnmad, fnmsb, fnmla, fnmls and
# SVE2's fmlalb/fmlalt; the BF16 forms; and the reciprocal steps frecps and
# frsqrts, which fuse too.
arm_fma_re='^(fn?madd|fn?msub|fn?ml[as]|fn?mad|fn?msb|fml[as]l2?|fml[as]l[bt]|bfml[as]|bfmlal[bt]|frecps|frsqrts)$'
# SVE: a scalable (z) or predicate (p) register among the operands, or one of
# the instructions that read the vector length into general registers.
arm_check='
  ops = insn; sub(/^[^ \t]+[ \t]*/, "", ops); sub(/[ \t]*(\/\/|<).*$/, "", ops)
  sve = ops ~ /(^|[ ,{\[])[zp][0-9]+([.\/,}\] ]|$)/ ||
        word[1] ~ /^(rdvl|addvl|addpl|cnt[bhwd]|(inc|dec)[bhwd]|[su]q(inc|dec)[bhwd]|setffr)$/
  # The unwinder of libgcc reads the vector length only while unwinding a frame
  # that uses SVE.
  unwinder = fn ~ /^(execute_stack_op|uw_[a-z_0-9]+|_Unwind_[A-Za-z_]+)$/ && word[1] ~ /^(cnt[bhwd]|rdvl)$/
  if (sve && !unwinder && fn !~ /^_ZZ?N[KVRO]*7kernels8hwy_path[0-9]+N_SVE/) { flag("SVE outside the SVE paths, in " fn ": " insn) }
  if (word[1] ~ /^(aes(e|d|mc|imc)|sha(1|256|512)[a-z0-9]*|sm[34][a-z0-9]*|eor3|rax1|xar|bcax)$/ ||
      (word[1] ~ /^pmull2?$/ && ops ~ /\.1q/) || (word[1] ~ /^pmull[bt]$/ && ops ~ /\.q/)) {
    flag("cryptographic extension in " fn ": " insn)
  }'

status=0
for f in "${files[@]}"; do
  arch=$(machine "$f")
  case $arch in
    *X86-64*) objdump=${OBJDUMP:-objdump}; fma=$x86_fma_re; extra=$x86_check ;;
    AArch64)  objdump=${OBJDUMP:-aarch64-linux-gnu-objdump}; fma=$arm_fma_re; extra=$arm_check ;;
    *) echo "$f: no check for ELF machine '${arch:-unknown}'" >&2; exit 2 ;;
  esac
  if ! command -v "$objdump" >/dev/null; then
    echo "$objdump not found: cannot disassemble $f ($arch)" >&2
    exit 2
  fi
  if ! dump=$("$objdump" -d --no-show-raw-insn "$f" 2>&1); then
    echo "$objdump cannot disassemble $f ($arch):" >&2
    grep -i -m3 "objdump" <<<"$dump" >&2 || true
    exit 2
  fi
  report=$(awk -v fma="$fma" '
    function flag(s) { if (++found <= 20) print s }
    /^[0-9a-f]+ <.*>:$/ { fn = $2; gsub(/[<>:]/, "", fn); next }
    /^ *[0-9a-f]+:\t/ {
      ++count
      insn = $0; sub(/^ *[0-9a-f]+:\t/, "", insn)
      split(insn, word, /[ \t]+/)
      if (word[1] ~ fma) { flag("FMA in " fn ": " insn); next }
      '"$extra"'
    }
    END {
      if (count == 0) print "no instruction disassembled"
      if (found > 20) print "... and " (found - 20) " more"
    }' <<<"$dump")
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
