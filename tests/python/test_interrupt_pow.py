"""Ctrl-C stops a long power of a polynomial, and the pool answers afterwards as a fresh
interpreter does.

The harness is test_interrupt.py's: the long call runs in a child, SIGINT comes 0.5 s in, and
KeyboardInterrupt must follow within the latency bound. A short power runs on the caller's thread,
out of a stop's reach; these are long enough that they must not.
"""

import pytest

from test_interrupt import check_stop

# The 55 monomials of degree at most 9 in x and y.
DENSE = "b = sum((x**i * y**j for i in range(10) for j in range(10 - i)), p.integer(0))\n"

# family: (long call, a check of the same pool afterwards that sets `out`).
CASES = {
    # Seconds in FLINT's power: 585,000 terms, coefficients of up to 720 bits (at the first size).
    "poly_normal_power": (
        DENSE + "c.poly_normal(b**(100 + 20 * size.bit_length()), [x, y])",
        # Printed through MultiPoly: an Expr's printed form follows the pool's interning order.
        DENSE + "out = str(c.MultiPoly.from_symbolic(c.poly_normal(b**3, [x, y]), [x, y]))",
    ),
    "multipoly_power": (
        DENSE + "c.MultiPoly.from_symbolic(b**(100 + 20 * size.bit_length()) * x, [x, y])",
        DENSE + "out = str(c.MultiPoly.from_symbolic(b**3 * x, [x, y]))",
    ),
}


@pytest.mark.parametrize("family", sorted(CASES))
def test_sigint_stops_the_power(family):
    check_stop(*CASES[family], family)
