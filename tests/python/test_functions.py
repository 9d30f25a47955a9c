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
