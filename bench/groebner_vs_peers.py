"""Groebner bases against the peers: cyclic-5 and katsura-6 in grevlex, katsura-5/6 in lex (ours
by grevlex and FGLM), the signature-based route, radical and primary decomposition.

Peers: SymPy (groebner, fglm) and, when the Singular binary is on PATH, Singular (std,
stdfglm, primdec.lib's minAssGTZ/primdecGTZ, radical). Prints seconds per case and the ratio
to the best peer. Run: PYTHONPATH=build/bindings .venv/bin/python bench/groebner_vs_peers.py [--sympy]
"""

import shutil
import subprocess
import sys
import time

import corvenna as c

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


def best_of(f, repeat=3):
    t = float("inf")
    for _ in range(repeat):
        t0 = time.perf_counter()
        f()
        t = min(t, time.perf_counter() - t0)
    return t


def ours(kind, system, n, order):
    pool = c.ExprPool()
    v = [pool.symbol(f"x{i}") for i in range(n)]
    eqs = system(n if system is cyclic else n - 1, v)
    if kind == "gb":
        return best_of(lambda: c.GroebnerBasis.compute(eqs, v, order))
    if kind == "f5":
        return best_of(lambda: c.GroebnerBasis.compute_f5(eqs, v, order))
    if kind == "radical":
        return best_of(lambda: c.radical(eqs, v))
    return best_of(lambda: c.primary_decomposition(eqs, v), repeat=1)


def sympy_time(system, n, order):
    # SymPy's Buchberger takes minutes on cyclic-5 and katsura-6: only with --sympy.
    if sympy is None or "--sympy" not in sys.argv:
        return None
    v = sympy.symbols(f"x0:{n}")
    eqs = [sympy.expand(e) for e in system(n if system is cyclic else n - 1, list(v))]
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
    eqs = system(n if system is cyclic else n - 1, v)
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
    out = subprocess.run(["Singular", "-q", "--ticks-per-sec=1000000"], input=script, capture_output=True,
                         text=True, timeout=600).stdout.strip().splitlines()
    return int(out[-1]) / 1e6 if out else None


def row(name, ours_s, peers):
    known = {k: s for k, s in peers.items() if s}
    best = min(known.values()) if known else None
    ratio = f"{ours_s / best:8.1f}x" if best else "      -"
    cells = "  ".join(f"{k} {s:9.4f}s" for k, s in peers.items() if s is not None)
    print(f"{name:28s} ours {ours_s:9.4f}s  {cells}  ours/best {ratio}")
    sys.stdout.flush()


if __name__ == "__main__":
    row("cyclic-5 grevlex", ours("gb", cyclic, 5, "grevlex"),
        {"singular std": singular_time(cyclic, 5, "std"), "sympy": sympy_time(cyclic, 5, "grevlex")})
    row("katsura-6 grevlex", ours("gb", katsura, 7, "grevlex"),
        {"singular std": singular_time(katsura, 7, "std"), "sympy": sympy_time(katsura, 7, "grevlex")})
    for m in (5, 6):
        row(f"katsura-{m} lex (fglm)", ours("gb", katsura, m + 1, "lex"),
            {"singular stdfglm": singular_time(katsura, m + 1, "stdfglm"),
             "sympy fglm": sympy_time(katsura, m + 1, "lex")})
    row("cyclic-5 f5 grevlex", ours("f5", cyclic, 5, "grevlex"), {"ours buchberger": ours("gb", cyclic, 5, "grevlex")})
    row("katsura-5 f5 grevlex", ours("f5", katsura, 6, "grevlex"), {"ours buchberger": ours("gb", katsura, 6, "grevlex")})
    row("katsura-3 radical", ours("radical", katsura, 4, "lex"), {"singular radical": singular_time(katsura, 4, "radical")})
    row("katsura-3 primary", ours("primary", katsura, 4, "lex"),
        {"singular primdecGTZ": singular_time(katsura, 4, "primdecGTZ")})
