"""Number theory: the nt_ functions and DirichletChi."""

import pytest

import corvenna as c


def code_of(fn, *args):
    with pytest.raises(c.NumberTheoryError) as e:
        fn(*args)
    return e.value.code, str(e.value).split("\n")[0]


def test_integer_arguments():
    assert c.nt_isprime(" 1_000_003 ") is True
    assert c.nt_isprime(97) is True and c.nt_isprime("97") is True
    assert c.nt_isprime(1) is False
    for bad in ["12a", "_5", "+-5", 97.0]:
        assert code_of(c.nt_isprime, bad) == ("E-NT-001", "invalid decimal integer string")
    assert code_of(c.nt_isprime, 0) == ("E-NT-002", "isprime expects a positive integer")


def test_factors_totient_jacobi_nextprime():
    assert c.nt_factorint(-12) == (-1, [("2", 2), ("3", 1)])
    assert c.nt_factorint(1) == (1, [])
    assert c.nt_totient(1) == "1"
    assert code_of(c.nt_totient, 0)[1] == "expected a positive integer"
    assert code_of(c.nt_totient, -5)[1] == "expected a non-negative integer"
    assert c.nt_jacobi(2, 15) == 1 and c.nt_jacobi(3, 15) == 0
    assert code_of(c.nt_jacobi, 2, 8)[1] == "Jacobi denominator must be odd and greater than 1"
    assert c.nt_nextprime(7) == "11"
    assert c.nt_nextprime(7, proved=False) == "11"
    with pytest.raises(TypeError):
        c.nt_nextprime(7, proved=1)


def test_roots_and_logarithms():
    assert c.nt_nthroot_mod("5", 3, "11") == "3"
    assert code_of(c.nt_nthroot_mod, "3", 2, "7")[0] == "E-NT-003"
    # 2 is no cube modulo 7 (the cubes are 0, 1 and 6).
    assert code_of(c.nt_nthroot_mod, "2", 3, "7")[0] == "E-NT-003"
    assert code_of(c.nt_nthroot_mod, 4, 0, 7) == ("E-NT-001", "root degree must be ≥ 1")
    with pytest.raises((OverflowError, TypeError)):
        c.nt_nthroot_mod("2", -1, "7")
    assert c.nt_discrete_log("-1", "2", "5") == "2"
    assert c.nt_discrete_log(1, 3, 7) == "0"
    assert code_of(c.nt_discrete_log, "2", "2", "9")[0] == "E-NT-004"
    # A 61-bit prime modulus: found without walking the group; the answer powers back.
    m = 2**61 - 1
    e = int(c.nt_discrete_log(pow(3, 10**12, m), 3, m))
    assert pow(3, e, m) == pow(3, 10**12, m) and e <= 10**12


def test_discrete_log_is_the_least_exponent_for_every_base_and_residue():
    # The definition over every residue and base (typed below 0 and past the modulus too) of
    # small primes, 2 and 3 included: the least e >= 0 with base^e = residue, by brute force; the
    # exponents of a base 0 mod m are 0 (for 1) and 1 (for 0), of another below m - 1.
    for m in (2, 3, 5, 7, 11, 13, 17, 19, 23, 29, 31):
        for base in range(-1, 2 * m + 1):
            least = {}
            for e in range(m, -1, -1):
                least[pow(base, e, m)] = e
            for residue in range(-1, 2 * m + 1):
                e = least.get(residue % m)
                if e is None:
                    assert code_of(c.nt_discrete_log, residue, base, m)[0] == "E-NT-003", \
                        (residue, base, m)
                else:
                    assert c.nt_discrete_log(residue, base, m) == str(e), (residue, base, m)
    # The modulus must be prime: composites are refused whatever the residue and base.
    for m in (4, 6, 8, 9, 15, 25, 91):
        for residue, base in ((1, 0), (0, 0), (1, 1), (2, 3)):
            assert code_of(c.nt_discrete_log, residue, base, m)[0] == "E-NT-004", (residue, base, m)
    assert code_of(c.nt_discrete_log, 1, 0, 1)[1] == "modulus must be at least 2"


def _is_prime(n):
    """Miller-Rabin with the bases that decide every n below 3.3e24."""
    if n < 2:
        return False
    bases = (2, 3, 5, 7, 11, 13, 17, 19, 23, 29, 31, 37, 41)
    if n in bases:
        return True
    d, s = n - 1, 0
    while d % 2 == 0:
        d, s = d // 2, s + 1
    for a in bases:
        x = pow(a, d, n)
        if x in (1, n - 1):
            continue
        for _ in range(s - 1):
            x = x * x % n
            if x == n - 1:
                break
        else:
            return False
    return True


def test_factorint_primes_ascending_and_multiply_back():
    import random

    rng = random.Random(48)
    cases = [756093434443398010] + [rng.randrange(10**12, 10**18) for _ in range(200)]
    for n in cases:
        sign, factors = c.nt_factorint(n)
        primes = [int(p) for p, _ in factors]
        assert sign == 1 and primes == sorted(primes) and len(set(primes)) == len(primes), n
        assert all(_is_prime(p) and e >= 1 for p, e in zip(primes, (e for _, e in factors))), n
        prod = 1
        for p, e in zip(primes, (e for _, e in factors)):
            prod *= p**e
        assert prod == n
    assert c.nt_factorint(756093434443398010)[1] == [
        ("2", 1), ("5", 1), ("31", 1), ("29101", 1), ("53597", 1), ("1563743", 1)]


def test_nthroot_mod_against_exhaustive_search():
    # Every residue of small primes, with degrees that share factors with p - 1: a root when one
    # exists (checked by powering), E-NT-003 exactly when the search finds none.
    for p in (2, 3, 5, 7, 11, 13, 17, 29, 31, 37, 41, 61, 97, 101):
        for k in (2, 3, 4, 5, 6, 8, 9, 10, 12, 15, 16, 30, 60, 100):
            powers = {pow(x, k, p) for x in range(p)}
            for a in range(-1, p + 1):
                if a % p in powers:
                    r = int(c.nt_nthroot_mod(str(a), k, str(p)))
                    assert 0 <= r < p and pow(r, k, p) == a % p, (a, k, p)
                else:
                    assert code_of(c.nt_nthroot_mod, str(a), k, str(p))[0] == "E-NT-003", (a, k, p)
    assert c.nt_nthroot_mod("6", 3, "7") in {"3", "5", "6"}
    assert pow(int(c.nt_nthroot_mod("8", 3, "13")), 3, 13) == 8
    # A prime beyond a word with 12 | p - 1: x^12 = a needs the root finder, not an inversion.
    p = 10**20 + 129
    assert _is_prime(p) and (p - 1) % 12 == 0
    a = pow(123456789, 12, p)
    r = int(c.nt_nthroot_mod(str(a), 12, str(p)))
    assert pow(r, 12, p) == a
    # Times a quadratic non-residue it is not even a square, let alone a 12th power.
    n = next(q for q in range(2, 100) if pow(q, (p - 1) // 2, p) == p - 1)
    assert code_of(c.nt_nthroot_mod, str(a * n % p), 12, str(p))[0] == "E-NT-003"


def test_dirichlet_chi():
    chi = c.DirichletChi(15)
    assert chi.conductor == "15" and repr(chi) == "DirichletChi(15)"
    assert chi.eval(2) == 1 and chi.eval(5) == 0
    assert code_of(c.DirichletChi, 9)[1] == "conductor must be square-free"
    assert code_of(c.DirichletChi, 4)[1] == "quadratic Dirichlet conductor must be odd and ≥ 3"


@pytest.mark.parametrize(
    "call",
    [
        lambda t: c.nt_totient(t),
        lambda t: c.nt_isprime(t),
        lambda t: c.nt_factorint(t),
        lambda t: c.nt_nextprime(t),
        lambda t: c.nt_jacobi("2", t),
        lambda t: c.nt_nthroot_mod(t, 3, "7"),
        lambda t: c.nt_discrete_log("2", "3", t),
        lambda t: c.DirichletChi(t),
        lambda t: c.DirichletChi(15).eval(t),
    ],
    ids=["totient", "isprime", "factorint", "nextprime", "jacobi", "nthroot", "discrete_log",
         "chi", "chi_eval"],
)
def test_decimal_texts_are_bounded_as_ints_are(call):
    import sys

    limit = sys.get_int_max_str_digits()
    # The same number as an int fails in str(); as a text it fails the same way, before any
    # work on it (a 100000-digit totient would factor for ever).
    for arg in (10 ** (limit + 1) - 1, "9" * 100000, " 1_" + "0" * limit + " "):
        with pytest.raises(ValueError, match=r"Exceeds the limit \(\d+ digits\) for integer string"):
            call(arg)
    # At the limit a text is read.
    old = sys.get_int_max_str_digits()
    try:
        sys.set_int_max_str_digits(0)
        with pytest.raises(c.NumberTheoryError):
            c.nt_jacobi("2", "4" * 100000)  # even: refused after reading
    finally:
        sys.set_int_max_str_digits(old)
    assert c.nt_jacobi("2", "9" * limit) in (-1, 0, 1)


@pytest.mark.parametrize("bits", [127, 128, 129, 200, 521, 1100])
def test_nextprime_past_two_words_is_the_next_prime(bits):
    # Past 128 bits the search is ours (sieve, probable-prime test, proof): the answer must be
    # the first number after n that Miller-Rabin takes for a prime, whether proved or not, and
    # equal to the answer below that size where FLINT's search answers.
    import random

    rng = random.Random(bits)
    for n in (2**bits - 1, rng.getrandbits(bits) | (1 << (bits - 1))):
        unproved = int(c.nt_nextprime(str(n), False))
        assert unproved > n and _is_prime(unproved), (bits, n)
        assert not any(_is_prime(m) for m in range(n + 1, unproved)), (bits, n)
        if bits <= 521:
            assert int(c.nt_nextprime(str(n))) == unproved
    assert c.nt_nextprime(str(-10**50)) == "2"


@pytest.mark.parametrize("bits", [129, 200, 521])
def test_nextprime_past_two_words_from_just_below_a_prime(bits):
    # The first candidates after n count: a prime q found here, the answer from q - 1 and q - 2 is
    # q itself (n + 1 and n + 2), and from q the next one after it.
    import random

    rng = random.Random(bits + 7)
    q = rng.getrandbits(bits) | (1 << (bits - 1)) | 1
    while not _is_prime(q):
        q += 2
    for proved in (False, True):
        assert c.nt_nextprime(str(q - 1), proved) == str(q), (bits, proved)
        assert c.nt_nextprime(str(q - 2), proved) == str(q), (bits, proved)
        after = int(c.nt_nextprime(str(q), proved))
        assert after > q and _is_prime(after) and not any(map(_is_prime, range(q + 1, after)))


_SMALL_PRIMES = [q for q in range(3, 20000) if all(q % d for d in range(2, int(q**0.5) + 1))]


def _prime_with(bits, k, power, rng):
    """A probable prime p of `bits` bits with k^power || p - 1: the small primes sieved out, then
    base-2 and base-3 Fermat tests (the roots are checked by powering whatever p is)."""
    kp = k**power
    while True:
        m = rng.randrange(2 ** (bits - 1) // kp + 1, 2**bits // kp)
        m = m | 1 if k == 2 else m & ~1  # p odd
        if m % k == 0:
            continue
        p = kp * m + 1
        if p.bit_length() == bits and all(p % q for q in _SMALL_PRIMES) \
                and pow(2, p - 1, p) == 1 and pow(3, p - 1, p) == 1:
            return p


# (bits, k, power of k dividing p - 1): k once, and a power of k of about half the bits, where a
# digit-by-digit walk in the Sylow subgroup would take long; and squares modulo p = 5 mod 8, whose
# root is one power (2r, doubled, passes a word at 64 bits).
ROOT_CASES = [(bits, k, e) for bits in (64, 128, 256, 512, 1024) for k in (2, 3, 5, 7)
              for e in (1, max(1, bits // 2 // k.bit_length()))] \
    + [(2048, k, 1024 // k.bit_length()) for k in (2, 3, 5, 7)] + [(64, 2, 2), (128, 2, 2)]


@pytest.mark.parametrize("bits, k, e", ROOT_CASES)
def test_kth_roots_power_back_and_non_powers_are_refused(bits, k, e):
    import random

    rng = random.Random(bits * 100 + k * 10 + (e > 1))
    p = _prime_with(bits, k, e, rng)
    # k-th powers of random residues, a root found for each; times a non-k-th power (z^((p-1)/k)
    # != 1), no root at all. A refusal comes after a proof that p is prime, which takes a minute
    # at 2048 bits: refusals are asked up to 1024.
    z = next(z for z in range(2, 1000) if pow(z, (p - 1) // k, p) != 1)
    for _ in range(3):
        a = pow(rng.randrange(2, p), k, p)
        r = int(c.nt_nthroot_mod(str(a), k, str(p)))
        assert 0 <= r < p and pow(r, k, p) == a, (p, k, a)
        if bits <= 1024:
            assert code_of(c.nt_nthroot_mod, str(a * z % p), k, str(p))[0] == "E-NT-003", (p, k)
    # A degree coprime to p - 1 (k times a prime that does not divide it) has a root for every a.
    a = rng.randrange(2, p)
    kk = next(m for m in (11, 13, 17, 19, 23, 29) if (p - 1) % m)
    r = int(c.nt_nthroot_mod(str(a), kk, str(p)))
    assert pow(r, kk, p) == a


def _order(g, p, primes):
    """The order of g modulo p, from the primes of p - 1."""
    n = p - 1
    for q in primes:
        while n % q == 0 and pow(g, n // q, p) == 1:
            n //= q
    return n


@pytest.mark.parametrize("qbits", [20, 34, 40, 44])
def test_discrete_logs_power_back_with_a_large_prime_in_p_minus_1(qbits):
    # p = 2 j q + 1 below 2^64 with q a prime of qbits bits: the logarithm in the subgroup of
    # order q is the long part (a walk past 2^32). The answer is the least: below the order.
    import random

    rng = random.Random(qbits)
    while True:
        q = rng.getrandbits(qbits) | (1 << (qbits - 1)) | 1
        if _is_prime(q):
            break
    for j in range(2**(55 - qbits), 2**(56 - qbits)):
        p = 2 * j * q + 1
        if _is_prime(p):
            break
    primes, rest, d = [q], 2 * j, 2
    while rest > 1:
        if d * d > rest:
            d = rest
        if rest % d == 0:
            primes.append(d)
            while rest % d == 0:
                rest //= d
        d += 1
    g = next(g for g in range(2, 100) if _order(g, p, primes) == p - 1)
    for base in (g, pow(g, 2 * j, p), pow(g, q, p)):
        n = _order(base, p, primes)
        for _ in range(2):
            a = pow(base, rng.randrange(p - 1), p)
            e = int(c.nt_discrete_log(str(a), str(base), str(p)))
            assert pow(base, e, p) == a and 0 <= e < n, (a, base, p)
    # A generator's power outside the subgroup of base = g^(2j): no logarithm.
    assert code_of(c.nt_discrete_log, str(g), str(pow(g, 2 * j, p)), str(p))[0] == "E-NT-003"
