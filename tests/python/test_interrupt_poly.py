"""Ctrl-C stops the long polynomial calls (resultants, factorisations, gcds, real roots, the
rational-function readers), and the pool answers afterwards as a fresh interpreter does.

The harness is test_interrupt.py's: the long call runs in a child, SIGINT comes 0.5 s in, and
KeyboardInterrupt must follow within the latency bound.
"""

import subprocess
import sys
import textwrap

import pytest

from test_interrupt import PRELUDE, check_stop
from test_interrupt import test_another_thread_runs_during_a_long_call as other_thread_runs

# Two dense bivariate polynomials of about 3000 terms each: their resultant is one FLINT call of
# minutes.
BIVARIATE = (
    "def biv(m, s):\n"
    "    return sum(((((i * 7 + j * 3 + s) % 11) - 5) * x**i * y**j"
    " for i in range(m) for j in range(m)), p.integer(0))\n"
)

# Two trivariate operands of some 100000 terms with a common factor of 600 random terms: built in
# a fraction of a second, while one gcd of them is a FLINT call of more than a second.
SPARSE_GCD = (
    "import random\n"
    "z = p.symbol('z')\n"
    "def rp(seed, t=600, d=40):\n"
    "    r = random.Random(seed)\n"
    "    return sum((r.randrange(-99, 100) * x**r.randrange(d) * y**r.randrange(d)"
    " * z**r.randrange(d) for _ in range(t)), p.integer(1))\n"
    "g = rp(1)\n"
    "a = c.MultiPoly.from_symbolic(rp(2) * g, [x, y, z])\n"
    "b = c.MultiPoly.from_symbolic(rp(3) * g, [x, y, z])\n"
)

# family: (long call, a check of the same pool afterwards that sets `out`).
CASES = {
    # Repeated, so that the signal lands in a gcd whatever the machine's speed.
    "multipoly_gcd": (
        SPARSE_GCD + "while True: a.gcd(b)",
        "z = p.symbol('z'); mp = lambda e: c.MultiPoly.from_symbolic(e, [x, y, z]);"
        " g = (x + y + z + 1)**4; out = str(mp(g * (x - 1)).gcd(mp(g * (y + 2))))",
    ),
    # The factors come in FLINT's order, which a stop must not change: compared unsorted.
    "factor_z_order": (
        "c.UniPoly.from_symbolic(x**(840 * size) - 1, x).factor_z()",
        "f = c.UniPoly.from_symbolic(x**60 - 1, x).factor_z();"
        " out = [f.unit] + [(g.coefficients(), m) for g, m in f.factor_list()]",
    ),
    "resultant": (
        BIVARIATE + "m = 45 + 10 * size.bit_length(); c.resultant(biv(m, 1), biv(m, 2), x)",
        # Printed through MultiPoly: an Expr's printed form follows the pool's interning order.
        BIVARIATE + "out = str(c.MultiPoly.from_symbolic(c.resultant(biv(3, 1), biv(3, 2), x).value,"
        " [y]))",
    ),
    # Near the dense degree limit (2^14): repeated instead of made larger.
    "real_roots_shift": (
        "for _ in range(size): c.real_roots(x**16000 - 2, x)",
        "out = [str(r) for r in c.real_roots(x**40 - 2, x)]",
    ),
    # Thirty million coefficients written as C text, the interpreter lock released meanwhile (ten
    # million were written within the half second on a fast machine); repeated if that is not enough.
    "emit_c": (
        "for _ in range(size): c.emit_c(x**(3 * 10**7) + 1, x)",
        "out = c.emit_c(x**3 - 2*x + 5, x)",
    ),
}


@pytest.mark.parametrize("family", sorted(CASES))
def test_sigint_stops_the_polynomial_call(family):
    check_stop(*CASES[family], family)


def test_another_thread_runs_during_a_long_multipoly_gcd():
    # Three gcds of seconds: the operands go to FLINT and the answer comes back without the lock.
    other_thread_runs(SPARSE_GCD + "for _ in range(3 * size): a.gcd(b)")
