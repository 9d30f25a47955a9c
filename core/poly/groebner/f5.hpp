// corvenna/poly/groebner: a signature-based completion (after Faugere, "A new efficient algorithm
// for computing Groebner bases without reduction to zero (F5)", 2002), second route to a basis.
//
//   std::vector<GbPoly> g = groebner_f5({f, g}, MonomialOrder::GrevLex);
//
// Every element carries a signature (input index, monomial multiple); a polynomial is
// top-reduced only by multiples of strictly smaller signature. The result is interreduced with
// reduce_basis, so it is the reduced basis whatever route the completion took.
#pragma once

#include <cstddef>
#include <optional>
#include <vector>

#include "core/poly/groebner/gbpoly.hpp"

namespace corvenna::poly::groebner {

struct Signature {
  std::size_t index = 0;
  Exponents monomial;
  static Signature unit(std::size_t n_vars, std::size_t index) {
    return {index, Exponents(n_vars, 0)};
  }
  bool operator==(const Signature&) const = default;
};

struct LabeledPoly {
  Signature sig;
  GbPoly poly;
};

// The signature of the S-pair of f and g: the larger of the two multiplied signatures under Lex
// (f's on a tie of monomials when its index is not smaller); absent when either is zero.
[[nodiscard]] std::optional<Signature> pair_signature(const LabeledPoly& f, const LabeledPoly& g,
                                                      MonomialOrder order);

[[nodiscard]] std::vector<GbPoly> groebner_f5(std::vector<GbPoly> polys, MonomialOrder order);

}  // namespace corvenna::poly::groebner
