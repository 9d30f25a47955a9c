"""Ctrl-C in double evaluation, compiling and compiled batches, and other Python threads running
during them.

Each input is built before the child says "go", so that the signal, sent 0.5 s later, lands inside
the single call that works on it; each call runs for seconds on a fast machine. The harness is
test_interrupt's.
"""

import os

import pytest

from test_interrupt import check_stop, run_threaded

# Under the sanitizers our code between two releases of the lock runs several times slower.
GAP_BOUND = 2.0 if "asan" in os.environ.get("LD_PRELOAD", "") else 0.5

QUIET = "import warnings; warnings.simplefilter('ignore', RuntimeWarning)\n"

# Four million distinct powers: the walk evaluates each once.
POWERS = "e = p.add(list(map(x.__pow__, range((1 << 22) * size))))"
# A sum of distinct sines: its node copy and instruction sequence take seconds to build.
SINES = "e = p.add([c.sin(x * i) for i in range(1, {n})])"
# A function whose every point runs a quarter of a million sines (milliseconds a point).
LONG_TAPE = SINES.format(n=1 << 18) + "; f = c.compile_expr(e, [x])"

# family: (input, long call on it, a check of the same pool afterwards that sets `out`)
CASES = {
    "eval_expr": (
        POWERS, "c.eval_expr(e, {x: 0.5})",
        "out = [c.eval_expr(p.add([x**i for i in range(3000)]), {x: 0.5}),"
        " c.eval_expr(c.sin(x) * x, {x: 0.25})]",
    ),
    "compile_cache": (
        SINES.format(n="786432 * size"), "c.CompileCache().compile(e, [x])",
        "cc = c.CompileCache(); f = cc.compile(c.sin(x) + x**2, [x]);"
        " out = [f([0.5]), cc.stats()['compiles']]",
    ),
    "compile_expr": (
        SINES.format(n="786432 * size"), "c.compile_expr(e, [x])",
        "out = c.compile_expr(c.sin(x) + x**2, [x])([0.5])",
    ),
    # Checks counted in points came 256 points, seconds here, apart.
    "call_batch_raw_long_tape": (
        LONG_TAPE, "f.call_batch_raw([0.5] * (2000 * size), 1, 2000 * size)",
        "g = c.compile_expr(c.sin(x) + x**2, [x]); out = g.call_batch_raw([0.5, 0.25], 1, 2)",
    ),
}


@pytest.mark.parametrize("family", sorted(CASES))
def test_sigint_stops_the_call_and_the_pool_stays_right(family):
    setup, long_call, small = CASES[family]
    check_stop(long_call, QUIET + small, family, QUIET + setup)


# The batch's lock is checked in test_interrupt_load.
@pytest.mark.parametrize("family", ["eval_expr", "compile_cache"])
def test_another_thread_runs_during_the_call(family):
    setup, long_call, _ = CASES[family]
    duration, count, worst_gap = run_threaded(long_call, QUIET + setup)
    assert count / duration >= 10, f"{family}: {count:.0f} ticks in {duration:.2f} s"
    assert worst_gap < GAP_BOUND, f"{family}: the other thread stalled for {worst_gap:.2f} s"


# A compiled function of a wide sum is built, then let go while the 10 ms ticker runs: freeing
# its node copy and tape took 0.4-0.6 s, all of it with the interpreter lock held.
@pytest.mark.parametrize("build", [
    SINES.format(n=786432) + "; f = c.compile_expr(e, [x])",
    SINES.format(n=786432) + "; cc = c.CompileCache(); f = cc.compile(e, [x])",
], ids=["compile_expr", "compile_cache"])
def test_letting_go_of_a_large_compiled_function_keeps_other_threads_running(build):
    worst_gap = list(run_threaded("del f; cc = None", QUIET + build))[2]
    assert worst_gap < 0.2, f"the other thread stalled for {worst_gap:.2f} s"
