"""+∞ is the pool's infinity or a Real symbol named "∞", in every subsystem alike; a "∞" of any
other domain is an ordinary symbol. Each answer is checked against the mathematics: limits by
high-precision evaluation, sums and products by their finite partial sums and products, definite
integrals by quadrature, Taylor coefficients by mpmath."""

import math

import mpmath
import pytest

import corvenna as c


def close(a, b, rel=1e-12):
    return math.isclose(float(a), float(b), rel_tol=rel, abs_tol=rel)


@pytest.fixture
def env(pool):
    x, k = pool.symbol("x", "real"), pool.symbol("k")
    return {
        "pool": pool, "x": x, "k": k,
        # pool.symbol("∞") has the default domain, Real: it is +∞ too.
        "infinities": [pool.pos_infinity(), pool.symbol("∞", "real"), pool.symbol("∞")],
        "ordinary": [pool.symbol("∞", d) for d in ("complex", "integer", "nonneg", "nonzero")],
    }


def test_which_symbols_are_infinity(pool, env):
    inf = pool.pos_infinity()
    assert pool.symbol("∞") == pool.symbol("∞", "real") != inf
    assert pool.symbol("∞", "positive") == inf
    # Only these take part in −∞ too: (−1)·s is −∞ for the first, a negative symbol otherwise.
    for s in env["infinities"]:
        assert c.limit(-1 / env["x"], env["x"], s) == pool.integer(0)
        assert c.limit(-env["x"], env["x"], s) == -1 * inf
    # A non-commutative "∞" is no number, and no infinity.
    nc = pool.symbol("∞", "real", False)
    x = env["x"]
    assert c.eval_expr(c.limit(1 / x, x, nc), {nc: 4.0}) == 0.25


# (f of x, its limit at +∞ by high-precision evaluation far out)
LIMITS = [
    (lambda x: 1 / x, 0),
    (lambda x: (x + 1) / (2 * x - 3), 0.5),
    (lambda x: (1 + 1 / x) ** x, math.e),
    (lambda x: x ** 3 * c.exp(-x), 0),
]


@pytest.mark.parametrize("f, want", LIMITS)
def test_limits_at_every_spelling_of_infinity(env, f, want):
    x = env["x"]
    for s in env["infinities"]:
        assert close(c.eval_expr(c.limit(f(x), x, s), {}), want), str(s)
    # The ordinary symbols are finite points: the limit is the value there.
    for s in env["ordinary"]:
        got = c.limit(f(x), x, s)
        for v in (2.5, 7.0):
            assert close(c.eval_expr(got, {s: v}), c.eval_expr(f(x), {x: v})), (str(s), str(got))


def test_sums_to_infinity_and_to_an_ordinary_symbol(env):
    pool, k = env["pool"], env["k"]
    one = pool.integer(1)
    for s in env["infinities"]:
        # Σ 1/(k(k+1)) = 1 − 1/(n+1) → 1; Σ k grows without bound.
        assert c.sum_definite(1 / (k * (k + 1)), k, one, s).value == one
        assert c.sum_definite(k, k, one, s).value == pool.pos_infinity()
        with pytest.raises(c.SumError, match="other infinite bounds are not"):
            c.sum_definite(k, k, s, s + 2)
    for s in env["ordinary"]:
        upper = c.sum_definite(k, k, one, s).value
        shifted = c.sum_definite(k, k, s, s + 2).value
        for m in range(1, 7):
            assert c.eval_expr(upper, {s: m}) == m * (m + 1) / 2, str(upper)
            assert c.eval_expr(shifted, {s: m}) == 3 * m + 3, str(shifted)


def test_products_to_infinity_and_to_an_ordinary_symbol(env):
    pool, k = env["pool"], env["k"]
    one, half = pool.integer(1), pool.rational(1, 2)
    for s in env["infinities"]:
        assert c.product_definite(half, k, one, s).value == pool.integer(0)
        # Π (k+1)²/(k(k+2)) = 2(n+1)/(n+2) → 2.
        telescoping = c.product_definite((k + 1) ** 2 / (k * (k + 2)), k, one, s).value
        assert close(c.eval_expr(telescoping, {}), 2), str(telescoping)
        with pytest.raises(c.ProductError, match="diverges"):
            c.product_definite(k, k, one, s)
    for s in env["ordinary"]:
        power = c.product_definite(half, k, one, s).value
        factorial = c.product_definite(k, k, one, s).value
        for m in range(1, 7):
            assert close(c.eval_expr(power, {s: m}), 0.5 ** m), str(power)
            assert close(c.eval_expr(factorial, {s: m}), math.factorial(m)), str(factorial)


def test_definite_integrals_to_infinity_and_to_an_ordinary_symbol(env):
    pool, x = env["pool"], env["x"]
    zero = pool.integer(0)
    for s in env["infinities"]:
        assert close(c.eval_expr(c.integrate_definite(c.exp(-x), x, zero, s).value, {}),
                     mpmath.quad(lambda t: mpmath.exp(-t), [0, mpmath.inf]))
        atan_tail = c.integrate_definite(1 / (1 + x ** 2), x, zero, s).value
        assert close(c.eval_expr(atan_tail, {pool.symbol("pi"): math.pi}),
                     mpmath.quad(lambda t: 1 / (1 + t ** 2), [0, mpmath.inf]))
    for s in env["ordinary"]:
        got = c.integrate_definite(c.exp(-x), x, zero, s).value
        for v in (0.5, 3.0):
            assert close(c.eval_expr(got, {s: v}), mpmath.quad(lambda t: mpmath.exp(-t), [0, v])), \
                str(got)


def test_taylor_series_about_infinity_are_refused_and_about_an_ordinary_symbol_taken(env):
    pool, x = env["pool"], env["x"]
    for s in env["infinities"] + [-1 * pool.pos_infinity(), pool.pos_infinity() + 1]:
        with pytest.raises(c.SeriesError, match="finite point"):
            c.series(c.exp(1 / x), x, s, 3)
    # About an ordinary symbol a: the Taylor polynomial of sin about a, to O((x − a)⁴).
    h = 1e-3
    for s in env["ordinary"]:
        terms = [t for t in c.series(c.sin(x), x, s, 4).expr.node()[1] if t.node()[0] != "big_o"]
        for v in (0.5, 2.0):
            want = sum(float(cj) * h ** j for j, cj in enumerate(mpmath.taylor(mpmath.sin, v, 3)))
            got = sum(c.eval_expr(t, {s: v, x: v + h}) for t in terms)
            assert abs(got - want) < 1e-14, (str(s), got, want)


def test_transforms_refuse_infinity_and_keep_an_ordinary_symbol(env):
    pool = env["pool"]
    t, s, n, z = (pool.symbol(v) for v in "t s n z".split())
    for w in env["infinities"]:
        for call in (lambda: c.laplace_transform(c.exp(-w * t), t, s),
                     lambda: c.inverse_laplace_transform(1 / (s + w), s, t),
                     lambda: c.fourier_transform(c.exp(-w * t ** 2), t, s),
                     lambda: c.inverse_fourier_transform(c.exp(-w * s ** 2), s, t),
                     lambda: c.z_transform(w * n, n, z),
                     lambda: c.inverse_z_transform(z / (z - w), z, n)):
            with pytest.raises(ValueError, match="an input holding ∞"):
                call()
    for a in env["ordinary"]:
        got = c.laplace_transform(c.exp(-a * t), t, s)
        for av, sv in ((0.5, 2.0), (2.0, 1.5)):
            quad = mpmath.quad(lambda u: mpmath.exp(-(av + sv) * u), [0, mpmath.inf])
            assert close(c.eval_expr(got, {a: av, s: sv}), quad), str(got)
        got = c.z_transform(a * n, n, z)
        for av, zv in ((0.5, 2.0), (3.0, 4.0)):
            assert close(c.eval_expr(got, {a: av, z: zv}),
                         mpmath.nsum(lambda m: av * m * zv ** -m, [0, mpmath.inf])), str(got)


def test_series_solutions_about_infinity_are_refused_and_about_an_ordinary_symbol_taken(env):
    pool, x = env["pool"], env["x"]
    one, zero = pool.integer(1), pool.integer(0)
    for s in env["infinities"]:
        with pytest.raises(ValueError, match="finite points only"):
            c.series_solve(x, one, zero, one, s, 4)
    # y″ + y = 0 about any point: the solutions cos and sin of x − x₀.
    for s in env["ordinary"]:
        r = c.series_solve(x, one, zero, one, s, 6)
        want = [[float(v) for v in mpmath.taylor(f, 0, 5)] for f in (mpmath.cos, mpmath.sin)]
        assert [[float(v) for v in sol["coeffs"]] for sol in r["solutions"]] == want
