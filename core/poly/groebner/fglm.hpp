// corvenna/poly/groebner: change of order from a zero-dimensional GrevLex basis to Lex by linear
// algebra in the quotient ring (Faugere, Gianni, Lazard and Mora, "Efficient computation of
// zero-dimensional Groebner bases by change of ordering", 1993).
//
//   if (is_zero_dimensional(g, n)) auto lex = fglm(g, n);  // absent: the caller runs Buchberger
//
// The quotient helpers (standard monomials, coordinates, the incremental echelon form) are
// public: the ideal layer computes minimal polynomials with them.
#pragma once

#include <absl/container/flat_hash_map.h>

#include <cstddef>
#include <optional>
#include <span>
#include <vector>

#include "core/flint/integer.hpp"
#include "core/poly/groebner/gbpoly.hpp"

namespace corvenna::poly::groebner {

// The highest total degree the standard monomials may reach before fglm gives up.
inline constexpr std::uint32_t kMaxStandardDegree = 50;

// Every variable has a pure power among the GrevLex leading monomials (true for n_vars 0).
[[nodiscard]] bool is_zero_dimensional(std::span<const GbPoly> basis, std::size_t n_vars);
// The same test under any order.
[[nodiscard]] bool is_zero_dimensional_in(std::span<const GbPoly> basis, std::size_t n_vars,
                                          MonomialOrder order);

// The monomials no GrevLex leading monomial divides, ascending under GrevLex; absent when some
// has total degree 50 or more. Walks the staircase: only standard monomials are ever visited.
[[nodiscard]] std::optional<std::vector<Exponents>> standard_monomials(
    std::span<const GbPoly> basis, std::size_t n_vars);
// The same with the leading monomials under `order`, ascending under it.
[[nodiscard]] std::optional<std::vector<Exponents>> standard_monomials_in(
    std::span<const GbPoly> basis, std::size_t n_vars, MonomialOrder order);
// All vectors of n entries and total degree d, ascending in key order.
[[nodiscard]] std::vector<Exponents> monomials_of_degree(std::size_t n, std::uint32_t d);

// Each standard monomial's position in its list.
using StaircaseIndex = absl::flat_hash_map<Exponents, std::size_t>;
[[nodiscard]] StaircaseIndex make_staircase_index(std::span<const Exponents> standard);
// D coordinates: the coefficient of each standard monomial; other terms are ignored.
[[nodiscard]] std::vector<mpq_class> staircase_coordinates(const GbPoly& p,
                                                           const StaircaseIndex& index,
                                                           std::size_t d);

// Rows are kept fraction-free: integer vectors, each with the integer combination of the added
// vectors that gives it, reduced by gcds; only an answer is turned back into rationals.
class IncrementalEchelon {
 public:
  explicit IncrementalEchelon(std::size_t d) : d_(d) {}
  // Absent when v was independent (it is then a new row); otherwise the coefficients, one per
  // vector added so far, whose combination equals v.
  [[nodiscard]] std::optional<std::vector<mpq_class>> add_or_express(std::vector<mpq_class> v);
  [[nodiscard]] std::size_t count() const noexcept { return rows_.size(); }

 private:
  std::size_t d_;
  std::vector<std::vector<flint::FlintInteger>> rows_;
  std::vector<std::size_t> pivots_;
  // combos_[r][m]: row r = sum over m of combos_[r][m] times added vector m.
  std::vector<std::vector<flint::FlintInteger>> combos_;
};

// The reduced Lex basis, or absent when the conversion gives up. The dependence tests of the
// walk run modulo a prime and the new elements come from one exact solve over Q (FLINT's); when
// that cannot vouch for its answer the walk is redone with IncrementalEchelon.
[[nodiscard]] std::optional<std::vector<GbPoly>> fglm(std::span<const GbPoly> basis,
                                                      std::size_t n_vars);

}  // namespace corvenna::poly::groebner
