"""Integer number theory against PARI/GP and python-flint: the fixed cost of a call on small
numbers, modular k-th roots from 64 to 2048 bits (also where a high power of k divides p - 1),
discrete logarithms modulo word-size primes, and the next prime past a large number.
Run: PYTHONPATH=build/bindings .venv/bin/python bench/ntheory_vs_peers.py [section ...]
(sections: fixed, roots, logs, crt, lll)."""

import random
import sys
import time
import timeit

import corvenna as c

from peer_timing import best, ensure_apt, ensure_pip, gp_seconds

flint = ensure_pip("flint", "python-flint")
have_gp = ensure_apt("pari-gp", "gp")




def probable_prime(n):
    """The bench needs moduli quickly, not proofs: python-flint's probable-prime test."""
    return flint.fmpz(n).is_probable_prime() if flint else c.nt_isprime(str(n))

def per_call(fn, seconds=0.3):
    """Seconds per call: the best of five timeit rounds sized to about `seconds` each."""
    timer = timeit.Timer(fn)
    n, _ = timer.autorange()
    n = max(1, int(n * seconds / 0.2))
    return min(timer.repeat(5, n)) / n


def row(name, ours, peers):
    cells = "".join(f"  {label} {t * 1e6:10.2f} us ({ours / t:6.2f}x)" for label, t in peers
                    if t is not None)
    print(f"{name:46s} {ours * 1e6:10.2f} us{cells}", flush=True)


def fixed_cost():
    cases = [
        ("nt_isprime('97')", lambda: c.nt_isprime("97"),
         flint and (lambda: flint.fmpz(97).is_prime())),
        ("nt_isprime(97)", lambda: c.nt_isprime(97), None),
        ("nt_totient('1000')", lambda: c.nt_totient("1000"),
         flint and (lambda: flint.fmpz(1000).euler_phi())),
        ("nt_factorint('360')", lambda: c.nt_factorint("360"),
         flint and (lambda: flint.fmpz(360).factor())),
        ("nt_jacobi('2', '15')", lambda: c.nt_jacobi("2", "15"),
         flint and (lambda: flint.fmpz(2).jacobi(15))),
        ("nt_nextprime('1000')", lambda: c.nt_nextprime("1000"),
         None),
        ("nt_nthroot_mod('5', 3, '11')", lambda: c.nt_nthroot_mod("5", 3, "11"), None),
        ("nt_discrete_log('6', '3', '7')", lambda: c.nt_discrete_log("6", "3", "7"), None),
    ]
    for name, ours, peer in cases:
        row(name, per_call(ours), [("python-flint", per_call(peer) if peer else None)])


def prime_with(bits, k, power, rng):
    """A prime of about `bits` bits with k^power dividing p - 1 (and k^(power+1) not)."""
    kp = k**power
    while True:
        m = rng.getrandbits(max(bits - kp.bit_length(), 2))
        # p odd: m odd for k = 2, even for odd k.
        m = m | 1 if k == 2 else m & ~1
        if m == 0 or m % k == 0:
            continue
        p = kp * m + 1
        if p.bit_length() >= bits - 1 and probable_prime(p):
            return p


def roots():
    rng = random.Random(11)
    for bits in (64, 128, 256, 512, 1024, 2048):
        for k in (2, 3, 5, 7):
            # k | p - 1 once, and a high power of k (about half the bits) dividing p - 1.
            for label, power in (("k | p-1", 1), ("k^e | p-1", max(1, int(bits / 2 / k.bit_length())))):
                p = prime_with(bits, k, power, rng)
                a = pow(rng.randrange(2, p), k, p)
                sa, sp = str(a), str(p)
                r = int(c.nt_nthroot_mod(sa, k, sp))
                assert pow(r, k, p) == a
                ours = per_call(lambda: c.nt_nthroot_mod(sa, k, sp), 0.2)
                gp = gp_seconds(f"p = {p}; a = Mod({a}, p)", f"sqrtn(a, {k})", 0.3) if have_gp else None
                e = 0
                while (p - 1) % k ** (e + 1) == 0:
                    e += 1
                row(f"nt_nthroot_mod {bits:4d} bits k={k} e={e:4d}", ours, [("PARI sqrtn", gp)])


def logs():
    rng = random.Random(5)
    for bits in (40, 56, 64):
        for _ in range(2):
            while True:
                p = rng.getrandbits(bits) | (1 << (bits - 1)) | 1
                if probable_prime(p):
                    break
            g = 3
            r = pow(g, rng.randrange(p), p)
            sr, sp = str(r), str(p)
            x = int(c.nt_discrete_log(sr, str(g), sp))
            assert pow(g, x, p) == r
            ours = best(lambda: c.nt_discrete_log(sr, str(g), sp), 3)
            gp = (gp_seconds(f"p = {p}", f"znlog(Mod({r}, p), Mod({g}, p))", 0.3)
                  if have_gp else None)
            largest = max(int(q) for q, _ in c.nt_factorint(str(p - 1))[1])
            row(f"nt_discrete_log {bits} bits, largest q {largest.bit_length()} bits", ours,
                [("PARI znlog", gp)])


def crt():
    p = c.ExprPool()
    x = p.symbol("x")
    rng = random.Random(2)
    # Degree 3000 with coefficients of 12000 bits, modulo the 1000th to 2999th primes.
    coeffs = [rng.randrange(-2**12000, 2**12000) for _ in range(3001)]
    mp = c.MultiPoly.from_symbolic(sum((cf * x**i for i, cf in enumerate(coeffs)), p.integer(0)),
                                   [x])
    primes, q = [], 7919  # the 1000th prime
    while len(primes) < 2000:
        primes.append(q)
        q = int(c.nt_nextprime(str(q)))
    images = [c.modular_reduce(mp, q) for q in primes]
    t0 = time.perf_counter()
    back = c.modular_lift_crt(images, primes)
    row("modular_lift_crt degree 3000, 2000 primes", time.perf_counter() - t0, [])
    assert repr(back) == repr(mp)
    # 50 small coefficients modulo n primes above 2^60, and 200 of 100 bits (a sum of M's size
    # for each).
    small = c.MultiPoly.from_symbolic(sum(((i % 7 + 1) * x**i for i in range(50)), p.integer(0)),
                                      [x])
    wide = c.MultiPoly.from_symbolic(sum((rng.getrandbits(100) * x**i for i in range(200)),
                                         p.integer(0)), [x])
    for n in (2000, 16384):
        primes = [int(c.nt_nextprime(str(2**60 + 1000 * i), False)) for i in range(n)]
        for label, f in (("50 small coefficients", small), ("200 of 100 bits", wide)):
            images = [c.modular_reduce(f, q) for q in primes]
            ours = best(lambda: c.modular_lift_crt(images, primes), 3)
            row(f"modular_lift_crt {label}, {n} primes", ours, [])


def lll():
    t0 = time.perf_counter()
    try:
        c.lat_lll_reduce_rows([[2, 0], [1, 1]] * 10000)
    except c.LatticeError:
        pass
    row("lat_lll_reduce_rows 20000 rows of rank 2", time.perf_counter() - t0, [])


SECTIONS = {"fixed": fixed_cost, "roots": roots, "logs": logs, "crt": crt, "lll": lll}

if __name__ == "__main__":
    for name in sys.argv[1:] or list(SECTIONS):
        SECTIONS[name]()
