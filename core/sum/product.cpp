#include "core/sum/product.hpp"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "core/base/limits.hpp"
#include "core/calculus/diff.hpp"
#include "core/kernel/display.hpp"
#include "core/kernel/walk.hpp"
#include "core/poly/factor.hpp"
#include "core/poly/unipoly.hpp"
#include "core/sum/detail/range.hpp"
#include "core/sum/detail/ratio_walk.hpp"
#include "core/sum/detail/undefined_form.hpp"
#include "core/sum/shift.hpp"
#include "core/poly/conversion.hpp"
#include "core/field/qpoly.hpp"
#include "core/transform/shapes.hpp"

namespace corvenna::sum {

using field::QPoly;
using field::RatFn;
using kernel::ExprNode;
using kernel::NodeKind;
using transform::simplified_value;

namespace {

ProductError shape(std::string text) { return ProductError::unsupported_shape(std::move(text)); }

// Every node is read in its simplified form (visit_as); a product multiplies its factors, a power
// raises its base, the rest are read whole in enter.
struct TermWalk : detail::RatioWalkChildren {
  using Result = RatFn;
  using Error = ProductError;

  ExprPool& pool;
  ExprId k;

  ExprId visit_as(ExprId id) const { return simplified_value(id, pool); }

  std::expected<std::optional<RatFn>, ProductError> enter(ExprId id, const ExprNode& n) const {
    if (id == k) return RatFn{QPoly{mpq_class(0), mpq_class(1)}};
    switch (n.kind()) {
      case NodeKind::Symbol:
        return std::unexpected(shape(fmt::format(
            "free symbol `{}` \u2014 term must be unary rational in k", n.as<kernel::Symbol>()->name)));
      case NodeKind::Integer:
      case NodeKind::Rational: return RatFn::from_rational(*pool.as_rational(id));
      case NodeKind::Add: {
        auto m = poly::expr_to_rat_coeff_map(id, k, pool);
        if (!m) return std::unexpected(shape("polynomial expected in k: " + m.error().message()));
        const std::uint64_t deg = m->empty() ? 0 : m->rbegin()->first;
        if (deg > kMaxDenseDegree)
          return std::unexpected(shape(
              fmt::format("polynomial degree {} exceeds the limit {}", deg, kMaxDenseDegree)));
        std::vector<mpq_class> c(m->empty() ? 0 : deg + 1);
        for (auto& [e, v] : *m) c[e] = std::move(v);
        return RatFn::from_qpoly(QPoly(c));
      }
      case NodeKind::Mul: return std::nullopt;
      case NodeKind::Pow: {
        const kernel::Integer* e = pool.node(n.as<kernel::Pow>()->exp).as<kernel::Integer>();
        if (e == nullptr) return std::unexpected(shape("non-constant exponent"));
        if (!e->value.fits_sint_p()) return std::unexpected(shape("exponent out of range"));
        return std::nullopt;
      }
      case NodeKind::Float: case NodeKind::Func: case NodeKind::Piecewise: case NodeKind::Predicate:
      case NodeKind::Forall: case NodeKind::Exists: case NodeKind::BigO: case NodeKind::RootSum:
        break;
    }
    return std::unexpected(
        shape("expression is not a rational function of k with integer poly factors"));
  }

  std::expected<RatFn, ProductError> finish(ExprId, const ExprNode& n,
                                            std::span<const RatFn> kids) const {
    if (n.kind() != NodeKind::Pow) {
      RatFn acc = RatFn::from_i64(1);
      for (const RatFn& q : kids) acc = RatFn::mul(acc, q);
      return acc;
    }
    const long e = pool.node(n.as<kernel::Pow>()->exp).as<kernel::Integer>()->value.get_si();
    if (e == 0) return RatFn::from_i64(1);
    std::optional<RatFn> base = e > 0 ? std::optional<RatFn>(kids[0]) : RatFn::recip(kids[0]);
    if (!base) return std::unexpected(shape("invert zero"));
    if (e == INT32_MIN) return std::unexpected(shape("exp"));
    // Coprime parts with a monic denominator stay so under powers: raise each by squaring.
    const auto m = static_cast<std::uint64_t>(e > 0 ? e : -e);
    auto num = field::qpoly_pow(base->num, m);
    auto den = field::qpoly_pow(base->den, m);
    if (!num || !den)
      return std::unexpected(shape(fmt::format(
          "power {} exceeds the size limits (degree {})", m, kMaxDenseDegree)));
    return RatFn::make(std::move(*num), std::move(*den));
  }
};

ExprId node(ExprPool& pool, const mpq_class& q) { return calculus::rational_to_node(pool, q); }

// The collected factors: 1, the simplified factor, or the simplified product.
ExprId assemble(ExprPool& pool, kernel::IdVec factors) {
  if (factors.empty()) return pool.integer_i32(1);
  if (factors.size() == 1) return simplified_value(factors[0], pool);
  return simplified_value(pool.mul(std::move(factors)), pool);
}

// c^count for the constant c: nothing for 1, (−1)^count for −1 (only for odd m when m is given).
void add_constant(ExprPool& pool, kernel::IdVec& out, const mpq_class& c, ExprId count,
                  std::optional<std::uint32_t> m) {
  if (c == 1) return;
  if (c == -1) {
    if (!m || *m % 2 == 1) out.push_back(pool.pow(pool.integer_i32(-1), count));
    return;
  }
  const ExprId e = m ? simplified_value(pool.mul({count, pool.integer_i64(*m)}), pool) : count;
  out.push_back(pool.pow(node(pool, c), e));
}

// Visits each factor of f: a linear one with (slope, b/slope, m), a constant one through
// add_constant; refuses the others.
template <class Linear>
std::expected<kernel::IdVec, ProductError> collect(ExprPool& pool,
                                                   const poly::UniPolyFactorization& f,
                                                   const mpq_class& c, ExprId count,
                                                   Linear&& linear) {
  kernel::IdVec out;
  add_constant(pool, out, c, count, std::nullopt);
  for (const auto& [q, m] : f.factors) {
    const std::int64_t d = q.poly.degree();
    if (d >= 2) return std::unexpected(ProductError::non_linear_factor());
    const std::vector<mpz_class> cs = q.poly.coefficients();
    if (d <= 0) {
      add_constant(pool, out, mpq_class(cs.empty() ? mpz_class(0) : cs[0]), count, m);
      continue;
    }
    if (sgn(cs[1]) == 0) return std::unexpected(shape("degenerate linear"));
    const mpq_class a(cs[1]);
    const mpq_class r = mpq_class(cs[0]) / a;
    out.push_back(pool.pow(node(pool, a), simplified_value(pool.mul({count, pool.integer_i64(m)}), pool)));
    linear(out, r, m);
  }
  return out;
}

ExprId gamma_of(ExprPool& pool, ExprId bound, const mpq_class& shift) {
  return pool.func("gamma", {simplified_value(pool.add({bound, node(pool, shift)}), pool)});
}

ExprId minus_one(ExprPool& pool) { return pool.integer_i32(-1); }

// Γ of an integer ≤ 0.
bool at_pole(const ExprPool& pool, ExprId gamma) {
  const std::optional<mpz_class> v = pool.as_integer(pool.node(gamma).as<kernel::Func>()->args[0]);
  return v && sgn(*v) <= 0;
}

// (L·p as an integer polynomial in k, L) with L the lcm of the coefficients' denominators.
std::expected<std::pair<poly::UniPoly, mpz_class>, ProductError> product_clear_denominators(
    const QPoly& p, ExprId k) {
  if (p.degree() < 0) return std::pair{poly::UniPoly::zero(k), mpz_class(1)};
  mpz_class l;  // the lcm of the coefficient denominators is the common denominator
  fmpz_get_mpz(l.get_mpz_t(), fmpq_poly_denref(p.get()));
  const std::vector<mpz_class> z = field::qpoly_numerator(p);
  return std::pair{poly::UniPoly(flint::FlintPoly::from_integer_coeffs(z), k), std::move(l)};
}

struct Factored {
  poly::UniPolyFactorization num, den;
  mpq_class cnum, cden;
};

std::expected<Factored, ProductError> factor_parts(const RatFn& r, ExprId k) {
  Factored out;
  for (int part = 0; part < 2; ++part) {
    auto cleared = product_clear_denominators(part == 0 ? r.num : r.den, k);
    if (!cleared) return std::unexpected(std::move(cleared.error()));
    auto f = poly::factor_univariate_z(cleared->first);
    if (!f) return std::unexpected(ProductError::factorisation_failed());
    mpq_class c(f->unit, cleared->second);
    c.canonicalize();
    (part == 0 ? out.num : out.den) = std::move(*f);
    (part == 0 ? out.cnum : out.cden) = std::move(c);
  }
  return out;
}

// Where the zero k = −r of a factor k + r lies against the range lo … hi (hi may be +∞), when
// lo + r is an integer ≤ 0 (that is where Γ(lo + r) would be a pole): inside the range, past its
// top, or, for a top that is no integer shift of −r, inside only for some values of the top (a
// zero at lo itself lies in every non-empty range).
enum class ZeroAt { None, InRange, AboveRange, DependsOnTop };

ZeroAt zero_in_range(ExprPool& pool, ExprId lo, ExprId hi, const mpq_class& r) {
  const auto at = [&](ExprId bound) {
    const ExprId v = simplified_value(pool.add({bound, node(pool, r)}), pool);
    return pool.kind(v) == NodeKind::Integer ? pool.as_rational(v) : std::nullopt;
  };
  const auto l = at(lo);
  if (!l || *l > 0) return ZeroAt::None;
  if (pool.is_pos_infinity(hi)) return ZeroAt::InRange;
  const auto h = at(hi);
  if (!h) return *l == 0 ? ZeroAt::InRange : ZeroAt::DependsOnTop;
  return *h < 0 ? ZeroAt::AboveRange : ZeroAt::InRange;
}

// The worst zero of the linear factors of f in the range (InRange over DependsOnTop over
// AboveRange over None).
ZeroAt worst_zero(ExprPool& pool, const poly::UniPolyFactorization& f, ExprId lo, ExprId hi) {
  ZeroAt out = ZeroAt::None;
  for (const auto& [q, m] : f.factors) {
    if (m == 0 || q.poly.degree() != 1) continue;
    const std::vector<mpz_class> cs = q.poly.coefficients();
    if (sgn(cs[1]) == 0) continue;
    const ZeroAt z = zero_in_range(pool, lo, hi, mpq_class(cs[0]) / mpq_class(cs[1]));
    if (z == ZeroAt::InRange) return z;
    if (z == ZeroAt::DependsOnTop || (z == ZeroAt::AboveRange && out == ZeroAt::None)) out = z;
  }
  return out;
}

// Γ(lo + r)^m for each linear factor k + r of f with multiplicity m.
void gammas_at(ExprPool& pool, const poly::UniPolyFactorization& f, ExprId lo,
               kernel::IdVec& out, bool invert) {
  for (const auto& [q, m] : f.factors) {
    if (q.poly.degree() != 1 || m == 0) continue;
    const std::vector<mpz_class> cs = q.poly.coefficients();
    const std::int64_t e = invert ? -static_cast<std::int64_t>(m) : static_cast<std::int64_t>(m);
    mpq_class r(cs[0], cs[1]);
    r.canonicalize();
    out.push_back(pool.pow(gamma_of(pool, lo, r), pool.integer_i64(e)));
  }
}

// lim_{n→∞} Π_{k=lo}^{n} t(k) for a term with no zero and no pole at k ≥ lo. With
// t = ρ·(1 + c/k + O(1/k²)) for large k and ρ the quotient of the leading terms, |P(n)| grows
// like |ρ|^n·n^c: it tends to 0 when t → 0, |ρ| < 1, or |ρ| = 1 and c < 0, and grows without
// bound when |ρ| > 1 or c > 0. With ρ = 1 and c = 0 the gamma quotients at the top tend to 1
// and P(∞) = Π Γ(lo + s)/Π Γ(lo + r) over the roots −s of the denominator, −r of the numerator;
// with ρ = −1 and c = 0 the partial products alternate in sign and have no limit.
std::expected<ExprId, ProductError> infinite_product(ExprPool& pool, const RatFn& t,
                                                     const Factored& f, ExprId lo) {
  const std::int64_t dn = t.num.degree(), dd = t.den.degree();
  const mpq_class rho = t.num.leading() / t.den.leading();
  const auto grows = [] {
    return std::unexpected(ProductError::bound_substitution(
        "the partial products grow without bound: the infinite product diverges"));
  };
  if (dn < dd || abs(rho) < 1) return pool.integer_i32(0);
  if (dn > dd || abs(rho) > 1) return grows();
  const mpq_class c =
      dn == 0 ? mpq_class(0)
              : t.num.coeff(dn - 1) / t.num.leading() - t.den.coeff(dd - 1) / t.den.leading();
  if (sgn(c) < 0) return pool.integer_i32(0);
  if (sgn(c) > 0) return grows();
  if (sgn(rho) < 0)
    return std::unexpected(ProductError::bound_substitution(
        "the partial products alternate in sign without tending to 0: the infinite product "
        "does not exist"));
  kernel::IdVec factors;
  gammas_at(pool, f.den, lo, factors, false);
  gammas_at(pool, f.num, lo, factors, true);
  return assemble(pool, std::move(factors));
}

std::string undefined_text(const ExprPool& pool, ExprId part) {
  return fmt::format("the closed form is undefined: it holds `{}`", kernel::to_plain(part, pool));
}

// The term (each sub-term simplified before it is read) as a normalised rational function of k;
// UnsupportedShape with the reason otherwise, also for a power past kMaxDenseDegree.
std::expected<RatFn, ProductError> product_term_factors(ExprId term, ExprId k, ExprPool& pool) {
  TermWalk v{{}, pool, k};
  auto r = kernel::walk_post_order(pool, term, v);
  if (!r) return r;
  return RatFn::make(std::move(r->num), std::move(r->den));
}

// The product of the factored polynomial with constant c over lo … hi, n = the factor count.
std::expected<ExprId, ProductError> product_definite_gamma(ExprPool& pool,
                                                           const poly::UniPolyFactorization& f,
                                                           const mpq_class& c, ExprId lo,
                                                           ExprId hi, ExprId n) {
  auto out = collect(pool, f, c, n, [&](kernel::IdVec& acc, const mpq_class& r, std::uint32_t m) {
    if (m == 0) return;
    // Π (k + r) = Γ(hi + r + 1)/Γ(lo + r). A range of negative k + r puts both at poles; there
    // the reflection Π (k + r) = (−1)^n·Π (−k − r) = (−1)^n·Γ(1 − lo − r)/Γ(−hi − r) holds.
    ExprId top = gamma_of(pool, hi, r + 1), bottom = gamma_of(pool, lo, r);
    if (at_pole(pool, top) || at_pole(pool, bottom)) {
      const ExprId minus = pool.integer_i32(-1);
      top = gamma_of(pool, pool.mul({lo, minus}), 1 - r);
      bottom = gamma_of(pool, pool.mul({hi, minus}), -r);
      acc.push_back(pool.pow(minus, simplified_value(pool.mul({n, pool.integer_i64(m)}), pool)));
    }
    const ExprId g = simplified_value(pool.mul({top, pool.pow(bottom, minus_one(pool))}), pool);
    acc.push_back(pool.pow(g, pool.integer_i64(m)));
  });
  if (!out) return std::unexpected(std::move(out.error()));
  return assemble(pool, std::move(*out));
}

// P with P(k + 1) = (c·Π factors)(k)·P(k).
std::expected<ExprId, ProductError> product_indefinite_gamma(ExprPool& pool,
                                                             const poly::UniPolyFactorization& f,
                                                             const mpq_class& c, ExprId k) {
  auto out = collect(pool, f, c, k, [&](kernel::IdVec& acc, const mpq_class& r, std::uint32_t m) {
    acc.push_back(pool.pow(gamma_of(pool, k, r), pool.integer_i64(m)));
  });
  if (!out) return std::unexpected(std::move(out.error()));
  return assemble(pool, std::move(*out));
}

// e without its factors 1 and 1^x (top-level product only).
ExprId product_drop_unit_factors(ExprPool& pool, ExprId e) {
  const ExprNode& n = pool.node(e);
  if (const kernel::Pow* p = n.as<kernel::Pow>()) return pool.is_one(p->base) ? pool.integer_i32(1) : e;
  const kernel::Mul* m = n.as<kernel::Mul>();
  if (m == nullptr) return e;
  kernel::IdVec kept;
  const kernel::IdVec args = m->args;
  for (ExprId a : args) {
    const ExprId d = product_drop_unit_factors(pool, a);
    if (!(pool.kind(d) == NodeKind::Integer && pool.is_one(d))) kept.push_back(d);
  }
  if (kept.empty()) return pool.integer_i32(1);
  if (kept.size() == 1) return kept[0];
  return pool.mul(std::move(kept));
}

}  // namespace

std::expected<DerivedResult, ProductError> product_definite(ExprId term, ExprId k, ExprId lo,
                                                            ExprId hi, ExprPool& pool) {
  auto r = product_term_factors(term, k, pool);
  if (!r) return std::unexpected(std::move(r.error()));
  const std::optional<detail::Range> range = detail::read_range(pool, lo, hi);
  if (!range)
    return std::unexpected(ProductError::bound_substitution(
        "only an upper bound of +∞ is taken as a limit; other infinite bounds are not"));
  const bool to_infinity = range->kind == detail::RangeKind::ToInfinity;
  const std::optional<ExprId> n = range->count;
  // An empty or reversed range gives 1 whatever the term, even 0: the emptiness is decided first.
  if (range->kind == detail::RangeKind::Empty || range->kind == detail::RangeKind::Reversed) {
    const ExprId value = simplified_value(pool.integer_i32(1), pool);
    return DerivedResult{value, kernel::one_step("product_definite_empty", term, value)};
  }
  if (r->is_zero()) {
    const ExprId value = simplified_value(pool.integer_i32(0), pool);
    return DerivedResult{value, kernel::one_step("product_definite_zero", term, value)};
  }
  auto f = factor_parts(*r, k);
  if (!f) return std::unexpected(std::move(f.error()));
  // A factor vanishing at some k of the range would put a pole of Γ into the closed form: a zero
  // of the numerator makes the product 0, one of the denominator leaves it undefined, and a range
  // wholly below such a zero has no gamma quotient of this shape.
  const ZeroAt zd = worst_zero(pool, f->den, lo, hi);
  if (zd == ZeroAt::InRange)
    return std::unexpected(shape("a factor of the denominator vanishes in the range"));
  const ZeroAt zn = worst_zero(pool, f->num, lo, hi);
  if (zd == ZeroAt::DependsOnTop || zn == ZeroAt::DependsOnTop)
    return std::unexpected(
        shape("whether a factor vanishes in the range depends on the upper bound"));
  if (zn == ZeroAt::InRange) {
    const ExprId value = simplified_value(pool.integer_i32(0), pool);
    return DerivedResult{value, kernel::one_step("product_definite_zero", term, value)};
  }
  ExprId value;
  if (to_infinity) {
    // Every factor's zero lies below lo here (one at or past it was decided above).
    for (const auto& part : {&f->num, &f->den})
      for (const auto& [q, m] : part->factors)
        if (q.poly.degree() >= 2) return std::unexpected(ProductError::non_linear_factor());
    auto limit = infinite_product(pool, *r, *f, lo);
    if (!limit) return std::unexpected(std::move(limit.error()));
    value = *limit;
  } else {
    // A range wholly below a zero of a factor is taken by the reflection.
    auto u = product_definite_gamma(pool, f->num, f->cnum, lo, hi, *n);
    if (!u) return std::unexpected(std::move(u.error()));
    auto w = product_definite_gamma(pool, f->den, f->cden, lo, hi, *n);
    if (!w) return std::unexpected(std::move(w.error()));
    value = product_drop_unit_factors(
        pool, simplified_value(pool.mul({*u, pool.pow(*w, pool.integer_i32(-1))}), pool));
  }
  if (const std::optional<ExprId> bad = detail::undefined_part(pool, value))
    return std::unexpected(ProductError::bound_substitution(undefined_text(pool, *bad)));
  return DerivedResult{value, kernel::one_step("product_definite", term, value)};
}

std::expected<DerivedResult, ProductError> product_indefinite(ExprId term, ExprId k,
                                                              ExprPool& pool) {
  auto r = product_term_factors(term, k, pool);
  if (!r) return std::unexpected(std::move(r.error()));
  if (r->is_zero()) return std::unexpected(shape("indefinite product of zero unsupported"));
  auto f = factor_parts(*r, k);
  if (!f) return std::unexpected(std::move(f.error()));
  auto u = product_indefinite_gamma(pool, f->num, f->cnum, k);
  if (!u) return std::unexpected(std::move(u.error()));
  auto w = product_indefinite_gamma(pool, f->den, f->cden, k);
  if (!w) return std::unexpected(std::move(w.error()));
  const ExprId value = simplified_value(pool.mul({*u, pool.pow(*w, pool.integer_i32(-1))}), pool);
  if (const std::optional<ExprId> bad = detail::undefined_part(pool, value))
    return std::unexpected(shape(undefined_text(pool, *bad)));
  return DerivedResult{value, kernel::one_step("product_indefinite", term, value)};
}

}  // namespace corvenna::sum
