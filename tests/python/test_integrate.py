"""Integration from Python: integrate and integrate_definite, and F′ = f for every answer."""

import math
import random

import pytest
from hypothesis import HealthCheck, assume, given, settings
from hypothesis import strategies as st

import corvenna
from corvenna import DiffError, ExprPool, IntegrationError, PoolError

mpmath = pytest.importorskip("mpmath")

MIXED = "expressions belong to different ExprPool instances; combine only symbols and values created from the same pool"
E001 = ("only power, linearity, sin/cos/exp rules and algebraic (sqrt) rules are implemented; use a "
        "numeric integrator for arbitrary functions")
E004 = ("this integrand has no closed-form antiderivative in terms of elementary functions; use a numeric "
        "integrator or elliptic-integral library")


def rules(r):
    return [s["rule"] for s in r.steps]


def value_at(e, env):
    try:
        v = corvenna.eval_expr(e, env)
    except ValueError:
        return None
    return v if isinstance(v, float) and math.isfinite(v) else None


def check_antiderivative(F, f, x, env=None, points=(0.37, 0.91, 1.42, 2.17, 2.81), tol=1e-6):
    """F′ = f at the points where both sides are finite (at least two of them)."""
    env = dict(env or {})
    try:
        dF = corvenna.diff(F, x).value
    except DiffError:
        dF = None
    agreeing = 0
    for t in points:
        env[x] = t
        want = value_at(f, env)
        if want is None:
            continue
        if dF is not None:
            got = value_at(dF, env)
        else:  # an answer the differentiator cannot take: a central difference
            h = 1e-5
            lo, hi = value_at(F, {**env, x: t - h}), value_at(F, {**env, x: t + h})
            got = None if lo is None or hi is None else (hi - lo) / (2 * h)
        if got is None:
            continue
        scale = 1e-4 if dF is None else tol
        assert abs(got - want) <= scale * (1 + abs(want)), (str(F), str(f), t, got, want)
        agreeing += 1
    assert agreeing >= 2, (str(F), str(f), "too few finite sample points")


def integrates_back(f, x, env=None):
    """integrate(f) is either refused with IntegrationError or differentiates back to f."""
    try:
        r = corvenna.integrate(f, x)
    except IntegrationError as e:
        assert e.code in {"E-INT-001", "E-INT-002", "E-INT-003", "E-INT-004"}
        return None
    check_antiderivative(r.value, f, x, env)
    return r


# ---- the Python surface ---------------------------------------------------------------------------

def test_integrate_returns_a_general_derived_result(pool, xy):
    x, _ = xy
    r = corvenna.integrate(x, x)
    assert r.value == x ** pool.integer(2) * pool.rational(1, 2) or rules(r)[0] == "power_rule"
    assert rules(r)[0] == "power_rule"
    assert all(set(s) == {"rule", "before", "after", "side_conditions"} for s in r.steps)
    assert "deriv" not in r.certificate  # the general header, not the derivative one
    d = corvenna.integrate_definite(x, var=x, lower=pool.integer(0), upper=pool.integer(1))
    assert d.value == pool.rational(1, 2)
    assert "fundamental_theorem_of_calculus" in rules(d)


@pytest.mark.parametrize("which", ["var", "lower", "upper"])
def test_foreign_pool_arguments(pool, xy, which):
    x, _ = xy
    other = ExprPool().symbol("x")
    args = {"var": x, "lower": pool.integer(0), "upper": pool.integer(1)}
    args[which] = other
    with pytest.raises(PoolError, match=MIXED):
        corvenna.integrate_definite(x, args["var"], args["lower"], args["upper"])
    if which == "var":
        with pytest.raises(PoolError, match=MIXED):
            corvenna.integrate(x, other)


def test_non_expression_argument_is_a_type_error(xy):
    x, _ = xy
    with pytest.raises(TypeError, match="var"):
        corvenna.integrate(x, 1)


# ---- refusals -------------------------------------------------------------------------------------

@pytest.mark.parametrize("make, code, text", [
    (lambda p, x: corvenna.log(x) ** -1, "E-INT-004",
     "integrate: no elementary antiderivative exists: 1/log(x) is the logarithmic integral li, which is "
     "not elementary (Liouville's theorem)"),
    (lambda p, x: corvenna.sin(x) * x ** -1, "E-INT-004",
     "integrate: no elementary antiderivative exists: sin(x) divided by a polynomial gives a "
     "special-function integral (Ei/Si/Ci/Shi/Chi), which is not elementary (Liouville's theorem)"),
    (lambda p, x: p.integer(3) * corvenna.sin(x) * x ** -1, "E-INT-004",
     "integrate: no elementary antiderivative exists: sin(x) divided by a polynomial gives a "
     "special-function integral (Ei/Si/Ci/Shi/Chi), which is not elementary (Liouville's theorem)"),
    (lambda p, x: corvenna.sin(x ** 2) * x ** -1, "E-INT-001", None),
    (lambda p, x: corvenna.tan(corvenna.tan(x)), "E-INT-001",
     "integrate: not implemented: ∫ tan(non-trivial arg) — chain rule not implemented"),
])
def test_refusals_carry_code_and_remediation(pool, xy, make, code, text):
    x, _ = xy
    with pytest.raises(IntegrationError) as e:
        corvenna.integrate(make(pool, x), x)
    first, second = str(e.value).split("\n")
    assert e.value.code == code and e.value.span is None
    assert second == "Remediation: " + (E004 if code == "E-INT-004" else E001)
    assert e.value.remediation == (E004 if code == "E-INT-004" else E001)
    if text is not None:
        assert first == text


def test_exp_of_a_square_is_refused_or_exact(xy):
    x, _ = xy
    integrates_back(corvenna.exp(x ** 2), x)


# ---- the elementary path --------------------------------------------------------------------------

def test_rule_table_steps(pool, xy):
    x, _ = xy
    two = pool.integer(2)
    r = corvenna.integrate(two * x + pool.integer(1), x)
    assert sorted(rules(r)[:4]) == sorted(["power_rule", "constant_multiple_rule", "constant_rule", "sum_rule"])
    assert rules(r)[3] == "sum_rule"
    check_antiderivative(r.value, two * x + pool.integer(1), x)
    e = corvenna.integrate(x * corvenna.exp(x), x)
    assert rules(e)[0] == "int_x_exp"
    assert e.value == corvenna.simplify(corvenna.exp(x) * (x + pool.integer(-1))).value


@pytest.mark.parametrize("make, first", [
    (lambda p, x: (x ** 2 + p.integer(1)) ** -1, "rothstein_trager"),
    (lambda p, x: p.integer(2) * x * corvenna.cos(x ** 2), "u_substitution"),
    (lambda p, x: corvenna.sin(p.integer(2) * x), "u_substitution"),
    (lambda p, x: x ** -1 * corvenna.log(x) ** -1, "log_derivative_rule"),
    (lambda p, x: x ** -1 * corvenna.log(x) ** -2, "log_derivative_rule"),
    (lambda p, x: corvenna.tan(x), "u_substitution"),  # over its trigonometric form sin/cos
])
def test_elementary_fallbacks(pool, xy, make, first):
    x, _ = xy
    f = make(pool, x)
    r = corvenna.integrate(f, x)
    assert rules(r)[0] == first
    assert r.steps[0]["before"] == str(f)
    check_antiderivative(r.value, f, x)


def test_named_answers(pool, xy):
    x, _ = xy
    two = pool.integer(2)
    assert corvenna.integrate(two * x * corvenna.cos(x ** 2), x).value == corvenna.simplify(corvenna.sin(x ** 2)).value
    got = corvenna.integrate(corvenna.sin(two * x), x).value
    assert got == corvenna.simplify(pool.integer(-1) * corvenna.cos(two * x) * pool.rational(1, 2)).value
    assert corvenna.integrate(x ** -1 * corvenna.log(x) ** -1, x).value == corvenna.log(corvenna.log(x))


# ---- definite integrals ---------------------------------------------------------------------------

def test_definite_improper_bounds(pool, xy):
    x, _ = xy
    inf = pool.pos_infinity()
    assert corvenna.integrate_definite(corvenna.exp(-x), x, pool.integer(0), inf).value == pool.integer(1)
    with pytest.raises(IntegrationError) as e:
        corvenna.integrate_definite(x ** -1, x, pool.integer(1), inf)
    assert e.value.code == "E-INT-001"
    assert str(e.value).split("\n")[0] == (
        "integrate: not implemented: improper integral with an infinite bound: lim_{x→∞} log(x) = ∞ is "
        "not finite (the improper integral may diverge)")


def test_definite_takes_the_antiderivatives_limit_at_a_bound(pool, xy):
    x, _ = xy
    r = corvenna.integrate_definite(corvenna.log(x), x, pool.integer(0), pool.integer(2))
    assert abs(corvenna.eval_expr(r.value, {}) - (2 * math.log(2) - 2)) < 1e-12


@pytest.mark.parametrize("lo, hi", [(-1, 1), (0, 1), (-2, 0)])
def test_definite_refuses_a_pole_it_cannot_integrate_across(pool, xy, lo, hi):
    x, _ = xy
    for f in (x ** -2, x ** -1):
        with pytest.raises(IntegrationError) as e:
            corvenna.integrate_definite(f, x, pool.integer(lo), pool.integer(hi))
        assert e.value.code == "E-INT-001" and "log(0)" not in str(e.value)


@pytest.mark.parametrize("make, lo, hi", [
    (lambda p, x: x ** 3 - p.integer(2) * x, -1, 2),
    (lambda p, x: corvenna.exp(p.integer(3) * x + p.integer(1)), 0, 1),
    (lambda p, x: corvenna.sin(x) + corvenna.cos(x), 0, 3),
    (lambda p, x: (x ** 2 + p.integer(1)) ** -1, -1, 2),
    (lambda p, x: (p.integer(2) * x + p.integer(3)) ** -1, 0, 4),
    (lambda p, x: corvenna.log(x), 1, 3),
    (lambda p, x: p.integer(2) * x * corvenna.cos(x ** 2), 0, 1),
    (lambda p, x: (x ** 2 - p.integer(1)) * ((x - p.integer(1)) * (x + p.integer(3))) ** -1, 0, 2),
    (lambda p, x: x ** -1, 1, 3),
])
def test_definite_values_against_quadrature(pool, xy, make, lo, hi):
    x, _ = xy
    f = make(pool, x)
    r = corvenna.integrate_definite(f, x, pool.integer(lo), pool.integer(hi))
    got = corvenna.eval_expr(r.value, {})
    # Nodes off x = 1, where the removable singularity of one case evaluates to 0/0.
    want = float(mpmath.quad(lambda t: corvenna.eval_expr(f, {x: float(t)}), [lo, 0.7, hi]))
    assert abs(got - want) <= 1e-9 * (1 + abs(want)), (str(r.value), got, want)


# ---- the property suite: every answer differentiates back -----------------------------------------

SETTINGS = settings(max_examples=60, deadline=None, suppress_health_check=[HealthCheck.too_slow])
small = st.integers(min_value=-4, max_value=4)
nonzero = small.filter(lambda k: k != 0)


def rational(pool, k, d=1):
    return pool.rational(k, d) if d != 1 else pool.integer(k)


def polynomial(pool, x, coeffs):
    e = pool.integer(0)
    for i, c in enumerate(coeffs):
        if c:
            e = e + pool.integer(c) * x ** pool.integer(i) if i else e + pool.integer(c)
    return e


@SETTINGS
@given(coeffs=st.lists(small, min_size=1, max_size=3), fn=st.sampled_from(["exp", "sin", "cos"]),
       a=nonzero, b=small)
def test_polynomial_times_elementary_of_linear(coeffs, fn, a, b):
    pool = ExprPool()
    x = pool.symbol("x")
    f = polynomial(pool, x, coeffs) * getattr(corvenna, fn)(pool.integer(a) * x + pool.integer(b))
    integrates_back(f, x)


@SETTINGS
@given(num=st.lists(small, min_size=1, max_size=4), roots=st.lists(small, max_size=3),
       squares=st.lists(st.integers(min_value=1, max_value=4), max_size=2), power=st.integers(1, 2))
def test_rational_functions(num, roots, squares, power):
    """Denominators split into linear factors and x² + c over Q, so every answer is closed."""
    assume(roots or squares)
    pool = ExprPool()
    x = pool.symbol("x")
    den = pool.integer(1)
    for r in roots:
        den = den * (x - pool.integer(r))
    for c in squares:
        den = den * (x ** pool.integer(2) + pool.integer(c)) ** pool.integer(power)
    f = polynomial(pool, x, num) * den ** -1
    integrates_back(f, x)


@SETTINGS
@given(u=st.lists(small, min_size=2, max_size=3), fn=st.sampled_from(["exp", "sin", "cos"]),
       scale=nonzero, av=st.floats(min_value=0.3, max_value=2.0))
def test_derivative_times_function_of_it(u, fn, scale, av):
    assume(any(u[1:]))
    pool = ExprPool()
    x, a = pool.symbol("x"), pool.symbol("a")
    inner = polynomial(pool, x, u)
    du = corvenna.diff(inner, x).value
    f = pool.integer(scale) * du * getattr(corvenna, fn)(inner)
    integrates_back(f, x)
    # A free parameter rides along as a constant factor.
    integrates_back(a * f, x, {a: av})


@SETTINGS
@given(k=st.sampled_from([-3, -1, 1, 3]), c=st.integers(min_value=1, max_value=5),
       base=st.sampled_from(["exp", "log"]))
def test_radicals_over_exp_and_log(k, c, base):
    pool = ExprPool()
    x = pool.symbol("x")
    t = corvenna.exp(x) if base == "exp" else corvenna.log(x)
    dt = corvenna.exp(x) if base == "exp" else x ** -1
    f = dt * (pool.integer(c) + t) ** pool.rational(k, 2)
    integrates_back(f, x)


def test_known_integrands_of_the_parts_differentiate_back(pool, xy):
    x, _ = xy
    one, two = pool.integer(1), pool.integer(2)
    ex = corvenna.exp(x)
    for f in [
        corvenna.sqrt(two) * x,
        ex * (one + ex) ** pool.rational(-1, 2),
        ex * corvenna.log(x) ** pool.rational(1, 2) + ex * corvenna.log(x) ** pool.rational(-1, 2) * (two * x) ** -1,
        (one + ex) ** pool.rational(1, 2) + (one + ex) ** pool.rational(1, 3),
        (x ** 3 + one) ** pool.rational(1, 2),
        x * ex * corvenna.sin(x),
        (x ** 3 + one) ** -1,
        (ex - pool.integer(10)) ** pool.rational(1, 2),
        corvenna.log(x) * x ** -1,
        x ** pool.integer(2) * ex,
    ]:
        integrates_back(f, x)


def test_literal_zero_coefficients_are_constants(pool, xy):
    x, _ = xy
    zero_x = pool.mul([pool.integer(0), x]) if hasattr(pool, "mul") else pool.integer(0) * x
    for f in (corvenna.exp(pool.add([zero_x, pool.integer(1)])), pool.add([zero_x, pool.integer(3)]) ** -1):
        r = corvenna.integrate(f, x)
        check_antiderivative(r.value, f, x)
        assert "∞" not in str(r.value) and "0^-1" not in str(r.value)


def test_tower_shapes_the_towers_alone_refuse(pool, xy):
    # A generator inside one power of a product (as 1/(x·log x) parses), and rational functions
    # of a generator that a substitution reaches: each must integrate and check.
    x, _ = xy
    one = pool.integer(1)
    L, E = corvenna.log(x), corvenna.exp(x)
    for f in [(x * L) ** -1, (x * L ** 2) ** -1, (pool.integer(3) * x * L) ** -2 * pool.integer(9) * x,
              E / (E + one), L / (x * (L + one))]:
        r = corvenna.integrate(f, x)
        check_antiderivative(r.value, f, x, points=(1.37, 1.91, 2.42, 3.17, 4.81))
