"""Ctrl-C in calls on a sum of millions of copies of one term (the harness is test_interrupt's).

Every copy after the first is a node a walk already knows: it must still count between two
checks, though no hook of the walk runs for it; and the simplifier finds the repeated term by a
sort of all of them, which runs long enough to need checks of its own.
"""

import pytest

from test_interrupt import check_stop

COPIES = "s = p.add([x] * (12000000 * size))"
# Past the first half second of the walk, on a machine that walks these copies fast.
MORE_COPIES = "s = p.add([x] * (24000000 * size))"
# Past it for the calls that take under half a second for 12 or 24 million copies on a fast machine.
MOST_COPIES = "s = p.add([x] * (36000000 * size))"

# family: (input built before the signal, the long call, a small check afterwards).
CASES = {
    "diff": (COPIES, "c.diff(s, x)", "out = str(c.diff(p.add([x**2] * 3), x).value)"),
    "subs": (MOST_COPIES, "c.subs(s, {x: y})",
             "out = str(c.subs(p.add([x**2] * 3), {x: y}))"),
    # The walk over the copies and the sort that finds them repeated were one gap of about a
    # second per 30 million copies.
    "collect_like_terms": (MOST_COPIES, "c.collect_like_terms(s)",
                           "out = str(c.collect_like_terms(p.add([x] * 5)).value)"),
    "integrate": (COPIES, "c.integrate(s, x)", "out = str(c.integrate(p.add([x] * 3), x).value)"),
    # Each copy's contribution to the adjoint of x was added to the sum so far: a chain of sums
    # twelve million deep, interned and then simplified without a check.
    "grad": (MORE_COPIES, "c.grad(s, [x])",
             "out = [str(g) for g in c.grad(p.add([x * y] * 3) + x, [x, y])]"),
    "compile_expr": (MORE_COPIES, "c.compile_expr(s, [x])",
                     "out = c.compile_expr(p.add([x] * 3), [x])([2.0])"),
    "limit": (COPIES, "c.limit(s, x, p.integer(0))",
              "out = str(c.limit(p.add([x + 1] * 3), x, p.integer(0)))"),
    "series": (COPIES, "c.series(s, x, 0, 3)",
               "out = str(c.series(p.add([c.exp(x)] * 3), x, 0, 3).expr)"),
}


@pytest.mark.parametrize("family", sorted(CASES))
def test_sigint_stops_a_call_on_a_long_sum(family):
    setup, long_call, small = CASES[family]
    check_stop(long_call, small, family, setup)
