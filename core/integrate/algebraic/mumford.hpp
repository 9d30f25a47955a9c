// corvenna/integrate/algebraic: divisor classes on y² = F(x) (F monic of odd degree 2g + 1) in
// Mumford form (u, v), added by Cantor's composition and reduction. One copy works with residues
// modulo a word-size prime, one over the rationals; both take the same steps in the same order so
// that a class found torsion modulo p can be re-checked exactly.
#pragma once

#include <cstdint>
#include <tuple>
#include <utility>
#include <vector>

#include "core/flint/nmod.hpp"
#include "core/field/qpoly.hpp"

namespace corvenna::integrate::algebraic {

using flint::NmodPoly;

struct FpCurve {
  NmodPoly f;  // monic, degree 2g + 1, modulo p
  std::uint64_t p = 0;
  std::uint64_t genus = 0;
};

// The class of the common zeros of u and y − v against the point at infinity; zero is u = 1,
// v = 0 (fp_divisor_zero).
struct FpDivisor {
  NmodPoly u;
  NmodPoly v;
};

struct QCurve {
  field::QPoly f;
  std::uint64_t genus = 0;
};

struct QDivisor {
  field::QPoly u{mpq_class(1)};
  field::QPoly v;
};

// Cantor's steps over F_p on scratch polynomials kept between calls: once they have grown to
// the curve's sizes an addition allocates nothing, which is what an order search of many
// additions on one curve wants. The curve must outlive it.
class FpCantor {
 public:
  explicit FpCantor(const FpCurve& c);
  // r = d1 + d2, reduced; r may be d1 or d2.
  void add(FpDivisor& r, const FpDivisor& d1, const FpDivisor& d2);

 private:
  // r = a mod b, or zero when b is a constant.
  void rem_or_zero(NmodPoly& r, const NmodPoly& a, const NmodPoly& b);
  // r = a / b (the quotient); b non-zero.
  void quotient(NmodPoly& r, const NmodPoly& a, const NmodPoly& b);
  // The composition's common tail: u and v from d, c2 and the first part of w.
  void compose(const FpDivisor& d1, const FpDivisor& d2);

  const FpCurve& c_;
  NmodPoly g1_, e1_, e2_, d_, c1_, c2_, s_, u_, v_, w_, t1_, t2_, q_, r_;
};

[[nodiscard]] FpDivisor fp_divisor_zero(std::uint64_t p);
// The class of the point (X, Y) minus the point at infinity.
[[nodiscard]] FpDivisor fp_point_divisor(std::uint64_t p, std::uint64_t X, std::uint64_t Y);
[[nodiscard]] FpDivisor fp_divisor_add(const FpCurve& c, const FpDivisor& d1, const FpDivisor& d2);
[[nodiscard]] FpDivisor fp_divisor_mul(const FpCurve& c, std::uint64_t k, const FpDivisor& d);
[[nodiscard]] FpDivisor fp_divisor_neg(std::uint64_t p, const FpDivisor& d);

[[nodiscard]] QDivisor q_divisor_add(const QCurve& c, const QDivisor& d1, const QDivisor& d2);
[[nodiscard]] QDivisor q_divisor_mul(const QCurve& c, std::uint64_t k, const QDivisor& d);

}  // namespace corvenna::integrate::algebraic
