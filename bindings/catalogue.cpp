// Tables laid out by hand: the formatter leaves them alone.
// clang-format off
#include "bindings/catalogue.hpp"

#include "core/base/fatal.hpp"

namespace corvenna::bindings {

namespace {

using F = Family;
using C = ErrorClass;
// Marks a row that offers no advice. It is an optional without a value, which is not the same as
// an empty sentence.
constexpr std::optional<std::string_view> kNone = std::nullopt;

// The four families that give every variant one sentence.
constexpr std::string_view kSumSentence =
    "supported indefinite sums are hypergeometric terms built from polynomials in k, products, and "
    "gamma(linear(k)); Zeilberger automation is partial \u2014 use verify_wz_pair for certificates";
// All four Product rows point here, so one edit changes the advice of E-PROD-001 to E-PROD-004
// together.
constexpr std::string_view kProductSentence =
    "supported: \u220f q(k) for q \u2208 \u211a(k) factoring into \u2124-linear terms; no irreducible "
    "quadratics in k";
// Used by the five Rsolve rows, whatever the variant.
constexpr std::string_view kRsolveSentence =
    "use pool.func(name, [n + integer]) for shifts; keep coefficients rational and rhs polynomial in n";
constexpr std::string_view kLinearRecurrenceSentence =
    "use order 1 or 2 with rational coefficients; initials must match order";

// Builds a row for a variant that only wraps another error. It has neither code nor advice, and
// its answer mark says where the real answer comes from. For example, inner(F::Cad, 0,
// C::CadError, Answer::InnerCode) records that the code is taken from the wrapped error while the
// class stays CadError. Such rows still hold a place, so that the variant numbers of a family run
// without gaps.
constexpr CatalogueRow inner(Family f, std::uint8_t v, ErrorClass c, Answer a) {
  return {f, v, {}, kNone, c, a};
}

}  // namespace

// Family by family, each in variant order (the lookup below relies on that and checks it).
constexpr std::array<CatalogueRow, 134> kCatalogueTable = {{
    // CadError: the four wrapping variants answer with the wrapped error's code.
    inner(F::Cad, 0, C::CadError, Answer::InnerCode),  // Conversion
    inner(F::Cad, 1, C::CadError, Answer::InnerCode),  // Diff
    inner(F::Cad, 2, C::CadError, Answer::InnerCode),  // Resultant
    inner(F::Cad, 3, C::CadError, Answer::InnerCode),  // RealRoot
    {F::Cad, 4, "E-LOGIC-001", kNone, C::CadError},  // InvalidFormula
    {F::Cad, 5, "E-CAD-001",
     "use a purely polynomial constraint in one real variable without nested quantifiers; "
     "multivariate QE is incremental",
     C::CadError},  // Unsupported
    {F::Cad, 6, "E-CAD-002",
     "split the formula into independent parts, or order each Or so that its satisfiable "
     "alternatives come first",
     C::CadError},  // SearchLimit
    // DiffError
    {F::Diff, 0, "E-DIFF-001", "register the function in PrimitiveRegistry, or use diff_forward with a custom rule",
     C::DiffError},
    {F::Diff, 1, "E-DIFF-002", "symbolic exponents require the chain rule; use diff_forward for non-integer powers",
     C::DiffError},
    {F::Diff, 2, "E-DIFF-003", "register the function in PrimitiveRegistry with diff_forward implemented",
     C::DiffError},
    {F::Diff, 3, "E-DIFF-004", "substitute concrete values first; diff_forward requires integer exponents",
     C::DiffError},
    // DiophantineError
    {F::Diophantine, 0, "E-DIOPH-001",
     "pass a single polynomial equation in the listed symbols with integer/rational coefficients",
     C::DiophantineError},
    {F::Diophantine, 1, "E-DIOPH-002", "rewrite so all coefficients are integers (no fractional parameters)",
     C::DiophantineError},
    {F::Diophantine, 2, "E-DIOPH-003",
     "supported: linear two-variable, x\u00b2+y\u00b2=n, x\u00b2\u2212D\u00b7y\u00b2=N (no xy term); huge "
     "integers may need a smaller instance",
     C::DiophantineError},
    {F::Diophantine, 3, "E-DIOPH-004",
     "check divisibility for linear equations; for quadratics verify solvability over \u2124", C::DiophantineError},
    // EigenError
    {F::Eigen, 0, "E-EIGEN-001", "pass a square n\u00d7n matrix", C::EigenError},
    {F::Eigen, 1, "E-EIGEN-002",
     "entries must simplify to rationals/constants so det(\u03bbI\u2212M) is a polynomial in \u03bb", C::EigenError},
    {F::Eigen, 2, "E-EIGEN-003", kNone, C::EigenError},
    {F::Eigen, 3, "E-EIGEN-004",
     "higher-degree irreducible characteristic factors require a CAS / algebraic-numbers extension", C::EigenError},
    {F::Eigen, 4, "E-EIGEN-005", "use Jordan-form tooling or restrict to diagonalizable matrices", C::EigenError},
    {F::Eigen, 5, "E-EIGEN-006", "try a purely rational spectrum or a matrix with quadratic splitting only over \u211a",
     C::EigenError},
    {F::Eigen, 6, "E-EIGEN-007", "the computed eigenvectors are linearly dependent; check multiplicities or input",
     C::EigenError},
    // HomotopyError: the solver variant is converted as its SolverError (there is no E-HOMOTOPY-001).
    inner(F::Homotopy, 0, C::SolverError, Answer::InnerConversion),
    {F::Homotopy, 1, "E-HOMOTOPY-002", "raise HomotopyOpts::max_bezout_paths or switch to polyhedral continuation",
     C::HomotopyError},
    {F::Homotopy, 2, "E-HOMOTOPY-003", "try HomotopyOpts::gamma_angle_seed or rescale equations", C::HomotopyError},
    {F::Homotopy, 3, "E-HOMOTOPY-004", "adjust dt_initial, relax tolerances, or increase max_tracker_steps",
     C::HomotopyError},
    // IntegrationError
    {F::Integration, 0, "E-INT-001",
     "only power, linearity, sin/cos/exp rules and algebraic (sqrt) rules are implemented; use a numeric "
     "integrator for arbitrary functions",
     C::IntegrationError},
    {F::Integration, 1, "E-INT-002", kNone, C::IntegrationError},
    {F::Integration, 2, "E-INT-003",
     "v1.1 supports sqrt(P(x)) only; higher-degree radicals (cbrt, nth-root) are planned for v2.0",
     C::IntegrationError},
    {F::Integration, 3, "E-INT-004",
     "this integrand has no closed-form antiderivative in terms of elementary functions; use a numeric "
     "integrator or elliptic-integral library",
     C::IntegrationError},
    // SparseInterpError
    {F::SparseInterp, 0, "E-INTERP-001", "choose a prime p \u2265 3, e.g. 1009, 32749, 1000003", C::SparseInterpError},
    {F::SparseInterp, 1, "E-INTERP-002", "increase the prime so that p > 2 * term_bound", C::SparseInterpError},
    {F::SparseInterp, 2, "E-INTERP-003", "choose a prime larger than the maximum degree in the polynomial",
     C::SparseInterpError},
    {F::SparseInterp, 3, "E-INTERP-004", "retry with a different seed or use a larger prime", C::SparseInterpError},
    {F::SparseInterp, 4, "E-INTERP-005", "interpolate a polynomial whose exponents are below 2^32",
     C::SparseInterpError},
    // SparseGcdError: its own range from 010; the wrapping variants keep their own codes.
    {F::SparseGcd, 0, "E-INTERP-010", "ensure both polynomials share the same variable list in the same order",
     C::SparseGcdError},
    {F::SparseGcd, 1, "E-INTERP-011", "retry with a larger term_bound, degree_bound, or a different seed",
     C::SparseGcdError},
    {F::SparseGcd, 2, "E-INTERP-012", "provide more primes or use a larger prime product threshold", C::SparseGcdError},
    // PoolFileError
    {F::PoolFile, 0, "E-IO-001", kNone, C::IoError},
    {F::PoolFile, 1, "E-IO-002", "file is not an corvenna pool; check the path or regenerate with ExprPool::checkpoint()",
     C::IoError},
    {F::PoolFile, 2, "E-IO-003", "run the `corvenna migrate-pool` CLI to upgrade the file, or regenerate from source",
     C::IoError},
    {F::PoolFile, 3, "E-IO-004",
     "file was truncated (likely a crash during checkpoint); rerun from source and checkpoint again", C::IoError},
    {F::PoolFile, 4, "E-IO-005", kNone, C::IoError},
    {F::PoolFile, 5, "E-IO-006", kNone, C::IoError},
    {F::PoolFile, 6, "E-IO-007", kNone, C::IoError},
    {F::PoolFile, 7, "E-IO-008", kNone, C::IoError},
    {F::PoolFile, 8, "E-IO-009", kNone, C::IoError},
    // LatticeError
    {F::Lattice, 0, "E-LAT-001", "pass a non-empty list of equally long integer coefficient rows", C::LatticeError},
    {F::Lattice, 1, "E-LAT-002", "pad or trim rows so every basis vector lies in \u2124^m for fixed m", C::LatticeError},
    {F::Lattice, 2, "E-LAT-003", "use the default \u03b4 = \u00be, or choose another rational strictly between \u00bc and 1",
     C::LatticeError},
    {F::Lattice, 3, "E-LAT-004", "check for rank-deficient rows, reduce dimension, or report a bug with a minimal basis",
     C::LatticeError},
    // LimitError: the wrapping variants keep their own codes.
    {F::Limit, 0, "E-LIMIT-001",
     "increase truncation order indirectly by simplifying the expression, or rewrite using standard limits",
     C::LimitError},
    {F::Limit, 1, "E-LIMIT-002", "ensure primitives have differentiation rules, or simplify before taking the limit",
     C::LimitError},
    {F::Limit, 2, "E-LIMIT-003", "use LimitDirection::Plus or Minus matching the desired one-sided approach",
     C::LimitError},
    {F::Limit, 3, "E-LIMIT-004", "try manual algebra (quotient form, cancellations) or split into simpler sub-expressions",
     C::LimitError},
    {F::Limit, 4, "E-LIMIT-005",
     "limit could not be computed \u2014 try manual algebra, or the expression may involve oscillation or "
     "non-comparable growth not yet handled",
     C::LimitError},
    // LinearAlgebraError
    {F::LinearAlgebra, 0, "E-LINALG-001", "pass a square matrix", C::LinearAlgebraError},
    {F::LinearAlgebra, 1, "E-LINALG-002", "try a matrix with rational entries or a \u211a-splitting spectrum",
     C::LinearAlgebraError},
    {F::LinearAlgebra, 2, "E-LINALG-003", "Cholesky requires a symmetric positive definite matrix", C::LinearAlgebraError},
    {F::LinearAlgebra, 3, "E-LINALG-004",
     "entries must simplify to rationals so det(\u03bbI\u2212M) is a polynomial in \u03bb", C::LinearAlgebraError},
    {F::LinearAlgebra, 4, "E-LINALG-005", kNone, C::LinearAlgebraError},
    {F::LinearAlgebra, 5, "E-LINALG-006", "minimal polynomial has an irreducible factor of degree > 2",
     C::LinearAlgebraError},
    {F::LinearAlgebra, 6, "E-LINALG-007", "use rational or integer entries for Smith-based decompositions",
     C::LinearAlgebraError},
    {F::LinearAlgebra, 7, "E-LINALG-008", "the computed similarity matrix is not invertible", C::LinearAlgebraError},
    {F::LinearAlgebra, 8, "E-LINALG-009", "convert symbolic entries to rationals before calling this routine",
     C::LinearAlgebraError},
    // MatrixError
    {F::Matrix, 0, "E-MAT-001", "ensure all rows have the same column count and operand dimensions match",
     C::MatrixError},
    {F::Matrix, 1, "E-MAT-002",
     "determinant and inverse require a square matrix; use the pseudo-inverse for rectangular matrices",
     C::MatrixError},
    {F::Matrix, 2, "E-MAT-003",
     "the matrix has a zero determinant; check your system of equations for linear dependence", C::MatrixError},
    // ModularError
    {F::Modular, 0, "E-MOD-001", "use a prime modulus p \u2265 2, e.g. 101, 1009, 32749", C::ModularError},
    {F::Modular, 1, "E-MOD-002", "ensure all images share the same variable ordering and modulus", C::ModularError},
    {F::Modular, 2, "E-MOD-003", "provide at least one (MultiPolyFp, prime) pair", C::ModularError},
    {F::Modular, 3, "E-MOD-004", "provide more modular images so the prime product M exceeds 2 * max_coeff\u00b2",
     C::ModularError},
    // NumberTheoryError
    {F::NumberTheory, 0, "E-NT-001", "pass arbitrary-precision integers as decimal strings without spaces",
     C::NumberTheoryError},
    {F::NumberTheory, 1, "E-NT-002", "check parity, positivity, and defined ranges", C::NumberTheoryError},
    {F::NumberTheory, 2, "E-NT-003", "verify solvability: residue in \u27e8base\u27e9, or quadratic residue for k=2",
     C::NumberTheoryError},
    {F::NumberTheory, 3, "E-NT-004", "use a prime field modulus where the FLINT primitives apply", C::NumberTheoryError},
    {F::NumberTheory, 4, "E-NT-005",
     "use sqrt (k=2) or primes with gcd(k,p\u22121)=1; Tonelli\u2013Shanks chains are deferred", C::NumberTheoryError},
    // OdeError
    {F::Ode, 0, "E-ODE-001", "the number of state variables must equal the number of right-hand-side expressions",
     C::OdeError},
    {F::Ode, 1, "E-ODE-002", "use lower_to_first_order() to reduce higher-order ODEs to first-order form", C::OdeError},
    {F::Ode, 2, "E-ODE-003", "check that all functions in the ODE are differentiable; unknown functions block lowering",
     C::OdeError},
    // The infix parser's error, by kind byte; never raised from Python.
    {F::InfixParse, 0, "E-PARSE-003", kNone, C::Unraised},
    {F::InfixParse, 1, "E-PARSE-001", kNone, C::Unraised},
    {F::InfixParse, 2, "E-PARSE-002", kNone, C::Unraised},
    // ConversionError
    {F::Conversion, 0, "E-POLY-001", "pass all free variables in the `vars` argument to poly_normal",
     C::ConversionError},
    {F::Conversion, 1, "E-POLY-002", "rational/float coefficients not allowed; multiply through by the denominator",
     C::ConversionError},
    {F::Conversion, 2, "E-POLY-003",
     "negative exponent yields a rational function; use RationalFunction::from_symbolic instead", C::ConversionError},
    {F::Conversion, 3, "E-POLY-004", "exponent exceeds u32::MAX; consider working with rational functions",
     C::ConversionError},
    {F::Conversion, 4, "E-POLY-005", "symbolic exponents are not supported; substitute concrete values first",
     C::ConversionError},
    {F::Conversion, 5, "E-POLY-006", "not a polynomial; wrap in the function only after rational reduction",
     C::ConversionError},
    {F::Conversion, 6, "E-POLY-007", kNone, C::ConversionError},
    {F::Conversion, 7, "E-POLY-011", "expand a smaller power or product, or keep the expression factored",
     C::ConversionError},
    // The dense degree limit answers with the factorisation's code, in the caller's class.
    inner(F::Conversion, 8, C::ConversionError, Answer::InnerCode),  // DegreeTooLarge
    // FactorError: its own range from 008 in the POLY area.
    {F::Factor, 0, "E-POLY-008", "factorization is only defined for non-zero polynomials", C::FactorError},
    {F::Factor, 1, "E-POLY-009", "use a modulus \u2265 2 that fits in a machine word (FLINT `nmod`)", C::FactorError},
    {F::Factor, 2, "E-POLY-010", "report the polynomial as a minimal failing example", C::FactorError},
    {F::Factor, 3, "E-POLY-012", "factor a polynomial of degree at most 16384, or a known factor's cofactor", C::FactorError},
    {F::Factor, 4, "E-POLY-013", "use a prime modulus that fits in a machine word (FLINT `nmod`)", C::FactorError},
    // ProductError
    {F::Product, 0, "E-PROD-001", kProductSentence, C::ProductError},
    {F::Product, 1, "E-PROD-002", kProductSentence, C::ProductError},
    {F::Product, 2, "E-PROD-003", kProductSentence, C::ProductError},
    {F::Product, 3, "E-PROD-004", kProductSentence, C::ProductError},
    // PslqError: the lattice variant answers with the wrapped LatticeError's code.
    {F::Pslq, 0, "E-PSLQ-001", "pass [x\u2080,\u2026,x_{n\u22121}] with n \u2265 2", C::PslqError},
    {F::Pslq, 1, "E-PSLQ-002", "use higher-precision inputs (strings or MPFR literals)", C::PslqError},
    {F::Pslq, 2, "E-PSLQ-003", "raise precision_bits \u2014 \u2248664 bits \u2248 200 decimal digits", C::PslqError},
    inner(F::Pslq, 3, C::PslqError, Answer::InnerCode),
    // LinearRecurrenceError
    {F::LinearRecurrence, 0, "E-REC-001", kLinearRecurrenceSentence, C::LinearRecurrenceError},
    {F::LinearRecurrence, 1, "E-REC-002", kLinearRecurrenceSentence, C::LinearRecurrenceError},
    // ResultantError: there is no E-RES-002.
    {F::Resultant, 0, "E-RES-001",
     "ensure both arguments are polynomial expressions with integer coefficients in the given variable",
     C::ResultantError},
    {F::Resultant, 1, "E-RES-003", kNone, C::ResultantError},
    // RealRootError
    {F::RealRoot, 0, "E-ROOT-001",
     "ensure the input is a polynomial expression with integer coefficients in a single variable", C::RealRootError},
    {F::RealRoot, 1, "E-ROOT-002", "real_roots is only defined for non-zero polynomials", C::RealRootError},
    inner(F::RealRoot, 2, C::RealRootError, Answer::InnerCode),  // DegreeTooLarge
    // RsolveError
    {F::Rsolve, 0, "E-RSOLVE-001", kRsolveSentence, C::RsolveError},
    {F::Rsolve, 1, "E-RSOLVE-002", kRsolveSentence, C::RsolveError},
    {F::Rsolve, 2, "E-RSOLVE-003", kRsolveSentence, C::RsolveError},
    {F::Rsolve, 3, "E-RSOLVE-004", kRsolveSentence, C::RsolveError},
    {F::Rsolve, 4, "E-RSOLVE-005", kRsolveSentence, C::RsolveError},
    // SeriesError
    {F::Series, 0, "E-SERIES-001", "ensure all functions are registered primitives with differentiation rules",
     C::SeriesError},
    {F::Series, 1, "E-SERIES-002", "pass order >= 1 (exclusive truncation degree in x)", C::SeriesError},
    // SolverError (also reached through HomotopyError::Solver)
    {F::Solver, 0, "E-SOLVE-001",
     "ensure all equations are polynomial in the declared variables; transcendental functions are not supported",
     C::SolverError},
    {F::Solver, 1, "E-SOLVE-002",
     "degree > 2 univariate solving is not yet implemented; the Gr\u00f6bner basis is still returned for manual "
     "inspection",
     C::SolverError},
    {F::Solver, 2, "E-SOLVE-003", "provide one equation per variable for zero-dimensional system solving",
     C::SolverError},
    inner(F::Solver, 3, C::SolverError, Answer::InnerCode),  // DegreeTooLarge
    // SumError
    {F::Sum, 0, "E-SUM-001", kSumSentence, C::SumError},
    {F::Sum, 1, "E-SUM-002", kSumSentence, C::SumError},
    {F::Sum, 2, "E-SUM-003", kSumSentence, C::SumError},
    // The transforms: raised as ValueError, the code standing at the end of the text.
    {F::Laplace, 0, "E-TRANSFORM-001", kNone, C::ValueError},
    {F::Laplace, 1, "E-TRANSFORM-002", kNone, C::ValueError},
    {F::Laplace, 2, "E-TRANSFORM-003", kNone, C::ValueError},
    {F::Fourier, 0, "E-TRANSFORM-011", kNone, C::ValueError},
    {F::Fourier, 1, "E-TRANSFORM-012", kNone, C::ValueError},
    {F::ZTransform, 0, "E-TRANSFORM-101", kNone, C::ValueError},
    {F::ZTransform, 1, "E-TRANSFORM-102", kNone, C::ValueError},
    {F::ZTransform, 2, "E-TRANSFORM-103", kNone, C::ValueError},
}};

// A copy of the constexpr table; the checks and lookups below read kCatalogueTable itself. The
// size 134 stands in both declarations and has to change in both when a row is added or removed.
const std::array<CatalogueRow, 134> kCatalogue = kCatalogueTable;

namespace {

// Index of each family's first row; the table is checked at compile time to list every family
// once, contiguously, with variants 0, 1, 2, ...
constexpr std::array<std::size_t, kFamilyCount + 1> family_starts() {
  // One entry more than there are families: the last one is an end mark, so the rows of family f
  // are always those from start[f] up to but not including start[f + 1].
  std::array<std::size_t, kFamilyCount + 1> start{};
  std::size_t row = 0;
  // Walks the families by their numeric value, so the blocks of the table must stand in the order
  // of the Family enumerators. Cad has seven rows and Diff four, which gives the starts 0, 7 and
  // 11 for Cad, Diff and Diophantine.
  for (std::size_t f = 0; f < kFamilyCount; ++f) {
    start[f] = row;
    std::uint8_t v = 0;
    // The size test has to come first: after the last row, row equals 134 and the table must not
    // be indexed with it.
    while (row < kCatalogueTable.size() && static_cast<std::size_t>(kCatalogueTable[row].family) == f) {
      // A throw reached during constant evaluation is a compile error, so a bad table stops the
      // build. The counter v holds the variant expected next: after Cad 0 and 1 it is 2, and a row
      // for Cad 3 in that place would end here.
      if (kCatalogueTable[row].variant != v++) throw "variants out of order";
      ++row;
    }
    // No row matched, so the block for f is absent or stands elsewhere. This also catches a family
    // split in two: a stray Cad row after the Diff block would stand where Diophantine is
    // expected, and Diophantine would match nothing.
    if (start[f] == row) throw "family without rows";
  }
  // Catches rows left over after the block of the last family, which the loop has no further
  // family to match against.
  if (row != kCatalogueTable.size()) throw "rows out of family order";
  // Closes the last family's range at 134, so the lookup needs no special case for it.
  start[kFamilyCount] = row;
  return start;
}
// Being constexpr, this forces family_starts() to run in the compiler, and with it all the order
// checks.
constexpr auto kFamilyStart = family_starts();

// Counts the rows that carry a code of their own. The nine wrapping rows are left out: four in Cad
// and one each in Homotopy, Conversion, Pslq, RealRoot and Solver, so 134 rows give 125.
constexpr std::size_t coded_rows() {
  std::size_t n = 0;
  for (const CatalogueRow& r : kCatalogueTable) n += r.answer == Answer::Coded ? 1 : 0;
  return n;
}
// Makes a change in the number of codes a deliberate one. Adding a coded row means raising this
// figure as well as the two table sizes; adding a wrapping row leaves it as it is.
static_assert(coded_rows() == 125, "the catalogue has 125 codes");

// The common end of the overloads below: finds the row and copies its code, advice and exception
// class. For example, answer(F::Diff, 1) gives E-DIFF-002 with the advice on symbolic exponents,
// raised as DiffError. Callers must deal with wrapping variants first.
Coded answer(Family f, std::uint8_t variant) {
  const CatalogueRow& r = catalogue_row(f, variant);
  // A wrapping row has no code to give. An overload that fails to branch on such a variant
  // therefore stops here instead of passing on an answer without a code.
  if (r.answer != Answer::Coded) corvenna::fatal("error catalogue: wrapping variant asked for its own code");
  return {r.code, r.remediation, r.raised_as};
}

// The numeric value of the Kind enumerator is the variant number in the table. Reordering a Kind
// enum, or inserting into the middle of it, would therefore shift its errors onto other rows
// without any compile error, as long as the values stay within the family.
template <class E>
std::uint8_t kind_of(const E& e) {
  return static_cast<std::uint8_t>(e.kind);
}

// Inner code, outer class.
Coded as_class(Coded inner_answer, ErrorClass outer) {
  // The parameter is a copy, so only this answer changes class, while code and advice stay those
  // of the inner error. A DiffError of kind 0 inside a CadError keeps E-DIFF-001 but is raised as
  // CadError.
  inner_answer.raised_as = outer;
  return inner_answer;
}

}  // namespace

// Finds a row by adding the variant to the start of its family, with no search. This works because
// family_starts() has proved that each family is contiguous and numbered from 0. An unknown family
// or variant ends in fatal.
const CatalogueRow& catalogue_row(Family family, std::uint8_t variant) {
  const auto f = static_cast<std::size_t>(family);
  // The family test comes first, so that f + 1 stays inside kFamilyStart. The second test keeps a
  // variant from running into the next family: Diff starts at 7 and Diophantine at 11, so Diff
  // variant 3 gives row 10, while variant 4 gives 11 and is refused. The sum is formed in
  // std::size_t and cannot wrap at 256.
  if (f >= kFamilyCount || kFamilyStart[f] + variant >= kFamilyStart[f + 1]) {
    corvenna::fatal("error catalogue: unknown variant");
  }
  // The same sum as in the test above, so it lies inside the block of the family. The reference is
  // to static storage and stays valid.
  return kCatalogueTable[kFamilyStart[f] + variant];
}

// The dense degree limit's answer: FactorError::TooLarge's code and remediation, in `cls`.
Coded dense_degree_limit(ErrorClass cls) {
  // Goes through coded() for FactorError rather than repeating the code here, so the text lives in
  // one row. Conversion, real root and solver errors share it and differ only in the class they
  // pass.
  return as_class(coded(poly::FactorError{poly::FactorError::Kind::TooLarge}), cls);
}

// DegreeTooLarge has to be caught before answer(), because its row is a wrapping one and answer()
// would end in fatal. The other kinds index their rows directly: kind 7 gives E-POLY-011.
Coded coded(const poly::ConversionError& e) {
  if (e.kind == poly::ConversionError::Kind::DegreeTooLarge)
    return dense_degree_limit(ErrorClass::ConversionError);
  return answer(F::Conversion, kind_of(e));
}
// Has no wrapping rows and needs no branch. It is also where dense_degree_limit() gets its answer,
// so a change to its TooLarge row shows in several other error classes.
Coded coded(const poly::FactorError& e) { return answer(F::Factor, kind_of(e)); }
// Follows the same pattern as ConversionError. When this error is itself inside a CadError, the
// class set here is replaced once more by the caller.
Coded coded(const poly::RealRootError& e) {
  if (e.kind == poly::RealRootError::Kind::DegreeTooLarge)
    return dense_degree_limit(ErrorClass::RealRootError);
  return answer(F::RealRoot, kind_of(e));
}
// This overload and the nine after it pass the kind straight on, which is right only while their
// families have no wrapping row. Adding one to any of them calls for a branch here too.
Coded coded(const poly::ResultantError& e) { return answer(F::Resultant, kind_of(e)); }
Coded coded(const poly::ModularError& e) { return answer(F::Modular, kind_of(e)); }
Coded coded(const poly::NumberTheoryError& e) { return answer(F::NumberTheory, kind_of(e)); }
Coded coded(const poly::SparseInterpError& e) { return answer(F::SparseInterp, kind_of(e)); }
Coded coded(const poly::SparseGcdError& e) { return answer(F::SparseGcd, kind_of(e)); }
Coded coded(const integrate::IntegrationError& e) { return answer(F::Integration, kind_of(e)); }
Coded coded(const matrix::MatrixError& e) { return answer(F::Matrix, kind_of(e)); }
Coded coded(const matrix::EigenError& e) { return answer(F::Eigen, kind_of(e)); }
Coded coded(const matrix::LinearAlgebraError& e) { return answer(F::LinearAlgebra, kind_of(e)); }
// Also called for the error wrapped in a PslqError, which keeps the code found here.
Coded coded(const lattice::LatticeError& e) { return answer(F::Lattice, kind_of(e)); }

// The lattice kind answers from the wrapped error, and e.lattice is read in that branch alone. A
// LatticeError of kind 2 thus gives E-LAT-003 raised as PslqError, while kind 0 of PslqError
// itself gives E-PSLQ-001.
Coded coded(const lattice::PslqError& e) {
  if (e.kind == lattice::PslqError::Kind::Lattice) return as_class(coded(e.lattice), ErrorClass::PslqError);
  return answer(F::Pslq, kind_of(e));
}

// Besides direct use, this serves HomotopyError, so a degree limit met there also ends with the
// factorisation code in the SolverError class.
Coded coded(const solver::SolverError& e) {
  if (e.kind == solver::SolverError::Kind::DegreeTooLarge)
    return dense_degree_limit(ErrorClass::SolverError);
  return answer(F::Solver, kind_of(e));
}

// Here the inner answer is returned without as_class(), so its class stays SolverError, as the
// InnerConversion mark in the table says. A wrapped SolverError of kind 0 gives E-SOLVE-001 as
// SolverError, and a HomotopyError of kind 1 gives E-HOMOTOPY-002 as HomotopyError.
Coded coded(const solver::HomotopyError& e) {
  if (e.kind == solver::HomotopyError::Kind::Solver) return coded(e.solver);
  return answer(F::Homotopy, kind_of(e));
}

Coded coded(const solver::DiophantineError& e) { return answer(F::Diophantine, kind_of(e)); }

// Four kinds hand over to the overload of the error they wrap and then set the class to CadError;
// the other three have codes of their own. The unwrapping can go two steps deep: a RealRoot error
// of kind DegreeTooLarge first gets the factorisation code as RealRootError, and then that same
// code as CadError.
Coded coded(const real::CadError& e) {
  using K = real::CadError::Kind;
  // There is no default label, so a compiler that warns about unhandled enumerators can point here
  // when a kind is added.
  switch (e.kind) {
    // Each wrapping kind reads only the member that belongs to it, so the pairing of label and
    // member must be kept.
    case K::Conversion: return as_class(coded(e.conversion), ErrorClass::CadError);
    case K::Diff: return as_class(coded(e.diff), ErrorClass::CadError);
    case K::Resultant: return as_class(coded(e.resultant), ErrorClass::CadError);
    case K::RealRoot: return as_class(coded(e.real_root), ErrorClass::CadError);
    // These three stand at variants 4 to 6 in the table, after the four wrapping rows, and give
    // E-LOGIC-001, E-CAD-001 and E-CAD-002.
    case K::InvalidFormula:
    case K::Unsupported:
    case K::SearchLimit: return answer(F::Cad, kind_of(e));
  }
  // Reached only when the kind holds a value outside the labels above. Without it, control would
  // run off the end of a function that must return a value, which is undefined behaviour.
  corvenna::fatal("error catalogue: unknown CadError variant");
}

// From here on the overloads need no branch again: none of these families has a wrapping row.
Coded coded(const sum::SumError& e) { return answer(F::Sum, kind_of(e)); }
Coded coded(const sum::ProductError& e) { return answer(F::Product, kind_of(e)); }
Coded coded(const sum::RsolveError& e) { return answer(F::Rsolve, kind_of(e)); }
Coded coded(const sum::LinearRecurrenceError& e) { return answer(F::LinearRecurrence, kind_of(e)); }
Coded coded(const ode::OdeError& e) { return answer(F::Ode, kind_of(e)); }
Coded coded(const calculus::DiffError& e) { return answer(F::Diff, kind_of(e)); }
Coded coded(const calculus::SeriesError& e) { return answer(F::Series, kind_of(e)); }
// Variants that carry another error are not unwrapped here; they have coded rows of their own,
// such as E-LIMIT-002 for kind 1.
Coded coded(const calculus::LimitError& e) { return answer(F::Limit, kind_of(e)); }
// The exception class comes from the row, not from the argument type, so every kind of this error
// is raised as IoError.
Coded coded(const poolfile::PoolFileError& e) { return answer(F::PoolFile, kind_of(e)); }
// The three transform overloads all yield ValueError through their rows, which offer no advice.
Coded coded(const transform::LaplaceError& e) { return answer(F::Laplace, kind_of(e)); }
Coded coded(const transform::FourierError& e) { return answer(F::Fourier, kind_of(e)); }
Coded coded(const transform::ZTransformError& e) { return answer(F::ZTransform, kind_of(e)); }

// Kinds 1 and 2 have rows of their own; every other kind (0, and the parser's unknown-function
// kind 3) is "E-PARSE-003", as the parser's own display says.
std::string_view infix_parse_code(std::uint8_t kind) {
  // The family has three rows, so kind 3 passed on unchanged would end in fatal in
  // catalogue_row(). Folding it to 0 gives E-PARSE-003 instead, while 1 gives E-PARSE-001 and 2
  // gives E-PARSE-002. The condition groups as (kind == 1 || kind == 2) before the choice is made.
  return answer(F::InfixParse, kind == 1 || kind == 2 ? kind : 0).code;
}

}  // namespace corvenna::bindings
// clang-format on
