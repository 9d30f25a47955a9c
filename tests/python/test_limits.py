"""Nothing the module accepts ends the interpreter: oversized work is refused or raises, and the
next call works. The memory cases run in a child interpreter under a 4 GB address-space limit."""
import os
import resource
import subprocess
import sys
import textwrap

import pytest

import corvenna as cv

LIMIT = 4_000_000_000
SANITIZED = "asan" in os.environ.get("LD_PRELOAD", "")


def _limit_memory():
    resource.setrlimit(resource.RLIMIT_AS, (LIMIT, LIMIT))


def run_limited(body):
    """Runs `body` in a child interpreter under the memory limit; returns its stdout lines."""
    script = "import corvenna as cv\n" + textwrap.dedent(body)
    out = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True,
                         preexec_fn=_limit_memory, env=dict(os.environ), timeout=600)
    assert out.returncode == 0, out.stderr
    return out.stdout.split("\n")


memory = pytest.mark.skipif(SANITIZED, reason="address-space limits do not apply under the sanitizer")

# Each case prints the class of what it raised (or "ok"), then proves the interpreter still works.
AFTERWARDS = """
print(cv.ArbBall(1.0, 0.0, 53) / cv.ArbBall(3.0, 0.0, 53))
"""


@memory
@pytest.mark.parametrize("case, raised", [
    ("cv.ArbBall(1.0, 0.0, 2**31 - 1) / cv.ArbBall(3.0, 0.0, 2**31 - 1)", {"ValueError"}),
    ("cv.ArbBall(1.0, 0.0, 2**26) / cv.ArbBall(3.0, 0.0, 2**26)", {"ok"}),
    ("str(cv.ExprPool().float(0.1, 2**31 - 257))", {"PanicException"}),
    # A deep chain whose expansion outgrows the limit: it raises, it does not abort.
    ("e = x = cv.ExprPool().symbol('x')\n"
     "    for i in range(10**6): e = e * 2 if i % 2 == 0 else e + 1\n"
     "    cv.simplify_expanded(e)", {"ok", "PanicException"}),
])
def test_memory_exhaustion_raises(case, raised):
    lines = run_limited(f"try:\n    {case}\n    print('ok')\n"
                        "except BaseException as e:\n    print(type(e).__name__)\n" + AFTERWARDS)
    assert lines[0] in raised
    assert lines[1] == "ArbBall(0.333333 ± 5.55e-17)"


@memory
@pytest.mark.parametrize("call", [
    "cv.plot_svg(x, x, 0.0, 1.0, n_pts=2**63)",
    "cv.plot_svg(x, x, 0.0, 1.0, n_pts=2**24 + 1)",
    "cv.compile_expr(x + 1, []).call_batch_raw([], 0, 2**40)",
])
def test_oversized_point_counts_are_refused_up_front(call):
    # Under the limit, so that a count that got through would fail here, not take the machine.
    lines = run_limited(f"x = cv.ExprPool().symbol('x')\ntry:\n    {call}\n    print('ok')\n"
                        "except ValueError as e:\n    print(e)\n" + AFTERWARDS)
    assert lines[0].endswith("exceeds the limit of 16777216 points")
    assert lines[1] == "ArbBall(0.333333 ± 5.55e-17)"



@memory
@pytest.mark.parametrize("depth", [20, 40])
def test_diff_of_nested_squares_stays_within_memory(depth):
    # ((x + 1)^2 + 1)^2 … has degree 2^depth: its expansion does not fit, the chain rule's product
    # does: the outermost power takes the power rule.
    lines = run_limited(textwrap.dedent(f"""
        p = cv.ExprPool()
        x, one, two = p.symbol("x"), p.integer(1), p.integer(2)
        e = x
        for _ in range({depth}):
            e = (e + one) ** two
        r = cv.diff(e, x)
        print([s["rule"] for s in r.steps if s["before"] == str(e)])
    """) + AFTERWARDS)
    assert lines[0] == "['power_rule']"
    assert lines[1] == "ArbBall(0.333333 ± 5.55e-17)"


def test_folding_stays_within_the_size_limit(pool):
    # Products and sums of huge constants stay unevaluated instead of growing without bound.
    a = pool.integer(2 ** (2 ** 20) + 1)
    b = pool.integer(3 ** 700000)
    e = a * b
    assert cv.simplify(e).value == e
    e = pool.integer(2) ** (2 ** 20)
    for _ in range(10):
        e = e * e
    # 2^(2^20) is at the cap and folds; its 1024th power would not, so it stays a power.
    assert str(cv.simplify(e).value).endswith("^1024")
    small = pool.integer(2 ** 1000) * pool.integer(3 ** 500) + pool.rational(1, 3)
    assert cv.simplify(small).value == cv.simplify(pool.integer(2 ** 1000 * 3 ** 500) + pool.rational(1, 3)).value
    assert str(cv.simplify(small).value) == f"{3 * 2 ** 1000 * 3 ** 500 + 1}/3"


@memory
def test_deep_nests_and_shared_dags_stay_within_memory():
    # sin(-sin(-...)) under the trigonometric list, a 100000-deep chain of additions, and matches
    # against x + 1 squared sixty times (2^60 paths through 62 nodes), of sin(a) and of a + 1
    # squared alike. A match reached along several paths is still reported once per path.
    lines = run_limited(textwrap.dedent("""
        p = cv.ExprPool()
        a = p.symbol("a")  # first, so that a + 1 keeps the operand order of x + 1
        x, one, m = p.symbol("x"), p.integer(1), p.integer(-1)
        e = x
        for _ in range(4000):
            e = cv.sin(p.mul([m, e]))
        print(cv.simplify_trig(e).value != e)
        e = x
        for i in range(100000):
            e = p.add([e, one if i % 2 else x])
        print(cv.simplify(e).value)
        e = x + one
        for _ in range(60):
            e = e * e
        print(cv.match_pattern(cv.sin(a), e))
        q = a + one
        for _ in range(60):
            q = q * q
        print(cv.match_pattern(q, e))
        e = cv.sin(x) + one
        for _ in range(3):
            e = e * e
        print(len(cv.match_pattern(cv.sin(a), e)))
    """) + AFTERWARDS)
    assert lines[:5] == ["True", "(50000 + (x * 50001))", "[]", "[{'a': x}]", "8"]
    assert lines[5] == "ArbBall(0.333333 ± 5.55e-17)"
