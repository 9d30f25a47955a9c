"""dsolve on equations whose coefficients are exact numbers a double cannot tell from 1 (or from
each other): each family is generated from a known solution, every answer substitutes back under
mpmath at 60 digits with its derivatives taken by mpmath (neither corvenna's diff nor its
numerics), and a refusal of an equation that has a solution of the family is a failure. Also the
size of the rest of an equation (y^16385 beside y') and the texts of the refusals around it."""

from fractions import Fraction

import mpmath
import pytest

import corvenna as c

from test_dsolve import holds_float, to_mpmath

# Near 1 and a double apart from nothing: 1 + 10^-10, (2^70 + 3)/2^70, 1 + 2^-53, 1 − 10^-12.
NEAR_ONE = [Fraction(10 ** 10 + 1, 10 ** 10), Fraction(2 ** 70 + 3, 2 ** 70),
            1 + Fraction(1, 2 ** 53), 1 - Fraction(1, 10 ** 12)]


@pytest.fixture
def sym(pool):
    return pool, pool.symbol("x"), pool.symbol("y"), pool.symbol("y'"), pool.symbol("y''")


def num(p, f):
    """f as the user writes it, an unfolded quotient of two integers."""
    f = Fraction(f)
    return p.integer(f.numerator) if f.denominator == 1 else p.integer(f.numerator) / p.integer(f.denominator)


def substitutes(eq, x, y, derivs, answer, points=("0.2", "0.55"), constants=("0.3", "-1.7", "3.1", "9.5")):
    """eq with y = the answer and its derivatives (mpmath.diff of the answer) vanishes to 10^-40 of
    the size of its parts, at every point where the answer is real and finite (two at least)."""
    sol = answer["y_of_x"]
    assert not holds_float(sol), str(sol)
    checked = 0
    with mpmath.workdps(60):
        for cv in constants:
            env = {str(k): mpmath.mpf(cv) for k in answer["constants"]}

            def y_of(t):
                return to_mpmath(sol, {**env, str(x): t})

            for pt in points:
                t0 = mpmath.mpf(pt)
                try:
                    vals = [mpmath.diff(y_of, t0, k) for k in range(len(derivs) + 1)]
                except (ZeroDivisionError, ValueError):
                    continue
                if not all(mpmath.isfinite(v) and mpmath.im(v) == 0 for v in vals):
                    continue
                bind = {str(x): t0, str(y): vals[0], **{str(d): v for d, v in zip(derivs, vals[1:])}}
                residual = to_mpmath(eq, bind)
                scale = 1 + sum(abs(v) for v in vals)
                assert abs(residual) < mpmath.mpf(10) ** -40 * scale, (str(eq), str(sol), pt, cv)
                checked += 1
    assert checked >= 2, (str(eq), str(sol))


# (equation builder in p, x, y, y' and the coefficient P; the equation has a solution of the
# family, so it must be solved)
FIRST_ORDER = [
    ("riccati", lambda p, x, y, yp, P: yp - y ** 2 + P * y),
    ("riccati-plus", lambda p, x, y, yp, P: yp - y ** 2 - P * y),
    ("logistic", lambda p, x, y, yp, P: yp - P * y * (1 - y)),
    ("bernoulli", lambda p, x, y, yp, P: yp + P * y - y ** 3),
    ("growth", lambda p, x, y, yp, P: yp - P * y),
    ("linear", lambda p, x, y, yp, P: yp + P * y - x),
    ("scaled clairaut", lambda p, x, y, yp, P: P * (y - x * yp - yp ** 2)),
]


@pytest.mark.parametrize("name,build", FIRST_ORDER, ids=[n for n, _ in FIRST_ORDER])
@pytest.mark.parametrize("P", NEAR_ONE + [Fraction(3, 7), Fraction(-5, 2)], ids=str)
def test_first_order_with_coefficients_near_one(sym, name, build, P):
    p, x, y, yp, _ = sym
    eq = build(p, x, y, yp, num(p, P))
    [answer] = c.dsolve(eq, x, y, [yp])
    substitutes(eq, x, y, [yp], answer)


# Q·y = x·y' + y'² is Clairaut only for Q = 1: no line y = C·x + f(C) solves it otherwise, so the
# answer C·x + C² (what reading Q as the double 1.0 gave) must not come back.
@pytest.mark.parametrize("Q", NEAR_ONE, ids=str)
@pytest.mark.parametrize("sign", [1, -1])
def test_clairaut_with_a_coefficient_near_one_is_not_clairaut(sym, Q, sign):
    p, x, y, yp, _ = sym
    eq = sign * (num(p, Q) * y - x * yp - yp ** 2)
    try:
        answers = c.dsolve(eq, x, y, [yp])
    except ValueError as e:
        assert str(e) == "dsolve: unsupported ODE: equation is not linear in y' (or independent of y')"
        return
    for answer in answers:
        substitutes(eq, x, y, [yp], answer)


# s·(x²·y' + 2·x·y + cos x) = 0 is linear and exact for every s ≠ 0: (x²·y)' = −cos x.
@pytest.mark.parametrize("s", [Fraction(1), Fraction(3, 7), Fraction(2 ** 63), Fraction(2 ** 62 + 1, 2 ** 62),
                               Fraction(10 ** 20 + 1, 10 ** 20), Fraction(7, 2 ** 63),
                               Fraction(2 ** 70 + 3, 2 ** 70), Fraction(-5, 3), Fraction(1, 10 ** 40)],
                         ids=str)
def test_scaled_exact_equation(sym, s):
    p, x, y, yp, _ = sym
    sv = num(p, s)
    eq = sv * (x ** 2 * yp) + sv * (2 * x * y) + sv * c.cos(x)
    [answer] = c.dsolve(eq, x, y, [yp])
    substitutes(eq, x, y, [yp], answer)


# The size of the rest of the equation is no degree of the unknown: these are solved for every N
# as at N = 16384.
@pytest.mark.parametrize("n", [16384, 16385, 40000])
def test_large_powers_beside_the_derivative(sym, n):
    p, x, y, yp, _ = sym
    for eq in (yp + y ** n, yp + x ** n * y):
        [answer] = c.dsolve(eq, x, y, [yp])
        substitutes(eq, x, y, [yp], answer, points=("0.2", "0.6"), constants=("0.3", "1.7"))


@pytest.mark.parametrize("n", [16385, 10 ** 7])
def test_large_powers_at_second_order_keep_their_texts(sym, n):
    p, x, y, yp, ypp = sym
    with pytest.raises(ValueError) as e:
        c.dsolve(ypp + y ** n, x, y, [yp, ypp])
    assert str(e.value) == "dsolve: unsupported ODE: equation is not linear in y and its derivatives"
    with pytest.raises(ValueError) as e:
        c.dsolve(ypp + x ** n * y, x, y, [yp, ypp])
    assert str(e.value) == ("dsolve: unsupported ODE: second-order equation is neither "
                            "constant-coefficient nor Euler–Cauchy")


@pytest.mark.parametrize("fn", ["floor", "sign"])
def test_function_without_derivative_keeps_the_differentiation_error(sym, fn):
    p, x, y, yp, ypp = sym
    f = getattr(c, fn)
    want = f"dsolve: differentiation error: cannot differentiate unknown function '{fn}'"
    for eq, derivs in ((ypp + y + f(y), [yp, ypp]), (ypp + y + f(yp), [yp, ypp]),
                       (yp + f(yp), [yp])):
        with pytest.raises(ValueError) as e:
            c.dsolve(eq, x, y, derivs)
        assert str(e.value) == want, str(eq)


# Second order: constant coefficients near each other and an Euler–Cauchy equation whose
# leading coefficient is an exact number a double reads as 0.
@pytest.mark.parametrize("P", NEAR_ONE, ids=str)
def test_second_order_with_coefficients_near_one(sym, P):
    p, x, y, yp, ypp = sym
    Pv = num(p, P)
    for eq in (ypp - (1 + Pv) * yp + Pv * y,           # roots 1 and P
               ypp - 2 * yp + Pv * y,                  # roots 1 ± i·√(P − 1) or 1 ± √(1 − P)
               ypp + Pv * y - c.exp(x)):
        [answer] = c.dsolve(eq, x, y, [yp, ypp])
        substitutes(eq, x, y, [yp, ypp], answer)
    tiny = num(p, Fraction(1, 10 ** 400))
    eq = tiny * x ** 2 * ypp + tiny * x * yp - tiny * y
    [answer] = c.dsolve(eq, x, y, [yp, ypp])
    assert answer["method"] == "euler_cauchy"
    substitutes(eq, x, y, [yp, ypp], answer, points=("0.4", "0.9"))
