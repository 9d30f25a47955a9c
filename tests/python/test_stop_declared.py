"""Every entry declares how a stop reaches it, and the one wrapper applies the declaration.

The entries' declarations (Stop::checks, Stop::released, Stop::worker, Stop::child) are set for
the length of each call; glue::core gives the interpreter lock up only for an entry declared
released, and the stage runners count a stage that moves to a worker thread or a child process
without its entry having declared that it may. The hooks of corvenna_testing read the count and
run stand-in entries of each declaration.
"""

import subprocess
import sys
import threading
import time

import pytest

import corvenna as c
from test_stop_children import FORK_UNSAFE, SANITIZED


def test_the_wrapper_gives_the_lock_up_only_for_an_entry_declared_released(hooks):
    # The core stage waits for a flag that only another Python thread can set, which it can do
    # only while the stage has given the lock up.
    def setter():
        time.sleep(0.05)
        hooks.set_signal()

    for name, released in (("wait_for_signal_in_core_released", True),
                           ("wait_for_signal_in_core_checks", False)):
        t = threading.Thread(target=setter)
        t.start()
        came = getattr(hooks, name)(1000 if released else 300)
        t.join()
        assert came is released, name


def test_a_move_counts_only_when_the_running_entry_did_not_declare_it(hooks):
    n0, _ = hooks.undeclared_moves()
    hooks.note_worker_move_worker()
    assert hooks.undeclared_moves()[0] == n0
    hooks.note_worker_move_checks()
    assert hooks.undeclared_moves() == (n0 + 1, "note_worker_move_checks")
    # A method's entry sets its own declaration, named by its class.
    hooks.Counter(1).note_worker_move()
    assert hooks.undeclared_moves() == (n0 + 2, "Counter.note_worker_move")
    # An entry called back from inside another: each declaration holds for its own call, and the
    # outer one is back in force afterwards.
    hooks.call_then_note_worker_move(hooks.note_worker_move_checks)
    assert hooks.undeclared_moves() == (n0 + 3, "note_worker_move_checks")
    hooks.call_then_note_worker_move(lambda: None)
    assert hooks.undeclared_moves()[0] == n0 + 3


def _semiprime(digits):
    a = int(c.nt_nextprime(str(3 * 10**(digits // 2 - 1) + 12345), False))
    b = int(c.nt_nextprime(str(7 * 10**(digits // 2 - 1) + 54321), False))
    return str(a * b)


def _calls():
    """Calls whose stages move to a worker thread or a child process (the integer and
    polynomial factorisations, multivariate gcds, resultants, primality proofs, matrix
    eliminations, series), each short enough to finish in a fraction of a second."""
    p = c.ExprPool()
    x, y, z = p.symbol("x"), p.symbol("y"), p.symbol("z")
    Z = p.integer

    def mp(e, vs):
        return c.MultiPoly.from_symbolic(e, vs)

    def falling(n):
        f = Z(1)
        for i in range(1, n):
            f = f * (x - i)
        return f

    return {
        "nt_factorint_word": lambda: c.nt_factorint(_semiprime(30)),
        "nt_factorint_large": lambda: c.nt_factorint(_semiprime(44)),
        "nt_totient": lambda: c.nt_totient(_semiprime(44)),
        "nt_isprime": lambda: c.nt_isprime(c.nt_nextprime(str(10**200), False)),
        "nt_nextprime": lambda: c.nt_nextprime(str(10**300 + 7)),
        "nt_discrete_log": lambda: c.nt_discrete_log(str(pow(5, 123456789, 2**61 - 1)), "5",
                                                     str(2**61 - 1)),
        "UniPoly.factor_z": lambda: c.UniPoly.from_symbolic(x**120 - 1, x).factor_z(),
        "MultiPoly.factor_z": lambda: mp((x + y + 1)**12 * (x - y + 2)**12 + 1, [x, y]).factor_z(),
        "MultiPoly.gcd": lambda: mp((x + y + z + 1)**14 * (x - 1), [x, y, z]).gcd(
            mp((x + y + z + 1)**14 * (y + 2), [x, y, z])),
        "cancel": lambda: c.cancel((x + y + 1)**60 * (x - y) / ((x + y + 1)**60 * (x + 2)), [x, y]),
        "resultant": lambda: c.resultant((x + y + 1)**12 + x, (x - y + 2)**12 - y, y),
        "factor_univariate_mod_p": lambda: c.factor_univariate_mod_p(
            [(i * 7919) % 1000003 + 1 for i in range(400)] + [1], 1000003),
        "apart": lambda: c.apart(1 / falling(40), x),
        "integrate": lambda: c.integrate(1 / falling(24), x),
        "series": lambda: c.series(c.exp(c.sin(x)) / (1 - x), x, Z(0), 200),
        "Matrix.det": lambda: c.Matrix([[Z((i * 7 + j * 3) % 11 - 5) for j in range(64)]
                                        for i in range(64)]).det(),
        "Matrix.inverse": lambda: c.Matrix([[p.rational(1, i + j + 1) for j in range(40)]
                                            for i in range(40)]).inverse(),
        # A conductor past a word is factored in a child process.
        "DirichletChi": lambda: c.DirichletChi(int(c.nt_nextprime(str(10**25), False))
                                               * int(c.nt_nextprime(str(10**22), False))),
    }


CALLS = sorted(_calls())


# Past 128 bits an integer is factored in a child process, forked while the worker of the call
# before may still be freeing its memory.
CHILD_ROWS = {"nt_factorint_large", "nt_totient", "DirichletChi"}


@pytest.mark.parametrize("name", CALLS)
def test_calls_reaching_the_moved_stages_declare_their_moves(hooks, name):
    if SANITIZED and name in CHILD_ROWS:
        pytest.skip(FORK_UNSAFE)
    before = hooks.module_undeclared_moves()[0]
    _calls()[name]()
    count, last = hooks.module_undeclared_moves()
    assert count == before, f"{name}: a stage moved that {last} did not declare"


# ---- iterables read with the lock held: refused past their bound before they are read ---------

@pytest.mark.parametrize(
    "call, message",
    [
        ("c.Fps.from_rational(range(10**12), [1, -1])",
         "Fps: numerator coefficient count 1000000000000 exceeds the limit of 2000"),
        ("c.Fps.from_rational([1], range(10**12))",
         "Fps: denominator coefficient count 1000000000000 exceeds the limit of 2000"),
        ("c.lat_lll_reduce_rows([range(10**12)])",
         "lat_lll_reduce_rows: basis entry count 1000000000000 exceeds the limit of 67108864"),
        # The rows read before the long one count towards the reduction's bound.
        ("c.lat_lll_reduce_rows([[1, 2]] * 3 + [range(2**24 - 5)])",
         "4 rows of 16777217 entries in all exceed the limit of 16777216 entries for a reduction"),
        # A range of used primes is read from its bounds: it takes every candidate.
        ("c.modular_select_lucky_prime('0', range(10**12))",
         "select_lucky_prime: no suitable prime found below 1_000_000"),
        # Lengths that must match another argument, or a count with a bound of its own.
        ("c.modular_lift_crt([], range(10**12))", "polys and primes must have the same length"),
        ("f.call_batch_raw(range(10**12), 1, 10**12)",
         "n_points 1000000000000 exceeds the limit of 16777216 points"),
    ],
)
def test_long_iterables_are_refused_before_they_are_read(call, message):
    # In a child with a timeout: a reader that did not look at the length first would read for
    # hours.
    src = ("import warnings\nimport corvenna as c\np = c.ExprPool()\nx = p.symbol('x')\n"
           "with warnings.catch_warnings():\n    warnings.simplefilter('ignore', RuntimeWarning)\n"
           "    f = c.compile_expr(x + 1, [x])\n"
           f"try:\n    {call}\nexcept ValueError as e:\n    print(e)\n")
    out = subprocess.run([sys.executable, "-c", src], capture_output=True, text=True, timeout=60)
    assert message in out.stdout, out.stdout + out.stderr


def test_iterables_within_their_bounds_are_still_read():
    assert c.Fps.from_rational(range(1, 3), [1, -1]).coeffs(4) == [1, 3, 3, 3]  # (1 + 2x)/(1 - x)
    assert c.Fps.from_rational([1], (1, -1, -1)).coeffs(6) == [1, 1, 2, 3, 5, 8]
    # A range and a tuple read as the lists of their elements.
    assert c.lat_lll_reduce_rows([range(2, 4), (1, 1)]) == c.lat_lll_reduce_rows([[2, 3], [1, 1]])
    assert c.modular_select_lucky_prime("0", range(2, 12)) == 13
    assert c.modular_select_lucky_prime("6", [5, 7]) == 11
