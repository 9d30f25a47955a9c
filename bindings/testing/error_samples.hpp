// corvenna/bindings/testing: one sample value of every variant of every coded error family, for
// the catalogue's GoogleTest table and the glue's test module (which raises each through the real
// conversion). Wrapping variants wrap a fixed inner error.
#pragma once

#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "bindings/catalogue.hpp"

namespace corvenna::bindings::testing {

using AnyError = std::variant<
    poly::ConversionError, poly::FactorError, poly::RealRootError, poly::ResultantError,
    poly::ModularError, poly::NumberTheoryError, poly::SparseInterpError, poly::SparseGcdError,
    integrate::IntegrationError, matrix::MatrixError, matrix::EigenError,
    matrix::LinearAlgebraError, lattice::LatticeError, lattice::PslqError, solver::SolverError,
    solver::HomotopyError, solver::DiophantineError, real::CadError, sum::SumError,
    sum::ProductError, sum::RsolveError, sum::LinearRecurrenceError, ode::OdeError,
    calculus::DiffError, calculus::SeriesError, calculus::LimitError, poolfile::PoolFileError,
    transform::LaplaceError, transform::FourierError, transform::ZTransformError>;

// The label is typed by hand and nothing derives it from the error, so the two have to be kept in
// step wherever a sample is added or a variant is renamed.
struct ErrorSample {
  std::string label;  // "Family::Variant"
  AnyError error;
};

// The generic lambda is instantiated for every alternative of AnyError, so a family added to the
// variant without a message() member fails to compile here instead of going unnoticed at run time.
inline std::string sample_message(const AnyError& e) {
  return std::visit([](const auto& v) { return v.message(); }, e);
}
// The call to coded is resolved by overload for each alternative, so a new family also needs its
// own overload before this header compiles.
inline Coded sample_coded(const AnyError& e) {
  return std::visit([](const auto& v) { return coded(v); }, e);
}

// Builds a new list on each call, in a fixed order. The test module addresses samples by their
// position in it, so a row inserted in the middle shifts the index of every later sample. The
// using-declarations sit inside the function so that files including this header don't get the
// short names.
inline std::vector<ErrorSample> error_samples() {
  using poly::ConversionError;
  using poly::FactorError;
  using poly::ModularError;
  using poly::NumberTheoryError;
  using poly::RealRootError;
  using poly::ResultantError;
  using poly::SparseGcdError;
  using poly::SparseInterpError;
  std::vector<ErrorSample> s;
  // Takes the error as AnyError by value, so that each row can pass its family's own type and have
  // it converted to the matching alternative. Both arguments are then moved into the list, which
  // the lambda reaches by reference.
  auto add = [&](std::string label, AnyError e) { s.push_back({std::move(label), std::move(e)}); };

  // Payloads such as this name are constants, so the text and code of a sample are the same on
  // every run and can be compared with fixed expectations.
  add("ConversionError::UnexpectedSymbol", ConversionError::unexpected_symbol("y"));
  add("ConversionError::NonIntegerCoefficient", ConversionError::non_integer_coefficient());
  add("ConversionError::NegativeExponent", ConversionError::negative_exponent());
  add("ConversionError::ExponentTooLarge", ConversionError::exponent_too_large());
  add("ConversionError::NonConstantExponent", ConversionError::non_constant_exponent());
  add("ConversionError::UnsupportedFunction", ConversionError::unsupported_function("sin"));
  add("ConversionError::ZeroDenominator", ConversionError::zero_denominator());
  add("ConversionError::ResultTooLarge", ConversionError::result_too_large());
  add("ConversionError::DegreeTooLarge", ConversionError::degree_too_large());
  // This family is built from a bare Kind and not through a factory function, so its samples carry
  // no text or number of their own.
  add("FactorError::ZeroPolynomial", FactorError{FactorError::Kind::ZeroPolynomial});
  add("FactorError::ModulusTooSmall", FactorError{FactorError::Kind::ModulusTooSmall});
  add("FactorError::FlintFailure", FactorError{FactorError::Kind::FlintFailure});
  add("FactorError::TooLarge", FactorError{FactorError::Kind::TooLarge});
  add("FactorError::ModulusNotPrime", FactorError{FactorError::Kind::ModulusNotPrime});
  // The label names the outer variant only. The inner error is the same one as in the
  // ConversionError::UnexpectedSymbol row, so the wrapped and the bare form can be set side by
  // side.
  add("RealRootError::NotPolynomial",
      RealRootError::not_polynomial(ConversionError::unexpected_symbol("y")));
  add("RealRootError::ZeroPolynomial", RealRootError::zero_polynomial());
  add("RealRootError::DegreeTooLarge", RealRootError::degree_too_large());
  // Wraps another ConversionError variant than the RealRootError row does, so the two wrappers
  // can't be told apart by family alone: their inner errors differ as well.
  add("ResultantError::NotPolynomial",
      ResultantError::not_polynomial(ConversionError::negative_exponent()));
  add("ResultantError::FlintFailure", ResultantError::flint_failure());
  // The number 4 is 2 times 2, so it is a plausible example of a modulus that is not prime.
  add("ModularError::InvalidModulus", ModularError::invalid_modulus(4));
  add("ModularError::IncompatibleImages", ModularError::incompatible_images());
  add("ModularError::NoImages", ModularError::no_images());
  add("ModularError::ReconstructionFailed", ModularError::reconstruction_failed());
  // The argument is a whole phrase with the rejected input already quoted in it, unlike factories
  // that receive just a symbol or function name.
  add("NumberTheoryError::InvalidInteger",
      NumberTheoryError::invalid_integer("invalid integer: '12a'"));
  add("NumberTheoryError::Domain", NumberTheoryError::domain("n must be positive"));
  add("NumberTheoryError::NoSolution", NumberTheoryError::no_solution());
  add("NumberTheoryError::NotPrimeModulus", NumberTheoryError::not_prime_modulus());
  add("NumberTheoryError::UnsupportedRootDegree", NumberTheoryError::unsupported_root_degree());
  add("SparseInterpError::InvalidPrime", SparseInterpError::invalid_prime(2));
  // The two arguments differ on purpose of the check: with 7 and 5, swapped parameters would show
  // wherever both are printed, while equal numbers would hide the swap.
  add("SparseInterpError::PrimeTooSmall", SparseInterpError::prime_too_small(7, 5));
  add("SparseInterpError::RootsNotFound", SparseInterpError::roots_not_found());
  add("SparseInterpError::SingularVandermonde", SparseInterpError::singular_vandermonde());
  add("SparseInterpError::ExponentTooWide", SparseInterpError::exponent_too_wide());
  add("SparseGcdError::IncompatibleVariables", SparseGcdError::incompatible_variables());
  // The two wrapping variants of this family take different inner types, SparseInterpError here
  // and ModularError in the next row, so each needs its own factory and its own sample.
  add("SparseGcdError::Interp", SparseGcdError::from_interp(SparseInterpError::roots_not_found()));
  add("SparseGcdError::Crt", SparseGcdError::from_crt(ModularError::no_images()));

  using integrate::IntegrationError;
  // The expression is passed as text and not as an ExprId, so the sample can be built without an
  // expression pool.
  add("IntegrationError::NotImplemented", IntegrationError::not_implemented("tan(x)^x"));
  add("IntegrationError::DivisionByZero", IntegrationError::division_by_zero());
  add("IntegrationError::UnsupportedExtensionDegree",
      IntegrationError::unsupported_extension_degree(3));
  add("IntegrationError::NonElementary", IntegrationError::non_elementary("exp(x^2)"));

  using matrix::EigenError;
  using matrix::LinearAlgebraError;
  using matrix::MatrixError;
  // The escape is the multiplication sign, which lies outside ASCII. This sample therefore also
  // sends a multi-byte character through the conversion to a Python string, while the source line
  // itself stays plain ASCII.
  add("MatrixError::DimensionMismatch", MatrixError::dimension_mismatch("2\u00d72 vs 3\u00d73"));
  add("MatrixError::NotSquare", MatrixError::not_square());
  add("MatrixError::SingularMatrix", MatrixError::singular_matrix());
  // NotSquare exists in MatrixError, EigenError and LinearAlgebraError. They are separate types
  // with separate overloads, so each has a row, and only the family part of the label tells the
  // rows apart.
  add("EigenError::NotSquare", EigenError::not_square());
  add("EigenError::CharPoly", EigenError::char_poly(ConversionError::unexpected_symbol("y")));
  add("EigenError::Factorization",
      EigenError::factorization(FactorError{FactorError::Kind::FlintFailure}));
  add("EigenError::IrreducibleDegree", EigenError::irreducible_degree(3));
  add("EigenError::NotDiagonalizable", EigenError::not_diagonalizable());
  add("EigenError::NoEigenvectors", EigenError::no_eigenvectors());
  add("EigenError::SingularEigenbasis", EigenError::singular_eigenbasis());
  add("LinearAlgebraError::NotSquare", LinearAlgebraError::not_square());
  add("LinearAlgebraError::Nullspace", LinearAlgebraError::nullspace());
  add("LinearAlgebraError::NotSpd", LinearAlgebraError::not_spd());
  // The inner errors of this row and the Factorization row below differ from those chosen for the
  // same variants of EigenError, so more combinations of wrapper and cause are covered.
  add("LinearAlgebraError::CharPoly",
      LinearAlgebraError::char_poly(ConversionError::non_integer_coefficient()));
  add("LinearAlgebraError::Factorization",
      LinearAlgebraError::factorization(FactorError{FactorError::Kind::ZeroPolynomial}));
  add("LinearAlgebraError::MinpolyDegree", LinearAlgebraError::minpoly_degree(3));
  add("LinearAlgebraError::NonRationalDecomposition",
      LinearAlgebraError::non_rational_decomposition());
  add("LinearAlgebraError::SingularSimilarity", LinearAlgebraError::singular_similarity());
  add("LinearAlgebraError::NonRationalEntry", LinearAlgebraError::non_rational_entry());

  using lattice::LatticeError;
  using lattice::PslqError;
  add("LatticeError::Empty", LatticeError::empty());
  // Three different numbers, so that a mix-up in the order of the parameters can be seen in the
  // displayed text.
  add("LatticeError::RaggedRow", LatticeError::ragged_row(1, 3, 2));
  // The value is the exact rational 1/5, below the 1/4 that the usual LLL condition requires delta
  // to exceed. GMP expects a fraction in lowest terms: 1/5 already is, whereas a pair such as 2
  // and 10 would first need canonicalize().
  add("LatticeError::BadDelta", LatticeError::bad_delta(mpq_class(1, 5)));
  add("LatticeError::Aborted", LatticeError::aborted(1000));
  add("PslqError::TooFew", PslqError::too_few());
  add("PslqError::Vanished", PslqError::vanished());
  add("PslqError::Precision", PslqError::precision(32));
  add("PslqError::Lattice", PslqError::from_lattice(LatticeError::empty()));

  using solver::DiophantineError;
  using solver::HomotopyError;
  using solver::SolverError;
  add("SolverError::NotPolynomial",
      SolverError::not_polynomial("function 'sin' is not a polynomial"));
  add("SolverError::BackSubstitutionDegree", SolverError::back_substitution_degree(3));
  add("SolverError::EquationCount", SolverError::equation_count());
  add("SolverError::DegreeTooLarge", SolverError::degree_too_large());
  // Here the inner error is passed as a SolverError object. DiophantineError::solver further down
  // takes plain text instead, so the two Solver variants are not built alike.
  add("HomotopyError::Solver", HomotopyError::from_solver(SolverError::equation_count()));
  add("HomotopyError::BezoutBudget", HomotopyError::bezout_budget(4096));
  add("HomotopyError::SingularJacobian", HomotopyError::singular_jacobian());
  add("HomotopyError::TrackerFailed", HomotopyError::tracker_failed("step size underflow"));
  add("DiophantineError::Solver", DiophantineError::solver("expected one equation"));
  add("DiophantineError::NonIntegerCoefficients", DiophantineError::non_integer_coefficients());
  add("DiophantineError::Unsupported", DiophantineError::unsupported("cubic terms"));
  add("DiophantineError::NoSolution", DiophantineError::no_solution());

  using real::CadError;
  add("CadError::Conversion",
      CadError::from_conversion(ConversionError::non_integer_coefficient()));
  // The calculus qualifier is needed because the using-declaration for DiffError comes only later
  // in this function.
  add("CadError::Diff", CadError::from_diff(calculus::DiffError::unknown_function("f")));
  // The inner ResultantError is a variant that wraps nothing, as is the RealRootError in the next
  // row, so the nesting stays one level deep although both families also have wrapping variants.
  add("CadError::Resultant", CadError::from_resultant(ResultantError::flint_failure()));
  add("CadError::RealRoot", CadError::from_real_root(RealRootError::zero_polynomial()));
  add("CadError::InvalidFormula", CadError::invalid_formula("relation arity must be 2"));
  add("CadError::Unsupported", CadError::unsupported("nested quantifiers are not implemented"));
  add("CadError::SearchLimit", CadError::search_limit(100004));

  using sum::LinearRecurrenceError;
  using sum::ProductError;
  using sum::RsolveError;
  using sum::SumError;
  add("SumError::NotHypergeometric", SumError::not_hypergeometric("sin(k)"));
  add("SumError::NotGosperSummable", SumError::not_gosper_summable());
  add("SumError::BoundSubstitution", SumError::bound_substitution("k = n + 1"));
  add("ProductError::UnsupportedShape", ProductError::unsupported_shape("sin(k)"));
  add("ProductError::FactorisationFailed", ProductError::factorisation_failed());
  add("ProductError::NonLinearFactor", ProductError::non_linear_factor());
  add("ProductError::BoundSubstitution", ProductError::bound_substitution("k = 0"));
  add("RsolveError::Other", RsolveError::other("no sequence term"));
  add("RsolveError::NonlinearTerm", RsolveError::nonlinear_term());
  add("RsolveError::NonPolynomialRhs", RsolveError::non_polynomial_rhs("sin(n)"));
  add("RsolveError::Unsupported", RsolveError::unsupported("order 3"));
  add("RsolveError::InitialValues", RsolveError::initial_values("missing a(0)"));
  add("LinearRecurrenceError::UnsupportedOrder", LinearRecurrenceError::unsupported_order(3));
  // Two unequal counts again, so that the expected and the given number can't be exchanged without
  // a visible change.
  add("LinearRecurrenceError::InitialCount", LinearRecurrenceError::initial_count(2, 1));

  using ode::OdeError;
  add("OdeError::CountMismatch", OdeError::count_mismatch());
  add("OdeError::NotFirstOrder", OdeError::not_first_order());
  // Takes the cause as finished text, whereas CadError, SeriesError and LimitError take a
  // DiffError object for the variant of the same name.
  add("OdeError::Diff", OdeError::diff("cannot differentiate unknown function 'f'"));

  using calculus::DiffError;
  using calculus::LimitError;
  using calculus::SeriesError;
  add("DiffError::UnknownFunction", DiffError::unknown_function("f"));
  add("DiffError::NonIntegerExponent", DiffError::non_integer_exponent());
  // The forward variants are separate from UnknownFunction and NonIntegerExponent above, so they
  // have rows of their own even though the situations sound the same.
  add("DiffError::ForwardUnknownFunction", DiffError::forward_unknown_function("tan"));
  add("DiffError::ForwardNonIntegerExponent", DiffError::forward_non_integer_exponent());
  add("SeriesError::Diff", SeriesError::from_diff(DiffError::unknown_function("abs")));
  add("SeriesError::InvalidOrder", SeriesError::invalid_order());
  // The inner SeriesError is InvalidOrder, a leaf. Choosing its Diff variant instead would give a
  // chain of two wrapped errors.
  add("LimitError::Series", LimitError::from_series(SeriesError::invalid_order()));
  add("LimitError::Diff", LimitError::from_diff(DiffError::non_integer_exponent()));
  add("LimitError::TwoSidedPole", LimitError::two_sided_pole());
  add("LimitError::DepthExceeded", LimitError::depth_exceeded());
  add("LimitError::NotComputable", LimitError::not_computable());

  using poolfile::PoolFileError;
  // The text is fixed and imitates a system message, so the sample needs no missing file and does
  // not depend on the platform's own wording.
  add("PoolFileError::Io", PoolFileError::io("No such file or directory (os error 2)"));
  add("PoolFileError::BadMagic", PoolFileError::bad_magic());
  // The numbers 9, 7, 14 and 11 used by the version and tag rows all differ, so a message taken
  // from the wrong row is easy to recognise.
  add("PoolFileError::UnsupportedVersion", PoolFileError::unsupported_version(9));
  add("PoolFileError::Truncated", PoolFileError::truncated());
  add("PoolFileError::InvalidUtf8", PoolFileError::invalid_utf8());
  add("PoolFileError::UnknownDomainTag", PoolFileError::unknown_domain_tag(7));
  add("PoolFileError::UnknownNodeTag", PoolFileError::unknown_node_tag(14));
  add("PoolFileError::UnknownPredicateKind", PoolFileError::unknown_predicate_kind(11));
  // A fraction with denominator zero is well-formed as text but has no numeric value.
  add("PoolFileError::InvalidNumeric", PoolFileError::invalid_numeric("1/0"));

  using transform::FourierError;
  using transform::LaplaceError;
  using transform::ZTransformError;
  add("LaplaceError::NoRule", LaplaceError::no_rule("tan(t)"));
  add("LaplaceError::CannotInvert", LaplaceError::cannot_invert("exp(s^2)"));
  add("LaplaceError::SameVariable", LaplaceError::same_variable());
  // This family has no CannotInvert row, unlike the Laplace and Z transforms, so the three blocks
  // are not meant to be symmetric.
  add("FourierError::NoRule", FourierError::no_rule("tan(x)"));
  add("FourierError::SameVariable", FourierError::same_variable());
  add("ZTransformError::NoRule", ZTransformError::no_rule("tan(n)"));
  add("ZTransformError::CannotInvert", ZTransformError::cannot_invert("exp(z)"));
  add("ZTransformError::SameVariable", ZTransformError::same_variable());
  return s;
}

}  // namespace corvenna::bindings::testing
