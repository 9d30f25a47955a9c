"""ODE systems, lowering, power-series and Frobenius solutions, sensitivity and adjoint systems.

Sensitivities and adjoints are checked numerically with scipy's solve_ivp against central
differences of the original system; series solutions are substituted back with exact rationals.
"""

import warnings
from fractions import Fraction

import pytest
from hypothesis import given, settings
from hypothesis import strategies as st

import corvenna
from corvenna import (
    ExprPool,
    ODE,
    OdeError,
    PoolError,
    adjoint_system,
    compile_expr,
    lower_to_first_order,
    sensitivity_system,
    series_solve,
)

solve_ivp = pytest.importorskip("scipy.integrate").solve_ivp


@pytest.fixture
def syms(pool):
    return pool, pool.symbol("t"), pool.symbol("x"), pool.symbol("v")


def compiled(exprs, inputs):
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", RuntimeWarning)
        return [compile_expr(e, inputs) for e in exprs]


def integrate(ode, inputs, y0, t_span):
    """Integrates an ODE object whose right-hand sides read `inputs` (states first, then t)."""
    fs = compiled(ode.rhs(), inputs)
    sol = solve_ivp(lambda t, y: [f([*y, t]) for f in fs], t_span, y0, rtol=1e-11, atol=1e-12)
    assert sol.success
    return sol.y[:, -1]


# ---- the ODE record -------------------------------------------------------------------------------


def test_ode_text_form_and_accessors(syms):
    p, t, x, v = syms
    one = p.integer(1)
    base = ODE([x, v], [v, x], t)
    ode = base.with_ic(x, one)
    assert repr(ode) == "ODE(\n  dx/dt = v\n  dv/dt = x\n  x(0) = 1\n)" == str(ode)
    assert repr(base) == "ODE(\n  dx/dt = v\n  dv/dt = x\n)"  # with_ic copies
    assert ode.order() == 2 and ode.state_vars() == [x, v] and ode.rhs() == [v, x]
    assert [str(d) for d in ode.derivatives()] == ["dx/dt", "dv/dt"]
    twice = ODE.new([x], [v], t).with_ic(v, one).with_ic(v, p.integer(2))
    assert repr(twice).endswith("  v(0) = 1\n  v(0) = 2\n)")
    empty = ODE([], [], t)
    assert repr(empty) == "ODE(\n\n)" and empty.order() == 0 and empty.is_autonomous()


def test_ode_errors(syms):
    p, t, x, v = syms
    with pytest.raises(OdeError) as e:
        ODE([x], [x, v], t)
    assert e.value.code == "E-ODE-001"
    assert str(e.value) == ("variable and RHS count mismatch\nRemediation: the number of state variables "
                            "must equal the number of right-hand-side expressions")
    with pytest.raises(TypeError):
        ODE([x], [x], t).with_ic(x, 1)
    other = ExprPool().symbol("x")
    with pytest.raises(PoolError):
        ODE([x, other], [x, x], t)
    with pytest.raises(PoolError):
        ODE([x], [x], t).with_ic(other, x)


@pytest.mark.parametrize("make, autonomous", [
    (lambda t, x: -x, True),
    (lambda t, x: t * x, False),
    (lambda t, x: t, False),
    (lambda t, x: corvenna.sin(t) + x, False),
])
def test_is_autonomous(syms, make, autonomous):
    _, t, x, _ = syms
    assert ODE([x], [make(t, x)], t).is_autonomous() is autonomous


def test_shared_subexpressions_are_walked_once(syms):
    # 64 squarings share every node: a walk that followed paths would take 2^64 steps.
    _, t, x, _ = syms
    e = x
    for _ in range(64):
        e = e * e
    assert ODE([x], [e], t).is_autonomous() and not ODE([x], [e * t], t).is_autonomous()


def test_simplify_rhs_changes_only_the_right_hand_sides(syms):
    p, t, x, v = syms
    ode = ODE([x], [x + x], t).with_ic(x, v)
    s = ode.simplify_rhs()
    assert s.rhs() == [corvenna.simplify(x + x).value] and s.rhs() != ode.rhs()
    assert s.derivatives() == ode.derivatives() and repr(s).endswith("  x(0) = v\n)")


def test_lower_to_first_order(syms):
    p, t, x, y = syms
    rhs = -x
    ode = lower_to_first_order(x, rhs, 3, t)
    assert [str(s) for s in ode.state_vars()] == ["x", "x_1", "x_2"] and ode.state_vars()[0] == x
    assert [str(d) for d in ode.derivatives()] == ["dx/dt", "dx_1/dt", "dx_2/dt"]
    assert ode.rhs()[:2] == ode.state_vars()[1:] and ode.rhs()[2] == rhs
    assert lower_to_first_order(x, rhs, 1, t).state_vars() == [x]
    assert [str(s) for s in lower_to_first_order(x + y, rhs, 2, t).state_vars()] == ["x", "x_1"]
    with pytest.raises(OdeError) as e:
        lower_to_first_order(x, rhs, 0, t)
    assert e.value.code == "E-ODE-002"
    with pytest.raises(OverflowError):
        lower_to_first_order(x, rhs, -1, t)


def test_lowering_order_is_bounded(syms):
    # Each order is one new symbol: a huge order is refused before anything is interned.
    p, t, x, _ = syms
    with pytest.raises(ValueError, match="ODE lowering order 10001 exceeds the limit of 10000"):
        lower_to_first_order(x, x, 10001, t)
    with pytest.raises(ValueError, match="exceeds the limit"):
        lower_to_first_order(x, x, 2**64 - 1, t)


# ---- sensitivity and adjoint ----------------------------------------------------------------------


def test_sensitivity_system_shape(syms):
    p, t, x, v = syms
    a = p.symbol("a")
    s = sensitivity_system(ODE([x], [-a * x], t), [a])
    assert repr(s) == "SensitivitySystem(dim=1, n_params=1)" and (s.original_dim, s.n_params) == (1, 1)
    ext = s.extended_ode
    assert [str(e) for e in ext.state_vars()] == ["x", "dS_x_a"]
    assert [str(e) for e in ext.derivatives()] == ["dx/dt", "ddS_x_a/dt"]
    assert ext.rhs()[1] == corvenna.simplify(-a * ext.state_vars()[1] - x).value
    none = sensitivity_system(ODE([x, v], [v, -x], t), [])
    assert none.n_params == 0 and none.extended_ode.rhs() == [v, -x]
    b, c = p.symbol("b"), p.symbol("c")
    s23 = sensitivity_system(ODE([x, v], [b * v, c * x + a], t), [a, b, c])
    assert repr(s23) == "SensitivitySystem(dim=2, n_params=3)" and s23.extended_ode.order() == 8
    assert str(sensitivity_system(ODE([x + v], [a], t), [a]).extended_ode.state_vars()[1]) == "dS_y0_a"


def test_adjoint_system_shape(syms):
    p, t, x, v = syms
    a, one = p.symbol("a"), p.integer(1)
    adj = adjoint_system(ODE([x], [-a * x], t), [one])
    assert [str(e) for e in adj.state_vars()] == ["lambda_x"]
    assert adj.rhs() == [corvenna.simplify(-(-a) * adj.state_vars()[0]).value]
    assert repr(adj).endswith("  lambda_x(0) = 1\n)")
    assert repr(adjoint_system(ODE([x, v], [v, x], t), [])).count("(0)") == 0
    assert repr(adjoint_system(ODE([x], [x], t), [one, one, one])).count("(0)") == 1


def test_a_state_or_parameter_that_is_no_symbol(syms):
    # ∂f/∂(a·b) of f = a·b·x is no node-by-node derivative (the product is one node a·b·x):
    # refused, never the 0 that differentiating by a non-symbol gives.
    p, t, x, y = syms
    a, b, c, d = (p.symbol(n) for n in "abcd")
    refused = [
        lambda: sensitivity_system(ODE([x, y], [a * b * x, b * y], t), [a * b]),
        lambda: sensitivity_system(ODE([x, y], [a * x, b * y], t), [a, a + b]),
        lambda: sensitivity_system(ODE([x * y], [a * x], t), [a]),
        lambda: adjoint_system(ODE([x * y, y], [a * x, b * y], t), [p.integer(1)]),
        lambda: adjoint_system(ODE([corvenna.sin(x)], [x], t), [p.integer(1)]),
    ]
    for build in refused:
        with pytest.raises(OdeError) as e:
            build()
        assert e.value.code == "E-ODE-003" and "which is not a symbol" in str(e.value)
    # A node none of whose symbols the right-hand sides involve has the derivative 0 indeed.
    s = sensitivity_system(ODE([x], [-a * x], t), [c * d])
    assert s.extended_ode.rhs()[1] == corvenna.simplify(-a * s.extended_ode.state_vars()[1]).value


def test_non_differentiable_rhs_is_a_diff_error(syms):
    p, t, x, _ = syms
    a = p.symbol("a")
    ode = ODE([x], [p.func("mystery", [x])], t)
    for build in (lambda: sensitivity_system(ode, [a]), lambda: adjoint_system(ode, [x])):
        with pytest.raises(OdeError) as e:
            build()
        assert e.value.code == "E-ODE-003" and str(e.value).startswith("differentiation error: ")


def test_sensitivities_match_central_differences(syms):
    # x' = -a·x² + b·v, v' = -x + a: S = ∂(x, v)/∂(a, b) at T from the extended system.
    p, t, x, v = syms
    a, b = p.symbol("a"), p.symbol("b")
    ode = ODE([x, v], [-a * x * x + b * v, -x + a], t)
    ext = sensitivity_system(ode, [a, b]).extended_ode
    params = {"a": 0.7, "b": 1.3}
    y0, T = [1.0, 0.5], 2.0

    def run(pa, pb, system, start):
        bound = [corvenna.subs(f, {a: p.float(pa), b: p.float(pb)}) for f in system.rhs()]
        return integrate(ODE(system.state_vars(), bound, t), [*system.state_vars(), t], start, (0, T))

    got = run(params["a"], params["b"], ext, y0 + [0.0] * 4)
    h = 1e-5
    for i, (da, db) in enumerate([(h, 0), (0, h)]):
        plus = run(params["a"] + da, params["b"] + db, ode, y0)
        minus = run(params["a"] - da, params["b"] - db, ode, y0)
        central = (plus - minus) / (2 * h)
        assert got[2 + 2 * i: 4 + 2 * i] == pytest.approx(central, rel=1e-5, abs=1e-7)


def test_adjoint_integrated_backward_gives_the_initial_state_gradient(syms):
    # λ(T) = g, λ' = -Jᵀλ integrated from T to 0 alongside the state: λ(0) = ∂(g·x(T))/∂x(0).
    p, t, x, v = syms
    ode = ODE([x, v], [v, -x - x * x * x / p.integer(5)], t)
    g = [p.integer(1), p.integer(2)]
    adj = adjoint_system(ode, g)
    T, x0 = 1.5, [0.8, -0.3]
    xT = integrate(ode, [x, v, t], x0, (0, T))
    both = ODE([x, v, *adj.state_vars()], [*ode.rhs(), *adj.rhs()], t)
    back = integrate(both, [x, v, *adj.state_vars(), t], [*xT, 1.0, 2.0], (T, 0))
    assert back[:2] == pytest.approx(x0, abs=1e-8)
    h = 1e-6
    for k in range(2):
        plus, minus = list(x0), list(x0)
        plus[k] += h
        minus[k] -= h
        fp, fm = (integrate(ode, [x, v, t], s, (0, T)) for s in (plus, minus))
        central = ((fp[0] - fm[0]) + 2 * (fp[1] - fm[1])) / (2 * h)
        assert back[2 + k] == pytest.approx(central, rel=1e-6)


def test_functions_refuse_a_foreign_pool(syms):
    p, t, x, _ = syms
    other = ExprPool().symbol("a")
    ode = ODE([x], [x], t)
    with pytest.raises(PoolError):
        sensitivity_system(ode, [other])
    with pytest.raises(PoolError):
        adjoint_system(ode, [other])
    with pytest.raises(PoolError):
        lower_to_first_order(x, other, 2, t)
    with pytest.raises(PoolError):
        series_solve(x, p.integer(1), other, p.integer(1), p.integer(0), 4)


# ---- series solutions -----------------------------------------------------------------------------
#
# The residual check: y = Σ c·u^(e+n) + C·ln(u)·Σ b·u^(σ+n), substituted into p·y'' + q·y' + r·y with
# polynomial p, q, r (ascending coefficient lists), must leave only terms u^k with
# k ≥ order + e − 2, with and without ln(u).


def residual_terms(pc, qc, rc, sol):
    terms = {}  # (power, ln power) -> coefficient

    def add(key, c):
        if c:
            terms[key] = terms.get(key, 0) + c

    def apply(series):
        # series: {(power, k): c} for u^power·ln(u)^k, k ∈ {0, 1}
        def d(s):
            out = {}
            for (e, k), c in s.items():
                out[(e - 1, k)] = out.get((e - 1, k), 0) + e * c
                if k:
                    out[(e - 1, 0)] = out.get((e - 1, 0), 0) + c
            return out

        d1 = d(series)
        d2 = d(d1)
        for poly, s in ((pc, d2), (qc, d1), (rc, series)):
            for i, a in enumerate(poly):
                for (e, k), c in s.items():
                    add((e + i, k), Fraction(a) * c)

    y = {(Fraction(sol["exponent"]) + n, 0): Fraction(c) for n, c in enumerate(sol["coeffs"]) if c}
    if sol["log_coeff"] is not None:
        # The log part's series is the first solution's: passed in by the caller.
        first, sigma = sol["log_series"]
        for n, c in enumerate(first):
            if c:
                y[(sigma + n, 1)] = y.get((sigma + n, 1), 0) + Fraction(sol["log_coeff"]) * c
    apply(y)
    return {k: c for k, c in terms.items() if c}


def assert_residual_below_order(pc, qc, rc, result):
    sols = result["solutions"]
    for s in sols:
        if s["log_coeff"] is not None:
            s = dict(s, log_series=(sols[0]["coeffs"], Fraction(sols[0]["exponent"])))
        low = Fraction(s["exponent"]) + result["order"] - 2
        bad = {k: c for k, c in residual_terms(pc, qc, rc, s).items() if k[0] < low}
        assert not bad, (s, bad)


def poly_expr(p, x, coeffs):
    e = p.integer(0)
    for i, c in enumerate(coeffs):
        if c:
            e = e + p.integer(c) * x ** i if i else e + p.integer(c)
    return e


SERIES_CASES = [
    # p, q, r (ascending), kind, [(exponent, coeffs, log_coeff)]
    ([1], [], [1], "ordinary",
     [(0, [1, 0, Fraction(-1, 2), 0], None), (0, [0, 1, 0, Fraction(-1, 6)], None)]),
    ([0, 0, 1], [0, 1], [0, 0, 1], "regular_singular",  # Bessel, order 0
     [(0, [1, 0, Fraction(-1, 4), 0], None), (0, [0, 0, Fraction(1, 4), 0], 1)]),
    ([0, 0, 1], [0, 1], [-1, 0, 1], "regular_singular",  # Bessel, order 1
     [(1, [1, 0, Fraction(-1, 8), 0], None), (-1, [1, 0, 0, 0], Fraction(-1, 2))]),
    ([0, 0, 1], [], [-2], "regular_singular",  # roots 2 and -1, no logarithm
     [(2, [1, 0, 0, 0], None), (-1, [1, 0, 0, 0], None)]),
    ([0, 0, 4], [], [1], "regular_singular",  # double root 1/2: x^(1/2), x^(1/2)·ln(x)
     [(Fraction(1, 2), [1, 0, 0, 0], None), (Fraction(1, 2), [0, 0, 0, 0], 1)]),
]


@pytest.mark.parametrize("pc, qc, rc, kind, expected", SERIES_CASES)
def test_series_solutions(pool, pc, qc, rc, kind, expected):
    x = pool.symbol("x")
    r = series_solve(x, poly_expr(pool, x, pc), poly_expr(pool, x, qc), poly_expr(pool, x, rc),
                     pool.integer(0), 4)
    assert list(r) == ["kind", "order", "x0", "solutions"] and r["kind"] == kind and r["order"] == 4
    got = [(s["exponent"], s["coeffs"], s["log_coeff"]) for s in r["solutions"]]
    assert got == expected
    for s in r["solutions"]:
        assert list(s) == ["exponent", "coeffs", "log_coeff", "expr"]
        assert type(s["exponent"]) is (int if Fraction(s["exponent"]).denominator == 1 else Fraction)
        assert "O(x^4)" in str(s["expr"]) and ("ln(x)" in str(s["expr"])) == (s["log_coeff"] is not None)
    assert_residual_below_order(pc, qc, rc, r)


def test_series_small_orders_and_shifted_point(pool):
    x, one, zero = pool.symbol("x"), pool.integer(1), pool.integer(0)
    for order in (0, 1, 2):
        r = series_solve(x, one, zero, one, zero, order)
        assert r["order"] == 2 and [s["coeffs"] for s in r["solutions"]] == [[1, 0], [0, 1]]
    # An empty truncated sum still carries its order term.
    assert str(series_solve(x, one, zero, one, zero, 1)["solutions"][1]["expr"]) == "(1 * (0 + O(x^1)))"
    # About x0 = 1 the series is in x - 1: x·y'' + y at 1 is ordinary.
    r = series_solve(x, x, zero, one, one, 3)
    assert r["kind"] == "ordinary" and r["x0"] == one
    assert "O((x + (1 * -1))^3)" in str(r["solutions"][0]["expr"])
    assert r["solutions"][0]["coeffs"] == [1, 0, Fraction(-1, 2)]


@pytest.mark.parametrize("p, q, r, message", [
    (lambda x, P: P.integer(0), lambda x, P: P.integer(0), lambda x, P: P.integer(1),
     "series_solve: leading coefficient p(x) is identically zero"),
    (lambda x, P: x ** 3, lambda x, P: P.integer(0), lambda x, P: P.integer(1),
     "series_solve: irregular singular point (no Frobenius series)"),
    (lambda x, P: x ** 2, lambda x, P: P.integer(0), lambda x, P: P.integer(-1),
     "series_solve: irrational indicial roots are not handled"),
    (lambda x, P: x ** 2, lambda x, P: x, lambda x, P: P.integer(1),
     "series_solve: irrational indicial roots are not handled"),
    (lambda x, P: P.integer(1), lambda x, P: P.integer(0), lambda x, P: P.integer(1) / x,
     "series_solve: not analytic at x\u2080: "),
])
def test_series_errors(pool, p, q, r, message):
    x = pool.symbol("x")
    with pytest.raises(ValueError) as e:
        series_solve(x, p(x, pool), q(x, pool), r(x, pool), pool.integer(0), 4)
    assert str(e.value).startswith(message) and type(e.value) is ValueError


def test_series_variable_is_not_a_symbol_of_the_input(pool):
    # A parameter named like the internal series variable stays a parameter: the coefficient is
    # not rational, instead of being read as the expansion variable.
    x, one, zero = pool.symbol("x"), pool.integer(1), pool.integer(0)
    clash = pool.symbol("\u00b7t_series\u00b7")
    with pytest.raises(ValueError, match="not analytic"):
        series_solve(x, one, zero, clash, zero, 4)
    r = series_solve(clash, one, zero, one, zero, 4)  # as the variable itself it is fine
    assert r["solutions"][0]["coeffs"] == [1, 0, Fraction(-1, 2), 0]


def test_series_order_is_bounded(pool):
    x, one, zero = pool.symbol("x"), pool.integer(1), pool.integer(0)
    # Every accepted order is computed, at an ordinary and at a regular singular point; past the
    # limit the refusal names the order asked for, and no expansion is blamed.
    r = series_solve(x, one, zero, zero, zero, 1992)  # y'' = 0
    assert r["order"] == 1992 and [s["coeffs"][:3] for s in r["solutions"]] == [[1, 0, 0], [0, 1, 0]]
    r = series_solve(x, x, one, zero, zero, 1992)  # x·y'' + y' = 0: y = 1, ln x
    assert r["kind"] == "regular_singular" and r["solutions"][0]["coeffs"][:2] == [1, 0]
    for order in (1993, 2000, 2001):
        with pytest.raises(ValueError) as e:
            series_solve(x, one, zero, one, zero, order)
        assert str(e.value) == f"series_solve: order {order} exceeds the limit of 1992"
    with pytest.raises(OverflowError):
        series_solve(x, one, zero, one, zero, -1)


def test_series_matches_numeric_integration(pool):
    # y'' + x·y' + y = 0, y(0) = 1, y'(0) = 0 (y = exp(-x²/2)): order 20 at x = 0.5.
    x, one, zero = pool.symbol("x"), pool.integer(1), pool.integer(0)
    r = series_solve(x, one, x, one, zero, 20)
    c = r["solutions"][0]["coeffs"]
    value = sum(float(a) * 0.5 ** n for n, a in enumerate(c))
    sol = solve_ivp(lambda s, y: [y[1], -s * y[1] - y[0]], (0, 0.5), [1.0, 0.0], rtol=1e-12, atol=1e-14)
    assert value == pytest.approx(sol.y[0, -1], rel=1e-10)


small = st.integers(-3, 3)


@settings(max_examples=40, deadline=None)
@given(pc=st.lists(small, min_size=1, max_size=3).filter(lambda l: l[0] != 0),
       qc=st.lists(small, max_size=3), rc=st.lists(small, max_size=3), order=st.integers(2, 7))
def test_ordinary_point_series_satisfy_the_equation(pc, qc, rc, order):
    p = ExprPool()
    x = p.symbol("x")
    r = series_solve(x, poly_expr(p, x, pc), poly_expr(p, x, qc), poly_expr(p, x, rc), p.integer(0), order)
    assert r["kind"] == "ordinary" and len(r["solutions"]) == 2
    assert_residual_below_order(pc, qc, rc, r)


@settings(max_examples=40, deadline=None)
@given(r1=st.integers(-2, 3), r2=st.integers(-2, 3), half=st.booleans(),
       q1=small, r_1=small, r_2=small, order=st.integers(2, 6))
def test_frobenius_series_satisfy_the_equation(r1, r2, half, q1, r_1, r_2, order):
    # x²y'' + x(q0 + q1·x)y' + (r0 + r_1·x + r_2·x²)y with indicial roots r1 and r2 (or r2 + 1/2):
    # equal, integer-spaced (logarithmic or not) and non-integer-spaced roots all occur.
    rho1, rho2 = Fraction(r1), Fraction(r2) + (Fraction(1, 2) if half else 0)
    q0, r0 = 1 - rho1 - rho2, rho1 * rho2
    if q0.denominator != 1 or r0.denominator != 1:
        q0, r0 = q0 * 2, r0 * 2
        pc = [0, 0, 2]
    else:
        pc = [0, 0, 1]
    qc, rc = [0, int(q0), q1], [int(r0), r_1, r_2]
    p = ExprPool()
    x = p.symbol("x")
    res = series_solve(x, poly_expr(p, x, pc), poly_expr(p, x, qc), poly_expr(p, x, rc), p.integer(0), order)
    assert res["kind"] == "regular_singular" and len(res["solutions"]) == 2
    assert res["solutions"][0]["exponent"] == max(rho1, rho2)
    assert_residual_below_order(pc, qc, rc, res)
