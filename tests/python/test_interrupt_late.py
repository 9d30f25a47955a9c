"""Ctrl-C stops the calls whose long stretch was one step without a check: the product of two
expanded multivariate powers, the expansion of a power for a lex basis's membership test, the
typed check of one large e-graph program and the decimal text of an integer of millions of digits;
and what is set aside for freeing runs on a bounded number of threads.

The harness is test_interrupt.py's: the long call runs in a child after its input is built, SIGINT
comes 0.5 s in, KeyboardInterrupt must follow within the latency bound, and the small check after
it must answer as a fresh interpreter does.
"""

import math
import subprocess
import sys
import textwrap

import pytest

from test_interrupt import PRELUDE, check_stop

XYZ = "z = p.symbol('z')\n"
# Two powers of 91,881 terms each; their product has 708,561 terms and took 6 s in one call. Its
# calls are repeated: a product of powers of 120 is past the expansion limit.
POWERS = XYZ + "a = (x + y + z + 1)**80; b = (x - 2*y + z - 3)**80\n"
REPEAT = "for _ in range(size): "
SMALL_NORMAL = (
    "z = p.symbol('z'); r = c.poly_normal((x + y + z + 1)**3 * (x - 2*y + z - 3)**2, [x, y, z]);"
    " out = round(c.eval_expr(r, {x: 0.5, y: 0.25, z: 0.125}), 9)"
)
# (x + y + 1)^400 expands by products of GbPolys before the membership test reduces it.
LEX_BASIS = "g = c.GroebnerBasis.compute([x - y - 2], [x, y], order='lex')\n"
SMALL_LEX = (
    "g = c.GroebnerBasis.compute([x - y - 2, y**2 - 3], [x, y], order='lex');"
    " out = [g.contains(q) for q in ((x - 2)**2 - 3 - 4 * y, x**2 - 4*x + 1, x - y, y**2 - 3)]"
)
# One sum of 12,000 cubic terms: one program whose typed check alone took over a second.
POLYSUM = ("e = sum(((x + i) * (y - i) * (x + y + i) for i in range(12000 * size)),"
           " p.integer(0))\n")
SMALL_EGRAPH = (
    "r = c.simplify_egraph((x + 1) * (y - 1) + (x + 1) * (y + 1));"
    " out = round(c.eval_expr(r.value, {x: 0.5, y: 0.25}), 9)"
)
# About 16 million digits: 2 s of GMP's conversion, twice in the LaTeX writer. The number limit
# (2^26 bits) is near: the calls on it are repeated instead.
HUGE = "q = x * p.integer((1 << 53_000_000) + 12345)\n"
SMALL_TEXT = (
    "out = [(x * p.integer(3**50)).display_latex(), (x * p.integer(7**40)).display_unicode(),"
    " str(x * p.integer(5**60) / p.integer(7**30))]"
)

# family: (setup, long call, small check of the same pool afterwards).
CASES = {
    "poly_normal_product": (POWERS, REPEAT + "c.poly_normal(a * b, [x, y, z])", SMALL_NORMAL),
    "multipoly_product": (
        POWERS + "a = c.MultiPoly.from_symbolic(a, [x, y, z]);"
        " b = c.MultiPoly.from_symbolic(b, [x, y, z])\n",
        REPEAT + "a * b",
        SMALL_NORMAL,
    ),
    "lex_basis_contains_expanded_power": (LEX_BASIS, "g.contains((x + y + 1)**(400 * size))", SMALL_LEX),
    "simplify_egraph_one_large_program": (POLYSUM, "c.simplify_egraph(e)", SMALL_EGRAPH),
    "display_latex_huge_integer": (HUGE, REPEAT + "q.display_latex()", SMALL_TEXT),
    "display_unicode_huge_integer": (HUGE, REPEAT + "q.display_unicode()", SMALL_TEXT),
    "str_huge_integer": (HUGE, REPEAT + "str(q)", SMALL_TEXT),
    # The polynomial classes write their coefficients through FLINT's text and their own.
    "str_unipoly_huge_coefficient": (HUGE + "u = c.UniPoly.from_symbolic(q + 1, x)\n",
                                     REPEAT + "str(u)",
                                     SMALL_TEXT),
    "str_multipoly_huge_coefficient": (HUGE + "m = c.MultiPoly.from_symbolic(q + 1, [x])\n",
                                       REPEAT + "str(m)", SMALL_TEXT),
    "str_huge_rational": ("q = x * p.integer((1 << 53_000_000) + 12345) / p.integer(3)\n",
                          REPEAT + "str(q)", SMALL_TEXT),
}


@pytest.mark.parametrize("family", sorted(CASES))
def test_sigint_stops_the_call_and_the_pool_stays_right(family):
    setup, long_call, small = CASES[family]
    check_stop(long_call, small, family, setup=setup)


# Forty compiled functions of some 30,000 nodes each, released at once: each hands its nodes and
# tape to the freeing side. The process then has at most one thread more than before.
FREED_ASIDE = PRELUDE + textwrap.dedent(
    """
    import os, warnings
    def threads():
        return len(os.listdir("/proc/self/task"))
    e = sum((c.sin(x * i) * (x + i) for i in range(1, 5000)), p.integer(0))
    warnings.simplefilter("ignore")  # no native code generator: the interpreter runs the tapes
    fs = [c.compile_expr(e, [x]) for _ in range(40)]
    before = threads()
    del fs
    after = threads()
    f = c.compile_expr(e, [x])
    print("result", before, after, repr(f([0.5])), flush=True)
    """
)


def test_large_frees_run_on_a_bounded_number_of_threads():
    r = subprocess.run([sys.executable, "-c", FREED_ASIDE], capture_output=True, text=True,
                       timeout=120)
    assert r.returncode == 0, r.stderr
    before, after, value = r.stdout.split("result ", 1)[1].split()
    assert int(after) - int(before) <= 1, f"{before} threads before the frees, {after} after"
    # A function compiled after the frees still evaluates: nothing it shares was freed.
    expected = sum(math.sin(0.5 * i) * (0.5 + i) for i in range(1, 5000))
    assert float(value) == pytest.approx(expected, rel=1e-9)
