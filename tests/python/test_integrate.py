"""Integration from Python: integrate and integrate_definite, and F′ = f for every answer."""

import collections
import math
import random
import re

import pytest
from hypothesis import HealthCheck, assume, given, settings
from hypothesis import strategies as st

import corvenna
from corvenna import DiffError, ExprPool, IntegrationError, PoolError

import mpmath

MIXED = "expressions belong to different ExprPool instances; combine only symbols and values created from the same pool"
E001 = ("only power, linearity, sin/cos/exp rules and algebraic (sqrt) rules are implemented; use a "
        "numeric integrator for arbitrary functions")
E004 = ("this integrand has no closed-form antiderivative in terms of elementary functions; use a numeric "
        "integrator or elliptic-integral library")


def rules(r):
    return [s["rule"] for s in r.steps]


# ---- an evaluator of our expressions in mpmath, independent of corvenna's own ------------------

class Unevaluable(Exception):
    pass


def _real_cbrt(z):
    if mpmath.im(z) == 0:
        r = mpmath.re(z)
        return mpmath.sign(r) * mpmath.cbrt(abs(r))
    return mpmath.power(z, mpmath.mpf(1) / 3)


MP_FUNCS = {
    "exp": mpmath.exp, "log": mpmath.log, "sqrt": mpmath.sqrt, "cbrt": _real_cbrt,
    "sin": mpmath.sin, "cos": mpmath.cos, "tan": mpmath.tan, "cot": mpmath.cot, "sec": mpmath.sec,
    "csc": mpmath.csc, "sinh": mpmath.sinh, "cosh": mpmath.cosh, "tanh": mpmath.tanh,
    "atan": mpmath.atan, "asin": mpmath.asin, "acos": mpmath.acos, "asinh": mpmath.asinh,
    "acosh": mpmath.acosh, "atanh": mpmath.atanh, "abs": abs, "erf": mpmath.erf,
}

# Elliptic integrals in the parameter convention m = k².
MP_FUNCS_N = {"EllipticF": mpmath.ellipf, "EllipticE": mpmath.ellipe, "EllipticPi": mpmath.ellippi}


def _poly_coeffs(node, var, env):
    """Coefficients (ascending) of a polynomial in the bound symbol var."""
    tag = node[0]
    if tag == "symbol" and node[1] == var:
        return [mpmath.mpf(0), mpmath.mpf(1)]
    if tag == "add":
        out = []
        for a in node[1]:
            c = _poly_coeffs(a.node(), var, env)
            out = [(out[i] if i < len(out) else 0) + (c[i] if i < len(c) else 0)
                   for i in range(max(len(out), len(c)))]
        return out
    if tag == "mul":
        out = [mpmath.mpf(1)]
        for a in node[1]:
            c = _poly_coeffs(a.node(), var, env)
            prod = [mpmath.mpf(0)] * (len(out) + len(c) - 1)
            for i, u in enumerate(out):
                for j, v in enumerate(c):
                    prod[i + j] += u * v
            out = prod
        return out
    if tag == "pow" and node[2].node()[0] == "integer" and int(node[2].node()[1]) >= 0:
        base = _poly_coeffs(node[1].node(), var, env)
        out = [mpmath.mpf(1)]
        for _ in range(int(node[2].node()[1])):
            out = [mpmath.fsum(out[i] * base[k - i] for i in range(len(out)) if 0 <= k - i < len(base))
                   for k in range(len(out) + len(base) - 1)]
        return out
    return [_mp_node(node, env)]


def _mp_node(node, env):
    tag = node[0]
    if tag == "symbol":
        if node[1] == "∞":
            return mpmath.inf
        if node[1] not in env:
            raise Unevaluable(node[1])
        return env[node[1]]
    if tag == "integer":
        return mpmath.mpf(int(node[1]))
    if tag == "rational":
        return mpmath.mpf(int(node[1])) / int(node[2])
    if tag == "float":
        return mpmath.mpf(node[1])
    if tag == "add":
        return mpmath.fsum(_mp_node(a.node(), env) for a in node[1])
    if tag == "mul":
        v = mpmath.mpf(1)
        for a in node[1]:
            v *= _mp_node(a.node(), env)
        return v
    if tag == "pow":
        b, e = _mp_node(node[1].node(), env), _mp_node(node[2].node(), env)
        if b == 0 and mpmath.re(e) < 0:
            raise ZeroDivisionError
        return mpmath.power(b, e)
    if tag == "func" and node[1] in MP_FUNCS and len(node[2]) == 1:
        return MP_FUNCS[node[1]](_mp_node(node[2][0].node(), env))
    if tag == "func" and node[1] in MP_FUNCS_N:
        return MP_FUNCS_N[node[1]](*(_mp_node(a.node(), env) for a in node[2]))
    if tag == "root_sum":
        var = node[2].node()[1]
        coeffs = _poly_coeffs(node[1].node(), var, env)
        while coeffs and coeffs[-1] == 0:
            coeffs.pop()
        roots = mpmath.polyroots(coeffs[::-1], maxsteps=400, extraprec=4 * mpmath.mp.prec)
        roots = roots if isinstance(roots, list) else [roots]
        return mpmath.fsum(_mp_node(node[3].node(), {**env, var: r}) for r in roots)
    raise Unevaluable(tag if tag != "func" else node[1])


def mp_value(e, env):
    """e at the point env ({name: mp number}) at the working precision; None where undefined."""
    try:
        v = _mp_node(e.node(), env)
    except (ZeroDivisionError, ValueError, OverflowError):
        return None
    return v if mpmath.isfinite(v) else None


def value_at(e, env):
    try:
        v = corvenna.eval_expr(e, env)
    except ValueError:
        return None
    return v if isinstance(v, float) and math.isfinite(v) else None


def check_antiderivative(F, f, x, env=None, points=(0.37, 0.91, 1.42, 2.17, 2.81), tol=None):
    """F′ = f at the points where both sides are finite (at least two of them): F differentiated
    numerically by mpmath at 40 digits, f evaluated there, neither through corvenna."""
    env = {str(k): mpmath.mpf(v) for k, v in (env or {}).items()}
    name = str(x)
    agreeing = 0
    with mpmath.workdps(40):
        for t in points:
            t = mpmath.mpf(t)
            try:
                want = mp_value(f, {**env, name: t})
                if want is None or abs(mpmath.im(want)) > mpmath.mpf(10) ** -30:
                    continue
                values = [mp_value(F, {**env, name: t + d}) for d in (-mpmath.mpf(10) ** -8, mpmath.mpf(10) ** -8)]
                if any(v is None for v in values):
                    continue
                got = mpmath.diff(lambda s: _mp_node(F.node(), {**env, name: s}), t)
            except Unevaluable:
                return _check_by_float_differences(F, f, x, points, {k: float(v) for k, v in env.items()})
            except (ZeroDivisionError, ValueError, OverflowError):
                continue
            bound = mpmath.mpf(10) ** -20 * (1 + abs(want))
            assert abs(got - want) <= bound, (str(F), str(f), float(t), complex(got), complex(want))
            agreeing += 1
    assert agreeing >= 2, (str(F), str(f), "too few finite sample points")


def _check_by_float_differences(F, f, x, points, env_by_name):
    """For an answer holding a function the mpmath evaluator does not know: corvenna's float
    evaluator and central differences (still independent of corvenna's diff)."""
    env = {}
    for sym in _symbols(F) | _symbols(f):
        if str(sym) in env_by_name:
            env[sym] = env_by_name[str(sym)]
    agreeing = 0
    for t in points:
        env[x] = t
        want = value_at(f, env)
        h = 1e-5
        lo, hi = value_at(F, {**env, x: t - h}), value_at(F, {**env, x: t + h})
        if want is None or lo is None or hi is None:
            continue
        got = (hi - lo) / (2 * h)
        assert abs(got - want) <= 1e-4 * (1 + abs(want)), (str(F), str(f), t, got, want)
        agreeing += 1
    assert agreeing >= 2, (str(F), str(f), "too few finite sample points")


def _symbols(e):
    n = e.node()
    if n[0] == "symbol":
        return {e}
    kids = n[1] if n[0] in ("add", "mul") else [n[1], n[2]] if n[0] == "pow" else n[2] if n[0] == "func" else []
    out = set()
    for k in kids:
        out |= _symbols(k)
    return out


# Refusals met by the property suite, by family and error code; reported at the end of the module.
REFUSALS = collections.defaultdict(collections.Counter)


@pytest.fixture(scope="module", autouse=True)
def refusal_record(request):
    yield
    reporter = request.config.pluginmanager.get_plugin("terminalreporter")
    capture = request.config.pluginmanager.get_plugin("capturemanager")
    if reporter is None or capture is None or not REFUSALS:
        return
    with capture.global_and_fixture_disabled():
        reporter.write_line("")
        reporter.write_line("integrate property suite, refusals by family:")
        for family in sorted(REFUSALS):
            codes = ", ".join(f"{code} ×{n}" for code, n in sorted(REFUSALS[family].items()))
            reporter.write_line(f"  {family}: {codes}")


def integrates_back(f, x, env=None, family="other", elementary=False, decided=False, points=None):
    """integrate(f) differentiates back to f, or is refused with IntegrationError. For a family
    elementary by construction a proof of non-elementarity (E-INT-004) is a false answer and
    fails; for a family the algorithms decide (decided=True: rational functions, derivatives of
    tower elements) every refusal fails. Other refusals are recorded under their family."""
    try:
        r = corvenna.integrate(f, x)
    except IntegrationError as e:
        assert e.code in {"E-INT-001", "E-INT-002", "E-INT-003", "E-INT-004"}
        assert not decided, (family, str(f), str(e))
        assert not (elementary and e.code == "E-INT-004"), (family, str(f), str(e))
        REFUSALS[family][e.code] += 1
        return None
    if points is None:
        check_antiderivative(r.value, f, x, env)
    else:
        check_antiderivative(r.value, f, x, env, points=points)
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
    # p·exp(ax + b) is decided in the exponential tower; p·sin and p·cos lie outside the towers.
    integrates_back(f, x, family=f"polynomial·{fn}", elementary=True, decided=fn == "exp")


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
    integrates_back(f, x, family="rational", decided=True)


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
    integrates_back(f, x, family=f"u′·{fn}(u)", decided=True)
    # A free parameter rides along as a constant factor.
    integrates_back(a * f, x, {a: av}, family=f"u′·{fn}(u)", decided=True)


@SETTINGS
@given(k=st.sampled_from([-3, -1, 1, 3]), c=st.integers(min_value=1, max_value=5),
       base=st.sampled_from(["exp", "log"]))
def test_radicals_over_exp_and_log(k, c, base):
    pool = ExprPool()
    x = pool.symbol("x")
    t = corvenna.exp(x) if base == "exp" else corvenna.log(x)
    dt = corvenna.exp(x) if base == "exp" else x ** -1
    f = dt * (pool.integer(c) + t) ** pool.rational(k, 2)
    integrates_back(f, x, family="radical over a tower", decided=True)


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


# ---- integrands elementary by construction: a refusal may say "not implemented", never "no
# elementary antiderivative" -----------------------------------------------------------------------

def _integrand_from_text(pool, x, text):
    names = {"x": x, "y": pool.symbol("y"), "exp": corvenna.exp, "log": corvenna.log,
             "sqrt": corvenna.sqrt, "sin": corvenna.sin, "I": pool.integer, "R": pool.rational,
             "d": lambda e: corvenna.diff(e, x).value}
    return eval(text, names)  # noqa: S307 - test-local texts only


@pytest.mark.parametrize("text", [
    # Sums whose terms are non-elementary one by one: the coefficient of each power of exp is whole.
    "exp(x)*log(x) + exp(x)/x", "exp(x)/x - exp(x)/x**2", "2*x**2*exp(x**2) + exp(x**2)",
    "exp(x)*sqrt(x) + exp(x)/(2*sqrt(x))", "exp(x)/x + exp(x)*(1 - 1/x)",
    "d(exp(x)/(1 + x))", "d(exp(x)*log(x)**2)", "d(exp(x)/(x**2 + 1))", "d(exp(x**2)*(x + 1))",
    "d(log(x)*exp(x**2))", "d(exp(2*x)*log(x))", "d(exp(x)/(x + sqrt(I(2))))",
    # Constant multiples of u′/u·log(u)ⁿ.
    "2/(x*log(x))", "3/(x*log(x)**2)", "y/(x*log(x))", "1/((2*x + 1)*log(2*x + 1))",
    "-1/(x*log(x)**2)",
    # One integrand, however it is spelled.
    "sin(4*x + 0)", "exp(x)**-1*x", "exp(x)*(x - 1)*x**-2", "exp(x)*(x**2)**-1*(x - 1)",
])
def test_elementary_integrands_integrate(pool, xy, text):
    x, _ = xy
    f = _integrand_from_text(pool, x, text)
    r = corvenna.integrate(f, x)
    check_antiderivative(r.value, f, x, {pool.symbol("y"): 0.7})


@pytest.mark.parametrize("m, n, p, closed", [
    (0, 3, (-1, 3), False), (1, 3, (1, 3), False), (0, 3, (2, 3), False),
    # x^m·(x^n + 1)^p with n | m + 1 reaches a curve of genus 0 through u = x^n.
    (-1, 3, (1, 3), True), (-1, 3, (-1, 3), True), (-1, 2, (1, 3), True), (-1, 2, (-1, 3), True),
    (-1, 4, (1, 3), True), (-1, 4, (-1, 3), True), (2, 3, (1, 3), True), (5, 3, (-2, 3), True),
])
def test_chebyshev_elementary_binomials_are_never_proved_non_elementary(pool, xy, m, n, p, closed):
    x, _ = xy
    f = x ** pool.integer(m) * (x ** pool.integer(n) + pool.integer(1)) ** pool.rational(*p)
    r = integrates_back(f, x, family="chebyshev binomial", elementary=True)
    assert r is not None or not closed, str(f)


@pytest.mark.parametrize("text, fragment", [
    ("(x**3 + 1)**R(1, 3)", "simple-radical component has no rational solution"),
    ("exp(x)/x", "has no rational solution"),
    ("exp(x**2)", "has no rational solution"),
    ("1/log(x)", "logarithmic integral li"),
    ("y/log(2*x + 1)", "logarithmic integral li"),
])
def test_true_proofs_of_non_elementarity_stand(pool, xy, text, fragment):
    x, _ = xy
    with pytest.raises(IntegrationError) as e:
        corvenna.integrate(_integrand_from_text(pool, x, text), x)
    assert e.value.code == "E-INT-004" and fragment in str(e.value), str(e.value)


@pytest.mark.parametrize("text", [
    "sin(x)/log(x)", "1/(x**2*log(x))", "exp(x)/x + 1/log(x)", "exp(x)/log(x)",
    "(x**3 + 1)**R(2, 3)", "x**-1*(x**2 + 1)**R(1, 3)",
])
def test_no_verdict_without_a_proof(pool, xy, text):
    """A part of the integrand without an elementary integral, or a form with residues that the
    strategy's equation cannot see, proves nothing about the whole."""
    x, _ = xy
    f = _integrand_from_text(pool, x, text)
    try:
        r = corvenna.integrate(f, x)
    except IntegrationError as e:
        assert e.code == "E-INT-001", str(e)
        return
    check_antiderivative(r.value, f, x)


# Random elementary F; its derivative (checked against mpmath's) must integrate or be refused
# without a claim of non-elementarity.
def _template(pool, x, kind, a, b, c, k):
    I = pool.integer
    lin = I(a) * x + I(b)
    cpos = I(abs(c) + 1)
    return {
        "exp_rational": corvenna.exp(lin) * (x + cpos) ** -1,
        "exp_poly": corvenna.exp(I(a) * x ** I(2)) * (x + I(c)),
        "exp_log": corvenna.exp(lin) * corvenna.log(x),
        "log_power": (x + I(c)) * corvenna.log(x) ** I(k),
        "log_quadratic": corvenna.log(x ** I(2) + cpos),
        "atan_linear": corvenna.atan(lin),
        "sqrt_linear": (x + I(c)) * corvenna.sqrt(x + cpos),
        "exp_square_log": corvenna.log(x) * corvenna.exp(x ** I(2)),
        "log_of_log": corvenna.log(corvenna.log(x + cpos)) * I(a),
        "sin_poly": corvenna.sin(lin) * (x + I(c)),
        "exp_over_quadratic": corvenna.exp(lin) * (x ** I(2) + cpos) ** -1,
    }[kind]


TEMPLATES = ["exp_rational", "exp_poly", "exp_log", "log_power", "log_quadratic", "atan_linear",
             "sqrt_linear", "exp_square_log", "log_of_log", "sin_poly", "exp_over_quadratic"]
# Elements of towers of exp, log and radicals over Q(x) (atan(u)′ is rational): the integrators
# decide their derivatives. sin·polynomial is outside the towers (the rule table has no
# integration by parts), so its derivative may be refused, never proved non-elementary.
OUTSIDE_TOWERS = {"sin_poly"}
template = st.tuples(st.sampled_from(TEMPLATES), nonzero, small, small, st.integers(1, 2))


def _derivative_checked(F, x):
    f = corvenna.diff(F, x).value
    with mpmath.workdps(40):
        t = mpmath.mpf("1.3")
        want = mpmath.diff(lambda s: _mp_node(F.node(), {str(x): s}), t)
        got = mp_value(f, {str(x): t})
    assert got is not None and abs(got - want) <= mpmath.mpf(10) ** -20 * (1 + abs(want)), (str(F), str(f))
    return f


@SETTINGS
@given(one=template, other=template, scale=st.tuples(nonzero, st.integers(1, 3)),
       shape=st.sampled_from(["derivative", "sum of derivatives", "constant multiple"]),
       seed=st.integers(0, 2 ** 16))
def test_derivatives_of_elementary_functions(one, other, scale, shape, seed):
    pool = ExprPool()
    x = pool.symbol("x")
    F = _template(pool, x, *one)
    family = one[0]
    kinds = {one[0]}
    if shape == "sum of derivatives":
        F = F + _template(pool, x, *other)
        family = "+".join(sorted((one[0], other[0])))
        kinds.add(other[0])
    elif shape == "constant multiple":
        F = pool.rational(*scale) * F
    f = _derivative_checked(F, x)
    rng = random.Random(seed)
    points = sorted(rng.uniform(0.3, 2.9) for _ in range(5))
    integrates_back(f, x, family=f"d/dx {family}", elementary=True,
                    decided=not kinds & OUTSIDE_TOWERS, points=points)


@SETTINGS
@given(m=st.integers(-3, 3), n=st.integers(1, 4), p=st.sampled_from([(1, 2), (-1, 2), (1, 3), (-1, 3), (2, 3), (-2, 3), (1, 4), (-1, 4), (3, 2)]),
       b=st.integers(1, 3), seed=st.integers(0, 2 ** 16))
def test_chebyshev_binomials(m, n, p, b, seed):
    """x^m·(x^n + b)^p is elementary exactly when p, (m + 1)/n or (m + 1)/n + p is an integer."""
    q = (m + 1) / n
    elementary = p[0] % p[1] == 0 or q == int(q) or (q + p[0] / p[1]) == int(q + p[0] / p[1])
    pool = ExprPool()
    x = pool.symbol("x")
    f = x ** pool.integer(m) * (x ** pool.integer(n) + pool.integer(b)) ** pool.rational(*p)
    rng = random.Random(seed)
    points = sorted(rng.uniform(0.3, 2.9) for _ in range(5))
    integrates_back(f, x, family="chebyshev binomial" + ("" if elementary else " (non-elementary)"),
                    elementary=elementary, points=points)


# ---- towers of exponentials, through the driver ---------------------------------------------------

@pytest.mark.parametrize("text", [
    # (eˣ − 1)·e^(eˣ) and its kin: the driver writes eˣ·eˣ, (eˣ)² and e^(2x) alike.
    "exp(exp(x))*exp(x)**2", "exp(exp(x))*exp(2*x)", "exp(exp(x))*exp(x)*exp(x)",
    "exp(exp(x))*exp(2*x + 1)", "exp(exp(x))*(exp(x)**3 + exp(x))", "d(exp(exp(x))*exp(x)**3)",
    "d(exp(exp(x))*(exp(x)**2 - 2*exp(x)))",
])
def test_polynomials_in_the_inner_exponential_integrate(pool, xy, text):
    x, _ = xy
    f = _integrand_from_text(pool, x, text)
    r = corvenna.integrate(f, x)
    check_antiderivative(r.value, f, x)


@pytest.mark.parametrize("text", [
    # With t = eˣ, ∫ e^(eˣ)/eˣ dx = ∫ eᵗ/t² dt = −eᵗ/t + Ei(t), and Ei(t) is not elementary.
    "exp(exp(x))*exp(x)**-1", "exp(exp(x))*exp(-x)", "exp(exp(x))/exp(x)",
    # x·eˣ·e^(eˣ) = x·(e^(eˣ))′ leaves ∫e^(eˣ) = Ei(eˣ).
    "x*exp(x)*exp(exp(x))",
])
def test_inner_exponential_non_elementary_proofs(pool, xy, text):
    x, _ = xy
    with pytest.raises(IntegrationError) as e:
        corvenna.integrate(_integrand_from_text(pool, x, text), x)
    assert e.value.code == "E-INT-004", str(e.value)


# ---- one integrand, however it is spelled ---------------------------------------------------------

@pytest.mark.parametrize("one, other", [
    # A constant factor does not hide a rational function.
    ("(2*x + 3)/x", "(2*x + 3)*exp(I(5))/x"), ("x/(x**2 + 1)", "exp(I(2))*x/(x**2 + 1)"),
    ("(x + 1)/(x*(x - 2))", "log(I(3))*(x + 1)/(x*(x - 2))"),
    # Exponentials of one generator are one exponential.
    ("x**3*exp(13*x**2 + 2)", "x**3*exp(10*x**2)*exp(3*x**2 + 2)"),
    ("x*exp(2*x)", "x*exp(3*x)*exp(-x)"), ("x*exp(x)**2", "x*exp(x)*exp(x)"),
    ("x*exp(x**2)", "x*exp(2*x**2)*exp(-x**2)*exp(x**2)*exp(-x**2 + 1)*exp(I(-1))"),
])
def test_one_integrand_in_two_spellings(pool, xy, one, other):
    x, _ = xy
    for text in (one, other):
        f = _integrand_from_text(pool, x, text)
        r = corvenna.integrate(f, x)
        check_antiderivative(r.value, f, x)


# ---- rational functions whose residues are partly rational ----------------------------------------

def _fraction_sum(pool, x, parts):
    """Σ n_i/d_i combined into one fraction N/D with N and D expanded (coefficient lists)."""
    def mul(a, b):
        out = [0] * (len(a) + len(b) - 1)
        for i, u in enumerate(a):
            for j, v in enumerate(b):
                out[i + j] += u * v
        return out

    def add(a, b):
        return [(a[i] if i < len(a) else 0) + (b[i] if i < len(b) else 0) for i in range(max(len(a), len(b)))]

    num, den = [0], [1]
    for n, d in parts:
        num, den = add(mul(num, d), mul(n, den)), mul(den, d)
    return polynomial(pool, x, num) * polynomial(pool, x, den) ** -1


@pytest.mark.parametrize("parts", [
    # (3x² + 1)/(x³ + x + 1) has the rational residue 1 at every root; 1/(x² + 2) has ±1/(2√−2).
    [([1, 0, 3], [1, 1, 0, 1]), ([1], [2, 0, 1])],
    [([2, 0, 6], [1, 1, 0, 1]), ([-1], [3, 0, 1])],
    [([-1, 0, 3], [1, -1, 0, 1]), ([0, 1], [1, 1, 1])],
    [([1, 0, 3], [1, 1, 0, 1]), ([1], [2, 0, 0, 1])],
    [([2, 0, 0, 4], [5, 2, 0, 0, 1]), ([1], [3, 1, 0, 1])],
    [([-3], [-1, 1]), ([1], [2, 0, 1]), ([1, 0, 3], [1, 1, 0, 1])],
    [([1, 0, 3], [1, 1, 0, 1]), ([5], [-2, 0, 0, 1])],
])
def test_mixed_rational_and_irrational_residues(pool, xy, parts):
    x, _ = xy
    f = _fraction_sum(pool, x, parts)
    r = corvenna.integrate(f, x)
    check_antiderivative(r.value, f, x, points=(-1.7, -0.4, 0.37, 0.91, 1.42, 2.17))


# b^(k/2) and sqrt(b)^k are one integrand: the same verdict, and a true answer in both spellings.
HALF_POWERS = [
    "rad(x**3 + 1, -1)", "x**2*rad(x**3 + 1, -1)", "x**2*rad(x**3 + 1, 3)", "x**2*rad(x**3 + 1, 5)",
    "rad(x**3 + 1, -1)/x", "(x + 1)*rad(x**3 + 1, -1)", "x**3*rad(x**4 + 1, -1)",
    "x**3*rad(x**4 + 1, 3)", "x*rad(x**4 + 1, -3)", "rad(x**4 + 1, -1)", "x**2*rad(x**4 + 1, -1)",
    "exp(x)*rad(3 - 2*x, 3)", "exp(x)*rad(x**2 + 4*x + 3, -1)", "log(x)*rad(x**4 + 1, 3)",
    "rad(x**2 + 1, -1)", "x*rad(x**2 + 1, 1)", "rad(1 - x**2, -1)", "rad(x**2 + 2*x + 2, 3)",
    "exp(x)*rad(exp(x) + 1, 3)", "rad(exp(x) + 1, -1)", "rad(log(x), 1)/x", "rad(x, -3)/(x + 2)",
]


@pytest.mark.parametrize("text", HALF_POWERS)
def test_half_powers_and_square_roots_reach_alike(text):
    verdicts = []
    for spelling in ("sqrt", "power"):
        pool = ExprPool()
        x = pool.symbol("x")

        def rad(b, k, pool=pool, spelling=spelling):
            k = round(corvenna.eval_expr(k, {}))
            if spelling == "power":
                return b ** pool.rational(k, 2)
            return corvenna.sqrt(b) if k == 1 else corvenna.sqrt(b) ** pool.integer(k)

        source = re.sub(r"(?<![\w.])(\d+)", r"I(\1)", text)  # integer literals as pool integers
        f = eval(source, {"x": x, "exp": corvenna.exp, "log": corvenna.log, "rad": rad,  # noqa: S307
                          "I": pool.integer})
        try:
            r = corvenna.integrate(f, x)
        except IntegrationError as e:
            verdicts.append(e.code)
            continue
        check_antiderivative(r.value, f, x, points=(0.21, 0.37, 0.64, 0.91, 1.42, 2.17))
        verdicts.append("answer")
    assert verdicts[0] == verdicts[1], (text, verdicts)
