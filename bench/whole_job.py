#!/usr/bin/python3
"""Times whole pairdist processes (start, read, compute, write, exit) against
SciPy's in-process np.load + pdist + np.save of the same job, in one run.

Run with Debian's /usr/bin/python3 (numpy, scipy) after building the command:

    /usr/bin/python3 bench/whole_job.py --build build [--big]

Cases: (2000, 32) and (2000, 256) double, euclidean, cityblock and cosine,
.npy and text output to a file, on one thread and on every core, beside a
floor no whole process can beat: starting /bin/true plus an in-process np.save
of the same distances over the same existing file (for text, a write of the
same text's bytes). Each time is
the best of --repeat runs; SciPy's pdist has no threads, so both rows compare
with the same SciPy time. Every output is checked against SciPy's distances
(approximately: SciPy rounds differently) once per case.

--big adds the (100000, 4) euclidean stream as .npy into a pipe (`--format npy
| wc -c`, about 40 GB) and into a FIFO named OUT.npy given to -o, with the
command's peak resident memory from /usr/bin/time -v and the byte count against
header + 8 x npairs, and the same job cut to 30000 observations written to a
file (3.6 GB; the script checks the free space first). --big-only runs just
these.
"""
import argparse
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time

import numpy as np
from scipy.spatial.distance import pdist

SIZES = [(2000, 32), (2000, 256)]
METRICS = ["euclidean", "cityblock", "cosine"]


def cpu_name():
    with open("/proc/cpuinfo") as f:
        for line in f:
            if line.startswith("model name"):
                return line.split(":", 1)[1].strip()
    return "unknown"


def best(fn, repeat):
    times = []
    for _ in range(repeat):
        t0 = time.perf_counter()
        fn()
        times.append(time.perf_counter() - t0)
    return min(times)


def run_command(cmd):
    subprocess.run(cmd, check=True, stdout=subprocess.DEVNULL)


def write_bytes(path, data):
    with open(path, "wb") as f:
        f.write(data)


def scipy_job(src, dst, metric):
    x = np.load(src)
    np.save(dst, pdist(x, metric))


def check(path, expected, text):
    got = np.loadtxt(path) if text else np.load(path)
    if got.shape != expected.shape or not np.allclose(got, expected, rtol=1e-12, atol=1e-12):
        sys.exit(f"{path}: the output does not match SciPy's distances")


def small_jobs(binary, work, repeat, cores):
    rows = []
    rng = np.random.default_rng(1)
    t_spawn = best(lambda: run_command(["/bin/true"]), repeat)
    for nobs, nvars in SIZES:
        src = os.path.join(work, f"x{nobs}x{nvars}.npy")
        np.save(src, rng.standard_normal((nobs, nvars)))
        for metric in METRICS:
            ref = os.path.join(work, "scipy.npy")
            t_scipy = best(lambda: scipy_job(src, ref, metric), repeat)
            expected = np.load(ref)
            # The floor of any whole process writing this output: starting a
            # process that does nothing, plus np.save of the finished distances
            # over an existing file of the same name (what SciPy's run writes).
            floor_out = os.path.join(work, "floor.npy")
            np.save(floor_out, expected)
            t_save = best(lambda: np.save(floor_out, expected), repeat)
            row = {"case": f"{metric} {nobs}x{nvars}", "scipy": t_scipy, "floor": t_spawn + t_save}
            for threads in (1, cores):
                for kind in ("npy", "txt"):
                    out = os.path.join(work, f"out.{kind}")
                    cmd = [binary, "-m", metric, "-j", str(threads), src, "-o", out]
                    row[(kind, threads)] = best(lambda: run_command(cmd), repeat)
                    check(out, expected, kind == "txt")
            # The same floor for the text: its bytes written over an existing
            # file of the same name.
            with open(os.path.join(work, "out.txt"), "rb") as f:
                text = f.read()
            floor_txt = os.path.join(work, "floor.txt")
            write_bytes(floor_txt, text)
            row["floor_txt"] = t_spawn + best(lambda: write_bytes(floor_txt, text), repeat)
            rows.append(row)
    return rows


def print_small(rows, cores):
    print(f"| case | SciPy load+pdist+save | floor: start + np.save | npy, 1 thread "
          f"| npy, {cores} threads | text floor | text, 1 thread | text, {cores} threads "
          f"| text/npy, {cores} threads (floors) |")
    print("|---|---|---|---|---|---|---|---|---|")
    for r in rows:
        s = r["scipy"]
        cells = [f"{r['case']}", f"{s * 1e3:.1f} ms", f"{r['floor'] * 1e3:.1f} ms ({s / r['floor']:.1f}x)"]
        for key in (("npy", 1), ("npy", cores), "floor_txt", ("txt", 1), ("txt", cores)):
            cells.append(f"{r[key] * 1e3:.1f} ms ({s / r[key]:.1f}x)")
        cells.append(f"{r[('txt', cores)] / r[('npy', cores)]:.2f} "
                     f"({r['floor_txt'] / r['floor']:.2f})")
        print("| " + " | ".join(cells) + " |")


def timed_peak(cmd, stdout):
    """Runs cmd under /usr/bin/time -v; returns (seconds, peak RSS in MiB)."""
    t0 = time.perf_counter()
    proc = subprocess.run(["/usr/bin/time", "-v"] + cmd, stdout=stdout, stderr=subprocess.PIPE,
                          text=True, check=True)
    seconds = time.perf_counter() - t0
    peak = re.search(r"Maximum resident set size \(kbytes\): (\d+)", proc.stderr)
    return seconds, int(peak.group(1)) / 1024


def npy_header_size(shape):
    """Bytes of a version 1.0 header for float64 of this shape, padded to 64."""
    dims = ", ".join(str(d) for d in shape) + ("," if len(shape) == 1 else "")
    text = "{'descr': '<f8', 'fortran_order': False, 'shape': (" + dims + "), }"
    return (10 + len(text) + 1 + 63) // 64 * 64


def big_jobs(binary, work, cores):
    rng = np.random.default_rng(2)
    nobs = 100000
    src = os.path.join(work, "big.npy")
    np.save(src, rng.standard_normal((nobs, 4)))
    npairs = nobs * (nobs - 1) // 2
    # The pipe: the command's peak memory, the byte count wc sees.
    with tempfile.TemporaryFile(mode="w+") as count:
        cmd = ["/usr/bin/time", "-v", binary, "-j", str(cores), "--format", "npy", src]
        t0 = time.perf_counter()
        p1 = subprocess.Popen(cmd, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        p2 = subprocess.Popen(["wc", "-c"], stdin=p1.stdout, stdout=count)
        p1.stdout.close()
        err = p1.communicate()[1].decode()
        p2.wait()
        seconds = time.perf_counter() - t0
        if p1.returncode != 0:
            sys.exit("the pipe run failed: " + err)
        count.seek(0)
        got = int(count.read().split()[0])
    peak = int(re.search(r"Maximum resident set size \(kbytes\): (\d+)", err).group(1)) / 1024
    expected_bytes = npy_header_size((npairs,)) + 8 * npairs
    print(f"- (100000, 4) euclidean, .npy into a pipe to `wc -c`, {cores} threads: "
          f"{got:,} bytes (header + 8 x npairs = {expected_bytes:,}: "
          f"{'equal' if got == expected_bytes else 'DIFFERENT'}), {seconds:.1f} s "
          f"({got / seconds / 1e9:.2f} GB/s), peak resident {peak:.0f} MiB")
    # A FIFO named OUT.npy given to -o: written directly, never replaced.
    fifo = os.path.join(work, "OUT.npy")
    os.mkfifo(fifo)
    with tempfile.TemporaryFile(mode="w+") as count:
        reader = subprocess.Popen(f"wc -c < '{fifo}'", shell=True, stdout=count)
        seconds, peak = timed_peak([binary, "-j", str(cores), src, "-o", fifo], subprocess.DEVNULL)
        reader.wait()
        count.seek(0)
        got = int(count.read().split()[0])
    os.remove(fifo)
    print(f"- the same into a FIFO named OUT.npy given to -o: {got:,} bytes "
          f"({'equal' if got == expected_bytes else 'DIFFERENT'}), {seconds:.1f} s, "
          f"peak resident {peak:.0f} MiB")
    # A file: a smaller job, after checking the space.
    nfile = 30000
    fpairs = nfile * (nfile - 1) // 2
    need = 8 * fpairs + (1 << 30)
    if shutil.disk_usage(work).free < 4 * need:
        print(f"- file run skipped: less than {4 * need / 1e9:.0f} GB free in {work}")
        return
    fsrc = os.path.join(work, "file.npy")
    np.save(fsrc, rng.standard_normal((nfile, 4)))
    out = os.path.join(work, "file-out.npy")
    seconds, peak = timed_peak([binary, "-j", str(cores), fsrc, "-o", out], subprocess.DEVNULL)
    size = os.path.getsize(out)
    ok = size == npy_header_size((fpairs,)) + 8 * fpairs
    os.remove(out)
    print(f"- (30000, 4) euclidean, .npy to a file, {cores} threads: {size:,} bytes "
          f"({'header + 8 x npairs' if ok else 'WRONG SIZE'}), {seconds:.1f} s, "
          f"peak resident {peak:.0f} MiB")


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--build", default="build")
    ap.add_argument("--repeat", type=int, default=7)
    ap.add_argument("--big", action="store_true")
    ap.add_argument("--big-only", action="store_true", help="only the --big runs")
    args = ap.parse_args()
    binary = os.path.abspath(os.path.join(args.build, "cli", "pairdist"))
    cores = len(os.sched_getaffinity(0))
    print(f"CPU: {cpu_name()}, {cores} cores available; numpy {np.__version__}")
    with tempfile.TemporaryDirectory(prefix="pairdist-whole-", dir="/tmp") as work:
        if not args.big_only:
            print_small(small_jobs(binary, work, args.repeat, cores), cores)
        if args.big or args.big_only:
            big_jobs(binary, work, cores)


if __name__ == "__main__":
    main()
