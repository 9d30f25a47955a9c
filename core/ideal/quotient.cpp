#include "core/ideal/quotient.hpp"

#include "core/flint/integer.hpp"
#include "core/flint/long_calls.hpp"
#include "core/poly/groebner/fglm.hpp"
#include "core/poly/groebner/reduce.hpp"

namespace corvenna::ideal {

namespace g = poly::groebner;

std::optional<std::size_t> quotient_dimension(std::span<const GbPoly> basis, MonomialOrder order) {
  if (basis.empty()) return std::nullopt;
  const std::size_t n = basis.front().n_vars;
  if (!g::is_zero_dimensional_in(basis, n, order)) return std::nullopt;
  auto s = g::standard_monomials_in(basis, n, order);
  if (!s) return std::nullopt;
  return s->size();
}

std::optional<std::vector<mpq_class>> minimal_polynomial(std::span<const GbPoly> basis,
                                                         MonomialOrder order, const GbPoly& a) {
  if (basis.empty()) return std::nullopt;
  const std::size_t n = basis.front().n_vars;
  if (!g::is_zero_dimensional_in(basis, n, order)) return std::nullopt;
  auto s = g::standard_monomials_in(basis, n, order);
  if (!s) return std::nullopt;
  const std::size_t d = s->size();
  const g::StaircaseIndex index = g::make_staircase_index(*s);
  g::DivisorSet divisors(order);
  for (const auto& b : basis) divisors.push_back(b);
  g::IncrementalEchelon ech(d);
  GbPoly power = divisors.normal_form(GbPoly::constant(1, n));
  const GbPoly a_nf = divisors.normal_form(a);
  for (std::size_t k = 0; k <= d; ++k) {
    if (auto dep = ech.add_or_express(g::staircase_coordinates(power, index, d))) {
      std::vector<mpq_class> m(k + 1);
      for (std::size_t i = 0; i < dep->size(); ++i) m[i] = -(*dep)[i];
      m[k] = 1;
      return m;
    }
    power = divisors.normal_form(power.mul(a_nf));
  }
  return std::nullopt;  // unreachable: d + 1 vectors in dimension d are dependent
}

std::optional<flint::FlintPoly> integer_model(std::span<const mpq_class> c) {
  std::size_t m = c.size();
  while (m > 0 && c[m - 1] == 0) --m;
  if (m == 0) return std::nullopt;
  mpz_class l = 1;
  for (std::size_t k = 0; k < m; ++k) mpz_lcm(l.get_mpz_t(), l.get_mpz_t(), c[k].get_den_mpz_t());
  std::vector<mpz_class> a(m);
  for (std::size_t k = 0; k < m; ++k) {
    mpq_class v = c[k] * l;
    a[k] = v.get_num();
  }
  mpz_class gcd = a[0];
  if (m > 1) {
    gcd = 0;
    for (const auto& x : a) mpz_gcd(gcd.get_mpz_t(), gcd.get_mpz_t(), x.get_mpz_t());
  }
  if (gcd != 0) {
    for (auto& x : a) mpz_divexact(x.get_mpz_t(), x.get_mpz_t(), gcd.get_mpz_t());
  }
  return flint::FlintPoly::from_integer_coeffs(a);
}

GbPoly compose(const flint::FlintPoly& f, const GbPoly& a) {
  const std::vector<mpz_class> c = f.coefficients();
  GbPoly r(a.n_vars);
  for (std::size_t k = c.size(); k-- > 0;) {
    r = r.mul(a).add(GbPoly::constant(mpq_class(c[k]), a.n_vars));
  }
  return r;
}

std::vector<std::pair<flint::FlintPoly, std::uint32_t>> factor_over_z(const flint::FlintPoly& f) {
  // A stop can leave the factorisation (core/flint/long_calls.hpp).
  flint::IntPolyFactors fac = flint::factor_int_poly(f);
  std::vector<std::pair<flint::FlintPoly, std::uint32_t>> out;
  out.reserve(fac.factors.size());
  for (const auto& [coeffs, e] : fac.factors)
    out.emplace_back(flint::poly_from_coeffs(coeffs), static_cast<std::uint32_t>(e));
  return out;
}

flint::FlintPoly squarefree(const flint::FlintPoly& f) {
  const flint::FlintPoly g = f.gcd(f.derivative());
  if (g.is_zero()) return f.clone();
  auto q = f.div(g);
  return q ? std::move(*q) : f.clone();
}

}  // namespace corvenna::ideal
