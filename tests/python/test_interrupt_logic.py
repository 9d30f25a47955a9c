"""Ctrl-C in the satisfiability search, the e-graph simplifier and the expanding simplifier, and
other Python threads running while pattern matching hands back a match per term.

Each input is built before the child says "go", so that the signal, sent 0.5 s later, lands
inside the one call under test. The harness is test_interrupt's.
"""

import os
import random

import mpmath
import pytest

import corvenna as c
from test_interrupt import check_stop, run_threaded

# Under the sanitizers our code between two releases of the lock runs several times slower.
GAP_BOUND = 2.0 if "asan" in os.environ.get("LD_PRELOAD", "") else 0.5


# 40 Ors of harmless alternatives on y (each an And of 150 atoms), then one Or that no x
# satisfies: the search walks 2^40 combinations up to its limit, seconds of choices and returns.
SAT_SEARCH = (
    "Z = p.integer\n"
    "def block(k):\n"
    "    return p.pred_and([p.lt(y, Z(-k - j)) for j in range(150 * size)])\n"
    "f = p.gt(x, Z(100))\n"
    "for k in range(40):\n"
    "    f = c.And(c.Or(block(k), block(k + 1)), f)\n"
    "f = c.And(f, c.Or(p.lt(x, Z(0)), p.lt(x, Z(-1))))\n"
)
PRODUCTS = "e = p.add([(x + i) * (y - i) * (x + y + i) for i in range({n})])"

# The expanding simplifier's answer after a stop: its value at a few points (the printed form
# follows the pool's interning order, which the stopped call changed).
EXPANDED_SMALL = (
    "r = c.simplify_expanded(p.add([(x + i) * (y - i) * (x + y + i) for i in range(8)])).value\n"
    "out = [round(c.eval_expr(r, {x: a, y: b}), 6) for a, b in ((0.5, -1.25), (2.0, 3.5), (-3.0, 0.75))]"
)

# family: (input, long call on it, a check of the same pool afterwards that sets `out`)
CASES = {
    "satisfiable_search": (
        # It refuses at its limit of alternatives: a refusal before the signal is the call ending
        # early, and wider blocks make each alternative longer.
        SAT_SEARCH, "try: c.satisfiable(f)\nexcept c.CadError: pass",
        "out = c.satisfiable(c.And(p.gt(x, p.integer(0)), p.lt(x, p.integer(1))))",
    ),
    # 16000 products: the engine reads, types and loads a term of 200,000 nodes, then saturates.
    "simplify_egraph": (
        PRODUCTS.format(n="16000 * size"), "c.simplify_egraph(e)",
        "out = str(c.MultiPoly.from_symbolic(c.simplify_egraph((x + 1) * (y - 1) + x * y).value,"
        " [x, y]))",
    ),
    # Summed one product at a time: the nested sums make the expansion take seconds (a flat
    # sum of as many products takes well under one).
    # The rule-firing budget counts the distinct nodes first: over a second at this size.
    "simplify_with": (
        PRODUCTS.format(n="524288 * size") + "; rules = [c.make_rule(x * y, y * x)]",
        "c.simplify_with(e, rules)",
        "r = c.simplify_with(x * y + x, [c.make_rule(x * y, y * x)]).value\n"
        "out = round(c.eval_expr(r, {x: 0.5, y: 3.0}), 9)",
    ),
    "simplify_expanded": (
        "e = sum(((x + i) * (y - i) * (x + y + i) for i in range(8192 * size)), p.integer(0))",
        "c.simplify_expanded(e)", EXPANDED_SMALL,
    ),
}


@pytest.mark.parametrize("family", sorted(CASES))
def test_sigint_stops_the_call_and_the_pool_stays_right(family):
    setup, long_call, small = CASES[family]
    check_stop(long_call, small, family, setup)


def test_the_expanding_simplifier_keeps_the_value():
    # The oracle: the sum of products evaluated by mpmath at random rational points.
    p = c.ExprPool()
    x, y = p.symbol("x"), p.symbol("y")
    e = p.add([(x + i) * (y - i) * (x + y + i) for i in range(8)])
    r = c.simplify_expanded(e).value
    rng = random.Random(5)
    for _ in range(6):
        a, b = (mpmath.mpf(rng.randint(-400, 400)) / 97 for _ in range(2))
        want = sum((a + i) * (b - i) * (a + b + i) for i in range(8))
        got = c.eval_expr(r, {x: float(a), y: float(b)})
        assert abs(got - want) <= 1e-9 * max(1, abs(want))


def test_another_thread_runs_while_matches_are_handed_back():
    # A million sines, every one a match: the million dicts of bindings are made with the lock
    # held, which stalled other threads for a second.
    setup = "e = p.add([c.sin(x + i) for i in range(1000000 * size)])"
    call = "ms = c.match_pattern(c.sin(p.symbol('a_')), e); assert len(ms) == 1000000 * size"
    duration, count, worst_gap = run_threaded(call, setup, timeout=600)
    assert worst_gap < GAP_BOUND, f"the other thread stalled for {worst_gap:.2f} s"
