"""How soon a long computation stops after Ctrl-C: for each metric, start
pairdist.pdist (in a child Python) and the pairdist command on a large matrix
with every core, send SIGINT once it has run a second, and time until the
process has exited.

    /usr/bin/python3 bench/cancellation.py BUILD_DIR [ROWS COLS] [METRIC...]
"""
import os
import signal
import subprocess
import sys
import tempfile
import time

import numpy as np

build = sys.argv[1]
rows, cols = (int(sys.argv[2]), int(sys.argv[3])) if len(sys.argv) > 3 else (20000, 512)
command = os.path.join(build, "cli", "pairdist")
env = dict(os.environ, PYTHONPATH=os.path.join(build, "python"))
names = sys.argv[4:] or subprocess.run(
    [sys.executable, "-c", "import pairdist; print(' '.join(pairdist.metric_names()))"],
    env=env, capture_output=True, text=True, check=True).stdout.split()


def stop_after(args, **kw):
    child = subprocess.Popen(args, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, **kw)
    time.sleep(1.0)
    if child.poll() is not None:
        return None  # finished before the signal: too small to tell
    sent = time.monotonic()
    child.send_signal(signal.SIGINT)
    child.wait()
    return time.monotonic() - sent


with tempfile.TemporaryDirectory() as folder:
    x = np.abs(np.random.default_rng(1).standard_normal((rows, cols))) + 0.01
    path = os.path.join(folder, "x.npy")
    np.save(path, x)
    print(f"{rows} x {cols}, {os.cpu_count()} cores; seconds from SIGINT to exit")
    print(f"{'metric':16s} {'python':>8s} {'command':>8s}")
    for name in names:
        extra = ["-p", "3"] if name == "minkowski" else []
        keywords = ", p=3" if name == "minkowski" else ""
        py = stop_after([sys.executable, "-c",
                         f"import numpy as np, pairdist; pairdist.pdist(np.load({path!r}), "
                         f"{name!r}{keywords})"], env=env)
        cli = stop_after([command, path, "-m", name, *extra, "--format", "npy", "-o", os.devnull,
                          "--quiet"])
        fmt = lambda s: "   done" if s is None else f"{s:8.3f}"
        print(f"{name:16s} {fmt(py)} {fmt(cli)}", flush=True)
