"""Fps products, inverses, quotients, compositions and reversions, computed in prefixes.

The coefficients must be those of the term-by-term rules they replace (digests recorded from the
earlier build, on deterministic random series, whatever order the coefficients are asked in), and
must satisfy the identities that define them, checked with exact rational arithmetic of the test's
own: f * (1/f) = 1, f(g) by Horner's rule, and f(revert(f)) = x."""

import hashlib
import math
import random
from fractions import Fraction

import pytest

import corvenna as cv

F = cv.Fps
N = 30


def small_q(rng, nonzero=False):
    while True:
        q = Fraction(rng.randint(-40, 40), rng.randint(1, 9))
        if q or not nonzero:
            return q


def random_inputs(seed):
    """f: a rational series with any constant; f0: one with a nonzero constant; g: a rational
    series with g(0) = 0 and g'(0) != 0; h: a polynomial with h(0) = 0."""
    rng = random.Random(seed)
    p = [small_q(rng) for _ in range(rng.randint(2, 7))]
    q = [small_q(rng, True)] + [small_q(rng) for _ in range(rng.randint(0, 4))]
    f = F.from_rational(p, q)
    a = [Fraction(0), small_q(rng, True)] + [small_q(rng) for _ in range(rng.randint(1, 6))]
    b = [Fraction(0)] + [small_q(rng) for _ in range(rng.randint(1, 5))] + [small_q(rng, True)]
    g = F.from_rational(a, [1, small_q(rng)])
    h = F.from_poly(b)
    f0 = F.from_rational([small_q(rng, True)] + p[1:], q)
    return f, f0, g, h


OPERATIONS = {
    "mul": lambda f, f0, g, h: f.mul(g),
    "inverse": lambda f, f0, g, h: f0.inverse(),
    "div": lambda f, f0, g, h: f.div(f0),
    "compose": lambda f, f0, g, h: f.compose(h),
    "compose_trans": lambda f, f0, g, h: F.exp_series().compose(g).mul(F.cos_series().compose(g)),
    "revert": lambda f, f0, g, h: g.revert(),
    "revert_compose": lambda f, f0, g, h: g.compose(h.add(F.x())).revert(),
    "chain": lambda f, f0, g, h: f0.inverse().mul(g).compose(g).add(F.sin_series().compose(g.revert())),
}

# sha256 of the first 30 coefficients joined by commas, from the term-by-term build.
RECORDED = {
    "0:mul": "4c0a5b355781cdf8200a4e83",
    "0:inverse": "036e38ba25c55f5e89a4a076",
    "0:div": "29c450aca17bbacb44bcac71",
    "0:compose": "ea5261ea08bad428d1e61561",
    "0:compose_trans": "ddca5ad923ded1a5535a7fd6",
    "0:revert": "a36f59398632829134a9c305",
    "0:revert_compose": "16991f2bb3023b5c4d6ef5a2",
    "0:chain": "d7154dedcc7d453aa475b1e8",
    "1:mul": "6127ae301ef1206706f8172a",
    "1:inverse": "a304c4afff1d66da88c68ecd",
    "1:div": "d92425879ab4b6afe5acc0ac",
    "1:compose": "0d638af7d46ba761f3f0db07",
    "1:compose_trans": "8a60040d366d58016e305e3f",
    "1:revert": "6c5651e495ecada3c494c0c5",
    "1:revert_compose": "fbe57b03e376cbe6877b2d77",
    "1:chain": "e6a3d176bef4d7314ffe5a8a",
    "2:mul": "cebd86fc8ce9394290eb1ffe",
    "2:inverse": "9639441bbfc0b604dc9ae86d",
    "2:div": "51cfd625a03827dc8ca29a79",
    "2:compose": "98a2d33243b5b9eecfa1f50d",
    "2:compose_trans": "1fb6671bd4c77aa49e4403ac",
    "2:revert": "2bfd6dddf815de93ef23e1c9",
    "2:revert_compose": "9a539b40cafaf81c50946638",
    "2:chain": "cb4f9adff5b833a351a88888",
    "3:mul": "4935c23f79c9b237638d38d9",
    "3:inverse": "610fd62cfb4728389bb18579",
    "3:div": "0611a0d20f04880183190522",
    "3:compose": "7fea8cb29385495b0ae6f1c7",
    "3:compose_trans": "20d16d1fc87a2f25b936a956",
    "3:revert": "81fc58bf710634b624e69b17",
    "3:revert_compose": "8b75d886093f24554c5951bb",
    "3:chain": "371ed7613f18ef36b1e33630",
    "4:mul": "83db62a04d6674fa2070be2d",
    "4:inverse": "ce5d326557c375954862a40e",
    "4:div": "5180390068dbafd1f68aa88a",
    "4:compose": "221ed3926f6177e6ae820128",
    "4:compose_trans": "7becdc949491aec521712821",
    "4:revert": "de2314a9f07075d2609d1dea",
    "4:revert_compose": "24590cdc23bde9b43b55566f",
    "4:chain": "10bdd7af38b21223200677f0",
    "5:mul": "244ca7af9f102f385b4d757f",
    "5:inverse": "a98e6bf9cd68434ce7c4249e",
    "5:div": "fe53250ce23d11d35b9dd9ef",
    "5:compose": "4cd53e5ea6cdbe23a09ccfcd",
    "5:compose_trans": "f224eeeb4b15c94a160c992e",
    "5:revert": "cab3809e2eddaf1062198080",
    "5:revert_compose": "9708930a2fbd05f6a601fa00",
    "5:chain": "fbe59a744cef5b1790fc56e2",
}


def digest(cs):
    return hashlib.sha256(",".join(map(str, cs)).encode()).hexdigest()[:24]


# Request orders: all at once, one by one, from the far end, and scattered across batch edges.
ORDERS = {
    "at_once": lambda s: s.coeffs(N),
    "one_by_one": lambda s: [s.coeff(i) for i in range(N)],
    "far_end_first": lambda s: (s.coeff(N - 1), s.coeffs(N))[1],
    "scattered": lambda s: ([s.coeff(i) for i in (5, 2, 6, 13, 12, 27, 0)], s.coeffs(N))[1],
}


@pytest.mark.parametrize("order", sorted(ORDERS))
@pytest.mark.parametrize("seed", range(6))
def test_coefficients_match_the_term_by_term_rules(seed, order):
    for name, op in OPERATIONS.items():
        series = op(*random_inputs(seed))
        assert digest(ORDERS[order](series)) == RECORDED[f"{seed}:{name}"], name


def test_shared_operands_serve_every_series_built_on_them():
    # One operand read by several batched series at different depths: each sees the same values.
    f, f0, g, h = random_inputs(3)
    inv = f0.inverse()
    prod = inv.mul(g)
    comp = inv.compose(h)
    early = [comp.coeff(7), prod.coeff(20), comp.coeff(3)]
    assert digest(inv.coeffs(N)) == RECORDED["3:inverse"]
    ic, gc, hc = inv.coeffs(N), g.coeffs(N), h.coeffs(N)
    assert prod.coeffs(N) == mullow(ic, gc, N)
    assert comp.coeffs(N) == compose_horner(ic, hc, N)
    assert early == [compose_horner(ic, hc, N)[7], mullow(ic, gc, N)[20], compose_horner(ic, hc, N)[3]]


# ---- the identities, in exact arithmetic of the test's own --------------------------------------

def mullow(a, b, n):
    out = [Fraction(0)] * n
    for i, ai in enumerate(a[:n]):
        if ai:
            for j, bj in enumerate(b[: n - i]):
                out[i + j] += ai * bj
    return out


def compose_horner(f, g, n):
    """f(g) truncated to n coefficients, g(0) = 0."""
    acc = [Fraction(0)] * n
    for c in reversed(f[:n]):
        acc = mullow(acc, g, n)
        acc[0] += c
    return acc


@pytest.mark.parametrize("seed", range(8))
def test_inverse_composition_and_reversion_satisfy_their_identities(seed):
    n = 24
    f, f0, g, h = random_inputs(seed)
    fc, f0c, gc, hc = (s.coeffs(n) for s in (f, f0, g, h))
    one = [Fraction(1)] + [Fraction(0)] * (n - 1)
    x = [Fraction(0), Fraction(1)] + [Fraction(0)] * (n - 2)
    assert mullow(f0c, f0.inverse().coeffs(n), n) == one
    assert mullow(f0c, f.div(f0).coeffs(n), n) == fc
    assert f.compose(h).coeffs(n) == compose_horner(fc, hc, n)
    assert f.compose(g).coeffs(n) == compose_horner(fc, gc, n)
    r = g.revert().coeffs(n)
    assert compose_horner(gc, r, n) == x
    assert compose_horner(r, gc, n) == x
    # The reversion of the reversion is the series itself.
    assert g.revert().revert().coeffs(n) == gc


def test_elementary_compositions_against_their_known_series():
    n = 40
    # 1/cos is the secant series; revert(sin) is asin; exp(sin) by Horner from the exact series.
    sec = F.cos_series().inverse().coeffs(n)
    assert mullow(F.cos_series().coeffs(n), sec, n) == [1] + [0] * (n - 1)
    asin = F.sin_series().revert().coeffs(n)
    assert compose_horner(F.sin_series().coeffs(n), asin, n) == [0, 1] + [0] * (n - 2)
    assert F.exp_series().compose(F.sin_series()).coeffs(n) == compose_horner(
        F.exp_series().coeffs(n), F.sin_series().coeffs(n), n)
    # exp(sin) * exp(-sin) = 1.
    es = F.exp_series().compose(F.sin_series())
    ems = F.exp_series().compose(F.sin_series().scale(-1))
    assert mullow(es.coeffs(n), ems.coeffs(n), n) == [1] + [0] * (n - 1)



def test_coefficients_past_the_interpreters_decimal_limit_are_read():
    # 1/1999! has 5,700 digits: past the 4,300 that the interpreter converts from decimal text.
    want = Fraction(1, math.factorial(1999))
    assert F.exp_series().coeff(1999) == want
    p = cv.ExprPool()
    x = p.symbol("x")
    assert F.from_expr(cv.exp(-x), x, 2000).coeffs(2000)[1999] == -want
    big = 7**6000  # past the limit both ways
    assert F.from_poly([Fraction(-big, big + 2), big]).coeffs(2) == [Fraction(-big, big + 2), big]
