// corvenna/calculus: Taylor coefficients and truncated series (see series.hpp).
#include "core/calculus/series.hpp"

#include <string>

#include "core/calculus/diff.hpp"
#include "core/calculus/limit.hpp"
#include "core/kernel/subs.hpp"
#include "core/kernel/walk.hpp"
#include "core/poly/multipoly.hpp"
#include "core/poly/ratfunc.hpp"
#include "core/simplify/rulesets.hpp"

namespace corvenna::calculus {

using kernel::ExprNode;
using kernel::NodeKind;

ExprId mul_all_or_one(ExprPool& pool, std::span<const ExprId> ids) {
  if (ids.empty()) return pool.integer_i32(1);
  if (ids.size() == 1) return ids[0];
  return pool.mul(IdVec(ids.begin(), ids.end()));
}

namespace {

// Whether some Symbol of the expression (through every kind of node) is named `name`.
struct HoldsName {
  using Result = std::uint8_t;  // a flag (the driver keeps results in a vector)
  using Error = std::monostate;
  std::string_view name;
  std::expected<std::uint8_t, Error> finish(ExprId, const ExprNode& n,
                                            std::span<const std::uint8_t> kids) const {
    if (const auto* s = n.as<kernel::Symbol>()) return s->name == name;
    for (std::uint8_t k : kids)
      if (k) return true;
    return false;
  }
};

bool any_holds_name(const ExprPool& pool, std::span<const ExprId> inputs, std::string_view name) {
  for (ExprId e : inputs) {
    HoldsName v{name};
    if (*kernel::walk_post_order(pool, e, v)) return true;
  }
  return false;
}

}  // namespace

ExprId reserved_symbol(ExprPool& pool, std::string_view base, kernel::Domain domain,
                       std::span<const ExprId> inputs) {
  if (!any_holds_name(pool, inputs, base)) return pool.symbol(base, domain);
  for (unsigned k = 1;; ++k) {
    std::string name = std::string(base) + "_" + std::to_string(k);
    if (!any_holds_name(pool, inputs, name)) return pool.symbol_owned(std::move(name), domain);
  }
}

std::optional<std::pair<std::vector<ExprId>, std::vector<ExprId>>> split_num_den(ExprPool& pool,
                                                                                 ExprId factor) {
  using Out = std::pair<std::vector<ExprId>, std::vector<ExprId>>;
  switch (pool.kind(factor)) {
    case NodeKind::Symbol:
    case NodeKind::Integer:
    case NodeKind::Rational:
    case NodeKind::Float:
    case NodeKind::Func: return Out{{factor}, {}};
    case NodeKind::Pow: {
      const kernel::Pow p = *pool.node(factor).as<kernel::Pow>();
      const auto e = pool.as_integer(p.exp);
      if (!e) return std::nullopt;
      if (*e >= 1) return Out{{factor}, {}};
      if (*e == 0) return Out{{pool.integer_i32(1)}, {}};
      static const mpz_class kLow = -(mpz_class(1) << 32);
      if (*e <= kLow) return std::nullopt;
      return Out{{}, {pool.pow(p.base, pool.integer(mpz_class(-*e)))}};
    }
    default: return std::nullopt;
  }
}

std::pair<bool, std::size_t> poly_valuation(const poly::UniPoly& p) {
  if (p.is_zero()) return {false, 0};
  std::size_t i = 0;
  while (p.poly.coeff(i).is_zero()) ++i;
  return {true, i};
}

poly::UniPoly poly_shift_down(const poly::UniPoly& p, std::size_t k) {
  std::vector<mpz_class> c = p.poly.coefficients();
  if (k >= c.size()) return poly::UniPoly::zero(p.var);
  c.erase(c.begin(), c.begin() + static_cast<std::ptrdiff_t>(k));
  return poly::UniPoly(flint::FlintPoly::from_integer_coeffs(c), p.var);
}

namespace {

ExprId simplified(ExprId e, ExprPool& pool) { return simplify::simplify(e, pool).value; }

// The general path: coefficients appended to `out` until n, an error, a stop or exhaustion.
std::optional<DiffError> general_into(ExprPool& pool, ExprId g, ExprId t, std::uint32_t n,
                                      const TaylorControl* control, std::vector<ExprId>& out,
                                      bool& exhausted, bool& not_a_value) {
  const kernel::SubsMap at_zero{{t, pool.integer_i32(0)}};
  mpz_class factorial = 1;
  ExprId gi = g;
  for (std::uint32_t i = 0; i < n; ++i) {
    if (i > 1) factorial *= i;
    const ExprId at = kernel::substitute(gi, at_zero, pool);
    if (control && control->require_values && !is_sound_value(pool, at)) {
      not_a_value = true;
      return std::nullopt;
    }
    const ExprId v = simplified(at, pool);
    const ExprId inv = rational_to_node(pool, mpq_class(mpz_class(1), factorial));
    const ExprId c = simplified(pool.mul({v, inv}), pool);
    out.push_back(c);
    if (control && control->stop_after && control->stop_after(c)) return std::nullopt;
    if (i + 1 < n) {
      if (control && control->exhausted && control->exhausted()) {
        exhausted = true;
        return std::nullopt;
      }
      auto d = diff(pool, gi, t);
      if (!d) return std::move(d).error();
      gi = d->value;
    }
  }
  return std::nullopt;
}

}  // namespace

std::expected<std::vector<ExprId>, DiffError> taylor_coefficients_general(ExprPool& pool, ExprId g,
                                                                          ExprId t,
                                                                          std::uint32_t n) {
  std::vector<ExprId> out;
  bool exhausted = false, not_a_value = false;
  if (auto err = general_into(pool, g, t, n, nullptr, out, exhausted, not_a_value))
    return std::unexpected(*err);
  return out;
}

TaylorRun taylor_run(ExprPool& pool, ExprId f, ExprId x, ExprId a, std::uint32_t order,
                     const TaylorControl* control) {
  TaylorRun run;
  if (order == 0) {
    run.error = SeriesError::invalid_order();
    return run;
  }
  const ExprId t =
      reserved_symbol(pool, "__xsp", kernel::Domain::Real, std::span<const ExprId>(&f, 1));
  const ExprId F = kernel::substitute(f, kernel::SubsMap{{x, pool.add({a, t})}}, pool);
  run.result.center = pool.is_zero(a) ? x : pool.add({x, pool.mul({pool.integer_i32(-1), a})});

  auto general = [&](ExprId g, std::uint32_t count) {
    if (auto err = general_into(pool, g, t, count, control, run.result.coeffs, run.exhausted,
                                run.not_a_value))
      run.error = SeriesError::from_diff(std::move(*err));
  };

  // The exact path for a quotient of integer polynomials in t.
  std::vector<ExprId> num, den;
  bool split = true;
  const kernel::ExprNode& fnode = pool.node(F);
  auto take = [&](ExprId factor) {
    auto s = split_num_den(pool, factor);
    if (!s) return false;
    num.insert(num.end(), s->first.begin(), s->first.end());
    den.insert(den.end(), s->second.begin(), s->second.end());
    return true;
  };
  if (const auto* m = fnode.as<kernel::Mul>()) {
    const IdVec factors = m->args;
    for (ExprId factor : factors)
      if (!take(factor)) {
        split = false;
        break;
      }
    if (!split) {
      // A product with a sum among its factors ((t - 1)·t^-2) is still a quotient of
      // polynomials; on the general path its pole would reach the coefficients as 0^-k.
      num.clear();
      den.clear();
      for (ExprId factor : factors) {
        const auto* pw = pool.node(factor).as<kernel::Pow>();
        const auto k = pw ? pool.as_integer(pw->exp) : std::nullopt;
        if (k && sgn(*k) < 0) {
          den.push_back(pool.pow(pw->base, pool.integer(mpz_class(-*k))));
        } else {
          num.push_back(factor);
        }
      }
      split = true;
    }
  } else {
    split = take(F);
  }
  if (split) {
    const poly::VarList vars{t};
    auto rf = poly::RationalFunction::from_expr(mul_all_or_one(pool, num),
                                                mul_all_or_one(pool, den), vars, pool);
    if (rf) {
      if (rf->is_zero()) {
        run.result.coeffs = {pool.integer_i32(0)};
        return run;
      }
      auto pn = poly::UniPoly::from_expr(rf->numer.to_expr(pool), t, pool);
      auto pd = poly::UniPoly::from_expr(rf->denom.to_expr(pool), t, pool);
      if (pn && pd) {
        const auto [nz, vn] = poly_valuation(*pn);
        const auto [dz, vd] = poly_valuation(*pd);
        if (!nz) {
          run.result.coeffs = {pool.integer_i32(0)};
          return run;
        }
        if (dz) {
          const std::vector<mpz_class> a = poly_shift_down(*pn, vn).poly.coefficients();
          const std::vector<mpz_class> b = poly_shift_down(*pd, vd).poly.coefficients();
          const std::int64_t v = static_cast<std::int64_t>(vn) - static_cast<std::int64_t>(vd);
          run.result.valuation = static_cast<std::int32_t>(v);
          std::int64_t count = order;
          if (v >= 0) count = static_cast<std::int64_t>(order) - v;
          // The quotient is regular at 0 (b[0] != 0): its Taylor coefficients are those of the
          // power-series division, the values the derivatives at 0 would give, without the
          // swell of differentiating the quotient again and again.
          std::vector<mpq_class> c;
          for (std::int64_t n = 0; n < count; ++n) {
            mpq_class acc = static_cast<std::size_t>(n) < a.size() ? mpq_class(a[n]) : mpq_class(0);
            for (std::size_t i = 1; i < b.size() && i <= static_cast<std::size_t>(n); ++i)
              if (sgn(b[i]) != 0) acc -= b[i] * c[static_cast<std::size_t>(n) - i];
            acc /= b[0];
            c.push_back(acc);
            run.result.coeffs.push_back(rational_to_node(pool, acc));
            if (control && control->stop_after && control->stop_after(run.result.coeffs.back()))
              break;
          }
          return run;
        }
      }
    }
  }
  general(F, order);
  return run;
}

std::expected<TaylorCoeffs, SeriesError> taylor_coefficients(ExprPool& pool, ExprId f, ExprId x,
                                                             ExprId a, std::uint32_t order) {
  TaylorRun run = taylor_run(pool, f, x, a, order, nullptr);
  if (run.error) return std::unexpected(std::move(*run.error));
  return std::move(run.result);
}

std::expected<ExprId, SeriesError> series(ExprPool& pool, ExprId f, ExprId x, ExprId a,
                                          std::uint32_t order) {
  auto tc = taylor_coefficients(pool, f, x, a, order);
  if (!tc) return std::unexpected(std::move(tc).error());
  IdVec terms;
  const std::int64_t v = tc->valuation;
  for (std::size_t k = 0; k < tc->coeffs.size(); ++k) {
    const ExprId c = tc->coeffs[k];
    if (pool.is_zero(c)) continue;
    const std::int64_t m = v + static_cast<std::int64_t>(k);
    const ExprId power = m == 1   ? tc->center
                         : m == 0 ? pool.integer_i32(1)
                                  : pool.pow(tc->center, pool.integer_i64(m));
    terms.push_back(pool.mul({c, power}));
  }
  // Below a negative valuation the coefficients cover v .. v + order - 1.
  const std::int64_t r =
      v >= 0 ? static_cast<std::int64_t>(order) : v + static_cast<std::int64_t>(order);
  terms.push_back(pool.big_o(pool.pow(tc->center, pool.integer_i64(r))));
  return pool.add(std::move(terms));
}

}  // namespace corvenna::calculus
