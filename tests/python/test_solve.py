import math
import re
import warnings
from fractions import Fraction

import mpmath
import pytest
from hypothesis import given, settings
from hypothesis import strategies as st

import corvenna as cv


def num(pool, q):
    q = Fraction(q)
    return pool.integer(q.numerator) if q.denominator == 1 else pool.rational(q.numerator, q.denominator)


def floats(sols, vars_):
    return [tuple(s[v] for v in vars_) for s in sols]


# ---- symbolic solving ---------------------------------------------------------------------------


@pytest.mark.parametrize(
    "make, expected",
    [
        (lambda p, x: p.symbol("x") ** 2 - p.integer(2), [["sqrt(2)"], ["(-1 * sqrt(2))"]]),
        (lambda p, x: p.integer(2) * x - p.integer(3), [["3/2"]]),
        (lambda p, x: x**2, [["0"], ["0"]]),
    ],
)
def test_solutions_in_order(pool, make, expected):
    x = pool.symbol("x")
    sols = cv.solve([make(pool, x)], [x])
    assert [[str(s[x])] for s in sols] == expected


def test_numeric_values_are_floats_with_nan_for_what_does_not_evaluate(pool, xy):
    x, _ = xy
    root2 = cv.solve([x**2 - pool.integer(2)], [x], numeric=True)
    assert floats(root2, [x]) == [(math.sqrt(2),), (-math.sqrt(2),)]
    imaginary = cv.solve([x**2 + pool.integer(1)], [x], numeric=True)
    assert len(imaginary) == 2 and all(math.isnan(s[x]) for s in imaginary)


def test_no_solution_and_bases(pool, xy):
    x, y = xy
    assert cv.solve([x - pool.integer(1), x - pool.integer(2)], [x]) == []
    for eqs in ([x * y - pool.integer(1)], [x - pool.integer(1)]):
        basis = cv.solve(eqs, [x, y])
        assert isinstance(basis, cv.GroebnerBasis)
        assert len(basis) == 1


def test_vanishing_leading_coefficient_and_residual_check(pool, xy):
    # At x = 1 the first polynomial in y is 0 * y + 0: a 0/0 root unless it is passed over.
    x, y = xy
    one, two, three = pool.integer(1), pool.integer(2), pool.integer(3)
    sols = cv.solve([x**2 - one, x * y - x - y + one, y**2 - three * y + two], [x, y])
    assert sorted(tuple(str(s[v]) for v in (x, y)) for s in sols) == [
        ("-1", "1"), ("1", "1"), ("1", "2")]
    # keys follow the order of vars
    assert all(list(s) == [x, y] for s in sols)


def test_solver_errors_carry_codes(pool, xy):
    x, _ = xy
    with pytest.raises(cv.SolverError) as e:
        cv.solve([x**3 - pool.integer(1)], [x])
    assert e.value.code == "E-SOLVE-002"
    assert str(e.value).startswith(
        "back-substitution requires solving a degree-3 univariate polynomial "
        "(only degree \u2264 2 is currently supported)")
    with pytest.raises(cv.SolverError) as e:
        cv.solve([cv.sin(x)], [x])
    assert e.value.code == "E-SOLVE-001"


def test_square_roots_in_an_extension(pool, xy):
    # y^2 = 2 sqrt(2) + 3 = (1 + sqrt 2)^2: roots without a nested radical.
    x, y = xy
    eqs = [x**2 - pool.integer(2), y**2 - pool.integer(2) * x - pool.integer(3)]
    assert all("sqrt((" not in str(s[y]) for s in cv.solve(eqs, [y, x]))
    values = sorted(floats(cv.solve(eqs, [y, x], numeric=True), [y, x]))
    r = math.sqrt(2)
    expected = sorted([(1 + r, r), (-1 - r, r), (-1 + r, -r), (1 - r, -r)])
    assert [c for v in values for c in v] == pytest.approx([c for v in expected for c in v])


# ---- argument checks ----------------------------------------------------------------------------


@pytest.mark.parametrize("fn, name", [(cv.solve, "solve"), (cv.solve_numerical, "solve_numerical")])
def test_empty_lists(pool, fn, name):
    x = pool.symbol("x")
    for eqs, vars_ in (([], [x]), ([x], [])):
        with pytest.raises(ValueError, match=f"^{name} requires at least one equation and one variable$"):
            fn(eqs, vars_)
    with pytest.raises(ValueError, match="^solve requires at least one"):
        cv.solve([], [x], method="nope")


@pytest.mark.parametrize("method, shown", [("Groebner", '"Groebner"'), ('a"b\\c\n', '"a\\"b\\\\c\\n"')])
def test_unknown_method(pool, method, shown):
    x = pool.symbol("x")
    with pytest.raises(ValueError) as e:
        cv.solve([x], [x], method=method)
    assert str(e.value) == f"unknown solve method: {shown} (expected 'groebner' or 'homotopy')"


@pytest.mark.parametrize("fn", [cv.solve, cv.solve_numerical])
def test_second_pool(pool, fn):
    x = pool.symbol("x")
    z = cv.ExprPool().symbol("z")
    for eqs, vars_ in (([x, z], [x]), ([x], [x, z])):
        with pytest.raises(cv.PoolError, match="^expressions belong to different ExprPool"):
            fn(eqs, vars_)


def test_non_finite_float_is_not_a_polynomial(pool):
    x = pool.symbol("x")
    with pytest.raises(cv.SolverError) as e:
        cv.solve([x + pool.float(float("nan"))], [x])
    assert e.value.code == "E-SOLVE-001"


# ---- properties on systems with known rational roots --------------------------------------------

rationals = st.fractions(min_value=-6, max_value=6, max_denominator=4)


def expand_product(pool, x, roots):
    """prod (x - r) as an expanded polynomial with rational coefficients."""
    coeffs = [Fraction(1)]
    for r in roots:
        coeffs = [Fraction(0)] + coeffs
        for i in range(len(coeffs) - 1):
            coeffs[i] -= r * coeffs[i + 1]
    return sum((num(pool, c) * x**i for i, c in enumerate(coeffs) if c != 0), pool.integer(0))


@st.composite
def rational_systems(draw):
    """u = x + k y has one or two rational roots and y = c u + d, so every solution is rational;
    k != 0 hides the triangular shape from the input."""
    us = draw(st.lists(rationals, min_size=1, max_size=2))
    k, c, d = draw(rationals), draw(rationals), draw(rationals)
    return us, k, c, d


def build(pool, us, k, c, d):
    """The equations as Exprs, the same as exact Python functions, and the expected solutions."""
    x, y = pool.symbol("x"), pool.symbol("y")
    u = x + num(pool, k) * y
    eqs = [expand_product(pool, u, us), y - num(pool, c) * u - num(pool, d)]
    exact = [lambda a, b: math.prod(a + k * b - r for r in us),
             lambda a, b: b - c * (a + k * b) - d]
    return x, y, eqs, exact, {(r - k * (c * r + d), c * r + d) for r in us}


@settings(max_examples=40, deadline=None)
@given(rational_systems())
def test_symbolic_solutions_substitute_to_zero(system):
    pool = cv.ExprPool()
    x, y, eqs, exact, expected = build(pool, *system)
    sols = cv.solve(eqs, [x, y])
    assert len(sols) == len(system[0])  # a double root twice
    points = [tuple(Fraction(str(s[v])) for v in (x, y)) for s in sols]
    for a, b in points:
        assert all(f(a, b) == 0 for f in exact)
    assert set(points) == expected


@settings(max_examples=60, deadline=None)
@given(rational_systems())
def test_certified_enclosures_hold_a_root_and_methods_agree(system):
    pool = cv.ExprPool()
    x, y, eqs, _, expected = build(pool, *system)
    records = cv.solve_numerical(eqs, [x, y])
    want = [(float(a), float(b)) for a, b in expected]

    # A point counts as a root when it lies within 1e-5 of one: an endpoint at a multiple root is
    # accurate to about the square root of the working precision only.
    def nearest(p):
        return min(want, key=lambda w: max(abs(p[0] - w[0]), abs(p[1] - w[1])))

    def found(points):
        out = set()
        for p in points:
            w = nearest(tuple(p))
            assert max(abs(p[0] - w[0]), abs(p[1] - w[1])) < 1e-5, (p, want)
            out.add(w)
        return out

    # Every endpoint is a root; the tracker may lose one (a double root, or a path that joins
    # another: test_paths_do_not_join).
    assert found(r.coordinates for r in records) <= set(want)
    for r in records:
        if r.smale_certified:
            balls = r.enclosures()
            assert any(all(ball.contains(float(v)) for ball, v in zip(balls, point))
                       for point in expected)
    assert found([s[x], s[y]] for s in cv.solve(eqs, [x, y], numeric=True)) == set(want)
    homotopy = found([s[x], s[y]] for s in cv.solve(eqs, [x, y], method="homotopy"))
    assert homotopy == found(r.coordinates for r in records if r.smale_certified)


def test_paths_do_not_join(pool, xy):
    x, y = xy
    u = x + y
    records = cv.solve_numerical([u**2 - u, y - pool.integer(3) * u], [x, y])
    assert len(records) == 2


# ---- homotopy -----------------------------------------------------------------------------------


def test_solve_numerical_records(pool, xy):
    x, y = xy
    records = cv.solve_numerical([x**2 - pool.integer(2)], [x])
    assert [r.coordinates[0] for r in records] == pytest.approx([-math.sqrt(2), math.sqrt(2)],
                                                                abs=1e-12)
    for r in records:
        assert r.smale_certified is True
        assert r.smale_alpha is not None
        assert r.max_residual < 1e-12
        (ball,) = r.enclosures()
        assert ball.rad >= 1e-12 and ball.contains(math.copysign(math.sqrt(2), r.coordinates[0]))
        assert r.to_dict() == {x: r.coordinates[0]}
        # Python's repr agrees with the shortest form for two-digit negative exponents
        assert 0 < r.max_residual < 1e-9
        assert repr(r) == f"CertifiedSolution(residual={r.max_residual!r}, certified=true)"
    assert cv.solve_numerical([x**2 + pool.integer(1)], [x]) == []
    assert cv.solve_numerical([pool.integer(3)], [x]) == []
    assert len(cv.solve_numerical([(x - pool.integer(1)) ** 2], [x])) <= 1


def test_homotopy_method_ignores_numeric(pool, xy):
    x, _ = xy
    eqs = [x**2 - pool.integer(2)]
    plain = cv.solve(eqs, [x], method="homotopy")
    assert plain == cv.solve(eqs, [x], method="homotopy", numeric=True)
    assert [s[x] for s in plain] == pytest.approx([-math.sqrt(2), math.sqrt(2)])


def test_homotopy_solve_lists_only_certified_points(pool, xy):
    # (x - 1)^2 + 1e-13 has no real root, yet a path ends within 1e-6 of the real axis near 1;
    # solve_numerical marks that point uncertified, solve must not list it as a solution.
    x, _ = xy
    eqs = [(x - pool.integer(1)) ** 2 + pool.rational(1, 10**13)]
    records = cv.solve_numerical(eqs, [x])
    assert all(not r.smale_certified for r in records)
    assert cv.solve(eqs, [x], method="homotopy") == []
    # Every listed point substitutes, here into two certified simple roots.
    eqs = [x**2 - pool.integer(3) * x + pool.integer(2)]
    assert [s[x] for s in cv.solve(eqs, [x], method="homotopy")] == pytest.approx([1.0, 2.0])


def test_homotopy_errors(pool):
    x, y, z = (pool.symbol(n) for n in "xyz")
    with pytest.raises(cv.SolverError) as e:
        cv.solve_numerical([x, y], [x, y, z])
    assert e.value.code == "E-SOLVE-003"
    with pytest.raises(cv.SolverError) as e:
        cv.solve([x, y], [x, y, z], method="homotopy")
    assert e.value.code == "E-SOLVE-003"
    big = [v**30 - pool.integer(1) for v in (x, y, z)]
    with pytest.raises(cv.HomotopyError) as e:
        cv.solve_numerical(big, [x, y, z])
    assert e.value.code == "E-HOMOTOPY-002"
    assert str(e.value).startswith(
        "B\u00e9zout path budget 27000 exceeds HomotopyOpts::max_bezout_paths \u2014 use "
        "mixed-volume starts for large sparse systems")
    roots = cv.solve_numerical(big, [x, y, z], max_bezout_paths=27000)
    assert sorted(tuple(round(c, 9) for c in r.coordinates) for r in roots) == sorted(
        (a, b, c) for a in (-1.0, 1.0) for b in (-1.0, 1.0) for c in (-1.0, 1.0))


@pytest.mark.parametrize("bits", [0, 2**31])
def test_enclosure_precision_is_checked_before_solving(pool, bits):
    x = pool.symbol("x")
    with pytest.raises(ValueError, match="certify_prec_bits"):
        cv.solve_numerical([x**2 - pool.integer(2)], [x], certify_prec_bits=bits)


def test_certified_solution_keeps_its_pool_and_has_no_constructor():
    pool = cv.ExprPool()
    x = pool.symbol("x")
    (record,) = cv.solve_numerical([x - pool.integer(2)], [x])
    del pool, x
    import gc

    gc.collect()
    ((key, value),) = record.to_dict().items()
    assert str(key) == "x" and value == pytest.approx(2.0)
    with pytest.raises(TypeError):
        cv.CertifiedSolution()


def test_linear_system_is_certified_with_alpha_zero(pool, xy):
    x, _ = xy
    (record,) = cv.solve_numerical([pool.integer(2) * x - pool.integer(1)], [x])
    assert record.smale_alpha == 0.0 and record.smale_certified
    assert repr(record) == "CertifiedSolution(residual=0.0, certified=true)"


def test_katsura4_refusal_comes_from_its_lex_basis():
    # Its reduced Lex basis has a degree-16 univariate member: the refusal is decided from that
    # basis, reached through GrevLex and FGLM, not after minutes of Lex completion.
    import subprocess
    import sys
    import textwrap

    code = textwrap.dedent("""
        import corvenna as cv
        p = cv.ExprPool()
        xs = [p.symbol(f"x{i}") for i in range(5)]
        X = lambda i: xs[abs(i)] if abs(i) <= 4 else p.integer(0)
        eqs = [sum((X(i) for i in range(-4, 5)), p.integer(0)) - p.integer(1)]
        eqs += [sum((X(i) * X(m - i) for i in range(-4, 5)), p.integer(0)) - X(m) for m in range(4)]
        try:
            cv.solve(eqs, xs)
        except cv.SolverError as e:
            print(e.code, str(e).splitlines()[0])
    """)
    out = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, timeout=600)
    assert out.returncode == 0, out.stderr
    code, text = out.stdout.strip().split(" ", 1)
    assert text.startswith("back-substitution requires solving a degree-16 univariate polynomial")


# ---- lost paths are reported --------------------------------------------------------------------
#
# Systems as {(i, j): coefficient} for x^i y^j (or {(i,): c} in x alone). The oracle for their real
# roots is independent of the solver: the resultant in y, interpolated from Sylvester
# determinants at 60 digits, its real roots by mpmath's polyroots, and for each the common real
# roots in y; systems built from factors list their roots directly.


def to_exprs(pool, vars_, system):
    out = []
    for p in system:
        e = pool.integer(0)
        for exps, k in p.items():
            term = num(pool, k)
            for v, d in zip(vars_, exps):
                if d:
                    term = term * v**d
            e = e + term
        out.append(e)
    return out


def mp_eval(p, point):
    return mpmath.fsum(mpmath.mpf(Fraction(k).numerator) / Fraction(k).denominator
                       * mpmath.fprod(mpmath.mpf(c) ** d for c, d in zip(point, exps))
                       for exps, k in p.items())


def mp_scale(p, point):
    """The sum of the terms' absolute values: the size the residual is measured against."""
    return mpmath.fsum(abs(mpmath.mpf(Fraction(k).numerator) / Fraction(k).denominator)
                       * mpmath.fprod(abs(mpmath.mpf(c)) ** d for c, d in zip(point, exps))
                       for exps, k in p.items())


def in_y(p, x0):
    """p(x0, y) as mpmath coefficients of y, highest first."""
    deg = max(j for _, j in p)
    cs = [mpmath.mpc(0)] * (deg + 1)
    for (i, j), k in p.items():
        cs[deg - j] += mpmath.mpf(Fraction(k).numerator) / Fraction(k).denominator * x0**i
    return cs


def real_roots_2x2(f, g):
    """The real common roots of f, g (both of positive degree in y) by the resultant in y."""
    with mpmath.workdps(60):
        deg = (max(i + j for i, j in f) * max(i + j for i, j in g))
        nodes = [mpmath.mpc(mpmath.cos(2 * mpmath.pi * k / (deg + 1)),
                            mpmath.sin(2 * mpmath.pi * k / (deg + 1))) for k in range(deg + 1)]

        def resultant(x0):
            a, b = in_y(f, x0), in_y(g, x0)
            m, n = len(a) - 1, len(b) - 1
            rows = [[0] * k + a + [0] * (n - 1 - k) for k in range(n)]
            rows += [[0] * k + b + [0] * (m - 1 - k) for k in range(m)]
            return mpmath.det(mpmath.matrix(rows))

        vander = mpmath.matrix([[z**e for e in range(deg + 1)] for z in nodes])
        coeffs = mpmath.lu_solve(vander, mpmath.matrix([resultant(z) for z in nodes]))
        cs = [coeffs[e] for e in range(deg, -1, -1)]
        big = max(abs(c) for c in cs)
        while abs(cs[0]) < big * mpmath.mpf(10) ** -40:
            cs.pop(0)
        roots = []
        for x0 in mpmath.polyroots(cs, maxsteps=400, extraprec=400):
            if abs(mpmath.im(x0)) > 1e-20:
                continue
            x0 = mpmath.re(x0)
            for y0 in mpmath.polyroots(in_y(f, x0), maxsteps=400, extraprec=400):
                if abs(mpmath.im(y0)) < 1e-20 and abs(mp_eval(g, [x0, mpmath.re(y0)])) < 1e-25:
                    roots.append((float(x0), float(mpmath.re(y0))))
        return roots


def solve_recording(system, nvars):
    pool = cv.ExprPool()
    vars_ = [pool.symbol(n) for n in "xyz"[:nvars]]
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        records = cv.solve_numerical(to_exprs(pool, vars_, system), vars_)
    lost = [w for w in caught if issubclass(w.category, RuntimeWarning)]
    for w in lost:
        assert re.fullmatch(r"solve_numerical: [1-9]\d* of [1-9]\d* paths were lost; "
                            r"the root set may be incomplete", str(w.message))
    return [r.coordinates for r in records], bool(lost)


def assert_substitutes(system, points):
    with mpmath.workdps(50):
        for point in points:
            for p in system:
                assert abs(mp_eval(p, point)) <= 1e-9 * (1 + mp_scale(p, point)), (point, p)


def near(a, b, tol=1e-6):
    return all(abs(u - v) <= tol * max(1.0, abs(v)) for u, v in zip(a, b))


LARGE_ROOT = [{(2, 0): 2, (1, 1): -5, (1, 0): -5, (0, 2): -5, (0, 0): -5},
              {(2, 0): -4, (1, 1): 1, (1, 0): -2, (0, 2): 3, (0, 1): 4, (0, 0): 4}]


def test_root_of_large_modulus_is_found():
    points, _ = solve_recording(LARGE_ROOT, 2)
    assert_substitutes(LARGE_ROOT, points)
    with mpmath.workdps(50):
        fs = [lambda u, v, p=p: mp_eval(p, [u, v]) for p in LARGE_ROOT]
        root = mpmath.findroot(fs, [mpmath.mpf(-61.2826377), mpmath.mpf(80.6552942)])
        jac = mpmath.jacobian(lambda u, v: [f(u, v) for f in fs], root)
        assert abs(mpmath.det(jac) - 5762) < 1
    assert any(near(p, (float(root[0]), float(root[1])), 1e-10) for p in points)
    for r in real_roots_2x2(*LARGE_ROOT):
        assert any(near(p, r) for p in points), (r, points)


def test_double_roots_of_a_quartic_are_found():
    system = [{(4,): 1, (2,): -4, (0,): 4}]  # (x^2 - 2)^2
    points, _ = solve_recording(system, 1)
    assert_substitutes(system, points)
    assert sorted(p[0] for p in points) == pytest.approx([-math.sqrt(2), math.sqrt(2)], abs=1e-7)


# (system, number of unknowns, its real roots). The first ones have singular roots; "reported"
# means each known root is returned, or a RuntimeWarning says paths were lost.
SINGULAR = [
    ([{(2, 0): 1}, {(0, 1): 1, (0, 0): -1}], 2, [(0.0, 1.0)]),  # x^2 = 0, y = 1
    ([{(2, 1): 1, (1, 1): -2, (0, 1): 1}, {(0, 1): 1, (1, 0): -1, (0, 0): 1}], 2,
     [(1.0, 0.0)]),  # (x - 1)^2 y = 0, y = x - 1
    ([{(2, 0): 1, (1, 0): -2, (0, 0): 1}, {(0, 2): 1, (0, 1): -4, (0, 0): 4}], 2,
     [(1.0, 2.0)]),  # (x - 1)^2 = 0, (y - 2)^2 = 0: a fourfold root
    ([{(3,): 1, (2,): -3, (1,): 3, (0,): -1}], 1, [(1.0,)]),  # (x - 1)^3
    ([{(3, 0): 1, (2, 0): 1, (1, 0): -1, (0, 0): -1}, {(0, 1): 1, (1, 0): -1}], 2,
     [(-1.0, -1.0), (1.0, 1.0)]),  # (x + 1)^2 (x - 1) = 0, y = x
    ([{(2, 0): 1, (0, 2): 1, (0, 0): -1}, {(1, 0): 1, (0, 0): -1}], 2,
     [(1.0, 0.0)]),  # a line tangent to the circle
    ([{(1, 1): 1}, {(1, 0): 1, (0, 1): 1}], 2, [(0.0, 0.0)]),  # x y = 0, x + y = 0
    ([{(2, 0): 1, (0, 1): -1}, {(0, 2): 1, (1, 0): -1}], 2, [(0.0, 0.0), (1.0, 1.0)]),
]


@pytest.mark.parametrize("system, nvars, roots", SINGULAR)
def test_singular_roots_are_found_or_the_loss_is_reported(system, nvars, roots):
    points, warned = solve_recording(system, nvars)
    assert_substitutes(system, points)
    for r in roots:
        assert warned or any(near(p, r, 1e-5) for p in points), (r, points)


# Well-conditioned systems: every real root the resultant gives is returned, with no warning.
REGULAR = [
    LARGE_ROOT,
    [{(2, 0): 1, (0, 2): 1, (0, 0): -5}, {(1, 1): 1, (0, 0): -2}],
    [{(2, 0): 1, (0, 1): 1, (0, 0): -3}, {(0, 2): 1, (1, 0): 1, (0, 0): -5}],
    [{(3, 0): 1, (1, 1): -3, (0, 0): 1}, {(0, 2): 2, (1, 0): 1, (0, 1): -1, (0, 0): -4}],
    [{(2, 0): 3, (1, 1): -1, (0, 2): 2, (1, 0): 7, (0, 0): -40},
     {(2, 0): -1, (0, 2): 1, (0, 1): 9, (1, 0): -2, (0, 0): 1}],
]


@pytest.mark.parametrize("system", REGULAR)
def test_well_conditioned_systems_lose_nothing(system):
    points, warned = solve_recording(system, 2)
    assert not warned
    assert_substitutes(system, points)
    roots = real_roots_2x2(*system)
    assert roots
    for r in roots:
        assert any(near(p, r) for p in points), (r, points)

