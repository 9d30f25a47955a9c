"""Polynomial classes and functions: UniPoly, MultiPoly, RationalFunction, cancel, resultants,
factorisation modulo a prime, Horner form and C emission."""

import math
import random
import subprocess
import sys
import textwrap
from fractions import Fraction

import pytest
from hypothesis import given, settings
from hypothesis import strategies as st

import corvenna as c

POOL_MSG = "expressions belong to different ExprPool instances"


@pytest.fixture
def pool():
    return c.ExprPool()


@pytest.fixture
def xy(pool):
    return pool.symbol("x"), pool.symbol("y")


def uni(expr, var):
    return c.UniPoly.from_symbolic(expr, var)


def coeffs(pool, var, values):
    return c.UniPoly.from_coefficients([pool.integer(v) for v in values], var)


# ---- UniPoly ---------------------------------------------------------------------------------


def test_unipoly_zero_and_text(pool, xy):
    x, _ = xy
    z = coeffs(pool, x, [])
    assert (z.degree(), z.is_zero(), z.coefficients(), str(z), repr(z)) == (-1, True, [], "0", "UniPoly(0)")
    assert coeffs(pool, x, [1, 0, 0]).coefficients() == [1]
    t = pool.symbol("t")
    p = coeffs(pool, t, [-1, 0, 1])
    assert str(p) == "x^2-1" and (p + p).coefficients() == [-2, 0, 2]


@pytest.mark.parametrize("n, sign", [(20000, 1), (20001, -1)])
def test_unipoly_coefficients_past_the_decimal_text_limit_come_back_whole(pool, xy, n, sign):
    # The middle binomials have about 6000 digits: past the interpreter's decimal text limit.
    x, _ = xy
    got = uni((sign * x + 1) ** n, x).coefficients()
    assert len(got) == n + 1
    for k in (0, 1, n // 2, n // 2 + 1, n):
        assert got[k] == sign**k * math.comb(n, k)


def test_unipoly_from_coefficients_refusals(pool, xy):
    x, _ = xy
    with pytest.raises(OverflowError, match="coefficient at index 2 overflows i64"):
        coeffs(pool, x, [1, 0, 2**63])
    assert coeffs(pool, x, [-(2**63)]).coefficients() == [-(2**63)]
    with pytest.raises(TypeError, match="coefficient at index 0 is not an integer expression"):
        c.UniPoly.from_coefficients([pool.rational(1, 2)], x)
    with pytest.raises(c.PoolError):
        c.UniPoly.from_coefficients([c.ExprPool().integer(1)], x)


def test_unipoly_operators(pool, xy):
    x, y = xy
    a, b = uni(x**2 + 1, x), uni(2 * x + 1, x)
    assert (a // b).coefficients() == [-1, 2] and (a % b).coefficients() == [5]
    assert (b**0).coefficients() == [1] and (coeffs(pool, x, []) ** 0).coefficients() == [1]
    assert pow(b, 3, 7).coefficients() == (b**3).coefficients()
    # Coefficients come back exact, however large.
    assert (b**70).coefficients()[-1] == 2**70
    other = uni(y + 1, y)
    for op, msg in [
        (lambda: a + other, "UniPoly arithmetic requires both operands to share the same variable"),
        (lambda: a - other, "UniPoly arithmetic requires both operands to share the same variable"),
        (lambda: a * other, "UniPoly arithmetic requires both operands to share the same variable"),
        (lambda: a // other, "//: variable mismatch"),
        (lambda: a % other, "%: variable mismatch"),
        (lambda: a.gcd(other), "gcd: variable mismatch"),
    ]:
        with pytest.raises(ValueError, match=msg):
            op()
    for bad in (lambda: a**-1, lambda: a ** (2**32), lambda: a + 1, lambda: 1 + a):
        with pytest.raises(TypeError):
            bad()
    zero = coeffs(pool, x, [])
    for op in (lambda: a // zero, lambda: a % zero):
        with pytest.raises(ZeroDivisionError):
            op()


def test_unipoly_factor_z(pool, xy):
    x, _ = xy
    with pytest.raises(c.FactorError, match="cannot factor the zero polynomial") as e:
        coeffs(pool, x, []).factor_z()
    assert e.value.code == "E-POLY-008"
    f = coeffs(pool, x, [-6]).factor_z()
    assert (f.unit, f.factor_list()) == ("-6", [])
    f = uni(x**3 - 3 * x + 2, x).factor_z()
    assert sorted((p.coefficients(), m) for p, m in f.factor_list()) == [([-1, 1], 2), ([2, 1], 1)]
    f = uni(-x, x).factor_z()
    assert f.unit == "-1" and [p.coefficients() for p, _ in f.factor_list()] == [[0, 1]]


@settings(max_examples=40, deadline=None)
@given(st.lists(st.integers(-50, 50), min_size=1, max_size=7))
def test_unipoly_factor_multiplies_back(values):
    pool = c.ExprPool()
    x = pool.symbol("x")
    p = coeffs(pool, x, values)
    if p.is_zero():
        return
    f = p.factor_z()
    product = coeffs(pool, x, [int(f.unit)])
    for g, m in f.factor_list():
        product = product * g**m
    assert product.coefficients() == p.coefficients()


# ---- MultiPoly -------------------------------------------------------------------------------


def test_multipoly_text_content_and_gcd(pool, xy):
    x, y = xy
    m = c.MultiPoly.from_symbolic(x**2 + 2 * y + 1, [x, y])
    assert (str(m), repr(m)) == ("1 + 2y + x^2", "MultiPoly(1 + 2x1 + x0^2)")
    assert str(c.MultiPoly.from_symbolic(3 * x * y - x, [x, y])) == "-x + 3xy"
    p = c.MultiPoly.from_symbolic(6 * x + 4, [x])
    assert (p.integer_content(), str(p.primitive_part())) == ("2", "2 + 3x")
    zero = c.MultiPoly.from_symbolic(x - x, [x, y])
    assert (str(zero), zero.is_zero(), zero.total_degree(), zero.integer_content()) == ("0", True, 0, "0")
    g = c.MultiPoly.from_symbolic(6 * x * y, [x, y]).gcd(c.MultiPoly.from_symbolic(4 * x**2, [x, y]))
    assert str(g) == "2x"
    with pytest.raises(ValueError, match="gcd: incompatible variable lists or zero polynomial"):
        zero.gcd(m)
    swapped = c.MultiPoly.from_symbolic(x, [y, x])
    for op in (lambda: m + swapped, lambda: m - swapped, lambda: m * swapped):
        with pytest.raises(ValueError, match="MultiPoly arithmetic requires matching variable lists"):
            op()
    with pytest.raises(ValueError, match="gcd: incompatible"):
        m.gcd(swapped)
    with pytest.raises(TypeError):
        m + 1


def test_multipoly_conversion_errors(pool, xy):
    x, y = xy
    z = pool.symbol("z")
    with pytest.raises(c.ConversionError, match="unexpected free symbol 'z'"):
        c.MultiPoly.from_symbolic(x + z, [x, y])
    with pytest.raises(c.ConversionError):
        c.MultiPoly.from_symbolic(x**-1, [x])
    with pytest.raises(c.PoolError):
        c.MultiPoly.from_symbolic(x, [c.ExprPool().symbol("x")])
    # 32-bit exponents refuse instead of wrapping to x^0.
    with pytest.raises(c.ConversionError, match="exponent"):
        c.MultiPoly.from_symbolic(x**4294967295 * x, [x])
    big = c.MultiPoly.from_symbolic(x**4294967295, [x])
    with pytest.raises(c.ConversionError, match="exponent"):
        big * c.MultiPoly.from_symbolic(x, [x])


def test_multipoly_factor_z(pool, xy):
    x, y = xy
    p = c.MultiPoly.from_symbolic((x * y - 3) ** 2 * (2 * x - 4 * y), [x, y])
    f = p.factor_z()
    product = c.MultiPoly.from_symbolic(pool.integer(int(f.unit)), [x, y])
    for g, e in f.factor_list():
        assert "x0" in str(g) or "x1" in str(g)  # factors have no naming pool
        for _ in range(e):
            product = product * g
    assert repr(product) == repr(p)
    with pytest.raises(c.FactorError, match="cannot factor the zero polynomial"):
        c.MultiPoly.from_symbolic(x - x, [x]).factor_z()


# ---- RationalFunction ------------------------------------------------------------------------


def test_rational_function(pool, xy):
    x, y = xy
    r = c.RationalFunction(uni(x**2 - 1, x), uni(x - 1, x))
    assert str(r) == "1 + x0" and repr(r) == "RationalFunction(1 + x0)"
    q = c.RationalFunction.from_symbolic(2 * x, 4 * x * y, [x, y])
    assert str(q) == "(1) / (2y)" and repr(q) == "RationalFunction((1) / (2x1))"
    assert str(c.RationalFunction.from_symbolic(x, -x - 1, [x])) == "(-x) / (1 + x)"
    assert str(q.numer()) == "1" and str(q.denom()) == "2y"
    assert str(-q) == "(-1) / (2y)" and (q - q).is_zero()
    with pytest.raises(c.ConversionError, match="denominator is zero") as e:
        c.RationalFunction.from_symbolic(x, x - x, [x])
    assert e.value.code == "E-POLY-007"
    with pytest.raises(c.ConversionError, match="denominator is zero"):
        q / (q - q)
    other = c.RationalFunction.from_symbolic(x, y, [y, x])
    for op in (lambda: q + other, lambda: q - other, lambda: q * other, lambda: q / other):
        with pytest.raises(ValueError, match="requires both operands to share the same variable list"):
            op()
    # Quotients in different variables do not cancel x against y.
    with pytest.raises(ValueError, match="same variable list"):
        c.RationalFunction(uni(x**2 - 1, x), uni(y - 1, y))
    # A zero quotient is 0 / 1, whatever the denominators were.
    rs = c.RationalFunction.from_symbolic(x + y, (x - y) ** 2, [x, y])
    zero = rs - rs
    assert zero.is_zero() and str(zero.denom()) == "1" and str(zero) == "0"
    assert str(zero.numer()) == "0"
    # The left operand's naming pool, else the right one's.
    assert str(r + c.RationalFunction.from_symbolic(x, pool.integer(1), [x])) == "1 + 2x"


# ---- functions -------------------------------------------------------------------------------


def test_cancel_together_poly_normal(pool, xy):
    x, _ = xy
    assert c.cancel(x / x, [x]) == pool.integer(1)
    assert c.cancel((x**2 - 1) / (x - 1), [x]) == c.poly_normal(x + 1, [x])
    assert c.together(1 / x + 1 / (x + 1), [x]) == c.cancel(1 / x + 1 / (x + 1), [x])
    assert c.poly_normal((x + 1) * (x - 1), [x]) == c.poly_normal(x**2 - 1, [x])
    with pytest.raises(c.ConversionError):
        c.poly_normal(c.sin(x), [x])
    with pytest.raises(TypeError, match="vars"):
        c.cancel(x, "x")
    with pytest.raises(c.PoolError):
        c.together(x, [c.ExprPool().symbol("x")])


# (base, variable list, exponent) of powers that poly_normal expands: many terms, coefficients
# past a machine word, exponents past the small ones, a list in another order and with repeats, a
# base that cancels to fewer terms, and the small cases.
POWERS = [
    (lambda p, x, y, z, w: x + y + z + w + 1, lambda x, y, z, w: [x, y, z, w], 20),
    (lambda p, x, y, z, w: x + 2 * y - 3 * z + 5, lambda x, y, z, w: [x, y, z], 30),
    (lambda p, x, y, z, w: p.integer(10**30) * x - y + 7, lambda x, y, z, w: [x, y], 9),
    (lambda p, x, y, z, w: x**3000 - 4 * y * x + 2, lambda x, y, z, w: [x, y], 3),
    (lambda p, x, y, z, w: 3 * y - x * z + 1, lambda x, y, z, w: [z, y, z, x, y], 7),
    (lambda p, x, y, z, w: x - x + y - 1, lambda x, y, z, w: [x, y], 6),
    (lambda p, x, y, z, w: -x - 1, lambda x, y, z, w: [x, w], 2),
    (lambda p, x, y, z, w: 5 * x * y**2, lambda x, y, z, w: [x, y], 4),
    (lambda p, x, y, z, w: x + y, lambda x, y, z, w: [x, y], 1),
    (lambda p, x, y, z, w: x + y, lambda x, y, z, w: [x, y], 0),
]


def value_at(e, point):
    """The exact value of an expression of integers, symbols, sums, products and powers."""
    tag, *rest = e.node()
    if tag == "integer":
        return Fraction(int(rest[0]))
    if tag == "symbol":
        return point[rest[0]]
    if tag == "pow":
        return value_at(rest[0], point) ** int(rest[1].node()[1])
    total = Fraction(0 if tag == "add" else 1)
    for a in rest[0]:
        total = total + value_at(a, point) if tag == "add" else total * value_at(a, point)
    return total


@pytest.mark.parametrize("base, vars_, n", POWERS)
def test_poly_normal_of_a_power_is_its_expansion(pool, base, vars_, n):
    x, y, z, w = (pool.symbol(v) for v in "xyzw")
    b, vs = base(pool, x, y, z, w), vars_(x, y, z, w)
    got = c.poly_normal(b**n, vs)
    # Expanded: a sum of integer multiples of powers of the list's variables.
    for t in got.node()[1] if got.node()[0] == "add" else [got]:
        factors = t.node()[1] if t.node()[0] == "mul" else [t]
        for f in factors:
            assert f.node()[0] in ("integer", "symbol", "pow"), str(t)
            if f.node()[0] == "pow":
                assert f.node()[1] in vs and f.node()[2].node()[0] == "integer", str(t)
    rng = random.Random(n)
    for _ in range(3):
        point = {v: Fraction(rng.randint(-9, 9), rng.randint(1, 9)) for v in "xyzw"}
        assert value_at(got, point) == value_at(b, point) ** n
    # Equal polynomials give one node, however they were written.
    if n >= 2:
        assert got == c.poly_normal(b ** (n - 1) * b, vs)


def test_resultant_and_subresultants(pool, xy):
    x, y = xy
    r = c.resultant(x**2 + y**2 - 1, y - x, y)
    assert r.value == c.poly_normal(2 * x**2 - 1, [x])
    assert [s["rule"] for s in r.steps] == ["Resultant"]
    assert c.resultant(x**2 + 1, x - 2, x).value == pool.integer(5)
    seq = c.subresultant_prs(x**2 + 1, x - 2, x)
    assert [uni(e, x).coefficients() for e in seq] == [[1, 0, 1], [-2, 1], [5]]
    with pytest.raises(c.ResultantError) as e:
        c.subresultant_prs(x * y, x, x)
    assert e.value.code == "E-RES-001"
    with pytest.raises(c.PoolError):
        c.resultant(x, x, c.ExprPool().symbol("x"))


def test_factor_mod_p():
    f = c.factor_univariate_mod_p([-1, 0, 1], 5)
    assert (f.modulus, f.factor_list()) == (5, [([1, 1], 1), ([4, 1], 1)])
    assert c.factor_univariate_mod_p([1, 2, 1], 7).factor_list() == [([1, 1], 2)]
    assert c.factor_univariate_mod_p([2, 4], 7).factor_list() == [([4, 1], 1)]
    assert c.factor_univariate_mod_p([-1, 0, 1], 7).factor_list() == c.factor_univariate_mod_p([6, 0, 1], 7).factor_list()
    assert c.factor_univariate_mod_p([-(2**63), 1], 7).factor_list() == [([6, 1], 1)]
    with pytest.raises(c.FactorError) as e:
        c.factor_univariate_mod_p([-1, 0, 1], 1)
    assert e.value.code == "E-POLY-009"
    # A composite modulus is refused, never handed to the prime-field factoriser.
    with pytest.raises(c.FactorError):
        c.factor_univariate_mod_p([-1, 0, 1], 6)
    with pytest.raises(c.FactorError, match="zero polynomial"):
        c.factor_univariate_mod_p([3, 6], 3)
    with pytest.raises(TypeError, match="coeffs"):
        c.factor_univariate_mod_p("12", 5)


def test_horner_and_emit_c(pool, xy):
    x, y = xy
    zero = pool.integer(0)
    assert c.horner(x**2, x) == zero + x * (zero + x * pool.integer(1))
    text = "double eval_poly(double x) {\n    return 5.0 + x * (-2.0 + x * (3.0));\n}\n"
    p = 3 * x**2 - 2 * x + 5
    assert c.emit_c(p, x) == c.emit_c(p, [x]) == c.emit_c(p, (x,)) == text
    assert c.emit_c(x + 1, x, "t", "f") == "double f(double t) {\n    return 1.0 + t * (1.0);\n}\n"
    assert "return 18446744073709551616.0 + x * (1.0);" in c.emit_c(x + pool.integer(2**64), x)
    for bad_var, msg in [([], "length 0"), ([x, y], "length 2"), ("x", "one-element list/tuple containing one")]:
        with pytest.raises(TypeError, match=msg):
            c.emit_c(p, bad_var)
    for f in (c.horner, c.emit_c):
        with pytest.raises(ValueError, match="unexpected free symbol 'y'") as e:
            f(x * y, x)
        assert not hasattr(e.value, "code")
    # Names are pasted into C only when they are identifiers and not keywords.
    for bad in ("1x", "x); system(\"ls\"", "int", ""):
        with pytest.raises(ValueError, match="C identifier"):
            c.emit_c(p, x, bad)
    with pytest.raises(c.PoolError):
        c.horner(x, c.ExprPool().symbol("x"))


# ---- variable lists with repeats ----------------------------------------------------------------

# (numerator, denominator, list, the reduced quotient's repr): a variable is its first occurrence
# in the list, so x2 below names y at position 2 of [x, x, y].
REPEATS = [
    (lambda x, y: x**2 - 1, lambda x, y: x - 1, lambda x, y: [x, x, y], "RationalFunction(1 + x0)"),
    (lambda x, y: x**2 - 1, lambda x, y: x * y - y, lambda x, y: [x, x, y],
     "RationalFunction((1 + x0) / (x2))"),
    (lambda x, y: y * x - x, lambda x, y: 2 * x**2, lambda x, y: [y, x, y, x, y],
     "RationalFunction((-1 + x0) / (2x1))"),
    (lambda x, y: x + y, lambda x, y: x**2 - y**2, lambda x, y: [x] * 3 + [y] * 2,
     "RationalFunction((1) / (-x3 + x0))"),
]


@pytest.mark.parametrize("numer, denom, vars_, want", REPEATS)
def test_rational_function_over_a_list_with_repeats(pool, xy, numer, denom, vars_, want):
    x, y = xy
    r = c.RationalFunction.from_symbolic(numer(x, y), denom(x, y), vars_(x, y))
    assert repr(r) == want
    # Arithmetic on it stays over the list as given.
    assert repr(r * r / r) == want
    # cancel reads the list the same way; its answer is an expression, whatever the repeats.
    e = numer(x, y) / denom(x, y)
    assert c.cancel(e, vars_(x, y)) == c.cancel(e, [x, y])


LONG_LISTS = textwrap.dedent(
    """
    import corvenna as c
    p = c.ExprPool()
    x, y = p.symbol("x"), p.symbol("y")
    r = c.RationalFunction.from_symbolic(x**2 - 1, x - 1, [x] * 100000)
    assert str(r) == "1 + x" and str(r + r) == "2 + 2x", str(r)
    assert c.cancel((x**2 - 1) / (x - 1), [x] * 100000) == c.poly_normal(x + 1, [x])
    assert c.cancel(x + x * y, [x, y] * 5000) == c.poly_normal(x + x * y, [x, y])
    f = c.MultiPoly.from_symbolic((x**2 - y**2) * (x + 1), [x] * 50000 + [y]).factor_z()
    # y is variable 50000: the factors of (x - y)(x + y)(x + 1), in FLINT's order.
    assert [(str(q), k) for q, k in f.factor_list()] == [
        ("1 + x0", 1), ("x50000 + x0", 1), ("-x50000 + x0", 1)], f.factor_list()
    print("ok")
    """
)


def test_long_lists_with_repeats_end_at_once():
    # Each of these ran for 5 to more than 20 s while the repeats widened every exponent vector
    # and every FLINT context; a hang fails here at the timeout.
    r = subprocess.run([sys.executable, "-c", LONG_LISTS], capture_output=True, text=True,
                       timeout=20)
    assert r.returncode == 0 and r.stdout.strip() == "ok", r.stderr
