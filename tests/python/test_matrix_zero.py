"""Elimination decides an entry zero only by proof, non-zero by a witness, and refuses otherwise.

Every answer is checked against mpmath at a point: ranks against the value of the entry where it
is not 0, nullspace vectors and inverses by multiplying back, Jordan bases by their determinant.
The non-zero entries vanish where a sampler with positive points would look (at x > 0), or differ
from 0 only by 10⁻²⁰⁰.
"""

import mpmath
import pytest

import corvenna as c
from test_matrix import mp_at as at


def grid(m, env):
    return mpmath.matrix([[at(e, env) for e in row] for row in m.to_list()])


@pytest.fixture(autouse=True)
def precision():
    # 10⁻⁴⁰⁰ terms must stay visible.
    with mpmath.workdps(700):
        yield


@pytest.fixture
def syms(pool):
    return {"x": pool.symbol("x"), "a": pool.symbol("a", "positive"),
            "b": pool.symbol("b", "positive"), "z": pool.symbol("z", "complex")}


def tiny(pool, k):
    return pool.integer(1) / pool.integer(10) ** k


# Entries that are not 0, with a point where mpmath shows it.
NONZERO = {
    "sqrt(x^2) - x": (lambda p, s: c.sqrt(s["x"] ** 2) - s["x"], {"x": -1}),
    "abs(x) - x": (lambda p, s: p.func("abs", [s["x"]]) - s["x"], {"x": -1}),
    "sin(x + 1e-170) - sin(x)": (lambda p, s: c.sin(s["x"] + tiny(p, 170)) - c.sin(s["x"]),
                                 {"x": mpmath.mpf("0.3")}),
    "log 6 - log 2 - log 3 + 1e-200": (
        lambda p, s: c.log(p.integer(6)) - c.log(p.integer(2)) - c.log(p.integer(3))
        + tiny(p, 200), {}),
    "(x + 1e-200)^2 - x^2": (lambda p, s: (s["x"] + tiny(p, 200)) ** 2 - s["x"] ** 2, {"x": 1}),
    "sin^2 + cos^2 - 1 + e^-400": (
        lambda p, s: c.sin(s["x"]) ** 2 + c.cos(s["x"]) ** 2 - 1 + c.exp(p.integer(-400)),
        {"x": mpmath.mpf("0.3")}),
    "x sqrt 2 sqrt 3 - x sqrt 5": (
        lambda p, s: s["x"] * c.sqrt(p.integer(2)) * c.sqrt(p.integer(3))
        - s["x"] * c.sqrt(p.integer(5)), {"x": 1}),
}

# Entries equal to 0 wherever they are defined, in forms the simplifier leaves.
ZERO = {
    "sin^2 + cos^2 - 1": (lambda p, s: c.sin(s["x"]) ** 2 + c.cos(s["x"]) ** 2 - 1, {"x": 0.3}),
    "log 6 - log 2 - log 3": (
        lambda p, s: c.log(p.integer(6)) - c.log(p.integer(2)) - c.log(p.integer(3)), {}),
    "cosh^2 - sinh^2 - 1": (lambda p, s: c.cosh(s["x"]) ** 2 - c.sinh(s["x"]) ** 2 - 1,
                            {"x": 0.3}),
    "tan x cos x - sin x": (lambda p, s: c.tan(s["x"]) * c.cos(s["x"]) - c.sin(s["x"]),
                            {"x": 0.3}),
    "sin 2x - 2 sin x cos x": (
        lambda p, s: c.sin(2 * s["x"]) - 2 * c.sin(s["x"]) * c.cos(s["x"]), {"x": 0.3}),
    "sqrt(x - 3)^2 - x + 3": (lambda p, s: c.sqrt(s["x"] - 3) ** 2 - s["x"] + 3, {"x": 1}),
    "e^{iz} - cos z - i sin z": (
        lambda p, s: c.exp(c.sqrt(p.integer(-1)) * s["z"]) - c.cos(s["z"])
        - c.sqrt(p.integer(-1)) * c.sin(s["z"]), {"z": mpmath.mpf("0.7")}),
    "sqrt a sqrt b - sqrt(ab), a, b > 0": (
        lambda p, s: c.sqrt(s["a"]) * c.sqrt(s["b"]) - c.sqrt(s["a"] * s["b"]),
        {"a": 2, "b": 3}),
    "(sqrt x + 1)^2 - x - 2 sqrt x - 1": (
        lambda p, s: (c.sqrt(s["x"]) + 1) ** 2 - s["x"] - 2 * c.sqrt(s["x"]) - 1, {"x": -2}),
}


def env_of(point):
    return {k: mpmath.mpf(v) for k, v in point.items()}


def minpoly_degree(m, env):
    """The degree of the minimal polynomial, read off its values: q(3)/q(2) is 2^d for (λ-1)^d."""
    poly = m.minimal_polynomial()
    ratio = at(poly, {**env, "λ": mpmath.mpf(3)}) / at(poly, {**env, "λ": mpmath.mpf(2)})
    return int(mpmath.nint(mpmath.log(abs(ratio), 2)))


@pytest.mark.parametrize("name", sorted(NONZERO))
def test_entries_not_zero_keep_their_pivots(pool, syms, name):
    build, point = NONZERO[name]
    e, env = build(pool, syms), env_of(point)
    assert abs(at(e, env)) > mpmath.mpf(10) ** -450          # the premise
    one, zero = pool.integer(1), pool.integer(0)
    assert c.Matrix([[e]]).rank() == 1
    assert c.Matrix([[one, zero], [zero, e]]).rank() == 2
    m = c.Matrix([[one, one], [one, one + e]])
    assert m.rank() == 2
    assert m.nullspace() == []
    inv = m.inverse()
    prod = grid(inv, env) * grid(m, env)
    scale = 1 + mpmath.mnorm(grid(inv, env), 1)
    assert mpmath.mnorm(prod - mpmath.eye(2), 1) < scale * mpmath.mpf(10) ** -150
    _, u, _ = m.lu()
    assert abs(at(u.to_list()[1][1], env)) > 0
    shear = c.Matrix([[one, e], [zero, one]])
    p, j = shear.jordan_form()
    assert abs(mpmath.det(grid(p, env))) > mpmath.mpf(10) ** -450
    jm = grid(j, env)
    assert jm[0, 1] == 1 and jm[0, 0] == jm[1, 1] == 1
    assert minpoly_degree(shear, env) == 2


@pytest.mark.parametrize("name", sorted(ZERO))
def test_hidden_zeros_are_proved_zero(pool, syms, name):
    build, point = ZERO[name]
    e, env = build(pool, syms), env_of(point)
    assert abs(at(e, env)) < mpmath.mpf(10) ** -600           # the premise
    one, zero = pool.integer(1), pool.integer(0)
    assert c.Matrix([[e]]).rank() == 0
    m = c.Matrix([[one, one], [one, one + e]])
    assert m.rank() == 1
    (v,) = m.nullspace()
    vm = grid(v, env)
    assert mpmath.mnorm(vm, 1) > mpmath.mpf("0.5")
    assert mpmath.mnorm(grid(m, env) * vm, 1) < mpmath.mpf(10) ** -600
    with pytest.raises(c.MatrixError) as err:
        m.inverse()
    assert err.value.code == "E-MAT-003"
    # [[1, e], [0, 1]] is the identity: a Jordan basis must be invertible and J diagonal.
    shear = c.Matrix([[one, e], [zero, one]])
    p, j = shear.jordan_form()
    assert abs(mpmath.det(grid(p, env))) > mpmath.mpf("0.5")
    assert abs(grid(j, env)[0, 1]) < mpmath.mpf(10) ** -600
    assert minpoly_degree(shear, env) == 1


# Zero for real (or positive) symbols, but not proved; where the symbols' domains allow no
# point at which a ball excludes 0, every operation that hangs on the entry refuses.
UNDECIDED = {
    "abs(x)^2 - x^2": lambda p, s: p.func("abs", [s["x"]]) ** 2 - s["x"] ** 2,
    # Not 0 at a < 0, which a positive symbol never takes.
    "abs(a) - a, a > 0": lambda p, s: p.func("abs", [s["a"]]) - s["a"],
    # 0 for every x; no real ball of it exists at the points looked at (x < 5).
    "abs(sqrt(x - 5))^2 - abs(x - 5)":
        lambda p, s: p.func("abs", [c.sqrt(s["x"] - 5)]) ** 2 - p.func("abs", [s["x"] - 5]),
}

OPERATIONS = {
    "rank": (lambda m, s: m.rank(), "E-LINALG-002"),
    "nullspace": (lambda m, s: m.nullspace(), "E-LINALG-002"),
    "row_space": (lambda m, s: m.row_space(), "E-LINALG-002"),
    "lu": (lambda m, s: m.lu(), "E-LINALG-002"),
    "inverse": (lambda m, s: m.inverse(), "E-LINALG-002"),
    "jordan_form": (lambda m, s: s.jordan_form(), "E-LINALG-002"),
    "minimal_polynomial": (lambda m, s: s.minimal_polynomial(), "E-LINALG-002"),
    "eigenvects": (lambda m, s: s.eigenvects(), "E-EIGEN-006"),
}


@pytest.mark.parametrize("name", sorted(UNDECIDED))
def test_undecided_entries_refuse_with_the_entry_named(pool, syms, name):
    e = UNDECIDED[name](pool, syms)
    one, zero = pool.integer(1), pool.integer(0)
    m = c.Matrix([[one, one], [one, one + e]])
    shear = c.Matrix([[one, e], [zero, one]])
    names = (str(e), str(c.Matrix([[e]]).simplify().to_list()[0][0]))  # as given or simplified
    for op, (call, code) in OPERATIONS.items():
        with pytest.raises(c.MatrixError) as err:
            call(m, shear)
        assert err.value.code == code, op
        assert any(n in str(err.value) for n in names), op


def test_a_proved_pivot_is_taken_past_an_undecided_one(pool, syms):
    # Column 0 holds the undecided u above a 1: the 1 is the pivot and u is eliminated by it.
    u = UNDECIDED["abs(x)^2 - x^2"](pool, syms)
    one, two = pool.integer(1), pool.integer(2)
    m = c.Matrix([[u, one], [one, two]])
    assert m.rank() == 2
    env = {"x": mpmath.mpf("0.3")}
    prod = grid(m.inverse(), env) * grid(m, env)
    assert mpmath.mnorm(prod - mpmath.eye(2), 1) < mpmath.mpf(10) ** -300


@pytest.mark.parametrize("name, zero", [("sin^2 + cos^2 - 1", True), ("sqrt(x - 3)^2 - x + 3", True),
                                        ("(x + 1e-200)^2 - x^2", False),
                                        ("sin(x + 1e-170) - sin(x)", False)])
def test_qr_and_cholesky_ask_the_same_test(pool, syms, name, zero):
    build, point = (ZERO if zero else NONZERO)[name]
    e, env = build(pool, syms), env_of(point)
    one = pool.integer(1)
    m = c.Matrix([[one, one], [one, one + e]])
    q, r = m.qr()
    mm = grid(m, env)
    assert mpmath.mnorm(grid(q, env) * grid(r, env) - mm, 1) < mpmath.mpf(10) ** -300
    q_last = [row[1] for row in q.to_list()]
    assert all(str(v) == "0" for v in q_last) == zero
    # [[1, 1], [1, 1]] is not positive definite; with e > 0 the factor multiplies back.
    if zero:
        with pytest.raises(c.LinearAlgebraError) as err:
            m.cholesky()
        assert err.value.code == "E-LINALG-003"
    elif at(e, env) > 0:
        lm = grid(m.cholesky(), env)
        assert mpmath.mnorm(lm * lm.T - mm, 1) < mpmath.mpf(10) ** -400
