"""Limits at +∞ of products and quotients of exponentials: powers a^p(x) with polynomial exponents
and bases whose logarithms are related (4 = 2², 6 = 2·3), and nested exponentials.

Each case is one text read twice: as a corvenna expression and as an mpmath function of x. The
limit must be given (every case here is elementary) and agree with the trend of mpmath's values at
a growing sequence of points."""
import mpmath
import pytest

import corvenna as cv

P = cv.ExprPool()
X = P.symbol("x")

OURS = {"x": X, "I": P.integer, "R": P.rational, "exp": cv.exp, "sqrt": cv.sqrt}
THEIRS = {"I": mpmath.mpf, "R": lambda a, b: mpmath.mpf(a) / b, "exp": mpmath.exp,
          "sqrt": mpmath.sqrt}

POLY = (20, 40, 80, 160)  # points for exponents that grow like powers of x
NESTED = (2, 3, 4)  # exp(exp(exp(4))) is still a number to mpmath
CLOSE = (10, 20, 30, 40)  # points for a finite limit that a difference of towers approaches

CASES = [
    ("I(7)**(x**2) / I(8)**x", POLY),
    ("I(8)**x / I(7)**(x**2)", POLY),
    ("-(I(7)**(x**2)) / I(8)**x", POLY),
    ("I(2)**(x**3 - x) / I(3)**(x**3)", POLY),
    ("I(3)**(x**2) / I(2)**(x**2 + x)", POLY),
    ("I(2)**(-x**2) * I(5)**x", POLY),
    ("I(5)**(x**2 - x**3) / I(2)**(-x**3)", POLY),
    ("R(1, 2)**x * I(3)**x", POLY),
    ("x**10 / I(2)**x", POLY),
    ("x**2 * I(2)**x / I(3)**x", POLY),
    ("I(2)**(x**2) * I(3)**(-x**2) * x**100", POLY),
    ("exp(x**2) / I(2)**(x**2)", POLY),
    ("I(2)**sqrt(x) / x**3", (400, 1600, 6400, 25600)),
    # Bases whose logarithms are rational multiples or sums of each other: the leading terms of
    # the exponent cancel exactly.
    ("I(2)**(x**2) / I(4)**(x**2 / 2 + x)", POLY),
    ("I(4)**(x**2) / I(2)**(2 * x**2 - x)", POLY),
    ("I(2)**x * I(3)**x / I(6)**x", POLY),
    ("I(12)**x / (I(2)**(2 * x) * I(3)**x)", POLY),
    ("R(1, 8)**x * I(2)**(3 * x + 1)", POLY),
    ("I(2)**(x**2) / I(2)**(x**2 - x)", POLY),
    ("I(3)**(x**2 + 1) / I(3)**(x**2)", POLY),
    ("(I(7)**(x**2) - I(8)**x) / (I(7)**(x**2) + I(8)**x)", POLY),
    ("I(2)**(I(2)**x) / I(3)**(x**5)", (40, 60, 80)),
    # Sums of exponentials of one class whose exponents have irrational ratios (log 2/log 3).
    ("I(3)**x / (I(2)**x + I(3)**x)", POLY),
    ("I(2)**x / (I(2)**x + I(3)**x)", POLY),
    ("I(5)**x / (I(2)**x + I(3)**x)", POLY),
    ("(I(2)**x + I(3)**x) / (I(3)**x + I(5)**x)", POLY),
    ("x * I(3)**x / (I(2)**x + I(3)**x)", (10**10, 10**20, 10**40, 10**80)),
    ("(I(3)**x - I(2)**x) / (I(3)**x + x)", POLY),
    ("I(3)**x * I(2)**(-x) - R(3, 2)**x", POLY),
    # Nested exponentials.
    ("exp(-exp(x)) * exp(exp(exp(x + exp(-x))))", NESTED),
    ("exp(x) * exp(exp(x))", NESTED),
    ("exp(-x) * exp(exp(x))", NESTED),
    ("exp(exp(x)) / exp(x)", NESTED),
    ("exp(-exp(x)) * exp(exp(I(2) * x))", NESTED),
    ("exp(exp(x + exp(-x))) / exp(exp(x))", CLOSE),
    ("exp(exp(x - exp(-x))) / exp(exp(x))", CLOSE),
    # A sum and its negation: no simplified form shows the 0, the limit must.
    ("(x + exp(x)) + I(-1) * (x + exp(x))", POLY),
    ("exp(x) * exp(exp(x)) * exp(I(-1) * (x + exp(x)))", NESTED),
]


def values(text, points):
    with mpmath.workdps(80):
        f = eval(f"lambda x: {text}", dict(THEIRS))
        return [f(mpmath.mpf(t)) for t in points]


def check_against_trend(answer, vs):
    """∞ (−∞): the values keep one sign and their magnitudes grow past e^40; a value L: they
    approach it."""
    inf = P.pos_infinity()
    if answer in (inf, P.integer(-1) * inf):
        s = 1 if answer == inf else -1
        logs = [mpmath.log(abs(v)) for v in vs]
        assert all(s * v > 0 for v in vs), vs
        assert all(a < b for a, b in zip(logs, logs[1:])) and logs[-1] > 40, logs
        return
    want = cv.eval_expr(answer, {})
    errors = [abs(v - want) for v in vs]
    assert float(errors[-1]) < 1e-8 * max(1.0, abs(want)), (want, vs[-1])
    assert errors[-1] <= errors[0], errors


@pytest.mark.parametrize("text, points", CASES, ids=[c[0] for c in CASES])
def test_limit_at_infinity_is_given_and_follows_the_values(text, points):
    f = eval(text, dict(OURS))
    check_against_trend(cv.limit(f, X, P.pos_infinity()), values(text, points))
