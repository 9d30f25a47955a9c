#include "core/poly/factor.hpp"

#include "core/base/fatal.hpp"
#include "core/base/limits.hpp"
#include "core/flint/coeff.hpp"
#include "core/flint/long_calls.hpp"
#include "core/flint/nmod.hpp"

namespace corvenna::poly {

std::expected<UniPolyFactorization, FactorError> factor_univariate_z(const UniPoly& p) {
  if (p.is_zero()) return std::unexpected(FactorError{FactorError::Kind::ZeroPolynomial});
  // Factoring is far more than quadratic in the degree: past the dense limit a two-term input
  // (x^1000000 - 1) would run for hours.
  if (static_cast<std::uint64_t>(p.degree()) > kMaxDenseDegree)
    return std::unexpected(FactorError{FactorError::Kind::TooLarge});
  // One FLINT call that a stop can leave (core/flint/long_calls.hpp).
  flint::IntPolyFactors f = flint::factor_int_poly(p.poly);
  UniPolyFactorization out;
  out.unit = std::move(f.content);
  out.factors.reserve(f.factors.size());
  for (const auto& [coeffs, e] : f.factors) {
    out.factors.emplace_back(UniPoly(flint::poly_from_coeffs(coeffs), p.var),
                             static_cast<std::uint32_t>(e));
  }
  return out;
}

UniPoly UniPolyFactorization::expand(ExprId var) const {
  flint::FlintPoly acc;
  flint::set_constant(acc.raw(), unit.get_mpz_t());
  for (const auto& [f, m] : factors) {
    // The product of a factorisation is the factored polynomial, so every power fits.
    auto power = f.poly.pow(m);
    if (!power) corvenna::fatal("UniPolyFactorization::expand: power too large");
    acc = std::move(acc).mul_consume(std::move(*power));
  }
  return UniPoly(std::move(acc), var);
}

std::expected<UniPolyFactorModP, FactorError> factor_univariate_mod_p(
    std::span<const std::int64_t> coeffs, std::uint64_t modulus) {
  if (modulus < 2) return std::unexpected(FactorError{FactorError::Kind::ModulusTooSmall});
  if (n_is_prime(modulus) == 0)
    return std::unexpected(FactorError{FactorError::Kind::ModulusNotPrime});
  if (coeffs.size() > kMaxDenseDegree + 1)
    return std::unexpected(FactorError{FactorError::Kind::TooLarge});
  flint::NmodPoly poly(modulus);
  for (std::size_t i = 0; i < coeffs.size(); ++i) {
    // In 128 bits, so that -2^63 and any 64-bit modulus reduce without overflow.
    const __int128 m = static_cast<__int128>(modulus);
    const __int128 r = ((static_cast<__int128>(coeffs[i]) % m) + m) % m;
    if (r != 0) poly.set_coeff(i, static_cast<std::uint64_t>(r));
  }
  if (poly.degree() < 0) return std::unexpected(FactorError{FactorError::Kind::ZeroPolynomial});
  flint::NmodPolyFactors f;
  (void)f.factor(poly);
  UniPolyFactorModP out;
  out.modulus = modulus;
  out.factors.reserve(f.len());
  for (std::uint64_t i = 0; i < f.len(); ++i) {
    out.factors.emplace_back(f.factor_at(modulus, i).coefficients(),
                             static_cast<std::uint32_t>(f.exp_at(i)));
  }
  return out;
}

}  // namespace corvenna::poly
