"""The generic glue, through the classes and functions of the test module corvenna_testing:
argument matching, list readers, class objects, borrows, thread binding and the entry guard."""

import gc
import sys
import threading
import weakref

import pytest


@pytest.fixture
def unraisable(monkeypatch):
    seen = []
    monkeypatch.setattr(sys, "unraisablehook", lambda u: seen.append(u.exc_value))
    return seen


def in_thread(fn):
    box = []

    def run():
        try:
            box.append(("ok", fn()))
        except BaseException as e:  # PanicException is a BaseException
            box.append(("raised", e))

    t = threading.Thread(target=run)
    t.start()
    t.join()
    return box[0]


# ------------------------------------------------------------------------------------------------
# Functions: text signatures, docstrings and argument matching
# ------------------------------------------------------------------------------------------------


def test_text_signature_and_docstring(hooks):
    assert hooks.bound_args.__text_signature__ == "(a, b=None, *, c=None)"
    assert hooks.bound_args.__doc__ == "Returns the bound parameters."
    assert hooks.diff.__text_signature__ == "(expr, var)"
    assert hooks.diff.__doc__ is None
    assert hooks.no_args.__text_signature__ == "()"
    with pytest.raises(TypeError):
        hooks.no_args(1)


def test_binding_by_position_and_keyword(hooks):
    assert hooks.bound_args(1) == (1, None, None)
    assert hooks.bound_args(1, 2, c=3) == (1, 2, 3)
    assert hooks.bound_args(b=2, a=1) == (1, 2, None)
    assert hooks.limit(1, 2, 3, dir="+") == (1, 2, 3, "+")
    assert hooks.match_pattern(1, 2, wildcards=False) == (1, 2, False)


@pytest.mark.parametrize(
    "call, message",
    [
        (lambda h: h.diff(1), "diff() missing 1 required positional argument: 'var'"),
        (lambda h: h.diff(1, 2, 3), "diff() takes 2 positional arguments but 3 were given"),
        (lambda h: h.limit(1, 2, 3, 4, 5), "limit() takes from 3 to 4 positional arguments but 5 were given"),
        (lambda h: h.nothing(1, 2), "nothing() takes from 0 to 1 positional arguments but 2 were given"),
        (lambda h: h.diff(1, var=1, expr=1), "diff() got multiple values for argument 'expr'"),
        (lambda h: h.diff(1, y=1), "diff() got an unexpected keyword argument 'y'"),
        (lambda h: h.integrate_definite(1),
         "integrate_definite() missing 3 required positional arguments: 'var', 'lower', and 'upper'"),
        (lambda h: h.integrate_definite(1, 2),
         "integrate_definite() missing 2 required positional arguments: 'lower' and 'upper'"),
        (lambda h: h.match_pattern(1, 2, True), "match_pattern() takes 2 positional arguments but 3 were given"),
        (lambda h: h.bound_args(1, 2, 3), "bound_args() takes from 1 to 2 positional arguments but 3 were given"),
        (lambda h: h.take_counter(1, 2), "take_counter() takes 1 positional arguments but 2 were given"),
        (lambda h: h.Counter.make(1, 2), "Counter.make() takes 1 positional arguments but 2 were given"),
        (lambda h: h.Counter(0).bump(by=1, x=2), "Counter.bump() got an unexpected keyword argument 'x'"),
        (lambda h: h.Counter(1, 2), "Counter.__new__() takes from 0 to 1 positional arguments but 2 were given"),
    ],
)
def test_argument_errors(hooks, call, message):
    with pytest.raises(TypeError) as info:
        call(hooks)
    assert str(info.value) == message


def test_wrong_class_argument_names_the_parameter(hooks):
    with pytest.raises(TypeError) as info:
        hooks.take_counter(1)
    assert str(info.value) == "argument 'expr': 'int' object cannot be converted to 'Counter'"
    assert hooks.take_counter(hooks.Counter(4)) == 4


# ------------------------------------------------------------------------------------------------
# List arguments and results
# ------------------------------------------------------------------------------------------------


def test_any_sequence_reads_the_same(hooks):
    for seq in ([1, 2, 3], (1, 2, 3), range(1, 4)):
        assert hooks.read_u64(seq) == [1, 2, 3]
    assert hooks.read_u64([]) == []
    assert hooks.read_rows([]) == []


def test_str_and_non_sequences_are_refused(hooks):
    with pytest.raises(TypeError) as info:
        hooks.read_counters("abc")
    assert str(info.value) == "argument 'polys': Can't extract `str` to `Vec`"
    with pytest.raises(TypeError) as info:
        hooks.read_u64({1, 2})
    assert str(info.value) == "argument 'primes': 'set' object cannot be converted to 'Sequence'"
    with pytest.raises(TypeError) as info:
        hooks.read_rows([[1], "ab"])
    assert str(info.value) == "argument 'rows': Can't extract `str` to `Vec`"


def test_integer_elements(hooks):
    with pytest.raises(OverflowError) as info:
        hooks.read_u64([1, -1])
    assert not str(info.value).startswith("argument")
    assert hooks.read_i64([-5, 2**63 - 1]) == [-5, 2**63 - 1]
    with pytest.raises(OverflowError):
        hooks.read_i64([2**63])
    with pytest.raises(TypeError) as info:
        hooks.read_u64([1, "2"])
    assert str(info.value).startswith("argument 'primes': ")


def test_class_elements(hooks):
    c = hooks.Counter
    assert hooks.read_counters([c(1), c(2)]) == [1, 2]
    with pytest.raises(TypeError) as info:
        hooks.read_counters([c(1), 2])
    assert str(info.value) == "argument 'polys': 'int' object cannot be converted to 'Counter'"
    copies = hooks.copy_counters((c(3),))
    assert copies == [c(3)]


def test_collect_from_list_stops_at_the_first_foreign_element_unwrapped(hooks):
    c = hooks.Counter
    assert hooks.collect_counter_values([c(1), c(5)]) == [1, 5]
    with pytest.raises(TypeError) as info:
        hooks.collect_counter_values([c(1), "x"])
    assert str(info.value) == "'str' object cannot be converted to 'Counter'"


def test_result_builders(hooks):
    assert hooks.floats() == [0.5, -2.0]
    assert hooks.usizes() == [0, 3, 2**64 - 1]
    assert hooks.pair_of(1, "a") == (1, "a")


# ------------------------------------------------------------------------------------------------
# Class objects
# ------------------------------------------------------------------------------------------------


def test_type_objects(hooks):
    assert hooks.Counter.__module__ == "builtins" and hooks.Counter.__qualname__ == "Counter"
    assert hooks.WithAttrs.__module__ == "corvenna_testing"
    assert hooks.Sealed.__doc__ is None
    if sys.version_info >= (3, 10):  # 3.9 drops the signature of heap types made from a spec
        assert hooks.Counter.__text_signature__ == "(start=0)"
        assert hooks.Base.__text_signature__ == "()"
    assert hooks.Counter.__doc__ == "A counter for the glue tests."
    assert hooks.Counter.get.__text_signature__ == "($self)"
    assert hooks.Counter.get.__doc__ == "The current value."
    assert hooks.Counter.make.__text_signature__ == "(n)"


def test_no_constructor_defined(hooks):
    with pytest.raises(TypeError) as info:
        hooks.Sealed()
    assert str(info.value) == "No constructor defined"


def test_members_and_slots(hooks):
    c = hooks.Counter(5)
    assert (c.get(), c.value, repr(c)) == (5, 5, "Counter(5)")
    assert c.bump() == 6 and c.bump(by=4) == 10
    assert hooks.Counter.make(3) == hooks.Counter(3)
    assert hooks.Counter(3) != hooks.Counter(4)
    assert hash(hooks.Counter(3)) == 3
    with pytest.raises(AttributeError):
        c.value = 1  # read-only


def test_instances_take_no_attributes_or_weak_references(hooks):
    c = hooks.Counter()
    with pytest.raises(AttributeError):
        c.extra = 1
    assert not hasattr(c, "__dict__")
    with pytest.raises(TypeError):
        weakref.ref(c)


def test_only_the_subclassable_class_can_be_subclassed(hooks):
    class Sub(hooks.Base):
        pass

    s = Sub()
    assert s.get() == 7 and isinstance(s, hooks.Base)
    s.note = "subclasses get a __dict__"
    del s
    gc.collect()
    with pytest.raises(TypeError):

        class Bad(hooks.Counter):
            pass


def test_class_attributes_are_computed_once(hooks):
    one = hooks.WithAttrs.ONE
    assert one is hooks.WithAttrs.ONE
    assert type(one) is hooks.WithAttrs
    assert (one.value, hooks.WithAttrs.TWO.value) == (1, 2)


# ------------------------------------------------------------------------------------------------
# Borrows
# ------------------------------------------------------------------------------------------------


def test_exclusive_borrow_during_a_shared_one_is_refused(hooks):
    c = hooks.Counter(1)
    with pytest.raises(RuntimeError) as info:
        c.with_shared(lambda: c.bump())
    assert str(info.value) == "Already borrowed"
    assert c.with_shared(lambda: c.get()) == 1  # shared and shared coexist
    assert c.bump() == 2  # every borrow was released


def test_any_borrow_during_an_exclusive_one_is_refused(hooks):
    c = hooks.Counter(1)
    for inner in (lambda: c.get(), lambda: c.value, lambda: repr(c), lambda: hooks.take_counter(c)):
        with pytest.raises(RuntimeError) as info:
            c.with_exclusive(inner)
        assert str(info.value) == "Already mutably borrowed"
    assert c.get() == 1


# ------------------------------------------------------------------------------------------------
# Thread-bound classes
# ------------------------------------------------------------------------------------------------


def test_use_on_another_thread_panics_and_the_object_keeps_working(hooks):
    b = hooks.Bound()
    kind, e = in_thread(lambda: b.ping())
    assert kind == "raised"
    assert type(e) is hooks.PanicException and not isinstance(e, Exception)
    assert "corvenna::PyBound is unsendable, but sent to another thread" in str(e)
    assert b.ping() == 3


def test_release_on_another_thread_is_reported_not_raised(hooks, unraisable):
    holder = [hooks.Bound()]

    def drop():
        holder.pop()  # the last reference goes on this thread

    kind, _ = in_thread(drop)
    assert kind == "ok"
    assert len(unraisable) == 1
    e = unraisable[0]
    assert type(e) is RuntimeError
    assert str(e) == "corvenna::PyBound is unsendable, but is being dropped on another thread"


def test_release_on_the_creating_thread_is_silent(hooks, unraisable):
    b = hooks.Bound()
    del b
    assert unraisable == []


# ------------------------------------------------------------------------------------------------
# The entry guard
# ------------------------------------------------------------------------------------------------


@pytest.mark.parametrize(
    "call, text",
    [
        (lambda h: h.fatal_stop("ExprPool: ExprId out of range"), "ExprPool: ExprId out of range"),
        (lambda h: h.throw_bad_alloc(), "memory allocation failed"),
        (lambda h: h.throw_std_exception("vector::reserve"), "vector::reserve"),
        (lambda h: h.throw_unknown(), "unknown C++ exception"),
    ],
)
def test_cxx_failures_become_panic_exception(hooks, call, text):
    try:
        call(hooks)
    except Exception:  # noqa: B902 - must not catch a panic
        pytest.fail("a panic was caught by `except Exception`")
    except BaseException as e:
        assert type(e) is hooks.PanicException
        assert e.args == (text,)
    else:
        pytest.fail("no exception")
    assert hooks.PanicException.__module__ == "corvenna"
    assert hooks.PanicException.__bases__ == (BaseException,)


def test_pending_python_error_becomes_the_cause_of_a_panic(hooks):
    with pytest.raises(hooks.PanicException) as info:
        hooks.fatal_after_python_error()
    assert isinstance(info.value.__cause__, KeyError)


def test_fatal_stop_in_deallocation_is_unraisable(hooks, unraisable):
    assert hooks.fatal_in_dealloc() is None
    assert len(unraisable) == 1
    assert type(unraisable[0]) is hooks.PanicException
    assert str(unraisable[0]) == "stop during release"
