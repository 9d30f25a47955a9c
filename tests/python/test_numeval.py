"""The class ArbBall: midpoint-radius balls with their arithmetic and functions."""

import math

import pytest

from corvenna import ArbBall


def test_construction_and_getters():
    b = ArbBall(1.0)
    assert b.mid == 1.0 and b.rad == 0.0 and b.is_exact()
    assert ArbBall(1.0, -0.5).rad == 0.5
    b = ArbBall(2, rad=0.5, prec=64)
    assert (b.lo, b.hi) == (1.5, 2.5)
    assert ArbBall(1.0, 0.5).contains(1.5) and not ArbBall(1.0, 0.5).contains(1.6)
    assert not ArbBall(1.0, float("nan")).is_exact()


@pytest.mark.parametrize("ball, text", [
    (ArbBall(1.0, 0.001), "ArbBall(1.000000 ± 1.00e-3)"), (ArbBall(2.5), "ArbBall(2.500000 ± 0.00e0)"),
    (ArbBall(-3.0, 250.0), "ArbBall(-3.000000 ± 2.50e2)"), (ArbBall(1e30), "ArbBall(1000000000000000019884624838656.000000 ± 0.00e0)"),
    (ArbBall(float("nan")), "ArbBall(NaN ± 0.00e0)"),
])
def test_text(ball, text):
    assert repr(ball) == str(ball) == text


def test_arithmetic():
    a, b = ArbBall(1.0, 0.25), ArbBall(2.0, 0.5, 64)
    s = a + b
    assert s.contains(3.75) and s.contains(2.25) and not s.contains(4.0)
    assert (a - b).contains(-1.0) and (a * b).contains(2.0) and (a / b).contains(0.5)
    assert (-a).mid == -1.0 and (-a).rad == 0.25
    with pytest.raises(ZeroDivisionError, match="division by a ball containing zero"):
        a / ArbBall(0.0, 1.0)
    with pytest.raises(TypeError):
        a + 1.0
    with pytest.raises(TypeError):
        1 * a


def test_functions():
    x = ArbBall(0.5)
    for ball, exact in ((x.sin(), math.sin(0.5)), (x.cos(), math.cos(0.5)), (x.exp(), math.exp(0.5))):
        assert ball.mid == pytest.approx(exact, rel=1e-15) and 0 < ball.rad < 1e-30  # 128 bits: tight
    assert ArbBall(4.0).sqrt().contains(2.0) and ArbBall(1.0).log().contains(0.0)
    assert ArbBall(0.0).sqrt().mid == 0.0
    with pytest.raises(ValueError, match="log undefined for a ball containing non-positive values"):
        ArbBall(0.0, 1.0).log()
    with pytest.raises(ValueError, match="sqrt undefined for a ball containing negative values"):
        ArbBall(-1.0).sqrt()


def test_argument_errors():
    with pytest.raises(TypeError, match="argument 'mid'"):
        ArbBall("1")
    with pytest.raises(OverflowError):
        ArbBall(1.0, 0.0, -1)
    with pytest.raises(OverflowError):
        ArbBall(1.0, 0.0, 2**32)
    with pytest.raises(ValueError):
        ArbBall(1.0, 0.0, 0)
    with pytest.raises(TypeError, match="argument 'v'"):
        ArbBall(1.0).contains("x")


# --- eval_expr and interval_eval --------------------------------------------------------------

from corvenna import ExprPool, PoolError, eval_expr, interval_eval, piecewise, simplify  # noqa: E402
from corvenna import sin as c_sin  # noqa: E402


@pytest.fixture
def xy(pool):
    """The pool with its x and y (the shared fixture gives x and y only)."""
    return pool, pool.symbol("x"), pool.symbol("y")


def test_eval_expr(xy):
    p, x, y = xy
    e = x * x + p.integer(1)
    assert eval_expr(e, {x: 3.0}) == 10.0 == eval_expr(e, {x: 3})
    assert eval_expr(simplify(p.integer(2) + x), {x: 0.5}) == 2.5  # a DerivedResult stands for its value
    with pytest.raises(ValueError) as err:
        eval_expr(x + y, {x: 1.0})
    assert str(err.value) == "expression could not be evaluated (unbound variable or unsupported node)"
    with pytest.raises(TypeError, match="argument 'bindings'"):
        eval_expr(x, [(x, 1.0)])
    with pytest.raises(TypeError):
        eval_expr(x, {x: "1"})
    with pytest.raises(TypeError):
        eval_expr(x, {1: 1.0})
    with pytest.raises(TypeError, match="argument 'expr'"):
        eval_expr(1, {})
    with pytest.raises(PoolError):
        eval_expr(x, {ExprPool().symbol("x"): 1.0})


@pytest.mark.parametrize("terms", [10, 400, 5000])
def test_eval_expr_of_wide_shared_expressions_agrees_with_mpmath(xy, terms):
    # Past a thousand nodes the walk is taken up again after its first stretch, from what that
    # found; shared terms, conditions and predicates used as values cross that seam.
    import mpmath

    p, x, y = xy
    shared = c_sin(x) * y
    parts = []
    for i in range(terms):
        cond = p.pred_and([p.lt(x * i, y), p.pred_not(p.gt(shared, p.integer(i)))])
        parts.append(piecewise([(cond, shared + i), (p.lt(shared, x), x**i)], y * i))
        parts.append(p.lt(x, p.integer(i % 3)))  # a Predicate as a value: 1 or 0
    e = p.add(parts)
    xv, yv = 0.75, 2.5
    mx, my = mpmath.mpf(xv), mpmath.mpf(yv)
    ms = mpmath.sin(mx) * my
    want = mpmath.mpf(0)
    for i in range(terms):
        if mx * i < my and not ms > i:
            want += ms + i
        elif ms < mx:
            want += mx**i
        else:
            want += my * i
        want += 1 if mx < i % 3 else 0
    assert eval_expr(e, {x: xv, y: yv}) == pytest.approx(float(want), rel=1e-12)


def test_interval_eval(xy):
    p, x, y = xy
    b = interval_eval(x, {x: ArbBall(2.0, 0.5)})
    assert (b.lo, b.hi) == (1.5, 2.5)
    third = interval_eval(p.rational(1, 3), {}, prec=None)
    assert 0 < third.rad < 1e-30 and third.mid == 1 / 3
    assert interval_eval(x * x, {x: ArbBall(3.0)}, 64).mid == 9.0
    with pytest.raises(ValueError, match="expression could not be evaluated with ball arithmetic"):
        interval_eval(x + y, {x: ArbBall(1.0)})
    with pytest.raises(TypeError):
        interval_eval(x, {x: 1.0})
    with pytest.raises(TypeError, match="argument 'expr'"):
        interval_eval(simplify(x), {})
    with pytest.raises(PoolError):
        interval_eval(x, {ExprPool().symbol("x"): ArbBall(1.0)})
    with pytest.raises(ValueError):
        interval_eval(x, {x: ArbBall(1.0)}, prec=0)


# --- elliptic integrals ------------------------------------------------------------------------

from corvenna import elliptic_e, elliptic_f, elliptic_pi  # noqa: E402


@pytest.mark.parametrize("build, args, value", [
    # These took from a minute to several by quadrature; the first then answered nothing.
    (lambda x, y, z: elliptic_f(x, y), (2.0, 0.999999), 15.064651415436098),
    (lambda x, y, z: elliptic_f(x, y), (1e15, 0.5), 1180340599016096.3),
    (lambda x, y, z: elliptic_pi(x, y, z), (0.9, 10.0, 0.99), 122.63691663197295),
    (lambda x, y, z: elliptic_e(x, y), (-4.0, 0.9), -2.977755245475777562),
])
def test_eval_expr_elliptic(build, args, value):
    p = ExprPool()
    syms = [p.symbol(n) for n in "xyz"]
    got = eval_expr(build(*syms), dict(zip(syms, args)))
    assert got == pytest.approx(value, rel=1e-14)


def test_eval_expr_elliptic_pi_through_its_pole(xy):
    p, x, y = xy
    # 2 sin^2 theta passes 1 before theta = 1: the integral diverges and has no value.
    with pytest.raises(ValueError, match="could not be evaluated"):
        eval_expr(elliptic_pi(p.integer(2), x, y), {x: 1.0, y: 0.3})


# --- conditions and the built-ins in both evaluators -------------------------------------------

from corvenna import PrimitiveRegistry  # noqa: E402


def test_deeply_nested_conditions(xy):
    # Deciding each level by walking the levels below took minutes at this depth.
    p, x, y = xy
    e = p.lt(x, p.integer(1))
    for i in range(100_000):
        e = p.pred_not(e) if i % 2 else p.pred_and([e, p.lt(x, p.integer(2))])
    assert eval_expr(e, {x: 0.5}) == 1.0
    assert interval_eval(e, {x: ArbBall(0.5)}).mid == 1.0
    with pytest.raises(ValueError):
        eval_expr(e, {})
    with pytest.raises(ValueError):
        interval_eval(e, {})


COVERAGE = PrimitiveRegistry().coverage_report()


@pytest.mark.parametrize("row", COVERAGE, ids=[r["name"] for r in COVERAGE])
def test_interval_eval_follows_the_coverage_table(xy, row):
    # What the table marks as ball-evaluable evaluates, and its ball holds eval_expr's value.
    p, x, y = xy
    e = p.func(row["name"], [x])
    if row["numeric_ball"]:
        ball = interval_eval(e, {x: ArbBall(0.5, 1e-3)})
        assert ball.contains(eval_expr(e, {x: 0.5})) and ball.rad < 0.01
    else:
        with pytest.raises(ValueError, match="could not be evaluated with ball arithmetic"):
            interval_eval(e, {x: ArbBall(0.5, 1e-3)})
