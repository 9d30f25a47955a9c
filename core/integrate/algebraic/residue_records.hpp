// corvenna/integrate/algebraic: the records that pass between the residue code, the torsion tests
// and the square-root driver. An integrand on yⁿ = P(x) is the list of its coefficients of y⁰, y¹,
// …
#pragma once

#include <cstdint>
#include <vector>

#include <gmpxx.h>

#include "core/integrate/risch/ratfn.hpp"
#include "core/field/qpoly.hpp"

namespace corvenna::integrate::algebraic {

// A(x) + B(x)·y + …: element i multiplies yⁱ; a missing element counts as 0.
using AlgIntegrand = std::vector<field::RatFn>;

// One place of a residue divisor with its (non-zero) residue. At infinity x and y are 0 and carry
// no meaning. `branch` and `ramification` identify the branch the residue was read from; the
// torsion tests copy them through without reading them.
struct ResidueDivisorEntry {
  mpq_class y;
  mpq_class x;
  mpq_class residue;
  std::uint64_t branch = 0;
  std::int64_t ramification = 1;
  bool at_infinity = false;
};

// The same place without its y-coordinate.
struct PlaceResidue {
  mpq_class x;
  mpq_class residue;
  std::uint64_t branch = 0;
  std::int64_t ramification = 1;
  bool at_infinity = false;
};

// The poles over the roots x0 of one monic irreducible factor q of the denominator, prime to P:
// the residue at (x0, ±y0) is alpha(x0) ± beta(x0)·y0, alpha and beta reduced modulo q.
struct ResidueComponent {
  field::QPoly pole_poly;
  field::QPoly alpha;
  field::QPoly beta;
  std::uint64_t degree = 0;
};

// Whether a residue divisor is a torsion class. The Trager criterion adds `OutOfScope` for cases
// it does not handle.
enum class TorsionVerdict : std::uint8_t {
  Torsion = 0,
  NonTorsion = 1,
  Undecided = 2,
  OutOfScope = 3
};

}  // namespace corvenna::integrate::algebraic
