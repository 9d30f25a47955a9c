"""Ctrl-C in substitution, pattern matching, ball evaluation and the exporters (StableHLO, DOT,
SVG plots, Lean certificates), and other Python threads running during them.

Each input is one wide sum, built before the child says "go", so that the signal, sent 0.5 s
later, lands inside the single call that walks it. The harness is test_interrupt's.
"""

import pytest

from test_interrupt import check_stop, run_threaded

# Wide sums of distinct terms: a dense polynomial and a sum of distinct sines.
DENSE = "e = p.add([(i % 7 + 1) * x**i for i in range({n})])"
SINES = "e = p.add([c.sin(x * i) for i in range(1, {n})])"
SHIFTED = "e = p.add([c.sin(x + i) for i in range({n})])"
PRODUCTS = "e = p.add([(x + i) * (y - i) * (x + y + i) for i in range({n})]); d = c.simplify(e)"

# family: (input, long call on it, a check of the same pool afterwards that sets `out`)
CASES = {
    "subs": (
        DENSE.format(n="786432 * size"), "c.subs(e, {x: y + 1})",
        "out = c.eval_expr(c.subs(3 * x**2 + x, {x: y + 1}), {y: 0.5})",
    ),
    "match_pattern": (
        # No term matches: the whole call is the search, not the building of a result.
        SHIFTED.format(n="1048576 * size"), "c.match_pattern(c.cos(p.symbol('a_')), e)",
        "out = sorted(str(v) for m in c.match_pattern(c.sin(p.symbol('a_')),"
        " c.sin(x + 1) + c.sin(y)) for v in m.values())",
    ),
    "to_stablehlo": (
        SINES.format(n=163840), "c.to_stablehlo(e, [x])",
        "out = c.to_stablehlo(c.sin(x) + x**2, [x]).count('stablehlo.')",
    ),
    "plot_dot": (
        DENSE.format(n="524288 * size"), "c.plot_dot(e)",
        "out = c.plot_dot(x**2 + x).count('->')",
    ),
    "plot_svg": (
        SINES.format(n="16384 * size"), "c.plot_svg(e, x, -1.0, 1.0)",
        "out = c.plot_svg(c.sin(x), x, -1.0, 1.0).count('<polyline')",
    ),
    "to_lean": (
        # Near the bound on its text (32 MiB), under a second: repeated instead of made wider.
        DENSE.format(n=1600000), "for _ in range(size): c.to_lean(e)",
        "out = c.to_lean(x**2 + x).count('example')",
    ),
    "interval_eval": (
        DENSE.format(n="131072 * size"), "c.interval_eval(e, {x: c.ArbBall(0.5, 0.0)})",
        "b = c.interval_eval(x**3 + x, {x: c.ArbBall(0.5, 0.0)}); out = (b.lo, b.hi)",
    ),
    "derived_result_context_simplify": (
        PRODUCTS.format(n=786432), "c._derived_result_context_simplify(d)",
        "out = c.eval_expr(c._derived_result_context_simplify(c.simplify((x + 1) * (x - 1))).value,"
        " {x: 0.5})",
    ),
}


# Calls that stay near a second however wide the input (re-simplifying a simplified sum; a
# StableHLO text of more operations is refused): too short to tell a prompt stop from the end of
# the call on a fast machine, so they are here for the lock alone.
LOCK_ONLY = {"derived_result_context_simplify", "to_stablehlo"}
# Calls whose input cannot be made wider: made more often until they run long enough (to_lean's
# text is near its bound, and its case is repeated already).
REPEATED = LOCK_ONLY


@pytest.mark.parametrize("family", sorted(set(CASES) - LOCK_ONLY))
def test_sigint_stops_the_call_and_the_pool_stays_right(family):
    setup, long_call, small = CASES[family]
    check_stop(long_call, small, family, setup)


@pytest.mark.parametrize("family", sorted(CASES))
def test_another_thread_runs_during_the_call(family):
    setup, long_call, _ = CASES[family]
    if family in REPEATED:  # one call keeping the lock would then stall the thread too long
        long_call = f"for _ in range(2 * size): {long_call}"
    duration, count, worst_gap = run_threaded(long_call, setup)
    assert count / duration >= 10, f"{family}: {count:.0f} ticks in {duration:.2f} s"
    assert worst_gap < 0.5, f"{family}: the other thread stalled for {worst_gap:.2f} s"
