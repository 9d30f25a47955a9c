"""series and Fps.from_expr of compositions of functions with rational Taylor coefficients.

These are expanded by truncated series arithmetic over Q: the coefficients must be the function's
Taylor coefficients (mpmath's, at 60 digits), and the printed series in a fresh pool must be the
one the term-by-term expansion printed (digests recorded from the earlier build), also for the
expressions that stay on the general path (a parameter, an irrational coefficient, a pole, a
point other than 0)."""

import hashlib
import math
from fractions import Fraction

import mpmath
import pytest

import corvenna as cv


def cases(p, x):
    a = p.symbol("a")
    one = p.integer(1)
    return [
        ("exp(sin x)", cv.exp(cv.sin(x)), 0, 20),
        ("tan x", cv.tan(x), 0, 12),
        ("sin x cos x", cv.sin(x) * cv.cos(x), 0, 10),
        ("exp x/(1+x)", cv.exp(x) / (1 + x), 0, 9),
        ("log(1+x+x^2)", cv.log(1 + x + x ** 2), 0, 9),
        ("sqrt(1+x)", cv.sqrt(1 + x), 0, 8),
        ("atan(sin x)", cv.atan(cv.sin(x)), 0, 10),
        ("asin(x)^2", cv.asin(x) ** 2, 0, 10),
        ("exp(exp x - 1)", cv.exp(cv.exp(x) - 1), 0, 9),
        ("sinh x cosh 2x", cv.sinh(x) * cv.cosh(2 * x), 0, 9),
        ("cos^-3", cv.cos(x) ** (-3), 0, 9),
        ("(1+x)^(2/3) sin", (1 + x) ** p.rational(2, 3) * cv.sin(x), 0, 8),
        ("log cos", cv.log(cv.cos(x)), 0, 10),
        ("x^3 exp x", x ** 3 * cv.exp(x), 0, 6),
        ("order 1", cv.exp(cv.sin(x)), 0, 1),
        # Left to the general path: a parameter, an irrational coefficient, a pole, a point.
        ("exp(a x)", cv.exp(a * x), 0, 5),
        ("exp(x+1)", cv.exp(x + 1), 0, 4),
        ("1/sin x", 1 / cv.sin(x), 0, 5),
        ("log x at 1", cv.log(x), one, 5),
        ("exp(x) at 1", cv.exp(x), one, 4),
        # Powers of constants the simplifier leaves unevaluated stay on the general path too.
        ("exp x/(2/3+x)", cv.exp(x) / (p.rational(2, 3) + x), 0, 4),
        ("(1/3+x)^-3 sin x", (p.rational(1, 3) + x) ** (-3) * cv.sin(x), 0, 4),
        ("x^(2^33)+sin x", x ** (2 ** 33) + cv.sin(x), 0, 4),
        ("(3 cos x)^-4", (3 * cv.cos(x)) ** (-4), 0, 6),
    ]


# sha256 of str(series(...).expr) in a fresh pool, from the term-by-term build.
RECORDED = {
    "exp(sin x)": "1c01531b0be02dd22e762428",
    "tan x": "0000cad075e1edcd9a570296",
    "sin x cos x": "6fca7a0f2019b3b0ba75d0be",
    "exp x/(1+x)": "4c2326495897228207ad7f54",
    "log(1+x+x^2)": "dbed19e0225c99f337042943",
    "sqrt(1+x)": "7cc693605a394f973cd180e7",
    "atan(sin x)": "c1941cf3e611809193c90877",
    "asin(x)^2": "ec835c227363e16587c8ca5b",
    "exp(exp x - 1)": "04a85aedde8990f04d084a16",
    "sinh x cosh 2x": "216a8f6f7a0af32d424503ec",
    "cos^-3": "c5a3de1442297018cec90be5",
    "(1+x)^(2/3) sin": "c9d378377384b971f250403a",
    "log cos": "c2987209d451ebff4b22c29a",
    "x^3 exp x": "af20bf5a325d5cbd906fc9d4",
    "order 1": "4d6f4f4fa86f487b8d734cae",
    "exp(a x)": "a0df29bea4785ce19ef17371",
    "exp(x+1)": "83ddc88342a4ef59cac066a0",
    "1/sin x": "2538be61ffb86125bba4d2ff",
    "log x at 1": "e1164b49fe312b27fe4513e8",
    "exp(x) at 1": "71a0328828a91f9c7ca6eb7e",
    "exp x/(2/3+x)": "ebfb6a7a8794a51589185d2a",
    "(1/3+x)^-3 sin x": "dc7042a9b3444c7c9039d419",
    "x^(2^33)+sin x": "ea7c1ab9556dfbefd554bcae",
    "(3 cos x)^-4": "57461575858db3ed25409d52",
}

def _names():
    p = cv.ExprPool()
    return [c[0] for c in cases(p, p.symbol("x"))]


NAMES = _names()


@pytest.mark.parametrize("name", NAMES)
def test_printed_series_is_unchanged(name):
    p = cv.ExprPool()
    x = p.symbol("x")
    _, f, point, order = next(c for c in cases(p, x) if c[0] == name)
    point = p.integer(0) if isinstance(point, int) else point
    s = str(cv.series(f, x, point, order).expr)
    assert hashlib.sha256(s.encode()).hexdigest()[:24] == RECORDED[name], s


def test_printed_form_of_a_short_expansion():
    p = cv.ExprPool()
    x = p.symbol("x")
    assert str(cv.series(cv.exp(cv.sin(x)), x, p.integer(0), 8).expr) == (
        "((1 * 1) + (x * 1) + (1/2 * x^2) + (-1/8 * x^4) + (-1/15 * x^5) + (-1/240 * x^6)"
        " + (1/90 * x^7) + O(x^8))")


M = mpmath
NUMERIC = {
    "exp(sin x)": (lambda t: M.exp(M.sin(t)), 20),
    "tan x": (M.tan, 14),
    "exp x/(1+x)": (lambda t: M.exp(t) / (1 + t), 12),
    "log(1+x+x^2)": (lambda t: M.log(1 + t + t ** 2), 12),
    "atan(sin x)": (lambda t: M.atan(M.sin(t)), 12),
    "asin(x)^2": (lambda t: M.asin(t) ** 2, 12),
    "exp(exp x - 1)": (lambda t: M.exp(M.exp(t) - 1), 12),
    "sinh x cosh 2x": (lambda t: M.sinh(t) * M.cosh(2 * t), 12),
    "cos^-3": (lambda t: M.cos(t) ** -3, 12),
    "(1+x)^(2/3) sin": (lambda t: (1 + t) ** (M.mpf(2) / 3) * M.sin(t), 12),
    "log cos": (lambda t: M.log(M.cos(t)), 12),
    "sqrt(1+x) exp(tan x)": (lambda t: M.sqrt(1 + t) * M.exp(M.tan(t)), 12),
    "cos(sin(x)^2)^-1": (lambda t: 1 / M.cos(M.sin(t) ** 2), 12),
}


def numeric_case(p, x, name):
    extra = {
        "sqrt(1+x) exp(tan x)": cv.sqrt(1 + x) * cv.exp(cv.tan(x)),
        "cos(sin(x)^2)^-1": 1 / cv.cos(cv.sin(x) ** 2),
    }
    if name in extra:
        return extra[name]
    return next(c for c in cases(p, x) if c[0] == name)[1]


@pytest.mark.parametrize("name", sorted(NUMERIC))
def test_coefficients_are_the_taylor_coefficients(name):
    fn, n = NUMERIC[name]
    p = cv.ExprPool()
    x = p.symbol("x")
    ours = cv.Fps.from_expr(numeric_case(p, x, name), x, n).coeffs(n)
    assert all(isinstance(c, (int, Fraction)) for c in ours)
    with mpmath.workdps(60):
        ref = mpmath.taylor(fn, 0, n - 1)
        for k, (c, r) in enumerate(zip(ours, ref)):
            err = abs(mpmath.mpf(c.numerator) / c.denominator - r) if c else abs(r)
            assert err < mpmath.mpf(10) ** -40 * max(1, abs(r)), (k, c, r)


def _mul(a, b, n):
    return [sum((a[i] * b[k - i] for i in range(k + 1)), Fraction(0)) for k in range(n)]


def _deriv(a):
    return [k * a[k] for k in range(1, len(a))]


def _sin_cos(n):
    fact = [math.factorial(k) for k in range(n)]
    sin = [Fraction((-1) ** (k // 2), fact[k]) if k % 2 else Fraction(0) for k in range(n)]
    cos = [Fraction(0) if k % 2 else Fraction((-1) ** (k // 2), fact[k]) for k in range(n)]
    return sin, cos


# The defining identity of each expansion, in exact arithmetic of the test's own, at an order long
# enough that the expansion runs on a worker thread: f the coefficients below N.
N_LONG = 150  # past 128
IDENTITIES = {
    "tan": (lambda x: cv.tan(x),  # tan' = 1 + tan²
            lambda f, s, c: _deriv(f) == [Fraction(int(k == 0)) + v
                                          for k, v in enumerate(_mul(f, f, N_LONG - 1))]),
    "exp(sin)": (lambda x: cv.exp(cv.sin(x)),  # f' = cos·f
                 lambda f, s, c: _deriv(f) == _mul(c, f, N_LONG - 1)),
    "cos^-3": (lambda x: cv.cos(x) ** (-3),  # f·cos³ = 1
               lambda f, s, c: _mul(f, _mul(c, _mul(c, c, N_LONG), N_LONG), N_LONG)
               == [Fraction(int(k == 0)) for k in range(N_LONG)]),
    "sqrt(1+x)": (lambda x: cv.sqrt(1 + x),  # f² = 1 + x
                  lambda f, s, c: _mul(f, f, N_LONG) == [Fraction(int(k < 2)) for k in range(N_LONG)]),
    "atan(sin)": (lambda x: cv.atan(cv.sin(x)),  # f'·(1 + sin²) = cos
                  lambda f, s, c: _mul(_deriv(f), [Fraction(int(k == 0)) + v for k, v in
                                                   enumerate(_mul(s, s, N_LONG - 1))], N_LONG - 1)
                  == c[:N_LONG - 1]),
}


@pytest.mark.parametrize("name", sorted(IDENTITIES))
def test_long_expansions_satisfy_their_identities(name):
    build, holds = IDENTITIES[name]
    p = cv.ExprPool()
    x = p.symbol("x")
    f = [Fraction(c) for c in cv.Fps.from_expr(build(x), x, N_LONG).coeffs(N_LONG)]
    sin, cos = _sin_cos(N_LONG)
    assert holds(f, sin, cos)
