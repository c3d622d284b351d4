#!/usr/bin/env python3
"""The table of pairdist_hwy_bench's JSON output: best of the repetitions per case
(ms per call, and G updates/s), our kits' paths beside the Highway targets."""
import json
import sys
from collections import defaultdict


def main(path):
    runs = json.load(open(path))["benchmarks"]
    best = {}
    rate = {}
    for r in runs:
        if r.get("run_type") != "iteration":
            continue
        name = r["run_name"].removesuffix("/real_time")
        t = r["real_time"]  # ms
        if name not in best or t < best[name]:
            best[name] = t
            rate[name] = r["updates/s"] / 1e9
    rows = defaultdict(dict)
    paths = []
    for name, t in best.items():
        precision, metric, size, p = name.split("/")
        rows[(precision, metric, size)][p] = (t, rate[name])
        if p not in paths:
            paths.append(p)
    order = ["avx512", "hwy-AVX3", "avx2", "hwy-AVX2", "hwy-SSE4"]
    paths = [p for p in order if p in paths] + [p for p in paths if p not in order]
    print("| precision | metric | nobs x nvars | " + " | ".join(paths) +
          " | AVX3/avx512 | AVX2/avx2 |")
    print("|---" * (3 + len(paths) + 2) + "|")
    for (precision, metric, size), cells in sorted(rows.items(), key=lambda kv: (
            kv[0][0], int(kv[0][2].split("x")[1]), kv[0][1])):
        out = [precision, metric, size]
        for p in paths:
            out.append("%.2f ms (%.1f)" % cells[p] if p in cells else "—")
        for ours, theirs in (("avx512", "hwy-AVX3"), ("avx2", "hwy-AVX2")):
            if ours in cells and theirs in cells:
                out.append("%.2f" % (cells[theirs][0] / cells[ours][0]))
            else:
                out.append("—")
        print("| " + " | ".join(out) + " |")


if __name__ == "__main__":
    main(sys.argv[1])
