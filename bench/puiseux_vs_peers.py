"""Rational Puiseux expansions against Singular's hnexpansion (Debian `singular`).

The curves of bench/puiseux_rational_bench.cpp: the cusp y² − x³, the triple branch
y³ − x⁷ + x⁸ and the node y² − 2x² − x³. Singular computes the whole Hamburger–Noether expansion
over the needed extension, we the rational branches cut at an order, so the ratio compares the
work each system does for one curve rather than identical outputs. Run from the repository after
building:
  python3 bench/puiseux_vs_peers.py [path/to/puiseux_rational_bench]
"""

import pathlib
import shutil
import subprocess
import sys

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))
from peer_timing import cpp_bench_seconds  # noqa: E402

CURVES = {"cusp": ("y2 - x3", "BM_PuiseuxCusp"), "triple": ("y3 - x7 + x8", "BM_PuiseuxTriple"),
          "node": ("y2 - 2x2 - x3", "BM_PuiseuxNode")}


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


def main():
    binary = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else "build/core/poly/puiseux/puiseux_rational_bench")
    ours = {name: secs for name, _, secs in cpp_bench_seconds(binary, "BM_Puiseux(Cusp|Triple|Node)")}
    if not ours:
        sys.exit(f"{binary} is not built")
    if not shutil.which("Singular"):
        sys.exit("Singular is not installed (Debian package singular)")
    print(f"{'curve':8} {'order':>5} {'ours µs':>10} {'Singular µs':>12} {'ours/Singular':>14}")
    for label, (poly, bm) in CURVES.items():
        theirs = singular_seconds(poly)
        for order in (10, 30):
            mine = ours.get(f"{bm}/{order}")
            if mine is None or theirs is None:
                continue
            print(f"{label:8} {order:5} {mine * 1e6:10.1f} {theirs * 1e6:12.1f} {mine / theirs:14.4f}")


if __name__ == "__main__":
    main()
