"""dsolve from Python: every method, the refusals, and each answer checked twice: substituted
back into its equation (residual 0, or tiny against the size of its terms), and against scipy's
solve_ivp started on the answer's own values."""

import math
from fractions import Fraction

import pytest
from hypothesis import HealthCheck, given, settings, strategies as st

import corvenna as c

solve_ivp = pytest.importorskip("scipy.integrate").solve_ivp

VALUES = (1.3, 0.7, -0.4)  # constants C1, C2, C3 for the numeric checks


def derivs_of(sol, x, n):
    out, h = [], sol
    for _ in range(n):
        h = c.diff(h, x).value
        out.append(h)
    return out


def bindings(answer, x, xv):
    b = {k: VALUES[i % len(VALUES)] for i, k in enumerate(answer["constants"])}
    b[x] = xv
    return b


def check_residual(eq, x, y, derivs, answer, points=(0.3, 0.55, 0.9)):
    """The answer substituted into eq leaves 0, or a float residual tiny next to its terms."""
    sol = answer["y_of_x"]
    hs = derivs_of(sol, x, len(derivs))
    r = c.simplify(c.subs(eq, {y: sol, **dict(zip(derivs, hs))})).value
    if r == x - x:
        return
    for xv in points:
        b = bindings(answer, x, xv)
        size = 1.0 + abs(c.eval_expr(sol, b)) + sum(abs(c.eval_expr(h, b)) for h in hs)
        assert abs(c.eval_expr(r, b)) <= 1e-9 * size, (str(r), xv)


def check_ivp(x, answer, order, rhs, x0=0.3, x1=0.9):
    """solve_ivp of y^(n) = rhs(x, y, y', …) from the answer's values at x0 lands on it at x1."""
    hs = [answer["y_of_x"]] + derivs_of(answer["y_of_x"], x, order - 1)
    start = [c.eval_expr(h, bindings(answer, x, x0)) for h in hs]

    def f(t, u):
        return list(u[1:]) + [rhs(t, *u)]

    out = solve_ivp(f, (x0, x1), start, rtol=1e-10, atol=1e-12)
    assert out.success
    want = c.eval_expr(answer["y_of_x"], bindings(answer, x, x1))
    assert out.y[0, -1] == pytest.approx(want, rel=1e-6, abs=1e-8)


@pytest.fixture
def sym(pool):
    x, y = pool.symbol("x"), pool.symbol("y")
    return pool, x, y, pool.symbol("y'"), pool.symbol("y''"), pool.symbol("y'''")


def num(pool, v):
    return pool.integer(v)


# --- first order --------------------------------------------------------------------------------


def test_first_order_methods(sym):
    p, x, y, yp, _, _ = sym
    two, four = num(p, 2), num(p, 4)
    cases = [
        # equation, method, explicit y' = rhs(x, y), known closed form (or None)
        (y - x * yp - yp ** 2, "clairaut", None, lambda C, xv: C * xv + C * C),
        (yp - y, "separable", lambda t, u: u, None),
        (yp + y - x, "linear", lambda t, u: t - u, None),
        (yp - y - x * y ** 2, "bernoulli", lambda t, u: u + t * u * u, None),
        (y + (x + two * y) * yp, "exact", lambda t, u: -u / (t + 2 * u),
         lambda C, xv: (-xv + math.sqrt(xv * xv + 4 * C)) / 2),
        (yp - (y ** 2 + four * x * y + two * x ** 2) / x ** 2, "homogeneous",
         lambda t, u: (u * u + 4 * t * u + 2 * t * t) / (t * t), None),
        (yp - (y ** 2 - two * x * y + x ** 2 + num(p, 1)), "riccati",
         lambda t, u: u * u - 2 * t * u + t * t + 1, lambda C, xv: xv + 1 / (C - xv)),
    ]
    for eq, method, rhs, closed in cases:
        [answer] = c.dsolve(eq, x, y, [yp])
        assert answer["method"] == method, str(eq)
        [C1] = answer["constants"]
        assert str(C1) == "C1"
        check_residual(eq, x, y, [yp], answer)
        if closed is not None:
            for xv in (0.2, 0.5):
                got = c.eval_expr(answer["y_of_x"], {C1: 1.3, x: xv})
                assert got == pytest.approx(closed(1.3, xv), rel=1e-12)
        if rhs is not None:
            check_ivp(x, answer, 1, rhs, x0=0.4, x1=0.6)


def test_first_order_refusals(sym):
    p, x, y, yp, _, _ = sym
    cases = [
        (yp - (y ** 2 - num(p, 2) / x ** 2), "no implemented first-order class matched"),
        (x + y, "equation is not linear in y' (or independent of y')"),
        (x * yp ** 2 + y, "equation is not linear in y' (or independent of y')"),
    ]
    for eq, reason in cases:
        with pytest.raises(ValueError) as err:
            c.dsolve(eq, x, y, [yp])
        assert str(err.value) == "dsolve: unsupported ODE: " + reason
    with pytest.raises(ValueError, match="^dsolve: unsupported ODE: order 0 ODE$"):
        c.dsolve(y, x, y, [])


def test_constant_names_skip_the_equations_symbols(sym):
    p, x, y, yp, _, _ = sym
    C1 = p.symbol("C1")
    [answer] = c.dsolve(yp + y - x + C1 - C1 * num(p, 1), x, y, [yp])
    assert [str(k) for k in answer["constants"]] == ["C2"]


def test_homogeneous_substitution_symbol_of_the_input_is_refused(sym):
    """An equation that itself holds __v_hom must not have it mixed with the substitution."""
    p, x, y, yp, _, _ = sym
    v = p.symbol("__v_hom")
    eq = yp - (y ** 2 + num(p, 4) * x * y + num(p, 2) * x ** 2) / x ** 2 + v - v * num(p, 1)
    try:
        [answer] = c.dsolve(eq, x, y, [yp])
    except ValueError:
        return
    assert answer["method"] != "homogeneous"


# --- higher order ---------------------------------------------------------------------------------


def test_constant_coefficient_bases(sym):
    p, x, y, yp, ypp, yppp = sym
    n = lambda v: num(p, v)  # noqa: E731
    cases = [
        (ypp + n(3) * yp + n(2) * y, [yp, ypp], lambda t, u, v: -3 * v - 2 * u),
        (ypp - n(2) * yp + y, [yp, ypp], lambda t, u, v: 2 * v - u),
        (ypp + n(4) * y, [yp, ypp], lambda t, u, v: -4 * u),
        (yppp - y, [yp, ypp, yppp], lambda t, u, v, w: u),
        (ypp + y - x, [yp, ypp], lambda t, u, v: t - u),
        (ypp - n(3) * yp + n(2) * y - c.exp(x), [yp, ypp],
         lambda t, u, v: math.exp(t) + 3 * v - 2 * u),
        (ypp + y - c.sin(x), [yp, ypp], lambda t, u, v: math.sin(t) - u),
        (ypp + y - n(2) * x ** 2 - n(1), [yp, ypp], lambda t, u, v: 2 * t * t + 1 - u),
    ]
    for eq, ds, rhs in cases:
        [answer] = c.dsolve(eq, x, y, ds)
        assert answer["method"] == "constant_coefficient", str(eq)
        assert len(answer["constants"]) == len(ds)
        check_residual(eq, x, y, ds, answer)
        check_ivp(x, answer, len(ds), rhs)
    [a] = c.dsolve(ypp + n(3) * yp + n(2) * y, x, y, [yp, ypp])
    C1, C2 = a["constants"]
    assert a["y_of_x"] == c.simplify_expanded(C1 * c.exp(-x) + C2 * c.exp(n(-2) * x)).value
    [s] = c.dsolve(ypp + y - c.sin(x), x, y, [yp, ypp])
    yp0 = c.simplify_expanded(c.subs(s["y_of_x"], {k: p.integer(0) for k in s["constants"]})).value
    assert yp0 == c.simplify_expanded(-x * c.cos(x) / n(2)).value


def test_euler_cauchy(sym):
    p, x, y, yp, ypp, _ = sym
    eq = x ** 2 * ypp + x * yp - y
    [answer] = c.dsolve(eq, x, y, [yp, ypp])
    assert answer["method"] == "euler_cauchy"
    check_residual(eq, x, y, [yp, ypp], answer)
    check_ivp(x, answer, 2, lambda t, u, v: (u - t * v) / (t * t))
    neither = "second-order equation is neither constant-coefficient nor Euler–Cauchy"
    for bad in (eq - x, x * ypp + y):
        with pytest.raises(ValueError) as err:
            c.dsolve(bad, x, y, [yp, ypp])
        assert str(err.value) == "dsolve: unsupported ODE: " + neither


def test_higher_order_refusals(sym):
    p, x, y, yp, ypp, yppp = sym
    k = p.symbol("k")
    cases = [
        (yppp - num(p, 2) * y, [yp, ypp, yppp],
         "characteristic polynomial has an irreducible factor of degree ≥ 3"),
        # The same equation at a tiny scale: relative tests refuse it just the same.
        (yppp / num(p, 10 ** 7) - num(p, 2) * y / num(p, 10 ** 7), [yp, ypp, yppp],
         "characteristic polynomial has an irreducible factor of degree ≥ 3"),
        (ypp + y - k * c.sin(x), [yp, ypp], "rhs evaluation failed"),
        (ypp + num(p, 2) * k * y, [yp, ypp], "non-numeric constant coefficient"),
        (ypp * y + y, [yp, ypp], "equation is not linear in y and its derivatives"),
    ]
    for eq, ds, reason in cases:
        with pytest.raises(ValueError) as err:
            c.dsolve(eq, x, y, ds)
        assert str(err.value) == "dsolve: unsupported ODE: " + reason, str(eq)


def test_huge_polynomial_right_side_is_refused_quickly(sym):
    """The ansatz degree is capped: x^1000000 does not ask for a 10^12-entry matrix."""
    p, x, y, yp, ypp, _ = sym
    with pytest.raises(ValueError, match="^dsolve: "):
        c.dsolve(ypp + y - x ** 1000000, x, y, [yp, ypp])


# --- random equations of each class ----------------------------------------------------------------

small = st.integers(-4, 4)


@settings(max_examples=15, deadline=None, suppress_health_check=[HealthCheck.function_scoped_fixture])
@given(r1=small, r2=small, f=st.integers(-3, 3))
def test_random_constant_coefficient(sym, r1, r2, f):
    p, x, y, yp, ypp, _ = sym
    b, k = -(r1 + r2), r1 * r2  # (D - r1)(D - r2) y = f
    eq = ypp + num(p, b) * yp + num(p, k) * y - num(p, f)
    [answer] = c.dsolve(eq, x, y, [yp, ypp])
    check_residual(eq, x, y, [yp, ypp], answer)
    check_ivp(x, answer, 2, lambda t, u, v: f - b * v - k * u)


@settings(max_examples=15, deadline=None, suppress_health_check=[HealthCheck.function_scoped_fixture])
@given(a=st.integers(1, 4), b=st.integers(-3, 3).filter(bool))
def test_random_linear_first_order(sym, a, b):
    p, x, y, yp, _, _ = sym
    eq = yp + num(p, a) * y - num(p, b) * x
    [answer] = c.dsolve(eq, x, y, [yp])
    assert answer["method"] == "linear"
    check_residual(eq, x, y, [yp], answer)
    check_ivp(x, answer, 1, lambda t, u: b * t - a * u)


@settings(max_examples=10, deadline=None, suppress_health_check=[HealthCheck.function_scoped_fixture])
@given(a=st.integers(1, 3), b=st.integers(1, 3))
def test_random_bernoulli(sym, a, b):
    p, x, y, yp, _, _ = sym
    eq = yp - num(p, a) * y - num(p, b) * x * y ** 2
    [answer] = c.dsolve(eq, x, y, [yp])
    assert answer["method"] == "bernoulli"
    check_residual(eq, x, y, [yp], answer)
    check_ivp(x, answer, 1, lambda t, u: a * u + b * t * u * u, x0=0.3, x1=0.4)


# --- exact answers to exact equations -------------------------------------------------------------

import random

import mpmath

MP_FUNCS = {"exp": mpmath.exp, "sin": mpmath.sin, "cos": mpmath.cos, "log": mpmath.log,
            "sqrt": mpmath.sqrt, "sinh": mpmath.sinh, "cosh": mpmath.cosh}


def holds_float(e):
    stack = [e]
    while stack:
        node = stack.pop().node()
        if node[0] == "float":
            return True
        if node[0] in ("add", "mul"):
            stack += list(node[1])
        elif node[0] == "pow":
            stack += [node[1], node[2]]
        elif node[0] == "func":
            stack += list(node[2])
    return False


def to_mpmath(e, env):
    """An expression evaluated by mpmath at the current precision (an evaluator of our own nodes,
    independent of the library's numerics)."""
    node = e.node()
    tag = node[0]
    if tag == "integer":
        return mpmath.mpf(int(node[1]))
    if tag == "rational":
        return mpmath.mpf(int(node[1])) / int(node[2])
    if tag == "float":
        return mpmath.mpf(node[1])
    if tag == "symbol":
        return env[str(e)]
    if tag == "add":
        return mpmath.fsum(to_mpmath(k, env) for k in node[1])
    if tag == "mul":
        out = mpmath.mpf(1)
        for k in node[1]:
            out *= to_mpmath(k, env)
        return out
    if tag == "pow":
        return to_mpmath(node[1], env) ** to_mpmath(node[2], env)
    if tag == "func":
        return MP_FUNCS[node[1]](*[to_mpmath(a, env) for a in node[2]])
    raise AssertionError(f"unexpected node {node}")


def random_roots(rng):
    """Characteristic roots with rational or quadratic-radical values: (polynomial factors)."""
    factors = []
    for _ in range(rng.randint(1, 2)):
        kind = rng.choice(["rational", "real_quadratic", "complex_quadratic"])
        if kind == "rational":
            factors.append([-rng.randint(-3, 3), 1])              # t - r
        elif kind == "real_quadratic":
            factors.append([-rng.choice([2, 3, 5, 6]), 0, 1])     # t^2 - d
        else:
            factors.append([rng.randint(1, 5), rng.randint(-2, 2), 1])  # t^2 + b t + c, b^2 < 4c
            if factors[-1][1] ** 2 >= 4 * factors[-1][0]:
                factors[-1] = [factors[-1][0] + 4, factors[-1][1], 1]
    poly = [1]
    for f in factors:
        out = [0] * (len(poly) + len(f) - 1)
        for i, a in enumerate(poly):
            for j, b in enumerate(f):
                out[i + j] += a * b
        poly = out
    return poly


def test_constant_coefficient_answers_are_exact_and_satisfy_the_equation(sym):
    p, x, y, yp, ypp, yppp = sym
    rng = random.Random(7)
    ds_all = [yp, ypp, yppp, p.symbol("y''''")]
    rhs_choices = [None, lambda: x, lambda: c.exp(num(p, 3) * x), lambda: c.cos(num(p, 2) * x),
                   lambda: x * c.sin(x)]
    answered = 0
    for _ in range(25):
        poly = random_roots(rng)
        order = len(poly) - 1
        if order > 4:
            continue
        ds = ds_all[:order]
        unknowns = [y] + ds
        lhs = num(p, poly[0]) * y
        for k in range(1, order + 1):
            if poly[k]:
                lhs = lhs + num(p, poly[k]) * unknowns[k]
        make = rng.choice(rhs_choices)
        f = make() if make else None
        eq = lhs - f if f is not None else lhs
        try:
            [answer] = c.dsolve(eq, x, y, ds)
        except ValueError as err:
            # Only a right-hand side may be out of reach (refused, never answered inexactly);
            # the homogeneous part never is.
            assert f is not None, (str(eq), str(err))
            continue
        answered += 1
        sol = answer["y_of_x"]
        assert not holds_float(sol), str(sol)
        env = {str(k): mpmath.mpf(VALUES[i % 3]) for i, k in enumerate(answer["constants"])}
        with mpmath.workdps(40):
            def y_of(t):
                return to_mpmath(sol, {**env, str(x): t})
            for t0 in (mpmath.mpf("0.3"), mpmath.mpf("0.8")):
                derivs = [mpmath.diff(y_of, t0, k) for k in range(order + 1)]
                residual = sum(poly[k] * derivs[k] for k in range(order + 1))
                if f is not None:
                    residual -= to_mpmath(f, {str(x): t0})
                scale = 1 + sum(abs(d) for d in derivs)
                assert abs(residual) < mpmath.mpf(10) ** -20 * scale, (str(eq), str(sol))
    assert answered >= 20


@pytest.mark.parametrize("eq_of, exact", [
    (lambda p, x, y, yp, ypp: ypp - num(p, 2) * y, "sqrt(2)"),
    (lambda p, x, y, yp, ypp: ypp + num(p, 4) * y - x * c.cos(num(p, 2) * x), "1/16"),
    (lambda p, x, y, yp, ypp: x ** 2 * ypp + x * yp - num(p, 2) * y, "sqrt(2)"),
])
def test_reported_float_answers_are_exact(sym, eq_of, exact):
    p, x, y, yp, ypp, _ = sym
    [answer] = c.dsolve(eq_of(p, x, y, yp, ypp), x, y, [yp, ypp])
    assert not holds_float(answer["y_of_x"]) and exact in str(answer["y_of_x"])


# --- independence of the constant-coefficient bases ------------------------------------------------


@pytest.mark.parametrize("poly", [
    [1, 0, 1],          # ±i
    [4, 0, 1],          # ±2i
    [5, 2, 1],          # −1 ± 2i
    [1, 0, 2, 0, 1],    # ±i twice
    [1, 2, 1],          # −1 twice
    [2, -3, 1],         # 1, 2
    [-1, 0, 0, 1],      # order 3: 1 and a complex pair
    [0, 1, 0, 1],       # order 3: 0, ±i
])
@pytest.mark.parametrize("as_float", [False, True])
def test_constant_coefficient_basis_is_independent(sym, poly, as_float):
    """Each constant's coefficient is a basis function: their Wronskian is not zero."""
    p, x, y, yp, ypp, yppp = sym
    unknowns = [y, yp, ypp, yppp, p.symbol("y''''")]
    order = len(poly) - 1
    eq = None
    for k, a in enumerate(poly):
        if a:
            t = (float(a) if as_float else num(p, a)) * unknowns[k]
            eq = t if eq is None else eq + t
    [answer] = c.dsolve(eq, x, y, unknowns[1:order + 1])
    ks = answer["constants"]
    assert len(ks) == order
    zero = {k: p.integer(0) for k in ks}
    basis = [c.simplify(c.subs(answer["y_of_x"], {**zero, k: p.integer(1)})).value for k in ks]
    with mpmath.workdps(40):
        for t0 in (mpmath.mpf("0.2"), mpmath.mpf("0.7"), mpmath.mpf("1.3")):
            cols = [[mpmath.diff(lambda t: to_mpmath(b, {str(x): t}), t0, i) for i in range(order)]
                    for b in basis]
            w = mpmath.det(mpmath.matrix(cols))
            scale = 1
            for col in cols:
                scale *= mpmath.norm(mpmath.matrix(col))
            assert abs(w) > mpmath.mpf(10) ** -12 * scale, ([str(b) for b in basis], t0)


# --- linear first-order equations with symbolic coefficients -----------------------------------------


@pytest.mark.parametrize("make", [
    lambda x, y, yp, s: s["R"] * s["C"] * yp + y - s["V"],           # RC circuit
    lambda x, y, yp, s: s["R"] * s["C"] * yp + y,
    lambda x, y, yp, s: s["R"] * s["C"] * yp + y - s["V"] * s["C"],
    lambda x, y, yp, s: s["L"] * yp + s["R"] * y - s["V"],           # RL circuit
    lambda x, y, yp, s: s["R"] * yp + s["k"] * s["C"] * y - s["V"],
    lambda x, y, yp, s: s["k"] * s["L"] * s["C"] * yp - s["R"] * y - s["V"],
    lambda x, y, yp, s: s["k"] * x * yp + y,                         # coefficients in x
    lambda x, y, yp, s: s["R"] * s["C"] * x * yp + y - s["V"],
    lambda x, y, yp, s: (1 + x ** 2) * yp + 2 * x * y - x,
    lambda x, y, yp, s: s["k"] * yp + y - s["V"],
    lambda x, y, yp, s: yp + y / s["k"] - s["V"] / s["k"],
    lambda x, y, yp, s: 2 * yp + y - 1,
])
def test_linear_first_order_with_symbolic_coefficients(sym, make):
    """The answer substituted back: residual ~0 at several points and parameter values."""
    p, x, y, yp, _, _ = sym
    s = {n: p.symbol(n) for n in ("R", "C", "L", "V", "k")}
    eq = make(x, y, yp, s)
    [answer] = c.dsolve(eq, x, y, [yp])
    sol, [k1] = answer["y_of_x"], answer["constants"]
    with mpmath.workdps(40):
        for params in ({"R": "1.5", "C": "0.4", "L": "2.5", "V": "3", "k": "0.7"},
                       {"R": "0.3", "C": "2.2", "L": "0.9", "V": "-1.25", "k": "1.9"}):
            env = {n: mpmath.mpf(v) for n, v in params.items()}
            env[str(k1)] = mpmath.mpf("1.3")
            for t0 in (mpmath.mpf("0.25"), mpmath.mpf("0.8"), mpmath.mpf("1.6")):
                def y_of(t):
                    return to_mpmath(sol, {**env, str(x): t})
                vals = {**env, str(x): t0, str(y): y_of(t0), str(yp): mpmath.diff(y_of, t0)}
                residual = to_mpmath(eq, vals)
                scale = 1 + abs(vals[str(y)]) + abs(vals[str(yp)])
                assert abs(residual) < mpmath.mpf(10) ** -25 * scale, (str(eq), str(sol), params)


# --- linear equations whose coefficients are quotients of big integers ------------------------------

# Spelled as an unfolded quotient, the way a user writes P.integer(a)/P.integer(b): the linear
# structure must be read off exactly, whatever the numbers.
def quotient(p, f):
    return p.integer(f.numerator) / p.integer(f.denominator)


EPS = Fraction(1, 10 ** 10)
BIG = [Fraction(2 ** 63 + 1, 2 ** 63), Fraction(2 ** 64 + 1, 2 ** 64),
       Fraction(10 ** 20 + 1, 10 ** 20), Fraction(3, 10 ** 20), 1 + EPS * EPS]


def random_big_characteristic(rng, order):
    """Coefficients (ascending) of (t − r)^(order − 2)·(t² + b·t + c) with b, c from BIG or small,
    r rational; for order 1, t + c."""
    if order == 1:
        return [rng.choice(BIG) * rng.choice([1, -1]), Fraction(1)]
    b = rng.choice([Fraction(0), Fraction(-2), Fraction(1), -rng.choice(BIG)])
    cc = rng.choice(BIG) * rng.choice([1, -1]) if b != -2 else 1 + EPS * EPS
    poly = [cc, b, Fraction(1)]
    for _ in range(order - 2):
        r = rng.choice([Fraction(0), Fraction(1), Fraction(-2), rng.choice(BIG)])
        poly = [(poly[i - 1] if i > 0 else 0) - r * (poly[i] if i < len(poly) else 0)
                for i in range(len(poly) + 1)]
    return poly


def test_big_rational_coefficients_are_solved_and_substitute_back(sym):
    p, x, y, yp, ypp, yppp = sym
    rng = random.Random(11)
    unknowns = [y, yp, ypp, yppp]
    cases = [(Fraction(2 ** 63 + 1, 2 ** 63), [Fraction(0), Fraction(1)]),  # y'' + q·y
             (Fraction(2 ** 64 + 1, 2 ** 64), [Fraction(0), Fraction(1)]),
             (Fraction(10 ** 20 + 1, 10 ** 20), [Fraction(0), Fraction(1)]),
             (1 + EPS * EPS, [Fraction(-2), Fraction(1)])]                  # roots 1 ± εi
    polys = [[q] + rest for q, rest in cases]
    polys += [random_big_characteristic(rng, order) for order in (1, 2, 2, 3, 3, 3) for _ in range(3)]
    for poly in polys:
        order = len(poly) - 1
        eq = None
        for k, a in enumerate(poly):
            if a:
                t = unknowns[k] if a == 1 else quotient(p, a) * unknowns[k]
                eq = t if eq is None else eq + t
        [answer] = c.dsolve(eq, x, y, unknowns[1:order + 1])
        sol = answer["y_of_x"]
        assert not holds_float(sol), str(sol)
        with mpmath.workdps(60):
            for seed in range(2):
                crng = random.Random(seed)
                env = {str(k): mpmath.mpf(crng.uniform(-2, 2)) for k in answer["constants"]}

                def y_of(t):
                    return to_mpmath(sol, {**env, str(x): t})
                for t0 in (mpmath.mpf("0.3"), mpmath.mpf("1.1")):
                    derivs = [mpmath.diff(y_of, t0, k) for k in range(order + 1)]
                    residual = mpmath.fsum(mpmath.mpf(a.numerator) / a.denominator * d
                                           for a, d in zip(poly, derivs))
                    scale = 1 + sum(abs(d) for d in derivs)
                    assert abs(residual) < mpmath.mpf(10) ** -30 * scale, ([str(a) for a in poly], str(sol))
