// corvenna/dae: the DAE record, involvement, total time derivatives and Pantelides reduction.
#include "core/dae/dae.hpp"

#include <algorithm>
#include <variant>

#include <absl/container/flat_hash_set.h>
#include <fmt/format.h>

#include "core/calculus/diff.hpp"
#include "core/kernel/display.hpp"
#include "core/kernel/pool.hpp"
#include "core/kernel/walk.hpp"
#include "core/simplify/rulesets.hpp"

namespace corvenna::dae {

namespace {

using kernel::ExprNode;
using kernel::NodeKind;

// Stops the walk at the first occurrence of the target; the memo keeps shared nodes to one visit.
struct FindTarget {
  struct Found {};
  using Result = char;
  using Error = Found;

  ExprId target;

  std::expected<std::optional<char>, Found> enter(ExprId id, const ExprNode& n) const {
    if (id == target) return std::unexpected(Found{});
    if (!kernel::is_arith_kind(n.kind()) && n.kind() != NodeKind::BigO) return char{0};
    return std::nullopt;
  }
  char finish(ExprId, const ExprNode&, std::span<const char>) const { return 0; }
};

// Collects every node reachable through the operands that dae_expr_contains follows, so one walk
// of an equation answers the involvement test for every column.
struct CollectNodes {
  using Result = char;
  using Error = std::monostate;

  absl::flat_hash_set<ExprId>& seen;

  std::optional<char> enter(ExprId id, const ExprNode& n) const {
    seen.insert(id);
    if (!kernel::is_arith_kind(n.kind()) && n.kind() != NodeKind::BigO) return char{0};
    return std::nullopt;
  }
  char finish(ExprId, const ExprNode&, std::span<const char>) const { return 0; }
};

ExprId second_derivative_symbol(ExprId d, ExprPool& pool) {
  return pool.symbol_owned(kernel::derivative_var_name(d, pool), kernel::Domain::Real);
}

bool among(const std::vector<ExprId>& list, ExprId id) {
  return std::find(list.begin(), list.end(), id) != list.end();
}

std::vector<std::size_t> adjacency(ExprId eq, const std::vector<ExprId>& vars,
                                   const std::vector<ExprId>& derivs, const ExprPool& pool,
                                   absl::flat_hash_set<ExprId>& seen) {
  seen.clear();
  CollectNodes v{seen};
  (void)kernel::walk_post_order(pool, eq, v);
  std::vector<std::size_t> cols;
  const std::size_t n = std::min(vars.size(), derivs.size());
  for (std::size_t k = 0; k < n; ++k)
    if (seen.contains(vars[k]) || seen.contains(derivs[k])) cols.push_back(k);
  return cols;
}

// Bipartite matching of equations to columns by augmenting paths, with an explicit stack so a
// long path never reaches the C stack.
class Matching {
 public:
  Matching(const std::vector<std::vector<std::size_t>>& adj, std::size_t n_cols)
      : adj_(adj), col_eq_(n_cols, kNone), eq_matched_(adj.size(), false) {}

  void run() {
    // A column is visited in the search for equation i when its stamp is i + 1: a fresh set per
    // equation without clearing.
    std::vector<std::size_t> visited(col_eq_.size(), 0);
    for (std::size_t i = 0; i < adj_.size(); ++i) augment(i, visited, i + 1);
  }
  bool matched(std::size_t eq) const { return eq_matched_[eq]; }

 private:
  static constexpr std::size_t kNone = static_cast<std::size_t>(-1);
  struct Frame {
    std::size_t eq;
    std::size_t pos;  // next adjacency entry to try
    std::size_t col;  // column being tried through a recursive augment
  };

  void augment(std::size_t root, std::vector<std::size_t>& visited, std::size_t stamp) {
    std::vector<Frame> stack{{root, 0, kNone}};
    bool child_ok = false;
    while (!stack.empty()) {
      Frame& f = stack.back();
      if (f.col != kNone) {  // back from augment(col_eq_[f.col])
        if (child_ok) {
          assign(f.col, f.eq);
          stack.pop_back();
          continue;  // child_ok stays true for the parent
        }
        f.col = kNone;
      }
      const std::vector<std::size_t>& cols = adj_[f.eq];
      bool descended = false;
      while (f.pos < cols.size()) {
        const std::size_t k = cols[f.pos++];
        if (visited[k] == stamp) continue;
        visited[k] = stamp;
        if (col_eq_[k] == kNone) {
          assign(k, f.eq);
          child_ok = true;
          stack.pop_back();
          descended = true;
          break;
        }
        f.col = k;
        stack.push_back({col_eq_[k], 0, kNone});
        descended = true;
        break;
      }
      if (!descended) {
        child_ok = false;
        stack.pop_back();
      }
    }
  }

  void assign(std::size_t col, std::size_t eq) {
    col_eq_[col] = eq;
    eq_matched_[eq] = true;
  }

  const std::vector<std::vector<std::size_t>>& adj_;
  std::vector<std::size_t> col_eq_;
  std::vector<bool> eq_matched_;
};

constexpr std::uint64_t kMaxRounds = 10;

}  // namespace

bool dae_expr_contains(ExprId e, ExprId target, const ExprPool& pool) {
  FindTarget v{target};
  return !kernel::walk_post_order(pool, e, v).has_value();
}

std::string DAE::display(const ExprPool& pool) const {
  std::string out;
  for (ExprId eq : equations) {
    if (!out.empty()) out += '\n';
    out += fmt::format("  {} = 0", kernel::to_plain(eq, pool));
  }
  return out;
}

void DAE::promote_derivatives(ExprId equation, ExprPool& pool) {
  dae_promote_derivatives(variables, derivatives, equation, pool);
}

std::vector<std::vector<bool>> dae_incidence(const DAE& dae, const ExprPool& pool) {
  std::vector<std::vector<bool>> m;
  m.reserve(dae.equations.size());
  const std::size_t n = dae.variables.size();
  // One walk per equation answers every column (a walk per cell was quadratic in the system).
  absl::flat_hash_set<ExprId> seen;
  for (ExprId eq : dae.equations) {
    seen.clear();
    CollectNodes v{seen};
    (void)kernel::walk_post_order(pool, eq, v);
    std::vector<bool> row(n, false);
    for (std::size_t i = 0; i < n; ++i)
      row[i] = seen.contains(dae.variables[i]) ||
               (i < dae.derivatives.size() && seen.contains(dae.derivatives[i]));
    m.push_back(std::move(row));
  }
  return m;
}

std::expected<ExprId, calculus::DiffError> dae_differentiate_equation(
    ExprId equation, const std::vector<ExprId>& variables, const std::vector<ExprId>& derivatives,
    ExprId time_var, ExprPool& pool) {
  const ExprId zero = pool.integer(0);
  kernel::IdVec terms;
  auto partial = [&](ExprId var) { return calculus::diff(pool, equation, var); };
  auto dt = partial(time_var);
  if (!dt) return std::unexpected(std::move(dt.error()));
  if (dt->value != zero) terms.push_back(dt->value);
  const std::size_t n = std::min(variables.size(), derivatives.size());
  for (std::size_t i = 0; i < n; ++i) {
    const ExprId x = variables[i];
    const ExprId dx = derivatives[i];
    auto dfx = partial(x);
    if (!dfx) return std::unexpected(std::move(dfx.error()));
    if (dfx->value != zero) terms.push_back(pool.mul({dfx->value, dx}));
    if (among(variables, dx)) continue;  // its term comes from its own pair
    auto dfd = partial(dx);
    if (!dfd) return std::unexpected(std::move(dfd.error()));
    if (dfd->value != zero) terms.push_back(pool.mul({dfd->value, second_derivative_symbol(dx, pool)}));
  }
  ExprId total = zero;
  if (terms.size() == 1) total = terms[0];
  if (terms.size() > 1) total = pool.add(terms);
  return simplify::simplify(total, pool).value;
}

void dae_promote_derivatives(std::vector<ExprId>& variables, std::vector<ExprId>& derivatives,
                             ExprId equation, ExprPool& pool) {
  // Only the pairs present at the start; a derivative list shorter than the variables is read
  // over its common prefix.
  const std::size_t n = std::min(variables.size(), derivatives.size());
  for (std::size_t i = 0; i < n; ++i) {
    const ExprId m = derivatives[i];
    if (!dae_expr_contains(equation, m, pool) || among(variables, m)) continue;
    variables.push_back(m);
    derivatives.push_back(second_derivative_symbol(m, pool));
  }
}

std::expected<PantelidesResult, DaeError> pantelides_reduce(const DAE& dae, ExprPool& pool) {
  DAE work{dae.equations, dae.variables, dae.derivatives, dae.time_var, std::nullopt};
  std::vector<std::uint64_t> counts(work.equations.size(), 0);
  std::uint64_t rounds = 0;
  std::uint64_t steps = 0;
  std::vector<std::vector<std::size_t>> adj;
  absl::flat_hash_set<ExprId> seen;
  for (;;) {
    adj.resize(work.equations.size());
    for (std::size_t i = 0; i < work.equations.size(); ++i)
      adj[i] = adjacency(work.equations[i], work.variables, work.derivatives, pool, seen);
    Matching m(adj, work.variables.size());
    m.run();
    std::vector<std::size_t> unmatched;
    for (std::size_t i = 0; i < work.equations.size(); ++i)
      if (!m.matched(i)) unmatched.push_back(i);
    if (unmatched.empty()) {
      work.pantelides_rounds = rounds;
      return PantelidesResult{std::move(work), std::move(counts), steps};
    }
    ++rounds;
    steps += unmatched.size();
    for (std::size_t i : unmatched) {
      auto d = dae_differentiate_equation(work.equations[i], work.variables, work.derivatives,
                                          work.time_var, pool);
      if (!d) return std::unexpected(DaeError::diff(d.error().message()));
      work.equations.push_back(*d);
      counts.push_back(counts[i] + 1);
      dae_promote_derivatives(work.variables, work.derivatives, *d, pool);
    }
    if (rounds >= kMaxRounds) return std::unexpected(DaeError::index_too_high());
  }
}

}  // namespace corvenna::dae
