"""Rational canonical form of derogatory integer matrices against PARI/GP's matfrobenius(M, 2).

Each case is U.D.U^-1 with D = diag(B, B, E): two copies of one random b x b block B (entries in
[-2, 2]) and ten small eigenvalues E drawn with repeats from {-1, 0, 1, 2}, and U = L.R a random
unimodular matrix (L unit lower, R unit upper triangular, entries in {-1, 0, 1}). n = 2b + 10 is
20, 30 and 40.
The table gives seconds per call and the largest number of decimal digits in an entry of the
transform (a numerator or denominator), ours and PARI's (its B^-1, which plays the part of our P:
B^-1.M.B = F). Our answer is checked (M.P = P.C, P invertible) outside the timing.

Several builds can be timed in one run, each in a process of its own:
  PYTHONPATH=build/bindings .venv/bin/python bench/rcf_vs_pari.py [--ours DIR]... [--sizes 20,30]
where each DIR holds a corvenna module (default: the one on PYTHONPATH), e.g. a copy of the module
from before a change; a call past LIMIT seconds is cut off. The ratio is the last build's time over
PARI's. Installs Debian's pari-gp when gp is missing and apt-get can run.
"""

import os
import random
import subprocess
import sys
import time
from fractions import Fraction

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from peer_timing import ensure_apt  # noqa: E402

LIMIT = 600  # seconds for one of our calls, past which the cell reads "> LIMIT s"


def derogatory(n, seed):
    rng = random.Random(seed)
    b = (n - 10) // 2
    block = [[rng.randint(-2, 2) for _ in range(b)] for _ in range(b)]
    d = [[0] * n for _ in range(n)]
    for o in (0, b):
        for i in range(b):
            for j in range(b):
                d[o + i][o + j] = block[i][j]
    for i in range(2 * b, n):
        d[i][i] = rng.choice([-1, 0, 1, 2])
    # U = L.R with L unit lower and R unit upper triangular, entries in {-1, 0, 1}; U^-1 is
    # R^-1.L^-1, both integer.
    lower = [[1 if i == j else (rng.randint(-1, 1) if j < i else 0) for j in range(n)]
             for i in range(n)]
    upper = [[1 if i == j else (rng.randint(-1, 1) if j > i else 0) for j in range(n)]
             for i in range(n)]
    u = fr_mul(lower, upper)
    u_inv = fr_mul(unit_triangular_inverse(upper), unit_triangular_inverse(lower))
    return fr_mul(fr_mul(u, d), u_inv)


def unit_triangular_inverse(t):
    """The inverse of a unit triangular integer matrix, by substitution column by column."""
    n = len(t)
    lower = all(t[i][j] == 0 for i in range(n) for j in range(i + 1, n))
    order = range(n) if lower else range(n - 1, -1, -1)
    inv = [[0] * n for _ in range(n)]
    for c in range(n):
        x = [0] * n
        for i in order:
            x[i] = (i == c) - sum(t[i][k] * x[k] for k in range(n) if k != i)
        for i in range(n):
            inv[i][c] = x[i]
    return inv


def digits(q):
    return max(len(str(abs(q.numerator))), len(str(q.denominator)))


def fr_mul(a, b):
    return [[sum(x * y for x, y in zip(row, col)) for col in zip(*b)] for row in a]


def fr_rank(a):
    a = [row[:] for row in a]
    rank = 0
    for c in range(len(a[0])):
        piv = next((r for r in range(rank, len(a)) if a[r][c] != 0), None)
        if piv is None:
            continue
        a[rank], a[piv] = a[piv], a[rank]
        for r in range(len(a)):
            if r != rank and a[r][c] != 0:
                f = a[r][c] / a[rank][c]
                a[r] = [x - f * y for x, y in zip(a[r], a[rank])]
        rank += 1
    return rank


def worker(n, seed):
    """Prints 'seconds digits' for our rational_canonical_form of the case."""
    import corvenna as c
    sys.set_int_max_str_digits(0)
    pool = c.ExprPool()
    rows = derogatory(n, seed)
    m = c.Matrix([[pool.integer(v) for v in row] for row in rows])
    best = None
    for _ in range(3):
        t0 = time.perf_counter()
        p, f = m.rational_canonical_form()
        t = time.perf_counter() - t0
        best = t if best is None else min(best, t)
        if best > 1:
            break
    pg, fg = ([[Fraction(str(e)) for e in row] for row in x.to_list()] for x in (p, f))
    mg = [[Fraction(v) for v in row] for row in rows]
    assert fr_mul(mg, pg) == fr_mul(pg, fg) and fr_rank(pg) == n, "M.P != P.C"
    print(best, max(digits(v) for row in pg for v in row))


def ours(directory, n, seed):
    env = dict(os.environ)
    if directory:
        env["PYTHONPATH"] = directory
    try:
        out = subprocess.run([sys.executable, __file__, "--worker", str(n), str(seed)], env=env,
                             capture_output=True, text=True, timeout=LIMIT)
    except subprocess.TimeoutExpired:
        return float("inf"), None
    if out.returncode != 0:
        print(out.stderr.strip()[-400:], file=sys.stderr)
        return None, None
    t, d = out.stdout.split()
    return float(t), int(d)


def pari(rows):
    """(seconds per call, max digits of B^-1) for matfrobenius(M, 2); (None, None) without gp."""
    if not ensure_apt("pari-gp", "gp"):
        return None, None
    mat = "[" + ";".join(",".join(map(str, r)) for r in rows) + "]"
    script = (f"M = {mat};\n"
              "best = 10^9; for(r = 1, 3, t0 = getabstime(); k = 0; "
              "until(getabstime() - t0 >= 300, R = matfrobenius(M, 2); k++); "
              "best = min(best, (getabstime() - t0) / k));\n"
              "P = R[2]^-1; d = 0; for(i = 1, #P, for(j = 1, #P, e = P[i, j]; "
              "d = max(d, max(#Str(abs(numerator(e))), #Str(denominator(e))))));\n"
              "print(best * 1.0, \" \", d);\n")
    out = subprocess.run(["gp", "-q", "-f", "-s", "512M"], input=script, capture_output=True,
                         text=True, timeout=900)
    try:
        t, d = out.stdout.split()
        return float(t) / 1000, int(d)
    except ValueError:
        print(f"gp failed: {out.stderr.strip()[:200]}", file=sys.stderr)
        return None, None


def show(t):
    if t == float("inf"):
        return f"> {LIMIT} s"
    return "-" if t is None else (f"{t * 1e3:.1f} ms" if t < 1 else f"{t:.2f} s")


def main(argv):
    dirs = [argv[i + 1] for i, a in enumerate(argv) if a == "--ours"] or [None]
    sizes = [20, 30, 40]
    if "--sizes" in argv:
        sizes = [int(s) for s in argv[argv.index("--sizes") + 1].split(",")]
    head = "".join(f" | {'ours' if d is None else os.path.basename(d.rstrip('/'))[:16]:>16s}"
                   f" {'digits':>7s}" for d in dirs)
    print(f"{'n':>3s}{head} | {'PARI':>10s} {'digits':>7s} | last/PARI")
    for n in sizes:
        seed = 1000 + n
        cells, last = "", None
        for d in dirs:
            t, dig = ours(d, n, seed)
            cells += f" | {show(t):>16s} {dig if dig is not None else '-':>7}"
            last = t
        pt, pd = pari(derogatory(n, seed))
        ratio = f"{last / pt:.2f}x" if last and pt and last != float("inf") else "-"
        print(f"{n:>3d}{cells} | {show(pt):>10s} {pd if pd is not None else '-':>7} | {ratio}")
        sys.stdout.flush()


if __name__ == "__main__":
    if len(sys.argv) > 1 and sys.argv[1] == "--worker":
        worker(int(sys.argv[2]), int(sys.argv[3]))
    else:
        main(sys.argv[1:])
