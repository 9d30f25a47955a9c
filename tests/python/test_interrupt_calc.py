"""Ctrl-C in integration, and the calls of calculus, transforms, printing and Lean export that
must end by themselves on inputs whose size a few characters can blow up.

The SIGINT cases, and those where another Python thread must run during the call, use
test_interrupt's harness. The other calls run in a child with a timeout and
an address-space cap, so that one that never ends, or fills memory, fails instead of hanging the
suite.
"""

import os
import resource
import subprocess
import sys
import textwrap

import pytest

import test_interrupt
from test_interrupt import PRELUDE, check_stop

# The derivative of a product of 300 symbols with respect to each of them: seconds of product
# rules and simplification.
PRODUCTS = ("v = syms(300 * size); P = p.integer(1)\n"
            "for s in v: P = P * s\n")

# family: (long call, a check of the same pool afterwards that sets `out`)
CASES = {
    # The log part over Q(α), α a root of the Rothstein–Trager resultant of degree 240: seconds
    # of gcd steps over that field after a short factorisation.
    "integrate_log_part_number_field": (
        "c.integrate(1 / (x**(240 * size) - x - 1), x)",
        "out = values(c.integrate(x / (x**3 + 1), x).value)",
    ),
    "integrate_log_part_cyclotomic": (
        "c.integrate(1 / (x**(1000 * size) + 1), x)",
        "out = values(c.integrate(x / (x**3 + 1), x).value)",
    ),
    # The log part over a field of degree 251: single remainders and inverses of elements with
    # coefficients of many thousand bits, each seconds long.
    "integrate_log_part_degree_251": (
        "c.integrate((x**(250 * size) + 1) / (x**(250 * size + 1) - 7*x + 3), x)",
        "out = values(c.integrate(x / (x**3 + 1), x).value)",
    ),
    # Chains 10⁵ deep: u-substitution's candidates are nested in one another (their sizes, the
    # simplifier's products of 10⁵ powers), and so are the exponential tower's generators. The
    # sine chain is refused in the end: a refusal before the signal is the call ending early.
    "integrate_deep_sin_chain": (
        "e = x\nfor _ in range(10**5 * size): e = c.sin(e)\n"
        "try: c.integrate(e, x)\nexcept c.IntegrationError: pass",
        "out = values(c.integrate(c.sin(c.sin(x)) * c.cos(c.sin(x)) * c.cos(x), x).value)",
    ),
    "integrate_deep_exp_chain": (
        "e = x\nfor _ in range(10**5 * size): e = c.exp(e)\nc.integrate(e, x)",
        "out = values(c.integrate(c.exp(c.exp(x)) * c.exp(x), x).value)",
    ),
    "integrate_definite_deep_sin_chain": (
        "e = x\nfor _ in range(10**5 * size): e = c.sin(e)\n"
        "try: c.integrate_definite(e, x, p.integer(0), p.integer(1))\n"
        "except c.IntegrationError: pass",
        "out = str(c.integrate_definite(c.cos(x), x, p.integer(0), p.integer(1)).value)",
    ),
    # One FLINT series routine at 2000 terms runs for seconds without a check point of ours; 2000
    # is the limit of an order and of an Fps's coefficients, so such calls are repeated.
    "series_tan": (
        "for _ in range(size): c.series(c.tan(x), x, 0, 2000)",
        "out = str(c.series(c.tan(x), x, 0, 8))",
    ),
    "fps_from_expr": (
        "for _ in range(size): c.Fps.from_expr(c.exp(c.tan(x)), x, 2000)",
        "out = c.Fps.from_expr(c.exp(c.tan(x)), x, 8).coeffs(8)",
    ),
    # A pole: the expansion goes through the series arithmetic, whose convolutions are n² terms.
    "series_pole": (
        "for _ in range(size): c.series(1 / c.sin(x), x, 0, 2000)",
        "out = str(c.series(1 / c.sin(x), x, 0, 6))",
    ),
    "fps_revert": (
        "for _ in range(size): c.Fps.sin_series().revert().coeff(1999)",
        "out = c.Fps.sin_series().revert().coeffs(8)",
    ),
    "jacobian": (
        PRODUCTS + "c.jacobian([P * (i + 1) + v[i] for i in range(len(v))], v)",
        "w = syms(3); out = str(c.jacobian([w[0] * w[1], w[1] * w[2]], w))",
    ),
}


@pytest.mark.parametrize("family", sorted(CASES))
def test_sigint_stops_the_call_and_the_pool_stays_right(family):
    check_stop(*CASES[family], family)


def test_sigint_stops_the_definite_integral_of_a_dense_polynomial():
    # Degree 2¹⁸ − 1 over [0, 1]: the rule table, the scans of the antiderivative for singular
    # points, its values at the bounds and the sum of 2¹⁸ fractions, seconds in all.
    # Built before the signal: building it in Python takes most of the half second.
    check_stop("c.integrate_definite(e, x, p.integer(0), p.integer(1))",
               "out = str(c.integrate_definite(dense(40, 7), x, p.integer(0), p.integer(1)).value)",
               setup="e = dense(2**18 * size, 7)")


@pytest.mark.parametrize(
    "long_call",
    [
        PRODUCTS + "c.jacobian([P + v[0]], v)",
        PRODUCTS + "for j in range(4): c.grad(P * c.sin(P * (j + 2)), v)",
        "for _ in range(size): c.series(c.tan(x), x, 0, 2000)",
        "for _ in range(size): c.Fps.from_expr(c.tan(x), x, 2000)",
        "for _ in range(size): c.Fps.sin_series().div(c.Fps.cos_series()).coeffs(2000)",
        "for _ in range(size): c.Fps.sin_series().div(c.Fps.cos_series()).to_expr(x, 2000)",
        "c.limit(x * sum((1 / (x + k) for k in range(1, 2000 * size)), p.integer(0)), x,"
        " p.pos_infinity())",
    ],
    ids=["jacobian", "grad", "series", "fps_from_expr", "fps_coeffs", "fps_to_expr", "limit"],
)
def test_another_thread_runs_during_a_long_calculus_call(long_call):
    test_interrupt.test_another_thread_runs_during_a_long_call(long_call)


CHILD = PRELUDE + textwrap.dedent(
    """
    t, s = p.symbol("t"), p.symbol("s")

    def doubling(v, levels):
        # levels + 2 distinct nodes; the tree (and the text) doubles with every level
        d = v + 1
        for _ in range(levels):
            d = d * d + v
        return d

    try:
        exec(sys.argv[1])
    except Exception as e:
        out = (type(e).__name__, str(e))
    print("answer", repr(out), flush=True)
    """
)


def answer(src):
    """`out` of src run in a child that may use 4 GiB and 120 s."""

    def cap():
        resource.setrlimit(resource.RLIMIT_AS, (4 << 30, 4 << 30))

    # The sanitizer reserves its shadow memory up front, past any such cap; the calls under test
    # refuse before they allocate, so they run uncapped there.
    sanitized = "asan" in os.environ.get("LD_PRELOAD", "")
    r = subprocess.run([sys.executable, "-c", CHILD, src], capture_output=True, text=True,
                       timeout=120, preexec_fn=None if sanitized else cap)
    assert r.returncode == 0, r.stderr
    return eval(r.stdout.split("answer ", 1)[1])


def plain_length(levels):
    # "(" x " + " "(" d " * " d ")" ")" around the two copies: L(k+1) = 2 L(k) + 11, L(0) = 7
    return 18 * 2**levels - 11


def test_str_writes_a_shared_tree_up_to_the_bound_and_refuses_past_it():
    assert answer("out = str(doubling(x, 2))") == \
        "(x + ((x + ((x + 1) * (x + 1))) * (x + ((x + 1) * (x + 1)))))"
    # 2^25 bytes lies between the texts of 20 and 21 levels.
    assert plain_length(20) < 2**25 < plain_length(21)
    assert answer("out = len(str(doubling(x, 20)))") == plain_length(20)
    for src in ("out = str(doubling(x, 21))", "out = repr(doubling(x, 60))"):
        kind, message = answer(src)
        assert kind == "ValueError" and "passes 33554432 bytes" in message


@pytest.mark.parametrize(
    "call, code",
    [
        ("c.laplace_transform(doubling(t, 60), t, s)", "[E-TRANSFORM-001]"),
        ("c.z_transform(doubling(n, 60), n, p.symbol('z'))", "[E-TRANSFORM-101]"),
    ],
    ids=["laplace", "z"],
)
def test_a_transform_refuses_a_tree_of_2_to_the_60_at_once_with_a_short_message(call, code):
    kind, message = answer(f"out = {call}")
    assert kind == "ValueError" and message.endswith(code)
    assert len(message) < 200


def test_high_powers_of_sin_answer_or_refuse():
    kind, message = answer("out = c.integrate(c.sin(x)**100000, x)")
    assert kind == "PyIntegrationError", message
    # sin(x)^100000 is continuous: its limits are its values, 0 at 0 and sin(1)^100000 at 1.
    assert answer("out = str(c.limit(c.sin(x)**100000, x, p.integer(0)))") == "0"
    assert answer("out = c.limit(c.sin(x)**100000, x, p.integer(1))"
                  " == c.sin(p.integer(1))**100000")


def test_lean_certificate_of_a_high_power_derivative():
    text = answer("out = c.to_lean(c.diff(c.sin(x)**3000, x))")
    # The power rule's step: d/dx sin(x)^3000 = 3000 · cos(x) · sin(x)^2999.
    step = next(b for b in text.split("-- Step ") if "(3000 : ℕ)) x =" in b)
    rhs = step.split(") x =", 1)[1]
    assert "(3000 : ℝ)" in rhs and "Real.cos (x : ℝ)" in rhs and ") ^ (2999 : ℕ)" in rhs


def test_a_small_expression_is_still_quoted_in_a_transform_error():
    kind, message = answer("out = c.laplace_transform(t**x, t, s)")
    assert kind == "ValueError" and message.endswith(": t^x [E-TRANSFORM-001]")
