#include "core/transform/shapes.hpp"

#include <algorithm>

#include <mpfr.h>

#include "core/kernel/subs.hpp"
#include "core/poly/qpoly_expr.hpp"
#include "core/print/plain_size.hpp"
#include "core/simplify/rulesets.hpp"

namespace corvenna::transform {

bool free_of(ExprId e, ExprId v, const ExprPool& pool) { return poly::expr_is_free_of(e, v, pool); }

bool holds_infinity(ExprId f, ExprId from, ExprId to, const ExprPool& pool) {
  return kernel::holds_pos_infinity(f, pool) || kernel::holds_pos_infinity(from, pool) ||
         kernel::holds_pos_infinity(to, pool);
}

std::optional<AffineSplit> linear_term(ExprId expr, ExprId v, ExprPool& pool) {
  if (expr == v) return AffineSplit{pool.integer_i32(1), pool.integer_i32(0)};
  if (free_of(expr, v, pool)) return AffineSplit{pool.integer_i32(0), expr};
  const Mul* m = pool.node(expr).as<Mul>();
  if (m == nullptr) return std::nullopt;
  const IdVec& args = m->args;
  for (std::size_t k = 0; k < args.size(); ++k) {
    if (args[k] != v) continue;
    for (std::size_t j = 0; j < args.size(); ++j)
      if (j != k && !free_of(args[j], v, pool)) return std::nullopt;
    return AffineSplit{product_except(args, k, pool), pool.integer_i32(0)};
  }
  return std::nullopt;
}

std::optional<AffineSplit> affine_split(ExprId expr, ExprId v, ExprPool& pool) {
  if (expr == v) return AffineSplit{pool.integer_i32(1), pool.integer_i32(0)};
  if (free_of(expr, v, pool)) return AffineSplit{pool.integer_i32(0), expr};
  const kernel::ExprNode& n = pool.node(expr);
  if (const Add* s = n.as<Add>()) {
    IdVec coefficients;
    IdVec offsets;
    for (ExprId term : s->args) {
      if (free_of(term, v, pool)) {
        offsets.push_back(term);
        continue;
      }
      std::optional<AffineSplit> lt = linear_term(term, v, pool);
      if (!lt || !pool.is_zero(lt->offset)) return std::nullopt;
      coefficients.push_back(lt->coefficient);
    }
    return AffineSplit{sum_of(coefficients, pool), sum_of(offsets, pool)};
  }
  if (n.kind() == kernel::NodeKind::Mul) {
    std::optional<AffineSplit> lt = linear_term(expr, v, pool);
    if (!lt || !pool.is_zero(lt->offset)) return std::nullopt;
    return AffineSplit{lt->coefficient, pool.integer_i32(0)};
  }
  return std::nullopt;
}

ExprId product_of(std::span<const ExprId> factors, ExprPool& pool) {
  if (factors.empty()) return pool.integer_i32(1);
  if (factors.size() == 1) return factors[0];
  return pool.mul(IdVec(factors.begin(), factors.end()));
}

ExprId sum_of(std::span<const ExprId> terms, ExprPool& pool) {
  if (terms.empty()) return pool.integer_i32(0);
  if (terms.size() == 1) return terms[0];
  return pool.add(IdVec(terms.begin(), terms.end()));
}

ExprId product_except(std::span<const ExprId> factors, std::size_t k, ExprPool& pool) {
  IdVec rest;
  rest.reserve(factors.size());
  for (std::size_t j = 0; j < factors.size(); ++j)
    if (j != k) rest.push_back(factors[j]);
  return product_of(rest, pool);
}

IdVec factors_of(ExprId e, const ExprPool& pool) {
  if (const Mul* m = pool.node(e).as<Mul>()) return m->args;
  return IdVec{e};
}

IdVec flat_factors(ExprId e, const ExprPool& pool) {
  IdVec out;
  IdVec pending{e};
  while (!pending.empty()) {
    const ExprId f = pending.back();
    pending.pop_back();
    if (const Mul* m = pool.node(f).as<Mul>()) {
      for (auto it = m->args.rbegin(); it != m->args.rend(); ++it) pending.push_back(*it);
    } else {
      out.push_back(f);
    }
  }
  return out;
}

IdVec terms_of(ExprId e, const ExprPool& pool) {
  if (const Add* s = pool.node(e).as<Add>()) return s->args;
  return IdVec{e};
}

ExprId negated(ExprId e, ExprPool& pool) { return pool.mul({pool.integer_i32(-1), e}); }

ExprId reciprocal(ExprId e, ExprPool& pool) { return pool.pow(e, pool.integer_i32(-1)); }

ExprId simplified_value(ExprId e, ExprPool& pool) { return simplify::simplify(e, pool).value; }

ExprId substitute_one(ExprId e, ExprId old, ExprId replacement, ExprPool& pool) {
  const kernel::SubsMap m{{old, replacement}};
  return kernel::substitute(e, m, pool);
}

std::optional<std::uint64_t> small_natural(ExprId e, const ExprPool& pool) {
  const kernel::Integer* i = pool.node(e).as<kernel::Integer>();
  if (i == nullptr || sgn(i->value) < 0 || mpz_sizeinbase(i->value.get_mpz_t(), 2) > 64)
    return std::nullopt;
  std::uint64_t out = 0;
  mpz_export(&out, nullptr, -1, sizeof out, 0, 0, i->value.get_mpz_t());
  return out;
}

ExprId factorial_node(std::uint64_t n, ExprPool& pool) {
  mpz_class f;
  mpz_fac_ui(f.get_mpz_t(), static_cast<unsigned long>(n));
  return pool.integer(std::move(f));
}

std::optional<std::uint64_t> monomial_degree(ExprId e, ExprId v, const ExprPool& pool) {
  if (e == v) return 1;
  if (free_of(e, v, pool)) return 0;
  const kernel::ExprNode& n = pool.node(e);
  if (const Pow* p = n.as<Pow>()) {
    if (p->base != v) return std::nullopt;
    return small_natural(p->exp, pool);
  }
  if (const Mul* m = n.as<Mul>()) {
    std::uint64_t total = 0;
    for (ExprId f : m->args) {
      std::optional<std::uint64_t> d = monomial_degree(f, v, pool);
      if (!d || __builtin_add_overflow(total, *d, &total)) return std::nullopt;
    }
    return total;
  }
  return std::nullopt;
}

std::optional<ExprId> factor_cofactor(ExprId term, ExprId key, ExprId v, ExprPool& pool) {
  if (term == key) return pool.integer_i32(1);
  const Mul* m = pool.node(term).as<Mul>();
  if (m == nullptr) return std::nullopt;
  const IdVec& args = m->args;  // stored nodes never move
  for (std::size_t k = 0; k < args.size(); ++k) {
    if (args[k] != key) continue;
    for (std::size_t j = 0; j < args.size(); ++j)
      if (j != k && !free_of(args[j], v, pool)) return std::nullopt;
    return product_except(args, k, pool);
  }
  return std::nullopt;
}

std::optional<ExprId> unary_arg(ExprId e, std::string_view name, const ExprPool& pool) {
  const Func* f = pool.node(e).as<Func>();
  if (f == nullptr || f->args.size() != 1 || f->name != name) return std::nullopt;
  return f->args[0];
}

std::optional<int> literal_sign(ExprId e, const ExprPool& pool) {
  const kernel::ExprNode& n = pool.node(e);
  if (const kernel::Integer* i = n.as<kernel::Integer>()) return sgn(i->value);
  if (const kernel::Rational* q = n.as<kernel::Rational>()) return sgn(q->value);
  if (const kernel::Float* f = n.as<kernel::Float>()) {
    if (mpfr_nan_p(f->value.get())) return std::nullopt;
    return mpfr_sgn(f->value.get());
  }
  return std::nullopt;
}

std::string shown(ExprId e, const ExprPool& pool) { return print::shown_or_size(e, pool); }

ExprId exp_of(ExprId arg, ExprPool& pool) { return pool.func("exp", {arg}); }

std::optional<std::uint64_t> poly_degree_in(ExprId e, ExprId v, const ExprPool& pool) {
  if (e == v) return 1;
  const kernel::ExprNode& n = pool.node(e);
  if (n.kind() == kernel::NodeKind::Mul || n.kind() == kernel::NodeKind::Pow)
    return monomial_degree(e, v, pool);
  if (const Add* a = n.as<Add>()) {
    std::uint64_t top = 0;
    for (ExprId term : a->args) {
      std::optional<std::uint64_t> k = monomial_degree(term, v, pool);
      if (!k) return std::nullopt;
      top = std::max(top, *k);
    }
    return top;
  }
  if (free_of(e, v, pool)) return 0;
  return std::nullopt;
}

std::optional<PoleTerm> split_pole_term(ExprId term, ExprPool& pool) {
  IdVec numerator;
  PoleTerm out;
  for (ExprId f : factors_of(term, pool)) {
    const Pow* p = pool.node(f).as<Pow>();
    const kernel::Integer* e = p == nullptr ? nullptr : pool.node(p->exp).as<kernel::Integer>();
    if (e == nullptr || sgn(e->value) >= 0) {
      numerator.push_back(f);
      continue;
    }
    const mpz_class magnitude = -e->value;
    if (mpz_sizeinbase(magnitude.get_mpz_t(), 2) > 64 || (out.base && *out.base != p->base))
      return std::nullopt;
    out.base = p->base;
    mpz_export(&out.order, nullptr, -1, sizeof out.order, 0, 0, magnitude.get_mpz_t());
  }
  out.numerator = product_of(numerator, pool);
  return out;
}

}  // namespace corvenna::transform
