"""corvenna against SymPy and SymEngine on five everyday workloads, timed in one run.

  build    sum(x**i for i in range(1000)) with Python's sum
  ops      100000 operator calls x + i
  expand   the S1 case f*(f + 1), f = (x + y + z + 1)**7, simplified with expansion
  diff     the derivative of a 1000-term polynomial sum(i*x**i)
  file     a 100000-node pool through ExprPool.save_to / load_from (peers: pickle of an
           expression of as many nodes)

The work is not identical everywhere: corvenna's operators intern exactly the node asked for and
never flatten, where the peers canonicalise on construction; corvenna's expanding simplifier
distributes products but expands no power, where the peers' expand() multiplies the powers out;
corvenna's diff also renders its derivation log. A peer that is not installed is skipped.

Run from the repository after building:
  PYTHONPATH=build/bindings .venv/bin/python bench/python_vs_peers.py
"""

import os
import pickle
import sys
import tempfile
import time

import corvenna

try:
    import sympy
except ImportError:
    sympy = None
try:
    import symengine
except ImportError:
    symengine = None

REPEAT = 5


def best_of(fn, repeat=REPEAT):
    """The best wall time of `repeat` runs of fn(), each on fresh inputs (fn builds its own)."""
    best = float("inf")
    for _ in range(repeat):
        setup = fn()
        start = time.perf_counter()
        setup()
        best = min(best, time.perf_counter() - start)
    return best


# --- corvenna ---------------------------------------------------------------------------------


def cv_build():
    p = corvenna.ExprPool()
    x = p.symbol("x")
    return lambda: sum(x ** i for i in range(1000))


def cv_ops():
    p = corvenna.ExprPool()
    x = p.symbol("x")

    def run():
        for i in range(100_000):
            x + i
    return run


def cv_expand():
    p = corvenna.ExprPool()
    x, y, z = p.symbol("x"), p.symbol("y"), p.symbol("z")
    one = p.integer(1)
    f = p.add([x, y, z, one]) ** 7
    e = f * p.add([f, one])
    return lambda: corvenna.simplify_expanded(e)


def cv_diff():
    p = corvenna.ExprPool()
    x = p.symbol("x")
    poly = p.add([p.integer(i) * x ** i for i in range(1, 1001)])
    return lambda: corvenna.diff(poly, x)


def cv_file():
    p = corvenna.ExprPool()
    x = p.symbol("x")
    p.add([x ** i for i in range(50_000)])  # 1 + 50000 integers + 50000 powers (minus shared) + 1
    directory = tempfile.mkdtemp()
    path = os.path.join(directory, "bench.pool")

    def run():
        p.save_to(path)
        corvenna.ExprPool.load_from(path)
    return run


# --- peers --------------------------------------------------------------------------------------


def peer_cases(mod):
    def build():
        x = mod.Symbol("x")
        return lambda: sum(x ** i for i in range(1000))

    def ops():
        x = mod.Symbol("x")

        def run():
            for i in range(100_000):
                x + i
        return run

    def expand():
        x, y, z = mod.symbols("x y z")
        f = (x + y + z + 1) ** 7
        e = f * (f + 1)
        return lambda: mod.expand(e)

    def diff():
        x = mod.Symbol("x")
        poly = mod.Add(*[i * x ** i for i in range(1, 1001)])
        return lambda: mod.diff(poly, x)

    def file():
        x = mod.Symbol("x")
        e = mod.Add(*[x ** i for i in range(50_000)])
        return lambda: pickle.loads(pickle.dumps(e))

    return {"build": build, "ops": ops, "expand": expand, "diff": diff, "file": file}


def main():
    ours = {"build": cv_build, "ops": cv_ops, "expand": cv_expand, "diff": cv_diff, "file": cv_file}
    peers = [(name, mod) for name, mod in (("sympy", sympy), ("symengine", symengine)) if mod is not None]
    print(f"Python {sys.version.split()[0]}; best of {REPEAT}; times in ms; ratio = peer time / corvenna time "
          "(above 1: corvenna is faster)")
    header = f"{'case':8} {'corvenna':>10}"
    for name, _ in peers:
        header += f" {name:>10} {'ratio':>7}"
    print(header)
    results = {name: peer_cases(mod) for name, mod in peers}
    for case, fn in ours.items():
        t = best_of(fn)
        line = f"{case:8} {t * 1e3:10.2f}"
        for name, _ in peers:
            repeat = 1 if (name == "sympy" and case in ("expand", "build")) else REPEAT
            pt = best_of(results[name][case], repeat)
            line += f" {pt * 1e3:10.2f} {pt / t:7.2f}"
        print(line, flush=True)


if __name__ == "__main__":
    main()
