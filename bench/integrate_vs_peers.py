"""integrate and integrate_definite against SymPy's and Maxima's integrate.

Rows are those of bench/integrate_bench.cpp (matched by label), whose JSON gives our time: the rule
table, u-substitution on 2*x*cos(x^2) and where it fails (tan(tan(x)), sin(x^2)/x), rational
integration, both radical strategies over a tower, the non-elementary verdicts and two definite
integrals. For a row we refuse, ours is the time to refuse. A peer that cannot be had is left
blank (Maxima comes from the Debian package of that name, installed when apt-get can run).

Usage, from the repository after building:  .venv/bin/python bench/integrate_vs_peers.py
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
    "1/(x^64 + 1)",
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


PEERS = ("sympy", "maxima")


def ms(t):
    return f"{t * 1e3:10.4f}" if t is not None else f"{'-':>10s}"


def ratio(mine, t):
    return f"{mine / t:9.5f}" if mine is not None and t is not None else f"{'-':>9s}"


def table_row(text, mine, peer_times):
    """One line: ours and each peer in ms, and ours/peer beside each peer."""
    cells = "  ".join(f"{ms(peer_times[p])} {ratio(mine, peer_times[p])}" for p in PEERS)
    print(f"{text:50s} {ms(mine)}  {cells}", flush=True)


if __name__ == "__main__":
    ensure_maxima()
    times = ours()
    heads = "  ".join(f"{p + ' ms':>10s} {'ours/' + p:>9s}" for p in PEERS)
    print(f"{'integrand':50s} {'ours ms':>10s}  {heads}")
    for text in INTEGRANDS:
        table_row(text, times.get(text), {"sympy": sympy_time(text),
                                          "maxima": maxima_seconds(f"integrate({text}, x)")})
    for label, text, lo, hi, mlo, mhi in DEFINITE:
        table_row(label, times.get(label),
                  {"sympy": sympy_time(text, (lo, hi)),
                   "maxima": maxima_seconds(f"integrate({text}, x, {mlo}, {mhi})")})
