"""Text emitters: to_lean, to_stablehlo and plot_dot."""

import pytest

import corvenna
from corvenna import ExprPool, PoolError


def test_to_lean(pool):
    x = pool.symbol("x")
    e = x + pool.integer(0)
    assert corvenna.to_lean(e) == corvenna.to_lean(corvenna.simplify(e)) == corvenna.to_lean(arg=e)
    text = corvenna.to_lean(e)
    assert text.startswith("import Mathlib") and "-- Step 1: add_zero" in text
    assert "-- No rewrite steps recorded." in corvenna.to_lean(x)
    d = corvenna.diff(x ** 2, x)
    assert corvenna.to_lean(d) == d.certificate and "deriv" in corvenna.to_lean(d)
    trig = corvenna.simplify_trig(corvenna.sin(-x))
    assert corvenna.to_lean(trig) == trig.certificate  # the recorded log, not a fresh simplify
    with pytest.raises(TypeError) as err:
        corvenna.to_lean(1)
    assert str(err.value) == "to_lean() expects an Expr or DerivedResult"


def test_to_lean_refuses_what_lean_cannot_state(pool):
    x = pool.symbol("x")
    with pytest.raises(ValueError, match="does not fit a signed 64-bit literal"):
        corvenna.to_lean(x + pool.integer(2**70) + pool.integer(0))


def test_to_stablehlo(pool):
    x, y = pool.symbol("x"), pool.symbol("y")
    text = corvenna.to_stablehlo(corvenna.sin(x) * y, [x, y])
    assert "func.func @corvenna_fn(%arg0: tensor<f64>, %arg1: tensor<f64>) -> tensor<f64>" in text
    assert "stablehlo.sine %arg0" in text
    assert "@kernel(" in corvenna.to_stablehlo(x, [x], fn_name="kernel")
    assert '@"two words"(' in corvenna.to_stablehlo(x, [x], "two words")  # quoted, never bare
    with pytest.raises(ValueError, match="symbol 'y' is not an input"):
        corvenna.to_stablehlo(x + y, [x])
    with pytest.raises(PoolError):
        corvenna.to_stablehlo(x, [ExprPool().symbol("x")])
    with pytest.raises(TypeError, match="argument 'inputs'"):
        corvenna.to_stablehlo(x, x)


def test_plot_dot(pool):
    x = pool.symbol("x")
    text = corvenna.plot_dot(x * x + x)
    assert text.startswith("digraph expr {") and text.endswith("}\n")
    assert text.count('label="sym\\nx"') == 1  # a shared node is drawn once
    with pytest.raises(TypeError, match="argument 'expr'"):
        corvenna.plot_dot(1)


def test_plot_svg(pool):
    x = pool.symbol("x")
    svg = corvenna.plot_svg(corvenna.sin(x), x, 0.0, 6.28)
    assert svg == corvenna.plot_svg(corvenna.sin(x), x, 0, 6.28, width=640, height=400, n_pts=300, padding=10)
    lines = svg.split("\n")
    assert len(lines) == 4 and lines[0].startswith("<svg") and 'width="640" height="400"' in lines[0]
    assert lines[2].startswith("<polyline") or lines[2].lstrip().startswith("<polyline")
    assert lines[2].count(",") == 300
    assert "no finite values" in corvenna.plot_svg(corvenna.log(x - x - pool.integer(1)), x, 0, 1)
    with pytest.raises(PoolError):
        corvenna.plot_svg(x, ExprPool().symbol("x"), 0, 1)
    with pytest.raises(OverflowError):
        corvenna.plot_svg(x, x, 0, 1, width=-1)


# --- the stated steps of a certificate are true -----------------------------------------------

import random
import re

import mpmath

_TOKEN = re.compile(r"\s*(?:(-?\d+)|([A-Za-z_][A-Za-z0-9_.]*)|(⁻¹|:|ℝ|ℕ|\(|\)|\+|\*|\^|/))")
_FUNCS = {"Real.sin": mpmath.sin, "Real.cos": mpmath.cos, "Real.exp": mpmath.exp,
          "Real.log": mpmath.log, "Real.sqrt": mpmath.sqrt}


def lean_value(text, env):
    """The value of a Lean real term as Lean reads it: application binds tighter than ^ (right
    associative), then * and /, then +; a postfix ⁻¹ applies to the atom before it."""
    toks, pos = [], 0
    while pos < len(text):
        m = _TOKEN.match(text, pos)
        assert m and m.end() > pos, f"unexpected text at {text[pos:pos + 20]!r}"
        toks.append(next(g for g in m.groups() if g is not None))
        pos = m.end()
    i = 0

    def peek():
        return toks[i] if i < len(toks) else None

    def take(t=None):
        nonlocal i
        tok = toks[i]
        assert t is None or tok == t, (tok, t, text)
        i += 1
        return tok

    def atom():
        tok = take()
        if tok == "(":
            v = expr()
            if peek() == ":":
                take(":")
                take()  # ℝ or ℕ
            take(")")
        elif tok in _FUNCS:
            v = _FUNCS[tok](atom())
        elif tok.lstrip("-").isdigit():
            v = mpmath.mpf(int(tok))
        else:
            v = env[tok]
        while peek() == "⁻¹":
            take()
            v = 1 / v
        return v

    def power():
        b = atom()
        if peek() == "^":
            take()
            return b ** power()
        return b

    def product():
        v = power()
        while peek() in ("*", "/"):
            v = v * power() if take() == "*" else v / power()
        return v

    def expr():
        v = product()
        while peek() == "+":
            take()
            v = v + product()
        return v

    v = expr()
    assert i == len(toks), text
    return v


_DERIV = re.compile(r"example : deriv \(fun \((\w+) : ℝ\) => (.*)\) \1 = (.*) :=$")
_EQ = re.compile(r"example : (.*) = (.*) :=$")


def check_stated_steps(certificate, var):
    rng = random.Random(7)
    stated = 0
    for line in certificate.splitlines():
        if not line.startswith("example"):
            continue
        stated += 1
        for _ in range(3):
            at = mpmath.mpf(rng.uniform(0.3, 2.0))
            if m := _DERIV.match(line):
                lhs = mpmath.diff(lambda u: lean_value(m.group(2), {var: u}), at)
                rhs = lean_value(m.group(3), {var: at})
            else:
                # The two sides are split at the " = " that leaves balanced parentheses.
                body = line[len("example : "):-len(" :=")]
                cut = next(k for k in range(len(body)) if body.startswith(" = ", k)
                           and body[:k].count("(") == body[:k].count(")"))
                lhs = lean_value(body[:cut], {var: at})
                rhs = lean_value(body[cut + 3:], {var: at})
            assert mpmath.almosteq(lhs, rhs, rel_eps=1e-10, abs_eps=1e-10), (line, at, lhs, rhs)
    return stated


@pytest.mark.parametrize("make", [
    lambda p, x: corvenna.sin(x),
    lambda p, x: x * corvenna.cos(x),
    lambda p, x: corvenna.exp(x * x),
    lambda p, x: corvenna.log(x) * x**2,
    lambda p, x: corvenna.sin(x**2) + corvenna.sqrt(x) * x**-3,
    lambda p, x: corvenna.cos(x) ** 2 * corvenna.exp(corvenna.sin(x)),
], ids=["sin", "x_cos", "exp_square", "log_times_square", "sin_of_power", "nested"])
@pytest.mark.parametrize("mode", ["diff", "diff_forward"])
def test_every_step_of_a_derivative_certificate_is_true(mode, make):
    # Each example is read as Lean reads it and both sides are compared at random points: a
    # rewrite step (mul_one, flatten_mul) stated as a derivative, or a power under Real.sin that
    # Lean reads as a power of the sine, is false at almost every point.
    p = ExprPool()
    x = p.symbol("x")
    d = getattr(corvenna, mode)(make(p, x), x)
    assert check_stated_steps(corvenna.to_lean(d), "x") == len(d.steps) > 0
