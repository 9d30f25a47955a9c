"""rsolve and the homogeneous order-1/2 solver: every answer is checked against the recurrence
and its initial values, exactly where it is rational and to 1e-12 where it holds a square root."""

import math
from fractions import Fraction

import pytest
from hypothesis import assume, given, settings, strategies as st

import corvenna as c

REMEDIATION = ("use pool.func(name, [n + integer]) for shifts; keep coefficients rational and rhs "
               "polynomial in n")
RANGE = range(16)


@pytest.fixture
def n(pool):
    return pool.symbol("n")


def f(pool, e):
    return pool.func("f", [e])


def at(pool, e, n, k):
    """The exact value of e at n = k where the simplifier folds it to a number, else a float (a
    square root, or a power of a non-integer rational, which it leaves standing)."""
    v = c.simplify(c.subs(e, {n: pool.integer(k)})).value
    try:
        return Fraction(str(v))
    except ValueError:
        return c.eval_expr(e, {n: float(k)})


def same(terms, want, scale=0):
    """sum(terms) == want: exactly for rationals, else to 1e-12 of the terms' size or of `scale`
    (the size of the sequence: a float closed form that cancels to 0 keeps its terms' error)."""
    got = sum(terms)
    if all(isinstance(t, Fraction) for t in terms):
        return got == want
    size = 1 + scale + sum(abs(float(t)) for t in terms) + abs(float(want))
    return math.isclose(float(got), float(want), rel_tol=1e-12, abs_tol=1e-12 * size)


def q(pool, x):
    x = Fraction(x)
    return pool.rational(x.numerator, x.denominator)


def poly_at(coeffs, k):
    return sum(Fraction(a) * k ** i for i, a in enumerate(coeffs))


def poly_expr(pool, n, coeffs):
    e = pool.integer(0)
    for i, a in enumerate(coeffs):
        e = e + q(pool, a) * n ** i
    return e


small = st.fractions(min_value=-3, max_value=3, max_denominator=3)
nonzero = small.filter(lambda x: x != 0)
rhs_coeffs = st.lists(st.integers(-4, 4), max_size=4)


# --- rsolve: properties -------------------------------------------------------------------------

@settings(max_examples=30, deadline=None)
@given(r=nonzero, g=rhs_coeffs, k0=st.integers(-3, 3), y0=small)
def test_order1_meets_recurrence_and_initial_value(r, g, k0, y0):
    pool = c.ExprPool()
    n = pool.symbol("n")
    eq = f(pool, n + 1) - q(pool, r) * f(pool, n) - poly_expr(pool, n, g)
    sol = c.rsolve(eq, n, "f", {k0: q(pool, y0)})
    vals = {k: at(pool, sol, n, k) for k in range(-3, 17)}
    size = max(abs(float(v)) for v in vals.values())
    assert same([vals[k0]], y0, size)
    for k in RANGE:
        assert same([vals[k + 1], -r * vals[k]], poly_at(g, k), size)


@settings(max_examples=30, deadline=None)
@given(r1=nonzero, r2=nonzero, g=rhs_coeffs, k0=st.integers(-2, 2), gap=st.integers(1, 3),
       y=st.tuples(small, small))
def test_order2_rational_roots(r1, r2, g, k0, gap, y):
    pool = c.ExprPool()
    n = pool.symbol("n")
    p, s = -(r1 + r2), r1 * r2  # χ = x² + p·x + s
    eq = (f(pool, n + 2) + q(pool, p) * f(pool, n + 1) + q(pool, s) * f(pool, n)
          - poly_expr(pool, n, g))
    k1 = k0 + gap
    initials = {k0: q(pool, y[0]), k1: q(pool, y[1])}
    if any(g) and 1 in (r1, r2):
        with pytest.raises(c.RsolveError, match=r"particular solution \(order 2\) failed"):
            c.rsolve(eq, n, "f", initials)
        return
    if r1 == -r2 and gap % 2 == 0:
        with pytest.raises(c.RsolveError, match="do not fix the constants") as e:
            c.rsolve(eq, n, "f", initials)
        assert e.value.code == "E-RSOLVE-005"
        return
    sol = c.rsolve(eq, n, "f", initials)
    vals = {k: at(pool, sol, n, k) for k in range(-2, 18)}
    size = max(abs(float(v)) for v in vals.values())
    assert same([vals[k0]], y[0], size) and same([vals[k1]], y[1], size)
    for k in RANGE:
        assert same([vals[k + 2], p * vals[k + 1], s * vals[k]], poly_at(g, k), size)


@settings(max_examples=25, deadline=None)
@given(p=st.integers(-4, 4), s=st.integers(-4, 4).filter(lambda x: x != 0),
       y=st.tuples(st.integers(-5, 5), st.integers(-5, 5)))
def test_order2_irrational_roots_to_1e12(p, s, y):
    d = p * p - 4 * s
    assume(d > 0 and math.isqrt(d) ** 2 != d)
    pool = c.ExprPool()
    n = pool.symbol("n")
    eq = f(pool, n + 2) + p * f(pool, n + 1) + s * f(pool, n)
    sol = c.rsolve(eq, n, "f", {0: pool.integer(y[0]), 1: pool.integer(y[1])})
    seq = list(y)
    for k in range(16):
        seq.append(-p * seq[-1] - s * seq[-2])
    scale = (abs(y[0]) + abs(y[1]) + 1) * ((abs(p) + math.sqrt(d)) / 2 + 1) ** 17
    for k in RANGE:
        got = c.eval_expr(sol, {n: float(k)})
        assert math.isclose(got, seq[k], rel_tol=1e-12, abs_tol=1e-13 * scale)


@settings(max_examples=20, deadline=None)
@given(roots=st.lists(st.integers(-3, 3).filter(lambda x: x != 0), min_size=3, max_size=5))
def test_higher_order_general_solution(roots):
    pool = c.ExprPool()
    n = pool.symbol("n")
    chi = [Fraction(1)]  # ascending coefficients of Π (x − r)
    for r in roots:
        chi = [Fraction(0)] + chi
        for i in range(len(chi) - 1):
            chi[i] -= r * chi[i + 1]
    order = len(roots)
    eq = pool.integer(0)
    for i, a in enumerate(chi):
        eq = eq + q(pool, a) * f(pool, n + i)
    sol = c.rsolve(eq, n, "f")
    # Each constant alone gives a basis sequence, which must satisfy the recurrence.
    consts = [pool.symbol(f"C{i}") for i in range(order)]
    for ci in consts:
        basis = c.simplify(c.subs(sol, {cj: pool.integer(int(cj is ci)) for cj in consts})).value
        vals = [at(pool, basis, n, k) for k in range(order + 8)]
        assert any(vals)
        for k in range(8):
            assert same([chi[i] * vals[k + i] for i in range(order + 1)], 0)


# --- rsolve: examples and refusals --------------------------------------------------------------

def test_rsolve_examples(pool, n):
    assert str(c.rsolve(f(pool, n + 1) - 2 * f(pool, n), n, "f", {0: pool.integer(3)})) \
        == str(c.simplify(3 * pool.integer(2) ** n).value)
    assert str(c.rsolve(f(pool, n + 2) - 2 * f(pool, n + 1) + f(pool, n), n, "f")) \
        == str(c.simplify(pool.symbol("C0") + pool.symbol("C1") * n).value)
    assert str(c.rsolve(f(pool, n + 1) - f(pool, n), n, "f")) == "C0"
    third = c.rsolve(f(pool, n + 3) - 6 * f(pool, n + 2) + 11 * f(pool, n + 1) - 6 * f(pool, n),
                     n, "f")
    assert "1^n" in str(third) and "2^n" in str(third) and "3^n" in str(third)
    assert str(c.rsolve(3 * f(pool, n), n, "f")) == "0"


@pytest.mark.parametrize("build, initials, code, text", [
    (lambda p, n: f(p, n + 2) + f(p, n), None, "E-RSOLVE-004", "rsolve: unsupported: complex roots"),
    (lambda p, n: n * f(p, n) - f(p, n + 1), None, "E-RSOLVE-002",
     "rsolve: nonlinear term in sequence variable"),
    (lambda p, n: f(p, n + 2) - f(p, n) - c.exp(n), None, "E-RSOLVE-003",
     "rsolve: non-polynomial rhs: "),
    (lambda p, n: p.func("g", [n]) - n, None, "E-RSOLVE-001", "rsolve: no sequence term in equation"),
    (lambda p, n: f(p, n + 10 ** 18) - f(p, n), None, "E-RSOLVE-001",
     "rsolve: recurrence order 1000000000000000000 exceeds the limit of 1024"),
    (lambda p, n: f(p, n + 3) - f(p, n) - 1, None, "E-RSOLVE-004",
     "rsolve: unsupported: non-homogeneous order > 2 is not implemented"),
    (lambda p, n: f(p, n + 1) - f(p, n), {0: 0, 1: 1}, "E-RSOLVE-005",
     "rsolve: initial values: need 1 initial values for order 1, got 2"),
    (lambda p, n: 3 * f(p, n), {}, "E-RSOLVE-005",
     "rsolve: initial values: initial values for order > 2 not implemented"),
    # A right-hand side of order 0 is named as such, not as a high order.
    (lambda p, n: f(p, n) - 1, None, "E-RSOLVE-004",
     "rsolve: unsupported: order 0: the equation relates no two terms of the sequence"),
    (lambda p, n: f(p, n + 3) - 6 * f(p, n + 2) + 11 * f(p, n + 1) - 6 * f(p, n), {0: 0, 1: 1, 2: 2},
     "E-RSOLVE-005",
     "rsolve: initial values: initial values for order > 2 not implemented"),
    # Cramer's determinant is 0: the values at 0 and 2 of f(n + 2) = f(n) leave C1 free.
    (lambda p, n: f(p, n + 2) - f(p, n), {0: 1, 2: 1}, "E-RSOLVE-005",
     "rsolve: initial values: the initial values do not fix the constants"),
])
def test_rsolve_refusals(pool, n, build, initials, code, text):
    if initials is not None:
        initials = {k: pool.integer(v) for k, v in initials.items()}
    with pytest.raises(c.RsolveError) as e:
        c.rsolve(build(pool, n), n, "f", initials)
    assert e.value.code == code
    assert e.value.remediation == REMEDIATION
    assert e.value.span is None
    message = str(e.value)
    assert message.startswith(text) and message.endswith("\nRemediation: " + REMEDIATION)


def test_rsolve_argument_checks(pool, n):
    eq = f(pool, n + 1) - f(pool, n)
    with pytest.raises(TypeError, match=r"^initials must be dict\[int, Expr\] or None$"):
        c.rsolve(eq, n, "f", [pool.integer(1)])
    with pytest.raises(TypeError, match="seq_name"):
        c.rsolve(eq, n, 3)
    other = c.ExprPool()
    with pytest.raises(c.PoolError):
        c.rsolve(eq, n, "f", {0: other.integer(1)})


def test_rhs_degree_limit_order2(pool, n):
    lhs = f(pool, n + 2) - f(pool, n + 1) - f(pool, n)
    sol = c.rsolve(lhs - n ** 42, n, "f")
    assert "n^42" in str(sol)
    with pytest.raises(c.RsolveError, match=r"particular solution \(order 2\) failed"):
        c.rsolve(lhs - n ** 43, n, "f")


# --- the homogeneous solver ---------------------------------------------------------------------

def test_homogeneous_examples(pool, n):
    three = c.solve_linear_recurrence_homogeneous(n, [(-2, 1), (1, 1)], [pool.integer(3)])
    assert [at(pool, three, n, k) for k in range(5)] == [3 * 2 ** k for k in range(5)]
    fib = c.solve_linear_recurrence_homogeneous(n, [(-1, 1), (-1, 1), (1, 1)],
                                                [pool.integer(0), pool.integer(1)])
    assert [round(c.eval_expr(fib, {n: float(k)}), 9) for k in range(6)] == [0, 1, 1, 2, 3, 5]
    # a(n+1) = 0: a(0)·0^n.
    zero = c.solve_linear_recurrence_homogeneous(n, [(0, 1), (1, 1)], [pool.integer(4)])
    assert [at(pool, zero, n, k) for k in range(3)] == [4, 0, 0]
    # The pair (2, 4) is 1/2: a(n+1) = 2·a(n)... scaled.
    half = c.solve_linear_recurrence_homogeneous(n, [(-1, 1), (2, 4)], [pool.integer(1)])
    assert [at(pool, half, n, k) for k in range(4)] == [1, 2, 4, 8]


@settings(max_examples=30, deadline=None)
@given(r=nonzero, y=st.tuples(small, small))
def test_homogeneous_double_root(r, y):
    # (x − r)²: the two-root formula would divide by r1 − r2 = 0.
    pool = c.ExprPool()
    n = pool.symbol("n")
    coeffs = [(r * r).as_integer_ratio(), (-2 * r).as_integer_ratio(), (1, 1)]
    sol = c.solve_linear_recurrence_homogeneous(n, coeffs, [q(pool, y[0]), q(pool, y[1])])
    vals = [at(pool, sol, n, k) for k in range(18)]
    assert same([vals[0]], y[0]) and same([vals[1]], y[1])
    for k in RANGE:
        assert same([vals[k + 2], -2 * r * vals[k + 1], r * r * vals[k]], 0)


@pytest.mark.parametrize("coeffs, initials, code, text", [
    ([(1, 1)] * 4, 2, "E-REC-001", "recurrence order 3 is not supported (max 2)"),
    ([(1, 1), (0, 1), (1, 1)], 2, "E-REC-001", "recurrence order 2 is not supported (max 2)"),
    ([(1, 1), (1, 1), (1, 1)][:1], 1, "E-REC-001", "recurrence order 0 is not supported (max 2)"),
    ([(-1, 1), (-1, 1), (1, 1)], 1, "E-REC-002", "expected 2 initial value(s), got 1"),
    ([(-1, 1), (1, 1)], 0, "E-REC-002", "expected 1 initial value(s), got 0"),
    ([(0, 1), (0, 1), (3, 1)], 2, "E-REC-001", "recurrence order 2 is not supported (max 2)"),
    ([(1, 1), (0, 1)], 1, "E-REC-001", "recurrence order 1 is not supported (max 2)"),
])
def test_homogeneous_refusals(pool, n, coeffs, initials, code, text):
    with pytest.raises(c.LinearRecurrenceError) as e:
        c.solve_linear_recurrence_homogeneous(n, coeffs, [pool.integer(1)] * initials)
    assert e.value.code == code
    assert str(e.value) == (text + "\nRemediation: use order 1 or 2 with rational coefficients; "
                            "initials must match order")


def test_homogeneous_argument_checks(pool, n):
    with pytest.raises(ZeroDivisionError):
        c.solve_linear_recurrence_homogeneous(n, [(1, 0), (1, 1)], [pool.integer(1)])
    with pytest.raises(TypeError):
        c.solve_linear_recurrence_homogeneous(n, "ab", [pool.integer(1)])
    with pytest.raises(c.PoolError):
        c.solve_linear_recurrence_homogeneous(n, [(-2, 1), (1, 1)], [c.ExprPool().integer(1)])
