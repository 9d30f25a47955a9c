"""Differentiation from Python: diff, diff_forward and grad."""

import mpmath
import pytest

import corvenna
from corvenna import DiffError, ExprPool, PoolError

MIXED = "expressions belong to different ExprPool instances; combine only symbols and values created from the same pool"


def test_diff_is_a_derivative_result(pool, xy):
    x, _ = xy
    d = corvenna.diff(x ** 3, x)
    assert d.value == pool.integer(3) * x ** 2
    assert d.steps and all(set(s) == {"rule", "before", "after", "side_conditions"} for s in d.steps)
    assert "deriv (fun (x : ℝ) =>" in d.certificate  # the derivative header and statements
    s = corvenna.diff(corvenna.sin(x), var=x)
    assert [st["rule"] for st in s.steps][:2] == ["diff_identity", "diff_sin"]
    assert s.value == corvenna.cos(x)
    assert "deriv" not in corvenna.simplify(x + pool.integer(0)).certificate


def test_diff_forward(pool, xy):
    x, _ = xy
    d = corvenna.diff_forward(x * x, x)
    assert d.steps[0]["rule"] == "diff_forward" and d.value == x * pool.integer(2)


@pytest.mark.parametrize("make, fn, code, first_line", [
    (lambda p, x, y: x ** y, corvenna.diff, "E-DIFF-002", "cannot differentiate power with non-integer exponent"),
    (lambda p, x, y: corvenna.abs(x), corvenna.diff, "E-DIFF-001", "cannot differentiate unknown function 'abs'"),
    (lambda p, x, y: corvenna.tan(x), corvenna.diff_forward, "E-DIFF-003", "diff_forward: unknown function 'tan'"),
    (lambda p, x, y: x ** y, corvenna.diff_forward, "E-DIFF-004", "diff_forward: non-integer exponent"),
])
def test_diff_errors(pool, xy, make, fn, code, first_line):
    x, y = xy
    with pytest.raises(DiffError) as e:
        fn(make(pool, x, y), x)
    assert e.value.code == code and str(e.value).split("\n")[0] == first_line
    assert "\nRemediation: " in str(e.value) and e.value.span is None


def test_grad(pool, xy):
    x, y = xy
    assert corvenna.grad(x * y, [x, y]) == [y, x]
    assert corvenna.grad(x ** 2 + x, (x,)) == [pool.integer(1) + x * pool.integer(2)]
    assert corvenna.grad(x, []) == []
    # A node without a reverse rule gets its true partial or diff's error, never a silent 0.
    with pytest.raises(DiffError) as e:
        corvenna.grad(x ** y, [x, y])
    assert e.value.code == "E-DIFF-002"


def test_grad_adds_every_path_to_a_shared_node(pool, xy):
    # x*y is reached through a product, a function, a power and forty copies in one sum; each
    # path adds its share to the adjoint, checked against mpmath's numerical derivative.
    x, y = xy
    u = x * y
    f = (u + corvenna.sin(x)) * u + pool.add([u] * 40) + corvenna.exp(u) + u ** 3
    def g(a, b):
        w = a * b
        return (w + mpmath.sin(a)) * w + 40 * w + mpmath.exp(w) + w ** 3
    point = (mpmath.mpf("0.7"), mpmath.mpf("-1.3"))
    dx, dy = corvenna.grad(f, [x, y])
    with mpmath.workdps(30):
        for partial, order in ((dx, (1, 0)), (dy, (0, 1))):
            got = corvenna.eval_expr(partial, {x: float(point[0]), y: float(point[1])})
            assert got == pytest.approx(float(mpmath.diff(g, point, order)), rel=1e-12)


def test_argument_and_pool_errors(pool, xy):
    x, _ = xy
    y = ExprPool().symbol("y")
    for call in (lambda: corvenna.diff(x ** 2, y), lambda: corvenna.diff_forward(x, y), lambda: corvenna.grad(x, [x, y])):
        with pytest.raises(PoolError) as e:
            call()
        assert str(e.value) == MIXED
    with pytest.raises(TypeError, match="argument 'var'"):
        corvenna.diff(x, 1)
    with pytest.raises(TypeError, match="argument 'vars'"):
        corvenna.grad(x, "x")
