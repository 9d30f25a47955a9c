#include "core/field/float_linear.hpp"

#include <algorithm>
#include <cmath>
#include <type_traits>
#include <utility>

namespace corvenna::field {

double modulus(Complex64 z) noexcept { return std::hypot(z.re, z.im); }

namespace {

// What the elimination needs of an entry type: the modulus that picks the pivot, the test that
// accepts it with the division by it, and the multiplier test.
struct RealOps {
  static double size(double x) noexcept { return std::fabs(x); }
  static bool negligible(double m, double below) noexcept { return std::fabs(m) < below; }
  // Division by the pivot p, set up once per column.
  struct Divider {
    double p;
    static std::optional<Divider> make(double p, double min_pivot) noexcept {
      if (!(std::fabs(p) >= min_pivot)) return std::nullopt;  // a NaN pivot is no pivot either
      return Divider{p};
    }
    double operator()(double z) const noexcept { return z / p; }
  };
};

struct ComplexOps {
  static double size(Complex64 z) noexcept { return modulus(z); }
  static bool negligible(Complex64 m, double below) noexcept {
    return std::fabs(m.re) < below && std::fabs(m.im) < below;
  }
  // z / w as z * conj(w) / |w|^2.
  struct Divider {
    Complex64 wc;
    double den;
    static std::optional<Divider> make(Complex64 w, double min_pivot) noexcept {
      const double den = w.re * w.re + w.im * w.im;
      if (!(den >= min_pivot * min_pivot)) return std::nullopt;
      return Divider{{w.re, -w.im}, den};
    }
    Complex64 operator()(Complex64 z) const noexcept {
      const Complex64 p = z * wc;
      return {p.re / den, p.im / den};
    }
  };
};

template <class T>
using OpsOf = std::conditional_t<std::is_same_v<T, double>, RealOps, ComplexOps>;

// The reduction is a template argument so that the inner loops carry no test of it.
template <class T, FloatElimination E>
bool eliminate(std::span<T> a, std::span<T> b, std::size_t n, const FloatSolveOpts& opts) {
  using Ops = OpsOf<T>;
  constexpr bool scale_row = E == FloatElimination::ScalePivotRow;
  for (std::size_t k = 0; k < n; ++k) {
    std::size_t piv = k;
    if (k + 1 < n) {  // the last column has one candidate: no modulus to compare
      double best = Ops::size(a[k * n + k]);
      for (std::size_t i = k + 1; i < n; ++i) {
        const double m = Ops::size(a[i * n + k]);
        if (m > best) {
          best = m;
          piv = i;
        }
      }
    }
    const std::optional<typename Ops::Divider> div =
        Ops::Divider::make(a[piv * n + k], opts.min_pivot);
    if (!div) return false;
    if (piv != k) {
      for (std::size_t j = 0; j < n; ++j) std::swap(a[k * n + j], a[piv * n + j]);
      std::swap(b[k], b[piv]);
    }
    if constexpr (scale_row) {
      for (std::size_t j = k; j < n; ++j) a[k * n + j] = (*div)(a[k * n + j]);
      b[k] = (*div)(b[k]);
    }
    for (std::size_t r = 0; r < n; ++r) {
      if (r == k) continue;
      T m;
      if constexpr (scale_row) m = a[r * n + k];
      else m = (*div)(a[r * n + k]);
      if (Ops::negligible(m, opts.negligible)) continue;
      for (std::size_t j = k; j < n; ++j) a[r * n + j] = a[r * n + j] - m * a[k * n + j];
      b[r] = b[r] - m * b[k];
    }
  }
  if constexpr (!scale_row) {
    for (std::size_t i = 0; i < n; ++i) {
      // Accepted above, and untouched since.
      b[i] = (*Ops::Divider::make(a[i * n + i], opts.min_pivot))(b[i]);
    }
  }
  return true;
}

template <class T>
bool solve_in_place(std::span<T> a, std::span<T> b, std::size_t n, const FloatSolveOpts& opts) {
  if (opts.elimination == FloatElimination::ScalePivotRow)
    return eliminate<T, FloatElimination::ScalePivotRow>(a, b, n, opts);
  return eliminate<T, FloatElimination::DivideAtEnd>(a, b, n, opts);
}

template <class T>
std::optional<std::vector<T>> solve_rows(const std::vector<std::vector<T>>& a, std::vector<T> b,
                                         const FloatSolveOpts& opts) {
  const std::size_t n = b.size();
  std::vector<T> flat(n * n);
  for (std::size_t i = 0; i < n; ++i) std::copy_n(a[i].begin(), n, flat.begin() + i * n);
  if (!solve_in_place<T>(flat, b, n, opts)) return std::nullopt;
  return b;
}

}  // namespace

bool solve_float_in_place(std::span<double> a, std::span<double> b, std::size_t n,
                          const FloatSolveOpts& opts) {
  return solve_in_place(a, b, n, opts);
}

bool solve_float_in_place(std::span<Complex64> a, std::span<Complex64> b, std::size_t n,
                          const FloatSolveOpts& opts) {
  return solve_in_place(a, b, n, opts);
}

std::optional<std::vector<double>> solve_float(const RealMatrix& a, std::vector<double> b,
                                               const FloatSolveOpts& opts) {
  return solve_rows(a, std::move(b), opts);
}

std::optional<std::vector<Complex64>> solve_float(const ComplexMatrix& a, std::vector<Complex64> b,
                                                  const FloatSolveOpts& opts) {
  return solve_rows(a, std::move(b), opts);
}

}  // namespace corvenna::field
