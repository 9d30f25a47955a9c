// corvenna/integrate: the rule table's fallbacks: rational integration and verified
// u-substitution.
#include "core/integrate/fallback.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <span>
#include <utility>
#include <variant>

#include "core/base/cancel.hpp"
#include "core/base/stoppable_sort.hpp"
#include "core/integrate/detail/names.hpp"
#include "core/calculus/diff.hpp"
#include "core/integrate/integrate.hpp"
#include "core/integrate/risch/rational_integrate.hpp"
#include "core/integrate/rules.hpp"
#include "core/jit/eval_f64.hpp"
#include "core/kernel/subs.hpp"
#include "core/kernel/walk.hpp"
#include "core/simplify/engine.hpp"
#include "core/simplify/rulesets.hpp"
#include "core/simplify/special_lists.hpp"

namespace corvenna::integrate {

namespace {

// Substitutions nest at most this deep.
constexpr std::uint32_t kMaxSubstitutionDepth = 3;
// Candidates examined per form of the integrand.
constexpr std::size_t kMaxCandidates = 12;
constexpr double kSamplePoints[] = {0.3719, 0.9137, 1.4231, 2.1719, 2.8123, 3.6411};
constexpr double kRelTol = 1e-7;
constexpr int kMinUsablePoints = 2;

kernel::DerivedResult finished(std::string_view rule, ExprId before, ExprId answer,
                               ExprPool& pool) {
  kernel::DerivedResult s = simplify::simplify(answer, pool);
  std::vector<RewriteStep> steps;
  steps.reserve(s.steps.size() + 1);
  steps.push_back(RewriteStep{rule, before, s.value, {}});
  for (RewriteStep& st : s.steps) steps.push_back(std::move(st));
  return kernel::DerivedResult{s.value, std::move(steps)};
}

// Whether D, the simplified derivative of a candidate, is f: exactly, or else at the sample points
// (a point where either side is not finite is passed over; at least two must agree).
bool derivative_matches(ExprId D, ExprId f, ExprId x, ExprPool& pool) {
  const ExprId diff =
      pool.add({D, pool.mul({pool.integer_i32(-1), f})});
  if (pool.is_zero(simplify::simplify(diff, pool).value)) return true;
  int usable = 0;
  jit::F64Bindings env;
  for (double p : kSamplePoints) {
    env.insert_or_assign(x, p);
    const std::optional<double> d = jit::eval_f64(D, env, pool);
    const std::optional<double> v = jit::eval_f64(f, env, pool);
    if (!d || !v) return false;
    if (!std::isfinite(*d) || !std::isfinite(*v)) continue;
    if (std::abs(*d - *v) > (std::max(std::abs(*d), std::abs(*v)) + 1) * kRelTol) return false;
    ++usable;
  }
  return usable >= kMinUsablePoints;
}

const simplify::RuleList& trig_list() {
  static const simplify::RuleList rules = simplify::trig_rules();
  return rules;
}

// ∫ g dx by substituting one candidate u: g/u′ must be free of x once u is replaced by U.
std::optional<kernel::DerivedResult> substitute_candidate(ExprId f, ExprId g, ExprId u, ExprId x,
                                                          ExprId U, ExprPool& pool,
                                                          std::uint32_t depth) {
  const std::optional<ExprId> du = calculus::diff_value(pool, u, x);
  if (!du) return std::nullopt;
  const ExprId d = simplify::simplify(*du, pool).value;
  if (pool.is_zero(d)) return std::nullopt;
  const ExprId q = simplify::simplify(pool.mul({g, reciprocal_of(d, pool)}), pool).value;
  const ExprId h = kernel::substitute(q, kernel::SubsMap{{u, U}}, pool);
  if (!integrand_is_free_of(h, x, pool)) return std::nullopt;
  std::expected<kernel::DerivedResult, IntegrationError> r =
      integrate_with_substitution(h, U, pool, depth + 1);
  if (!r) return std::nullopt;
  const ExprId B =
      simplify::simplify(kernel::substitute(r->value, kernel::SubsMap{{U, u}}, pool), pool).value;
  const std::optional<ExprId> dB = calculus::diff_value(pool, B, x);
  if (!dB) return std::nullopt;
  if (!derivative_matches(simplify::simplify(*dB, pool).value, f, x, pool)) return std::nullopt;
  return finished("u_substitution", f, B, pool);
}

struct TreeSizeWalk {
  using Result = std::size_t;
  using Error = std::monostate;

  std::optional<Result> enter(ExprId, const ExprNode& n) const {
    if (!kernel::is_arith_kind(n.kind())) return Result{1};
    return std::nullopt;
  }
  Result finish(ExprId, const ExprNode&, std::span<const Result> kids) const {
    cancel::tick();
    Result s = 1;
    for (Result k : kids)
      s = k > std::numeric_limits<Result>::max() - s ? std::numeric_limits<Result>::max() : s + k;
    return s;
  }
};

// Pre-order: a power's base and each function argument are offered as they are reached.
struct CandidateWalk {
  using Result = char;
  using Error = std::monostate;

  ExprId x;
  const ExprPool* pool;
  std::vector<ExprId>* out;
  absl::flat_hash_set<ExprId>* taken;
  FreeOfMemo memo;

  void offer(ExprId c) {
    cancel::tick();
    if (c == x || taken->contains(c) || integrand_is_free_of(c, x, *pool, memo)) return;
    taken->insert(c);
    out->push_back(c);
  }
  std::optional<Result> enter(ExprId, const ExprNode& n) const {
    if (!kernel::is_arith_kind(n.kind())) return Result{0};
    return std::nullopt;
  }
  std::optional<std::size_t> first_child(ExprId, const ExprNode& n) {
    if (kernel::child_count(n) == 0) return std::nullopt;
    if (n.kind() == NodeKind::Pow || n.kind() == NodeKind::Func) offer(kernel::child_at(n, 0));
    return 0;
  }
  std::optional<std::size_t> next_child(ExprId, const ExprNode& n, std::size_t i, const Result&) {
    if (i + 1 >= kernel::child_count(n)) return std::nullopt;
    if (n.kind() == NodeKind::Func) offer(kernel::child_at(n, i + 1));
    return i + 1;
  }
  Result finish(ExprId, const ExprNode&, std::span<const Result>) const { return 0; }
};

}  // namespace

std::expected<kernel::DerivedResult, IntegrationError> integrate_with_substitution(
    ExprId f, ExprId x, ExprPool& pool, std::uint32_t depth) {
  std::vector<RewriteStep> steps;
  std::expected<ExprId, IntegrationError> by_rules = integrate_by_rules(f, x, pool, steps);
  if (by_rules) {
    kernel::DerivedResult s = simplify::simplify(*by_rules, pool);
    for (RewriteStep& st : s.steps) steps.push_back(std::move(st));
    return kernel::DerivedResult{s.value, std::move(steps)};
  }
  if (by_rules.error().kind != IntegrationError::Kind::NotImplemented)
    return std::unexpected(std::move(by_rules.error()));
  IntegrationError refusal = std::move(by_rules.error());

  if (std::optional<ExprId> F = risch::rational_integrate(f, x, pool))
    return finished("rothstein_trager", f, *F, pool);
  if (depth >= kMaxSubstitutionDepth) return std::unexpected(std::move(refusal));

  const ExprId U = pool.symbol("__usub_u", kernel::Domain::Real);
  ExprId forms[2] = {f, f};
  std::size_t n_forms = 1;
  const ExprId trig =
      simplify::simplify_with(f, pool, trig_list(), simplify::SimplifyConfig{{}, 100, false}).value;
  if (trig != f) forms[n_forms++] = trig;

  for (std::size_t fi = 0; fi < n_forms; ++fi) {
    const ExprId g = forms[fi];
    absl::flat_hash_set<ExprId> taken;
    std::vector<ExprId> factors;
    if (const kernel::Mul* m = pool.node(g).as<kernel::Mul>()) {
      FreeOfMemo memo;
      for (ExprId a : m->args)
        if (a != x && !integrand_is_free_of(a, x, pool, memo) && taken.insert(a).second)
          factors.push_back(a);
    }
    std::vector<ExprId> candidates;
    collect_substitution_candidates(g, x, pool, candidates, taken);
    std::vector<std::pair<std::size_t, ExprId>> sized;
    sized.reserve(candidates.size());
    // One memo for all: the candidates of a deep integrand are nested in one another, and a walk
    // of each on its own would take time quadratic in the depth.
    TreeSizeWalk size_walk;
    kernel::WalkMemo<TreeSizeWalk> sizes;
    for (ExprId c : candidates)
      sized.emplace_back(*kernel::walk_post_order(pool, c, size_walk, sizes), c);
    cancel::stable_sort(sized.begin(), sized.end(),
                        [](const auto& a, const auto& b) { return a.first > b.first; });
    candidates.clear();
    for (const auto& s : sized) candidates.push_back(s.second);
    candidates.insert(candidates.end(), factors.begin(), factors.end());
    if (candidates.size() > kMaxCandidates) candidates.resize(kMaxCandidates);

    for (ExprId u : candidates) {
      if (u == x || integrand_is_free_of(u, x, pool)) continue;
      if (std::optional<kernel::DerivedResult> r =
              substitute_candidate(f, g, u, x, U, pool, depth))
        return std::move(*r);
    }
  }
  return std::unexpected(std::move(refusal));
}

void collect_substitution_candidates(ExprId e, ExprId x, const ExprPool& pool,
                                     std::vector<ExprId>& candidates,
                                     absl::flat_hash_set<ExprId>& taken) {
  CandidateWalk walk{x, &pool, &candidates, &taken, {}};
  (void)kernel::walk_post_order(pool, e, walk);
}

std::size_t expr_tree_size(ExprId e, const ExprPool& pool) {
  TreeSizeWalk walk;
  return *kernel::walk_post_order(pool, e, walk);
}

ExprId reciprocal_of(ExprId e, ExprPool& pool) {
  const auto single = [&pool](ExprId a) {
    if (const kernel::Pow* p = pool.node(a).as<kernel::Pow>())
      return pool.pow(p->base, pool.mul({pool.integer_i32(-1), p->exp}));
    return pool.pow(a, pool.integer_i32(-1));
  };
  if (pool.kind(e) != NodeKind::Mul) return single(e);
  // Nested products are taken apart on a work list; the reciprocal is one flat product.
  kernel::IdVec r;
  std::vector<ExprId> work{e};
  while (!work.empty()) {
    const ExprId a = work.back();
    work.pop_back();
    if (const kernel::Mul* m = pool.node(a).as<kernel::Mul>()) {
      work.insert(work.end(), m->args.rbegin(), m->args.rend());
      continue;
    }
    r.push_back(single(a));
  }
  return pool.mul(std::move(r));
}

}  // namespace corvenna::integrate
