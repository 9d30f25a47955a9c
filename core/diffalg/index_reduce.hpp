// corvenna/diffalg: DAE index reduction, structural first, with differential elimination when
// the structural index is too high. It lives beside the elimination, which itself builds on the
// DAE operations.
#pragma once

#include <variant>

#include "core/dae/dae.hpp"
#include "core/diffalg/rosenfeld_groebner.hpp"

namespace corvenna::dae {

// Pantelides when it succeeds; RosenfeldGroebner when it reports IndexTooHigh.
using DaeIndexReduction = std::variant<PantelidesResult, diffalg::RosenfeldGroebnerResult>;

// Other Pantelides failures come back unchanged; the elimination's EmptySystem becomes
// Inconsistent and its other failures Diff with their inner text.
std::expected<DaeIndexReduction, DaeError> dae_index_reduce(const DAE& dae, ExprPool& pool,
                                                            poly::groebner::MonomialOrder order);

}  // namespace corvenna::dae
