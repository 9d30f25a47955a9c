"""The simplify family, user rules, pattern matching and substitution."""

import math

import pytest

import corvenna
from corvenna import ExprPool, PoolError


def test_simplify_par_and_collect_like_terms_are_simplify(pool, xy):
    x, y = xy
    e = x + x + pool.integer(2) * y + y
    ref = corvenna.simplify(e)
    for fn in (corvenna.simplify_par, corvenna.collect_like_terms):
        r = fn(e)
        assert r == ref and r.derivation == ref.derivation and r.steps == ref.steps
    assert corvenna.simplify(x + x).value == x * pool.integer(2)


def test_rule_lists_differ(pool, xy):
    x, y = xy
    two_plus_three = pool.integer(2) + pool.integer(3)
    assert corvenna.simplify(two_plus_three).value == pool.integer(5)
    assert corvenna.simplify_log_exp(two_plus_three).value == two_plus_three  # no constant folding
    assert corvenna.simplify_trig(two_plus_three).value == two_plus_three
    assert corvenna.simplify_expanded(x * (x + y)).value == x * y + x ** 2
    assert corvenna.simplify(x * (x + y)).value == x * (x + y)
    assert corvenna.simplify_trig(corvenna.sin(-x)).value == pool.integer(-1) * corvenna.sin(x)
    assert corvenna.simplify_log_exp(corvenna.exp(corvenna.log(x))).value == x
    sx, sy, sz = (pool.symbol(n, commutative=False) for n in ("sx", "sy", "sz"))
    assert "sz" in str(corvenna.simplify_pauli(sx * sy))
    assert isinstance(corvenna.simplify_clifford_orthogonal(sx), corvenna.DerivedResult)


def test_user_rules(pool, xy):
    x, y = xy
    a = pool.symbol("a")
    to_cos = corvenna.make_rule(corvenna.sin(a), corvenna.cos(a))
    r = corvenna.simplify_with(corvenna.sin(x) + corvenna.sin(y), [to_cos])
    assert r.value == corvenna.cos(x) + corvenna.cos(y)
    assert [s["rule"] for s in r.steps] == ["pattern_rule", "pattern_rule"]
    same = corvenna.make_rule(corvenna.sin(a), corvenna.sin(a))  # rewrites to itself: never fires
    assert corvenna.simplify_with(corvenna.sin(x), [same]).derivation == "(no steps)"
    empty = corvenna.simplify_with(x + y, [])
    assert empty.value == x + y and empty.derivation == "(no steps)"
    assert corvenna.simplify_with(corvenna.sin(x), (to_cos,)).value == corvenna.cos(x)


def test_simplify_with_argument_errors(pool, xy):
    x, _ = xy
    with pytest.raises(TypeError) as e:
        corvenna.simplify_with(x, "abc")
    assert str(e.value) == "argument 'rules': Can't extract `str` to `Vec`"
    with pytest.raises(TypeError, match="argument 'rules'"):
        corvenna.simplify_with(x, [x])
    with pytest.raises(TypeError, match="No constructor defined"):
        corvenna.RewriteRule()


def test_rules_are_bound_to_their_pool(pool, xy):
    x, _ = xy
    other = ExprPool()
    a = other.symbol("a")
    rule = corvenna.make_rule(corvenna.sin(a), corvenna.cos(a))
    with pytest.raises(PoolError):
        corvenna.simplify_with(x, [rule])
    with pytest.raises(PoolError):
        corvenna.make_rule(x, a)


@pytest.mark.parametrize("rhs", [lambda p, a: a + p.integer(1), lambda p, a: corvenna.sin(a),
                                 lambda p, a: a * a])
def test_a_rule_that_grows_its_own_result_is_refused(pool, xy, rhs):
    x, y = xy
    a = pool.symbol("a")
    with pytest.raises(ValueError, match="simplify_with"):
        corvenna.simplify_with(corvenna.sin(x) + y, [corvenna.make_rule(a, rhs(pool, a))])


def test_rules_that_never_settle_are_cut_off(pool, xy):
    x, _ = xy
    a = pool.symbol("a")
    deeper = corvenna.make_rule(corvenna.sin(a), corvenna.sin(corvenna.cos(a)))  # result never contains sin(a)
    with pytest.raises(ValueError, match="firing budget"):
        corvenna.simplify_with(corvenna.sin(x), [deeper])
    # Two rules undoing each other end when a pass returns its input.
    back = [corvenna.make_rule(corvenna.sin(a), corvenna.cos(a)), corvenna.make_rule(corvenna.cos(a), corvenna.sin(a))]
    assert corvenna.simplify_with(corvenna.sin(x), back).value == corvenna.sin(x)


def test_match_pattern(pool, xy):
    x, y = xy
    a, b = pool.symbol("a"), pool.symbol("b")
    found = corvenna.match_pattern(corvenna.sin(a), corvenna.sin(x) + corvenna.sin(y * y))
    assert found == [{"a": x}, {"a": y * y}] or found == [{"a": y * y}, {"a": x}]
    assert corvenna.match_pattern(x, x * y + x, wildcards=False) == [{}, {}]
    assert corvenna.match_pattern(corvenna.cos(a), x + y) == []
    (m,) = corvenna.match_pattern(a + b, x + y)
    assert {m["a"], m["b"]} == {x, y}
    with pytest.raises(TypeError):
        corvenna.match_pattern(a, x, True)  # wildcards is keyword-only
    with pytest.raises(TypeError, match="argument 'wildcards'"):
        corvenna.match_pattern(a, x, wildcards=1)
    with pytest.raises(PoolError):
        corvenna.match_pattern(a, ExprPool().symbol("x"))


def test_subs(pool, xy):
    x, y = xy
    assert corvenna.subs(x + y, {y: 2}) == x + pool.integer(2)
    assert corvenna.subs(x + y, {y: 2.5}) == x + pool.float(2.5)
    assert corvenna.subs(x + y, {y: 2**70}) == x + pool.integer(2**70)  # exact, not a float
    assert corvenna.subs(x + y, {"7": x}) == x + y  # the text key is the Integer 7, which is absent
    assert corvenna.subs(x + pool.integer(7), {"7": y}) == x + y
    assert corvenna.subs(pool.lt(pool.integer(1), pool.integer(2)), {}) == pool.pred_true()
    assert corvenna.subs(pool.lt(x, y), {x: 3, y: 2}) == pool.pred_false()
    dr = corvenna.simplify(pool.integer(1) + pool.integer(1))
    assert corvenna.subs(x, {x: dr}) == pool.integer(2)
    # two keys that convert to one id (an Expr and an int): the later entry wins
    two = pool.integer(2)
    assert corvenna.subs(x + two, {two: x, 2: y}) == x + y
    assert corvenna.subs(x, {}) == x


def test_subs_errors(pool, xy):
    x, _ = xy
    with pytest.raises(TypeError, match="argument 'mapping'"):
        corvenna.subs(x, [(x, 1)])
    with pytest.raises(OverflowError, match="integer literal out of range or invalid: abc"):
        corvenna.subs(x, {x: "abc"})
    with pytest.raises(PoolError):
        corvenna.subs(x, {x: ExprPool().symbol("y")})


def test_subs_survives_a_mapping_changed_while_it_is_read(pool, xy):
    x, y = xy
    mapping = {}

    class Sneaky:
        def __str__(self):
            mapping.clear()
            mapping.update({i: i for i in range(100)})
            return "5"

    mapping[Sneaky()] = y
    mapping[x] = y
    assert corvenna.subs(x, mapping) == y


@pytest.mark.parametrize("build", [
    lambda p: p.float(float("nan")) * 0,
    lambda p: p.float(float("inf")) * 0,
    lambda p: p.float(float("-inf")) * 0,
    lambda p: p.float(float("nan")) - p.float(float("nan")),
    lambda p: p.float(float("inf")) - p.float(float("inf")),
    lambda p: p.integer(0) ** -1 * 0,
    lambda p: p.float(float("inf")) * p.float(float("inf")) ** -1,
])
def test_identities_do_not_fire_on_non_finite_or_zero_literals(pool, build):
    # 0·NaN, ∞ − ∞ and 0·0⁻¹ have no value 0 or 1: the expression stays as it is.
    e = build(pool)
    assert corvenna.simplify(e).value == e


def test_identities_still_fire_on_symbols(pool, xy):
    x, _ = xy
    assert corvenna.simplify(x * 0).value == pool.integer(0)
    assert corvenna.simplify(x - x).value == pool.integer(0)
    assert corvenna.simplify(x * x ** -1).value == pool.integer(1)


def test_no_simplification_cancels_a_constant_that_is_zero(pool):
    # erf(0), sqrt(0), tanh(0) and cos(1)^2 + sin(1)^2 - 1 are 0: their quotient by themselves is
    # no 1 (decided by their value). Non-zero constants and symbols still cancel.
    c = corvenna
    zero, one = pool.integer(0), pool.integer(1)
    for k in (c.erf(zero), c.sqrt(zero), c.tanh(zero), c.cos(one) ** 2 + c.sin(one) ** 2 - 1):
        assert c.simplify(k * k ** -1).value != one, str(k)
    pi = pool.symbol("pi", "real")
    for k in (c.erf(one), c.sqrt(pool.integer(2)), c.cos(one) ** 2 - c.sin(one) ** 2, c.exp(pi)):
        assert c.simplify(k * k ** -1).value == one, str(k)
    x = pool.symbol("x")
    assert c.simplify(c.erf(x) * c.erf(x) ** -1).value == one


def test_sin_cos_tan_know_their_zeros_at_multiples_of_pi(pool):
    c = corvenna
    pi = pool.symbol("pi", "real")
    r = pool.rational
    table = [
        (c.sin(pi), 0), (c.sin(3 * pi), 0), (c.sin(pi * r(1, 2)), 1), (c.sin(pi * r(-1, 2)), -1),
        (c.sin(pi * r(7, 2)), -1), (c.cos(pi), -1), (c.cos(pi * r(1, 2)), 0),
        (c.cos(pi * r(3, 2)), 0), (c.cos(-4 * pi), 1), (c.tan(pi), 0), (c.tan(-2 * pi), 0),
    ]
    for e, v in table:
        assert c.simplify(e).value == pool.integer(v), str(e)
        assert abs(c.eval_expr(e, {pi: math.pi}) - v) < 1e-12, str(e)  # the table itself
    # tan at an odd multiple of π/2 is a pole: it keeps no value.
    for e in (c.tan(pi * r(1, 2)), c.tan(pi * r(-3, 2))):
        assert c.simplify(e).value.node()[0] == "func", str(e)
