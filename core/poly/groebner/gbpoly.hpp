// corvenna/poly/groebner: the polynomial type of the Groebner layer and its monomial orders.
//
//   GbPoly f = GbPoly::monomial({1, 1}, 1).sub(GbPoly::constant(1, 2));  // x*y - 1 in (x, y)
//   auto lm = f.leading_monomial(MonomialOrder::GrevLex);                 // [1, 1]
//
// A GbPoly is a sparse polynomial over Q in a fixed number of variables; it carries no order, so
// every operation that needs a leading term takes the MonomialOrder explicitly. Terms are kept in
// a vector sorted by the natural key order of the exponent vectors (entry by entry, a prefix
// before its extensions), which is the Lex order for keys of one length; no coefficient is zero.
//
// Exponents are unsigned 32-bit. A product whose exponent would pass 2^32 - 1 is a broken
// invariant (callers bound exponents first, see core/solver/poly_system.hpp): mul and mul_term
// stop with corvenna::fatal rather than wrap. Total degrees are summed in 64 bits, so the graded
// orders stay total orders at any exponent size.
#pragma once

#include <absl/container/inlined_vector.h>
#include <gmpxx.h>

#include <compare>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

namespace corvenna::poly::groebner {

// ---- types -----------------------------------------------------------------------------------

enum class MonomialOrder : std::uint8_t { Lex = 0, GrLex = 1, GrevLex = 2 };

// Lower-cases the text; "lex", "grlex", "grevlex" and "degrevlex" are known, anything else
// (blanks included) is absent and the caller picks its default.
[[nodiscard]] std::optional<MonomialOrder> parse_monomial_order(std::string_view text);

using Exponents = absl::InlinedVector<std::uint32_t, 8>;

struct GbTerm {
  Exponents exp;
  mpq_class coeff;
  bool operator==(const GbTerm&) const = default;
};

// ---- monomials -------------------------------------------------------------------------------

[[nodiscard]] std::uint64_t total_degree(const Exponents& e) noexcept;
// a against b under the order; GrevLex may call vectors of different lengths equal.
[[nodiscard]] std::weak_ordering monomial_cmp(MonomialOrder order, const Exponents& a,
                                              const Exponents& b) noexcept;
// len(a) <= len(b) and a[k] <= b[k] for every k < len(a).
[[nodiscard]] bool monomial_divides(const Exponents& a, const Exponents& b) noexcept;
// Entrywise maximum over the shorter length.
[[nodiscard]] Exponents monomial_lcm(const Exponents& a, const Exponents& b);
// a + b over the shorter length; fatal on 32-bit overflow.
[[nodiscard]] Exponents monomial_mul(const Exponents& a, const Exponents& b);

// ---- the polynomial --------------------------------------------------------------------------

class GbPoly {
 public:
  std::vector<GbTerm> terms;  // ascending key order, no zero coefficient
  std::size_t n_vars = 0;

  GbPoly() = default;
  explicit GbPoly(std::size_t n) : n_vars(n) {}

  static GbPoly constant(const mpq_class& c, std::size_t n);
  static GbPoly monomial(Exponents e, const mpq_class& c);
  // Trusted entry: terms already sorted, combined and non-zero.
  static GbPoly from_sorted(std::vector<GbTerm> t, std::size_t n);
  // Any terms: sorts, combines equal keys and drops zeros.
  static GbPoly from_terms(std::vector<GbTerm> t, std::size_t n);

  [[nodiscard]] bool is_zero() const noexcept { return terms.empty(); }
  [[nodiscard]] std::size_t size() const noexcept { return terms.size(); }

  // The greatest term under the order; nullptr for the zero polynomial. Borrowed.
  [[nodiscard]] const GbTerm* leading_term(MonomialOrder order) const noexcept;
  [[nodiscard]] std::optional<Exponents> leading_monomial(MonomialOrder order) const;
  [[nodiscard]] std::optional<mpq_class> leading_coeff(MonomialOrder order) const;

  [[nodiscard]] GbPoly make_monic(MonomialOrder order) const;
  [[nodiscard]] GbPoly add(const GbPoly& other) const;
  [[nodiscard]] GbPoly neg() const;
  [[nodiscard]] GbPoly sub(const GbPoly& other) const;
  [[nodiscard]] GbPoly scale(const mpq_class& c) const;
  [[nodiscard]] GbPoly mul_term(const Exponents& m, const mpq_class& c) const;
  [[nodiscard]] GbPoly mul(const GbPoly& other) const;

  // Largest exponent at position k over all terms; 0 for zero and beyond a key's length.
  [[nodiscard]] std::uint32_t degree_in(std::size_t k) const noexcept;
  // The lowest position with a non-zero exponent in some term; absent for constants and zero.
  [[nodiscard]] std::optional<std::size_t> main_variable() const noexcept;
  // Non-zero and no term has a non-zero exponent before position k.
  [[nodiscard]] bool is_univariate_in(std::size_t k) const noexcept;
  // Non-zero and every key has length n_vars and is zero off position i (constants included).
  [[nodiscard]] bool is_univariate_at(std::size_t i) const noexcept;
  // The largest total degree among the terms; 0 for zero.
  [[nodiscard]] std::uint64_t max_total_degree() const noexcept;

  bool operator==(const GbPoly&) const = default;
};

}  // namespace corvenna::poly::groebner
