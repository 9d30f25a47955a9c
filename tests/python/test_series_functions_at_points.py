"""series of tanh, atan, acos and log of generated arguments, at 0 and at rational points.

Each answer is checked against mathematics of the test's own: the differential equation the
function satisfies, in exact rational arithmetic over the argument's own coefficients, at orders
up to 150, and the first coefficients (the constant atan(a), log(a), π/2 included) against
mpmath's Taylor coefficients at 60 digits. Past the constant term every coefficient must be a
rational number: tanh(0) or a power of 1 + a² left unevaluated is a failure."""

import random
from fractions import Fraction

import mpmath
import pytest

import corvenna as cv


# ---- reading a series ------------------------------------------------------------------------

def holds_x(e):
    node = e.node()
    if node[0] == "symbol":
        return node[1] == "x"
    if node[0] in ("add", "mul"):
        return any(holds_x(a) for a in node[1])
    if node[0] == "pow":
        return holds_x(node[1]) or holds_x(node[2])
    if node[0] == "func":
        return any(holds_x(a) for a in node[2])
    return False


def exact(e):
    node = e.node()
    if node[0] == "integer":
        return Fraction(int(node[1]))
    if node[0] == "rational":
        return Fraction(int(node[1]), int(node[2]))
    return None


MP = {"atan": mpmath.atan, "log": mpmath.log, "acos": mpmath.acos, "tanh": mpmath.tanh}


def mp_constant(e):
    node = e.node()
    tag = node[0]
    if tag == "symbol":
        assert node[1] == "pi", str(e)
        return mpmath.pi
    if tag in ("integer", "rational"):
        q = exact(e)
        return mpmath.mpf(q.numerator) / q.denominator
    if tag == "add":
        return mpmath.fsum(mp_constant(a) for a in node[1])
    if tag == "mul":
        return mpmath.fprod(mp_constant(a) for a in node[1])
    if tag == "pow":
        return mpmath.power(mp_constant(node[1]), mp_constant(node[2]))
    return MP[node[1]](*[mp_constant(a) for a in node[2]])


def read(series, order):
    """(the constant term as an expression, the exact coefficients 1 .. order − 1)."""
    constant, coeffs = None, [Fraction(0)] * order
    for term in series.expr.node()[1]:
        if term.node()[0] == "big_o":
            continue
        u, v = term.node()[1]
        if not holds_x(u) and not holds_x(v):
            constant = v if u.node() == ["integer", "1"] else u
            continue
        power, c = (u, v) if holds_x(u) else (v, u)
        m = int(power.node()[2].node()[1]) if power.node()[0] == "pow" else 1
        q = exact(c)
        assert q is not None, f"coefficient {m} is not a number: {c}"
        coeffs[m] = q
    return constant, coeffs


# ---- exact series arithmetic of the test's own -----------------------------------------------

def mul(a, b, n):
    return [sum((a[i] * b[k - i] for i in range(k + 1) if i < len(a) and k - i < len(b)),
                Fraction(0)) for k in range(n)]


def deriv(a):
    return [k * a[k] for k in range(1, len(a))]


def shifted(poly, a, n):
    """The coefficients in t of p(a + t) for p given by ascending coefficients."""
    out = [Fraction(0)] * n
    binom = [[1]]
    for i in range(1, len(poly)):
        binom.append([1] + [binom[-1][j] + binom[-1][j + 1] for j in range(i - 1)] + [1])
    for i, c in enumerate(poly):
        for j in range(min(i, n - 1) + 1):
            out[j] += c * binom[i][j] * Fraction(a) ** (i - j)
    return out


def one_plus(a, sign=1):
    return [Fraction(int(k == 0)) + sign * v for k, v in enumerate(a)]


# ---- generated arguments ---------------------------------------------------------------------

def random_poly(rng, value_at, a):
    """Ascending coefficients of a polynomial p with p(a) = value_at and p′(a) ≠ 0; linear at a
    point that is no integer, where a power of the argument is a power of a rational constant,
    which the general path keeps (and prints) as it is."""
    top = 4 if Fraction(a).denominator == 1 else 2
    while True:
        p = [Fraction(rng.randint(-3, 3), rng.randint(1, 3)) for _ in range(rng.randint(2, top))]
        p[0] += Fraction(value_at) - sum(c * Fraction(a) ** i for i, c in enumerate(p))
        if shifted(p, a, 2)[1] != 0:
            return p


def expr_of(pool, x, p):
    return sum((pool.rational(c.numerator, c.denominator) * (x if i == 1 else x ** i)
                for i, c in enumerate(p) if c), pool.integer(0))


def point(pool, a):
    a = Fraction(a)
    return pool.rational(a.numerator, a.denominator)


# The function, the rational value of its argument at the point where its coefficients are
# rational past the constant, and its differential equation f′·A(U) = B(U, U′), checked as
# f′·A − B = 0 on the exact series.
FUNCTIONS = {
    "tanh": (cv.tanh, 0, lambda f, U, dU, n: [x - y for x, y in zip(
        deriv(f), mul(dU, one_plus(mul(f, f, n), -1), n - 1))]),
    "atan": (cv.atan, None, lambda f, U, dU, n: [x - y for x, y in zip(
        mul(deriv(f), one_plus(mul(U, U, n)), n - 1), dU)]),
    "log": (cv.log, None, lambda f, U, dU, n: [x - y for x, y in zip(
        mul(deriv(f), U, n - 1), dU)]),
    # acos′ = −1/√(1 − u²): f′²·(1 − u²) = u′², with the sign from the first coefficient.
    "acos": (cv.acos, 0, lambda f, U, dU, n: [x - y for x, y in zip(
        mul(mul(deriv(f), deriv(f), n - 1), one_plus(mul(U, U, n), -1), n - 1),
        mul(dU, dU, n - 1))]),
}


def check(pool, name, p, a, order, mp_digits=12):
    x = pool.symbol("x")
    make, _, ode = FUNCTIONS[name]
    s = cv.series(make(expr_of(pool, x, p)), x, point(pool, a), order)
    constant, f = read(s, order)
    U = shifted(p, a, order)
    assert not any(ode(f, U, deriv(U) + [Fraction(0)], order)), (name, p, a, str(s)[:300])
    if name == "acos":
        assert f[1] == -U[1], (p, str(s))
    # The constant and the first coefficients against mpmath.
    with mpmath.workdps(60):
        mp_f = MP[name]
        mp_p = lambda t: mpmath.fsum(mpmath.mpf(c.numerator) / c.denominator * t ** i
                                     for i, c in enumerate(p))
        want = mpmath.taylor(lambda t: mp_f(mp_p(t)), mpmath.mpf(Fraction(a).numerator)
                             / Fraction(a).denominator, min(order, mp_digits) - 1)
        got = [mp_constant(constant) if constant is not None else mpmath.mpf(0)]
        got += [mpmath.mpf(q.numerator) / q.denominator for q in f[1:len(want)]]
        for k, (g, w) in enumerate(zip(got, want)):
            assert abs(g - w) < mpmath.mpf(10) ** -30 * max(1, abs(w)), (name, p, a, k, g, w)
    return s


# ---- the cases -------------------------------------------------------------------------------

def test_tanh_of_generated_polynomials_matches_its_equation(pool):
    rng = random.Random(77)
    for order in (8, 30, 60):
        for _ in range(4):
            check(pool, "tanh", random_poly(rng, 0, 0), 0, order)
    s = check(pool, "tanh", [Fraction(0), Fraction(1), Fraction(1)], 0, 60)
    assert "tanh" not in str(s)


def test_tanh_of_x_exp_x_to_order_45(pool):
    x = pool.symbol("x")
    n = 45
    s = cv.series(cv.tanh(x * cv.exp(x)), x, pool.integer(0), n)
    constant, f = read(s, n)
    assert constant is None and "tanh" not in str(s)
    fact = [1]
    for k in range(1, n):
        fact.append(fact[-1] * k)
    U = [Fraction(0)] + [Fraction(1, fact[k - 1]) for k in range(1, n)]
    assert deriv(f) == mul(deriv(U), one_plus(mul(f, f, n), -1), n - 1)
    with mpmath.workdps(60):
        want = mpmath.taylor(lambda t: mpmath.tanh(t * mpmath.exp(t)), 0, 11)
        for k, w in enumerate(want[1:], 1):
            assert abs(mpmath.mpf(f[k].numerator) / f[k].denominator - w) < mpmath.mpf(10) ** -30


@pytest.mark.parametrize("a", [1, 2, -3, Fraction(1, 3), Fraction(1, 2), Fraction(-7, 5)])
def test_atan_at_rational_points(pool, a):
    # atan(x) itself, to an order past the worker-thread threshold, and generated arguments.
    s = check(pool, "atan", [Fraction(0), Fraction(1)], a, 40)
    assert f"atan({Fraction(a)})" in str(s).replace(" ", "")
    check(pool, "atan", [Fraction(0), Fraction(1)], a, 150, mp_digits=8)
    rng = random.Random(hash(Fraction(a)) & 0xFFFF)
    for _ in range(3):
        value = Fraction(rng.randint(-5, 5), rng.randint(1, 4))
        check(pool, "atan", random_poly(rng, value, a), a, 25)


def test_log_at_rational_points_and_acos_at_zero(pool):
    rng = random.Random(9)
    for a in (2, Fraction(1, 3), 5):
        check(pool, "log", [Fraction(0), Fraction(1)], a, 30)
        check(pool, "log", random_poly(rng, Fraction(rng.randint(1, 9), rng.randint(1, 4)), a), a, 20)
    for _ in range(3):
        s = check(pool, "acos", random_poly(rng, 0, 0), 0, 30)
    assert "acos" not in str(s) and "pi" in str(s)


def test_constants_that_are_not_rational_stay_on_the_general_path(pool):
    # atan(u)², exp(atan(u)) would need products of atan(a), tanh(1 + x) powers of tanh(1): the
    # general path expands them, and the polynomial is still the Taylor polynomial.
    x = pool.symbol("x")
    for f, mp_f in [(cv.atan(x) ** 2, lambda t: mpmath.atan(t) ** 2),
                    (cv.exp(cv.atan(x)), lambda t: mpmath.exp(mpmath.atan(t))),
                    (cv.tanh(x + 1), lambda t: mpmath.tanh(t + 1))]:
        s = cv.series(f, x, pool.integer(1), 5)
        poly = sum((t for t in s.expr.node()[1] if t.node()[0] != "big_o"), pool.integer(0))
        with mpmath.workdps(30):
            want = mpmath.taylor(mp_f, 1, 4)
            at = mpmath.fsum(w * mpmath.mpf(0.25) ** k for k, w in enumerate(want))
        assert abs(cv.eval_expr(poly, {x: 1.25}) - float(at)) < 1e-12, str(s)
