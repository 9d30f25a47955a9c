"""Ctrl-C in the ODE, DAE and differentiation calls: the stop comes
in time, the pool answers as a fresh interpreter does afterwards, and other Python threads run
during the call. The harness is test_interrupt's.
"""

import subprocess
import sys
import textwrap

import mpmath
import pytest

import test_interrupt
from test_interrupt import check_stop

# An ODE of m states whose right-hand sides couple neighbours through products and sines; the
# values of an ODE's right-hand sides at a point (printed forms follow the pool's interning order).
ODE = ("def ode(m):\n"
       "    t = p.symbol('t'); v = syms(m)\n"
       "    return c.ODE.new(v, [v[(i + 1) % m] * v[i] + c.sin(v[i]) for i in range(m)], t), v\n"
       "def rhs_values(o, v):\n"
       "    at = {s: 0.3 + 0.1 * k for k, s in enumerate(list(v) + list(o.state_vars()))}\n"
       "    return [round(c.eval_expr(e, at), 9) for e in o.rhs()]\n")
# A chained DAE whose constraints are polynomials in t, so that every round is a basis.
DAE = ("def poly_dae(m):\n"
       "    t = p.symbol('t')\n"
       "    xs, ws, dx, dw = syms(m), [p.symbol(f'w{i}') for i in range(m)], "
       "[p.symbol(f'dv{i}') for i in range(m)], [p.symbol(f'dw{i}') for i in range(m)]\n"
       "    eqs = [dx[i] - ws[i] - xs[(i + 1) % m] for i in range(m)]\n"
       "    eqs += [xs[i] - (t * (i + 1))**2 for i in range(m)]\n"
       "    return c.DAE.new(eqs, xs + ws, dx + dw, t)\n")

# family: (long call, a check of the same pool afterwards that sets `out`[, its input, built
# before the signal])
CASES = {
    # Prolongation rounds of a chained DAE: the differentiations and the bases of every round.
    "rosenfeld_groebner": (
        DAE + "c.rosenfeld_groebner(poly_dae(64 * size))",
        DAE + "r = c.rosenfeld_groebner(poly_dae(2)); out = repr(r)",
    ),
    # 600 series coefficients at an ordinary point: sums of products of growing rationals (repeated:
    # the order is bounded).
    "series_solve": (
        "q = sum(((i % 7 + 1) * x**i for i in range(4)), p.integer(0))\n"
        "for _ in range(size):"
        " c.series_solve(x, 1 + 2 * x + 3 * x**2, q, p.integer(0), p.integer(0), 600)",
        "r = c.series_solve(x, 1 + x, x, p.integer(0), p.integer(0), 6)\n"
        "out = [s['coeffs'] for s in r['solutions']]",
    ),
    "sensitivity_system": (
        ODE + "o, v = ode(700 * size); c.sensitivity_system(o, v[:2])",
        ODE + "o, v = ode(2); out = rhs_values(c.sensitivity_system(o, v[:1]).extended_ode, v)",
    ),
    "adjoint_system": (
        ODE + "o, v = ode(700 * size); c.adjoint_system(o, [p.integer(1)] * (700 * size))",
        ODE + "o, v = ode(2); out = rhs_values(c.adjoint_system(o, [p.integer(1)] * 2), v)",
    ),
    "grad_cyclic_products": (
        "c.grad(e, v)",
        "w = syms(3); g = c.grad(w[0] * w[1] + w[1] * w[2], w)\n"
        "out = [round(c.eval_expr(e, {w[0]: 0.5, w[1]: 0.25, w[2]: 2.0}), 9) for e in g]",
        "v = syms(400000 * size)\n"
        "e = p.add([v[i] * v[(i + 1) % len(v)] for i in range(len(v))])",
    ),
}


@pytest.mark.parametrize("family", sorted(CASES))
def test_sigint_stops_the_call_and_the_pool_stays_right(family):
    long_call, small, *setup = CASES[family]
    check_stop(long_call, small, family, *setup)


def test_sigint_stops_the_derivative_of_a_wide_sum():
    # Built before the signal, and wide enough to last seconds: the derivative of 40,000 terms
    # once ended with the half second, the signal landing in the interpreter's shutdown.
    check_stop("c.diff(e, x)", "out = values(c.diff(c.sin(x) * c.exp(x**2), x).value)",
               "diff_sum_of_products",
               setup="e = p.add([c.sin(x * i) * c.exp(x**i) for i in range(400000 * size)])")


@pytest.mark.parametrize(
    "long_call",
    [
        ODE + "o, v = ode(500 * size); c.sensitivity_system(o, v[:2])",
        ODE + "o, v = ode(500 * size); c.adjoint_system(o, [p.integer(1)] * (500 * size))",
    ],
    ids=["sensitivity_system", "adjoint_system"],
)
def test_another_thread_runs_during_a_long_call(long_call):
    test_interrupt.test_another_thread_runs_during_a_long_call(long_call)



# The long input is built first and the signal comes from a timer thread of the child, half a
# second into the call: a thread that can run only while the call has the interpreter lock
# released, so a call that keeps it is late by its whole length. After the stop the child works
# a small case of the same entry, whose `out` the test checks. A case that names `size` and ends
# before the signal is built and made again at twice the size.
AFTER_SETUP = textwrap.dedent(
    """
    import os, signal, sys, threading, time
    import corvenna as c
    signal.signal(signal.SIGINT, signal.default_int_handler)
    p = c.ExprPool()
    x, t = p.symbol("x"), p.symbol("t")
    SETUP, LONG, SMALL = (compile(src, "<case>", "exec") for src in sys.argv[1:4])
    sized = "size" in sys.argv[1] + sys.argv[2]
    size = 1
    while True:
        exec(SETUP)
        timer = threading.Timer(0.5, os.kill, (os.getpid(), signal.SIGINT))
        timer.start()
        started = time.monotonic()
        try:
            exec(LONG)
            timer.cancel()
            timer.join()
        except KeyboardInterrupt:
            print("caught", time.monotonic() - started - 0.5, flush=True)
            break
        if not sized or size >= 1 << 12:
            print("finished", flush=True)
            break
        size *= 2
    exec(SMALL)
    print("out", repr(out), flush=True)
    """
)

NETWORK = ("A = c.AcausalSystem(p)\n"
           "for i in range(700000 * size):\n"
           "    A.add_component(c.resistor(f'r{i}', p.integer(i + 1))['component'])\n")
# A source across a resistor: the flattened system has as many equations as unknowns.
SOURCE_AND_RESISTOR = (
    "B = c.AcausalSystem(p)\n"
    "v = c.voltage_source('v', p.integer(5))['component']\n"
    "r = c.resistor('r', p.integer(2))['component']\n"
    "B.add_component(v); B.add_component(r)\n"
    "B.connect(v.port('v.p'), r.port('r.p')); B.connect(v.port('v.n'), r.port('r.n'))\n"
    "d = B.flatten(t); out = (d.n_equations(), d.n_variables())\n")

# entry: (setup, long call, small case, check of its `out`)
AFTER_SETUP_CASES = {
    "AcausalSystem.flatten": (NETWORK, "A.flatten(t)", SOURCE_AND_RESISTOR,
                              lambda out: out[0] == out[1] > 0),
    "diff_forward": (
        "e = p.add([c.sin(x * i) * c.exp(x**i) for i in range(200000 * size)])",
        "c.diff_forward(e, x)",
        "out = c.eval_expr(c.diff_forward(c.sin(x) * c.exp(x**2), x).value, {x: 0.3})",
        lambda out: abs(out - float(mpmath.diff(lambda u: mpmath.sin(u) * mpmath.exp(u**2), 0.3)))
        < 1e-12),
}


@pytest.mark.parametrize("entry", sorted(AFTER_SETUP_CASES))
def test_a_long_call_gives_up_the_lock_and_stops(entry):
    setup, long_call, small, check = AFTER_SETUP_CASES[entry]
    r = subprocess.run([sys.executable, "-c", AFTER_SETUP, setup, long_call, small],
                       capture_output=True, text=True, timeout=300)
    assert r.returncode == 0, r.stderr[-3000:]
    assert "finished" not in r.stdout, f"{entry} ended before the signal"
    latency = float(r.stdout.split("caught ", 1)[1].split()[0])
    assert latency < test_interrupt.LATENCY_GOAL + test_interrupt.LOAD_SLACK, f"{entry}: {latency:.3f} s"
    assert check(eval(r.stdout.split("out ", 1)[1].strip())), r.stdout
