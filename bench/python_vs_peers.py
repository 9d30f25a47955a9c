"""corvenna against SymPy and SymEngine on everyday workloads, timed in one run.

  build    sum(x**i for i in range(1000)) with Python's sum
  ops      100000 operator calls x + i
  expand   the S1 case f*(f + 1), f = (x + y + z + 1)**7, simplified with expansion
  diff     the derivative of a 1000-term polynomial sum(i*x**i)
  file     a 100000-node pool through ExprPool.save_to / load_from (peers: pickle of an
           expression of as many nodes)
  expand6  a product of 6 distinct four-term sums, expanded (corvenna: simplify_expanded)
  sum2k    build and simplify a sum of 2000 terms c*x**i*y**j with repeated monomials
  diffxy   build and differentiate (by x) a 1000-term polynomial in x and y
  sin200   the derivative of sin(sin(...sin(x)...)), 200 deep
  tree5k   the derivative of a random 5000-node tree (the recipe of bench/diff_bench.cpp)
  tan200   the derivative of tan(tan(...tan(x)...)), 200 deep
  erf500   the derivative of the sum of erf(k*x), k = 1 ... 500

The work is not identical everywhere: corvenna's operators intern exactly the node asked for and
never flatten, where the peers canonicalise on construction; corvenna's expanding simplifier
distributes products but expands no power, where the peers' expand() multiplies the powers out;
corvenna's diff also renders its derivation log. A peer that is not installed is installed with pip into a scratch virtual environment under the
temporary directory (made once, reused afterwards); one that still cannot be imported is skipped.
CORVENNA_BENCH_NO_INSTALL=1 skips the installation.

Run from the repository after building:
  PYTHONPATH=build/bindings .venv/bin/python bench/python_vs_peers.py [case ...]
"""

import importlib
import os
import pickle
import subprocess
import sys
import sysconfig
import tempfile
import time
import venv

import corvenna

PEERS = (("sympy", "sympy"), ("symengine", "symengine"))
SCRATCH = os.path.join(tempfile.gettempdir(), f"corvenna-bench-peers-py{sys.version_info[0]}{sys.version_info[1]}")


def scratch_site_packages():
    """The site-packages directory of the scratch environment (whether it exists or not)."""
    return sysconfig.get_path("purelib", vars={"base": SCRATCH, "platbase": SCRATCH})


def import_peers():
    """The peer modules by name; those missing are installed into the scratch environment first."""
    site = scratch_site_packages()
    if os.path.isdir(site) and site not in sys.path:
        sys.path.append(site)
    mods = {}
    missing = []
    for name, dist in PEERS:
        try:
            mods[name] = importlib.import_module(name)
        except ImportError:
            missing.append((name, dist))
    if missing and os.environ.get("CORVENNA_BENCH_NO_INSTALL") != "1":
        if not os.path.isdir(SCRATCH):
            venv.create(SCRATCH, with_pip=True)
        pip = [os.path.join(SCRATCH, "bin", "python"), "-m", "pip", "install", "-q"]
        subprocess.run(pip + [dist for _, dist in missing], check=False)
        if site not in sys.path:
            sys.path.append(site)
        importlib.invalidate_caches()
        for name, _ in missing:
            try:
                mods[name] = importlib.import_module(name)
            except ImportError:
                print(f"{name} not available; skipped", file=sys.stderr)
    return mods


def lcg(state=12345):
    """The linear congruential walk of bench/diff_bench.cpp: next(k) in [0, k)."""
    s = [state]

    def next_(k):
        s[0] = (s[0] * 6364136223846793005 + 1442695040888963407) % 2**64
        return (s[0] >> 33) % k
    return next_


def random_tree(size, x, y, z, add, mul, square, fn):
    """A random tree of `size` nodes exactly as bench/diff_bench.cpp builds it, with explicit stacks
    replaced by recursion (the depth stays below Python's limit at 5000 nodes)."""
    rng = lcg()
    names = ("sin", "cos", "exp", "log")

    def build(n):
        if n == 1:
            return (x, y, z)[rng(3)]
        op = rng(9)
        if n >= 3 and op <= 3:
            left = 1 + rng(n - 2)
            a = build(left)
            b = build(n - 1 - left)
            return add(a, b) if op <= 1 else mul(a, b)
        if n >= 3 and op == 4:
            return square(build(n - 2))
        return fn(names[op % 4], build(n - 1))
    try:
        return build(size)
    finally:
        # `build` refers to itself through its closure: left in place, the cycle would keep the
        # tree (and its pool) alive until a full collection, and every later run would measure
        # growth into fresh memory instead of the work.
        del build


# Coefficients and exponents of the polynomial cases, shared by every system.
SUM_TERMS = [((i % 17) - 8 or 1, i % 11, i % 7) for i in range(2000)]
XY_TERMS = [(i + 1, i % 40, i // 40) for i in range(1000)]
FOUR_SUMS = [[f"{v}{k}" for v in "abcd"] for k in range(6)]  # 24 distinct symbols, 4096 products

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


def cv_expand6():
    p = corvenna.ExprPool()
    sums = [p.add([p.symbol(n) for n in names]) for names in FOUR_SUMS]
    e = p.mul(sums)
    return lambda: corvenna.simplify_expanded(e)


def cv_sum2k():
    p = corvenna.ExprPool()
    x, y = p.symbol("x"), p.symbol("y")

    def run():
        corvenna.simplify(p.add([p.mul([p.integer(c), x ** i, y ** j]) for c, i, j in SUM_TERMS]))
    return run


def cv_diffxy():
    p = corvenna.ExprPool()
    x, y = p.symbol("x"), p.symbol("y")

    def run():
        corvenna.diff(p.add([p.mul([p.integer(c), x ** i, y ** j]) for c, i, j in XY_TERMS]), x)
    return run


def nested_case(mod, new_symbol, name, depth):
    """The derivative of mod.<name> applied `depth` times to a fresh symbol x."""
    def case():
        x = new_symbol()
        f = getattr(mod, name)
        e = x
        for _ in range(depth):
            e = f(e)
        return lambda: mod.diff(e, x)
    return case


def cv_nested(name, depth):
    return nested_case(corvenna, lambda: corvenna.ExprPool().symbol("x"), name, depth)


def cv_tree5k():
    p = corvenna.ExprPool()
    x, y, z = p.symbol("x"), p.symbol("y"), p.symbol("z")
    two = p.integer(2)
    e = random_tree(5000, x, y, z, lambda a, b: p.add([a, b]), lambda a, b: p.mul([a, b]),
                    lambda a: a ** two, lambda n, a: getattr(corvenna, n)(a))
    return lambda: corvenna.diff(e, x)


def cv_erf500():
    p = corvenna.ExprPool()
    x = p.symbol("x")
    e = p.add([corvenna.erf(p.mul([p.integer(k), x])) for k in range(1, 501)])
    return lambda: corvenna.diff(e, x)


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

    def expand6():
        sums = [mod.Add(*[mod.Symbol(n) for n in names]) for names in FOUR_SUMS]
        e = mod.Mul(*sums)
        return lambda: mod.expand(e)

    def sum2k():
        x, y = mod.symbols("x y")
        return lambda: mod.Add(*[c * x ** i * y ** j for c, i, j in SUM_TERMS])

    def diffxy():
        x, y = mod.symbols("x y")
        return lambda: mod.diff(mod.Add(*[c * x ** i * y ** j for c, i, j in XY_TERMS]), x)

    def nested(name, depth):
        return nested_case(mod, lambda: mod.Symbol("x"), name, depth)

    def tree5k():
        x, y, z = mod.symbols("x y z")
        e = random_tree(5000, x, y, z, lambda a, b: a + b, lambda a, b: a * b, lambda a: a ** 2,
                        lambda n, a: getattr(mod, n)(a))
        return lambda: mod.diff(e, x)

    def erf500():
        x = mod.Symbol("x")
        e = mod.Add(*[mod.erf(k * x) for k in range(1, 501)])
        return lambda: mod.diff(e, x)

    cases = {"build": build, "ops": ops, "expand": expand, "diff": diff, "file": file,
            "expand6": expand6, "sum2k": sum2k, "diffxy": diffxy, "sin200": nested("sin", 200),
            "tree5k": tree5k, "tan200": nested("tan", 200), "erf500": erf500}
    # A peer that caches results by expression would answer every run after the first from its cache.
    clear = getattr(getattr(getattr(mod, "core", None), "cache", None), "clear_cache", None)
    if clear is None:
        return cases

    def uncached(case):
        def setup():
            run = case()
            clear()
            return run
        return setup
    return {name: uncached(case) for name, case in cases.items()}


def main():
    ours = {"build": cv_build, "ops": cv_ops, "expand": cv_expand, "diff": cv_diff, "file": cv_file,
            "expand6": cv_expand6, "sum2k": cv_sum2k, "diffxy": cv_diffxy,
            "sin200": cv_nested("sin", 200), "tree5k": cv_tree5k, "tan200": cv_nested("tan", 200),
            "erf500": cv_erf500}
    wanted = sys.argv[1:] or list(ours)
    unknown = [c for c in wanted if c not in ours]
    if unknown:
        sys.exit(f"unknown case(s) {', '.join(unknown)}; known: {', '.join(ours)}")
    sys.setrecursionlimit(max(sys.getrecursionlimit(), 20_000))
    mods = import_peers()
    peers = [(name, mods[name]) for name, _ in PEERS if name in mods]
    print(f"Python {sys.version.split()[0]}; best of {REPEAT}; times in ms; ratio = peer time / corvenna time "
          "(above 1: corvenna is faster)")
    header = f"{'case':8} {'corvenna':>10}"
    for name, _ in peers:
        header += f" {name:>10} {'ratio':>7}"
    print(header)
    results = {name: peer_cases(mod) for name, mod in peers}
    for case in wanted:
        fn = ours[case]
        t = best_of(fn)
        line = f"{case:8} {t * 1e3:10.2f}"
        for name, _ in peers:
            repeat = 1 if (name == "sympy" and case in ("expand", "build", "tree5k", "tan200")) else REPEAT
            pt = best_of(results[name][case], repeat)
            line += f" {pt * 1e3:10.2f} {pt / t:7.2f}"
        print(line, flush=True)


if __name__ == "__main__":
    main()
