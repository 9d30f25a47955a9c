// corvenna/field: QPoly, the polynomial in one variable over the exact rationals.
//
// The one Q[x] of the core: the integrator's exact algebra (rational functions, number fields,
// towers, partial fractions), the normal forms over Q[x] and summation use it. It owns an
// fmpq_poly_t, so it is always in FLINT's normal form: integer coefficients over one positive
// denominator that no factor divides all of, no trailing zeros, the zero polynomial of length 0.
// Which variable it is in is known only to its user.
//
//   QPoly p = {mpq_class(-1), 0, 1};                      // x^2 - 1
//   auto [q, r] = qpoly_divrem(p, {mpq_class(-1), 1});   // (x + 1, 0)
//
// Reading one coefficient (coeff) costs a gcd of that numerator with the denominator, writing one
// (set_coeff) may rescale the whole polynomial: code that visits every coefficient should use the
// whole-polynomial operations below or the raw fmpq_poly (get()) instead.
//
// Dividing by the zero polynomial is a caller's bug and stops the operation. Powers go through
// qpoly_pow, which refuses (absent) what would pass the dense limits of core/base/limits.hpp.
#pragma once

#include <concepts>
#include <cstdint>
#include <initializer_list>
#include <iterator>
#include <optional>
#include <span>
#include <tuple>
#include <utility>
#include <vector>

#include <gmpxx.h>

#include "core/flint/detail/compat.hpp"  // <gmp.h> before the first FLINT header

#include <flint/fmpq_poly.h>

namespace corvenna::field {

class QPoly {
 public:
  QPoly() noexcept { fmpq_poly_init(p_); }
  // Coefficients in ascending powers; trailing zeros are dropped.
  QPoly(std::initializer_list<mpq_class> coeffs) : QPoly(std::span<const mpq_class>(coeffs)) {}
  explicit QPoly(std::span<const mpq_class> coeffs);
  explicit QPoly(const std::vector<mpq_class>& coeffs)
      : QPoly(std::span<const mpq_class>(coeffs)) {}
  template <std::contiguous_iterator It>
  QPoly(It first, It last) : QPoly(std::span<const mpq_class>(first, last)) {}
  // A copy of p; the integer polynomial z.
  explicit QPoly(const fmpq_poly_struct* p) : QPoly() { fmpq_poly_set(p_, p); }
  explicit QPoly(const fmpz_poly_struct* z) : QPoly() { fmpq_poly_set_fmpz_poly(p_, z); }
  // No polynomial from a bare integer (a literal 0 would otherwise pass as a null pointer).
  template <std::integral I>
  QPoly(I) = delete;
  QPoly(const QPoly& o) : QPoly() { fmpq_poly_set(p_, o.p_); }
  QPoly(QPoly&& o) noexcept : QPoly() { fmpq_poly_swap(p_, o.p_); }
  QPoly& operator=(const QPoly& o) {
    if (this != &o) fmpq_poly_set(p_, o.p_);
    return *this;
  }
  QPoly& operator=(QPoly&& o) noexcept {
    fmpq_poly_swap(p_, o.p_);
    return *this;
  }
  ~QPoly() { fmpq_poly_clear(p_); }

  // The constant c, the monomial c·x^k.
  [[nodiscard]] static QPoly constant(const mpq_class& c);
  [[nodiscard]] static QPoly monomial(const mpq_class& c, std::int64_t k);

  // -1 for zero.
  [[nodiscard]] std::int64_t degree() const { return fmpq_poly_degree(p_); }
  // degree() + 1: 0 for zero.
  [[nodiscard]] std::int64_t length() const { return fmpq_poly_length(p_); }
  [[nodiscard]] bool is_zero() const { return fmpq_poly_is_zero(p_) != 0; }
  // length() and is_zero() under the container names.
  [[nodiscard]] std::size_t size() const { return static_cast<std::size_t>(length()); }
  [[nodiscard]] bool empty() const { return is_zero(); }
  // The coefficient of x^i; 0 outside 0..degree (negative i included).
  [[nodiscard]] mpq_class coeff(std::int64_t i) const;
  // The leading coefficient; 0 for zero.
  [[nodiscard]] mpq_class leading() const { return coeff(degree()); }
  void set_coeff(std::int64_t i, const mpq_class& c);
  // Coefficients 0..degree, reduced; empty for zero.
  [[nodiscard]] std::vector<mpq_class> to_vector() const;

  [[nodiscard]] fmpq_poly_struct* get() { return p_; }
  [[nodiscard]] const fmpq_poly_struct* get() const { return p_; }

  bool operator==(const QPoly& o) const { return fmpq_poly_equal(p_, o.p_) != 0; }
  void swap(QPoly& o) noexcept { fmpq_poly_swap(p_, o.p_); }

 private:
  fmpq_poly_t p_;
};

[[nodiscard]] QPoly qpoly_one();
[[nodiscard]] QPoly qpoly_neg(const QPoly& p);
[[nodiscard]] QPoly qpoly_add(const QPoly& a, const QPoly& b);
[[nodiscard]] QPoly qpoly_sub(const QPoly& a, const QPoly& b);
[[nodiscard]] QPoly qpoly_scale(const QPoly& p, const mpq_class& s);
[[nodiscard]] QPoly qpoly_mul(const QPoly& a, const QPoly& b);
[[nodiscard]] QPoly qpoly_derivative(const QPoly& p);
// The antiderivative with constant coefficient 0.
[[nodiscard]] QPoly qpoly_antiderivative(const QPoly& p);
// p over its leading coefficient; zero stays zero.
[[nodiscard]] QPoly qpoly_monic(const QPoly& p);
// (quotient, remainder) with deg remainder < deg b. b must not be zero.
[[nodiscard]] std::pair<QPoly, QPoly> qpoly_divrem(const QPoly& a, const QPoly& b);
// The remainder alone (no quotient is built). b must not be zero.
[[nodiscard]] QPoly qpoly_rem(const QPoly& a, const QPoly& b);
[[nodiscard]] QPoly qpoly_quo(const QPoly& a, const QPoly& b);
// a/b when b is non-zero and divides a exactly; absent otherwise.
[[nodiscard]] std::optional<QPoly> qpoly_exact_div(const QPoly& a, const QPoly& b);
// The monic gcd (FLINT's, on the primitive integer parts); zero when both are zero.
[[nodiscard]] QPoly qpoly_gcd(const QPoly& a, const QPoly& b);
// (g, s, t) with s·a + t·b = g, g the monic gcd, by the plain Euclidean remainder sequence scaled
// once at the end. While deg g is below both degrees these are the unique cofactors with
// deg s < deg b − deg g and deg t < deg a − deg g. Otherwise an operand that is a multiple of g
// takes the cofactor: s = 1/lc(a), t = 0 when b = 0 or when a divides b with deg a < deg b;
// s = 0, t = 1/lc(b) in every other case (b | a, equal degrees, a = 0); two zeros give (0, 0, 1).
// The Smith and Hermite transforms are built from these cofactors, so their choice (not only
// their existence) is part of the results.
[[nodiscard]] std::tuple<QPoly, QPoly, QPoly> qpoly_xgcd(const QPoly& a, const QPoly& b);

// p^n by squaring; n = 0 gives 1 (also for p = 0). Absent when the result would pass
// kMaxDenseDegree or kMaxNumberBits.
[[nodiscard]] std::optional<QPoly> qpoly_pow(const QPoly& p, std::uint64_t n);

// p at x.
[[nodiscard]] mpq_class qpoly_eval(const QPoly& p, const mpq_class& x);

// p times the lcm of its coefficients' denominators: the primitive-over-Q integer coefficients.
[[nodiscard]] std::vector<mpz_class> qpoly_numerator(const QPoly& p);

// Bits of the largest numerator or denominator among p's coefficients (each in lowest terms).
[[nodiscard]] std::uint64_t qpoly_max_bits(const QPoly& p);

}  // namespace corvenna::field
