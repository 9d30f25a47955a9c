// corvenna/integrate: the integration driver, its routing and the elementary path up to the rule
// table.
#include "core/integrate/integrate.hpp"

#include <algorithm>
#include <array>
#include <span>
#include <string_view>
#include <utility>
#include <variant>

#include <fmt/format.h>
#include <gmpxx.h>

#include "core/base/cancel.hpp"
#include "core/base/fatal.hpp"
#include "core/calculus/diff.hpp"
#include "core/integrate/algebraic/mod.hpp"
#include "core/integrate/detail/names.hpp"
#include "core/integrate/fallback.hpp"
#include "core/integrate/risch/log_case.hpp"
#include "core/integrate/risch/tower.hpp"
#include "core/integrate/risch/tower_integrate.hpp"
#include "core/integrate/rules.hpp"
#include "core/integrate/strategy/search.hpp"
#include "core/kernel/display.hpp"
#include "core/kernel/subs.hpp"
#include "core/kernel/walk.hpp"
#include "core/field/qpoly.hpp"
#include "core/poly/conversion_cache.hpp"
#include "core/poly/qpoly_expr.hpp"
#include "core/simplify/rulesets.hpp"

namespace corvenna::integrate {

namespace {

bool is_literal_zero(ExprId e, const ExprPool& pool) {
  const ExprNode& n = pool.node(e);
  if (const kernel::Integer* i = n.as<kernel::Integer>()) return i->value == 0;
  if (const kernel::Rational* r = n.as<kernel::Rational>()) return r->value == 0;
  return false;
}

// The one-argument Func node's argument when its name is `name`.
std::optional<ExprId> unary_arg(const ExprNode& n, std::string_view name) {
  const kernel::Func* f = n.as<kernel::Func>();
  if (f == nullptr || f->args.size() != 1 || f->name != name) return std::nullopt;
  return f->args[0];
}

// ---- walks -------------------------------------------------------------------------------------

// x itself, below anything but a product with a literal zero factor (0·x is the constant 0).
auto finds_var(ExprId x, const ExprPool& pool) {
  return [x, &pool](ExprId id, const ExprNode& n) -> std::optional<char> {
    if (id == x) return 1;
    if (!kernel::is_arith_kind(n.kind())) return 0;
    if (const kernel::Mul* m = n.as<kernel::Mul>();
        m != nullptr && std::any_of(m->args.begin(), m->args.end(),
                                    [&pool](ExprId a) { return is_literal_zero(a, pool); }))
      return 0;
    return std::nullopt;
  };
}

// Bit 0: free of x; bit 1: a polynomial in x.
struct PolyWalk {
  using Result = std::uint8_t;
  using Error = std::monostate;
  static constexpr Result kFree = 1, kPoly = 2;

  ExprId x;
  const ExprPool* pool;

  std::optional<Result> enter(ExprId id, const ExprNode& n) const {
    if (id == x) return kPoly;
    if (!kernel::is_arith_kind(n.kind())) return Result(kFree | kPoly);
    if (const kernel::Mul* m = n.as<kernel::Mul>();
        m != nullptr && std::any_of(m->args.begin(), m->args.end(),
                                    [this](ExprId a) { return is_literal_zero(a, *pool); }))
      return Result(kFree | kPoly);
    return std::nullopt;
  }
  Result finish(ExprId, const ExprNode& n, std::span<const Result> kids) const {
    const bool free = std::all_of(kids.begin(), kids.end(), [](Result k) { return k & kFree; });
    if (free) return Result(kFree | kPoly);
    bool poly = false;
    switch (n.kind()) {
      case NodeKind::Add:
      case NodeKind::Mul:
        poly = std::all_of(kids.begin(), kids.end(), [](Result k) { return k & kPoly; });
        break;
      case NodeKind::Pow: {
        const std::optional<std::int64_t> k = pool->as_i64(n.as<kernel::Pow>()->exp);
        poly = (kids[0] & kPoly) != 0 && k && *k >= 0;
        break;
      }
      case NodeKind::Func: case NodeKind::Symbol: case NodeKind::Integer: case NodeKind::Rational:
      case NodeKind::Float: case NodeKind::Piecewise: case NodeKind::Predicate:
      case NodeKind::Forall: case NodeKind::Exists: case NodeKind::BigO: case NodeKind::RootSum:
        break;  // no polynomial; enter settled all but Func
    }
    return poly ? kPoly : Result{0};
  }
};

// ---- the elementary path -----------------------------------------------------------------------

// The factors of a product with nested products taken apart, in order ((3·sin x)·x^-1 is one
// product of three factors).
kernel::IdVec flat_factors(const kernel::Mul& m, const ExprPool& pool) {
  kernel::IdVec out;
  std::vector<ExprId> work(m.args.rbegin(), m.args.rend());
  while (!work.empty()) {
    const ExprId a = work.back();
    work.pop_back();
    if (const kernel::Mul* inner = pool.node(a).as<kernel::Mul>())
      work.insert(work.end(), inner->args.rbegin(), inner->args.rend());
    else
      out.push_back(a);
  }
  return out;
}

// Products with a literal zero factor (0·x in an unsimplified 0·x + 1) are the constant 0.
ExprId zero_products_to_zero(ExprId f, ExprPool& pool) {
  kernel::SubsMap zeros;
  const ExprId zero = pool.integer_i32(0);
  (void)detail::search(f, pool, [&](ExprId id, const ExprNode& n) -> std::optional<char> {
    if (const kernel::Mul* m = n.as<kernel::Mul>();
        m != nullptr && std::any_of(m->args.begin(), m->args.end(),
                                    [&](ExprId a) { return is_literal_zero(a, pool); })) {
      zeros.emplace(id, zero);
      return 0;
    }
    if (!kernel::is_arith_kind(n.kind())) return 0;
    return std::nullopt;
  }, /*whole_powers=*/true);
  return zeros.empty() ? f : kernel::substitute(f, zeros, pool);
}

// k for an exponent k/2 with k odd (a Rational of denominator 2 whose numerator fits 64 bits).
std::optional<std::int64_t> half_integer_numerator(ExprId e, const ExprPool& pool) {
  const kernel::Rational* r = pool.node(e).as<kernel::Rational>();
  if (r == nullptr || r->value.get_den() != 2 || !r->value.get_num().fits_slong_p())
    return std::nullopt;
  return static_cast<std::int64_t>(r->value.get_num().get_si());
}

// The argument of exp(a) as a polynomial in x that is not constant.
std::optional<field::QPoly> exp_poly_arg(ExprId e, ExprId x, const ExprPool& pool) {
  const std::optional<ExprId> a = unary_arg(pool.node(e), "exp");
  if (!a) return std::nullopt;
  std::optional<field::QPoly> p = poly::qpoly_from_expr(*a, x, pool);
  if (!p || p->degree() < 1) return std::nullopt;
  return p;
}

// Whether a − a(0) is a rational multiple of b − b(0): exp(a) and exp(b) are then powers of one
// generator, up to constant factors.
bool same_generator(const field::QPoly& a, const field::QPoly& b) {
  if (a.degree() != b.degree()) return false;
  const mpq_class q = a.leading() / b.leading();
  for (std::int64_t i = 1; i < a.degree(); ++i)
    if (a.coeff(i) != q * b.coeff(i)) return false;
  return true;
}

// Whether two factors of a product are exponentials of one generator (exp(10x²)·exp(3x² + 2)).
bool has_mergeable_exps(std::span<const ExprId> factors, ExprId x, const ExprPool& pool) {
  std::vector<field::QPoly> seen;
  for (ExprId a : factors) {
    std::optional<field::QPoly> p = exp_poly_arg(a, x, pool);
    if (!p) continue;
    for (const field::QPoly& q : seen)
      if (same_generator(*p, q)) return true;
    seen.push_back(std::move(*p));
  }
  return false;
}

// One spelling for the integrand, so that the routes see the same shape however it was written:
// nested sums and products flattened, their rational numbers folded into one (dropped when it is
// 0 in a sum or 1 in a product), b^1 = b, (b^m)^n = b^(m·n) and exp(a)^n = exp(n·a) for integers
// m, n, b^(k/2) = sqrt(b)^k for odd k (the square-root routes reach further on sqrt(b), and
// both spellings must reach the same integrals), and in a product exp(a)·exp(b) = exp(a + b)
// for polynomial arguments of one generator
// (the tower reads each exponential as a generator of its own). Every step is an identity; a node
// that nothing changes keeps its id.
//
// A chain of sums in sums (a + b + c + ... built one term at a time) is gathered once, at its top:
// flattening each link on the way up would intern a sum of every length, time and memory
// quadratic in the chain's length. Likewise for products.
struct Respell {
  using Result = ExprId;
  using Error = std::monostate;
  // What a node tells its children: whether it is a sum or a product (kSum, kProduct, or 0), and
  // whether it is a link below the top of a chain of its kind (kLink).
  using Context = std::uint8_t;
  static constexpr Context kSum = 1, kProduct = 2, kKinds = 3, kLink = 4;
  ExprPool* pool;
  ExprId x;
  // The respelling of every node finished as no link, for the tops of the chains to read.
  absl::flat_hash_map<ExprId, ExprId>* done;

  static std::optional<mpq_class> number(ExprId e, const ExprPool& pool) {
    const ExprNode& n = pool.node(e);
    if (const kernel::Integer* i = n.as<kernel::Integer>()) return mpq_class(i->value);
    if (const kernel::Rational* r = n.as<kernel::Rational>()) return r->value;
    return std::nullopt;
  }

  std::optional<Result> enter(ExprId id, const ExprNode& n, Context& ctx) const {
    cancel::tick();
    if (!kernel::is_arith_kind(n.kind())) return id;
    const Context kind = n.kind() == NodeKind::Add   ? kSum
                         : n.kind() == NodeKind::Mul ? kProduct
                                                     : Context{0};
    const bool link = kind != 0 && (ctx & kKinds) == kind;
    ctx = static_cast<Context>(kind | (link ? kLink : 0));
    return std::nullopt;
  }

  // The respelled terms of the sum (or factors of the product) n at the top of its chain: the
  // leaves of the chain in order, each as its walk finished it.
  kernel::IdVec chain_leaves(const ExprNode& n) const {
    kernel::IdVec leaves;
    const kernel::IdVec& top =
        n.kind() == NodeKind::Add ? n.as<kernel::Add>()->args : n.as<kernel::Mul>()->args;
    std::vector<ExprId> work(top.rbegin(), top.rend());
    while (!work.empty()) {
      const ExprId a = work.back();
      work.pop_back();
      const ExprNode& an = pool->node(a);
      if (an.kind() == n.kind()) {
        const kernel::IdVec& args =
            an.kind() == NodeKind::Add ? an.as<kernel::Add>()->args : an.as<kernel::Mul>()->args;
        work.insert(work.end(), args.rbegin(), args.rend());
        continue;
      }
      const auto it = done->find(a);
      leaves.push_back(it == done->end() ? a : it->second);  // a leaf that enter returned as is
    }
    return leaves;
  }

  // The flattened, folded arguments of a sum (is_sum) or a product. The kids are respelled
  // already, so a nested node of the same kind is flat and holds at most one number.
  ExprId collect(bool is_sum, std::span<const Result> kids) const {
    kernel::IdVec args;
    kernel::IdVec numbers;
    const NodeKind kind = is_sum ? NodeKind::Add : NodeKind::Mul;
    const auto take = [&](ExprId a) {
      const NodeKind k = pool->kind(a);
      if (k == NodeKind::Integer || k == NodeKind::Rational)
        numbers.push_back(a);
      else
        args.push_back(a);
    };
    for (ExprId a : kids) {
      const ExprNode& an = pool->node(a);
      if (an.kind() != kind) {
        take(a);
        continue;
      }
      for (ExprId b : is_sum ? an.as<kernel::Add>()->args : an.as<kernel::Mul>()->args) take(b);
    }
    if (!numbers.empty()) {
      ExprId number = numbers[0];
      if (numbers.size() > 1) {
        mpq_class folded = is_sum ? 0 : 1;
        for (ExprId a : numbers) {
          if (is_sum)
            folded += *Respell::number(a, *pool);
          else
            folded *= *Respell::number(a, *pool);
        }
        number = poly::rational_to_expr(folded, *pool);
      }
      const ExprNode& nn = pool->node(number);
      const bool zero = nn.kind() == NodeKind::Integer ? sgn(nn.as<kernel::Integer>()->value) == 0
                                                        : sgn(nn.as<kernel::Rational>()->value) == 0;
      if (zero && !is_sum) return pool->integer_i32(0);
      // A lone factor 1 stays beside two or more factors, so that a product keeps the shape the
      // routes are fastest on; 1·g is g (u-substitution does not find u = 1·x in sin(1·x)).
      const bool one = !is_sum && (numbers.size() > 1 || args.size() == 1) &&
                       nn.kind() == NodeKind::Integer && nn.as<kernel::Integer>()->value == 1;
      if (!zero && !one) args.insert(args.begin(), number);
    }
    if (!is_sum && has_mergeable_exps(args, x, *pool)) args = merge_exps(std::move(args));
    if (args.empty()) return pool->integer_i32(is_sum ? 0 : 1);
    if (args.size() == 1) return args[0];
    return is_sum ? pool->add(std::move(args)) : pool->mul(std::move(args));
  }

  // The factors with the exponentials of one generator multiplied into one, at the place of the
  // first; an exponent that sums to a constant c leaves exp(c) (1 for c = 0).
  kernel::IdVec merge_exps(kernel::IdVec factors) const {
    struct Group {
      std::size_t at;
      field::QPoly sum;
      bool merged;
    };
    std::vector<Group> groups;
    kernel::IdVec out;
    for (ExprId a : factors) {
      std::optional<field::QPoly> p = exp_poly_arg(a, x, *pool);
      const auto g = !p ? groups.end()
                        : std::find_if(groups.begin(), groups.end(), [&](const Group& gr) {
                            return gr.sum.degree() >= 1 && same_generator(*p, gr.sum);
                          });
      if (p && g != groups.end()) {
        g->sum = field::qpoly_add(g->sum, *p);
        g->merged = true;
        continue;
      }
      if (p) groups.push_back(Group{out.size(), std::move(*p), false});
      out.push_back(a);
    }
    for (const Group& gr : groups)
      if (gr.merged)
        out[gr.at] = gr.sum.degree() < 0 ? pool->integer_i32(1)
                                         : pool->func("exp", {poly::qpoly_to_expr(gr.sum, x, *pool)});
    return out;
  }

  Result finish(ExprId id, const ExprNode& n, std::span<const Result> kids, Context ctx) const {
    if ((ctx & kLink) != 0) return id;  // the top of its chain reads its leaves
    const ExprId r = respelled(id, n, kids);
    done->insert_or_assign(id, r);
    return r;
  }

  ExprId respelled(ExprId id, const ExprNode& n, std::span<const Result> kids) const {
    switch (n.kind()) {
      case NodeKind::Add: return collect(true, chain_leaves(n));
      case NodeKind::Mul: return collect(false, chain_leaves(n));
      case NodeKind::Pow: {
        const ExprId base = kids[0], exp = kids[1];
        if (const std::optional<mpq_class> k = number(exp, *pool); k && *k == 1) return base;
        if (const std::optional<std::int64_t> k = half_integer_numerator(exp, *pool)) {
          const ExprId root = pool->func("sqrt", {base});
          return *k == 1 ? root : pool->pow(root, pool->integer_i64(*k));
        }
        if (pool->kind(exp) != NodeKind::Integer) return pool->pow(base, exp);
        if (const kernel::Pow* inner = pool->node(base).as<kernel::Pow>();
            inner != nullptr && pool->kind(inner->exp) == NodeKind::Integer) {
          const kernel::Integer* m = pool->node(inner->exp).as<kernel::Integer>();
          const kernel::Integer* k = pool->node(exp).as<kernel::Integer>();
          return pool->pow(inner->base, pool->integer(m->value * k->value));
        }
        if (const std::optional<ExprId> a = unary_arg(pool->node(base), "exp"))
          return pool->func("exp", {collect(false, std::array<ExprId, 2>{exp, *a})});
        return pool->pow(base, exp);
      }
      case NodeKind::Func:
        return pool->func(n.as<kernel::Func>()->name, kernel::IdVec(kids.begin(), kids.end()));
      case NodeKind::Symbol: case NodeKind::Integer: case NodeKind::Rational: case NodeKind::Float:
      case NodeKind::Piecewise: case NodeKind::Predicate: case NodeKind::Forall:
      case NodeKind::Exists: case NodeKind::BigO: case NodeKind::RootSum: break;  // leaves (enter)
    }
    return id;
  }
};

// Whether Respell or zero_products_to_zero would change anything below f: most integrands are
// spelled one way already, and this test costs no node.
bool has_other_spelling(ExprId f, ExprId x, const ExprPool& pool) {
  return detail::search(f, pool, [&](ExprId, const ExprNode& n) -> std::optional<char> {
    if (!kernel::is_arith_kind(n.kind())) return 0;
    const bool is_sum = n.kind() == NodeKind::Add;
    if (is_sum || n.kind() == NodeKind::Mul) {
      const kernel::IdVec& args = is_sum ? n.as<kernel::Add>()->args : n.as<kernel::Mul>()->args;
      if (args.size() < 2) return 1;
      std::size_t numbers = 0;
      if (!is_sum && args.size() == 2 && (pool.is_one(args[0]) || pool.is_one(args[1]))) return 1;
      for (ExprId a : args) {
        const ExprNode& an = pool.node(a);
        if (an.kind() == n.kind()) return 1;
        // A zero folds away in a sum and zeroes a product; two numbers fold into one.
        if (const kernel::Integer* i = an.as<kernel::Integer>()) {
          if (++numbers > 1 || sgn(i->value) == 0) return 1;
        } else if (an.kind() == NodeKind::Rational) {
          if (++numbers > 1 || sgn(an.as<kernel::Rational>()->value) == 0) return 1;
        }
      }
      if (!is_sum && has_mergeable_exps(args, x, pool)) return 1;
      return std::nullopt;
    }
    if (const kernel::Pow* p = n.as<kernel::Pow>()) {
      if (const kernel::Integer* k = pool.node(p->exp).as<kernel::Integer>(); k && k->value == 1)
        return 1;
      if (half_integer_numerator(p->exp, pool)) return 1;
      if (pool.kind(p->exp) == NodeKind::Integer) {
        if (const kernel::Pow* inner = pool.node(p->base).as<kernel::Pow>();
            inner != nullptr && pool.kind(inner->exp) == NodeKind::Integer)
          return 1;
        if (unary_arg(pool.node(p->base), "exp")) return 1;
      }
      return std::nullopt;
    }
    return std::nullopt;
  }, /*whole_powers=*/true);
}

ExprId respell(ExprId f, ExprId x, ExprPool& pool) {
  absl::flat_hash_map<ExprId, ExprId> done;
  Respell walk{&pool, x, &done};
  return *kernel::walk_post_order(pool, f, walk);
}

// (a·b)^k → a^k·b^k for an integer k, at every level: the tower reader takes a generator in a
// denominator only as a factor of its own, so 1/(x·log x) reads as x⁻¹·log(x)⁻¹.
ExprId distribute_integer_powers(ExprId f, ExprPool& pool) {
  kernel::SubsMap spread;
  (void)detail::search(f, pool, [&](ExprId id, const ExprNode& n) -> std::optional<char> {
    const kernel::Pow* p = n.as<kernel::Pow>();
    if (p == nullptr)
      return kernel::is_arith_kind(n.kind()) ? std::nullopt : std::optional<char>(0);
    const kernel::Mul* m = pool.node(p->base).as<kernel::Mul>();
    if (m == nullptr || pool.kind(p->exp) != NodeKind::Integer) return std::nullopt;
    kernel::IdVec factors;
    factors.reserve(m->args.size());
    for (ExprId a : m->args)
      factors.push_back(pool.pow(distribute_integer_powers(a, pool), p->exp));
    spread.emplace(id, pool.mul(std::move(factors)));
    return 0;
  }, /*whole_powers=*/true);
  return spread.empty() ? f : kernel::substitute(f, spread, pool);
}

// Another spelling of f for a second try after a refusal, the same function written the way
// the routes read most: a power (a·b)^k of a product is a^k·b^k; exp(p + r) is exp(p)·exp(r) for
// the part p of its argument that is a polynomial in x (exp(x + eˣ) = eˣ·e^(eˣ)); in a product,
// the exponentials of polynomials are one (eˣ·e^(x²) = e^(x² + x)) and a sum among the factors
// is multiplied out while that gives at most kMaxSpreadTerms terms (eˣ·(log x + 1/x), and
// (x + e³)·x⁻², whose constant then stands in a term of its own); a sum under a negative power
// gives up a factor common to its terms ((2x·log u + log u)⁻¹ = log(u)⁻¹·(2x + 1)⁻¹).
constexpr std::size_t kMaxSpreadTerms = 32;

struct Spread {
  using Result = ExprId;
  using Error = std::monostate;
  ExprPool* pool;
  ExprId x;

  std::optional<Result> enter(ExprId id, const ExprNode& n) const {
    cancel::tick();
    if (!kernel::is_arith_kind(n.kind()) || kernel::child_count(n) == 0) return id;
    return std::nullopt;
  }

  // The terms of e: its arguments when it is a sum, else e alone.
  static std::span<const ExprId> terms_of(const ExprId& e, const ExprPool& pool) {
    if (const kernel::Add* a = pool.node(e).as<kernel::Add>()) return a->args;
    return std::span<const ExprId>(&e, 1);
  }

  static std::span<const ExprId> factors_of(const ExprId& e, const ExprPool& pool) {
    if (const kernel::Mul* m = pool.node(e).as<kernel::Mul>()) return m->args;
    return std::span<const ExprId>(&e, 1);
  }

  // A factor of every term that depends on x: a sum in a denominator with one (2x·log u + log u)
  // is that factor times a smaller sum, which the routes read as two factors.
  std::optional<ExprId> common_factor(std::span<const ExprId> sum_terms) const {
    for (ExprId g : factors_of(sum_terms[0], *pool)) {
      if (integrand_is_free_of(g, x, *pool)) continue;
      const bool everywhere = std::all_of(sum_terms.begin() + 1, sum_terms.end(), [&](ExprId t) {
        const std::span<const ExprId> fs = factors_of(t, *pool);
        return std::find(fs.begin(), fs.end(), g) != fs.end();
      });
      if (everywhere) return g;
    }
    return std::nullopt;
  }

  // The term t with one factor g taken out.
  ExprId without_factor(ExprId t, ExprId g) const {
    if (t == g) return pool->integer_i32(1);
    const std::span<const ExprId> fs = factors_of(t, *pool);
    kernel::IdVec rest;
    bool taken = false;
    for (ExprId f : fs) {
      if (!taken && f == g) {
        taken = true;
        continue;
      }
      rest.push_back(f);
    }
    return rest.size() == 1 ? rest[0] : pool->mul(std::move(rest));
  }

  ExprId product(kernel::IdVec factors) const {
    // Flattened, with the exponentials of polynomial arguments multiplied into one.
    kernel::IdVec flat;
    std::optional<field::QPoly> exp_sum;
    std::vector<ExprId> work(factors.rbegin(), factors.rend());
    while (!work.empty()) {
      const ExprId a = work.back();
      work.pop_back();
      if (const kernel::Mul* m = pool->node(a).as<kernel::Mul>()) {
        work.insert(work.end(), m->args.rbegin(), m->args.rend());
        continue;
      }
      if (std::optional<ExprId> arg = unary_arg(pool->node(a), "exp")) {
        if (std::optional<field::QPoly> q = poly::qpoly_from_expr(*arg, x, *pool);
            q && q->degree() >= 1) {
          exp_sum = exp_sum ? field::qpoly_add(*exp_sum, *q) : std::move(*q);
          continue;
        }
      }
      flat.push_back(a);
    }
    if (exp_sum) {
      if (exp_sum->degree() >= 1 || sgn(exp_sum->coeff(0)) != 0)
        flat.push_back(pool->func("exp", {poly::qpoly_to_expr(*exp_sum, x, *pool)}));
    }
    // Multiplied out over the sums among the factors, while the terms stay few.
    std::size_t count = 1;
    for (ExprId a : flat) count *= terms_of(a, *pool).size();
    const bool spread = count > 1 && count <= kMaxSpreadTerms && flat.size() >= 2;
    if (!spread) {
      if (flat.empty()) return pool->integer_i32(1);
      return flat.size() == 1 ? flat[0] : pool->mul(std::move(flat));
    }
    // std::vector: GCC 12 misreads InlinedVectors copied in this loop as uninitialised.
    std::vector<std::vector<ExprId>> partial{{}};
    for (ExprId a : flat) {
      std::vector<std::vector<ExprId>> next;
      for (const std::vector<ExprId>& pre : partial)
        for (ExprId t : terms_of(a, *pool)) {
          next.push_back(pre);
          next.back().push_back(t);
        }
      partial = std::move(next);
    }
    kernel::IdVec sum;
    for (const std::vector<ExprId>& q : partial)
      sum.push_back(product(kernel::IdVec(q.begin(), q.end())));
    return pool->add(std::move(sum));
  }

  Result finish(ExprId id, const ExprNode& n, std::span<const Result> kids) const {
    switch (n.kind()) {
      case NodeKind::Add: {
        kernel::IdVec terms;
        for (ExprId k : kids)
          for (ExprId t : terms_of(k, *pool)) terms.push_back(t);
        return terms.size() == 1 ? terms[0] : pool->add(std::move(terms));
      }
      case NodeKind::Mul: return product(kernel::IdVec(kids.begin(), kids.end()));
      case NodeKind::Pow: {
        if (pool->kind(kids[1]) != NodeKind::Integer) return pool->pow(kids[0], kids[1]);
        if (const kernel::Add* sum = pool->node(kids[0]).as<kernel::Add>();
            sum != nullptr && sgn(pool->node(kids[1]).as<kernel::Integer>()->value) < 0) {
          if (std::optional<ExprId> g = common_factor(sum->args)) {
            kernel::IdVec rest;
            for (ExprId t : sum->args) rest.push_back(without_factor(t, *g));
            const ExprId smaller = pool->add(std::move(rest));
            return product({pool->pow(*g, kids[1]), pool->pow(smaller, kids[1])});
          }
        }
        const kernel::Mul* m = pool->node(kids[0]).as<kernel::Mul>();
        if (m == nullptr) return pool->pow(kids[0], kids[1]);
        kernel::IdVec factors;
        for (ExprId a : m->args) factors.push_back(pool->pow(a, kids[1]));
        return product(std::move(factors));
      }
      case NodeKind::Func: {
        const kernel::Func& f = *n.as<kernel::Func>();
        const kernel::Add* sum =
            f.name == "exp" && kids.size() == 1 ? pool->node(kids[0]).as<kernel::Add>() : nullptr;
        if (sum == nullptr) return pool->func(f.name, kernel::IdVec(kids.begin(), kids.end()));
        kernel::IdVec polynomial, others;
        for (ExprId t : sum->args)
          (is_polynomial_in(t, x, *pool) ? polynomial : others).push_back(t);
        if (others.empty() || (polynomial.empty() && others.size() == 1))
          return pool->func(f.name, {kids[0]});
        kernel::IdVec factors;
        if (!polynomial.empty())
          factors.push_back(pool->func(
              "exp", {polynomial.size() == 1 ? polynomial[0] : pool->add(std::move(polynomial))}));
        for (ExprId t : others) factors.push_back(pool->func("exp", {t}));
        return product(std::move(factors));
      }
      case NodeKind::Symbol: case NodeKind::Integer: case NodeKind::Rational: case NodeKind::Float:
      case NodeKind::Piecewise: case NodeKind::Predicate: case NodeKind::Forall:
      case NodeKind::Exists: case NodeKind::BigO: case NodeKind::RootSum: break;  // leaves (enter)
    }
    return id;
  }
};

ExprId spread_spelling(ExprId f, ExprId x, ExprPool& pool) {
  Spread walk{&pool, x};
  return *kernel::walk_post_order(pool, f, walk);
}

// ∫ c·log(u)^n with c = λ·u′/u for a constant λ: λ·log(log(u)) or λ·log(u)^(n+1)/(n+1). The
// factors of c free of x ride along; the rest must be rational in x.
std::optional<kernel::DerivedResult> log_derivative_rule(ExprId f, ExprId x, ExprPool& pool) {
  const std::vector<risch::TowerGenerator> gens = risch::tower_generators(f, x, pool);
  if (gens.size() != 1 || gens[0].kind != risch::GeneratorKind::Log) return std::nullopt;
  const ExprId L = gens[0].node;
  const ExprId u = gens[0].arg;

  mpz_class n = 0;
  kernel::IdVec free_factors, rest;
  const ExprNode& fn = pool.node(f);
  if (f == L) {
    n = 1;
  } else if (const kernel::Mul* m = fn.as<kernel::Mul>()) {
    FreeOfMemo memo;
    for (ExprId a : flat_factors(*m, pool)) {
      if (a == L) {
        n += 1;
        continue;
      }
      if (const kernel::Pow* p = pool.node(a).as<kernel::Pow>(); p != nullptr && p->base == L) {
        if (pool.kind(p->exp) == NodeKind::Integer) {
          const std::optional<std::int64_t> k = pool.as_i64(p->exp);
          if (!k) return std::nullopt;
          n += mpz_class(static_cast<long>(*k));
          continue;
        }
      }
      if (integrand_is_free_of(a, x, pool, memo))
        free_factors.push_back(a);
      else
        rest.push_back(a);
    }
    if (n == 0) return std::nullopt;
  } else if (const kernel::Pow* p = fn.as<kernel::Pow>(); p != nullptr && p->base == L) {
    const std::optional<std::int64_t> k = pool.as_i64(p->exp);
    if (!k || *k == 0) return std::nullopt;
    n = static_cast<long>(*k);
  } else {
    return std::nullopt;
  }
  const ExprId c = rest.empty()       ? pool.integer_i32(1)
                   : rest.size() == 1 ? rest[0]
                                      : pool.mul(std::move(rest));

  const auto A = poly::ratfn_from_expr(c, x, pool);
  if (!A) return std::nullopt;
  const std::optional<ExprId> du = calculus::diff_value(pool, u, x);
  if (!du) return std::nullopt;
  const auto D = poly::ratfn_from_expr(*du, x, pool);
  const auto U = poly::ratfn_from_expr(u, x, pool);
  if (!D || !U) return std::nullopt;
  // c = λ·u′/u: A.num·D.den·U.num = λ·D.num·U.den·A.den with λ a non-zero rational.
  const field::QPoly lhs = field::qpoly_mul(field::qpoly_mul(A->num, D->den), U->num);
  const field::QPoly rhs = field::qpoly_mul(field::qpoly_mul(D->num, U->den), A->den);
  if (lhs.empty() || rhs.empty()) return std::nullopt;
  const mpq_class lambda = lhs.leading() / rhs.leading();
  if (lhs != field::qpoly_scale(rhs, lambda)) return std::nullopt;

  ExprId F;
  if (n == -1) {
    F = pool.func("log", {L});
  } else {
    const mpz_class m = n + 1;
    mpq_class coeff(mpz_class(1), m);
    coeff.canonicalize();
    F = pool.mul({poly::rational_to_expr(coeff, pool),
                  pool.pow(L, pool.integer(m))});
  }
  if (lambda != 1) F = pool.mul({poly::rational_to_expr(lambda, pool), F});
  if (!free_factors.empty()) {
    free_factors.push_back(F);
    F = pool.mul(std::move(free_factors));
  }
  kernel::DerivedResult s = simplify::simplify(F, pool);
  std::vector<RewriteStep> steps;
  steps.reserve(s.steps.size() + 1);
  steps.push_back(RewriteStep{"log_derivative_rule", f, s.value, {}});
  for (RewriteStep& st : s.steps) steps.push_back(std::move(st));
  return kernel::DerivedResult{s.value, std::move(steps)};
}

// Non-elementarity of a product of one exp/sin/cos/sinh/cosh of a linear argument with negative
// powers of polynomials, or of a product holding 1/log(linear).
std::optional<std::string> special_function_check(ExprId f, ExprId x, ExprPool& pool) {
  const kernel::Mul* m = pool.node(f).as<kernel::Mul>();
  if (m == nullptr) return std::nullopt;
  std::optional<std::string> special, li;
  bool poly_denominator = false;
  FreeOfMemo memo;
  for (ExprId a : flat_factors(*m, pool)) {
    if (integrand_is_free_of(a, x, pool, memo)) continue;
    const ExprNode& n = pool.node(a);
    if (const kernel::Func* fn = n.as<kernel::Func>();
        fn != nullptr && fn->args.size() == 1 &&
        (fn->name == "exp" || fn->name == "sin" || fn->name == "cos" || fn->name == "sinh" ||
         fn->name == "cosh") &&
        linear_form_in(fn->args[0], x, pool)) {
      if (special) return std::nullopt;
      special = kernel::to_plain(a, pool);
      continue;
    }
    if (const kernel::Pow* p = n.as<kernel::Pow>()) {
      const std::optional<std::int64_t> k = pool.as_i64(p->exp);
      if (k && *k < 0) {
        if (std::optional<std::string> msg = logarithmic_integral_check(a, x, pool)) {
          if (li) return std::nullopt;
          li = std::move(msg);
          continue;
        }
        if (is_polynomial_in(p->base, x, pool)) {
          poly_denominator = true;
          continue;
        }
      }
    }
    return std::nullopt;
  }
  // 1/log(ax + b) times anything that depends on x is not the logarithmic integral itself.
  if (li) return special || poly_denominator ? std::nullopt : li;
  if (special && poly_denominator)
    return fmt::format(
        "{} divided by a polynomial gives a special-function integral (Ei/Si/Ci/Shi/Chi), which "
        "is not elementary (Liouville's theorem)",
        *special);
  return std::nullopt;
}

// Whether the tower integrator owns an integrand of this shape (needs_tower_integration).
bool tower_owns(const risch::IntegrandShape& s) {
  return s.exp_candidate || s.log_candidate || s.one_radical();
}

std::expected<kernel::DerivedResult, IntegrationError> route(ExprId f, ExprId x, ExprPool& pool) {
  const risch::IntegrandShape shape = risch::classify_integrand(f, x, pool);
  const bool tower = tower_owns(shape);
  if (shape.any_radical || shape.cbrt_radical)
    return tower ? risch::tower_integrate(f, x, pool) : algebraic::integrate_algebraic(f, x, pool);
  if (tower) {
    std::expected<kernel::DerivedResult, IntegrationError> r = risch::tower_integrate(f, x, pool);
    if (r || r.error().kind != IntegrationError::Kind::NotImplemented) return r;
    // The logarithmic case takes polynomials in its logarithm; λ·u′/(u·log(u)^k) is not one.
    if (std::optional<kernel::DerivedResult> by_rule = log_derivative_rule(f, x, pool))
      return std::move(*by_rule);
    // The towers cover Laurent polynomials in an exponential; a rational function of one, such
    // as exp(x)/(exp(x) + 1), may still fall to a checked substitution.
    if (auto by_substitution = integrate_with_substitution(f, x, pool, 0)) return by_substitution;
    return r;
  }
  // A polynomial in one atan(u) over Q(x) (d/dx(R·atan u) = R′·atan u + R·u′/(1 + u²)): the
  // primitive case; only an answer is taken from it.
  if (const std::optional<ExprId> t = risch::single_atan_generator(f, x, pool)) {
    std::vector<RewriteStep> steps;
    if (std::expected<ExprId, IntegrationError> r =
            risch::integrate_atan_primitive(f, *t, x, pool, steps)) {
      steps.push_back(RewriteStep{"risch_atan_primitive", f, *r, {}});
      return kernel::DerivedResult{*r, std::move(steps)};
    }
  }
  if (std::optional<kernel::DerivedResult> r = log_derivative_rule(f, x, pool))
    return std::move(*r);
  if (std::optional<std::string> msg = logarithmic_integral_check(f, x, pool))
    return std::unexpected(IntegrationError::non_elementary(std::move(*msg)));
  if (std::optional<std::string> msg = special_function_check(f, x, pool))
    return std::unexpected(IntegrationError::non_elementary(std::move(*msg)));
  return integrate_with_substitution(f, x, pool, 0);
}

// The derivation starts from the integrand as given; its respelling f is the same expression.
void start_from_integrand(std::vector<RewriteStep>& steps, ExprId f, ExprId integrand) {
  if (f == integrand) return;
  for (RewriteStep& st : steps)
    if (st.before == f) st.before = integrand;
}

}  // namespace

// Strategies integrate smaller integrands through the driver; a cycle among them must end.
std::uint32_t& integrate_nesting() {
  thread_local std::uint32_t depth = 0;
  return depth;
}

// ---- the driver --------------------------------------------------------------------------------

namespace {

// Whether this thread integrates a respelling already: its own refusals stand.
bool& in_respelling() {
  thread_local bool respelling = false;
  return respelling;
}

std::expected<kernel::DerivedResult, IntegrationError> integrate_as_spelled(ExprId integrand,
                                                                            ExprId var,
                                                                            ExprPool& pool);

}  // namespace

std::expected<kernel::DerivedResult, IntegrationError> integrate(ExprId integrand, ExprId var,
                                                                 ExprPool& pool) {
  std::expected<kernel::DerivedResult, IntegrationError> r =
      integrate_as_spelled(integrand, var, pool);
  if (r || r.error().kind != IntegrationError::Kind::NotImplemented || in_respelling()) return r;
  // A refusal may be the spelling's: the same integrand spread out gets one more try, and the
  // first refusal stands if that fails too.
  const ExprId g = spread_spelling(integrand, var, pool);
  if (g == integrand) return r;
  bool& respelling = in_respelling();
  respelling = true;
  struct Reset {
    bool& flag;
    ~Reset() { flag = false; }
  } reset{respelling};
  std::expected<kernel::DerivedResult, IntegrationError> again = integrate(g, var, pool);
  if (!again) return r;
  start_from_integrand(again->steps, g, integrand);
  return again;
}

namespace {

std::expected<kernel::DerivedResult, IntegrationError> integrate_as_spelled(ExprId integrand,
                                                                            ExprId var,
                                                                            ExprPool& pool) {
  cancel::check();
  const poly::ConversionCacheScope conversions(pool);  // the strategies convert f once
  std::uint32_t& depth = integrate_nesting();
  if (depth >= kMaxIntegrateNesting)
    return std::unexpected(IntegrationError::not_implemented(fmt::format(
        "nested integration deeper than {} levels at {}", kMaxIntegrateNesting,
        kernel::to_plain(integrand, pool))));
  ++depth;
  struct Leave {
    std::uint32_t& d;
    ~Leave() { --d; }
  } leave{depth};
  // One search decides both: a product with a literal zero factor has another spelling too.
  const ExprId f = has_other_spelling(integrand, var, pool)
                       ? respell(zero_products_to_zero(integrand, pool), var, pool)
                       : integrand;
  std::expected<kernel::DerivedResult, IntegrationError> routed = route(f, var, pool);
  if (routed) start_from_integrand(routed->steps, f, integrand);
  if (routed || routed.error().kind != IntegrationError::Kind::NotImplemented) return routed;
  // A factor free of x stands in the way of routes that read the rest alone ((2x + 3)·e⁵/x is a
  // rational function once e⁵ is out): c·∫g. A proof for g holds for c·g; a refusal of g leaves
  // the first refusal standing.
  if (const kernel::Mul* m = pool.node(f).as<kernel::Mul>()) {
    kernel::IdVec consts, deps;
    FreeOfMemo memo;
    for (ExprId a : flat_factors(*m, pool))
      (integrand_is_free_of(a, var, pool, memo) ? consts : deps).push_back(a);
    if (!consts.empty() && !deps.empty()) {
      const ExprId g = deps.size() == 1 ? deps[0] : pool.mul(std::move(deps));
      std::expected<kernel::DerivedResult, IntegrationError> r = integrate(g, var, pool);
      if (!r && r.error().kind == IntegrationError::Kind::NonElementary) return r;
      if (r) {
        consts.push_back(r->value);
        kernel::DerivedResult s = simplify::simplify(pool.mul(std::move(consts)), pool);
        std::vector<RewriteStep> steps = std::move(r->steps);
        for (RewriteStep& st : s.steps) steps.push_back(std::move(st));
        steps.push_back(RewriteStep{"constant_multiple_rule", integrand, s.value, {}});
        return kernel::DerivedResult{s.value, std::move(steps)};
      }
    }
  }
  // A refusal may come from the shape alone; the same integrand with its integer powers spread
  // over products gets one more try, and keeps the first refusal if that fails too.
  const ExprId spread = distribute_integer_powers(f, pool);
  if (spread != f) {
    std::expected<kernel::DerivedResult, IntegrationError> again = route(spread, var, pool);
    if (again) {
      start_from_integrand(again->steps, f, integrand);
      return again;
    }
  }
  // A sum whose terms each integrate by some route (log(x) + x/(x + 1): the log case and
  // rational integration) though no single route takes the whole. One term without an
  // elementary integral beside terms that all have one makes the sum non-elementary; any other
  // failure decides nothing about the sum. The refusal then names a term that failed: the whole's
  // first refusal may name one that integrates alone.
  if (const kernel::Add* sum = pool.node(f).as<kernel::Add>()) {
    const kernel::IdVec terms = sum->args;
    kernel::IdVec values;
    std::vector<RewriteStep> steps;
    std::optional<IntegrationError> non_elementary;
    std::optional<ExprId> non_elementary_term;
    for (ExprId t : terms) {
      std::expected<kernel::DerivedResult, IntegrationError> r = integrate(t, var, pool);
      if (!r) {
        if (r.error().kind != IntegrationError::Kind::NonElementary) return r;
        if (non_elementary)
          return std::unexpected(IntegrationError::not_implemented(fmt::format(
              "neither {} nor {} has an elementary integral, and their sum is not decided",
              kernel::to_plain(*non_elementary_term, pool), kernel::to_plain(t, pool))));
        non_elementary = std::move(r.error());
        non_elementary_term = t;
        continue;
      }
      values.push_back(r->value);
      for (RewriteStep& st : r->steps) steps.push_back(std::move(st));
    }
    if (non_elementary) return std::unexpected(std::move(*non_elementary));
    kernel::DerivedResult s = simplify::simplify(pool.add(std::move(values)), pool);
    for (RewriteStep& st : s.steps) steps.push_back(std::move(st));
    steps.push_back(RewriteStep{"sum_rule", integrand, s.value, {}});
    return kernel::DerivedResult{s.value, std::move(steps)};
  }
  return routed;
}

}  // namespace

// ---- routing tests -----------------------------------------------------------------------------

bool needs_tower_integration(ExprId f, ExprId x, const ExprPool& pool) {
  return tower_owns(risch::classify_integrand(f, x, pool));
}

std::optional<TowerRadical> single_radical_over_tower(ExprId expr, ExprId x,
                                                      const ExprPool& pool) {
  const risch::IntegrandShape s = risch::classify_integrand(expr, x, pool);
  if (!s.one_radical()) return std::nullopt;
  return TowerRadical{s.radical_n, s.radicand};
}

std::optional<std::string> logarithmic_integral_check(ExprId f, ExprId x, ExprPool& pool) {
  const kernel::Pow* p = pool.node(f).as<kernel::Pow>();
  if (p == nullptr) return std::nullopt;
  const std::optional<std::int64_t> k = pool.as_i64(p->exp);
  if (!k || *k >= 0) return std::nullopt;
  const std::optional<ExprId> a = unary_arg(pool.node(p->base), "log");
  if (!a || !linear_form_in(*a, x, pool)) return std::nullopt;
  return fmt::format("1/{} is the logarithmic integral li, which is not elementary "
                     "(Liouville's theorem)",
                     kernel::to_plain(p->base, pool));
}

// What the strategies below the driver call back into (core/integrate/strategy/strategy.hpp).
const Driver& default_driver() {
  static constexpr Driver kDriver{&integrate, &integrate_by_rules, &needs_tower_integration};
  return kDriver;
}

// ---- shared shape helpers ----------------------------------------------------------------------

bool integrand_is_free_of(ExprId e, ExprId x, const ExprPool& pool, FreeOfMemo& memo) {
  return !detail::search(e, pool, finds_var(x, pool), /*whole_powers=*/true, memo);
}

bool integrand_is_free_of(ExprId e, ExprId x, const ExprPool& pool) {
  return !detail::search(e, pool, finds_var(x, pool), /*whole_powers=*/true);
}

bool is_polynomial_in(ExprId e, ExprId x, const ExprPool& pool) {
  PolyWalk walk{x, &pool};
  return (*kernel::walk_post_order(pool, e, walk) & PolyWalk::kPoly) != 0;
}

std::optional<std::pair<ExprId, ExprId>> linear_form_in(ExprId e, ExprId x, ExprPool& pool) {
  if (e == x) return std::pair{pool.integer_i32(1), pool.integer_i32(0)};
  FreeOfMemo memo;
  // The cofactor of x in a product with x as a direct factor, when it is free of x.
  const auto cofactor = [&](const kernel::Mul& m) -> std::optional<ExprId> {
    const auto at = std::find(m.args.begin(), m.args.end(), x);
    if (at == m.args.end()) return std::nullopt;
    kernel::IdVec others;
    for (auto it = m.args.begin(); it != m.args.end(); ++it)
      if (it != at) others.push_back(*it);
    const ExprId a = others.empty()       ? pool.integer_i32(1)
                     : others.size() == 1 ? others[0]
                                          : pool.mul(std::move(others));
    return a;
  };
  const ExprNode& n = pool.node(e);
  // A constant (0·x + 1 included) has no linear form.
  if (integrand_is_free_of(e, x, pool, memo)) return std::nullopt;
  if (const kernel::Mul* m = n.as<kernel::Mul>()) {
    const std::optional<ExprId> a = cofactor(*m);
    if (!a || !integrand_is_free_of(*a, x, pool, memo)) return std::nullopt;
    return std::pair{*a, pool.integer_i32(0)};
  }
  const kernel::Add* s = n.as<kernel::Add>();
  if (s == nullptr) return std::nullopt;
  std::optional<ExprId> a;
  kernel::IdVec rest;
  for (ExprId t : s->args) {
    std::optional<ExprId> ta;
    if (t == x) {
      ta = pool.integer_i32(1);
    } else if (const kernel::Mul* m = pool.node(t).as<kernel::Mul>()) {
      ta = cofactor(*m);
      if (ta && !integrand_is_free_of(*ta, x, pool, memo)) return std::nullopt;
    }
    if (ta) {
      if (a) return std::nullopt;
      a = ta;
      continue;
    }
    if (!integrand_is_free_of(t, x, pool, memo)) return std::nullopt;
    rest.push_back(t);
  }
  if (!a) return std::nullopt;
  const ExprId b = rest.empty()       ? pool.integer_i32(0)
                   : rest.size() == 1 ? rest[0]
                                      : pool.add(std::move(rest));
  return std::pair{*a, b};
}

}  // namespace corvenna::integrate
