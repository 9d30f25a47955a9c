"""The polynomial layer against python-flint, SymEngine and SymPy, timed in one run.

  poly_normal  (x + y + z + 1)^7·((x + y + z + 1)^7 + 1) expanded (680 terms): corvenna's
               poly_normal against SymEngine's and SymPy's expand
  factor_z     the product of three dense degree-40 integer polynomials (and of 4, 6 and 8:
               factor_z 160 to 320): UniPoly.factor_z against fmpz_poly_factor of the same FLINT
               called directly, and python-flint's fmpz_poly.factor
  cancel       a sum of 8 fractions k/(x + k·y) over one denominator: cancel against SymPy's
               cancel(together(...))

A peer that is not installed is skipped. Run from the repository after building:
  PYTHONPATH=build/bindings .venv/bin/python bench/poly_vs_peers.py
"""

import random
import time

import corvenna

from peer_timing import ensure_pip

# The peers install themselves on first use; one that cannot be had is skipped.
flint = ensure_pip("flint", "python-flint")
symengine = ensure_pip("symengine")
sympy = ensure_pip("sympy")


def best(fn, repeat=7):
    times = []
    for _ in range(repeat):
        t = time.perf_counter()
        fn()
        times.append(time.perf_counter() - t)
    return min(times)


def report(name, ours, peers):
    line = f"{name:12s} corvenna {ours * 1e3:8.3f} ms"
    for peer, t in peers:
        line += f" | {peer} {t * 1e3:8.3f} ms (ratio {ours / t:5.2f})"
    print(line)


def bench_poly_normal():
    pool = corvenna.ExprPool()
    x, y, z = (pool.symbol(n) for n in "xyz")
    f = (x + y + z + 1) ** 7
    e = f * (f + 1)
    ours = best(lambda: corvenna.poly_normal(e, [x, y, z]))
    peers = []
    if symengine is not None:
        sx, sy, sz = symengine.symbols("x y z")
        sf = (sx + sy + sz + 1) ** 7
        peers.append(("symengine", best(lambda: symengine.expand(sf * (sf + 1)))))
    if sympy is not None:
        px, py, pz = sympy.symbols("x y z")
        pf = (px + py + pz + 1) ** 7
        peers.append(("sympy", best(lambda: sympy.expand(pf * (pf + 1)), repeat=2)))
    report("poly_normal", ours, peers)


def direct_flint():
    """fmpz_poly_factor of the FLINT corvenna is linked with, called through ctypes: the floor
    for UniPoly.factor_z, with no conversion on either side. None when it cannot be found."""
    import ctypes
    # python-flint brings a FLINT of its own (under site-packages): not that one.
    path = None
    with open("/proc/self/maps") as maps:
        for line in maps:
            where = line.split()[-1]
            if "libflint" in where and "site-packages" not in where:
                path = where
                break
    if path is None:
        return None
    lib = ctypes.CDLL(path)
    new = lambda: ctypes.create_string_buffer(64)  # fmpz_poly_t and fmpz_poly_factor_t fit
    lib.fmpz_poly_set_coeff_si.argtypes = [ctypes.c_void_p, ctypes.c_long, ctypes.c_long]

    def make(factors):
        acc, f = new(), new()
        lib.fmpz_poly_init(acc)
        lib.fmpz_poly_init(f)
        lib.fmpz_poly_set_coeff_si(acc, 0, 1)
        for c in factors:
            lib.fmpz_poly_zero(f)
            for i, v in enumerate(c):
                lib.fmpz_poly_set_coeff_si(f, i, v)
            lib.fmpz_poly_mul(acc, acc, f)
        lib.fmpz_poly_clear(f)
        return acc

    def factor(poly):
        fac = new()
        lib.fmpz_poly_factor_init(fac)
        lib.fmpz_poly_factor(fac, poly)
        lib.fmpz_poly_factor_clear(fac)

    return make, factor


def bench_factor():
    direct = direct_flint()
    # k dense degree-40 factors: the product has degree 40k.
    for k in (3, 4, 6, 8):
        rng = random.Random(7)
        factors = [[rng.randint(-100, 100) for _ in range(40)] + [j + 1] for j in range(k)]
        pool = corvenna.ExprPool()
        x = pool.symbol("x")
        p = corvenna.UniPoly.from_coefficients([pool.integer(1)], x)
        for c in factors:
            p = p * corvenna.UniPoly.from_coefficients([pool.integer(v) for v in c], x)
        ours = best(lambda: p.factor_z())
        peers = []
        if direct is not None:
            raw = direct[0](factors)
            peers.append(("fmpz_poly_factor (same FLINT)", best(lambda: direct[1](raw))))
        if flint is not None:
            q = flint.fmpz_poly([1])
            for c in factors:
                q = q * flint.fmpz_poly(c)
            peers.append(("python-flint", best(lambda: q.factor())))
        report(f"factor_z {40 * k}" if k != 3 else "factor_z", ours, peers)


def bench_cancel():
    pool = corvenna.ExprPool()
    x, y = pool.symbol("x"), pool.symbol("y")
    e = pool.integer(0)
    for k in range(1, 9):
        e = e + pool.integer(k) / (x + pool.integer(k) * y)
    ours = best(lambda: corvenna.cancel(e, [x, y]))
    peers = []
    if sympy is not None:
        px, py = sympy.symbols("x y")
        se = sum(sympy.Integer(k) / (px + k * py) for k in range(1, 9))
        peers.append(("sympy", best(lambda: sympy.cancel(sympy.together(se)), repeat=3)))
    report("cancel", ours, peers)


if __name__ == "__main__":
    bench_poly_normal()
    bench_factor()
    bench_cancel()
