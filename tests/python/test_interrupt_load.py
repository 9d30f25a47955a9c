"""Work that grew faster than its input, numbers past the number limit, and stops that came
late while a huge input was still being read.

satisfiable on a deep And/Or alternation answers in memory linear in the formula, and its answer
holds when the formula is evaluated directly; floats and integers past 2^26 bits are refused when
built, and every float the pool accepts prints; a stop during the e-graph engine's reading and
typing of a large program comes within the interrupt bound.
"""

import math
import os
import resource
import subprocess
import sys
import textwrap
from fractions import Fraction

import mpmath
import pytest

import corvenna as c
from test_interrupt import LONG_ENOUGH, check_stop

SANITIZED = "asan" in os.environ.get("LD_PRELOAD", "")

# ---- satisfiable on alternations -----------------------------------------------------------------

RELATIONS = {
    "lt": lambda v, t: v < t, "le": lambda v, t: v <= t, "gt": lambda v, t: v > t,
    "ge": lambda v, t: v >= t, "pred_eq": lambda v, t: v == t, "pred_ne": lambda v, t: v != t,
}


def alternation(p, x, steps):
    """((a0 op1 a1) op2 a2) ... with op alternating Or, And; steps are (relation, threshold)."""
    f = getattr(p, steps[0][0])(x, p.integer(steps[0][1]))
    for i, (rel, t) in enumerate(steps[1:]):
        atom = getattr(p, rel)(x, p.integer(t))
        f = c.Or(f, atom) if i % 2 == 0 else c.And(f, atom)
    return f


def holds(steps, v):
    """The formula of `alternation` at x = v, evaluated directly."""
    truth = RELATIONS[steps[0][0]](v, steps[0][1])
    for i, (rel, t) in enumerate(steps[1:]):
        a = RELATIONS[rel](v, t)
        truth = (truth or a) if i % 2 == 0 else (truth and a)
    return truth


def some_point_holds(steps):
    # The truth of one-variable atoms is constant between and beyond their thresholds: these
    # points see every piece.
    ts = sorted({Fraction(t) for _, t in steps})
    points = ts + [ts[0] - 1, ts[-1] + 1] + [(a + b) / 2 for a, b in zip(ts, ts[1:])]
    return any(holds(steps, v) for v in points)


SMALL = [
    [("gt", 0), ("lt", -3), ("lt", 5), ("ge", 7), ("le", 2)],
    [("lt", 0), ("gt", 10), ("gt", 5), ("pred_eq", 3), ("le", 20), ("ge", 30), ("lt", 25)],
    [("pred_eq", 4), ("pred_eq", 6), ("gt", 5), ("lt", 5), ("ge", 4), ("pred_eq", 1), ("lt", 0)],
    [("gt", 3), ("pred_eq", 1), ("lt", 2), ("lt", 0), ("gt", 0)],
    [("ge", 2), ("le", 1), ("gt", 8), ("pred_eq", 1), ("pred_eq", 2)],
]


@pytest.mark.parametrize("steps", SMALL)
def test_satisfiable_alternation_agrees_with_direct_evaluation(steps):
    p = c.ExprPool()
    x = p.symbol("x")
    got = c.satisfiable(alternation(p, x, steps))
    assert got is not None
    if got is False:
        assert not some_point_holds(steps)
    else:
        assert holds(steps, Fraction(got["x"]))


DEEP = textwrap.dedent(
    """
    import resource, sys
    from fractions import Fraction
    import corvenna as c
    depth = int(sys.argv[1])
    p = c.ExprPool()
    x = p.symbol("x")
    f = p.gt(x, p.integer(0))
    for i in range(depth):
        f = c.Or(f, p.gt(x, p.integer(i))) if i % 2 == 0 else c.And(f, p.lt(x, p.integer(10**6 - i)))
    before = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
    w = c.satisfiable(f)
    grown = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss - before
    # The same formula evaluated at the witness, without building anything.
    v = Fraction(w["x"])
    t = v > 0
    for i in range(depth):
        t = (t or v > i) if i % 2 == 0 else (t and v < 10**6 - i)
    print(t, grown * 1024)
    """
)


@pytest.mark.skipif(SANITIZED, reason="address-space limits do not apply under the sanitizer")
def test_satisfiable_deep_alternation_stays_within_memory():
    # Depth 100,000 has 50,000 Ors, within the search budget. Each Or leaves the Ands above it
    # pending: a search that copied its state per Or needed about 10 GB here.
    limit = 2_000_000_000
    r = subprocess.run([sys.executable, "-c", DEEP, "100000"], capture_output=True, text=True,
                       timeout=600,
                       preexec_fn=lambda: resource.setrlimit(resource.RLIMIT_AS, (limit, limit)))
    assert r.returncode == 0, r.stderr[-2000:]
    truth, grown = r.stdout.split()
    assert truth == "True"
    assert int(grown) < 200 << 20


# ---- the number limit ------------------------------------------------------------------------------

NUMBER_BITS = 2**26


@pytest.mark.parametrize("prec", [NUMBER_BITS + 1, 2**27, 2**31 - 257])
def test_float_past_the_number_limit_is_refused(prec):
    p = c.ExprPool()
    with pytest.raises(ValueError, match=f"^float precision must lie between 1 and {NUMBER_BITS} "
                                         f"bits, got {prec}$"):
        p.float(1.5, prec)


@pytest.mark.parametrize("value, bits", [(2**NUMBER_BITS, NUMBER_BITS + 1),
                                         (-(2**(NUMBER_BITS + 1)), NUMBER_BITS + 2)],
                         ids=["2^(2^26)", "-2^(2^26+1)"])
def test_integer_past_the_number_limit_is_refused(value, bits):
    p = c.ExprPool()
    with pytest.raises(OverflowError, match=f"^integer literal out of range or invalid: an integer "
                                            f"of {bits} bits \\(limit {NUMBER_BITS} bits\\)$"):
        p.integer(value)


def test_integer_of_exactly_the_limit_is_accepted():
    # 2^26 bits is within the limit; its neighbours stay distinct nodes.
    p = c.ExprPool()
    v = 2**NUMBER_BITS - 1
    assert p.integer(v) == p.integer(v) != p.integer(v - 1)


def test_str_of_the_largest_float_reads_back():
    p = c.ExprPool()
    text = str(p.float(0.1, NUMBER_BITS))
    # The round-tripping digit count at that precision, then the exact value of the double 0.1
    # (a double is exact at any greater precision): only zeros may follow its digits.
    mantissa, _, exponent = text.partition("e")
    assert len(mantissa.replace(".", "").lstrip("0")) == 1 + math.ceil(NUMBER_BITS * math.log10(2))
    head = mantissa.rstrip("0") + ("e" + exponent if exponent else "")
    assert len(head) < 80
    # Exact at any precision of 53 bits or more: a few hundred suffice to tell it from neighbours.
    mpmath.mp.prec = 256
    try:
        assert mpmath.mpf(head) == mpmath.mpf(0.1)
    finally:
        mpmath.mp.prec = 53


# ---- stops ---------------------------------------------------------------------------------------

# (long call, small check[, its input, built before the signal]). At 0.5 s the engine is still
# reading or typing the program of a sum of 5000 products, a phase that used to run for a second
# without a check.
STOPS = {
    "egraph_reading": (
        "c.simplify_egraph(sum(((x + k) * (y - k) * (x + y + k) * (x - y + k)"
        " for k in range(5000 * size)), p.integer(0)))",
        "out = str(c.MultiPoly.from_symbolic(c.simplify_egraph(sum(((x + k) * (y - k) for k in"
        " range(20)), p.integer(0))).value, [x, y]))",
    ),
    # 10^6 points of a sum of 200 sines took 14 s, with the lock held and no check point.
    "call_batch_raw": (
        # Ten million points is near the limit of a batch: repeated instead of made longer.
        "for _ in range(size): f.call_batch_raw(xs, 1, len(xs))",
        "f = c.compile_expr(sum((c.sin(x * k) for k in range(3)), p.integer(0)), [x]);"
        " out = [round(v, 9) for v in f.call_batch_raw([0.5, 0.25], 1, 2)]",
        "f = c.compile_expr(sum((c.sin(x * k) for k in range(200)), p.integer(0)), [x]);"
        " xs = [0.5] * 10**7",
    ),
    # The tape of a sum of 2 * 10^5 terms is laid out for seconds; it used to stop 1.5 s late.
    "compile_expr": (
        "c.compile_expr(e, [x])",
        "f = c.compile_expr(c.sin(x) + x**2, [x]); out = round(f.call_batch_raw([0.5], 1, 1)[0], 9)",
        "e = p.add([c.sin(x * k) for k in range(1, 200000 * size)])",
    ),
}


@pytest.mark.parametrize("family", sorted(STOPS))
def test_sigint_stops_the_call_and_the_pool_stays_right(family):
    long_call, small, *setup = STOPS[family]
    check_stop(long_call, small, family, *setup)


# ---- the decimal text of a float past a few thousand digits ----------------------------------------

def exact_text(value, prec):
    """The text decimal_text gives at `prec` bits: the exact value of the double (Decimal holds it
    exactly), rounded to 1 + ceil(prec log10 2) digits, ties to even."""
    from decimal import ROUND_HALF_EVEN, Context, Decimal

    m = 1 + math.ceil(prec * math.log10(2))
    d = Context(prec=m, rounding=ROUND_HALF_EVEN).plus(Decimal(value))
    sign, digits, exponent = d.as_tuple()
    s = "".join(map(str, digits)).ljust(m, "0")
    g = len(digits) + exponent  # the value is 0.s x 10^g
    head = "-" if sign else ""
    if 0 < g <= m:
        return head + s[:g] + ("." + s[g:] if g < m else "")
    return head + s[0] + ("." + s[1:] if m > 1 else "") + f"e{g - 1}"


@pytest.mark.parametrize("value", [1.5, 0.1, -2.5e-300, 1e300, 1 / 3, 2.0**-1074, -(2.0**1023)])
@pytest.mark.parametrize("prec", [53, 2**16 - 1, 2**16, 2**20])
def test_float_text_is_the_exact_value_rounded(value, prec):
    # From 2^16 bits on an exact short expansion is written without MPFR's general conversion;
    # both ways must give the same, correctly rounded text.
    p = c.ExprPool()
    assert str(p.float(value, prec)) == exact_text(value, prec)


def test_str_of_a_float_at_the_limit_comes_with_the_lock_released():
    # A double at any precision is written by its exact short expansion now, in a tenth of a
    # second: too short for the gap bound to see a held lock, and the limit keeps it from growing.
    # 1.5 at 2^26 bits printed in 17 s (converted twice, by MPFR's slowest path) holding the lock.
    r = subprocess.run([sys.executable, "-c", LOCK_FREE, "str(p.float(1.5, 2**26))"],
                       capture_output=True, text=True, timeout=300)
    assert r.returncode == 0, r.stderr
    length, worst_gap = r.stdout.split()
    assert int(length) == 1 + math.ceil(NUMBER_BITS * math.log10(2)) + 1
    assert float(worst_gap) < 0.5, f"the other thread stalled for {float(worst_gap):.2f} s"


# A 10 ms ticker on another thread during the call; a call that names `size` is made at that scale,
# doubled from 1 until it runs LONG_ENOUGH (test_interrupt's THREADED does the same).
LOCK_FREE = textwrap.dedent(
    f"""
    import sys, threading, time
    import corvenna as c
    p = c.ExprPool()
    x = p.symbol("x")
    ticks, stop = [], threading.Event()
    def ticker():
        while not stop.is_set():
            ticks.append(time.monotonic())
            time.sleep(0.01)
    t = threading.Thread(target=ticker)
    t.start()
    size = 1
    while True:
        started = time.monotonic()
        out = eval(sys.argv[1])
        ended = time.monotonic()
        if "size" not in sys.argv[1] or ended - started >= {LONG_ENOUGH} or size >= 1 << 12:
            break
        size *= 2
    stop.set()
    t.join()
    inside = [s for s in ticks if started <= s <= ended]
    print(len(out), max((b - a for a, b in zip(inside, inside[1:])), default=0.0))
    """
)


# ---- Python ints past the number limit as operands ---------------------------------------------------

@pytest.mark.parametrize("spelling", [
    "x + big", "big + x", "x - big", "big - x", "x * big", "big * x", "x / big", "big / x",
    "c.subs(x + 1, {x: big})",
])
def test_an_operand_past_the_number_limit_is_refused(spelling):
    # x + 2^(2^26 + 1) used to be built, and printing it took 13 s.
    p = c.ExprPool()
    x = p.symbol("x")
    big = 2**(NUMBER_BITS + 1)
    with pytest.raises(OverflowError, match=f"^integer literal out of range or invalid: an integer "
                                            f"of {NUMBER_BITS + 2} bits \\(limit {NUMBER_BITS} bits\\)$"):
        eval(spelling)
    # At the limit the operand is taken, as ExprPool.integer takes it.
    edge = 2**NUMBER_BITS - 1
    assert (x + edge) == x + p.integer(edge)


# ---- compiled functions --------------------------------------------------------------------------

def test_a_compiled_batch_runs_with_the_lock_released():
    src = ("[0.0] * 1 if c.compile_expr(sum((c.sin(x * k) for k in range(200)), p.integer(0)), [x])"
           ".call_batch_raw([0.5] * (300000 * size), 1, 300000 * size) else []")
    r = subprocess.run([sys.executable, "-c", LOCK_FREE, src], capture_output=True, text=True,
                       timeout=300)
    assert r.returncode == 0, r.stderr
    assert float(r.stdout.split()[1]) < 0.5, r.stdout
