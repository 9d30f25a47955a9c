"""A rational function written as a long sum of terms over one denominator (as expanding a
fraction term by term writes it) integrates as its one-fraction spelling does, and every answer
differentiates back (mpmath, 40 digits)."""

import pytest

import corvenna
from corvenna import IntegrationError

from test_integrate import check_antiderivative


def pmul(a, b):
    out = [0] * (len(a) + len(b) - 1)
    for i, u in enumerate(a):
        for j, v in enumerate(b):
            out[i + j] += u * v
    return out


def g_parts(d):
    """Numerator and denominator (ascending integer coefficients) of g = R′ + P′·R, R = (x⁵ − 3)/Q,
    Q = (x − 1)³(x² + 2), P = Σᵢ₌₁ᵈ (−1)ⁱxⁱ, over Q²; and P."""
    n = [-3, 0, 0, 0, 0, 1]
    q = pmul(pmul(pmul([-1, 1], [-1, 1]), [-1, 1]), [2, 0, 1])
    deriv = lambda a: [i * a[i] for i in range(1, len(a))]
    p = [0] + [(-1) ** i for i in range(1, d + 1)]
    terms = [pmul(deriv(n), q), [-c for c in pmul(n, deriv(q))], pmul(pmul(deriv(p), n), q)]
    top = [sum(t[i] for t in terms if i < len(t)) for i in range(max(map(len, terms)))]
    return top, pmul(q, q), p


def poly(pool, cs, t):
    out = pool.integer(0)
    for k, c in enumerate(cs):
        if c:
            out = out + pool.integer(c) * t ** pool.integer(k)
    return out


def long_sum(pool, top, dens, t):
    """Σ cₖ·tᵏ/Dₖ, the k-th term over dens[k % len(dens)] (each an expression)."""
    out = pool.integer(0)
    for k, c in enumerate(top):
        if c:
            out = out + pool.integer(c) * t ** pool.integer(k) * dens[k % len(dens)] ** -1
    return out


# One shared denominator, and the same denominator spelled two ways term by term (expanded, and
# as the square of the factored Q): both are read over one denominator of degree 10.
@pytest.mark.parametrize("spelling", ["shared", "alternating"])
@pytest.mark.parametrize("wrap", ["g", "exp(P)*g"])
def test_long_sums_integrate_and_differentiate_back(pool, xy, spelling, wrap):
    x, _ = xy
    top, den, p = g_parts(60)
    one = pool.integer(1)
    factored = ((x - one) ** pool.integer(3) * (x ** pool.integer(2) + pool.integer(2))) ** 2
    dens = [poly(pool, den, x)] + ([factored] if spelling == "alternating" else [])
    f = long_sum(pool, top, dens, x)
    if wrap == "exp(P)*g":
        f = corvenna.exp(poly(pool, p, x)) * f
    r = corvenna.integrate(f, x)
    check_antiderivative(r.value, f, x, points=(1.12, 1.31, 1.57, 2.05, 0.41, 0.77))


def test_a_long_sum_in_log_x_is_never_called_non_elementary(pool, xy):
    """g(log x)/x is g(u) du: elementary. A refusal is the limit of the reading, not a proof."""
    x, _ = xy
    top, den, _ = g_parts(60)
    lx = corvenna.log(x)
    f = long_sum(pool, top, [poly(pool, den, lx)], lx) * x ** pool.integer(-1)
    try:
        r = corvenna.integrate(f, x)
    except IntegrationError as e:
        assert e.code != "E-INT-004", str(e)
        return
    check_antiderivative(r.value, f, x, points=(3.1, 4.7, 6.3, 9.2, 0.2))
