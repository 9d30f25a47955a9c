"""Minimal polynomials and rational canonical forms of rational matrices with large denominators,
checked against invariant factors planted in the matrix, with exact Fraction arithmetic."""

import random
from fractions import Fraction

import pytest

import corvenna as c
from test_matrix import (block_diag, check_frobenius, companion, fr_det, fr_inverse, fr_mul,
                         poly_mul, rationals)
from test_numtheory import _is_prime


def eigen_symbol(e):
    node = e.node()
    if node[0] == "symbol":
        return e if node[1].startswith("__eigen_lambda") else None
    kids = node[1] if node[0] in ("add", "mul") else node[1:3] if node[0] == "pow" else []
    for k in kids:
        if isinstance(k, c.Expr) and (s := eigen_symbol(k)) is not None:
            return s
    return None


def monic_coefficients(pool, poly, degree_bound):
    """The answered polynomial's ascending coefficients made monic, read exactly by substituting
    integers for its symbol and interpolating."""
    lam = eigen_symbol(poly)
    pts = list(range(degree_bound + 1))
    vals = []
    for t in pts:
        v = c.simplify(c.subs(poly, {lam: pool.integer(t)})).value
        vals.append(Fraction("".join(ch for ch in str(v) if ch not in "() ")))
    # Newton interpolation, then the monomial basis.
    n = len(pts)
    coef = vals[:]
    for j in range(1, n):
        for i in range(n - 1, j - 1, -1):
            coef[i] = (coef[i] - coef[i - 1]) / (pts[i] - pts[i - j])
    out = [Fraction(0)]
    for i in range(n - 1, -1, -1):
        out = [Fraction(0)] + out  # times x
        out = [a - pts[i] * b for a, b in zip(out, out[1:] + [Fraction(0)])]
        out[0] += coef[i]
    while len(out) > 1 and out[-1] == 0:
        out.pop()
    return [x / out[-1] for x in out]


def poly_at_matrix(f, a):
    n = len(a)
    acc = [[Fraction(0)] * n for _ in range(n)]
    for cf in reversed(f):
        acc = fr_mul(acc, a)
        for i in range(n):
            acc[i][i] += cf
    return acc


def random_transform(n, rng, bits):
    """A random invertible rational matrix whose entries have denominators up to 2^bits."""
    while True:
        s = [[Fraction(rng.randint(-3, 3), rng.randint(2, 2**bits)) for _ in range(n)]
             for _ in range(n)]
        if fr_det(s) != 0:
            return s


X, X1, X2 = [0, 1], [-1, 1], [-2, 1]
PLANTED = [
    [X1, X1],                                   # scalar
    [X, poly_mul(X, X)],                        # derogatory nilpotent
    [X2, poly_mul(X2, X1)],
    [poly_mul(X1, X1), poly_mul(X1, X1)],       # two Jordan blocks of size 2
    [[1, 0, 1], poly_mul([1, 0, 1], X2)],       # x² + 1 | (x² + 1)(x − 2)
    [poly_mul(X, X1, X2)],                      # non-derogatory
]


@pytest.mark.parametrize("bits", [2, 33, 61, 100])
@pytest.mark.parametrize("factors", PLANTED, ids=[str(i) for i in range(len(PLANTED))])
def test_planted_invariant_factors(pool, factors, bits):
    rng = random.Random(bits * 7 + len(factors))
    b = block_diag(*(companion(f) for f in factors))
    s = random_transform(len(b), rng, bits)
    a = fr_mul(fr_mul(s, b), fr_inverse(s))
    mu = [Fraction(v) for v in factors[-1]]
    got = monic_coefficients(pool, rationals(pool, a).minimal_polynomial(), len(b))
    assert got == mu
    assert all(v == 0 for row in poly_at_matrix(got, a) for v in row)
    _, polys = check_frobenius(pool, a)
    assert polys == [[Fraction(v) for v in f] for f in factors]


@pytest.mark.parametrize("bits", [33, 40, 61, 64, 90, 100])
def test_shifted_jordan_block_over_a_large_denominator(pool, bits):
    q = 2**bits - 1
    a = [[Fraction(1, q), Fraction(1, q)], [Fraction(0), Fraction(1, q)]]
    # (λ − 1/q)², whose numerator is q²λ² − 2qλ + 1
    assert monic_coefficients(pool, rationals(pool, a).minimal_polynomial(), 2) == [
        Fraction(1, q * q), Fraction(-2, q), Fraction(1)]
    check_frobenius(pool, a)


@pytest.mark.parametrize("d", [10**6 + 3, 2**31 - 1])
@pytest.mark.parametrize("factors", [
    [X1, poly_mul(X1, X1, X2)],
    [poly_mul(X, X1), poly_mul(X, X1, X1)],
    [X2, X2, poly_mul(X2, X2, X1)],
])
def test_integer_blocks_over_a_prime(pool, factors, d):
    rng = random.Random(d + len(factors))
    b = block_diag(*(companion(f) for f in factors))
    n = len(b)
    while True:
        s = [[Fraction(rng.randint(-2, 2)) for _ in range(n)] for _ in range(n)]
        if fr_det(s) != 0:
            break
    a = [[v / d for v in row] for row in fr_mul(fr_mul(s, b), fr_inverse(s))]
    # B/d: the invariant factors of B with their roots divided by d
    planted = [[Fraction(v) * Fraction(d) ** (k - len(f) + 1) for k, v in enumerate(f)]
               for f in factors]
    got = monic_coefficients(pool, rationals(pool, a).minimal_polynomial(), n)
    assert got == planted[-1]
    _, polys = check_frobenius(pool, a)
    assert polys == planted


# Zero modulo each of the twelve primes from 2^61 − 1 on: the work modulo a prime cannot serve
# for any of the primes tried first, and the exact tests must answer.
def spoiler():
    n, k, found = 1, 2**61 - 1, 0
    while found < 12:
        if _is_prime(k):
            n, found = n * k, found + 1
        k += 1
    return n


@pytest.mark.parametrize("a", [
    [[0, 0, 0], [0, 0, 0], [0, 0, spoiler()]],
    [[spoiler(), 1, 0], [0, spoiler(), 0], [0, 0, spoiler()]],
    [[Fraction(1, spoiler()), 0, 0], [0, Fraction(1, spoiler()), 0], [0, 0, 2]],
], ids=["zero_and_large", "jordan_and_scalar", "large_denominator"])
def test_canonical_form_when_no_prime_serves(pool, a):
    a = [[Fraction(v) for v in row] for row in a]
    check_frobenius(pool, a)


def test_nullspace_refuses_an_answer_made_of_a_nan(pool):
    nan, inf = float("nan"), float("inf")
    for rows in ([[0.0, 0.0], [1.0, nan]], [[1.0, nan]], [[0.0, 0.0], [1.0, inf]],
                 [[1.0, 2.0, nan], [0.0, 1.0, 0.0]], [[1, nan], [0, 0]]):
        m = c.Matrix([[pool.integer(v) if isinstance(v, int) else pool.integer(0) + v
                       for v in row] for row in rows])
        with pytest.raises(c.LinearAlgebraError) as e:
            m.nullspace()
        assert e.value.code == "E-LINALG-002", rows
        # The rank and the column space are those of every value the entry could hold.
        assert m.rank() == len(m.column_space())
