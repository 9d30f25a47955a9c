"""The Puiseux code and the algebraic-integrator tools against their peers.

  curves        the rows of bench/puiseux_rational_bench.cpp (the cusp y² − x³, the triple branch
                y³ − x⁷ + x⁸, the node y² − 2x² − x³ at orders 10 and 30) against Singular's
                hnexpansion (Debian `singular`). Singular computes the whole Hamburger–Noether
                expansion over the needed extension, we the rational branches cut at an order, so
                the ratio compares the work each system does for one curve rather than identical
                outputs.
  number fields the rows of bench/puiseux_nf_bench.cpp against PARI/GP (Debian `pari-gp`) on the
                same inputs: kpoly_roots_and_factors beside nffactor, number_field_adjoin_root
                beside rnfequation(…, 1) (which also returns the old generator in the new field).
                The field is set up outside the timed loop on both sides.
  genus zero    the rows of bench/genus0_bench.cpp (√(x² + 1), x·√(x + 1), (x + 1)^(1/3)) against
                SymPy's and Maxima's integrate. Ours times the strategy alone, theirs the whole
                integrate; SymPy's cache is cleared before every call so repeats are not free.
  closed form   f64_to_closed_form's row of bench/elliptic_output_bench.cpp (π as a double)
                against SymPy's nsimplify, bare and given π as a candidate constant.

Missing peers are installed (apt-get for singular, pari-gp and maxima; pip for sympy) where that
can run, and skipped otherwise. Prints microseconds per call and ours/peer. Run from the
repository after building:
  .venv/bin/python bench/puiseux_vs_peers.py [build directory]
"""

import math
import pathlib
import shutil
import subprocess
import sys

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))
from peer_timing import (best, cpp_bench_seconds, ensure_apt, ensure_maxima, ensure_pip,  # noqa: E402
                         gp_seconds, maxima_seconds, sympy_seconds)

CURVES = {"cusp": ("y2 - x3", "BM_PuiseuxCusp"), "triple": ("y3 - x7 + x8", "BM_PuiseuxTriple"),
          "node": ("y2 - 2x2 - x3", "BM_PuiseuxNode")}

# (row, GP field setup, GP call); the fields and polynomials of bench/puiseux_nf_bench.cpp
# (Q(√2) and Q(√2 + √3)), with x the polynomial's variable and y the field's generator.
NUMBER_FIELDS = [
    ("BM_RootsAndFactorsDeg2", "K = nfinit(y^2 - 2)", "nffactor(K, x^4 - 2)"),
    ("BM_RootsAndFactorsDeg4", "K = nfinit(y^4 - 10*y^2 + 1)", "nffactor(K, x^4 + x^3 - 5*x^2 - 3*x + 6)"),
    ("BM_AdjoinRootDeg2", "K = nfinit(y^2 - 2)", "rnfequation(K, x^2 - 3, 1)"),
    ("BM_AdjoinRootDeg4", "K = nfinit(y^4 - 10*y^2 + 1)", "rnfequation(K, x^2 - y, 1)"),
]

INTEGRANDS = [("BM_EulerSqrtX2Plus1", "sqrt(x^2 + 1)"), ("BM_ParamXSqrtXPlus1", "x*sqrt(x + 1)"),
              ("BM_ParamCubeRoot", "(x + 1)^(1/3)")]


def singular_seconds(poly, n=200):
    script = f"""LIB "hnoether.lib";
ring r = 0, (x, y), ds;
system("--ticks-per-sec", 1000000);
poly f = {poly}; int i; list h;
int t = rtimer; for (i = 1; i <= {n}; i++) {{ h = hnexpansion(f); }}
print("us " + string((rtimer - t) div {n}));
quit;
"""
    out = subprocess.run(["Singular", "-q"], input=script, capture_output=True, text=True,
                         check=True).stdout
    for line in out.splitlines():
        if line.startswith("us "):
            return int(line.split()[1]) * 1e-6
    return None


def row(label, mine, peers):
    shown = f"{mine * 1e6:11.2f}" if mine else "          -"
    cells = "".join(f" | {name} {t * 1e6:11.2f} µs" + (f" (ours/peer {mine / t:9.5f})" if mine else "")
                    for name, t in peers if t is not None)
    print(f"{label:34s} ours {shown} µs{cells}")
    sys.stdout.flush()


def curves(build):
    ours = {name: secs for name, _, secs in
            cpp_bench_seconds(build / "core/poly/puiseux/puiseux_rational_bench", "BM_Puiseux(Cusp|Triple|Node)")}
    have = ensure_apt("singular", "Singular")
    for label, (poly, bm) in CURVES.items():
        theirs = singular_seconds(poly) if have else None
        for order in (10, 30):
            row(f"{label} order {order}", ours.get(f"{bm}/{order}"), [("Singular", theirs)])


def number_fields(build):
    ours = {name: secs for name, _, secs in
            cpp_bench_seconds(build / "core/poly/puiseux/puiseux_nf_bench", "BM_(RootsAndFactors|AdjoinRoot)")}
    ensure_apt("pari-gp", "gp")
    for bm, setup, call in NUMBER_FIELDS:
        row(bm, ours.get(bm), [("gp " + call.split("(")[0], gp_seconds(setup, call))])


def sympy_integrate_seconds(sympy, text):
    x = sympy.Symbol("x")
    e = sympy.sympify(text.replace("^", "**"), locals={"x": x})
    return sympy_seconds(sympy, text, lambda: sympy.integrate(e, x))


def genus0(build, sympy):
    ours = {name: secs for name, _, secs in
            cpp_bench_seconds(build / "core/integrate/algebraic/genus0_bench", "BM_(Euler|Param)")}
    ensure_maxima()
    for bm, text in INTEGRANDS:
        peers = [("sympy", sympy_integrate_seconds(sympy, text) if sympy else None),
                 ("maxima", maxima_seconds(f"integrate({text}, x)"))]
        row(text, ours.get(bm), peers)


def closed_form(build, sympy):
    ours = {name: secs for name, _, secs in
            cpp_bench_seconds(build / "core/integrate/algebraic/elliptic_output_bench", "closed_form_worst")}
    mine = ours.get("closed_form_worst")
    if sympy is None:
        row("f64_to_closed_form(pi)", mine, [])
        return

    def timed(*args):
        return sympy_seconds(sympy, "nsimplify", lambda: sympy.nsimplify(math.pi, *args), repeat=5, inner=20)

    row("f64_to_closed_form(pi)", mine, [("nsimplify", timed()), ("nsimplify [pi]", timed([sympy.pi]))])


def main():
    build = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else "build")
    if not (build / "core").is_dir():
        sys.exit(f"{build} is not a build directory")
    sympy = ensure_pip("sympy")
    curves(build)
    number_fields(build)
    genus0(build, sympy)
    closed_form(build, sympy)


if __name__ == "__main__":
    main()
