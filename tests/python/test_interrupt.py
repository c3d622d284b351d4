"""A long pdist releases the GIL (another Python thread runs meanwhile), SIGINT
during it raises KeyboardInterrupt long before the work would end, and calls
from several Python threads at once each get their own result."""
import os
import signal
import threading

import numpy as np
import pytest

import pairdist

# About 1 s of pow calls on one thread: long enough that the other thread's
# few milliseconds of work could only fit inside the call.
LONG = dict(metric="minkowski", p=3, threads=1)


def test_other_threads_run_during_a_long_call():
    x = np.random.default_rng(1).standard_normal((1200, 64))
    go = threading.Event()
    finished = threading.Event()

    def count():
        go.wait()
        total = 0
        for k in range(300_000):
            total += k
        finished.set()

    other = threading.Thread(target=count)
    other.start()
    go.set()
    pairdist.pdist(x, **LONG)
    ran_meanwhile = finished.is_set()
    other.join()
    assert ran_meanwhile


def test_progress_is_called_on_the_calling_thread_during_a_long_call():
    x = np.random.default_rng(2).standard_normal((1200, 64))
    callers = set()
    calls = []

    def progress(done, total):
        callers.add(threading.get_ident())
        calls.append(done)

    pairdist.pdist(x, progress=progress, **LONG)
    assert callers == {threading.get_ident()}
    assert len(calls) > 1 and calls[-1] == 1200 * 1199 // 2


def interrupt_soon():
    timer = threading.Timer(0.2, os.kill, (os.getpid(), signal.SIGINT))
    timer.start()
    return timer


@pytest.mark.parametrize("dtype", [np.float64, np.float32])
def test_sigint_cancels_a_long_pdist(dtype):
    # Uninterrupted this takes several seconds on two threads.
    x = np.random.default_rng(3).standard_normal((4000, 64)).astype(dtype)
    out = np.full(4000 * 3999 // 2, -1, dtype=dtype)
    timer = interrupt_soon()
    with pytest.raises(KeyboardInterrupt):
        pairdist.pdist(x, "minkowski", p=3, threads=2, out=out)
    timer.join()
    # It stopped early: most of out still holds what was there before.
    assert (out == -1).mean() > 0.5
    # The next call runs normally and completely.
    small = pairdist.pdist(x[:50], "minkowski", p=3)
    assert not np.isnan(small).any() and (small > 0).all()


def test_sigint_cancels_a_long_cdist():
    x = np.random.default_rng(4).standard_normal((3000, 64))
    out = np.full((3000, 3000), -1.0)
    timer = interrupt_soon()
    with pytest.raises(KeyboardInterrupt):
        pairdist.cdist(x, x, "minkowski", p=3, threads=2, out=out)
    timer.join()
    assert (out == -1).mean() > 0.5


def test_concurrent_calls_from_python_threads_give_their_own_results():
    rng = np.random.default_rng(5)
    inputs = [(rng.standard_normal((700, 40)), metric)
              for metric in ("minkowski", "cosine", "cityblock", "mahalanobis")]
    expected = [pairdist.pdist(x, m, threads=1) for x, m in inputs]
    results = [None] * len(inputs)

    def compute(k):
        x, m = inputs[k]
        results[k] = pairdist.pdist(x, m, threads=2)

    workers = [threading.Thread(target=compute, args=(k,)) for k in range(len(inputs))]
    for w in workers:
        w.start()
    for w in workers:
        w.join()
    for got, want in zip(results, expected):
        assert np.array_equal(got, want)


def test_a_forked_child_computes_after_the_parent_has():
    # The library keeps helper threads between calls; a child forked after a
    # call has none of them and must start its own rather than wait on them.
    x = np.random.default_rng(6).standard_normal((1200, 64))
    expected = pairdist.pdist(x, "minkowski", p=3)  # long enough for the worker thread
    pid = os.fork()
    if pid == 0:
        ok = np.array_equal(pairdist.pdist(x, "minkowski", p=3), expected)
        os._exit(0 if ok else 1)
    for _ in range(600):  # up to a minute; a hang fails instead of blocking the suite
        done, status = os.waitpid(pid, os.WNOHANG)
        if done:
            break
        threading.Event().wait(0.1)
    else:
        os.kill(pid, signal.SIGKILL)
        os.waitpid(pid, 0)
        pytest.fail("the forked child did not finish")
    assert os.waitstatus_to_exitcode(status) == 0
