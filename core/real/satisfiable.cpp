// corvenna/real: satisfiability of formulas whose atoms compare one symbol with a literal number.

#include <cstdint>
#include <limits>
#include <memory>
#include <new>

#include <absl/container/flat_hash_map.h>
#include <absl/container/flat_hash_set.h>

#include "core/kernel/walk.hpp"
#include "core/base/cancel.hpp"
#include "core/base/free_aside.hpp"
#include "core/real/cad.hpp"

namespace corvenna::real {

namespace {

using FKind = Formula::Kind;
using kernel::PredicateKind;
using Outcome = std::expected<IntervalBox, BoxFailure>;

bool interval_is_empty(const VarInterval& i) {
  if (!i.lower || !i.upper) return false;
  if (i.lower->value > i.upper->value) return true;
  return i.lower->value == i.upper->value && (i.lower->strict || i.upper->strict);
}


Outcome fail(BoxFailure f) { return std::unexpected(f); }

// i ∩ j into i; false when that is empty.
bool narrow(VarInterval& i, const VarInterval& j) {
  if (j.lower) {
    if (!i.lower || j.lower->value > i.lower->value)
      i.lower = j.lower;
    else if (j.lower->value == i.lower->value)
      i.lower->strict = i.lower->strict || j.lower->strict;
  }
  if (j.upper) {
    if (!i.upper || j.upper->value < i.upper->value)
      i.upper = j.upper;
    else if (j.upper->value == i.upper->value)
      i.upper->strict = i.upper->strict || j.upper->strict;
  }
  return !interval_is_empty(i);
}

// The interval of one atom, or why it has none.
Outcome atom_box(const ExprPool& pool, PredicateKind kind, const std::vector<ExprId>& args) {
  if (kind == PredicateKind::True) return IntervalBox{};
  if (kind == PredicateKind::False) return fail(BoxFailure::Unsatisfiable);
  if (!kernel::is_relation(kind) || args.size() != 2) return fail(BoxFailure::Unsupported);
  ExprId x;
  std::optional<mpq_class> c;
  bool symbol_left = true;
  if (pool.kind(args[0]) == kernel::NodeKind::Symbol && (c = pool.as_rational(args[1]))) {
    x = args[0];
  } else if (pool.kind(args[1]) == kernel::NodeKind::Symbol && (c = pool.as_rational(args[0]))) {
    x = args[1];
    symbol_left = false;
  } else {
    return fail(BoxFailure::Unsupported);
  }
  // c REL x is x REL' c with the relation mirrored.
  if (!symbol_left) {
    switch (kind) {
      case PredicateKind::Lt: kind = PredicateKind::Gt; break;
      case PredicateKind::Le: kind = PredicateKind::Ge; break;
      case PredicateKind::Gt: kind = PredicateKind::Lt; break;
      case PredicateKind::Ge: kind = PredicateKind::Le; break;
      case PredicateKind::Eq:
      case PredicateKind::Ne:
      case PredicateKind::And:
      case PredicateKind::Or:
      case PredicateKind::Not:
      case PredicateKind::True:
      case PredicateKind::False: break;
    }
  }
  VarInterval i;
  switch (kind) {
    case PredicateKind::Lt: i.upper = Endpoint{*c, true}; break;
    case PredicateKind::Le: i.upper = Endpoint{*c, false}; break;
    case PredicateKind::Gt: i.lower = Endpoint{*c, true}; break;
    case PredicateKind::Ge: i.lower = Endpoint{*c, false}; break;
    case PredicateKind::Eq:
      i.lower = Endpoint{*c, false};
      i.upper = Endpoint{*c, false};
      break;
    case PredicateKind::Ne:
    case PredicateKind::And:
    case PredicateKind::Or:
    case PredicateKind::Not:
    case PredicateKind::True:
    case PredicateKind::False: return fail(BoxFailure::Unsupported);
  }
  IntervalBox box;
  box.emplace(x, std::move(i));
  return box;
}

// A depth-first search over the alternatives of the formula's Or nodes: `agenda` holds what is
// still to be satisfied within `box`, and each Or not yet settled leaves a choice point with the
// state to resume from. Its own stacks keep deep formulas off the C stack.
//
// An Or met on the agenda waits in `deferred` until the agenda is empty: the atoms and Ands beside
// it narrow the box first, so that an alternative which contradicts them fails at once instead of
// after everything the search does below it. Without that, a chain of n Ors under Ands whose
// topmost atom contradicts the bottom one returned to each of the n/2 choice points and walked
// the whole agenda again from there: quadratic (10^6 nodes did not finish in minutes). Deferred
// Ors are chosen in the order they were met (first in, first out), the order of the formula.
//
// A choice point costs O(1) to make and to return to, so that a formula of n nodes whose Ors sit
// under Ands (each And leaving its other side pending) is searched in O(n) time and memory: the
// agenda is a linked stack in an arena, where a choice point keeps only its top; `deferred` and
// the alternatives of all open choices are append-only vectors, where it keeps their lengths (and
// the head of `deferred`); the box is changed in place, every change undoable from a trail, where
// a choice point keeps its length. Returning to a choice point truncates them all to what they
// held when it was made, since only the branches after it used the newer entries.
struct BoxSearch {
  explicit BoxSearch(const ExprPool& p) : pool(p) {}

  const ExprPool& pool;
  std::uint64_t limit = 0;  // set by run()
  std::uint64_t budget = 0;

  static constexpr std::uint32_t kNil = std::numeric_limits<std::uint32_t>::max();

  struct Pending {
    const Formula* f;
    std::uint32_t below;  // the next entry of the agenda, or kNil
  };

  // A variable's interval before one narrowing; absent when the box had none.
  struct Change {
    ExprId var;
    std::optional<VarInterval> before;
  };

  // An Or with the nested Ors directly under it read as one list of alternatives, left to right:
  // a chain of a million binary Ors is a million alternatives of one choice, tried in the order a
  // search of the binary tree would try them.
  struct Choice {
    std::size_t trail_size;
    std::size_t arena_size;
    std::size_t deferred_size;
    std::size_t deferred_head;
    std::uint32_t agenda;
    std::size_t alt_begin;  // its alternatives: alts[alt_begin, alt_end)
    std::size_t alt_end;
    std::size_t next;       // the first is taken when the choice is made
    bool dropped = false;   // an alternative failed as unsupported
  };

  IntervalBox box;
  std::vector<Pending> arena;
  std::uint32_t agenda = kNil;
  std::vector<Change> trail;
  std::vector<const Formula*> deferred;  // Ors met, waiting for the agenda to empty
  std::size_t deferred_head = 0;         // the next of them to choose
  std::vector<const Formula*> alts;      // the alternatives of the open choices, in order
  std::vector<const Formula*> alt_stack;  // scratch of alternatives_of

  // Appends the alternatives of f to alts.
  void alternatives_of(const Formula& f) {
    alt_stack.assign(1, &f);
    while (!alt_stack.empty()) {
      cancel::tick();
      const Formula* g = alt_stack.back();
      alt_stack.pop_back();
      if (g->is(FKind::Or)) {
        alt_stack.push_back(g->right.get());
        alt_stack.push_back(g->left.get());
      } else {
        alts.push_back(g);
      }
    }
  }

  void push(const Formula* f) {
    if (arena.size() >= kNil) throw std::bad_alloc();  // past the arena's index range
    arena.push_back({f, agenda});
    agenda = static_cast<std::uint32_t>(arena.size() - 1);
  }

  const Formula* pop() {
    const Pending& top = arena[agenda];
    agenda = top.below;
    return top.f;
  }

  void undo_to(std::size_t size) {
    while (trail.size() > size) {
      Change& c = trail.back();
      if (c.before)
        box.insert_or_assign(c.var, std::move(*c.before));
      else
        box.erase(c.var);
      trail.pop_back();
    }
  }

  // Two per Or node: one for the choice, one for the alternative after it that a search without
  // backtracking tries.
  static std::uint64_t or_allowance(const Formula& root) {
    std::uint64_t n = 0;
    std::vector<const Formula*> stack{&root};
    while (!stack.empty()) {
      cancel::tick();
      const Formula* f = stack.back();
      stack.pop_back();
      if (f->is(FKind::Or)) n += 2;
      if (f->right) stack.push_back(f->right.get());
      if (f->left) stack.push_back(f->left.get());
    }
    return n;
  }

  Outcome run(const Formula& root) {
    limit = budget = kSatSearchBudget + or_allowance(root);
    std::vector<Choice> choices;
    push(&root);
    for (;;) {
      std::optional<BoxFailure> failure = settle(choices);
      if (!failure) return std::move(box);
      if (*failure == BoxFailure::SearchLimit) return fail(*failure);
      // Back to the latest Or with an alternative left; an Or fails as unsupported when one of
      // its alternatives did, else as unsatisfiable.
      for (;;) {
        if (choices.empty()) return fail(*failure);
        Choice& c = choices.back();
        c.dropped = c.dropped || *failure == BoxFailure::Unsupported;
        if (c.next < c.alt_end) {
          if (budget == 0) return fail(BoxFailure::SearchLimit);
          --budget;
          undo_to(c.trail_size);
          arena.resize(c.arena_size);
          agenda = c.agenda;
          deferred.resize(c.deferred_size);
          deferred_head = c.deferred_head;
          push(alts[c.next++]);
          break;
        }
        failure = c.dropped ? BoxFailure::Unsupported : BoxFailure::Unsatisfiable;
        alts.resize(c.alt_begin);
        choices.pop_back();
      }
    }
  }

  // Works through the agenda, then through the deferred Ors, taking the first alternative of
  // every Or; the failure met, if any.
  std::optional<BoxFailure> settle(std::vector<Choice>& choices) {
    for (;;) {
      cancel::tick();
      if (agenda == kNil) {
        if (deferred_head == deferred.size()) return std::nullopt;
        if (budget == 0) return BoxFailure::SearchLimit;
        --budget;
        const Formula& f = *deferred[deferred_head++];
        const std::size_t begin = alts.size();
        alternatives_of(f);
        choices.push_back({trail.size(), arena.size(), deferred.size(), deferred_head, agenda, begin,
                           alts.size(), begin + 1});
        push(alts[begin]);
        continue;
      }
      const Formula& f = *pop();
      switch (f.kind) {
        case FKind::True: continue;
        case FKind::False: return BoxFailure::Unsatisfiable;
        case FKind::And:
          push(f.right.get());
          push(f.left.get());
          continue;
        case FKind::Exists: push(f.left.get()); continue;
        case FKind::Forall: return BoxFailure::Unsupported;
        case FKind::Or: deferred.push_back(&f); continue;
        case FKind::Not: {
          const Formula& c = f.child();
          if (!c.is(FKind::Atom) || !kernel::is_relation(c.pred)) return BoxFailure::Unsupported;
          if (auto bad = constrain(logic::complement(c.pred), c.args)) return bad;
          continue;
        }
        case FKind::Atom:
          if (auto bad = constrain(f.pred, f.args)) return bad;
          continue;
      }
    }
  }

  // Narrows the box by one atom, on the trail; the failure when there is nothing left.
  std::optional<BoxFailure> constrain(PredicateKind kind, const std::vector<ExprId>& args) {
    Outcome a = atom_box(pool, kind, args);
    if (!a) return a.error();
    for (const auto& [v, j] : *a) {
      auto [it, fresh] = box.try_emplace(v, j);
      if (fresh) {
        trail.push_back({v, std::nullopt});
        continue;
      }
      trail.push_back({v, it->second});
      if (!narrow(it->second, j)) return BoxFailure::Unsatisfiable;
    }
    return std::nullopt;
  }
};

// Whether a quantifier's variable is met outside its own scope (free elsewhere, or bound twice):
// the box treats every occurrence as the same unknown, which can only make a search too strict.
class ScopeCheck {
 public:
  explicit ScopeCheck(const ExprPool& pool) : pool_(pool) {}

  bool clashes(const Formula& f) {
    walk(f);
    if (bound_twice_) return true;
    for (ExprId v : bound_)
      if (free_.contains(v)) return true;
    return false;
  }

 private:
  // A null entry closes the scope of the quantifier below it.
  void walk(const Formula& root) {
    std::vector<const Formula*> stack{&root};
    while (!stack.empty()) {
      cancel::tick();
      const Formula* f = stack.back();
      stack.pop_back();
      if (f == nullptr) {
        auto it = in_scope_.find(scope_.back());
        if (--it->second == 0) in_scope_.erase(it);
        scope_.pop_back();
        continue;
      }
      switch (f->kind) {
        case FKind::Atom: {
          absl::btree_set<ExprId> s;
          for (ExprId a : f->args) kernel::collect_free_symbols(pool_, a, s);
          for (ExprId v : s)
            if (!in_scope_.contains(v)) free_.insert(v);
          break;
        }
        case FKind::And:
        case FKind::Or:
          stack.push_back(f->right.get());
          stack.push_back(f->left.get());
          break;
        case FKind::Not: stack.push_back(f->left.get()); break;
        case FKind::Forall:
        case FKind::Exists:
          if (!bound_.insert(f->var).second) bound_twice_ = true;
          scope_.push_back(f->var);
          ++in_scope_[f->var];
          stack.push_back(nullptr);
          stack.push_back(f->left.get());
          break;
        case FKind::True:
        case FKind::False: break;
      }
    }
  }

  const ExprPool& pool_;
  std::vector<ExprId> scope_;  // the quantifiers above, innermost last
  absl::flat_hash_map<ExprId, std::size_t> in_scope_;  // how often each is in scope_
  absl::flat_hash_set<ExprId> bound_;
  absl::flat_hash_set<ExprId> free_;
  bool bound_twice_ = false;
};

// A box every point of which satisfies the formula (negation normal form), or why there is none.
// Or's alternatives are searched with backtracking; Unsatisfiable only when no alternative was
// dropped as unsupported.
std::expected<IntervalBox, BoxFailure> box_solve(const ExprPool& pool, const Formula& f,
                                                 std::uint64_t& limit) {
  BoxSearch search(pool);
  auto r = search.run(f);
  limit = search.limit;
  return r;
}

// Formulas of at least this many nodes are freed on a thread of their own.
constexpr std::uint64_t kFreeAsideNodes = std::uint64_t{1} << 16;

// The nodes of f, counted up to kFreeAsideNodes.
std::uint64_t node_count(const Formula& root) {
  std::uint64_t n = 0;
  std::vector<const Formula*> stack{&root};
  while (!stack.empty() && n < kFreeAsideNodes) {
    cancel::tick();
    const Formula* f = stack.back();
    stack.pop_back();
    ++n;
    if (f->right) stack.push_back(f->right.get());
    if (f->left) stack.push_back(f->left.get());
  }
  return n;
}

// Owns the formula of one call and frees a large one aside (core/base/free_aside.hpp), on return
// and on a stop alike: freeing a million nodes takes a tenth of a second. The nodes hold ids and
// vectors only, nothing shared.
class FormulaHolder {
 public:
  explicit FormulaHolder(Formula f) : f_(std::move(f)) {}
  FormulaHolder(const FormulaHolder&) = delete;
  FormulaHolder& operator=(const FormulaHolder&) = delete;
  ~FormulaHolder() {
    if (nodes_ >= kFreeAsideNodes) memory::free_aside(std::move(f_));
  }
  const Formula& get() const noexcept { return f_; }
  void set_nodes(std::uint64_t n) noexcept { nodes_ = n; }

 private:
  Formula f_;
  std::uint64_t nodes_ = 0;
};

}  // namespace

SatOutcome cad_satisfiable(const ExprPool& pool, ExprId id) {
  using K = SatOutcome::Kind;
  auto converted = logic::expr_to_formula(pool, id);
  if (!converted) return {K::Unsupported, {}};
  FormulaHolder held(logic::negation_normal_form(logic::fold_constants(std::move(*converted))));
  const Formula& f = held.get();
  held.set_nodes(node_count(f));
  std::uint64_t limit = 0;
  auto box = box_solve(pool, f, limit);
  if (!box) {
    if (box.error() == BoxFailure::SearchLimit) return {K::SearchLimit, {}, limit};
    if (box.error() == BoxFailure::Unsupported || ScopeCheck(pool).clashes(f))
      return {K::Unsupported, {}};
    return {K::Unsatisfiable, {}};
  }
  const mpq_class eps(1, 10000);
  SatOutcome out{K::Witness, {}};
  out.witness.reserve(box->size());
  for (const auto& [v, i] : *box) {
    const auto* s = pool.node(v).as<kernel::Symbol>();
    if (s == nullptr || interval_is_empty(i)) return {K::Unsupported, {}};
    mpq_class w;
    if (i.lower && i.upper)
      w = i.lower->value == i.upper->value ? i.lower->value
                                           : rational_midpoint(i.lower->value, i.upper->value);
    else if (i.upper)
      w = i.upper->strict ? mpq_class(i.upper->value - eps) : i.upper->value;
    else if (i.lower)
      w = i.lower->strict ? mpq_class(i.lower->value + eps) : i.lower->value;
    w.canonicalize();
    out.witness.emplace_back(s->name, rational_text(w));
  }
  return out;
}

}  // namespace corvenna::real
