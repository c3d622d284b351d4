#!/usr/bin/env python3
"""Turns a pairdist_bench JSON report into the Markdown tables of BENCHMARKS.md.

    build/bench/pairdist_bench --benchmark_min_time=0.3 \\
        --benchmark_out=bench.json --benchmark_out_format=json
    python3 bench/tables.py bench.json

Rates are the benchmark's updates/s counter in G updates/s (the median of
repeated runs, with --benchmark_repetitions); host outputs are bytes written
per second. Several reports may be given; later ones replace earlier cases.
"""
import json
import re
import sys

SIZES = ["2000x4", "2000x32", "2000x256", "1000x1024"]
METRICS = ["euclidean", "seuclidean", "cityblock", "minkowski", "cosine", "hamming",
           "jaccard", "chebychev", "mahalanobis"]


def load(path):
    with open(path) as f:
        report = json.load(f)
    rates = {}
    for b in report["benchmarks"]:
        if b.get("error_occurred"):
            continue
        if b.get("run_type") == "aggregate":
            if b.get("aggregate_name") != "median":
                continue
            name = b["run_name"]  # repeated runs: their median
        elif b.get("repetitions", 1) > 1:
            continue
        else:
            name = b["name"]
        name = re.sub(r"/real_time$", "", name)
        if "updates/s" in b:
            rates[name] = b["updates/s"] / 1e9
        elif "bytes/s" in b:
            rates[name] = b["bytes/s"] / 1e9
    return report, rates


def cell(rates, name, digits=2):
    value = rates.get(name)
    return "—" if value is None else f"{value:.{digits}f}"


def kernel_table(rates, isa):
    print(f"| metric | nobs x nvars | scalar double | {isa} double | lib 1t double "
          f"| scalar single | {isa} single | lib 1t single |")
    print("|---|---|---|---|---|---|---|---|")
    for m in METRICS:
        for s in SIZES:
            row = []
            for p in ("double", "single"):
                row += [cell(rates, f"kernel/{p}/{m}/scalar/{s}"),
                        cell(rates, f"kernel/{p}/{m}/{isa}/{s}"),
                        cell(rates, f"library/{p}/{m}/{s}/threads:1")]
            if all(c == "—" for c in row):
                continue
            print(f"| {m} | {s} | " + " | ".join(row) + " |")


def cores_table(rates):
    cores = sorted({int(n.split("threads:")[1]) for n in rates if "threads:" in n} - {1})
    if not cores:
        return
    n = cores[-1]
    print(f"| metric | lib 1 thread double | lib {n} threads double | speed-up "
          f"| lib 1 thread single | lib {n} threads single | speed-up |")
    print("|---|---|---|---|---|---|---|")
    for m in METRICS:
        row = []
        for p in ("double", "single"):
            one = rates.get(f"library/{p}/{m}/2000x256/threads:1")
            all_ = rates.get(f"library/{p}/{m}/2000x256/threads:{n}")
            if one is None or all_ is None:
                row += ["—", "—", "—"]
            else:
                row += [f"{one:.2f}", f"{all_:.2f}", f"{all_ / one:.1f}x"]
        print(f"| {m} | " + " | ".join(row) + " |")


def host_table(rates):
    print("| output | host | calloc | new |")
    print("|---|---|---|---|")
    for count, label in ((2097152, "16 MiB (2^21 doubles; 2000 observations)"),
                         (16777216, "128 MiB (2^24 doubles)"),
                         (134217728, "1 GiB (2^27 doubles)")):
        row = [cell(rates, f"{kind}/{count}") for kind in ("hostOutput", "callocOutput", "newOutput")]
        print(f"| {label} | " + " | ".join(f"{c} GB/s" for c in row) + " |")


def main():
    rates = {}
    for path in sys.argv[1:]:
        report, more = load(path)
        rates.update(more)
    isa = "avx512" if any("/avx512/" in n for n in rates) else "avx2"
    print(f"<!-- {report['context'].get('date', '')}, {report['context'].get('num_cpus', '?')} cpus -->")
    print("\n## Kernels per path and the library, one thread (G updates/s)\n")
    kernel_table(rates, isa)
    print("\n## All cores (2000 x 256, G updates/s)\n")
    cores_table(rates)
    print("\n## Host outputs\n")
    host_table(rates)


if __name__ == "__main__":
    main()
