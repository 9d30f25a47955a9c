"""nt_factorint against the linked FLINT's own fmpz_factor, called inline through ctypes.

Two sets of integers of 65 to 128 bits: 36 random ones (seeded; most have a small factor and a
prime or one-word cofactor, which FLINT factors in microseconds) and 21 hard ones (2^64 + 1, then
semiprimes of balanced and unbalanced primes, the hardest for their size). For each, the median
over REPEAT calls, their ratio and whether it meets the goal (within 1.3x of fmpz_factor plus
20 us; printed, not asserted), and the ratio of the totals. Then the whole run again right after
five stopped factorisations, against the first run of this fresh interpreter (goal: 1.5x).

The wrapper's share is everything past FLINT's own time: parsing the decimal text, releasing the
interpreter lock, the quick steps on this thread, where the hard part runs, and the answer's
conversion.

  PYTHONPATH=build/bindings .venv/bin/python bench/factor_vs_flint.py [--repeat 15]
"""

import argparse
import ctypes
import ctypes.util
import random
import signal
import statistics
import time

import corvenna as c

GOAL_RATIO, GOAL_SLACK_MS, GOAL_TOTAL, GOAL_AFTER_STOPS = 1.3, 0.020, 1.3, 1.5


class FmpzFactor(ctypes.Structure):
    _fields_ = [("sign", ctypes.c_int), ("p", ctypes.c_void_p), ("exp", ctypes.c_void_p),
                ("alloc", ctypes.c_long), ("num", ctypes.c_long)]


def flint_library():
    # The library the module links: the one the loader finds under FLINT's name.
    name = ctypes.util.find_library("flint")
    if name is None:
        raise SystemExit("libflint not found")
    return ctypes.CDLL(name)


def median_ms(call, repeat):
    times = []
    for _ in range(repeat):
        start = time.perf_counter()
        call()
        times.append(time.perf_counter() - start)
    return statistics.median(times) * 1e3


def prime(k):
    return int(c.nt_nextprime(str(k), False))


def hard_numbers():
    out = [2**64 + 1]
    for bits in range(66, 101, 2):
        a = prime(2 ** (bits // 2 - 1) + 12345)
        out.append(a * prime(3 * 2 ** (bits - bits // 2 - 2) + 999))
    out += [prime(2**20) * prime(2**75), prime(2**30) * prime(2**68)]
    return out


def random_numbers(count=36, seed=76):
    rng = random.Random(seed)
    return [rng.randrange(2 ** (bits - 1), 2**bits)
            for bits in (rng.randint(65, 128) for _ in range(count))]


def flint_ms(flint, n, repeat):
    z = ctypes.c_long(0)
    flint.fmpz_set_str(ctypes.byref(z), str(n).encode(), 10)

    def call():
        f = FmpzFactor()
        flint.fmpz_factor_init(ctypes.byref(f))
        flint.fmpz_factor(ctypes.byref(f), ctypes.byref(z))
        flint.fmpz_factor_clear(ctypes.byref(f))

    try:
        return median_ms(call, repeat)
    finally:
        flint.fmpz_clear(ctypes.byref(z))


def ours_ms(n, repeat):
    text = str(n)
    return median_ms(lambda: c.nt_factorint(text), repeat)


def table(title, ns, theirs, repeat):
    print(f"\n{title}\n{'bits':>4} {'fmpz_factor':>12} {'nt_factorint':>13} {'ratio':>6}  goal")
    total_ours = total_flint = 0.0
    missed = 0
    for n, t in zip(ns, theirs):
        o = ours_ms(n, repeat)
        total_ours += o
        total_flint += t
        met = o <= GOAL_RATIO * t + GOAL_SLACK_MS
        missed += not met
        print(f"{n.bit_length():4} {t:10.3f}ms {o:11.3f}ms {o / t:6.2f}  {'met' if met else 'MISSED'}")
    ratio = total_ours / total_flint
    print(f"total {total_flint:.2f} ms (FLINT) against {total_ours:.2f} ms: {ratio:.2f}x "
          f"(goal {GOAL_TOTAL}x: {'met' if ratio <= GOAL_TOTAL else 'MISSED'}); "
          f"{missed} of {len(ns)} numbers past {GOAL_RATIO}x + {GOAL_SLACK_MS * 1e3:.0f} us")
    return total_ours


def five_stops(n):
    # Each stopped 20 ms into a factorisation that takes longer (a hard 128-bit semiprime).
    def alarm(*_):
        raise KeyboardInterrupt
    previous = signal.signal(signal.SIGALRM, alarm)
    try:
        for _ in range(5):
            signal.setitimer(signal.ITIMER_REAL, 0.02)
            try:
                c.nt_factorint(str(n))
            except KeyboardInterrupt:
                pass
            signal.setitimer(signal.ITIMER_REAL, 0)
    finally:
        signal.signal(signal.SIGALRM, previous)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--repeat", type=int, default=15)
    args = ap.parse_args()
    flint = flint_library()
    sets = [("random 65-128-bit integers (seed 76)", random_numbers()),
            ("hard integers", hard_numbers())]
    theirs = {title: [flint_ms(flint, n, args.repeat) for n in ns] for title, ns in sets}
    fresh = sum(table(t, ns, theirs[t], args.repeat) for t, ns in sets)
    five_stops(9223372037842430227 * 18446744073833008487)
    after = sum(table(f"{t}, right after five stops", ns, theirs[t], args.repeat)
                for t, ns in sets)
    ratio = after / fresh
    print(f"\nright after five stops: {after:.2f} ms against {fresh:.2f} ms fresh: {ratio:.2f}x "
          f"(goal {GOAL_AFTER_STOPS}x: {'met' if ratio <= GOAL_AFTER_STOPS else 'MISSED'})")


if __name__ == "__main__":
    main()
