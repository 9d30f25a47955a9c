// corvenna/dae: the DAE record, involvement, total time derivatives and Pantelides reduction.
#include "core/dae/dae.hpp"

#include <algorithm>
#include <variant>

#include <absl/container/flat_hash_map.h>
#include <absl/container/flat_hash_set.h>
#include <fmt/format.h>

#include "core/base/cancel.hpp"
#include "core/base/stoppable_sort.hpp"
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

// Pantelides' algorithm. The unknowns are the highest-order symbols of each variable present (x
// when no derivative of it occurs, else the highest of x′, x″, … that does): matching an equation to a lower-order
// symbol (x itself while x′ occurs) would let a constraint such as x² + y² − 1 take a column its
// state already owns, and the index-3 pendulum would look like an ODE. Each equation of the
// input is matched in turn by an augmenting path over the unknowns of the equations not yet
// differentiated; when no path exists, every equation and unknown the search visited is
// differentiated once and the search continues from the derivative of the equation.
std::expected<PantelidesResult, DaeError> pantelides_reduce(const DAE& dae, ExprPool& pool) {
  DAE work{dae.equations, dae.variables, dae.derivatives, dae.time_var, std::nullopt};
  const std::size_t n_input = work.equations.size();
  std::vector<std::uint64_t> counts(n_input, 0);
  constexpr std::size_t kNone = static_cast<std::size_t>(-1);
  std::vector<std::size_t> eq_derivative(n_input, kNone);  // index of the equation's derivative
  std::uint64_t steps = 0;

  // The symbols each equation involves, and how often each symbol occurs over all equations.
  std::vector<absl::flat_hash_set<ExprId>> symbols;
  absl::flat_hash_map<ExprId, std::size_t> occurs;
  auto record = [&](ExprId eq) {
    absl::flat_hash_set<ExprId> seen;
    CollectNodes v{seen};
    (void)kernel::walk_post_order(pool, eq, v);
    absl::flat_hash_set<ExprId> syms;
    for (ExprId id : seen)
      if (pool.kind(id) == NodeKind::Symbol) {
        syms.insert(id);
        ++occurs[id];
      }
    symbols.push_back(std::move(syms));
  };
  for (ExprId eq : work.equations) record(eq);

  // The derivative of an unknown: derivative i of variable i, or the second-derivative symbol
  // of a derivative that is no variable. Maps over the current lists, refreshed on promotion.
  absl::flat_hash_map<ExprId, ExprId> derivative_map;
  absl::flat_hash_set<ExprId> candidates;
  auto refresh = [&] {
    const std::size_t n = std::min(work.variables.size(), work.derivatives.size());
    for (std::size_t i = 0; i < n; ++i) {
      derivative_map.try_emplace(work.variables[i], work.derivatives[i]);
      candidates.insert(work.variables[i]);
      candidates.insert(work.derivatives[i]);
    }
  };
  refresh();
  auto derivative_of = [&](ExprId s) -> ExprId {
    if (auto it = derivative_map.find(s); it != derivative_map.end()) return it->second;
    return second_derivative_symbol(s, pool);
  };
  auto is_candidate = [&](ExprId s) { return candidates.contains(s); };
  // The highest derivative present decides: x is no unknown while x″ occurs, even where x′ does
  // not (a system written with second derivatives). The walk up the chain stops at the first
  // symbol outside the lists, whose own derivative cannot occur before it is promoted, and after
  // as many steps as there are candidates, which a derivative list naming a variable ends.
  auto occurring = [&](ExprId s) {
    auto it = occurs.find(s);
    return it != occurs.end() && it->second != 0;
  };
  auto is_unknown = [&](ExprId s) {
    if (!is_candidate(s)) return false;
    ExprId d = s;
    for (std::size_t step = 0; step <= candidates.size(); ++step) {
      d = derivative_of(d);
      if (occurring(d)) return false;
      if (!is_candidate(d)) break;
    }
    return true;
  };

  absl::flat_hash_map<ExprId, std::size_t> assigned;  // unknown -> equation
  for (std::size_t k = 0; k < n_input; ++k) {
    std::size_t i = k;
    for (;;) {
      // Augmenting path from equation i, with an explicit stack.
      absl::flat_hash_set<std::size_t> colored_eqs;
      absl::flat_hash_set<ExprId> colored_vars;
      auto adjacent = [&](std::size_t e) {
        std::vector<ExprId> out;
        for (ExprId s : symbols[e])
          if (is_unknown(s)) out.push_back(s);
        cancel::sort(out.begin(), out.end());
        return out;
      };
      struct Frame {
        std::size_t eq;
        std::vector<ExprId> cols;
        std::size_t pos;
        ExprId via;  // the unknown through which this frame was entered
      };
      bool found = false;
      std::vector<Frame> stack;
      colored_eqs.insert(i);
      stack.push_back({i, adjacent(i), 0, ExprId{}});
      // First a free unknown of the equation, then a path through an assigned one.
      auto free_col = [&](const Frame& f) -> std::optional<ExprId> {
        for (ExprId s : f.cols)
          if (!assigned.contains(s)) return s;
        return std::nullopt;
      };
      if (auto s = free_col(stack.back())) {
        assigned[*s] = i;
        found = true;
      }
      while (!found && !stack.empty()) {
        cancel::tick();
        Frame& f = stack.back();
        if (f.pos >= f.cols.size()) {
          stack.pop_back();
          continue;
        }
        const ExprId s = f.cols[f.pos++];
        if (colored_vars.contains(s)) continue;
        colored_vars.insert(s);
        const std::size_t next = assigned.at(s);
        colored_eqs.insert(next);
        Frame g{next, adjacent(next), 0, s};
        if (auto free = free_col(g)) {
          // Flip the path: the free unknown to `next`, each entered unknown to its parent.
          assigned[*free] = next;
          stack.push_back(std::move(g));
          for (std::size_t d = stack.size(); d-- > 1;) assigned[stack[d].via] = stack[d - 1].eq;
          found = true;
          break;
        }
        stack.push_back(std::move(g));
      }
      if (found) break;

      // Differentiate every visited equation, promote the visited unknowns to their
      // derivatives, and move their assignments along.
      std::vector<std::size_t> eqs(colored_eqs.begin(), colored_eqs.end());
      cancel::sort(eqs.begin(), eqs.end());
      for (std::size_t e : eqs)
        if (counts[e] + 1 >= kMaxRounds) return std::unexpected(DaeError::index_too_high());
      for (std::size_t e : eqs) {
        auto d = dae_differentiate_equation(work.equations[e], work.variables, work.derivatives,
                                            work.time_var, pool);
        if (!d) return std::unexpected(DaeError::diff(d.error().message()));
        work.equations.push_back(*d);
        counts.push_back(counts[e] + 1);
        eq_derivative.push_back(kNone);
        eq_derivative[e] = work.equations.size() - 1;
        record(*d);
        dae_promote_derivatives(work.variables, work.derivatives, *d, pool);
        refresh();
        ++steps;
      }
      std::vector<std::pair<ExprId, std::size_t>> moved;
      for (ExprId s : colored_vars) {
        auto it = assigned.find(s);
        if (it == assigned.end()) continue;
        moved.emplace_back(derivative_of(s), eq_derivative[it->second]);
        assigned.erase(it);
      }
      for (const auto& [s, e] : moved) assigned[s] = e;
      i = eq_derivative[i];
    }
  }
  std::uint64_t rounds = 0;
  for (std::uint64_t c : counts) rounds = std::max(rounds, c);
  work.pantelides_rounds = rounds;
  return PantelidesResult{std::move(work), std::move(counts), steps};
}

}  // namespace corvenna::dae
