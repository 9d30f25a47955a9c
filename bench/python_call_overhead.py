"""Call overhead of the module frame against the same calls into CPython's own builtins.

Measures, per call:
  - a no-argument module function: corvenna.version() against sys.getrecursionlimit(), both
    METH_NOARGS builtins that return an existing object;
  - a one-parameter module function (METH_VARARGS | METH_KEYWORDS, the convention of 129 of the
    module's functions), by position and by keyword, against dict.get;
  - a method with two keyword arguments: Counter.noop2(a=1, b=2) (argument matching, a shared
    borrow of the receiver and its release) against str.split(sep=",", maxsplit=1).

Run from the repository after building (the test module is built with the tests):
  PYTHONPATH=build/bindings .venv/bin/python bench/python_call_overhead.py
"""

import statistics
import sys
import timeit

import corvenna

try:
    import corvenna_testing
except ImportError:  # built only with the tests
    corvenna_testing = None

REPEAT = 7
NUMBER = 1_000_000


def per_call_ns(stmt, setup="pass", env=None):
    timer = timeit.Timer(stmt, setup=setup, globals=env)
    runs = timer.repeat(repeat=REPEAT, number=NUMBER)
    return min(runs) / NUMBER * 1e9, statistics.median(runs) / NUMBER * 1e9


def main():
    env = {"corvenna": corvenna, "sys": sys, "t": corvenna_testing, "d": {"a": 1}, "s": "a,b,c"}
    cases = [("corvenna.version()", "sys.getrecursionlimit()")]
    if corvenna_testing is not None:
        env["c"] = corvenna_testing.Counter(0)
        env["nothing"] = corvenna_testing.nothing
        env["no_args"] = corvenna_testing.no_args
        cases = [
            ("corvenna.version()", "sys.getrecursionlimit()"),
            ("no_args()", "sys.getrecursionlimit()"),
            ("nothing(1)", "d.get('a')"),
            ("nothing(x=1)", "d.get('a', None)"),
            ("c.noop2(a=1, b=2)", "s.split(sep=',', maxsplit=1)"),
            ("c.noop2(1, 2)", "s.split(',', 1)"),
        ]
    print(f"Python {sys.version.split()[0]}; best of {REPEAT} x {NUMBER} calls, ns per call (median)")
    print(f"{'call':34} {'ns':>14}   {'builtin baseline':34} {'ns':>14}   ratio")
    for ours, theirs in cases:
        best, median = per_call_ns(ours, env=env)
        line = f"{ours:34} {best:7.1f} ({median:5.1f})"
        if theirs is not None:
            b_best, b_median = per_call_ns(theirs, env=env)
            line += f"   {theirs:34} {b_best:7.1f} ({b_median:5.1f})   {best / b_best:4.2f}x"
        print(line)


if __name__ == "__main__":
    main()
