"""Real roots: real_roots, refine_root and RootInterval."""

from fractions import Fraction

import pytest
from hypothesis import given, settings
from hypothesis import strategies as st

import corvenna as c


@pytest.fixture
def px():
    p = c.ExprPool()
    return p, p.symbol("x")


def exact(iv):
    lo, hi = iv.lo_exact(), iv.hi_exact()
    return Fraction(int(lo[0]), int(lo[1])), Fraction(int(hi[0]), int(hi[1]))


def poly_at(coeffs, x):
    return sum(cf * x**i for i, cf in enumerate(coeffs))


@pytest.mark.parametrize(
    "build, want",
    [
        (lambda p, x: p.integer(7), []),
        (lambda p, x: x, [(0, 0)]),
        (lambda p, x: x**2 - 4, [(-2, -2), (2, 2)]),
        (lambda p, x: x**2 - 2, [(-2, -1), (1, 2)]),
        (lambda p, x: (x - 1) ** 2 * (x + 3), [(-3, -3), (1, 1)]),
        (lambda p, x: (x - 1) * (x + 3), [(-3, -3), (1, 1)]),
        (lambda p, x: p.rational(1, 2) * x - 1, [(2, 2)]),
    ],
)
def test_real_roots_table(px, build, want):
    p, x = px
    assert [exact(iv) for iv in c.real_roots(build(p, x), x)] == [(Fraction(a), Fraction(b)) for a, b in want]


def test_real_roots_errors(px):
    p, x = px
    with pytest.raises(c.RealRootError) as e:
        c.real_roots(p.integer(0), x)
    assert e.value.code == "E-ROOT-002"
    assert str(e.value).startswith("zero polynomial has infinitely many roots (E-ROOT-002)")
    with pytest.raises(c.RealRootError) as e:
        c.real_roots(c.sin(x), x)
    assert e.value.code == "E-ROOT-001"
    assert str(e.value).startswith("not a polynomial: function 'sin'")


def test_root_interval_texts(px):
    p, x = px
    [iv] = c.real_roots(2 * x + 1, x)
    assert iv.lo_exact() == ("-1", "2") and repr(iv) == "RootInterval(-0.5)"
    lo, hi = c.real_roots(x**2 - 2, x)[1].lo, c.real_roots(x**2 - 2, x)[1].hi
    assert (lo, hi) == (1.0, 2.0)
    assert repr(c.real_roots(x**2 - 2, x)[1]) == "RootInterval(1, 2)"
    assert repr(c.real_roots(x**2 - 4, x)[1]) == "RootInterval(2)"
    with pytest.raises(TypeError):
        c.RootInterval()


@settings(max_examples=40, deadline=None)
@given(st.lists(st.tuples(st.integers(-20, 20), st.integers(1, 5)), min_size=1, max_size=6))
def test_random_factor_products(factors):
    p = c.ExprPool()
    x = p.symbol("x")
    e = p.integer(1)
    roots = set()
    for a, b in factors:
        e = e * (b * x - a)
        roots.add(Fraction(a, b))
    ivs = [exact(iv) for iv in c.real_roots(e, x)]
    assert len(ivs) == len(roots)
    for (lo, hi), r in zip(ivs, sorted(roots)):
        assert lo == hi == r or lo < r < hi


def test_refine_root(px):
    p, x = px
    ivs = c.real_roots(x**2 - 2, x)
    b = c.refine_root(x**2 - 2, ivs[1], x)
    assert abs(b.mid - 1.4142135623730951) < 1e-15
    lo, hi = Fraction(b.mid) - Fraction(b.rad), Fraction(b.mid) + Fraction(b.rad)
    assert lo * lo < 2 < hi * hi  # the ball holds sqrt(2)
    point = c.refine_root(x**2 - 4, c.real_roots(x**2 - 4, x)[1], x)
    assert point.rad == 0.0 and point.mid == 2.0
    with pytest.raises(TypeError):
        c.refine_root(x**2 - 2, ivs[1], x, 53)
    with pytest.raises(c.RealRootError) as e:
        c.refine_root(c.sin(x), ivs[1], x)
    assert e.value.code == "E-ROOT-001"


# ---- roots at interval ends, repeated and clustered roots, against mpmath -----------------------

import mpmath  # noqa: E402


def coeffs_expr(p, x, coeffs):
    e = p.integer(0)
    for k, cf in enumerate(coeffs):
        if cf:
            e = e + (cf * x**k if k else p.integer(cf))
    return e


def mul(a, b):
    out = [0] * (len(a) + len(b) - 1)
    for i, u in enumerate(a):
        for j, v in enumerate(b):
            out[i + j] += u * v
    return out


def distinct_real_roots(factors):
    """The real roots of the coprime factors to 60 digits, ascending."""
    with mpmath.workdps(60):
        out = []
        for f in factors:
            rs = mpmath.polyroots(list(reversed(f)), maxsteps=400, extraprec=600)
            out += [mpmath.re(r) for r in rs if abs(mpmath.im(r)) < mpmath.mpf(10) ** -40]
        return sorted(out)


def check_isolation(factors, powers=None):
    p = c.ExprPool()
    x = p.symbol("x")
    coeffs = [1]
    for k, f in enumerate(factors):
        for _ in range(powers[k] if powers else 1):
            coeffs = mul(coeffs, f)
    e = coeffs_expr(p, x, coeffs)
    ivs = c.real_roots(e, x)
    roots = distinct_real_roots(factors)
    assert len(ivs) == len(roots)
    for iv, r in zip(ivs, roots):
        lo, hi = exact(iv)
        if lo == hi:
            assert poly_at(coeffs, lo) == 0
            with mpmath.workdps(60):
                assert abs(r - mpmath.mpf(lo.numerator) / lo.denominator) < mpmath.mpf(10) ** -40
            continue
        # Neither end is a root, and the one root inside is r.
        assert poly_at(coeffs, lo) != 0 and poly_at(coeffs, hi) != 0
        with mpmath.workdps(60):
            inside = [s for s in roots if lo.numerator / mpmath.mpf(lo.denominator) < s
                      < hi.numerator / mpmath.mpf(hi.denominator)]
        assert inside == [r]
        b = c.refine_root(e, iv, x)
        assert abs(b.mid - float(r)) <= b.rad + 1e-15
        assert abs(b.mid - float(r)) < 1e-12


@pytest.mark.parametrize("factors, powers", [
    ([[-3, 0, 1], [-1, 1]], None),                 # (x^2 - 3)(x - 1): 1 once ended [1, 2]
    ([[0, 1], [-1, 1], [-2, 0, 1]], None),         # x (x - 1)(x^2 - 2)
    ([[-2, 1], [-5, 0, 1]], None),                 # (x - 2)(x^2 - 5)
    ([[-2, 0, 1]], [2]),                           # (x^2 - 2)^2: refine the square-free part
    ([[-2, 0, 1], [-3, 2]], [3, 2]),
    ([[-2, 0, 1], [-2000001, 0, 1000000]], None),  # two roots 3.5e-7 apart
    ([[-23, 8], [-25, 8], [-3, 1]], None),
    ([[1, 0, 0, 0, 0, 0, 0, -3, 0, 0, 1]], None),
])
def test_isolating_intervals_hold_one_root_off_their_ends(factors, powers):
    check_isolation(factors, powers)


@settings(max_examples=60, deadline=None)
@given(st.lists(st.sampled_from([
    (-1, 1), (-3, 2), (1, 3), (-2, 0, 1), (-3, 0, 1), (-5, 0, 1), (-1, -1, 1), (-2, 0, 0, 1),
    (-2, 0, 100), (-2000001, 0, 1000000), (575, -384, 64), (-7, 0, 0, 0, 1), (2, -6, 0, 1)]),
    min_size=1, max_size=5, unique=True), st.lists(st.integers(1, 3), min_size=5, max_size=5))
def test_random_products_with_irrational_roots(factors, powers):
    check_isolation([list(f) for f in factors], powers)
