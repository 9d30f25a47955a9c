// corvenna/poly: the error types of the polynomial, modular and number-theory code.
//
// Each is a small value: a Kind in the order the binding's mapper sees the variants, the payload
// of the variant, and message() giving the user-facing text. A wrapping variant holds the inner
// error and prefixes its text.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include <fmt/format.h>

namespace corvenna::poly {

// The text of the dense degree limit (kMaxDenseDegree, core/base/limits.hpp), one for every
// error type that reports it.
inline constexpr std::string_view kDenseDegreeLimitText =
    "polynomial degree exceeds the factorization limit of 2^14";

// Every expression-to-polynomial conversion reports this.
struct ConversionError {
  enum class Kind : std::uint8_t {
    UnexpectedSymbol,
    NonIntegerCoefficient,
    NegativeExponent,
    ExponentTooLarge,
    NonConstantExponent,
    UnsupportedFunction,
    ZeroDenominator,
    ResultTooLarge,
    DegreeTooLarge,
  };
  Kind kind;
  std::string name;  // the symbol (UnexpectedSymbol) or function (UnsupportedFunction) name

  static ConversionError unexpected_symbol(std::string n) {
    return {Kind::UnexpectedSymbol, std::move(n)};
  }
  static ConversionError non_integer_coefficient() { return {Kind::NonIntegerCoefficient, {}}; }
  static ConversionError negative_exponent() { return {Kind::NegativeExponent, {}}; }
  static ConversionError exponent_too_large() { return {Kind::ExponentTooLarge, {}}; }
  static ConversionError non_constant_exponent() { return {Kind::NonConstantExponent, {}}; }
  static ConversionError unsupported_function(std::string n) {
    return {Kind::UnsupportedFunction, std::move(n)};
  }
  static ConversionError zero_denominator() { return {Kind::ZeroDenominator, {}}; }
  // A product, power or dense form whose terms and coefficients pass the size bound
  // (flint::kMaxResultBits), every exponent within 32 bits.
  static ConversionError result_too_large() { return {Kind::ResultTooLarge, {}}; }
  // A degree in some variable past the dense limit (kMaxDenseDegree), where the work is dense in
  // it (cancel's gcds).
  static ConversionError degree_too_large() { return {Kind::DegreeTooLarge, {}}; }

  std::string message() const {
    switch (kind) {
      case Kind::UnexpectedSymbol:
        return fmt::format("unexpected free symbol '{}' in polynomial expression", name);
      case Kind::NonIntegerCoefficient:
        return "non-integer coefficient (rational or float) in polynomial";
      case Kind::NegativeExponent:
        return "negative exponent yields a rational function, not a polynomial";
      case Kind::ExponentTooLarge: return "exponent exceeds u32::MAX";
      case Kind::NonConstantExponent: return "exponent is not a constant integer";
      case Kind::UnsupportedFunction:
        return fmt::format("function '{}' cannot appear in a polynomial", name);
      case Kind::ZeroDenominator: return "denominator is zero";
      case Kind::ResultTooLarge:
        return "polynomial too large: its terms and coefficients would pass 2^32 bits (512 MiB)";
      case Kind::DegreeTooLarge: return std::string(kDenseDegreeLimitText);
    }
    return {};
  }
  bool operator==(const ConversionError&) const = default;
};

// Every factorisation reports this.
struct FactorError {
  // TooLarge: a degree past the dense limit (kMaxDenseDegree), refused before any work.
  // ModulusNotPrime: a modulus of at least 2 that is composite.
  enum class Kind : std::uint8_t {
    ZeroPolynomial, ModulusTooSmall, FlintFailure, TooLarge, ModulusNotPrime };
  Kind kind;

  std::string message() const {
    switch (kind) {
      case Kind::ZeroPolynomial: return "cannot factor the zero polynomial";
      case Kind::ModulusTooSmall: return "modulus must be at least 2";
      case Kind::FlintFailure: return "polynomial factorization failed internally (FLINT)";
      case Kind::TooLarge: return std::string(kDenseDegreeLimitText);
      case Kind::ModulusNotPrime: return "modulus must be prime";
    }
    return {};
  }
  bool operator==(const FactorError&) const = default;
};

struct RealRootError {
  // DegreeTooLarge: a degree past the dense limit (kMaxDenseDegree), refused before any work.
  enum class Kind : std::uint8_t { NotPolynomial, ZeroPolynomial, DegreeTooLarge };
  Kind kind;
  ConversionError inner{ConversionError::Kind::UnexpectedSymbol, {}};  // NotPolynomial only

  static RealRootError not_polynomial(ConversionError e) {
    return {Kind::NotPolynomial, std::move(e)};
  }
  static RealRootError zero_polynomial() { return {Kind::ZeroPolynomial}; }
  static RealRootError degree_too_large() { return {Kind::DegreeTooLarge}; }

  std::string message() const {
    switch (kind) {
      case Kind::NotPolynomial: return "not a polynomial: " + inner.message();
      case Kind::ZeroPolynomial: return "zero polynomial has infinitely many roots (E-ROOT-002)";
      case Kind::DegreeTooLarge: return std::string(kDenseDegreeLimitText);
    }
    return {};
  }
  bool operator==(const RealRootError&) const = default;
};

struct ResultantError {
  enum class Kind : std::uint8_t { NotPolynomial, FlintFailure };
  Kind kind;
  ConversionError inner{ConversionError::Kind::UnexpectedSymbol, {}};  // NotPolynomial only

  static ResultantError not_polynomial(ConversionError e) {
    return {Kind::NotPolynomial, std::move(e)};
  }
  static ResultantError flint_failure() { return {Kind::FlintFailure}; }

  std::string message() const {
    switch (kind) {
      case Kind::NotPolynomial: return "not a polynomial: " + inner.message();
      case Kind::FlintFailure: return "FLINT resultant computation failed (E-RES-003)";
    }
    return {};
  }
  bool operator==(const ResultantError&) const = default;
};

struct ModularError {
  enum class Kind : std::uint8_t {
    InvalidModulus,
    IncompatibleImages,
    NoImages,
    ReconstructionFailed
  };
  Kind kind;
  std::uint64_t modulus = 0;  // InvalidModulus only

  static ModularError invalid_modulus(std::uint64_t p) { return {Kind::InvalidModulus, p}; }
  static ModularError incompatible_images() { return {Kind::IncompatibleImages}; }
  static ModularError no_images() { return {Kind::NoImages}; }
  static ModularError reconstruction_failed() { return {Kind::ReconstructionFailed}; }

  std::string message() const {
    switch (kind) {
      case Kind::InvalidModulus:
        return fmt::format("invalid modulus {}: must be prime \u2265 2", modulus);
      case Kind::IncompatibleImages:
        return "polynomials have incompatible variable lists or moduli";
      case Kind::NoImages: return "CRT lifting requires at least one modular image";
      case Kind::ReconstructionFailed:
        return "rational reconstruction failed: no a/b \u2264 \u230a\u221a(M/2)\u230b with a/b "
               "\u2261 n (mod M)";
    }
    return {};
  }
  bool operator==(const ModularError&) const = default;
};

struct NumberTheoryError {
  enum class Kind : std::uint8_t {
    InvalidInteger,
    Domain,
    NoSolution,
    NotPrimeModulus,
    UnsupportedRootDegree,
  };
  Kind kind;
  std::string text;  // InvalidInteger and Domain: shown unchanged

  static NumberTheoryError invalid_integer(std::string t) {
    return {Kind::InvalidInteger, std::move(t)};
  }
  static NumberTheoryError domain(std::string t) { return {Kind::Domain, std::move(t)}; }
  static NumberTheoryError no_solution() { return {Kind::NoSolution, {}}; }
  static NumberTheoryError not_prime_modulus() { return {Kind::NotPrimeModulus, {}}; }
  static NumberTheoryError unsupported_root_degree() { return {Kind::UnsupportedRootDegree, {}}; }

  std::string message() const {
    switch (kind) {
      case Kind::InvalidInteger:
      case Kind::Domain: return text;
      case Kind::NoSolution: return "no discrete logarithm or modular root exists";
      case Kind::NotPrimeModulus: return "operation requires a prime modulus";
      case Kind::UnsupportedRootDegree:
        return "nth root modulo p requires k=2 or gcd(k,p\u22121)=1";
    }
    return {};
  }
  bool operator==(const NumberTheoryError&) const = default;
};

struct SparseInterpError {
  enum class Kind : std::uint8_t {
    InvalidPrime,
    PrimeTooSmall,
    RootsNotFound,
    SingularVandermonde,
    ExponentTooWide
  };
  Kind kind;
  std::uint64_t prime = 0;       // InvalidPrime, PrimeTooSmall
  std::uint64_t term_bound = 0;  // PrimeTooSmall

  static SparseInterpError invalid_prime(std::uint64_t p) { return {Kind::InvalidPrime, p, 0}; }
  static SparseInterpError prime_too_small(std::uint64_t p, std::uint64_t t) {
    return {Kind::PrimeTooSmall, p, t};
  }
  static SparseInterpError roots_not_found() { return {Kind::RootsNotFound}; }
  static SparseInterpError singular_vandermonde() { return {Kind::SingularVandermonde}; }
  static SparseInterpError exponent_too_wide() { return {Kind::ExponentTooWide}; }

  std::string message() const {
    switch (kind) {
      case Kind::InvalidPrime:
        return fmt::format("invalid prime {}: must be a prime \u2265 3", prime);
      case Kind::PrimeTooSmall: {
        // 2·T is shown exactly, also when it does not fit in 64 bits.
        const unsigned __int128 twice = static_cast<unsigned __int128>(term_bound) * 2;
        const std::uint64_t hi = static_cast<std::uint64_t>(twice >> 64);
        const std::string twice_text =
            hi == 0 ? fmt::format("{}", static_cast<std::uint64_t>(twice))
                    : fmt::format("{}", static_cast<std::uint64_t>(twice / 10)) +
                          static_cast<char>('0' + static_cast<int>(twice % 10));
        return fmt::format("prime {} is too small for term_bound {}: need prime > 2\u00b7T = {}",
                           prime, term_bound, twice_text);
      }
      case Kind::RootsNotFound:
        return "could not find the expected number of roots in F_p; the prime may be too small or "
               "the oracle is inconsistent";
      case Kind::SingularVandermonde:
        return "Vandermonde system is singular; try a different seed or a larger prime";
      case Kind::ExponentTooWide:
        return "a term's exponent is 2^32 or more, past the 32-bit exponents of the result (or "
               "the oracle is inconsistent)";
    }
    return {};
  }
  bool operator==(const SparseInterpError&) const = default;
};

struct SparseGcdError {
  enum class Kind : std::uint8_t { IncompatibleVariables, Interp, Crt };
  Kind kind;
  SparseInterpError interp{SparseInterpError::Kind::RootsNotFound};  // Interp only
  ModularError crt{ModularError::Kind::NoImages};                    // Crt only

  static SparseGcdError incompatible_variables() { return {Kind::IncompatibleVariables}; }
  static SparseGcdError from_interp(SparseInterpError e) { return {Kind::Interp, e}; }
  static SparseGcdError from_crt(ModularError e) {
    return {Kind::Crt, {SparseInterpError::Kind::RootsNotFound}, e};
  }

  std::string message() const {
    switch (kind) {
      case Kind::IncompatibleVariables: return "polynomials have incompatible variable lists";
      case Kind::Interp: return "interpolation step failed: " + interp.message();
      case Kind::Crt: return "CRT lifting failed: " + crt.message();
    }
    return {};
  }
  bool operator==(const SparseGcdError&) const = default;
};

}  // namespace corvenna::poly
