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


WIDE = "apart: an integer of the input is past 64 bits, beyond what the reading of a rational function takes"


# Rational functions the reading refuses are told as such, by their cause; a 64-bit integer in
# the same place is read and the decomposition multiplies back.
@pytest.mark.parametrize("make, text", [
    (lambda p, x: p.integer(2**63) * (x + 1) ** -1, WIDE),
    (lambda p, x: (x + p.integer(-2**63 - 1)) ** -1, WIDE),
    (lambda p, x: x ** 2 / (x ** 2 - p.integer(10**30)), WIDE),
    (lambda p, x: (x + 1) ** p.integer(2**64), WIDE),
    (lambda p, x: (x + 1) ** p.integer(2**40), "apart: the rational function is past the dense polynomial limits"),
    (lambda p, x: p.integer(0) ** -1 + x, "apart: zero denominator"),
    (lambda p, x: corvenna.sin(x) + p.integer(2**63), NOT_RATIONAL),
])
def test_apart_refusals_say_their_cause(pool, xy, make, text):
    x, _ = xy
    with pytest.raises(ValueError) as e:
        corvenna.apart(make(pool, x), x)
    assert str(e.value) == text


def test_apart_reads_integers_up_to_64_bits(pool, xy):
    x, _ = xy
    for k in (2**63 - 1, -2**63):
        f = pool.integer(k) * (x + 1) ** -1 * (x + 2) ** -1
        parts = corvenna.apart(f, x)
        for t in (0.5, 3.0, 7.25):
            want = k / ((t + 1) * (t + 2))
            assert corvenna.eval_expr(parts, {x: t}) == pytest.approx(want, rel=1e-12)
