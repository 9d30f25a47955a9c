"""Incomplete elliptic integrals F(phi | m), E(phi | m) and Pi(n; phi | m): time per call and the
largest relative error against mpmath at 10^4 random arguments each.

The arguments: phi uniform in [-10, 10] (so most calls reduce the amplitude by periods of pi)
and m, n uniform in [-3, 1); a fifth of the calls take m in (1, 4) and a fifth of the Pi calls
n in (1, 4), each with phi inside the region where the integral is real. Every call goes through
eval_expr, so the time includes the Python call and the walk of a one-node expression; the
baseline line times eval_expr of a sum of the same symbols, which is that overhead alone.

mpmath (at 30 digits) is the reference; the script installs it with pip when it is missing.

Run from the repository after building:
  PYTHONPATH=build/bindings .venv/bin/python bench/elliptic_vs_mpmath.py
"""

import math
import random
import subprocess
import sys
import time

try:
    import mpmath
except ImportError:
    subprocess.check_call([sys.executable, "-m", "pip", "install", "-q", "mpmath"])
    import mpmath

import corvenna
from corvenna import elliptic_e, elliptic_f, elliptic_pi, eval_expr

CALLS = 10_000
mpmath.mp.dps = 30


def arguments(kind, rng):
    """CALLS argument tuples (n, phi, m) at which the integral has a real value."""
    out = []
    for _ in range(CALLS):
        phi, m, n = rng.uniform(-10, 10), rng.uniform(-3, 1), rng.uniform(-3, 1)
        limit = math.pi / 2
        if rng.random() < 0.2:
            m = rng.uniform(1, 4)
            limit = math.asin(1 / math.sqrt(m))
        if kind == "Pi" and rng.random() < 0.2:
            n = rng.uniform(1, 4)
            limit = min(limit, math.asin(1 / math.sqrt(n)))
        if limit < math.pi / 2:
            phi = rng.uniform(-0.999, 0.999) * limit
        out.append((n, phi, m))
    return out


def main():
    rng = random.Random(20240611)
    pool = corvenna.ExprPool()
    x, y, z = pool.symbol("x"), pool.symbol("y"), pool.symbol("z")
    cases = {
        "F": (elliptic_f(x, y), lambda n, phi, m: {x: phi, y: m}, lambda n, phi, m: mpmath.ellipf(phi, m)),
        "E": (elliptic_e(x, y), lambda n, phi, m: {x: phi, y: m}, lambda n, phi, m: mpmath.ellipe(phi, m)),
        "Pi": (elliptic_pi(x, y, z), lambda n, phi, m: {x: n, y: phi, z: m},
               lambda n, phi, m: mpmath.ellippi(n, phi, m)),
    }
    print(f"{'integral':10} {'us/call':>9} {'net us':>8} {'max rel err':>12}  worst (n, phi, m)")
    for kind, (expr, bind, reference) in cases.items():
        args = arguments(kind, rng)
        envs = [bind(*a) for a in args]
        baseline_expr = x + y + z if kind == "Pi" else x + y
        start = time.perf_counter()
        for env in envs:
            eval_expr(baseline_expr, env)
        baseline = (time.perf_counter() - start) / CALLS
        start = time.perf_counter()
        values = [eval_expr(expr, env) for env in envs]
        per_call = (time.perf_counter() - start) / CALLS
        worst, worst_at = 0.0, None
        for a, v in zip(args, values):
            ref = reference(*(mpmath.mpf(t) for t in a))
            err = float(abs((v - ref) / ref))
            if err > worst:
                worst, worst_at = err, a
        print(f"{kind:10} {per_call * 1e6:9.2f} {(per_call - baseline) * 1e6:8.2f} {worst:12.2e}  {worst_at}")
    print(f"{'baseline':10} eval_expr of a sum of the same symbols, subtracted in 'net us'")


if __name__ == "__main__":
    main()
