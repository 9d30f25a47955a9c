"""Ctrl-C stops the long matrix calls, the pool answers as before, and other threads run meanwhile.

Each long call used to run for seconds without a check point: one FLINT call on a large rational
matrix (inverse, rank profile, characteristic and minimal polynomial, determinant), the chains and
complements of the rational canonical form, the exact LU and Cholesky loops, the matrix product,
and the powers of M − λI that the Jordan form built as nested expressions. The harness is
test_interrupt's."""

import pytest

from test_interrupt import check_stop
from test_interrupt import test_another_thread_runs_during_a_long_call as threads_run

BUILD = (
    "import random\n"
    "def fracs(n, m=None, seed=1):\n"
    "    r = random.Random(seed)\n"
    "    return c.Matrix([[p.rational(r.randint(-9, 9), r.randint(1, 9)) for _ in range(m or n)]"
    " for _ in range(n)])\n"
    "def ints(n, lo=-3, hi=3, seed=1):\n"
    "    r = random.Random(seed)\n"
    "    return c.Matrix([[p.integer(r.randint(lo, hi)) for _ in range(n)] for _ in range(n)])\n"
    "def hilbert(n):\n"
    "    return c.Matrix([[p.rational(1, i + j + 1) for j in range(n)] for i in range(n)])\n"
    "def linear(n):\n"
    "    x = p.symbol('x')\n"
    "    return c.Matrix([[p.integer((i * 7 + j * 3) % 11 - 5) + x * p.integer((i + j) % 3)"
    " for j in range(n)] for i in range(n)])\n"
    "def spd(n):\n"
    "    r = random.Random(2); b = [[r.randint(-3, 3) for _ in range(n)] for _ in range(n)]\n"
    "    return c.Matrix([[p.integer(sum(b[i][k] * b[j][k] for k in range(n)) + (i == j))"
    " for j in range(n)] for i in range(n)])\n"
    "def triangular(n):\n"
    "    return c.Matrix([[p.integer((i * 7 + j * 3) % 5 - 2 if j > i else"
    " (i % 3 + 1 if i == j else 0)) for j in range(n)] for i in range(n)])\n"
    # Printed forms follow the pool's interning order, and eigen symbols a process-wide count:
    # the answers compared are values.
    "def nums(m):\n"
    "    return [[round(c.eval_expr(e, {}), 6) for e in row] for row in m.to_list()]\n"
    "def symbol_of(e):\n"
    "    n = e.node()\n"
    "    if n[0] == 'symbol':\n"
    "        return e\n"
    "    kids = [a for k in n[1:] for a in (k if isinstance(k, list) else [k]) if hasattr(a, 'node')]\n"
    "    return next((s for s in map(symbol_of, kids) if s is not None), None)\n"
    "def at(q, t):\n"
    "    return round(c.eval_expr(q, {symbol_of(q): t}), 6)\n"
)

# family: (long call, a check of the same pool afterwards that sets `out`).
CASES = {
    "inverse": (BUILD + "fracs(260 * size).inverse()",
                BUILD + "out = repr(fracs(4, seed=3).inverse())"),
    "rational_canonical_form": (
        BUILD + "hilbert(100 * size).rational_canonical_form()",
        BUILD + "out = [nums(f) for f in ints(4, seed=5).rational_canonical_form()]"),
    "row_space": (BUILD + "fracs(500 * size).row_space()",
                  BUILD + "out = [repr(v) for v in fracs(4, 3, seed=2).row_space()]"),
    "matmul": (BUILD + "a = linear(260 * size); a @ a",
               BUILD + "b = ints(3, seed=8); out = nums(b @ b)"),
    "rank": (BUILD + "ints(1500 * size).rank()", BUILD + "out = fracs(6, seed=4).rank()"),
    "det": (BUILD + "ints(700 * size, -99, 99).det()", BUILD + "out = str(fracs(5, seed=6).det())"),
    "lu": (BUILD + "fracs(150 * size).lu()",
           BUILD + "l, u, perm = fracs(4, seed=7).lu(); out = [repr(l), repr(u), perm]"),
    "cholesky": (BUILD + "spd(150 * size).cholesky()", BUILD + "out = nums(spd(3).cholesky())"),
    # The characteristic polynomial of a random matrix is irreducible: eigenvals refuses it in the
    # end, which before the signal is the call ending early.
    "eigenvals": (BUILD + "try: fracs(200 * size).eigenvals()\nexcept c.EigenError: pass",
                  BUILD + "out = sorted(str(k) for k in triangular(3).eigenvals())"),
    "minimal_polynomial": (BUILD + "fracs(200 * size).minimal_polynomial()",
                           BUILD + "q = ints(4, seed=9).minimal_polynomial(); out = [at(q, 2), at(q, 3)]"),
    "nullspace": (BUILD + "fracs(600 * size, 600 * size + 1).nullspace()",
                  BUILD + "out = [repr(v) for v in fracs(3, 4, seed=10).nullspace()]"),
    "jordan_form": (BUILD + "triangular(80 * size).jordan_form()",
                    BUILD + "out = [nums(f) for f in triangular(4).jordan_form()]"),
}


@pytest.mark.parametrize("family", sorted(CASES))
def test_sigint_stops_the_call_and_the_pool_stays_right(family):
    check_stop(*CASES[family], family)


@pytest.mark.parametrize("long_call", [BUILD + "fracs(200 * size).inverse()",
                                       BUILD + "hilbert(100 * size).rational_canonical_form()",
                                       BUILD + "a = linear(260 * size); a @ a"],
                         ids=["inverse", "rational_canonical_form", "matmul"])
def test_another_thread_runs_during_a_long_call(long_call):
    threads_run(long_call)
