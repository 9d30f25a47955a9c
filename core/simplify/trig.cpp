// The trigonometric rules: signs out of sine and cosine, the tangent as a quotient, and the
// Pythagorean, double-angle and angle-difference identities read from right to left.
#include <algorithm>

#include "core/base/cancel.hpp"
#include "core/simplify/trig.hpp"

namespace corvenna::simplify {

namespace {

bool contains_minus_one(std::span<const ExprId> ids, const ExprPool& pool) {
  return std::any_of(ids.begin(), ids.end(), [&](ExprId a) { return pool.is_minus_one(a); });
}

// 2·u, as the rules build the doubled angle.
ExprId doubled(ExprId u, ExprPool& pool) { return pool.mul({pool.integer_i32(2), u}); }

}  // namespace

std::optional<RuleRewrite> SinNeg::apply(ExprId expr, ExprPool& pool) const {
  const std::optional<ExprId> m = pool.single_arg_of(expr, "sin");
  if (!m) return std::nullopt;
  const std::optional<ExprId> stripped = strip_minus_one(*m, pool);
  if (!stripped) return std::nullopt;
  const ExprId s = pool.func("sin", {*stripped});
  return rule_fired(kName, expr, pool.mul({pool.integer_i32(-1), s}));
}

std::optional<RuleRewrite> CosNeg::apply(ExprId expr, ExprPool& pool) const {
  const std::optional<ExprId> m = pool.single_arg_of(expr, "cos");
  if (!m) return std::nullopt;
  const std::optional<ExprId> stripped = strip_minus_one(*m, pool);
  if (!stripped) return std::nullopt;
  return rule_fired(kName, expr, pool.func("cos", {*stripped}));
}

std::optional<RuleRewrite> TanExpand::apply(ExprId expr, ExprPool& pool) const {
  const std::optional<ExprId> u = pool.single_arg_of(expr, "tan");
  if (!u) return std::nullopt;
  const ExprId s = pool.func("sin", {*u});
  const ExprId c = pool.func("cos", {*u});
  return rule_fired(kName, expr, pool.mul({s, pool.pow(c, pool.integer_i32(-1))}));
}

std::optional<RuleRewrite> SinSqPlusCosSq::apply(ExprId expr, ExprPool& pool) const {
  const auto* a = pool.node(expr).as<kernel::Add>();
  if (a == nullptr) return std::nullopt;
  const IdVec& terms = a->args;
  // Only the first term with a sine square is tried.
  std::size_t i = 0;
  std::optional<SquaredFunc> sine;
  for (; i < terms.size(); ++i) {
    sine = find_squared_func("sin", terms[i], pool);
    if (sine) break;
  }
  if (!sine) return std::nullopt;
  for (std::size_t j = 0; j < terms.size(); ++j) {
    if (j == i) continue;
    const std::optional<SquaredFunc> cosine = find_squared_func("cos", terms[j], pool);
    if (!cosine || cosine->arg != sine->arg || cosine->others != sine->others) continue;
    ExprId k;
    if (sine->others.empty()) {
      k = pool.integer_i32(1);
    } else if (sine->others.size() == 1) {
      k = sine->others[0];
    } else {
      k = pool.mul(sine->others);
    }
    IdVec rest;
    rest.reserve(terms.size() - 1);
    for (std::size_t t = 0; t < terms.size(); ++t) {
      if (t != i && t != j) rest.push_back(terms[t]);
    }
    rest.push_back(k);
    rest = fold_numeric_terms(std::move(rest), pool);
    ExprId out;
    if (rest.empty()) {
      out = pool.integer_i32(0);
    } else if (rest.size() == 1) {
      out = rest[0];
    } else {
      out = pool.add(std::move(rest));
    }
    return rule_fired(kName, expr, out);
  }
  return std::nullopt;
}

std::optional<RuleRewrite> SinDoubleAngle::apply(ExprId expr, ExprPool& pool) const {
  const auto* m = pool.node(expr).as<kernel::Mul>();
  if (m == nullptr) return std::nullopt;
  const IdVec& f = m->args;
  const auto two = std::find_if(f.begin(), f.end(), [&](ExprId a) { return pool.is_two(a); });
  if (two == f.end()) return std::nullopt;
  std::size_t j = 0;
  std::optional<ExprId> u;
  for (; j < f.size(); ++j) {
    u = pool.single_arg_of(f[j], "sin");
    if (u) break;
  }
  if (!u) return std::nullopt;
  std::size_t k = 0;
  for (; k < f.size(); ++k) {
    if (k == j) continue;
    const std::optional<ExprId> v = pool.single_arg_of(f[k], "cos");
    if (v && *v == *u) break;
  }
  if (k == f.size()) return std::nullopt;
  const std::size_t i = static_cast<std::size_t>(two - f.begin());
  const ExprId fresh = pool.func("sin", {doubled(*u, pool)});
  IdVec rest;
  for (std::size_t t = 0; t < f.size(); ++t) {
    if (t != i && t != j && t != k) rest.push_back(f[t]);
  }
  if (rest.empty()) return rule_fired(kName, expr, fresh);
  rest.push_back(fresh);
  return rule_fired(kName, expr, pool.mul(std::move(rest)));
}

std::optional<RuleRewrite> CosDoubleAngle::apply(ExprId expr, ExprPool& pool) const {
  const auto* a = pool.node(expr).as<kernel::Add>();
  if (a == nullptr) return std::nullopt;
  const IdVec& terms = a->args;
  for (std::size_t i = 0; i < terms.size(); ++i) {
    cancel::tick();
    const std::optional<SquaredFunc> c = find_squared_func("cos", terms[i], pool);
    if (!c || !c->others.empty()) continue;
    for (std::size_t j = 0; j < terms.size(); ++j) {
      if (j == i) continue;
      const std::optional<SquaredFunc> s = find_squared_func("sin", terms[j], pool);
      if (!s || s->arg != c->arg || s->others.size() != 1 || !pool.is_minus_one(s->others[0]))
        continue;
      const ExprId fresh = pool.func("cos", {doubled(c->arg, pool)});
      return rule_fired(kName, expr, replace_two_terms(terms, i, j, fresh, pool));
    }
  }
  return std::nullopt;
}

std::optional<RuleRewrite> SinAngleSub::apply(ExprId expr, ExprPool& pool) const {
  const auto* a = pool.node(expr).as<kernel::Add>();
  if (a == nullptr) return std::nullopt;
  const IdVec& terms = a->args;
  for (std::size_t i = 0; i < terms.size(); ++i) {
    cancel::tick();
    const std::optional<FuncPair> p = find_func_pair("sin", "cos", terms[i], pool);
    if (!p || contains_minus_one(p->others, pool)) continue;
    for (std::size_t j = 0; j < terms.size(); ++j) {
      if (j == i) continue;
      std::optional<FuncPair> q = find_func_pair("cos", "sin", terms[j], pool);
      if (!q || q->x != p->x || q->y != p->y) continue;
      const auto minus = std::find_if(q->others.begin(), q->others.end(),
                                      [&](ExprId f) { return pool.is_minus_one(f); });
      if (minus == q->others.end()) continue;
      q->others.erase(minus);
      if (!same_id_multiset(q->others, p->others)) continue;
      const ExprId fresh =
          mul_with_factor(p->others, pool.func("sin", {make_difference(p->x, p->y, pool)}), pool);
      return rule_fired(kName, expr, replace_two_terms(terms, i, j, fresh, pool));
    }
  }
  return std::nullopt;
}

std::optional<RuleRewrite> CosAngleSub::apply(ExprId expr, ExprPool& pool) const {
  const auto* a = pool.node(expr).as<kernel::Add>();
  if (a == nullptr) return std::nullopt;
  const IdVec& terms = a->args;
  for (std::size_t i = 0; i < terms.size(); ++i) {
    cancel::tick();
    const std::optional<FuncPair> p = find_func_pair("cos", "cos", terms[i], pool);
    if (!p || contains_minus_one(p->others, pool)) continue;
    for (std::size_t j = 0; j < terms.size(); ++j) {
      if (j == i) continue;
      const std::optional<FuncPair> q = find_func_pair("sin", "sin", terms[j], pool);
      if (!q) continue;
      const bool same_angles = (q->x == p->x && q->y == p->y) || (q->x == p->y && q->y == p->x);
      if (!same_angles || !same_id_multiset(q->others, p->others)) continue;
      const ExprId fresh =
          mul_with_factor(p->others, pool.func("cos", {make_difference(p->x, p->y, pool)}), pool);
      return rule_fired(kName, expr, replace_two_terms(terms, i, j, fresh, pool));
    }
  }
  return std::nullopt;
}

}  // namespace corvenna::simplify
