"""The elementary and special function constructors: one unevaluated Func node each."""

import pytest

import corvenna
from corvenna import ExprPool, PoolError

UNARY = {
    "sin": "sin", "cos": "cos", "tan": "tan", "exp": "exp", "log": "log", "sqrt": "sqrt", "sinh": "sinh",
    "cosh": "cosh", "tanh": "tanh", "asin": "asin", "acos": "acos", "atan": "atan", "erf": "erf",
    "erfc": "erfc", "abs": "abs", "sign": "sign", "floor": "floor", "ceil": "ceil", "round": "round",
    "gamma": "gamma", "heaviside": "heaviside", "dirac_delta": "diracdelta", "elliptic_k": "EllipticK",
}
BINARY = {"atan2": "atan2", "min": "min", "max": "max", "elliptic_f": "EllipticF", "elliptic_e": "EllipticE"}


@pytest.mark.parametrize("fn, node_name", UNARY.items())
def test_unary_constructors(pool, fn, node_name):
    x = pool.symbol("x")
    e = getattr(corvenna, fn)(x)
    assert e.node() == ["func", node_name, [x]]
    assert e == getattr(corvenna, fn)(x) and e == pool.func(node_name, [x])
    assert str(e) == f"{node_name}(x)"
    with pytest.raises(TypeError):
        getattr(corvenna, fn)(1)


@pytest.mark.parametrize("fn, node_name", BINARY.items())
def test_binary_constructors_keep_the_order(pool, fn, node_name):
    a, b = pool.symbol("a"), pool.symbol("b")
    f = getattr(corvenna, fn)
    assert f(a, b).node() == ["func", node_name, [a, b]]
    assert f(a, b) != f(b, a)
    with pytest.raises(PoolError):
        f(a, ExprPool().symbol("b"))


def test_nothing_is_evaluated(pool):
    zero = pool.integer(0)
    s = corvenna.sin(zero)
    assert s != zero and s.node() == ["func", "sin", [zero]]
    assert str(s) == "sin(0)"


def test_elliptic_e_and_pi(pool):
    m, phi, n = pool.symbol("m"), pool.symbol("phi"), pool.symbol("n")
    assert corvenna.elliptic_e(m) == corvenna.elliptic_e(m, None) == corvenna.elliptic_e(arg1=m, arg2=None)
    assert corvenna.elliptic_e(m, phi) != corvenna.elliptic_e(m)
    assert corvenna.elliptic_pi(n, phi, m).node() == ["func", "EllipticPi", [n, phi, m]]
    with pytest.raises(PoolError):
        corvenna.elliptic_pi(n, phi, ExprPool().symbol("m"))


def test_argument_errors_name_the_parameter(pool):
    x = pool.symbol("x")
    cases = [(lambda: corvenna.sin(1), "expr"), (lambda: corvenna.atan2(x, 1), "x"), (lambda: corvenna.min(2, x), "a"),
             (lambda: corvenna.elliptic_e(x, 2), "arg2"), (lambda: corvenna.elliptic_f(x, "m"), "m"),
             (lambda: corvenna.sin(corvenna.simplify(x)), "expr")]
    for call, name in cases:
        with pytest.raises(TypeError, match=f"argument '{name}'"):
            call()


# ---- double values of the special functions against mpmath ---------------------------------------

def _ulps(got, want):
    """The error of a double in units of the last place of the true value (an absolute count of
    the smallest subnormal below the normal range, where the relative precision runs out)."""
    import mpmath

    want = mpmath.mpf(want)
    if abs(want) < 2.2250738585072014e-308:
        return float(abs(mpmath.mpf(got) - want) / mpmath.mpf(2) ** -1074)
    return float(abs(mpmath.mpf(got) - want) / abs(want) / mpmath.mpf(2) ** -52)


def _special_cases():
    import math
    import random

    import mpmath

    rng = random.Random(2104)
    # erf and erfc over the whole line: the small-argument series, the middle, and erfc's tail
    # down to the subnormals (erfc(26.5) ~ 1e-307, erfc(27) ~ 5e-319).
    xs = [0.0, 1e-300, 1e-20, 1e-8, 1e-3, 0.1, 0.5, 0.84, 1.0, 2.0, 3.0, 4.0, 5.0, 6.0, 8.0, 10.0,
          15.0, 20.0, 26.5, 27.0, -0.5, -3.0, -6.0, -27.0] + [rng.uniform(-6, 27) for _ in range(120)]
    for v in xs:
        yield "erf", (v,), mpmath.erf(v), 2
        yield "erfc", (v,), mpmath.erfc(v), 2
    # gamma from tiny arguments through the reflection range to just below the overflow at 171.6.
    gs = [3e-300, 1e-10, 0.5, 1.0, 1.5, 2.5, 5.0, 10.5, 20.0, 100.5, 170.5, 171.5, -0.5, -1.5, -2.5,
          -10.5, -100.5] + [rng.uniform(-50, 171) for _ in range(120)]
    for v in gs:
        yield "gamma", (v,), mpmath.gamma(v), 4
    for m in [-100.0, -2.0, -0.5, 0.0, 0.1, 0.5, 0.9, 0.99, 0.999999, 1 - 1e-12] + [
            rng.uniform(-10, 1) for _ in range(60)]:
        yield "elliptic_k", (m,), mpmath.ellipk(m), 16
        yield "elliptic_e", (m,), mpmath.ellipe(m), 16
    for _ in range(80):
        phi, m, n = rng.uniform(-10, 10), rng.uniform(-5, 0.99), rng.uniform(-5, 0.9)
        if m * (1.0 if abs(phi) > math.pi / 2 else math.sin(phi) ** 2) >= 1:
            continue
        yield "elliptic_f", (phi, m), mpmath.ellipf(phi, m), 16
        yield "elliptic_e", (phi, m), mpmath.ellipe(phi, m), 16
        yield "elliptic_pi", (n, phi, m), mpmath.ellippi(n, phi, m), 32


def test_special_function_doubles_agree_with_mpmath(pool):
    import mpmath

    mpmath.mp.prec = 200
    syms = [pool.symbol(n) for n in ("a", "b", "c")]
    bad = []
    for fn, args, want, tol in _special_cases():
        e = getattr(corvenna, fn)(*syms[:len(args)])
        got = corvenna.eval_expr(e, dict(zip(syms, args)))
        err = _ulps(got, want)
        if not err <= tol:
            bad.append((fn, args, got, float(want), err))
    assert bad == []
    # Exact points: erf is odd and vanishes at 0; gamma has poles at 0 and the negative integers.
    a = syms[0]
    assert corvenna.eval_expr(corvenna.erf(a), {a: 0.0}) == 0.0
    assert corvenna.eval_expr(corvenna.erfc(a), {a: 0.0}) == 1.0
    assert corvenna.eval_expr(corvenna.gamma(a), {a: 5.0}) == 24.0
    assert corvenna.eval_expr(corvenna.gamma(a), {a: 0.0}) == float("inf")
