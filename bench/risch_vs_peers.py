"""Transcendental Risch cases and radical strategies against SymPy and Maxima.

Integrands: x*exp(x^2), x^3*exp(2*x), exp(x)/x (non-elementary), x^2*log(x)^2, log(x)^3,
exp(sqrt(x)), 1/sqrt(exp(x) + 1) and x^(1/3)*(x + 1), the rows of kIntegrands in
bench/risch_bench.cpp, found there by their label.

  ours    the case's own C++ entry (exponential case, logarithmic case, exponentials of algebraic
          arguments, radical-of-exponential substitution, simple radical), read from the JSON of
          risch_bench (the tower integrator does not dispatch yet and Python's integrate is not
          bound to it)
  sympy   risch_integrate where it applies (exponential and logarithmic towers over Q(x)),
          integrate for the algebraic integrands
  maxima  integrate

Maxima (Debian package maxima) is installed with apt-get when it is missing and apt-get can run;
a peer that is still missing is skipped. Prints milliseconds per call and ours/peer. Run from the
repository after building:
  .venv/bin/python bench/risch_vs_peers.py
"""

import sys
from pathlib import Path

from peer_timing import best, cpp_bench_seconds, ensure_maxima, maxima_seconds

try:
    import sympy
    from sympy.integrals.risch import risch_integrate
except ImportError:  # the peer is optional
    sympy = None

ROOT = Path(__file__).resolve().parent.parent
BENCH = ROOT / "build" / "core" / "integrate" / "risch" / "risch_bench"

# (text, whether SymPy's risch_integrate handles the tower)
INTEGRANDS = [
    ("x*exp(x^2)", True),
    ("x^3*exp(2*x)", True),
    ("exp(x)/x", True),
    ("x^2*log(x)^2", True),
    ("log(x)^3", True),
    ("exp(sqrt(x))", False),
    ("1/sqrt(exp(x) + 1)", False),
    ("x^(1/3)*(x + 1)", False),
]


def ours():
    """Seconds per call by integrand text, from the C++ benchmark."""
    return {label: t for _, label, t in cpp_bench_seconds(BENCH, "BM_Integrand")}


def sympy_time(text, tower):
    if sympy is None:
        return None
    x = sympy.Symbol("x")
    e = sympy.sympify(text.replace("^", "**"), locals={"x": x})
    f = (lambda: risch_integrate(e, x)) if tower else (lambda: sympy.integrate(e, x))
    try:
        return best(f, repeat=3)
    except Exception as err:  # a peer's own failure is reported, not fatal
        print(f"sympy failed on {text}: {type(err).__name__}", file=sys.stderr)
        return None


def maxima_time(text):
    return maxima_seconds(f"integrate({text}, x)")


def row(text, mine, peers):
    cells = "".join(
        f" | {name} {t * 1e3:9.3f} ms (ours/peer {mine / t:8.5f})" if mine else f" | {name} {t * 1e3:9.3f} ms"
        for name, t in peers if t is not None)
    shown = f"{mine * 1e3:9.4f} ms" if mine else "        -"
    print(f"{text:22s} ours {shown}{cells}")
    sys.stdout.flush()


if __name__ == "__main__":
    ensure_maxima()
    times = ours()
    for text, tower in INTEGRANDS:
        row(text, times.get(text), [("sympy", sympy_time(text, tower)), ("maxima", maxima_time(text))])
