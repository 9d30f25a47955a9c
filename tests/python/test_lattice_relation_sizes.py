"""guess_relation on relations whose terms differ widely in size, checked against mpmath: planted
relations over magnitudes from 1 to 10^-300 and precisions from 128 to 2048 bits are found when
their terms stand above the rounding noise of the others, every answer vanishes at the precision
of the constants, and constants without a relation give None."""

import random

import mpmath
import pytest

import corvenna as c

BASES = [mpmath.e, mpmath.pi, lambda: mpmath.log(2), lambda: mpmath.sqrt(2), lambda: mpmath.zeta(3),
         mpmath.catalan, mpmath.euler, lambda: mpmath.sqrt(3)]
SIZES = [0, 10, 30, 55, 80, 100, 140, 160, 200, 250, 300]
PRECISIONS = [128, 256, 664, 1024, 2048]


def value(base):
    return base() if callable(base) else +base


def texts(values, bits):
    return [mpmath.nstr(v, int(bits * 0.30103) + 20, strip_zeros=False) for v in values]


def holds(rel, xs, bits):
    """|Σ rᵢxᵢ| within what rounding the constants to `bits` bits (and 2^(bits/8) more) leaves."""
    size = mpmath.fsum(abs(r * x) for r, x in zip(rel, xs))
    return abs(mpmath.fsum(r * x for r, x in zip(rel, xs))) <= mpmath.ldexp(size, bits // 8 - bits + 1)


def planted(rng, bits):
    """Constants of chosen sizes and the last one a combination of them: (constants, relation,
    whether every term of the relation stands 24 bits above the noise of the largest)."""
    k = rng.randrange(2, 5)
    picks = rng.sample(BASES, k)
    sizes = [rng.choice(SIZES) for _ in range(k)]
    xs = [value(b) * mpmath.mpf(10) ** -s for b, s in zip(picks, sizes)]
    coeffs = [rng.choice([-9, -7, -5, -3, -2, -1, 1, 2, 3, 4, 6, 8]) for _ in range(k)]
    xs.append(mpmath.fsum(a * x for a, x in zip(coeffs, xs)))
    rel = coeffs + [-1]
    terms = [abs(a * x) for a, x in zip(rel, xs)]
    seen = min(terms) > mpmath.ldexp(max(terms), 24 - bits)
    return xs, rel, seen


@pytest.mark.parametrize("bits", PRECISIONS)
def test_planted_relations_across_sizes(bits):
    rng = random.Random(bits)
    with mpmath.workprec(bits + 1200):
        for _ in range(30):
            xs, rel, seen = planted(rng, bits)
            got = c.guess_relation(texts(xs, bits), bits)
            # A term below the noise of the others leaves a shorter relation that holds as well.
            assert got is not None, (bits, rel, [mpmath.nstr(x, 5) for x in xs])
            assert holds(got, xs, bits), (bits, got, rel)
            if seen:
                assert got in (rel, [-v for v in rel]), (bits, got, rel)


@pytest.mark.parametrize("k", [55, 60, 80, 100, 140, 160])
@pytest.mark.parametrize("bits", [664, 1024])
def test_a_small_term_beside_large_ones(k, bits):
    # 2e + 6π·10^-k − 2·e − 6·(π·10^-k) = 0; its small term is far above the 664-bit noise.
    with mpmath.workprec(bits + 1200):
        t = mpmath.mpf(10) ** -k
        xs = [mpmath.e, 2 * mpmath.e + 6 * mpmath.pi * t, mpmath.pi * t]
        assert c.guess_relation(texts(xs, bits), bits) in ([2, -1, 6], [-2, 1, -6])


def test_relations_the_precision_cannot_certify_are_not_found():
    # 1e-160 as a double is m·2^-584: its exact relation with 1 needs coefficients of 2^584, far
    # past what 664 bits can tell from chance; 2^-40 has one of height 2^40, well within.
    assert c.guess_relation([1.0, 1e-160]) is None
    assert c.guess_relation([1.0, 1e-100]) is None
    assert c.guess_relation([1.0, 2.0**-40]) in ([1, -2**40], [-1, 2**40])
    # 0.1 + 0.2 − 0.3 as doubles is 2^-54, not 0.
    assert c.guess_relation([0.1, 0.2, 0.3], 128) != [1, 1, -1]


@pytest.mark.parametrize("bits", PRECISIONS)
def test_constants_without_relations(bits):
    # Random digits, and known constants believed independent, at sizes 1 to 10^-300.
    rng = random.Random(bits + 1)
    digits = int(bits * 0.30103) + 20
    with mpmath.workprec(bits + 1200):
        for _ in range(15):
            n = rng.randrange(2, 6)
            xs = [f"{rng.choice('-+')}{rng.randrange(1, 10)}.{rng.getrandbits(4 * digits) % 10**digits:0{digits}d}"
                  f"e-{rng.choice(SIZES)}" for _ in range(n)]
            assert c.guess_relation(xs, bits) is None, (xs, bits)
        for _ in range(15):
            n = rng.randrange(2, 5)
            xs = [value(b) * mpmath.mpf(10) ** -rng.choice(SIZES) for b in rng.sample(BASES, n)]
            assert c.guess_relation(texts(xs, bits), bits) is None, (bits, [mpmath.nstr(x, 5) for x in xs])
