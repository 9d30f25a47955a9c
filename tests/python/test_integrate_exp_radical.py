"""∫ exp(x)·(a + b·eˣ)^(p/q): the radical-over-exponential route answers the whole family (each
integral is (a + b·eˣ)^(p/q + 1)/(b·(p/q + 1)), elementary by construction), the answer differentiates
back at 40 digits by mpmath alone, and the printed antiderivatives stay the ones recorded."""

import itertools

import mpmath
import pytest

import corvenna

RULE = "risch_radical_over_transcendental"


def _mp(e, env):
    """e in mpmath at the working precision; only the node kinds these answers hold."""
    n = e.node()
    tag = n[0]
    if tag == "symbol":
        return env[n[1]]
    if tag == "integer":
        return mpmath.mpf(int(n[1]))
    if tag == "rational":
        return mpmath.mpf(int(n[1])) / int(n[2])
    if tag == "add":
        return mpmath.fsum(_mp(a, env) for a in n[1])
    if tag == "mul":
        v = mpmath.mpf(1)
        for a in n[1]:
            v *= _mp(a, env)
        return v
    if tag == "pow":
        return mpmath.power(_mp(n[1], env), _mp(n[2], env))
    if tag == "func" and n[1] == "exp" and len(n[2]) == 1:
        return mpmath.exp(_mp(n[2][0], env))
    raise AssertionError(f"unexpected node {tag} in {e}")


def integrand(a, b, p, q):
    pool = corvenna.ExprPool()
    x = pool.symbol("x")
    # exp(x) first: the printed order of a sum follows the order its terms entered the pool.
    e = corvenna.exp(x)
    return e * (pool.integer(a) + pool.integer(b) * e) ** pool.rational(p, q), x


# Points where a + b·eˣ > 0 for every (a, b) below, so each power is real.
POINTS = (0.3, 0.9, 1.7, 2.4)


@pytest.mark.parametrize("a, b, p, q", [
    (a, b, p, q) for a, b, (p, q) in itertools.product(
        (-1, 1, 2, 3), (1, 2), ((-1, 2), (1, 2), (1, 3), (-2, 3), (3, 2), (-1, 3), (5, 4), (-3, 4)))])
def test_antiderivative_differentiates_back(a, b, p, q):
    f, x = integrand(a, b, p, q)
    r = corvenna.integrate(f, x)
    assert [s["rule"] for s in r.steps] == [RULE]
    with mpmath.workdps(40):
        for t in POINTS:
            t = mpmath.mpf(t)
            got = mpmath.diff(lambda s: _mp(r.value, {"x": s}), t)
            want = mpmath.exp(t) * mpmath.power(a + b * mpmath.exp(t), mpmath.mpf(p) / q)
            assert abs(got - want) <= mpmath.mpf(10) ** -25 * (1 + abs(want)), (str(r.value), float(t))


# The printed antiderivatives as the route gave them before its solver was made faster: the same
# ansatz solution and the same simplified spelling, each integrated in a fresh pool. (The driver
# reads 1 + 1·eˣ as 1 + eˣ, so the two cases with b = 1 print their factors in that pool's order.)
RECORDED = [
    (1, 1, -1, 2, '(2 * (exp(x) + 1)^1/2)'),
    (1, 1, 1, 2, '((exp(x) + 1)^1/2 * (2/3 + (exp(x) * 2/3)))'),
    (1, 1, 1, 3, '((exp(x) + 1)^1/3 * (3/4 + (exp(x) * 3/4)))'),
    (1, 1, -2, 3, '(3 * (exp(x) + 1)^1/3)'),
    (1, 1, 3, 2, '((exp(x) + 1)^1/2 * (2/5 + (2/5 * exp(x)^2) + (exp(x) * 4/5)))'),
    (1, 1, -1, 3, '(3/2 * (exp(x) + 1)^2/3)'),
    (1, 1, 5, 4, '((exp(x) + 1)^1/4 * (4/9 + (4/9 * exp(x)^2) + (exp(x) * 8/9)))'),
    (-1, 2, -1, 2, '(-1 + (exp(x) * 2))^1/2'),
    (-1, 2, 1, 3, '((-1 + (exp(x) * 2))^1/3 * (-3/8 + (exp(x) * 3/4)))'),
    (-1, 2, 3, 2, '((-1 + (exp(x) * 2))^1/2 * (1/5 + (4/5 * exp(x)^2) + (exp(x) * -4/5)))'),
    (-1, 2, 5, 4, '((-1 + (exp(x) * 2))^1/4 * (2/9 + (8/9 * exp(x)^2) + (exp(x) * -8/9)))'),
    (3, 2, -1, 2, '(3 + (exp(x) * 2))^1/2'),
    (3, 2, -2, 3, '(3/2 * (3 + (exp(x) * 2))^1/3)'),
    (3, 2, 5, 4, '((3 + (exp(x) * 2))^1/4 * (2 + (8/9 * exp(x)^2) + (exp(x) * 8/3)))'),
    (2, 1, -1, 3, '(3/2 * (exp(x) + 2)^2/3)'),
    (2, 2, 1, 2, '((2 + (exp(x) * 2))^1/2 * (2/3 + (exp(x) * 2/3)))'),
]


@pytest.mark.parametrize("a, b, p, q, printed", RECORDED)
def test_printed_form_unchanged(a, b, p, q, printed):
    f, x = integrand(a, b, p, q)
    r = corvenna.integrate(f, x)
    assert str(r.value) == printed
    assert [s["rule"] for s in r.steps] == [RULE]
