"""Powers of multivariate polynomials: poly_normal of a power against python-flint's fmpz_mpoly
power, in one process, the two timed in turn on fresh inputs.

  (x + y + z + w + 1)^20   10,626 terms
  (x + y + z + 1)^60       39,711 terms
  (x + 2y - 3z + 5)^30      5,456 terms, larger coefficients

Each round builds its expression and its python-flint polynomial anew, so that neither side
answers from what an earlier round left behind (our pool interns every node it meets). The
figure is the median of the rounds; the ratio is ours over python-flint's.

Then the peak memory of poly_normal((x + y + z + 1)^n) per term, each n in a child process of
its own: what the size bound charges a term (core/poly/multipoly.cpp, kEntryBits) is set from it.

A peer that is not installed is installed on first use, or skipped. Run from the repository
after building:
  PYTHONPATH=build/bindings .venv/bin/python bench/poly_pow_vs_flint.py
"""

import statistics
import subprocess
import sys
import textwrap
import time

import corvenna

from peer_timing import ensure_pip

flint = ensure_pip("flint", "python-flint")

# (label, variable names, coefficients of the linear form and its constant, exponent)
CASES = [
    ("(x+y+z+w+1)^20", "xyzw", [1, 1, 1, 1], 1, 20),
    ("(x+y+z+1)^60", "xyz", [1, 1, 1], 1, 60),
    ("(x+2y-3z+5)^30", "xyz", [1, 2, -3], 5, 30),
]


def ours_once(names, coeffs, const, n):
    pool = corvenna.ExprPool()
    vs = [pool.symbol(v) for v in names]
    base = pool.integer(const)
    for a, v in zip(coeffs, vs):
        base = base + pool.integer(a) * v
    e = base**n
    t = time.perf_counter()
    corvenna.poly_normal(e, vs)
    return time.perf_counter() - t


def flint_once(names, coeffs, const, n):
    ctx = flint.fmpz_mpoly_ctx.get(tuple(names), "lex")
    gens = ctx.gens()
    base = ctx.from_dict({(0,) * len(names): const})
    for a, g in zip(coeffs, gens):
        base = base + a * g
    t = time.perf_counter()
    base**n
    return time.perf_counter() - t


def main(rounds=9):
    if flint is None:
        print("python-flint is not available: nothing to compare with")
        return
    for label, names, coeffs, const, n in CASES:
        ours, theirs = [], []
        for _ in range(rounds):
            ours.append(ours_once(names, coeffs, const, n))
            theirs.append(flint_once(names, coeffs, const, n))
        a, b = statistics.median(ours), statistics.median(theirs)
        print(f"{label:18s} corvenna {a * 1e3:9.3f} ms | python-flint {b * 1e3:9.3f} ms"
              f" (ratio {a / b:5.2f})")


PEAK = textwrap.dedent(
    """
    import resource, sys, corvenna as c
    n = int(sys.argv[1])
    p = c.ExprPool()
    x, y, z = (p.symbol(v) for v in "xyz")
    e = (x + y + z + 1) ** n
    before = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
    c.poly_normal(e, [x, y, z])
    after = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
    terms = (n + 1) * (n + 2) * (n + 3) // 6
    print(terms, (after - before) * 1024 // terms)
    """
)


def memory():
    for n in (100, 150, 200):
        r = subprocess.run([sys.executable, "-c", PEAK, str(n)], capture_output=True, text=True)
        if r.returncode != 0:
            print(f"(x+y+z+1)^{n}: failed: {r.stderr.strip().splitlines()[-1:]}")
            continue
        terms, per_term = r.stdout.split()
        print(f"(x+y+z+1)^{n:<5d} poly_normal peak {int(per_term):5d} bytes per term ({terms} terms)")


if __name__ == "__main__":
    main()
    memory()
