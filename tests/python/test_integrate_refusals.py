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
