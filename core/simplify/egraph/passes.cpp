// The finishing passes of the e-graph simplifier. Each is one post-order walk memoised per id,
// so a node shared by many parents is rebuilt once.
#include <absl/container/btree_map.h>

#include <gmpxx.h>

#include <array>
#include <memory>
#include <utility>

#include "core/kernel/walk.hpp"
#include "core/base/cancel.hpp"
#include "core/simplify/egraph/egraph.hpp"
#include "core/simplify/rules.hpp"

namespace corvenna::simplify::egraph {

namespace {

using kernel::ExprNode;
using kernel::NodeKind;

// The node rebuilt over new children: sums sorted, products by ExprPool::mul, functions under
// their own name; nullopt for the kinds the passes leave as they are.
std::optional<ExprId> rebuild(ExprId id, const ExprNode& n, std::span<const ExprId> kids,
                              ExprPool& pool) {
  switch (n.kind()) {
    case NodeKind::Add: return pool.add(IdVec(kids.begin(), kids.end()));
    case NodeKind::Mul: return pool.mul(IdVec(kids.begin(), kids.end()));
    case NodeKind::Pow: return pool.pow(kids[0], kids[1]);
    case NodeKind::Func:
      return pool.func_cloned_name(n.as<kernel::Func>()->name, IdVec(kids.begin(), kids.end()));
    case NodeKind::Symbol: case NodeKind::Integer: case NodeKind::Rational: case NodeKind::Float:
    case NodeKind::Piecewise: case NodeKind::Predicate: case NodeKind::Forall:
    case NodeKind::Exists: case NodeKind::BigO: case NodeKind::RootSum: break;
  }
  return id;
}

// A pass over the arithmetic kinds (Add, Mul, Pow, Func); every other node is its own result,
// its inside not looked at.
template <typename Derived>
struct ArithPass {
  using Result = ExprId;
  using Error = std::monostate;
  ExprPool& pool;
  std::optional<Result> enter(ExprId id, const ExprNode& n) const {
    cancel::tick();
    if (kernel::is_arith_kind(n.kind())) return std::nullopt;
    return id;
  }
};

template <typename V>
ExprId run_pass(ExprId id, ExprPool& pool) {
  V v{{pool}};
  return *kernel::walk_post_order(pool, id, v);
}

// Whether |b|^e stays within the folding cap of the rule-based simplifier's constant folding.
bool power_size_ok(const mpz_class& b, unsigned long e) {
  const std::uint64_t bits = mpz_sizeinbase(b.get_mpz_t(), 2);
  return bits <= 1 || e <= kMaxFoldedBits / (bits - 1);
}

std::optional<ExprId> fold_integer_power(const mpz_class& b, const mpz_class& e, ExprPool& pool) {
  if (b == 1) return pool.integer_i32(1);
  if (b == -1) return pool.integer_i32(mpz_odd_p(e.get_mpz_t()) ? -1 : 1);
  if (sgn(e) < 0 || e > 4294967295UL) return std::nullopt;
  const unsigned long n = e.get_ui();
  if (!power_size_ok(b, n)) return std::nullopt;
  mpz_class r;
  mpz_pow_ui(r.get_mpz_t(), b.get_mpz_t(), n);
  return pool.integer(std::move(r));
}

struct FoldPowers : ArithPass<FoldPowers> {
  Result finish(ExprId id, const ExprNode& n, std::span<const ExprId> kids) {
    if (n.kind() == NodeKind::Pow) {
      const kernel::Integer* b = pool.node(kids[0]).as<kernel::Integer>();
      const kernel::Integer* e = pool.node(kids[1]).as<kernel::Integer>();
      if (b != nullptr && e != nullptr)
        if (std::optional<ExprId> r = fold_integer_power(b->value, e->value, pool)) return *r;
    }
    const ExprId r = *rebuild(id, n, kids, pool);
    if (n.kind() == NodeKind::Func && n.as<kernel::Func>()->name == "sqrt")
      if (std::optional<RuleRewrite> rw = SqrtInteger{}.apply(r, pool)) return rw->value;
    return r;
  }
};

struct Regroup : ArithPass<Regroup> {
  Result finish(ExprId id, const ExprNode& n, std::span<const ExprId> kids) {
    if (n.kind() != NodeKind::Add) return *rebuild(id, n, kids, pool);
    IdVec terms;
    absl::btree_map<ExprId, mpz_class> coefficients;  // by ascending symbol id
    for (ExprId t : kids) {
      cancel::tick();
      if (std::optional<std::pair<long, ExprId>> c = coefficient_of(t)) {
        coefficients[c->second] += c->first;
      } else {
        terms.push_back(t);
      }
    }
    if (coefficients.empty()) return pool.add(std::move(terms));
    for (const auto& [s, c] : coefficients) {
      if (c == 0) continue;
      terms.push_back(c == 1 ? s : pool.mul({pool.integer(c), s}));
    }
    if (terms.empty()) return pool.integer_i32(0);
    if (terms.size() == 1) return terms[0];
    return pool.add(std::move(terms));
  }

  // s as (1, s); Mul(c, s) or Mul(s, c) with c an integer within 64 bits as (c, s).
  std::optional<std::pair<long, ExprId>> coefficient_of(ExprId t) const {
    const ExprNode& n = pool.node(t);
    if (n.is<kernel::Symbol>()) return std::pair<long, ExprId>(1, t);
    const kernel::Mul* m = n.as<kernel::Mul>();
    if (m == nullptr || m->args.size() != 2) return std::nullopt;
    for (std::size_t k = 0; k < 2; ++k) {
      const kernel::Integer* c = pool.node(m->args[k]).as<kernel::Integer>();
      const ExprId other = m->args[1 - k];
      if (c != nullptr && c->value.fits_slong_p() && pool.node(other).is<kernel::Symbol>())
        return std::pair<long, ExprId>(c->value.get_si(), other);
    }
    return std::nullopt;
  }
};

struct BasicRules : ArithPass<BasicRules> {
  Result finish(ExprId id, const ExprNode& n, std::span<const ExprId> kids) {
    ExprId r = *rebuild(id, n, kids, pool);
    static const std::array<std::unique_ptr<SimplifyRule>, 6> kRules = {
        std::make_unique<AddZero>(), std::make_unique<MulZero>(), std::make_unique<MulOne>(),
        std::make_unique<PowZero>(), std::make_unique<PowOne>(),  std::make_unique<ConstFold>()};
    // The cap only guards against rules that undo each other; these shrink or fold.
    for (std::size_t firings = 0; firings < kMaxFiringsPerNode; ++firings) {
      cancel::tick();
      std::optional<ExprId> next;
      for (const auto& rule : kRules) {
        if (std::optional<RuleRewrite> rw = rule->apply(r, pool)) {
          next = rw->value;
          break;
        }
      }
      if (!next || *next == r) break;
      r = *next;
    }
    return r;
  }
};

}  // namespace

ExprId egraph_fold_powers(ExprId id, ExprPool& pool) { return run_pass<FoldPowers>(id, pool); }
ExprId egraph_regroup_pass(ExprId id, ExprPool& pool) { return run_pass<Regroup>(id, pool); }
ExprId egraph_basic_rules_pass(ExprId id, ExprPool& pool) { return run_pass<BasicRules>(id, pool); }

}  // namespace corvenna::simplify::egraph
