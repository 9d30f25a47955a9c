"""guess_relation and lat_lll_reduce_rows checked against the mathematics: relations found among
powers of algebraic numbers are their minimal polynomials and vanish at 300 digits (mpmath);
reduced rows meet the conditions by exact rational Gram-Schmidt data computed here."""

import random
from fractions import Fraction

import mpmath
import pytest

import corvenna as c


def digits(values):
    return [mpmath.nstr(v, 210, strip_zeros=False) for v in values]


@pytest.mark.parametrize(
    "alpha, minpoly",
    [
        # low degree first: coefficients of x^0, x^1, ...
        (lambda: (1 + mpmath.sqrt(5)) / 2, [-1, -1, 1]),
        (lambda: mpmath.cos(2 * mpmath.pi / 7), [-1, -4, 4, 8]),
        (lambda: mpmath.root(2, 4) + 1, [-1, -4, 6, -4, 1]),
        (lambda: mpmath.cbrt(2) + mpmath.sqrt(3), [-23, -36, 27, -4, -9, 0, 1]),
    ],
)
def test_relations_among_powers_are_minimal_polynomials(alpha, minpoly):
    with mpmath.workdps(300):
        a = alpha()
        powers = [a**k for k in range(len(minpoly))]
        rel = c.guess_relation(digits(powers), 664)
        assert rel is not None
        assert rel == minpoly or rel == [-v for v in minpoly]
        assert abs(mpmath.fsum(r * p for r, p in zip(rel, powers))) < mpmath.mpf(10) ** -250


def test_machin_relation():
    with mpmath.workdps(300):
        xs = [mpmath.pi, mpmath.atan(mpmath.mpf(1) / 5), mpmath.atan(mpmath.mpf(1) / 239)]
        rel = c.guess_relation(digits(xs), 664)
    assert rel in ([1, -16, 4], [-1, 16, -4])


def fault(rows, delta=Fraction(3, 4)):
    """The first failed condition of an LLL-reduced basis, from exact Gram-Schmidt data."""
    star, sq, mu = [], [], {}
    for i, b in enumerate(rows):
        v = [Fraction(x) for x in b]
        for j in range(i):
            mu[i, j] = sum(Fraction(x) * y for x, y in zip(b, star[j])) / sq[j]
            v = [x - mu[i, j] * y for x, y in zip(v, star[j])]
            if abs(mu[i, j]) > Fraction(1, 2):
                return f"size at {i}"
        star.append(v)
        sq.append(sum(x * x for x in v))
        if sq[i] == 0:
            return f"dependent at {i}"
        if i and sq[i] < (delta - mu[i, i - 1] ** 2) * sq[i - 1]:
            return f"lovasz at {i}"
    return None


def det(rows):
    m = [[Fraction(x) for x in r] for r in rows]
    n, d = len(m), Fraction(1)
    for k in range(n):
        p = next((i for i in range(k, n) if m[i][k] != 0), None)
        if p is None:
            return 0
        if p != k:
            m[k], m[p] = m[p], m[k]
            d = -d
        d *= m[k][k]
        for i in range(k + 1, n):
            f = m[i][k] / m[k][k]
            m[i] = [a - f * b for a, b in zip(m[i], m[k])]
    return d


# Nearly orthogonal bases are already reduced and come back as they are; the same bases with one
# row moved by 3/5 of another (mu past 1/2) are not and must change, keeping the lattice.
@pytest.mark.parametrize("d", [6, 20])
def test_reduced_bases_come_back_and_others_are_reduced(d):
    rng = random.Random(d)
    rows = [[(100000 if i == j else 0) + rng.randint(-1000, 1000) for j in range(d)]
            for i in range(d)]
    assert fault(rows) is None
    assert c.lat_lll_reduce_rows(rows) == rows
    moved = [r[:] for r in rows]
    moved[d - 1] = [a + 3 * b // 5 for a, b in zip(moved[d - 1], moved[0])]
    assert fault(moved) is not None
    out = c.lat_lll_reduce_rows(moved)
    assert out != moved
    assert fault(out) is None
    assert abs(det(out)) == abs(det(moved))
