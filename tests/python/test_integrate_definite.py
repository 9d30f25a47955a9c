"""Definite integrals against quadrature: a value agrees with mpmath.quad where the integral
converges, and an integral that diverges is refused, never answered.

Values and integrands are evaluated here by mpmath from the expression tree (Expr.node()), RootSums
included, so nothing of the library's own evaluation takes part in the oracle.
"""

from fractions import Fraction

import pytest
from hypothesis import HealthCheck, assume, given, settings
from hypothesis import strategies as st

import corvenna
from corvenna import ExprPool, IntegrationError

import mpmath

DPS = 30
FUNCS = {"log": mpmath.log, "exp": mpmath.exp, "sin": mpmath.sin, "cos": mpmath.cos, "tan": mpmath.tan,
         "cot": mpmath.cot, "sec": mpmath.sec, "csc": mpmath.csc, "atan": mpmath.atan,
         "asin": mpmath.asin, "acos": mpmath.acos, "sinh": mpmath.sinh, "cosh": mpmath.cosh,
         "tanh": mpmath.tanh, "sqrt": mpmath.sqrt, "abs": abs}


def poly_coefficients(p, var, env, degree_bound=12):
    """Coefficients (ascending) of the polynomial p in the symbol named var, by interpolation."""
    pts = [mpmath.mpf(k) / 3 - 1 for k in range(degree_bound + 1)]
    vals = mpmath.matrix([evaluate(p, {**env, var: t}) for t in pts])
    c = mpmath.lu_solve(mpmath.matrix([[t ** j for j in range(degree_bound + 1)] for t in pts]), vals)
    c = [c[j] for j in range(degree_bound + 1)]
    scale = max(abs(v) for v in c)
    while c and abs(c[-1]) <= scale * mpmath.mpf(10) ** (-DPS // 2):
        c.pop()
    return c


def evaluate(e, env):
    """The value of e by mpmath; env maps symbol names to numbers."""
    n = e.node()
    kind = n[0]
    if kind == "symbol":
        if n[1] == "∞":
            return mpmath.inf
        # The symbol named pi is π to the whole system.
        return mpmath.pi if n[1] == "pi" and "pi" not in env else env[n[1]]
    if kind == "integer":
        return mpmath.mpf(int(n[1]))
    if kind == "rational":
        return mpmath.mpf(int(n[1])) / int(n[2])
    if kind == "float":
        return mpmath.mpf(n[1])
    if kind == "add":
        return mpmath.fsum(evaluate(a, env) for a in n[1])
    if kind == "mul":
        v = mpmath.mpf(1)
        for a in n[1]:
            v *= evaluate(a, env)
        return v
    if kind == "pow":
        base, k = evaluate(n[1], env), evaluate(n[2], env)
        if base == 0 and mpmath.re(k) < 0:
            raise ZeroDivisionError(str(e))
        return mpmath.power(base, k)
    if kind == "func":
        return FUNCS[n[1]](*[evaluate(a, env) for a in n[2]])
    if kind == "root_sum":
        var = n[2].node()[1]
        c = poly_coefficients(n[1], var, env)
        roots = mpmath.polyroots(list(reversed(c)), maxsteps=400, extraprec=400)
        return mpmath.fsum(evaluate(n[3], {**env, var: r}) for r in roots)
    raise AssertionError(f"no mpmath value for a {kind} node: {e}")


def real_value(e):
    v = evaluate(e, {})
    assert abs(mpmath.im(v)) <= mpmath.mpf(10) ** -20 * (1 + abs(v)), (str(e), v)
    return mpmath.re(v)


def bound(pool, b):
    if b == "oo":
        return pool.pos_infinity()
    if b == "-oo":
        return pool.integer(-1) * pool.pos_infinity()
    if isinstance(b, tuple):
        return pool.rational(*b)
    return pool.integer(b)


def number(b):
    if b == "oo":
        return mpmath.inf
    if b == "-oo":
        return -mpmath.inf
    if isinstance(b, tuple):
        return mpmath.mpf(b[0]) / b[1]
    return mpmath.mpf(b)


def quadrature(f, lo, hi, inner=()):
    a, b = number(lo), number(hi)
    sign = 1
    if a > b:
        a, b, sign = b, a, -1
    nodes = [a, *sorted(p for p in inner if a < p < b), b]
    return sign * mpmath.quad(lambda t: mpmath.re(evaluate(f, {"x": t})), nodes, maxdegree=10)


def integral(pool, f, x, lo, hi):
    """The value of ∫ f from lo to hi, or None when it is refused (with E-INT-001)."""
    try:
        r = corvenna.integrate_definite(f, x, bound(pool, lo), bound(pool, hi))
    except IntegrationError as e:
        assert e.code == "E-INT-001", str(e)
        return None
    assert "fundamental_theorem_of_calculus" in [s["rule"] for s in r.steps]
    return r.value


def agrees(value, f, lo, hi, inner=(), want=None):
    with mpmath.workdps(DPS):
        got = real_value(value)
        if want is None:
            want = quadrature(f, lo, hi, inner)
        assert abs(got - want) <= mpmath.mpf(10) ** -10 * (1 + abs(want)), (str(value), got, want)


def refused(pool, f, x, lo, hi):
    value = integral(pool, f, x, lo, hi)
    assert value is None, f"∫ {f} from {lo} to {hi} diverges but was given as {value}"


# ---- integrands of the cases ----------------------------------------------------------------------

def make(pool, x, name):
    I = pool.integer
    E, L, T = corvenna.exp, corvenna.log, corvenna.tan
    table = {
        "1/(x^3+2)": (x ** 3 + I(2)) ** -1,
        "1/(x^4+1)": (x ** 4 + I(1)) ** -1,
        "x^3/(x^4+1)": x ** 3 * (x ** 4 + I(1)) ** -1,
        "x/(x^4+1)": x * (x ** 4 + I(1)) ** -1,
        "1/(x^5+1)": (x ** 5 + I(1)) ** -1,
        "(x^2+1)/(x^4+3)": (x ** 2 + I(1)) * (x ** 4 + I(3)) ** -1,
        "1/(x^2+1)": (x ** 2 + I(1)) ** -1,
        # Quotients that cancel to polynomials (integrated as such by the rational integrator),
        # their removable singularities inside the interval.
        "(4+4x)/(x+1)": (I(4) + I(4) * x) * (x + I(1)) ** -1,
        "(x^2-1)/(x-1)": (x ** 2 - I(1)) * (x - I(1)) ** -1,
        "(x^2+3x+2)/(x+1)": (x ** 2 + I(3) * x + I(2)) * (x + I(1)) ** -1,
        "(x^3+1)/(x+1)": (x ** 3 + I(1)) * (x + I(1)) ** -1,
        "tan": T(x),
        "cot": corvenna.cos(x) * corvenna.sin(x) ** -1,
        "tan^2": T(x) ** 2,
        "1/(1+tan^2)": (I(1) + T(x) ** 2) ** -1,
        "1/(x*log x)": (x * L(x)) ** -1,
        "1/(x*log^2 x)": (x * L(x) ** 2) ** -1,
        "e^x/(e^x-1)": E(x) * (E(x) - I(1)) ** -1,
        "e^x/(e^x-2)": E(x) * (E(x) - I(2)) ** -1,
        "e^x/(e^x-2)^2": E(x) * (E(x) - I(2)) ** -2,
        "e^x/(e^x+1)^2": E(x) * (E(x) + I(1)) ** -2,
        "x^(-3/2)": x ** pool.rational(-3, 2),
        "x^(-1/2)": x ** pool.rational(-1, 2),
        "x^-2": x ** -2,
        "1/x": x ** -1,
        "log x": L(x),
        "x*e^x": x * E(x),
        "e^-x": E(-x),
    }
    return table[name]


# Integrals that converge and must be answered: RootSums evaluated at finite and infinite bounds,
# limits at a bound, intervals beside poles of tan, cot, log and exp-denominators.
@pytest.mark.parametrize("name, lo, hi", [
    ("1/(x^3+2)", 0, 1),
    ("1/(x^3+2)", 1, 0),
    ("1/(x^3+2)", -1, 3),
    ("1/(x^3+2)", 0, "oo"),
    ("1/(x^4+1)", -1, 1),
    ("1/(x^4+1)", 0, "oo"),
    ("1/(x^4+1)", "-oo", "oo"),
    ("1/(x^4+1)", "-oo", 2),
    ("1/(x^4+1)", 2, "-oo"),
    ("1/(x^5+1)", 0, 1),
    ("1/(x^5+1)", (-1, 2), 4),
    ("(x^2+1)/(x^4+3)", (1, 3), (7, 2)),
    ("(4+4x)/(x+1)", -2, 2),
    ("(x^2-1)/(x-1)", -2, 2),
    ("(x^2+3x+2)/(x+1)", -3, (1, 2)),
    ("(x^3+1)/(x+1)", -2, 3),
    ("tan", 0, 1),
    ("tan", 2, 4),
    ("tan", 0, (15707963, 10000000)),  # π/2 lies 3·10⁻⁸ beyond the upper bound
    ("cot", 1, 3),
    ("tan^2", 0, 1),
    ("1/(x*log x)", 2, 3),
    ("1/(x*log x)", (1, 3), (2, 3)),
    ("1/(x*log^2 x)", 2, 5),
    ("e^x/(e^x-1)", 1, 2),
    ("e^x/(e^x-1)", -2, -1),
    ("e^x/(e^x-2)", 1, 2),
    ("x^(-1/2)", 0, 1),
    ("log x", 0, 1),
    ("log x", 2, 0),
    ("x*e^x", 0, 1),
    ("e^-x", 0, "oo"),
])
def test_convergent_integrals_agree_with_quadrature(pool, xy, name, lo, hi):
    x, _ = xy
    f = make(pool, x, name)
    value = integral(pool, f, x, lo, hi)
    assert value is not None, f"∫ {name} from {lo} to {hi} was refused"
    agrees(value, f, lo, hi)


# Poles inside the interval or at a bound where the integral diverges: refused, whatever the
# antiderivative's values at the ends would say.
@pytest.mark.parametrize("name, lo, hi", [
    ("tan", -2, 2),
    ("tan", 1, 2),
    ("tan", 0, (15707964, 10000000)),  # and here 7·10⁻⁸ before it
    ("cot", 1, 4),
    ("cot", -1, 1),
    ("tan^2", 0, 2),
    ("1/(x*log x)", (1, 2), 2),
    ("1/(x*log x)", 1, 2),
    ("1/(x*log^2 x)", (1, 2), 2),
    ("e^x/(e^x-1)", -1, 1),
    ("e^x/(e^x-1)", 0, 1),
    ("e^x/(e^x-2)", 0, 1),
    ("e^x/(e^x-2)", -3, 3),
    ("e^x/(e^x-2)^2", 0, "oo"),
    ("e^x/(e^x-2)^2", "-oo", 1),
    ("x^(-3/2)", 0, 1),
    ("x^-2", -1, 1),
    ("1/x", -1, 2),
    ("1/x", 0, 1),
    ("1/(x^3+2)", -2, 0),
    ("1/(x^3+2)", "-oo", 0),
    ("1/(x^5+1)", -1, 0),
    ("1/(x^5+1)", -2, 2),
    ("x^3/(x^4+1)", "-oo", "oo"),  # odd: only its principal value is 0
])
def test_divergent_integrals_are_refused(pool, xy, name, lo, hi):
    x, _ = xy
    refused(pool, make(pool, x, name), x, lo, hi)


# Convergent integrals whose antiderivative the evaluation may not take across (a RootSum with a
# log of a non-linear argument, atan(tan x) jumping at π/2): a refusal is honest, a value must agree.
@pytest.mark.parametrize("name, lo, hi", [
    ("x/(x^4+1)", 0, 1),
    ("1/(1+tan^2)", 0, 2),
    ("1/(x^2+1)", 0, "oo"),
    ("e^x/(e^x+1)^2", 0, "oo"),
    ("e^x/(e^x-2)^2", 1, "oo"),
])
def test_value_or_refusal(pool, xy, name, lo, hi):
    x, _ = xy
    f = make(pool, x, name)
    value = integral(pool, f, x, lo, hi)
    if value is not None:
        agrees(value, f, lo, hi)


# Sums and products built one operand at a time are chains of nested nodes, which the integrator
# flattens before it integrates: every term and factor must arrive once, numbers in inner links
# included, also where a link is shared with another chain or stands alone elsewhere.
def chains(pool, x):
    I = pool.integer
    dense = I(0)
    for i in range(40):
        dense = dense + I(i % 7 + 1) * x ** I(i)
    product = I(1)
    for k in (1, -2, 3, -1, 2):
        product = product * (x + I(k))
    s = x + I(1)
    return {
        "dense degree 39": dense,
        "product of 5 linear factors": product,
        "numbers in inner links": ((I(2) + x) + I(3)) + x ** 2 * I(2) * I(3) * x,
        "a link shared by two chains": (s + x ** 2) * (s + I(3)),
        "a link that is also a factor": (s + x ** 2) * s,
        "sum of nested products": (I(3) * x) * x * x + (x * I(2)) * x + I(5),
    }


@pytest.mark.parametrize("name", ["dense degree 39", "product of 5 linear factors",
                                  "numbers in inner links", "a link shared by two chains",
                                  "a link that is also a factor", "sum of nested products"])
@pytest.mark.parametrize("lo, hi", [(0, 1), ((-1, 2), (3, 2))])
def test_nested_chains_agree_with_quadrature(pool, xy, name, lo, hi):
    x, _ = xy
    f = chains(pool, x)[name]
    value = integral(pool, f, x, lo, hi)
    assert value is not None, f"∫ {name} from {lo} to {hi} was refused"
    agrees(value, f, lo, hi)


def test_a_value_dividing_by_zero_is_refused_as_divergent(pool, xy):
    x, _ = xy
    with pytest.raises(IntegrationError) as e:
        corvenna.integrate_definite(x ** pool.rational(-3, 2), x, pool.integer(0), pool.integer(1))
    assert "is not finite (the improper integral may diverge)" in str(e.value)


def test_symbolic_bounds(pool, xy):
    x, y = xy
    assert corvenna.integrate_definite(x, x, pool.integer(0), y).value == corvenna.simplify(
        y ** 2 * pool.rational(1, 2)).value
    # Where the integrand has a real pole, a symbolic bound leaves it undecided.
    with pytest.raises(IntegrationError):
        corvenna.integrate_definite((x - pool.integer(1)) ** -1, x, pool.integer(0), y)
    with pytest.raises(IntegrationError):
        corvenna.integrate_definite(corvenna.tan(x), x, pool.integer(0), y)


# ---- property tests -------------------------------------------------------------------------------

SETTINGS = settings(max_examples=40, deadline=None, suppress_health_check=[HealthCheck.too_slow])
ends = st.tuples(st.integers(-12, 12), st.sampled_from([1, 2, 3, 4]))


def interval(a, b):
    lo, hi = sorted([mpmath.mpf(a[0]) / a[1], mpmath.mpf(b[0]) / b[1]])
    return lo, hi


def check(pool, x, f, a, b, poles):
    """Refused when a pole lies in [a, b]; otherwise any value agrees with quadrature."""
    lo, hi = interval(a, b)
    assume(lo < hi)
    inside = [p for p in poles if lo - mpmath.mpf(10) ** -20 <= p <= hi + mpmath.mpf(10) ** -20]
    if inside:
        refused(pool, f, x, a, b)
        return None
    assume(all(min(abs(p - lo), abs(p - hi)) > 1e-3 for p in poles))
    value = integral(pool, f, x, a, b)
    if value is not None:
        agrees(value, f, a, b)
    return value


# 1/(x^n + c) and x^k/(x^n + c): RootSums over the irreducible factors, logs and atans over the
# rest. The integrals with k = 0 away from the poles must be answered.
@SETTINGS
@given(n=st.integers(3, 5), c=st.integers(1, 4), k=st.integers(0, 1), a=ends, b=ends)
def test_rational_integrands(n, c, k, a, b):
    pool = ExprPool()
    x = pool.symbol("x")
    f = x ** pool.integer(k) * (x ** pool.integer(n) + pool.integer(c)) ** -1 if k else (
        x ** pool.integer(n) + pool.integer(c)) ** -1
    with mpmath.workdps(DPS):
        poles = [mpmath.re(r) for r in mpmath.polyroots([1] + [0] * (n - 1) + [c], extraprec=100)
                 if abs(mpmath.im(r)) < 1e-20]
        value = check(pool, x, f, a, b, poles)
    lo, hi = interval(a, b)
    if k == 0 and not any(lo <= p <= hi for p in poles) and all(
            min(abs(p - lo), abs(p - hi)) > 1e-3 for p in poles):
        assert value is not None, (str(f), a, b)


@SETTINGS
@given(n=st.integers(3, 5), c=st.integers(1, 4), a=st.integers(-3, 3))
def test_rational_integrands_to_infinity(n, c, a):
    pool = ExprPool()
    x = pool.symbol("x")
    f = (x ** pool.integer(n) + pool.integer(c)) ** -1
    with mpmath.workdps(DPS):
        poles = [mpmath.re(r) for r in mpmath.polyroots([1] + [0] * (n - 1) + [c], extraprec=100)
                 if abs(mpmath.im(r)) < 1e-20]
    value = integral(pool, f, x, a, "oo")
    if any(p >= a for p in poles):
        assert value is None, (str(f), a, str(value))
    elif value is not None:
        agrees(value, f, a, "oo")


# tan(p·x + q): poles where p·x + q = π/2 + kπ.
@SETTINGS
@given(p=st.sampled_from([1, 2, -1, 3]), q=st.integers(-2, 2), a=ends, b=ends)
def test_tan_of_linear(p, q, a, b):
    pool = ExprPool()
    x = pool.symbol("x")
    f = corvenna.tan(pool.integer(p) * x + pool.integer(q)) if q else corvenna.tan(pool.integer(p) * x)
    with mpmath.workdps(DPS):
        poles = [(mpmath.pi / 2 + j * mpmath.pi - q) / p for j in range(-20, 21)]
        check(pool, x, f, a, b, poles)


# exp(x)/(exp(x) − c) and 1/(x·log(x)^m): poles at log c and at 1.
@SETTINGS
@given(c=st.sampled_from([(1, 1), (2, 1), (3, 1), (1, 2)]), a=ends, b=ends)
def test_exp_denominators(c, a, b):
    pool = ExprPool()
    x = pool.symbol("x")
    f = corvenna.exp(x) * (corvenna.exp(x) - pool.rational(*c)) ** -1 if c[1] != 1 else (
        corvenna.exp(x) * (corvenna.exp(x) - pool.integer(c[0])) ** -1)
    with mpmath.workdps(DPS):
        check(pool, x, f, a, b, [mpmath.log(mpmath.mpf(c[0]) / c[1])])


@SETTINGS
@given(m=st.integers(1, 2), a=st.tuples(st.integers(1, 12), st.sampled_from([2, 3, 4])),
       b=st.tuples(st.integers(1, 12), st.sampled_from([2, 3, 4])))
def test_log_denominators(m, a, b):
    pool = ExprPool()
    x = pool.symbol("x")
    f = (x * corvenna.log(x) ** pool.integer(m)) ** -1
    with mpmath.workdps(DPS):
        check(pool, x, f, a, b, [mpmath.mpf(1)])


# x^r on [0, b]: convergent exactly when r > −1. The quadrature runs in u with x = u^q, where the
# integrand q·u^(p+q−1) has no singularity at 0 for the tanh-sinh rule to lose digits on.
@SETTINGS
@given(r=st.tuples(st.integers(-7, 5), st.sampled_from([2, 3, 4])), b=st.integers(1, 4))
def test_powers_at_zero(r, b):
    assume(r[0] % r[1] != 0)
    pool = ExprPool()
    x = pool.symbol("x")
    f = x ** pool.rational(*r)
    value = integral(pool, f, x, 0, b)
    if r[0] / r[1] <= -1:
        assert value is None, (str(f), str(value))
    else:
        assert value is not None, str(f)
        p, q = r
        with mpmath.workdps(DPS):
            want = mpmath.quad(lambda u: q * u ** (p + q - 1), [0, mpmath.mpf(b) ** (mpmath.mpf(1) / q)])
        agrees(value, f, 0, b, want=want)


# Antiderivatives undefined at a point of the interval but with one finite limit from both sides
# there (F = (e^(k·u) − 1)/u and (e^(k·u) − 1 − k·u)/u², u = x − c): the integrand is continuous
# once extended, and the value is answered and agrees with quadrature, the point inside the
# interval, at a bound, and with the bounds swapped.
@pytest.mark.parametrize("family", ["first", "second"])
@pytest.mark.parametrize("k", [1, 2, -1, (1, 2)])
@pytest.mark.parametrize("c", [0, (1, 2), -1])
@pytest.mark.parametrize("span", [(-1, (3, 2)), (0, 1), (2, -1)])
def test_removable_singularities_of_the_antiderivative(pool, xy, family, k, c, span):
    x, _ = xy
    frac = lambda v: Fraction(*v) if isinstance(v, tuple) else Fraction(v)
    q = lambda v: pool.rational(v.numerator, v.denominator)
    k, c = frac(k), frac(c)
    u = x - q(c)
    e = corvenna.exp(q(k) * u)
    if family == "first":
        f = (q(k) * u * e - e + pool.integer(1)) * u ** -2
    else:
        f = (q(k) * u * e + q(k) * u - pool.integer(2) * e + pool.integer(2)) * u ** -3
    lo, hi = ((t.numerator, t.denominator) for t in (c + frac(s) for s in span))
    value = integral(pool, f, x, lo, hi)
    assert value is not None, f"∫ {f} from {lo} to {hi} was refused"
    # Gauss–Legendre nodes keep away from the point, where the integrand cancels to 0/0, and
    # twice the digits absorb what cancels near it.
    with mpmath.workdps(2 * DPS):
        nodes = sorted(mpmath.mpf(t.numerator) / t.denominator for t in (Fraction(*lo), Fraction(*hi), c))
        want = mpmath.quad(lambda t: mpmath.re(evaluate(f, {"x": t})), nodes, method="gauss-legendre")
        want = want if Fraction(*lo) < Fraction(*hi) else -want
    agrees(value, f, lo, hi, want=want)
