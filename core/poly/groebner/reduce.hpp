// corvenna/poly/groebner: S-polynomials and normal forms.
//
//   GbPoly r = normal_form(f, {g1, g2}, MonomialOrder::Lex);  // remainder of f, not made monic
//
// normal_form reduces every term, searching the divisors cyclically from the one that made the
// last reduction; with a Groebner basis as divisor list the remainder does not depend on that
// choice, with an arbitrary list the rule fixes it. Neither function reports an error.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <span>
#include <vector>

#include "core/flint/integer.hpp"
#include "core/poly/groebner/gbpoly.hpp"

namespace corvenna::poly::groebner {

// y·f/lc(f) − x·g/lc(g) with the lcm's terms cancelled; zero (with f's n_vars) when f or g is.
[[nodiscard]] GbPoly s_polynomial(const GbPoly& f, const GbPoly& g, MonomialOrder order);

// The remainder of f after full reduction by the divisors (zeros among them are passed over).
[[nodiscard]] GbPoly normal_form(const GbPoly& f, std::span<const GbPoly> divisors,
                                 MonomialOrder order);

// The divisors of repeated normal forms with their leading data and tails laid out once, so a
// basis that only grows (Buchberger's) pays for each element once. Each divisor is kept as its
// primitive integer multiple over packed monomials, and the reduction runs fraction-free
// (content removed as it goes) with one rational scale carried beside it, so the remainder is
// exactly normal_form's. Holds pointers into the polynomials it is given: they must outlive it
// and stay unchanged.
class DivisorSet {
 public:
  static constexpr std::size_t kNone = static_cast<std::size_t>(-1);

  explicit DivisorSet(MonomialOrder order) : order_(order) {}
  // Entries may point into the set's own store, which a copy would not carry along.
  DivisorSet(const DivisorSet&) = delete;
  DivisorSet& operator=(const DivisorSet&) = delete;
  DivisorSet(DivisorSet&&) = default;
  DivisorSet& operator=(DivisorSet&&) = default;
  void push_back(const GbPoly& g);
  // Entry k becomes g (same rules as push_back); g must outlive the set as well.
  void replace(std::size_t k, const GbPoly& g);
  [[nodiscard]] std::size_t size() const noexcept { return entries_.size(); }
  // The same remainder as normal_form(f, <the polynomials pushed, in order>, order).
  [[nodiscard]] GbPoly normal_form(const GbPoly& f) const { return normal_form_without(f, kNone); }
  // The same, with entry skip left out of the list (kNone: none left out).
  [[nodiscard]] GbPoly normal_form_without(const GbPoly& f, std::size_t skip) const;
  // The monic form of normal_form(s_polynomial(entry i, entry j)), zero exactly when that is:
  // the S-polynomial is formed on the integer multiples, which changes only the scale.
  [[nodiscard]] GbPoly s_polynomial_normal_form(std::size_t i, std::size_t j) const;
  // That remainder appended as a new entry, which the set owns; false (nothing appended) when it
  // is zero. When every entry is uniform it stays the integer multiple the reduction computed,
  // with no rational form built: a completion needs one only for the elements it keeps.
  bool push_s_polynomial_remainder(std::size_t i, std::size_t j);
  // Of entry k (not zero): its leading monomial, largest total degree, number of terms and the
  // bits of its monic form's largest coefficient (numerator plus denominator).
  [[nodiscard]] Exponents leading_monomial(std::size_t k) const;
  [[nodiscard]] std::uint64_t max_total_degree(std::size_t k) const;
  [[nodiscard]] std::size_t term_count(std::size_t k) const;
  [[nodiscard]] std::uint64_t monic_coeff_bits(std::size_t k) const;
  // The monic normal form of entry k's polynomial by the other entries.
  [[nodiscard]] GbPoly monic_normal_form_of(std::size_t k) const;

  // Terms over packed monomials (see reduce.cpp): width words per monomial, one coefficient each.
  struct FlatPoly {
    std::vector<std::uint32_t> mon;
    std::vector<flint::FlintInteger> coeff;
  };

 private:
  struct Entry {
    const GbPoly* poly = nullptr;  // null for a remainder kept as integers
    std::size_t n_vars = 0;
    bool zero = true;
    bool uniform = true;  // every key of length n_vars and every total degree within 32 bits
    std::vector<std::uint32_t> lm;  // packed
    std::uint64_t mask = 0;         // the variables of lm, modulo 64
    flint::FlintInteger lc;         // of the primitive integer multiple
    FlatPoly tail;                  // its terms below lm, ascending under the order
  };
  // A remainder on packed monomials, descending under the order.
  struct IntegerRemainder {
    std::vector<std::uint32_t> mon;
    std::vector<flint::FlintInteger> coeff;
  };
  [[nodiscard]] Entry make_entry(const GbPoly& g) const;
  [[nodiscard]] static Entry integer_entry(IntegerRemainder r, std::size_t n);
  [[nodiscard]] bool uniform_with(const GbPoly& f, std::size_t skip) const;
  // The remainder of p: the value is sigma times it (sigma updated), or with sigma null it is
  // primitive.
  template <MonomialOrder O>
  [[nodiscard]] IntegerRemainder reduce_integer(FlatPoly p, mpq_class* sigma, std::size_t n,
                                                std::size_t skip) const;
  // The remainder of p times sigma, or its monic form when sigma is null.
  template <MonomialOrder O>
  [[nodiscard]] GbPoly reduce(FlatPoly p, mpq_class* sigma, std::size_t n, std::size_t skip) const;
  [[nodiscard]] GbPoly reduce_any(FlatPoly p, mpq_class* sigma, std::size_t n,
                                  std::size_t skip) const;
  // u_a·a − u_b·b scaled to integers, without the cancelled leading terms, ascending.
  template <MonomialOrder O>
  [[nodiscard]] FlatPoly s_polynomial_flat(const Entry& a, const Entry& b) const;
  MonomialOrder order_;
  std::vector<Entry> entries_;
  std::deque<GbPoly> owned_;  // remainders appended in rational form; addresses stay put
};

}  // namespace corvenna::poly::groebner
