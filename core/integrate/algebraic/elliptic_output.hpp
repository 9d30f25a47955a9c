// corvenna/integrate/algebraic: the elliptic-integral outputs of the algebraic integrator and the
// integer helpers of their presentation.
#pragma once

#include <cstdint>
#include <vector>

namespace corvenna::integrate::algebraic {

// The squarefree n ≥ 2 of lo..hi, ascending; an empty range gives nothing.
[[nodiscard]] std::vector<std::int64_t> squarefree_integers_in_range(std::int64_t lo,
                                                                     std::int64_t hi);

}  // namespace corvenna::integrate::algebraic
