// corvenna/calculus: asymptotic expansion at +∞ (see asymptotic.hpp).
#include "core/calculus/asymptotic.hpp"
#include "core/base/stoppable_sort.hpp"

#include <algorithm>
#include <array>
#include <cmath>

#include "core/calculus/detail/limit_session.hpp"
#include "core/calculus/diff.hpp"
#include "core/calculus/series.hpp"
#include "core/jit/eval_f64.hpp"
#include "core/kernel/subs.hpp"
#include "core/kernel/walk.hpp"
#include "core/simplify/rulesets.hpp"

namespace corvenna::calculus {

using kernel::ExprNode;
using kernel::NodeKind;
using Split = std::optional<std::pair<std::int64_t, ExprId>>;

namespace {

using detail::simp;

std::optional<double> eval_at(const ExprPool& pool, ExprId e, ExprId x, double v) {
  auto r = jit::eval_f64(e, jit::F64Bindings{{x, v}}, pool);
  if (!r || !std::isfinite(*r)) return std::nullopt;
  return r;
}

struct PowerSplit {
  using Result = Split;
  using Error = std::monostate;
  ExprPool* pool;
  ExprId t;
  ExprId visit_as(ExprId id) { return simp(*pool, id); }
  std::optional<Split> enter(ExprId id, const ExprNode& n) const {
    if (id == t) return Split(std::pair{std::int64_t{1}, pool->integer_i32(1)});
    switch (n.kind()) {
      case NodeKind::Symbol:
      case NodeKind::Integer:
      case NodeKind::Rational:
      case NodeKind::Float: return Split(std::pair{std::int64_t{0}, id});
      case NodeKind::Add:
      case NodeKind::Mul:
      case NodeKind::Pow: return std::nullopt;
      case NodeKind::Func:
        if (n.as<kernel::Func>()->args.size() == 1) return std::nullopt;
        return Split();
      case NodeKind::Piecewise: case NodeKind::Predicate: case NodeKind::Forall:
      case NodeKind::Exists: case NodeKind::BigO: case NodeKind::RootSum: return Split();
    }
    return Split();
  }
  std::expected<Split, Error> finish(ExprId, const ExprNode& n, std::span<const Split> kids) const {
    ExprPool& p = *pool;
    for (const Split& k : kids)
      if (!k && !n.is<kernel::Pow>()) return Split();
    switch (n.kind()) {
      case NodeKind::Add: {
        std::int64_t s = kids[0]->first;
        for (const Split& k : kids) s = std::min(s, k->first);
        kernel::IdVec parts;
        for (const Split& k : kids)
          parts.push_back(k->first == s
                              ? k->second
                              : simp(p, p.mul({p.pow(t, p.integer_i64(k->first - s)), k->second})));
        return Split(std::pair{s, simp(p, p.add(parts))});
      }
      case NodeKind::Mul: {
        std::int64_t s = 0;
        kernel::IdVec parts;
        for (const Split& k : kids) {
          if (__builtin_add_overflow(s, k->first, &s)) return Split();
          parts.push_back(k->second);
        }
        return Split(std::pair{s, simp(p, p.mul(parts))});
      }
      case NodeKind::Pow: {
        if (!kids[0]) return Split();
        const ExprId e = n.as<kernel::Pow>()->exp;
        const auto q = p.as_rational(e);
        if (!q) return Split();
        const mpq_class kq = mpq_class(kids[0]->first) * *q;
        if (kq.get_den() != 1 || !kq.get_num().fits_slong_p()) return Split();
        return Split(std::pair{static_cast<std::int64_t>(kq.get_num().get_si()),
                               simp(p, p.pow(kids[0]->second, e))});
      }
      case NodeKind::Func: break;
      case NodeKind::Symbol: case NodeKind::Integer: case NodeKind::Rational:
      case NodeKind::Float: case NodeKind::Piecewise: case NodeKind::Predicate:
      case NodeKind::Forall: case NodeKind::Exists: case NodeKind::BigO:
      case NodeKind::RootSum: return Split();  // left at enter
    }
    const std::string& name = n.as<kernel::Func>()->name;
    const auto [m, w] = *kids[0];
    if (name == "sin" || name == "cos" || name == "tan" || name == "exp" || name == "sinh" ||
        name == "cosh" || name == "tanh" || name == "gamma") {
      if (m < 0) return Split();
      const ExprId w2 = m == 0 ? w : simp(p, p.mul({p.pow(t, p.integer_i64(m)), w}));
      return Split(std::pair{std::int64_t{0}, simp(p, p.func(name, {w2}))});
    }
    if (name == "log") {
      if (m != 0) return Split();
      const auto z = eval_at(p, w, t, 1e-6);
      if (!z || *z == 0) return Split();
      return Split(std::pair{std::int64_t{0}, simp(p, p.func("log", {w}))});
    }
    if (name == "sqrt") {
      if (m % 2 != 0) return Split();
      return Split(std::pair{m / 2, simp(p, p.func("sqrt", {w}))});
    }
    return Split();
  }
};

struct FoldZeros {
  using Result = ExprId;
  using Error = std::monostate;
  ExprPool* pool;
  ExprId visit_as(ExprId id) { return simp(*pool, id); }
  std::optional<ExprId> enter(ExprId id, const ExprNode& n) const {
    if (n.is<kernel::Add>() || n.is<kernel::Mul>() || n.is<kernel::Pow>()) return std::nullopt;
    if (const auto* f = n.as<kernel::Func>(); f && f->args.size() == 1) return std::nullopt;
    return id;
  }
  std::expected<ExprId, Error> finish(ExprId id, const ExprNode& n,
                                      std::span<const ExprId> k) const {
    ExprPool& p = *pool;
    switch (n.kind()) {
      case NodeKind::Add: return simp(p, p.add(kernel::IdVec(k.begin(), k.end())));
      case NodeKind::Mul: return simp(p, p.mul(kernel::IdVec(k.begin(), k.end())));
      case NodeKind::Pow: return simp(p, p.pow(k[0], k[1]));
      case NodeKind::Func: break;
      case NodeKind::Symbol: case NodeKind::Integer: case NodeKind::Rational:
      case NodeKind::Float: case NodeKind::Piecewise: case NodeKind::Predicate:
      case NodeKind::Forall: case NodeKind::Exists: case NodeKind::BigO:
      case NodeKind::RootSum: return id;  // left at enter
    }
    const std::string& name = n.as<kernel::Func>()->name;
    if (p.is_zero(k[0])) {
      if (name == "sin" || name == "tan" || name == "sinh" || name == "tanh")
        return p.integer_i32(0);
      if (name == "cos" || name == "exp" || name == "cosh") return p.integer_i32(1);
    }
    return simp(p, p.func(name, {k[0]}));
  }
};

struct ContainsVar {
  using Result = std::uint8_t;
  using Error = std::monostate;
  ExprId x;
  std::optional<std::uint8_t> enter(ExprId id, const ExprNode& n) const {
    if (id == x) return 1;
    if (!kernel::is_arith_kind(n.kind())) return 0;
    return std::nullopt;
  }
  std::expected<std::uint8_t, Error> finish(ExprId, const ExprNode&,
                                            std::span<const std::uint8_t> k) const {
    return std::any_of(k.begin(), k.end(), [](std::uint8_t b) { return b != 0; }) ? 1 : 0;
  }
};

std::uint32_t sat_order(std::uint64_t n, std::uint64_t mul, std::uint64_t add) {
  if (n > 40) return 40;
  return static_cast<std::uint32_t>(std::min<std::uint64_t>(mul * n + add, 40));
}

// (k, v) with expression = t^k · v.
std::optional<std::pair<std::int64_t, ExprId>> leading_power_split(ExprPool& pool, ExprId e,
                                                                   ExprId t) {
  PowerSplit v{&pool, t};
  return *kernel::walk_post_order(pool, e, v);
}

ExprId fold_function_zeros(ExprPool& pool, ExprId e) {
  FoldZeros v{&pool};
  return *kernel::walk_post_order(pool, e, v);
}

bool contains_var(const ExprPool& pool, ExprId e, ExprId x) {
  ContainsVar v{x};
  return *kernel::walk_post_order(pool, e, v) != 0;
}

}  // namespace

std::expected<std::vector<std::pair<std::int64_t, ExprId>>, AsymptoticError> expand_at_infinity(
    ExprPool& pool, ExprId g, ExprId x, std::uint32_t order) {
  const ExprId t =
      reserved_symbol(pool, "__asy_t", kernel::Domain::Positive, std::span<const ExprId>(&g, 1));
  const ExprId G = simp(
      pool, kernel::substitute(g, kernel::SubsMap{{x, pool.pow(t, pool.integer_i32(-1))}}, pool));
  const auto split = leading_power_split(pool, G, t);
  if (!split) return std::unexpected(AsymptoticError::no_series());
  auto tc = taylor_coefficients(pool, split->second, t, pool.integer_i32(0), order);
  if (!tc) return std::unexpected(AsymptoticError::no_series());
  const std::int64_t s = split->first + tc->valuation;
  std::vector<std::pair<std::int64_t, ExprId>> items;
  for (std::size_t i = 0; i < tc->coeffs.size(); ++i) {
    const ExprId E = fold_function_zeros(pool, tc->coeffs[i]);
    if (const auto q = pool.as_rational(E); q && sgn(*q) == 0) continue;
    if (!pool.as_rational(E)) {
      if (auto z = jit::eval_f64(E, {}, pool); z && *z == 0) continue;
    }
    const std::int64_t e = -(s + static_cast<std::int64_t>(i));
    const ExprId P = e == 1 ? x : e == 0 ? pool.integer_i32(1) : pool.pow(x, pool.integer_i64(e));
    items.emplace_back(e, simp(pool, pool.mul({E, P})));
  }
  cancel::stable_sort(items.begin(), items.end(),
                      [](const auto& a, const auto& b) { return a.first > b.first; });
  return items;
}

namespace {

std::vector<ExprId> numeric_o_gate(ExprPool& pool, ExprId f, ExprId x,
                                   std::span<const ExprId> terms) {
  constexpr std::array<double, 3> P{100, 1e4, 1e6};
  if (terms.empty()) return {};
  std::array<double, 3> fv{};
  for (int i = 0; i < 3; ++i) {
    auto v = eval_at(pool, f, x, P[i]);
    if (!v) return {};
    fv[i] = *v;
  }
  std::vector<std::array<double, 3>> tv(terms.size());
  for (std::size_t j = 0; j < terms.size(); ++j)
    for (int i = 0; i < 3; ++i) tv[j][i] = eval_at(pool, terms[j], x, P[i]).value_or(NAN);
  std::array<double, 3> sum{0, 0, 0};
  auto residual_ok = [&](const std::array<double, 3>& last) {
    std::array<double, 3> rho{};
    for (int i = 0; i < 3; ++i) {
      const double r = std::abs(fv[i] - sum[i]);
      if (!(r <= 8 * std::abs(last[i]) + 1e-12)) return false;
      rho[i] = last[i] == 0 ? r : r / std::abs(last[i]);
    }
    return rho[1] <= 8 * rho[0] + 1e-12 && rho[2] <= 8 * rho[1] + 1e-12;
  };
  auto all_finite = [](const std::array<double, 3>& a) {
    return std::all_of(a.begin(), a.end(), [](double d) { return std::isfinite(d); });
  };
  if (!all_finite(tv[0])) return {};
  for (int i = 0; i < 3; ++i) sum[i] = tv[0][i];
  if (!residual_ok(tv[0])) return {};
  std::size_t accepted = 1;
  for (std::size_t j = 1; j < terms.size(); ++j) {
    if (!all_finite(tv[j])) break;
    bool ok = true;
    std::array<double, 3> q{};
    for (int i = 0; i < 3 && ok; ++i) {
      if (tv[j - 1][i] == 0)
        ok = false;
      else
        q[i] = std::abs(tv[j][i] / tv[j - 1][i]);
      if (ok && q[i] > 1) ok = false;
    }
    if (!ok || q[1] > 1.000000001 * q[0] || q[2] > 1.000000001 * q[1]) break;
    for (int i = 0; i < 3; ++i) sum[i] += tv[j][i];
    if (!residual_ok(tv[j])) break;
    accepted = j + 1;
  }
  return std::vector<ExprId>(terms.begin(), terms.begin() + static_cast<std::ptrdiff_t>(accepted));
}

}  // namespace

std::expected<std::vector<ExprId>, AsymptoticError> asymptotic_expand(ExprPool& pool, ExprId f,
                                                                      ExprId x, std::uint64_t n) {
  if (n == 0) return std::unexpected(AsymptoticError::n_terms_zero());
  const ExprId g = simp(pool, f);
  // Plain path.
  if (auto items = expand_at_infinity(pool, g, x, sat_order(n, 2, 8)); items && !items->empty()) {
    std::vector<ExprId> cand;
    for (std::size_t i = 0; i < items->size() && i < n; ++i) cand.push_back((*items)[i].second);
    auto acc = numeric_o_gate(pool, g, x, cand);
    if (!acc.empty()) return acc;
  }
  const kernel::ExprNode& gn = pool.node(g);
  // Logarithm path.
  if (const auto* fn = gn.as<kernel::Func>(); fn && fn->name == "log" && fn->args.size() == 1) {
    const ExprId u = fn->args[0];
    const ExprId t =
        reserved_symbol(pool, "__asy_t", kernel::Domain::Positive, std::span<const ExprId>(&g, 1));
    const ExprId ut = simp(
        pool, kernel::substitute(u, kernel::SubsMap{{x, pool.pow(t, pool.integer_i32(-1))}}, pool));
    const auto sp = leading_power_split(pool, ut, t);
    if (!sp || sp->first >= 0) return std::unexpected(AsymptoticError::unsupported_scale());
    const std::int64_t L = -sp->first;
    const ExprId r =
        simp(pool, pool.mul({u, pool.pow(pool.pow(x, pool.integer_i64(L)), pool.integer_i32(-1))}));
    const ExprId lead = simp(pool, pool.mul({pool.integer_i64(L), pool.func("log", {x})}));
    auto items = expand_at_infinity(pool, pool.func("log", {r}), x, sat_order(n, 1, 6));
    if (!items) return std::unexpected(items.error());
    std::vector<ExprId> cand{lead};
    for (std::size_t i = 0; i < items->size() && i + 1 < n; ++i)
      if (!pool.is_zero((*items)[i].second)) cand.push_back((*items)[i].second);
    auto acc = numeric_o_gate(pool, g, x, cand);
    if (acc.empty()) return std::unexpected(AsymptoticError::unsupported_scale());
    return acc;
  }
  // Product path.
  if (const auto* m = gn.as<kernel::Mul>()) {
    const kernel::IdVec factors = m->args;
    std::optional<ExprId> special;
    kernel::IdVec rest;
    for (ExprId fct : factors) {
      bool is_special = false;
      if (const auto* ff = pool.node(fct).as<kernel::Func>(); ff && ff->args.size() == 1) {
        is_special = (ff->name == "log" && ff->args[0] == x) ||
                     (ff->name == "exp" && contains_var(pool, ff->args[0], x));
      }
      if (is_special && !special)
        special = fct;
      else
        rest.push_back(fct);
    }
    if (!special) return std::unexpected(AsymptoticError::unsupported_scale());
    const ExprId R = rest.empty() ? pool.integer_i32(1) : simp(pool, pool.mul(rest));
    auto items = expand_at_infinity(pool, R, x, sat_order(n, 2, 8));
    if (!items) return std::unexpected(items.error());
    if (items->empty()) return std::unexpected(AsymptoticError::unsupported_scale());
    std::vector<ExprId> cand;
    for (std::size_t i = 0; i < items->size() && i < n; ++i)
      cand.push_back(simp(pool, pool.mul({*special, (*items)[i].second})));
    auto acc = numeric_o_gate(pool, simp(pool, pool.mul(factors)), x, cand);
    if (acc.empty()) return std::unexpected(AsymptoticError::unsupported_scale());
    return acc;
  }
  return std::unexpected(AsymptoticError::unsupported_scale());
}

}  // namespace corvenna::calculus
