"""A DAG of 61 nodes whose tree has 2^60 nodes never makes a call run unbounded.

D = x + 1, then 60 times D = D*D + x. A writer that repeats a shared node at every occurrence
would write 2^60 copies, and the polynomial of D has degree 2^60. Each call either refuses at
once with a clear error, measured before any text or product is made, or stops on Ctrl-C (the
harness is test_interrupt's)."""

import subprocess
import sys
import textwrap

import pytest

from test_interrupt import PRELUDE, check_stop

DAG = textwrap.dedent(
    """
    def dag(v, levels=60):
        d = v + 1
        for _ in range(levels):
            d = d * d + v
        return d
    D = dag(x)
    s, t = p.symbol("s"), p.symbol("t")
    G = x
    for _ in range(60):
        G = p.func("f", [G, G])  # nothing to simplify: its certificate states G itself
    """
)

TEXT_CAP = "passes 33554432 bytes (a shared sub-expression is written at every occurrence)"

# (call, what its ValueError says)
REFUSALS = {
    "latex": ("D.display_latex()", "the text of this expression " + TEXT_CAP),
    "unicode": ("D.display_unicode()", "the text of this expression " + TEXT_CAP),
    "derivation": ("c.diff(D, x).derivation", "the text of this derivation " + TEXT_CAP),
    "steps": ("c.diff(D, x).steps", "the text of this derivation " + TEXT_CAP),
    "derived_repr": ("repr(c.simplify(G * 1))", "the text of this expression " + TEXT_CAP),
    "lean": ("c.to_lean(G)", "the Lean text of this expression " + TEXT_CAP),
    "stablehlo": ("c.to_stablehlo(D, [x])",
                  "the StableHLO text of this expression passes 524288 operations"),
    # The degree of D is bounded before any product: 2^60 is past the dense limit.
    "inverse_laplace": ("c.inverse_laplace_transform(dag(s), s, t)",
                        "apart: the rational function is past the dense polynomial limits"),
}

REFUSE = PRELUDE + DAG + textwrap.dedent(
    """
    started = time.monotonic()
    try:
        exec(sys.argv[1])
        print("no error", flush=True)
    except ValueError as e:
        print("took", time.monotonic() - started, flush=True)
        print("error", e, flush=True)
    """
)


@pytest.mark.parametrize("family", sorted(REFUSALS))
def test_the_dag_is_refused_at_once(family):
    call, message = REFUSALS[family]
    r = subprocess.run([sys.executable, "-c", REFUSE, call], capture_output=True, text=True,
                       timeout=60)
    assert r.returncode == 0, r.stderr
    assert "error" in r.stdout and message in r.stdout, r.stdout
    # "At once": the refusal comes from a measure of the DAG, well within a second; the
    # unbounded calls wrote or multiplied for seconds before failing.
    assert float(r.stdout.split("took ", 1)[1].split()[0]) < 1.0, r.stdout


# The polynomial conversion behind emit_c multiplies for seconds before it reaches its bit limit;
# its products stop on Ctrl-C. The limit bounds the work of one call: it is repeated instead, its
# refusal taken as its end.
SIGINT_CASES = {
    "emit_c": ("for _ in range(size):\n    try: c.emit_c(D, x)\n    except ValueError: pass",
               "out = c.emit_c(dag(x, 3), x)"),
}


@pytest.mark.parametrize("family", sorted(SIGINT_CASES))
def test_sigint_stops_a_call_on_the_dag(family):
    long_call, small = SIGINT_CASES[family]
    check_stop(DAG + long_call, DAG + small, family)
