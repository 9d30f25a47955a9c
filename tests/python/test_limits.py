"""Limits of work and limits of functions.

Nothing the module accepts ends the interpreter: oversized work is refused or raises, and the
next call works. The memory cases run in a child interpreter under a 4 GB address-space limit.

Every answer of `limit` is a value: it agrees with high-precision evaluation approaching the
point from each side it claims, and holds no division by zero, no undefined value, no ∞ inside
an expression and no Float the input did not hold; or the limit is refused."""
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
    ("str(cv.ExprPool().float(0.1, 2**31 - 257))", {"ValueError"}),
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


# ---- limits: values against high-precision evaluation -----------------------------------------

import mpmath  # noqa: E402
from hypothesis import HealthCheck, given, settings, strategies as st  # noqa: E402

def bounded(fn):
    """fn, refusing arguments so large that the value would not fit in memory (exp(exp(10^16)))."""
    def call(t):
        if abs(t) > 10 ** 7:
            raise OverflowError("argument too large for the numerics")
        return fn(t)
    return call


def mp_tanh(t):
    return mpmath.sign(t) if mpmath.im(t) == 0 and abs(t) > 10 ** 4 else mpmath.tanh(t)


MP_FUNCS = {
    "sin": mpmath.sin, "cos": mpmath.cos, "tan": mpmath.tan, "cot": mpmath.cot, "sec": mpmath.sec,
    "csc": mpmath.csc, "exp": bounded(mpmath.exp), "log": mpmath.log, "sqrt": mpmath.sqrt,
    "erf": mpmath.erf, "erfc": mpmath.erfc, "tanh": mp_tanh, "sinh": bounded(mpmath.sinh),
    "cosh": bounded(mpmath.cosh), "abs": abs, "atan": mpmath.atan, "asin": mpmath.asin,
    "acos": mpmath.acos, "gamma": mpmath.gamma, "atan2": mpmath.atan2,
    "sign": mpmath.sign, "heaviside": lambda t: mpmath.mpf(1) if t > 0 else mpmath.mpf(0),
}


def mp_value(e, env=None):
    """The value of a corvenna expression in mpmath (principal branches), every node evaluated."""
    node = e.node()
    tag = node[0]
    if tag == "symbol":
        name = node[1]
        if name == "pi":
            return mpmath.pi
        if name == "I":
            return mpmath.j
        if name == "∞":
            return mpmath.inf
        return env[name]
    if tag == "integer":
        return mpmath.mpf(int(node[1]))
    if tag == "rational":
        return mpmath.mpf(int(node[1])) / int(node[2])
    if tag == "float":
        return mpmath.mpf(node[1])
    if tag == "add":
        return mpmath.fsum(mp_value(a, env) for a in node[1])
    if tag == "mul":
        out = mpmath.mpf(1)
        for a in node[1]:
            out *= mp_value(a, env)
        return out
    if tag == "pow":
        base, exp = mp_value(node[1], env), mp_value(node[2], env)
        if base == 0 and mpmath.re(exp) < 0:
            raise ZeroDivisionError(str(e))
        return mpmath.power(base, exp)
    if tag == "func":
        return MP_FUNCS[node[1]](*[mp_value(a, env) for a in node[2]])
    raise AssertionError(f"unexpected node {node}")


def walk(e):
    yield e
    node = e.node()
    if node[0] in ("add", "mul"):
        for a in node[1]:
            yield from walk(a)
    elif node[0] == "pow":
        yield from walk(node[1])
        yield from walk(node[2])
    elif node[0] == "func":
        for a in node[2]:
            yield from walk(a)


def holds_float(e):
    return any(n.node()[0] == "float" for n in walk(e))


def assert_clean(pool, answer, given_expr):
    """No division by zero, 0·∞, ∞ − ∞, undefined value or new Float in a limit's answer."""
    inf = pool.pos_infinity()
    if answer in (inf, -1 * inf):
        return
    assert "∞" not in str(answer), str(answer)
    assert not holds_float(answer) or holds_float(given_expr), str(answer)
    with mpmath.workdps(50):
        for sub in walk(answer):
            try:
                v = mp_value(sub)  # raises on a zero divisor
            except OverflowError:
                continue  # exp(exp(exp(3))) is a value, past what the numerics hold
            assert mpmath.isfinite(v), (str(answer), str(sub))


def limit_or_refusal(e, x, point, direction):
    try:
        return cv.limit(e, x, point, direction)
    except cv.LimitError:
        return None


def approach(fn, point, side):
    """Values of fn approaching the point (a number, or ±inf) from one side, at 80 digits."""
    with mpmath.workdps(80):
        if point == mpmath.inf or point == -mpmath.inf:
            s = 1 if point > 0 else -1
            xs = [s * mpmath.mpf(10) ** k for k in (4, 8, 16, 32)]
        else:
            xs = [point + side * mpmath.mpf(10) ** -k for k in (12, 24, 36, 48)]
        out = []
        for t in xs:
            try:
                out.append(mpmath.mpc(fn(t)))
            except (ZeroDivisionError, ValueError, OverflowError, MemoryError,
                    mpmath.libmp.NoConvergence):
                return None
        return out


def settled(vals):
    """The value the numerics settle on, 'inf'/'-inf' for a steady divergence, else None."""
    if vals is None or not all(mpmath.isfinite(v) for v in vals):
        return None
    a, b, c = vals[-3:]
    if abs(c - b) <= mpmath.mpf(10) ** -10 * (1 + abs(c)) and abs(b - a) <= mpmath.mpf(10) ** -5 * (1 + abs(c)):
        return c
    if (abs(mpmath.im(c)) < 1e-20 and abs(c) > 1e10 and abs(c) > 10 * abs(b) > 100 * abs(a)
            and mpmath.sign(mpmath.re(a)) == mpmath.sign(mpmath.re(b)) == mpmath.sign(mpmath.re(c))):
        return "inf" if mpmath.re(c) > 0 else "-inf"
    return None


def check_side(pool, answer, fn, point, side):
    """The answer agrees with the numerics from one side wherever they settle."""
    truth = settled(approach(fn, point, side))
    if truth is None:
        return
    inf = pool.pos_infinity()
    if answer == inf or answer == -1 * inf:
        assert truth == ("inf" if answer == inf else "-inf"), (str(answer), truth)
        return
    assert not isinstance(truth, str), (str(answer), truth)
    with mpmath.workdps(50):
        got = mp_value(answer)
    assert abs(got - truth) <= 1e-8 * (1 + abs(truth)), (str(answer), got, truth)


def mp_point(pool, point):
    inf = pool.pos_infinity()
    if point == inf:
        return mpmath.inf
    if point == -1 * inf:
        return -mpmath.inf
    return mp_value(point)


def check_limit(pool, e, x, point, direction):
    """limit(e) is refused, or clean and right from each side it claims."""
    answer = limit_or_refusal(e, x, point, direction)
    if answer is None:
        return None
    assert_clean(pool, answer, e)
    fn = lambda t: mp_value(e, {"x": t})  # noqa: E731
    p = mp_point(pool, point)
    sides = {"+": [1], "-": [-1], None: [1, -1]}[direction]
    if mpmath.isinf(p):
        sides = [1]
    for side in sides:
        check_side(pool, answer, fn, p, side)
    return answer


@pytest.fixture
def lim_env(pool):
    x = pool.symbol("x", "real")
    pi = pool.symbol("pi", "real")
    return pool, x, pi


def issue_cases(pool, x, pi):
    """(expression, point, direction, true value or None where the limit does not exist, whether
    an honest refusal is accepted)."""
    z, one, inf = pool.integer(0), pool.integer(1), pool.pos_infinity()
    half = pool.rational(1, 2)
    third = pool.rational(1, 3)
    i = pool.symbol("I", "complex")
    r = lambda n, d=1: pool.rational(n, d)  # noqa: E731
    cases = [
        # Hidden 0/0 that the simplifier used to cancel.
        (cv.erf(2 * x) / cv.erf(x), z, "+", 2, False),
        (cv.tanh(2 * x) / cv.tanh(x), z, None, 2, False),
        (x / cv.abs(x), z, "+", 1, False),
        (x / cv.abs(x), z, "-", -1, False),
        (x / cv.abs(x), z, None, None, False),
        (x / cv.sqrt(x ** 2), z, "-", -1, False),
        (cv.sin(x) / cv.sqrt(1 - cv.cos(x)), z, "+", mpmath.sqrt(2), True),
        (cv.sin(x) / cv.sqrt(1 - cv.cos(x)), z, "-", -mpmath.sqrt(2), True),
        ((x - 8) / (x ** third - 2), pool.integer(8), None, 12, False),
        ((cv.sqrt(x) - 8) / (x ** third - 4), pool.integer(64), None, 3, False),
        (x / (1 - cv.sqrt(1 - x) * cv.cos(one) ** 2 - cv.sqrt(1 + x) * cv.sin(one) ** 2), z, None,
         2 / mpmath.cos(2), False),
        (cv.sin(cv.sqrt(x)) / cv.sqrt(cv.sin(x)), z, "+", 1, True),
        # Values at a pole.
        (1 / cv.sin(x), pi, "+", "-inf", False),
        (1 / cv.sin(x), pi, "-", "inf", False),
        (1 / cv.sin(x), pi, None, None, False),
        (cv.tan(x), pi * half, "+", "-inf", False),
        (cv.tan(x), pi * half, "-", "inf", False),
        (1 / cv.cos(x), pi * half, "+", "-inf", False),
        (pool.func("cot", [x]), z, "+", "inf", False),
        (pool.func("sec", [x]), pi * half, "-", "inf", False),
        (3 * pool.func("sec", [x * third - 4 * pi * x]), pi * half / (third - 4 * pi), "+",
         "-inf", True),
        (cv.atan2(z, x), z, "+", 0, False),
        (cv.atan2(z, x), z, "-", mpmath.pi, False),
        (1 / (1 - cv.gamma(x + 1)), z, "+", "-inf", True),
        # Jumps and cuts, from their side.
        (cv.heaviside(x), z, "+", 1, False),
        (cv.heaviside(x), z, "-", 0, False),
        (cv.heaviside(x), z, None, None, False),
        (cv.atan2(x, pool.integer(-1)), z, "-", -mpmath.pi, False),
        (cv.atan2(x, pool.integer(-1)), z, "+", mpmath.pi, False),
        (cv.log(i * x - 2), z, "+", mpmath.log(2) + mpmath.pi * 1j, False),
        (cv.log(i * x - 2), z, "-", mpmath.log(2) - mpmath.pi * 1j, False),
        (cv.log(i * x - 2), z, None, None, False),
        (cv.sqrt(i * x - 1), z, "-", -1j, False),
        (cv.sqrt(i * x - 1), z, "+", 1j, False),
        (cv.sqrt(i * x - 1), z, None, None, False),
        (cv.asin(2 + i * x), z, "+", mpmath.asin(mpmath.mpc(2, 1e-40)), True),
        (cv.atan(x + 2 * i), z, "-", mpmath.atan(mpmath.mpc(-1e-40, 2)), True),
        ((i * x - 1) ** third, z, "+", mpmath.exp(1j * mpmath.pi / 3), False),
        ((i * x - 1) ** third, z, "-", mpmath.exp(-1j * mpmath.pi / 3), False),
        (cv.log(1 + i * x), z, None, 0, False),
        # Growth at +∞.
        (cv.gamma(x) * cv.exp(-x), inf, None, "inf", True),
        (cv.exp(-x) * cv.log(cv.gamma(cv.gamma(x))), inf, None, "inf", True),
        ((1 + 1 / x) ** (x ** 2) * cv.exp(-x), inf, None, mpmath.exp(-0.5), False),
        (cv.cosh(x) / cv.exp(x), inf, None, 0.5, False),
        (cv.sinh(x) ** 2 / cv.exp(2 * x), inf, None, 0.25, False),
        (cv.tanh(x), inf, None, 1, False),
        # An infinite exponent is a limit.
        ((x + 1) ** inf, z, "-", 0, False),
        ((x + 1) ** inf, z, "+", "inf", False),
        ((x + 1) ** inf, z, None, None, False),
        # Refusals the signs now decide.
        (cv.exp(x) / x, inf, None, "inf", False),
        (cv.exp(x) * x ** -5, inf, None, "inf", False),
        (cv.exp(x) / (1 + x ** 2), inf, None, "inf", False),
        (-cv.exp(x) / (1 + x ** 2), inf, None, "-inf", False),
        (x ** 3, -1 * inf, None, "-inf", False),
        (x ** 5, -1 * inf, None, "-inf", False),
        (x ** 4, -1 * inf, None, "inf", False),
        (cv.sqrt(x), z, "+", 0, False),
    ]
    return cases


def test_issue_inputs_are_right_or_honestly_refused(lim_env):
    pool, x, pi = lim_env
    inf = pool.pos_infinity()
    for e, point, direction, truth, may_refuse in issue_cases(pool, x, pi):
        label = f"{e} at {point} {direction}"
        try:
            answer = cv.limit(e, x, point, direction)
        except cv.LimitError as err:
            # A limit that does not exist is refused; so may be the hard cases.
            assert truth is None or may_refuse, (label, str(err))
            continue
        assert truth is not None, (label, str(answer))
        assert_clean(pool, answer, e)
        if truth == "inf" or truth == "-inf":
            assert answer == (inf if truth == "inf" else -1 * inf), (label, str(answer))
            continue
        with mpmath.workdps(50):
            got = mp_value(answer)
        assert abs(got - truth) <= 1e-12 * (1 + abs(truth)), (label, str(answer), got)


def test_a_limit_that_does_not_exist_is_refused_as_two_sided(lim_env):
    pool, x, pi = lim_env
    z = pool.integer(0)
    for e in (x / cv.abs(x), cv.heaviside(x), cv.sign(x), 1 / cv.sin(x - pi), (x + 1) ** pool.pos_infinity()):
        point = pi if "pi" in str(e) else z
        with pytest.raises(cv.LimitError, match="two-sided limit undefined"):
            cv.limit(e, x, point, None)


# Random limits: rational functions and compositions with exp, log, sin, erf, tanh, sqrt and abs,
# at finite points and at ±∞, from each side.
UNARY = ["exp", "log", "sin", "erf", "tanh", "sqrt", "abs"]


def build(pool, x, tree):
    kind = tree[0]
    if kind == "x":
        return x
    if kind == "n":
        return pool.rational(*tree[1]) if tree[1][1] != 1 else pool.integer(tree[1][0])
    if kind in UNARY:
        return getattr(cv, kind)(build(pool, x, tree[1]))
    a, b = build(pool, x, tree[1]), build(pool, x, tree[2])
    return {"+": a + b, "-": a - b, "*": a * b, "/": a / b}[kind]


leaves = st.one_of(
    st.just(("x",)),
    st.tuples(st.just("n"), st.tuples(st.integers(-3, 3), st.sampled_from([1, 1, 2]))),
)
trees = st.recursive(
    leaves,
    lambda kids: st.one_of(
        st.tuples(st.sampled_from(UNARY), kids),
        st.tuples(st.sampled_from(["+", "-", "*", "/"]), kids, kids),
    ),
    max_leaves=6,
)
points = st.sampled_from(["0", "1", "-1", "1/2", "2", "inf", "-inf"])
directions = st.sampled_from(["+", "-", None])


def point_of(pool, text):
    inf = pool.pos_infinity()
    return {"inf": inf, "-inf": -1 * inf, "1/2": pool.rational(1, 2)}.get(text) or pool.integer(int(text))


# A fixed draw, so that every run checks the same cases.
@settings(max_examples=250, deadline=None, derandomize=True, suppress_health_check=[HealthCheck.too_slow])
@given(trees, points, directions)
def test_random_limits_agree_with_the_numerics(tree, point, direction):
    pool = cv.ExprPool()
    x = pool.symbol("x", "real")
    e = build(pool, x, tree)
    if x not in walk(e):  # "exp" holds an x too
        return
    if point in ("inf", "-inf"):
        direction = None
    check_limit(pool, e, x, point_of(pool, point), direction)


@pytest.mark.parametrize("text, point, direction", [
    ("sin(x)/x", "0", None), ("(exp(x) - 1)/x", "0", None), ("x*log(x)", "0", "+"),
    ("(1 - cos(x))/x**2", "0", None), ("abs(x)/x", "0", "-"),
    ("tanh(x)/x", "0", None), ("sqrt(x**2 + x) - x", "inf", None), ("x*exp(-x)", "inf", None),
    ("log(x)/x", "inf", None), ("exp(x)/x**10", "inf", None), ("x**3/(1 - x**2)", "1", "+"),
    ("exp(1/x)", "0", "-"), ("exp(1/x)", "0", "+"), ("log(abs(x))", "0", None),
    ("(x**2 - 1)/(x - 1)", "1", None), ("sin(x)/(x - 1)", "1", "-"), ("tanh(1/x)", "0", "-"),
    # A root in the denominator: the side on which it is real decides the sign of the pole.
    ("-2/sqrt(x)", "0", "+"), ("1/sqrt(x**3 + x)", "0", "+"), ("1/sqrt(-x)", "0", "-"),
    ("1/sqrt(x)**3", "0", "+"),
    # x·(x - 1/x) is 0·∞ at 0, not a zero for L'Hôpital: it is x² - 1.
    ("(x/x)/(exp(x) + 1/x)", "0", None), ("(x/x)/(x - 1/x)", "0", "+"), ("(x/x)*(x - 1/x)", "0", "+"),
])
def test_named_limits_agree_with_the_numerics(pool, text, point, direction):
    x = pool.symbol("x", "real")
    env = {"x": x, "sin": cv.sin, "cos": cv.cos, "exp": cv.exp, "log": cv.log, "erf": cv.erf,
           "abs": cv.abs, "tanh": cv.tanh, "sqrt": cv.sqrt}
    e = eval(text, {"__builtins__": {}}, env)
    answer = check_limit(pool, e, x, point_of(pool, point), direction)
    assert answer is not None, text


@pytest.mark.parametrize("domain", ["complex", "integer", "nonneg", "nonzero"])
def test_a_symbol_named_infinity_is_a_finite_point(pool, domain):
    """A "∞" outside the Real domain is an ordinary symbol: a finite point and a value."""
    x = pool.symbol("x", "real")
    s = pool.symbol("∞", domain)
    assert s != pool.pos_infinity()
    cases = [
        (1 / x, s, lambda v: 1 / v),
        (x + 1, s, lambda v: v + 1),
        (s * x, pool.integer(2), lambda v: 2 * v),
        (s + cv.exp(-x), pool.pos_infinity(), lambda v: v),
    ]
    for e, point, want in cases:
        answer = cv.limit(e, x, point)
        assert answer not in (pool.pos_infinity(), -1 * pool.pos_infinity()), (str(e), str(answer))
        for v in (2.5, -3.0, 0.75):
            got = cv.eval_expr(answer, {s: v})
            assert abs(got - want(v)) <= 1e-12 * (1 + abs(want(v))), (str(e), str(answer), v, got)


def test_an_answer_with_a_float_the_input_did_not_hold_is_refused(pool):
    # erf(x)/x at 0 goes through the derivative of erf; whatever its constant, the limit is
    # 2/sqrt(pi) exactly or refused, never a Float.
    x = pool.symbol("x", "real")
    answer = check_limit(pool, cv.erf(x) / x, x, pool.integer(0), None)
    assert answer is None or not holds_float(answer)


# ---- limits at +∞ across nested comparability classes ------------------------------------------
# exp(1 − exp(−x))·tanh(√x) needs e^x and e^√x at once, and the cancellations inside
# (1 − tanh √x)·exp(2√x) or (exp(1 − exp(−x)) − e)·exp(x) lose thousands of digits at the x where
# the slow parts have settled. The numerics are interval enclosures whose precision is raised by
# the digits the first enclosure lost, so a value is accepted only where it is actually known.

IV = mpmath.iv


def iv_monotone(fn, increasing=True):
    """An enclosure of a monotone fn on an interval: its point values at the ends (good to a few
    units in the last place), widened by more than that."""
    def call(z):
        with mpmath.workprec(IV.prec + 20):
            lo, hi = fn(mpmath.mpf(z.a)), fn(mpmath.mpf(z.b))
        if not increasing:
            lo, hi = hi, lo
        slack = lambda v: abs(v) * mpmath.mpf(2) ** (8 - IV.prec) + mpmath.mpf(2) ** (-4 * IV.prec)  # noqa: E731
        return IV.mpf([lo - slack(lo), hi + slack(hi)])
    return call


def iv_erf(z):
    # Where e^(−s²) is below the working precision, 1 − 2^−prec ≤ erf(s) ≤ 1 (mpmath's own
    # evaluation is slow there).
    lo, hi = mpmath.mpf(z.a), mpmath.mpf(z.b)
    if lo > 0 and lo ** 2 > IV.prec + 20:
        return IV.mpf([1 - mpmath.mpf(2) ** -IV.prec, 1])
    if hi < 0 and hi ** 2 > IV.prec + 20:
        return IV.mpf([-1, -1 + mpmath.mpf(2) ** -IV.prec])
    return iv_monotone(mpmath.erf)(z)


IV_FUNCS = {
    "exp": IV.exp, "log": IV.log, "sqrt": IV.sqrt, "atan": iv_monotone(mpmath.atan), "erf": iv_erf,
    "tanh": lambda s: 1 - 2 / (IV.exp(2 * s) + 1),
}


def iv_value(e, t):
    """An interval holding the value of e at x = t."""
    node = e.node()
    tag = node[0]
    if tag == "symbol":
        return {"pi": IV.pi, "x": t}[node[1]]
    if tag == "integer":
        return IV.mpf(int(node[1]))
    if tag == "rational":
        return IV.mpf(int(node[1])) / int(node[2])
    if tag in ("add", "mul"):
        out = IV.mpf(0 if tag == "add" else 1)
        for a in node[1]:
            out = out + iv_value(a, t) if tag == "add" else out * iv_value(a, t)
        return out
    if tag == "pow":
        base = iv_value(node[1], t)
        if node[2].node()[0] == "integer":
            return base ** int(node[2].node()[1])
        return IV.exp(iv_value(node[2], t) * IV.log(base))
    if tag == "func":
        return IV_FUNCS[node[1]](*[iv_value(a, t) for a in node[2]])
    raise AssertionError(f"unexpected node {node}")


def known_value(e, t, max_dps=12000):
    """The value of e at x = t to 30 digits, or None where even max_dps leaves it unknown."""
    dps = 50
    for _ in range(3):
        old, IV.dps = IV.dps, dps
        try:
            v = iv_value(e, IV.mpf(t))
            mid, width = mpmath.mpf(v.mid), mpmath.mpf(v.delta)
        except (ZeroDivisionError, ValueError, OverflowError):
            return None
        finally:
            IV.dps = old
        if not (mpmath.isfinite(mid) and mpmath.isfinite(width)):
            return None
        if width <= mpmath.mpf(10) ** -30 * (1 + abs(mid)):
            return mid
        # About dps + log10(width) digits went in cancellation: take them back, and 40 more.
        dps += max(0, dps + int(mpmath.log10(width))) + 40
        if dps > max_dps:
            return None
    return None


def settled_at_infinity(e):
    """(value, spread) that e settles on as x → +∞, ('inf' | '-inf', 0), or None."""
    points = [mpmath.mpf(10) ** k for k in (2, 3, 4, 6, 8, 12, 16, 24, 32)]
    vals = [v for v in (known_value(e, t) for t in points) if v is not None]
    if len(vals) < 3:
        return None
    a, b, c = vals[-3:]
    if abs(c - b) <= 1e-7 * (1 + abs(c)) and abs(c - b) <= abs(b - a) + mpmath.mpf(10) ** -25:
        return c, abs(c - b)
    if abs(c) > 1e10 and abs(c) > 10 * abs(b) > 100 * abs(a) and mpmath.sign(a) == mpmath.sign(b) == mpmath.sign(c):
        return ("inf" if c > 0 else "-inf"), 0
    return None


# (expression, why a refusal is acceptable, or None where an answer is due).
NOT_MODELLED = "erf/atan of an argument tending to ∞ is growth the expansion in ω does not model"
NESTED_CLASSES = [
    ("exp(1 - exp(-x))*tanh(sqrt(x))", None),
    ("exp(tanh(x))*tanh(sqrt(x))", None),
    ("exp(1 - exp(-x))*x/(x + 1)", None),
    ("exp(2 - exp(-x))/(1 + exp(-sqrt(x)))", None),
    ("(2 + exp(-x))*tanh(sqrt(x))", None),
    ("exp(1 + exp(-x))/tanh(sqrt(x))", None),
    ("exp(1 - exp(-x))*tanh(cbrt(x))", None),
    ("exp(1 - exp(-x))*tanh(log(x))", None),
    ("exp(1 - exp(-x) + exp(-2*x))*tanh(sqrt(x))**2", None),
    ("exp(exp(-x))*exp(1 - exp(-sqrt(x)))*tanh(cbrt(x))", None),
    ("exp(1 - exp(-x))*tanh(sqrt(x))*tanh(cbrt(x))/(1 + exp(-cbrt(x)))", None),
    ("exp(3*exp(-x) - 1)*(1 + tanh(sqrt(x)))", None),
    ("exp(1 - exp(-x))**2/(1 + exp(-sqrt(x)))**2", None),
    ("exp(1/(1 + exp(-x)))*tanh(sqrt(x) + exp(-x))", None),
    ("exp(tanh(x))*tanh(tanh(sqrt(x)))", None),
    ("exp(1 - exp(-x))*(tanh(sqrt(x)) + tanh(cbrt(x)))", None),
    ("exp(1 - exp(-x))*tanh(x**(2/3))", None),
    ("exp(1 - exp(-x**2))*tanh(sqrt(x))", None),
    ("exp(1 - exp(-x))*exp(sqrt(x))/exp(sqrt(x + 1))", None),
    ("exp(1 - exp(-x))*(1 + 1/x)**x", None),
    ("exp(1 - exp(-x))*x*(exp(1/x) - 1)", None),
    # The quotients of a lower class that cancel to a finite value or vanish.
    ("exp(1 - exp(-x))*(1 - tanh(sqrt(x)))*exp(2*sqrt(x))", None),
    ("exp(1 - exp(-x))*(tanh(sqrt(x)) - 1)/exp(-2*sqrt(x))", None),
    ("exp(1 - exp(-x))*(1 - tanh(sqrt(x)))*exp(sqrt(x))", None),
    ("exp(1 - exp(-x))*sqrt(x)*(1 - tanh(cbrt(x)))", None),
    ("exp(exp(-x))*x*(1 - tanh(log(x)))", None),
    ("exp(1 - exp(-x))*x*exp(-sqrt(x))", None),
    ("(exp(1 - exp(-x)) - E)*exp(x)*tanh(sqrt(x))", None),
    ("exp(1 - exp(-x))*exp(sqrt(x) - x)*exp(x)", None),
    ("1 + sqrt(x) - exp(1 - exp(-x))", None),
    # An exponential of ω's class whose argument holds another one: exp(2x + 2·exp(-2x)).
    ("(1 - tanh(x))*exp(2*x)*exp(2*exp(-2*x))", None),
    ("(exp(x + exp(-x) + exp(-2*x)) - exp(x) - 1)*exp(x)", None),
    # x is exp(log x): beside exp(log x) or slower exponentials it is of ω's class or faster.
    ("exp(log(x))/x", None),
    ("exp(-log(x))*x", None),
    ("exp(2*log(x))/x**3", None),
    ("exp(log(x)/2)/sqrt(x)", None),
    ("exp(sqrt(log(x)))/x", None),
    ("exp(log(x))**3/(exp(log(x)) + exp(-log(x))) - x**2", None),
    ("tanh(log(x))*x*exp(1 - exp(-x))", None),
    ("log(x)**3*exp(-log(x)**2)*x", None),
    ("exp(x)*(tanh(log(x))*(x**2 + 1) - (x**2 - 1)) + 5",
     "the coefficient of 1/ω is 0 in a form the simplifier does not reduce; no sign is guessed"),
    ("exp(1 - exp(-x))*erf(sqrt(x))", NOT_MODELLED),
    ("exp(1 - exp(-x))/erf(sqrt(x))", NOT_MODELLED),
    ("exp(1 - exp(-x))*atan(sqrt(x))", NOT_MODELLED),
    ("exp(1 - exp(-x))*atan(cbrt(x))", NOT_MODELLED),
    ("exp(1 - exp(-x))*erf(log(x))", NOT_MODELLED),
]


def test_limits_across_nested_comparability_classes(pool):
    x = pool.symbol("x", "real")
    inf = pool.pos_infinity()
    env = {"x": x, "exp": cv.exp, "tanh": cv.tanh, "sqrt": cv.sqrt, "log": cv.log, "erf": cv.erf,
           "atan": cv.atan, "cbrt": lambda t: t ** pool.rational(1, 3), "E": cv.exp(pool.integer(1))}
    for text, may_refuse in NESTED_CLASSES:
        # 2/3 is read as the Rational, not a float.
        e = eval(text.replace("(2/3)", "R23"), {"__builtins__": {}}, {**env, "R23": pool.rational(2, 3)})
        truth = settled_at_infinity(e)
        assert truth is not None, text  # each case is one the numerics decide
        try:
            answer = cv.limit(e, x, inf, None)
        except cv.LimitError as err:
            assert may_refuse, (text, str(err))
            continue
        assert_clean(pool, answer, e)
        value, spread = truth
        if isinstance(value, str):
            assert answer == (inf if value == "inf" else -1 * inf), (text, str(answer))
            continue
        assert answer not in (inf, -1 * inf), (text, str(answer))
        with mpmath.workdps(50):
            got = mp_value(answer)
        assert abs(got - value) <= max(1e-9, 10 * spread) * (1 + abs(value)), (text, str(answer), value)
