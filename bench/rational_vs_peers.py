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

import json
import os
import shutil
import subprocess
import sys
import time
from pathlib import Path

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


def ensure_maxima():
    if shutil.which("maxima"):
        return True
    apt = shutil.which("apt-get")
    if apt is None:
        return False
    cmd = [apt, "install", "-y", "-q", "maxima"]
    if os.geteuid() != 0:
        if not shutil.which("sudo"):
            return False
        cmd = ["sudo", "-n"] + cmd
    print("installing maxima with apt-get ...", file=sys.stderr)
    subprocess.run(cmd, stdout=subprocess.DEVNULL, env=dict(os.environ, DEBIAN_FRONTEND="noninteractive"),
                   check=False)
    return shutil.which("maxima") is not None


def best(fn, repeat=5, inner=1):
    t = float("inf")
    for _ in range(repeat):
        t0 = time.perf_counter()
        for _ in range(inner):
            fn()
        t = min(t, (time.perf_counter() - t0) / inner)
    return t


def ours_integrate():
    """Seconds per rational_integrate call, by integrand index, from the C++ benchmark."""
    if not BENCH.exists():
        return {}
    out = subprocess.run([str(BENCH), "--benchmark_filter=BM_RationalIntegrate",
                          "--benchmark_format=json", "--benchmark_min_time=0.2"],
                         capture_output=True, text=True, check=True).stdout
    times = {}
    for b in json.loads(out)["benchmarks"]:
        index = int(b["name"].split("/")[1])
        scale = {"ns": 1e-9, "us": 1e-6, "ms": 1e-3, "s": 1.0}[b["time_unit"]]
        times[index] = b["real_time"] * scale
    return times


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


def maxima_time(op, text, seconds=0.5):
    if not shutil.which("maxima"):
        return None
    call = {"integrate": f"integrate({text}, x)", "apart": f"partfrac({text}, x)"}[op]
    # Maxima's clock ticks in 10 ms, so the calls repeat until the total is well past a tick.
    script = (f"f() := {call}$ f()$ n: 0$ t0: elapsed_real_time()$ "
              f"while elapsed_real_time() - t0 < {seconds} do (f(), n: n + 1)$ "
              f"print(\"T=\", (elapsed_real_time() - t0) / n)$")
    out = subprocess.run(["maxima", "--very-quiet", "--batch-string", script], capture_output=True,
                         text=True, timeout=600).stdout
    for line in out.splitlines():
        if line.strip().startswith("T="):
            return float(line.split("=", 1)[1])
    return None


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
