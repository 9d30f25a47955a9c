// corvenna/poly/groebner: a computed basis with its order, and the queries on it.
//
//   GroebnerBasis g = GroebnerBasis::compute_lex({x*x - 1, y*y - 1});   // by GrevLex, then FGLM
//   bool in = g.contains(x*x*y - y);                                   // true
//
// Every constructor returns the reduced basis (monic, interreduced; empty for the zero ideal).
// compute_lex goes through GrevLex and FGLM for a zero-dimensional ideal in two or more variables
// and runs Buchberger in Lex otherwise or when FGLM gives up; both routes give the same set.
#pragma once

#include <cstddef>
#include <span>
#include <vector>

#include "core/poly/groebner/buchberger.hpp"
#include "core/poly/groebner/gbpoly.hpp"

namespace corvenna::poly::groebner {

struct GroebnerBasis {
  std::vector<GbPoly> polys;
  MonomialOrder order = MonomialOrder::Lex;

  static GroebnerBasis compute(std::vector<GbPoly> polys, MonomialOrder order);
  static GroebnerBasis compute_lex(std::vector<GbPoly> polys);
  static GroebnerBasis compute_f5(std::vector<GbPoly> polys, MonomialOrder order);

  // The normal form of f by the basis, in its order; not made monic.
  [[nodiscard]] GbPoly reduce(const GbPoly& f) const;
  [[nodiscard]] bool contains(const GbPoly& f) const;
  // The elements free of every listed position (positions past a key count as exponent 0).
  [[nodiscard]] GroebnerBasis eliminate(std::span<const std::size_t> positions) const;
};

// Whether every polynomial has n_vars n (true for an empty list); callers that take polynomials
// from outside check it first, since the algorithms expect keys of one length.
[[nodiscard]] bool same_n_vars(std::span<const GbPoly> polys, std::size_t n) noexcept;

}  // namespace corvenna::poly::groebner
