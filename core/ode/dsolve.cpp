// corvenna/ode: the order dispatch, constants, verification, evaluator and helpers of dsolve.
#include "core/ode/dsolve.hpp"

#include <absl/container/btree_map.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <span>

#include "core/ball_eval/ball_eval.hpp"
#include "core/base/cancel.hpp"
#include "core/base/mpfr.hpp"
#include "core/base/limits.hpp"
#include "core/calculus/diff.hpp"
#include "core/kernel/display.hpp"
#include "core/kernel/eval_const.hpp"
#include "core/kernel/subs.hpp"
#include "core/kernel/walk.hpp"
#include "core/poly/cancel.hpp"
#include "core/simplify/rulesets.hpp"

namespace corvenna::ode {

using kernel::ExprNode;
using kernel::IdVec;

// --- helpers ----------------------------------------------------------------------------------

namespace {

ExprId simplify_value(ExprId e, ExprPool& pool) { return simplify::simplify(e, pool).value; }

// The least common multiple of the denominators of the Rational nodes below e.
struct DenominatorLcm {
  using Result = char;
  using Error = std::monostate;
  mpz_class lcm{1};

  std::optional<char> enter(ExprId, const ExprNode& n) {
    if (const auto* r = n.as<kernel::Rational>()) {
      mpz_lcm(lcm.get_mpz_t(), lcm.get_mpz_t(), r->value.get_den_mpz_t());
      return char{0};
    }
    if (!kernel::is_arith_kind(n.kind())) return char{0};
    return std::nullopt;
  }
  char finish(ExprId, const ExprNode&, std::span<const char>) const { return 0; }
};

std::size_t term_count(ExprId e, const ExprPool& pool) {
  if (const auto* a = pool.node(e).as<kernel::Add>()) return a->args.size();
  return 1;
}

}  // namespace

// The simplifier collects like terms with integer coefficients only, so x/3 - x/3 stays a sum.
// A sum with rational coefficients is scaled by their common denominator, simplified (the terms
// then cancel over the integers) and scaled back, when that leaves fewer terms. The denominator
// may be of any size: a cap would leave s·x² − s·x² standing for s = (2^62 + 1)/2^62, and every
// subtraction test (is this free of x?) would then fail on it.
ExprId simplify_expanded_value(ExprId e, ExprPool& pool) {
  const ExprId v = simplify::simplify_expanded(e, pool).value;
  if (pool.node(v).as<kernel::Add>() == nullptr) return v;
  DenominatorLcm d;
  if (!kernel::walk_post_order(pool, v, d) || d.lcm == 1) return v;
  const ExprId scaled = simplify::simplify_expanded(pool.mul({pool.integer(d.lcm), v}), pool).value;
  if (term_count(scaled, pool) >= term_count(v, pool)) return v;
  return simplify::simplify_expanded(pool.mul({pool.rational(1, d.lcm), scaled}), pool).value;
}

DsolveResult<ExprId> dsolve_diff(ExprId e, ExprId v, ExprPool& pool) {
  auto r = calculus::diff(pool, e, v);
  if (!r) return std::unexpected(DsolveError::diff(r.error().message()));
  return r->value;
}

ExprId sub_simplified(ExprId a, ExprId b, ExprPool& pool) {
  const ExprId neg = pool.mul({pool.integer_i32(-1), b});
  return simplify_expanded_value(pool.add({a, neg}), pool);
}

ExprId div_simplified(ExprId a, ExprId b, ExprPool& pool) {
  const ExprId inv = pool.pow(b, pool.integer_i32(-1));
  return simplify_expanded_value(pool.mul({a, inv}), pool);
}

ExprId subs_simplified(ExprId e, ExprId s, ExprId r, ExprPool& pool) {
  const kernel::SubsMap m{{s, r}};
  return simplify_expanded_value(kernel::substitute(e, m, pool), pool);
}

bool is_zero_simplified(ExprId e, ExprPool& pool) {
  const ExprId s = simplify_expanded_value(e, pool);
  if (pool.is_zero(s)) return true;
  // Only a floating-point value may be zero by its double: an exact 10^-400 or exp(-10^4) rounds
  // to 0.0 without being zero.
  if (!holds_float(s, pool)) return false;
  const std::optional<double> v = kernel::const_to_f64(s, pool);
  return v.has_value() && *v == 0.0;
}

ExprId mul_simplified(IdVec args, ExprPool& pool) {
  if (args.size() == 1) return simplify_expanded_value(args[0], pool);
  return simplify_expanded_value(pool.mul(std::move(args)), pool);
}

ExprId add_simplified(IdVec args, ExprPool& pool) {
  if (args.empty()) return pool.integer_i32(0);
  if (args.size() == 1) return simplify_expanded_value(args[0], pool);
  return simplify_expanded_value(pool.add(std::move(args)), pool);
}

namespace {

// What the fraction views need to know of a node: whether it holds a var, whether it is a number
// (integers and rationals under sums, products and integer powers, read exactly), and bounds on
// its degree read off its shape: in every generator of the whole view (the vars and each part of
// the rest, as poly::collect_generators lists them) and in the vars alone. A part the conversion
// does not walk into (a function, a non-integer power) counts as one generator.
struct Shape {
  bool has_var = false;
  bool number = false;
  bool opaque = false;  // holds a var where the conversion cannot read it
  std::uint64_t degree_all = 0;
  std::uint64_t degree_vars = 0;
};

std::uint64_t saturating_mul(std::uint64_t a, std::uint64_t b) {
  std::uint64_t r;
  return __builtin_mul_overflow(a, b, &r) ? UINT64_MAX : r;
}
std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  std::uint64_t r;
  return __builtin_add_overflow(a, b, &r) ? UINT64_MAX : r;
}

// The shapes of e's nodes, and the parts of the reduced view: every maximal part free of the
// vars that is not a number (read whole, as one generator: x^16385 beside y' is one symbol, not a
// degree that meets the dense limit) and every opaque part holding a var, in order of first
// appearance.
struct ShapeWalk {
  using Result = Shape;
  using Error = std::monostate;
  const absl::flat_hash_set<ExprId>& vars;
  const ExprPool& pool;
  absl::flat_hash_set<ExprId> listed{};
  std::vector<std::pair<ExprId, bool>> parts{};  // (part, holds a var)

  void note(ExprId id, const Shape& k) {
    if ((!k.has_var && !k.number) || k.opaque)
      if (listed.insert(id).second) parts.emplace_back(id, k.has_var);
  }

  std::optional<Shape> enter(ExprId id, const ExprNode& n) const {
    using kernel::NodeKind;
    switch (n.kind()) {
      case NodeKind::Symbol: return vars.contains(id) ? Shape{true, false, false, 1, 1} : Shape{false, false, false, 1, 0};
      case NodeKind::Integer: case NodeKind::Rational: return Shape{false, true, false, 0, 0};
      case NodeKind::Float: return Shape{false, false, false, 1, 0};
      case NodeKind::Add: case NodeKind::Mul: case NodeKind::Pow: case NodeKind::Func:
      case NodeKind::Piecewise: case NodeKind::Predicate: case NodeKind::Forall:
      case NodeKind::Exists: case NodeKind::BigO: case NodeKind::RootSum: break;
    }
    return std::nullopt;
  }

  Shape finish(ExprId, const ExprNode& n, std::span<const Shape> kids) {
    using kernel::NodeKind;
    Shape s;
    for (const Shape& k : kids) s.has_var |= k.has_var;
    const auto* pw = n.as<kernel::Pow>();
    const bool integer_power = pw != nullptr && pool.kind(pw->exp) == NodeKind::Integer;
    if (n.kind() != NodeKind::Add && n.kind() != NodeKind::Mul && !integer_power) {
      // One generator; opaque when it holds a var.
      s.opaque = s.has_var;
      s.degree_all = 1;
      return s;
    }
    if (integer_power) {
      const std::optional<std::int64_t> k = pool.as_i64(pw->exp);
      const std::uint64_t m =
          !k ? UINT64_MAX : *k < 0 ? ~static_cast<std::uint64_t>(*k) + 1 : static_cast<std::uint64_t>(*k);
      s.number = kids[0].number;
      s.degree_all = saturating_mul(m, kids[0].degree_all);
      s.degree_vars = saturating_mul(m, kids[0].degree_vars);
      if (s.has_var) note(pw->base, kids[0]);
      return s;
    }
    const kernel::IdVec& args = n.kind() == NodeKind::Add ? n.as<kernel::Add>()->args
                                                          : n.as<kernel::Mul>()->args;
    s.number = true;
    for (std::size_t i = 0; i < kids.size(); ++i) {
      const Shape& k = kids[i];
      s.number &= k.number;
      if (n.kind() == NodeKind::Add) {
        s.degree_all = std::max(s.degree_all, k.degree_all);
        s.degree_vars = std::max(s.degree_vars, k.degree_vars);
      } else {
        s.degree_all = saturating_add(s.degree_all, k.degree_all);
        s.degree_vars = saturating_add(s.degree_vars, k.degree_vars);
      }
      if (s.has_var) note(args[i], k);
    }
    return s;
  }
};

using Groups = absl::btree_map<std::vector<std::uint32_t>, ExprId>;

// The coefficients of e as a polynomial in the vars, from its fraction view over `gens` (the vars
// first); a generator flagged in `held` holds a var, so any power of it makes e no polynomial.
// Grouped by the monomial in the vars; nothing when a var or a held generator is in the
// denominator.
std::expected<std::optional<Groups>, std::string> groups_from_fraction(ExprId e,
                                                                       const poly::VarList& gens,
                                                                       const std::vector<bool>& held,
                                                                       std::size_t m,
                                                                       ExprPool& pool) {
  auto r = poly::cancel_to_fraction(e, gens, pool, poly::Numbers::Exact);
  if (!r) return std::unexpected(r.error().message());
  const auto holds_var = [&](const std::vector<std::uint32_t>& key) {
    for (std::size_t i = 0; i < key.size(); ++i)
      if (key[i] != 0 && (i < m || held[i])) return true;
    return false;
  };
  for (const auto& [key, c] : r->denom.terms)
    if (holds_var(key)) return std::optional<Groups>();
  absl::btree_map<std::vector<std::uint32_t>, poly::MultiTerms> by_mono;
  for (const auto& [key, c] : r->numer.terms) {
    std::vector<std::uint32_t> mono(m, 0), rest(key);
    for (std::size_t i = 0; i < std::min(m, key.size()); ++i) mono[i] = key[i], rest[i] = 0;
    if (holds_var(rest)) return std::optional<Groups>();
    while (!rest.empty() && rest.back() == 0) rest.pop_back();
    by_mono[std::move(mono)].emplace(std::move(rest), c);
  }
  Groups out;
  for (auto& [mono, terms] : by_mono) {
    auto q = poly::RationalFunction::make(poly::MultiPoly(gens, std::move(terms)), r->denom);
    if (!q) return std::unexpected(q.error().message());
    ExprId c = q->numer.to_expr(pool);
    if (!q->denom.is_one()) c = pool.mul({c, pool.pow(q->denom.to_expr(pool), pool.integer_i32(-1))});
    out.emplace(mono, c);
  }
  return std::optional<Groups>(std::move(out));
}

// e as a sum of terms c·v1^k1·…, each c free of the vars, grouped by monomial: for degrees no
// dense view can hold. Not read (nullopt) when some term has another shape; an empty optional
// inside when a term with a negative exponent has a coefficient that does not vanish.
std::optional<std::optional<Groups>> groups_of_monomials(ExprId e, std::span<const ExprId> vars,
                                                         ExprPool& pool) {
  const auto index_of = [&](ExprId v) -> std::optional<std::size_t> {
    const auto at = std::find(vars.begin(), vars.end(), v);
    if (at == vars.end()) return std::nullopt;
    return static_cast<std::size_t>(at - vars.begin());
  };
  // The arguments of nested sums (products) of one kind, flattened: an input is not simplified.
  const auto args_or_self = [&](ExprId id, kernel::NodeKind kind) {
    IdVec out, todo{id};
    while (!todo.empty()) {
      const ExprId a = todo.back();
      todo.pop_back();
      if (pool.kind(a) != kind) {
        out.push_back(a);
        continue;
      }
      const IdVec& args = kind == kernel::NodeKind::Add ? pool.node(a).as<kernel::Add>()->args
                                                        : pool.node(a).as<kernel::Mul>()->args;
      todo.insert(todo.end(), args.rbegin(), args.rend());
    }
    return out;
  };
  absl::btree_map<std::vector<std::int64_t>, IdVec> parts;
  for (ExprId t : args_or_self(e, kernel::NodeKind::Add)) {
    std::vector<std::int64_t> mono(vars.size(), 0);
    IdVec coeff;
    for (ExprId f : args_or_self(t, kernel::NodeKind::Mul)) {
      const auto* pw = pool.node(f).as<kernel::Pow>();
      std::optional<std::size_t> i = index_of(f);
      std::optional<std::int64_t> k = std::int64_t{1};
      if (!i && pw != nullptr) i = index_of(pw->base), k = pool.as_i64(pw->exp);
      if (i && k) {
        if (__builtin_add_overflow(mono[*i], *k, &mono[*i])) return std::nullopt;
        continue;
      }
      for (ExprId v : vars)
        if (depends_on(f, v, pool)) return std::nullopt;
      coeff.push_back(f);
    }
    parts[std::move(mono)].push_back(coeff.empty() ? pool.integer_i32(1)
                                                   : pool.mul(std::move(coeff)));
  }
  Groups out;
  for (auto& [mono, cs] : parts) {
    const ExprId c = cs.size() == 1 ? cs[0] : pool.add(std::move(cs));
    std::vector<std::uint32_t> key;
    bool fits = true;
    for (std::int64_t k : mono) {
      fits = fits && k >= 0 && k <= std::int64_t{UINT32_MAX};
      key.push_back(fits ? static_cast<std::uint32_t>(k) : 0);
    }
    if (fits) out.emplace(std::move(key), c);
    else if (!is_zero_simplified(c, pool)) return std::optional<Groups>();
  }
  return std::optional<Groups>(std::move(out));
}

}  // namespace

// Read on the exact fraction view over the vars and every generator of the rest while no degree
// can reach the dense limit; past it, only the vars are polynomial variables and each maximal
// part of the rest is one generator, so the size of the rest (y^16385 beside y') never matters;
// and when the vars themselves pass the limit (y'' + y^(10^7)), the terms are grouped by their
// monomials as they stand. Only the vars' degree is bounded, by max_degree.
std::expected<std::optional<MonomialCoefficients>, std::string> polynomial_in(
    ExprId e, std::span<const ExprId> vars, std::uint32_t max_degree, ExprPool& pool) {
  const std::size_t m = vars.size();
  const absl::flat_hash_set<ExprId> var_set(vars.begin(), vars.end());
  ShapeWalk walk{var_set, pool};
  const Shape root = *kernel::walk_post_order(pool, e, walk);
  walk.note(e, root);

  std::optional<Groups> groups;
  if (root.degree_all <= kMaxDenseDegree) {
    poly::VarList gens(vars.begin(), vars.end());
    poly::collect_generators(e, vars, pool, gens, poly::Numbers::Exact);
    std::vector<bool> held(gens.size(), false);
    for (std::size_t i = m; i < gens.size(); ++i)
      for (ExprId v : vars) held[i] = held[i] || depends_on(gens[i], v, pool);
    auto g = groups_from_fraction(e, gens, held, m, pool);
    if (!g) return std::unexpected(std::move(g.error()));
    groups = std::move(*g);
  } else if (auto read = root.degree_vars > kMaxDenseDegree ? groups_of_monomials(e, vars, pool)
                                                             : std::nullopt) {
    groups = std::move(*read);
  } else {
    poly::VarList gens(vars.begin(), vars.end());
    std::vector<bool> held(m, false);
    for (const auto& [part, holds] : walk.parts) {
      gens.push_back(part);
      held.push_back(holds);
    }
    auto g = groups_from_fraction(e, gens, held, m, pool);
    if (!g) return std::unexpected(std::move(g.error()));
    groups = std::move(*g);
  }
  if (!groups) return std::optional<MonomialCoefficients>();
  MonomialCoefficients out;
  for (auto& [mono, c] : *groups) {
    std::uint64_t degree = 0;
    for (std::uint32_t k : mono) degree += k;
    const ExprId v = simplify_expanded_value(c, pool);
    if (pool.is_zero(v)) continue;
    if (degree > max_degree) {
      // A coefficient that is zero only once its parts of the rest are simplified together.
      if (is_zero_simplified(v, pool)) continue;
      return std::optional<MonomialCoefficients>();
    }
    out.emplace_back(mono, v);
  }
  return std::optional<MonomialCoefficients>(std::move(out));
}

std::expected<std::optional<AffineForm>, std::string> affine_in(ExprId e,
                                                                std::span<const ExprId> vars,
                                                                ExprPool& pool) {
  auto p = polynomial_in(e, vars, 1, pool);
  if (!p) return std::unexpected(std::move(p.error()));
  if (!*p) return std::optional<AffineForm>();
  AffineForm f{std::vector<ExprId>(vars.size(), pool.integer_i32(0)), pool.integer_i32(0)};
  for (const auto& [mono, c] : **p) {
    const auto at = std::find(mono.begin(), mono.end(), 1u);
    if (at == mono.end())
      f.constant = c;
    else
      f.coeffs[static_cast<std::size_t>(at - mono.begin())] = c;
  }
  return std::optional<AffineForm>(std::move(f));
}

// --- constants ----------------------------------------------------------------------------------

ExprId fresh_integration_constant(IntegrationConstants& c, ExprPool& pool) {
  for (;;) {
    cancel::tick();
    std::string name = "C" + std::to_string(c.next_index);
    ++c.next_index;
    if (c.used_names.contains(name)) continue;
    c.used_names.insert(name);
    return pool.symbol_owned(std::move(name), kernel::Domain::Real);
  }
}

// --- evaluation ---------------------------------------------------------------------------------

namespace {

// As eval_f64_with_values, plus the size of e's terms: Add and Mul combine the sizes of their
// arguments as sums and products of absolute values, so a residual can be judged against it.
struct EvalWithSize {
  double value;
  double size;
};

std::optional<double> apply_function(std::string_view name, double a) {
  if (name == "ln" || name == "log") return std::log(a);
  if (name == "sin") return std::sin(a);
  if (name == "cos") return std::cos(a);
  if (name == "tan") return std::tan(a);
  if (name == "exp") return std::exp(a);
  if (name == "sqrt") return std::sqrt(a);
  if (name == "sinh") return std::sinh(a);
  if (name == "cosh") return std::cosh(a);
  if (name == "tanh") return std::tanh(a);
  if (name == "asin") return std::asin(a);
  if (name == "acos") return std::acos(a);
  if (name == "atan") return std::atan(a);
  if (name == "abs") return std::fabs(a);
  return std::nullopt;
}

// Value and term size per node; an absent value ends the walk (the memo keeps shared nodes to one
// visit, so e = e*e repeated stays linear).
struct EvalSized {
  using Result = EvalWithSize;
  struct Absent {};
  using Error = Absent;

  const EvalMap& values;
  const ExprPool& pool;

  std::expected<std::optional<Result>, Absent> enter(ExprId id, const ExprNode& n) const {
    using kernel::NodeKind;
    switch (n.kind()) {
      case NodeKind::Symbol: {
        auto it = values.find(id);
        if (it == values.end()) return std::unexpected(Absent{});
        return Result{it->second, std::fabs(it->second)};
      }
      case NodeKind::Integer: case NodeKind::Rational: case NodeKind::Float: {
        const std::optional<double> v = kernel::const_to_f64(id, pool);
        if (!v) return std::unexpected(Absent{});
        return Result{*v, std::fabs(*v)};
      }
      case NodeKind::Add: case NodeKind::Mul: case NodeKind::Pow: return std::nullopt;
      case NodeKind::Func:
        if (n.as<kernel::Func>()->args.empty()) return std::unexpected(Absent{});
        return std::nullopt;
      case NodeKind::Piecewise: case NodeKind::Predicate: case NodeKind::Forall:
      case NodeKind::Exists: case NodeKind::BigO: case NodeKind::RootSum: break;
    }
    return std::unexpected(Absent{});
  }

  std::expected<Result, Absent> finish(ExprId, const ExprNode& n,
                                       std::span<const Result> kids) const {
    using kernel::NodeKind;
    switch (n.kind()) {
      case NodeKind::Add: {
        double v = 0.0, s = 0.0;
        for (const Result& k : kids) v += k.value, s += k.size;
        return Result{v, s};
      }
      case NodeKind::Mul: {
        double v = 1.0, s = 1.0;
        for (const Result& k : kids) v *= k.value, s *= k.size;
        return Result{v, s};
      }
      case NodeKind::Pow: {
        const double v = std::pow(kids[0].value, kids[1].value);
        return Result{v, std::fabs(v)};
      }
      case NodeKind::Func: {
        const std::optional<double> v = apply_function(n.as<kernel::Func>()->name, kids[0].value);
        if (!v) return std::unexpected(Absent{});
        return Result{*v, std::fabs(*v)};
      }
      case NodeKind::Symbol: case NodeKind::Integer: case NodeKind::Rational: case NodeKind::Float:
      case NodeKind::Piecewise: case NodeKind::Predicate: case NodeKind::Forall:
      case NodeKind::Exists: case NodeKind::BigO: case NodeKind::RootSum: break;
    }
    return std::unexpected(Absent{});
  }
};

std::optional<EvalWithSize> eval_f64_with_size(ExprId e, const EvalMap& values,
                                               const ExprPool& pool) {
  EvalSized v{values, pool};
  auto r = kernel::walk_post_order(pool, e, v);
  if (!r) return std::nullopt;
  return *r;
}

}  // namespace

std::optional<double> eval_f64_with_values(ExprId e, const EvalMap& values, const ExprPool& pool) {
  const std::optional<EvalWithSize> r = eval_f64_with_size(e, values, pool);
  if (!r) return std::nullopt;
  return r->value;
}

// --- precise residuals ----------------------------------------------------------------------------

namespace {

struct NumberBits {
  using Result = char;
  using Error = std::monostate;
  absl::flat_hash_set<ExprId>& seen;
  std::uint64_t& total;

  std::optional<char> enter(ExprId id, const ExprNode& n) {
    const auto add = [&](const mpz_class& z) {
      total = saturating_add(total, mpz_sizeinbase(z.get_mpz_t(), 2));
    };
    if (const auto* i = n.as<kernel::Integer>()) {
      if (seen.insert(id).second) add(i->value);
      return char{0};
    }
    if (const auto* r = n.as<kernel::Rational>()) {
      if (seen.insert(id).second) add(r->value.get_num()), add(r->value.get_den());
      return char{0};
    }
    return std::nullopt;
  }
  char finish(ExprId, const ExprNode&, std::span<const char>) const { return 0; }
};

// Past this many bits of numbers the check is not tried (its precision would be twice as many).
constexpr std::uint64_t kMaxResidualBits = std::uint64_t{1} << 18;

}  // namespace

std::uint64_t number_bits(std::span<const ExprId> es, const ExprPool& pool) {
  absl::flat_hash_set<ExprId> seen;
  std::uint64_t total = 0;
  for (ExprId e : es) {
    NumberBits v{seen, total};
    (void)kernel::walk_post_order(pool, e, v);
  }
  return total;
}

ResidualAt residual_at(ExprId t, std::span<const ExprId> terms, const EvalMap& point,
                       std::uint64_t bits, const ExprPool& pool) {
  const std::optional<double> v = eval_f64_with_values(t, point, pool);
  if (!v) return ResidualAt::Unevaluable;
  if (!std::isfinite(*v)) return ResidualAt::Skipped;
  if (bits > kMaxResidualBits) return ResidualAt::Large;
  double size_f64 = 0.0;
  for (ExprId term : terms) {
    const std::optional<double> a = eval_f64_with_values(term, point, pool);
    size_f64 += a ? std::fabs(*a) : std::numeric_limits<double>::quiet_NaN();
  }
  auto prec = static_cast<std::uint32_t>(2 * bits + 64);
  for (int attempt = 0; attempt < 4; ++attempt, prec *= 2) {
    balleval::BallEnv env(prec);
    for (const auto& [sym, value] : point) env.insert(sym, ball::ArbBall::exact(value, prec));
    const std::optional<ball::ArbBall> r = env.eval(t, pool);
    if (!r) return ResidualAt::Skipped;  // a pole or a domain edge the double did not see
    if (!r->contains(0.0)) return ResidualAt::Large;  // certainly not zero here
    // The size needs only its magnitude: in doubles, in balls where a double overflows.
    Mpfr scale(64), part(64);
    mpfr_set_d(scale.get(), size_f64, MPFR_RNDU);
    if (!(std::isfinite(size_f64) && size_f64 > 0.0)) {
      mpfr_set_zero(scale.get(), 1);
      for (ExprId term : terms) {
        const std::optional<ball::ArbBall> b = env.eval(term, pool);
        if (!b) return ResidualAt::Skipped;
        mpfr_abs(part.get(), b->mid_mpfr().get(), MPFR_RNDU);
        mpfr_add(part.get(), part.get(), b->rad_mpfr().get(), MPFR_RNDU);
        mpfr_add(scale.get(), scale.get(), part.get(), MPFR_RNDU);
      }
    }
    if (!scale.is_number() || scale.is_zero()) return ResidualAt::Skipped;
    mpfr_mul_2si(scale.get(), scale.get(), -static_cast<long>(bits + 32), MPFR_RNDD);
    if (mpfr_lessequal_p(r->rad_mpfr().get(), scale.get())) return ResidualAt::Small;
  }
  return ResidualAt::Large;
}

// --- verification -------------------------------------------------------------------------------

namespace {

// The sample points: x at five values under each of three sets of values of the constants.
template <class F>
void for_each_sample(ExprId x, const std::vector<ExprId>& constants, F&& f) {
  static constexpr std::array<std::array<double, 5>, 3> kSets{{
      {5.7, 4.3, 6.4, 5.1, 4.9},
      {8.5, 7.8, 6.6, 9.2, 7.1},
      {12.3, 10.0, 11.7, 10.5, 9.4},
  }};
  static constexpr std::array<double, 5> kPoints{0.11, 0.27, 0.43, 0.61, 0.79};
  for (const auto& set : kSets) {
    EvalMap m;
    for (std::size_t k = 0; k < constants.size(); ++k) m[constants[k]] = set[k % 5];
    for (double xv : kPoints) {
      m[x] = xv;
      if (!f(m)) return;
    }
  }
}

// An equation holding floating-point numbers is itself approximate: its residual is judged in
// doubles, small relative to the size of the substituted equation's terms at each point.
bool vanishes_in_doubles(ExprId t, ExprId sized, ExprId x, const std::vector<ExprId>& constants,
                         const ExprPool& pool) {
  std::size_t finite = 0;
  bool all_small = true;
  for_each_sample(x, constants, [&](const EvalMap& m) {
    const std::optional<double> v = eval_f64_with_values(t, m, pool);
    if (!v) return all_small = false;
    if (!std::isfinite(*v)) return true;
    ++finite;
    const std::optional<EvalWithSize> s = eval_f64_with_size(sized, m, pool);
    const double scale = (s && std::isfinite(s->size)) ? s->size : 1.0;
    if (!(std::fabs(*v) <= 1e-6 * scale)) all_small = false;
    return all_small;
  });
  return finite >= 6 && all_small;
}

}  // namespace

// A residual the simplifier leaves standing is evaluated at the sample points. For an exact
// equation in balls at a precision that sees its numbers (twice their bits, plus 64): in doubles
// with a tolerance, P/(1 − e^(x + C)) passed for y' = y² − P·y with P = 1 + 10^-10, its residual
// P·(1 − P)·e^(x + C)/(1 − e^(x + C))² being 10^-10 of its terms. Each point must be small
// against the size of the substituted equation's terms; one that certainly is not fails at once.
DsolveResult<void> ode_verify_residual(const DsolveProblem& p, ExprId candidate,
                                       const std::vector<ExprId>& constants, ExprPool& pool) {
  kernel::SubsMap whole{{p.y, candidate}};
  ExprId r = subs_simplified(p.equation, p.y, candidate, pool);
  ExprId h = candidate;
  for (ExprId d : p.derivs) {
    auto dh = dsolve_diff(h, p.x, pool);
    if (!dh) return std::unexpected(dh.error());
    h = *dh;
    whole.emplace(d, h);
    r = subs_simplified(r, d, h, pool);
  }
  const ExprId t = simplify_expanded_value(r, pool);
  if (pool.is_zero(t)) return {};
  if (pool.is_zero(simplify_value(t, pool))) return {};

  const ExprId sized = kernel::substitute(p.equation, whole, pool);
  bool passed = false;
  if (holds_float(p.equation, pool)) {
    passed = vanishes_in_doubles(t, sized, p.x, constants, pool);
  } else {
    const std::array<ExprId, 2> sources{p.equation, candidate};
    const std::uint64_t bits = number_bits(sources, pool);
    const IdVec terms = pool.kind(sized) == kernel::NodeKind::Add
                            ? pool.node(sized).as<kernel::Add>()->args
                            : IdVec{sized};
    std::size_t small = 0;
    bool failed = false;
    for_each_sample(p.x, constants, [&](const EvalMap& m) {
      // Six points seen in balls decide; the rest are only asked for a value, as every point is.
      if (small >= 6) return !(failed = !eval_f64_with_values(t, m, pool));
      switch (residual_at(t, terms, m, bits, pool)) {
        case ResidualAt::Small: ++small; return true;
        case ResidualAt::Skipped: return true;
        case ResidualAt::Large: case ResidualAt::Unevaluable: break;
      }
      failed = true;
      return false;
    });
    passed = !failed && small >= 6;
  }
  if (passed) return {};
  return std::unexpected(DsolveError::verification_failed(
      "residual did not reduce to zero: " + kernel::ExprDisplay::display(pool, t)));
}

// --- dispatch -----------------------------------------------------------------------------------

namespace {

struct HoldsFloat {
  using Result = std::uint8_t;
  using Error = std::monostate;
  std::uint8_t finish(ExprId, const kernel::ExprNode& n, std::span<const std::uint8_t> kids) const {
    if (n.kind() == kernel::NodeKind::Float) return 1;
    for (std::uint8_t k : kids)
      if (k) return 1;
    return 0;
  }
};

DsolveResult<std::vector<DsolveSolution>> dispatch_by_order(const DsolveProblem& p,
                                                            IntegrationConstants& c,
                                                            ExprPool& pool) {
  switch (p.derivs.size()) {
    case 0: return std::unexpected(DsolveError::unsupported("order 0 ODE"));
    case 1: return dsolve_first_order(p, c, pool);
    case 2: return constcoeff_second_order(p, c, pool);
    default: return constcoeff_higher_order(p, p.derivs.size(), c, pool);
  }
}

}  // namespace

bool holds_float(ExprId e, const ExprPool& pool) {
  HoldsFloat v;
  return *kernel::walk_post_order(pool, e, v) != 0;
}

DsolveResult<std::vector<DsolveSolution>> dsolve_dispatch(const DsolveProblem& p, ExprPool& pool) {
  IntegrationConstants c;
  kernel::collect_symbol_names(p.equation, c.used_names, pool);
  auto r = dispatch_by_order(p, c, pool);
  // A numeric fit that found no exact number leaves a float in the answer: to an equation
  // without floats that is an inexact answer, refused.
  if (r && !holds_float(p.equation, pool))
    for (const DsolveSolution& s : *r)
      if (holds_float(s.y_of_x, pool))
        return std::unexpected(DsolveError::unsupported(
            "no exact solution found (the method's numeric fit gave floating-point constants)"));
  return r;
}

}  // namespace corvenna::ode
