// corvenna/poly/puiseux: the Taylor shift and the norm of a polynomial over a number field, the
// two steps of factoring over K = Q(α) by the norm method (shift g(z − k·α) until its norm over Q
// is squarefree, then factor the norm over Q).
//
//   const NumberField K{{-2, 0, 1}};                  // α² = 2
//   QPoly n = *kpoly_norm(K, {{0, -1}, {1}});         // z − α ↦ z² − 2
#pragma once

#include <optional>

#include "core/field/kpoly.hpp"

namespace corvenna::poly::puiseux {

// g(z + s), normalised (no zero top coefficient).
[[nodiscard]] field::KPoly kpoly_taylor_shift(const field::NumberField& K, const field::KPoly& g,
                                              const field::NfElem& s);

// Res_t(m(t), g(z, t)) as a rational polynomial in z, trailing zeros trimmed; for a monic m the
// norm N_{K/Q}(g). Absent when its degree deg m · deg g passes kMaxDenseDegree.
[[nodiscard]] std::optional<field::QPoly> kpoly_norm(const field::NumberField& K,
                                                     const field::KPoly& g);

}  // namespace corvenna::poly::puiseux
