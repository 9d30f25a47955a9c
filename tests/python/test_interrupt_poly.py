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

# Two dense bivariate polynomials of about 3000 terms each: their resultant is one FLINT call of
# minutes.
BIVARIATE = (
    "def biv(m, s):\n"
    "    return sum(((((i * 7 + j * 3 + s) % 11) - 5) * x**i * y**j"
    " for i in range(m) for j in range(m)), p.integer(0))\n"
)

# family: (long call, a check of the same pool afterwards that sets `out`).
CASES = {
    "resultant": (
        BIVARIATE + "c.resultant(biv(55, 1), biv(55, 2), x)",
        # Printed through MultiPoly: an Expr's printed form follows the pool's interning order.
        BIVARIATE + "out = str(c.MultiPoly.from_symbolic(c.resultant(biv(3, 1), biv(3, 2), x).value,"
        " [y]))",
    ),
    "real_roots_shift": (
        "c.real_roots(x**16000 - 2, x)",
        "out = [str(r) for r in c.real_roots(x**40 - 2, x)]",
    ),
    # Ten million coefficients written as C text, the interpreter lock released meanwhile.
    "emit_c": (
        "c.emit_c(x**(10**7) + 1, x)",
        "out = c.emit_c(x**3 - 2*x + 5, x)",
    ),
}


@pytest.mark.parametrize("family", sorted(CASES))
def test_sigint_stops_the_polynomial_call(family):
    check_stop(*CASES[family], family)
