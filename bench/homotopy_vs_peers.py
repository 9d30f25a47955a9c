"""Numerical solving by homotopy continuation against the peers: katsura-3 to katsura-5, dense
2x2 systems of degree 6 to 12, and sparse 2x2 systems whose mixed volume is far below the Bezout
number (our polyhedral start).

Peers: PHCpack's blackbox solver (`phc -b`, Debian `phcpack`, installed with apt-get when `phc`
is missing and we run as root; its output also gives the mixed volume it counted) and SymPy's
nsolve, run once per real root from a start 10^-3 away from our root (nsolve finds one root per
start and has no way to find them all, so it is timed per root). CORVENNA_BENCH_NO_INSTALL=1 skips
installing; a missing peer is left out of the table.

Per system: the number of paths we track first (the Bezout number, or the mixed volume when the
polyhedral start applies; when the binomial starts reach fewer distinct roots than the mixed
volume, the solve tracks the polyhedral homotopy of a small lifting, again one path per unit of
mixed volume, and only when that too falls short the Bezout number of paths from the total degree), our time, our paths per second, the real roots each found, PHCpack's
time (wall clock of the process, start-up included, and the user time it reports for solving),
the ratio of our time to PHCpack's solving time (below 1 is faster), and SymPy's time per root.
Ours is the best of three calls of solve_numerical with max_bezout_paths raised to the path count.

The inputs: katsura-m in m + 1 unknowns; dense systems with every monomial of degree at most d
and seeded coefficients in [-9, 9] without 0; sparse pairs 3 + x - 2y + x^d y^d and
-2 + 3x + y + 2x^d y^(d-1), d = 6, 9, 12.

Run from the repository after building:
  PYTHONPATH=build/bindings .venv/bin/python bench/homotopy_vs_peers.py
"""

import os
import random
import re
import shutil
import subprocess
import sys
import tempfile
import time
from fractions import Fraction
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
import peer_timing  # noqa: E402

import corvenna as c  # noqa: E402

NO_INSTALL = os.environ.get("CORVENNA_BENCH_NO_INSTALL") == "1"

# ---- systems as {exponent tuple: integer coefficient} ------------------------------------------


def p_add(a, b):
    out = dict(a)
    for e, k in b.items():
        out[e] = out.get(e, 0) + k
        if out[e] == 0:
            del out[e]
    return out


def p_mul(a, b):
    out = {}
    for ea, ka in a.items():
        for eb, kb in b.items():
            e = tuple(x + y for x, y in zip(ea, eb))
            out[e] = out.get(e, 0) + ka * kb
    return {e: k for e, k in out.items() if k != 0}


def var(i, n):
    return {tuple(1 if j == i else 0 for j in range(n)): 1}


def const(k, n):
    return {(0,) * n: k} if k else {}


def katsura(m):
    n = m + 1

    def u(k):
        k = abs(k)
        return var(k, n) if k < n else {}

    eqs = [const(-1, n)]
    for k in range(-m, m + 1):
        eqs[0] = p_add(eqs[0], u(k))
    for l in range(m):
        e = {}
        for k in range(-m, m + 1):
            e = p_add(e, p_mul(u(k), u(l - k)))
        eqs.append(p_add(e, {ex: -k for ex, k in u(l).items()}))
    return eqs


def dense2(d, seed):
    rng = random.Random(seed)
    eqs = []
    for _ in range(2):
        eqs.append({(i, j): rng.choice([k for k in range(-9, 10) if k])
                    for i in range(d + 1) for j in range(d + 1 - i)})
    return eqs


def sparse2(d):
    return [{(0, 0): 3, (1, 0): 1, (0, 1): -2, (d, d): 1},
            {(0, 0): -2, (1, 0): 3, (0, 1): 1, (d, d - 1): 2}]


def degree(p):
    return max(sum(e) for e in p)


def hull(points):
    pts = sorted(set(points))
    if len(pts) < 3:
        return pts

    def cross(o, a, b):
        return (a[0] - o[0]) * (b[1] - o[1]) - (a[1] - o[1]) * (b[0] - o[0])

    lower, upper = [], []
    for p in pts:
        while len(lower) >= 2 and cross(lower[-2], lower[-1], p) <= 0:
            lower.pop()
        lower.append(p)
    for p in reversed(pts):
        while len(upper) >= 2 and cross(upper[-2], upper[-1], p) <= 0:
            upper.pop()
        upper.append(p)
    return lower[:-1] + upper[:-1]


def area2(h):
    if len(h) < 3:
        return 0
    return abs(sum(h[i][0] * h[(i + 1) % len(h)][1] - h[(i + 1) % len(h)][0] * h[i][1]
                   for i in range(len(h))))


def mixed_volume(f, g):
    p, q = hull(list(f)), hull(list(g))
    s = hull([(a[0] + b[0], a[1] + b[1]) for a in p for b in q])
    return max(area2(s) - area2(p) - area2(q), 0) // 2


def path_count(eqs):
    bezout = 1
    for e in eqs:
        bezout *= max(degree(e), 1)
    if len(eqs) == 2 and all((0, 0) in e for e in eqs):
        mv = mixed_volume(eqs[0], eqs[1])
        if 0 < mv < bezout:
            return mv
    return bezout


# ---- the three solvers -------------------------------------------------------------------------


def to_text(p, names):
    terms = []
    for e, k in sorted(p.items()):
        mono = "*".join(f"{names[i]}^{x}" if x > 1 else names[i] for i, x in enumerate(e) if x)
        terms.append(f"{k:+d}" + (f"*{mono}" if mono else ""))
    return " ".join(terms)


def to_expr(p, syms):
    out = 0
    for e, k in p.items():
        t = k
        for s, x in zip(syms, e):
            if x:
                t = t * s**x
        out = out + t
    return out


def ours(eqs):
    pool = c.ExprPool()
    n = len(eqs)
    syms = [pool.symbol(f"x{i}") for i in range(n)]
    exprs = [to_expr(p, syms) for p in eqs]
    paths = path_count(eqs)
    best, sols = float("inf"), None
    for _ in range(3):
        t0 = time.perf_counter()
        sols = c.solve_numerical(exprs, syms, max_bezout_paths=max(paths, 20000))
        best = min(best, time.perf_counter() - t0)
    return best, paths, [s.coordinates for s in sols]


def phc(eqs):
    if not shutil.which("phc") and (NO_INSTALL or not peer_timing.ensure_apt("phcpack", "phc")):
        return None
    names = [f"x{i}" for i in range(len(eqs))]
    with tempfile.TemporaryDirectory() as tmp:
        src, dst = Path(tmp, "in.txt"), Path(tmp, "out.txt")
        src.write_text(f"{len(eqs)}\n" + "".join(f" {to_text(p, names)};\n" for p in eqs))
        t0 = time.perf_counter()
        subprocess.run(["phc", "-b", str(src), str(dst)], stdin=subprocess.DEVNULL,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=1800, cwd=tmp)
        wall = time.perf_counter() - t0
        out = dst.read_text(errors="replace") if dst.exists() else ""
    # Solutions with a zero coordinate come in a block of their own, each with its own summary.
    real = [int(k) for k in re.findall(r"Number of real solutions\s*:\s*(\d+)", out)]
    mv = re.search(r"^mixed volume\s*:\s*(\d+)", out, re.M)
    solve_t = None
    m = re.search(r"TIMING INFORMATION for Solving the polynomial system\s*\n.*?\n"
                  r"User time in seconds was\s+([0-9.]+)", out)
    if m:
        solve_t = float(m.group(1))
    return {"wall": wall, "solve": solve_t, "real": sum(real) if real else None,
            "mv": int(mv.group(1)) if mv else None}


def nsolve_per_root(eqs, roots):
    sympy = None if NO_INSTALL else peer_timing.ensure_pip("sympy")
    if sympy is None or not roots:
        return None
    syms = sympy.symbols(f"x0:{len(eqs)}")
    exprs = [sum(k * sympy.prod(s**x for s, x in zip(syms, e)) for e, k in p.items())
             for p in eqs]
    t0 = time.perf_counter()
    found = 0
    for r in roots:
        try:
            sympy.nsolve(exprs, syms, [v + 1e-3 for v in r])
            found += 1
        except Exception:  # no convergence from that start is the peer's answer
            pass
    return (time.perf_counter() - t0) / len(roots), found


def main():
    cases = [(f"katsura-{m}", katsura(m)) for m in (3, 4, 5)]
    cases += [(f"dense 2x2 deg {d}", dense2(d, d)) for d in (6, 9, 12)]
    cases += [(f"sparse 2x2 deg {2 * d}", sparse2(d)) for d in (6, 9, 12)]
    head = (f"{'system':<20} {'paths':>6} {'ours s':>9} {'paths/s':>9} {'real':>5} | "
            f"{'phc wall':>9} {'phc solve':>9} {'real':>5} {'mv':>5} {'ratio':>7} | "
            f"{'nsolve/root':>11} {'found':>5}")
    print(head)
    print("-" * len(head))
    for name, eqs in cases:
        t, paths, roots = ours(eqs)
        p = phc(eqs)
        ns = nsolve_per_root(eqs, roots)
        line = f"{name:<20} {paths:>6} {t:>9.4f} {paths / t:>9.0f} {len(roots):>5} | "
        if p:
            ratio = t / p["solve"] if p["solve"] else float("nan")
            line += (f"{p['wall']:>9.4f} {p['solve'] if p['solve'] is not None else float('nan'):>9.4f} "
                     f"{p['real'] if p['real'] is not None else '-':>5} "
                     f"{p['mv'] if p['mv'] is not None else '-':>5} {ratio:>7.2f} | ")
        else:
            line += f"{'-':>9} {'-':>9} {'-':>5} {'-':>5} {'-':>7} | "
        line += f"{ns[0]:>11.4f} {ns[1]:>5}" if ns else f"{'-':>11} {'-':>5}"
        print(line, flush=True)


if __name__ == "__main__":
    main()
