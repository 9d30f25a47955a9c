"""integrate and integrate_definite against SymPy and Maxima.

The integrands are the rows of bench/integrate_bench.cpp, found there by their label: the rule
table, u-substitution on 2*x*cos(x^2) and on integrands where it fails (tan(tan(x)), sin(x^2)/x),
rational integration, the two radical strategies over a tower, the proofs of non-elementarity and
two definite integrals. For a refused or non-elementary row, ours is the time to refuse.

  ours    integrate::integrate (or integrate_definite), from the JSON of integrate_bench
  sympy   integrate
  maxima  integrate

Maxima (Debian package maxima) is installed with apt-get when it is missing and apt-get can run;
a peer that is still missing is skipped. Prints milliseconds per call and ours/peer. Run from the
repository after building:
  .venv/bin/python bench/integrate_vs_peers.py
"""

import sys
from pathlib import Path

from peer_timing import cpp_bench_seconds, ensure_maxima, maxima_seconds, sympy_seconds

try:
    import sympy
except ImportError:  # the peer is optional
    sympy = None

ROOT = Path(__file__).resolve().parent.parent
BENCH = ROOT / "build" / "core" / "integrate" / "risch" / "integrate_bench"

INTEGRANDS = [
    "x^3 + 2*x + 1",
    "x*exp(x) + 3*cos(x)",
    "2*x*cos(x^2)",
    "tan(tan(x))",
    "sin(x^2)/x",
    "(3*x^4 + 2*x + 1)/((x^2 + 1)^2*(x - 2)^3)",
    "1/(x^3 + 1)",
    "x*exp(x)*sin(x)",
    "exp(x)*(1 + exp(x))^(-1/2)",
    "exp(x)*log(x)^(1/2) + exp(x)*log(x)^(-1/2)/(2*x)",
    "1/log(x)",
    "sin(x)/x",
    "exp(x^2)",
]
# (label of the benchmark row, integrand, lower, upper) in each peer's own spelling.
DEFINITE = [
    ("x*exp(x), 0, 1", "x*exp(x)", "0", "1", "0", "1"),
    ("exp(-x), 0, oo", "exp(-x)", "0", "oo", "0", "inf"),
]


def ours():
    """Seconds per call by row label, from the C++ benchmark."""
    return {label: t for _, label, t in cpp_bench_seconds(BENCH, "BM_")}


def sympy_time(text, bounds=None):
    if sympy is None:
        return None
    x = sympy.Symbol("x")
    e = sympy.sympify(text.replace("^", "**"), locals={"x": x})
    if bounds is None:
        return sympy_seconds(sympy, text, lambda: sympy.integrate(e, x))
    lo, hi = (sympy.sympify(b) for b in bounds)
    return sympy_seconds(sympy, text, lambda: sympy.integrate(e, (x, lo, hi)))


def row(text, mine, peers):
    cells = "".join(
        f" | {name} {t * 1e3:9.3f} ms (ours/peer {mine / t:8.5f})" if mine else f" | {name} {t * 1e3:9.3f} ms"
        for name, t in peers if t is not None)
    shown = f"{mine * 1e3:9.4f} ms" if mine else "        -"
    print(f"{text:50s} ours {shown}{cells}")
    sys.stdout.flush()


if __name__ == "__main__":
    ensure_maxima()
    times = ours()
    for text in INTEGRANDS:
        row(text, times.get(text), [("sympy", sympy_time(text)),
                                    ("maxima", maxima_seconds(f"integrate({text}, x)"))])
    for label, text, lo, hi, mlo, mhi in DEFINITE:
        row(label, times.get(label), [("sympy", sympy_time(text, (lo, hi))),
                                      ("maxima", maxima_seconds(f"integrate({text}, x, {mlo}, {mhi})"))])
