"""Groebner bases against the peers: cyclic-5/6, katsura-6/7/8 and a random dense system (4
variables, degree 4) in grevlex, katsura-5/6 in lex (ours by grevlex and FGLM), the signature-based
route, radical and primary decomposition. The large cases run in a child process with a time limit
(LIMIT seconds) and print "past LIMIT s" when they pass it.

Peers: SymPy (groebner, fglm) and, when the Singular binary is on PATH, Singular (std,
stdfglm, primdec.lib's minAssGTZ/primdecGTZ, radical). Prints seconds per case and the ratio
to the best peer. Run: PYTHONPATH=build/bindings .venv/bin/python bench/groebner_vs_peers.py [--sympy]
"""

import itertools
import multiprocessing
import random
import shutil
import subprocess
import sys
import time

import corvenna as c

from peer_timing import ensure_apt

try:
    import sympy
except ImportError:  # the peer is optional
    sympy = None


def cyclic(n, v):
    eqs = []
    for k in range(1, n):
        s = 0
        for i in range(n):
            m = 1
            for j in range(k):
                m = m * v[(i + j) % n]
            s = s + m
        eqs.append(s)
    m = 1
    for x in v:
        m = m * x
    eqs.append(m - 1)
    return eqs


def katsura(m, v):
    n = m + 1

    def u(k):
        k = abs(k)
        return v[k] if k < n else 0

    eqs = [sum(u(k) for k in range(-m, m + 1)) - 1]
    for l in range(m):
        eqs.append(sum(u(k) * u(l - k) for k in range(-m, m + 1)) - u(l))
    return eqs


def dense(n, v, degree=4, seed=1):
    """n polynomials in the n unknowns v, every monomial of total degree <= degree present with a
    random non-zero coefficient in [-9, 9] (the same system for every peer)."""
    rng = random.Random(seed)
    monomials = [m for d in range(degree + 1) for m in itertools.combinations_with_replacement(range(n), d)]
    eqs = []
    for _ in range(n):
        p = 0
        for m in monomials:
            term = rng.choice([c for c in range(-9, 10) if c != 0])
            for i in m:
                term = term * v[i]
            p = p + term
        eqs.append(p)
    return eqs


LIMIT = 120


def best_of(f, repeat=3):
    t = float("inf")
    for _ in range(repeat):
        t0 = time.perf_counter()
        f()
        t = min(t, time.perf_counter() - t0)
    return t


def arity(system, n):
    return n - 1 if system is katsura else n


def ours(kind, system, n, order, repeat=3):
    pool = c.ExprPool()
    v = [pool.symbol(f"x{i}") for i in range(n)]
    eqs = system(arity(system, n), v)
    if kind == "gb":
        return best_of(lambda: c.GroebnerBasis.compute(eqs, v, order), repeat)
    if kind == "f5":
        return best_of(lambda: c.GroebnerBasis.compute_f5(eqs, v, order))
    if kind == "radical":
        return best_of(lambda: c.radical(eqs, v))
    return best_of(lambda: c.primary_decomposition(eqs, v), repeat=1)


def _child(queue, args):
    queue.put(ours(*args, repeat=1))


def ours_limited(*args, child=_child):
    """ours(...) (or child's timing) once in a child process; None when it passes LIMIT seconds."""
    queue = multiprocessing.Queue()
    proc = multiprocessing.Process(target=child, args=(queue, args))
    proc.start()
    proc.join(LIMIT)
    if proc.is_alive():
        proc.terminate()
        proc.join()
        return None
    return queue.get() if not queue.empty() else None


def sympy_time(system, n, order):
    # SymPy's Buchberger takes minutes on cyclic-5 and katsura-6: only with --sympy.
    if sympy is None or "--sympy" not in sys.argv:
        return None
    v = sympy.symbols(f"x0:{n}")
    eqs = [sympy.expand(e) for e in system(arity(system, n), list(v))]
    if order == "lex":
        return best_of(lambda: sympy.groebner(eqs, *v, order="grevlex").fglm("lex"), repeat=1)
    return best_of(lambda: sympy.groebner(eqs, *v, order=order), repeat=1)


def singular_time(system, n, command):
    if shutil.which("Singular") is None:
        return None
    names = ",".join(f"x{i}" for i in range(n))

    class V:
        def __init__(self, s):
            self.s = s

        def __add__(self, o):
            return V(f"({self.s})+({o.s if isinstance(o, V) else o})")

        __radd__ = __add__

        def __sub__(self, o):
            return V(f"({self.s})-({o.s if isinstance(o, V) else o})")

        def __mul__(self, o):
            return V(f"({self.s})*({o.s if isinstance(o, V) else o})")

        __rmul__ = __mul__

    v = [V(f"x{i}") for i in range(n)]
    eqs = system(arity(system, n), v)
    ideal = ",".join(e.s if isinstance(e, V) else str(e) for e in eqs)
    ring = "dp" if command in ("std",) else "lp" if command == "stdfglm" else "dp"
    lib = 'LIB "primdec.lib";' if command in ("primdecGTZ", "radical") else ""
    body = {
        "std": "ideal g = std(i);",
        "stdfglm": "ideal g = stdfglm(i);",
        "primdecGTZ": "list g = primdecGTZ(i);",
        "radical": "ideal g = radical(i);",
    }[command]
    if command in ("primdecGTZ", "radical"):
        ring = "lp"
    script = (f'{lib} ring r = 0, ({names}), {ring}; ideal i = {ideal}; int t0 = rtimer; {body} '
              'int t1 = rtimer; print(t1 - t0); quit;')
    return singular_seconds(script)


def singular_seconds(script):
    """The time a Singular script prints last, in seconds; None past the limit."""
    try:
        out = subprocess.run(["Singular", "-q", "--ticks-per-sec=1000000"], input=script,
                             capture_output=True, text=True, timeout=LIMIT * 5).stdout.strip().splitlines()
    except subprocess.TimeoutExpired:
        return None
    return int(out[-1]) / 1e6 if out else None


def row(name, ours_s, peers):
    known = {k: s for k, s in peers.items() if s}
    best = min(known.values()) if known else None
    ratio = f"{ours_s / best:8.1f}x" if best and ours_s is not None else "      -"
    cells = "  ".join(f"{k} {s:9.4f}s" for k, s in peers.items() if s is not None)
    mine = f"{ours_s:9.4f}s" if ours_s is not None else f"past {LIMIT} s"
    print(f"{name:28s} ours {mine}  {cells}  ours/best {ratio}")
    sys.stdout.flush()


# Primary decompositions in positive dimension, (name, variables, generators) in the syntax both
# systems read ("^" for powers): a factor common to every generator, powers of factors whose
# reduction to dimension zero once took minutes, and random products of small factors.
POSITIVE_DIMENSION = [
    ("common factor, 4 vars", "xyzw", ["(x^2-y)*(y*z-w*x)", "(x^3-z)*(y*z-w*x)"]),
    ("factor powers e=1", "xyz", ["z^3*(x*y-z)", "y^3*(x-y)", "(y+z)^3"]),
    ("factor powers e=2", "xyz", ["z^3*(x*y-z)^2", "y^3*(x-y)^2", "(y+z)^3"]),
    ("factor powers e=3", "xyz", ["z^3*(x*y-z)^3", "y^3*(x-y)^3", "(y+z)^3"]),
    ("two sheets over Q(z)", "xyz", ["x^2-z", "y^2-z"]),
    ("products, 4 vars", "xyzw", ["(y-1)^3", "(2*x*z-w*y-1)*(y*z-1)*(2*x+2*w*x)^2"]),
    ("products, 4 vars (2)", "xyzw", ["(w*z+1)*(2*x*w-y)^3", "(2*z*y-w*y-1)*(y+z+1)^2"]),
    ("products, 4 vars (3)", "xyzw", ["w^3*y^2", "(2*x*w-y)^3*(x*z+z+1)^2", "(x*y+1)^2"]),
    ("products, 5 vars", "xyzwv", ["(2*v*w-v-1)^2*z^4*(x^2*w^2)^3", "(z*y)^3*(2*y*z-1)*(2*w*y+2*x-1)^3"]),
]


def _positive_child(queue, args):
    names, gens = args
    pool = c.ExprPool()
    env = {n: pool.symbol(n) for n in names}
    polys = [eval(g.replace("^", "**"), {}, env) for g in gens]
    queue.put(best_of(lambda: c.primary_decomposition(polys, [env[n] for n in names]), repeat=1))


def singular_positive(names, gens):
    if shutil.which("Singular") is None:
        return None
    return singular_seconds(
        f'LIB "primdec.lib"; ring r = 0, ({",".join(names)}), lp; ideal i = {",".join(gens)}; '
        'int t0 = rtimer; list g = primdecGTZ(i); int t1 = rtimer; print(t1 - t0); quit;')


if __name__ == "__main__":
    ensure_apt("singular", "Singular")
    row("cyclic-5 grevlex", ours("gb", cyclic, 5, "grevlex"),
        {"singular std": singular_time(cyclic, 5, "std"), "sympy": sympy_time(cyclic, 5, "grevlex")})
    row("cyclic-6 grevlex", ours("gb", cyclic, 6, "grevlex"), {"singular std": singular_time(cyclic, 6, "std")})
    row("katsura-6 grevlex", ours("gb", katsura, 7, "grevlex"),
        {"singular std": singular_time(katsura, 7, "std"), "sympy": sympy_time(katsura, 7, "grevlex")})
    row("katsura-7 grevlex", ours("gb", katsura, 8, "grevlex", repeat=1),
        {"singular std": singular_time(katsura, 8, "std")})
    row("katsura-8 grevlex", ours_limited("gb", katsura, 9, "grevlex"),
        {"singular std": singular_time(katsura, 9, "std")})
    row("dense 4 vars deg 4 grevlex", ours_limited("gb", dense, 4, "grevlex"),
        {"singular std": singular_time(dense, 4, "std")})
    for m in (5, 6):
        row(f"katsura-{m} lex (fglm)", ours("gb", katsura, m + 1, "lex"),
            {"singular stdfglm": singular_time(katsura, m + 1, "stdfglm"),
             "sympy fglm": sympy_time(katsura, m + 1, "lex")})
    row("cyclic-5 f5 grevlex", ours("f5", cyclic, 5, "grevlex"), {"ours buchberger": ours("gb", cyclic, 5, "grevlex")})
    row("katsura-5 f5 grevlex", ours("f5", katsura, 6, "grevlex"), {"ours buchberger": ours("gb", katsura, 6, "grevlex")})
    row("katsura-6 f5 grevlex", ours_limited("f5", katsura, 7, "grevlex"),
        {"ours buchberger": ours("gb", katsura, 7, "grevlex")})
    row("katsura-3 radical", ours("radical", katsura, 4, "lex"), {"singular radical": singular_time(katsura, 4, "radical")})
    row("katsura-3 primary", ours("primary", katsura, 4, "lex"),
        {"singular primdecGTZ": singular_time(katsura, 4, "primdecGTZ")})
    for name, names, gens in POSITIVE_DIMENSION:
        row(f"primary {name}", ours_limited(names, gens, child=_positive_child),
            {"singular primdecGTZ": singular_positive(names, gens)})
