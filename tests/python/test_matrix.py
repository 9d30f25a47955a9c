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


# ---- exact answers over algebraic numbers, checked at high precision with mpmath ------------------

import mpmath  # noqa: E402



@pytest.fixture(autouse=True)
def high_precision():
    # 150 digits: the entries of the 2⁸⁰ case cancel some 50 digits before the 60 that are checked.
    with mpmath.workdps(150):
        yield


def mp_value(e):
    """The value of a constant expression, evaluated by mpmath from the expression tree."""
    node = e.node()
    kind = node[0]
    if kind == "integer":
        return mpmath.mpf(int(node[1]))
    if kind == "rational":
        return mpmath.mpf(int(node[1])) / int(node[2])
    if kind == "float":  # its 17 digits give the double back
        return mpmath.mpf(float(node[1]))
    if kind == "add":
        return mpmath.fsum(mp_value(a) for a in node[1])
    if kind == "mul":
        out = mpmath.mpf(1)
        for a in node[1]:
            out *= mp_value(a)
        return out
    if kind == "pow":
        return mpmath.power(mp_value(node[1]), mp_value(node[2]))
    if kind == "func" and node[1] == "sqrt":
        return mpmath.sqrt(mpmath.mpc(mp_value(node[2][0])))
    raise AssertionError(f"not a constant: {node}")


def mp_grid(m):
    return [[mp_value(e) for e in row] for row in m.to_list()]


def mp_mul(a, b):
    return [[mpmath.fsum(a[i][k] * b[k][j] for k in range(len(b))) for j in range(len(b[0]))]
            for i in range(len(a))]


def mp_norm(a):
    return max((abs(x) for row in a for x in row), default=mpmath.mpf(0))


def assert_eigenvector(a, lam, v):
    """A·v = λ·v to 60 digits relative to the sizes involved, and v ≠ 0."""
    va = mp_grid(v)
    assert mp_norm(va) > mpmath.mpf(10) ** -40, "zero eigenvector"
    av = mp_mul(a, va)
    resid = max(abs(av[i][0] - lam * va[i][0]) for i in range(len(va)))
    scale = (mp_norm(a) + abs(lam)) * mp_norm(va)
    assert resid <= scale * mpmath.mpf(10) ** -60, (lam, resid)


ISSUE_DIAGONALIZABLE = [
    [[2]], [[1, 3], [7, 9]], [[6, 2], [3, 6]], [[4, 1], [1, 1]], [[0, 1, 0], [-1, 0, 0], [0, 0, 0]],
    [[-8, -2, -4], [-4, -1, -2], [0, 9, 6]], [[0, 1, 2], [3, 4, 5], [6, 7, 8]],
    [[1, 2, 3], [4, 5, 6], [7, 8, 9]], [[2 ** 80, 3], [5, 2 ** 70 + 1]], [[0, 2], [1, 0]],
    [[1, 2], [-3, 1]],                                   # complex pair 1 ± i√6
]


def random_quadratic_spectrum(rng, pool):
    """An integer matrix U·B·U⁻¹ with B block diagonal of 2×2 and 1×1 integer blocks and U
    unimodular: every eigenvalue is rational or quadratic, so eigenvects must answer."""
    sizes = rng.choice([[2, 1], [2, 2], [1, 2, 1], [2, 2, 1]])
    n = sum(sizes)
    b = [[0] * n for _ in range(n)]
    at = 0
    for s in sizes:
        for i in range(s):
            for j in range(s):
                b[at + i][at + j] = rng.randint(-6, 6)
        at += s
    u = [[int(i == j) for j in range(n)] for i in range(n)]
    ui = [row[:] for row in u]
    for _ in range(2 * n):
        i, j = rng.sample(range(n), 2)
        f = rng.randint(-2, 2)
        for k in range(n):          # U ← E·U with E = I + f·e_ij; U⁻¹ ← U⁻¹·E⁻¹
            u[i][k] += f * u[j][k]
        for k in range(n):
            ui[k][j] -= f * ui[k][i]
    ub = [[sum(u[i][k] * b[k][j] for k in range(n)) for j in range(n)] for i in range(n)]
    return [[sum(ub[i][k] * ui[k][j] for k in range(n)) for j in range(n)] for i in range(n)]


def check_eigenvects(pool, rows):
    a = ints(pool, rows)
    am = [[mpmath.mpf(v) for v in row] for row in rows]
    triples = a.eigenvects()
    assert sum(mult for _, mult, _ in triples) == len(rows)
    for val, mult, vecs in triples:
        assert 1 <= len(vecs) <= mult, (str(val), len(vecs))
        lam = mp_value(val)
        for v in vecs:
            assert_eigenvector(am, lam, v)
        # The vectors of one eigenvalue are independent: their Gram determinant is not 0.
        g = [[mpmath.fsum(x[0] * mpmath.conj(y[0]) for x, y in zip(mp_grid(v), mp_grid(w))) for w in vecs]
             for v in vecs]
        assert abs(mpmath.det(mpmath.matrix(g))) > mpmath.mpf(10) ** -40
    return triples


@pytest.mark.parametrize("rows", ISSUE_DIAGONALIZABLE)
def test_eigenvectors_exist_for_every_eigenvalue_and_diagonalize(pool, rows):
    check_eigenvects(pool, rows)
    p, d = ints(pool, rows).diagonalize()
    pm, dm = mp_grid(p), mp_grid(d)
    n = len(rows)
    assert all(dm[i][j] == 0 for i in range(n) for j in range(n) if i != j)
    am = [[mpmath.mpf(v) for v in row] for row in rows]
    lhs, rhs = mp_mul(am, pm), mp_mul(pm, dm)
    scale = mp_norm(am) * mp_norm(pm)
    assert max(abs(lhs[i][j] - rhs[i][j]) for i in range(n) for j in range(n)) <= scale * mpmath.mpf(10) ** -60
    assert abs(mpmath.det(mpmath.matrix(pm))) > mpmath.mpf(10) ** -40


def test_eigenvectors_of_random_quadratic_spectra(pool):
    rng = random.Random(48)
    for _ in range(25):
        rows = random_quadratic_spectrum(rng, pool)
        check_eigenvects(pool, rows)


# Rational entries make the quadratic factor of the characteristic polynomial non-monic.
@pytest.mark.parametrize("rows", [
    [[(1, 2), 1], [3, (1, 3)]],                       # 6λ² − 5λ − 17
    [[0, (1, 2)], [1, 0]],                            # 2λ² − 1: λ = ±√(1/2)
    [[(2, 3), (-1, 5)], [(7, 2), (1, 4)]],            # a complex pair
    [[(1, 2), 1, 0], [3, (1, 3), 0], [(5, 7), -1, 2]],
])
def test_eigen_data_of_rational_matrices_with_quadratic_eigenvalues(pool, rows):
    frac = [[v if isinstance(v, tuple) else (v, 1) for v in row] for row in rows]
    a = c.Matrix([[pool.rational(p, q) for p, q in row] for row in frac])
    am = [[mpmath.mpf(p) / q for p, q in row] for row in frac]
    triples = a.eigenvects()
    assert sum(mult for _, mult, _ in triples) == len(rows)
    for val, mult, vecs in triples:
        assert len(vecs) == 1
        assert_eigenvector(am, mp_value(val), vecs[0])
    p, j = a.jordan_form()
    pm, jm = mp_grid(p), mp_grid(j)
    lhs, rhs = mp_mul(am, pm), mp_mul(pm, jm)
    scale = mp_norm(am) * mp_norm(pm)
    n = len(rows)
    assert max(abs(lhs[i][k] - rhs[i][k]) for i in range(n) for k in range(n)) <= scale * mpmath.mpf(10) ** -60
    assert abs(mpmath.det(mpmath.matrix(pm))) > mpmath.mpf(10) ** -40


def test_defective_matrices_stay_refused(pool):
    for rows in ([[1, 1], [0, 1]], [[2, 1, 0], [0, 2, 0], [0, 0, 3]]):
        with pytest.raises(c.EigenError) as e:
            ints(pool, rows).diagonalize()
        assert e.value.code == "E-EIGEN-005"


def test_inverse_of_square_root_matrices(pool, root2):
    two, one = pool.integer(2), pool.integer(1)
    with pytest.raises(c.MatrixError) as e:
        c.Matrix([[-root2, two], [one, -root2]]).inverse()
    assert e.value.code == "E-MAT-003"
    m = c.Matrix([[root2, one], [one, root2]])      # determinant 1
    prod = mp_mul(mp_grid(m), mp_grid(m.inverse()))
    assert mp_norm([[prod[i][j] - (i == j) for j in range(2)] for i in range(2)]) < mpmath.mpf(10) ** -60


@pytest.mark.parametrize("rows", [
    lambda p, s: [[1, 0], [1, 7]],
    lambda p, s: [[6, 2], [3, 6]],
    lambda p, s: [[4, 100], [2, 5]],
    lambda p, s: [[1, s], [s, 1]],                  # second pivot 1 − 2 < 0
    lambda p, s: [[s, 1], [2, s]],                  # not symmetric
    lambda p, s: [[-s]],
])
def test_cholesky_refuses_what_has_no_factor(pool, root2, rows):
    m = c.Matrix([[pool.integer(v) if isinstance(v, int) else v for v in row] for row in rows(pool, root2)])
    with pytest.raises(c.LinearAlgebraError) as e:
        m.cholesky()
    assert e.value.code == "E-LINALG-003"


def test_cholesky_multiplies_back(pool, root2):
    rng = random.Random(121)
    cases = [c.Matrix([[pool.integer(2), root2], [root2, pool.integer(3)]])]
    for n in (2, 3, 4):
        b = [[rng.randint(-4, 4) for _ in range(n)] for _ in range(n)]
        cases.append(ints(pool, [[sum(b[i][k] * b[j][k] for k in range(n)) + (i == j) for j in range(n)]
                                 for i in range(n)]))
    for a in cases:
        lm = mp_grid(a.cholesky())
        n = len(lm)
        assert all(lm[i][j] == 0 for i in range(n) for j in range(i + 1, n))
        llt = mp_mul(lm, [list(r) for r in zip(*lm)])
        am = mp_grid(a)
        assert mp_norm([[llt[i][j] - am[i][j] for j in range(n)] for i in range(n)]) < mpmath.mpf(10) ** -60


@pytest.mark.parametrize("shape", [(5, 5), (6, 6), (8, 8), (6, 4), (4, 6), (5, 5, "rank 3")])
def test_qr_of_random_integer_matrices(pool, shape):
    rng = random.Random(str(shape))
    m, n = shape[0], shape[1]
    rows = [[rng.randint(-9, 9) for _ in range(n)] for _ in range(m)]
    if len(shape) == 3:                              # the last columns combine the first three
        for i in range(m):
            rows[i][3] = rows[i][0] - 2 * rows[i][1]
            rows[i][4] = 3 * rows[i][2] + rows[i][0]
    q, r = ints(pool, rows).qr()
    qm, rm = mp_grid(q), mp_grid(r)
    assert all(rm[i][j] == 0 for i in range(n) for j in range(i))
    qr = mp_mul(qm, rm)
    assert mp_norm([[qr[i][j] - rows[i][j] for j in range(n)] for i in range(m)]) < mpmath.mpf(10) ** -60
    qtq = mp_mul([list(col) for col in zip(*qm)], qm)
    nonzero = [j for j in range(n) if mp_norm([[x] for x in (row[j] for row in qm)]) > 0]
    assert len(nonzero) == min(m, n) - (2 if len(shape) == 3 else 0)
    for i in range(n):
        for j in range(n):
            want = 1 if i == j and i in nonzero else 0
            assert abs(qtq[i][j] - want) < mpmath.mpf(10) ** -60, (i, j)


@pytest.mark.parametrize("rows", ISSUE_DIAGONALIZABLE + [
    [[0, 2, 1, 0], [1, 0, 0, 1], [0, 0, 0, 2], [0, 0, 1, 0]],   # (λ² − 2)²: two blocks of size 2
    [[2, 1, 0], [0, 2, 0], [0, 0, 3]],
    [[1, 1, 1, 0], [-1, 1, 0, 1], [0, 0, 1, 1], [0, 0, -1, 1]],  # (λ² − 2λ + 2)²
])
def test_jordan_form_is_a_similarity(pool, rows):
    p, j = ints(pool, rows).jordan_form()
    pm, jm = mp_grid(p), mp_grid(j)
    n = len(rows)
    for r in range(n):                              # Jordan shape: λ on the diagonal, 0 or 1 above
        for s in range(n):
            if s != r and s != r + 1:
                assert jm[r][s] == 0
            if s == r + 1:
                assert jm[r][s] in (0, 1) and (jm[r][s] == 0 or jm[r][r] == jm[s][s])
    am = [[mpmath.mpf(v) for v in row] for row in rows]
    lhs, rhs = mp_mul(am, pm), mp_mul(pm, jm)
    scale = mp_norm(am) * mp_norm(pm)
    assert max(abs(lhs[i][k] - rhs[i][k]) for i in range(n) for k in range(n)) <= scale * mpmath.mpf(10) ** -60
    assert abs(mpmath.det(mpmath.matrix(pm))) > mpmath.mpf(10) ** -40


@pytest.mark.parametrize("radicand", [2, -3])
def test_qr_of_square_root_matrices(pool, radicand):
    rng = random.Random(radicand)
    s = pool.func("sqrt", [pool.integer(radicand)])
    rows = [[pool.integer(rng.randint(-5, 5)) + pool.integer(rng.randint(-2, 2)) * s for _ in range(5)]
            for _ in range(5)]
    for i in range(5):                               # column 4 = √d·column 0 − column 1
        rows[i][4] = s * rows[i][0] - rows[i][1]
    m = c.Matrix(rows)
    q, r = m.qr()
    am, qm, rm = mp_grid(m), mp_grid(q), mp_grid(r)
    qr = mp_mul(qm, rm)
    assert mp_norm([[qr[i][j] - am[i][j] for j in range(5)] for i in range(5)]) < mpmath.mpf(10) ** -60
    assert all(rm[i][j] == 0 for i in range(5) for j in range(i))
    assert all(x == 0 for x in (row[4] for row in qm)) and rm[4][4] == 0
    qtq = mp_mul([list(col) for col in zip(*qm)], qm)  # no conjugation: the plain inner product
    for i in range(4):
        for j in range(4):
            assert abs(qtq[i][j] - (i == j)) < mpmath.mpf(10) ** -60, (i, j)


# ---- rational canonical form, checked with exact fractions ------------------------------------------

from fractions import Fraction  # noqa: E402


def fr_mul(a, b):
    return [[sum(a[i][t] * b[t][j] for t in range(len(b))) for j in range(len(b[0]))]
            for i in range(len(a))]


def fr_det(a):
    a = [row[:] for row in a]
    n, d = len(a), Fraction(1)
    for k in range(n):
        piv = next((r for r in range(k, n) if a[r][k] != 0), None)
        if piv is None:
            return Fraction(0)
        if piv != k:
            a[k], a[piv] = a[piv], a[k]
            d = -d
        d *= a[k][k]
        for r in range(k + 1, n):
            q = a[r][k] / a[k][k]
            for j in range(k, n):
                a[r][j] -= q * a[k][j]
    return d


def fr_inverse(a):
    n = len(a)
    m = [row[:] + [Fraction(int(i == j)) for j in range(n)] for i, row in enumerate(a)]
    for k in range(n):
        piv = next(r for r in range(k, n) if m[r][k] != 0)
        m[k], m[piv] = m[piv], m[k]
        m[k] = [v / m[k][k] for v in m[k]]
        for r in range(n):
            if r != k and m[r][k] != 0:
                m[r] = [v - m[r][k] * w for v, w in zip(m[r], m[k])]
    return [row[n:] for row in m]


def poly_rem(a, b):
    """Remainder of ascending coefficient lists a by monic b."""
    a = a[:]
    while len(a) >= len(b):
        q = a[-1]
        for i in range(len(b)):
            a[len(a) - len(b) + i] -= q * b[i]
        a.pop()
    return a


def frobenius_blocks(f):
    """The polynomials of F's companion blocks; asserts that F is block-diagonal of companions."""
    n, i, polys = len(f), 0, []
    while i < n:
        w = 1
        while i + w < n and f[i + w][i + w - 1] == 1:
            w += 1
        for r in range(n):
            for col in range(i, i + w):
                if i <= r < i + w and col == i + w - 1:
                    continue
                want = 1 if (r == col + 1 and col < i + w - 1) else 0
                assert f[r][col] == want, (f, r, col)
        for r in list(range(i)) + list(range(i + w, n)):
            assert f[r][i + w - 1] == 0, (f, r)
        polys.append([-f[i + k][i + w - 1] for k in range(w)] + [Fraction(1)])
        i += w
    return polys


def rational_of(pool, v):
    """The Rational node of a Fraction of any size (pool.rational takes 64-bit parts)."""
    if v.denominator == 1:
        return pool.integer(v.numerator)
    return c.simplify(pool.integer(v.numerator) * pool.integer(v.denominator) ** -1).value


def rationals(pool, rows):
    return c.Matrix([[rational_of(pool, Fraction(v)) for v in row] for row in rows])


def check_frobenius(pool, a):
    a = [[Fraction(v) for v in row] for row in a]
    n = len(a)
    p, f = rationals(pool, a).rational_canonical_form()
    pg, fg = [[[Fraction(v) for v in row] for row in values(m)] for m in (p, f)]
    assert fr_det(pg) != 0, a
    assert fr_mul(fr_inverse(pg), fr_mul(a, pg)) == fg, a
    polys = frobenius_blocks(fg)
    for g, h in zip(polys, polys[1:]):
        assert not any(poly_rem(h, g)), (a, polys)
    for t in range(n + 1):
        shifted = [[Fraction(t) * (i == j) - a[i][j] for j in range(n)] for i in range(n)]
        prod = Fraction(1)
        for g in polys:
            prod *= sum(cf * t ** k for k, cf in enumerate(g))
        assert prod == fr_det(shifted), a
    return pg, polys


def diag(*d):
    return [[d[i] if i == j else 0 for j in range(len(d))] for i in range(len(d))]


@pytest.mark.parametrize("a", [
    diag(1, 2, 3), diag(3, 2, 2), diag(2, 2, 3), diag(1, 1, 2, 2), diag(1, 1, 1, 2, 2),
    diag(0, 0, 0), diag(5, 5, 5, 5), [[2]], [[0, 1], [-2, -3]],
    [[1, 1, 0], [0, 1, 0], [0, 0, 1]], [[1, 2, 0], [0, 1, 0], [0, 0, 1]],
    [[3, 0, 0], [0, 2, 1], [0, 0, 2]], [[2, 1, 3], [0, 1, 4], [1, 0, 2]],
    [[2, 1, 0, 0], [0, 2, 0, 0], [0, 0, 2, 1], [0, 0, 0, 2]],   # two Jordan blocks of 2
    [[2, 1, 0, 0], [0, 2, 1, 0], [0, 0, 2, 0], [0, 0, 0, 2]],   # Jordan blocks 3 and 1
    [[0, 0, 2], [1, 0, 0], [0, 1, 0]],                          # companion of x³ − 2
    [[0, 0, -2], [1, 0, 3], [0, 1, 0]],                         # companion of (x − 1)²(x + 2)
    [[0, -1, 0, 0], [1, 0, 0, 0], [0, 0, 0, -1], [0, 0, 1, 0]],  # x² + 1 twice
    [[Fraction(1, 2), Fraction(-3, 4), 2], [Fraction(5, 3), 0, -1], [1, Fraction(2, 7), 3]],
    # Modulo the prime 2⁶¹ − 1 these are the identity, two equal eigenvalues and a pole: the
    # work done modulo a prime must move on to another one.
    diag(1, 2**61), diag(0, 0, 2**61 - 1), diag(Fraction(1, 2**61 - 1), Fraction(1, 2**61 - 1), 2),
])
def test_rational_canonical_form_table(pool, a):
    check_frobenius(pool, a)


def test_rational_canonical_form_random(pool):
    # Random conjugates of block-diagonal matrices with repeated blocks, and random matrices.
    rng = random.Random(11)
    blocks = [[[1]], [[2]], [[-1]], [[0, -1], [1, 0]], [[2, 1], [0, 2]], [[0, 2], [1, 0]]]
    for _ in range(25):
        b = block_diag(*(rng.choice(blocks) for _ in range(rng.randint(2, 4))))
        n = len(b)
        while True:
            s = [[Fraction(rng.randint(-2, 2), rng.choice([1, 1, 2])) for _ in range(n)]
                 for _ in range(n)]
            if fr_det(s) != 0:
                break
        check_frobenius(pool, fr_mul(fr_mul(s, b), fr_inverse(s)))
    for _ in range(10):
        n = rng.randint(1, 4)
        check_frobenius(pool, [[Fraction(rng.randint(-3, 3), rng.randint(1, 3)) for _ in range(n)]
                               for _ in range(n)])


def block_diag(*parts):
    n = sum(len(b) for b in parts)
    out = [[Fraction(0)] * n for _ in range(n)]
    o = 0
    for part in parts:
        for i, row in enumerate(part):
            for j, v in enumerate(row):
                out[o + i][o + j] = Fraction(v)
        o += len(part)
    return out


def conjugate(b, seed):
    rng = random.Random(seed)
    n = len(b)
    while True:
        s = [[Fraction(rng.randint(-2, 2), rng.choice([1, 3])) for _ in range(n)] for _ in range(n)]
        if fr_det(s) != 0:
            return fr_mul(fr_mul(s, b), fr_inverse(s))


CUBIC = [[0, 0, 1], [1, 0, 1], [0, 1, 0]]  # companion of x³ − x − 1, irreducible
NIL = {k: [[int(j == i + 1) for j in range(k)] for i in range(k)] for k in (1, 2, 3)}
SHIFT2 = [[2, 1], [0, 2]]


@pytest.mark.parametrize("a", [
    [[Fraction(1, i + j + 1) for j in range(12)] for i in range(12)],   # Hilbert, one factor
    conjugate(block_diag(CUBIC, CUBIC, CUBIC), 1),                      # one factor three times
    conjugate(block_diag(NIL[1], NIL[2]), 2),           # x | x²: the small start must come last
    conjugate(block_diag(NIL[3], NIL[2], NIL[2], NIL[1], SHIFT2, [[2]]), 3),
    conjugate(block_diag(CUBIC, CUBIC, [[1]], [[1]], SHIFT2), 4),
    diag(*[Fraction(3, 2)] * 7),                                        # scalar: seven factors
    diag(1, 2, 3, 4, 5, 6, 7),                         # no unit vector or pair starts a chain
], ids=["hilbert12", "cubic3", "nilpotent12", "nilpotent_mixed", "mixed", "scalar7", "diag7"])
def test_rational_canonical_form_derogatory_and_larger(pool, a):
    check_frobenius(pool, a)


def poly_mul(*fs):
    out = [Fraction(1)]
    for f in fs:
        prod = [Fraction(0)] * (len(out) + len(f) - 1)
        for i, u in enumerate(out):
            for j, v in enumerate(f):
                prod[i + j] += u * Fraction(v)
        out = prod
    return out


def companion(f):
    """The companion block of a monic f (ascending coefficients): 1 below the diagonal, −f in
    the last column."""
    w = len(f) - 1
    return [[-f[r] if col == w - 1 else int(r == col + 1) for col in range(w)] for r in range(w)]


def unimodular(n, rng):
    """L·R with L unit lower and R unit upper triangular, entries in {−1, 0, 1}, and its
    inverse: a dense integer matrix of determinant 1 and a mixing change of basis."""
    lower = [[Fraction(1 if i == j else rng.randint(-1, 1) if j < i else 0) for j in range(n)]
             for i in range(n)]
    upper = [[Fraction(1 if i == j else rng.randint(-1, 1) if j > i else 0) for j in range(n)]
             for i in range(n)]
    u = fr_mul(lower, upper)
    return u, fr_inverse(u)


def sel(k):  # x^k − x − 1, irreducible for every k
    return [-1, -1] + [0] * (k - 2) + [1]


X, X1, X2, XM1 = [0, 1], [-1, 1], [-2, 1], [1, 1]   # x, x − 1, x − 2, x + 1
THIRD = [Fraction(-1, 3), 0, 1]                       # x² − 1/3, irreducible


@pytest.mark.parametrize("factors", [
    # Two copies of a 10×10 block and ten small eigenvalues, 30×30 (before: P with entries of
    # tens of thousands of digits).
    [poly_mul(X, X1), poly_mul(sel(10), XM1, X, X1, X2), poly_mul(sel(10), XM1, X, X1, X2)],
    # A smaller factor of high degree that is not the minimal polynomial: its kernel is needed.
    [poly_mul(sel(5), X1), poly_mul(sel(5), sel(5), X1, X1)],
    [poly_mul(X, X), poly_mul(X, X, [1, 0, 1]), poly_mul(X, X, X, [1, 0, 1])],
    [THIRD, poly_mul(THIRD, [Fraction(1, 2), 1]), poly_mul(THIRD, THIRD, [Fraction(1, 2), 1])],
    [X2, X2, X2, poly_mul(X2, X1)],
], ids=["issue30", "kernel_of_high_degree", "nilpotent_and_quadratic", "rational", "scalar_part"])
def test_rational_canonical_form_known_invariant_factors(pool, factors):
    # Companion blocks of f₁ | f₂ | … in a shuffled order, conjugated by a dense unimodular U:
    # the invariant factors must come back exactly, smallest first.
    rng = random.Random(len(factors) * 31 + len(factors[-1]))
    blocks = [companion(f) for f in factors]
    rng.shuffle(blocks)
    b = block_diag(*blocks)
    u, u_inv = unimodular(len(b), rng)
    pg, polys = check_frobenius(pool, fr_mul(fr_mul(u, b), u_inv))
    assert polys == [[Fraction(v) for v in f] for f in factors]
    # The chains start at small vectors, so P's entries stay as small as M's powers make them
    # (11 digits at most here, where cutting a complement out at every step made up to 30,000).
    assert max(max(len(str(abs(v.numerator))), len(str(v.denominator)))
               for row in pg for v in row) <= 30


# ---- entries that are zero without looking it: elimination must see through them ---------------

MP_FUNCS = {"abs": mpmath.fabs}


def mp_at(e, env):
    """The value of e with its symbols at the points of env, evaluated by mpmath. "I" is the
    imaginary unit; a symbol env does not name takes env["λ"] (a polynomial's eigen symbol)."""
    node = e.node()
    kind = node[0]
    if kind == "symbol":
        if node[1] == "I":
            return mpmath.mpc(0, 1)
        return env[node[1]] if node[1] in env else env["λ"]
    if kind == "add":
        return mpmath.fsum(mp_at(a, env) for a in node[1])
    if kind == "mul":
        out = mpmath.mpf(1)
        for a in node[1]:
            out *= mp_at(a, env)
        return out
    if kind == "pow":
        return mpmath.power(mp_at(node[1], env), mp_at(node[2], env))
    if kind == "func":
        return MP_FUNCS.get(node[1], getattr(mpmath, node[1], None))(mp_at(node[2][0], env))
    return mp_value(e)


def hidden_zeros(pool):
    """Expressions equal to 0 for every x that the default simplifier leaves as they are."""
    x = pool.symbol("x")
    sin, cos, log = (lambda a, f=f: pool.func(f, [a]) for f in ("sin", "cos", "log"))
    return [sin(x) * sin(x) + cos(x) * cos(x) - pool.integer(1),
            log(pool.integer(6)) - log(pool.integer(2)) - log(pool.integer(3))]


@pytest.mark.parametrize("which", [0, 1])
def test_hidden_zero_entries_are_zero_to_elimination(pool, which):
    z = hidden_zeros(pool)[which]
    x = pool.symbol("x")
    one, zero = pool.integer(1), pool.integer(0)
    env = {"x": mpmath.mpf("0.3")}
    assert abs(mp_at(z, env)) < mpmath.mpf(10) ** -100     # the premise: z is 0
    diag = c.Matrix([[one, zero], [zero, z]])                # the identity with its last 1 made 0
    assert diag.rank() == 1
    with pytest.raises(c.MatrixError):
        diag.inverse()
    (v,) = diag.nullspace()
    vv = [mp_at(e, env) for e in (v.to_list()[0][0], v.to_list()[1][0])]
    assert abs(vv[0]) < mpmath.mpf(10) ** -100 and abs(vv[1]) > mpmath.mpf("0.5")
    # [[1, z], [0, 1]] is the identity: its Jordan basis, if one is answered, must be invertible.
    shear = c.Matrix([[one, z], [zero, one]])
    try:
        p, j = shear.jordan_form()
    except c.CorvennaError:
        return
    pm = [[mp_at(e, env) for e in row] for row in p.to_list()]
    jm = [[mp_at(e, env) for e in row] for row in j.to_list()]
    assert abs(mpmath.det(mpmath.matrix(pm))) > mpmath.mpf(10) ** -40
    assert abs(jm[0][1]) < mpmath.mpf(10) ** -100
    # A genuinely non-zero symbolic entry keeps its pivot.
    assert c.Matrix([[one, zero], [zero, x - one]]).rank() == 2
