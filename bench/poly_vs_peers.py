"""The polynomial layer against python-flint, SymEngine and SymPy, timed in one run.

  poly_normal  (x + y + z + 1)^7·((x + y + z + 1)^7 + 1) expanded (680 terms): corvenna's
               poly_normal against SymEngine's and SymPy's expand
  factor_z     the product of three dense degree-40 integer polynomials: UniPoly.factor_z against
               python-flint's fmpz_poly.factor
  cancel       a sum of 8 fractions k/(x + k·y) over one denominator: cancel against SymPy's
               cancel(together(...))

A peer that is not installed is skipped. Run from the repository after building:
  PYTHONPATH=build/bindings .venv/bin/python bench/poly_vs_peers.py
"""

import random
import time

import corvenna

try:
    import flint
except ImportError:
    flint = None
try:
    import symengine
except ImportError:
    symengine = None
try:
    import sympy
except ImportError:
    sympy = None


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


def bench_factor():
    rng = random.Random(7)
    factors = [[rng.randint(-100, 100) for _ in range(40)] + [k + 1] for k in range(3)]
    pool = corvenna.ExprPool()
    x = pool.symbol("x")
    p = corvenna.UniPoly.from_coefficients([pool.integer(1)], x)
    for c in factors:
        p = p * corvenna.UniPoly.from_coefficients([pool.integer(v) for v in c], x)
    ours = best(lambda: p.factor_z())
    peers = []
    if flint is not None:
        q = flint.fmpz_poly([1])
        for c in factors:
            q = q * flint.fmpz_poly(c)
        peers.append(("python-flint", best(lambda: q.factor())))
    report("factor_z", ours, peers)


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
