"""Ctrl-C stops a long call, the pool stays usable, and other Python threads run meanwhile.

Every case runs in a child process with a timeout, so that a call that ignores the signal fails
the test instead of hanging the suite. The parent sends SIGINT 0.5 s after the child starts its
long call and reads the child's clock (CLOCK_MONOTONIC, shared by both processes) at the
moment KeyboardInterrupt arrives. The goal is 0.2 s; the bound allows 0.1 s more for a loaded
machine (the child also has to be scheduled before it can unwind).
"""

import os
import signal
import subprocess
import sys
import textwrap
import time

import pytest

LATENCY_GOAL = 0.2
LOAD_SLACK = 0.1

PRELUDE = textwrap.dedent(
    """
    import sys, time
    import corvenna as c

    p = c.ExprPool()
    x = p.symbol("x")

    def cyclic(n):
        xs = [p.symbol(f"x{i}") for i in range(n)]
        eqs = []
        for k in range(1, n):
            s = p.integer(0)
            for i in range(n):
                t = p.integer(1)
                for j in range(k):
                    t = t * xs[(i + j) % n]
                s = s + t
            eqs.append(s)
        t = p.integer(1)
        for v in xs:
            t = t * v
        eqs.append(t - 1)
        return eqs, xs

    def basis_text(b):
        return [str(g) for g in b.polys()] if hasattr(b, "polys") else repr(b)
    """
)

# family: (long call, small related call whose printed answer must match a fresh interpreter's)
CASES = {
    "groebner_buchberger": (
        "e, v = cyclic(7); c.GroebnerBasis.compute(e, v, order='grevlex')",
        "e, v = cyclic(4); g = c.GroebnerBasis.compute(e, v, order='grevlex');"
        " out = [len(g)] + [g.contains(q) for q in e] + [g.contains(v[0] - 5)]",
    ),
    "groebner_f5": (
        "e, v = cyclic(6); c.GroebnerBasis.compute_f5(e, v, 'grevlex')",
        "e, v = cyclic(4); g = c.GroebnerBasis.compute_f5(e, v, 'grevlex');"
        " out = [len(g)] + [g.contains(q) for q in e]",
    ),
    "real_roots": (
        "c.real_roots(x**4500 - 2, x)",
        "out = [str(r) for r in c.real_roots(x**6 - 2, x)]",
    ),
    "simplify_trig": (
        "c.simplify_trig(sum((c.cos(x * k)**2 for k in range(1, 30000)), p.integer(0))"
        " + sum((c.sin(x * k)**2 for k in range(1, 30000)), p.integer(0)))",
        "out = str(c.simplify_trig(c.sin(x)**2 + c.cos(x)**2 + c.cos(2*x)**2 + c.sin(2*x)**2).value)",
    ),
}

CHILD = PRELUDE + textwrap.dedent(
    """
    LONG, SMALL = sys.argv[1], sys.argv[2]
    print("go", flush=True)
    started = time.monotonic()
    try:
        exec(LONG)
        print("finished", time.monotonic() - started, flush=True)
        sys.exit(0)
    except KeyboardInterrupt:
        print("caught", repr(time.monotonic()), flush=True)
    exec(SMALL)
    print("answer", repr(out), flush=True)
    """
)

FRESH = PRELUDE + "exec(sys.argv[1]); print('answer', repr(out), flush=True)\n"


def run_fresh(small):
    r = subprocess.run([sys.executable, "-c", FRESH, small], capture_output=True, text=True,
                       timeout=120)
    assert r.returncode == 0, r.stderr
    return r.stdout.split("answer ", 1)[1].strip()


@pytest.mark.parametrize("family", sorted(CASES))
def test_sigint_stops_the_call_and_the_pool_stays_right(family):
    long_call, small = CASES[family]
    child = subprocess.Popen([sys.executable, "-c", CHILD, long_call, small],
                             stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    try:
        assert child.stdout.readline().strip() == "go"
        time.sleep(0.5)
        sent = time.monotonic()
        os.kill(child.pid, signal.SIGINT)
        out, err = child.communicate(timeout=60)
    finally:
        if child.poll() is None:
            child.kill()
            child.wait()
    assert child.returncode == 0, err
    assert "finished" not in out, f"{family}: the long call ended before the signal: {out}"
    caught = float(out.split("caught ", 1)[1].split()[0])
    latency = caught - sent
    assert latency < LATENCY_GOAL + LOAD_SLACK, f"{family}: KeyboardInterrupt after {latency:.3f} s"
    answer = out.split("answer ", 1)[1].strip()
    assert answer == run_fresh(small)


THREADED = PRELUDE + textwrap.dedent(
    """
    import threading
    ticks = []
    stop = threading.Event()
    def ticker():
        while not stop.is_set():
            ticks.append(time.monotonic())
            time.sleep(0.01)
    LONG = sys.argv[1]
    t = threading.Thread(target=ticker)
    t.start()
    started = time.monotonic()
    exec(LONG)
    ended = time.monotonic()
    stop.set()
    t.join()
    inside = [s for s in ticks if started <= s <= ended]
    gaps = [b - a for a, b in zip(inside, inside[1:])]
    print("result", ended - started, len(inside), max(gaps, default=ended - started), flush=True)
    """
)


@pytest.mark.parametrize(
    "long_call",
    [
        "e, v = cyclic(6); c.GroebnerBasis.compute(e, v, order='grevlex')",
        "c.integrate(1 / (x**400 + 1), x)",
    ],
    ids=["groebner", "integrate"],
)
def test_another_thread_runs_during_a_long_call(long_call):
    r = subprocess.run([sys.executable, "-c", THREADED, long_call], capture_output=True, text=True,
                       timeout=300)
    assert r.returncode == 0, r.stderr
    duration, count, worst_gap = map(float, r.stdout.split("result ", 1)[1].split())
    assert duration > 0.5, f"the call took only {duration:.2f} s: too short to show anything"
    assert count / duration >= 10, f"{count:.0f} ticks in {duration:.2f} s"
    assert worst_gap < 0.5, f"the other thread stalled for {worst_gap:.2f} s"
