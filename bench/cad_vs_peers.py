"""decide and cad_lift on products of linear and quadratic factors, against z3, SymPy and QEPCAD B.

Each workload is a product P of k factors, x - r (r a small integer or half-integer) and x^2 - s
(s a positive integer, so two irrational roots unless s is a square), k = 20 ... 200. Timed:
  decide(Exists(x, P < 0))    against z3's nonlinear real arithmetic on the same sentence,
                              SymPy's solve_univariate_inequality(P < 0, x) and QEPCAD B;
  cad_lift(factors, x)        against SymPy's real_roots of P (the same isolation work).
Our times include building the sentence in the pool (as a user pays for it); the peers get their
own expression built once outside the timing; a QEPCAD B time is one run of the program, its
start-up (about 45 ms) included. Ratios are peer / ours (above 1: we are faster).
SymPy runs only up to k = 50 (it takes minutes beyond); QEPCAD B runs when the Debian package
`qepcad` is installed or installs.

Run from the repository after building:
  PYTHONPATH=build/bindings .venv/bin/python bench/cad_vs_peers.py
"""

import random
import shutil
import subprocess
import sys
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
from peer_timing import best, ensure_apt, ensure_pip, sympy_seconds  # noqa: E402

import corvenna as c  # noqa: E402

SIZES = [20, 50, 100, 200]
SYMPY_LIMIT = 50


def factors(k, rng):
    """(kind, value) per factor: ("lin", r) for x - r, ("quad", s) for x^2 - s."""
    out = []
    for _ in range(k):
        if rng.random() < 0.5:
            out.append(("lin", rng.randint(-40, 80) / 2))
        else:
            out.append(("quad", rng.randint(1, 400)))
    return out


def ours(fs):
    p = c.ExprPool()
    x = p.symbol("x")
    exprs = []
    for kind, v in fs:
        if kind == "lin":
            num, den = (int(v * 2), 2) if v != int(v) else (int(v), 1)
            exprs.append(den * x - num)
        else:
            exprs.append(x**2 - v)
    prod = exprs[0]
    for e in exprs[1:]:
        prod = prod * e
    return p, x, exprs, prod


def time_decide(fs):
    def run():
        p, x, _, prod = ours(fs)
        return c.decide(c.Exists(x, p.lt(prod, p.integer(0))))
    return best(run, repeat=3), run()[0]


def time_lift(fs):
    def run():
        p, x, exprs, _ = ours(fs)
        return c.cad_lift(exprs, x)
    return best(run, repeat=3)


def z3_seconds(z3, fs):
    if z3 is None:
        return None
    x = z3.Real("x")
    prod = 1
    for kind, v in fs:
        prod = prod * ((x - z3.RealVal(str(v))) if kind == "lin" else (x * x - v))

    def run():
        s = z3.Solver()
        s.add(prod < 0)
        return s.check()
    return best(run, repeat=3)


def sympy_decide(sympy, fs):
    x = sympy.Symbol("x", real=True)
    prod = sympy.Mul(*[(x - sympy.Rational(str(v))) if k == "lin" else (x**2 - v) for k, v in fs])
    return sympy_seconds(sympy, "solve_univariate_inequality",
                         lambda: sympy.solve_univariate_inequality(prod < 0, x), repeat=1)


def sympy_lift(sympy, fs):
    x = sympy.Symbol("x")
    prod = sympy.Mul(*[(2 * x - int(2 * v)) if k == "lin" else (x**2 - v) for k, v in fs])
    poly = sympy.Poly(sympy.expand(prod), x)
    return sympy_seconds(sympy, "real_roots", lambda: sympy.real_roots(poly), repeat=1)


def qepcad_seconds(fs):
    if not shutil.which("qepcad"):
        return None
    terms = " ".join(f"(2 x - {int(2 * v)})" if k == "lin" else f"(x^2 - {v})" for k, v in fs)
    script = f"[ bench ]\n(x)\n0\n(E x)[ {terms} < 0 ].\ngo\ngo\ngo\ngo\n"
    t0 = time.perf_counter()
    try:
        out = subprocess.run(["qepcad", "+N20000000"], input=script, capture_output=True,
                             text=True, timeout=300, check=False).stdout
    except subprocess.TimeoutExpired:
        return None
    # Every workload's sentence is true; any other ending (out of space, say) is no answer.
    if "equivalent quantifier-free formula:\n\nTRUE" not in out:
        print(f"qepcad gave no answer at k = {len(fs)}", file=sys.stderr)
        return None
    return time.perf_counter() - t0


def ratio(peer, mine):
    return "-" if peer is None else f"{peer / mine:8.1f}"


def main():
    rng = random.Random(7)
    z3 = ensure_pip("z3", "z3-solver")
    sympy = ensure_pip("sympy")
    ensure_apt("qepcad", "qepcad")
    print(f"{'k':>4} {'decide s':>10} {'z3':>8} {'sympy':>8} {'qepcad':>8} "
          f"{'lift s':>10} {'sympy':>8}")
    for k in SIZES:
        fs = factors(k, rng)
        t_dec, _ = time_decide(fs)
        t_lift = time_lift(fs)
        small = k <= SYMPY_LIMIT and sympy is not None
        print(f"{k:>4} {t_dec:10.5f} {ratio(z3_seconds(z3, fs), t_dec)} "
              f"{ratio(sympy_decide(sympy, fs) if small else None, t_dec)} "
              f"{ratio(qepcad_seconds(fs), t_dec)} {t_lift:10.5f} "
              f"{ratio(sympy_lift(sympy, fs) if small else None, t_lift)}", flush=True)


if __name__ == "__main__":
    main()
