// corvenna/field: elements of a multi-quadratic field K = Q(r_0, ..., r_{n-1}), r_i² = D_i.
//
// Each D_i is a non-zero element on the generators before it, so radicands may be nested
// (r_1 = √(1 + r_0)). As a vector space over Q, K has the basis of the products r_S = Π_{i∈S} r_i
// over the sets S of generators; an element (MqElem) is the list of its non-zero coordinates,
// sorted by S. One type serves the tower the solver builds one square root at a time and the
// flat field of the square roots of primes and of −1 that the exact matrix constants adjoin as
// they meet them.
//
//   MultiQuadratic K;
//   const std::size_t a = K.adjoin(mq_rational(2));                    // r_0 = √2
//   const std::size_t b = K.adjoin({{{}, 1}, {MqMonomial::of(a), 1}});  // r_1 = √(1 + √2)
//   MqElem x = K.mul(mq_generator(b), mq_generator(b));                  // 1 + r_0
//
// When no D_i is a square in the field before it, the r_S are linearly independent: an element is
// zero exactly when its list is empty, and every other element has an inverse. Both users only
// adjoin non-squares. An element must use generators of its field only; operations take their
// operands by reference, never change them and return fresh values.
#pragma once

#include <algorithm>
#include <bit>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include <absl/container/inlined_vector.h>
#include <gmpxx.h>

namespace corvenna::field {

// A set S of generators, bit i for r_i. Sets compare as the binary numbers they spell, so in a
// sorted list the products without the highest generator present come first.
class MqMonomial {
 public:
  MqMonomial() = default;
  [[nodiscard]] static MqMonomial of(std::size_t i);

  [[nodiscard]] bool empty() const noexcept { return w_.empty(); }
  [[nodiscard]] bool contains(std::size_t i) const noexcept;
  // The highest generator in the set; the set must not be empty.
  [[nodiscard]] std::size_t highest() const noexcept;
  // S ∪ {i}, S ∖ {i}.
  void insert(std::size_t i);
  void erase(std::size_t i);
  // The symmetric difference: the set of r_S·r_T once every common r_i² is taken out.
  [[nodiscard]] MqMonomial operator^(const MqMonomial& o) const;
  // Calls f(i) for each generator i of S ∩ T, ascending.
  template <class F>
  void for_each_common(const MqMonomial& o, F&& f) const {
    const std::size_t n = std::min(w_.size(), o.w_.size());
    for (std::size_t k = 0; k < n; ++k)
      for (std::uint64_t c = w_[k] & o.w_[k]; c != 0; c &= c - 1)
        f(64 * k + static_cast<std::size_t>(std::countr_zero(c)));
  }
  // Calls f(i) for each generator i of S, ascending.
  template <class F>
  void for_each(F&& f) const {
    for_each_common(*this, f);
  }

  friend bool operator==(const MqMonomial&, const MqMonomial&) = default;
  friend std::strong_ordering operator<=>(const MqMonomial& a, const MqMonomial& b) noexcept;

 private:
  void trim() noexcept;
  absl::InlinedVector<std::uint64_t, 1> w_;  // no zero word at the top
};

// coeff·r_mono.
struct MqTerm {
  MqMonomial mono;
  mpq_class coeff;
};

// Σ coeff·r_mono over the terms, sorted by strictly increasing monomial, no coefficient zero;
// zero is the empty list.
using MqElem = std::vector<MqTerm>;

[[nodiscard]] MqElem mq_rational(const mpq_class& q);
// r_i.
[[nodiscard]] MqElem mq_generator(std::size_t i);
[[nodiscard]] inline bool mq_is_zero(const MqElem& x) noexcept { return x.empty(); }
// x is zero or one rational term.
[[nodiscard]] inline bool mq_is_rational(const MqElem& x) noexcept {
  return x.empty() || (x.size() == 1 && x[0].mono.empty());
}
[[nodiscard]] MqElem mq_add(const MqElem& x, const MqElem& y);
[[nodiscard]] MqElem mq_sub(const MqElem& x, const MqElem& y);
[[nodiscard]] MqElem mq_neg(MqElem x);
[[nodiscard]] MqElem mq_scaled(const MqElem& x, const mpq_class& c);
// The element of a list of terms in any order, repeated monomials summed and zeros dropped.
[[nodiscard]] MqElem mq_normalized(std::vector<MqTerm> terms);
// The rational square root of q ≥ 0, when q is the square of a rational.
[[nodiscard]] std::optional<mpq_class> rational_sqrt(const mpq_class& q);

class MultiQuadratic {
 public:
  // Adjoins r with r² = square, a non-zero element on the generators so far; its index.
  std::size_t adjoin(MqElem square);
  [[nodiscard]] std::size_t size() const noexcept { return squares_.size(); }
  [[nodiscard]] const MqElem& square(std::size_t i) const { return squares_[i]; }
  // r_S² = Π_{i∈S} D_i, for an S whose D_i are all rational.
  [[nodiscard]] mpq_class rational_square(const MqMonomial& s) const;

  [[nodiscard]] MqElem mul(const MqElem& x, const MqElem& y) const;
  // (a·r_S)·(b·r_T) as one term, for S and T whose common generators have rational squares.
  [[nodiscard]] MqTerm mul_terms(const MqTerm& x, const MqTerm& y) const;
  // 1/x for a non-zero x; zero stops the operation.
  [[nodiscard]] MqElem inverse(const MqElem& x) const;
  // A square root of x in K when x has one: (a + b·r)² = x solved generator by generator from the
  // top. Its cost grows with 2^n, so it is for towers of a few generators.
  [[nodiscard]] std::optional<MqElem> sqrt(const MqElem& x) const;

 private:
  [[nodiscard]] MqElem mul_flat(std::span<const MqTerm> x, std::span<const MqTerm> y) const;
  [[nodiscard]] std::optional<MqElem> sqrt_below(const MqElem& x, std::size_t level) const;

  std::vector<MqElem> squares_;    // D_i
  std::vector<mpq_class> values_;  // D_i when it is rational
  std::size_t first_nested_ = SIZE_MAX;  // the first i whose D_i is not rational
};

}  // namespace corvenna::field
