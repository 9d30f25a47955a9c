"""rsolve against SymPy and Maxima.

Cases: homogeneous recurrences of order 3 to 8 whose characteristic roots are small integers, and
order-1 and order-2 recurrences with right-hand sides of degree 10 to 40. Peers: SymPy rsolve and
Maxima solve_rec (Debian package maxima, installed with apt-get when it is missing and apt-get can
run); a missing peer is skipped. Prints milliseconds per call and ours/peer. Run from the
repository after building:
  PYTHONPATH=build/bindings .venv/bin/python bench/rsolve_vs_peers.py
"""

import sys

from peer_timing import best, ensure_maxima, ensure_pip, maxima_seconds, sympy_seconds

import corvenna as c

sympy = ensure_pip("sympy")

ROOTS = {3: [1, 2, 3], 4: [-1, 1, 2, 3], 5: [-2, -1, 1, 2, 3], 6: [-2, -1, 1, 2, 3, 4],
         8: [-3, -2, -1, 1, 2, 3, 4, 5]}


def char_coeffs(roots):
    """Ascending coefficients of Π (x − r)."""
    chi = [1]
    for r in roots:
        chi = [0] + chi
        for i in range(len(chi) - 1):
            chi[i] -= r * chi[i + 1]
    return chi


def cases():
    """(label, [(shift, coefficient)], right-hand-side coefficients ascending)."""
    out = []
    for order, roots in ROOTS.items():
        out.append((f"order {order}, roots {roots}", list(enumerate(char_coeffs(roots))), []))
    for degree in (10, 20, 40):
        rhs = [(-1) ** i * (i + 1) for i in range(degree + 1)]
        out.append((f"order 1, rhs degree {degree}", [(0, -2), (1, 1)], rhs))
        out.append((f"order 2, rhs degree {degree}", [(0, -2), (1, -1), (2, 1)], rhs))
    return out


def text_of(terms, rhs, seq):
    lhs = " + ".join(f"({a})*{seq(s)}" for s, a in terms if a != 0)
    g = " + ".join(f"({a})*n^{i}" for i, a in enumerate(rhs) if a != 0)
    return lhs + (f" - ({g})" if g else "")


def ours(terms, rhs):
    def once():
        pool = c.ExprPool()
        n = pool.symbol("n")
        eq = pool.integer(0)
        for s, a in terms:
            eq = eq + a * pool.func("f", [n + s])
        for i, a in enumerate(rhs):
            eq = eq - a * n ** i
        return c.rsolve(eq, n, "f")
    return best(once, inner=3)


def sympy_time(label, terms, rhs):
    if sympy is None:
        return None
    n = sympy.Symbol("n", integer=True)
    f = sympy.Function("f")
    eq = sum(a * f(n + s) for s, a in terms) - sum(a * n ** i for i, a in enumerate(rhs))
    return sympy_seconds(sympy, label, lambda: sympy.rsolve(eq, f(n)), repeat=2)


def maxima_time(terms, rhs):
    eq = text_of(terms, rhs, lambda s: f"f[n + {s}]")
    return maxima_seconds(f"(load(solve_rec), solve_rec({eq} = 0, f[n]))")


if __name__ == "__main__":
    ensure_maxima()
    for label, terms, rhs in cases():
        mine = ours(terms, rhs)
        peers = [("sympy", sympy_time(label, terms, rhs)), ("maxima", maxima_time(terms, rhs))]
        cells = "".join(f" | {name} {p * 1e3:9.3f} ms (ours/peer {mine / p:7.4f})"
                        for name, p in peers if p is not None)
        print(f"{label:28s} ours {mine * 1e3:9.3f} ms{cells}")
        sys.stdout.flush()
