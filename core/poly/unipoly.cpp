#include "core/poly/unipoly.hpp"

#include <fmt/format.h>

#include "core/base/fatal.hpp"
#include "core/poly/conversion.hpp"

namespace corvenna::poly {
namespace {

void require_same_variable(const UniPoly& a, const UniPoly& b) {
  if (a.var != b.var) {
    corvenna::fatal("UniPoly arithmetic requires both operands to share the same variable");
  }
}

}  // namespace

std::expected<UniPoly, ConversionError> UniPoly::from_expr(ExprId expr, ExprId var,
                                                           const ExprPool& pool) {
  auto map = expr_to_int_coeff_map(expr, var, pool);
  if (!map) return std::unexpected(std::move(map.error()));
  auto p = coeff_map_to_flint_poly(std::move(*map));
  if (!p) return std::unexpected(std::move(p.error()));
  return UniPoly(std::move(*p), var);
}

std::expected<UniPoly, ConversionError> UniPoly::from_expr_over_q(ExprId expr, ExprId var,
                                                                  const ExprPool& pool) {
  auto direct = from_expr(expr, var, pool);
  if (direct || direct.error().kind != ConversionError::Kind::NonIntegerCoefficient) return direct;
  auto rat = expr_to_rat_coeff_map(expr, var, pool);
  if (!rat) return std::unexpected(std::move(rat.error()));
  auto p = coeff_map_to_flint_poly(clear_denominators(*rat).first);
  if (!p) return std::unexpected(std::move(p.error()));
  return UniPoly(std::move(*p), var);
}

UniPoly UniPoly::constant(ExprId var, std::int64_t c) {
  const std::int64_t coeffs[] = {c};
  return UniPoly(flint::FlintPoly::from_i64_coeffs(coeffs), var);
}

std::optional<std::vector<std::int64_t>> UniPoly::try_coefficients_i64() const {
  const fmpz_poly_struct* raw = poly.raw();
  std::vector<std::int64_t> out(static_cast<std::size_t>(raw->length));
  for (slong i = 0; i < raw->length; ++i) {
    if (!fmpz_fits_si(raw->coeffs + i)) return std::nullopt;
    out[static_cast<std::size_t>(i)] = fmpz_get_si(raw->coeffs + i);
  }
  return out;
}

UniPoly UniPoly::add(const UniPoly& b) const {
  require_same_variable(*this, b);
  return UniPoly(poly.add(b.poly), var);
}
UniPoly UniPoly::sub(const UniPoly& b) const {
  require_same_variable(*this, b);
  return UniPoly(poly.sub(b.poly), var);
}
UniPoly UniPoly::mul(const UniPoly& b) const {
  require_same_variable(*this, b);
  return UniPoly(poly.mul(b.poly), var);
}
UniPoly UniPoly::add_consume(UniPoly&& b) && {
  require_same_variable(*this, b);
  return UniPoly(std::move(poly).add_consume(std::move(b.poly)), var);
}
UniPoly UniPoly::sub_consume(UniPoly&& b) && {
  require_same_variable(*this, b);
  return UniPoly(std::move(poly).sub_consume(std::move(b.poly)), var);
}
UniPoly UniPoly::mul_consume(UniPoly&& b) && {
  require_same_variable(*this, b);
  return UniPoly(std::move(poly).mul_consume(std::move(b.poly)), var);
}

std::expected<UniPoly, flint::FlintError> UniPoly::pow(std::uint32_t n) const {
  auto p = poly.pow(n);
  if (!p) return std::unexpected(p.error());
  return UniPoly(std::move(*p), var);
}

std::optional<UniPoly> UniPoly::gcd(const UniPoly& b) const {
  if (var != b.var) return std::nullopt;
  return UniPoly(poly.gcd(b.poly), var);
}

UniPoly UniPoly::lcm(const UniPoly& b) const {
  require_same_variable(*this, b);
  if (is_zero() || b.is_zero()) return zero(var);
  // The gcd of two non-zero polynomials is non-zero and divides their product exactly.
  return UniPoly(poly.mul(b.poly).div(poly.gcd(b.poly)).value(), var);
}

std::optional<std::expected<UniPoly::DivRem, flint::FlintError>> UniPoly::pseudo_divrem(
    const UniPoly& b) const {
  if (var != b.var) return std::nullopt;
  auto r = poly.pseudo_divrem(b.poly);
  if (!r) return std::unexpected(r.error());
  return DivRem{UniPoly(std::move(r->quotient), var), UniPoly(std::move(r->remainder), var)};
}

UniPoly UniPoly::squarefree_part() const {
  if (degree() < 1) return clone();
  flint::FlintPoly q = poly.clone();
  while (true) {
    const flint::FlintPoly d = q.derivative();
    if (d.is_zero()) break;
    const flint::FlintPoly g = q.gcd(d);
    if (g.degree() < 1) break;
    q = q.div(g).value();  // g has positive degree, so it is not zero
  }
  return UniPoly(std::move(q), var);
}

ExprId UniPoly::to_expr(ExprPool& pool) const {
  const fmpz_poly_struct* raw = poly.raw();
  kernel::IdVec terms;
  mpz_class c;
  for (slong i = 0; i < raw->length; ++i) {
    const fmpz* ci = raw->coeffs + i;
    if (fmpz_is_zero(ci)) continue;
    fmpz_get_mpz(c.get_mpz_t(), ci);
    const ExprId coeff = pool.integer(c);
    if (i == 0) {
      terms.push_back(coeff);
      continue;
    }
    const ExprId power = i == 1 ? var : pool.pow(var, pool.integer_i64(i));
    terms.push_back(fmpz_is_one(ci) ? power : pool.mul({coeff, power}));
  }
  if (terms.empty()) return pool.integer_i32(0);
  if (terms.size() == 1) return terms.front();
  return pool.add(std::move(terms));
}

std::string UniPoly::debug_string() const {
  return fmt::format("UniPoly(var={}, {})", var.debug(), to_string());
}

}  // namespace corvenna::poly
