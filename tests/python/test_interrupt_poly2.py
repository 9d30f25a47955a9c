"""Ctrl-C stops the long Horner forms, root refinements, rational reconstructions and sparse
interpolations, and the pool answers afterwards as a fresh interpreter does; while these and the
long conversions, partial fractions and Pell equations work, other Python threads run (sparse
interpolation keeps the lock only while it calls its oracle).

The harnesses are test_interrupt.py's: the long call runs in a child, SIGINT comes 0.5 s in, and
KeyboardInterrupt must follow within the latency bound. Every input here is built at once, so
that the signal comes inside the call under test.
"""

import pytest

from test_interrupt import check_stop
from test_interrupt import test_another_thread_runs_during_a_long_call as other_thread_runs

HORNER = "c.horner(x**(2000000 * size) + 1, x)"
# The interval isolates sqrt(2); the second factor has no real root, so the bisection runs on a
# polynomial of degree 8192 (at the first size).
REFINE = ("c.refine_root((x**2 - 2) * (x**(8190 * size) + 3), c.real_roots(x**2 - 2, x)[-1], x)")
# A residue of 100000 random digits: its Euclidean remainder sequence is about as long.
RECONSTRUCT = (
    "import random; random.seed(1); d = 100000 * size - 1\n"
    "c.modular_rational_reconstruction('1' + ''.join(random.choices('0123456789', k=d)),"
    " '1' + '0' * d + '7')"
)
# 4098 oracle calls, then a Vandermonde system in 2049 unknowns (at the first size).
INTERP = ("n = 2048 * size\n"
          "c.sparse_interp_univariate(lambda v: pow(1 + v, n, 1000003), n + 1, 1000003)")
# The product of a 512-term and a 1024-term sum expands to 2^19 terms.
DENSE = (
    "e = c.poly_normal(sum((x**i for i in range(512)), p.integer(0))"
    " * sum(((j % 7 + 1) * x**(512 * j) for j in range(1024)), p.integer(0)), [x])\n"
)

# family: (long call, a check of the same pool afterwards that sets `out`).
CASES = {
    "horner": (HORNER, "out = str(c.horner(3*x**2 + 2*x + 1, x))"),
    "refine_root": (REFINE, "out = str(c.refine_root(x**2 - 2, c.real_roots(x**2 - 2, x)[-1], x))"),
    "modular_rational_reconstruction": (
        RECONSTRUCT,
        "out = c.modular_rational_reconstruction('7', '11')",
    ),
    "sparse_interp_univariate": (
        INTERP,
        "out = c.sparse_interp_univariate(lambda v: (3 * pow(v, 5, 101) + 1) % 101, 3, 101)",
    ),
}


@pytest.mark.parametrize("family", sorted(CASES))
def test_sigint_stops_the_polynomial_call(family):
    check_stop(*CASES[family], family)


@pytest.mark.parametrize(
    "long_call",
    [
        HORNER,
        DENSE + "c.UniPoly.from_symbolic(e, x)",
        "c.apart(1 / falling(768 * size), x)",
        REFINE,
        RECONSTRUCT,
        "try:\n    c.diophantine(x**2 - (10**(1024 * size) + 7) * y**2 - 1, [x, y])\n"
        "except c.DiophantineError:\n    pass",
        INTERP,
    ],
    ids=["horner", "unipoly_from_symbolic", "apart", "refine_root",
         "modular_rational_reconstruction", "diophantine", "sparse_interp_univariate"],
)
def test_another_thread_runs_during_a_long_polynomial_call(long_call):
    other_thread_runs(long_call)
