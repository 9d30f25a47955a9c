"""The e-graph simplifier: EgraphConfig, simplify_egraph and simplify_egraph_with."""

import os
import re

import pytest
from hypothesis import HealthCheck, given, settings
from hypothesis import strategies as st

import corvenna
from corvenna import EgraphConfig

FIELDS = ("shrink_iters", "explore_iters", "const_fold_iters", "node_limit", "iter_limit",
          "include_trig_rules", "include_log_exp_rules", "disjoint_schedule")
DEFAULTS = (5, 3, 3, None, None, True, True, True)


def values(config):
    return tuple(getattr(config, f) for f in FIELDS)


@pytest.mark.parametrize("args, kwargs, changed", [
    ((), {}, {}),
    ((10, 2), {}, {"shrink_iters": 10, "explore_iters": 2}),
    ((), {"node_limit": 50}, {"node_limit": 50}),
    ((1, 2, 3, 4, 5, False, False, False), {}, dict(zip(FIELDS, (1, 2, 3, 4, 5, False, False, False)))),
    ((), {"iter_limit": 2**64 - 1, "node_limit": None}, {"iter_limit": 2**64 - 1}),
])
def test_config_arguments(args, kwargs, changed):
    want = tuple(changed.get(f, d) for f, d in zip(FIELDS, DEFAULTS))
    assert values(EgraphConfig(*args, **kwargs)) == want


@pytest.mark.parametrize("kwargs, error", [
    ({"shrink_iters": -1}, OverflowError),
    ({"explore_iters": 2**64}, OverflowError),
    ({"node_limit": -3}, OverflowError),
    ({"include_trig_rules": 1}, TypeError),
    ({"const_fold_iters": 1.5}, TypeError),
    ({"iter_limit": "7"}, TypeError),
    ({"shrink_iters": -1, "include_trig_rules": 1}, OverflowError),  # checked in signature order
])
def test_config_refuses_bad_values(kwargs, error):
    with pytest.raises(error):
        EgraphConfig(**kwargs)


def test_config_is_read_only_with_default_repr():
    c = EgraphConfig()
    for f in FIELDS:
        with pytest.raises(AttributeError):
            setattr(c, f, getattr(c, f))
    assert re.fullmatch(r"<[\w.]*EgraphConfig object at 0x[0-9a-f]+>", repr(c))
    assert "defaults" in EgraphConfig.__doc__


def steps(r):
    return [(s["rule"], s["before"], s["after"]) for s in r.steps]


def test_simplify_egraph_paths(pool, xy):
    x, y = xy
    zero = pool.integer(0)
    r = corvenna.simplify_egraph(x + zero)
    assert r.value == x and steps(r) == [("egraph_simplify", "(x + 0)", "x")]
    assert corvenna.simplify_egraph(x).steps == []
    pyth = corvenna.sin(x) ** 2 + corvenna.cos(x) ** 2
    for config in (EgraphConfig(), EgraphConfig(disjoint_schedule=False), EgraphConfig(iter_limit=7)):
        assert corvenna.simplify_egraph_with(pyth, config).value == pool.integer(1)
    assert corvenna.simplify_egraph_with(pyth, EgraphConfig(include_trig_rules=False)).value == pyth
    assert corvenna.simplify_egraph(corvenna.exp(corvenna.log(x))).value == x
    limited = corvenna.simplify_egraph_with(x + zero, EgraphConfig(node_limit=0))
    assert limited.value == x + zero and [s["rule"] for s in limited.steps] == ["egraph_node_limit_exceeded"]


def test_default_equals_explicit_default_config(pool, xy):
    x, y = xy
    for e in (x + pool.integer(0), x + x + y, corvenna.sin(x) ** 2 + corvenna.cos(x) ** 2, x):
        a, b = corvenna.simplify_egraph(e), corvenna.simplify_egraph_with(e, EgraphConfig())
        assert a.value == b.value and a.steps == b.steps


def test_non_commutative_input_is_simplify(pool, xy):
    x, _ = xy
    y = pool.symbol("Y", commutative=False)
    e = x * y + pool.integer(0)
    a, b = corvenna.simplify_egraph(e), corvenna.simplify(e)
    assert a.value == b.value and a.steps == b.steps


def test_arguments_are_checked(pool, xy):
    x, _ = xy
    dr = corvenna.simplify(x)
    with pytest.raises(TypeError, match="expr"):
        corvenna.simplify_egraph(dr)
    with pytest.raises(TypeError, match="expr"):
        corvenna.simplify_egraph_with(dr, 5)  # expr before config
    with pytest.raises(TypeError, match="config"):
        corvenna.simplify_egraph_with(x, None)


def test_symbols_keep_their_domain(pool):
    xp = pool.symbol("x", domain="positive")
    xr = pool.symbol("x")
    assert corvenna.simplify_egraph(xp + pool.integer(0)).value == xp
    ratio = xr * xp ** -1
    assert corvenna.simplify_egraph(ratio).value == ratio


@settings(max_examples=60, deadline=None, suppress_health_check=[HealthCheck.function_scoped_fixture])
@given(name=st.text(min_size=0, max_size=12))
def test_any_name_comes_back_and_touches_no_file(tmp_path, monkeypatch, name):
    monkeypatch.chdir(tmp_path)
    pool = corvenna.ExprPool()
    s = pool.symbol(name)
    r = corvenna.simplify_egraph(s + pool.integer(0))
    assert r.value == s
    assert os.listdir(tmp_path) == []
