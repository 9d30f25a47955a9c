"""Scalar ODE solving against the peers: the dsolve examples of every method, the Riccati equation
without a polynomial particular solution (all 819 candidates tried before the refusal), and a
right-hand side past the ansatz degree cap.

Peers: SymPy's dsolve (pip) and Maxima's ode2 (Debian `maxima`), installed when missing unless
CORVENNA_BENCH_NO_INSTALL=1; a missing peer is left out of the table. Per equation: our time (best
of five calls, a fresh pool each), each peer's time, and the ratio ours / peer (below 1 is faster).

Run from the repository after building:
  PYTHONPATH=build/bindings .venv/bin/python bench/dsolve_vs_peers.py
"""

import os
import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
import peer_timing  # noqa: E402

import corvenna as c  # noqa: E402

NO_INSTALL = os.environ.get("CORVENNA_BENCH_NO_INSTALL") == "1"

# name, order, our equation from (pool, x, y, derivs), SymPy text (f = y(x)), Maxima ode2 text
CASES = [
    ("clairaut", 1, lambda p, x, y, d: y - x * d[0] - d[0] ** 2,
     "f - x*f.diff(x) - f.diff(x)**2", "y - x*'diff(y,x) - 'diff(y,x)^2 = 0"),
    ("linear", 1, lambda p, x, y, d: d[0] + y - x, "f.diff(x) + f - x", "'diff(y,x) + y = x"),
    ("bernoulli", 1, lambda p, x, y, d: d[0] - y - x * y ** 2,
     "f.diff(x) - f - x*f**2", "'diff(y,x) = y + x*y^2"),
    ("exact", 1, lambda p, x, y, d: y + (x + p.integer(2) * y) * d[0],
     "f + (x + 2*f)*f.diff(x)", "y + (x + 2*y)*'diff(y,x) = 0"),
    ("riccati", 1, lambda p, x, y, d: d[0] - (y ** 2 - p.integer(2) * x * y + x ** 2 + p.integer(1)),
     "f.diff(x) - (f**2 - 2*x*f + x**2 + 1)", "'diff(y,x) = y^2 - 2*x*y + x^2 + 1"),
    ("riccati, no match", 1, lambda p, x, y, d: d[0] - (y ** 2 - p.integer(2) / x ** 2),
     "f.diff(x) - (f**2 - 2/x**2)", "'diff(y,x) = y^2 - 2/x^2"),
    ("constant coefficient", 2, lambda p, x, y, d: d[1] + p.integer(3) * d[0] + p.integer(2) * y,
     "f.diff(x, 2) + 3*f.diff(x) + 2*f", "'diff(y,x,2) + 3*'diff(y,x) + 2*y = 0"),
    ("resonant sin", 2, lambda p, x, y, d: d[1] + y - c.sin(x),
     "f.diff(x, 2) + f - sin(x)", "'diff(y,x,2) + y = sin(x)"),
    ("euler-cauchy", 2, lambda p, x, y, d: x ** 2 * d[1] + x * d[0] - y,
     "x**2*f.diff(x, 2) + x*f.diff(x) - f", "x^2*'diff(y,x,2) + x*'diff(y,x) - y = 0"),
    ("x^1000000 right side", 2, lambda p, x, y, d: d[1] + y - x ** 1000000, None, None),
]


def ours(order, build):
    def run():
        p = c.ExprPool()
        x, y = p.symbol("x"), p.symbol("y")
        d = [p.symbol("y" + "'" * k) for k in range(1, order + 1)]
        try:
            c.dsolve(build(p, x, y, d), x, y, d)
        except ValueError:
            pass  # a refusal is timed like an answer

    return peer_timing.best(run, repeat=5)


def main():
    sympy = peer_timing.ensure_pip("sympy") if not NO_INSTALL else None
    maxima = (peer_timing.ensure_maxima() if not NO_INSTALL else False) or False
    print(f"{'equation':24} {'ours (ms)':>10} {'sympy (ms)':>11} {'ratio':>7} {'maxima (ms)':>12} {'ratio':>7}")
    for name, order, build, sym_text, max_text in CASES:
        t = ours(order, build)
        ts = tm = None
        if sympy is not None and sym_text is not None:
            xs = sympy.Symbol("x")
            f = sympy.Function("y")(xs)
            expr = sympy.sympify(sym_text, locals={"f": f, "x": xs})
            ts = peer_timing.sympy_seconds(sympy, name, lambda: sympy.dsolve(expr, f))
        if maxima and max_text is not None:
            tm = peer_timing.maxima_seconds(f"ode2({max_text}, y, x)")
        fmt = lambda v: f"{v * 1e3:10.3f}" if v else " " * 10  # noqa: E731
        ratio = lambda v: f"{t / v:7.2f}" if v else " " * 7  # noqa: E731
        print(f"{name:24} {t * 1e3:10.3f} {fmt(ts):>11} {ratio(ts)} {fmt(tm):>12} {ratio(tm)}")


if __name__ == "__main__":
    main()
