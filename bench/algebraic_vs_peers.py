"""The algebraic integrator against its peers.

  integrate   the integrate_algebraic rows of bench/algebraic_bench.cpp (x·√(2x + 1), the
              algebraic part of (5x³ + 2)/(2x³ + 2)·√(x³ + 1), the genus-one logarithm of
              √(x³ + 1)/(2x(x³ + 1)), the refusal of 1/√(x⁵ + x + 1)) against SymPy's and Maxima's
              integrate. Ours builds a fresh pool per call; SymPy's cache is cleared before every
              call so repeats are not free. A peer that gives up (an unevaluated integral) is timed
              all the same: the ratio compares the work each does on one integrand.
  torsion     FIND-ORDER of (2, 3) − ∞ on y² = x³ + 1 against PARI/GP's ellorder of (2, 3); the
              Jacobian test of (0, 0) − (1, 0) on y² = x⁵ − x and y² = x⁷ − x against
              hyperellcharpoly of the curve reduced at p = 7 (ours runs several primes and the
              exact check, so the ratio is of one decision against one characteristic polynomial).
  basis       van Hoeij's basis of (y² − x)² − x³ against Singular's integralBasis.

Missing peers are installed (apt-get for singular, pari-gp and maxima; pip for sympy) where that
can run, and skipped otherwise. Prints microseconds per call and ours/peer. Run from the
repository after building:
  .venv/bin/python bench/algebraic_vs_peers.py [build directory]
"""

import pathlib
import subprocess
import sys

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))
from peer_timing import (cpp_bench_seconds, ensure_apt, ensure_maxima, ensure_pip,  # noqa: E402
                         gp_seconds, maxima_seconds, print_row, sympy_seconds)

INTEGRANDS = [
    ("BM_IntegrateLinearRadicand", "x*sqrt(2*x + 1)"),
    ("BM_IntegrateAlgebraicPart", "(5*x^3 + 2)/(2*x^3 + 2)*sqrt(x^3 + 1)"),
    ("BM_IntegrateGenusOneLog", "sqrt(x^3 + 1)/(2*x*(x^3 + 1))"),
    ("BM_IntegrateRefusalGenusTwo", "1/sqrt(x^5 + x + 1)"),
]

TORSION = [
    ("BM_FindOrderGenusOne", "E = ellinit([0, 0, 0, 0, 1])", "ellorder(E, [2, 3])"),
    ("BM_JacobianGenus2", "f = Mod(1, 7)*(x^5 - x)", "hyperellcharpoly(f)"),
    ("BM_JacobianGenus3", "f = Mod(1, 7)*(x^7 - x)", "hyperellcharpoly(f)"),
]

BASIS = "(y^2 - x)^2 - x^3"


def singular_basis_seconds(poly, n=20):
    script = f"""LIB "integralbasis.lib";
ring r = 0, (x, y), dp;
system("--ticks-per-sec", 1000000);
poly f = {poly}; int i; list b;
int t = rtimer; for (i = 1; i <= {n}; i++) {{ b = integralBasis(f, 2); }}
print("us " + string((rtimer - t) div {n}));
quit;
"""
    out = subprocess.run(["Singular", "-q"], input=script, capture_output=True, text=True,
                         check=False).stdout
    for line in out.splitlines():
        if line.startswith("us "):
            return int(line.split()[1]) * 1e-6
    return None


def sympy_integrate_seconds(sympy, text):
    x = sympy.Symbol("x")
    e = sympy.sympify(text.replace("^", "**"), locals={"x": x})
    return sympy_seconds(sympy, text, lambda: sympy.integrate(e, x), repeat=2)


def main():
    build = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else "build")
    ours = {name: secs for name, _, secs in
            cpp_bench_seconds(build / "core/integrate/algebraic/algebraic_bench", "BM_")}
    sympy = ensure_pip("sympy")
    ensure_maxima()
    for bm, text in INTEGRANDS:
        peers = [("sympy", sympy_integrate_seconds(sympy, text) if sympy else None),
                 ("maxima", maxima_seconds(f"integrate({text}, x)"))]
        print_row(text, ours.get(bm), peers)
    ensure_apt("pari-gp", "gp")
    for bm, setup, call in TORSION:
        print_row(bm, ours.get(bm), [("gp " + call.split("(")[0], gp_seconds(setup, call))])
    have = ensure_apt("singular", "Singular")
    print_row("van Hoeij " + BASIS, ours.get("BM_VanHoeijQuartic"),
        [("Singular integralBasis", singular_basis_seconds(BASIS) if have else None)])


if __name__ == "__main__":
    main()
