#!/usr/bin/env bash
# Builds the pairdist command and prints the Euclidean distances of the example
# data; extra arguments go to the command (e.g. -m cityblock).
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh >&2
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release >&2
cmake --build build -j "$(nproc)" --target pairdist_cli >&2
build/cli/pairdist "$@" examples/iris.csv
