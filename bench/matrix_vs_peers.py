"""Exact linear algebra and lattices against the peers, on the same seeded inputs everywhere:
det of a 30x30 integer matrix (the goal: at most 1.5x python-flint), det, rank and inverse of
rational n x n matrices (n = 5, 20, 100), characteristic and minimal polynomials of integer
matrices (n = 3 to 12 and 200) and minimal polynomials of rational ones, eigenvalues at n = 8, a symbolic det at n = 6, LLL of
10 to 400 rows, and guess_relation against lindep at 664 bits.

Peers: python-flint (fmpz_mat, fmpq_mat), PARI/GP (matdet, qflll, lindep) and SymPy (Matrix and
DomainMatrix). Missing ones are installed first: python-flint and SymPy with pip into this
interpreter's environment, pari-gp with apt-get when `gp` is not on PATH (as root);
CORVENNA_BENCH_NO_INSTALL=1 skips that, and a peer still missing is left out of the table.

The inputs: integer entries uniform in [-20, 20]; rational entries v/d with v in [-9, 9] and d in
[1, 4]; the eigenvalue matrix is U.T.U^-1 with T upper triangular with diagonal 1..8 and U
unimodular, so it is dense with eight rational eigenvalues; the symbolic matrix has a symbol at
every seventh entry and k mod 5 elsewhere; the LLL bases (d = 20, 40, 60, 100, 200, 400) are
random with entries in [-1000, 1000] (at d = 100 and 200 also in [-10^6, 10^6]), a fresh one for
every call, ours and python-flint's taking turns on the
same bases and each timed from the Python list (the median over the bases, and the time exponent
in d between 20 and 60); LLL runs with delta = 3/4 where the peer takes one (PARI's qflll has its
own 0.99, and times itself on the first basis); the relations are the minimal polynomial of 2^(1/3) + 3^(1/2) among its powers 0..6 and
Machin's formula among pi, atan(1/5) and atan(1/239), given to both as the same 210-digit
strings (PARI/GP at 200 digits, about 664 bits). SymPy's Matrix is left out at n = 100 unless --slow is given (minutes per call).

Each time is the best of three batches of calls, a batch lasting at least 0.2 s (PARI/GP times
itself with getabstime() in the same way; its start-up is not counted). The ratio is ours over the
peer's: below 1 is faster.

Run from the repository after building:
  PYTHONPATH=build/bindings .venv/bin/python bench/matrix_vs_peers.py [--slow]
"""

import importlib
import importlib.util
import os
import random
import shutil
import subprocess
import sys
import time
from fractions import Fraction

import corvenna as c

SLOW = "--slow" in sys.argv
BATCH = 0.2


def install_peers():
    if os.environ.get("CORVENNA_BENCH_NO_INSTALL") == "1":
        return
    missing = [dist for mod, dist in (("flint", "python-flint"), ("sympy", "sympy"))
               if importlib.util.find_spec(mod) is None]
    if missing:
        subprocess.run([sys.executable, "-m", "pip", "install", "-q", *missing], check=False)
        importlib.invalidate_caches()
    if shutil.which("gp") is None and shutil.which("apt-get") and os.geteuid() == 0:
        apt = ["apt-get", "install", "-y", "-q", "pari-gp"]
        if subprocess.run(apt, check=False, capture_output=True).returncode != 0:
            subprocess.run(["apt-get", "update", "-q"], check=False, capture_output=True)
            subprocess.run(apt, check=False, capture_output=True)


def optional_import(name):
    try:
        return importlib.import_module(name)
    except ImportError:
        print(f"{name} not available; left out", file=sys.stderr)
        return None


install_peers()
flint = optional_import("flint")
sympy = optional_import("sympy")
if sympy is not None:
    from sympy.polys.matrices import DomainMatrix
GP = shutil.which("gp")


def per_call(fn):
    """Seconds per call: the best of three batches of at least BATCH seconds each."""
    t0 = time.perf_counter()
    fn()
    first = time.perf_counter() - t0
    if first > BATCH:
        return min(first, *(timed(fn, 1) for _ in range(2))) if first < 5 else first
    k = max(1, int(BATCH / max(first, 1e-7)))
    return min(timed(fn, k) for _ in range(3))


def timed(fn, k):
    t0 = time.perf_counter()
    for _ in range(k):
        fn()
    return (time.perf_counter() - t0) / k


def gp_time(setup, expr, precision=None):
    """Seconds per evaluation of expr inside gp, after setup; None without gp."""
    if GP is None:
        return None
    prec = f"default(realprecision, {precision});\n" if precision else ""
    script = (f"{prec}{setup};\n"
              f"best = 10^9; for(r = 1, 3, t0 = getabstime(); k = 0; "
              f"until(getabstime() - t0 >= {int(BATCH * 1000)}, {expr}; k++); "
              f"best = min(best, (getabstime() - t0) / k)); print(best * 1.0);\n")
    out = subprocess.run([GP, "-q", "-f", "-s", "512M"], input=script, capture_output=True,
                         text=True, timeout=900)
    lines = out.stdout.strip().splitlines()
    try:
        return float(lines[-1]) / 1000
    except (IndexError, ValueError):
        print(f"gp failed on {expr}: {out.stderr.strip()[:200]}", file=sys.stderr)
        return None


def gp_matrix(rows):
    return "[" + ";".join(",".join(str(v) for v in r) for r in rows) + "]"


def show(s):
    if s is None:
        return "-"
    if s < 1e-3:
        return f"{s * 1e6:.1f} us"
    if s < 1:
        return f"{s * 1e3:.2f} ms"
    return f"{s:.2f} s"


def ratio(r):
    return f"{r:.2f}x" if r >= 0.1 else f"{r:.1e}x"


def row(case, ours, peers):
    """One line per peer that ran: case, our time, the peer's, ours/peer."""
    first = True
    for name, t in peers:
        if t is None:
            continue
        print(f"{case if first else '':26s} {show(ours) if first else '':>10s}   {name:30s} "
              f"{show(t):>10s}   {ratio(ours / t):>9s}")
        first = False
    if first:
        print(f"{case:26s} {show(ours):>10s}   (no peer)")
    sys.stdout.flush()


def peer(available, fn):
    return per_call(fn) if available else None


# ---- inputs ---------------------------------------------------------------------------------

def int_rows(n, seed, lo=-20, hi=20):
    rng = random.Random(seed)
    return [[rng.randint(lo, hi) for _ in range(n)] for _ in range(n)]


def rational_rows(n, seed):
    rng = random.Random(seed)
    return [[Fraction(rng.randint(-9, 9), rng.randint(1, 4)) for _ in range(n)] for _ in range(n)]


def exact_inverse(rows):
    n = len(rows)
    a = [[Fraction(v) for v in r] + [Fraction(int(i == j)) for j in range(n)] for i, r in enumerate(rows)]
    for col in range(n):
        piv = next(r for r in range(col, n) if a[r][col] != 0)
        a[col], a[piv] = a[piv], a[col]
        p = a[col][col]
        a[col] = [v / p for v in a[col]]
        for r in range(n):
            if r != col and a[r][col] != 0:
                f = a[r][col]
                a[r] = [x - f * y for x, y in zip(a[r], a[col])]
    return [[int(v) for v in r[n:]] for r in a]


def matmul(a, b):
    return [[sum(x * y for x, y in zip(r, col)) for col in zip(*b)] for r in a]


def eigen_rows(n=8, seed=6):
    """U.T.U^-1: U a product of unit lower and unit upper triangular matrices of small entries."""
    rng = random.Random(seed)
    low = [[1 if i == j else (rng.randint(-2, 2) if j < i else 0) for j in range(n)] for i in range(n)]
    up = [[1 if i == j else (rng.randint(-2, 2) if j > i else 0) for j in range(n)] for i in range(n)]
    t = [[i + 1 if i == j else (rng.randint(-3, 3) if j > i else 0) for j in range(n)] for i in range(n)]
    u = matmul(low, up)
    return matmul(matmul(u, t), exact_inverse(u))


def lll_bases(d, count, seed=5, bound=1000):
    rng = random.Random(seed * 1000 + d + (0 if bound == 1000 else bound))
    return [[[rng.randint(-bound, bound) for _ in range(d)] for _ in range(d)] for _ in range(count)]


# ---- cases ----------------------------------------------------------------------------------

def ours_matrix(pool, rows):
    return c.Matrix([[pool.rational(v.numerator, v.denominator) if isinstance(v, Fraction)
                      else pool.integer(v) for v in r] for r in rows])


def sympy_matrix(rows):
    return sympy.Matrix([[sympy.Rational(v.numerator, v.denominator) if isinstance(v, Fraction)
                          else sympy.Integer(v) for v in r] for r in rows])


def domain_matrix(rows, rational):
    from sympy import QQ, ZZ
    dom = QQ if rational else ZZ
    conv = (lambda v: QQ(v.numerator, v.denominator)) if rational else ZZ
    return DomainMatrix([[conv(v) for v in r] for r in rows], (len(rows), len(rows[0])), dom)


def flint_matrix(rows, rational):
    if rational:
        return flint.fmpq_mat([[flint.fmpq(v.numerator, v.denominator) for v in r] for r in rows])
    return flint.fmpz_mat(rows)


def det_goal():
    rows = int_rows(30, 1)
    pool = c.ExprPool()
    m = ours_matrix(pool, rows)
    f = flint.fmpz_mat(rows) if flint else None
    if f is not None:
        assert int(str(m.det())) == int(f.det())
    ours = per_call(m.det)
    peers = [("python-flint fmpz_mat.det", peer(f is not None, lambda: f.det())),
             ("PARI/GP matdet", gp_time(f"M = {gp_matrix(rows)}", "matdet(M)"))]
    if sympy:
        sm, dm = sympy_matrix(rows), domain_matrix(rows, False)
        peers += [("SymPy Matrix.det", per_call(sm.det)), ("SymPy DomainMatrix.det", per_call(dm.det))]
    row("det int 30x30", ours, peers)
    # The same from Python ints: the matrix is built in the call (one Expr fixes the pool).
    mixed = [[pool.integer(rows[0][0])] + rows[0][1:]] + rows[1:]
    row("build+det int 30x30", per_call(lambda: c.Matrix(mixed).det()),
        [("python-flint fmpz_mat(rows).det", peer(flint, lambda: flint.fmpz_mat(rows).det()))])


def rational_cases():
    for op in ("det", "rank", "inv"):
        for n in (5, 20, 100):
            rows = rational_rows(n, {"det": 1, "rank": 2, "inv": 3}[op] * 1000 + n)
            pool = c.ExprPool()
            m = ours_matrix(pool, rows)
            ours = per_call({"det": m.det, "rank": m.rank, "inv": m.inverse}[op])
            peers = []
            if flint:
                fm = flint_matrix(rows, True)
                peers.append((f"python-flint fmpq_mat.{op}", per_call(getattr(fm, op))))
            if op == "det":
                peers.append(("PARI/GP matdet", gp_time(f"M = {gp_matrix(rows)}", "matdet(M)")))
            if sympy:
                if n < 100 or SLOW:
                    sm = sympy_matrix(rows)
                    peers.append((f"SymPy Matrix.{op}", per_call(getattr(sm, op))))
                dm = domain_matrix(rows, True)
                peers.append((f"SymPy DomainMatrix.{op}", per_call(getattr(dm, op))))
            row(f"{op} rational {n}x{n}", ours, peers)


def poly_cases():
    """Characteristic and minimal polynomials of integer matrices (n = 3..12 and 200) and of
    rational ones. The characteristic polynomial is returned as the simplified cofactor expansion
    of det(lambda.I - M), whose size grows as 2^n: past n = 12 it is not run."""
    for op in ("charpoly", "minpoly"):
        for n in (3, 6, 9, 12, 200):
            rows = int_rows(n, 7000 + n)
            pool = c.ExprPool()
            m = ours_matrix(pool, rows)
            fm = flint.fmpz_mat(rows) if flint else None
            peer_t = peer(fm is not None, lambda: getattr(fm, op)())
            name = f"python-flint fmpz_mat.{op}"
            if op == "charpoly" and n > 12:
                print(f"{op + f' int {n}x{n}':26s} {'(not run)':>10s}   {name:30s} "
                      f"{show(peer_t):>10s}")
                continue
            fn = m.minimal_polynomial if op == "minpoly" else m.characteristic_polynomial_lambda_minus_m
            row(f"{op} int {n}x{n}", per_call(fn), [(name, peer_t)])
    for n in (12, 200):
        rows = rational_rows(n, 8000 + n)
        pool = c.ExprPool()
        m = ours_matrix(pool, rows)
        fm = flint_matrix(rows, True) if flint else None
        row(f"minpoly rational {n}x{n}", per_call(m.minimal_polynomial),
            [("python-flint fmpq_mat.minpoly", peer(fm is not None, lambda: fm.minpoly()))])


def eigen_case():
    rows = eigen_rows()
    pool = c.ExprPool()
    m = ours_matrix(pool, rows)
    assert sorted(int(str(k)) for k in m.eigenvals()) == list(range(1, 9))
    peers = [("SymPy Matrix.eigenvals", per_call(sympy_matrix(rows).eigenvals))] if sympy else []
    row("eigenvals 8x8", per_call(m.eigenvals), peers)


def symbolic_det_case():
    n = 6
    pool = c.ExprPool()
    names = [f"x{k}" for k in range(n * n)]
    ours_e = [pool.symbol(names[k]) if k % 7 == 0 else pool.integer(k % 5) for k in range(n * n)]
    m = c.Matrix([ours_e[i * n:(i + 1) * n] for i in range(n)])
    peers = []
    if sympy:
        se = [sympy.Symbol(names[k], real=True) if k % 7 == 0 else sympy.Integer(k % 5)
              for k in range(n * n)]
        sm = sympy.Matrix(n, n, se)
        dm = DomainMatrix.from_Matrix(sm)
        peers = [("SymPy Matrix.det", per_call(sm.det)), ("SymPy DomainMatrix.det", per_call(dm.det))]
    row("symbolic det 6x6", per_call(m.det), peers)


def fresh_calls(bases, fns):
    """The median seconds per call of each fn, every call on a new basis, the fns in turn."""
    times = [[] for _ in fns]
    for rows in bases:
        for t, fn in zip(times, fns):
            t0 = time.perf_counter()
            fn(rows)
            t.append(time.perf_counter() - t0)
    return [sorted(t)[len(t) // 2] for t in times]


def lll_cases():
    import math
    fns = [lambda rows: c.lat_lll_reduce_rows(rows)]
    if flint:
        fns.append(lambda rows: flint.fmpz_mat(rows).lll(delta=0.75))
    medians = {}
    for d, bound in ((20, 1000), (40, 1000), (60, 1000), (100, 1000), (100, 10**6), (200, 1000),
                     (200, 10**6), (400, 1000)):
        bases = lll_bases(d, max(5, 2400 // d), bound=bound)
        times = fresh_calls(bases, fns)
        if bound == 1000:
            medians[d] = times
        peers = []
        if flint:
            peers.append(("python-flint fmpz_mat.lll", times[1]))
        peers.append(("PARI/GP qflll", gp_time(f"M = {gp_matrix(bases[0])}~", "qflll(M)")))
        label = f"lll {d} rows" + ("" if bound == 1000 else " 1e6") + " (fresh)"
        row(label, times[0], peers)
    exps = [math.log(medians[60][i] / medians[20][i]) / math.log(3) for i in range(len(fns))]
    print(f"{'lll time exponent 20..60':26s} {exps[0]:10.2f}   "
          + (f"{'python-flint fmpz_mat.lll':30s} {exps[1]:10.2f}" if flint else "(no peer)"))
    # Knapsack bases (the identity beside a column of random 60-bit weights), where the
    # reduction does real work: the rows above are already reduced and come back as they are.
    rng = random.Random(5)
    for d in (10, 20, 30):
        rows = [[1 if i == j else 0 for j in range(d)] + [rng.getrandbits(60)] for i in range(d)]
        ours = per_call(lambda: c.lat_lll_reduce_rows(rows))
        peers = []
        if flint:
            fm = flint.fmpz_mat(rows)
            peers.append(("python-flint fmpz_mat.lll", per_call(lambda: fm.lll(delta=0.75))))
        peers.append(("PARI/GP qflll", gp_time(f"M = {gp_matrix(rows)}~", "qflll(M)")))
        row(f"lll knapsack {d} rows", ours, peers)
        # The reduced basis given again: it has to be recognised as reduced, exactly.
        reduced = c.lat_lll_reduce_rows(rows)
        ours = per_call(lambda: c.lat_lll_reduce_rows(reduced))
        peers = []
        if flint:
            fr = flint.fmpz_mat(reduced)
            peers.append(("python-flint fmpz_mat.lll", per_call(lambda: fr.lll(delta=0.75))))
        row(f"lll knapsack {d} reduced", ours, peers)


def relation_cases():
    import mpmath
    mpmath.mp.dps = 220
    alpha = mpmath.cbrt(2) + mpmath.sqrt(3)
    cases = {
        "relation minpoly deg 6": [alpha**k for k in range(7)],
        "relation Machin": [mpmath.pi, mpmath.atan(mpmath.mpf(1) / 5),
                                       mpmath.atan(mpmath.mpf(1) / 239)],
    }
    for name, values in cases.items():
        text = [mpmath.nstr(v, 210, strip_zeros=False) for v in values]
        rel = c.guess_relation(text, 664)
        assert rel is not None, name
        ours = per_call(lambda: c.guess_relation(text, 664))
        gp = gp_time(f"v = [{', '.join(text)}]", "lindep(v)", precision=200)
        row(name, ours, [("PARI/GP lindep (200 digits)", gp)])


if __name__ == "__main__":
    print(f"{'case':26s} {'ours':>10s}   {'peer':30s} {'peer time':>10s}   ours/peer")
    det_goal()
    rational_cases()
    poly_cases()
    eigen_case()
    symbolic_det_case()
    lll_cases()
    relation_cases()
