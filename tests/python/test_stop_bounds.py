"""Arguments read from an iterable are either refused at once past their bound or stopped by
Ctrl-C; modular roots come back checked.

A C iterable such as range(10**12) runs no bytecode while it yields, so no signal handler runs
unless the reader looks for one. Each reading case runs in a child process with a timeout; the
parent sends SIGINT 0.5 s after the call starts.
"""

import os
import textwrap

import pytest

import corvenna as c
from test_interrupt import run_signalled

LATENCY_GOAL = 0.2
LOAD_SLACK = 0.1
if "asan" in os.environ.get("LD_PRELOAD", ""):
    LATENCY_GOAL *= 10

CHILD = textwrap.dedent(
    """
    import signal, sys, time, warnings
    import corvenna as c
    signal.signal(signal.SIGINT, signal.default_int_handler)
    p = c.ExprPool()
    x, y = p.symbol("x"), p.symbol("y")
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", RuntimeWarning)
        g = c.compile_expr(x * p.integer(100) + y, [x, y])
    CALL = compile(sys.argv[1], "<case>", "exec")
    print("go", flush=True)
    started = time.monotonic()
    try:
        exec(CALL)
        print("finished", flush=True)
    except KeyboardInterrupt:
        print("caught", repr(time.monotonic()), flush=True)
    except Exception as e:
        kind = "ValueError" if isinstance(e, ValueError) else type(e).__name__
        print("refused", repr(time.monotonic() - started), kind, flush=True)
    """
)

# call: whether it must be refused before the signal (its length is known before reading).
CASES = {
    "fps_from_poly": ("c.Fps.from_poly(range(10**12))", True),
    "call_batch_raw": ("g.call_batch_raw(range(10**12), 2, 2)", True),
    "factor_univariate_mod_p": ("c.factor_univariate_mod_p(range(10**12), 5)", True),
    "lucky_prime": ("c.modular_select_lucky_prime('0', range(10**12))", True),
    "lll_rows": ("c.lat_lll_reduce_rows([range(10**12)])", True),
    # A sequence whose length is its own code: read, and stopped while read.
    "fps_from_poly_unsized": (
        "import itertools\n"
        "class S:\n"
        "    def __getitem__(self, i): raise IndexError\n"
        "    def __iter__(self): return itertools.repeat(1)\n"
        "c.Fps.from_poly(S())",
        True,
    ),
}


def run_case(call):
    return run_signalled([CHILD, call])


@pytest.mark.parametrize("family", sorted(CASES))
def test_long_iterables_are_refused_or_stopped(family):
    call, refused_at_once = CASES[family]
    sent, out = run_case(call)
    assert "finished" not in out, out
    if refused_at_once:
        assert "refused" in out, f"{family}: {out}"
        elapsed, kind = out.split("refused ", 1)[1].split()[:2]
        assert float(elapsed) < 0.5 and kind == "ValueError", out
        return
    assert "caught" in out, f"{family}: {out}"
    latency = float(out.split("caught ", 1)[1].split()[0]) - sent
    if latency >= LATENCY_GOAL + LOAD_SLACK:
        sent, out = run_case(call)
        latency = float(out.split("caught ", 1)[1].split()[0]) - sent
    assert latency < LATENCY_GOAL + LOAD_SLACK, f"{family}: KeyboardInterrupt after {latency:.3f} s"


def test_bounded_readers_still_take_what_fits():
    p = c.ExprPool()
    x, y = p.symbol("x"), p.symbol("y")
    assert c.Fps.from_poly(range(1, 4)).coeffs(4) == [1, 2, 3, 0]
    with pytest.raises(ValueError, match="coefficient count 2001 exceeds the limit of 2000"):
        c.Fps.from_poly([0] * 2001)
    f = c.factor_univariate_mod_p(range(3), 5)  # 2x^2 + x = x (2x + 1)
    assert sorted(q for q, _ in f.factor_list()) == sorted([[0, 1], [3, 1]])
    with pytest.raises(c.FactorError, match="2\\^14"):
        c.factor_univariate_mod_p([1] * (2**14 + 2), 5)


# ---- modular roots: a probable prime and a checked root -------------------------------------

# Composites that pass the strong test to base 2 (and some to several bases) and Carmichael
# numbers: each must be refused as a modulus, never answered with a "root".
PSEUDOPRIMES = [2047, 3215031751, 561, 41041, 3825123056546413051,
                318665857834031151167461]


@pytest.mark.parametrize("n", PSEUDOPRIMES)
def test_nthroot_mod_refuses_pseudoprime_moduli(n):
    for k in (2, 3, 5):
        with pytest.raises(c.NumberTheoryError) as e:
            c.nt_nthroot_mod("4", k, str(n))
        assert e.value.code == "E-NT-004", (n, k, e.value.code, str(e.value))


def test_nthroot_mod_roots_modulo_large_primes_check_out():
    import random

    rng = random.Random(7)
    # Primes of 64 to 1024 bits (proved by the module's own test, then used as moduli).
    primes = []
    for bits in (64, 127, 256, 512, 1024):
        q = int(c.nt_nextprime(str(rng.getrandbits(bits) | (1 << (bits - 1))), True))
        primes.append(q)
    for q in primes:
        for k in (2, 3, 4, 7, 12):
            a = pow(rng.randrange(1, q), k, q)
            r = int(c.nt_nthroot_mod(str(a), k, str(q)))
            assert 0 <= r < q and pow(r, k, q) == a, (q, k)
        # A non-residue has no square root: p = 3 mod 4 makes -1 one.
        if q % 4 == 3:
            with pytest.raises(c.NumberTheoryError) as e:
                c.nt_nthroot_mod(str(q - 1), 2, str(q))
            assert e.value.code == "E-NT-003"


# ---- the dense degree limit (2^14) ----------------------------------------------------------

# Each past the limit in one variable; before the limit was applied each ran for half a minute
# or more (real_roots of degree 20000: 27 s; the basis of y - x^20000, xy - 1: minutes).
DENSE_PAST_LIMIT = {
    "real_roots": (c.RealRootError, lambda x, y: c.real_roots(x**20000 - 2, x)),
    "solve": (c.SolverError, lambda x, y: c.solve([y - x**20000, x * y - 1], [x, y])),
    "cancel_power": (c.ConversionError, lambda x, y: c.cancel((x + 1)**20000 / (x + 2), [x])),
    "cancel_product": (
        c.ConversionError,
        lambda x, y: c.cancel((x**10000 + y) * (x**10000 - 1) / (x + 2), [x, y]),
    ),
    # A long sum climbing past the limit: summed term by term, cancel took 270 s and solve
    # longer before the limit was read.
    "cancel_long_sum": (c.ConversionError, lambda x, y: c.cancel(long_sum(x), [x])),
    "solve_long_sum": (c.SolverError, lambda x, y: c.solve([long_sum(x)], [x])),
}


def long_sum(x, n=100000):
    # 1 + x + ... + x^(n-1), added pairwise: a running sum would copy itself per term.
    terms = [x**k for k in range(n)]
    while len(terms) > 1:
        terms = [terms[i] + terms[i + 1] if i + 1 < len(terms) else terms[i]
                 for i in range(0, len(terms), 2)]
    return terms[0]


@pytest.mark.parametrize("family", sorted(DENSE_PAST_LIMIT))
def test_dense_degree_limit_is_refused_with_its_code(family):
    cls, call = DENSE_PAST_LIMIT[family]
    p = c.ExprPool()
    with pytest.raises(cls) as e:
        call(p.symbol("x"), p.symbol("y"))
    assert e.value.code == "E-POLY-012"
    assert "2^14" in str(e.value)


def test_dense_degree_limit_keeps_what_fits():
    p = c.ExprPool()
    x, y = p.symbol("x"), p.symbol("y")
    # Degree 2^14 exactly: the square-free part is x(x - 1), roots 0 and 1.
    roots = c.real_roots((x - 1) * x**16383, x)
    assert [(r.lo_exact(), r.hi_exact()) for r in roots] == [
        (("0", "1"), ("0", "1")), (("1", "1"), ("1", "1"))]
    # (x^16384 - 1) / (x - 1) = 1 + x + ... + x^16383.
    q = c.cancel((x**16384 - 1) / (x - 1), [x])
    assert c.UniPoly.from_symbolic(q, x).coefficients() == [1] * 16384
    assert str(c.cancel((x**8000 - y) ** 2 / (x**8000 - y), [x, y])) == str(
        c.poly_normal(x**8000 - y, [x, y]))
    # Terms past the limit that cancel within one sum leave nothing to refuse.
    assert str(c.cancel(p.add([x**20000, y, p.integer(-1) * x**20000, x]), [x, y])) == str(
        c.poly_normal(x + y, [x, y]))
    # A long sum within the limit, with a fraction beside it: (1 + ... + x^9999) + 1/(x - 1)
    # is (x^10000 - 1 + 1)/(x - 1) = x^10000/(x - 1).
    q = c.cancel(long_sum(x, 10000) + 1 / (x - 1), [x])
    assert str(q) == str(c.cancel(x**10000 / (x - 1), [x]))
