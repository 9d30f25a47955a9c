// The pattern matcher: term views, ordered matching, and the commutative search over operand
// arrangements with its pruning, failure memo and work budget.
#include "core/pattern/match.hpp"

#include <absl/container/flat_hash_map.h>
#include <absl/container/flat_hash_set.h>
#include <absl/container/inlined_vector.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <variant>

#include "core/base/cancel.hpp"
#include "core/kernel/walk.hpp"
#include "core/pattern/detail/trail.hpp"
#include "core/pattern/wildcard.hpp"

namespace corvenna::pattern {

namespace detail {

using kernel::ExprNode;
using kernel::IdVec;
using kernel::NodeKind;

namespace {

// How the matcher reads a node.
enum class View : std::uint8_t { Wildcard, Integer, Symbol, Sum, Product, Power, Function, Opaque };

// match_pattern_view (and, with wildcards on, rule_pattern_view).
View match_pattern_view(const ExprNode& n, bool wildcards) {
  switch (n.kind()) {
    case NodeKind::Symbol:
      return is_active_wildcard(n.as<kernel::Symbol>()->name, wildcards) ? View::Wildcard
                                                                         : View::Symbol;
    case NodeKind::Integer: return View::Integer;
    case NodeKind::Add: return View::Sum;
    case NodeKind::Mul: return View::Product;
    case NodeKind::Pow: return View::Power;
    case NodeKind::Func: return View::Function;
    case NodeKind::Rational: case NodeKind::Float: case NodeKind::Piecewise:
    case NodeKind::Predicate: case NodeKind::Forall: case NodeKind::Exists: case NodeKind::BigO:
    case NodeKind::RootSum: break;
  }
  return View::Opaque;
}

// match_subject_view: the pattern view without wildcards.
View match_subject_view(const ExprNode& n) { return match_pattern_view(n, false); }

// The 64-bit view of an Integer node: its value when it fits, else −2^63.
std::int64_t integer_view(kernel::ExprId id, const kernel::ExprPool& pool) {
  return pool.as_i64(id).value_or(std::numeric_limits<std::int64_t>::min());
}

const IdVec& operands(const ExprNode& n) {
  if (const auto* a = n.as<kernel::Add>()) return a->args;
  if (const auto* m = n.as<kernel::Mul>()) return m->args;
  return n.as<kernel::Func>()->args;
}

// Calls f(id, node) on every node it is entered at, in pre-order, entering only sums, products,
// powers and functions; a node reached along several paths is entered once per path, except that
// a sub-tree in which f has found nothing (f answers whether it found something at a node, and
// must answer alike for one node every time) is not entered again: a DAG with 2^k paths through
// k nodes costs its nodes, not its paths, unless every path leads to something found.
template <typename F>
struct PreOrderTerms {
  using Result = char;  // whether something was found in the sub-tree
  using Error = std::monostate;
  static constexpr bool kMemoize = false;
  F& f;
  absl::flat_hash_set<kernel::ExprId> barren;
  std::optional<char> enter(kernel::ExprId id, const ExprNode& n) {
    if (barren.contains(id)) return 0;
    const bool found = f(id, n);
    if (kernel::is_arith_kind(n.kind())) {
      own.push_back(static_cast<char>(found));
      return std::nullopt;
    }
    if (!found) barren.insert(id);
    return static_cast<char>(found);
  }
  char finish(kernel::ExprId id, const ExprNode&, std::span<const char> kids) {
    const bool found =
        own.back() != 0 || std::any_of(kids.begin(), kids.end(), [](char k) { return k != 0; });
    own.pop_back();
    if (!found) barren.insert(id);
    return static_cast<char>(found);
  }
  std::vector<char> own;  // what f found at each entered node still open, innermost last
};

template <typename F>
void for_each_term_pre_order(kernel::ExprId root, const kernel::ExprPool& pool, F&& f) {
  PreOrderTerms<F> v{f, {}, {}};
  (void)kernel::walk_post_order(pool, root, v);
}

// The leaf tests of both matchers: whether the node of `p`, read in view `v`, can stand for `s`
// at all, and, for leaves, whether it matches. Returns false when the pair cannot match; for
// compound views it checks the head only (kind, name, arity where fixed).
bool same_head(View v, const ExprNode& pn, kernel::ExprId p, const ExprNode& sn, kernel::ExprId s,
               const kernel::ExprPool& pool) {
  switch (v) {
    case View::Wildcard: return true;
    case View::Integer:
      return sn.kind() == NodeKind::Integer && integer_view(p, pool) == integer_view(s, pool);
    case View::Symbol:
      return sn.kind() == NodeKind::Symbol &&
             sn.as<kernel::Symbol>()->name == pn.as<kernel::Symbol>()->name;
    case View::Sum: return match_subject_view(sn) == View::Sum;
    case View::Product: return match_subject_view(sn) == View::Product;
    case View::Power: return match_subject_view(sn) == View::Power;
    case View::Function: {
      const auto* f = pn.as<kernel::Func>();
      const auto* g = sn.as<kernel::Func>();
      return g != nullptr && g->name == f->name && g->args.size() == f->args.size();
    }
    case View::Opaque: return p == s;
  }
  return false;
}

// Compound pairs an ordered match visits before it starts remembering them.
constexpr std::size_t kDedupeAfter = 32;

}  // namespace

bool match_tree_ordered(kernel::ExprId p0, kernel::ExprId s0, const kernel::ExprPool& pool,
                        bool wildcards, Trail& trail) {
  const std::size_t mark = trail.mark();
  std::vector<std::pair<kernel::ExprId, kernel::ExprId>> work{{p0, s0}};
  // A pair met again once its first visit succeeded adds nothing (bindings only grow until a
  // failure ends the match), so a shared pattern against a shared subject costs its distinct
  // pairs, not its paths. Small matches never fill the set.
  absl::flat_hash_set<std::uint64_t> done;
  std::size_t visited = 0;
  while (!work.empty()) {
    cancel::tick();
    const auto [p, s] = work.back();
    work.pop_back();
    const ExprNode& pn = pool.node(p);
    const ExprNode& sn = pool.node(s);
    const View v = match_pattern_view(pn, wildcards);
    bool ok = same_head(v, pn, p, sn, s, pool);
    if (ok) {
      switch (v) {
        case View::Wildcard: ok = trail.bind(pn.as<kernel::Symbol>()->name, s); break;
        case View::Sum:
        case View::Product:
        case View::Function:
        case View::Power: {
          if (++visited > kDedupeAfter &&
              !done.insert(std::uint64_t{p.value} << 32 | s.value).second) {
            break;
          }
          const std::size_t count = kernel::child_count(pn);
          ok = count == kernel::child_count(sn);
          // Pushed in reverse so that operands are matched left to right.
          for (std::size_t k = count; ok && k-- > 0;)
            work.emplace_back(kernel::child_at(pn, k), kernel::child_at(sn, k));
          break;
        }
        case View::Integer:
        case View::Symbol:
        case View::Opaque: break;
      }
    }
    if (!ok) {
      trail.undo(mark);
      return false;
    }
  }
  return true;
}

namespace {

// Steps of one top-level match taken before it starts remembering sub-matches: the matches of
// ordinary rules end well within them and pay nothing for the memo.
constexpr std::size_t kMemoAfter = 256;

// The widest pattern operand list for which the search tests that the remaining operands can
// still be placed.
constexpr std::size_t kMaxPlaceableRows = 64;

// One top-level match: the trail, the pool, the flag and the remaining work.
class Matcher {
 public:
  Matcher(kernel::ExprPool& pool, bool wildcards) : pool_(pool), wildcards_(wildcards) {}

  Trail trail;

  [[nodiscard]] bool exhausted() const noexcept { return exhausted_; }

  // match_at: on success the trail holds the new bindings, on failure it is as before.
  bool match(kernel::ExprId p, kernel::ExprId s, unsigned depth) {
    if (!spend()) return false;
    if (spent_ <= kMemoAfter || !kernel::has_operands(pool_.node(p).kind())) {
      return match_fresh(p, s, depth);
    }
    // Past the first steps a match is remembered by (pattern node, subject, depth, bindings of
    // the pattern's wildcards): it answers the same every time, so a pattern or subject shared
    // along many paths is matched once per distinct state instead of once per path.
    memo_key(p, s, depth);
    if (auto it = memo_.find(key_); it != memo_.end()) {
      if (!it->second.ok) return false;
      for (const auto& [name, id] : it->second.added) trail.bind(name, id);
      return true;
    }
    MemoKey key = key_;
    const std::size_t mark = trail.mark();
    const bool ok = match_fresh(p, s, depth);
    if (exhausted_) return false;
    Outcome out{ok, {}};
    if (ok) {
      const auto& entries = trail.entries();
      out.added.assign(entries.begin() + static_cast<std::ptrdiff_t>(mark), entries.end());
    }
    memo_.emplace(std::move(key), std::move(out));
    return ok;
  }

  bool match_fresh(kernel::ExprId p, kernel::ExprId s, unsigned depth) {
    if (depth >= kCommutativeDepthLimit) return match_tree_ordered(p, s, pool_, wildcards_, trail);
    const ExprNode& pn = pool_.node(p);
    const ExprNode& sn = pool_.node(s);
    const View v = match_pattern_view(pn, wildcards_);
    if (!same_head(v, pn, p, sn, s, pool_)) return false;
    switch (v) {
      case View::Wildcard: return trail.bind(pn.as<kernel::Symbol>()->name, s);
      case View::Sum: return commutative(operands(pn), operands(sn), depth, NodeKind::Add);
      case View::Product: return commutative(operands(pn), operands(sn), depth, NodeKind::Mul);
      case View::Power: {
        const auto* pp = pn.as<kernel::Pow>();
        const auto* sp = sn.as<kernel::Pow>();
        const std::size_t mark = trail.mark();
        if (match(pp->base, sp->base, depth + 1) && match(pp->exp, sp->exp, depth + 1)) return true;
        trail.undo(mark);
        return false;
      }
      case View::Function: return ordered(operands(pn), operands(sn), depth + 1);
      case View::Integer:
      case View::Symbol:
      case View::Opaque: return true;  // decided by same_head
    }
    return false;
  }

  // Equal lengths, position by position at `depth`.
  bool ordered(std::span<const kernel::ExprId> ps, std::span<const kernel::ExprId> ss,
               unsigned depth) {
    if (ps.size() != ss.size()) return false;
    const std::size_t mark = trail.mark();
    for (std::size_t k = 0; k < ps.size(); ++k) {
      if (!match(ps[k], ss[k], depth)) {
        trail.undo(mark);
        return false;
      }
    }
    return true;
  }

  // Commutative operands: dispatches on the operand counts.
  bool commutative(std::span<const kernel::ExprId> ps, std::span<const kernel::ExprId> ss,
                   unsigned depth, NodeKind kind) {
    const std::size_t n = ps.size();
    const std::size_t m = ss.size();
    if (n == 0) return m == 0;
    if (m == 0 || n > m) return false;
    if (n == m) return search(ps, ss, depth, kind, /*rest=*/false);
    if (!is_wildcard(ps.back())) return false;
    return search(ps, ss, depth, kind, /*rest=*/true);
  }

  // match_commutative_rest: only when the last pattern operand is a wildcard.
  bool commutative_rest(std::span<const kernel::ExprId> ps, std::span<const kernel::ExprId> ss,
                        unsigned depth, NodeKind kind) {
    if (ps.empty() || ps.size() >= ss.size() || !is_wildcard(ps.back())) return false;
    return search(ps, ss, depth, kind, /*rest=*/true);
  }

 private:
  bool spend() {
    cancel::tick();
    if (spent_ >= kMatchWorkBudget) {
      exhausted_ = true;
      return false;
    }
    ++spent_;
    return true;
  }

  bool is_wildcard(kernel::ExprId p) const {
    return match_pattern_view(pool_.node(p), wildcards_) == View::Wildcard;
  }

  // A necessary condition for match(p, s, depth) under the current trail, from shapes alone.
  bool may_match(kernel::ExprId p, kernel::ExprId s, unsigned depth) const {
    const ExprNode& pn = pool_.node(p);
    const ExprNode& sn = pool_.node(s);
    const View v = match_pattern_view(pn, wildcards_);
    if (!same_head(v, pn, p, sn, s, pool_)) return false;
    switch (v) {
      case View::Wildcard: {
        const kernel::ExprId* bound = trail.find(pn.as<kernel::Symbol>()->name);
        return bound == nullptr || *bound == s;
      }
      case View::Sum:
      case View::Product: {
        const IdVec& a = operands(pn);
        const std::size_t np = a.size();
        const std::size_t ns = operands(sn).size();
        if (depth >= kCommutativeDepthLimit) return np == ns;
        if (np == ns) return true;
        return np > 0 && np < ns && is_wildcard(a.back());
      }
      case View::Integer:
      case View::Symbol:
      case View::Power:
      case View::Function:
      case View::Opaque: return true;
    }
    return true;
  }

  // Whether the pattern operands from `k` on (all but the rest wildcard) can still be given
  // distinct free subject operands among their candidates (a bipartite matching by augmenting
  // paths).
  static bool placeable(const std::vector<std::vector<std::uint32_t>>& cand, std::size_t k,
                        std::size_t place, const std::vector<char>& used, std::size_t m) {
    std::vector<int> owner(m, -1);
    std::vector<char> seen(m, 0);
    auto augment = [&](auto& self, std::size_t row) -> bool {
      for (std::uint32_t j : cand[row]) {
        if (used[j] != 0 || seen[j] != 0) continue;
        seen[j] = 1;
        if (owner[j] < 0 || self(self, static_cast<std::size_t>(owner[j]))) {
          owner[j] = static_cast<int>(row);
          return true;
        }
      }
      return false;
    };
    for (std::size_t row = k; row < place; ++row) {
      std::fill(seen.begin(), seen.end(), 0);
      if (!augment(augment, row)) return false;
    }
    return true;
  }

  // The wildcard names occurring in pattern `p` (read in this matcher's view), added to `out`.
  void wildcard_names(kernel::ExprId p, std::vector<std::string_view>& out) {
    for (std::string_view name : names_of(p)) {
      if (std::find(out.begin(), out.end(), name) == out.end()) out.push_back(name);
    }
  }

  // Collects the wildcard names below a pattern node, each distinct node entered once.
  struct NameWalk {
    using Result = char;
    using Error = std::monostate;
    bool wildcards;
    std::vector<std::string_view>& out;
    std::optional<char> enter(kernel::ExprId, const ExprNode& n) {
      if (match_pattern_view(n, wildcards) == View::Wildcard) {
        const std::string_view name = n.as<kernel::Symbol>()->name;
        if (std::find(out.begin(), out.end(), name) == out.end()) out.push_back(name);
        return 0;
      }
      if (kernel::is_arith_kind(n.kind())) return std::nullopt;
      return 0;
    }
    static char finish(kernel::ExprId, const ExprNode&, std::span<const char>) { return 0; }
  };

  // The wildcard names of pattern `p`, found once per matcher.
  const std::vector<std::string_view>& names_of(kernel::ExprId p) {
    auto [it, fresh] = names_.try_emplace(p);
    if (fresh) {
      NameWalk w{wildcards_, it->second};
      (void)kernel::walk_post_order(pool_, p, w);
    }
    return it->second;
  }

  // key_ := (p, s, depth up to the ordered limit, the ids bound to p's wildcards or 0).
  void memo_key(kernel::ExprId p, kernel::ExprId s, unsigned depth) {
    key_.clear();
    key_.push_back(p.value);
    key_.push_back(s.value);
    key_.push_back(std::min(depth, kCommutativeDepthLimit));
    for (std::string_view name : names_of(p)) {
      const kernel::ExprId* bound = trail.find(name);
      key_.push_back(bound == nullptr ? 0u : bound->value + 1u);
    }
  }

  // The depth-first search over arrangements. Pattern operand k (k < place) goes to a free
  // subject position, free positions tried in ascending order; this visits arrangements in the
  // lexicographic order of the permutations (or of the placements), and a prefix that fails
  // fails every arrangement that starts with it, so the first complete success is the first
  // success of that order. In rest mode the free positions left at the end are bound to the last
  // pattern operand.
  bool search(std::span<const kernel::ExprId> ps, std::span<const kernel::ExprId> ss,
              unsigned depth, NodeKind kind, bool rest) {
    const std::size_t n = ps.size();
    const std::size_t m = ss.size();
    const std::size_t place = rest ? n - 1 : n;
    const unsigned inner = depth + 1;
    const std::size_t entry = trail.mark();

    // Candidate subject positions of every placed pattern operand, by shape.
    std::vector<std::vector<std::uint32_t>> cand(place);
    for (std::size_t k = 0; k < place; ++k) {
      for (std::size_t j = 0; j < m; ++j) {
        if (!spend()) return false;
        if (may_match(ps[k], ss[j], inner)) cand[k].push_back(static_cast<std::uint32_t>(j));
      }
      if (cand[k].empty()) return false;
    }
    std::vector<char> used(m, 0);
    // The placement test recurses once per pattern operand, so very wide patterns go without it
    // (it only prunes).
    const bool check_placeable = place >= 2 && place <= kMaxPlaceableRows;
    if (check_placeable && !placeable(cand, 0, place, used, m)) return false;

    // Failed states (k, the set of used positions, the bindings of the wildcards still to be
    // matched) are remembered once a state can be reached along more than one prefix (k ≥ 2).
    const bool memo_on = place >= 3;
    std::vector<std::vector<std::string_view>> relevant;
    if (memo_on) {
      relevant.resize(n + 1);
      for (std::size_t k = n; k-- > 0;) {
        relevant[k] = relevant[k + 1];
        wildcard_names(ps[k], relevant[k]);
      }
    }
    // Forward checking: once every wildcard of a pattern operand is bound, whether it matches a
    // subject operand no longer depends on the search, so an operand that then matches no free
    // subject operand ends the branch at once. An operand is tested when it becomes ground (at
    // the first level: every operand that is ground from the start).
    std::vector<std::vector<std::string_view>> names(place);
    if (place >= 2) {
      for (std::size_t k = 0; k < place; ++k) wildcard_names(ps[k], names[k]);
    }
    auto forward_dead = [&](std::size_t k, std::size_t from, bool all) {
      for (std::size_t k2 = k; k2 < place; ++k2) {
        bool fresh = all;
        bool ground = true;
        for (std::string_view name : names[k2]) {
          const std::optional<std::size_t> at = trail.index_of(name);
          if (!at) {
            ground = false;
            break;
          }
          fresh = fresh || *at >= from;
        }
        if (!ground || !fresh) continue;
        bool any = false;
        for (std::uint32_t j : cand[k2]) {
          if (used[j] != 0) continue;
          const std::size_t mark = trail.mark();
          if (match(ps[k2], ss[j], inner)) {
            trail.undo(mark);
            any = true;
            break;
          }
          if (exhausted_) return true;
        }
        if (!any) return true;
      }
      return false;
    };
    absl::flat_hash_set<std::vector<std::uint32_t>> failed;
    std::vector<std::uint32_t> key;
    auto state_key = [&](std::size_t k) {
      key.clear();
      key.push_back(static_cast<std::uint32_t>(k));
      for (std::size_t j = 0; j < m; ++j) {
        if (used[j] != 0) key.push_back(static_cast<std::uint32_t>(j));
      }
      for (std::string_view name : relevant[k]) {
        const kernel::ExprId* bound = trail.find(name);
        key.push_back(bound == nullptr ? 0u : bound->value + 1u);
      }
    };

    struct Level {
      std::size_t next = 0;  // index into cand[k] of the next position to try
      std::size_t mark = 0;  // trail mark before the current choice
      std::uint32_t chosen = 0;
      bool entered = false;
    };
    std::vector<Level> lv(place + 1);
    std::size_t k = 0;
    for (;;) {
      bool descend = false;
      if (k == place) {
        if (!rest) return true;
        if (!spend()) break;
        IdVec rest_ops;
        for (std::size_t j = 0; j < m; ++j) {
          if (used[j] == 0) rest_ops.push_back(ss[j]);
        }
        const kernel::ExprId rest_id =
            kind == NodeKind::Add ? pool_.add(std::move(rest_ops)) : pool_.mul(std::move(rest_ops));
        if (trail.bind(pool_.node(ps[n - 1]).as<kernel::Symbol>()->name, rest_id)) return true;
      } else {
        Level& L = lv[k];
        bool dead = false;
        if (!L.entered) {
          L.entered = true;
          L.next = 0;
          if (!spend()) break;
          if (memo_on && k >= 2) {
            state_key(k);
            dead = failed.contains(key);
          }
          if (!dead && check_placeable && place - k >= 2 && k > 0)
            dead = !placeable(cand, k, place, used, m);
          if (!dead && place >= 2) dead = forward_dead(k, k == 0 ? 0 : lv[k - 1].mark, k == 0);
          if (exhausted_) break;
        }
        if (!dead) {
          const std::vector<std::uint32_t>& c = cand[k];
          while (L.next < c.size()) {
            const std::uint32_t j = c[L.next++];
            if (used[j] != 0) continue;
            const std::size_t mark = trail.mark();
            if (match(ps[k], ss[j], inner)) {
              L.mark = mark;
              L.chosen = j;
              used[j] = 1;
              lv[k + 1].entered = false;
              descend = true;
              break;
            }
            if (exhausted_) break;
          }
          if (!descend && !exhausted_ && memo_on && k >= 2) {
            state_key(k);
            failed.insert(key);
          }
        }
        if (exhausted_) break;
      }
      if (descend) {
        ++k;
        continue;
      }
      // Backtrack: undo the choice of the level above.
      if (k == 0) break;
      --k;
      used[lv[k].chosen] = 0;
      trail.undo(lv[k].mark);
    }
    trail.undo(entry);
    return false;
  }

  using MemoKey = absl::InlinedVector<std::uint32_t, 8>;
  struct Outcome {
    bool ok;
    absl::InlinedVector<std::pair<std::string_view, kernel::ExprId>, 2> added;  // in trail order
  };

  kernel::ExprPool& pool_;
  bool wildcards_;
  std::size_t spent_ = 0;
  bool exhausted_ = false;
  absl::flat_hash_map<MemoKey, Outcome> memo_;
  MemoKey key_;
  absl::flat_hash_map<kernel::ExprId, std::vector<std::string_view>> names_;
};

// A matcher whose trail starts with `bindings` (which must stay alive and unchanged while it
// runs: the trail views its keys).
void load(Matcher& mt, const Bindings& bindings) {
  for (const auto& [name, id] : bindings) mt.trail.bind(name, id);
}

// `bindings` extended by what the trail bound beyond its first `loaded` entries.
Bindings result(const Matcher& mt, Bindings bindings, std::size_t loaded) {
  const auto& entries = mt.trail.entries();
  std::vector<std::pair<std::string, kernel::ExprId>> fresh;
  fresh.reserve(entries.size() - loaded);
  for (std::size_t i = loaded; i < entries.size(); ++i)
    fresh.emplace_back(std::string(entries[i].first), entries[i].second);
  for (auto& [name, id] : fresh) bindings.emplace(std::move(name), id);
  return bindings;
}

template <typename Run>
std::optional<Bindings> run(Bindings bindings, kernel::ExprPool& pool, bool wildcards, Run&& body) {
  Matcher mt(pool, wildcards);
  load(mt, bindings);
  const std::size_t loaded = mt.trail.mark();
  if (!body(mt) || mt.exhausted()) return std::nullopt;
  return result(mt, std::move(bindings), loaded);
}

}  // namespace

}  // namespace detail

bool bind_wildcard(Bindings& bindings, std::string_view name, ExprId id) {
  const auto [it, inserted] = bindings.try_emplace(std::string(name), id);
  return inserted || it->second == id;
}

std::optional<Bindings> match_at(ExprId pattern, ExprId subject, Bindings bindings, ExprPool& pool,
                                 unsigned depth, bool wildcards) {
  return detail::run(std::move(bindings), pool, wildcards,
                     [&](detail::Matcher& mt) { return mt.match(pattern, subject, depth); });
}

std::optional<Bindings> match_commutative_rest(std::span<const ExprId> patterns,
                                               std::span<const ExprId> subjects, Bindings bindings,
                                               ExprPool& pool, unsigned depth, bool wildcards,
                                               kernel::NodeKind kind) {
  return detail::run(std::move(bindings), pool, wildcards, [&](detail::Matcher& mt) {
    return mt.commutative_rest(patterns, subjects, depth, kind);
  });
}

std::vector<Bindings> match_pattern(ExprId pattern, ExprId expr, ExprPool& pool, bool wildcards) {
  std::vector<Bindings> out;
  // A match at a node depends on the node alone, so a node met again along another path reuses
  // its answer: the index of its first match in `out`, or kNone. Held as an index, not a copy,
  // so that a wide sum's answers are made and freed once (a stop frees them all at once).
  constexpr std::size_t kNone = std::numeric_limits<std::size_t>::max();
  absl::flat_hash_map<ExprId, std::size_t> seen;
  detail::for_each_term_pre_order(expr, pool, [&](ExprId s, const kernel::ExprNode&) {
    cancel::tick();
    auto [it, fresh] = seen.try_emplace(s, kNone);
    if (fresh) {
      if (std::optional<Bindings> m = match_at(pattern, s, Bindings{}, pool, 0, wildcards)) {
        it->second = out.size();
        out.push_back(std::move(*m));
      }
    } else if (it->second != kNone) {
      out.push_back(Bindings(out[it->second]));
    }
    return it->second != kNone;
  });
  return out;
}

}  // namespace corvenna::pattern
