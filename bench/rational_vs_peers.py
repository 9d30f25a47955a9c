"""Rational-function integration and partial fractions against SymPy and Maxima.

Integrands: 1/(x^3 + 1), (3x^4 + 2x + 1)/((x^2 + 1)^2 (x - 2)^3), 1/(x^5 - x + 1), 1/(x^4 + 1)
and a degree-12 denominator with repeated factors, the same texts as BM_RationalIntegrate in
bench/risch_rational_bench.cpp.

  integrate  ours: rational_integrate in C++, read from the JSON of risch_rational_bench (Python's
             integrate is not bound yet); SymPy integrate; Maxima integrate
  apart      ours: corvenna.apart; SymPy apart; Maxima partfrac

Maxima (Debian package maxima) is installed with apt-get when it is missing and apt-get can run;
a peer that is still missing is skipped. Prints milliseconds per call and ours/peer. Run from the
repository after building:
  PYTHONPATH=build/bindings .venv/bin/python bench/rational_vs_peers.py
"""

import sys
from pathlib import Path

from peer_timing import best, cpp_bench_seconds, ensure_maxima, maxima_seconds

import corvenna

try:
    import sympy
except ImportError:  # the peer is optional
    sympy = None

ROOT = Path(__file__).resolve().parent.parent
BENCH = ROOT / "build" / "core" / "integrate" / "risch" / "risch_rational_bench"

INTEGRANDS = [
    "1/(x^3 + 1)",
    "(3*x^4 + 2*x + 1)/((x^2 + 1)^2*(x - 2)^3)",
    "1/(x^5 - x + 1)",
    "1/(x^4 + 1)",
    "(x^7 - 3*x + 1)/((x - 1)^3*(x^2 + x + 1)^2*(x + 3)^2*(x^3 - 2))",
]


def ours_integrate():
    """Seconds per rational_integrate call, by integrand index, from the C++ benchmark."""
    return {int(name.split("/")[1]): t
            for name, _, t in cpp_bench_seconds(BENCH, "BM_RationalIntegrate")}


def ours_apart(text):
    pool = corvenna.ExprPool()
    x = pool.symbol("x")
    e = eval(text.replace("^", "**"), {"x": x})  # the texts above, built with Expr operators
    return best(lambda: corvenna.apart(e, x), inner=20)


def sympy_time(op, text):
    if sympy is None:
        return None
    x = sympy.Symbol("x")
    e = sympy.sympify(text.replace("^", "**"), locals={"x": x})
    f = {"integrate": lambda: sympy.integrate(e, x), "apart": lambda: sympy.apart(e, x)}[op]
    try:
        return best(f, repeat=2)
    except Exception as err:  # a peer's own failure is reported, not fatal
        print(f"sympy {op} failed on {text}: {type(err).__name__}", file=sys.stderr)
        return None


def maxima_time(op, text):
    call = {"integrate": f"integrate({text}, x)", "apart": f"partfrac({text}, x)"}[op]
    return maxima_seconds(call)


def row(op, text, ours, peers):
    cells = "".join(
        f" | {name} {t * 1e3:9.3f} ms (ours/peer {ours / t:7.4f})" if ours else f" | {name} {t * 1e3:9.3f} ms"
        for name, t in peers if t is not None)
    mine = f"{ours * 1e3:9.3f} ms" if ours else "        -"
    print(f"{op:9s} {text[:44]:44s} ours {mine}{cells}")
    sys.stdout.flush()


if __name__ == "__main__":
    ensure_maxima()
    integrate_times = ours_integrate()
    for i, text in enumerate(INTEGRANDS):
        row("integrate", text, integrate_times.get(i),
            [("sympy", sympy_time("integrate", text)), ("maxima", maxima_time("integrate", text))])
    for text in INTEGRANDS:
        row("apart", text, ours_apart(text),
            [("sympy", sympy_time("apart", text)), ("maxima", maxima_time("apart", text))])
