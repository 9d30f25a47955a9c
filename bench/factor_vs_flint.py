"""nt_factorint against the linked FLINT's own fmpz_factor, called inline through ctypes.

21 integers of 65 to 100 bits (2^64 + 1, then semiprimes of balanced and unbalanced primes, the
hardest for their size): the median of each over REPEAT calls, their ratio, and the ratio of the
totals. The wrapper's share is everything past FLINT's own time: parsing the decimal text,
releasing the interpreter lock, where the call runs, and the answer's conversion.

  PYTHONPATH=build/bindings .venv/bin/python bench/factor_vs_flint.py [--repeat 15]
"""

import argparse
import ctypes
import ctypes.util
import statistics
import time

import corvenna as c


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


def numbers():
    def prime(k):
        return int(c.nt_nextprime(str(k), False))
    out = [2**64 + 1]
    for bits in range(66, 101, 2):
        a = prime(2 ** (bits // 2 - 1) + 12345)
        out.append(a * prime(3 * 2 ** (bits - bits // 2 - 2) + 999))
    out += [prime(2**20) * prime(2**75), prime(2**30) * prime(2**68)]
    return out


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--repeat", type=int, default=15)
    args = ap.parse_args()
    flint = flint_library()
    total_ours = total_flint = 0.0
    print(f"{'bits':>4} {'fmpz_factor':>12} {'nt_factorint':>13} {'ratio':>6}")
    for n in numbers():
        z = ctypes.c_long(0)
        flint.fmpz_set_str(ctypes.byref(z), str(n).encode(), 10)

        def flint_call():
            f = FmpzFactor()
            flint.fmpz_factor_init(ctypes.byref(f))
            flint.fmpz_factor(ctypes.byref(f), ctypes.byref(z))
            flint.fmpz_factor_clear(ctypes.byref(f))

        text = str(n)
        theirs = median_ms(flint_call, args.repeat)
        ours = median_ms(lambda: c.nt_factorint(text), args.repeat)
        flint.fmpz_clear(ctypes.byref(z))
        total_ours += ours
        total_flint += theirs
        print(f"{n.bit_length():4} {theirs:10.3f}ms {ours:11.3f}ms {ours / theirs:6.2f}")
    print(f"total {total_flint:.1f} ms (FLINT) against {total_ours:.1f} ms: "
          f"{total_ours / total_flint:.2f}x")


if __name__ == "__main__":
    main()
