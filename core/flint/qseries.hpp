// corvenna/flint: QSeries, the owner of one FLINT rational polynomial used as a truncated power
// series, with FLINT's series routines (product, inverse, composition, reversion, exp, log).
//
// Coefficient i belongs to x^i. Every routine takes the number n of coefficients wanted and
// returns a series whose coefficients 0 .. n-1 are exact; coefficients at or past n are 0.
//
//   QSeries f = QSeries::from_coeffs(n, [&](std::size_t i) -> const mpq_class& { return c[i]; });
//   QSeries e = QSeries::exp(f, n);          // requires f(0) = 0
//   std::vector<mpq_class> out = e.coeffs(0, n);
//
// Preconditions are the caller's, checked before the call (FLINT aborts on them): inverse needs
// f(0) != 0, compose needs g(0) = 0, revert needs f(0) = 0 and f(1) != 0, exp needs f(0) = 0,
// log needs f(0) = 1. Move-only.
#pragma once

#include <cstddef>
#include <functional>
#include <vector>

#include <gmpxx.h>

#include "core/flint/detail/compat.hpp"

#include <flint/fmpq_poly.h>

namespace corvenna::flint {

class QSeries {
 public:
  QSeries() { fmpq_poly_init(p_); }
  ~QSeries() { fmpq_poly_clear(p_); }
  QSeries(QSeries&& o) noexcept {
    fmpq_poly_init(p_);
    fmpq_poly_swap(p_, o.p_);
  }
  QSeries& operator=(QSeries&& o) noexcept {
    fmpq_poly_swap(p_, o.p_);
    return *this;
  }
  QSeries(const QSeries&) = delete;
  QSeries& operator=(const QSeries&) = delete;

  // The series with coefficients at(0) .. at(n-1) (canonical rationals).
  [[nodiscard]] static QSeries from_coeffs(std::size_t n,
                                           const std::function<const mpq_class&(std::size_t)>& at);
  // The constant c and the series x, truncated to n coefficients.
  [[nodiscard]] static QSeries constant(const mpq_class& c, std::size_t n);
  [[nodiscard]] static QSeries x(std::size_t n);
  // Coefficients from .. to-1 as canonical rationals.
  [[nodiscard]] std::vector<mpq_class> coeffs(std::size_t from, std::size_t to) const;
  [[nodiscard]] mpq_class coeff(std::size_t i) const;

  [[nodiscard]] static QSeries add(const QSeries& a, const QSeries& b);
  // f^e truncated to n coefficients.
  [[nodiscard]] static QSeries pow(const QSeries& f, unsigned long e, std::size_t n);

  [[nodiscard]] static QSeries mullow(const QSeries& a, const QSeries& b, std::size_t n);
  [[nodiscard]] static QSeries inverse(const QSeries& f, std::size_t n);
  // f(g) for g(0) = 0.
  [[nodiscard]] static QSeries compose(const QSeries& f, const QSeries& g, std::size_t n);
  // The compositional inverse.
  [[nodiscard]] static QSeries revert(const QSeries& f, std::size_t n);
  [[nodiscard]] static QSeries exp(const QSeries& f, std::size_t n);
  [[nodiscard]] static QSeries log(const QSeries& f, std::size_t n);
  // f^alpha for f(0) = 1, as exp(alpha · log f).
  [[nodiscard]] static QSeries pow(const QSeries& f, const mpq_class& alpha, std::size_t n);
  // An elementary function of f, for f(0) = 0.
  enum class Fn { Sin, Cos, Tan, Sinh, Cosh, Atan, Asin };
  [[nodiscard]] static QSeries apply(Fn fn, const QSeries& f, std::size_t n);

  [[nodiscard]] const fmpq_poly_struct* get() const noexcept { return p_; }
  [[nodiscard]] fmpq_poly_struct* get() noexcept { return p_; }

 private:
  fmpq_poly_t p_;
};

}  // namespace corvenna::flint
