"""The class Expr: operators, operand conversion, node views, text forms, equality and hashing."""

import subprocess
import sys

import pytest

import corvenna
from corvenna import ExprPool, PoolError


def test_operator_nodes(pool, xy):
    x, y = xy
    minus_one = pool.integer(-1)
    assert x + 1 == 1 + x
    assert x * 2 == 2 * x
    assert (x - y).node() == ["add", [x, pool.mul([minus_one, y])]]
    assert (3 - x) == pool.add([pool.integer(3), pool.mul([minus_one, x])])
    assert (-x).node() == ["mul", [x, minus_one]]  # sorted: x was made first
    assert (x / y) == pool.mul([x, y.pow_expr(minus_one)])
    assert (1 / x) == pool.mul([pool.integer(1), x.pow_expr(minus_one)])
    assert (x ** 2).node() == ["pow", x, pool.integer(2)]
    assert x ** y == x.pow_expr(y) and pow(x, 2, 5) == x ** 2
    assert (x - x).node_tag() == "other"  # nothing is folded
    assert (pool.integer(2) + pool.integer(3)).node()[0] == "add"
    x / 0  # builds x * 0^-1, raises nothing


def test_non_commutative_products_keep_operand_order(pool):
    a, b = pool.symbol("a", commutative=False), pool.symbol("b", commutative=False)
    assert a * b != b * a
    assert (b * a).node() == ["mul", [b, a]]
    assert a * 2 != 2 * a


@pytest.mark.parametrize("number, tag", [(True, "integer"), (2.5, "float"), (2**63 - 1, "integer"), (-(2**63), "integer")])
def test_number_operands(pool, xy, number, tag):
    x, _ = xy
    other = [e for e in (x + number).node()[1] if e != x][0]
    assert other.node()[0] == tag


@pytest.mark.parametrize("number", [2**64, 2**64 + 1, -(2**100) - 7, 2**1100])
def test_big_int_operands_stay_exact(pool, xy, number):
    x, _ = xy
    exact = pool.integer(number)
    assert x + number == pool.add([x, exact]) == number + x
    assert x * number == pool.mul([x, exact])
    assert exact.node()[0] == "integer"


def test_unsupported_operands(pool, xy):
    x, _ = xy
    dr = corvenna.simplify(x)
    for bad in ("1", None, [1], dr):
        with pytest.raises(TypeError):
            x + bad
    for bad in (0.5, 2**64, "2", dr):
        with pytest.raises(TypeError):
            x ** bad
    with pytest.raises(TypeError):
        2 ** x
    with pytest.raises(TypeError):
        x < x
    with pytest.raises(TypeError, match="argument 'exp'"):
        x.pow_expr(2)


def test_mixing_pools_in_every_operator(pool, xy):
    x, _ = xy
    y = ExprPool().symbol("y")
    for op in (lambda a, b: a + b, lambda a, b: a - b, lambda a, b: a * b, lambda a, b: a / b, lambda a, b: a ** b):
        for l, r in ((x, y), (y, x)):
            with pytest.raises(PoolError):
                op(l, r)
    with pytest.raises(PoolError):
        x.pow_expr(y)


def test_equality_and_hash(pool, xy):
    x, y = xy
    again = pool.symbol("x")
    assert x == again and hash(x) == hash(again) and {x: 1}[again] == 1
    other = ExprPool().symbol("x")
    assert x != other and not (x == other)
    assert (x == 0) is False and (x != 0) is True
    assert x != y


def test_hash_is_siphash13_of_the_id_and_stable_across_runs():
    script = (
        "import corvenna\n"
        "p = corvenna.ExprPool()\n"
        "print([hash(p.symbol('s%d' % i)) for i in range(50)])\n"
    )
    runs = {subprocess.run([sys.executable, "-c", script], capture_output=True, text=True, check=True,
                           env={"PYTHONHASHSEED": seed, **_env()}).stdout for seed in ("1", "2")}
    assert len(runs) == 1
    if sys.hash_info.algorithm == "siphash13":
        # With PYTHONHASHSEED=0 the interpreter's own SipHash-1-3 runs with zero keys.
        check = ("import corvenna\np = corvenna.ExprPool()\n"
                 "print(all(hash(p.symbol('s%d' % i)) == hash(i.to_bytes(4, 'little')) for i in range(2000)))\n")
        out = subprocess.run([sys.executable, "-c", check], capture_output=True, text=True, check=True,
                             env={"PYTHONHASHSEED": "0", **_env()}).stdout
        assert out.strip() == "True"


def _env():
    import os
    return {k: v for k, v in os.environ.items() if k != "PYTHONHASHSEED"}


@pytest.mark.parametrize("value, text", [
    (2.5, "2.5000000000000000"), (0.1, "1.0000000000000001e-1"), (100.0, "100.00000000000000"),
    (1e20, "1.0000000000000000e20"), (-0.0, "-0"), (0.0, "0"), (float("inf"), "inf"), (-0.25, "-2.5000000000000000e-1"),
])
def test_float_node_text(pool, value, text):
    assert pool.float(value).node() == ["float", text]


def test_node_views(pool, xy):
    x, y = xy
    assert x.node() == ["symbol", "x"] and x.node_tag() == "symbol"
    assert pool.rational(1, 2).node() == ["rational", "1", "2"]
    assert pool.integer(-5).node() == ["integer", "-5"]
    assert pool.float(0.5).node_tag() == "other"
    s = (x + y).node()
    assert s[0] == "add" and s[1] == [x, y] and all(isinstance(e, corvenna.Expr) for e in s[1])
    assert corvenna.sin(x).node() == ["func", "sin", [x]]
    assert pool.func("f", []).node() == ["func", "f", []]


def test_text_forms(pool, xy):
    x, y = xy
    e = x ** 2 + y
    assert str(e) == repr(e)
    assert e.display_unicode() == "y + x²"
    assert pool.rational(1, 2).display_latex() == "\\frac{1}{2}"


def test_no_constructor_and_no_attributes(pool, xy):
    x, _ = xy
    with pytest.raises(TypeError, match="No constructor defined"):
        corvenna.Expr()
    with pytest.raises(AttributeError):
        x.extra = 1
    with pytest.raises(TypeError):
        class Sub(corvenna.Expr):  # noqa: F841
            pass


def test_expressions_keep_their_pool_alive():
    x = ExprPool().symbol("x")
    e = x + 1
    del x
    assert str(e) == "(x + 1)"
