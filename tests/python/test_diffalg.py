"""Differential elimination: rounds that only name new derivatives end it, and every basis is
computed within a work budget."""

import subprocess
import sys
import textwrap

from corvenna import DAE, ExprPool, rosenfeld_groebner


def test_definitions_of_new_derivatives_end_the_elimination():
    p = ExprPool()
    t, x, dx = p.symbol("t"), p.symbol("x"), p.symbol("dx/dt")
    # x = t: one round gives x' = 1; every later round would only name x'' = 0, x''' = 0, ...
    r = rosenfeld_groebner(DAE.new([x - t], [x], [dx], t), None, 8)
    assert (r.consistent, r.truncated, r.prolongation_rounds) == (True, False, 1)
    assert len(r.final_basis()) == 2
    # x' - 1 still ends as before: its second round differentiates a non-variable to 0.
    r = rosenfeld_groebner(DAE.new([dx - p.integer(1)], [x], [dx], t))
    assert (r.consistent, r.truncated, r.prolongation_rounds) == (True, False, 1)
    # A real constraint is not mistaken for a definition: x^2 - 1 and x' - x is inconsistent
    # only after a round (2 x x' = 2 x^2 = 2).
    r = rosenfeld_groebner(DAE.new([x**2 - p.integer(1), dx - x], [x], [dx], t))
    assert not r.consistent and r.final_basis() is None


def test_growing_elimination_ends_with_the_budget_error():
    # The circle with x' = y grows past any reasonable basis by the seventh round; the call must
    # end (answer or budget error) instead of running unbounded.
    code = textwrap.dedent("""
        from corvenna import DAE, ExprPool, rosenfeld_groebner
        p = ExprPool()
        t, x, y = p.symbol("t"), p.symbol("x"), p.symbol("y")
        dx, dy = p.symbol("dx/dt"), p.symbol("dy/dt")
        d = DAE.new([x**2 + y**2 - p.integer(1), dx - y], [x, y], [dx, dy], t)
        try:
            r = rosenfeld_groebner(d)
            print("result", r.truncated)
        except ValueError as e:
            print("error", e)
    """)
    out = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, timeout=600)
    assert out.returncode == 0, out.stderr
    assert out.stdout.strip() in (
        "error differential elimination: a Gr\u00f6bner basis exceeded its work budget",
        "result True")
