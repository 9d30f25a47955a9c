// corvenna/poly/groebner: the reduction of Buchberger's completion modulo a word-sized prime.
//
//   ModularDivisorSet m(MonomialOrder::GrevLex, n);
//   m.push_back(g1); m.push_back(g2);                      // false: not representable mod p
//   ModularRemainder r = m.s_polynomial_normal_form(0, 1);  // zero? leading monomial, degree
//   if (!r.zero) m.push_remainder();
//
// It mirrors DivisorSet (same divisor search, same reduction steps) on word coefficients, so a
// completion driven by it takes the same pairs as the rational one and finds the same leading
// monomials unless the prime is unlucky; the rational completion uses it as a trace of which
// pairs reduce to zero and checks its result at the end.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/poly/groebner/gbpoly.hpp"

namespace corvenna::poly::groebner {

struct ModularRemainder {
  bool zero = true;
  Exponents lm;                   // its leading monomial, when not zero
  std::uint64_t max_degree = 0;   // the largest total degree among its terms
};

class ModularDivisorSet {
 public:
  // The prime is 2^61 - 1.
  ModularDivisorSet(MonomialOrder order, std::size_t n_vars) : order_(order), n_(n_vars) {}
  // g modulo the prime, made monic; false (and nothing added) when g is zero, a key is not of
  // length n_vars, a total degree passes 32 bits, a denominator vanishes modulo the prime or
  // the leading coefficient does.
  bool push_back(const GbPoly& g);
  // The monic normal form of the S-polynomial of entries i and j by all entries; kept for
  // push_remainder.
  ModularRemainder s_polynomial_normal_form(std::size_t i, std::size_t j);
  // Appends the last non-zero remainder as a new entry.
  void push_remainder();
  [[nodiscard]] std::size_t size() const noexcept { return entries_.size(); }
  // Some product passed 32-bit exponents: every later answer is void.
  [[nodiscard]] bool overflowed() const noexcept { return overflow_; }

 private:
  struct Entry {
    std::vector<std::uint32_t> lm;  // packed
    std::vector<std::uint32_t> tail_mon;  // ascending under the order
    std::vector<std::uint64_t> tail_coeff;
    std::vector<std::uint32_t> tail_rem;  // GrevLex: remainders() of each tail term
  };
  template <MonomialOrder O>
  void reduce(std::vector<std::uint32_t>& mon, std::vector<std::uint64_t>& coeff);
  // The GrevLex reduction on dense positions; false (nothing done) when the monomials of the
  // polynomial's degree are too many to lay out.
  bool reduce_dense(std::vector<std::uint32_t>& mon, std::vector<std::uint64_t>& coeff);
  bool prepare_positions(std::uint32_t degree);
  [[nodiscard]] std::size_t position(const std::uint32_t* packed) const;
  // The degree left after each of the first n_vars words of a packed GrevLex monomial.
  void remainders(const std::uint32_t* packed, std::uint32_t* out) const;
  void add_entry(Entry e);
  static constexpr std::size_t kNone = static_cast<std::size_t>(-1);
  // The first entry from start on, cyclically, whose leading monomial divides lt; kNone if none.
  [[nodiscard]] std::size_t find_divisor(const std::uint32_t* lt, std::size_t start) const;
  [[nodiscard]] std::uint64_t binom(std::uint64_t x, std::uint64_t m) const;
  static constexpr std::uint64_t kMaxPositions = std::uint64_t{1} << 18;
  MonomialOrder order_;
  std::size_t n_;
  std::vector<Entry> entries_;
  std::vector<std::uint32_t> leads_;  // the entries' packed leading monomials, one after another
  std::vector<std::uint64_t> masks_;
  bool overflow_ = false;
  // The last remainder, descending under the order, monic.
  std::vector<std::uint32_t> rem_mon_;
  std::vector<std::uint64_t> rem_coeff_;
  // Binomial table (column m = 0..n_vars at m * binom_rows_) and the dense positions: a
  // coefficient is live where its bit is set.
  std::vector<std::uint64_t> binom_;
  std::uint64_t binom_rows_ = 0;
  std::vector<std::uint64_t> dense_coeff_, dense_live_;
  std::vector<std::uint32_t> dense_mon_;
  // Scratch for the reduction.
  std::vector<std::uint32_t> work_mon_;
  std::vector<std::uint64_t> work_coeff_;
};

}  // namespace corvenna::poly::groebner
