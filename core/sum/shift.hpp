// corvenna/sum: the shifts and linear substitutions of summation and products, on Q[x]
// (field::QPoly) and Q(x) (field::RatFn, whose normal form has a monic denominator coprime to the
// numerator and the zero function as 0/1).
//
//   RatFn s = ratfn_compose_linear(r, 1, 1);              // r(x + 1)
//   QPoly g = qpoly_gcd_shifted(a, b, 3);                 // gcd(a(x), b(x + 3)), monic
#pragma once

#include <cstdint>

#include <gmpxx.h>

#include "core/field/qpoly.hpp"
#include "core/field/ratfn.hpp"

namespace corvenna::sum {

// p(a·x + b).
[[nodiscard]] field::QPoly qpoly_compose_linear(const field::QPoly& p, const mpq_class& a,
                                                const mpq_class& b);
// The monic gcd of p(x) and q(x + j); zero when both are zero.
[[nodiscard]] field::QPoly qpoly_gcd_shifted(const field::QPoly& p, const field::QPoly& q,
                                             std::int64_t j);
// f(a·x + b), normalised.
[[nodiscard]] field::RatFn ratfn_compose_linear(const field::RatFn& f, const mpq_class& a,
                                                const mpq_class& b);

}  // namespace corvenna::sum
