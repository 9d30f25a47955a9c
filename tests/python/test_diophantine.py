"""diophantine from Python: each answer kind, its refusals, and every point or family checked by
substitution."""

import itertools
import math
import sys

import pytest
from hypothesis import given, settings, strategies as st

import corvenna as c
from corvenna import DiophantineError, ExprPool, PoolError


def value(e, bindings):
    return c.eval_expr(e, bindings)


def as_int(e):
    return int(str(e))


@pytest.fixture
def xyt(pool):
    return pool.symbol("x"), pool.symbol("y"), pool.symbol("_t", c.Domain.Integer)


def check_family(eq, sol, x, y):
    t = sol.parameter
    for tv in range(-3, 4):
        xv = value(sol.parametric[0], {t: float(tv)})
        yv = value(sol.parametric[1], {t: float(tv)})
        assert value(eq, {x: xv, y: yv}) == 0


def test_linear_families(pool, xyt):
    x, y, t = xyt
    eq = 3 * x + 6 * y - 9
    sol = c.diophantine(eq, [x, y])
    assert sol.kind == "parametric_linear" and sol.parameter == t
    assert sol.parametric == [pool.add([pool.integer(3), pool.mul([pool.integer(2), t])]),
                              pool.add([pool.integer(0),
                                        pool.mul([pool.integer(-1), pool.integer(1), t])])]
    check_family(eq, sol, x, y)
    for eq in (2 * x - 3 * y - 1, x / 2 + y / 3 - 1, 3 * x - 6):
        check_family(eq, c.diophantine(eq, [x, y]), x, y)
    assert c.diophantine(2 * x + 4 * y - 5, [x, y]).kind == "no_solution"


def test_constant_equations_do_not_divide_by_zero(pool, xyt):
    x, y, _ = xyt
    assert c.diophantine(pool.integer(5), [x, y]).kind == "no_solution"
    with pytest.raises(DiophantineError) as e:
        c.diophantine(pool.integer(0), [x, y])
    assert e.value.code == "E-DIOPH-003" and "zero polynomial" in str(e.value)


def test_sums_of_two_squares(pool, xyt):
    x, y, _ = xyt
    sol = c.diophantine(x ** 2 + y ** 2 - 65, [x, y])
    assert sol.kind == "finite"
    assert [[as_int(v) for v in p] for p in sol.points] == [[4, 7], [7, 4], [1, 8], [8, 1]]
    for eq in (2 * x ** 2 + 2 * y ** 2 - 10, -x ** 2 - y ** 2 + 5):
        assert [[as_int(v) for v in p] for p in c.diophantine(eq, [x, y]).points] == [[1, 2], [2, 1]]
    assert c.diophantine(3 * x ** 2 + 3 * y ** 2 - 5, [x, y]).kind == "no_solution"
    big = c.diophantine(x ** 2 + y ** 2 - pool.integer(3 * 10 ** 30), [x, y])
    assert big.kind == "no_solution"


def test_pell_type(pool, xyt):
    x, y, _ = xyt
    sol = c.diophantine(x ** 2 - 7 * y ** 2 - 1, [x, y])
    assert sol.kind == "pell_fundamental" and as_int(sol.pell_d) == 7
    assert tuple(as_int(v) for v in sol.fundamental) == (8, 3)
    gen = c.diophantine(x ** 2 - 2 * y ** 2 - 7, [x, y])
    assert gen.kind == "pell_generalized" and as_int(gen.pell_n) == 7
    assert tuple(as_int(v) for v in gen.pell_particular) == (3, 1)
    assert tuple(as_int(v) for v in gen.pell_unit) == (3, 2)
    minus = c.diophantine(x ** 2 - 2 * y ** 2 + 1, [x, y])
    assert tuple(as_int(v) for v in minus.pell_particular) == (1, 1)
    with pytest.raises(DiophantineError) as e:
        c.diophantine(x ** 2 - 2 * y ** 2 - 3, [x, y])
    assert e.value.code == "E-DIOPH-004"
    assert str(e.value) == ("diophantine: no integer solution\nRemediation: check divisibility "
                            "for linear equations; for quadratics verify solvability over ℤ")


def least_pell_unit(d):
    """The first convergent p/q of sqrt(d) with p^2 - d q^2 = 1, by the textbook recurrences:
    p_k^2 - d q_k^2 = (-1)^(k+1) den_(k+1), so it is the first k with den = 1 and k odd."""
    a0 = math.isqrt(d)
    m, den, a = 0, 1, a0
    p_prev, p, q_prev, q = 1, a0, 0, 1
    for k in itertools.count():
        m = den * a - m
        den = (d - m * m) // den
        if den == 1 and k % 2 == 1:
            return p, q
        a = (a0 + m) // den
        p_prev, p = p, a * p + p_prev
        q_prev, q = q, a * q + q_prev


# Long periods (units of 1128 and 36633 digits, built from many partial quotients) and the
# multi-limb expansion (10^20 + 1 = [10^10; 2·10^10]).
@pytest.mark.parametrize("d", [1000099, 10 ** 12 + 3, 10 ** 20 + 1])
def test_pell_units_of_long_expansions(pool, xyt, d):
    x, y, _ = xyt
    assert math.isqrt(d) ** 2 != d
    sol = c.diophantine(x ** 2 - d * y ** 2 - 1, [x, y])
    limit = sys.get_int_max_str_digits()
    sys.set_int_max_str_digits(0)
    try:
        u, v = (as_int(w) for w in sol.fundamental)
    finally:
        sys.set_int_max_str_digits(limit)
    assert u * u - d * v * v == 1
    assert (u, v) == least_pell_unit(d)


def test_homogeneous_quadratics(pool, xyt):
    x, y, t = xyt
    for eq, (fx, fy) in [(2 * x ** 2 - 8 * y ** 2, (2, 1)), (-4 * x ** 2 + y ** 2, (1, 2)),
                         (4 * x ** 2 - y ** 2, (1, 2)), (4 * x ** 2 - 9 * y ** 2, (3, 2))]:
        sol = c.diophantine(eq, [x, y])
        assert sol.kind == "parametric_linear"
        assert [value(v, {t: 1.0}) for v in sol.parametric] == [fx, fy]
        check_family(eq, sol, x, y)
    origin = c.diophantine(x ** 2 - 2 * y ** 2, [x, y])
    assert origin.kind == "finite" and [[as_int(v) for v in p] for p in origin.points] == [[0, 0]]


@pytest.mark.parametrize("make, code, text", [
    (lambda x, y: x ** 2 + 2 * y ** 2 - 5, "E-DIOPH-003",
     "x² and y² must have equal coefficients for the ellipse case"),
    (lambda x, y: x ** 2 + y + 1, "E-DIOPH-003", "quadratic with linear or xy terms is not implemented"),
    (lambda x, y: x ** 3 - y, "E-DIOPH-003", "degree > 2 is not supported"),
    (lambda x, y: x ** 2 - 4, "E-DIOPH-003", "unrecognized binary quadratic shape"),
    (lambda x, y: 2 * x ** 2 - 3 * y ** 2 - 5, "E-DIOPH-003", "leading x² coefficient 1 after gcd"),
    (lambda x, y: x ** 2 - 4 * y ** 2 - 5, "E-DIOPH-003", "no fundamental unit"),
    # 10^48 + 3 is no square: its unit exists, past the steps the expansion is allowed.
    (lambda x, y: x ** 2 - (10 ** 48 + 3) * y ** 2 - 1, "E-DIOPH-003",
     "Pell-type equation whose fundamental unit lies past the continued-fraction budget of "
     "500000 steps"),
])
def test_refusals(pool, xyt, make, code, text):
    x, y, _ = xyt
    with pytest.raises(DiophantineError) as e:
        c.diophantine(make(x, y), [x, y])
    assert e.value.code == code and text in str(e.value)
    assert str(e.value).startswith("diophantine: unsupported: ")
    assert "\nRemediation: supported: linear two-variable" in str(e.value)


def test_binding_rules(pool, xyt):
    x, y, _ = xyt
    z = pool.symbol("z")
    with pytest.raises(DiophantineError) as e:
        c.diophantine(x + z, [x, y])
    assert e.value.code == "E-DIOPH-001"
    for vs in ([x], [x, y, z]):
        with pytest.raises(ValueError, match="diophantine requires exactly two Expr variables"):
            c.diophantine(x + y, vs)
    with pytest.raises(PoolError):
        c.diophantine(x + y, [x, ExprPool().symbol("y")])
    none = c.diophantine(2 * x + 4 * y - 5, [x, y])
    assert repr(none) == 'DiophantineSolution(kind="no_solution")'
    assert all(getattr(none, g) is None for g in (
        "parameter", "parametric", "points", "pell_d", "fundamental", "pell_n",
        "pell_particular", "pell_unit"))
    fam = c.diophantine(3 * x + 6 * y - 9, [x, y])
    assert fam.parameter is fam.parameter and fam.parametric is not fam.parametric


def brute_force_squares(n):
    out = []
    for a in range(math.isqrt(n) + 1):
        b2 = n - a * a
        b = math.isqrt(b2)
        if b * b == b2:
            out.append((a, b))
    return sorted(out)


@settings(max_examples=60, deadline=None)
@given(n=st.integers(min_value=0, max_value=10 ** 6))
def test_two_square_lists_match_brute_force(n):
    pool = ExprPool()
    x, y = pool.symbol("x"), pool.symbol("y")
    sol = c.diophantine(x ** 2 + y ** 2 - pool.integer(n), [x, y])
    expected = brute_force_squares(n)
    if not expected:
        assert sol.kind == "no_solution"
        return
    got = [tuple(as_int(v) for v in p) for p in sol.points]
    assert len(got) == len(set(got)) and sorted(got) == expected


@settings(max_examples=40, deadline=None)
@given(a=st.integers(-50, 50), b=st.integers(-50, 50), k=st.integers(-200, 200))
def test_linear_answers_are_solutions(a, b, k):
    pool = ExprPool()
    x, y = pool.symbol("x"), pool.symbol("y")
    eq = a * x + b * y + pool.integer(k)
    if a == 0 and b == 0:
        return
    sol = c.diophantine(eq, [x, y])
    g = math.gcd(a, b)
    if k % g:
        assert sol.kind == "no_solution"
    else:
        check_family(eq, sol, x, y)
