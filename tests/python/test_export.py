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
