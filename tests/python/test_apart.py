"""Partial fractions from Python: apart."""

import pytest

import corvenna
from corvenna import ExprPool, PoolError

NOT_RATIONAL = "apart: input is not a rational function of the variable"


def test_apart_worked_examples(pool, xy):
    x, _ = xy
    half = pool.rational(1, 2)
    one = pool.integer(1)
    assert corvenna.apart(1 / (2 * x + 1), x) == half * (x + half) ** -1
    assert corvenna.apart(x ** 3 / (x ** 2 - 1), x) == pool.add(
        [x, half * (x + pool.integer(-1)) ** -1, half * (x + one) ** -1])
    assert corvenna.apart(1 / (x - 1) ** 2, x) == one * (x + pool.integer(-1)) ** -2
    assert corvenna.apart(x / x, x) == one


@pytest.mark.parametrize("make", [
    lambda x, y: corvenna.sin(x),
    lambda x, y: x * y,
    lambda x, y: x ** y,
])
def test_apart_not_rational_is_a_plain_value_error(xy, make):
    x, y = xy
    with pytest.raises(ValueError) as e:
        corvenna.apart(make(x, y), x)
    assert type(e.value) is ValueError and str(e.value) == NOT_RATIONAL
    assert not hasattr(e.value, "code")


def test_apart_foreign_pool(xy):
    x, _ = xy
    other = ExprPool().symbol("x")
    with pytest.raises(PoolError):
        corvenna.apart(1 / (x + 1), other)
    with pytest.raises(TypeError, match="argument 'var'"):
        corvenna.apart(x, 1)
