"""Laplace, Fourier and Z transforms against SymPy and Maxima.

Cases: the transforms' tables; t^k·e^(at)·sin(bt) for k ≤ 10; inverses of rational functions with
5 to 10 poles; Gaussians with shifts. Peers: SymPy laplace_transform, inverse_laplace_transform,
fourier_transform (same unitary ordinary-frequency convention), Maxima laplace and ilt. Neither
peer has a Z transform: ours is reported alone. Maxima (Debian package maxima) is installed with
apt-get when it is missing and apt-get can run; a missing peer is skipped. Prints milliseconds per
call and ours/peer. Run from the repository after building:
  PYTHONPATH=build/bindings .venv/bin/python bench/transform_vs_peers.py
"""

import sys

from peer_timing import best, ensure_maxima, ensure_pip, maxima_seconds

import corvenna as c

sympy = ensure_pip("sympy")

LAPLACE = ["t^3", "exp(3*t)", "sin(2*t)", "cosh(2*t)", "t^2*sin(t)", "t*exp(2*t)"] + [
    f"t^{k}*exp(-2*t)*sin(3*t)" for k in (1, 2, 4, 6, 8, 10)]
INVERSE = ["1/(s - 3)", "(s + 1)/(s^2 + 2*s + 2)"] + [
    "1/(" + "*".join(f"(s + {j})" for j in range(1, k + 1)) + ")" for k in (5, 7, 10)]
FOURIER = ["exp(-x^2)", "exp(-(x - 1)^2)", "exp(-3*(x + 2)^2)", "exp(-2*abs(x))"]
ZT = ["n", "n^2", "N(2)^n", "sin(3*n)", "5*n^3", "3*N(2)^n*n"]


def ours(kind, text):
    """Seconds per call, each in a fresh pool (nothing cached from the previous call)."""
    def once():
        pool = c.ExprPool()
        names = {v: pool.symbol(v) for v in ("t", "s", "x", "xi", "n", "z")}
        env = dict(names, exp=c.exp, sin=c.sin, cos=c.cos, cosh=c.cosh, abs=c.abs, N=pool.integer)
        e = eval(text.replace("^", "**"), env)
        t, s, x, xi, n, z = (names[v] for v in ("t", "s", "x", "xi", "n", "z"))
        return {"laplace": lambda: c.laplace_transform(e, t, s),
                "inverse": lambda: c.inverse_laplace_transform(e, s, t),
                "fourier": lambda: c.fourier_transform(e, x, xi),
                "z": lambda: c.z_transform(e, n, z)}[kind]()
    return best(once, inner=5)


def sympy_time(kind, text):
    if sympy is None or kind == "z":
        return None
    t, s, x, xi = sympy.symbols("t s x xi")
    e = sympy.sympify(text.replace("^", "**"), locals={"t": t, "s": s, "x": x})
    fn = {"laplace": lambda: sympy.laplace_transform(e, t, s, noconds=True),
          "inverse": lambda: sympy.inverse_laplace_transform(e, s, t),
          "fourier": lambda: sympy.fourier_transform(e, x, xi)}[kind]
    try:
        return best(fn, repeat=2)
    except Exception as err:  # a peer's failure is reported, not fatal
        print(f"sympy {kind} failed on {text}: {type(err).__name__}", file=sys.stderr)
        return None


def maxima_time(kind, text):
    if kind == "laplace":
        return maxima_seconds(f"laplace({text}, t, s)")
    if kind == "inverse":
        return maxima_seconds(f"ilt({text}, s, t)")
    return None


def row(kind, text, mine, peers):
    cells = "".join(f" | {name} {p * 1e3:9.3f} ms (ours/peer {mine / p:7.4f})"
                    for name, p in peers if p is not None)
    print(f"{kind:8s} {text[:40]:40s} ours {mine * 1e3:9.3f} ms{cells}")
    sys.stdout.flush()


if __name__ == "__main__":
    ensure_maxima()
    for kind, cases in (("laplace", LAPLACE), ("inverse", INVERSE), ("fourier", FOURIER),
                        ("z", ZT)):
        for text in cases:
            row(kind, text, ours(kind, text),
                [("sympy", sympy_time(kind, text)), ("maxima", maxima_time(kind, text))])
