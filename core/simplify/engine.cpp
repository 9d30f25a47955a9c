#include "core/simplify/engine.hpp"

#include <absl/container/flat_hash_set.h>
#include <absl/container/inlined_vector.h>
#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <iterator>
#include <optional>
#include <ranges>
#include <span>
#include <type_traits>
#include <utility>
#include <variant>

#include "core/base/cancel.hpp"
#include "core/base/fatal.hpp"
#include "core/base/stoppable_sort.hpp"
#include "core/kernel/display.hpp"
#include "core/kernel/id_table.hpp"
#include "core/kernel/walk.hpp"
#include "core/simplify/colored.hpp"
#include "core/simplify/rules.hpp"

namespace corvenna::simplify {

namespace {

using kernel::ExprNode;
using kernel::IdVec;
using kernel::NodeKind;

// The children the engine simplifies, in visit order: operands of Add, Mul, Func and Predicate;
// base then exponent of Pow; the branch values then the default of Piecewise (never the
// conditions); the body of Forall and Exists (never the bound variable); the argument of BigO.
// Atoms and RootSum have none. Indices are those of kernel::child_at.
inline std::optional<std::size_t> first_simplified_child(const ExprNode& n) {
  switch (n.kind()) {
    case NodeKind::Piecewise: return n.as<kernel::Piecewise>()->branches.empty() ? 0 : 1;
    case NodeKind::Forall: case NodeKind::Exists: return 1;
    case NodeKind::RootSum: return std::nullopt;
    case NodeKind::Symbol: case NodeKind::Integer: case NodeKind::Rational: case NodeKind::Float:
    case NodeKind::Add: case NodeKind::Mul: case NodeKind::Pow: case NodeKind::Func:
    case NodeKind::Predicate: case NodeKind::BigO: break;
  }
  return kernel::child_count(n) == 0 ? std::nullopt : std::optional<std::size_t>(0);
}

// The simplified child after child i (see first_simplified_child). Past the body of a quantifier
// or the argument of BigO there is no child left anyway.
inline std::optional<std::size_t> next_simplified_child(const ExprNode& n, std::size_t i) {
  if (n.kind() == NodeKind::Piecewise) [[unlikely]] {
    const std::size_t default_at = 2 * n.as<kernel::Piecewise>()->branches.size();
    if (i == default_at) return std::nullopt;
    return std::min(i + 2, default_at);
  }
  return i + 1 < kernel::child_count(n) ? std::optional<std::size_t>(i + 1) : std::nullopt;
}

// The simplified children of `n` as the pass walks them: its operand list in place when they are
// all of it (Add, Mul, Func, Predicate), else kernel::child_at's indices from `next` on (see
// next_simplified_child). `next == end`: there are none.
struct ChildCursor {
  const ExprId* args;
  std::uint32_t next;
  std::uint32_t end;
};

inline ChildCursor simplified_children(const ExprNode& n) {
  const auto list = [](const IdVec& a) {
    return ChildCursor{a.data(), 0, static_cast<std::uint32_t>(a.size())};
  };
  switch (n.kind()) {
    case NodeKind::Add: return list(n.as<kernel::Add>()->args);
    case NodeKind::Mul: return list(n.as<kernel::Mul>()->args);
    case NodeKind::Func: return list(n.as<kernel::Func>()->args);
    case NodeKind::Predicate: return list(n.as<kernel::Predicate>()->args);
    case NodeKind::Symbol: case NodeKind::Integer: case NodeKind::Rational: case NodeKind::Float:
    case NodeKind::Pow: case NodeKind::Piecewise: case NodeKind::Forall: case NodeKind::Exists:
    case NodeKind::BigO: case NodeKind::RootSum: break;
  }
  const auto end = static_cast<std::uint32_t>(kernel::child_count(n));
  const std::optional<std::size_t> first = first_simplified_child(n);
  return ChildCursor{nullptr, first ? static_cast<std::uint32_t>(*first) : end, end};
}

// How far a value is known to be settled: not, for the rest of this call, or for as long as the
// memo lives. The last needs the value to rebuild to itself; an operand list stored out of order
// (interned directly, not through the constructors) does not, and such a value is settled, as the
// engine has always treated it, for the call that found it only.
enum class Settled : std::uint8_t { No, ThisCall, Lasting };

// A child's value in this pass and how far it is settled. One 8-byte word, so that it is passed
// in a register; a value not known yet is marked by a `settled` no value has (see is_known).
struct Visited {
  ExprId value;
  Settled settled;

  static constexpr Visited unknown() { return Visited{ExprId{}, static_cast<Settled>(0xFF)}; }
  bool is_known() const { return settled != unknown().settled; }
};
static_assert(sizeof(Visited) == 8 && std::is_trivially_copyable_v<Visited>);

// Whether rebuilding `id` (of node `n`) over its own children gives `id` (see rebuild).
bool rebuilds_to_itself(ExprId id, const ExprNode& n, const ExprPool& pool) {
  if (const auto* a = n.as<kernel::Add>()) return std::is_sorted(a->args.begin(), a->args.end());
  if (const auto* m = n.as<kernel::Mul>()) {
    return std::is_sorted(m->args.begin(), m->args.end()) || !pool.is_commutative(id);
  }
  return true;
}

bool same_ids(const IdVec& a, std::span<const Visited> b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                    [](ExprId x, const Visited& y) { return x == y.value; });
}

// same_ids, and `a` in ascending id order, in one sweep.
bool same_sorted_ids(const IdVec& a, std::span<const Visited> b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (a[i] != b[i].value || (i != 0 && a[i] < a[i - 1])) return false;
  }
  return true;
}

IdVec to_idvec(std::span<const Visited> kids) {
  // A sized range: the list is made at its length and filled without a capacity test per id.
  const auto values = kids | std::views::transform(&Visited::value);
  return IdVec(values.begin(), values.end());
}

// The node of `id` re-interned over the simplified children `kids` (in visit order). A node
// whose children all came back unchanged is its own id, except that a sum, and a commutative
// product, whose operands are out of id order come back sorted, as the constructors make them.
ExprId rebuild(ExprId id, const ExprNode& n, std::span<const Visited> kids, ExprPool& pool) {
  switch (n.kind()) {
    case NodeKind::Add: {
      if (same_sorted_ids(n.as<kernel::Add>()->args, kids)) return id;
      return pool.add(to_idvec(kids));
    }
    case NodeKind::Mul: {
      if (same_sorted_ids(n.as<kernel::Mul>()->args, kids)) return id;
      return pool.mul(to_idvec(kids));
    }
    case NodeKind::Pow: {
      const auto* p = n.as<kernel::Pow>();
      if (kids[0].value == p->base && kids[1].value == p->exp) return id;
      return pool.pow(kids[0].value, kids[1].value);
    }
    case NodeKind::Func: {
      const auto* f = n.as<kernel::Func>();
      if (same_ids(f->args, kids)) return id;
      return pool.func_cloned_name(f->name, to_idvec(kids));
    }
    case NodeKind::Predicate: {
      const auto* p = n.as<kernel::Predicate>();
      if (same_ids(p->args, kids)) return id;
      return pool.predicate(p->kind, to_idvec(kids));
    }
    case NodeKind::Piecewise: {
      const auto* p = n.as<kernel::Piecewise>();
      bool same = kids.back().value == p->default_;
      for (std::size_t i = 0; same && i < p->branches.size(); ++i)
        same = kids[i].value == p->branches[i].second;
      if (same) return id;
      std::vector<kernel::Branch> branches;
      branches.reserve(p->branches.size());
      for (std::size_t i = 0; i < p->branches.size(); ++i)
        branches.emplace_back(p->branches[i].first, kids[i].value);
      return pool.piecewise(std::move(branches), kids.back().value);
    }
    case NodeKind::Forall: {
      const auto* q = n.as<kernel::Forall>();
      return kids[0].value == q->body ? id : pool.forall(q->var, kids[0].value);
    }
    case NodeKind::Exists: {
      const auto* q = n.as<kernel::Exists>();
      return kids[0].value == q->body ? id : pool.exists(q->var, kids[0].value);
    }
    case NodeKind::BigO:
      return kids[0].value == n.as<kernel::BigO>()->arg ? id : pool.big_o(kids[0].value);
    case NodeKind::Symbol: case NodeKind::Integer: case NodeKind::Rational: case NodeKind::Float:
    case NodeKind::RootSum: break;
  }
  return id;  // the leaves and root sums have no simplified child
}

// Whether `target` occurs strictly below `id`. Children have smaller ids than their parents, so
// nothing below an id smaller than `target` is entered.
struct Contains {
  struct Found {
    bool yes;
  };
  using Result = Found;
  using Error = std::monostate;

  ExprId target;

  std::optional<Found> enter(ExprId id, const ExprNode&) const {
    if (id == target) return Found{true};
    if (id < target) return Found{false};
    return std::nullopt;
  }
  static std::optional<std::size_t> next_child(ExprId, const ExprNode& n, std::size_t i,
                                               Found found) {
    if (found.yes || i + 1 >= kernel::child_count(n)) return std::nullopt;
    return i + 1;
  }
  static Found finish(ExprId, const ExprNode&, std::span<const Found> kids) {
    cancel::tick();
    return Found{!kids.empty() && kids.back().yes};
  }
};

bool strictly_contains(ExprId id, ExprId target, const ExprPool& pool) {
  Contains v{target};
  return id != target && kernel::walk_post_order(pool, id, v)->yes;
}

// The distinct nodes of `root`, root included: each is finished once, so the memo holds them all.
// A million-node input takes a good part of a second to count, so the walk ticks.
struct Distinct {
  using Result = char;
  using Error = std::monostate;
  static char finish(ExprId, const ExprNode&, std::span<const char>) {
    cancel::tick();
    return 0;
  }
};

std::size_t distinct_nodes(ExprId root, const ExprPool& pool) {
  Distinct v;
  kernel::WalkMemo<Distinct> memo;
  (void)kernel::walk_post_order(pool, root, v, memo);
  return memo.size();
}

// The facts of `wanted` (others may be missing) for the operands `args` of a sum or a product.
// Only the facts some rule at the node's kind needs are looked for: a sum's scan never asks for
// powers of I, so their operands are not read for it.
OperandMask summarise(const IdVec& args, const ExprPool& pool, OperandMask wanted) {
  const bool numbers =
      (wanted & (operand::kIntegerZero | operand::kIntegerOne | operand::kTwoConstants)) != 0;
  const bool units = (wanted & operand::kTwoUnitPowers) != 0;
  OperandMask facts = 0;
  std::uint32_t constants = 0;
  std::uint32_t unit_powers = 0;
  for (ExprId a : args) {
    const ExprNode& n = pool.node(a);
    switch (n.kind()) {
      case NodeKind::Add: facts |= operand::kSum; break;
      case NodeKind::Mul: facts |= operand::kProduct; break;
      case NodeKind::Integer: {
        if (!numbers) break;
        const mpz_class& v = n.as<kernel::Integer>()->value;
        if (sgn(v) == 0) facts |= operand::kIntegerZero;
        if (mpz_is_one(v)) facts |= operand::kIntegerOne;
        ++constants;
        break;
      }
      case NodeKind::Rational: ++constants; break;
      case NodeKind::Symbol: unit_powers += units && is_imaginary_unit_node(n) ? 1 : 0; break;
      case NodeKind::Pow: {
        if (!units) break;
        const auto* p = n.as<kernel::Pow>();
        if (pool.node(p->exp).is<kernel::Integer>() && is_imaginary_unit_node(pool.node(p->base)))
          ++unit_powers;
        break;
      }
      case NodeKind::Float: case NodeKind::Func: case NodeKind::Piecewise: case NodeKind::Predicate:
      case NodeKind::Forall: case NodeKind::Exists: case NodeKind::BigO: case NodeKind::RootSum:
        break;
    }
  }
  if (constants >= 2) facts |= operand::kTwoConstants;
  if (unit_powers >= 2) facts |= operand::kTwoUnitPowers;
  return facts;
}

}  // namespace

OperandMask operand_summary(ExprId id, const ExprPool& pool) {
  const ExprNode& node = pool.node(id);
  if (const auto* a = node.as<kernel::Add>()) return summarise(a->args, pool, operand::kAll);
  if (const auto* m = node.as<kernel::Mul>()) return summarise(m->args, pool, operand::kAll);
  return operand::kAll;
}

std::string RunawayError::message(const ExprPool& pool) const {
  switch (kind) {
    case Kind::SelfContaining:
      return fmt::format(
          "simplify_with: a rule rewrote {} into {}, which contains it, so it would fire without "
          "end",
          kernel::to_plain(before, pool), kernel::to_plain(after, pool));
    case Kind::FiringBudget: break;
  }
  return "simplify_with: the rules keep rewriting without settling (firing budget spent)";
}

namespace {

// What the walker knows of one id: this pass's value for it (valid when `pass` is the current
// pass) and whether the id itself is settled (since `settled_pass`; for good when `lasting`). One
// table serves as the memo of every pass and as the settled set, so a visit costs one lookup.
//
// Every field is zero in a fresh entry and the struct is trivial, so a new page is one clear of
// memory rather than an initializer loop.
struct Entry {
  std::uint32_t value;          // this pass's value, an ExprId's number
  std::uint32_t pass;           // 0: no memo entry
  std::uint32_t settled_pass;   // 0: not known to be settled; kForGood when `lasting`
  std::uint32_t kept_pass;      // the cluster search left the id to the level-by-level walk
  std::uint32_t declined_pass;  // every rule offered at the id declined (since this pass)
  Settled value_settled;
  bool lasting;

  friend constexpr bool operator==(const Entry&, const Entry&) = default;
};
static_assert(std::is_trivial_v<Entry>);

// The settled_pass of a lasting entry: past every pass, so that one comparison tells settled ids
// (first_pass is never 0).
constexpr std::uint32_t kForGood = 0xFFFFFFFFu;

// What the walker knows, by id, in pages of 256 entries.
using Table = kernel::IdTable<Entry, Entry{}, 8>;

}  // namespace

// The memo proper, and the rule positions to offer at each node kind (list order kept), laid out
// kind after kind.
struct FixpointMemo::State {
  State(const ExprPool& p, const RuleList& r) : pool(&p), rules(&r) {
    // Every call without a caller's memo builds this, so each rule's kinds are asked once.
    absl::InlinedVector<KindMask, 16> kinds;
    std::size_t offered = 0;
    for (const auto& rule : r) {
      kinds.push_back(rule->kinds() & kAllKinds);
      offered += static_cast<std::size_t>(std::popcount(kinds.back()));
    }
    order.reserve(offered);
    offered_lists.reserve(offered + 1);
    offered_lists.push_back(nullptr);  // no list starts at 0: an end of 0 is a list not made yet
    for (int k = 0; k < kernel::kNodeKindCount; ++k) {
      const auto kind = static_cast<NodeKind>(k);
      offsets[static_cast<std::size_t>(k)] = static_cast<std::uint32_t>(order.size());
      for (std::size_t i = 0; i < r.size(); ++i) {
        if ((kinds[i] & kind_bit(kind)) == 0) continue;
        const OperandMask needs = r[i]->needs(kind);
        order.push_back(Candidate{r[i].get(), needs});
        wanted[static_cast<std::size_t>(k)] |= needs;
      }
    }
    offsets.back() = static_cast<std::uint32_t>(order.size());
    // Every rule of the list counts, not only those offered at the kind: a level whose sum
    // collapses to one term goes on with the rules of that term's kind, which the flat node
    // meets only at the top.
    for (const NodeKind k : {NodeKind::Add, NodeKind::Mul}) {
      std::string_view name;
      bool blocked = false;
      for (std::size_t i = 0; i < r.size(); ++i) {
        const SweepRole role = r[i]->sweep_role(k);
        blocked = blocked || role == SweepRole::Blocks;
        if (role == SweepRole::Flattens && (kinds[i] & kind_bit(k)) != 0 && name.empty())
          name = r[i]->name();
      }
      flattener[k == NodeKind::Add ? 0 : 1] = blocked ? std::string_view() : name;
    }
  }

  // The name of the rule a one-sweep flattening of sums (products) logs; empty when the list
  // keeps that kind on the level-by-level walk.
  std::string_view sweep_name(NodeKind k) const {
    if (k == NodeKind::Add) return flattener[0];
    if (k == NodeKind::Mul) return flattener[1];
    return {};
  }

  // A rule offered at one kind and the operand facts it needs there (0: none).
  struct Candidate {
    const SimplifyRule* rule;
    OperandMask needs;
  };

  // The rules to try at `node` of kind `k`, in list order: those offered at the kind that need
  // no operand fact or one that the node's operands show (see summarise; every fact holds at
  // other nodes). Each list is made at its first use.
  std::span<const SimplifyRule* const> offered(const ExprNode& node, NodeKind k) {
    const auto i = static_cast<std::size_t>(k);
    const OperandMask need = wanted[i];
    const IdVec* args = nullptr;
    if (need != 0) {
      if (const auto* a = node.as<kernel::Add>()) {
        args = &a->args;
      } else if (const auto* m = node.as<kernel::Mul>()) {
        args = &m->args;
      }
    }
    OperandMask facts = operand::kAll;
    std::pair<std::uint32_t, std::uint32_t>* at = &every_fact[i];
    if (args != nullptr) {
      facts = summarise(*args, *pool, need);
      at = &by_facts[k == NodeKind::Add ? 0 : 1][facts];
    }
    if (at->second == 0) [[unlikely]]
      pick(k, facts, *at);
    return std::span<const SimplifyRule* const>(offered_lists)
        .subspan(at->first, at->second - at->first);
  }

  // Makes `at`, the list of the rules offered at `k` where the operands show `facts`. Out of
  // line: each list is made once.
  [[gnu::noinline]] void pick(NodeKind k, OperandMask facts,
                              std::pair<std::uint32_t, std::uint32_t>& at) {
    const auto i = static_cast<std::size_t>(k);
    at.first = static_cast<std::uint32_t>(offered_lists.size());
    for (std::size_t c = offsets[i]; c < offsets[i + 1]; ++c) {
      if (order[c].needs == 0 || (order[c].needs & facts) != 0)
        offered_lists.push_back(order[c].rule);
    }
    at.second = static_cast<std::uint32_t>(offered_lists.size());
  }

  // Whether every rule offered at the id of `e` declined it earlier in this call. The rules are
  // functions of the node alone, and what a declining rule interns is in the pool already, so a
  // second scan would decline without a trace.
  bool declined_in_call(const Entry& e) const { return e.declined_pass >= first_pass; }

  // Whether `e` says its id is settled in the call that began at first_pass.
  bool self_settled(const Entry& e) const { return e.settled_pass >= first_pass; }

  void mark_settled(Entry& e, bool lasting) {
    if (lasting) {
      e.settled_pass = kForGood;
      e.lasting = true;
    } else if (!self_settled(e)) {
      e.settled_pass = pass;
    }
  }

  // Records `value` in `e`, the entry of the id it is the value of; `value_entry`, when not
  // null, is the entry of the value.
  void record(Entry& e, ExprId value, Settled settled, Entry* value_entry) {
    e.value = value.value;
    e.pass = pass;
    e.value_settled = settled;
    if (settled == Settled::No) return;
    // Most values are the id itself (nothing fired, nothing below changed): no second lookup.
    mark_settled(value_entry != nullptr ? *value_entry : table.at(value),
                 settled == Settled::Lasting);
  }

  // How far the children of `node` are settled: the least of them (Lasting for none).
  Settled children_settled(const ExprNode& node) const {
    Settled least = Settled::Lasting;
    if (kernel::is_arith_kind(node.kind())) {  // every child is simplified: no index walk
      kernel::for_each_arith_child(node, [&](ExprId c) {
        const Entry* e = table.find(c);
        if (!self_settled(*e)) {
          least = Settled::No;
        } else if (!e->lasting && least == Settled::Lasting) {
          least = Settled::ThisCall;
        }
      });
      return least;
    }
    for (std::optional<std::size_t> i = first_simplified_child(node); i;
         i = next_simplified_child(node, *i)) {
      const Entry* e = table.find(kernel::child_at(node, *i));
      if (!self_settled(*e)) return Settled::No;
      if (!e->lasting) least = Settled::ThisCall;
    }
    return least;
  }

  void begin_call() { first_pass = pass + 1; }

  void begin_pass() {
    if (pass == 0xFFFFFFFFu) [[unlikely]] {
      // Pass numbers are spent: start again from an empty table (the memo only saves work).
      table.clear();
      pass = 0;
      first_pass = 1;
    }
    ++pass;
  }

  const ExprPool* pool;
  const RuleList* rules;
  Table table;
  std::uint32_t pass = 0;
  std::uint32_t first_pass = 1;  // the first pass of the current call
  std::vector<Candidate> order;
  std::array<std::uint32_t, kernel::kNodeKindCount + 1> offsets{};
  // The lists of offered(), as [begin, end) in offered_lists: by kind where every fact holds,
  // and by the facts of a sum (0) or a product (1).
  std::vector<const SimplifyRule*> offered_lists;
  std::array<std::pair<std::uint32_t, std::uint32_t>, kernel::kNodeKindCount> every_fact{};
  std::array<std::array<std::pair<std::uint32_t, std::uint32_t>, operand::kAll + 1>, 2> by_facts{};
  std::array<OperandMask, kernel::kNodeKindCount> wanted{};  // the facts rules at the kind need
  std::array<std::string_view, 2> flattener{};               // see sweep_name
};

FixpointMemo::FixpointMemo(const ExprPool& pool, const RuleList& rules)
    : state_(std::make_unique<State>(pool, rules)) {}

FixpointMemo::~FixpointMemo() = default;

void PassWalker::begin_pass() noexcept { memo_.begin_pass(); }

ExprId PassWalker::simplify_node(ExprId id, std::vector<RewriteStep>& steps) {
  std::expected<ExprId, RunawayError> v = walk(id, /*scan_root=*/true, steps);
  if (!v)
    corvenna::fatal("PassWalker: a guarded walker refused a firing outside try_simplify_node");
  return *v;
}

std::expected<ExprId, RunawayError> PassWalker::try_simplify_node(ExprId id,
                                                                  std::vector<RewriteStep>& steps) {
  return walk(id, /*scan_root=*/true, steps);
}

ExprId PassWalker::simplify_children(ExprId id, std::vector<RewriteStep>& steps) {
  std::expected<ExprId, RunawayError> v = walk(id, /*scan_root=*/false, steps);
  if (!v)
    corvenna::fatal("PassWalker: a guarded walker refused a firing outside try_simplify_node");
  return *v;
}

// The guard's verdict on the firing before -> after: false, with the refusal kept, when it trips;
// else the firing is counted.
// Out of line: only guarded walkers call it.
[[gnu::noinline]] bool PassWalker::allowed(ExprId before, ExprId after) {
  if (strictly_contains(after, before, pool_)) {
    refused_ = RunawayError{RunawayError::Kind::SelfContaining, before, after};
  } else if (*firings_left_ == 0) {
    refused_ = RunawayError{RunawayError::Kind::FiringBudget, before, after};
  } else {
    --*firings_left_;
    return true;
  }
  return false;
}

namespace {

// A cluster being flattened in one sweep: its nested same-kind nodes ("interior", the root among
// them) in ascending id order, and what the walk has done with each.
struct Interior {
  bool entered = false;
  ExprId rebuilt;  // over the simplified leaves (the sweep), or
  Visited value;   // the node's value (the level-by-level fallback)
};
struct Cluster {
  ExprId root;
  NodeKind kind;
  absl::flat_hash_map<ExprId, Interior> interior;
  std::vector<ExprId> ascending;
};

// What the cluster search and the sweeps of one walker reuse from node to node.
struct SweepScratch {
  absl::flat_hash_map<ExprId, std::uint32_t> seen;  // nested id -> parents among them
  absl::flat_hash_set<ExprId> leaves;
  std::vector<ExprId> stack;
  std::vector<ExprId> found;
  std::vector<Cluster> clusters;  // of the current walk; a walk context is an index + 1
  IdVec operands;
  std::vector<std::pair<ExprId, std::size_t>> frames;
  std::vector<Visited> kids;
};

const IdVec& operands_of(const ExprNode& n) {
  if (const auto* a = n.as<kernel::Add>()) return a->args;
  return n.as<kernel::Mul>()->args;
}

// Whether the rules could treat the flat operands `ops` of a `kind` cluster otherwise at once
// than in pieces: const_fold's size caps (every partial fold is within them when all the
// constants together are well within), the refusals around non-finite floats and zeros, a
// power of a number that collecting would merge with the number where folding takes the numbers
// first, and products whose factors do not all commute.
bool sweep_may_differ(NodeKind kind, std::span<const ExprId> ops, const ExprPool& pool) {
  std::uint64_t bits = 0;
  for (const ExprId op : ops) {
    const ExprNode& n = pool.node(op);
    bits += constant_bits(n);
    if (is_non_finite_float(op, pool)) return true;
    if (kind == NodeKind::Add) {
      if (const auto* m = n.as<kernel::Mul>()) {
        for (const ExprId f : m->args)
          if (is_non_finite_float(f, pool)) return true;
      }
      continue;
    }
    if (!pool.is_commutative(op) || is_zero_literal(op, pool)) return true;
    if (const auto* p = n.as<kernel::Pow>()) {
      const ExprNode& base = pool.node(p->base);
      if (is_rational_constant(base) || is_zero_literal(p->base, pool) ||
          is_non_finite_float(p->base, pool))
        return true;
    }
  }
  return bits + 64 > kMaxFoldedBits / 2;
}

}  // namespace

// One pass below `root`: a node met again in the pass, or settled, is not walked again; every
// other node is rebuilt from its simplified children and rule-scanned (the root only when
// `scan_root`). A deep cluster of sums or products is entered with its own context: its interior
// nodes are walked for their leaves only, and the cluster root's finish flattens it in one sweep.
//
// A hook whose rule scan is refused (a guarded walker) returns any value; the walker keeps the
// refusal, and the walk stops at it.
struct PassWalker::Pass {
  using Context = std::uint32_t;  // 0, or the index + 1 of the cluster being walked

  PassWalker& w;
  ExprId root;
  bool scan_root;
  std::vector<RewriteStep>& steps;
  SweepScratch& sw;
  // The walker's memo and pool, held here so that a lookup reads one reference, not two.
  State& memo = w.memo_;
  ExprPool& pool = w.pool_;
  const bool guarded = w.firings_left_.has_value();  // only a guarded walker refuses a firing

  // The known result of `id` from its entry `e`, else Visited::unknown(): the id
  // itself when it is settled, else this pass's memoised value.
  Visited known(ExprId id, const Entry* e) const {
    if (memo.self_settled(*e))
      return Visited{id, e->lasting ? Settled::Lasting : Settled::ThisCall};
    if (e->pass != memo.pass) return Visited::unknown();
    return Visited{ExprId(e->value), e->value_settled};
  }
  Visited known(ExprId id) const { return known(id, memo.table.find(id)); }

  Cluster& cluster(Context ctx) const { return sw.clusters[ctx - 1]; }

  // The value of `id`, met with context `ctx`, when it is known without walking its children;
  // else Visited::unknown(), with `node` set to its node and `ctx` to the context its children
  // get. The node is read only past the table: most ids met are known.
  [[gnu::always_inline]] Visited enter(ExprId id, Context& ctx, const ExprNode*& node) {
    if (ctx != 0) {
      Cluster& c = cluster(ctx);
      if (const auto it = c.interior.find(id); it != c.interior.end()) {
        if (it->second.entered) return Visited{id, Settled::No};  // its leaves are walked
        it->second.entered = true;
        node = &pool.node(id);
        return Visited::unknown();
      }
      ctx = 0;  // a leaf of the cluster is walked as any node
    }
    if (id == root && !scan_root) {
      node = &pool.node(id);
      return Visited::unknown();
    }
    const Entry* e = memo.table.find(id);
    if (const Visited k = known(id, e); k.is_known()) return k;
    node = &pool.node(id);
    // Only sums and products of a list that sweeps them head clusters; an id the search has
    // left to the level-by-level walk in this pass is not searched again.
    if (!memo.sweep_name(node->kind()).empty() && e->kept_pass != memo.pass)
      ctx = open_cluster(id, *node);
    return Visited::unknown();
  }

  Visited finish(ExprId id, const ExprNode& node, std::span<const Visited> kids, Context ctx) {
    if (ctx != 0) {
      if (id != cluster(ctx).root) return Visited{id, Settled::No};  // read at the root
      return sweep(ctx);
    }
    Settled kids_settled = Settled::Lasting;
    for (const Visited& k : kids) kids_settled = std::min(kids_settled, k.settled);
    // A node without simplified children (an atom, an empty operand list) is its own rebuild.
    const ExprId n = kids.empty() ? id : rebuild(id, node, kids, pool);
    if (!scan_root && id == root)
      return Visited{n, Settled::No};  // simplify_children: rebuilt only
    return scan_and_record(id, n, n == id ? &node : nullptr, 0, kids_settled);
  }

  // The rules in list order, each offered only the kinds it can fire at; after a firing the scan
  // starts again with the rules of the new node's kind. `node` is the node of `n`, the caller's
  // when it has it in hand, and on return that of the value (unless the firing cap cut the scan).
  // `declined` tells whether every rule offered at the last node scanned declined it.
  static ExprId scan_rules(PassWalker& w, ExprId n, const ExprNode*& node,
                           std::vector<RewriteStep>& steps, std::size_t& firings,
                           bool& declined) {
    // A rule not offered declines without interning: it is not asked.
    std::span<const SimplifyRule* const> rules = w.memo_.offered(*node, node->kind());
    std::size_t i = 0;
    while (i < rules.size()) {
      std::optional<RuleRewrite> rw = rules[i]->apply(n, w.pool_);
      if (!rw) {
        ++i;
        continue;
      }
      if (w.firings_left_ && !w.allowed(n, rw->value)) [[unlikely]]
        break;
      n = rw->value;
      if (rw->steps.size() == 1) {  // every built-in rule: no range insert for one step
        steps.push_back(std::move(rw->steps.front()));
      } else {
        steps.insert(steps.end(), std::make_move_iterator(rw->steps.begin()),
                     std::make_move_iterator(rw->steps.end()));
      }
      if (++firings >= kMaxFiringsPerNode) break;
      node = &w.pool_.node(n);
      rules = w.memo_.offered(*node, node->kind());
      i = 0;
    }
    declined = i == rules.size();
    return n;
  }

  // The rule scan of `n`, the rebuilt node of `id` (after `firings` firings already; `node`: the
  // node of `n` when the caller has it, else nullptr), and the memo entry of `id`.
  Visited scan_and_record(ExprId id, ExprId n, const ExprNode* node, std::size_t firings,
                          Settled kids_settled) {
    // The entry of `id`, written below in any case, also serves `n` and the value when they are
    // `id` (nothing below changed, no rule fired): one lookup for the node. Entries stay in place
    // while the table grows.
    Entry& own = memo.table.at(id);
    // A node rebuilt to one that every rule declined earlier in this call is not scanned again.
    const bool seen = memo.declined_in_call(n == id ? own : *memo.table.find(n));
    if (node == nullptr && (!seen || firings != 0)) node = &pool.node(n);
    bool declined = false;
    const ExprId v = seen ? n : scan_rules(w, n, node, steps, firings, declined);
    if (guarded && w.refused_) [[unlikely]]
      return Visited{};
    // The value's entry serves its declined mark and its settled mark: one lookup at most.
    Entry* value_entry = v == id ? &own : nullptr;
    if (declined) {
      if (value_entry == nullptr) value_entry = &memo.table.at(v);
      value_entry->declined_pass = memo.pass;
    }
    // A value is settled when no rule fires at it and its children are settled: every later
    // pass then walks it to itself without steps. A node rebuilt without firing rebuilds to
    // itself; a rule's value need not.
    Settled settled = Settled::No;
    if (firings == 0) {
      settled = kids_settled;
    } else if (firings < kMaxFiringsPerNode) {
      settled = memo.children_settled(*node);
      if (settled == Settled::Lasting && !rebuilds_to_itself(v, *node, pool))
        settled = Settled::ThisCall;
    }
    memo.record(own, v, settled, value_entry);
    return Visited{v, settled};
  }

  // Whether `c` is of `kind` and unknown in this pass: a node the cluster search goes through.
  [[gnu::always_inline]] bool nested_in(ExprId c, NodeKind kind) const {
    return pool.kind(c) == kind && !known(c).is_known();
  }

  // The context for the children of `id`, unknown in this pass: a new cluster when `id` heads a
  // deep cluster of its kind that the list flattens in one sweep, else 0. The cluster is the tree
  // of unknown nested nodes below `id` that have one parent in it: a nested node met twice is a
  // leaf, walked (and maybe swept) on its own, so the flat node holds no operand once per path.
  // A cluster too small leaves its nodes marked for the pass, so that the walk below it does not
  // search again.
  Context open_cluster(ExprId id, const ExprNode& node) {
    const NodeKind kind = node.kind();
    const auto nested = [&](ExprId c) __attribute__((always_inline)) { return nested_in(c, kind); };
    SweepScratch& s = sw;
    // `id` itself is the first node counted; without a nested operand it heads nothing.
    const IdVec& args = operands_of(node);
    s.stack.clear();
    for (const ExprId c : args)
      if (nested(c)) s.stack.push_back(c);
    if (s.stack.empty()) return 0;

    // A cheap bound first: counted along every path (at least the distinct counts), the nested
    // nodes below `id` and their operand slots bound the tree and the leaves of `id` and of every
    // node below it. When the bound already falls short, none of them heads a cluster to sweep,
    // and all are marked at once. The count stops once it could not fall short.
    s.found.clear();
    s.found.push_back(id);
    std::size_t slots = args.size();
    while (!s.stack.empty() && (s.found.size() <= kSweepNodes || slots <= kSweepLeaves)) {
      const ExprId n = s.stack.back();
      s.stack.pop_back();
      s.found.push_back(n);
      const IdVec& ops = operands_of(pool.node(n));
      slots += ops.size();
      for (const ExprId c : ops)
        if (nested(c)) s.stack.push_back(c);
    }
    if (s.found.size() <= kSweepNodes || slots <= kSweepLeaves) {
      keep(s.found);
      return 0;
    }
    return search_cluster(id, kind);
  }

  // The exact cluster search at `id` once the bound has not ruled it out (see open_cluster).
  // Out of line: the walk meets it rarely.
  [[gnu::noinline]] Context search_cluster(ExprId id, NodeKind kind) {
    const auto nested = [&](ExprId c) { return nested_in(c, kind); };
    SweepScratch& s = sw;
    // Every unknown nested node below `id`, with its number of parents among them.
    s.seen.clear();
    s.leaves.clear();
    s.stack.clear();
    s.found.clear();
    s.seen.emplace(id, 1);
    s.stack.push_back(id);
    while (!s.stack.empty()) {
      const ExprId n = s.stack.back();
      s.stack.pop_back();
      s.found.push_back(n);
      for (const ExprId c : operands_of(pool.node(n))) {
        if (!nested(c)) continue;
        const auto [it, fresh] = s.seen.emplace(c, 0);
        ++it->second;
        if (fresh) s.stack.push_back(c);
      }
    }
    // The tree below `id` through nodes of one parent, and its leaves.
    std::size_t tree = 0;
    s.stack.push_back(id);
    while (!s.stack.empty()) {
      const ExprId n = s.stack.back();
      s.stack.pop_back();
      s.found[tree++] = n;
      for (const ExprId c : operands_of(pool.node(n))) {
        const auto it = s.seen.find(c);
        if (it != s.seen.end() && it->second == 1) {
          s.stack.push_back(c);
        } else {
          s.leaves.insert(c);
        }
      }
    }
    if (tree <= kSweepNodes || s.leaves.size() <= kSweepLeaves) {
      keep(s.found);
      return 0;
    }
    s.found.resize(tree);
    Cluster c{id, kind, {}, {}};
    c.interior.reserve(tree);
    for (const ExprId n : s.found) c.interior.emplace(n, Interior{});
    c.interior[id].entered = true;
    cancel::sort(s.found.begin(), s.found.end());
    c.ascending = s.found;
    s.clusters.push_back(std::move(c));
    return static_cast<Context>(s.clusters.size());
  }

  // Marks `ids` as left to the level-by-level walk for the rest of the pass.
  void keep(std::span<const ExprId> ids) {
    for (const ExprId n : ids) memo.table.at(n).kept_pass = memo.pass;
  }

  // The value of a leaf of a cluster: walked before its root finishes.
  Visited leaf_value(ExprId leaf) const {
    const Visited v = known(leaf);
    if (!v.is_known()) corvenna::fatal("simplify: a cluster's leaf was not walked before its root");
    return v;
  }

  // The cluster of `ctx` at its root's finish, its leaves simplified: flattened in one sweep, or
  // level by level when the flat operands call for it.
  [[gnu::noinline]] Visited sweep(Context ctx) {
    SweepScratch& s = sw;
    const NodeKind kind = cluster(ctx).kind;
    const ExprId root_id = cluster(ctx).root;

    // The operands of the flat node, in the order splicing level by level leaves them: the
    // leaves' values, a leaf whose value is of the cluster's kind spliced in.
    s.operands.clear();
    s.frames.clear();
    s.frames.emplace_back(root_id, 0);
    bool level_by_level = false;
    while (!s.frames.empty()) {
      auto& [n, i] = s.frames.back();
      const IdVec& args = operands_of(pool.node(n));
      if (i == args.size()) {
        s.frames.pop_back();
        continue;
      }
      const ExprId c = args[i++];
      if (cluster(ctx).interior.contains(c)) {
        s.frames.emplace_back(c, 0);
        continue;
      }
      const ExprId v = leaf_value(c).value;
      const ExprNode& vn = pool.node(v);
      if (vn.kind() != kind) {
        s.operands.push_back(v);
        continue;
      }
      for (const ExprId f : operands_of(vn)) {
        level_by_level = level_by_level || pool.kind(f) == kind;  // a scan cut off by its cap
        s.operands.push_back(f);
      }
    }
    if (level_by_level || sweep_may_differ(kind, s.operands, pool)) return in_levels(ctx);

    // The cluster over the simplified leaves, node by node from the bottom: what the step
    // rewrites.
    ExprId before = root_id;
    for (const ExprId n : cluster(ctx).ascending) {
      const ExprNode& node = pool.node(n);
      s.kids.clear();
      for (const ExprId c : operands_of(node)) {
        const auto it = cluster(ctx).interior.find(c);
        s.kids.push_back(it != cluster(ctx).interior.end()
                             ? Visited{it->second.rebuilt, Settled::No}
                             : leaf_value(c));
      }
      before = rebuild(n, node, s.kids, pool);
      cluster(ctx).interior[n].rebuilt = before;
    }
    const ExprId flat = kind == NodeKind::Add ? pool.add(s.operands) : pool.mul(s.operands);
    if (w.firings_left_ && !w.allowed(before, flat)) [[unlikely]]
      return Visited{};
    steps.push_back(RewriteStep{memo.sweep_name(kind), before, flat, {}});
    return scan_and_record(root_id, flat, nullptr, 1, Settled::No);
  }

  // The cluster of `ctx` walked as the level-by-level walk does, from its leaves' values: each
  // node rebuilt and rule-scanned, bottom up.
  [[gnu::noinline]] Visited in_levels(Context ctx) {
    SweepScratch& s = sw;
    Visited last{};
    for (const ExprId n : cluster(ctx).ascending) {
      if (const Visited k = known(n); k.is_known()) {  // met outside the cluster as well
        last = k;
        cluster(ctx).interior[n].value = last;
        continue;
      }
      const ExprNode& node = pool.node(n);
      s.kids.clear();
      Settled kids_settled = Settled::Lasting;
      for (const ExprId c : operands_of(node)) {
        const auto it = cluster(ctx).interior.find(c);
        s.kids.push_back(it != cluster(ctx).interior.end() ? it->second.value : leaf_value(c));
        kids_settled = std::min(kids_settled, s.kids.back().settled);
      }
      const ExprId rebuilt = rebuild(n, node, s.kids, pool);
      last = scan_and_record(n, rebuilt, rebuilt == n ? &node : nullptr, 0, kids_settled);
      if (w.refused_) [[unlikely]]
        return last;
      cluster(ctx).interior[n].value = last;
    }
    return last;  // the root: the largest id
  }
};

// How the walk's start of a node went: its value known or found at once, its frame pushed, or a
// firing refused on the way (only a scan, never an entry, can refuse).
namespace {
enum class Started : std::uint8_t { Done, Pushed, Refused };
}  // namespace

// A node of the pass's walk whose simplified children are being walked.
struct PassWalker::Frame {
  ExprId id;
  Pass::Context ctx;  // the context its children get and its finish sees
  const ExprNode* node;
  ChildCursor children;  // `next`: the child to start next
  std::uint32_t base;    // where its children's values start in the results
};

struct PassWalker::Scratch {
  std::vector<Frame> stack;
  std::vector<Visited> results;
  SweepScratch sweep;
};

PassWalker::PassWalker(ExprPool& pool, const RuleList& rules)
    : pool_(pool),
      rules_(rules),
      owned_(std::make_unique<State>(pool, rules)),
      memo_(*owned_),
      scratch_(std::make_unique<Scratch>()) {}

PassWalker::PassWalker(ExprPool& pool, const RuleList& rules, std::size_t firing_budget)
    : pool_(pool),
      rules_(rules),
      owned_(std::make_unique<State>(pool, rules)),
      memo_(*owned_),
      firings_left_(firing_budget),
      scratch_(std::make_unique<Scratch>()) {}

PassWalker::PassWalker(ExprPool& pool, const RuleList& rules, FixpointMemo& memo)
    : pool_(pool), rules_(rules), memo_(*memo.state_), scratch_(std::make_unique<Scratch>()) {
  if (memo_.pool != &pool || memo_.rules != &rules) {
    corvenna::fatal("FixpointMemo: used with another pool or rule list than it was made for");
  }
  memo_.begin_call();
}

PassWalker::~PassWalker() = default;

// The pass's own post-order walk (explicit stack, children in kernel::child_at's order), one
// body with its hooks, the rule scan and rebuild: the per-node work is a few dozen
// instructions, and calls and results passed through memory cost as much again. A child known
// at once costs its table lookup: its node is not read and no frame is pushed. What the walk
// meets rarely (the cluster sweeps, the exact cluster search, the guard) is kept out of line.
[[gnu::flatten]] std::expected<ExprId, RunawayError> PassWalker::walk(
    ExprId root, bool scan_root, std::vector<RewriteStep>& steps) {
  scratch_->sweep.clusters.clear();
  Pass pass{*this, root, scan_root, steps, scratch_->sweep};
  std::vector<Frame>& stack = scratch_->stack;
  std::vector<Visited>& results = scratch_->results;
  stack.clear();
  results.clear();
  (void)pool_.node(root);  // an id outside the pool stops here
  // Only a guarded walker refuses a firing: an unguarded one tests no refusal per node.
  const bool guarded = firings_left_.has_value();

  // Starts `id`, met with `ctx`: its value when it is known at once (met before, settled, inside
  // a cluster, without simplified children), else its frame. True when a frame was pushed.
  // clang-format off
  const auto start = [&](ExprId id, Pass::Context ctx) __attribute__((always_inline)) -> Started {
    // clang-format on
    // Every start ticks: the children of a sum of millions of copies of one term are all known
    // after the first, and push no frame.
    cancel::tick();
    const ExprNode* node = nullptr;
    if (const Visited k = pass.enter(id, ctx, node); k.is_known()) {
      results.push_back(k);
      return Started::Done;
    }
    const ChildCursor children = simplified_children(*node);
    if (children.next == children.end) {
      results.push_back(pass.finish(id, *node, std::span<const Visited>(), ctx));
      return guarded && refused_ ? Started::Refused : Started::Done;
    }
    stack.push_back(Frame{id, ctx, node, children, static_cast<std::uint32_t>(results.size())});
    return Started::Pushed;
  };

  start(root, 0);
  while (!stack.empty()) {
    Frame* f = &stack.back();
    bool pushed = false;
    while (!pushed && f->children.next < f->children.end) {
      ChildCursor& c = f->children;
      const ExprId child = c.args != nullptr ? c.args[c.next] : kernel::child_at(*f->node, c.next);
      if (c.args != nullptr || f->node->kind() != NodeKind::Piecewise) [[likely]] {
        ++c.next;
      } else {
        c.next =
            static_cast<std::uint32_t>(next_simplified_child(*f->node, c.next).value_or(c.end));
      }
      const Started s = start(child, f->ctx);  // `f` dangles once a frame is pushed
      if (s == Started::Refused) [[unlikely]]
        return std::unexpected(*refused_);
      pushed = s == Started::Pushed;
    }
    if (pushed) continue;
    const Visited v = pass.finish(
        f->id, *f->node,
        std::span<const Visited>(results.data() + f->base, results.size() - f->base), f->ctx);
    if (guarded && refused_) [[unlikely]]
      return std::unexpected(*refused_);
    results.resize(f->base + 1);
    results[f->base] = v;
    stack.pop_back();
  }
  if (refused_) [[unlikely]]
    return std::unexpected(*refused_);
  return results.back().value;
}

namespace {

// The passes and the closing colored stage of simplify_with over `walker`.
std::expected<DerivedResult, RunawayError> run_passes(ExprId expr, ExprPool& pool,
                                                      PassWalker& walker,
                                                      const SimplifyConfig& config,
                                                      std::vector<RewriteStep> earlier = {}) {
  DerivedResult out{expr, std::move(earlier)};
  ExprId current = expr;
  for (std::size_t pass = 0; pass < config.max_iterations; ++pass) {
    cancel::check();
    walker.begin_pass();
    const std::expected<ExprId, RunawayError> value = walker.try_simplify_node(current, out.steps);
    if (!value) return std::unexpected(value.error());
    if (*value == current) break;
    current = *value;
  }
  // With assumptions, the conditional rewriting under them ends the call; its result is not
  // simplified again.
  if (!config.assumptions.empty()) {
    DerivedResult colored = colored_rebuild_pass(current, pool, config.assumptions);
    out.steps.insert(out.steps.end(), std::make_move_iterator(colored.steps.begin()),
                     std::make_move_iterator(colored.steps.end()));
    current = colored.value;
  }
  out.value = current;
  return out;
}

}  // namespace

DerivedResult simplify_with(ExprId expr, ExprPool& pool, const RuleList& rules,
                            SimplifyConfig config) {
  PassWalker walker(pool, rules);
  return *run_passes(expr, pool, walker, config);  // an unguarded walker refuses nothing
}

DerivedResult simplify_with(ExprId expr, ExprPool& pool, const RuleList& rules,
                            SimplifyConfig config, FixpointMemo& memo,
                            std::vector<RewriteStep> earlier) {
  PassWalker walker(pool, rules, memo);
  return *run_passes(expr, pool, walker, config, std::move(earlier));
}

std::expected<DerivedResult, RunawayError> simplify_with(ExprId expr, ExprPool& pool,
                                                         const RuleList& rules,
                                                         SimplifyConfig config,
                                                         RunawayGuard guard) {
  PassWalker walker(pool, rules,
                    guard.firing_allowance + guard.firings_per_node * distinct_nodes(expr, pool));
  return run_passes(expr, pool, walker, config);
}

}  // namespace corvenna::simplify
