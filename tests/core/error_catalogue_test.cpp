// The error-code catalogue as one table: every variant of every coded family, with the display
// text its error type writes, the code, the exception class and the remediation sentence the
// binding layer attaches. The rows restate the catalogue as published (codes are an external
// interface), independently of the implementation's table.
// Tables laid out by hand: the formatter leaves them alone.
// clang-format off
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>

#include "bindings/catalogue.hpp"
#include "bindings/testing/error_samples.hpp"

namespace {

using corvenna::bindings::class_name;
using corvenna::bindings::Coded;
using corvenna::bindings::testing::error_samples;

// One row of the expected catalogue. The members are plain pointers to string literals, which live
// for the whole program, so rows can be copied or pointed to without any ownership concerns.
// Comparisons must go through a string type, since comparing two of these pointers directly would
// compare addresses and not text.
struct Expected {
  // Lookup key in the form Family::Variant. It has to equal the label of the matching sample
  // character for character, and it must be unique, because the lookup stops at the first hit and
  // the final count in the first test would no longer add up.
  const char* label;
  // The full display text with the sample's data already filled in, such as the 'y' in the
  // UnexpectedSymbol row. Changing the data of a sample therefore means changing this text too.
  const char* message;
  // Not unique across rows: E-POLY-012 stands on four of them, under ConversionError, FactorError,
  // RealRootError and SolverError, because the same degree limit can be reported through each
  // family.
  const char* code;
  // Name of the exception class, which need not match the family in the label. PoolFileError rows
  // are raised as IoError, the Laplace, Fourier and Z transform rows as ValueError, and
  // HomotopyError::Solver as SolverError.
  const char* raised_as;
  // A null pointer demands that the remediation be absent altogether; an empty string would be a
  // different expectation and would require a present but empty sentence.
  const char* remediation;  // nullptr: none
};

// A new error variant needs both a row here and a sample with the same label, or the first test
// fails in one direction or the other. Row order has no effect. Wrapper variants come in two
// kinds: some pass on the inner code, as CadError::Conversion does with E-POLY-002, while others
// have a code of their own, as EigenError::CharPoly does with E-EIGEN-002 although its message
// quotes the inner error. Adding a new code or area also changes the totals checked further down.
const Expected kExpected[] = {
    {"ConversionError::UnexpectedSymbol", "unexpected free symbol 'y' in polynomial expression", "E-POLY-001", "ConversionError", "pass all free variables in the `vars` argument to poly_normal"},
    {"ConversionError::NonIntegerCoefficient", "non-integer coefficient (rational or float) in polynomial", "E-POLY-002", "ConversionError", "rational/float coefficients not allowed; multiply through by the denominator"},
    {"ConversionError::NegativeExponent", "negative exponent yields a rational function, not a polynomial", "E-POLY-003", "ConversionError", "negative exponent yields a rational function; use RationalFunction::from_symbolic instead"},
    {"ConversionError::ExponentTooLarge", "exponent exceeds u32::MAX", "E-POLY-004", "ConversionError", "exponent exceeds u32::MAX; consider working with rational functions"},
    {"ConversionError::NonConstantExponent", "exponent is not a constant integer", "E-POLY-005", "ConversionError", "symbolic exponents are not supported; substitute concrete values first"},
    {"ConversionError::UnsupportedFunction", "function 'sin' cannot appear in a polynomial", "E-POLY-006", "ConversionError", "not a polynomial; wrap in the function only after rational reduction"},
    {"ConversionError::ZeroDenominator", "denominator is zero", "E-POLY-007", "ConversionError", nullptr},
    {"ConversionError::ResultTooLarge", "polynomial too large: its terms and coefficients would pass 2^32 bits (512 MiB)", "E-POLY-011", "ConversionError", "expand a smaller power or product, or keep the expression factored"},
    {"ConversionError::DegreeTooLarge", "polynomial degree exceeds the factorization limit of 2^14", "E-POLY-012", "ConversionError", "factor a polynomial of degree at most 16384, or a known factor's cofactor"},
    {"FactorError::ZeroPolynomial", "cannot factor the zero polynomial", "E-POLY-008", "FactorError", "factorization is only defined for non-zero polynomials"},
    {"FactorError::ModulusTooSmall", "modulus must be at least 2", "E-POLY-009", "FactorError", "use a modulus ≥ 2 that fits in a machine word (FLINT `nmod`)"},
    {"FactorError::FlintFailure", "polynomial factorization failed internally (FLINT)", "E-POLY-010", "FactorError", "report the polynomial as a minimal failing example"},
    {"FactorError::TooLarge", "polynomial degree exceeds the factorization limit of 2^14", "E-POLY-012", "FactorError", "factor a polynomial of degree at most 16384, or a known factor's cofactor"},
    {"FactorError::ModulusNotPrime", "modulus must be prime", "E-POLY-013", "FactorError", "use a prime modulus that fits in a machine word (FLINT `nmod`)"},
    {"RealRootError::NotPolynomial", "not a polynomial: unexpected free symbol 'y' in polynomial expression", "E-ROOT-001", "RealRootError", "ensure the input is a polynomial expression with integer coefficients in a single variable"},
    {"RealRootError::ZeroPolynomial", "zero polynomial has infinitely many roots (E-ROOT-002)", "E-ROOT-002", "RealRootError", "real_roots is only defined for non-zero polynomials"},
    {"RealRootError::DegreeTooLarge", "polynomial degree exceeds the factorization limit of 2^14", "E-POLY-012", "RealRootError", "factor a polynomial of degree at most 16384, or a known factor's cofactor"},
    {"ResultantError::NotPolynomial", "not a polynomial: negative exponent yields a rational function, not a polynomial", "E-RES-001", "ResultantError", "ensure both arguments are polynomial expressions with integer coefficients in the given variable"},
    {"ResultantError::FlintFailure", "FLINT resultant computation failed (E-RES-003)", "E-RES-003", "ResultantError", nullptr},
    {"ModularError::InvalidModulus", "invalid modulus 4: must be prime ≥ 2", "E-MOD-001", "ModularError", "use a prime modulus p ≥ 2, e.g. 101, 1009, 32749"},
    {"ModularError::IncompatibleImages", "polynomials have incompatible variable lists or moduli", "E-MOD-002", "ModularError", "ensure all images share the same variable ordering and modulus"},
    {"ModularError::NoImages", "CRT lifting requires at least one modular image", "E-MOD-003", "ModularError", "provide at least one (MultiPolyFp, prime) pair"},
    {"ModularError::ReconstructionFailed", "rational reconstruction failed: no a/b ≤ ⌊√(M/2)⌋ with a/b ≡ n (mod M)", "E-MOD-004", "ModularError", "provide more modular images so the prime product M exceeds 2 * max_coeff²"},
    {"NumberTheoryError::InvalidInteger", "invalid integer: '12a'", "E-NT-001", "NumberTheoryError", "pass arbitrary-precision integers as decimal strings without spaces"},
    {"NumberTheoryError::Domain", "n must be positive", "E-NT-002", "NumberTheoryError", "check parity, positivity, and defined ranges"},
    {"NumberTheoryError::NoSolution", "no discrete logarithm or modular root exists", "E-NT-003", "NumberTheoryError", "verify solvability: residue in ⟨base⟩, or quadratic residue for k=2"},
    {"NumberTheoryError::NotPrimeModulus", "operation requires a prime modulus", "E-NT-004", "NumberTheoryError", "use a prime field modulus where the FLINT primitives apply"},
    {"NumberTheoryError::UnsupportedRootDegree", "nth root modulo p requires k=2 or gcd(k,p−1)=1", "E-NT-005", "NumberTheoryError", "use sqrt (k=2) or primes with gcd(k,p−1)=1; Tonelli–Shanks chains are deferred"},
    {"SparseInterpError::InvalidPrime", "invalid prime 2: must be a prime ≥ 3", "E-INTERP-001", "SparseInterpError", "choose a prime p ≥ 3, e.g. 1009, 32749, 1000003"},
    {"SparseInterpError::PrimeTooSmall", "prime 7 is too small for term_bound 5: need prime > 2·T = 10", "E-INTERP-002", "SparseInterpError", "increase the prime so that p > 2 * term_bound"},
    {"SparseInterpError::RootsNotFound", "could not find the expected number of roots in F_p; the prime may be too small or the oracle is inconsistent", "E-INTERP-003", "SparseInterpError", "choose a prime larger than the maximum degree in the polynomial"},
    {"SparseInterpError::SingularVandermonde", "Vandermonde system is singular; try a different seed or a larger prime", "E-INTERP-004", "SparseInterpError", "retry with a different seed or use a larger prime"},
    {"SparseInterpError::ExponentTooWide", "a term's exponent is 2^32 or more, past the 32-bit exponents of the result (or the oracle is inconsistent)", "E-INTERP-005", "SparseInterpError", "interpolate a polynomial whose exponents are below 2^32"},
    {"SparseGcdError::IncompatibleVariables", "polynomials have incompatible variable lists", "E-INTERP-010", "SparseGcdError", "ensure both polynomials share the same variable list in the same order"},
    {"SparseGcdError::Interp", "interpolation step failed: could not find the expected number of roots in F_p; the prime may be too small or the oracle is inconsistent", "E-INTERP-011", "SparseGcdError", "retry with a larger term_bound, degree_bound, or a different seed"},
    {"SparseGcdError::Crt", "CRT lifting failed: CRT lifting requires at least one modular image", "E-INTERP-012", "SparseGcdError", "provide more primes or use a larger prime product threshold"},
    {"IntegrationError::NotImplemented", "integrate: not implemented: tan(x)^x", "E-INT-001", "IntegrationError", "only power, linearity, sin/cos/exp rules and algebraic (sqrt) rules are implemented; use a numeric integrator for arbitrary functions"},
    {"IntegrationError::DivisionByZero", "integrate: division by zero", "E-INT-002", "IntegrationError", nullptr},
    {"IntegrationError::UnsupportedExtensionDegree", "integrate: algebraic extension of degree 3 is not supported (v1.1 supports only degree-2 / sqrt extensions)", "E-INT-003", "IntegrationError", "v1.1 supports sqrt(P(x)) only; higher-degree radicals (cbrt, nth-root) are planned for v2.0"},
    {"IntegrationError::NonElementary", "integrate: no elementary antiderivative exists: exp(x^2)", "E-INT-004", "IntegrationError", "this integrand has no closed-form antiderivative in terms of elementary functions; use a numeric integrator or elliptic-integral library"},
    {"MatrixError::DimensionMismatch", "dimension mismatch: 2×2 vs 3×3", "E-MAT-001", "MatrixError", "ensure all rows have the same column count and operand dimensions match"},
    {"MatrixError::NotSquare", "matrix is not square", "E-MAT-002", "MatrixError", "determinant and inverse require a square matrix; use the pseudo-inverse for rectangular matrices"},
    {"MatrixError::SingularMatrix", "matrix is singular", "E-MAT-003", "MatrixError", "the matrix has a zero determinant; check your system of equations for linear dependence"},
    {"EigenError::NotSquare", "eigen decomposition requires a square matrix", "E-EIGEN-001", "EigenError", "pass a square n×n matrix"},
    {"EigenError::CharPoly", "characteristic polynomial: unexpected free symbol 'y' in polynomial expression", "E-EIGEN-002", "EigenError", "entries must simplify to rationals/constants so det(λI−M) is a polynomial in λ"},
    {"EigenError::Factorization", "factorization failed: polynomial factorization failed internally (FLINT)", "E-EIGEN-003", "EigenError", nullptr},
    {"EigenError::IrreducibleDegree", "irreducible characteristic factor of degree 3; only degrees 1–2 are supported", "E-EIGEN-004", "EigenError", "higher-degree irreducible characteristic factors require a CAS / algebraic-numbers extension"},
    {"EigenError::NotDiagonalizable", "matrix is not diagonalizable over the computed eigenbasis", "E-EIGEN-005", "EigenError", "use Jordan-form tooling or restrict to diagonalizable matrices"},
    {"EigenError::NoEigenvectors", "could not compute eigenvectors (nullspace) for this coefficient field", "E-EIGEN-006", "EigenError", "try a purely rational spectrum or a matrix with quadratic splitting only over ℚ"},
    {"EigenError::SingularEigenbasis", "eigenvector matrix is singular — no diagonal decomposition", "E-EIGEN-007", "EigenError", "the computed eigenvectors are linearly dependent; check multiplicities or input"},
    {"LinearAlgebraError::NotSquare", "operation requires a square matrix", "E-LINALG-001", "LinearAlgebraError", "pass a square matrix"},
    {"LinearAlgebraError::Nullspace", "could not compute nullspace basis", "E-LINALG-002", "LinearAlgebraError", "try a matrix with rational entries or a ℚ-splitting spectrum"},
    {"LinearAlgebraError::NotSpd", "matrix is not symmetric positive definite", "E-LINALG-003", "LinearAlgebraError", "Cholesky requires a symmetric positive definite matrix"},
    {"LinearAlgebraError::CharPoly", "characteristic polynomial: non-integer coefficient (rational or float) in polynomial", "E-LINALG-004", "LinearAlgebraError", "entries must simplify to rationals so det(λI−M) is a polynomial in λ"},
    {"LinearAlgebraError::Factorization", "factorization failed: cannot factor the zero polynomial", "E-LINALG-005", "LinearAlgebraError", nullptr},
    {"LinearAlgebraError::MinpolyDegree", "irreducible factor of degree 3 in minimal polynomial", "E-LINALG-006", "LinearAlgebraError", "minimal polynomial has an irreducible factor of degree > 2"},
    {"LinearAlgebraError::NonRationalDecomposition", "entries must be rational constants for this decomposition", "E-LINALG-007", "LinearAlgebraError", "use rational or integer entries for Smith-based decompositions"},
    {"LinearAlgebraError::SingularSimilarity", "similarity transform matrix is singular", "E-LINALG-008", "LinearAlgebraError", "the computed similarity matrix is not invertible"},
    {"LinearAlgebraError::NonRationalEntry", "matrix entry is not a rational constant", "E-LINALG-009", "LinearAlgebraError", "convert symbolic entries to rationals before calling this routine"},
    {"LatticeError::Empty", "LLL expects at least one basis row", "E-LAT-001", "LatticeError", "pass a non-empty list of equally long integer coefficient rows"},
    {"LatticeError::RaggedRow", "row 1 has length 2; expected ambient dimension 3", "E-LAT-002", "LatticeError", "pad or trim rows so every basis vector lies in ℤ^m for fixed m"},
    {"LatticeError::BadDelta", "LLL Lovász factor δ must lie strictly between ¼ and 1", "E-LAT-003", "LatticeError", "use the default δ = ¾, or choose another rational strictly between ¼ and 1"},
    {"LatticeError::Aborted", "LLL reduction aborted after 1000 swaps (degenerate span or oversized basis)", "E-LAT-004", "LatticeError", "check for rank-deficient rows, reduce dimension, or report a bug with a minimal basis"},
    {"PslqError::TooFew", "guess_integer_relation needs at least two floating scalars", "E-PSLQ-001", "PslqError", "pass [x₀,…,x_{n−1}] with n ≥ 2"},
    {"PslqError::Vanished", "scaled magnitudes vanished (check precision or literals)", "E-PSLQ-002", "PslqError", "use higher-precision inputs (strings or MPFR literals)"},
    {"PslqError::Precision", "precision_bits (32); require ≥64 MPFR bits", "E-PSLQ-003", "PslqError", "raise precision_bits — ≈664 bits ≈ 200 decimal digits"},
    {"PslqError::Lattice", "LLL expects at least one basis row", "E-LAT-001", "PslqError", "pass a non-empty list of equally long integer coefficient rows"},
    {"SolverError::NotPolynomial", "not a polynomial: function 'sin' is not a polynomial", "E-SOLVE-001", "SolverError", "ensure all equations are polynomial in the declared variables; transcendental functions are not supported"},
    {"SolverError::BackSubstitutionDegree", "back-substitution requires solving a degree-3 univariate polynomial (only degree ≤ 2 is currently supported)", "E-SOLVE-002", "SolverError", "degree > 2 univariate solving is not yet implemented; the Gröbner basis is still returned for manual inspection"},
    {"SolverError::EquationCount", "number of equations must equal number of variables for zero-dimensional solving", "E-SOLVE-003", "SolverError", "provide one equation per variable for zero-dimensional system solving"},
    {"SolverError::DegreeTooLarge", "polynomial degree exceeds the factorization limit of 2^14", "E-POLY-012", "SolverError", "factor a polynomial of degree at most 16384, or a known factor's cofactor"},
    {"HomotopyError::Solver", "number of equations must equal number of variables for zero-dimensional solving", "E-SOLVE-003", "SolverError", "provide one equation per variable for zero-dimensional system solving"},
    {"HomotopyError::BezoutBudget", "Bézout path budget 4096 exceeds HomotopyOpts::max_bezout_paths — use mixed-volume starts for large sparse systems", "E-HOMOTOPY-002", "HomotopyError", "raise HomotopyOpts::max_bezout_paths or switch to polyhedral continuation"},
    {"HomotopyError::SingularJacobian", "singular Jacobian", "E-HOMOTOPY-003", "HomotopyError", "try HomotopyOpts::gamma_angle_seed or rescale equations"},
    {"HomotopyError::TrackerFailed", "path tracker failed: step size underflow", "E-HOMOTOPY-004", "HomotopyError", "adjust dt_initial, relax tolerances, or increase max_tracker_steps"},
    {"DiophantineError::Solver", "diophantine: expected one equation", "E-DIOPH-001", "DiophantineError", "pass a single polynomial equation in the listed symbols with integer/rational coefficients"},
    {"DiophantineError::NonIntegerCoefficients", "diophantine: coefficients must be rational integers", "E-DIOPH-002", "DiophantineError", "rewrite so all coefficients are integers (no fractional parameters)"},
    {"DiophantineError::Unsupported", "diophantine: unsupported: cubic terms", "E-DIOPH-003", "DiophantineError", "supported: linear two-variable, x²+y²=n, x²−D·y²=N (no xy term); huge integers may need a smaller instance"},
    {"DiophantineError::NoSolution", "diophantine: no integer solution", "E-DIOPH-004", "DiophantineError", "check divisibility for linear equations; for quadratics verify solvability over ℤ"},
    {"CadError::Conversion", "non-integer coefficient (rational or float) in polynomial", "E-POLY-002", "CadError", "rational/float coefficients not allowed; multiply through by the denominator"},
    {"CadError::Diff", "cannot differentiate unknown function 'f'", "E-DIFF-001", "CadError", "register the function in PrimitiveRegistry, or use diff_forward with a custom rule"},
    {"CadError::Resultant", "FLINT resultant computation failed (E-RES-003)", "E-RES-003", "CadError", nullptr},
    {"CadError::RealRoot", "zero polynomial has infinitely many roots (E-ROOT-002)", "E-ROOT-002", "CadError", "real_roots is only defined for non-zero polynomials"},
    {"CadError::InvalidFormula", "relation arity must be 2", "E-LOGIC-001", "CadError", nullptr},
    {"CadError::Unsupported", "CAD: nested quantifiers are not implemented", "E-CAD-001", "CadError", "use a purely polynomial constraint in one real variable without nested quantifiers; multivariate QE is incremental"},
    {"CadError::SearchLimit", "CAD: satisfiability search stopped at its limit of 100004 alternatives of Or without an answer", "E-CAD-002", "CadError", "split the formula into independent parts, or order each Or so that its satisfiable alternatives come first"},
    {"SumError::NotHypergeometric", "sum: not hypergeometric: sin(k)", "E-SUM-001", "SumError", "supported indefinite sums are hypergeometric terms built from polynomials in k, products, and gamma(linear(k)); Zeilberger automation is partial — use verify_wz_pair for certificates"},
    {"SumError::NotGosperSummable", "sum: term is not Gosper-summable", "E-SUM-002", "SumError", "supported indefinite sums are hypergeometric terms built from polynomials in k, products, and gamma(linear(k)); Zeilberger automation is partial — use verify_wz_pair for certificates"},
    {"SumError::BoundSubstitution", "sum: bound substitution: k = n + 1", "E-SUM-003", "SumError", "supported indefinite sums are hypergeometric terms built from polynomials in k, products, and gamma(linear(k)); Zeilberger automation is partial — use verify_wz_pair for certificates"},
    {"ProductError::UnsupportedShape", "product: unsupported term shape: sin(k)", "E-PROD-001", "ProductError", "supported: ∏ q(k) for q ∈ ℚ(k) factoring into ℤ-linear terms; no irreducible quadratics in k"},
    {"ProductError::FactorisationFailed", "product: polynomial factorisation failed", "E-PROD-002", "ProductError", "supported: ∏ q(k) for q ∈ ℚ(k) factoring into ℤ-linear terms; no irreducible quadratics in k"},
    {"ProductError::NonLinearFactor", "product: term has a non-linear irreducible factor over ℤ", "E-PROD-003", "ProductError", "supported: ∏ q(k) for q ∈ ℚ(k) factoring into ℤ-linear terms; no irreducible quadratics in k"},
    {"ProductError::BoundSubstitution", "product: bound substitution: k = 0", "E-PROD-004", "ProductError", "supported: ∏ q(k) for q ∈ ℚ(k) factoring into ℤ-linear terms; no irreducible quadratics in k"},
    {"RsolveError::Other", "rsolve: no sequence term", "E-RSOLVE-001", "RsolveError", "use pool.func(name, [n + integer]) for shifts; keep coefficients rational and rhs polynomial in n"},
    {"RsolveError::NonlinearTerm", "rsolve: nonlinear term in sequence variable", "E-RSOLVE-002", "RsolveError", "use pool.func(name, [n + integer]) for shifts; keep coefficients rational and rhs polynomial in n"},
    {"RsolveError::NonPolynomialRhs", "rsolve: non-polynomial rhs: sin(n)", "E-RSOLVE-003", "RsolveError", "use pool.func(name, [n + integer]) for shifts; keep coefficients rational and rhs polynomial in n"},
    {"RsolveError::Unsupported", "rsolve: unsupported: order 3", "E-RSOLVE-004", "RsolveError", "use pool.func(name, [n + integer]) for shifts; keep coefficients rational and rhs polynomial in n"},
    {"RsolveError::InitialValues", "rsolve: initial values: missing a(0)", "E-RSOLVE-005", "RsolveError", "use pool.func(name, [n + integer]) for shifts; keep coefficients rational and rhs polynomial in n"},
    {"LinearRecurrenceError::UnsupportedOrder", "recurrence order 3 is not supported (max 2)", "E-REC-001", "LinearRecurrenceError", "use order 1 or 2 with rational coefficients; initials must match order"},
    {"LinearRecurrenceError::InitialCount", "expected 2 initial value(s), got 1", "E-REC-002", "LinearRecurrenceError", "use order 1 or 2 with rational coefficients; initials must match order"},
    {"OdeError::CountMismatch", "variable and RHS count mismatch", "E-ODE-001", "OdeError", "the number of state variables must equal the number of right-hand-side expressions"},
    {"OdeError::NotFirstOrder", "ODE is not first-order", "E-ODE-002", "OdeError", "use lower_to_first_order() to reduce higher-order ODEs to first-order form"},
    {"OdeError::Diff", "differentiation error: cannot differentiate unknown function 'f'", "E-ODE-003", "OdeError", "check that all functions in the ODE are differentiable; unknown functions block lowering"},
    {"DiffError::UnknownFunction", "cannot differentiate unknown function 'f'", "E-DIFF-001", "DiffError", "register the function in PrimitiveRegistry, or use diff_forward with a custom rule"},
    {"DiffError::NonIntegerExponent", "cannot differentiate power with non-integer exponent", "E-DIFF-002", "DiffError", "symbolic exponents require the chain rule; use diff_forward for non-integer powers"},
    {"DiffError::ForwardUnknownFunction", "diff_forward: unknown function 'tan'", "E-DIFF-003", "DiffError", "register the function in PrimitiveRegistry with diff_forward implemented"},
    {"DiffError::ForwardNonIntegerExponent", "diff_forward: non-integer exponent", "E-DIFF-004", "DiffError", "substitute concrete values first; diff_forward requires integer exponents"},
    {"SeriesError::Diff", "cannot differentiate unknown function 'abs'", "E-SERIES-001", "SeriesError", "ensure all functions are registered primitives with differentiation rules"},
    {"SeriesError::InvalidOrder", "series order must be >= 1", "E-SERIES-002", "SeriesError", "pass order >= 1 (exclusive truncation degree in x)"},
    {"LimitError::Series", "series order must be >= 1", "E-LIMIT-001", "LimitError", "increase truncation order indirectly by simplifying the expression, or rewrite using standard limits"},
    {"LimitError::Diff", "cannot differentiate power with non-integer exponent", "E-LIMIT-002", "LimitError", "ensure primitives have differentiation rules, or simplify before taking the limit"},
    {"LimitError::TwoSidedPole", "two-sided limit undefined at this pole; pass direction Plus or Minus", "E-LIMIT-003", "LimitError", "use LimitDirection::Plus or Minus matching the desired one-sided approach"},
    {"LimitError::DepthExceeded", "limit refinement depth exceeded", "E-LIMIT-004", "LimitError", "try manual algebra (quotient form, cancellations) or split into simpler sub-expressions"},
    {"LimitError::NotComputable", "limit could not be computed with current rules", "E-LIMIT-005", "LimitError", "limit could not be computed — try manual algebra, or the expression may involve oscillation or non-comparable growth not yet handled"},
    {"PoolFileError::Io", "io error: No such file or directory (os error 2)", "E-IO-001", "IoError", nullptr},
    {"PoolFileError::BadMagic", "not an corvenna pool file (bad magic)", "E-IO-002", "IoError", "file is not an corvenna pool; check the path or regenerate with ExprPool::checkpoint()"},
    {"PoolFileError::UnsupportedVersion", "unsupported pool file version 9; run `corvenna migrate-pool`", "E-IO-003", "IoError", "run the `corvenna migrate-pool` CLI to upgrade the file, or regenerate from source"},
    {"PoolFileError::Truncated", "pool file truncated or incomplete", "E-IO-004", "IoError", "file was truncated (likely a crash during checkpoint); rerun from source and checkpoint again"},
    {"PoolFileError::InvalidUtf8", "pool file contains invalid UTF-8", "E-IO-005", "IoError", nullptr},
    {"PoolFileError::UnknownDomainTag", "pool file has unknown domain tag 7", "E-IO-006", "IoError", nullptr},
    {"PoolFileError::UnknownNodeTag", "pool file has unknown node tag 14", "E-IO-007", "IoError", nullptr},
    {"PoolFileError::UnknownPredicateKind", "pool file has unknown predicate kind 11", "E-IO-008", "IoError", nullptr},
    {"PoolFileError::InvalidNumeric", "pool file has invalid numeric: 1/0", "E-IO-009", "IoError", nullptr},
    {"LaplaceError::NoRule", "laplace_transform: no rule for tan(t) [E-TRANSFORM-001]", "E-TRANSFORM-001", "ValueError", nullptr},
    {"LaplaceError::CannotInvert", "inverse_laplace_transform: cannot invert exp(s^2) [E-TRANSFORM-002]", "E-TRANSFORM-002", "ValueError", nullptr},
    {"LaplaceError::SameVariable", "laplace_transform: time and frequency variables must differ [E-TRANSFORM-003]", "E-TRANSFORM-003", "ValueError", nullptr},
    {"FourierError::NoRule", "fourier_transform: no rule for tan(x) [E-TRANSFORM-011]", "E-TRANSFORM-011", "ValueError", nullptr},
    {"FourierError::SameVariable", "fourier_transform: space and frequency variables must differ [E-TRANSFORM-012]", "E-TRANSFORM-012", "ValueError", nullptr},
    {"ZTransformError::NoRule", "z_transform: no rule for tan(n) [E-TRANSFORM-101]", "E-TRANSFORM-101", "ValueError", nullptr},
    {"ZTransformError::CannotInvert", "inverse_z_transform: cannot invert exp(z) [E-TRANSFORM-102]", "E-TRANSFORM-102", "ValueError", nullptr},
    {"ZTransformError::SameVariable", "z_transform: index and frequency variables must differ [E-TRANSFORM-103]", "E-TRANSFORM-103", "ValueError", nullptr},
};

// Linear search by label, which is enough for a table of this size. The returned pointer refers to
// the constant array, so it stays valid after the call and must not be freed.
const Expected* find_expected(const std::string& label) {
  for (const Expected& e : kExpected) {
    // The left side is a std::string, so this compares characters and not the addresses of two
    // literals.
    if (label == e.label) return &e;
  }
  // An unknown label is reported as null, and the caller has to check for it before reading any
  // member.
  return nullptr;
}

// Walks the samples and compares each with its row, then uses the set of labels met on the way to
// prove the opposite direction. The loop catches a sample without a row, and the count after it
// catches a row without a sample, so together they keep the two lists in step.
TEST(ErrorCatalogue, EveryVariantHasItsMessageCodeClassAndRemediation) {
  // A set, so that two samples with the same label count once and cannot hide a row that was never
  // reached.
  std::set<std::string> seen;
  for (const auto& sample : error_samples()) {
    // Adds the label to any failure reported during this iteration. Without it a mismatch in a
    // shared code would not tell which variant produced it.
    SCOPED_TRACE(sample.label);
    const Expected* want = find_expected(sample.label);
    // Has to be fatal, because want is dereferenced below. A fatal failure leaves the whole test,
    // so samples after an unknown label are not checked in that run.
    ASSERT_NE(want, nullptr) << "no expected row";
    // Recorded only after the lookup has succeeded, so the set holds nothing but labels that occur
    // in the table. That is what lets a plain comparison of sizes stand in for a comparison of
    // contents at the end.
    seen.insert(sample.label);
    // Code, class and remediation come from this one value, while the display text is obtained
    // separately from the same sample error in the next check.
    const Coded got = corvenna::bindings::testing::sample_coded(sample.error);
    // These checks are non-fatal, so a variant with several wrong fields reports all of them in
    // one run.
    EXPECT_EQ(corvenna::bindings::testing::sample_message(sample.error), want->message);
    EXPECT_EQ(got.code, want->code);
    // The class is held as an enumerator, so it is turned into its name before being compared with
    // the text in the row.
    EXPECT_EQ(class_name(got.raised_as), want->raised_as);
    // The null case needs its own branch: a null pointer is not a valid C string, so it cannot be
    // compared with the remediation text as the other branch does.
    if (want->remediation == nullptr) {
      // For example, ConversionError::ZeroDenominator and the transform errors must come without
      // any sentence.
      EXPECT_FALSE(got.remediation.has_value());
    } else {
      // Fatal, since the next line dereferences the optional, which is undefined behaviour when it
      // holds no value.
      ASSERT_TRUE(got.remediation.has_value());
      EXPECT_EQ(*got.remediation, want->remediation);
    }
  }
  // Every label in the set is a table label, so equal sizes mean that each row was reached. A
  // label entered twice in the table also fails here, because the set can hold it only once while
  // the array size counts both rows.
  EXPECT_EQ(seen.size(), std::size(kExpected)) << "an expected row has no sample";
}

// Together with the infix parser's three codes, the variants carry exactly the 125 codes, in 28
// areas, each of the form E-AREA-NNN.
TEST(ErrorCatalogue, CodesAreTheHundredAndTwentyFiveOfTwentyEightAreas) {
  // Collects distinct codes, so codes shared between rows collapse into one entry. The four rows
  // with E-POLY-012 add a single element, as do the rows through which CadError passes on a code
  // of another family.
  std::set<std::string> codes;
  for (const Expected& e : kExpected) codes.insert(e.code);
  // The parser's codes have no rows in the expected table, so they are added by kind. The explicit
  // conversion to std::string gives the set its own copy of the text.
  for (std::uint8_t kind : {0, 1, 2}) codes.insert(std::string(corvenna::bindings::infix_parse_code(kind)));
  // The expected rows supply 122 distinct codes and the parser three more. The total changes when
  // a code is added or dropped, but not when another variant starts to reuse an existing code.
  EXPECT_EQ(codes.size(), 125u);

  // Filled only with area names whose code has passed the form checks in the loop below.
  std::set<std::string> areas;
  for (const std::string& c : codes) {
    // "E-" + capitals + "-" + three digits
    const std::size_t dash = c.rfind('-');
    // With the start position 0, rfind can match only at the beginning, so it acts as a prefix
    // test. For E-POLY-001 the last dash is at index 6 and the length is 10 = 6 + 4, which leaves
    // exactly three characters after the dash. The condition dash > 2 rejects an empty area, as in
    // E--001, and a code with a single dash, as in E-001; it also keeps the unsigned subtraction
    // dash - 2 on the next line from wrapping around.
    ASSERT_TRUE(c.rfind("E-", 0) == 0 && dash > 2 && c.size() == dash + 4) << c;
    // The area starts after the two characters of the prefix and ends before the last dash. For
    // E-POLY-001 this takes 4 characters from index 2, giving POLY.
    const std::string area = c.substr(2, dash - 2);
    // Also rules out a further dash inside the area: E-A-B-001 would pass the length check with
    // the area A-B and fail here.
    for (char ch : area) ASSERT_TRUE(ch >= 'A' && ch <= 'Z') << c;
    // The length check above has fixed the number of characters after the dash at three, so this
    // loop only has to confirm that they are digits.
    for (std::size_t i = dash + 1; i < c.size(); ++i) ASSERT_TRUE(c[i] >= '0' && c[i] <= '9') << c;
    // Several families can share an area. The Laplace, Fourier and Z transform codes all fall
    // under TRANSFORM and count once, as do the codes of SparseInterpError and SparseGcdError
    // under INTERP.
    areas.insert(area);
  }
  // The expected rows cover 27 areas, and PARSE from the infix parser is the 28th.
  EXPECT_EQ(areas.size(), 28u);

  // Gathers the codes from the implementation's own table, so that the hand-written rows above can
  // be held against it.
  std::set<std::string> table_codes;
  for (const auto& row : corvenna::bindings::kCatalogue) {
    // Rows with any other kind of answer are skipped, so their code field does not take part in
    // the comparison.
    if (row.answer == corvenna::bindings::Answer::Coded) table_codes.insert(std::string(row.code));
  }
  // Set equality works in both directions: it fails for a code that the implementation lists but
  // no row expects, and for an expected code that the implementation lacks. Since codes includes
  // the three parser codes, the implementation's table has to list those as well.
  EXPECT_EQ(table_codes, codes);
}

// The kind numbers do not follow the code numbers: kinds 1 and 2 match their codes, but kind 0
// maps to the last one, E-PARSE-003. The count of distinct codes in the previous test would not
// notice two swapped kinds, so the pairs are pinned one by one here.
TEST(ErrorCatalogue, InfixParseKindsMapToTheirCodes) {
  EXPECT_EQ(corvenna::bindings::infix_parse_code(1), "E-PARSE-001");
  EXPECT_EQ(corvenna::bindings::infix_parse_code(2), "E-PARSE-002");
  EXPECT_EQ(corvenna::bindings::infix_parse_code(0), "E-PARSE-003");
}

// A wrapped error keeps its inner code and sentence whatever wraps it.
TEST(ErrorCatalogue, WrappingVariantsFollowTheirInnerError) {
  using namespace corvenna;
  // Any conversion error would do as the inner error. This one has both a code and a sentence,
  // E-POLY-006 in the table, so the comparisons below have something to compare in each field.
  const auto inner = poly::ConversionError::unsupported_function("exp");
  // The baseline: what the binding layer attaches when the same error is reported without a
  // wrapper.
  const Coded direct = bindings::coded(inner);
  const Coded via_cad = bindings::coded(real::CadError::from_conversion(inner));
  // Compared with the direct result and not with a literal, so this checks the passing on itself;
  // the literal code is already covered by the table.
  EXPECT_EQ(via_cad.code, direct.code);
  // Compares two optionals, which are equal when both are empty or when both hold the same text. A
  // wrapper that dropped the sentence would therefore fail.
  EXPECT_EQ(via_cad.remediation, direct.remediation);
  // The class is the one field that changes, so callers catch the exception of the operation they
  // called while the code still names the original cause.
  EXPECT_EQ(via_cad.raised_as, bindings::ErrorClass::CadError);

  // The loop variable has the same name as the namespace. This compiles because the variable is
  // not yet in scope in the list after the colon, and because in the body a name followed by :: is
  // looked up only among namespaces, types and templates. Two variants with different codes are
  // used, so a wrapper that returned one fixed lattice code would fail for at least one of them.
  for (auto lattice : {lattice::LatticeError::ragged_row(0, 2, 1), lattice::LatticeError::aborted(3)}) {
    // The wrapped error is converted here and the bare one in the check below, so both go through
    // the same function and differ only in the wrapper.
    const Coded c = bindings::coded(lattice::PslqError::from_lattice(lattice));
    EXPECT_EQ(c.code, bindings::coded(lattice).code);
    // As with CadError, the outer family decides the class: the PslqError::Lattice row pairs
    // E-LAT-001 with PslqError.
    EXPECT_EQ(c.raised_as, bindings::ErrorClass::PslqError);
  }
  // Here the class is passed on too, unlike for CadError and PslqError: the HomotopyError::Solver
  // row expects SolverError as the exception class.
  const Coded homotopy = bindings::coded(solver::HomotopyError::from_solver(solver::SolverError::not_polynomial("x")));
  // Compares the complete results, not single fields. The two inner errors carry different data, x
  // and y, so equality also shows that this data does not reach the result.
  EXPECT_EQ(homotopy, bindings::coded(solver::SolverError::not_polynomial("y")));

  // Own code: the outer family's, whatever the inner variant.
  EXPECT_EQ(bindings::coded(calculus::SeriesError::from_diff(calculus::DiffError::forward_non_integer_exponent())).code,
            "E-SERIES-001");
  // Wraps twice: a DiffError inside a SeriesError inside a LimitError. Only the outermost family
  // shows, so neither E-DIFF-002 nor E-SERIES-001 comes through, and a caller that needs the inner
  // cause cannot get it from the code.
  EXPECT_EQ(bindings::coded(calculus::LimitError::from_series(calculus::SeriesError::from_diff(
                                calculus::DiffError::non_integer_exponent())))
                .code,
            "E-LIMIT-001");
}

// The sentence is fixed per variant: it never depends on the variant's data.
TEST(ErrorCatalogue, SentencesDoNotDependOnPayloads) {
  using corvenna::poly::NumberTheoryError;
  // The two errors differ only in their text, yet the complete results must be equal. The text
  // that varies belongs to the display message, which the first test obtains separately, so
  // callers can rely on the code, class and sentence being the same for a given variant.
  EXPECT_EQ(corvenna::bindings::coded(NumberTheoryError::domain("a")),
            corvenna::bindings::coded(NumberTheoryError::domain("something else entirely")));
}

}  // namespace
// clang-format on
