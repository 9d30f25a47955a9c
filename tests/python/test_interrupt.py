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
# Under the sanitizers our code between two checks runs several times slower; the stop and the
# pool's answers after it are still checked, against a bound ten times wider.
if "asan" in os.environ.get("LD_PRELOAD", ""):
    LATENCY_GOAL *= 10

PRELUDE = textwrap.dedent(
    """
    import signal, sys, time
    import corvenna as c

    # A child started where SIGINT is ignored (a job put in the background by a shell without
    # job control) would inherit that and never see the signal; Ctrl-C is what is under test.
    signal.signal(signal.SIGINT, signal.default_int_handler)

    p = c.ExprPool()
    x = p.symbol("x")
    # The scale of a sized case's input (see THREADED).
    size = 1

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

    y, k, n = p.symbol("y"), p.symbol("k"), p.symbol("n")

    def falling(n):
        f = p.integer(1)
        for k in range(1, n):
            f = f * (x - k)
        return f

    def dense(n, m):
        return sum(((i % m + 1) * x**i for i in range(n)), p.integer(0))

    def values(e):
        # Printed forms follow the pool's interning order; values do not.
        return [round(c.eval_expr(e, {x: t}), 6) for t in (0.25, 0.5)]

    def syms(m):
        return [p.symbol(f"v{i}") for i in range(m)]

    def quadrics(m):
        v = syms(m)
        return [sum((((i * j + 3) % 7 - 3) * v[j] * v[(j + i) % m] for j in range(m)), p.integer(0))
                + (i + 1) * v[i] - 1 for i in range(m)]

    def chained_dae(m):
        # Each x_i is pinned by a constraint, so every one of them is differentiated once.
        t = p.symbol("t")
        xs, ys = syms(m), [p.symbol(f"w{i}") for i in range(m)]
        dx, dy = [p.symbol(f"dv{i}") for i in range(m)], [p.symbol(f"dw{i}") for i in range(m)]
        eqs = [dx[i] - ys[i] - xs[(i + 1) % m] for i in range(m)]
        eqs += [xs[i] - c.sin(t * (i + 1)) for i in range(m)]
        return c.DAE.new(eqs, xs + ys, dx + dy, t)

    def semiprime(digits):
        # Two primes of half the digits each: far past what any factoriser splits in minutes.
        a = int(c.nt_nextprime(str(3 * 10**(digits // 2 - 1) + 12345), False))
        b = int(c.nt_nextprime(str(7 * 10**(digits // 2 - 1) + 54321), False))
        return str(a * b)

    # A prime of 200 bits with a 190-bit prime in p - 1: no logarithm in the subgroup of that
    # order ends in our lifetime.
    big_q = int(c.nt_nextprime(str(2**190 + 7), False))
    big_p = next(str(m * big_q + 1) for m in range(2**9, 2**11, 2)
                 if c.nt_isprime(str(m * big_q + 1)))

    def katsura(n):
        us = [p.symbol(f"u{i}") for i in range(n + 1)]
        u = lambda i: us[abs(i)] if abs(i) <= n else p.integer(0)
        eqs = [sum((u(l) for l in range(-n, n + 1)), p.integer(0)) - 1]
        for m in range(n):
            eqs.append(sum((u(l) * u(m - l) for l in range(-n, n + 1)), p.integer(0)) - u(m))
        return eqs, us
    """
)

# family: (long call, a check of the same pool afterwards that sets `out`). The check is a small
# related problem, and the interrupted problem itself run again where that takes a few seconds;
# its printed answer must equal a fresh interpreter's.
CASES = {
    "groebner_buchberger": (
        "e, v = cyclic(6 + size.bit_length()); c.GroebnerBasis.compute(e, v, order='grevlex')",
        "e, v = cyclic(5); g = c.GroebnerBasis.compute(e, v, order='grevlex');"
        " out = [len(g)] + [g.contains(q) for q in e] + [g.contains(v[0] - 5)]",
    ),
    "groebner_f5": (
        "e, v = cyclic(6 + size.bit_length()); c.GroebnerBasis.compute_f5(e, v, 'grevlex')",
        "e, v = cyclic(4); g = c.GroebnerBasis.compute_f5(e, v, 'grevlex');"
        " out = [len(g)] + [g.contains(q) for q in e] + [g.contains(v[0] - 5)]",
    ),
    "groebner_lex": (
        "e, v = katsura(6 + size.bit_length()); c.GroebnerBasis.compute(e, v)",
        "e, v = katsura(3); g = c.GroebnerBasis.compute(e, v);"
        " out = [len(g)] + [g.contains(q) for q in e] + [g.contains(v[0] - 5)]",
    ),
    "homotopy": (
        "m = 11 + size.bit_length(); c.solve(quadrics(m), syms(m), method='homotopy')",
        "out = sorted(str(sorted((str(k), round(complex(s[k]).real, 6),"
        " round(complex(s[k]).imag, 6))"
        " for k in s)) for s in c.solve(quadrics(2), syms(2), method='homotopy'))",
    ),
    "primary_decomposition": (
        "e, v = katsura(3 + size.bit_length()); c.primary_decomposition(e, v)",
        "e, v = katsura(3); out = [repr(q) for q in c.primary_decomposition(e, v)]",
    ),
    "real_roots": (
        "c.real_roots(falling(1000 * size), x)",
        "out = [str(r) for r in c.real_roots(x**6 - 2, x)]"
        " + [str(r) for r in c.real_roots(falling(30), x)]",
    ),
    "simplify_trig": (
        "c.simplify_trig(sum((c.cos(x * k)**2 for k in range(1, 30000 * size)), p.integer(0))"
        " + sum((c.sin(x * k)**2 for k in range(1, 30000 * size)), p.integer(0)))",
        "out = str(c.simplify_trig(sum((c.cos(x * k)**2 + c.sin(x * k)**2 for k in range(1, 40)),"
        " p.integer(0))).value)",
    ),
    "integrate": (
        "c.integrate(sum((x**k * c.exp(k*x) for k in range(1, 1500 * size)), p.integer(0)), x)",
        "out = [values(c.integrate(x * c.exp(x), x).value),"
        " values(c.integrate(sum((x**k * c.exp(k*x) for k in range(1, 40)), p.integer(0)),"
        " x).value)]",
    ),
    "matrix_det": (
        "c.Matrix([[(i*7 + j*3) % 11 + x*((i + j) % 3) + y*((i*j) % 5) for j in range(13 + size.bit_length())]"
        " for i in range(13 + size.bit_length())]).det()",
        "out = str(c.MultiPoly.from_symbolic(c.Matrix([[(i*7 + j*3) % 11 + x*((i + j) % 3)"
        " + y*((i*j) % 5) for j in range(5)] for i in range(5)]).det(), [x, y]))",
    ),
    # Its reduction meets an entry past 64 bits after seconds and refuses: a refusal before the
    # signal is the call ending early.
    "lll": (
        "import random; random.seed(1); n = 140 * size\n"
        "try: c.lat_lll_reduce_rows([[random.randrange(-2**62, 2**62) for j in range(n)]"
        " for i in range(n)])\n"
        "except OverflowError: pass",
        "import random; random.seed(2);"
        " out = c.lat_lll_reduce_rows([[random.randrange(-10**6, 10**6) for j in range(8)]"
        " for i in range(8)])",
    ),
    "series": (
        # The symbol keeps it off the exact series arithmetic, which answers in microseconds.
        "c.series(c.exp(c.sin(x)) / (1 - x) + p.symbol(\"a\") * x, x, 0, 60 * size)",
        "out = str(c.series(c.exp(c.sin(x)) / (1 - x), x, 0, 8).expr)",
    ),
    "limit": (
        # A rational function of high degree at infinity is read in one pass now; a long sum of
        # them still takes seconds.
        "c.limit(x * sum((1 / (x + k) for k in range(1, 3000 * size)), p.integer(0)), x,"
        " p.pos_infinity())",
        "out = [str(c.limit(falling(8) / (falling(8) + x**7), x, p.pos_infinity())),"
        " str(c.limit(x * sum((1 / (x + k) for k in range(1, 9)), p.integer(0)), x,"
        " p.pos_infinity()))]",
    ),
    "sum_indefinite": (
        # Repeated: a larger degree or shift is refused.
        "for _ in range(size):"
        " c.sum_indefinite(c.gamma(k + 1) * (k**800 + k + 3) / c.gamma(k + 1500), k)",
        "out = str(c.sum_indefinite(c.gamma(k + 1) * (k**8 + k + 3) / c.gamma(k + 15), k).value)",
    ),
    "dae_index_reduce": (
        "c.dae_index_reduce(chained_dae(800 * size))",
        "r = c.dae_index_reduce(chained_dae(3)); out = [repr(r), r.dae().n_equations()]",
    ),
    "dsolve": (
        "yp = p.symbol(\"y'\"); c.dsolve(yp + y - dense(8000, 7), x, y, [yp])",
        "yp = p.symbol(\"y'\"); [a] = c.dsolve(yp + y - dense(6, 3), x, y, [yp]);"
        " out = [a['method']] + [round(c.eval_expr(a['y_of_x'], {a['constants'][0]: 1.3, x: t}), 6)"
        " for t in (0.25, 0.5)]",
    ),
    "decide": (
        "c.decide(c.Exists(x, p.pred_eq(falling(700) + 1, p.integer(0))))",
        "out = c.decide(c.Exists(x, p.pred_eq(falling(8) + 1, p.integer(0))))",
    ),
    "gcd_sparse": (
        "v = syms(8); s = sum(v, p.integer(1)); g = s**3 + v[0] * v[7];"
        " mp = lambda e: c.MultiPoly.from_symbolic(e, v);"
        # One call is a single multivariate gcd of a few milliseconds, with checks only around
        # it: the stop lands between calls, and the pool must stay sound.
        " a, b = mp(g * (s**2 + v[1] * v[2] + 3)), mp(g * (s**2 + v[3] - 5))\n"
        "while True: c.gcd_sparse(a, b, 400, 10)",
        "v = syms(3); mp = lambda e: c.MultiPoly.from_symbolic(e, v); g = v[0] * v[1] + v[2] + 2;"
        " out = str(c.gcd_sparse(mp(g * (v[0] - v[2])), mp(g * (v[1] + 3)), 20, 4))",
    ),
    "sparse_interp": (
        "c.sparse_interp(lambda pt: pow(1 + sum(pt), 9, 1000003), syms(6), 6000 * size, 9, 1000003)",
        "out = sorted(c.sparse_interp(lambda pt: pow(1 + sum(pt), 3, 1009), syms(3), 30, 3,"
        " 1009).terms.items())",
    ),
    # One FLINT call each, abandoned where it runs when the stop comes.
    "factorint": (
        "c.nt_factorint(semiprime(120))",
        "out = [c.nt_factorint('600851475143'), c.nt_factorint(str(2**64 + 1))]",
    ),
    "totient": (
        "c.nt_totient(semiprime(120))",
        "out = [c.nt_totient('600851475143'), c.nt_totient(str(2**64 + 1))]",
    ),
    "discrete_log": (
        "c.nt_discrete_log(str(pow(5, 3**100, int(big_p))), '5', big_p)",
        "out = [c.nt_discrete_log('13', '2', '1000003'), c.nt_discrete_log('-1', '2', '5')]",
    ),
    "factor_z": (
        "c.UniPoly.from_symbolic(x**(840 * size) - 1, x).factor_z()",
        "out = sorted((f.coefficients(), m) for f, m in"
        " c.UniPoly.from_symbolic(x**60 - 1, x).factor_z().factor_list())",
    ),
    "factor_mod_p": (
        "import random; random.seed(3);"
        " c.factor_univariate_mod_p([random.randrange(1, 2**61) for _ in range(16000)] + [1],"
        " 2305843009213693951)",
        "out = c.factor_univariate_mod_p([-1, 0, 0, 0, 1], 13).factor_list()",
    ),
    # Twelve million like terms: the rule that collects them reads the sum term by term.
    "collect_like_terms": (
        "c.collect_like_terms(p.add([x] * (12000000 * size)))",
        "out = str(c.collect_like_terms(p.add([x**i * (i + 2) for i in range(3)] * 4)).value)",
    ),
    # Pairs of one circle: a row of pairs is twenty thousand resultants.
    "cad_project": (
        "c.cad_project([x**2 + y**2 - 1] * (20000 * size), x)",
        "out = [str(q) for q in c.cad_project([x**2 + y**2 - 1, x - y], x)]",
    ),
    "egraph": (
        "c.simplify_egraph(sum(((x + k) * (y - k) * (x + y + k) * (x - y + k)"
        " for k in range(3000 * size)), p.integer(0)))",
        "out = str(c.MultiPoly.from_symbolic(c.simplify_egraph(sum(((x + k) * (y - k) for k in"
        " range(20)), p.integer(0))).value, [x, y]))",
    ),
}

CHILD = PRELUDE + textwrap.dedent(
    """
    # Compiled first: exec of a string that ends in KeyboardInterrupt marks the interpreter to
    # exit by SIGINT even when the exception is caught.
    LONG, SMALL = (compile(src, "<case>", "exec") for src in sys.argv[1:3])
    print("go", flush=True)
    started = time.monotonic()
    try:
        exec(LONG)
        # A signal after the end is not the call's: the child must not die of it in its shutdown,
        # so that a sized case is seen to have ended and runs again larger.
        signal.signal(signal.SIGINT, signal.SIG_IGN)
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


def run_signalled(argv):
    """Runs `python -c *argv` in a child and sends SIGINT 0.5 s after it prints "go" (unless it
    has ended by then); returns the moment the signal went and the child's output."""
    child = subprocess.Popen([sys.executable, "-c", *argv], stdout=subprocess.PIPE,
                             stderr=subprocess.PIPE, text=True)
    try:
        assert child.stdout.readline().strip() == "go"
        time.sleep(0.5)
        sent = time.monotonic()
        if child.poll() is None:
            os.kill(child.pid, signal.SIGINT)
        child.wait(timeout=60)
        # Through the text layer: readline may already hold the rest of a quick child's output,
        # which communicate() would pass by.
        out, err = child.stdout.read(), child.stderr.read()
    finally:
        if child.poll() is None:
            child.kill()
            child.wait()
    # A child that ends just as the signal comes dies of it in its shutdown, saying nothing.
    assert child.returncode == 0, err or f"exit status {child.returncode}, output {out!r}"
    return sent, out


def built_first(child):
    """One of the child scripts above, with an input (its first argument) built before it says
    "go": the signal must land in the call under test, not in the Python that builds its input."""
    return PRELUDE + "exec(sys.argv.pop(1))\n" + child[len(PRELUDE):]


def interrupt_once(long_call, small, family="", setup=None):
    """Runs the long call in a child (after `setup`, if any), sends SIGINT 0.5 s in; returns the
    delay until KeyboardInterrupt and the child's answer to the small problem after it. A sized
    case (its input or call at the scale `size`, see THREADED) that ended before the signal runs
    again at twice the size."""
    size = 1
    while True:
        scale = f"size = {size}\n"
        argv = ([CHILD, scale + long_call, small] if setup is None else
                [built_first(CHILD), scale + setup, long_call, small])
        sent, out = run_signalled(argv)
        if "finished" not in out or "size" not in long_call + (setup or "") or size >= 1 << 12:
            break
        size *= 2
    assert "finished" not in out, f"{family}: the long call ended before the signal: {out}"
    caught = float(out.split("caught ", 1)[1].split()[0])
    return caught - sent, out.split("answer ", 1)[1].strip()


def check_stop(long_call, small, family="", setup=None):
    """The stop comes within the bound and the pool answers as a fresh interpreter does."""
    latency, answer = interrupt_once(long_call, small, family, setup)
    if latency >= LATENCY_GOAL + LOAD_SLACK:
        # A machine busy with other work can hold the child off the processor once; a call
        # without checks is late every time.
        latency, answer = interrupt_once(long_call, small, family, setup)
    assert latency < LATENCY_GOAL + LOAD_SLACK, f"{family}: KeyboardInterrupt after {latency:.3f} s"
    assert answer == run_fresh(small)


@pytest.mark.parametrize("family", sorted(CASES))
def test_sigint_stops_the_call_and_the_pool_stays_right(family):
    check_stop(*CASES[family], family)


# A 10 ms ticker runs on another thread while the call works. A sized case (one that names `size`)
# builds its input (the setup, argv[2]) and makes its call (argv[1]) at the scale `size`, doubled
# from 1 until the call runs LONG_ENOUGH, so that a call keeping the lock throughout would stall the ticker past the
# bound on a fast machine too; the ticks of that last call are the result.
LONG_ENOUGH = 0.5
THREADED = PRELUDE + textwrap.dedent(
    f"""
    import threading
    ticks = []
    stop = threading.Event()
    def ticker():
        while not stop.is_set():
            ticks.append(time.monotonic())
            time.sleep(0.01)
    LONG, SETUP = (compile(src, "<case>", "exec") for src in sys.argv[1:3])
    sized = "size" in sys.argv[1] + sys.argv[2]
    t = threading.Thread(target=ticker)
    t.start()
    while True:
        exec(SETUP)
        started = time.monotonic()
        exec(LONG)
        ended = time.monotonic()
        if not sized or ended - started >= {LONG_ENOUGH} or size >= 1 << 12:
            break
        size *= 2
    stop.set()
    t.join()
    inside = [s for s in ticks if started <= s <= ended]
    gaps = [b - a for a, b in zip(inside, inside[1:])]
    print("result", ended - started, len(inside), max(gaps, default=ended - started), flush=True)
    """
)


def run_threaded(long_call, setup="", timeout=300):
    """THREADED in a child: the call's length, the ticks inside it and the longest gap between
    two of them."""
    r = subprocess.run([sys.executable, "-c", THREADED, long_call, setup],
                       capture_output=True, text=True, timeout=timeout)
    assert r.returncode == 0, r.stderr
    return map(float, r.stdout.split("result ", 1)[1].split())


@pytest.mark.parametrize(
    "long_call",
    [
        "e, v = katsura(6 + size.bit_length()); c.GroebnerBasis.compute(e, v, order='grevlex')",
        "c.integrate(1 / (x**(400 * size) + 1), x)",
        "c.integrate_definite(1 / (x**(400 * size) + 1), x, p.integer(0), p.integer(1))",
        "c.integrate((x**(250 * size) + 1) / (x**(250 * size + 1) - 7*x + 3), x)",
    ],
    ids=["groebner", "integrate", "integrate_definite", "integrate_log_part_degree_251"],
)
def test_another_thread_runs_during_a_long_call(long_call):
    duration, count, worst_gap = run_threaded(long_call)
    assert count / duration >= 10, f"{count:.0f} ticks in {duration:.2f} s"
    assert worst_gap < 0.5, f"the other thread stalled for {worst_gap:.2f} s"


LEAK = PRELUDE + textwrap.dedent(
    """
    import ctypes, gc, os, signal, threading
    trim = ctypes.CDLL(None).malloc_trim
    def rss():
        # Freed blocks stay in the C library's heap until trimmed; trimmed, the resident size
        # is what is still held.
        gc.collect()
        trim(0)
        with open("/proc/self/statm") as f:
            return int(f.read().split()[1]) * os.sysconf("SC_PAGE_SIZE")
    LONG = compile(sys.argv[1], "<case>", "exec")
    p = x = None
    levels = [rss()]
    for _ in range(5):
        # Each round in a pool of its own, released before measuring: a pool keeps every node
        # it interned, and the next round would reuse and extend it.
        p = c.ExprPool()
        x = p.symbol("x")
        threading.Timer(0.5, os.kill, (os.getpid(), signal.SIGINT)).start()
        try:
            exec(LONG)
            print("finished", flush=True)
            sys.exit(0)
        except KeyboardInterrupt:
            pass
        p = x = e = v = None
        levels.append(rss())
    print("levels", *levels, flush=True)
    """
)


@pytest.mark.parametrize(
    "long_call",
    [
        "e, v = cyclic(7); c.GroebnerBasis.compute(e, v, order='grevlex')",
        "c.integrate(sum((x**k * c.exp(k*x) for k in range(1, 1500)), p.integer(0)), x)",
    ],
    ids=["groebner", "integrate"],
)
@pytest.mark.skipif("asan" in os.environ.get("LD_PRELOAD", ""),
                    reason="the sanitizer's quarantine keeps freed memory resident")
def test_interrupted_calls_give_their_memory_back(long_call):
    # The work a stopped call held is freed with its pool: repeating the interrupted call does
    # not grow the process, as it would if each stop leaked the call's working set.
    r = subprocess.run([sys.executable, "-c", LEAK, long_call], capture_output=True, text=True,
                       timeout=120)
    assert r.returncode == 0, r.stderr
    assert "finished" not in r.stdout
    levels = [int(v) for v in r.stdout.split("levels ", 1)[1].split()]
    # The first call also fills what the module keeps for good (a freed pool's blocks are kept
    # for the next pool, up to 8 MB); from the first stop on the level must hold.
    growth = max(levels[2:]) - levels[1]
    assert growth < 4 << 20, f"resident size before the first call, then after each stop: {levels}"
