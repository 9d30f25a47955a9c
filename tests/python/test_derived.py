"""The class DerivedResult: value, derivation text, step records, certificate, comparison."""

import pytest

import corvenna
from corvenna import ExprPool


def test_result_without_steps(pool):
    x = pool.symbol("x")
    r = corvenna.simplify(x)
    assert r.derivation == "(no steps)" and r.steps == [] and r.certificate is None
    assert repr(r) == "DerivedResult(value=x)"
    assert r.value == x and r == x and x == r and not (r != x)


def test_steps_with_two_side_conditions(pool):
    x, y = pool.symbol("x"), pool.symbol("y")
    r = corvenna.simplify_log_exp(corvenna.log(x * y))
    assert r.derivation == "step 1: log_of_product applied to log((x * y)) → (log(x) + log(y))  [x > 0]  [y > 0]"
    (step,) = r.steps
    assert list(step) == ["rule", "before", "after", "side_conditions"]
    assert step == {"rule": "log_of_product", "before": "log((x * y))", "after": "(log(x) + log(y))",
                    "side_conditions": ["x > 0", "y > 0"]}
    assert r.steps is not r.steps  # a new list on each read
    cert = r.certificate
    assert cert.startswith("import Mathlib") and "-- Step 1: log_of_product" in cert


def test_equality_is_by_pool_and_value(pool):
    x = pool.symbol("x")
    two = pool.integer(2)
    a = corvenna.simplify(pool.integer(1) + pool.integer(1))  # one step
    b = corvenna.simplify(two)  # no steps
    assert a == b and a.value == two
    other = ExprPool()
    c = corvenna.simplify(other.integer(2))
    assert a != c
    assert (a == 2) is False and a != 2
    assert a != x
    with pytest.raises(TypeError):
        a < a
    with pytest.raises(TypeError):
        hash(a)


@pytest.mark.parametrize("make, truth", [
    (lambda p: p.integer(0), False), (lambda p: p.float(0.0), False), (lambda p: p.float(-0.0), False),
    (lambda p: p.rational(0, 5), False), (lambda p: p.float(float("nan")), True), (lambda p: p.integer(3), True),
    (lambda p: p.symbol("x"), True), (lambda p: p.symbol("x") + p.symbol("y"), True),
])
def test_truth_value(pool, make, truth):
    assert bool(corvenna.simplify_with(make(pool), [])) is truth


def test_context_simplify(pool):
    x = pool.symbol("x")
    done = corvenna.simplify(pool.integer(2) + pool.integer(3))
    again = corvenna._derived_result_context_simplify(done)
    assert again == done and again is not done and again.derivation == done.derivation

    raw = corvenna.simplify_trig(corvenna.sin(x) * pool.integer(1))  # the trig list drops no unit factor
    assert raw.value != x and "sin" in str(raw.value)
    out = corvenna._derived_result_context_simplify(dr=raw)
    lines = out.derivation.split("\n")
    n_raw = len(raw.steps)
    assert [line.split(":")[0] for line in lines] == [f"step {i}" for i in range(1, len(lines) + 1)]
    assert lines[n_raw].startswith(f"step {n_raw + 1}: context_simplify applied to ")
    assert out.value == corvenna.sin(x)
    with pytest.raises(TypeError, match="argument 'dr'"):
        corvenna._derived_result_context_simplify(x)


def test_context_simplify_keeps_the_derivative_marking(pool):
    x = pool.symbol("x")
    d = corvenna.diff_forward(x * x, x)
    out = corvenna._derived_result_context_simplify(d)
    assert out.certificate.split("\n")[:3] == d.certificate.split("\n")[:3]
    assert "deriv" in out.certificate


def test_no_constructor_and_read_only():
    with pytest.raises(TypeError, match="No constructor defined"):
        corvenna.DerivedResult()
    r = corvenna.simplify(ExprPool().symbol("x"))
    with pytest.raises(AttributeError):
        r.value = 1
