// corvenna/poly/groebner: S-polynomials and normal forms.
//
//   GbPoly r = normal_form(f, {g1, g2}, MonomialOrder::Lex);  // remainder of f, not made monic
//
// normal_form reduces every term, searching the divisors cyclically from the one that made the
// last reduction; with a Groebner basis as divisor list the remainder does not depend on that
// choice, with an arbitrary list the rule fixes it. Neither function reports an error.
#pragma once

#include <cstddef>
#include <span>
#include <vector>

#include "core/poly/groebner/gbpoly.hpp"

namespace corvenna::poly::groebner {

// y·f/lc(f) − x·g/lc(g) with the lcm's terms cancelled; zero (with f's n_vars) when f or g is.
[[nodiscard]] GbPoly s_polynomial(const GbPoly& f, const GbPoly& g, MonomialOrder order);

// The remainder of f after full reduction by the divisors (zeros among them are passed over).
[[nodiscard]] GbPoly normal_form(const GbPoly& f, std::span<const GbPoly> divisors,
                                 MonomialOrder order);

// The divisors of repeated normal forms with their leading data and tails laid out once, so a
// basis that only grows (Buchberger's) pays for each element once. Holds pointers into the
// polynomials it is given: they must outlive it and stay unchanged.
class DivisorSet {
 public:
  explicit DivisorSet(MonomialOrder order) : order_(order) {}
  void push_back(const GbPoly& g);
  [[nodiscard]] std::size_t size() const noexcept { return entries_.size(); }
  // The same remainder as normal_form(f, <the polynomials pushed, in order>, order).
  [[nodiscard]] GbPoly normal_form(const GbPoly& f) const;

 private:
  struct Entry {
    const GbPoly* poly = nullptr;
    bool zero = true;
    bool uniform = true;  // every key of length n_vars
    Exponents lm;
    mpq_class lc;
    std::uint64_t degree = 0;
    std::vector<GbTerm> tail;  // the terms below lm, ascending under the order
  };
  MonomialOrder order_;
  std::vector<Entry> entries_;
  bool uniform_ = true;
};

}  // namespace corvenna::poly::groebner
