// corvenna/solver: polynomial systems evaluated in complex doubles, and their compiled form.
#include "core/solver/homotopy.hpp"

#include <algorithm>
#include <bit>
#include <cmath>

#include "core/base/fatal.hpp"
#include "core/solver/homotopy_detail.hpp"

namespace corvenna::solver {

using namespace homotopy_detail;

Complex64 eval_poly_complex(const GbPoly& p, std::span<const Complex64> x) {
  Complex64 sum{0.0, 0.0};
  for (const GbTerm& t : p.terms) {
    Complex64 term = coeff_double(t.coeff);
    for (std::size_t j = 0; j < t.exp.size(); ++j) {
      if (t.exp[j] == 0) continue;
      if (j >= x.size()) corvenna::fatal("eval_poly_complex: exponent beyond the point's length");
      term = term * cpow(x[j], t.exp[j]);
    }
    sum = sum + term;
  }
  return sum;
}

GbPoly poly_partial_derivative(const GbPoly& p, std::size_t j) {
  std::vector<GbTerm> out;
  for (const GbTerm& t : p.terms) {
    if (j >= t.exp.size() || t.exp[j] == 0) continue;
    GbTerm d{t.exp, t.coeff * t.exp[j]};
    d.exp[j] -= 1;
    out.push_back(std::move(d));
  }
  // Distinct exponent vectors stay distinct, so this equals adding the terms one by one.
  return GbPoly::from_terms(std::move(out), p.n_vars);
}

ComplexMatrix complex_jacobian(std::span<const GbPoly> polys, std::size_t n,
                               std::span<const Complex64> x) {
  ComplexMatrix jac(n, std::vector<Complex64>(n));
  for (std::size_t i = 0; i < n && i < polys.size(); ++i) {
    for (std::size_t j = 0; j < n; ++j) {
      jac[i][j] = eval_poly_complex(poly_partial_derivative(polys[i], j), x);
    }
  }
  return jac;
}

CompiledSystem::CompiledSystem(std::span<const GbPoly> polys, bool with_jacobian) {
  n_vars_ = polys.empty() ? 0 : polys.front().n_vars;
  values_.reserve(polys.size());
  for (const GbPoly& p : polys) values_.push_back(add_poly(p));
  if (with_jacobian) {
    partials_.reserve(polys.size() * n_vars_);
    for (const GbPoly& p : polys) {
      for (std::size_t j = 0; j < n_vars_; ++j)
        partials_.push_back(add_poly(poly_partial_derivative(p, j)));
    }
  }
  // Each variable needs its squares up to the highest bit of its largest exponent.
  std::vector<std::uint32_t> bits(n_vars_, 0);
  for (const auto& [j, e] : slots_)
    bits[j] = std::max(bits[j], static_cast<std::uint32_t>(std::bit_width(e)));
  for (std::size_t j = 0; j < n_vars_; ++j) square_first_.push_back(square_first_.back() + bits[j]);
}

CompiledSystem::Range CompiledSystem::add_poly(const GbPoly& p) {
  const Range r{static_cast<std::uint32_t>(terms_.size()), static_cast<std::uint32_t>(p.size())};
  for (const GbTerm& t : p.terms) {
    Term ct{coeff_double(t.coeff), static_cast<std::uint32_t>(factors_.size()), 0};
    for (std::size_t j = 0; j < t.exp.size(); ++j) {
      if (t.exp[j] == 0) continue;
      if (j >= n_vars_) corvenna::fatal("eval_poly_complex: exponent beyond the point's length");
      const std::pair<std::uint32_t, std::uint32_t> slot{static_cast<std::uint32_t>(j), t.exp[j]};
      const auto it = std::find(slots_.begin(), slots_.end(), slot);
      factors_.push_back(static_cast<std::uint32_t>(it - slots_.begin()));
      if (it == slots_.end()) slots_.push_back(slot);
      ++ct.count;
    }
    terms_.push_back(ct);
  }
  return r;
}

template <class Power>
Complex64 CompiledSystem::eval_range(Range r, Power power) const {
  Complex64 sum{0.0, 0.0};
  for (std::uint32_t k = r.first; k < r.first + r.count; ++k) {
    const Term& t = terms_[k];
    Complex64 term = t.coeff;
    for (std::uint32_t q = t.first; q < t.first + t.count; ++q) term = term * power(factors_[q]);
    sum = sum + term;
  }
  return sum;
}

Complex64 CompiledSystem::eval_one(std::size_t i, std::span<const Complex64> x) const {
  return eval_range(values_[i], [&](std::uint32_t s) {
    return cpow(x[slots_[s].first], slots_[s].second);
  });
}

void CompiledSystem::eval(std::span<const Complex64> x, std::span<Complex64> out) const {
  for (std::size_t i = 0; i < values_.size(); ++i) out[i] = eval_one(i, x);
}

void CompiledSystem::magnitudes(std::span<const Complex64> x, std::span<double> out) const {
  for (std::size_t i = 0; i < values_.size(); ++i) out[i] = magnitude_range(values_[i], x);
}

void CompiledSystem::jacobian_magnitudes(std::span<const Complex64> x,
                                         std::span<double> jac) const {
  for (std::size_t k = 0; k < partials_.size(); ++k) jac[k] = magnitude_range(partials_[k], x);
}

double CompiledSystem::magnitude_range(Range r, std::span<const Complex64> x) const {
  double sum = 0.0;
  for (std::uint32_t k = r.first; k < r.first + r.count; ++k) {
    const Term& t = terms_[k];
    double term = modulus(t.coeff);
    for (std::uint32_t q = t.first; q < t.first + t.count; ++q) {
      const auto [j, e] = slots_[factors_[q]];
      term *= std::pow(modulus(x[j]), static_cast<double>(e));
    }
    sum += term;
  }
  return sum;
}

void CompiledSystem::jacobian(std::span<const Complex64> x, std::span<Complex64> jac) const {
  auto power = [&](std::uint32_t s) { return cpow(x[slots_[s].first], slots_[s].second); };
  for (std::size_t k = 0; k < partials_.size(); ++k) jac[k] = eval_range(partials_[k], power);
}

void CompiledSystem::power_table(std::span<const Complex64> x, std::span<Complex64> table) const {
  const std::size_t squares = slots_.size();
  for (std::size_t j = 0; j < n_vars_; ++j) {
    const std::size_t first = squares + square_first_[j], last = squares + square_first_[j + 1];
    if (first == last) continue;
    table[first] = x[j];
    for (std::size_t k = first + 1; k < last; ++k) table[k] = table[k - 1] * table[k - 1];
  }
  // The products cpow forms, in its order, from the shared squares.
  for (std::size_t s = 0; s < slots_.size(); ++s) {
    const auto [j, e0] = slots_[s];
    const Complex64* sq = &table[squares + square_first_[j]];
    Complex64 acc{1.0, 0.0};
    for (std::uint32_t e = e0; e > 0; e >>= 1, ++sq) {
      if (e & 1u) acc = acc * *sq;
    }
    table[s] = acc;
  }
}

void CompiledSystem::eval_from(std::span<const Complex64> table, std::span<Complex64> out) const {
  auto power = [&](std::uint32_t s) { return table[s]; };
  for (std::size_t i = 0; i < values_.size(); ++i) out[i] = eval_range(values_[i], power);
}

void CompiledSystem::jacobian_from(std::span<const Complex64> table,
                                   std::span<Complex64> jac) const {
  auto power = [&](std::uint32_t s) { return table[s]; };
  for (std::size_t k = 0; k < partials_.size(); ++k) jac[k] = eval_range(partials_[k], power);
}

}  // namespace corvenna::solver
