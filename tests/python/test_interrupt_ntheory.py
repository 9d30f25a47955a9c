"""Ctrl-C stops the long number-theory, CRT and lattice calls, and the pool answers afterwards as
a fresh interpreter does; while they work, other Python threads run.

The harnesses are test_interrupt.py's: the long call runs in a child, SIGINT comes 0.5 s in, and
KeyboardInterrupt must follow within the latency bound.
"""

import pytest

from test_interrupt import check_stop
from test_interrupt import test_another_thread_runs_during_a_long_call as other_thread_runs

# A prime of 9941 bits (a Mersenne prime): one probable-prime test of it alone takes seconds.
M9941 = "2**9941 - 1"
# Calls on a fixed prime, or on a text near the number limit (2^26 bits), cannot be made larger:
# they are repeated instead.
REPEAT = "for _ in range(size): "
BIG_TEXT = "sys.set_int_max_str_digits(0); q = '1' + '0' * 16000000 + '7'\n"
# Images of a degree-3000 polynomial with 60-digit coefficients modulo 2000 word primes; the
# prime 2 is given twice, so the lift takes Garner's steps, coefficient by coefficient.
CRT_SETUP = (
    "import random; random.seed(1); v = [x];"
    " mp = c.MultiPoly.from_symbolic(sum((random.randrange(-10**60, 10**60) * x**i"
    " for i in range(3001)), p.integer(0)), v);"
    " ps = [2, 2] + [int(c.nt_nextprime(str(2**40 + 4099 * i), False))"
    " for i in range(1998 * size)];"
    " ims = [c.modular_reduce(mp, q) for q in ps]\n"
)

# Images of a polynomial of 200 terms with 100-bit coefficients modulo 16384 distinct 60-bit
# primes: the lift takes the product tree, each coefficient a sum of the size of a million bits.
TREE_CRT_SETUP = (
    "import random; random.seed(2); v = [x];"
    " mp = c.MultiPoly.from_symbolic(sum((random.getrandbits(100) * x**i"
    " for i in range(200)), p.integer(0)), v);"
    " ps = [int(c.nt_nextprime(str(2**60 + 1000 * i), False)) for i in range(16384 * size)];"
    " ims = [c.modular_reduce(mp, q) for q in ps]\n"
)

# family: (long call, a check of the same pool afterwards that sets `out`).
CASES = {
    "nextprime_2500_digits": (
        "sys.set_int_max_str_digits(0); c.nt_nextprime(str(10**(2500 * size) + 5005))",
        "out = [c.nt_nextprime('1000'), c.nt_nextprime(str(2**130), False)]",
    ),
    "nextprime_1200_digits": (
        "sys.set_int_max_str_digits(0); c.nt_nextprime(str(10**(1200 * size) + 5005))",
        "out = c.nt_nextprime(str(10**40), False)",
    ),
    # 10^2000 + 5999 is followed by a long run of composites near a probable prime's proof.
    "nextprime_2000_digits_proved": (
        "sys.set_int_max_str_digits(0); c.nt_nextprime(str(10**(2000 * size) + 5999))",
        "out = c.nt_nextprime(str(10**40), False)",
    ),
    "nextprime_2000_digits_unproved": (
        "sys.set_int_max_str_digits(0); c.nt_nextprime(str(10**(2000 * size) + 5005), False)",
        "out = c.nt_nextprime(str(10**40), False)",
    ),
    "isprime_mersenne": (
        REPEAT + f"c.nt_isprime({M9941})",
        "out = [c.nt_isprime('97'), c.nt_isprime(str(2**127 - 1))]",
    ),
    # The probable-prime test of the modulus first, then powers of 11213 bits.
    "nthroot_mersenne": (
        "q = 2**11213 - 1\n" + REPEAT + "c.nt_nthroot_mod(str(pow(3, 7, q)), 7, str(q))",
        "out = c.nt_nthroot_mod('5', 3, '11')",
    ),
    # 3 * 2^2208 + 1 is prime: the square root walks the Sylow 2-subgroup of order 2^2208,
    # seconds in one FLINT call.
    "nthroot_sqrt_proth": (
        "q = 3 * 2**2208 + 1\n" + REPEAT + "c.nt_nthroot_mod(str(pow(12345, 2, q)), 2, str(q))",
        "out = [c.nt_nthroot_mod('2', 2, '7'), c.nt_nthroot_mod('10', 2, '13')]",
    ),
    "nthroot_large_prime_degree": (
        # k a 60-bit prime with k^2 | p - 1: the roots of unity of order k are told apart by a
        # walk of about 2^30 steps.
        "k = 1152921504606847009; m = next(m for m in range(2, 10**6, 2)"
        " if c.nt_isprime(str(m * k * k + 1))); q = m * k * k + 1\n"
        + REPEAT + "c.nt_nthroot_mod(str(pow(5, k, q)), k, str(q))",
        "out = c.nt_nthroot_mod('6', 3, '7') in ('3', '5', '6')",
    ),
    "discrete_log_safe_prime": (
        # p = 2q + 1 below 2^64 with q a prime of 63 bits: a rho walk of some 2^32 products in
        # words, a stop check every few thousand steps.
        "q = 18446744073709550147\n"
        + REPEAT + "c.nt_discrete_log(str(pow(5, 2**62 + 12345, q)), '5', str(q))",
        "out = c.nt_discrete_log('13', '2', '1000003')",
    ),
    "lift_crt_tree": (
        TREE_CRT_SETUP + "c.modular_lift_crt(ims, ps)",
        "out = str(c.modular_lift_crt([c.modular_reduce(c.MultiPoly.from_symbolic(3 * x - 2, [x]),"
        " q) for q in range(11, 80) if c.nt_isprime(q)], [q for q in range(11, 80)"
        " if c.nt_isprime(q)]))",
    ),
    "lift_crt": (
        CRT_SETUP + "c.modular_lift_crt(ims, ps)",
        "out = str(c.modular_lift_crt([c.modular_reduce(c.MultiPoly.from_symbolic(3 * x - 2, [x]),"
        " q) for q in (5, 7)], [5, 7]))",
    ),
}


@pytest.mark.parametrize("family", sorted(CASES))
def test_sigint_stops_the_number_theory_call(family):
    check_stop(*CASES[family], family)


@pytest.mark.parametrize(
    "long_call",
    [
        REPEAT + f"c.nt_isprime({M9941})",
        # Two more digits for each doubling of the size.
        "d = 24 + 2 * size.bit_length(); a = int(c.nt_nextprime(str(3 * 10**d + 12345), False));"
        " b = int(c.nt_nextprime(str(7 * 10**d + 54321), False)); c.nt_factorint(str(a * b))",
        CRT_SETUP + "c.modular_lift_crt(ims, ps)",
        TREE_CRT_SETUP + "c.modular_lift_crt(ims, ps)",
        # A text of 16 million digits: reading it and the symbol take about a second.
        BIG_TEXT + REPEAT + "c.nt_jacobi('5', q)",
        BIG_TEXT + REPEAT + "c.modular_select_lucky_prime(q, [])",
        BIG_TEXT + REPEAT + "c.modular_rational_reconstruction('3', q)",
    ],
    ids=["isprime", "factorint", "lift_crt", "lift_crt_tree", "jacobi", "lucky_prime",
         "rational_reconstruction"],
)
def test_another_thread_runs_during_a_number_theory_call(long_call):
    other_thread_runs(long_call)
