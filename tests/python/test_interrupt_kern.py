"""Ctrl-C stops the long series, lattice and Pell-type calls, and the pool answers as before.

Each long call is a single request that used to run for seconds without a check point: one
FLINT series routine on a long prefix, the continued fraction of a square root of thousands of
digits, an LLL reduction of a large random basis. The harness is test_interrupt's."""

import pytest

from test_interrupt import check_stop

# family: (long call, a check of the same pool afterwards that sets `out`[, its input, built before
# the signal]). An Fps has at most 2000 coefficients: its calls are repeated.
CASES = {
    # One reversion (composition) of 1500 coefficients: a single FLINT call of several seconds.
    "fps_revert": (
        "for _ in range(size): c.Fps.sin_series().revert().coeffs(1500)",
        "out = c.Fps.sin_series().revert().coeffs(12)",
    ),
    "fps_compose": (
        "for _ in range(size): c.Fps.exp_series().compose(c.Fps.sin_series()).coeffs(1500)",
        "out = c.Fps.exp_series().compose(c.Fps.sin_series()).coeffs(12)",
    ),
    # The expansion of the square root of a 3000-digit D runs its 500000 steps on long integers,
    # then refuses: a refusal before the signal is the call ending early.
    "diophantine_pell": (
        "try: c.diophantine(x**2 - (10**(3000 * size) + 3) * y**2 - 1, [x, y])\n"
        "except c.DiophantineError: pass",
        "s = c.diophantine(x**2 - 7 * y**2 - 1, [x, y]); g = c.diophantine(x**2 - 2 * y**2 - 7, [x, y]);"
        " out = [str(s.fundamental), str(g.pell_particular), str(g.pell_unit)]",
    ),
    "lll_random": (
        "c.lat_lll_reduce_rows(rows)",
        "import random; random.seed(5);"
        " out = c.lat_lll_reduce_rows([[random.randint(-1000, 1000) for j in range(12)]"
        " for i in range(12)])",
        # Built first: making the rows in Python takes most of the half second.
        "import random; random.seed(4);"
        " rows = [[random.randint(-1000, 1000) for j in range(800 * size)] for i in range(800 * size)]",
    ),
}


@pytest.mark.parametrize("family", sorted(CASES))
def test_sigint_stops_the_call_and_the_pool_stays_right(family):
    long_call, small, *setup = CASES[family]
    check_stop(long_call, small, family, *setup)
