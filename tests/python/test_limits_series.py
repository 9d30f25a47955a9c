"""series, limit, multilimit, asymptotic_expand, Series and Fps from Python."""
import math
import re
import threading
from fractions import Fraction

import pytest

import corvenna as cv


# ---- limit ---------------------------------------------------------------------------------------

@pytest.mark.parametrize("direction, one_sided", [
    (" + ", True), ("+", True), (" -", False), ("-", False),
    ("left", False), ("+-", False), ("", False), (None, False),
])
def test_limit_direction_texts(pool, xy, direction, one_sided):
    x, _ = xy
    log_x = cv.log(x)
    if one_sided:
        assert cv.limit(log_x, x, pool.integer(0), direction) == -1 * pool.pos_infinity()
        return
    with pytest.raises(cv.LimitError) as err:
        cv.limit(log_x, x, pool.integer(0), direction)
    sentence = "use LimitDirection::Plus or Minus matching the desired one-sided approach"
    assert err.value.code == "E-LIMIT-003"
    assert err.value.remediation == sentence
    assert err.value.span is None
    assert str(err.value) == ("two-sided limit undefined at this pole; pass direction Plus or Minus\n"
                              "Remediation: " + sentence)


def test_limit_direction_must_be_text(pool, xy):
    x, _ = xy
    with pytest.raises(TypeError, match="argument 'dir'"):
        cv.limit(x, x, pool.integer(0), 1)


def test_limit_values_agree_with_evaluation(pool, xy):
    x, _ = xy
    zero = pool.integer(0)
    assert cv.limit(cv.sin(x) / x, x, zero) == pool.integer(1)
    inf = pool.pos_infinity()
    assert cv.limit(cv.exp(x), x, inf) == inf
    assert cv.limit(cv.exp(x), x, -1 * inf) == pool.integer(0)
    assert cv.limit(x ** 10 * cv.exp(-1 * x), x, inf) == pool.integer(0)
    e = cv.limit((1 + 1 / x) ** x, x, inf)
    assert math.isclose(cv.eval_expr(e, {}), math.e)


def test_limit_of_a_division_by_zero_is_not_computable(pool, xy):
    x, _ = xy
    with pytest.raises(cv.LimitError) as err:
        cv.limit(pool.integer(0) ** -1, x, pool.integer(0))
    assert err.value.code == "E-LIMIT-005"


# ---- series and Series ---------------------------------------------------------------------------

@pytest.mark.parametrize("point", [0, 0.5, "2"])
def test_series_points(pool, xy, point):
    x, _ = xy
    s = cv.series(cv.exp(x), x, point, 3)
    assert isinstance(s, cv.Series)
    assert repr(s) == "Series(" + str(s) + ")"
    assert str(s.expr) == str(s)


def test_series_point_as_derived_result(pool, xy):
    x, _ = xy
    at = cv.diff(3 * x, x)  # value 3
    assert str(cv.series(x, x, at, 2)) == str(cv.series(x, x, 3, 2))


def test_series_errors(pool, xy):
    x, _ = xy
    with pytest.raises(cv.SeriesError) as err:
        cv.series(x, x, 0, 0)
    assert err.value.code == "E-SERIES-002"
    assert str(err.value) == ("series order must be >= 1\n"
                              "Remediation: pass order >= 1 (exclusive truncation degree in x)")
    with pytest.raises(OverflowError):
        cv.series(x, x, 0, -1)
    with pytest.raises(OverflowError, match="^integer literal out of range or invalid: abc$"):
        cv.series(x, x, "abc", 2)
    other = cv.ExprPool().symbol("z")
    with pytest.raises(cv.PoolError):
        cv.series(x, x, other, 2)


# ---- multilimit and asymptotic_expand ------------------------------------------------------------

def test_multilimit_outcomes(pool, xy):
    x, y = xy
    zero = pool.integer(0)
    dne = cv.multilimit(x * y / (x ** 2 + y ** 2), x, y, zero, zero)
    assert list(dne) == ["status", "path_a", "path_b"]
    assert dne["status"] == "dne"
    assert list(dne["path_a"]) == ["description", "value", "value_numeric"]
    assert (dne["path_a"]["description"], dne["path_a"]["value_numeric"]) == ("v = 0 (the u-axis)", 0.0)
    assert (dne["path_b"]["description"], dne["path_b"]["value_numeric"]) == ("v = u", 0.5)
    assert cv.multilimit(x + y, x, y, pool.integer(1), pool.integer(2)) == {"status": "value", "value": pool.integer(3)}
    assert cv.multilimit(x * y, x, y, zero, zero) == {"status": "value", "value": zero}
    assert cv.multilimit(x + y, x, y, pool.rational(1, 2), zero) == {"status": "undecided"}


def test_asymptotic_expand(pool, xy):
    x, y = xy
    assert cv.asymptotic_expand(x ** 2 + 1, x, 2) == [x ** 2, pool.integer(1)]
    assert cv.asymptotic_expand(x ** 2 + 1, x, 5) == [x ** 2, pool.integer(1)]
    assert cv.asymptotic_expand(x + 100, x, 2) == [x, pool.integer(100)]
    for f in (x + 1000, x * y):
        with pytest.raises(ValueError, match="^asymptotic scale not supported by current rules$") as err:
            cv.asymptotic_expand(f, x, 2)
        assert not hasattr(err.value, "code")


# ---- Fps -----------------------------------------------------------------------------------------

def test_fps_rational_conversions():
    f = cv.Fps.from_poly([Fraction(1, 3), (1, 2), (2, -4), "7"])
    assert f.coeffs(5) == [Fraction(1, 3), Fraction(1, 2), Fraction(-1, 2), 7, 0]
    assert type(f.coeff(3)) is int
    assert cv.Fps.from_poly("123").coeffs(4) == [1, 2, 3, 0]
    assert cv.Fps.from_poly([2 ** 70]).coeff(0) == 2 ** 70
    with pytest.raises(TypeError, match="^cannot coerce 0.5 to a rational$"):
        cv.Fps.from_poly([0.5])
    with pytest.raises(ZeroDivisionError, match="^Fps coefficient denominator is zero$"):
        cv.Fps.from_poly([(1, 0)])
    with pytest.raises(TypeError, match="cannot coerce"):
        cv.Fps.from_poly([(2 ** 70, 1)])


def test_fps_tables_and_preconditions():
    F = cv.Fps
    assert F.binomial_series(Fraction(1, 2)).coeffs(5) == [1, Fraction(1, 2), Fraction(-1, 8), Fraction(1, 16),
                                                           Fraction(-5, 128)]
    assert F.sin_series().revert().coeffs(6) == [0, 1, 0, Fraction(1, 6), 0, Fraction(3, 40)]
    assert F.exp_series().sub(F.constant(1)).compose(F.log1p_series()).coeffs(4) == [0, 1, 0, 0]
    assert F.from_rational([1], [1, -1]).coeffs(3) == [1, 1, 1]
    for call, text in [
        (lambda: F.x().inverse(), "operation requires f(0) != 0"),
        (lambda: F.exp_series().div(F.x()), "operation requires f(0) != 0"),
        (lambda: F.exp_series().compose(F.exp_series()), "operation requires f(0) = 0"),
        (lambda: F.constant(1).revert(), "operation requires f(0) = 0"),
        (lambda: F.from_poly([0, 0, 1]).revert(), "operation requires f(0) != 0"),
        (lambda: F.from_rational([1], []), "rational-function denominator vanishes at x = 0"),
        (lambda: F.from_rational([1], [0, 1]), "rational-function denominator vanishes at x = 0"),
    ]:
        with pytest.raises(ValueError, match="^" + re.escape(text) + "$"):
            call()
    assert repr(F.zero()) == "Fps(...)"


def test_fps_from_expr_and_to_expr(pool, xy):
    x, _ = xy
    assert cv.Fps.from_expr(cv.exp(x), x, 4).coeffs(6) == [1, 1, Fraction(1, 2), Fraction(1, 6), 0, 0]
    assert cv.Fps.from_expr(cv.exp(x), x, 0).coeffs(2) == [0, 0]
    with pytest.raises(ValueError, match="^expression is not analytic at x = 0$"):
        cv.Fps.from_expr(1 / x, x)
    # Coefficient 0 is rational, coefficient 1 is not: the snapshot is refused.
    with pytest.raises(ValueError, match="^series coefficient is not a rational number$"):
        cv.Fps.from_expr(1 + cv.sqrt(pool.integer(2)) * x, x)
    with pytest.raises(cv.PoolError):
        cv.Fps.from_expr(cv.exp(x), cv.ExprPool().symbol("x"))
    e = cv.Fps.exp_series().to_expr(x, 3)
    assert e == pool.add([pool.integer(1), pool.mul([pool.integer(1), x]),
                          pool.mul([pool.rational(1, 2), x ** 2]), pool.big_o(x ** 3)])


def test_fps_is_bound_to_its_thread():
    f = cv.Fps.exp_series()
    seen = []

    def use():
        try:
            f.coeff(1)
        except BaseException as e:  # PanicException derives from BaseException
            seen.append(e)

    t = threading.Thread(target=use)
    t.start()
    t.join()
    assert len(seen) == 1 and type(seen[0]).__name__ == "PanicException"
    assert "corvenna::PyFps is unsendable, but sent to another thread" in str(seen[0])
