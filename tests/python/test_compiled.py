"""Compiled evaluation: compile_expr, CompiledFn, CompileCache and jit_is_available."""

import sys
import threading
import warnings

import pytest

import corvenna
from corvenna import CompileCache, ExprPool, PoolError, compile_expr, eval_expr

FIRST_SENTENCE = ("JIT compilation (LLVM) is not available in this build; compile_expr() is falling back to the "
                  "tree-walking interpreter.")


@pytest.fixture
def xy(pool):
    """The pool with its x and y (the shared fixture gives x and y only)."""
    return pool, pool.symbol("x"), pool.symbol("y")


def compile_quietly(expr, inputs):
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", RuntimeWarning)
        return compile_expr(expr, inputs)


def test_jit_is_not_available_and_compile_warns(xy):
    p, x, _ = xy
    assert corvenna.jit_is_available() is False
    with pytest.warns(RuntimeWarning) as record:
        compile_expr(x, [x])
        compile_expr(x, [x])
    assert len(record) == 2 and str(record[0].message).startswith(FIRST_SENTENCE)
    with warnings.catch_warnings():
        warnings.simplefilter("error", RuntimeWarning)
        with pytest.raises(RuntimeWarning):
            compile_expr(x, [x])


def test_the_warning_names_the_line_that_called_compile_expr(xy):
    p, x, _ = xy
    with pytest.warns(RuntimeWarning) as record:
        compile_expr(x, [x]); line = sys._getframe().f_lineno  # noqa: E702
    assert (record[0].filename, record[0].lineno) == (__file__, line)


def test_calls(xy):
    p, x, y = xy
    f = compile_quietly(x * x + p.integer(1), [x])
    assert f([3.0]) == 10.0 == f(inputs=(3,)) and f.n_inputs == 1 and repr(f) == "<CompiledFn n_inputs=1>"
    with pytest.raises(ValueError) as e:
        f([1.0, 2.0])
    assert str(e.value) == "expected 1 inputs, got 2"
    g = compile_quietly(x * p.integer(100) + y, [x, y])
    assert g.call_batch_raw([1, 2, 3, 10, 20, 30], 2, 3) == [110.0, 220.0, 330.0]
    assert g.call_batch_raw([], 2, 0) == []
    with pytest.raises(ValueError) as e:
        g.call_batch_raw([1, 2, 3, 4, 5], 2, 3)
    assert str(e.value) == "inputs_flat length 5 != n_vars(2) * n_points(3)"
    with pytest.raises(ValueError) as e:
        g.call_batch_raw([1, 2, 3], 3, 1)
    assert str(e.value) == "expected 2 variables, got 3"
    five = compile_quietly(p.integer(5), [])
    assert five([]) == 5.0 and five.call_batch_raw([], 0, 3) == [5.0, 5.0, 5.0]


def test_argument_errors(xy):
    p, x, _ = xy
    with pytest.raises(TypeError, match="argument 'inputs'"):
        compile_quietly(x, (x,))
    with pytest.raises(TypeError, match="argument 'expr'"):
        compile_quietly(1, [x])
    with pytest.raises(PoolError):
        compile_quietly(x, [ExprPool().symbol("x")])
    with pytest.raises(TypeError, match="No constructor defined"):
        corvenna.CompiledFn()


def test_cache(xy):
    p, x, y = xy
    cache = CompileCache()
    assert cache.len == 0 and cache.is_empty and cache.stats() == {"len": 0.0, "compiles": 0.0, "hits": 0.0, "hit_rate": 0.0}
    f = cache.compile(x ** 2, [x])
    g = cache.compile(x ** 2, [x])
    assert f is not g and f([3.0]) == g([3.0]) == 9.0
    assert cache.contains(x ** 2, [x]) and cache.stats() == {"len": 1.0, "compiles": 1.0, "hits": 1.0, "hit_rate": 0.5}
    assert repr(cache) == "<CompileCache len=1 hits=1 compiles=1>"
    cache.compile(x + y, [x, y])
    cache.compile(x + y, [y, x])  # another input order is another key
    assert cache.len == 3
    cache.clear()
    assert cache.len == 0 and cache.is_empty and f([2.0]) == 4.0
    assert cache.stats()["compiles"] == 3.0 and cache.stats()["hits"] == 1.0
    cache.compile(x ** 2, [x])
    assert cache.stats()["compiles"] == 4.0
    with pytest.raises(PoolError):
        cache.contains(x, [ExprPool().symbol("x")])


def test_functions_without_a_double_value_are_refused_as_eval_expr_refuses_them(xy):
    """A compiled δ(x) would answer NaN at every point; compile refuses it, with eval_expr's class."""
    p, x, y = xy
    delta = corvenna.dirac_delta(x)
    cases = [
        (delta, "diracdelta of 1 argument"),
        (x + corvenna.sin(x) * delta, "diracdelta of 1 argument"),
        (p.func("foo", [x]), "foo of 1 argument"),
        (p.func("atan2", [x]), "atan2 of 1 argument"),
    ]
    for e, what in cases:
        with pytest.raises(ValueError):
            eval_expr(e, {x: 3.0, y: 1.0})
        with pytest.raises(ValueError) as refused:
            compile_quietly(e, [x, y])
        assert str(refused.value) == f"unsupported expression node: {what} has no double value"
    cache = CompileCache()
    with pytest.raises(ValueError):
        cache.compile(delta, [x])
    assert cache.len == 0 and cache.stats()["compiles"] == 1.0
    # The step beside it has a value and compiles.
    step = compile_quietly(corvenna.heaviside(x), [x])
    assert [step([v]) for v in (-1.0, 0.0, 3.0)] == [eval_expr(corvenna.heaviside(x), {x: v}) for v in (-1.0, 0.0, 3.0)]


def test_objects_are_bound_to_their_thread(xy):
    p, x, _ = xy
    cache = CompileCache()
    f = cache.compile(x, [x])
    errors = []

    def use():
        for call in (lambda: f([1.0]), lambda: cache.len):
            try:
                call()
            except BaseException as e:  # PanicException derives from BaseException
                errors.append(str(e))

    t = threading.Thread(target=use)
    t.start()
    t.join()
    assert len(errors) == 2
    assert "corvenna::PyCompiledFn is unsendable, but sent to another thread" in errors[0]
    assert "corvenna::PyCompileCache is unsendable, but sent to another thread" in errors[1]
    assert f([2.0]) == 2.0 and cache.len == 1
