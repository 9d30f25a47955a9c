"""The Matrix class and jacobian."""

import math
import random

import pytest

import corvenna as c


def ints(pool, rows):
    return c.Matrix([[pool.integer(v) for v in row] for row in rows])


def values(m):
    """Entries as Python strings after simplification."""
    return [[str(e) for e in row] for row in m.simplify().to_list()]


def test_construction_and_its_errors(pool, xy):
    x, y = xy
    assert c.Matrix([[x, 1], [2.5, 3]]).shape() == (2, 2)
    assert repr(c.Matrix([[1, 2], [x, 3]])) == "[[1, 2], [x, 3]]"
    assert repr(c.Matrix([[x, 1], [0, y]])) == "[[x, 1], [0, y]]"
    assert repr(c.Matrix.from_rows([[x, 1]])) == repr(c.Matrix([[x, 1]]))
    with pytest.raises(ValueError, match="Matrix must have at least one row"):
        c.Matrix([])
    for rows in ([[1, 2], [3, 4]], [[]]):
        with pytest.raises(TypeError, match="could not determine an ExprPool"):
            c.Matrix(rows)
    with pytest.raises(c.MatrixError) as e:
        c.Matrix([[x], [1, 2]])
    assert e.value.code == "E-MAT-001"
    assert str(e.value).startswith("dimension mismatch: expected 1 columns, got 2")
    with pytest.raises(c.PoolError):
        c.Matrix([[x, c.ExprPool().symbol("z")]])


def test_operators(pool, xy):
    x, _ = xy
    a = ints(pool, [[1, 2, 3], [4, 5, 6]])
    with pytest.raises(c.MatrixError, match="dimension mismatch: 2\u00d73 vs 3\u00d72"):
        a + a.transpose()
    with pytest.raises(c.MatrixError, match="cannot multiply 2\u00d73 by 2\u00d73"):
        a @ a
    assert (a @ a.transpose()).shape() == (2, 2)
    for bad in (lambda: a + 1, lambda: a * a, lambda: a + [[1]]):
        with pytest.raises(TypeError):
            bad()
    other = c.Matrix([[c.ExprPool().symbol("z"), 1, 2], [3, 4, 5]])
    with pytest.raises(c.PoolError):
        a + other
    assert a.rows == 2 and a.cols == 3
    with pytest.raises(ValueError, match=r"trace\(\) requires a square matrix"):
        a.trace()
    with pytest.raises(IndexError):
        a.get(2, 0)


def test_decompositions(pool):
    m = ints(pool, [[1, 2], [3, 4]])
    assert repr(m.inverse()) == "[[-2, 1], [3/2, -1/2]]"
    l, u, perm = m.lu()
    assert perm == [1, 0] and repr(l) == "[[1, 0], [1/3, 1]]" and repr(u) == "[[3, 4], [0, 2/3]]"
    with pytest.raises(c.MatrixError) as e:
        ints(pool, [[1, 2], [2, 4]]).inverse()
    assert e.value.code == "E-MAT-003"
    assert repr(ints(pool, [[4, 2], [2, 5]]).cholesky()) == "[[2, 0], [1, 2]]"
    with pytest.raises(c.LinearAlgebraError) as e:
        ints(pool, [[1, 2], [2, 1]]).cholesky()
    assert e.value.code == "E-LINALG-003"
    r = ints(pool, [[0, 0], [1, 1]])
    assert r.rank() == 1 and [repr(v) for v in r.row_space()] == ["[[1, 1]]"]
    q, rr = ints(pool, [[3], [4]]).qr()
    assert values(q) == [["3/5"], ["4/5"]]


def test_eigen_data(pool):
    ev = ints(pool, [[2, 0], [0, 10]]).eigenvals()
    assert [str(k) for k in ev] == ["10", "2"]
    assert list(ints(pool, [[1, 0], [0, 1]]).eigenvals().values()) == [2]
    with pytest.raises(c.EigenError) as e:
        ints(pool, [[0, 0, 2], [1, 0, 0], [0, 1, 0]]).eigenvals()
    assert e.value.code == "E-EIGEN-004"
    assert str(e.value).startswith("irreducible characteristic factor of degree 3; only degrees 1\u20132 are supported")
    assert [repr(v) for v in ints(pool, [[1, 2], [2, 4]]).nullspace()] == ["[[-2], [1]]"]
    assert ints(pool, [[1, 2], [3, 4]]).nullspace() == []
    p, d = ints(pool, [[2, 0], [0, 3]]).diagonalize()
    assert repr(p) == "[[-1, 0], [0, -1]]" and repr(d) == "[[2, 0], [0, 3]]"
    with pytest.raises(c.EigenError) as e:
        ints(pool, [[1, 1], [0, 1]]).diagonalize()
    assert e.value.code == "E-EIGEN-005"
    a, b = ints(pool, [[1]]), ints(pool, [[1]])
    assert str(a.characteristic_polynomial_lambda_minus_m()[1]) != str(b.characteristic_polynomial_lambda_minus_m()[1])
    (val, mult, vecs), = ints(pool, [[1, 1], [0, 1]]).eigenvects()
    assert mult == 2 and len(vecs) == 1


def test_canonical_forms(pool):
    half = c.Matrix([[pool.rational(1, 2)]]).minimal_polynomial()
    assert "2" in str(half)
    p, cf = ints(pool, [[0, 1], [-2, -3]]).rational_canonical_form()
    assert repr(cf) == "[[0, -2], [1, -3]]"
    p, j = ints(pool, [[2, 1], [0, 2]]).jordan_form()
    assert repr(j) == "[[2, 1], [0, 2]]" and values(p) == [["1", "0"], ["0", "1"]]
    e = ints(pool, [[0, 1], [0, 0]]).matrix_exp()
    assert e.shape() == (2, 2)


def test_inverse_multiplies_back(pool):
    # A random integer matrix: the inverse multiplies back to the identity.
    rng = random.Random(3)
    while True:
        m = ints(pool, [[rng.randint(-5, 5) for _ in range(3)] for _ in range(3)])
        if m.rank() == 3:
            break
    assert values(m @ m.inverse()) == [["1", "0", "0"], ["0", "1", "0"], ["0", "0", "1"]]


def test_jacobian(pool, xy):
    x, y = xy
    z = pool.symbol("z")
    j = c.jacobian([x * y, x + z], [x, y, z])
    assert j.shape() == (2, 3)
    with pytest.raises(ValueError, match="f_vec and x_vec must be non-empty"):
        c.jacobian([], [x])
    with pytest.raises(ValueError) as e:
        c.jacobian([pool.func("nosuchfn", [x])], [x])
    assert not hasattr(e.value, "code")


def numeric(m):
    return [[c.eval_expr(e, {}) for e in row] for row in m.to_list()]


def close_grid(a, b):
    return all(abs(x - y) < 1e-9 for ra, rb in zip(a, b) for x, y in zip(ra, rb))


@pytest.fixture
def root2(pool):
    return pool.func("sqrt", [pool.integer(2)])


@pytest.mark.parametrize("rows, kernel_dim", [
    (lambda s: [[-s, 2], [1, -s]], 1),              # determinant −√2·−√2 − 2
    (lambda s: [[-s, 2, 0], [1, -s, 0], [0, 0, 1]], 1),
    (lambda s: [[s, 2, 1], [1, s, s / 2], [0, 0, 0]], 2),
    (lambda s: [[s, 1], [1, s]], 0),                # determinant 1: nothing to find
    (lambda s: [[s * s - 2, 2 - s * s], [1, -1]], 1),  # a first row equal to 0 in disguise
])
def test_nullspace_of_algebraic_entries_multiplies_back_to_zero(pool, root2, rows, kernel_dim):
    m = c.Matrix(rows(root2))
    basis = m.nullspace()
    assert len(basis) == kernel_dim
    for v in basis:
        assert any(abs(x) > 1e-9 for (x,) in numeric(v))
        assert close_grid(numeric(m @ v), [[0]] * m.rows)


def test_eigen_data_of_an_irrational_spectrum(pool):
    a = ints(pool, [[0, 2], [1, 0]])
    found = a.eigenvects()
    assert len(found) == 2
    for val, mult, vecs in found:
        assert mult == 1 and len(vecs) == 1
        lam = c.eval_expr(val, {})
        assert abs(abs(lam) - 2 ** 0.5) < 1e-12
        got = numeric(a @ vecs[0])
        assert close_grid(got, [[lam * x] for (x,) in numeric(vecs[0])])
    p, j = a.jordan_form()
    assert close_grid(numeric(a @ p), numeric(p @ j))
    r = 2 ** 0.5
    e = numeric(a.matrix_exp())
    assert close_grid(e, [[math.cosh(r), r * math.sinh(r)], [math.sinh(r) / r, math.cosh(r)]])


@pytest.mark.parametrize("rows", [
    lambda p, s: [[0, 0], [0, 0]],
    lambda p, s: [[0], [0], [0]],
    lambda p, s: [[1, 2, 0], [2, 4, 0]],
    lambda p, s: [[s, 2], [1, s]],                  # second column √2 times the first
])
def test_qr_keeps_dependent_columns_zero(pool, root2, rows):
    m = c.Matrix([[pool.integer(v) if isinstance(v, int) else v for v in row] for row in rows(pool, root2)])
    q, r = m.qr()
    for f in (q, r):
        assert "sqrt(0)" not in repr(f)
    assert close_grid(numeric(q @ r), numeric(m))
    last = m.cols - 1
    assert all(str(row[last]) == "0" for row in q.to_list())
    assert str(r.to_list()[last][last]) == "0"
