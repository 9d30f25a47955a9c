"""A refusal says only what is true: an exponent's derivative is called transcendental only when
it is, and a sum whose terms integrate is not refused for one of them."""

import pytest

import corvenna
from corvenna import IntegrationError

from test_integrate import check_antiderivative


def refusal(f, x):
    with pytest.raises(IntegrationError) as e:
        corvenna.integrate(f, x)
    return e.value


# c·exp(η) with η′ outside Q(x): algebraic constants and radicals are never called
# transcendental; π, e, exp(2x) and cos(x) are; a parameter is neither shown.
@pytest.mark.parametrize("eta, nature", [
    ("sqrt(I(2))*x", "algebraic"),
    ("(sqrt(I(2)) + sqrt(I(3)))*x", "algebraic"),
    ("I(3)**R(1, 3)*x", "algebraic"),
    ("sqrt(I(2))*x**2 + x", "algebraic"),
    ("pi*x", "transcendental"),
    ("exp(I(1))*x", "transcendental"),
    ("exp(I(2)*x)", "transcendental"),
    ("sin(x)", "transcendental"),
    ("y*x", "unknown"),
])
@pytest.mark.parametrize("cofactor", ["x", "1/x"])
def test_the_exponent_derivative_is_named_for_what_it_is(pool, xy, eta, nature, cofactor):
    x, y = xy
    names = {"x": x, "y": y, "pi": pool.symbol("pi"), "I": pool.integer, "R": pool.rational,
             "sqrt": corvenna.sqrt, "exp": corvenna.exp, "sin": corvenna.sin}
    f = eval(cofactor, names) * corvenna.exp(eval(eta, names))  # noqa: S307 - test-local texts
    try:
        r = corvenna.integrate(f, x)
    except IntegrationError as e:
        text = str(e)
        if "exponent derivative" not in text:
            return  # another route's refusal
        assert e.code == "E-INT-001", text
        assert ("is transcendental" in text) == (nature == "transcendental"), text
        assert ("is algebraic" in text) == (nature == "algebraic"), text
        return
    check_antiderivative(r.value, f, x, {y: 0.7})


# d/dx(R·g(u)) for rational R and u, g = atan, log and exp: each integrates and its answer
# differentiates back. The sum R′·atan(u) + R·u′/(1 + u²) was refused, the refusal naming the
# second term an irreducible product though it integrates alone.
RS = ["I(1)", "x", "x**2 - I(3)", "I(1)/x", "(x + I(1))/(x - I(2))", "x/(x**2 + I(1))",
      "(x**3 - x)/(I(2)*x + I(5))"]
US = ["x", "I(2)*x", "x + I(1)", "x**2", "x**2 + I(1)", "I(1)/x", "(x - I(1))/(x + I(2))",
      "x**3 - I(2)*x"]


@pytest.mark.parametrize("g", ["atan", "log", "exp"])
@pytest.mark.parametrize("u", US)
@pytest.mark.parametrize("R", RS)
def test_derivatives_of_a_rational_times_a_primitive_integrate(pool, xy, g, u, R):
    x, _ = xy
    names = {"x": x, "I": pool.integer}
    r, v = eval(R, names), eval(u, names)  # noqa: S307 - test-local texts
    if g == "log":
        v = v * v + pool.integer(1)  # positive, so that log(v) is real everywhere
    F = r * getattr(corvenna, g)(v)
    f = corvenna.diff(F, x).value
    got = corvenna.integrate(f, x)
    check_antiderivative(got.value, f, x, points=(0.37, 0.91, 1.42, 2.17, 2.81, -0.63, -1.7))


# The primitive case over atan(u) beside rational and non-elementary neighbours: ∫ atan(x)/x is
# not elementary and is refused (never answered), and polynomials of higher degree in atan(u).
@pytest.mark.parametrize("text", [
    "atan(x)", "x*atan(x)", "atan(x)**2*x + atan(x)", "atan(x)**2/(x**2 + I(1))",
    "atan(x**2)", "(x + I(1))*atan(I(1)/x)",
])
def test_polynomials_in_one_atan_integrate(pool, xy, text):
    x, _ = xy
    f = eval(text, {"x": x, "I": pool.integer, "atan": corvenna.atan})  # noqa: S307
    r = corvenna.integrate(f, x)
    check_antiderivative(r.value, f, x, points=(0.37, 0.91, 1.42, 2.17, 2.81, -0.63, -1.7))


def test_a_sum_is_refused_for_a_term_that_fails(pool, xy):
    """A sum refused term by term names a term without an integral, never one that has one."""
    x, _ = xy
    f = x / (x ** 2 + pool.integer(1)) + corvenna.atan(x) / x
    try:
        r = corvenna.integrate(f, x)
    except IntegrationError as e:
        assert "(x * (1 + x^2)^-1)" not in str(e), str(e)
        return
    check_antiderivative(r.value, f, x)
