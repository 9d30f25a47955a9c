"""The class ExprPool: factory methods, their argument rules, and the pool-mixing refusal."""

import pytest

import corvenna
from corvenna import Domain, ExprPool, PoolError

MIXED = "expressions belong to different ExprPool instances; combine only symbols and values created from the same pool"


def test_symbols_and_domains(pool):
    x = pool.symbol("x")
    assert pool.symbol("x") == x and hash(pool.symbol("x")) == hash(x)
    for same in ("real", "Real", Domain.Real, None, "anything else"):
        assert pool.symbol("x", domain=same) == x
    assert pool.symbol("x", domain="positive") != x
    assert pool.symbol("x", commutative=False) != x
    assert pool.symbol("x", commutative=True) == x
    assert pool.symbol("x", domain="nonneg") == pool.symbol("x", domain="nonnegative") == pool.symbol("x", domain=Domain.NonNegative)
    assert pool.symbol("", domain="complex").node() == ["symbol", ""]
    assert pool.symbol("∞", domain="positive") == pool.pos_infinity()


def test_symbol_argument_errors(pool):
    with pytest.raises(TypeError) as e:
        pool.symbol("x", domain=3)
    assert str(e.value) == "domain must be a str (e.g. 'real') or corvenna.Domain"
    with pytest.raises(TypeError, match="argument 'name'"):
        pool.symbol(1)
    with pytest.raises(TypeError, match="argument 'commutative'"):
        pool.symbol("x", commutative=1)


@pytest.mark.parametrize("given, value", [
    (2**100, str(2**100)), (-(2**200), str(-(2**200))), ("42", "42"), (" +42", "42"), ("4_2", "42"),
    ("- 7", "-7"), ("\t12 3", "123"), (True, "1"),
])
def test_integer_is_exact(pool, given, value):
    n = pool.integer(given)
    assert n.node() == ["integer", value] and n.node_tag() == "integer"


def test_integer_beyond_the_decimal_text_limit(pool):
    # str() of such an int raises in the interpreter; the pool still takes it exactly.
    assert pool.integer(10**5000).node() == ["integer", "1" + "0" * 5000]


@pytest.mark.parametrize("given, text", [(2.5, "2.5"), ("", ""), ("_1", "_1"), ("1a", "1a"), ("+-1", "+-1"), ("+", "+"), (None, "None")])
def test_integer_refusals(pool, given, text):
    before = len(corvenna.__all__)  # nothing global changes either
    with pytest.raises(OverflowError) as e:
        pool.integer(given)
    assert str(e.value) == "integer literal out of range or invalid: " + text
    assert len(corvenna.__all__) == before


def test_rationals(pool):
    assert pool.rational(2, 4).node() == ["rational", "1", "2"]
    assert pool.rational(1, -2).node() == ["rational", "-1", "2"]
    two = pool.rational(4, 2)
    assert two.node() == ["rational", "2", "1"] and two != pool.integer(2)
    assert two.node_tag() == "other"
    big = pool.rational(-(2**63), -1)  # the sign flip needs more than 64 bits
    assert big.node() == ["rational", str(2**63), "1"]
    with pytest.raises(ZeroDivisionError):
        pool.rational(1, 0)
    with pytest.raises(OverflowError):
        pool.rational(2**64, 1)
    with pytest.raises(TypeError, match="argument 'q'"):
        pool.rational(1, 2.0)


def test_floats(pool):
    assert pool.float(0.1) == pool.float(0.1, 53) == pool.float(0.1, prec=None)
    assert pool.float(0.1, 10) != pool.float(0.1)
    assert pool.float(1).node() == ["float", "1.0000000000000000"]
    assert pool.float(float("nan")).node() == ["float", "NaN"]
    assert pool.float(float("-inf")).node() == ["float", "-inf"]
    with pytest.raises(TypeError, match="argument 'value'"):
        pool.float("1.0")
    with pytest.raises(OverflowError):
        pool.float(1.0, -1)
    with pytest.raises(OverflowError):
        pool.float(10**400)
    for bad in (0, 2147483392, 2**32 - 1):
        with pytest.raises(ValueError):
            pool.float(1.0, bad)


def test_sums_products_and_predicates(pool):
    a, b = pool.symbol("a"), pool.symbol("b")
    assert pool.add([b, a]) == pool.add([a, b])
    assert pool.mul([b, a]) == pool.mul([a, b])
    assert pool.add([]).node() == ["add", []] and pool.mul([]).node() == ["mul", []]
    assert pool.pred_and([a, b]) != pool.pred_and([b, a])
    assert pool.lt(a, b).node() == ["predicate", "lt", [a, b]]
    assert pool.pred_ne(a, b).node()[1] == "ne"
    assert pool.pred_not(a).node() == ["predicate", "not", [a]]
    assert pool.pred_true().node() == ["predicate", "true", []]
    assert pool.forall(a, b).node() == ["forall", a, b]
    assert pool.exists(a, b).node() == ["exists", a, b]
    assert pool.big_o(a).node() == ["big_o", a]
    assert pool.func("sin", [a]) == corvenna.sin(a)
    assert pool.func("no_such_primitive", [a, b]).node() == ["func", "no_such_primitive", [a, b]]
    assert pool.add((a, b)) == pool.add([a, b])
    with pytest.raises(TypeError) as e:
        pool.lt(1, a)
    assert str(e.value) == "argument 'a': 'int' object cannot be converted to 'Expr'"
    with pytest.raises(TypeError, match="Can't extract `str` to `Vec`"):
        pool.add("ab")


def test_pos_infinity(pool):
    assert pool.pos_infinity() == pool.pos_infinity()
    assert str(pool.pos_infinity()) == "∞"


def test_mixing_pools_raises_and_interns_nothing(pool):
    other = ExprPool()
    x, y = pool.symbol("x"), other.symbol("y")
    calls = [
        lambda: pool.add([x, y]), lambda: pool.mul([y]), lambda: pool.func("f", [y]),
        lambda: pool.lt(x, y), lambda: pool.pred_and([x, y]), lambda: pool.forall(y, x),
        lambda: pool.big_o(y), lambda: pool.pred_not(y),
    ]
    first = pool.symbol("first")
    for call in calls:
        with pytest.raises(PoolError) as e:
            call()
        assert str(e.value) == MIXED and not hasattr(e.value, "code")
    # No node was added: ids are dense and the hash follows the id, so the next new node has the
    # hash of the third node of a pool that built only x and `first` before it.
    probe = ExprPool()
    probe.symbol("x"), probe.symbol("first")
    assert hash(pool.symbol("next")) == hash(probe.symbol("next"))
    assert hash(first) == hash(probe.symbol("first"))


def test_with_statement(pool):
    with pool as p:
        assert p is pool
    assert pool.symbol("after")  # still usable
    with pytest.raises(KeyError):
        with pool:
            raise KeyError("reaches the caller")
    assert pool.__exit__(None, None, None) is False
