"""pairdist.dask on a cluster of separate hosts: a scheduler, four workers and the client, each
in a network namespace of its own made here, joined by veth pairs to a bridge in a namespace
of its own (so their traffic goes nowhere else), talking over TCP as hosts would, every link
delayed by vde_switch and wirefilter where they are installed. pdist, cdist, knn and radius
computed there carry the single-machine bits; a worker killed in the middle of a long
computation costs only time: its tasks run again elsewhere, the result has the same bits and
the store is whole, with nothing half-written left in it.

Run as a script, the file is the client: ``drive`` (the whole interface) and ``lose`` (the
long computation that loses a worker) write their results for the test to compare.
"""
import json
import os
import secrets
import shutil
import signal
import subprocess
import sys
import time

import numpy as np

PYTHON = sys.executable
HERE = os.path.abspath(__file__)
WORKERS = 4
THREADS = 2
DELAY_MS = 1  # each way on each host's link: 4 ms between two hosts and back
SUBNET = "198.18.0"  # the benchmarking range; it exists only inside these namespaces
PORT = 8786
# The long computation: 18 M jensenshannon distances of 64 variables (two logarithms per
# variable), about 2 s of 8 threads, in 450 parts.
LOST_ROWS, LOST_VARS = 6000, 64


def points(n, nvars, seed):
    rng = np.random.default_rng(seed)
    centres = rng.uniform(-5, 5, size=(6, nvars))
    return np.abs(centres[rng.integers(0, 6, size=n)] + rng.standard_normal((n, nvars)))


# ---- the client, run in its own namespace -------------------------------------------------

def _client(address):
    from distributed import Client

    client = Client(address, timeout=60)
    client.wait_for_workers(WORKERS, timeout=60)
    return client


def _save(folder, **arrays):
    for name, a in arrays.items():
        np.save(os.path.join(folder, name + ".npy"), np.asarray(a))


def drive(address, folder):
    """Every function of pairdist.dask on data spread over the four workers."""
    import dask
    import dask.array as da
    from distributed import get_task_stream

    import pairdist.dask as pdd

    client = _client(address)
    x = points(1200, 8, 1)
    X = client.persist(da.from_array(x, chunks=(250, 8)))
    with get_task_stream(client) as stream:
        results = dask.compute(
            pdd.pdist(X, "euclidean"), pdd.pdist(X, "seuclidean"),
            pdd.cdist(X[:300], X[300:], "cityblock"),
            *pdd.knn(X, 7, "cosine"), *pdd.knn(X[:300], 7, Y=X[300:]),
            *pdd.radius(X, 2.5))
        pdd.condensed(X, os.path.join(folder, "d.npy"), "chebychev", chunk_size=50_000)
        pdd.condensed(X, os.path.join(folder, "d.zarr"), "chebychev", chunk_size=50_000)
    names = ["pdist", "pdist_seuclidean", "cdist", "knn_d", "knn_i", "knny_d", "knny_i",
             "radius_i", "radius_j", "radius_d"]
    _save(folder, **dict(zip(names, results)))
    hosts = sorted({t["worker"].split("//")[1].rsplit(":", 1)[0] for t in stream.data})
    with open(os.path.join(folder, "run.json"), "w") as f:
        json.dump({"task hosts": hosts}, f)
    client.close()


def lose(address, folder):
    """A condensed vector written to zarr by many slow tasks; prints how far it got once a
    third of them are done, so that the test kills a worker then, and records what the
    scheduler saw."""
    import threading

    import dask.array as da

    import pairdist.dask as pdd

    client = _client(address)
    x = points(LOST_ROWS, LOST_VARS, 2)
    X = da.from_array(x, chunks=(500, LOST_VARS))
    parts = -(-(LOST_ROWS * (LOST_ROWS - 1) // 2) // 40_000)
    failure = []

    def run():
        try:
            pdd.condensed(X, os.path.join(folder, "lost.zarr"), "jensenshannon",
                          chunk_size=40_000)
        except BaseException as e:  # noqa: BLE001 - reported to the test
            failure.append(repr(e))

    def written(dask_scheduler):
        return sum(1 for key, ts in dask_scheduler.tasks.items()
                   if "pairdist-condensed" in str(key) and ts.state == "memory")

    thread = threading.Thread(target=run)
    thread.start()
    done = 0
    while thread.is_alive() and done < parts // 3:
        done = client.run_on_scheduler(written)
        time.sleep(0.02)
    print(f"DONE {done} OF {parts}", flush=True)
    thread.join()
    with open(os.path.join(folder, "run.json"), "w") as f:
        json.dump({"failure": failure, "parts": parts, "done at the kill": done,
                   "workers at the end": len(client.scheduler_info()["workers"])}, f)
    client.close()


if __name__ == "__main__":
    {"drive": drive, "lose": lose}[sys.argv[1]](*sys.argv[2:])
    sys.exit(0)


# ---- the test hosts ---------------------------------------------------------------------

import pytest  # noqa: E402  (the script above needs none of these)
import zarr  # noqa: E402

import pairdist  # noqa: E402


def _ip(*args):
    run = subprocess.run(["ip", *args], capture_output=True, text=True)
    if run.returncode != 0:
        raise RuntimeError(f"ip {' '.join(args)}: {run.stderr.strip()}")


class Hosts:
    """Namespaces h0 (scheduler), h1..h4 (workers), h5 (the client) and sw (the bridge), named
    with a random token; each host's veth goes to the bridge, through a vde hub and a
    wirefilter that delays it where those are installed."""

    def __init__(self, folder):
        self.token = secrets.token_hex(3)
        self.folder = folder
        self.namespaces = []
        self.processes = []  # (name, Popen), ended in reverse order
        self.delay = bool(shutil.which("vde_switch") and shutil.which("wirefilter"))

    def ns(self, i):
        return f"pdt{self.token}{'sw' if i is None else 'h' + str(i)}"

    def link(self, kind, i=""):
        return f"p{self.token}{kind}{i}"  # at most 15 characters

    def address(self, i):
        return f"{SUBNET}.{i + 1}"

    def start(self, nhosts):
        sw = self.ns(None)
        for i in [None] + list(range(nhosts)):
            _ip("netns", "add", self.ns(i))
            self.namespaces.append(self.ns(i))
            _ip("-n", self.ns(i), "link", "set", "lo", "up")
        bridge = self.link("br")
        _ip("-n", sw, "link", "add", bridge, "type", "bridge")
        _ip("-n", sw, "link", "set", bridge, "up")
        for i in range(nhosts):
            host, port = self.link("e", i), self.link("s", i)
            _ip("-n", sw, "link", "add", port, "type", "veth", "peer", "name", host, "netns",
                self.ns(i))
            _ip("-n", self.ns(i), "addr", "add", self.address(i) + "/24", "dev", host)
            _ip("-n", self.ns(i), "link", "set", host, "up")
            if self.delay:
                self._delayed(i, port, bridge)
            else:
                _ip("-n", sw, "link", "set", port, "master", bridge)
            _ip("-n", sw, "link", "set", port, "up")

    def _delayed(self, i, port, bridge):
        """port -> its own bridge with tap a -> vde hub -> wirefilter -> tap b -> the bridge."""
        sw = self.ns(None)
        own, a, b = self.link("q", i), self.link("a", i), self.link("b", i)
        _ip("-n", sw, "link", "add", own, "type", "bridge")
        for tap in (a, b):
            _ip("-n", sw, "tuntap", "add", "dev", tap, "mode", "tap")
        _ip("-n", sw, "link", "set", port, "master", own)
        _ip("-n", sw, "link", "set", a, "master", own)
        _ip("-n", sw, "link", "set", b, "master", bridge)
        for dev in (own, a, b):
            _ip("-n", sw, "link", "set", dev, "up")
        sock = os.path.join(self.folder, f"vde{i}")
        # Both read commands on standard input: a pipe never written keeps them waiting.
        self.spawn(f"vde{i}", None, ["vde_switch", "--hub", "--tap", a, "--sock", sock])
        for _ in range(500):
            if os.path.exists(os.path.join(sock, "ctl")):
                break
            time.sleep(0.01)
        self.spawn(f"wirefilter{i}", None, ["wirefilter", "-v", f"{sock}:tap://{b}", "-d",
                                            str(DELAY_MS)])

    def spawn(self, name, host, command, **kwargs):
        ns = self.ns(host)
        log = open(os.path.join(self.folder, name + ".log"), "wb")
        p = subprocess.Popen(["ip", "netns", "exec", ns] + command, stdin=subprocess.PIPE,
                             stdout=kwargs.pop("stdout", log), stderr=log,
                             start_new_session=True, **kwargs)
        self.processes.append((name, p))
        return p

    def stop(self):
        for _, p in reversed(self.processes):
            if p.poll() is None:
                p.terminate()
        for _, p in reversed(self.processes):
            try:
                p.wait(timeout=10)
            except subprocess.TimeoutExpired:
                p.kill()
                p.wait()
        for ns in reversed(self.namespaces):  # its links go with it
            subprocess.run(["ip", "netns", "del", ns], capture_output=True)


def _can_make_namespaces():
    if not sys.platform.startswith("linux"):
        return "network namespaces are Linux's"
    if shutil.which("ip") is None:
        return "no ip command (iproute2)"
    name = f"pdtprobe{secrets.token_hex(3)}"
    run = subprocess.run(["ip", "netns", "add", name], capture_output=True, text=True)
    if run.returncode != 0:
        return f"cannot make a network namespace (needs CAP_NET_ADMIN): {run.stderr.strip()}"
    subprocess.run(["ip", "netns", "del", name], capture_output=True)
    return None


def _wait_for_port(hosts, a, b):
    """Until host b's scheduler accepts connections from host a (60 s at most)."""
    code = ("import socket, time\nfor _ in range(600):\n    try:\n"
            f"        socket.create_connection(('{hosts.address(b)}', {PORT}), 5).close()\n"
            "        break\n    except OSError:\n        time.sleep(0.1)\n"
            "else:\n    raise SystemExit('no scheduler')\n")
    out = subprocess.run(["ip", "netns", "exec", hosts.ns(a), PYTHON, "-c", code],
                         capture_output=True, text=True, timeout=90)
    assert out.returncode == 0, out.stderr + open(os.path.join(hosts.folder,
                                                               "scheduler.log")).read()


def _round_trip(hosts, a, b):
    """Seconds for a TCP connection from host a to the scheduler on host b (best of 20)."""
    code = ("import socket, sys, time\nbest = 1\nfor _ in range(20):\n"
            "    t = time.perf_counter()\n"
            f"    socket.create_connection(('{hosts.address(b)}', {PORT}), 5).close()\n"
            "    best = min(best, time.perf_counter() - t)\nprint(best)\n")
    out = subprocess.run(["ip", "netns", "exec", hosts.ns(a), PYTHON, "-c", code],
                         capture_output=True, text=True, timeout=60)
    assert out.returncode == 0, out.stderr
    return float(out.stdout)


@pytest.fixture(scope="module")
def cluster(tmp_path_factory):
    why = _can_make_namespaces()
    if why:
        pytest.skip(why)
    folder = str(tmp_path_factory.mktemp("hosts"))
    hosts = Hosts(folder)
    try:
        hosts.start(WORKERS + 2)
        scheduler = f"tcp://{hosts.address(0)}:{PORT}"
        hosts.spawn("scheduler", 0, [PYTHON, "-m", "distributed.cli.dask_scheduler", "--host",
                                     hosts.address(0), "--port", str(PORT), "--no-dashboard"])
        _wait_for_port(hosts, WORKERS + 1, 0)
        workers = {}
        for i in range(1, WORKERS + 1):
            workers[i] = hosts.spawn(f"worker{i}", i, [
                PYTHON, "-m", "distributed.cli.dask_worker", scheduler, "--host",
                hosts.address(i), "--nthreads", str(THREADS), "--nworkers", "1", "--no-nanny",
                "--no-dashboard", "--name", f"w{i}", "--local-directory",
                os.path.join(folder, f"w{i}"), "--death-timeout", "60"])
        yield hosts, scheduler, workers
    finally:
        hosts.stop()


def _run_client(hosts, scheduler, job, folder, on_line=None):
    p = hosts.spawn(f"client-{job}", WORKERS + 1, [PYTHON, HERE, job, scheduler, folder],
                    stdout=subprocess.PIPE)
    for line in p.stdout:
        if on_line:
            on_line(line.decode())
    assert p.wait(timeout=300) == 0, open(os.path.join(hosts.folder, f"client-{job}.log")).read()
    with open(os.path.join(folder, "run.json")) as f:
        return json.load(f)


def assert_same_bits(got, want, what):
    got, want = np.asarray(got), np.asarray(want)
    assert got.shape == want.shape and got.dtype == want.dtype, what
    assert np.array_equal(got.view(np.uint8), want.view(np.uint8)), what


def test_the_links_are_separate_hosts_behind_a_delay(cluster):
    hosts, _, _ = cluster
    if not hosts.delay:
        pytest.skip("vde_switch and wirefilter are not installed: the links are not delayed")
    seconds = _round_trip(hosts, WORKERS + 1, 0)
    print(f"round trip client -> scheduler: {seconds * 1000:.2f} ms")
    # Four delayed crossings (each host's link, both ways); wirefilter keeps time in
    # milliseconds, so one can fall a little short. An undelayed round trip takes some 0.05 ms.
    assert seconds >= 3 * DELAY_MS / 1000, f"a round trip took {seconds * 1000:.2f} ms"


def test_every_function_on_separate_hosts_gives_the_single_machine_bits(cluster, tmp_path):
    hosts, scheduler, _ = cluster
    run = _run_client(hosts, scheduler, "drive", str(tmp_path))
    assert run["task hosts"] == sorted(hosts.address(i) for i in range(1, WORKERS + 1))
    x = points(1200, 8, 1)
    got = {name[:-4]: np.load(tmp_path / name) for name in os.listdir(tmp_path)
           if name.endswith(".npy") and name != "d.npy"}
    assert_same_bits(got["pdist"], pairdist.pdist(x), "pdist")
    assert_same_bits(got["pdist_seuclidean"], pairdist.pdist(x, "seuclidean"), "seuclidean")
    assert_same_bits(got["cdist"], pairdist.cdist(x[:300], x[300:], "cityblock"), "cdist")
    for name, want in (("knn", pairdist.knn(x, 7, "cosine")),
                       ("knny", pairdist.knn(x[:300], 7, Y=x[300:]))):
        assert_same_bits(got[name + "_d"], want[0], name)
        np.testing.assert_array_equal(got[name + "_i"], want[1])
    for part, want in zip("ijd", pairdist.radius(x, 2.5)):
        assert_same_bits(got["radius_" + part], want, "radius")
    chebychev = pairdist.pdist(x, "chebychev")
    assert_same_bits(np.load(tmp_path / "d.npy"), chebychev, "condensed .npy")
    assert_same_bits(zarr.open_array(str(tmp_path / "d.zarr"), mode="r")[:], chebychev, "zarr")


def test_a_worker_lost_in_the_middle_costs_only_time(cluster, tmp_path):
    hosts, scheduler, workers = cluster
    victim = workers[2]

    def on_line(line):
        if line.startswith("DONE"):
            victim.send_signal(signal.SIGKILL)

    run = _run_client(hosts, scheduler, "lose", str(tmp_path), on_line)
    assert victim.wait(timeout=10) == -signal.SIGKILL
    assert run["failure"] == []
    assert 0 < run["done at the kill"] < run["parts"], run
    assert run["workers at the end"] == WORKERS - 1
    want = pairdist.pdist(points(LOST_ROWS, LOST_VARS, 2), "jensenshannon")
    stored = zarr.open_array(str(tmp_path / "lost.zarr"), mode="r")
    assert_same_bits(stored[:], want, "the store after a lost worker")
    # Nothing but the array's metadata and its chunks: no half-written chunk, no temporary.
    names = sorted(os.listdir(tmp_path / "lost.zarr"))
    assert names == sorted([".zarray"] + [str(c) for c in range(stored.nchunks)])
    assert sorted(os.listdir(tmp_path)) == ["lost.zarr", "run.json"]
