"""Laplace, Fourier and Z transforms and their inverses, checked by value against quadrature and
partial sums, with their refusals."""

import math

import mpmath
import pytest
from hypothesis import given, settings, strategies as st

import corvenna as c
from corvenna import ExprPool, PoolError


@pytest.fixture
def sym(pool):
    names = "t s x xi n z a"
    return dict(zip(names.split(), (pool.symbol(v) for v in names.split())))


def at(e, bindings):
    return c.eval_expr(e, bindings)


# Every integrand here decays at least like e^(−1.5·t) beyond its poles: [0, 40] leaves out less
# than 1e-25, and stays clear of the doubles' overflow of e^(a·t) alone.
LAPLACE_RANGE = [0, 1, 2, 4, 8, 16, 40]


def close(a, b, rel=1e-9):
    return math.isclose(a, b, rel_tol=rel, abs_tol=rel)


# --- Laplace -----------------------------------------------------------------------------------

LAPLACE_PAIRS = [  # (f(t), F(s)) as functions of the symbols
    (lambda t, s: t ** 3, lambda t, s: 6 / s ** 4),
    (lambda t, s: c.exp(3 * t), lambda t, s: 1 / (s - 3)),
    (lambda t, s: c.sin(2 * t), lambda t, s: 2 / (s ** 2 + 4)),
    (lambda t, s: c.cosh(2 * t), lambda t, s: s / (s ** 2 - 4)),
    (lambda t, s: c.heaviside(t - 2), lambda t, s: c.exp(-2 * s) / s),
    (lambda t, s: t * c.exp(2 * t), lambda t, s: 1 / (s - 2) ** 2),
    (lambda t, s: 5 * t ** 2, lambda t, s: 10 / s ** 3),
    (lambda t, s: t ** 2 * c.sin(t), lambda t, s: (6 * s ** 2 - 2) / (s ** 2 + 1) ** 3),
    (lambda t, s: c.heaviside(t - 1) * t, lambda t, s: c.exp(-s) * (1 / s ** 2 + 1 / s)),
    # A step before the origin is 1 on the whole range t ≥ 0.
    (lambda t, s: c.heaviside(t + 2), lambda t, s: 1 / s),
    (lambda t, s: c.heaviside(t + 2) * c.exp(-t), lambda t, s: 1 / (s + 1)),
]


@pytest.mark.parametrize("f, big_f", LAPLACE_PAIRS)
def test_laplace_table_agrees_with_its_closed_form_and_the_integral(sym, f, big_f):
    t, s = sym["t"], sym["s"]
    got = c.laplace_transform(f(t, s), t, s)
    for sv in (4.5, 6.0, 9.0):
        expected = at(big_f(t, s), {s: sv})
        assert close(at(got, {s: sv}), expected)
        fx = f(t, s)
        integral = mpmath.quad(lambda tv: at(fx, {t: float(tv)}) * mpmath.exp(-sv * tv),
                               LAPLACE_RANGE)
        assert close(float(integral), expected, rel=1e-7)


def test_laplace_impulses_and_a_constant(pool, sym):
    t, s = sym["t"], sym["s"]
    assert c.laplace_transform(c.dirac_delta(t - 2), t, s) == c.exp(-2 * s)
    # The impulse at t = −2 lies outside the integral's range.
    assert c.laplace_transform(c.dirac_delta(t + 2), t, s) == pool.integer(0)
    u = sym["a"]
    assert close(at(c.laplace_transform(u, t, s), {u: 3.0, s: 2.0}), 1.5)


def no_rule(text):
    return f"laplace_transform: no rule for {text} [E-TRANSFORM-001]"


@pytest.mark.parametrize("make, message", [
    (lambda t: c.tan(t), no_rule("tan(...)")),
    (lambda t: c.exp(3 * t + 1), no_rule("exp(a t + b): nonzero constant offset")),
    (lambda t: c.heaviside(2 * t - 1), no_rule("heaviside(c·t − a): coefficient of t must be 1")),
    (lambda t: c.sin(t + 1), no_rule("sin(b t): argument must be a nonzero multiple of t")),
    (lambda t: c.heaviside(2 * t - 1) * c.sin(t), None),
    (lambda t: c.sqrt(t), no_rule("sqrt(...)")),
    (lambda t: t ** -1, no_rule("t^e with non-integer exponent: t^-1")),
])
def test_laplace_refusals_are_plain_value_errors(sym, make, message):
    t, s = sym["t"], sym["s"]
    with pytest.raises(ValueError) as e:
        c.laplace_transform(make(t), t, s)
    assert type(e.value) is ValueError and not hasattr(e.value, "code")
    text = str(e.value)
    if message is not None:
        assert text == message
    assert text.startswith("laplace_transform: no rule for ") and text.endswith(" [E-TRANSFORM-001]")


def test_same_variables_are_refused_in_every_direction(sym):
    t, x, n = sym["t"], sym["x"], sym["n"]
    cases = [
        (c.laplace_transform, t,
         "laplace_transform: time and frequency variables must differ [E-TRANSFORM-003]"),
        (c.inverse_laplace_transform, t,
         "laplace_transform: time and frequency variables must differ [E-TRANSFORM-003]"),
        (c.fourier_transform, x,
         "fourier_transform: space and frequency variables must differ [E-TRANSFORM-012]"),
        (c.inverse_fourier_transform, x,
         "fourier_transform: space and frequency variables must differ [E-TRANSFORM-012]"),
        (c.z_transform, n,
         "z_transform: index and frequency variables must differ [E-TRANSFORM-103]"),
        (c.inverse_z_transform, n,
         "z_transform: index and frequency variables must differ [E-TRANSFORM-103]"),
    ]
    for fn, v, message in cases:
        with pytest.raises(ValueError, match=None) as e:
            fn(v, v, v)
        assert str(e.value) == message


def nested_sum(pool, term, depth):
    """A constant inside `depth` nested sums, each of which also holds `term`."""
    e = pool.integer(1)
    for _ in range(depth):
        e = pool.add([term, e])
    return e


def test_recursion_depth_limit(pool, sym):
    t, s, x, xi, n, z = (sym[k] for k in "t s x xi n z".split())
    for fn, v, w, term in ((c.laplace_transform, t, s, t), (c.fourier_transform, x, xi, c.exp(-x ** 2)),
                           (c.z_transform, n, z, n)):
        fn(nested_sum(pool, term, 32), v, w)
        # The depth is named as the cause, not a missing rule.
        too_deep = r"expression nested deeper than 32 levels of transform rules \[E-TRANSFORM-\d+\]$"
        with pytest.raises(ValueError, match=too_deep):
            fn(nested_sum(pool, term, 33), v, w)


# --- inverse Laplace ---------------------------------------------------------------------------

INVERSE_LAPLACE = [  # (F(s), f(t))
    (lambda s, t: 1 / (s - 3), lambda s, t: c.exp(3 * t)),
    (lambda s, t: 1 / (s + 1) ** 2, lambda s, t: t * c.exp(-t)),
    (lambda s, t: (s + 1) / (s ** 2 + 2 * s + 2), lambda s, t: c.exp(-t) * c.cos(t)),
    (lambda s, t: 1 / (s ** 2 + 4), lambda s, t: c.sin(2 * t) / 2),
    (lambda s, t: c.exp(-2 * s) / s, lambda s, t: c.heaviside(t - 2)),
    # Real irrational poles ±√2: hyperbolic, never the sine of an imaginary number.
    (lambda s, t: 1 / (s ** 2 - 2), lambda s, t: c.sinh(2 ** 0.5 * t) / 2 ** 0.5),
    (lambda s, t: (3 * s + 1) / (s ** 2 + 4 * s + 1), None),
]


@pytest.mark.parametrize("big_f, f", INVERSE_LAPLACE)
def test_inverse_laplace_matches_and_transforms_back(sym, big_f, f):
    s, t = sym["s"], sym["t"]
    got = c.inverse_laplace_transform(big_f(s, t), s, t)
    for tv in (0.5, 1.25, 3.0):
        v = at(got, {t: tv})
        assert math.isfinite(v)
        if f is not None:
            assert close(v, at(f(s, t), {t: tv}), rel=1e-9)
    # The forward integral of the answer gives F back beyond the poles.
    for sv in (5.0, 7.0):
        integral = mpmath.quad(lambda tv: at(got, {t: float(tv)}) * mpmath.exp(-sv * tv),
                               LAPLACE_RANGE)
        assert close(float(integral), at(big_f(s, t), {s: sv}), rel=1e-7)


def cannot_invert(text):
    return f"inverse_laplace_transform: cannot invert {text} [E-TRANSFORM-002]"


def test_inverse_laplace_refusals(pool, sym):
    s, t = sym["s"], sym["t"]
    cases = [
        (1 / (s ** 2 + 1) ** 2, cannot_invert("repeated irreducible quadratic pole (n ≥ 2) not in table")),
        (pool.integer(3), cannot_invert("polynomial part 3 (δ / derivatives of δ — improper rational)")),
    ]
    for big_f, message in cases:
        with pytest.raises(ValueError) as e:
            c.inverse_laplace_transform(big_f, s, t)
        assert str(e.value) == message
    for big_f, start in [(1 / (s ** 3 + 2), "denominator factor of degree > 2: "),
                         (s / (s + 1), "polynomial part "),
                         (c.exp(-2 * s + 1) / s, "apart failed: "),
                         # e^(2s) grows: no function on t ≥ 0 has it as its transform.
                         (c.exp(2 * s) / s, "advance factor ")]:
        with pytest.raises(ValueError) as e:
            c.inverse_laplace_transform(big_f, s, t)
        assert str(e.value).startswith("inverse_laplace_transform: cannot invert " + start)


# --- Fourier -----------------------------------------------------------------------------------

def fourier_cases(x, pi, x_half):
    return [  # even f(x) with their real transforms
        (c.exp(-x ** 2), lambda xi: math.sqrt(math.pi) * math.exp(-math.pi ** 2 * xi ** 2)),
        (c.exp(-2 * c.abs(x)), lambda xi: 4 / (4 + 4 * math.pi ** 2 * xi ** 2)),
        (c.exp(-2 * c.sqrt(x ** 2)), lambda xi: 4 / (4 + 4 * math.pi ** 2 * xi ** 2)),
        (c.exp(-2 * (x ** 2) ** x_half), lambda xi: 4 / (4 + 4 * math.pi ** 2 * xi ** 2)),
        (2 / (1 + 4 * pi ** 2 * x ** 2), lambda xi: math.exp(-abs(xi))),
        (-2 / (1 + 4 * pi ** 2 * x ** 2), lambda xi: -math.exp(-abs(xi))),
    ]


def test_fourier_pairs_of_even_functions_against_the_cosine_integral(pool, sym):
    x, xi = sym["x"], sym["xi"]
    pi = pool.symbol("pi")
    for f, expected in fourier_cases(x, pi, pool.rational(1, 2)):
        got = c.fourier_transform(f, x, xi)
        rational = "abs" not in str(f) and "exp" not in str(f)
        for v in (0.0, 0.3, 0.8):
            assert close(at(got, {xi: v, pi: math.pi}), expected(v)), (f, got)
            g = lambda u: at(f, {x: float(u), pi: math.pi}) * mpmath.cos(2 * mpmath.pi * u * v)
            if not rational:  # exponential decay: [0, 30] holds all but e^(−30)
                integral = 2 * mpmath.quad(g, [0, 1, 2, 4, 8, 30])
            elif v == 0.3:  # the Lorentzian's 1/x² tail past 400 oscillates away below 1e-6
                integral = 2 * mpmath.quad(g, mpmath.linspace(0, 400, 241))
            else:
                continue
            assert close(float(integral), expected(v), rel=1e-6), f


def test_fourier_impulses_one_sided_exponential_and_modulation(pool, sym):
    x, xi, a = sym["x"], sym["xi"], sym["a"]
    pi, i = pool.symbol("pi"), pool.symbol("I", c.Domain.Complex)
    assert c.fourier_transform(pool.integer(3), x, xi) == 3 * c.dirac_delta(xi)
    one_sided = c.fourier_transform(c.heaviside(x) * c.exp(-2 * x), x, xi)
    assert one_sided == c.simplify(1 / (2 + 2 * pi * i * xi)).value
    shifted = c.fourier_transform(c.exp(-(x - 1) ** 2), x, xi)
    assert shifted == c.simplify(c.fourier_transform(c.exp(-x ** 2), x, xi)
                                 * c.exp(-2 * pi * i * xi)).value
    assert c.fourier_transform(c.exp(2 * pi * i * 3 * x), x, xi) == c.simplify(c.dirac_delta(xi - 3)).value
    back = c.inverse_fourier_transform(c.dirac_delta(xi - a), xi, x)
    assert back == c.simplify(c.exp(2 * pi * i * a * x)).value


def fourier_no_rule(text):
    return f"fourier_transform: no rule for {text} [E-TRANSFORM-011]"


def test_fourier_refusals(pool, sym):
    x, xi = sym["x"], sym["xi"]
    not_one_sided = fourier_no_rule("θ(x)·g(x): g is not a recognised one-sided exponential")
    exact = [
        (c.dirac_delta(2 * x), fourier_no_rule("diracdelta(c·x − a): coefficient of x must be 1")),
        (c.heaviside(x) * c.sin(x), not_one_sided),
        (c.heaviside(x) * c.exp(-x ** 2), fourier_no_rule("one-sided exp: non-affine")),
        # Divergent for these literal parameters: refused rather than a wrong closed form.
        (c.heaviside(x) * c.exp(2 * x), fourier_no_rule("θ(x)·e^(c·x) with c = 2 ≥ 0 (the integral diverges)")),
        (c.exp(2 * c.abs(x)), fourier_no_rule("exp(−a·|x|) with a = -2 ≤ 0 (the integral diverges)")),
    ]
    for f, message in exact:
        with pytest.raises(ValueError) as e:
            c.fourier_transform(f, x, xi)
        assert str(e.value) == message
    for f in (x, x ** 2, c.sin(x) * x, 1 / (1 + x ** 2), c.exp(x ** 2), c.exp(3 * x)):
        with pytest.raises(ValueError) as e:
            c.fourier_transform(f, x, xi)
        assert str(e.value).startswith("fourier_transform: no rule for ")


# --- Z -----------------------------------------------------------------------------------------

def z_cases(pool, n):
    two = pool.integer(2)
    return [
        (pool.integer(7), lambda k: 7.0),
        (n, lambda k: float(k)),
        (n ** 2, lambda k: float(k * k)),
        (two ** n, lambda k: 2.0 ** k),
        (c.sin(3 * n), lambda k: math.sin(3 * k)),
        (c.cos(n / 2), lambda k: math.cos(k / 2)),
        (5 * n ** 3, lambda k: 5.0 * k ** 3),
        (3 * two ** n * n, lambda k: 3.0 * 2 ** k * k),
    ]


def test_z_transforms_against_partial_sums(pool, sym):
    n, z = sym["n"], sym["z"]
    for a, seq in z_cases(pool, n):
        got = c.z_transform(a, n, z)
        for zv in (3.0, 5.0):
            partial = math.fsum(seq(k) * zv ** -k for k in range(400))
            assert close(at(got, {z: zv}), partial, rel=1e-9), (a, got)


def test_z_refusals(sym):
    n, z = sym["n"], sym["z"]
    with pytest.raises(ValueError) as e:
        c.z_transform(n ** 3, n, z)
    assert str(e.value) == "z_transform: no rule for n^e (only n and n^2 are tabulated): n^3 [E-TRANSFORM-101]"
    for a, start in [((n + 1) ** n, "base^n with base depending on n: "),
                     (c.sin(n + 1), "sin(ω n): argument must be a nonzero multiple of n"),
                     (c.exp(n), "exp(...)")]:
        with pytest.raises(ValueError) as e:
            c.z_transform(a, n, z)
        assert str(e.value).startswith("z_transform: no rule for " + start)


INVERSE_Z = [
    (lambda z: z / (z - 2), lambda k: 2.0 ** k),
    (lambda z: z / (z - 1), lambda k: 1.0),
    (lambda z: z / (z - 1) ** 2, lambda k: float(k)),
    (lambda z: z / (z ** 2 + 1), lambda k: math.sin(math.pi * k / 2)),
    (lambda z: 3 * z / (z - 2) ** 2 + z / (z + 3), lambda k: 1.5 * k * 2.0 ** k + (-3.0) ** k),
]


@pytest.mark.parametrize("big_x, seq", INVERSE_Z)
def test_inverse_z_matches_the_sequence(sym, big_x, seq):
    z, n = sym["z"], sym["n"]
    got = c.inverse_z_transform(big_x(z), z, n)
    for k in range(6):
        assert close(at(got, {n: float(k)}), seq(k), rel=1e-9), got


def test_inverse_z_simple_rows_are_exact(pool, sym):
    z, n = sym["z"], sym["n"]
    assert c.inverse_z_transform(z / (z - 2), z, n) == pool.integer(2) ** n
    assert c.inverse_z_transform(z / (z - 1), z, n) == pool.integer(1)
    assert c.inverse_z_transform(z / (z - 1) ** 2, z, n) == n


def test_inverse_z_refusals(pool, sym):
    z, n = sym["z"], sym["n"]
    with pytest.raises(ValueError) as e:
        c.inverse_z_transform(pool.integer(1), z, n)
    assert str(e.value) == ("inverse_z_transform: cannot invert constant term 1 (Kronecker delta "
                            "δ[n] — no discrete-impulse primitive) [E-TRANSFORM-102]")
    for big_x, start in [(z / (z ** 2 - 2), "real-root quadratic denominator (discriminant ≥ 0): "),
                         (z / (z - 2) ** 3, "repeated linear pole of order 3"),
                         # 1/z among the partial fractions of X/z: the impulse comes first.
                         ((z + 1) / (z ** 2 + 1), "constant term 1 (Kronecker delta"),
                         (c.sin(z), "apart failed: ")]:
        with pytest.raises(ValueError) as e:
            c.inverse_z_transform(big_x, z, n)
        assert str(e.value).startswith("inverse_z_transform: cannot invert " + start)


# --- bindings ----------------------------------------------------------------------------------

def test_binding_arguments_keywords_and_pools(pool, sym):
    t, s, x, xi, z, n = (sym[k] for k in "t s x xi z n".split())
    assert c.inverse_laplace_transform(big_f=1 / (s - 3), s=s, t=t) == c.exp(3 * t)
    assert c.inverse_z_transform(big_x=z / (z - 2), z=z, n=n) == c.inverse_z_transform(z / (z - 2), z, n)
    assert c.fourier_transform(f=pool.integer(3), x=x, xi=xi) == 3 * c.dirac_delta(xi)
    for call, name in [(lambda: c.laplace_transform(1, t, s), "f"),
                       (lambda: c.inverse_laplace_transform(c.simplify(s), s, t), "big_f"),
                       (lambda: c.fourier_transform(x, x, 2.0), "xi"),
                       (lambda: c.inverse_z_transform(z, z, None), "n")]:
        with pytest.raises(TypeError, match=f"'{name}'"):
            call()
    other = ExprPool().symbol("s")
    with pytest.raises(PoolError):
        c.laplace_transform(t, t, other)
    with pytest.raises(PoolError):
        c.z_transform(n, ExprPool().symbol("n"), z)


# --- property checks ---------------------------------------------------------------------------

coefficient = st.integers(min_value=-4, max_value=4).filter(lambda k: k != 0)


@settings(max_examples=25, deadline=None)
@given(k=st.integers(min_value=0, max_value=3), a=st.integers(min_value=-3, max_value=2),
       b=st.integers(min_value=1, max_value=3), c0=coefficient)
def test_laplace_of_table_shaped_terms_against_quadrature(k, a, b, c0):
    pool = ExprPool()
    t, s = pool.symbol("t"), pool.symbol("s")
    growth = c.exp(a * t) if a else 1
    f = c0 * t ** k * growth * c.sin(b * t) if k else c0 * growth * c.cos(b * t)
    got = c.laplace_transform(f, t, s)
    for sv in (a + 3.5, a + 5.0, a + 8.0):
        integral = mpmath.quad(lambda tv: at(f, {t: float(tv)}) * mpmath.exp(-sv * tv),
                               LAPLACE_RANGE)
        assert close(at(got, {s: sv}), float(integral), rel=1e-6)


@settings(max_examples=25, deadline=None)
@given(p1=st.integers(min_value=-3, max_value=3), p2=st.integers(min_value=-3, max_value=3),
       c1=coefficient, c2=coefficient)
def test_inverse_z_of_two_poles_transforms_back(p1, p2, c1, c2):
    pool = ExprPool()
    z, n = pool.symbol("z"), pool.symbol("n")
    if p1 == p2 or 0 in (p1, p2):
        return
    big_x = c1 * z / (z - p1) + c2 * z / (z - p2)
    seq = c.inverse_z_transform(c.simplify(big_x).value, z, n)
    back = c.z_transform(seq, n, z)
    for zv in (5.0, 7.0):
        assert close(at(back, {z: zv}), at(big_x, {z: zv}), rel=1e-9)


@settings(max_examples=20, deadline=None)
@given(a=st.integers(min_value=1, max_value=6), b=st.integers(min_value=1, max_value=4),
       two_sided=st.booleans(), v=st.sampled_from([0.0, 0.25, 0.7]))
def test_fourier_of_even_decays_against_the_cosine_integral(a, b, two_sided, v):
    pool = ExprPool()
    x, xi, pi = pool.symbol("x"), pool.symbol("xi"), pool.symbol("pi")
    rate = pool.rational(a, b)
    f = c.exp(-rate * c.abs(x)) if two_sided else c.exp(-rate * x ** 2)
    got = c.fourier_transform(f, x, xi)
    g = lambda u: at(f, {x: float(u)}) * mpmath.cos(2 * mpmath.pi * u * v)
    integral = 2 * mpmath.quad(g, [0, 1, 2, 4, 8, 16, 32, 80])
    assert close(at(got, {xi: v, pi: math.pi}), float(integral), rel=1e-7)


# --- stops and the interpreter lock ------------------------------------------------------------
# In a child process each (test_interrupt's harness): Ctrl-C stops every transform within the
# bound and leaves the pool answering as a fresh interpreter does, and another thread runs while
# a transform works.

import textwrap  # noqa: E402

from test_interrupt import check_stop, run_threaded  # noqa: E402

SHAPES = textwrap.dedent(
    """
    # (the harness's own names, t among them, are left alone)
    tau, s, xi, z = (p.symbol(v) for v in "t s xi z".split())

    def shared(term, levels):
        # levels + 1 distinct nodes, each sum holding the one below twice: the rules meet the
        # term 2^levels times
        e = term
        for _ in range(levels):
            e = p.add([e, e])
        return e

    def poles(v, count, top):
        return sum((top / (v + j) for j in range(1, count)), p.integer(0))
    """
)

# (long call on a large input, the same transform of a small one), sized as TRANSFORM_WORK below
TRANSFORM_STOPS = {
    "laplace_shared": ("c.laplace_transform(shared(tau, 29 + size.bit_length()), tau, s)",
                       "out = str(c.laplace_transform(shared(tau, 3), tau, s))"),
    # The power is near the transforms' bound (2048): repeated instead.
    "laplace_power": ("for _ in range(size):"
                      " c.laplace_transform(tau**2000 * c.sin(tau) * c.exp(-tau), tau, s)",
                      "out = str(c.laplace_transform(tau**5 * c.sin(tau) * c.exp(-tau), tau, s))"),
    "inverse_laplace": ("c.inverse_laplace_transform(poles(s, 4000 * size, 1), s, tau)",
                        "out = str(c.inverse_laplace_transform(poles(s, 5, 1), s, tau))"),
    "fourier": ("c.fourier_transform(shared(c.exp(-x**2), 29 + size.bit_length()), x, xi)",
                "out = str(c.fourier_transform(shared(c.exp(-x**2), 3), x, xi))"),
    "inverse_fourier": ("c.inverse_fourier_transform(shared(c.exp(-xi**2), 29 + size.bit_length()),"
                        " xi, x)",
                        "out = str(c.inverse_fourier_transform(shared(c.exp(-xi**2), 3), xi, x))"),
    "z": ("c.z_transform(shared(n, 29 + size.bit_length()), n, z)",
          "out = str(c.z_transform(shared(n, 3), n, z))"),
    "inverse_z": ("c.inverse_z_transform(poles(z, 4000 * size, z), z, n)",
                  "out = str(c.inverse_z_transform(poles(z, 5, z), z, n))"),
}


@pytest.mark.parametrize("family", sorted(TRANSFORM_STOPS))
def test_sigint_stops_a_transform_and_the_pool_stays_right(family):
    long_call, small = TRANSFORM_STOPS[family]
    check_stop(SHAPES + long_call, SHAPES + small, family)


# Calls of one to a few seconds, each working without the interpreter lock (sized: a level more
# of sharing doubles the rules' work).
TRANSFORM_WORK = {
    "laplace": "c.laplace_transform(shared(tau, 22 + size.bit_length()), tau, s)",
    "inverse_laplace": "c.inverse_laplace_transform(poles(s, 700 * size, 1), s, tau)",
    "fourier": "c.fourier_transform(shared(c.exp(-x**2), 15 + size.bit_length()), x, xi)",
    "inverse_fourier": "c.inverse_fourier_transform(shared(c.exp(-xi**2), 15 + size.bit_length()),"
                       " xi, x)",
    "z": "c.z_transform(shared(n, 22 + size.bit_length()), n, z)",
    "inverse_z": "c.inverse_z_transform(poles(z, 700 * size, z), z, n)",
}


@pytest.mark.parametrize("family", sorted(TRANSFORM_WORK))
def test_another_thread_runs_while_a_transform_works(family):
    duration, count, worst_gap = run_threaded(TRANSFORM_WORK[family], SHAPES)
    # A 10 ms ticker: a call that kept the lock would stall it for the whole call.
    assert worst_gap < 0.1, f"{family}: the other thread stalled for {worst_gap:.2f} s"
