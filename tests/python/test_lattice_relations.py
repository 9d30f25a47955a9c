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


def _sqrt(k):
    return mpmath.sqrt(k)


T160, T250, T100 = (mpmath.mpf(10) ** -k for k in (160, 250, 100))
T30 = mpmath.mpf(10) ** -30


# Constants of widely different sizes with one relation among them, up to sign: among tiny ones
# beside unrelated large ones, among tiny ones the scale sees only in part, and across sizes 10^30
# apart. Zeros where a constant is not involved.
@pytest.mark.parametrize(
    "make, relation",
    [
        (lambda: [mpmath.pi, mpmath.e, T160 * mpmath.phi, T160 * mpmath.phi**2, T160],
         [0, 0, 1, -1, 1]),
        (lambda: [_sqrt(2), _sqrt(3), T250 * _sqrt(5), T250 * _sqrt(7),
                  T250 * (3 * _sqrt(5) - 2 * _sqrt(7))], [0, 0, 3, -2, -1]),
        (lambda: [mpmath.pi, T100 * _sqrt(2), T100 * _sqrt(8)], [0, 2, -1]),
        (lambda: [mpmath.mpf(1), T30 * _sqrt(2), 1 + 3 * T30 * _sqrt(2)], [1, 3, -1]),
    ],
    ids=["tiny_golden", "tiny_roots", "partly_seen", "sizes_1e30_apart"],
)
@pytest.mark.parametrize("bits", [256, 664])
def test_relations_among_constants_of_different_sizes(make, relation, bits):
    with mpmath.workdps(300):
        rel = c.guess_relation(digits(make()), bits)
    if relation[0] != 0 and bits == 256:
        # 10^-30 of the largest is below the 2^-64 to which a 256-bit constant can confirm it.
        assert rel is None or rel in (relation, [-v for v in relation])
        return
    assert rel in (relation, [-v for v in relation]), (rel, relation)


def test_a_constant_below_the_threshold_is_not_zero():
    # A row that takes a constant the scale cannot see claims that constant is 0; constants of
    # random digits at sizes from 1 to 10^-300 have no relation at all.
    with mpmath.workdps(300):
        pi = mpmath.nstr(mpmath.pi, 200)
    assert c.guess_relation([1.0, 1e-160]) is None
    assert c.guess_relation([pi, "1e-170"]) is None
    assert c.guess_relation([pi, "1e-170", "3e-170"]) in ([0, 3, -1], [0, -3, 1])
    rng = random.Random(9)
    sizes = [0, 20, 60, 100, 140, 155, 160, 170, 250, 300]
    for _ in range(40):
        n = rng.randrange(2, 6)
        xs = [f"{rng.choice('-+')}{rng.randrange(1, 10)}.{rng.getrandbits(700) % 10**210:0210d}"
              f"e-{rng.choice(sizes)}" for _ in range(n)]
        for bits in (256, 664):
            assert c.guess_relation(xs, bits) is None, (xs, bits)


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
