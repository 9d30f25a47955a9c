// corvenna/integrate/risch: tower generators, shape tests, coefficients in a generator and the
// exponential term builders.
//
// The shape tests and the driver's routing read one post-order walk that computes, per distinct
// node, every fact a parent needs (dependence on the variable, structural degree, the radicals, a
// generator held, both candidacies, and what a product asks of its factors), so classifying an
// integrand costs one pass over the distinct nodes however often a subtree is shared or nested.
#include "core/integrate/risch/tower.hpp"

#include <absl/container/flat_hash_map.h>

#include <algorithm>
#include <expected>
#include <limits>
#include <span>
#include <string_view>
#include <variant>

#include "core/base/cancel.hpp"
#include "core/base/limits.hpp"
#include "core/kernel/walk.hpp"
#include "core/poly/qpoly_expr.hpp"

namespace corvenna::integrate::risch {

using kernel::ExprNode;
using kernel::NodeKind;

namespace {

// The name of a one-argument Func node, or empty for anything else.
std::string_view unary_func_name(const ExprNode& n) {
  const kernel::Func* f = n.as<kernel::Func>();
  if (f == nullptr || f->args.size() != 1) return {};
  return f->name;
}

// ---- generator walk ----------------------------------------------------------------------------

// Records each exp/log call on entry (so a call precedes those inside it) and drops the record on
// finish when its argument turned out free of the variable. The context says whether calls are
// recorded: below a function of another arity they are not, but dependence is still computed.
struct GeneratorWalk {
  using Result = char;  // whether the node depends on the variable
  using Error = std::monostate;
  using Context = bool;

  ExprId var;
  std::vector<TowerGenerator>& out;
  std::size_t first_new;                             // records before this index were passed in
  absl::flat_hash_map<ExprId, std::size_t> pending;  // call node -> its record's index
  std::vector<char> dropped;                         // per new record

  std::optional<Result> enter(ExprId id, const ExprNode& n, bool& recording) {
    cancel::tick();
    if (id == var) return Result{1};
    if (!kernel::is_arith_kind(n.kind())) return Result{0};
    const kernel::Func* f = n.as<kernel::Func>();
    if (f == nullptr) return std::nullopt;
    if (f->args.size() != 1) {
      recording = false;
      return std::nullopt;
    }
    if (!recording || (f->name != "exp" && f->name != "log")) return std::nullopt;
    // The memo enters each node once per context, so only the records passed in can repeat it.
    const auto passed_in = out.begin() + static_cast<std::ptrdiff_t>(first_new);
    const bool known =
        std::any_of(out.begin(), passed_in, [id](const TowerGenerator& g) { return g.node == id; });
    if (!known) {
      pending.emplace(id, out.size());
      out.push_back(TowerGenerator{f->name == "exp" ? GeneratorKind::Exp : GeneratorKind::Log,
                                   f->args[0], id});
      dropped.push_back(0);
    }
    return std::nullopt;
  }

  Result finish(ExprId id, const ExprNode&, std::span<const Result> kids, bool) {
    const bool depends = std::any_of(kids.begin(), kids.end(), [](char k) { return k != 0; });
    if (auto it = pending.find(id); it != pending.end()) {
      if (!depends) dropped[it->second - first_new] = 1;
      pending.erase(it);
    }
    return depends ? Result{1} : Result{0};
  }
};

// ---- shape walk --------------------------------------------------------------------------------

// What a one-argument exp call is, as a factor of a product.
enum class ExpCall : std::uint8_t { None, FreeArg, Linear, LinearOfVar, NonLinear };

// The facts of a node, with what only its parent reads.
struct Shape : IntegrandShape {
  bool is_log_call = false;
  bool neg_power_of_dependent = false;  // Pow(b, k): k a negative i64 Integer, b depends
  ExpCall exp_call = ExpCall::None;

  // Adds the radicals over a tower of a node this one walks into.
  void add_radicals(const IntegrandShape& k) {
    if (k.radical_n == 0 || several_radicals) return;
    if (radical_n == 0) {
      radical_n = k.radical_n;
      radicand = k.radicand;
      several_radicals = k.several_radicals;
    } else {
      several_radicals = k.several_radicals || k.radical_n != radical_n || k.radicand != radicand;
    }
  }
};

struct ShapeWalk {
  using Result = Shape;
  using Error = std::monostate;

  ExprId var;

  std::optional<Result> enter(ExprId id, const ExprNode& n) const {
    cancel::tick();
    if (id == var) {
      Shape s;
      s.degree = 1;
      s.depends = true;
      return s;
    }
    if (!kernel::is_arith_kind(n.kind())) return Shape{};
    return std::nullopt;
  }

  Shape finish(ExprId, const ExprNode& n, std::span<const Shape> kids) const {
    Shape s;
    for (const Shape& k : kids) {
      s.depends = s.depends || k.depends;
      s.any_radical = s.any_radical || k.any_radical;
      s.cbrt_radical = s.cbrt_radical || k.cbrt_radical;
      s.holds_generator = s.holds_generator || k.holds_generator;
    }
    // Only the arithmetic kinds get here: enter answers every other node as a leaf.
    if (const kernel::Mul* m = n.as<kernel::Mul>())
      finish_mul(s, m->args, kids);
    else if (const kernel::Pow* p = n.as<kernel::Pow>())
      finish_pow(s, *p, kids);
    else if (const kernel::Func* f = n.as<kernel::Func>())
      finish_func(s, *f, kids);
    else
      finish_add(s, kids);
    if (!s.depends) {
      s.degree = 0;
      s.has_degree = true;
    }
    return s;
  }

  static void finish_add(Shape& s, std::span<const Shape> kids) {
    for (const Shape& k : kids) {
      s.has_degree = s.has_degree && k.has_degree;
      s.degree = std::max(s.degree, k.degree);
      s.dependent_radical = s.dependent_radical || k.dependent_radical;
      s.exp_candidate = s.exp_candidate || k.exp_candidate;
      s.log_candidate = s.log_candidate || k.log_candidate;
      s.add_radicals(k);
    }
  }

  void finish_mul(Shape& s, const kernel::IdVec& args, std::span<const Shape> kids) const {
    bool e_lin = false, e_x = false, e_bad = false, f_x = false, d = false;
    bool dep_radical = false, any_exp = false, any_log = false, log_factor = false;
    bool other_factor = false;
    std::uint32_t p_max = 0;
    for (std::size_t i = 0; i < kids.size(); ++i) {
      const Shape& k = kids[i];
      if (s.has_degree && (!k.has_degree || __builtin_add_overflow(s.degree, k.degree, &s.degree)))
        s.has_degree = false;
      dep_radical = dep_radical || k.dependent_radical;
      any_exp = any_exp || k.exp_candidate;
      any_log = any_log || k.log_candidate;
      log_factor = log_factor || k.is_log_call;
      other_factor = other_factor || (k.depends && !k.is_log_call);
      s.add_radicals(k);
      switch (k.exp_call) {
        case ExpCall::FreeArg: continue;
        case ExpCall::LinearOfVar: e_x = true; [[fallthrough]];
        case ExpCall::Linear: e_lin = true; continue;
        case ExpCall::NonLinear: e_bad = true; continue;
        case ExpCall::None: break;
      }
      f_x = f_x || args[i] == var;
      if (k.has_degree)
        p_max = std::max(p_max, k.degree);
      else if (k.neg_power_of_dependent)
        d = true;
    }
    s.dependent_radical = dep_radical;
    s.log_candidate = (log_factor && other_factor) || any_log;
    // x·exp(x) alone is left to the rules; a higher power, a denominator or a radical beside a
    // linear exponential is not.
    if (e_bad || (e_lin && p_max >= 2) || (e_lin && p_max == 1 && !(e_x && f_x && !d)) ||
        (e_lin && p_max == 0 && d) || (e_lin && dep_radical))
      s.exp_candidate = true;
    else
      s.exp_candidate = any_exp;
  }

  void finish_pow(Shape& s, const kernel::Pow& p, std::span<const Shape> kids) const {
    const Shape& base = kids[0];
    const Shape& ex = kids[1];
    const ExprNode& en = pool->node(p.exp);
    if (p.base == var) {
      s.has_degree = false;
      if (const kernel::Integer* k = en.as<kernel::Integer>();
          k != nullptr && sgn(k->value) >= 0 &&
          k->value <= std::numeric_limits<std::uint32_t>::max()) {
        s.has_degree = true;
        s.degree = static_cast<std::uint32_t>(k->value.get_ui());
      }
    } else {
      // c^g(x) has degree 0; a power of a dependent base other than var has none.
      s.has_degree = !base.depends;
    }
    const kernel::Rational* q = en.as<kernel::Rational>();
    s.dependent_radical = q != nullptr ? base.depends : base.dependent_radical;
    s.any_radical = q != nullptr || base.any_radical;
    s.cbrt_radical = base.cbrt_radical;
    // A radical over a tower is not walked into; of any other power only the base is.
    if (q != nullptr && mpz_fits_slong_p(q->value.get_den_mpz_t()) && q->value.get_den() >= 2 &&
        base.holds_generator) {
      s.radical_n = q->value.get_den().get_ui();
      s.radicand = p.base;
    } else {
      s.add_radicals(base);
    }
    s.exp_candidate = base.exp_candidate || ex.exp_candidate;
    const kernel::Integer* k = en.as<kernel::Integer>();
    s.log_candidate =
        (unary_func_name(pool->node(p.base)) == "log" && k != nullptr && k->value >= 2) ||
        base.log_candidate || ex.log_candidate;
    s.neg_power_of_dependent =
        k != nullptr && mpz_fits_slong_p(k->value.get_mpz_t()) && sgn(k->value) < 0 && base.depends;
  }

  void finish_func(Shape& s, const kernel::Func& f, std::span<const Shape> kids) const {
    s.has_degree = false;
    s.any_radical = s.any_radical || f.name == "sqrt";
    // Below a function of another arity, generators and cube roots do not count.
    if (f.args.size() != 1) {
      s.cbrt_radical = s.holds_generator = false;
      return;
    }
    const Shape& arg = kids[0];
    const bool sqrt = f.name == "sqrt", cbrt = f.name == "cbrt";
    if (sqrt) s.dependent_radical = arg.depends;
    if (cbrt) s.cbrt_radical = s.cbrt_radical || arg.depends;
    // No call is walked into for radicals over a tower; sqrt(b) and cbrt(b) are ones themselves.
    if ((sqrt || cbrt) && arg.holds_generator) {
      s.radical_n = sqrt ? 2 : 3;
      s.radicand = f.args[0];
    }
    if (f.name == "exp" || f.name == "log") s.holds_generator = s.holds_generator || arg.depends;
    if (f.name == "log") s.is_log_call = true;
    // log(u) alone for u other than linear (which the rules and substitution take): the
    // logarithmic case, ∫ log(u) = x·log(u) − ∫ x·u′/u.
    if (f.name == "log" && arg.depends && !(arg.has_degree && arg.degree < 2))
      s.log_candidate = true;
    if (f.name != "exp") return;
    if (!arg.depends)
      s.exp_call = ExpCall::FreeArg;
    else if (arg.has_degree && arg.degree < 2)
      s.exp_call = f.args[0] == var ? ExpCall::LinearOfVar : ExpCall::Linear;
    else
      s.exp_call = ExpCall::NonLinear;
    s.exp_candidate = s.exp_call == ExpCall::NonLinear;
  }

  const ExprPool* pool;
};

// ---- decomposition -----------------------------------------------------------------------------

// True when `node` occurs nowhere in e (through Add, Mul, Pow and Func of any arity).
bool free_of_node(ExprId e, ExprId node, const ExprPool& pool) {
  return !poly::expr_contains(e, node, pool);
}

// Sums are walked into (each costing one unit of the budget, the context); every other node is
// settled on entry. No memo: a repeated term contributes once per occurrence.
struct DecomposeWalk {
  using Result = char;
  using Error = std::monostate;
  using Context = std::uint32_t;
  static constexpr bool kMemoize = false;

  ExprId t;
  ExprPool& pool;
  std::vector<ExprId>& coeffs;
  ExprId m;
  bool m_is_one;

  std::expected<std::optional<Result>, Error> enter(ExprId id, const ExprNode& n,
                                                    std::uint32_t& depth) {
    if (depth == 0) return std::unexpected(Error{});
    if (id == t) return settled(add_to(1, m));
    if (free_of_node(id, t, pool)) return settled(add_to(0, m_is_one ? id : pool.mul({m, id})));
    if (n.kind() == NodeKind::Add) {
      --depth;
      return std::optional<Result>();
    }
    if (const kernel::Mul* mul = n.as<kernel::Mul>()) return settled(product(id, mul->args, depth));
    if (const kernel::Pow* p = n.as<kernel::Pow>()) {
      const kernel::Integer* k = pool.node(p->exp).as<kernel::Integer>();
      if (p->base != t || k == nullptr || sgn(k->value) < 0 ||
          k->value > std::numeric_limits<std::uint32_t>::max())
        return std::unexpected(Error{});
      return settled(add_to(k->value.get_ui(), m));
    }
    // A function of t, or any other kind holding it.
    return std::unexpected(Error{});
  }
  Result finish(ExprId, const ExprNode&, std::span<const Result>, std::uint32_t) const { return 0; }

  static std::expected<std::optional<Result>, Error> settled(bool ok) {
    if (!ok) return std::unexpected(Error{});
    return std::optional<Result>(Result{0});
  }

  // Adds `term` to the coefficient of t^k, padding with zeros; false past the degree cap.
  bool add_to(std::uint64_t k, ExprId term) {
    if (k > kMaxDenseDegree) return false;
    if (coeffs.size() < k + 1) coeffs.resize(k + 1, pool.integer_i64(0));
    coeffs[k] = pool.add({coeffs[k], term});
    return true;
  }

  // t^p times the factors other than t and t^k, all of them in the coefficient.
  bool product_whole(ExprId e, const kernel::IdVec& factors) {
    std::int64_t p = 0;
    kernel::IdVec rest;
    for (ExprId f : factors) {
      const std::optional<std::int64_t> k = power_of_t(f);
      if (!k) return false;
      if (*k != 0) {
        if (__builtin_add_overflow(p, *k, &p)) return false;
        continue;
      }
      rest.push_back(f);
    }
    if (p == 0) return add_to(0, m_is_one ? e : pool.mul({m, e}));
    if (p < 0) return false;
    ExprId mult = m;
    if (rest.size() == 1 && m_is_one) {
      mult = rest[0];
    } else if (!rest.empty()) {
      if (!m_is_one) rest.push_back(m);
      mult = pool.mul(std::move(rest));
    }
    return add_to(static_cast<std::uint64_t>(p), mult);
  }

  // k for a factor t or t^k with an Integer k, 0 for any other factor, absent for an Integer
  // exponent past 64 bits.
  std::optional<std::int64_t> power_of_t(ExprId f) const {
    if (f == t) return 1;
    if (const kernel::Pow* pw = pool.node(f).as<kernel::Pow>(); pw != nullptr && pw->base == t) {
      if (const kernel::Integer* k = pool.node(pw->exp).as<kernel::Integer>()) {
        if (!mpz_fits_slong_p(k->value.get_mpz_t())) return std::nullopt;
        return k->value.get_si() == 0 ? std::optional<std::int64_t>(0)
                                      : std::optional<std::int64_t>(k->value.get_si());
      }
    }
    return 0;
  }

  // A factor that holds t other than as t^k, such as the sum in (x + 2)⁻¹·(log(x) + 1), is a
  // polynomial in t of its own, and the product is the convolution; a factor such as sin(t)
  // that is none leaves the product to product_whole.
  bool product(ExprId e, const kernel::IdVec& factors, std::uint32_t depth) {
    std::int64_t p = 0;
    kernel::IdVec rest;
    std::vector<std::vector<ExprId>> polys;
    for (ExprId f : factors) {
      const std::optional<std::int64_t> k = power_of_t(f);
      if (!k) return false;
      if (*k != 0) {
        if (__builtin_add_overflow(p, *k, &p)) return false;
        continue;
      }
      if (!free_of_node(f, t, pool)) {
        std::vector<ExprId> sub{pool.integer_i64(0)};
        if (depth <= 1 || !decompose_in_generator(f, t, pool, sub, pool.integer_i64(1), depth - 1))
          return product_whole(e, factors);
        polys.push_back(std::move(sub));
        continue;
      }
      rest.push_back(f);
    }
    if (polys.empty()) return product_whole(e, factors);
    if (p < 0 || static_cast<std::uint64_t>(p) > kMaxDenseDegree) return false;
    if (!m_is_one) rest.push_back(m);
    const ExprId mult = rest.empty()       ? pool.integer_i64(1)
                        : rest.size() == 1 ? rest[0]
                                           : pool.mul(std::move(rest));
    std::vector<ExprId> acc(static_cast<std::size_t>(p) + 1, pool.integer_i64(0));
    acc.back() = mult;
    for (const std::vector<ExprId>& q : polys) {
      if (acc.size() + q.size() - 1 > kMaxDenseDegree + 1) return false;
      std::vector<ExprId> next(acc.size() + q.size() - 1, pool.integer_i64(0));
      for (std::size_t i = 0; i < acc.size(); ++i) {
        if (pool.is_zero(acc[i])) continue;
        for (std::size_t j = 0; j < q.size(); ++j) {
          if (pool.is_zero(q[j])) continue;
          next[i + j] = pool.add({next[i + j], pool.mul({acc[i], q[j]})});
        }
      }
      acc = std::move(next);
    }
    for (std::size_t k = 0; k < acc.size(); ++k)
      if (!pool.is_zero(acc[k]) && !add_to(k, acc[k])) return false;
    return true;
  }
};

}  // namespace

// ---- generators and shape tests ----------------------------------------------------------------

void collect_tower_generators(ExprId e, ExprId var, const ExprPool& pool,
                              std::vector<TowerGenerator>& out) {
  const std::size_t first_new = out.size();
  GeneratorWalk walk{var, out, first_new, {}, {}};
  (void)kernel::walk_post_order(pool, e, walk, true);
  std::size_t kept = first_new;
  for (std::size_t i = first_new; i < out.size(); ++i)
    if (walk.dropped[i - first_new] == 0) out[kept++] = out[i];
  out.resize(kept);
}

std::vector<TowerGenerator> tower_generators(ExprId e, ExprId var, const ExprPool& pool) {
  std::vector<TowerGenerator> out;
  collect_tower_generators(e, var, pool, out);
  return out;
}

IntegrandShape classify_integrand(ExprId e, ExprId var, const ExprPool& pool) {
  ShapeWalk walk{var, &pool};
  return *kernel::walk_post_order(pool, e, walk);
}

bool is_exp_tower_candidate(ExprId e, ExprId var, const ExprPool& pool) {
  return classify_integrand(e, var, pool).exp_candidate;
}

bool is_log_tower_candidate(ExprId e, ExprId var, const ExprPool& pool) {
  return classify_integrand(e, var, pool).log_candidate;
}

std::optional<std::uint32_t> expr_poly_degree(ExprId e, ExprId var, const ExprPool& pool) {
  const IntegrandShape s = classify_integrand(e, var, pool);
  if (!s.has_degree) return std::nullopt;
  return s.degree;
}

bool has_dependent_radical(ExprId e, ExprId var, const ExprPool& pool) {
  return classify_integrand(e, var, pool).dependent_radical;
}

// ---- coefficients in a generator ---------------------------------------------------------------

std::optional<std::vector<ExprId>> generator_coefficients(ExprId e, ExprId t, ExprPool& pool) {
  std::vector<ExprId> coeffs{pool.integer_i64(0)};
  if (!decompose_in_generator(e, t, pool, coeffs, pool.integer_i64(1), 20)) return std::nullopt;
  return coeffs;
}

bool decompose_in_generator(ExprId e, ExprId t, ExprPool& pool, std::vector<ExprId>& coeffs,
                            ExprId m, std::uint32_t depth) {
  if (depth == 0) return false;
  if (coeffs.empty()) coeffs.push_back(pool.integer_i64(0));
  DecomposeWalk walk{t, pool, coeffs, m, is_integer_one(m, pool)};
  return kernel::walk_post_order(pool, e, walk, depth).has_value();
}

bool is_integer_one(ExprId e, const ExprPool& pool) { return pool.is_one(e); }

// ---- exponential term builders -----------------------------------------------------------------

ExprId exp_power(std::int64_t k, ExprId eta, ExprId theta, ExprPool& pool) {
  if (k == 0) return pool.integer_i64(1);
  if (k == 1) return theta;
  return pool.func("exp", {pool.mul({pool.integer_i64(k), eta})});
}

ExprId times_power(ExprId y, ExprId e, ExprPool& pool) {
  if (is_integer_one(y, pool)) return e;
  return pool.mul({y, e});
}

}  // namespace corvenna::integrate::risch
