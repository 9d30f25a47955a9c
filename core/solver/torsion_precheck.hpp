// corvenna/solver: the cheap pre-check of the torsion test for a divisor on y^n = p(x): a divisor
// of non-zero degree is never torsion, the empty divisor always is, and on a curve of genus zero
// every divisor of degree zero is principal.
#pragma once

#include <cstdint>
#include <span>
#include <utility>

#include <gmpxx.h>

#include "core/field/qpoly.hpp"

namespace corvenna::solver {

// (verdict, 1): 0 torsion, 2 not decided; never 1 (non-torsion). Reads the coefficients only.
[[nodiscard]] std::pair<std::uint8_t, std::uint64_t> find_order_precheck(
    std::uint64_t n, const field::QPoly& p, std::span<const mpq_class> coefficients);

// (square-free with a genus, genus of y^n = p(x)); the genus means nothing when the flag is false.
[[nodiscard]] std::pair<bool, std::uint64_t> qpoly_is_squarefree(std::uint64_t n,
                                                                 const field::QPoly& p);

}  // namespace corvenna::solver
