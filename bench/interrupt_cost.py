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
repeats to a few parts in ten thousand.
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


def time_in(path, setup, stmt, number):
    env = dict(os.environ, PYTHONPATH=path)
    r = subprocess.run([sys.executable, "-c", CHILD, setup, stmt, str(number), "3"], env=env,
                       capture_output=True, text=True, check=True)
    return float(r.stdout.strip())


def instructions_in(path, setup, stmt, number):
    env = dict(os.environ, PYTHONPATH=path)
    counts = []
    for body in (stmt, "pass"):
        r = subprocess.run(["valgrind", "--tool=callgrind", "--callgrind-out-file=/dev/null",
                            sys.executable, "-c", CHILD, setup, body, str(number), "1"],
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
    args = ap.parse_args()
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
            cand = min(cand, time_in(args.candidate, setup, stmt, number))
        change = 100 * (cand / base - 1)
        print(f"{name:40} {base * 1e3:10.3f}ms {cand * 1e3:10.3f}ms {change:+7.2f}%")


if __name__ == "__main__":
    main()
