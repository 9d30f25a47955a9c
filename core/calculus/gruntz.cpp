// corvenna/calculus: the Gruntz algorithm at +∞ (see limit.hpp).
#include <absl/container/flat_hash_map.h>
#include <absl/container/flat_hash_set.h>

#include <algorithm>

#include "core/calculus/detail/limit_session.hpp"
#include "core/base/cancel.hpp"
#include "core/calculus/diff.hpp"
#include "core/calculus/limit.hpp"
#include "core/calculus/series.hpp"
#include "core/kernel/subs.hpp"
#include "core/kernel/walk.hpp"
#include "core/simplify/log_exp.hpp"
#include "core/simplify/rulesets.hpp"

namespace corvenna::calculus {

using kernel::ExprNode;
using kernel::NodeKind;
using Kids = std::span<const ExprId>;

std::uint32_t& gruntz_nesting() {
  thread_local std::uint32_t counter = 0;
  return counter;
}

namespace {

using Answer = std::expected<std::optional<ExprId>, LimitError>;

using detail::simp;

bool is_structural_zero(const ExprPool& pool, ExprId e) {
  const auto q = pool.as_rational(e);
  return q && sgn(*q) == 0;
}

std::expected<ExprId, LimitError> lim(ExprPool& pool, ExprId e, ExprId var) {
  return limit(pool, e, var, pool.pos_infinity(), std::nullopt);
}

// The 12 default rules, exp_pow and collect_exp; the rules are stateless, so one list serves.
const simplify::RuleList& gruntz_rules() {
  static const simplify::RuleList rules = [] {
    simplify::RuleList r = simplify::default_rules(simplify::SimplifyConfig{});
    r.push_back(std::make_unique<simplify::ExpPow>());
    r.push_back(std::make_unique<simplify::CollectExp>());
    return r;
  }();
  return rules;
}

struct Candidates {
  using Result = std::uint8_t;  // a flag (the driver keeps results in a vector)
  using Error = std::monostate;
  ExprPool* pool;
  ExprId var;
  std::vector<MrvCandidate>* out;
  // The first failure to decide an argument's limit: such an exp(g) may be of any class, and
  // taking it for a coefficient would equate exp(1 + √x) with a constant beside exp(√x).
  std::optional<LimitError> undecided;
  std::optional<std::uint8_t> enter(ExprId id, const ExprNode& n) {
    if (!kernel::is_arith_kind(n.kind())) return false;
    if (const auto* f = n.as<kernel::Func>(); f && f->name == "exp" && f->args.size() == 1) {
      const ExprId g = f->args[0];
      if (g == var || pool->contains_symbol(g, var)) {
        auto l = lim(*pool, g, var);
        if (!l) {
          if (!undecided) undecided = l.error();
        } else if (is_pos_infinity(*pool, *l) || is_neg_infinity(*pool, *l)) {
          out->push_back({id, g});
        }
      }
    }
    return std::nullopt;
  }
  std::expected<std::uint8_t, Error> finish(ExprId, const ExprNode&,
                                            std::span<const std::uint8_t>) const {
    return true;
  }
};

struct Rewrite {
  using Result = ExprId;
  using Error = std::monostate;
  ExprPool* pool;
  const absl::flat_hash_map<ExprId, ExprId>* map;
  std::optional<ExprId> enter(ExprId id, const ExprNode& n) const {
    if (auto it = map->find(id); it != map->end()) return it->second;
    if (!kernel::is_arith_kind(n.kind())) return id;
    return std::nullopt;
  }
  std::expected<ExprId, Error> finish(ExprId id, const ExprNode& n, Kids kids) const {
    ExprPool& p = *pool;
    switch (n.kind()) {
      case NodeKind::Add: return simp(p, p.add(IdVec(kids.begin(), kids.end())));
      case NodeKind::Mul: return simp(p, p.mul(IdVec(kids.begin(), kids.end())));
      case NodeKind::Pow:
        if (const auto* inner = p.node(kids[0]).as<kernel::Pow>())
          return simp(p, p.pow(inner->base, simp(p, p.mul({inner->exp, kids[1]}))));
        return simp(p, p.pow(kids[0], kids[1]));
      case NodeKind::Func:
        return simp(p, p.func(n.as<kernel::Func>()->name, IdVec(kids.begin(), kids.end())));
      case NodeKind::Symbol: case NodeKind::Integer: case NodeKind::Rational:
      case NodeKind::Float: case NodeKind::Piecewise: case NodeKind::Predicate:
      case NodeKind::Forall: case NodeKind::Exists: case NodeKind::BigO:
      case NodeKind::RootSum: break;  // left at enter
    }
    return id;
  }
};

using Monomial = std::optional<std::pair<ExprId, mpq_class>>;

struct Leading {
  using Result = Monomial;
  using Error = std::monostate;
  ExprPool* pool;
  ExprId omega;
  std::optional<Monomial> enter(ExprId id, const ExprNode& n) const {
    if (id == omega) return Monomial(std::pair{pool->integer_i32(1), mpq_class(1)});
    if (n.is<kernel::Mul>() || n.is<kernel::Pow>()) return std::nullopt;
    return Monomial();
  }
  std::expected<Monomial, Error> finish(ExprId, const ExprNode& n,
                                        std::span<const Monomial> kids) const {
    ExprPool& p = *pool;
    if (const auto* pw = n.as<kernel::Pow>()) {
      const auto q = p.as_rational(pw->exp);
      if (!q) return Monomial();
      if (pw->base == omega) return Monomial(std::pair{p.integer_i32(1), *q});
      if (!kids[0]) return Monomial();
      return Monomial(std::pair{simp(p, p.pow(kids[0]->first, pw->exp)), kids[0]->second * *q});
    }
    const auto& args = n.as<kernel::Mul>()->args;
    IdVec coeff;
    mpq_class e = 0;
    bool any = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
      if (kids[i]) {
        any = true;
        e += kids[i]->second;
        if (!p.is_one(kids[i]->first)) coeff.push_back(kids[i]->first);
      } else if (args[i] == omega || p.contains_symbol(args[i], omega)) {
        // A factor such as (ω^-1 + x) is no coefficient: the expansion decides.
        return Monomial();
      } else {
        coeff.push_back(args[i]);
      }
    }
    if (!any) return Monomial();
    const ExprId c = coeff.empty()       ? p.integer_i32(1)
                     : coeff.size() == 1 ? coeff[0]
                                         : simp(p, p.mul(coeff));
    return Monomial(std::pair{c, e});
  }
};

// The sign of a leading coefficient: of its limit, else its own; a sign that cannot be
// settled is no answer.
std::expected<Sign, LimitError> limit_sign(ExprPool& pool, ExprId c, ExprId var) {
  auto l = lim(pool, c, var);
  if (l) {
    if (auto s = known_sign(pool, *l)) return *s;
    if (is_pos_infinity(pool, *l)) return Sign::Positive;
    if (is_neg_infinity(pool, *l)) return Sign::Negative;
    // A coefficient tending to 0 keeps the sign of its reciprocal's infinite limit.
    if (is_structural_zero(pool, *l) && depends_on_var(pool, c, var)) {
      auto r = lim(pool, simp(pool, pool.pow(c, pool.integer_i32(-1))), var);
      if (r && is_pos_infinity(pool, *r)) return Sign::Positive;
      if (r && is_neg_infinity(pool, *r)) return Sign::Negative;
    }
  }
  if (auto s = known_sign(pool, c)) return *s;
  if (l) {
    if (auto s = settled_sign(pool, *l)) return *s;
  }
  if (auto s = settled_sign(pool, c)) return *s;
  return std::unexpected(LimitError::not_computable());
}

ExprId signed_infinity(ExprPool& pool, Sign s) {
  return s == Sign::Positive ? pool.pos_infinity() : negative_infinity(pool);
}


using detail::Next;
using detail::search_nodes;

// The hyperbolic functions in exponentials, and b^e with an exponent that depends on x as
// exp(e·log b): the comparability classes are then read off exp nodes alone.
ExprId in_exponentials(ExprPool& pool, ExprId f, ExprId var) {
  kernel::SubsMap map;
  const ExprId m1 = pool.integer_i32(-1), half = pool.rational_i32(1, 2);
  search_nodes(pool, f, [&](ExprId id, const ExprNode& n) {
    if (!depends_on_var(pool, id, var)) return Next::Skip;
    if (const auto* pw = n.as<kernel::Pow>()) {
      if (depends_on_var(pool, pw->exp, var)) {
        const ExprId b = in_exponentials(pool, pw->base, var);
        const ExprId e = in_exponentials(pool, pw->exp, var);
        map[id] = pool.func("exp", {pool.mul({e, pool.func("log", {b})})});
      }
    } else if (const auto* fn = n.as<kernel::Func>()) {
      if (fn->args.size() != 1) return Next::Children;
      const std::string& name = fn->name;
      if (name == "sqrt") {
        map[id] = pool.pow(in_exponentials(pool, fn->args[0], var), half);
        return Next::Children;
      }
      if (name != "sinh" && name != "cosh" && name != "tanh" && name != "coth" &&
          name != "sech" && name != "csch")
        return Next::Children;
      const ExprId a = in_exponentials(pool, fn->args[0], var);
      const ExprId ep = pool.func("exp", {a}), em = pool.func("exp", {pool.mul({m1, a})});
      const ExprId sum = pool.add({ep, em}), diff = pool.add({ep, pool.mul({m1, em})});
      if (name == "sinh") map[id] = pool.mul({half, diff});
      if (name == "cosh") map[id] = pool.mul({half, sum});
      if (name == "tanh") map[id] = pool.mul({diff, pool.pow(sum, m1)});
      if (name == "coth") map[id] = pool.mul({sum, pool.pow(diff, m1)});
      if (name == "sech") map[id] = pool.mul({pool.integer_i32(2), pool.pow(sum, m1)});
      if (name == "csch") map[id] = pool.mul({pool.integer_i32(2), pool.pow(diff, m1)});
    }
    return Next::Children;
  });
  if (map.empty()) return f;
  return kernel::substitute(f, map, pool);
}

// The product of factors with the sum factors[i] multiplied out over its terms.
ExprId multiplied_out(ExprPool& pool, Kids factors, std::size_t i) {
  IdVec others(factors.begin(), factors.end());
  others.erase(others.begin() + static_cast<std::ptrdiff_t>(i));
  const ExprId rest = mul_all_or_one(pool, others);
  IdVec terms;
  for (ExprId t : pool.node(factors[i]).as<kernel::Add>()->args) terms.push_back(pool.mul({rest, t}));
  return pool.add(std::move(terms));
}

// log q of a positive rational q as Σ k·log p over the primes p < 1000 of q (and the logs of the
// cofactors left), or nothing when that is log q itself.
std::optional<IdVec> prime_log_terms(ExprPool& pool, const mpq_class& q) {
  IdVec terms;
  bool split = q.get_den() != 1;
  const auto add_logs = [&](mpz_class m, long sign) {
    for (unsigned long d = 2; d < 1000 && m > 1; d += d == 2 ? 1 : 2) {
      long k = 0;
      while (mpz_divisible_ui_p(m.get_mpz_t(), d) != 0) {
        mpz_divexact_ui(m.get_mpz_t(), m.get_mpz_t(), d);
        ++k;
      }
      if (k == 0) continue;
      split = split || k > 1 || m > 1 || !terms.empty();
      terms.push_back(pool.mul({pool.integer_i64(sign * k),
                                pool.func("log", {pool.integer_i64(static_cast<long>(d))})}));
    }
    if (m > 1) {
      split = split || !terms.empty();
      terms.push_back(pool.mul({pool.integer_i64(sign), pool.func("log", {pool.integer(m)})}));
    }
  };
  add_logs(q.get_num(), 1);
  add_logs(q.get_den(), -1);
  if (!split || terms.empty()) return std::nullopt;
  return terms;
}

// Each log q of a positive rational as its split above, and a product with a split among its
// factors multiplied out over it, so that log 4 and 2·log 2, or x·log 6 and x·log 2 + x·log 3, are
// the same to the simplifier, which cancels them: 2^(x²)/4^(x²/2 + x) is then 2^(−2x) and
// 2^x·3^x/6^x is 1, instead of an exponent whose leading coefficient is a zero that no sign test
// decides.
ExprId prime_logs(ExprPool& pool, ExprId f) {
  struct Split {
    using Result = ExprId;
    using Error = std::monostate;
    ExprPool* pool;
    absl::flat_hash_set<ExprId>* made;  // the sums a split gave, multiplied out so far
    std::optional<ExprId> enter(ExprId id, const ExprNode& n) const {
      if (!kernel::is_arith_kind(n.kind())) return id;
      const auto arg = pool->single_arg_of(id, "log");
      const auto q = arg ? pool->as_rational(*arg) : std::nullopt;
      if (!q) return std::nullopt;
      if (sgn(*q) <= 0) return id;
      auto terms = prime_log_terms(*pool, *q);
      if (!terms) return id;
      const ExprId sum = pool->add(std::move(*terms));
      made->insert(sum);
      return sum;
    }
    std::expected<ExprId, Error> finish(ExprId id, const ExprNode& n, Kids kids) const {
      ExprPool& p = *pool;
      if (n.is<kernel::Mul>()) {
        for (std::size_t i = 0; i < kids.size(); ++i) {
          if (!made->contains(kids[i]) || !p.node(kids[i]).is<kernel::Add>()) continue;
          const ExprId r = multiplied_out(p, kids, i);
          made->insert(r);
          return r;
        }
      }
      const ExprId r = detail::rebuilt(p, id, n, kids);
      if (n.is<kernel::Add>() && std::any_of(kids.begin(), kids.end(),
                                             [&](ExprId k) { return made->contains(k); }))
        made->insert(r);
      return r;
    }
  };
  absl::flat_hash_set<ExprId> made;
  Split v{&pool, &made};
  return *kernel::walk_post_order(pool, f, v);
}

// The arguments of exponentials with constant factors multiplied out over a sum in x,
// −(x·log 2 + x·log 3) as −x·log 2 − x·log 3: the rules that combine exponentials (exp(a)^-1 as
// exp(−a), then one exp of the sum) leave such products, and g − g for a sum g is no 0 to the
// simplifier. Only there: a ratio of two such arguments cancels as it is written.
ExprId distributed_exponents(ExprPool& pool, ExprId f, ExprId var) {
  struct Distribute {
    using Result = ExprId;
    using Error = std::monostate;
    ExprPool* pool;
    ExprId var;
    std::optional<ExprId> enter(ExprId id, const ExprNode& n) const {
      if (!kernel::is_arith_kind(n.kind()) || !depends_on_var(*pool, id, var)) return id;
      return std::nullopt;
    }
    std::expected<ExprId, Error> finish(ExprId id, const ExprNode& n, Kids kids) const {
      ExprPool& p = *pool;
      if (!n.is<kernel::Mul>()) return detail::rebuilt(p, id, n, kids);
      std::optional<std::size_t> sum;
      for (std::size_t i = 0; i < kids.size(); ++i) {
        if (!depends_on_var(p, kids[i], var)) continue;
        if (sum || !p.node(kids[i]).is<kernel::Add>()) return detail::rebuilt(p, id, n, kids);
        sum = i;
      }
      if (!sum) return detail::rebuilt(p, id, n, kids);
      return multiplied_out(p, kids, *sum);
    }
  };
  kernel::SubsMap map;
  search_nodes(pool, f, [&](ExprId id, const ExprNode&) {
    if (!depends_on_var(pool, id, var)) return Next::Skip;
    const auto g = pool.single_arg_of(id, "exp");
    if (!g) return Next::Children;
    Distribute d{&pool, var};
    if (const ExprId h = *kernel::walk_post_order(pool, *g, d); h != *g)
      map[id] = pool.func("exp", {h});
    return Next::Children;
  });
  if (map.empty()) return f;
  return kernel::substitute(f, map, pool);
}

// Whether every function of x in f other than exp and log is one the expansion models: its
// argument tends to a finite value where it is defined and continuous. Γ(x), log Γ or erf(x)
// at +∞ grow or settle in ways no power of ω describes.
std::expected<bool, LimitError> functions_modelled(ExprPool& pool, ExprId f, ExprId var) {
  std::optional<LimitError> failed;
  const bool unmodelled = search_nodes(pool, f, [&](ExprId id, const ExprNode& n) {
    if (!depends_on_var(pool, id, var)) return Next::Skip;
    if (const auto* fn = n.as<kernel::Func>()) {
      if ((fn->name == "exp" || fn->name == "log") && fn->args.size() == 1) return Next::Children;
      IdVec at;
      for (ExprId a : fn->args) {
        if (!depends_on_var(pool, a, var)) {
          at.push_back(a);
          continue;
        }
        auto l = lim(pool, a, var);
        if (!l) {
          if (l.error().kind == LimitError::Kind::DepthExceeded) failed = l.error();
          return Next::Stop;
        }
        if (is_pos_infinity(pool, *l) || is_neg_infinity(pool, *l)) return Next::Stop;
        at.push_back(*l);
      }
      return is_sound_value(pool, pool.func(fn->name, at)) ? Next::Children : Next::Stop;
    }
    return kernel::is_arith_kind(n.kind()) || n.is<kernel::Symbol>() ? Next::Children
                                                                      : Next::Stop;
  });
  if (failed) return std::unexpected(*failed);
  return !unmodelled;
}

// Whether a coefficient still holds an exponential of ω's class (exp(g) with g/h tending to a
// non-zero limit): the expansion in ω is then not finished.
bool holds_omega_class(ExprPool& pool, ExprId c, ExprId var, ExprId h) {
  std::vector<MrvCandidate> found;
  if (!mrv_candidates(pool, c, var, found)) return true;
  for (const MrvCandidate& k : found) {
    auto l = lim(pool, simp(pool, pool.mul({k.arg, pool.pow(h, pool.integer_i32(-1))})), var);
    if (!l || !is_structural_zero(pool, *l)) return true;
  }
  return false;
}

// Small integer powers of sums multiplied out ((ω⁻¹ − ω)² = ω⁻² − 2 + ω²): the expanding
// simplifier distributes products but raises no sum to a power, and a Taylor expansion in ω
// cannot pass through the pole of a factor.
ExprId multiply_out_powers(ExprPool& pool, ExprId e, ExprId w) {
  kernel::SubsMap map;
  search_nodes(pool, e, [&](ExprId id, const ExprNode& n) {
    const auto* pw = n.as<kernel::Pow>();
    if (!pw) return Next::Children;
    const auto* sum = pool.node(pw->base).as<kernel::Add>();
    const auto k = pool.as_integer(pw->exp);
    const auto kq = pool.as_rational(pw->exp);
    if (!sum || !kq) return Next::Base;
    if (!k || *k < 0) {
      // A reciprocal sum with terms of negative order in ω: (ω⁻ᵐ·S)^k = ω^(−m·k)·S^k, with
      // S = ω^m·sum of order 0 and no pole at ω = 0.
      mpq_class low = 0;
      bool monomials = true;
      for (ExprId t : sum->args) {
        const auto mono = leading_monomial(pool, t, w);
        if (!mono && (t == w || pool.contains_symbol(t, w))) monomials = false;
        if (mono && mono->second < low) low = mono->second;
      }
      if (!monomials || sgn(low) == 0 || low.get_den() != 1) return Next::Base;
      // The factor ω^(−m·k) must stay an integer power for the expansion.
      if (mpq_class(-low * *kq).get_den() != 1) return Next::Base;
      const ExprId m = pool.integer(mpz_class(-low.get_num()));
      const ExprId scaled =
          simplify::simplify_expanded(pool.mul({pool.pow(w, m), pw->base}), pool).value;
      map[id] = pool.mul({pool.pow(w, simp(pool, pool.mul({pool.integer_i32(-1), m, pw->exp}))),
                          pool.pow(scaled, pw->exp)});
      return Next::Base;
    }
    if (*k < 2 || *k > 8) return Next::Base;
    const std::size_t terms = sum->args.size();
    std::size_t size = 1;
    for (long i = 0; i < k->get_si() && size <= 256; ++i) size *= terms;
    if (size > 256) return Next::Base;
    IdVec products{pool.integer_i32(1)};
    for (long i = 0; i < k->get_si(); ++i) {
      IdVec next;
      for (ExprId t : products)
        for (ExprId a : sum->args) next.push_back(pool.mul({t, a}));
      products = std::move(next);
    }
    map[id] = pool.add(std::move(products));
    return Next::Base;
  });
  if (map.empty()) return e;
  return kernel::substitute(e, map, pool);
}

// Whether f holds a log of x or a power of a sum in x with an exponent other than an Integer.
bool holds_log_or_radical(const ExprPool& pool, ExprId f, ExprId var) {
  return search_nodes(pool, f, [&](ExprId id, const ExprNode& n) {
    if (!depends_on_var(pool, id, var)) return Next::Skip;
    if (const auto* pw = n.as<kernel::Pow>(); pw && !pool.as_integer(pw->exp)) return Next::Stop;
    if (const auto* fn = n.as<kernel::Func>(); fn && (fn->name == "log" || fn->name == "sqrt"))
      return Next::Stop;
    return Next::Children;
  });
}

// f(exp(x)) with log(exp(g)) read as g (x is real) and sqrt(u) as u^(1/2).
ExprId moved_up(ExprPool& pool, ExprId f, ExprId var) {
  struct Up {
    using Result = ExprId;
    using Error = std::monostate;
    ExprPool* pool;
    ExprId var;
    std::optional<ExprId> enter(ExprId id, const ExprNode& n) const {
      if (id == var) return pool->func("exp", {var});
      if (!kernel::is_arith_kind(n.kind())) return id;
      return std::nullopt;
    }
    std::expected<ExprId, Error> finish(ExprId id, const ExprNode& n, Kids kids) const {
      ExprPool& p = *pool;
      if (!n.is<kernel::Func>()) return detail::rebuilt(p, id, n, kids);
      const std::string& name = n.as<kernel::Func>()->name;
      if (kids.size() == 1) {
        if (name == "log") {
          if (const auto g = p.single_arg_of(kids[0], "exp")) return *g;
        }
        if (name == "sqrt") return p.pow(kids[0], p.rational_i32(1, 2));
      }
      return p.func(name, IdVec(kids.begin(), kids.end()));
    }
  };
  Up v{&pool, var};
  return simp(pool, *kernel::walk_post_order(pool, f, v));
}

// The largest m with an explicit factor ω^(−m) in a term of e (0 when none), for integer
// exponents only.
std::int64_t explicit_pole_order(const ExprPool& pool, ExprId e, ExprId w) {
  auto order = [&](ExprId t) -> std::int64_t {
    if (t == w) return 1;
    if (const auto* pw = pool.node(t).as<kernel::Pow>(); pw && pw->base == w) {
      const auto k = pool.as_integer(pw->exp);
      return k && k->fits_slong_p() ? k->get_si() : 0;
    }
    return 0;
  };
  auto term_order = [&](ExprId t) -> std::int64_t {
    if (const auto* m = pool.node(t).as<kernel::Mul>()) {
      std::int64_t sum = 0;
      for (ExprId a : m->args) sum += order(a);
      return sum;
    }
    return order(t);
  };
  std::int64_t low = 0;
  if (const auto* a = pool.node(e).as<kernel::Add>()) {
    for (ExprId t : a->args) low = std::min(low, term_order(t));
  } else {
    low = std::min<std::int64_t>(0, term_order(e));
  }
  return low < -64 ? 0 : -low;
}

// Whether e holds a log of an expression in var.
bool holds_log_of(const ExprPool& pool, ExprId e, ExprId var) {
  return search_nodes(pool, e, [&](ExprId id, const ExprNode& n) {
    if (!depends_on_var(pool, id, var)) return Next::Skip;
    const auto* fn = n.as<kernel::Func>();
    return fn && fn->name == "log" ? Next::Stop : Next::Children;
  });
}

// Whether var occurs in e outside the candidates' exp nodes.
bool occurs_beside(const ExprPool& pool, ExprId e, ExprId var,
                   std::span<const MrvCandidate> cands) {
  absl::flat_hash_set<ExprId> seen;
  for (const MrvCandidate& c : cands) seen.insert(c.node);
  return search_nodes(
      pool, e, [&](ExprId id, const ExprNode&) { return id == var ? Next::Stop : Next::Children; },
      std::move(seen));
}

// e simplified, or 0 when its expanded form is 0. The default rules leave g − (g) for a sum g as
// it is (x + exp(x) − (x + exp(x))): the rest of exp(g) beside ω = exp(−g) must be seen to vanish,
// or ω^-1 would keep an exp(0)-like factor of ω's own class and no answer would come.
ExprId vanishing_or_simplified(ExprPool& pool, ExprId e) {
  const ExprId s = simp(pool, e);
  if (pool.is_zero(s) || pool.as_rational(s)) return s;
  const ExprId expanded = simplify::simplify_expanded(s, pool).value;
  return pool.is_zero(expanded) ? expanded : s;
}

// The leading term c·ω^k of e as ω → 0+, k a real constant: ω itself, coefficients free of ω, and
// their sums, products and powers with constant exponents. A sum's leading term is that of the
// smallest exponent, decided by the sign of each difference; terms that share it must add up to a
// constant decided non-zero. Nothing when a step is not decided.
std::optional<std::pair<ExprId, ExprId>> real_leading_term(ExprPool& pool, ExprId e, ExprId w,
                                                           ExprId var) {
  using Term = std::optional<std::pair<ExprId, ExprId>>;
  struct Lead {
    using Result = Term;
    using Error = std::monostate;
    ExprPool* pool;
    ExprId w;
    ExprId var;
    std::optional<Term> enter(ExprId id, const ExprNode& n) const {
      if (id == w) return Term(std::pair{pool->integer_i32(1), pool->integer_i32(1)});
      if (!pool->contains_symbol(id, w)) return Term(std::pair{id, pool->integer_i32(0)});
      if (n.is<kernel::Add>() || n.is<kernel::Mul>() || n.is<kernel::Pow>()) return std::nullopt;
      return Term();
    }
    std::expected<Term, Error> finish(ExprId, const ExprNode& n,
                                      std::span<const Term> kids) const {
      ExprPool& p = *pool;
      if (std::any_of(kids.begin(), kids.end(), [](const Term& k) { return !k; })) return Term();
      if (const auto* pw = n.as<kernel::Pow>()) {
        if (p.contains_symbol(pw->exp, w) || depends_on_var(p, pw->exp, var)) return Term();
        return Term(std::pair{simp(p, p.pow(kids[0]->first, pw->exp)),
                              simp(p, p.mul({kids[0]->second, pw->exp}))});
      }
      IdVec cs, ks;
      for (const Term& k : kids) {
        cs.push_back(k->first);
        ks.push_back(k->second);
      }
      if (n.is<kernel::Mul>()) return Term(std::pair{simp(p, p.mul(cs)), simp(p, p.add(ks))});
      std::size_t low = 0;
      IdVec at_low{cs[0]};
      for (std::size_t i = 1; i < ks.size(); ++i) {
        const auto d = decided_sign(p, p.add({ks[i], p.mul({p.integer_i32(-1), ks[low]})}));
        if (!d) return Term();
        if (*d == 0) at_low.push_back(cs[i]);
        if (*d < 0) {
          low = i;
          at_low = {cs[i]};
        }
      }
      if (at_low.size() == 1) return Term(std::pair{at_low[0], ks[low]});
      const ExprId c = simp(p, p.add(at_low));
      if (depends_on_var(p, c, var)) return Term();
      const auto s = decided_sign(p, c);
      if (!s || *s == 0) return Term();
      return Term(std::pair{c, ks[low]});
    }
  };
  Lead v{&pool, w, var};
  return *kernel::walk_post_order(pool, e, v);
}

// The common denominator of the rational exponents of ω in e.
mpz_class omega_power_denominator(const ExprPool& pool, ExprId e, ExprId w) {
  mpz_class d = 1;
  search_nodes(pool, e, [&](ExprId, const ExprNode& n) {
    const auto* pw = n.as<kernel::Pow>();
    if (!pw || pw->base != w) return Next::Children;
    if (const auto r = pool.as_rational(pw->exp)) d = lcm(d, mpz_class(r->get_den()));
    return Next::Skip;
  });
  return d;
}

// 10. The limit of c·ω^e as ω → 0+, from the sign of e. A coefficient that is no value (a pole of
// the expansion in ω) gives no answer; nor one that still grows or decays like a power of ω.
Answer answer_from_leading(ExprPool& pool, ExprId c, int e_sign, ExprId var, ExprId h) {
  if (!is_sound_value(pool, c) || holds_omega_class(pool, c, var, h)) return std::nullopt;
  if (e_sign > 0) return pool.integer_i32(0);
  if (e_sign < 0) {
    auto s = limit_sign(pool, c, var);
    if (!s) return std::unexpected(s.error());
    return signed_infinity(pool, *s);
  }
  auto l = lim(pool, c, var);
  if (!l) return std::unexpected(l.error());
  return *l;
}

Answer gruntz_body(ExprPool& pool, ExprId f, ExprId var, detail::LimitSession& session) {
  // 2. Rewrite, the hyperbolic functions and variable powers in exponentials first.
  const ExprId f0 = prime_logs(pool, in_exponentials(pool, f, var));
  ExprId n = simplify::simplify_with(f0, pool, gruntz_rules(), simplify::SimplifyConfig{}).value;
  if (const ExprId d = distributed_exponents(pool, n, var); d != n)
    n = simplify::simplify_with(d, pool, gruntz_rules(), simplify::SimplifyConfig{}).value;
  // Growth the expansion does not model is no case for it: not applicable, never a guess.
  auto modelled = functions_modelled(pool, n, var);
  if (!modelled) return std::unexpected(modelled.error());
  if (!*modelled) return std::nullopt;
  // 3. Candidates.
  std::vector<MrvCandidate> found;
  if (auto decided = mrv_candidates(pool, n, var, found); !decided) {
    if (decided.error().kind == LimitError::Kind::DepthExceeded)
      return std::unexpected(decided.error());
    return std::nullopt;
  }
  if (found.empty()) {
    if (n == f) {
      // Logarithms and radicals of x: one level up, x = exp(y), they become exponentials
      // (log(x)/x is y·exp(−y)), and lim f(x) = lim f(exp(y)) at +∞.
      if (!holds_log_or_radical(pool, n, var)) return std::nullopt;
      const ExprId up = moved_up(pool, n, var);
      if (up == n) return std::nullopt;
      auto l = lim(pool, up, var);
      if (!l) return std::unexpected(l.error());
      return *l;
    }
    auto l = lim(pool, n, var);
    if (!l) return std::unexpected(l.error());
    return *l;
  }
  // 4. Repeated nodes.
  std::vector<MrvCandidate> cands;
  absl::flat_hash_set<ExprId> seen;
  for (const MrvCandidate& c : found)
    if (seen.insert(c.node).second) cands.push_back(c);
  // 5. Domination: exp(g_i) grows more slowly when g_i / g_j tends to 0.
  std::vector<bool> dominated(cands.size(), false);
  if (cands.size() >= 2) {
    for (std::size_t i = 0; i < cands.size(); ++i)
      for (std::size_t j = 0; j < cands.size() && !dominated[i]; ++j) {
        if (j == i || cands[i].arg == cands[j].arg) continue;
        const ExprId ratio =
            simp(pool, pool.mul({cands[i].arg, pool.pow(cands[j].arg, pool.integer_i32(-1))}));
        auto l = lim(pool, ratio, var);
        if (l && is_structural_zero(pool, *l)) dominated[i] = true;
      }
  }
  std::vector<MrvCandidate> kept;
  for (std::size_t i = 0; i < cands.size(); ++i)
    if (!dominated[i]) kept.push_back(cands[i]);
  if (kept.empty()) return std::nullopt;
  // 6. ω = exp(h) with h → −∞.
  std::optional<MrvCandidate> omega;
  for (const MrvCandidate& c : kept) {
    auto l = lim(pool, c.arg, var);
    if (!l) return std::unexpected(l.error());
    if (is_neg_infinity(pool, *l)) {
      omega = c;
      break;
    }
  }
  if (!omega) {
    const ExprId h = simp(pool, pool.mul({pool.integer_i32(-1), kept[0].arg}));
    omega = MrvCandidate{simp(pool, pool.func("exp", {h})), h};
  }
  // x is exp(log x): beside exponentials that grow no faster than it (exp(log x), exp(√log x)),
  // x is no coefficient of the expansion in ω: exp(log x)/x would tend to ∞. An argument free
  // of log that tends to -∞ does so at least like a power of x, and ω then grows faster than x;
  // one with a log may not, and one level up, x = exp(y), x is an exponential like the others
  // (lim f(x) = lim f(exp(y))). Deciding the comparison by a limit would ask the same question
  // of x/log x again.
  if (holds_log_of(pool, omega->arg, var) && occurs_beside(pool, n, var, kept)) {
    const ExprId up = moved_up(pool, n, var);
    if (up == n) return std::nullopt;
    auto l = lim(pool, up, var);
    if (!l) return std::unexpected(l.error());
    return *l;
  }
  // 7. Each candidate as a power of ω: exp(g) = ω^k·exp(g − k·h) with k the limit of g/h.
  IdVec ks;
  for (const MrvCandidate& c : kept) {
    if (c.node == omega->node || c.arg == omega->arg) {
      ks.push_back(pool.integer_i32(1));
      continue;
    }
    auto k = lim(pool, simp(pool, pool.mul({c.arg, pool.pow(omega->arg, pool.integer_i32(-1))})),
                 var);
    if (!k || depends_on_var(pool, *k, var) || is_pos_infinity(pool, *k) ||
        is_neg_infinity(pool, *k))
      return std::nullopt;
    ks.push_back(*k);
  }
  // Rational ks with a common denominator q: ω = exp(h/q) makes every power an integer one,
  // which the expansion in ω needs.
  mpz_class q = 1;
  for (ExprId k : ks)
    if (const auto r = pool.as_rational(k)) q = lcm(q, mpz_class(r->get_den()));
  ExprId w = omega->node, h = omega->arg, n2 = n;
  absl::flat_hash_map<ExprId, ExprId> map;
  // A power of a candidate, exp(x)^(1/2), is a fractional power of ω as well: a second pass
  // with its denominator in q makes it an integer one.
  for (int pass = 0; pass < 2; ++pass) {
    w = omega->node;
    h = omega->arg;
    if (q != 1) {
      h = simp(pool, pool.mul({h, pool.pow(pool.integer(q), pool.integer_i32(-1))}));
      w = simp(pool, pool.func("exp", {h}));
    }
    map.clear();
    // Inner candidates first (the list has each exp before those inside its argument): the
    // rest of exp(2x + 2·exp(-2x)) is then rewritten with the image of exp(-2x).
    for (std::size_t i = kept.size(); i-- > 0;) {
      const MrvCandidate& c = kept[i];
      const ExprId k = simp(pool, pool.mul({ks[i], pool.integer(q)}));
      if (c.node == w) {
        map[c.node] = w;
        continue;
      }
      // The second factor grows more slowly than ω and is a coefficient of the expansion in ω;
      // dropping it would equate exp(x) and exp(x − 1/x).
      ExprId rest = vanishing_or_simplified(
          pool, pool.add({c.arg, pool.mul({pool.integer_i32(-1), k, h})}));
      if (!map.empty()) {
        Rewrite inner{&pool, &map};
        rest = *kernel::walk_post_order(pool, rest, inner);
      }
      const ExprId power = pool.is_one(k) ? w : simp(pool, pool.pow(w, k));
      map[c.node] =
          pool.is_zero(rest) ? power : simp(pool, pool.mul({power, pool.func("exp", {rest})}));
    }
    Rewrite rw{&pool, &map};
    n2 = *kernel::walk_post_order(pool, n, rw);
    const mpz_class d = omega_power_denominator(pool, n2, w);
    if (d == 1) break;
    q *= d;
  }
  // exp(x·log 2) beside ω = exp(−x·log 3) is ω^(−log 2/log 3): no expansion in integer powers
  // of ω holds it, the leading term of the sum is read off with real exponents instead.
  if (std::any_of(ks.begin(), ks.end(), [&](ExprId k) { return !pool.as_rational(k); })) {
    const auto lead = real_leading_term(pool, n2, w, var);
    if (!lead) return std::nullopt;
    const auto s = decided_sign(pool, lead->second);
    if (!s) return std::nullopt;
    return answer_from_leading(pool, lead->first, *s, var, h);
  }
  // 8, 9. The leading term c·ω^e.
  ExprId c;
  mpq_class e;
  if (auto m = leading_monomial(pool, n2, w)) {
    c = m->first;
    e = m->second;
  } else {
    TaylorControl control{
        [&pool](ExprId coef) { return !is_structural_zero(pool, simp(pool, coef)); },
        [&session] { return session.spent(); }};
    // Expanded, (ω^-1 + x)·ω is 1 + x·ω, whose expansion needs no value at a pole.
    ExprId expanded =
        simplify::simplify_expanded(multiply_out_powers(pool, merge_integer_powers(pool, n2), w),
                                    pool)
            .value;
    // The rewrite is an identity, so an expansion that is 0 is f's own value for large x.
    if (pool.is_zero(expanded)) return expanded;
    // The pole of order m that explicit powers of ω give is multiplied away first and given
    // back in the exponent: ω⁻¹·(1 + ω)^(1/2) − ω⁻¹ expands as ω·(…) without a value at a pole.
    const std::int64_t pole = explicit_pole_order(pool, expanded, w);
    if (pole > 0) {
      expanded = simplify::simplify_expanded(
                     pool.mul({pool.pow(w, pool.integer_i64(pole)), expanded}), pool)
                     .value;
    }
    TaylorRun run = taylor_run(pool, expanded, w, pool.integer_i32(0), 8, &control);
    if (run.exhausted) return std::unexpected(LimitError::depth_exceeded());
    if (run.error || run.not_a_value) return std::nullopt;
    std::size_t i = 0;
    const auto& cs = run.result.coeffs;
    while (i < cs.size() && is_structural_zero(pool, simp(pool, cs[i]))) ++i;
    if (i == cs.size()) return std::nullopt;
    c = simp(pool, cs[i]);
    e = static_cast<long>(static_cast<std::int64_t>(i) + run.result.valuation - pole);
  }
  return answer_from_leading(pool, c, sgn(e), var, h);
}

}  // namespace

std::expected<void, LimitError> mrv_candidates(ExprPool& pool, ExprId f, ExprId var,
                                               std::vector<MrvCandidate>& out) {
  Candidates v{&pool, var, &out, std::nullopt};
  (void)kernel::walk_post_order(pool, f, v);
  if (v.undecided) return std::unexpected(*v.undecided);
  return {};
}

std::optional<std::pair<ExprId, mpq_class>> leading_monomial(ExprPool& pool, ExprId e,
                                                             ExprId omega) {
  Leading v{&pool, omega};
  return *kernel::walk_post_order(pool, e, v);
}

Answer gruntz_limit(ExprPool& pool, ExprId f, ExprId var) {
  cancel::check();
  std::uint32_t& counter = gruntz_nesting();
  if (counter >= 8) return std::nullopt;
  detail::SessionScope session(pool);
  // The same input inside its own activation would only repeat the work below it.
  if (!session->gruntz_active.insert(f).second) return std::nullopt;
  struct Restore {
    std::uint32_t& counter;
    std::uint32_t old;
    absl::flat_hash_set<ExprId>& active;
    ExprId f;
    ~Restore() {
      counter = old;
      active.erase(f);
    }
  } restore{counter, counter, session->gruntz_active, f};
  ++counter;
  return gruntz_body(pool, f, var, *session);
}

}  // namespace corvenna::calculus
