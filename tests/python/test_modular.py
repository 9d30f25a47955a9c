"""Modular tools, sparse interpolation and the sparse gcd."""

import pytest

import corvenna as c


@pytest.fixture
def pxy():
    p = c.ExprPool()
    return p, p.symbol("x"), p.symbol("y")


def mp(e, vars):
    return c.MultiPoly.from_symbolic(e, vars)


def test_reduce_and_lift(pxy):
    p, x, y = pxy
    r = c.modular_reduce(mp(3 * x - 2, [x]), 5)
    assert str(r) == "3 + 3*x0 (mod 5)" and r.modulus == 5 and r.terms == {(): 3, (1,): 3}
    assert repr(r) == "MultiPolyFp(3 + 3*x0 (mod 5))"
    for bad in (1, 4):
        with pytest.raises(c.ModularError) as e:
            c.modular_reduce(mp(x, [x]), bad)
        assert e.value.code == "E-MOD-001"
    assert str(e.value).startswith("invalid modulus 4: must be prime ≥ 2")
    f = mp(x - 3, [x])
    lifted = c.modular_lift_crt([c.modular_reduce(f, 5), c.modular_reduce(f, 7)], [5, 7])
    assert repr(lifted) == repr(f)
    with pytest.raises(c.ModularError) as e:
        c.modular_lift_crt([], [])
    assert e.value.code == "E-MOD-003"
    with pytest.raises(ValueError, match="polys and primes must have the same length"):
        c.modular_lift_crt([c.modular_reduce(f, 5)] * 2, [5, 7, 11])
    with pytest.raises(c.ModularError) as e:
        c.modular_lift_crt([c.modular_reduce(f, 5), c.modular_reduce(f, 7)], [5, 0])
    assert e.value.code == "E-MOD-001"


@pytest.mark.parametrize("with_two, repeat", [(False, False), (True, False), (True, True)],
                         ids=["distinct", "with_2", "repeated_prime"])
def test_lift_of_many_images_gives_the_polynomial_back(pxy, with_two, repeat):
    import random

    p, x, y = pxy
    rng = random.Random(4)
    primes = [int(c.nt_nextprime(str(2**62 + 4099 * i), False)) for i in range(40)]
    primes = ([2] if with_two else []) + primes + (primes[:3] if repeat else [])
    # The value below the product of the distinct primes, as the representative of the full
    # product (a repeated prime multiplies it again): r when r <= floor(M/2), else r - M.
    distinct, full = 1, 1
    for q in set(primes):
        distinct *= q
    for q in primes:
        full *= q

    def lifted_value(v):
        r = v % distinct
        return r if r <= full // 2 else r - full

    half = distinct // 2
    coeffs = [rng.randrange(-half + 1, half) for _ in range(30)] + [half, half + 1, -half, 0, 1, -1]
    f = sum((cf * x**i * y**(i % 3) for i, cf in enumerate(coeffs)), p.integer(0))
    g = sum((lifted_value(cf) * x**i * y**(i % 3) for i, cf in enumerate(coeffs)), p.integer(0))
    back = c.modular_lift_crt([c.modular_reduce(mp(f, [x, y]), q) for q in primes], primes)
    assert repr(back) == repr(mp(g, [x, y]))


@pytest.mark.parametrize("count", [8, 9, 23, 64, 257])
def test_lift_reduces_back_to_every_image(pxy, count):
    # Coefficients modulo distinct 60-bit primes, counts on both sides of a power of two (the
    # lift's tree carries odd nodes up alone): the lift reduces back to every image and, as the
    # symmetric representatives modulo the product, is the polynomial itself.
    import random

    p, x, y = pxy
    rng = random.Random(count)
    primes = sorted({int(c.nt_nextprime(str(rng.getrandbits(60)), False)) for _ in range(count)})
    M = 1
    for q in primes:
        M *= q
    coeffs = [rng.randrange(-(M // 2), M // 2 + 1) for _ in range(12)] + [M // 2, -(M // 2), 1]
    f = mp(sum((cf * x**i for i, cf in enumerate(coeffs)), p.integer(0)), [x])
    images = [c.modular_reduce(f, q) for q in rng.sample(primes, len(primes))]
    moduli = [im.modulus for im in images]
    back = c.modular_lift_crt(images, moduli)
    for im, q in zip(images, moduli):
        assert c.modular_reduce(back, q).terms == im.terms, q
    assert repr(back) == repr(f)


@pytest.mark.parametrize("count", [5, 8, 9, 17, 40])
def test_lift_of_values_that_only_the_first_images_take_for_small(pxy, count):
    # X = v + t (p_0 ... p_{j-1}) is v, a word, modulo the first j primes and not modulo all:
    # a lift that takes a small value once some of the residues confirm it answers v. One
    # coefficient for each j from 1 to count - 1, v of either sign and 0, |X| <= M/2.
    import random

    p, x, y = pxy
    rng = random.Random(count)
    primes = [int(c.nt_nextprime(str(rng.getrandbits(62)), False)) for _ in range(count)]
    assert len(set(primes)) == count
    M = 1
    for q in primes:
        M *= q
    coeffs = []
    for j in range(1, count):
        P = 1
        for q in primes[:j]:
            P *= q
        for v in (0, 1, -1, rng.randrange(2, primes[0] // 2), -rng.randrange(2, primes[0] // 2)):
            t = rng.choice([-1, 1]) * rng.randrange(1, (M // 2 - abs(v)) // P + 1)
            coeffs.append(v + t * P)
    assert all(abs(cf) <= M // 2 for cf in coeffs)
    f = mp(sum((cf * x**i for i, cf in enumerate(coeffs)), p.integer(0)), [x])
    back = c.modular_lift_crt([c.modular_reduce(f, q) for q in primes], primes)
    assert repr(back) == repr(f)


def test_reconstruction_is_a_fraction_invertible_modulo_m():
    # Every residue of every m up to 40 and of a few larger m: an answer (a, b) has |a|, b within
    # N = isqrt(m // 2), b > 0 invertible modulo m and a = b n (mod m); there is none exactly
    # when no such fraction exists (by search over b).
    from math import gcd, isqrt

    rr = c.modular_rational_reconstruction
    for m in list(range(2, 41)) + [48, 50, 64, 72, 98, 100, 101, 128, 200, 210, 243, 512, 1000]:
        N = isqrt(m // 2)
        for n in range(m):
            exists = any(abs(a) <= N
                         for b in range(1, N + 1) if gcd(b, m) == 1
                         for a in ((b * n) % m, (b * n) % m - m))
            got = rr(str(n), str(m))
            assert (got is not None) == exists, (n, m, got)
            if got is not None:
                a, b = map(int, got)
                assert 0 < b <= N and abs(a) <= N and gcd(b, m) == 1, (n, m, got)
                assert (a - b * n) % m == 0, (n, m, got)
    assert rr("3", "8") is None and rr("14", "32") is None


def test_reconstruction_bounds_primes(pxy):
    p, x, y = pxy
    rr = c.modular_rational_reconstruction
    assert rr("87", "101") == ("3", "7") and rr("-14", "101") == ("3", "7") and rr("50", "101") == ("-1", "2")
    assert rr("5", "1") is None
    assert rr(" 1_000 ", "100003") is not None
    with pytest.raises(ValueError, match="invalid integer for n"):
        rr("abc", "xyz")
    with pytest.raises(ValueError, match="invalid integer for n"):
        rr("_1", "5")
    assert c.modular_mignotte_bound(mp(3 * x**2 - 4, [x])) == "28"
    assert c.modular_mignotte_bound(mp(p.integer(0), [x])) == "1"
    assert c.modular_select_lucky_prime("0", []) == 2
    assert c.modular_select_lucky_prime("6", []) == 5
    assert c.modular_select_lucky_prime("0", [2, 3]) == 5
    with pytest.raises(ValueError, match="select_lucky_prime: no suitable prime found below 1_000_000"):
        c.modular_select_lucky_prime("0", list(range(2, 1000001)))
    with pytest.raises(OverflowError):
        c.modular_mignotte_bound(mp(x**4000000000, [x]))


def test_multipoly_fp_text(pxy):
    p, x, y = pxy
    r = c.modular_reduce(mp(3 + 2 * x**2 * y + 7 * x, [x, y]), 7)
    assert repr(r) == "MultiPolyFp(3 + 2*x0^2*x1 (mod 7))" and r.total_degree() == 3
    assert str(c.modular_reduce(mp(7 * x, [x]), 7)) == "0 (mod 7)"


def test_sparse_interp_univariate():
    calls = []

    def f(x):
        calls.append(x)
        return (x**100 + 3 * x**17 + 5) % 997

    terms = c.sparse_interp_univariate(f, 3, 997)
    assert sorted(terms) == [(1, 100), (3, 17), (5, 0)]
    assert len(calls) == 6 and calls[0] == 1
    calls.clear()
    assert c.sparse_interp_univariate(f, 0, 997) == [] and calls == []
    for prime, code in ((9, "E-INTERP-001"), (7, "E-INTERP-002")):
        with pytest.raises(c.SparseInterpError) as e:
            c.sparse_interp_univariate(f, 4, prime)
        assert e.value.code == code
    assert str(e.value).startswith("prime 7 is too small for term_bound 4: need prime > 2·T = 8")
    assert calls == []


def test_sparse_interp(pxy):
    p, x, y = pxy
    r = c.sparse_interp(lambda pt: (pt[0] * pt[1] + 3) % 1009, [x, y], term_bound=4, degree_bound=3, prime=1009)
    assert r.terms == {(): 3, (1, 1): 1}
    assert c.sparse_interp(lambda pt: (pt[0] * pt[1] + 3) % 1009, [x, y], 4, 3, 1009, 0xDEADBEEFCAFEBABE).terms == r.terms
    seen = []
    c.sparse_interp(lambda pt: seen.append(list(pt)) or 5, [], 4, 3, 1009)
    assert seen == [[]]
    seen.clear()
    c.sparse_interp(lambda pt: seen.append(list(pt)) or pt[0] % 1009, [x], 4, 3, 1009)
    assert seen == [[1], [2], [3], [4]]


def test_sparse_interp_repeated_variables(pxy):
    # A repeat is the same coordinate: every copy gets its first occurrence's value, and the
    # exponents sit at first occurrences. The oracle reads y from a copy, x from its first place.
    p, x, y = pxy
    points = []

    def oracle(pt):
        points.append(list(pt))
        return (pt[0] ** 2 * pt[-1] + 3 * pt[1] + 5) % 1009

    r = c.sparse_interp(oracle, [x, y] * 5000, 4, 3, 1009)
    assert r.terms == {(): 5, (0, 1): 3, (2, 1): 1}
    assert all(len(pt) == 10000 and pt[0::2] == [pt[0]] * 5000 and pt[1::2] == [pt[1]] * 5000
               for pt in points)
    # Over [y, x, y] the same oracle is y^3 + 3x + 5.
    assert c.sparse_interp(oracle, [y, x, y], 4, 3, 1009).terms == {(): 5, (0, 1): 3, (3,): 1}


@pytest.mark.parametrize(
    "oracle, message",
    [
        (lambda pt: 1 // 0, "sparse_interp: oracle call failed: ZeroDivisionError"),
        (lambda pt: -1, "sparse_interp: oracle must return int"),
        (lambda pt: 2.5, "sparse_interp: oracle must return int"),
    ],
)
def test_sparse_interp_oracle_failures(pxy, oracle, message):
    p, x, y = pxy
    calls = []

    def counted(pt):
        calls.append(pt)
        return oracle(pt)

    with pytest.raises(ValueError) as e:
        c.sparse_interp(counted, [x, y], 4, 3, 1009)
    assert str(e.value).startswith(message)
    assert len(calls) == 1  # no call follows a failed one


def test_gcd_sparse(pxy):
    p, x, y = pxy
    g = c.gcd_sparse(mp((x - 1) * (x + y), [x, y]), mp((x + 1) * (x + y), [x, y]), 4, 3)
    assert str(g) == "y + x"
    assert str(c.gcd_sparse(mp((y * x + 1) * (x + 2), [x, y]), mp((y * x + 1) * (x + 3), [x, y]), 4, 3)) == "1 + xy"
    assert repr(c.gcd_sparse(mp(p.integer(0), [x]), mp(-2 * x, [x]), 4, 3)) == "MultiPoly(-2x0)"
    for f in (mp(p.integer(0), [x, y]), mp(x, [x, y])):
        with pytest.raises(c.SparseGcdError) as e:
            c.gcd_sparse(f, mp(y, [y, x]), 4, 3)
        assert e.value.code == "E-INTERP-010"


def test_gcd_sparse_bounds_are_upper_bounds():
    # 10^9 terms and degree 10^9 for x*y + 1: the cost follows the inputs (this ran unbounded).
    import subprocess
    import sys
    script = (
        "import corvenna as c\n"
        "p = c.ExprPool(); x, y = p.symbol('x'), p.symbol('y')\n"
        "a = c.MultiPoly.from_symbolic(x*y + 1, [x, y])\n"
        "print(c.gcd_sparse(a, a, 10**9, 10**9))\n"
        "b = c.MultiPoly.from_symbolic((x*y + 1)*(x - y**3), [x, y])\n"
        "d = c.MultiPoly.from_symbolic((x*y + 1)*(x + y**2 + 2), [x, y])\n"
        "print(c.gcd_sparse(b, d, 10**9, 10**9))\n"
    )
    r = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True, timeout=120)
    assert r.returncode == 0, r.stderr[-2000:]
    assert r.stdout.split("\n")[:2] == ["1 + xy", "1 + xy"]


def test_sparse_interp_checks_its_reconstruction_at_small_primes():
    # Four terms in seven variables at p = 19: random anchors and nodes often gave a wrong
    # polynomial without an error. Every answer is now the black box's, or an error.
    import random
    p = c.ExprPool()
    vs = [p.symbol(f"v{i}") for i in range(7)]
    for prime in (19, 23, 29):
        for seed in range(1, 21):
            rnd = random.Random(seed * 1000 + prime)
            terms = [(rnd.randrange(1, prime), tuple(rnd.randrange(3) for _ in range(7)))
                     for _ in range(4)]

            def f(pt, terms=terms, prime=prime):
                total = 0
                for cf, e in terms:
                    t = cf
                    for xi, ei in zip(pt, e):
                        t = t * pow(xi, ei, prime) % prime
                    total += t
                return total % prime

            want = {}
            for cf, e in terms:
                k = e
                while k and k[-1] == 0:
                    k = k[:-1]
                want[k] = (want.get(k, 0) + cf) % prime
            want = {k: v for k, v in want.items() if v}
            try:
                got = c.sparse_interp(f, vs, 4, 2, prime, seed)
            except c.SparseInterpError as e:
                assert e.code == "E-INTERP-003"
                continue
            assert got.terms == want, (prime, seed)


def _primes_to(n):
    sieve = bytearray([1]) * (n + 1)
    sieve[0:2] = b"\0\0"
    for i in range(2, int(n**0.5) + 1):
        if sieve[i]:
            sieve[i * i::i] = bytearray(len(sieve[i * i::i]))
    return [i for i in range(n + 1) if sieve[i]]


PRIMES = _primes_to(1_000_000)


def _lucky(avoid, used):
    used = used if isinstance(used, range) else set(used)
    return next((q for q in PRIMES if q not in used and (avoid == 0 or avoid % q)), None)


# The answer depends on which candidates `used` takes, never on its length: long lists of
# repeats, ranges of any length or direction, and values past the candidates, each against the
# first prime a sieve leaves.
@pytest.mark.parametrize(
    "avoid, used",
    [
        (0, [2] * 1_000_001),
        (6, [4] * 1_000_001),
        (0, range(10**6, 2 * 10**6 + 1)),
        (0, list(range(2, 50)) * 30_000),
        (30, range(999_999, 0, -2)),
        (0, range(10**7, 0, -3)),
        (0, range(2, 10**12)),
        (0, range(2**64 - 1, 0, -(2**63))),
        (0, [2**64 - 1] * 2_000_000 + [2, 3, 5]),
        (2 * 3 * 5 * 7 * 11, tuple(PRIMES[5:200])),
        (1, range(2, 10**6 + 1)),
    ],
)
def test_lucky_prime_takes_the_candidates_not_the_length(avoid, used):
    expect = _lucky(avoid, used)
    if expect is None:
        with pytest.raises(ValueError, match="no suitable prime found below 1_000_000"):
            c.modular_select_lucky_prime(str(avoid), used)
        return
    assert c.modular_select_lucky_prime(str(avoid), used) == expect


def test_lucky_prime_ranges_read_as_their_elements():
    rng = __import__("random").Random(3)
    for _ in range(200):
        a, b = rng.randrange(0, 2_000_000), rng.randrange(0, 2_000_000)
        step = rng.choice([1, 2, 3, 7, 1000]) * (1 if a <= b else -1)
        r = range(a, b, step)
        assert c.modular_select_lucky_prime("0", r) == c.modular_select_lucky_prime("0", list(r))
    for r in (range(-3, 5), range(5, -3, -1), range(2**64 - 3, 2**64 + 2)):
        with pytest.raises(OverflowError) as from_range:
            c.modular_select_lucky_prime("0", r)
        with pytest.raises(OverflowError) as from_list:
            c.modular_select_lucky_prime("0", list(r))
        assert str(from_range.value) == str(from_list.value)
    with pytest.raises(ValueError, match="no suitable prime found below 1_000_000"):
        c.modular_select_lucky_prime("0", range(10**12))


# Terms planted at exponents around 2^32 with a prime far above it: those below 2^32 come back,
# those at or past it are refused for the exponent's width, which no larger prime mends.
@pytest.mark.parametrize("exponents", [[2**32 - 1], [7, 2**32 - 2], [2**32], [3, 2**32 + 5], [2**40]])
def test_sparse_interp_exponents_past_32_bits(exponents):
    q = 2**61 - 1
    coeffs = [5 + 11 * i for i in range(len(exponents))]

    def f(v):
        return sum(a * pow(v, e, q) for a, e in zip(coeffs, exponents)) % q

    if max(exponents) < 2**32:
        got = c.sparse_interp_univariate(f, len(exponents), q)
        assert sorted(got, key=lambda t: t[1]) == sorted(zip(coeffs, exponents), key=lambda t: t[1])
        return
    with pytest.raises(c.SparseInterpError, match="exponent is 2\\^32 or more"):
        c.sparse_interp_univariate(f, len(exponents), q)
