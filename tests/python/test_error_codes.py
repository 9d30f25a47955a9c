"""Every code of the error catalogue, reached through a real call.

One row per code: the call that reaches it, the exception class it is raised as and the display
text (the message's first part). The sentence a code carries is the catalogue's (read through the
test module's error samples, and checked against the published table in C++), so each row shows
that a real failure arrives with its class, message, code, remediation and no span. Codes that no
input reaches are raised through the error-sample hook instead, each with the reason.
"""

import pathlib
import re

import pytest

import corvenna as c
from test_poolfile import header, text, u32

HERE = pathlib.Path(__file__).parent
BINDINGS = HERE.parent.parent / "bindings"

# Codes no Python input reaches, with the reason: each is raised through the error-sample hook.
NOT_REACHED = {
    "E-PARSE-001": "the infix parser is reached by no Python operation",
    "E-PARSE-002": "the infix parser is reached by no Python operation",
    "E-PARSE-003": "the infix parser is reached by no Python operation",
    "E-DIOPH-002": "clearing denominators by their lcm always leaves integer coefficients",
    "E-EIGEN-003": "factoring the nonzero characteristic polynomial fails only inside FLINT",
    "E-EIGEN-006": "no input found: a shifted matrix's nullspace answers an empty basis, not a failure",
    "E-EIGEN-007": "no core path builds EigenError::SingularEigenbasis",
    "E-HOMOTOPY-003": "a path with a singular Jacobian is dropped, not reported",
    "E-HOMOTOPY-004": "a path the tracker loses is dropped, not reported",
    "E-INT-002": "no core path builds IntegrationError::DivisionByZero",
    "E-INT-003": "no core path builds IntegrationError::UnsupportedExtensionDegree",
    "E-INTERP-004": "distinct nodes and exponents keep the Vandermonde system regular",
    "E-INTERP-012": "the sparse GCD lifts images of distinct primes with one variable list",
    "E-LIMIT-001": "no core path builds LimitError::Series",
    "E-LINALG-005": "factoring the nonzero minimal polynomial fails only inside FLINT",
    "E-LINALG-007": "the Smith form of a square characteristic matrix always has a factor",
    "E-LINALG-008": "no input found: matrix_exp inverts only eigen and Jordan bases the core checked",
    "E-MOD-004": "no core path builds ModularError::ReconstructionFailed",
    "E-NT-005": "every degree k has a k-th root search: no core path builds UnsupportedRootDegree",
    "E-PROD-002": "size limits refuse every term before FLINT could fail to factor it",
}


class Env:
    """A pool, its symbols and a scratch directory, built fresh for each row."""

    def __init__(self, tmp_path):
        self.p = c.ExprPool()
        self.x, self.y, self.z, self.t, self.k, self.n = (self.p.symbol(s) for s in "xyztkn")
        self.tmp = tmp_path

    def int(self, v):
        return self.p.integer(v)

    def q(self, a, b):
        return self.p.rational(a, b)

    def m(self, rows):
        return c.Matrix([[self.int(v) if isinstance(v, int) else v for v in r] for r in rows])

    def mp(self, e, vars):
        return c.MultiPoly.from_symbolic(e, vars)

    def f(self, name, *args):
        return self.p.func(name, list(args))

    def load(self, data):
        path = self.tmp / "in.pool"
        path.write_bytes(data)
        return c.ExprPool.load_from(str(path))


# A degree past what FLINT's dense images may allocate: refused before FLINT runs.
PAST_FLINT = 2**26 + 1

# (code, class, call, display text)
ROWS = [
    # CadError's own three codes; the codes it keeps from wrapped errors are shown further down.
    ("E-CAD-001", "CadError", lambda e: c.decide(c.Exists(e.x, c.Exists(e.y, e.p.gt(e.y, e.x)))),
     "CAD: nested quantifiers are not implemented"),
    # Twenty harmless Ors on y before the one Or on x that no choice satisfies: 2^20 branches,
    # past the search's 100000 + 2 per Or. (Ors on x itself are refuted at once by the atom
    # beside them, which the search applies first.)
    ("E-CAD-002", "CadError",
     lambda e: c.satisfiable(e.p.pred_and(
         [e.p.pred_or([e.p.lt(e.y, e.p.integer(i + 1)), e.p.lt(e.y, e.p.integer(-i - 1))])
          for i in range(20)]
         + [e.p.gt(e.x, e.p.integer(100)),
            e.p.pred_or([e.p.lt(e.x, e.p.integer(0)), e.p.lt(e.x, e.p.integer(-1))])])),
     "CAD: satisfiability search stopped at its limit of 100042 alternatives of Or without an "
     "answer"),
    ("E-LOGIC-001", "CadError", lambda e: c.decide(e.x + 1),
     "expression is not a predicate or quantified formula"),
    ("E-DIFF-001", "DiffError", lambda e: c.diff(c.abs(e.x), e.x),
     "cannot differentiate unknown function 'abs'"),
    ("E-DIFF-002", "DiffError", lambda e: c.diff(e.x ** e.y, e.x),
     "cannot differentiate power with non-integer exponent"),
    ("E-DIFF-003", "DiffError", lambda e: c.diff_forward(c.tan(e.x), e.x),
     "diff_forward: unknown function 'tan'"),
    ("E-DIFF-004", "DiffError", lambda e: c.diff_forward(e.x ** e.y, e.x),
     "diff_forward: non-integer exponent"),
    ("E-DIOPH-001", "DiophantineError", lambda e: c.diophantine(e.x + e.z, [e.x, e.y]),
     "diophantine: not a polynomial: free symbol 'z' not in variable list"),
    ("E-DIOPH-003", "DiophantineError", lambda e: c.diophantine(e.x ** 3 - e.y, [e.x, e.y]),
     "diophantine: unsupported: degree > 2 is not supported"),
    ("E-DIOPH-004", "DiophantineError", lambda e: c.diophantine(e.x ** 2 - 2 * e.y ** 2 - 3, [e.x, e.y]),
     "diophantine: no integer solution"),
    ("E-EIGEN-001", "EigenError", lambda e: e.m([[1, 2, 3], [4, 5, 6]]).eigenvals(),
     "eigen decomposition requires a square matrix"),
    ("E-EIGEN-002", "EigenError", lambda e: e.m([[c.sin(e.x), 1], [0, 1]]).eigenvals(),
     "characteristic polynomial: function 'sin' cannot appear in a polynomial"),
    ("E-EIGEN-004", "EigenError", lambda e: e.m([[0, 0, 2], [1, 0, 0], [0, 1, 0]]).eigenvals(),
     "irreducible characteristic factor of degree 3; only degrees 1\u20132 are supported"),
    ("E-EIGEN-005", "EigenError", lambda e: e.m([[1, 1], [0, 1]]).diagonalize(),
     "matrix is not diagonalizable over the computed eigenbasis"),
    ("E-HOMOTOPY-002", "HomotopyError",
     lambda e: c.solve_numerical([v ** 30 - 1 for v in (e.x, e.y, e.z)], [e.x, e.y, e.z]),
     "B\u00e9zout path budget 27000 exceeds HomotopyOpts::max_bezout_paths \u2014 use mixed-volume "
     "starts for large sparse systems"),
    ("E-INT-001", "IntegrationError", lambda e: c.integrate(c.tan(c.tan(e.x)), e.x),
     "integrate: not implemented: ∫ tan(non-trivial arg) — chain rule not implemented"),
    ("E-INT-004", "IntegrationError", lambda e: c.integrate(c.log(e.x) ** -1, e.x),
     "integrate: no elementary antiderivative exists: 1/log(x) is the logarithmic integral li, "
     "which is not elementary (Liouville's theorem)"),
    ("E-INTERP-001", "SparseInterpError", lambda e: c.sparse_interp_univariate(lambda v: v, 1, 9),
     "invalid prime 9: must be a prime ≥ 3"),
    ("E-INTERP-002", "SparseInterpError", lambda e: c.sparse_interp_univariate(lambda v: v ** 5, 3, 5),
     "prime 5 is too small for term_bound 3: need prime > 2\u00b7T = 6"),
    ("E-INTERP-003", "SparseInterpError",
     lambda e: c.sparse_interp_univariate(lambda v: v ** 3 + v ** 2 + v + 5, 2, 1009),
     "could not find the expected number of roots in F_p; the prime may be too small or the oracle "
     "is inconsistent"),
    ("E-INTERP-005", "SparseInterpError",
     lambda e: c.sparse_interp_univariate(lambda v: pow(v, 2**32 + 5, 2**61 - 1), 1, 2**61 - 1),
     "a term's exponent is 2^32 or more, past the 32-bit exponents of the result (or the oracle "
     "is inconsistent)"),
    ("E-INTERP-010", "SparseGcdError",
     lambda e: c.gcd_sparse(e.mp(e.x, [e.x, e.y]), e.mp(e.y, [e.y, e.x]), 4, 3),
     "polynomials have incompatible variable lists"),
    ("E-INTERP-011", "SparseGcdError",
     lambda e: c.gcd_sparse(e.mp((e.x + e.y ** 3 + e.y ** 2 + e.y + 1) * (e.x + 2), [e.x, e.y]),
                            e.mp((e.x + e.y ** 3 + e.y ** 2 + e.y + 1) * (e.x + 3), [e.x, e.y]), 1, 3),
     "interpolation step failed: could not find the expected number of roots in F_p; the prime may "
     "be too small or the oracle is inconsistent"),
    ("E-IO-001", "IoError", lambda e: c.ExprPool.load_from(str(e.tmp)), None),
    ("E-IO-002", "IoError", lambda e: e.load(b"XXXX" + bytes(16)), "not an corvenna pool file (bad magic)"),
    ("E-IO-003", "IoError", lambda e: e.load(header(0, version=6)),
     "unsupported pool file version 6; run `corvenna migrate-pool`"),
    ("E-IO-004", "IoError", lambda e: e.load(b"CVN"), "pool file truncated or incomplete"),
    ("E-IO-005", "IoError", lambda e: e.load(header(1) + bytes([0, 0, 1]) + text(b"\xff")),
     "pool file contains invalid UTF-8"),
    ("E-IO-006", "IoError", lambda e: e.load(header(1) + bytes([0, 6, 1]) + text("x")),
     "pool file has unknown domain tag 6"),
    ("E-IO-007", "IoError", lambda e: e.load(header(1) + bytes([14])), "pool file has unknown node tag 14"),
    ("E-IO-008", "IoError", lambda e: e.load(header(1) + bytes([9, 11]) + u32(0)),
     "pool file has unknown predicate kind 11"),
    ("E-IO-009", "IoError", lambda e: e.load(header(1) + bytes([1]) + text("12a")),
     "pool file has invalid numeric: integer: 12a"),
    ("E-LAT-001", "LatticeError", lambda e: c.lat_lll_reduce_rows([]),
     "LLL expects at least one basis row"),
    ("E-LAT-002", "LatticeError", lambda e: c.lat_lll_reduce_rows([[1, 2], [1, 2, 3]]),
     "row 1 has length 3; expected ambient dimension 2"),
    ("E-LAT-003", "LatticeError", lambda e: c.lat_lll_reduce_rows([[2, 0], [1, 1]], 1, 4),
     "LLL Lovász factor δ must lie strictly between ¼ and 1"),
    ("E-LAT-004", "LatticeError", lambda e: c.lat_lll_reduce_rows([[1, 0], [2, 0]]),
     "LLL reduction aborted after 2000001 swaps (degenerate span or oversized basis)"),
    ("E-LIMIT-002", "LimitError", lambda e: c.limit((c.abs(e.x + 1) - 1) / e.x, e.x, e.int(0)),
     "cannot differentiate unknown function 'abs'"),
    ("E-LIMIT-003", "LimitError", lambda e: c.limit(e.x ** -1, e.x, e.int(0)),
     "two-sided limit undefined at this pole; pass direction Plus or Minus"),
    ("E-LIMIT-004", "LimitError", lambda e: c.limit(e.x ** 60 / (c.exp(e.x) - 1) ** 60, e.x, e.int(0)),
     "limit refinement depth exceeded"),
    ("E-LIMIT-005", "LimitError", lambda e: c.limit(e.int(0) ** -1, e.x, e.int(0)),
     "limit could not be computed with current rules"),
    ("E-LINALG-001", "LinearAlgebraError", lambda e: e.m([[1, 2, 3], [4, 5, 6]]).cholesky(),
     "operation requires a square matrix"),
    # An entry that is 0 for real x but not proved so, and no ball at a real point shows it
    # non-zero: whether the first candidate annihilates the matrix is not decided.
    ("E-LINALG-002", "LinearAlgebraError",
     lambda e: e.m([[1, e.f("abs", e.x) ** 2 - e.x ** 2], [0, 1]]).minimal_polynomial(),
     "could not compute nullspace basis: cannot decide whether (abs(x)^2 + (x^2 * -1)) is 0"),
    ("E-LINALG-003", "LinearAlgebraError", lambda e: e.m([[1, 2], [2, 1]]).cholesky(),
     "matrix is not symmetric positive definite"),
    ("E-LINALG-004", "LinearAlgebraError", lambda e: e.m([[c.sin(e.x), 1], [1, 1]]).minimal_polynomial(),
     "characteristic polynomial: function 'sin' cannot appear in a polynomial"),
    ("E-LINALG-006", "LinearAlgebraError", lambda e: e.m([[0, 0, 2], [1, 0, 0], [0, 1, 0]]).jordan_form(),
     "irreducible factor of degree 3 in minimal polynomial"),
    ("E-LINALG-009", "LinearAlgebraError", lambda e: e.m([[e.x, 1], [1, 1]]).rational_canonical_form(),
     "matrix entry is not a rational constant"),
    ("E-MAT-001", "MatrixError", lambda e: c.Matrix([[e.x], [1, 2]]),
     "dimension mismatch: expected 1 columns, got 2"),
    ("E-MAT-002", "MatrixError", lambda e: e.m([[1, 2, 3], [4, 5, 6]]).det(), "matrix is not square"),
    ("E-MAT-003", "MatrixError", lambda e: e.m([[1, 2], [2, 4]]).inverse(), "matrix is singular"),
    ("E-MOD-001", "ModularError", lambda e: c.modular_reduce(e.mp(e.x, [e.x]), 4),
     "invalid modulus 4: must be prime ≥ 2"),
    ("E-MOD-002", "ModularError",
     lambda e: c.modular_lift_crt([c.modular_reduce(e.mp(e.x, [e.x]), 5),
                                   c.modular_reduce(e.mp(e.x + e.y, [e.x, e.y]), 7)], [5, 7]),
     "polynomials have incompatible variable lists or moduli"),
    ("E-MOD-003", "ModularError", lambda e: c.modular_lift_crt([], []),
     "CRT lifting requires at least one modular image"),
    ("E-NT-001", "NumberTheoryError", lambda e: c.nt_isprime("12a"), "invalid decimal integer string"),
    ("E-NT-002", "NumberTheoryError", lambda e: c.nt_isprime(0), "isprime expects a positive integer"),
    ("E-NT-003", "NumberTheoryError", lambda e: c.nt_nthroot_mod("3", 2, "7"),
     "no discrete logarithm or modular root exists"),
    ("E-NT-004", "NumberTheoryError", lambda e: c.nt_discrete_log("2", "2", "9"),
     "operation requires a prime modulus"),
    ("E-ODE-001", "OdeError", lambda e: c.ODE([e.x], [e.x, e.y], e.t), "variable and RHS count mismatch"),
    ("E-ODE-002", "OdeError", lambda e: c.lower_to_first_order(e.x, e.x, 0, e.t), "ODE is not first-order"),
    ("E-ODE-003", "OdeError",
     lambda e: c.sensitivity_system(c.ODE([e.x], [e.f("mystery", e.x)], e.t), [e.y]),
     "differentiation error: cannot differentiate unknown function 'mystery'"),
    ("E-POLY-001", "ConversionError", lambda e: c.poly_normal(e.x * e.y, [e.x]),
     "unexpected free symbol 'y' in polynomial expression"),
    ("E-POLY-002", "ConversionError", lambda e: c.poly_normal(e.x * e.q(1, 2), [e.x]),
     "non-integer coefficient (rational or float) in polynomial"),
    ("E-POLY-003", "ConversionError", lambda e: c.poly_normal(e.x ** -1, [e.x]),
     "negative exponent yields a rational function, not a polynomial"),
    ("E-POLY-004", "ConversionError", lambda e: c.poly_normal(e.x ** 2 ** 40, [e.x]),
     "exponent exceeds u32::MAX"),
    ("E-POLY-005", "ConversionError", lambda e: c.poly_normal(e.x ** e.y, [e.x, e.y]),
     "exponent is not a constant integer"),
    ("E-POLY-006", "ConversionError", lambda e: c.poly_normal(c.sin(e.x), [e.x]),
     "function 'sin' cannot appear in a polynomial"),
    ("E-POLY-007", "ConversionError", lambda e: c.RationalFunction.from_symbolic(e.x, e.x - e.x, [e.x]),
     "denominator is zero"),
    ("E-POLY-008", "FactorError", lambda e: c.UniPoly.from_coefficients([], e.x).factor_z(),
     "cannot factor the zero polynomial"),
    ("E-POLY-009", "FactorError", lambda e: c.factor_univariate_mod_p([-1, 0, 1], 1),
     "modulus must be at least 2"),
    ("E-POLY-010", "FactorError", lambda e: e.mp(e.x ** PAST_FLINT + e.y, [e.x, e.y]).factor_z(),
     "polynomial factorization failed internally (FLINT)"),
    ("E-POLY-011", "ConversionError", lambda e: c.poly_normal(e.int(3) ** (2**32 - 1), [e.x]),
     "polynomial too large: its terms and coefficients would pass 2^32 bits (512 MiB)"),
    ("E-POLY-012", "FactorError", lambda e: c.UniPoly.from_symbolic(e.x ** 20000 - 1, e.x).factor_z(),
     "polynomial degree exceeds the factorization limit of 2^14"),
    ("E-POLY-013", "FactorError", lambda e: c.factor_univariate_mod_p([1, 0, 1], 4),
     "modulus must be prime"),
    ("E-PROD-001", "ProductError", lambda e: c.product_indefinite(e.int(0), e.k),
     "product: unsupported term shape: indefinite product of zero unsupported"),
    ("E-PROD-003", "ProductError", lambda e: c.product_indefinite(e.k ** 2 + 1, e.k),
     "product: term has a non-linear irreducible factor over \u2124"),
    ("E-PROD-004", "ProductError",
     lambda e: c.product_definite(e.int(-1), e.k, e.int(1), e.p.pos_infinity()),
     "product: bound substitution: the partial products alternate in sign without tending to 0: "
     "the infinite product does not exist"),
    ("E-PSLQ-001", "PslqError", lambda e: c.guess_relation([1.0]),
     "guess_integer_relation needs at least two floating scalars"),
    ("E-PSLQ-002", "PslqError", lambda e: c.guess_relation([0.0, 0.0]),
     "scaled magnitudes vanished (check precision or literals)"),
    ("E-PSLQ-003", "PslqError", lambda e: c.guess_relation([1.0, 2.0], 32),
     "precision_bits (32); require ≥64 MPFR bits"),
    ("E-REC-001", "LinearRecurrenceError",
     lambda e: c.solve_linear_recurrence_homogeneous(e.n, [(1, 1)] * 4, [e.int(0), e.int(1)]),
     "recurrence order 3 is not supported (max 2)"),
    ("E-REC-002", "LinearRecurrenceError",
     lambda e: c.solve_linear_recurrence_homogeneous(e.n, [(-1, 1), (1, 1)], []),
     "expected 1 initial value(s), got 0"),
    ("E-RES-001", "ResultantError", lambda e: c.resultant(c.sin(e.x), e.x, e.x),
     "not a polynomial: function 'sin' cannot appear in a polynomial"),
    ("E-RES-003", "ResultantError", lambda e: c.resultant(e.x ** PAST_FLINT + 1, e.x - 1, e.x),
     "FLINT resultant computation failed (E-RES-003)"),
    ("E-ROOT-001", "RealRootError", lambda e: c.real_roots(c.sin(e.x), e.x),
     "not a polynomial: function 'sin' cannot appear in a polynomial"),
    ("E-ROOT-002", "RealRootError", lambda e: c.real_roots(e.int(0), e.x),
     "zero polynomial has infinitely many roots (E-ROOT-002)"),
    ("E-RSOLVE-001", "RsolveError", lambda e: c.rsolve(e.f("g", e.n) - e.n, e.n, "f"),
     "rsolve: no sequence term in equation"),
    ("E-RSOLVE-002", "RsolveError", lambda e: c.rsolve(e.n * e.f("f", e.n) - e.f("f", e.n + 1), e.n, "f"),
     "rsolve: nonlinear term in sequence variable"),
    ("E-RSOLVE-003", "RsolveError",
     lambda e: c.rsolve(e.f("f", e.n + 2) - e.f("f", e.n) - c.exp(e.n), e.n, "f"),
     "rsolve: non-polynomial rhs: function 'exp' cannot appear in a polynomial"),
    ("E-RSOLVE-004", "RsolveError", lambda e: c.rsolve(e.f("f", e.n + 2) + e.f("f", e.n), e.n, "f"),
     "rsolve: unsupported: complex roots"),
    ("E-RSOLVE-005", "RsolveError",
     lambda e: c.rsolve(e.f("f", e.n + 1) - e.f("f", e.n), e.n, "f", {0: e.int(0), 1: e.int(1)}),
     "rsolve: initial values: need 1 initial values for order 1, got 2"),
    ("E-SERIES-001", "SeriesError", lambda e: c.series(c.abs(e.x), e.x, 0, 3),
     "cannot differentiate unknown function 'abs'"),
    ("E-SERIES-002", "SeriesError", lambda e: c.series(e.x, e.x, 0, 0), "series order must be >= 1"),
    ("E-SOLVE-001", "SolverError", lambda e: c.solve([c.sin(e.x)], [e.x]),
     "not a polynomial: function 'sin' is not a polynomial"),
    ("E-SOLVE-002", "SolverError", lambda e: c.solve([e.x ** 3 - 1], [e.x]),
     "back-substitution requires solving a degree-3 univariate polynomial (only degree \u2264 2 is "
     "currently supported)"),
    # HomotopyError::Solver is converted as its SolverError.
    ("E-SOLVE-003", "SolverError", lambda e: c.solve_numerical([e.x, e.y], [e.x, e.y, e.z]),
     "number of equations must equal number of variables for zero-dimensional solving"),
    ("E-SUM-001", "SumError", lambda e: c.sum_indefinite(e.int(2) ** e.k, e.k),
     "sum: not hypergeometric: symbolic exponent `k` (geometric and other exponential factors are "
     "not supported)"),
    ("E-SUM-002", "SumError", lambda e: c.sum_indefinite(e.k ** -1, e.k),
     "sum: term is not Gosper-summable"),
    ("E-SUM-003", "SumError",
     lambda e: c.sum_definite(e.k, e.k, -1 * e.p.pos_infinity(), e.int(0)),
     "sum: bound substitution: only an upper bound of +\u221e is summed as a limit; other infinite "
     "bounds are not"),
    ("E-TRANSFORM-001", "ValueError", lambda e: c.laplace_transform(c.tan(e.t), e.t, e.x),
     "laplace_transform: no rule for tan(...)"),
    ("E-TRANSFORM-002", "ValueError", lambda e: c.inverse_laplace_transform(c.exp(e.x ** 2), e.x, e.t),
     "inverse_laplace_transform: cannot invert apart failed: apart: input is not a rational function "
     "of the variable"),
    ("E-TRANSFORM-003", "ValueError", lambda e: c.laplace_transform(e.t, e.t, e.t),
     "laplace_transform: time and frequency variables must differ"),
    ("E-TRANSFORM-011", "ValueError", lambda e: c.fourier_transform(c.tan(e.x), e.x, e.y),
     "fourier_transform: no rule for tan(...)"),
    ("E-TRANSFORM-012", "ValueError", lambda e: c.fourier_transform(e.x, e.x, e.x),
     "fourier_transform: space and frequency variables must differ"),
    ("E-TRANSFORM-101", "ValueError", lambda e: c.z_transform(e.n ** 3, e.n, e.z),
     "z_transform: no rule for n^e (only n and n^2 are tabulated): n^3"),
    ("E-TRANSFORM-102", "ValueError", lambda e: c.inverse_z_transform(e.int(1), e.z, e.n),
     "inverse_z_transform: cannot invert constant term 1 (Kronecker delta \u03b4[n] \u2014 no "
     "discrete-impulse primitive)"),
    ("E-TRANSFORM-103", "ValueError", lambda e: c.z_transform(e.n, e.n, e.n),
     "z_transform: index and frequency variables must differ"),
]


@pytest.fixture(scope="module")
def catalogue(hooks):
    """code -> (classes it is raised as, remediation) from the error samples, and the samples by code."""
    table, by_code = {}, {}
    for i in range(hooks.error_sample_count()):
        label, display, cls, code, remediation = hooks.error_sample(i)
        classes, _ = table.setdefault(code, (set(), remediation))
        classes.add(cls)
        by_code.setdefault(code, []).append((i, label, display, cls, remediation))
    return table, by_code


def check_raised(e, cls, code, remediation, display=None):
    if cls == "ValueError":
        # The transforms: a plain ValueError whose text ends with its code.
        assert type(e) is ValueError
        assert str(e).endswith(f" [{code}]") and not hasattr(e, "code")
        if display is not None:
            assert str(e) == f"{display} [{code}]"
        return
    assert type(e) is getattr(c, cls)
    assert (e.code, e.remediation, e.span) == (code, remediation, None)
    shown = str(e)
    if remediation is None:
        assert "\nRemediation: " not in shown
    else:
        head, sentence = shown.split("\nRemediation: ")
        assert sentence == remediation and "\n" not in head
        shown = head
    assert e.args == (str(e),)
    if display is not None:
        assert shown == display


@pytest.mark.parametrize("code, cls, call, display", ROWS, ids=[r[0] for r in ROWS])
def test_a_real_call_raises_the_code(tmp_path, catalogue, code, cls, call, display):
    table, _ = catalogue
    _, remediation = table[code]
    with pytest.raises(Exception) as info:
        call(Env(tmp_path))
    check_raised(info.value, cls, code, remediation, display)


@pytest.mark.parametrize("code", sorted(NOT_REACHED))
def test_an_unreached_code_is_raised_through_the_hook(hooks, catalogue, code):
    _, by_code = catalogue
    if code.startswith("E-PARSE-"):
        kind = {"E-PARSE-001": 1, "E-PARSE-002": 2, "E-PARSE-003": 0}[code]
        got, display = hooks.parse_error_sample(kind)
        assert (got, display) == (code, f"[{code}] sample")
        if kind == 0:
            # The parser's unknown-function kind has no row of its own: it is E-PARSE-003 too.
            assert hooks.parse_error_sample(3) == (code, f"[{code}] sample")
        return
    [(i, label, display, cls, remediation)] = by_code[code]
    with pytest.raises(Exception) as info:
        hooks.raise_error_sample(i)
    check_raised(info.value, cls, code, remediation, display)


def test_the_table_and_the_hook_cover_the_catalogue_once(catalogue):
    table, _ = catalogue
    reached = [r[0] for r in ROWS]
    assert len(reached) == len(set(reached)) and not set(reached) & set(NOT_REACHED)
    everything = set(table) | {"E-PARSE-001", "E-PARSE-002", "E-PARSE-003"}
    assert len(everything) == 125
    assert set(reached) | set(NOT_REACHED) == everything
    for code in everything:
        assert re.fullmatch(r"E-[A-Z]+-\d{3}", code)


# ------------------------------------------------------------------------------------------------
# Wrapping rules, reached through real calls.
# ------------------------------------------------------------------------------------------------


def test_cad_error_keeps_the_wrapped_conversion_code(tmp_path, catalogue):
    table, _ = catalogue
    e = Env(tmp_path)
    with pytest.raises(c.CadError) as info:
        c.decide(c.Exists(e.x, e.p.gt(e.x, e.q(1, 2))))
    check_raised(info.value, "CadError", "E-POLY-002", table["E-POLY-002"][1])
    with pytest.raises(c.CadError) as info:
        c.cad_lift([e.x - e.y], e.x)
    check_raised(info.value, "CadError", "E-POLY-001", table["E-POLY-001"][1])


def test_a_solver_failure_inside_homotopy_is_a_solver_error(tmp_path):
    e = Env(tmp_path)
    with pytest.raises(c.CorvennaError) as info:
        c.solve([e.x, e.y], [e.x, e.y, e.z], method="homotopy")
    assert type(info.value) is c.SolverError and not isinstance(info.value, c.HomotopyError)
    assert info.value.code == "E-SOLVE-003"


def test_a_lattice_failure_inside_pslq_keeps_its_lattice_code(hooks, catalogue):
    # No input makes PSLQ's lattice step fail (it hands LLL independent, nonempty rows of one
    # length), so the rule is shown through the hook.
    _, by_code = catalogue
    [(i, *_)] = [s for s in by_code["E-LAT-001"] if s[1] == "PslqError::Lattice"]
    with pytest.raises(c.PslqError) as info:
        hooks.raise_error_sample(i)
    assert info.value.code == "E-LAT-001"


# ------------------------------------------------------------------------------------------------
# Every operation named as raising a class, each shown by one call of it.
# ------------------------------------------------------------------------------------------------


def rf(e, numer, denom):
    return c.RationalFunction.from_symbolic(numer, denom, [e.x])


# (class, operation, call)
RAISED_BY = [
    ("ConversionError", "poly_normal", lambda e: c.poly_normal(c.sin(e.x), [e.x])),
    ("ConversionError", "cancel", lambda e: c.cancel(e.x / (e.x - e.x), [e.x])),
    ("ConversionError", "together", lambda e: c.together(e.x / (e.x - e.x), [e.x])),
    ("ConversionError", "UniPoly.from_symbolic", lambda e: c.UniPoly.from_symbolic(c.sin(e.x), e.x)),
    ("ConversionError", "MultiPoly.from_symbolic", lambda e: c.MultiPoly.from_symbolic(c.sin(e.x), [e.x])),
    ("ConversionError", "RationalFunction.from_symbolic", lambda e: rf(e, e.x, e.x - e.x)),
    ("ConversionError", "RationalFunction",
     lambda e: c.RationalFunction(c.UniPoly.from_symbolic(e.x, e.x),
                                  c.UniPoly.from_symbolic(e.x - e.x, e.x))),
    ("ConversionError", "RationalFunction /", lambda e: rf(e, e.x, e.x + 1) / rf(e, e.x - e.x, e.int(1))),
    ("DiffError", "diff", lambda e: c.diff(c.abs(e.x), e.x)),
    ("DiffError", "diff_forward", lambda e: c.diff_forward(c.tan(e.x), e.x)),
    ("IntegrationError", "integrate", lambda e: c.integrate(c.tan(c.tan(e.x)), e.x)),
    ("IntegrationError", "integrate_definite",
     lambda e: c.integrate_definite(c.tan(c.tan(e.x)), e.x, e.int(0), e.int(1))),
    ("SeriesError", "series", lambda e: c.series(e.x, e.x, 0, 0)),
    ("LimitError", "limit", lambda e: c.limit(e.x ** -1, e.x, e.int(0))),
    ("MatrixError", "Matrix.from_rows", lambda e: c.Matrix.from_rows([[e.x], [e.x, e.y]])),
    ("MatrixError", "Matrix +", lambda e: e.m([[1, 2]]) + e.m([[1], [2]])),
    ("MatrixError", "Matrix -", lambda e: e.m([[1, 2]]) - e.m([[1], [2]])),
    ("MatrixError", "Matrix @", lambda e: e.m([[1, 2]]) @ e.m([[1, 2]])),
    ("MatrixError", "Matrix.det", lambda e: e.m([[1, 2]]).det()),
    ("MatrixError", "Matrix.inverse", lambda e: e.m([[1, 2], [2, 4]]).inverse()),
    ("EigenError", "Matrix.eigenvals", lambda e: e.m([[1, 2]]).eigenvals()),
    ("EigenError", "Matrix.eigenvects", lambda e: e.m([[1, 2]]).eigenvects()),
    ("EigenError", "Matrix.diagonalize", lambda e: e.m([[1, 1], [0, 1]]).diagonalize()),
    ("EigenError", "Matrix.characteristic_polynomial_lambda_minus_m",
     lambda e: e.m([[1, 2]]).characteristic_polynomial_lambda_minus_m()),
    ("LinearAlgebraError", "Matrix.cholesky", lambda e: e.m([[1, 2], [2, 1]]).cholesky()),
    ("LinearAlgebraError", "Matrix.matrix_exp", lambda e: e.m([[1, 2]]).matrix_exp()),
    ("LinearAlgebraError", "Matrix.jordan_form", lambda e: e.m([[1, 2]]).jordan_form()),
    ("LinearAlgebraError", "Matrix.minimal_polynomial", lambda e: e.m([[1, 2]]).minimal_polynomial()),
    ("LinearAlgebraError", "Matrix.rational_canonical_form",
     lambda e: e.m([[e.x, 1], [1, 1]]).rational_canonical_form()),
    ("ModularError", "modular_reduce", lambda e: c.modular_reduce(e.mp(e.x, [e.x]), 4)),
    ("ModularError", "modular_lift_crt", lambda e: c.modular_lift_crt([], [])),
    ("OdeError", "ODE", lambda e: c.ODE([e.x], [e.x, e.y], e.t)),
    ("OdeError", "lower_to_first_order", lambda e: c.lower_to_first_order(e.x, e.x, 0, e.t)),
    ("OdeError", "sensitivity_system",
     lambda e: c.sensitivity_system(c.ODE([e.x], [e.f("mystery", e.x)], e.t), [e.y])),
    ("OdeError", "adjoint_system",
     lambda e: c.adjoint_system(c.ODE([e.x], [e.f("mystery", e.x)], e.t), [e.x])),
    ("SolverError", "solve", lambda e: c.solve([c.sin(e.x)], [e.x])),
    ("SolverError", "triangularize", lambda e: c.triangularize([c.sin(e.x)], [e.x])),
    ("SolverError", "solve_numerical", lambda e: c.solve_numerical([e.x, e.y], [e.x, e.y, e.z])),
    ("HomotopyError", "solve(method='homotopy')",
     lambda e: c.solve([v ** 30 - 1 for v in (e.x, e.y, e.z)], [e.x, e.y, e.z], method="homotopy")),
    ("HomotopyError", "solve_numerical",
     lambda e: c.solve_numerical([v ** 30 - 1 for v in (e.x, e.y, e.z)], [e.x, e.y, e.z])),
    ("IoError", "ExprPool.save_to", lambda e: e.p.save_to(str(e.tmp / "no" / "such" / "dir.pool"))),
    ("IoError", "ExprPool.load_from", lambda e: e.load(b"CVN")),
    ("FactorError", "factor_univariate_mod_p", lambda e: c.factor_univariate_mod_p([-1, 0, 1], 1)),
    ("FactorError", "UniPoly.factor_z", lambda e: c.UniPoly.from_coefficients([], e.x).factor_z()),
    ("FactorError", "MultiPoly.factor_z", lambda e: e.mp(e.x - e.x, [e.x]).factor_z()),
    ("ResultantError", "resultant", lambda e: c.resultant(c.sin(e.x), e.x, e.x)),
    ("ResultantError", "subresultant_prs", lambda e: c.subresultant_prs(e.x * e.y, e.x, e.x)),
    ("SparseInterpError", "sparse_interp_univariate",
     lambda e: c.sparse_interp_univariate(lambda v: v, 1, 9)),
    ("SparseInterpError", "sparse_interp", lambda e: c.sparse_interp(lambda pt: 1, [e.x], 1, 1, 9)),
    ("SparseGcdError", "gcd_sparse",
     lambda e: c.gcd_sparse(e.mp(e.x, [e.x, e.y]), e.mp(e.y, [e.y, e.x]), 4, 3)),
    ("RealRootError", "real_roots", lambda e: c.real_roots(e.int(0), e.x)),
    ("RealRootError", "refine_root",
     lambda e: c.refine_root(c.sin(e.x), c.real_roots(e.x ** 2 - 2, e.x)[0], e.x)),
    ("LatticeError", "lat_lll_reduce_rows", lambda e: c.lat_lll_reduce_rows([])),
    ("PslqError", "guess_relation", lambda e: c.guess_relation([1.0])),
    ("CadError", "decide", lambda e: c.decide(e.x + 1)),
    ("CadError", "cad_lift", lambda e: c.cad_lift([e.x - e.y], e.x)),
    ("CadError", "cad_project", lambda e: c.cad_project([c.sin(e.x)], e.x)),
    ("SumError", "sum_indefinite", lambda e: c.sum_indefinite(e.k ** -1, e.k)),
    ("SumError", "sum_definite", lambda e: c.sum_definite(e.int(2) ** e.k, e.k, e.int(0), e.n)),
    ("ProductError", "product_indefinite", lambda e: c.product_indefinite(e.k ** 2 + 1, e.k)),
    ("ProductError", "product_definite", lambda e: c.product_definite(e.k ** 2 + 1, e.k, e.int(0), e.n)),
    ("NumberTheoryError", "nt_isprime", lambda e: c.nt_isprime(0)),
    ("NumberTheoryError", "nt_factorint", lambda e: c.nt_factorint("12a")),
    ("NumberTheoryError", "nt_nextprime", lambda e: c.nt_nextprime("12a")),
    ("NumberTheoryError", "nt_totient", lambda e: c.nt_totient(0)),
    ("NumberTheoryError", "nt_jacobi", lambda e: c.nt_jacobi(1, 4)),
    ("NumberTheoryError", "nt_nthroot_mod", lambda e: c.nt_nthroot_mod("3", 2, "7")),
    ("NumberTheoryError", "nt_discrete_log", lambda e: c.nt_discrete_log("2", "2", "9")),
    ("NumberTheoryError", "DirichletChi", lambda e: c.DirichletChi(0)),
    ("NumberTheoryError", "DirichletChi.eval", lambda e: c.DirichletChi(5).eval("x")),
    ("LinearRecurrenceError", "solve_linear_recurrence_homogeneous",
     lambda e: c.solve_linear_recurrence_homogeneous(e.n, [(-1, 1), (1, 1)], [])),
    ("RsolveError", "rsolve", lambda e: c.rsolve(e.f("f", e.n + 2) + e.f("f", e.n), e.n, "f")),
    ("DiophantineError", "diophantine", lambda e: c.diophantine(e.x ** 3 - e.y, [e.x, e.y])),
]


@pytest.mark.parametrize("cls, operation, call", RAISED_BY, ids=[r[1] for r in RAISED_BY])
def test_each_named_operation_raises_its_class(tmp_path, catalogue, cls, operation, call):
    table, _ = catalogue
    with pytest.raises(c.CorvennaError) as info:
        call(Env(tmp_path))
    e = info.value
    assert type(e) is getattr(c, cls)
    # The code is one of the catalogue's and is raised as this class.
    assert cls in table[e.code][0] or cls == "CadError"  # CadError carries inner codes too
    assert e.span is None


def test_mixing_pools_is_refused_with_pool_error(tmp_path):
    e = Env(tmp_path)
    other = c.ExprPool().symbol("x")
    for call in (lambda: e.x + other, lambda: c.diff(e.x, other), lambda: c.Matrix([[e.x, other]])):
        with pytest.raises(c.PoolError) as info:
            call()
        assert info.value.args == (
            "expressions belong to different ExprPool instances; combine only symbols and values "
            "created from the same pool",)
        assert not hasattr(info.value, "code")


NEVER_RAISED = ("DomainError", "DaeError", "JitError", "CudaError", "ParseError")


def test_the_never_raised_classes_are_registered_and_raised_nowhere_in_the_bindings():
    for name in NEVER_RAISED:
        cls = getattr(c, name)
        assert name in c.__all__ and issubclass(cls, c.CorvennaError) and cls.__name__ == "Py" + name
    accessors = ["domain_error_type", "dae_error_type", "jit_error_type", "cuda_error_type",
                 "parse_error_type"]
    enumerators = [f"ErrorClass::{n}" for n in NEVER_RAISED]
    sources = [p for p in BINDINGS.rglob("*") if p.suffix in {".cpp", ".hpp"}]
    assert sources
    for path in sources:
        body = path.read_text()
        for word in accessors + enumerators:
            # Only the class table and the accessors' own definitions may name them.
            if path.name in {"catalogue.hpp", "errors.hpp"}:
                continue
            assert word not in body, (path.name, word)
