// corvenna/poly/groebner: a signature-based completion, second route to a basis.
//
//   std::vector<GbPoly> g = groebner_f5({f, g}, MonomialOrder::GrevLex);
//
// Every element carries a signature (input index, monomial multiple); pairs are taken in
// increasing signature order, those whose signature a known syzygy's divides are dropped (the
// F5 criterion, with the principal syzygies), one element stands for each signature (the
// rewrite criterion), and a polynomial is reduced only by multiples of strictly smaller
// signature. Inside, signatures are ordered by t*lm(f_index) under the basis order and then the
// index (see f5.cpp), not by pair_signature's Lex order: a Lex signature order would reach
// signatures of every degree below x1*e_i first, and the criteria need the pairs taken in the
// order the signatures are compared by.
// For a zero-dimensional ideal the completion under GrevLex runs first: a Lex basis comes from
// it by the change of order (fglm.hpp), and under GrLex the completion stops once its leading
// monomials leave as many standard monomials as the quotient has dimensions: the signature
// basis goes on far past the degrees the reduced basis needs (to degree 22 for katsura-6 in
// GrLex, whose reduced basis ends at 7).
// The result is interreduced, so it is the reduced basis whatever route the completion took,
// in reduce_basis's order: the inputs that belong to it first, then the other elements as found.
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
