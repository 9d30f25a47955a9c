"""Lost homotopy paths: (x - 1)^n (x + 1) has an n-fold root, on which the paths crowd and which
the double-precision tracker and its end game cannot all bring home. The solve says so with a
RuntimeWarning naming the caller, the counts and the Bezout number of paths, and still returns
both roots, each of which substitutes into the equation at 50 digits."""

import inspect
import re
import warnings

import mpmath
import pytest

import corvenna as cv

LOST = re.compile(r"(solve_numerical|solve): ([1-9]\d*) of ([1-9]\d*) paths were lost; "
                  r"the root set may be incomplete")


def poly_value(n, x0):
    """(x - 1)^n (x + 1) expanded, at x0 with mpmath: the residual of the expanded equation the
    solver sees, not of its factored form."""
    coeffs = [mpmath.binomial(n, k) * (-1) ** (n - k) for k in range(n + 1)]  # (x - 1)^n
    expanded = [mpmath.mpf(0)] * (n + 2)
    for k, a in enumerate(coeffs):
        expanded[k + 1] += a
        expanded[k] += a
    value = mpmath.fsum(a * x0**k for k, a in enumerate(expanded))
    scale = mpmath.fsum(abs(a) * abs(x0) ** k for k, a in enumerate(expanded))
    return value, scale


def solve_recording(call):
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        out = call()
    return out, [w for w in caught if issubclass(w.category, RuntimeWarning)]


@pytest.mark.parametrize("n", [12, 20])
def test_lost_paths_are_reported_and_the_roots_still_returned(n):
    pool = cv.ExprPool()
    x = pool.symbol("x")
    one = pool.integer(1)
    eq = (x - one) ** n * (x + one)
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        line = inspect.currentframe().f_lineno + 1
        records = cv.solve_numerical([eq], [x])
    lost = [w for w in caught if issubclass(w.category, RuntimeWarning)]
    assert len(lost) == 1
    m = LOST.fullmatch(str(lost[0].message))
    assert m and m.group(1) == "solve_numerical"
    assert 1 <= int(m.group(2)) <= int(m.group(3)) == n + 1  # one path per root with multiplicity
    assert (lost[0].filename, lost[0].lineno) == (__file__, line)  # the warning names the call
    points = sorted(r.coordinates[0] for r in records)
    assert points == pytest.approx([-1.0, 1.0], abs=1e-6)
    with mpmath.workdps(50):
        for p in points:
            value, scale = poly_value(n, mpmath.mpf(p))
            assert abs(value) <= 1e-9 * (1 + scale), (p, value)
    # solve lists only the Smale-certified points, the simple root -1, and warns under its name.
    sols, lost = solve_recording(lambda: cv.solve([eq], [x], method="homotopy"))
    assert [LOST.fullmatch(str(w.message)).group(1) for w in lost] == ["solve"]
    assert [float(s[x]) for s in sols] == pytest.approx([-1.0])


def test_simple_roots_lose_nothing():
    pool = cv.ExprPool()
    x = pool.symbol("x")
    one = pool.integer(1)
    eq = (x - one) * (x + one) * (x - 3 * one)
    records, lost = solve_recording(lambda: cv.solve_numerical([eq], [x]))
    assert lost == []
    assert sorted(r.coordinates[0] for r in records) == pytest.approx([-1.0, 1.0, 3.0], abs=1e-12)
