// corvenna/field: a QPoly as plain GMP values, to hand to a worker of run_stoppable and back.
//
// The numerators and the common denominator exactly as FLINT holds them: no coefficient is
// brought to lowest terms on the way (a gcd per coefficient of a large element would cost as much
// as the work handed over).
#pragma once

#include <cstdint>
#include <vector>

#include <gmpxx.h>

#include "core/field/qpoly.hpp"

namespace corvenna::field {

struct QPolyParts {
  std::vector<mpz_class> num;
  mpz_class den;
};

[[nodiscard]] QPolyParts qpoly_parts(const QPoly& p);
[[nodiscard]] QPoly qpoly_from_parts(const QPolyParts& parts);
// Length times the largest numerator's bits: what one division of p scales with.
[[nodiscard]] std::uint64_t qpoly_size_bits(const QPoly& p);

}  // namespace corvenna::field
