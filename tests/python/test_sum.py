"""Gosper sums, WZ-pair checks and gamma products, each answer checked against exact partial sums
or finite products, with their refusals."""

import math
from fractions import Fraction

import pytest
from hypothesis import given, settings, strategies as st

import corvenna as c
from corvenna import ExprPool


@pytest.fixture
def sym(pool):
    return pool.symbol("k"), pool.symbol("n")


def g(pool, e):
    return pool.func("gamma", [e])


def value(e, at):
    return c.eval_expr(e, at)


def close(a, b, rel=1e-12):
    return math.isclose(a, b, rel_tol=rel, abs_tol=rel)


def rules(r):
    return [s["rule"] for s in r.steps]


# --- sums --------------------------------------------------------------------------------------

# (summand of the pool's k, the same as a Python function of k) — rational terms compared exactly
# (the values are integers or small rationals well inside a double), gamma terms to 1e-12.
SUMMABLE = [
    (lambda p, k: k, lambda k: k),
    (lambda p, k: k ** 4, lambda k: k ** 4),
    (lambda p, k: 3 * k ** 2 + 2 * k + 7, lambda k: 3 * k ** 2 + 2 * k + 7),
    (lambda p, k: k * g(p, k + 1), lambda k: k * math.factorial(k)),
    (lambda p, k: (4 * k + 1) * g(p, k + 1) / g(p, 2 * k + 2),
     lambda k: Fraction((4 * k + 1) * math.factorial(k), math.factorial(2 * k + 1))),
    (lambda p, k: 1 / (k * (k + 1)), lambda k: Fraction(1, k * (k + 1))),
    (lambda p, k: (k + 1) ** -2 * (k + 2) ** -2 * (2 * k + 3),
     lambda k: Fraction(2 * k + 3, (k + 1) ** 2 * (k + 2) ** 2)),
]


@pytest.mark.parametrize("make, py", SUMMABLE)
def test_indefinite_sum_telescopes_to_the_partial_sums(pool, sym, make, py):
    k, _ = sym
    r = c.sum_indefinite(make(pool, k), k)
    assert rules(r) == ["gosper_indefinite"]
    s0 = value(r.value, {k: 1})
    total = Fraction(0)
    for m in range(1, 21):
        total += py(m)
        assert close(value(r.value, {k: m + 1}) - s0, float(total), rel=1e-10)


@pytest.mark.parametrize("make, py", SUMMABLE)
def test_definite_sum_matches_partial_sums_up_to_20(pool, sym, make, py):
    k, n = sym
    r = c.sum_definite(make(pool, k), k, pool.integer(1), n)
    assert rules(r) == ["gosper_definite_telescope"]
    total = Fraction(0)
    for m in range(0, 21):
        if m > 0:
            total += py(m)
        assert close(value(r.value, {n: m}), float(total), rel=1e-10)


@settings(max_examples=25, deadline=None)
@given(st.lists(st.integers(-5, 5), min_size=1, max_size=5))
def test_polynomial_sums_are_exact(coeffs):
    pool = ExprPool()
    k, n = pool.symbol("k"), pool.symbol("n")
    term = sum((cf * k ** i for i, cf in enumerate(coeffs)), pool.integer(0))
    if all(cf == 0 for cf in coeffs):
        return
    r = c.sum_definite(term, k, pool.integer(0), n)
    # The certificate keeps the term's factors unsimplified against its denominator, so at a
    # common root the closed form is 0/0; everywhere else it is the sum.
    defined = 0
    for m in range(21):
        got = value(r.value, {n: m})
        if math.isnan(got):
            continue
        defined += 1
        want = sum(sum(cf * j ** i for i, cf in enumerate(coeffs)) for j in range(m + 1))
        assert got == pytest.approx(want, rel=1e-12, abs=1e-9)
    assert defined >= 19


def test_sum_of_k_and_the_empty_range(pool, sym):
    k, n = sym
    assert c.sum_definite(k, k, pool.integer(1), pool.integer(0)).value == pool.integer(0)
    r = c.sum_indefinite(k, k)
    assert [value(r.value, {k: m}) for m in range(6)] == [m * (m - 1) / 2 for m in range(6)]
    assert c.sum_indefinite(k * g(pool, k + 1), k).value == c.simplify(g(pool, k + 1)).value


def test_a_zero_ratio_sums_to_zero(pool, sym):
    k, _ = sym
    zero_sum = pool.add([k, pool.mul([pool.integer(-1), k])])  # k − k, unsimplified
    assert c.sum_indefinite(zero_sum * g(pool, k), k).value == pool.integer(0)


def limit_text(what):
    return f"sum: not hypergeometric: {what}"


@pytest.mark.parametrize("make, code, text", [
    (lambda p, k: g(p, k), "E-SUM-002", "sum: term is not Gosper-summable"),
    (lambda p, k: 1 / k, "E-SUM-002", "sum: term is not Gosper-summable"),
    (lambda p, k: k * g(p, k), "E-SUM-002", "sum: term is not Gosper-summable"),
    # A symbolic exponent is named as such; "non-integer" is kept for a fractional one.
    (lambda p, k: p.integer(2) ** k, "E-SUM-001", limit_text("symbolic exponent `k`")),
    (lambda p, k: p.rational(1, 2) ** k, "E-SUM-001", limit_text("symbolic exponent `k`")),
    (lambda p, k: k ** p.rational(1, 2), "E-SUM-001", limit_text("non-integer exponent")),
    (lambda p, k: g(p, -k), "E-SUM-001", limit_text("gamma linear argument with negative slope not supported")),
    (lambda p, k: g(p, k ** 2), "E-SUM-001", limit_text("gamma argument must be linear in k")),
    (lambda p, k: p.func("factorial", [k]), "E-SUM-001", limit_text("unsupported hypergeometric factor `factorial`")),
    # Work limits: refused at once, naming the limit.
    (lambda p, k: k ** 2147483647, "E-SUM-001", limit_text("term ratio degree 2147483647 exceeds the limit 2048")),
    (lambda p, k: g(p, 2 ** 62 * k), "E-SUM-001", limit_text("gamma slope 4611686018427387904 exceeds the limit 2048")),
    (lambda p, k: g(p, k) / (k * g(p, k + 10 ** 9)), "E-SUM-001",
     limit_text("Gosper degree bound 999999999 exceeds the limit 2048")),
    (lambda p, k: pool_zero_sum(p, k) ** -1, "E-SUM-001", limit_text("negative power of a factor that is zero in k")),
])
def test_sum_refusals(pool, sym, make, code, text):
    k, _ = sym
    with pytest.raises(c.SumError) as e:
        c.sum_indefinite(make(pool, k), k)
    assert str(e.value).startswith(text) and e.value.code == code


def pool_zero_sum(p, k):
    return p.add([k, p.mul([p.integer(-1), k])])


def test_free_symbol_in_a_sum_is_refused_but_not_as_a_factor(pool, sym):
    k, n = sym
    with pytest.raises(c.SumError, match="expected polynomial in k: "):
        c.sum_indefinite((n + k) * g(pool, k), k)
    with pytest.raises(c.SumError, match="not Gosper-summable"):
        c.sum_indefinite(n * g(pool, k), k)


def test_high_degree_within_the_limit_is_searched(pool, sym):
    k, n = sym
    r = c.sum_definite(k ** 60, k, pool.integer(1), n)
    assert close(value(r.value, {n: 7}), float(sum(j ** 60 for j in range(1, 8))))


def test_wz_pair_check_is_a_bool(pool, sym):
    k, n = sym
    assert c.verify_wz_pair(pool.integer(0), pool.integer(0), n, k) is True
    assert c.verify_wz_pair(n, pool.integer(0), n, k) is False
    assert c.verify_wz_pair(k, n, n, k) is True  # F(n+1) − F = 0 = G(k+1) − G


# --- products ----------------------------------------------------------------------------------

PRODUCTS = [  # (term, Python term, lo)
    (lambda p, k: k, lambda k: Fraction(k), 1),
    (lambda p, k: 2 * k + 1, lambda k: Fraction(2 * k + 1), 0),
    (lambda p, k: -k, lambda k: Fraction(-k), 1),
    (lambda p, k: k / 2, lambda k: Fraction(k, 2), 1),
    (lambda p, k: (k + 1) / (k + 3), lambda k: Fraction(k + 1, k + 3), 0),
    (lambda p, k: (3 * k - 1) ** 2 / (2 * k + 5) ** 3, lambda k: Fraction((3 * k - 1) ** 2, (2 * k + 5) ** 3), 1),
    (lambda p, k: k ** -2 * (k + 4), lambda k: Fraction(k + 4, k * k), 1),
]


@pytest.mark.parametrize("make, py, lo", PRODUCTS)
def test_definite_product_matches_the_finite_product(pool, sym, make, py, lo):
    k, n = sym
    r = c.product_definite(make(pool, k), k, pool.integer(lo), n)
    assert rules(r) == ["product_definite"]
    want = Fraction(1)
    for m in range(lo, lo + 12):
        want *= py(m)
        assert close(value(r.value, {n: m}), float(want))


@pytest.mark.parametrize("make, py, lo", PRODUCTS)
def test_indefinite_product_steps_by_the_term(pool, sym, make, py, lo):
    k, _ = sym
    r = c.product_indefinite(make(pool, k), k)
    assert rules(r) == ["product_indefinite"]
    for m in range(lo + 1, lo + 10):
        assert close(value(r.value, {k: m + 1}) / value(r.value, {k: m}), float(py(m)))


def test_product_edges(pool, sym):
    k, n = sym
    three, two = pool.integer(3), pool.integer(2)
    empty = c.product_definite(k, k, three, two)
    assert empty.value == pool.integer(1) and rules(empty) == ["product_definite_empty"]
    # An empty product is 1 whatever its term, 0 included.
    zero = c.product_definite(pool.integer(0), k, three, two)
    assert zero.value == pool.integer(1) and rules(zero) == ["product_definite_empty"]
    assert c.product_indefinite(three, k).value == c.simplify(three ** k).value
    assert "-1" in str(c.product_definite(-k, k, pool.integer(1), n).value)


@pytest.mark.parametrize("make, lo, hi", [  # a factor of the numerator vanishes inside lo … hi
    (lambda k: k, 0, None),
    (lambda k: (2 * k + 4) / (k + 7), -2, None),
    (lambda k: k - 2, 0, 5),
    (lambda k: k * (k + 1), -1, 0),
])
def test_definite_product_through_a_zero_factor_is_zero(pool, sym, make, lo, hi):
    k, n = sym
    r = c.product_definite(make(k), k, pool.integer(lo), n if hi is None else pool.integer(hi))
    assert r.value == pool.integer(0) and rules(r) == ["product_definite_zero"]


@pytest.mark.parametrize("make, lo, hi, text", [
    (lambda k: 1 / k, 0, None, "a factor of the denominator vanishes in the range"),
    (lambda k: k / (k - 1), 0, 3, "a factor of the denominator vanishes in the range"),
    # Past lo, a zero lies in the range only for some upper bounds n: no single answer.
    (lambda k: k / (k - 1), 0, None, "depends on the upper bound"),
    (lambda k: k + 3, -5, None, "depends on the upper bound"),
    (lambda k: k - 2, 0, None, "depends on the upper bound"),
])
def test_definite_product_refuses_a_gamma_form_with_poles(pool, sym, make, lo, hi, text):
    k, n = sym
    with pytest.raises(c.ProductError) as e:
        c.product_definite(make(k), k, pool.integer(lo), n if hi is None else pool.integer(hi))
    assert text in str(e.value) and e.value.code == "E-PROD-001"


@pytest.mark.parametrize("make, code, text", [
    (lambda p, k, n: p.integer(0), "E-PROD-001", "indefinite product of zero unsupported"),
    (lambda p, k, n: k ** 2 + 1, "E-PROD-003", "non-linear irreducible factor"),
    (lambda p, k, n: n * k, "E-PROD-001", "free symbol `n` — term must be unary rational in k"),
    (lambda p, k, n: k ** n, "E-PROD-001", "non-constant exponent"),
    (lambda p, k, n: c.sin(k), "E-PROD-001", "expression is not a rational function of k with integer poly factors"),
    (lambda p, k, n: k ** 2147483647, "E-PROD-001", "exceeds the size limits"),
])
def test_product_refusals(pool, sym, make, code, text):
    k, n = sym
    with pytest.raises(c.ProductError) as e:
        c.product_indefinite(make(pool, k, n), k)
    assert text in str(e.value) and e.value.code == code


def test_rational_closed_forms_have_no_removable_holes(pool, sym):
    # 3k² + k − 4 = (3k + 4)(k − 1) shares the root 1 with the certificate's denominator: the sum
    # from 0 to n must still be defined at n = 0.
    k, n = sym
    r = c.sum_definite(3 * k ** 2 + k - 4, k, pool.integer(0), n)
    assert [value(r.value, {n: m}) for m in range(4)] == [-4, -4, 6, 32]


# --- sums to ∞ -----------------------------------------------------------------------------------

import mpmath


def holds_infinity_minus_infinity(e):
    """Whether an answer holds ∞ − ∞, a float, or a division by zero."""
    stack = [e]
    while stack:
        node = stack.pop().node()
        if node[0] == "float":
            return True
        if node[0] in ("add", "mul"):
            kids = node[1]
            if node[0] == "add" and sum("∞" in str(k) for k in kids) > 1:
                return True
            stack += list(kids)
        elif node[0] == "pow":
            if str(node[1]) == "0" and not str(node[2]).lstrip("-").isdigit() or (
                    str(node[1]) == "0" and str(node[2]).startswith("-")):
                return True  # a power of zero that divides by it
            stack += [node[1], node[2]]
        elif node[0] == "func":
            stack += list(node[2])
    return False


# Convergent Gosper-summable terms: the answer is the limit of the partial sums (mpmath.nsum).
CONVERGENT = [
    (lambda p, k: 1 / (k * (k + 1)), lambda k: 1 / (k * (k + 1))),
    (lambda p, k: 1 / ((k + 1) * (k + 3)), lambda k: 1 / ((k + 1) * (k + 3))),
    (lambda p, k: (2 * k + 1) / (k ** 2 * (k + 1) ** 2), lambda k: (2 * k + 1) / (k ** 2 * (k + 1) ** 2)),
    (lambda p, k: (k + 1) / (k * (k + 2) * (k + 3)), lambda k: (k + 1) / (k * (k + 2) * (k + 3))),
    (lambda p, k: k / g(p, k + 2), lambda k: k / mpmath.gamma(k + 2)),
    (lambda p, k: (k - 1) / g(p, k + 1), lambda k: (k - 1) / mpmath.gamma(k + 1)),
]


@pytest.mark.parametrize("term, mp_term", CONVERGENT)
@pytest.mark.parametrize("lo", [1, 2, 5])
def test_convergent_sums_to_infinity_match_partial_sums(pool, sym, term, mp_term, lo):
    k, _ = sym
    r = c.sum_definite(term(pool, k), k, pool.integer(lo), pool.pos_infinity())
    assert not holds_infinity_minus_infinity(r.value), str(r.value)
    with mpmath.workdps(30):
        want = mpmath.nsum(mp_term, [lo, mpmath.inf])
    assert math.isclose(value(r.value, {}), float(want), rel_tol=1e-12), str(r.value)


# Divergent terms: ∞ (or −∞) when the terms keep one sign, else refused as divergent; never the
# closed form at ∞ (which was ∞ − ∞ for Σ k).
@pytest.mark.parametrize("term, sign", [
    (lambda p, k: k, 1),
    (lambda p, k: 2 * k, 1),
    (lambda p, k: -3 * k ** 2, -1),
    (lambda p, k: k + 1, 1),
    (lambda p, k: g(p, 2 * k + 2) / g(p, 2 * k + 1), 1),  # = 2k + 1
    (lambda p, k: k * g(p, k + 1), 1),
])
def test_divergent_sums_to_infinity_are_infinite_or_refused(pool, sym, term, sign):
    k, _ = sym
    t = term(pool, k)
    # The partial sums run away: the oracle that the sum diverges with this sign.
    partial = [sum(value(t, {k: float(j)}) for j in range(1, n)) for n in (10, 20, 40)]
    assert all(sign * s > 0 for s in partial) and abs(partial[2]) > 2 * abs(partial[0])
    inf = pool.pos_infinity()
    try:
        r = c.sum_definite(t, k, pool.integer(1), inf)
    except c.SumError as err:
        assert str(err).startswith("sum: bound substitution: the sum diverges")
        return
    assert r.value == (inf if sign > 0 else -1 * inf)


def test_other_infinite_bounds_are_refused(pool, sym):
    k, n = sym
    inf = pool.pos_infinity()
    for lo, hi in [(-1 * inf, pool.integer(0)), (pool.integer(0), inf + 1), (pool.integer(0), -1 * inf)]:
        with pytest.raises(c.SumError, match="^sum: bound substitution: only an upper bound"):
            c.sum_definite(1 / (k * (k + 1)), k, lo, hi)


# --- closed forms at the bounds ------------------------------------------------------------------


def gamma_int(m):
    """Γ(m) for an integer m ≥ 1, exactly."""
    assert m >= 1
    return math.factorial(m - 1)


# Gosper-summable gamma-quotient terms that vanish at a bound where the certificate has a pole:
# (summand, the same as an exact Python function of an integer k, lower bounds). Each was built
# as S(k + 1) − S(k) of a known S with S(lo) ≠ 0, so a closed form that reads t(lo) = 0 instead of
# the limit S(lo) is off by S(lo).
GAMMA_QUOTIENTS = [
    (lambda p, k: -k * (k ** 2 + 9 * k + 10) * g(p, k + 2) / g(p, k + 5),
     lambda k: Fraction(-k * (k * k + 9 * k + 10) * gamma_int(k + 2), gamma_int(k + 5)), [0, 1, -1]),
    # S = (k² − k + 1)·k!: a gamma is left in the answer.
    (lambda p, k: k * (k ** 2 + k + 3) * g(p, k + 1),
     lambda k: Fraction(k * (k * k + k + 3) * gamma_int(k + 1)), [0, 3]),
    # S = (k − 2)·(2k)!/k!: two gamma families of different slopes.
    (lambda p, k: k * (4 * k - 3) * g(p, 2 * k + 1) / g(p, k + 1),
     lambda k: Fraction(k * (4 * k - 3) * gamma_int(2 * k + 1), gamma_int(k + 1)), [0]),
]


@pytest.mark.parametrize("make, py, los", GAMMA_QUOTIENTS)
def test_gamma_quotient_sums_match_exact_partial_sums(pool, sym, make, py, los):
    k, n = sym
    for lo in los:
        r = c.sum_definite(make(pool, k), k, pool.integer(lo), n)
        total = Fraction(0)
        for m in range(lo - 1, lo + 7):
            if m >= lo:
                total += py(m)
            got = value(r.value, {n: m})
            assert close(got, float(total), rel=1e-12), (lo, m, got, total, str(r.value))


def test_gamma_quotient_sum_at_integer_bounds(pool, sym):
    k, _ = sym
    t = -k * (k ** 2 + 9 * k + 10) * g(pool, k + 2) / g(pool, k + 5)
    for hi, want in [(0, 0), (1, Fraction(-1, 3)), (2, Fraction(-13, 15)), (3, Fraction(-32, 21))]:
        r = c.sum_definite(t, k, pool.integer(0), pool.integer(hi))
        assert close(value(r.value, {}), float(want), rel=1e-15), (hi, str(r.value))


def undefined_parts(e):
    """The parts of an answer that have no value: Γ at an integer ≤ 0, and ∞ (1^∞, Γ(1 + ∞))."""
    found, stack = [], [e]
    while stack:
        x = stack.pop()
        node = x.node()
        if "∞" in str(x) and node[0] not in ("add", "mul", "pow", "func"):
            found.append(str(x))
        if node[0] == "func":
            if node[1] == "gamma" and len(node[2]) == 1 and str(node[2][0]).lstrip("-").isdigit() \
                    and int(str(node[2][0])) <= 0:
                found.append(str(x))
            stack += list(node[2])
        elif node[0] in ("add", "mul"):
            stack += list(node[1])
        elif node[0] == "pow":
            stack += [node[1], node[2]]
    return found


def test_a_sum_whose_antidifference_is_undefined_at_the_bound_is_refused(pool, sym):
    # Σ k·k! = (n + 1)! − lo!: from lo = −1 the term itself is −Γ(0), and the telescoped form
    # would hold Γ(0).
    k, n = sym
    with pytest.raises(c.SumError) as e:
        c.sum_definite(k * g(pool, k + 1), k, pool.integer(-1), n)
    assert str(e.value).startswith("sum: bound substitution: the closed form is undefined")
    assert e.value.code == "E-SUM-003"


def test_empty_products_are_one_whatever_the_term(pool, sym):
    k, n = sym
    for term, lo, hi in [(pool.integer(0), pool.integer(1), pool.integer(0)),
                         (pool.integer(0), pool.integer(5), pool.integer(2)),
                         (k - 3, pool.integer(1), pool.integer(0)),
                         (pool.integer(0), pool.integer(10**30), pool.integer(-10**30))]:
        r = c.product_definite(term, k, lo, hi)
        assert r.value == pool.integer(1) and rules(r) == ["product_definite_empty"], str(term)
    # A non-empty range through the zero term is 0.
    assert c.product_definite(pool.integer(0), k, pool.integer(1), pool.integer(1)).value == pool.integer(0)


# Ranges whose count hi − lo + 1 is the same integer for every value of the symbols, 0 or
# negative, each spelled so that the default simplifier does not see it cancel.
def always_empty(pool, n):
    y, two = pool.symbol("y"), pool.integer(2)
    return [(n + 1, n), (n + 2, n + 1), (2 * n + 1, 2 * n), (y, y - 1), (n ** 2 + 1, n ** 2),
            ((n + 1) ** 2, n ** 2 + 2 * n), ((n + 1) ** 3, n ** 3 + 3 * n ** 2 + 3 * n),
            (2 * two ** n, two ** (n + 1) - 1), (two ** (n + 1), 2 * two ** n - 1),
            (two ** (2 * n + 1), 2 * (two ** n) ** 2 - 1),
            (pool.rational(1, 2) * (n + 1) ** 2, pool.rational(1, 2) * n ** 2 + n - pool.rational(1, 2))]


def reversed_ranges(pool, n):
    two = pool.integer(2)
    return [(n + 5, n + 1), (pool.integer(5), pool.integer(2)), ((n + 1) ** 2, n ** 2 + 2 * n - 3),
            (2 * two ** n, two ** (n + 1) - 2)]


def test_ranges_empty_for_every_value_of_the_symbols(pool, sym):
    k, n = sym
    for lo, hi in always_empty(pool, n) + reversed_ranges(pool, n):
        for term in (pool.integer(0), k - 3, 1 / k, (k - 1) / (k + 2)):
            r = c.product_definite(term, k, lo, hi)
            assert r.value == pool.integer(1) and rules(r) == ["product_definite_empty"], \
                (str(term), str(lo), str(hi))
    for lo, hi in always_empty(pool, n):
        # Σ k·k! telescopes to Γ(hi + 2) − Γ(lo + 1), which has no value at lo = −1.
        for term in (k, k * g(pool, k + 1), 1 / (k * (k + 1))):
            r = c.sum_definite(term, k, lo, hi)
            assert r.value == pool.integer(0), (str(term), str(lo), str(hi), str(r.value))
    x = pool.symbol("x")
    assert c.product_definite(pool.integer(0), x, pool.symbol("y"), pool.symbol("y") - 1).value \
        == pool.integer(1)
    assert c.sum_definite(k * g(pool, k + 1), k, pool.integer(-1), pool.integer(-2)).value \
        == pool.integer(0)
    # A term Gosper's algorithm cannot sum is refused over an empty range too.
    for lo, hi in ((pool.integer(5), pool.integer(4)), (n + 1, n)):
        with pytest.raises(c.SumError, match="not Gosper-summable"):
            c.sum_definite(1 / k, k, lo, hi)


def signed_sum(py, lo, hi):
    """S(hi + 1) − S(lo) for any antidifference S: the terms lo … hi, or minus those hi + 1 …
    lo − 1 when the range is reversed."""
    if hi >= lo - 1:
        return sum((Fraction(py(j)) for j in range(lo, hi + 1)), Fraction(0))
    return -sum((Fraction(py(j)) for j in range(hi + 1, lo)), Fraction(0))


# (summand, Python summand, smallest index where the antidifference is defined)
SIGNED_TERMS = [
    (lambda p, k: k, lambda k: k, None),
    (lambda p, k: 3 * k ** 2 - 2 * k + 7, lambda k: 3 * k ** 2 - 2 * k + 7, None),
    (lambda p, k: k * g(p, k + 1), lambda k: k * math.factorial(k), 0),
    (lambda p, k: 1 / (k * (k + 1)), lambda k: Fraction(1, k * (k + 1)), 1),
    (lambda p, k: (4 * k + 1) * g(p, k + 1) / g(p, 2 * k + 2),
     lambda k: Fraction((4 * k + 1) * math.factorial(k), math.factorial(2 * k + 1)), 0),
]


@pytest.mark.parametrize("make, py, least", SIGNED_TERMS)
def test_sums_over_ranges_in_either_order_are_s_hi_plus_one_minus_s_lo(pool, sym, make, py, least):
    import random
    k, n = sym
    rng = random.Random(5)
    term = make(pool, k)
    floor = -6 if least is None else least
    for _ in range(12):
        lo, hi = rng.randint(floor, floor + 9), rng.randint(floor, floor + 9)
        if least is not None and min(lo, hi + 1) < least:
            continue
        r = c.sum_definite(term, k, pool.integer(lo), pool.integer(hi))
        assert close(value(r.value, {}), float(signed_sum(py, lo, hi))), (lo, hi, str(r.value))
    # Symbolic bounds n + a … n + b in both orders: the closed form at n is the signed sum.
    for a, b in ((5, 2), (2, 5), (3, 2), (0, -4), (1, 1)):
        r = c.sum_definite(term, k, n + a, n + b)
        for m in range(max(0, (least or 0) - min(a, b + 1)), 6):
            assert close(value(r.value, {n: m}), float(signed_sum(py, m + a, m + b)), rel=1e-10), \
                (a, b, m, str(r.value))


def test_reversed_sums_of_the_documented_examples(pool, sym):
    k, n = sym
    assert c.sum_definite(k, k, pool.integer(5), pool.integer(2)).value == pool.integer(-7)
    r = c.sum_definite(k, k, n + 5, n + 2).value
    for m in range(-3, 4):
        assert value(r, {n: m}) == -(2 * m + 7)
    # Agrees with the sum up to a symbolic top evaluated at the reversed bound.
    up_to = c.sum_definite(k, k, pool.integer(5), n).value
    assert value(up_to, {n: 2}) == -7


@settings(max_examples=30, deadline=None)
@given(st.lists(st.integers(-4, 4), min_size=1, max_size=4), st.integers(-4, 4),
       st.integers(0, 3), st.integers(1, 3))
def test_counts_zero_only_once_normalised_make_empty_ranges(roots, shift, base_exp, gap):
    """lo = c·Π (n − r) spelled factored, hi = its expansion − 1 (count 0) or − 1 − gap
    (reversed); lo = 2^(n + j) against 2^j·2^n. Products are 1, sums over the count-0 ones 0 and
    over the reversed ones S(hi + 1) − S(lo) at every n."""
    pool = ExprPool()
    k, n = pool.symbol("k"), pool.symbol("n")
    factored = pool.integer(shift or 1)
    coeffs = [shift or 1]  # ascending coefficients of the same polynomial
    for r in roots:
        factored = factored * (n - r)
        coeffs = [(coeffs[i - 1] if i > 0 else 0) - r * (coeffs[i] if i < len(coeffs) else 0)
                  for i in range(len(coeffs) + 1)]
    expanded = sum((cf * n ** i for i, cf in enumerate(coeffs) if cf), pool.integer(0))
    two = pool.integer(2)
    pairs = [(factored, expanded), (two ** (n + base_exp), 2 ** base_exp * two ** n)]
    for lo, same in pairs:
        for hi, empty in ((same - 1, True), (same - 1 - gap, False)):
            for term in (pool.integer(0), k - 3):
                r = c.product_definite(term, k, lo, hi)
                assert r.value == pool.integer(1), (str(lo), str(hi), str(r.value))
            s = c.sum_definite(k, k, lo, hi).value
            if empty:
                assert s == pool.integer(0), (str(lo), str(hi), str(s))
                continue
            for m in range(0, 4):
                a = int(round(value(lo, {n: m})))
                assert close(value(s, {n: m}), float(signed_sum(lambda j: j, a, a - 1 - gap))), \
                    (str(lo), str(hi), m, str(s))


def test_ranges_of_a_fixed_count_with_symbolic_bounds(pool, sym):
    k, n = sym
    for lo, hi in ((n, n + 2), (2 * n + 1, 2 * n + 3), (n - 1, n)):
        total = c.sum_definite(k ** 2, k, lo, hi).value
        prod = c.product_definite(k, k, lo, hi).value
        for m in range(1, 6):
            a, b = (int(c.eval_expr(e, {n: m})) for e in (lo, hi))
            assert close(value(total, {n: m}), sum(j * j for j in range(a, b + 1))), str(total)
            assert close(value(prod, {n: m}), math.prod(range(a, b + 1))), str(prod)
    # A count that depends on the symbols is taken as that of a non-empty range: Π (k − 1)/(k + 2)
    # over 1 … n holds the factor 0 for every n ≥ 1 (and would be 1 for the empty n = 0).
    assert c.product_definite((k - 1) / (k + 2), k, pool.integer(1), n).value == pool.integer(0)


# Products over a range of negative k below a zero of the term: the closed form goes through the
# reflection (−1)^n·Γ(1 − lo − r)/Γ(−hi − r). (term, Python term, lo as a function of the symbol
# M and of an integer M, hi).
NEGATIVE_RANGES = [
    (lambda k: k, lambda k: Fraction(k), -1),
    (lambda k: 1 / k, lambda k: Fraction(1, k), -1),
    (lambda k: (k + 2) / (k - 1), lambda k: Fraction(k + 2, k - 1), -3),
    (lambda k: k ** 2, lambda k: Fraction(k * k), -2),
]


@pytest.mark.parametrize("make, py, hi", NEGATIVE_RANGES)
def test_products_over_negative_ranges(pool, sym, make, py, hi):
    k, _ = sym
    M = pool.symbol("M")
    r = c.product_definite(make(k), k, -1 * M, pool.integer(hi))
    assert undefined_parts(r.value) == [], str(r.value)
    for m in range(-hi - 1, -hi + 8):  # from the empty range on
        want = Fraction(1)
        for j in range(-m, hi + 1):
            want *= py(j)
        assert close(value(r.value, {M: m}), float(want)), (m, str(r.value))
    # The same at integer bounds.
    for lo in range(hi - 3, hi + 1):
        want = Fraction(1)
        for j in range(lo, hi + 1):
            want *= py(j)
        r = c.product_definite(make(k), k, pool.integer(lo), pool.integer(hi))
        assert close(value(r.value, {}), float(want)), (lo, str(r.value))


def test_product_of_m_over_minus_m_to_minus_one_is_signed_factorial(pool):
    m, M = pool.symbol("m"), pool.symbol("M")
    r = c.product_definite(m, m, -1 * M, pool.integer(-1))
    for j in range(0, 9):
        assert value(r.value, {M: j}) == (-1) ** j * math.factorial(j)


# Infinite products: the limit of the partial products (mpmath.nprod at 30 digits; 0 where they
# tend to 0).
@pytest.mark.parametrize("term, mp_term, lo", [
    (lambda k: k ** -2, None, 1),
    (lambda k: k ** -4, None, 1),
    (lambda k: k / (k + 1), None, 1),
    (lambda k: 1 / (2 * k + 3), None, 0),
    (lambda k: k / (2 * k + 5), None, 1),
    (lambda k: -(k + 1) / (k + 2), None, 1),
    (lambda k: (k ** 2 - 1) / k ** 2, lambda k: (k * k - 1) / (k * k), 2),
    (lambda k: (k + 1) ** 2 / (k * (k + 2)), lambda k: (k + 1) ** 2 / (k * (k + 2)), 1),
    (lambda k: (2 * k - 1) * (2 * k + 1) / (4 * k ** 2), lambda k: (4 * k * k - 1) / (4 * k * k), 1),
    (lambda k: (k + 3) * (k - 3) / ((k + 1) * (k - 1)), lambda k: (k + 3) * (k - 3) / ((k + 1) * (k - 1)), 4),
])
def test_infinite_products_are_limits(pool, sym, term, mp_term, lo):
    k, _ = sym
    r = c.product_definite(term(k), k, pool.integer(lo), pool.pos_infinity())
    assert undefined_parts(r.value) == [], str(r.value)
    if mp_term is None:
        assert r.value == pool.integer(0), str(r.value)
        return
    with mpmath.workdps(30):
        want = mpmath.nprod(mp_term, [lo, mpmath.inf])
    assert math.isclose(value(r.value, {}), float(want), rel_tol=1e-12), str(r.value)


@pytest.mark.parametrize("term, text", [
    (lambda p, k: p.integer(-1), "does not exist"),
    (lambda p, k: -(k + 1) * (k + 3) / (k + 2) ** 2, "does not exist"),
    (lambda p, k: k, "diverges"),
    (lambda p, k: p.integer(2), "diverges"),
    (lambda p, k: (k + 1) / k, "diverges"),
    (lambda p, k: -(k + 1) / k, "diverges"),
])
def test_infinite_products_without_a_limit_are_refused(pool, sym, term, text):
    k, _ = sym
    with pytest.raises(c.ProductError) as e:
        c.product_definite(term(pool, k), k, pool.integer(1), pool.pos_infinity())
    assert str(e.value).startswith("product: bound substitution: ") and text in str(e.value)
    assert e.value.code == "E-PROD-004"


def test_other_infinite_product_bounds_are_refused(pool, sym):
    k, _ = sym
    inf = pool.pos_infinity()
    for lo, hi in [(-1 * inf, pool.integer(0)), (pool.integer(1), inf + 1), (inf, inf)]:
        with pytest.raises(c.ProductError, match="^product: bound substitution: only an upper bound"):
            c.product_definite(k ** -2, k, lo, hi)


# --- bounds written with powers of integers in every spelling ---------------------------------

MP_AT = {"sqrt": mpmath.sqrt, "gamma": mpmath.gamma}


def mp_at(e, env):
    """The value of an expression in mpmath at the current precision, node by node."""
    node = e.node()
    tag = node[0]
    if tag == "symbol":
        return mpmath.mpf(env[node[1]])
    if tag == "integer":
        return mpmath.mpf(int(node[1]))
    if tag == "rational":
        return mpmath.mpf(int(node[1])) / int(node[2])
    if tag == "add":
        return mpmath.fsum(mp_at(a, env) for a in node[1])
    if tag == "mul":
        return mpmath.fprod(mp_at(a, env) for a in node[1])
    if tag == "pow":
        return mpmath.power(mp_at(node[1], env), mp_at(node[2], env))
    return MP_AT[node[1]](*[mp_at(a, env) for a in node[2]])


def power_spellings(pool, n, r, e):
    """r^(e·n) spelled over other bases, merged, split, as roots and with rational exponents."""
    R, h = pool.integer, pool.rational
    return [R(r ** e) ** n, R(r) ** (e * n), (R(r) ** n) ** e,
            R(r) ** (e * n / 2) * R(r) ** (e * n / 2), R(r ** (2 * e)) ** (n / 2),
            c.sqrt(R(r)) ** (2 * e * n), h(1, r ** e) ** (-1 * n), R(r) ** (e * n + 1) * h(1, r),
            R(r ** e) ** (n / 3) * R(r) ** (2 * e * n / 3), ((R(r) ** n) ** h(1, 2)) ** (2 * e),
            (R(r ** e) ** (n / 2)) ** 2]


def composite_spellings(pool, n):
    """Pairs of equal powers over bases that share factors (each spelled as the other)."""
    R, h = pool.integer, pool.rational
    return [(R(6) ** n, R(2) ** n * R(3) ** n), (R(12) ** n, R(4) ** n * R(3) ** n),
            (R(36) ** n, R(4) ** n * R(9) ** n), (R(6) ** (2 * n), R(4) ** n * R(9) ** n),
            (h(2, 3) ** n * R(3) ** n, R(2) ** n), (R(18) ** (n / 2) * R(2) ** (n / 2), R(6) ** n),
            (R(-8) ** n, R(-1) ** n * R(2) ** (3 * n)), (R(72) ** n, R(8) ** n * R(3) ** (2 * n)),
            (pool.symbol("y") * R(4) ** n, pool.symbol("y") * R(2) ** (2 * n))]


def equal_power_pairs(pool, n):
    pairs = list(composite_spellings(pool, n))
    for r in (2, 3):
        for e in (1, 2, 3, 4):
            s = power_spellings(pool, n, r, e)
            pairs += [(a, b) for a in s for b in s if a is not b]
    return pairs


def test_counts_of_equal_powers_in_every_spelling_are_read_as_constants(pool, sym):
    """lo = one spelling, hi = another − 1 + d: the count d is the same for every n. Empty (d = 0)
    and reversed (d < 0) products are 1, sums over an empty range 0; over a reversed one the
    sum is S(hi + 1) − S(lo), and over d = 2 the two terms, at n = 1, 2, 3."""
    k, n = sym
    y = pool.symbol("y")
    pairs = equal_power_pairs(pool, n)
    with mpmath.workdps(50):
        for lo, same in pairs:  # the inputs are equal at integer n
            for m in (1, 2, 3):
                assert mpmath.almosteq(mp_at(lo, {"n": m, "y": 7}), mp_at(same, {"n": m, "y": 7}),
                                       1e-40), (str(lo), str(same))
    for lo, same in pairs:
        for term in (pool.integer(0), k - 3):
            r = c.product_definite(term, k, lo, same - 1)
            assert r.value == pool.integer(1) and rules(r) == ["product_definite_empty"], \
                (str(term), str(lo), str(same), str(r.value))
        assert c.sum_definite(k, k, lo, same - 1).value == pool.integer(0), (str(lo), str(same))
    # The other counts on every third pair.
    with mpmath.workdps(50):
        for lo, same in pairs[::3]:
            for d in (-1, -3, 2):
                hi = same - 1 + d
                prod = c.product_definite(k, k, lo, hi)
                total = c.sum_definite(k, k, lo, hi).value
                if d < 0:
                    assert prod.value == pool.integer(1), (str(lo), str(hi), str(prod.value))
                for m in (1, 2, 3):
                    env = {"n": m, "y": 7}
                    a = int(mpmath.nint(mp_at(lo, env)))
                    want = sum(range(a, a + d)) if d > 0 else -sum(range(a + d, a))
                    assert mpmath.almosteq(mp_at(total, env), want, 1e-30), \
                        (str(lo), str(hi), m, str(total))
                    if d > 0 and a > 0:  # below 0 the gamma quotient holds only as a limit
                        assert mpmath.almosteq(mp_at(prod.value, env), mpmath.fprod(range(a, a + d)),
                                               1e-30), (str(lo), str(hi), m, str(prod.value))


def test_powers_equal_only_for_some_exponents_are_not_merged(pool, sym):
    """(2^z)^(1/2) is ±2^(z/2) for a complex z, (−8)^n and (−2)^(3n) differ at n = 1/2, 4ⁿ and
    2ⁿ differ: none of these counts is a constant, and no range is taken as empty."""
    k, n = sym
    z = pool.symbol("z", "complex")
    two = pool.integer(2)
    for lo, hi in [((two ** z) ** pool.rational(1, 2), two ** (z / 2) - 1),
                   (pool.integer(-8) ** n, pool.integer(-2) ** (3 * n) - 1),
                   (pool.integer(4) ** n, two ** n - 1), (two ** (n / 2), two ** (n / 3) - 1)]:
        r = c.product_definite(k, k, lo, hi)
        assert rules(r) != ["product_definite_empty"], (str(lo), str(hi))
        assert c.sum_definite(k, k, lo, hi).value != pool.integer(0), (str(lo), str(hi))
