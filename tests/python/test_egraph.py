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


# --- soundness: where the rewrites hold, and runs whose classes refute them -----------------------

import random  # noqa: E402

import mpmath  # noqa: E402

MP_FUNCS = {"sin": mpmath.sin, "cos": mpmath.cos, "exp": mpmath.exp, "log": mpmath.log,
            "sqrt": mpmath.sqrt}


class Undefined(Exception):
    """The expression has no value at the point (a pole, the log of 0, or too near one)."""


class TooLarge(Exception):
    """A value on the way is too large for 120 digits to show the cancellations after it."""


def mp_value(e, env):
    """The value of `e` at `env` (symbol name -> mpmath number), principal branches throughout;
    the symbol I is the imaginary unit."""
    tag, *rest = e.node()
    if tag == "symbol":
        return mpmath.mpc(0, 1) if rest[0] == "I" else env[rest[0]]
    if tag == "integer":
        return mpmath.mpf(int(rest[0]))
    if tag == "rational":
        return mpmath.mpf(int(rest[0])) / int(rest[1])
    if tag == "add":
        v = mpmath.fsum(mp_value(a, env) for a in rest[0])
    elif tag == "mul":
        v = mpmath.mpf(1)
        for a in rest[0]:
            v *= mp_value(a, env)
    elif tag == "pow":
        b, x = mp_value(rest[0], env), mp_value(rest[1], env)
        if abs(b) < mpmath.mpf(10) ** -20 and mpmath.re(x) < 0:
            raise Undefined
        v = mpmath.power(b, x)
    elif tag == "func" and rest[0] in MP_FUNCS and len(rest[1]) == 1:
        a = mp_value(rest[1][0], env)
        if rest[0] == "log" and abs(a) < mpmath.mpf(10) ** -20:
            raise Undefined
        v = MP_FUNCS[rest[0]](a)
    else:
        raise AssertionError(f"no value for {tag} in {e}")
    if abs(v) > mpmath.mpf(10) ** 40:
        raise TooLarge
    return v


def random_point(rng):
    """Real x, y; positive p; complex z whose imaginary part may pass pi, where log(exp(z)) != z."""
    mp = lambda lo, hi: mpmath.mpf(rng.uniform(lo, hi))  # noqa: E731
    return {"x": mp(-3, 3), "y": mp(-3, 3), "n": mpmath.mpf(rng.randint(-4, 4)), "p": mp(0.1, 4),
            "z": mpmath.mpc(mp(-2, 2), rng.choice((-1, 1)) * mp(3.5, 8))}


@mpmath.workdps(120)
def assert_same_value(e, r, points):
    """r equals e at every point where e is defined; returns how many points were compared."""
    compared = 0
    tol = mpmath.mpf(10) ** -40
    for env in points:
        try:
            want = mp_value(e, env)
            got = mp_value(r, env)  # Undefined here, where e has a value, fails the test
        except TooLarge:
            continue
        except Undefined:
            if mp_value_or_none(e, env) is not None:
                raise
            continue
        assert abs(got - want) <= tol * (1 + abs(want)), (str(e), str(r), env)
        compared += 1
    return compared


def mp_value_or_none(e, env):
    try:
        return mp_value(e, env)
    except (Undefined, TooLarge):
        return None


@pytest.fixture
def syms(pool):
    return {"x": pool.symbol("x"), "y": pool.symbol("y"), "n": pool.symbol("n", domain="integer"),
            "p": pool.symbol("p", domain="positive"), "z": pool.symbol("z", domain="complex"),
            "I": pool.symbol("I", domain="complex")}


def sqrt_m1(pool):
    return corvenna.sqrt(pool.integer(-1))


# log(exp(w)) = w exactly when -pi < Im w <= pi. The non-real arguments are planted with an
# imaginary part beyond pi at every point, so the inverse rewrite would answer a wrong value.
NON_REAL = {
    "7*sqrt(-1)": lambda p, s: 7 * sqrt_m1(p),
    "-5*sqrt(-1)": lambda p, s: -5 * sqrt_m1(p),
    "4*I": lambda p, s: 4 * s["I"],
    "z": lambda p, s: s["z"],
    "x + 6*sqrt(-1)": lambda p, s: s["x"] + 6 * sqrt_m1(p),
    "(p + 4)*I": lambda p, s: (s["p"] + 4) * s["I"],
    "2*sqrt(-16)": lambda p, s: 2 * corvenna.sqrt(p.integer(-16)),
    "5*exp(4*I)": lambda p, s: 5 * corvenna.exp(4 * s["I"]),
    "z*y**2 + 9*I": lambda p, s: s["z"] * s["y"] ** 2 + 9 * s["I"],
}
REAL = {
    "x": lambda p, s: s["x"],
    "n": lambda p, s: s["n"],
    "p": lambda p, s: s["p"],
    "-5": lambda p, s: p.integer(-5),
    "x*y + 3": lambda p, s: s["x"] * s["y"] + 3,
    "sin(x) + cos(y)": lambda p, s: corvenna.sin(s["x"]) + corvenna.cos(s["y"]),
    "2*exp(x)": lambda p, s: 2 * corvenna.exp(s["x"]),
    "x**2 - 5": lambda p, s: s["x"] ** 2 - 5,
    "x**-1": lambda p, s: s["x"] ** -1,
    "log(p)": lambda p, s: corvenna.log(s["p"]),
    "sqrt(p) + 1": lambda p, s: corvenna.sqrt(s["p"]) + 1,
    "p**x": lambda p, s: s["p"] ** s["x"],
    "exp(log(p))*y": lambda p, s: corvenna.exp(corvenna.log(s["p"])) * s["y"],
    "x + 0*sqrt(-1)": lambda p, s: s["x"] + p.mul([sqrt_m1(p), p.integer(0)]),  # real once 0 is
}
CONFIGS = {"default": EgraphConfig(), "combined": EgraphConfig(disjoint_schedule=False),
           "iter_limit": EgraphConfig(iter_limit=2)}


@pytest.mark.parametrize("config", CONFIGS.values(), ids=CONFIGS.keys())
def test_log_exp_inverse_only_for_real_arguments(pool, syms, config):
    rng = random.Random(77)
    points = [random_point(rng) for _ in range(4)]
    for real, table in ((False, NON_REAL), (True, REAL)):
        for name, make in table.items():
            w = make(pool, syms)
            for e in (corvenna.log(corvenna.exp(w)), 3 * corvenna.log(corvenna.exp(w)) + syms["y"]):
                r = corvenna.simplify_egraph_with(e, config).value
                assert assert_same_value(e, r, points) == len(points), name
                if real:  # the rewrite still applies where it holds
                    assert "log(exp(" not in str(r), (name, str(r))


@mpmath.workdps(50)
def test_issue_inputs(pool, syms):
    x = syms["x"]
    i7 = 7 * sqrt_m1(pool)
    r = corvenna.simplify_egraph(corvenna.log(corvenna.exp(i7))).value
    assert mpmath.almosteq(mp_value(r, {}), mpmath.mpc(0, 7 - 2 * mpmath.pi), 1e-40)
    v = corvenna.log(corvenna.exp(i7)) - i7  # -2*pi*i, not 0
    e = x + (x * v) * (x * v) ** -1
    r = corvenna.simplify_egraph(e).value
    for t in (-2, 0.5, 3):
        assert mpmath.almosteq(mp_value(r, {"x": mpmath.mpf(t)}), t + 1, 1e-40), str(r)


# Inputs holding 0^-1 or log 0 once the rewrites see the zero: x * x^-1 -> 1 and 0 * x -> 0 then
# put 0 and 1 in one class, and congruence makes any term equal to any constant. Such an input
# has no value, and comes back unchanged.
UNDEFINED = {
    "x + (x*0)*(x*0)**-1": lambda p, s: s["x"] + p.mul([s["x"], p.integer(0)]) *
    p.mul([s["x"], p.integer(0)]) ** -1,
    "x + ((x+1)*0)*((x+1)*0)**-1": lambda p, s: s["x"] + p.mul([s["x"] + 1, p.integer(0)]) *
    p.mul([s["x"] + 1, p.integer(0)]) ** -1,
    "y + 0**-1": lambda p, s: s["y"] + p.integer(0) ** -1,
    "0 * 0**-1 + 5": lambda p, s: p.mul([p.integer(0), p.integer(0) ** -1]) + 5,
    "t*t**-1 + x, t = sin^2 + cos^2 - 1":
        lambda p, s: (lambda t: t * t ** -1 + s["x"])(
            corvenna.sin(s["x"]) ** 2 + corvenna.cos(s["x"]) ** 2 - 1),
    "x + 0*log(x*0)": lambda p, s: s["x"] + p.mul([p.integer(0),
                                                   corvenna.log(p.mul([s["x"], p.integer(0)]))]),
}


@pytest.mark.parametrize("config", CONFIGS.values(), ids=CONFIGS.keys())
@pytest.mark.parametrize("name", UNDEFINED)
def test_refuted_runs_answer_the_input(pool, syms, config, name):
    e = UNDEFINED[name](pool, syms)
    r = corvenna.simplify_egraph_with(e, config)
    assert r.value == e and r.steps == [], str(r.value)


def random_expr(rng, pool, s, depth):
    leaves = (s["x"], s["y"], s["p"], s["z"], s["I"], s["n"])
    if depth <= 0 or rng.random() < 0.2:
        k = rng.randrange(9)
        return leaves[k] if k < len(leaves) else pool.integer(rng.randint(-3, 3))
    sub = lambda: random_expr(rng, pool, s, depth - 1)  # noqa: E731
    k = rng.randrange(12)
    if k < 2:
        return sub() + sub()
    if k < 4:
        return sub() * sub()
    if k == 4:
        return sub() ** rng.choice((-1, 0, 1, 2, 3))
    if k == 5:
        a = sub()
        return a * a ** -1 + sub()
    if k == 6:
        a = sub()
        return corvenna.sin(a) ** 2 + corvenna.cos(a) ** 2
    if k == 7:
        return corvenna.log(corvenna.exp(sub()))
    if k == 8:
        return corvenna.exp(corvenna.log(sub()))
    if k == 9:
        return rng.randint(1, 9) * sqrt_m1(pool) + sub()
    return (corvenna.sin, corvenna.cos, corvenna.exp, corvenna.sqrt)[rng.randrange(4)](sub())


def test_random_inputs_keep_their_value(pool, syms):
    """Generated inputs over real, positive, integer and complex symbols and the imaginary unit:
    wherever the input has a value the answer has the same (the answer may be the input)."""
    rng = random.Random(2024)
    compared = 0
    for _ in range(250):
        e = random_expr(rng, pool, syms, 4)
        points = [random_point(rng) for _ in range(3)]
        for config in (EgraphConfig(), EgraphConfig(disjoint_schedule=False)):
            r = corvenna.simplify_egraph_with(e, config).value
            compared += assert_same_value(e, r, points)
    assert compared > 600
