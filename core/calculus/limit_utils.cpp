// corvenna/calculus: the structural tests and rewrites of the limit code (see limit.hpp).
#include <absl/container/flat_hash_map.h>

#include "core/ball_eval/ball_eval.hpp"
#include "core/calculus/limit.hpp"
#include "core/calculus/series.hpp"
#include "core/kernel/subs.hpp"
#include "core/kernel/walk.hpp"
#include "core/poly/multipoly.hpp"
#include "core/poly/ratfunc.hpp"
#include "core/simplify/rulesets.hpp"

namespace corvenna::calculus {

using kernel::ExprNode;
using kernel::NodeKind;
using Kids = std::span<const ExprId>;

namespace {

ExprId simp(ExprPool& pool, ExprId e) { return simplify::simplify(e, pool).value; }

bool any_of(std::span<const std::uint8_t> kids) {
  for (std::uint8_t k : kids)
    if (k) return true;
  return false;
}

bool rational_equals(const ExprPool& pool, ExprId e, int v) {
  const auto q = pool.as_rational(e);
  return q && *q == v;
}

}  // namespace

// ---- tests --------------------------------------------------------------------------------------

namespace {

struct DependsOn {
  using Result = std::uint8_t;  // a flag (the driver keeps results in a vector)
  using Error = std::monostate;
  ExprId var;
  std::optional<std::uint8_t> enter(ExprId id, const ExprNode& n) const {
    if (id == var) return true;
    if (const auto* q = n.as<kernel::Forall>(); q && q->var == var) return false;
    if (const auto* q = n.as<kernel::Exists>(); q && q->var == var) return false;
    return std::nullopt;
  }
  std::expected<std::uint8_t, Error> finish(ExprId, const ExprNode& n,
                                            std::span<const std::uint8_t> kids) const {
    if (const auto* r = n.as<kernel::RootSum>()) return kids[0] || (r->var != var && kids[2]);
    return any_of(kids);
  }
};

}  // namespace

bool depends_on_var(const ExprPool& pool, ExprId e, ExprId var) {
  DependsOn v{var};
  return *kernel::walk_post_order(pool, e, v);
}

std::vector<ExprId> mul_factors(const ExprPool& pool, ExprId e) {
  std::vector<ExprId> out;
  std::vector<ExprId> stack{e};
  while (!stack.empty()) {
    const ExprId id = stack.back();
    stack.pop_back();
    if (const auto* m = pool.node(id).as<kernel::Mul>()) {
      for (auto it = m->args.rbegin(); it != m->args.rend(); ++it) stack.push_back(*it);
    } else {
      out.push_back(id);
    }
  }
  return out;
}

bool simplifies_to_one(ExprPool& pool, ExprId e) { return rational_equals(pool, simp(pool, e), 1); }

bool simplifies_to_zero(ExprPool& pool, ExprId e) {
  // sin(sin(...(0))) nests through arguments; each level is a fresh simplification.
  ExprId s = simp(pool, e);
  for (;;) {
    if (rational_equals(pool, s, 0)) return true;
    const auto* f = pool.node(s).as<kernel::Func>();
    if (!f || f->args.size() != 1 || (f->name != "sinh" && f->name != "sin" && f->name != "tan"))
      return false;
    s = simp(pool, f->args[0]);
  }
}

bool is_pos_infinity(const ExprPool& pool, ExprId e) {
  const auto* s = pool.node(e).as<kernel::Symbol>();
  return s && s->name == "∞" &&
         (s->domain == kernel::Domain::Positive || s->domain == kernel::Domain::Real);
}

bool is_neg_infinity(const ExprPool& pool, ExprId e) {
  const auto* m = pool.node(e).as<kernel::Mul>();
  if (!m || m->args.size() != 2) return false;
  return (pool.is_minus_one(m->args[0]) && is_pos_infinity(pool, m->args[1])) ||
         (pool.is_minus_one(m->args[1]) && is_pos_infinity(pool, m->args[0]));
}

ExprId negative_infinity(ExprPool& pool) {
  return pool.mul({pool.integer_i32(-1), pool.pos_infinity()});
}

namespace {

// known_sign and its extension by symbol domains share the structure; `domains` turns the second
// on.
struct SignOf {
  using Result = int;  // -1, +1, 0 for unknown
  using Error = std::monostate;
  bool domains;
  std::optional<int> enter(ExprId, const ExprNode& n) const {
    if (const auto* i = n.as<kernel::Integer>()) return sgn(i->value);
    if (const auto* q = n.as<kernel::Rational>()) return sgn(q->value);
    if (const auto* p = n.as<kernel::Pow>()) {
      if (const auto* k = std::get_if<kernel::Integer>(&pool->node(p->exp).data);
          k && mpz_even_p(k->value.get_mpz_t()))
        return 1;
      return domains ? std::nullopt : std::optional<int>(0);
    }
    if (n.is<kernel::Mul>()) return std::nullopt;
    if (domains) {
      if (const auto* s = n.as<kernel::Symbol>(); s && s->domain == kernel::Domain::Positive)
        return 1;
      if (const auto* f = n.as<kernel::Func>();
          f && f->args.size() == 1 && (f->name == "exp" || f->name == "cosh"))
        return 1;
    }
    return 0;
  }
  std::expected<int, Error> finish(ExprId, const ExprNode& n, std::span<const int> kids) const {
    if (n.is<kernel::Pow>()) {
      // Reached with domains only: a positive base gives a positive power.
      return kids[0] == 1 ? 1 : 0;
    }
    int s = 1;
    for (int k : kids) s *= k;
    return s;
  }
  const ExprPool* pool;
};

std::optional<Sign> to_sign(int s) {
  if (s > 0) return Sign::Positive;
  if (s < 0) return Sign::Negative;
  return std::nullopt;
}

}  // namespace

std::optional<Sign> known_sign(const ExprPool& pool, ExprId e) {
  SignOf v{false, &pool};
  return to_sign(*kernel::walk_post_order(pool, e, v));
}

std::optional<Sign> settled_sign(ExprPool& pool, ExprId e) {
  if (auto s = known_sign(pool, e)) return s;
  // A constant: a ball that excludes 0 decides (unbound symbols make it absent).
  balleval::BallEnv env(128);
  if (auto b = env.eval(e, pool)) {
    const double m = b->mid(), r = b->rad();
    if (std::isfinite(m) && std::isfinite(r) && std::abs(m) > 2 * r)
      return m > 0 ? Sign::Positive : Sign::Negative;
  }
  SignOf v{true, &pool};
  return to_sign(*kernel::walk_post_order(pool, e, v));
}

namespace {

struct PositiveForm {
  using Result = std::uint8_t;  // a flag (the driver keeps results in a vector)
  using Error = std::monostate;
  const ExprPool* pool;
  std::optional<std::uint8_t> enter(ExprId, const ExprNode& n) const {
    if (const auto* i = n.as<kernel::Integer>()) return sgn(i->value) > 0;
    if (const auto* q = n.as<kernel::Rational>()) return sgn(q->value) > 0;
    if (const auto* f = n.as<kernel::Func>()) return f->name == "exp" || f->name == "cosh";
    if (const auto* p = n.as<kernel::Pow>()) {
      const auto* k = pool->node(p->exp).as<kernel::Integer>();
      if (k && mpz_even_p(k->value.get_mpz_t())) return true;
      return std::nullopt;
    }
    if (n.is<kernel::Mul>()) return std::nullopt;
    return false;
  }
  std::expected<std::uint8_t, Error> finish(ExprId, const ExprNode& n,
                                            std::span<const std::uint8_t> kids) const {
    if (n.is<kernel::Pow>()) return kids[0];
    for (std::uint8_t k : kids)
      if (!k) return false;
    return true;
  }
};

}  // namespace

bool is_positive_form(const ExprPool& pool, ExprId e) {
  PositiveForm v{&pool};
  return *kernel::walk_post_order(pool, e, v);
}

namespace {

struct ZeroDivision {
  using Result = std::uint8_t;  // a flag (the driver keeps results in a vector)
  using Error = std::monostate;
  ExprPool* pool;
  std::optional<std::uint8_t> enter(ExprId, const ExprNode& n) const {
    if (kernel::is_arith_kind(n.kind())) return std::nullopt;
    return false;
  }
  std::expected<std::uint8_t, Error> finish(ExprId, const ExprNode& n,
                                            std::span<const std::uint8_t> kids) const {
    if (const auto* p = n.as<kernel::Pow>()) {
      const auto k = pool->as_integer(p->exp);
      if (k && sgn(*k) < 0 && pool->is_zero(simp(*pool, p->base))) return true;
    }
    return any_of(kids);
  }
};

}  // namespace

bool has_zero_division(ExprPool& pool, ExprId e) {
  ZeroDivision v{&pool};
  return *kernel::walk_post_order(pool, e, v);
}

namespace {

// Where a function or power is not a value, or not continuous: log and the reciprocal
// functions at their poles, sign and the rounding functions at their jumps, 0 to a negative or
// to an undetermined power.
struct SoundValue {
  using Result = std::uint8_t;  // a flag (the driver keeps results in a vector)
  using Error = std::monostate;
  ExprPool* pool;
  std::optional<std::uint8_t> enter(ExprId, const ExprNode& n) const {
    if (kernel::is_arith_kind(n.kind())) return std::nullopt;
    return true;
  }
  bool zero(ExprId e) const { return simplifies_to_zero(*pool, e); }
  std::expected<std::uint8_t, Error> finish(ExprId, const ExprNode& n,
                                            std::span<const std::uint8_t> kids) const {
    for (std::uint8_t k : kids)
      if (!k) return false;
    if (const auto* p = n.as<kernel::Pow>()) {
      if (!zero(p->base)) return true;
      const auto q = pool->as_rational(p->exp);
      return q && sgn(*q) > 0;
    }
    const auto* f = n.as<kernel::Func>();
    if (!f || f->args.size() != 1) return true;
    const std::string& name = f->name;
    const ExprId a = f->args[0];
    if (name == "log" || name == "ln" || name == "sign" || name == "cot" || name == "csc" ||
        name == "coth" || name == "csch")
      return !zero(a);
    if (name == "tan" || name == "sec") return !zero(pool->func("cos", {a}));
    if (name == "floor" || name == "ceil" || name == "round" || name == "frac") {
      // floor, ceil and frac jump at integers, round at half-integers.
      const auto q = pool->as_rational(simp(*pool, a));
      if (!q) return true;
      if (name == "round") return q->get_den() != 2;
      return q->get_den() != 1;
    }
    if (name == "gamma") {
      const auto q = pool->as_rational(simp(*pool, a));
      return !(q && q->get_den() == 1 && sgn(q->get_num()) <= 0);
    }
    return true;
  }
};

}  // namespace

bool is_sound_value(ExprPool& pool, ExprId e) {
  if (has_zero_division(pool, e)) return false;
  SoundValue v{&pool};
  return *kernel::walk_post_order(pool, e, v);
}

// ---- rewrites -----------------------------------------------------------------------------------

std::pair<ExprId, ExprId> fraction_parts(ExprPool& pool, ExprId e) {
  IdVec num, den;
  static const mpz_class kMax("4294967295");
  for (ExprId f : mul_factors(pool, e)) {
    if (const auto* p = pool.node(f).as<kernel::Pow>()) {
      if (const auto n = pool.as_integer(p->exp)) {
        if (sgn(*n) < 0 && -*n <= kMax) {
          den.push_back(pool.pow(p->base, pool.integer(mpz_class(-*n))));
          continue;
        }
        if (sgn(*n) == 0) {
          num.push_back(pool.integer_i32(1));
          continue;
        }
      }
    }
    num.push_back(f);
  }
  return {mul_all_or_one(pool, num), mul_all_or_one(pool, den)};
}

ExprId value_at_point(ExprPool& pool, ExprId e, ExprId var, ExprId p) {
  return fold_special_values(pool,
                             simp(pool, kernel::substitute(e, kernel::SubsMap{{var, p}}, pool)));
}

ExprId divide_simplified(ExprPool& pool, ExprId a, ExprId b) {
  return simp(pool, pool.mul({a, pool.pow(b, pool.integer_i32(-1))}));
}

namespace {

// Every node is first replaced by its simplified form (visit_as), whose children are folded.
struct Fold {
  using Result = ExprId;
  using Error = std::monostate;
  ExprPool* pool;
  absl::flat_hash_map<ExprId, ExprId> simplified;
  ExprId visit_as(ExprId id) {
    auto [it, fresh] = simplified.try_emplace(id, id);
    if (fresh) it->second = simp(*pool, id);
    return it->second;
  }
  std::optional<ExprId> enter(ExprId id, const ExprNode& n) const {
    if (kernel::is_arith_kind(n.kind())) return std::nullopt;
    return id;
  }
  std::expected<ExprId, Error> finish(ExprId, const ExprNode& n, Kids kids) {
    ExprPool& p = *pool;
    switch (n.kind()) {
      case NodeKind::Add: return simp(p, p.add(IdVec(kids.begin(), kids.end())));
      case NodeKind::Mul: return simp(p, p.mul(IdVec(kids.begin(), kids.end())));
      case NodeKind::Pow:
        if (simplifies_to_one(p, kids[0])) return p.integer_i32(1);
        return simp(p, p.pow(kids[0], kids[1]));
      default: break;
    }
    const auto& f = *n.as<kernel::Func>();
    if (kids.size() == 1 && simplifies_to_zero(p, kids[0])) {
      if (f.name == "sin" || f.name == "tan" || f.name == "sinh") return p.integer_i32(0);
      if (f.name == "cos" || f.name == "cosh" || f.name == "exp") return p.integer_i32(1);
    }
    return simp(p, p.func(f.name, IdVec(kids.begin(), kids.end())));
  }
};

struct MergePowers {
  using Result = ExprId;
  using Error = std::monostate;
  ExprPool* pool;
  std::optional<ExprId> enter(ExprId id, const ExprNode& n) const {
    if (kernel::is_arith_kind(n.kind())) return std::nullopt;
    return id;
  }
  std::expected<ExprId, Error> finish(ExprId, const ExprNode& n, Kids kids) const {
    ExprPool& p = *pool;
    switch (n.kind()) {
      case NodeKind::Add: return p.add(IdVec(kids.begin(), kids.end()));
      case NodeKind::Mul: return p.mul(IdVec(kids.begin(), kids.end()));
      case NodeKind::Pow: {
        if (const auto* inner = p.node(kids[0]).as<kernel::Pow>()) {
          const auto m = p.as_integer(inner->exp);
          const auto x = p.as_integer(kids[1]);
          if (m && x) return p.pow(inner->base, p.integer(mpz_class(*m * *x)));
        }
        return p.pow(kids[0], kids[1]);
      }
      default: return p.func(n.as<kernel::Func>()->name, IdVec(kids.begin(), kids.end()));
    }
  }
};

}  // namespace

ExprId fold_special_values(ExprPool& pool, ExprId e) {
  Fold v{&pool, {}};
  return *kernel::walk_post_order(pool, e, v);
}

ExprId merge_integer_powers(ExprPool& pool, ExprId e) {
  MergePowers v{&pool};
  return *kernel::walk_post_order(pool, e, v);
}

ExprId clear_reciprocal_powers(ExprPool& pool, ExprId e, ExprId t) {
  const auto [n, d] = fraction_parts(pool, e);
  const std::array<ExprId, 1> vars{t};
  for (int k = pool.is_one(d) ? 1 : 0; k <= 40; ++k) {
    const ExprId tk = pool.pow(t, pool.integer_i32(k));
    const ExprId h = simplify::simplify_expanded(pool.mul({tk, n}), pool).value;
    const ExprId o = simplify::simplify_expanded(pool.mul({tk, d}), pool).value;
    auto hn = poly::poly_normal(h, vars, pool);
    if (!hn) continue;
    auto on = poly::poly_normal(o, vars, pool);
    if (!on) continue;
    auto r = poly::RationalFunction::from_expr(*hn, *on, poly::VarList{t}, pool);
    if (!r) continue;
    return simp(pool, pool.mul({r->numer.to_expr(pool),
                                pool.pow(r->denom.to_expr(pool), pool.integer_i32(-1))}));
  }
  return e;
}

}  // namespace corvenna::calculus
