#!/usr/bin/env bash
# Prints one hash over the pairdist command's outputs for a fixed battery: every
# metric, both precisions, condensed and square, several thread counts, on the
# example data and on a generated matrix with zeros, ties and wide magnitudes.
# Two builds (say g++ and clang, or x86-64 and aarch64) that agree print the
# same line.
# Usage: tools/output_battery.sh BUILD_DIR
# EMULATOR, when set, is the command line that runs the build's binary (a
# cross build's, say: EMULATOR="qemu-aarch64-static -L /").
set -euo pipefail
if [[ $# -ne 1 || ! -x "$1/cli/pairdist" ]]; then
  echo "usage: $0 BUILD_DIR (with cli/pairdist built)" >&2
  exit 2
fi
bin=$1/cli/pairdist
read -r -a emulator <<<"${EMULATOR:-}"
root=$(cd "$(dirname "$0")/.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# 97 observations of 13 variables from a fixed linear congruential sequence.
awk 'BEGIN { s = 12345; for (i = 0; i < 97; i++) { line = "";
  for (k = 0; k < 13; k++) { s = (s * 1103515245 + 12345) % 2147483648;
    v = (s % 2001 - 1000) / 37; if (s % 11 == 0) v = 0; if (s % 17 == 0) v = 1e-300 * (s % 5);
    if (s % 23 == 0) v = 1e30 * (s % 3 - 1);
    line = line (k ? "," : "") v } print line } }' > "$work/gen.csv"

metrics=(euclidean seuclidean cityblock minkowski chebychev cosine correlation spearman hamming
         jaccard mahalanobis)
for data in "$root/examples/iris.csv" "$work/gen.csv"; do
  for metric in "${metrics[@]}"; do
    for precision in double single; do
      for threads in 1 3 8; do
        extra=()
        [[ $metric == minkowski ]] && extra=(-p 3.5)
        "${emulator[@]}" "$bin" -m "$metric" --precision "$precision" -j "$threads" "${extra[@]}" \
          "$data"
        "${emulator[@]}" "$bin" -m "$metric" --precision "$precision" -j "$threads" --square \
          "${extra[@]}" "$data"
      done
    done
  done
done | sha256sum | cut -d' ' -f1
