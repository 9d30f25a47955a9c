"""Exact solving of small lex-triangular systems against SymPy's solve and Maxima's algsys.

Each system is written once in Python syntax and read by every solver: ours through `solve`
(values simplified, the default), SymPy through `solve(..., dict=True)`, Maxima through
`algsys` (Debian `maxima`, installed with apt-get when missing and possible). Prints seconds
per system, the number of solutions each found and the ratio to each peer. Run after building:
  PYTHONPATH=build/bindings .venv/bin/python bench/solve_vs_peers.py
"""

import subprocess
import sys

import corvenna as cv
from peer_timing import best, ensure_maxima, ensure_pip, maxima_seconds, sympy_seconds

SYSTEMS = [
    ("quadratic", ["x**2 - 2"], ["x"]),
    ("linear 3x3", ["x + y + z - 6", "x - y + 2*z - 5", "2*x + y - z - 1"], ["x", "y", "z"]),
    ("shape 2", ["y**2 - 5*y + 6", "x - 2*y + 1"], ["x", "y"]),
    ("root in Q(sqrt 2)", ["x**2 - 2", "y**2 - 2*x - 3"], ["y", "x"]),
    ("nested roots 3", ["z**2 - 2", "y**2 - z", "x - y - z"], ["x", "y", "z"]),
    ("vanishing leading", ["x**2 - 1", "x*y - x - y + 1", "y**2 - 3*y + 2"], ["x", "y"]),
    ("eight points", ["x**2 - 1", "y**2 - 4", "z**2 - 9"], ["x", "y", "z"]),
]


def ours(eqs, names):
    pool = cv.ExprPool()
    env = {n: pool.symbol(n) for n in names}
    system = [eval(e, {}, env) for e in eqs]
    unknowns = [env[n] for n in names]
    count = len(cv.solve(system, unknowns))
    return best(lambda: cv.solve(system, unknowns)), count


def sympy_time(sympy, what, eqs, names):
    env = {n: sympy.Symbol(n) for n in names}
    system = [eval(e, {}, env) for e in eqs]
    unknowns = [env[n] for n in names]
    try:
        count = len(sympy.solve(system, unknowns, dict=True))
    except Exception as err:  # a peer's own failure is reported, not fatal
        print(f"sympy failed on {what}: {type(err).__name__}", file=sys.stderr)
        return None, None
    return sympy_seconds(sympy, what, lambda: sympy.solve(system, unknowns, dict=True)), count


def maxima_time(eqs, names):
    call = f"algsys([{', '.join(e.replace('**', '^') for e in eqs)}], [{', '.join(names)}])"
    out = subprocess.run(["maxima", "--very-quiet", "--batch-string",
                          f'print("N=", length({call}))$'], capture_output=True, text=True,
                         timeout=600).stdout
    counts = [line.split("=", 1)[1].strip() for line in out.splitlines() if line.strip().startswith("N=")]
    return maxima_seconds(call), counts[0] if counts else "?"


def main():
    sympy = ensure_pip("sympy")
    have_maxima = ensure_maxima()
    if sympy is None:
        print("sympy not installed: skipped")
    if not have_maxima:
        print("maxima not installed: skipped")
    for name, eqs, names in SYSTEMS:
        t, count = ours(eqs, names)
        line = f"{name:20s} corvenna {t * 1e3:9.3f} ms ({count} sols)"
        if sympy is not None:
            ts, cs = sympy_time(sympy, name, eqs, names)
            if ts is not None:
                line += f" | sympy {ts * 1e3:9.3f} ms ({cs} sols, ratio {t / ts:7.4f})"
        if have_maxima:
            tm, cm = maxima_time(eqs, names)
            if tm is not None:
                line += f" | maxima {tm * 1e3:9.3f} ms ({cm} sols, ratio {t / tm:7.4f})"
        print(line)
        sys.stdout.flush()


if __name__ == "__main__":
    main()
