"""Diophantine equations against SymPy and PARI/GP.

Cases: x² + y² = n for n up to 10³⁰ (representations built from the Gaussian factorisation), one
impossible n, Pell x² − D·y² = 1 for D up to 10⁶, and x² − D·y² = N with a particular solution.
Peers: SymPy diophantine / diop_DN (pip), PARI/GP (Debian pari-gp) qfbsolve and quadunit. A missing
peer is skipped. Prints milliseconds per call (ours: the best of five rounds of 50 calls, each building
its equation) and ours/peer. Run from the repository after building:
  PYTHONPATH=build/bindings .venv/bin/python bench/diophantine_vs_peers.py
"""

import sys

from peer_timing import best, ensure_apt, ensure_pip, gp_seconds

import corvenna as c

sympy = ensure_pip("sympy")

SQUARES = [65, 5 ** 6 * 13 ** 3 * 17, 2 * 5 ** 10 * 13 ** 4 * 29 ** 3 * 37 ** 2, 10 ** 30 + 129,
           3 * 10 ** 30]
PELL = [(7, 1), (991, 1), (4729494, 1), (999_999, 1), (2, 7), (13, -1)]


def ours_squares(n):
    def once():
        pool = c.ExprPool()
        x, y = pool.symbol("x"), pool.symbol("y")
        try:
            return c.diophantine(x ** 2 + y ** 2 - pool.integer(n), [x, y])
        except c.DiophantineError:
            return None
    return best(once, inner=50)


def ours_pell(d, n):
    def once():
        pool = c.ExprPool()
        x, y = pool.symbol("x"), pool.symbol("y")
        try:
            return c.diophantine(x ** 2 - pool.integer(d) * y ** 2 - pool.integer(n), [x, y])
        except c.DiophantineError:
            return None
    return best(once, inner=50)


def sympy_squares(n):
    if sympy is None or n > 10 ** 20:  # SymPy's search takes minutes past this
        return None
    x, y = sympy.symbols("x y", integer=True)
    return best(lambda: sympy.diophantine(x ** 2 + y ** 2 - n), repeat=2)


def sympy_pell(d, n):
    if sympy is None:
        return None
    from sympy.solvers.diophantine.diophantine import diop_DN
    return best(lambda: diop_DN(d, n), repeat=2)


def row(label, mine, peers):
    cells = "".join(f" | {name} {p * 1e3:9.3f} ms (ours/peer {mine / p:8.4f})"
                    for name, p in peers if p is not None)
    print(f"{label:40s} ours {mine * 1e3:9.3f} ms{cells}")
    sys.stdout.flush()


if __name__ == "__main__":
    ensure_apt("pari-gp", "gp")
    for n in SQUARES:
        row(f"x^2 + y^2 = {n}"[:40], ours_squares(n),
            [("sympy", sympy_squares(n)), ("gp", gp_seconds("", f"qfbsolve(Qfb(1,0,1), {n}, 3)"))])
    for d, n in PELL:
        gp_call = f"quadunit(4*{d})" if n == 1 else f"qfbsolve(Qfb(1,0,-{d}), {n})"
        row(f"x^2 - {d} y^2 = {n}", ours_pell(d, n),
            [("sympy", sympy_pell(d, n)), ("gp", gp_seconds("", gp_call))])
