"""∫ (R′ + R·η′)·exp(η) dx = R·exp(η): the exponential case must find R for every rational R and
every η whose derivative is rational, also where R has a pole that the integrand's coefficient
does not show (a root of q in η = P + k·log q). The integrands are built here with exact
fractions, one reduced quotient times exp(η), and every answer differentiates back under mpmath.
Where no rational R exists the refusal may be a proof only when the integrand truly is not
elementary."""

import random
from fractions import Fraction

import mpmath
import pytest

import corvenna
from corvenna import ExprPool, IntegrationError

from test_integrate import check_antiderivative


# ---- dense polynomials over Q, ascending, trimmed: independent of corvenna ----------------------

def trim(p):
    p = list(p)
    while p and p[-1] == 0:
        p.pop()
    return p


def add(p, q):
    n = max(len(p), len(q))
    return trim([(p[i] if i < len(p) else 0) + (q[i] if i < len(q) else 0) for i in range(n)])


def scale(p, c):
    return trim([c * a for a in p])


def mul(p, q):
    if not p or not q:
        return []
    out = [Fraction(0)] * (len(p) + len(q) - 1)
    for i, a in enumerate(p):
        for j, b in enumerate(q):
            out[i + j] += a * b
    return trim(out)


def deriv(p):
    return trim([i * p[i] for i in range(1, len(p))])


def divmod_poly(a, b):
    a, q = list(a), [Fraction(0)] * max(len(a) - len(b) + 1, 1)
    while len(a) >= len(b) and a:
        c = a[-1] / b[-1]
        k = len(a) - len(b)
        q[k] = c
        for i, bi in enumerate(b):
            a[i + k] -= c * bi
        a = trim(a)
    return trim(q), a


def gcd(a, b):
    while b:
        a, b = b, divmod_poly(a, b)[1]
    return scale(a, 1 / a[-1])


def power(p, n):
    out = [Fraction(1)]
    for _ in range(n):
        out = mul(out, p)
    return out


class Frac:
    """num/den over Q, reduced, den monic."""

    def __init__(self, num, den=(Fraction(1),)):
        num, den = trim(num), trim(den)
        g = gcd(num, den) if num else [Fraction(1)]
        num, den = divmod_poly(num, g)[0], divmod_poly(den, g)[0]
        c = den[-1]
        self.num, self.den = scale(num, 1 / c), scale(den, 1 / c)

    def __add__(self, o):
        return Frac(add(mul(self.num, o.den), mul(o.num, self.den)), mul(self.den, o.den))

    def __mul__(self, o):
        return Frac(mul(self.num, o.num), mul(self.den, o.den))

    def deriv(self):
        return Frac(add(mul(deriv(self.num), self.den), scale(mul(self.num, deriv(self.den)), -1)),
                    mul(self.den, self.den))


# ---- expressions --------------------------------------------------------------------------------

def number(pool, c):
    c = Fraction(c)
    return pool.integer(c.numerator) if c.denominator == 1 else pool.rational(c.numerator, c.denominator)


def poly_expr(pool, x, p):
    terms = [number(pool, c) * x ** pool.integer(i) if i else number(pool, c) for i, c in enumerate(p) if c]
    if not terms:
        return pool.integer(0)
    out = terms[0]
    for t in terms[1:]:
        out = out + t
    return out


def frac_expr(pool, x, f):
    n = poly_expr(pool, x, f.num)
    return n if f.den == [1] else n * poly_expr(pool, x, f.den) ** pool.integer(-1)


# ---- random data --------------------------------------------------------------------------------

def random_poly(rng, deg):
    p = [Fraction(rng.randint(-4, 4), rng.randint(1, 3)) for _ in range(deg + 1)]
    p[-1] = p[-1] or Fraction(1)
    return p


def random_place(rng):
    """x − a (a an integer or a rational) or an irreducible quadratic."""
    kind = rng.randrange(3)
    if kind == 0:
        return [Fraction(-rng.randint(-3, 3)), Fraction(1)]
    if kind == 1:
        return [Fraction(-rng.randint(-5, 5), rng.randint(2, 4)), Fraction(1)]
    return [Fraction(rng.randint(1, 4)), Fraction(rng.randint(0, 1)), Fraction(1)]


def random_eta(rng, pool, x):
    """(η as an expression, η′ as a Frac, the places of η′'s poles)."""
    P = random_poly(rng, rng.randint(1, 3))
    P[0] = Fraction(0)
    kind = rng.randrange(3)
    if kind == 0:
        return poly_expr(pool, x, P), Frac(deriv(P)), []
    q = random_place(rng)
    if kind == 1:
        k = rng.choice([-1, 1, 1, 2, 3])
        eta = poly_expr(pool, x, P) + pool.integer(k) * corvenna.log(poly_expr(pool, x, q))
        return eta, Frac(deriv(P)) + Frac(scale(deriv(q), k), q), [q]
    a, b = rng.choice([-2, -1, 1, 3]), rng.randint(-2, 2)
    place = [Fraction(-b), Fraction(1)]
    eta = poly_expr(pool, x, P) + pool.integer(a) * poly_expr(pool, x, place) ** pool.integer(-1)
    return eta, Frac(deriv(P)) + Frac([Fraction(-a)], mul(place, place)), [place]


def random_R(rng, eta_places):
    den = [Fraction(1)]
    for _ in range(rng.randint(0, 2)):
        den = mul(den, power(random_place(rng), rng.randint(1, 2)))
    for q in eta_places:  # poles at the roots of q, where the coefficient need not show them
        if rng.random() < 0.7:
            den = mul(den, power(q, rng.randint(1, 3)))
    return Frac(random_poly(rng, rng.randint(0, 3)), den)


def test_derivatives_of_R_times_exp_eta_integrate():
    rng = random.Random(31)
    met = 0
    for case in range(60):
        pool = ExprPool()
        x = pool.symbol("x")
        eta, eta_prime, places = random_eta(rng, pool, x)
        R = random_R(rng, places)
        c = R.deriv() + R * eta_prime
        if not c.num:
            continue
        f = frac_expr(pool, x, c) * corvenna.exp(eta)
        try:
            r = corvenna.integrate(f, x)
        except IntegrationError as e:
            pytest.fail(f"case {case}: {f}: {e.code} {e}")
        check_antiderivative(r.value, f, x)
        met += 1
    assert met >= 50


# ---- the integrands the issue names, and their neighbours ---------------------------------------

@pytest.fixture
def sx():
    pool = ExprPool()
    return pool, pool.symbol("x")


@pytest.mark.parametrize("build", [
    lambda p, x: corvenna.exp(x + corvenna.log(x)),
    lambda p, x: corvenna.exp(x ** p.integer(2) + corvenna.log(x)),
    lambda p, x: corvenna.exp(x + corvenna.log(x + p.integer(1))),
    lambda p, x: corvenna.exp(x ** p.integer(3) + p.integer(2) * corvenna.log(x)),
    lambda p, x: corvenna.exp(x + corvenna.log(x)) * (x + p.integer(1)),
    lambda p, x: corvenna.exp(x ** p.integer(2) + p.integer(2) * corvenna.log(x))
    * (p.integer(2) * x ** p.integer(3) + p.integer(2) * x),
    # Poles of the solution at a rational root of q and at an irreducible quadratic's roots.
    lambda p, x: corvenna.exp(x + p.integer(2) * corvenna.log(p.integer(2) * x + p.integer(1))),
    lambda p, x: corvenna.exp(x + corvenna.log(x ** p.integer(2) + p.integer(1))),
    # exp(x − log x) = eˣ/x is Ei: only a refusal is right, see below.
])
def test_pole_hidden_at_a_root_of_q(sx, build):
    pool, x = sx
    f = build(pool, x)
    check_antiderivative(corvenna.integrate(f, x).value, f, x)


def test_definite_integral_of_x_exp_x(sx):
    pool, x = sx
    d = corvenna.integrate_definite(corvenna.exp(x + corvenna.log(x)), var=x,
                                    lower=pool.integer(0), upper=pool.integer(1))
    with mpmath.workdps(30):
        assert abs(corvenna.eval_expr(d.value, {}) - 1) < 1e-12
    assert d.value == pool.integer(1)


@pytest.mark.parametrize("build", [
    # √x·eˣ: the residue 1/2 of η′ at 0 is no integer; not elementary.
    lambda p, x: corvenna.exp(x + p.rational(1, 2) * corvenna.log(x)),
    # eˣ/x (Ei) and eˣ/√x.
    lambda p, x: corvenna.exp(x - corvenna.log(x)),
    lambda p, x: corvenna.exp(x - p.rational(1, 2) * corvenna.log(x)),
])
def test_non_elementary_is_proved(sx, build):
    pool, x = sx
    with pytest.raises(IntegrationError) as e:
        corvenna.integrate(build(pool, x), x)
    assert e.value.code == "E-INT-004"


@pytest.mark.parametrize("build", [
    # exp(½log x + ½log(x + 1)) = √(x(x + 1)) is algebraic: the integral is asinh-like, elementary.
    lambda p, x: corvenna.exp(p.rational(1, 2) * corvenna.log(x) + p.rational(1, 2) * corvenna.log(x + p.integer(1)))
    * (x * (x + p.integer(1))) ** p.integer(-1),
    # √(x²) = x for x > 0: the integrand is 0 there; A + B·√p does not split when p is a square.
    lambda p, x: corvenna.exp(x) * (x ** p.integer(-1) - corvenna.sqrt(x ** p.integer(2)) * x ** p.integer(-2)),
])
def test_elementary_integrand_is_never_proved_non_elementary(sx, build):
    pool, x = sx
    f = build(pool, x)
    try:
        r = corvenna.integrate(f, x)
    except IntegrationError as e:
        assert e.code != "E-INT-004", str(e)
        return
    check_antiderivative(r.value, f, x)
