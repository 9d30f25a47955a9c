"""Cost of the interrupt checks and of giving up the interpreter lock, on the hot paths.

Times the same workloads in two builds of the module: one without the checks (a build of the
commit before them) and the one under test, in alternating child processes, best of ROUNDS each.
The workloads are the simplifier's walk (a large sum of products), Gröbner bases (Buchberger and
F5 on cyclic-5, Buchberger on katsura-5), the e-graph simplifier (the engine's run loop), and a
small simplify call, where the lock's release and reacquisition weigh most.

  PYTHONPATH=build/bindings .venv/bin/python bench/interrupt_cost.py \
      --baseline /path/to/old/build/bindings [--candidate build/bindings] [--rounds 7]

On a shared machine wall time varies by more than the cost looked for; --callgrind counts the
instructions of one run of each workload instead (the setup's own count subtracted), which
repeats to a few parts in ten thousand. The later workloads are calls whose FLINT stage is short
enough to stay on the caller's thread, and two that move (a worker's factor_z, a factorisation
past a word); --as-limit GB times the candidate under an address-space limit (64 GB: the same
figures as without one), --only WORD... picks workloads by name.
"""

import argparse
import os
import subprocess
import sys

WORKLOADS = {
    "simplify (sum of 4000 products)": (
        "t = p.integer(0)\n"
        "for k in range(4000): t = t + (x + k) * (y - k) * x\n",
        "c.simplify(t)",
        3,
    ),
    "groebner buchberger cyclic-5": (
        "e, v = cyclic(5)", "c.GroebnerBasis.compute(e, v, order='grevlex')", 5),
    "groebner f5 cyclic-5": ("e, v = cyclic(5)", "c.GroebnerBasis.compute_f5(e, v, 'grevlex')", 5),
    "groebner buchberger katsura-5": (
        "e, v = katsura(5)", "c.GroebnerBasis.compute(e, v, order='grevlex')", 3),
    "simplify_egraph (engine run loop)": (
        "t = sum(((x + k) * (x - k) + c.sin(x) ** 2 + c.cos(x) ** 2 for k in range(60)),"
        " p.integer(0))",
        "c.simplify_egraph(t)",
        3,
    ),
    "small simplify call": ("t = x * y + x * y", "c.simplify(t)", 20000),
    # Calls whose size keeps their FLINT stage on the caller's thread: the stage runner must cost
    # nothing there (no copies for a body that then runs inline, no thread, no process).
    "Matrix.rank 6x6 integers": (
        "rows = [[p.integer((7 * i + 3 * j * j) % 19 - 9) for j in range(6)] for i in range(6)]",
        "c.Matrix(rows).rank()", 2000),
    "series exp(sin(x)) to order 10": (
        "", "c.series(c.exp(c.sin(x)), x, p.integer(0), 10)", 200),
    "real_roots degree 400": (
        "q = p.integer(0)\n"
        "for k in range(401): q = q + p.integer((k * 7919) % 19 - 9) * x ** k\n",
        "c.real_roots(q, x)", 2),
    "sum of 2000 like terms": (
        "T = [((i % 17) - 8 or 1, i % 11, i % 7) for i in range(2000)]",
        "c.simplify(p.add([p.mul([p.integer(a), x ** i, y ** j]) for a, i, j in T]))", 10),
    "factor_z x^12 - 1": (
        "u = c.UniPoly.from_symbolic(x ** 12 - p.integer(1), x)", "u.factor_z()", 500),
    "factor_z x^24 - 1 (a worker)": (
        "u = c.UniPoly.from_symbolic(x ** 24 - p.integer(1), x)", "u.factor_z()", 100),
    "integrate x^7/(x^12 + 1)": (
        "e = x ** 7 / (x ** 12 + p.integer(1))", "c.integrate(e, x)", 200),
    "nt_factorint 2^64 + 1": ("n = str(2 ** 64 + 1)", "c.nt_factorint(n)", 20),
}

CHILD = r"""
import sys, time
import corvenna as c
p = c.ExprPool()
x, y = p.symbol("x"), p.symbol("y")
def cyclic(n):
    xs = [p.symbol(f"x{i}") for i in range(n)]
    eqs = []
    for k in range(1, n):
        s = p.integer(0)
        for i in range(n):
            t = p.integer(1)
            for j in range(k):
                t = t * xs[(i + j) % n]
            s = s + t
        eqs.append(s)
    t = p.integer(1)
    for v in xs:
        t = t * v
    eqs.append(t - 1)
    return eqs, xs
def katsura(n):
    xs = [p.symbol(f"u{i}") for i in range(n + 1)]
    u = lambda i: xs[abs(i)] if abs(i) <= n else p.integer(0)
    eqs = [sum((u(l) for l in range(-n, n + 1)), p.integer(0)) - 1]
    for m in range(n):
        eqs.append(sum((u(l) * u(m - l) for l in range(-n, n + 1)), p.integer(0)) - u(m))
    return eqs, xs
setup, stmt, number, repeat = sys.argv[1], sys.argv[2], int(sys.argv[3]), int(sys.argv[4])
if int(sys.argv[5]):
    import resource
    resource.setrlimit(resource.RLIMIT_AS, (int(sys.argv[5]) << 30,) * 2)
exec(setup)
code = compile(stmt, "<stmt>", "exec")
best = float("inf")
for _ in range(repeat):
    # A fresh pool each time would time interning too; the workloads reuse theirs, and their
    # results are the same nodes after the first run, as in both builds.
    start = time.perf_counter()
    for _ in range(number):
        exec(code)
    best = min(best, (time.perf_counter() - start) / number)
print(best)
"""


def time_in(path, setup, stmt, number, limit_gb=0):
    env = dict(os.environ, PYTHONPATH=path)
    r = subprocess.run([sys.executable, "-c", CHILD, setup, stmt, str(number), "3", str(limit_gb)],
                       env=env, capture_output=True, text=True, check=True)
    return float(r.stdout.strip())


def instructions_in(path, setup, stmt, number):
    env = dict(os.environ, PYTHONPATH=path)
    counts = []
    for body in (stmt, "pass"):
        r = subprocess.run(["valgrind", "--tool=callgrind", "--callgrind-out-file=/dev/null",
                            sys.executable, "-c", CHILD, setup, body, str(number), "1", "0"],
                           env=env, capture_output=True, text=True, check=True)
        line = next(x for x in r.stderr.splitlines() if "Collected :" in x)
        counts.append(int(line.split("Collected :")[1]))
    return counts[0] - counts[1]


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--baseline", required=True)
    ap.add_argument("--candidate", default="build/bindings")
    ap.add_argument("--rounds", type=int, default=7)
    ap.add_argument("--callgrind", action="store_true")
    ap.add_argument("--as-limit", type=int, default=0, metavar="GB",
                    help="time the candidate under an address-space limit of GB gigabytes")
    ap.add_argument("--only", nargs="*", default=None, metavar="WORD",
                    help="the workloads whose names contain one of the words")
    args = ap.parse_args()
    if args.only:
        for name in [n for n in WORKLOADS if not any(w in n for w in args.only)]:
            del WORKLOADS[name]
    if args.callgrind:
        print(f"{'workload':40} {'without':>14} {'with':>14} {'change':>8}")
        for name, (setup, stmt, number) in WORKLOADS.items():
            number = 1 if number < 100 else 200
            base = instructions_in(args.baseline, setup, stmt, number)
            cand = instructions_in(args.candidate, setup, stmt, number)
            print(f"{name:40} {base:14,} {cand:14,} {100 * (cand / base - 1):+7.2f}%")
        return
    print(f"{'workload':40} {'without':>12} {'with':>12} {'change':>8}")
    for name, (setup, stmt, number) in WORKLOADS.items():
        base = cand = float("inf")
        for _ in range(args.rounds):
            base = min(base, time_in(args.baseline, setup, stmt, number))
            cand = min(cand, time_in(args.candidate, setup, stmt, number, args.as_limit))
        change = 100 * (cand / base - 1)
        print(f"{name:40} {base * 1e3:10.3f}ms {cand * 1e3:10.3f}ms {change:+7.2f}%")


if __name__ == "__main__":
    main()
