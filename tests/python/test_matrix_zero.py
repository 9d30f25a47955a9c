"""Elimination decides an entry zero only by proof, non-zero by a witness, and refuses otherwise.

Every answer is checked against mpmath at a point: ranks against the value of the entry where it
is not 0, nullspace vectors and inverses by multiplying back, Jordan bases by their determinant.
The non-zero entries vanish where a sampler with positive points would look (at x > 0), or differ
from 0 only by 10⁻²⁰⁰. Matrices of floats, each the binary rational it holds, are generated with a
known rank and checked exactly over the rationals.
"""

import random
from fractions import Fraction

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


# ---- floats: each is the binary rational it holds -------------------------------------------

X_AT = Fraction(3, 7)  # the point at which entries holding x are valued
X_ENV = {"x": mpmath.mpf(3) / 7}


def exact(e):
    """The exact value of e: a float as the binary rational of the double its 17 digits print, x
    as X_AT. A power of 0 with a negative exponent raises ZeroDivisionError."""
    node = e.node()
    kind = node[0]
    if kind == "integer":
        return Fraction(int(node[1]))
    if kind == "rational":
        return Fraction(int(node[1]), int(node[2]))
    if kind == "float":
        return Fraction(float(node[1]))
    if kind == "symbol":
        assert node[1] == "x", node
        return X_AT
    if kind == "add":
        return sum((exact(a) for a in node[1]), Fraction(0))
    if kind == "mul":
        out = Fraction(1)
        for a in node[1]:
            out *= exact(a)
        return out
    if kind == "pow":
        k = exact(node[2])
        assert k.denominator == 1, node
        return exact(node[1]) ** int(k)
    raise AssertionError(f"not a rational constant: {node}")


def exact_grid(m):
    return [[exact(e) for e in row] for row in m.to_list()]


def fr_matmul(a, b):
    return [[sum((a[i][k] * b[k][j] for k in range(len(b))), Fraction(0))
             for j in range(len(b[0]))] for i in range(len(a))]


def fr_rank_det(a):
    """(rank, determinant) by elimination over the rationals; the determinant of a square a."""
    a = [row[:] for row in a]
    rank, det = 0, Fraction(1)
    for col in range(len(a[0])):
        pivot = next((i for i in range(rank, len(a)) if a[i][col] != 0), None)
        if pivot is None:
            det = Fraction(0)
            continue
        if pivot != rank:
            a[pivot], a[rank] = a[rank], a[pivot]
            det = -det
        det *= a[rank][col]
        for i in range(rank + 1, len(a)):
            f = a[i][col] / a[rank][col]
            a[i] = [u - f * v for u, v in zip(a[i], a[rank])]
        rank += 1
    return rank, det


# Small integers and dyadic rationals: sums of their products are exact in binary.
DYADIC = [Fraction(v) for v in (-2, -1, -0.5, -0.25, 0, 0, 0.25, 0.5, 1, 1.5, 2, 3)]


def spell(pool, v, rng):
    """The exact value v (a double) as one of the entry spellings: a float, an integer node, a
    product of two floats, a float plus 0.0·x; 0 also as -0.0 and 0.0·x."""
    x = pool.symbol("x")
    f = float(v)
    assert Fraction(f) == v                                   # the premise: v is a double
    forms = [lambda: pool.float(f), lambda: pool.float(f / 2) * pool.float(2.0),
             lambda: pool.float(f) + pool.float(0.0) * x]
    if v.denominator == 1:
        forms.append(lambda: pool.integer(int(v)))
    if v == 0:
        forms += [lambda: pool.float(-0.0), lambda: pool.float(0.0) * x]
    return rng.choice(forms)()


def known_rank_matrix(pool, rng, rows, cols, r):
    """(matrix, exact values) of A·B, A rows×r and B r×cols of dyadic entries, drawn until the
    product has rank r, every entry spelt as a float or a mix of floats and integers."""
    while True:
        a = [[rng.choice(DYADIC) for _ in range(r)] for _ in range(rows)]
        b = [[rng.choice(DYADIC) for _ in range(cols)] for _ in range(r)]
        v = fr_matmul(a, b) if r else [[Fraction(0)] * cols for _ in range(rows)]
        if fr_rank_det(v)[0] == r:
            break
    return c.Matrix([[spell(pool, e, rng) for e in row] for row in v]), v


# (rows, cols, rank) of the generated families, a few matrices each.
SHAPES = [(1, 1, 0), (1, 1, 1), (2, 2, 0), (2, 2, 1), (2, 2, 2), (3, 3, 1), (3, 3, 2),
          (3, 3, 3), (2, 3, 2), (3, 2, 1), (4, 4, 2), (4, 4, 3)]

# The matrices of the report, (rows of ("f", v) floats and ("i", v) integers, rank).
SAMPLES = [
    ([[("f", 0.0), ("f", 0.0)], [("f", 0.0), ("f", 0.0)]], 0),
    ([[("f", 1.0), ("f", 2.0)], [("f", 2.0), ("f", 4.0)]], 1),
    ([[("i", 1), ("i", 2)], [("i", 2), ("f", 4.0)]], 1),
    ([[("f", -0.0)]], 0),
    ([[("x", 0.0)]], 0),
    ([[("f", 0.0), ("f", 1.0)], [("f", 1.0), ("f", 0.0)]], 2),
    ([[("f", 0.1), ("f", 0.3)], [("i", 1), ("i", 3)]], 2),     # 0.3 is not 3·0.1 in binary
]


def sample_matrices(pool):
    x = pool.symbol("x")
    build = {"f": pool.float, "i": pool.integer, "x": lambda v: pool.float(v) * x}
    for rows, rank in SAMPLES:
        m = c.Matrix([[build[k](v) for k, v in row] for row in rows])
        yield m, [[Fraction(v) for _, v in row] for row in rows], rank
    rng = random.Random(20240611)
    for rows, cols, rank in SHAPES:
        for _ in range(3):
            m, v = known_rank_matrix(pool, rng, rows, cols, rank)
            yield m, v, rank


def check_float_matrix(m, v, rank):
    rows, cols = len(v), len(v[0])
    where = repr(m)
    assert m.rank() == rank, where
    # Nullspace: as many vectors as columns past the rank, independent, each annihilated exactly.
    basis = [[row[0] for row in exact_grid(b)] for b in m.nullspace()]
    assert len(basis) == cols - rank, where
    if basis:
        assert fr_rank_det(basis)[0] == len(basis), where
        for w in basis:
            assert fr_matmul(v, [[t] for t in w]) == [[0]] * rows, where
    assert len(m.row_space()) == len(m.column_space()) == rank, where
    # LU: P·A = L·U exactly with L unit lower triangular and U upper; no entry divides by 0.
    l, u, perm = m.lu()
    lv, uv = exact_grid(l), exact_grid(u)
    assert all(lv[i][i] == 1 and all(lv[i][j] == 0 for j in range(i + 1, rows))
               for i in range(rows)), where
    assert all(uv[i][j] == 0 for i in range(rows) for j in range(min(i, cols))), where
    assert fr_matmul(lv, uv) == [v[p] for p in perm], where
    if rows != cols:
        return
    d = fr_rank_det(v)[1]
    assert exact(m.det()) == d, where
    if rank < rows:
        with pytest.raises(c.MatrixError) as err:
            m.inverse()
        assert err.value.code == "E-MAT-003", where
    else:
        identity = [[Fraction(int(i == j)) for j in range(cols)] for i in range(rows)]
        assert fr_matmul(v, exact_grid(m.inverse())) == identity, where


def test_floats_are_decided_exactly_by_every_elimination(pool):
    for m, v, rank in sample_matrices(pool):
        check_float_matrix(m, v, rank)


def test_qr_of_float_matrices_keeps_dependent_columns_zero(pool):
    # R has as many non-zero diagonal entries as the rank, and Q·R is A.
    rng = random.Random(7)
    for rows, cols, rank in [(2, 2, 1), (2, 2, 2), (3, 3, 2), (3, 2, 1)]:
        m, v = known_rank_matrix(pool, rng, rows, cols, rank)
        q, r = m.qr()
        diag = [r.to_list()[j][j] for j in range(cols)]
        assert sum(str(e) != "0" for e in diag) == rank, repr(m)
        qr = grid(q, X_ENV) * grid(r, X_ENV)
        a = mpmath.matrix([[mpmath.mpf(e.numerator) / e.denominator for e in row] for row in v])
        assert mpmath.mnorm(qr - a, 1) < mpmath.mpf(10) ** -300, repr(m)


def test_cholesky_of_float_matrices(pool):
    # C·Cᵀ is positive definite when C has full rank and singular otherwise; -1.0 is negative.
    rng = random.Random(11)
    for n, r in [(1, 1), (2, 2), (2, 1), (3, 3), (3, 2)]:
        cm, cv = known_rank_matrix(pool, rng, n, n, r)
        a = fr_matmul(cv, [list(col) for col in zip(*cv)])
        m = c.Matrix([[spell(pool, e, rng) for e in row] for row in a])
        if r < n:
            with pytest.raises(c.LinearAlgebraError) as err:
                m.cholesky()
            assert err.value.code == "E-LINALG-003", repr(m)
            continue
        lm = grid(m.cholesky(), X_ENV)
        am = mpmath.matrix([[mpmath.mpf(e.numerator) / e.denominator for e in row] for row in a])
        assert mpmath.mnorm(lm * lm.T - am, 1) < mpmath.mpf(10) ** -300, repr(m)
    for bad in ([[pool.float(-1.0)]], [[pool.float(0.0)]], [[pool.integer(1), pool.float(1.0)],
                                                            [pool.float(1.0), pool.integer(1)]]):
        with pytest.raises(c.LinearAlgebraError) as err:
            c.Matrix(bad).cholesky()
        assert err.value.code == "E-LINALG-003"


def test_a_float_that_is_no_number_leaves_its_entry_undecided(pool):
    one = pool.integer(1)
    for v in (float("nan"), float("inf")):
        m = c.Matrix([[one, one], [one, pool.float(v)]])
        with pytest.raises(c.MatrixError) as err:
            m.rank()
        assert err.value.code == "E-LINALG-002"
