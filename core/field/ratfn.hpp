// corvenna/field: RatFn, an element of Q(x) held in one normal form.
//
// num/den with den monic and the two coprime, zero as (0, 1): so equality is plain coefficient
// comparison and the zero test a length test. Every operation ends in RatFn::make,
// which reduces by the full gcd. Like QPoly it carries no variable.
//
//   RatFn f = RatFn::make({mpq_class(-1), 0, 1}, {mpq_class(-2), 2});   // (x² − 1)/(2x − 2)
//   // f.num = 1/2 + x/2, f.den = 1
#pragma once

#include <cstdint>
#include <optional>

#include "core/field/qpoly.hpp"

namespace corvenna::field {

struct RatFn {
  QPoly num;
  QPoly den = qpoly_one();

  // The normalised num/den; stops with "RatFn: zero denominator" for a zero den.
  [[nodiscard]] static RatFn make(QPoly num, QPoly den);
  [[nodiscard]] static RatFn from_i64(std::int64_t n);
  [[nodiscard]] static RatFn from_qpoly(const QPoly& p);
  [[nodiscard]] static RatFn from_rational(const mpq_class& q);

  [[nodiscard]] static RatFn add(const RatFn& a, const RatFn& b);
  [[nodiscard]] static RatFn neg(const RatFn& a);
  [[nodiscard]] static RatFn sub(const RatFn& a, const RatFn& b);
  [[nodiscard]] static RatFn mul(const RatFn& a, const RatFn& b);
  // 1/a, absent for zero.
  [[nodiscard]] static std::optional<RatFn> recip(const RatFn& a);
  [[nodiscard]] static RatFn derivative(const RatFn& a);
  [[nodiscard]] static bool eq(const RatFn& a, const RatFn& b);

  [[nodiscard]] bool is_zero() const { return num.is_zero(); }
  bool operator==(const RatFn& o) const { return eq(*this, o); }
};

}  // namespace corvenna::field
