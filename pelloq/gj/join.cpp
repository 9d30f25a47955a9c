// Query compilation and generic-join execution.
//
// The join follows the worst-case optimal generic join: each function atom is a lazily built
// trie over the rows it may match, and each variable binds to the values common to the tries of
// its atoms, iterating the smallest and probing the others.
#include <algorithm>
#include <chrono>
#include <limits>
#include <memory>
#include <string>
#include <utility>

#include <absl/container/inlined_vector.h>
#include <fmt/format.h>

#include "pelloq/ast/routines.hpp"
#include "pelloq/core/rule.hpp"
#include "pelloq/gj/query.hpp"
#include "pelloq/sort/value.hpp"
#include "pelloq/util/fatal.hpp"
#include "pelloq/util/log.hpp"

namespace pelloq::gj {
namespace log = util::log;
using function::Function;
using function::Row;

namespace {

// Fills every tuple slot before the search starts; the Intersect or Call step that binds a
// variable writes over it.
constexpr std::uint64_t kPlaceholder = 1234567890;
// How many keys ahead of the one being joined an intersection starts the lookups of the others.
constexpr std::size_t kProbeAhead = 8;
// The most keys the map of a whole window reserves room for before it is filled.
constexpr std::size_t kMaxWindowReserve = std::size_t{1} << 14;

using NameTerm = ast::AtomTerm<InternedSymbol>;

// Points into `t`, so the result is valid only while the term is; null for a literal or a global.
const InternedSymbol* term_var(const NameTerm& t) {
  if (const auto* v = std::get_if<NameTerm::Var>(&t.node)) return &v->var;
  return nullptr;
}

[[noreturn]] void globals_not_desugared() { util::fatal("Globals should have been desugared"); }

std::string term_text(const NameTerm& t) {
  if (const auto* v = std::get_if<NameTerm::Var>(&t.node)) return std::string(v->var.str());
  if (const auto* g = std::get_if<NameTerm::Global>(&t.node)) return std::string(g->var.str());
  return ast::fmt_literal(std::get<NameTerm::Literal>(t.node).value);
}

std::string term_debug(const NameTerm& t) {
  if (const auto* v = std::get_if<NameTerm::Var>(&t.node)) return fmt::format("Var({})", v->var);
  if (const auto* g = std::get_if<NameTerm::Global>(&t.node))
    return fmt::format("Global({})", g->var);
  return fmt::format("Literal({})", ast::fmt_literal(std::get<NameTerm::Literal>(t.node).value));
}

// Renders the atom for the log with a trailing space, as in "(f x 1) ".
std::string atom_text(const FunctionAtom& a) {
  std::string s = "(";
  s += a.head.str();
  for (const NameTerm& t : a.args) {
    s += ' ';
    s += term_text(t);
  }
  s += ") ";
  return s;
}

// A duration in its largest fitting unit with a fraction.
std::string fmt_duration(std::chrono::nanoseconds d) {
  // The precision counts significant digits: 12,345,678 ns prints as 12.3ms, while 999 ns stays
  // whole as 999ns.
  const auto ns = static_cast<double>(d.count());
  if (ns >= 1e9) return fmt::format("{:.3}s", ns / 1e9);
  if (ns >= 1e6) return fmt::format("{:.3}ms", ns / 1e6);
  if (ns >= 1e3) return fmt::format("{:.3}µs", ns / 1e3);
  return fmt::format("{}ns", d.count());
}

// ---------------------------------------------------------------------------------------------
// Join programs

struct ColumnConstraint {
  // True compares column a with `value`; false compares columns a and b of the same row.
  bool is_const;
  std::uint32_t a;  // Eq: the earlier column; Const: the column
  std::uint32_t b;  // Eq: the later column
  Value value;      // Const
};

// What a row must satisfy to match one function atom. row_start and row_end are the window
// resolved to row numbers during planning, so compacting the table between planning and the end of
// the run would make them name other rows.
struct AtomPlan {
  const Function* function = nullptr;
  std::vector<ColumnConstraint> constraints;
  Window window;
  std::size_t row_start = 0;
  std::size_t row_end = 0;
  bool include_subsumed = false;
};

// Planning data of one variable: the distinct atoms that use it, how many of its terms share an
// atom with variables already placed, and the row count of its smallest window.
struct JoinVarInfo {
  std::vector<std::size_t> occurrences;
  std::uint64_t intersected_on = 0;
  std::uint64_t size_guess = 0;
};

// Names the column of a function atom by which a step reads or probes that atom's current trie.
struct Access {
  std::uint32_t atom;
  std::uint32_t column;
};

struct CallArg {
  bool literal;
  std::uint32_t slot;
  Value value;
};

// One step of a program, where `kind` decides which fields carry meaning. ConstrainConstant uses
// accesses[0] and `value`; Intersect has one access per distinct atom that contains the variable.
struct Instr {
  enum class Kind : std::uint8_t { Intersect, ConstrainConstant, Call };
  Kind kind = Kind::Intersect;
  // Intersect
  std::uint32_t value_idx = 0;
  InternedSymbol variable;
  std::uint64_t size_guess = 0;
  absl::InlinedVector<Access, 4> accesses;
  // ConstrainConstant
  Value value;
  // Call
  const PrimitiveAtom* prim_atom = nullptr;
  std::vector<CallArg> args;  // inputs, then the result
  // Set when the result is a literal or a variable bound earlier: the call then compares its
  // result instead of storing it.
  bool check = false;
};

// The steps run front to back: constants, then one intersection per variable in join order, then
// primitive calls. first_columns[i] is the column used by the first step on atom i, and is empty
// for an atom without arguments.
struct Program {
  std::vector<AtomPlan> atoms;
  std::vector<Instr> instrs;
  std::vector<InternedSymbol> order;
  std::vector<std::optional<std::size_t>> first_columns;
};

std::string access_text(const Program& p, const CompiledQuery& q, Access a) {
  (void)p;
  return fmt::format("{}.{}", q.function_atoms[a.atom].head, a.column);
}

std::string program_listing(const Program& p, const CompiledQuery& q) {
  std::string out;
  for (std::size_t i = 0; i < p.instrs.size(); ++i) {
    const Instr& in = p.instrs[i];
    std::string text;
    switch (in.kind) {
      case Instr::Kind::Intersect:
        text = fmt::format(" Intersect @ {} sg={:6} {:15}", in.value_idx, in.size_guess,
                           in.variable.str());
        for (Access a : in.accesses) text += fmt::format("  {}: {}", a.atom, access_text(p, q, a));
        text += '\n';
        break;
      case Instr::Kind::ConstrainConstant:
        text = fmt::format(" ConstrainConstant {} {} = {}\n", in.accesses[0].atom,
                           access_text(p, q, in.accesses[0]), sort::value_debug(in.value));
        break;
      case Instr::Kind::Call: {
        const core::SpecializedPrimitive& sp = in.prim_atom->head;
        std::string inputs;
        for (std::size_t k = 0; k < sp.input.size(); ++k)
          inputs += (k ? ", " : "") + sp.input[k]->debug_text();
        std::string args;
        for (std::size_t k = 0; k < in.prim_atom->args.size(); ++k)
          args += (k ? ", " : "") + term_debug(in.prim_atom->args[k]);
        text = fmt::format(
            " Call SpecializedPrimitive {{ primitive: {}, input: [{}], output: {} }} [{}] {}\n",
            sort::primitive_debug(*sp.primitive), inputs, sp.output->debug_text(), args, in.check);
        break;
      }
    }
    out += fmt::format("{:2}. {}", i, text);
  }
  return out;
}

// Plans one run: resolves the windows, picks the variable order greedily and emits the steps.
// `windows` needs an entry for each function atom. An empty result means some atom has no rows in
// its window, so the query cannot match.
std::optional<Program> compile_program(const function::FunctionMap& functions,
                                       const CompiledQuery& q, std::span<const Window> windows,
                                       bool include_subsumed) {
  Program p;
  const std::size_t n = q.function_atoms.size();
  p.atoms.resize(n);
  p.first_columns.assign(n, std::nullopt);
  util::InsertionOrderedMap<InternedSymbol, JoinVarInfo> vars;
  std::vector<std::vector<std::pair<std::uint32_t, Value>>> constants(n);
  for (std::size_t i = 0; i < n; ++i) {
    const FunctionAtom& atom = q.function_atoms[i];
    AtomPlan& plan = p.atoms[i];
    const Function* f = functions.find(atom.head);
    if (f == nullptr) util::fatal(fmt::format("no table for function {}", atom.head));
    // The tries read the atom's columns of a row unchecked.
    if (atom.args.size() > f->num_columns()) util::fatal("trie access column out of range");
    plan.function = f;
    plan.window = windows[i];
    plan.include_subsumed = include_subsumed;
    for (std::uint32_t c = 0; c < atom.args.size(); ++c) {
      const NameTerm& t = atom.args[c];
      if (const InternedSymbol* v = term_var(t)) {
        vars[*v].occurrences.push_back(i);
        // A repeated variable is tied to its first column: (f x x x) yields the pairs (0,1) and
        // (0,2), because the break stops at k = 0. The Intersect step reads only the first column,
        // so these constraints are what make the others agree.
        for (std::uint32_t k = 0; k < c; ++k) {
          if (const InternedSymbol* w = term_var(atom.args[k]); w != nullptr && *w == *v) {
            plan.constraints.push_back({false, k, c, Value{}});
            break;
          }
        }
      } else if (const auto* l = std::get_if<NameTerm::Literal>(&t.node)) {
        const Value v = function::literal_value(l->value);
        constants[i].emplace_back(c, v);
        // The literal serves twice: here as a filter that row_passes applies to single rows, and
        // through `constants` as a trie step that runs before the intersections.
        plan.constraints.push_back({true, c, 0, v});
      } else {
        globals_not_desugared();
      }
    }
  }
  for (auto& [name, info] : vars) {
    // An atom that repeats a variable has pushed its index once per column. Without removing
    // duplicates, (f x x) would count as two atoms in the ordering and give the Intersect step two
    // accesses to one trie.
    std::sort(info.occurrences.begin(), info.occurrences.end());
    info.occurrences.erase(std::unique(info.occurrences.begin(), info.occurrences.end()),
                           info.occurrences.end());
  }
  std::vector<std::size_t> counts(n);
  for (std::size_t i = 0; i < n; ++i) {
    AtomPlan& plan = p.atoms[i];
    auto [s, e] = plan.function->nodes.window_rows(plan.window.lo, plan.window.hi);
    plan.row_start = s;
    plan.row_end = e;
    // Stale rows count too, so this is an upper bound: zero proves there is no match, but a
    // positive count promises none.
    counts[i] = e - s;
    if (counts[i] == 0) return std::nullopt;
  }
  for (auto& [name, info] : vars) {
    // The smallest window bounds how many values the variable can take: with atoms of 100 and 7
    // rows the guess is 7. A variable gets here through an occurrence, so the starting maximum is
    // always replaced.
    std::uint64_t g = std::numeric_limits<std::uint64_t>::max();
    for (std::size_t a : info.occurrences) g = std::min<std::uint64_t>(g, counts[a]);
    info.size_guess = g;
  }

  // The join order: most distinct atoms, then most contacts with placed variables, then the
  // smallest size guess, then the name interned last.
  std::vector<std::size_t> remaining(vars.size());
  for (std::size_t k = 0; k < remaining.size(); ++k) remaining[k] = k;
  // Orders from worst to best because max_element takes the greatest, which is why size_guess
  // compares the other way round. Two atoms, one contact and guess 50 beat two atoms, one contact
  // and guess 90, but lose to three atoms with no contact and guess 500.
  auto key_less = [&](std::size_t x, std::size_t y) {
    const auto& a = vars.at_index(x);
    const auto& b = vars.at_index(y);
    if (a.second.occurrences.size() != b.second.occurrences.size())
      return a.second.occurrences.size() < b.second.occurrences.size();
    if (a.second.intersected_on != b.second.intersected_on)
      return a.second.intersected_on < b.second.intersected_on;
    if (a.second.size_guess != b.second.size_guess)
      return a.second.size_guess > b.second.size_guess;
    return a.first.id() < b.first.id();
  };
  std::vector<std::size_t> chosen;
  chosen.reserve(vars.size());
  const bool log_costs = log::enabled(log::Level::Debug, log::kTargetGj);
  while (!remaining.empty()) {
    if (log_costs) {
      // Sorts a copy for the log, so that turning logging on leaves `remaining` as it was.
      std::vector<std::size_t> sorted = remaining;
      std::sort(sorted.begin(), sorted.end(), key_less);
      std::reverse(sorted.begin(), sorted.end());
      std::string costs;
      for (std::size_t k = 0; k < sorted.size(); ++k) {
        const auto& [name, info] = vars.at_index(sorted[k]);
        if (k > 0) costs += '\n';
        // The guess is printed negated so that a larger number means a better candidate in each of
        // the three places.
        costs += fmt::format("(({}, {}, {}), {:?})", info.occurrences.size(), info.intersected_on,
                             -static_cast<std::int64_t>(info.size_guess), name.str());
      }
      log::debug(log::kTargetGj, "Variable costs: {}", costs);
    }
    auto best = std::max_element(remaining.begin(), remaining.end(), key_less);
    const std::size_t v = *best;
    remaining.erase(best);
    const InternedSymbol vname = vars.at_index(v).first;
    // Placing a variable raises the contacts of the unplaced ones that share an atom with it, once
    // per term. Placing x with atoms (f x y) and (g y x) adds 2 to y, which favours variables that
    // are already constrained.
    for (std::size_t a : vars.at_index(v).second.occurrences) {
      for (const NameTerm& t : q.function_atoms[a].args) {
        const InternedSymbol* w = term_var(t);
        if (w == nullptr || *w == vname) continue;
        auto pos = vars.index_of(*w);
        if (pos && std::find(remaining.begin(), remaining.end(), *pos) != remaining.end())
          vars.at_index(*pos).second.intersected_on += 1;
      }
    }
    chosen.push_back(v);
  }

  // Constants come before the intersections, so the tries are narrowed before any variable is
  // iterated.
  for (std::size_t i = 0; i < n; ++i) {
    for (const auto& [c, value] : constants[i]) {
      Instr in;
      in.kind = Instr::Kind::ConstrainConstant;
      in.accesses.push_back({static_cast<std::uint32_t>(i), c});
      in.value = value;
      // Only the atom's earliest step may set this. seed borrows a column index on this column,
      // and that step then looks its keys up there; any other column would hold the wrong keys.
      if (!p.first_columns[i]) p.first_columns[i] = c;
      p.instrs.push_back(std::move(in));
    }
  }
  for (std::size_t v : chosen) {
    const auto& [name, info] = vars.at_index(v);
    Instr in;
    in.kind = Instr::Kind::Intersect;
    // The slot is the variable's position in q.vars and not in the join order, so the layout of a
    // match stays the same whichever order is chosen.
    auto slot = q.vars.index_of(name);
    if (!slot) util::fatal(fmt::format("variable {} not found in query", name));
    in.value_idx = static_cast<std::uint32_t>(*slot);
    in.variable = name;
    in.size_guess = info.size_guess;
    for (std::size_t a : info.occurrences) {
      const FunctionAtom& atom = q.function_atoms[a];
      std::uint32_t col = 0;
      // Finds the first column holding the variable. The atom is in the variable's occurrences, so
      // the loop stops at a real column.
      while (col < atom.args.size()) {
        const InternedSymbol* w = term_var(atom.args[col]);
        if (w != nullptr && *w == name) break;
        ++col;
      }
      in.accesses.push_back({static_cast<std::uint32_t>(a), col});
      if (!p.first_columns[a]) p.first_columns[a] = col;
    }
    p.order.push_back(name);
    p.instrs.push_back(std::move(in));
  }

  // Primitive calls in dependency order.
  std::vector<const PrimitiveAtom*> pending;
  for (const PrimitiveAtom& a : q.primitive_atoms) pending.push_back(&a);
  // Indexed by tuple slot. The intersections bind every variable of the function atoms before the
  // first call runs, so those start as bound.
  std::vector<std::uint8_t> bound(q.vars.size(), 0);
  for (std::size_t v : chosen) bound[*q.vars.index_of(vars.at_index(v).first)] = 1;
  auto is_bound = [&](const NameTerm& t) {
    if (const InternedSymbol* w = term_var(t)) return bound[*q.vars.index_of(*w)] != 0;
    return true;
  };
  // Repeatedly emits the first pending call whose inputs are bound; the last argument is the
  // result and is left out of the test. With x bound and the calls (p y z), (p x y) in that order,
  // the second is emitted first, binds y, and thereby frees the first.
  while (!pending.empty()) {
    auto it = std::find_if(pending.begin(), pending.end(), [&](const PrimitiveAtom* a) {
      return std::all_of(a->args.begin(), a->args.end() - 1, is_bound);
    });
    // No call can proceed, for instance because two need each other's results.
    // primitives_schedulable answers the same question without the fatal error.
    if (it == pending.end()) util::fatal("primitive atoms of the query cannot be ordered");
    const PrimitiveAtom* a = *it;
    pending.erase(it);
    Instr in;
    in.kind = Instr::Kind::Call;
    in.prim_atom = a;
    for (const NameTerm& t : a->args) {
      if (const InternedSymbol* w = term_var(t)) {
        in.args.push_back({false, static_cast<std::uint32_t>(*q.vars.index_of(*w)), Value{}});
      } else if (const auto* l = std::get_if<NameTerm::Literal>(&t.node)) {
        in.args.push_back({true, 0, function::literal_value(l->value)});
      } else {
        globals_not_desugared();
      }
    }
    const CallArg& out = in.args.back();
    // Decided at planning time: the first call to produce an unbound variable stores it, and later
    // calls with the same result variable compare against it.
    if (out.literal || bound[out.slot]) {
      in.check = true;
    } else {
      in.check = false;
      bound[out.slot] = 1;
    }
    p.instrs.push_back(std::move(in));
  }
  return p;
}

// ---------------------------------------------------------------------------------------------
// Tries

class JoinRun {
 public:
  // Keeps references to the query and the program, so both must outlive the run.
  JoinRun(const CompiledQuery& q, Program& p, MatchCallback cb) : q_(q), p_(p), cb_(cb) {
    tuple_.assign(q.vars.size(), Value{kPlaceholder});
  }

  // Builds the initial trie of every atom.
  void seed() {
    tries_.resize(p_.atoms.size());
    for (std::size_t i = 0; i < p_.atoms.size(); ++i) {
      std::shared_ptr<const function::ColumnIndex> index;
      // An atom starts as Borrowed when its table supplies a column index for the window.
      // Otherwise it starts as a Delayed node with no row list, which stands for the whole window
      // and is scanned only if a step forces it.
      if (p_.first_columns[i]) {
        const AtomPlan& a = p_.atoms[i];
        index = a.function->index_for_range(*p_.first_columns[i], a.window.lo, a.window.hi);
      }
      if (index) {
        // Each atom gets its own memo, since the remembered tries have passed that atom's filters
        // and would be wrong for another atom using the same index.
        std::uint32_t memo = new_map();
        borrowed_.push_back(Borrowed{std::move(index), memo});
        tries_[i] =
            new_node(Node::Kind::Borrowed, static_cast<std::uint32_t>(borrowed_.size() - 1));
      } else {
        tries_[i] = new_node(Node::Kind::Delayed, 0);
      }
    }
  }

  // Runs the steps from pc on with the current tries and tuple. False means the callback asked to
  // stop and is passed straight up; true means this branch is finished, whether or not it matched.
  // `depth` numbers the stage for the recorded costs.
  bool search(std::size_t pc, std::size_t depth);
  [[nodiscard]] std::size_t matches() const noexcept { return matches_; }
  [[nodiscard]] const std::vector<std::vector<std::size_t>>& stage_costs() const {
    return stage_costs_;
  }
  bool record_costs = false;

 private:
  // A trie is a node number, or a row number with kRowTag set: a trie of exactly one row that
  // passed its atom's filters. Most branches of a join end in one row, so these need no node,
  // no map and no second check.
  using Trie = std::uint32_t;
  static constexpr Trie kRowTag = 0x80000000u;
  // A Borrowed memo entry for a key whose rows all fail the atom's filters.
  static constexpr Trie kNoTrie = 0xFFFFFFFFu;

  // A trie level in one of three states. force turns Delayed and Borrowed into Sparse, and nothing
  // turns a node back. Nodes and maps are kept until the run ends and are referred to by number,
  // because their vectors move as they grow.
  struct Node {
    enum class Kind : std::uint8_t { Delayed, Sparse, Borrowed };
    Kind kind;
    std::uint32_t aux = 0;           // Sparse: map; Borrowed: entry of borrowed_
    function::SmallRowList<4> rows;  // Delayed: filtered rows; empty: the whole window
  };
  struct Borrowed {
    std::shared_ptr<const function::ColumnIndex> index;
    std::uint32_t memo;
  };
  using Map = function::ValueMap<Trie>;

  static bool is_row(Trie t) noexcept { return (t & kRowTag) != 0; }

  std::uint32_t new_node(Node::Kind k, std::uint32_t aux) {
    // May move the existing nodes, so a reference into nodes_ must not be held across this call.
    nodes_.push_back(Node{k, aux, {}});
    return static_cast<std::uint32_t>(nodes_.size() - 1);
  }
  std::uint32_t new_map() {
    maps_.emplace_back();
    return static_cast<std::uint32_t>(maps_.size() - 1);
  }
  // The trie of the one filtered row r (a node for the rare row number too large to tag).
  Trie row_trie(std::uint32_t r) {
    // The bound is 0x7FFFFFFF: row 0x7FFFFFFE is tagged as 0xFFFFFFFE, but row 0x7FFFFFFF would
    // come out equal to kNoTrie and gets a node instead.
    if (r < (kNoTrie & ~kRowTag)) return r | kRowTag;
    const std::uint32_t n = new_node(Node::Kind::Delayed, 0);
    nodes_[n].rows.push_back(r);
    return n;
  }
  // Trie `t` of filtered rows with filtered row r after them.
  Trie with_row(Trie t, std::uint32_t r) {
    // A node is extended in place, so `t` must belong to a trie that is still being built. A
    // tagged row has no room for a second one and becomes a node of two, so callers must store the
    // returned trie.
    if (!is_row(t)) {
      nodes_[t].rows.push_back(r);
      return t;
    }
    const std::uint32_t n = new_node(Node::Kind::Delayed, 0);
    nodes_[n].rows.push_back(t & ~kRowTag);
    nodes_[n].rows.push_back(r);
    return n;
  }

  // Whether row r is live, visible and in the atom's window and meets its column constraints.
  // The window's rows are exactly [row_start, row_end), rows being in timestamp order.
  [[nodiscard]] static bool row_passes(const AtomPlan& a, std::size_t r) {
    // Row numbers can come directly from the lists of a borrowed index, so the window is tested
    // here and not assumed.
    if (r < a.row_start || r >= a.row_end) return false;
    const Row& row = a.function->nodes.rows()[r];
    if (!row.input.live() || (row.output.subsumed && !a.include_subsumed)) return false;
    for (const ColumnConstraint& c : a.constraints) {
      if (c.is_const) {
        if (row.column(c.a) != c.value) return false;
      } else if (row.column(c.a) != row.column(c.b)) {
        return false;
      }
    }
    return true;
  }
  [[nodiscard]] static Value row_column(const AtomPlan& a, std::uint32_t r, std::uint32_t c) {
    return a.function->nodes.rows()[r].column(c);
  }

  // Files filtered row r under its value of `column` in map `map`.
  void add_row(std::uint32_t map, const AtomPlan& a, std::uint32_t column, std::uint32_t r) {
    const Value key = row_column(a, r, column);
    // Row 5 alone under a key is stored as a tagged row; adding row 9 replaces it with a node
    // holding 5 and 9. The pointer stays usable across with_row, which grows nodes_ but never
    // maps_.
    if (Trie* child = maps_[map].find(key)) {
      *child = with_row(*child, r);
      return;
    }
    maps_[map].insert_or_assign(key, row_trie(r));
  }

  // JoinTrie::force: the node as a Sparse map keyed by the access's column; its map.
  std::uint32_t force(std::uint32_t node, Access acc) {
    // The map is keyed by acc.column and reused on later calls, so a node must be forced with one
    // column only. The fixed step order ensures this: the same step always consumes a given level
    // of an atom's trie.
    const AtomPlan& a = p_.atoms[acc.atom];
    switch (nodes_[node].kind) {
      case Node::Kind::Sparse: return nodes_[node].aux;
      case Node::Kind::Delayed: {
        const std::uint32_t m = new_map();
        // Taken out of the node before any row is filed, since add_row can create nodes and move
        // nodes_.
        function::SmallRowList<4> rows = std::move(nodes_[node].rows);
        // Only the initial node of an atom has an empty list; child nodes are created with one or
        // two rows. An explicit list has passed the filters already and is not checked again.
        if (rows.empty()) {
          // A window of new rows mostly holds distinct keys; the cap keeps a large window of
          // few keys from reserving far more than it fills.
          maps_[m].reserve(std::min<std::size_t>(a.row_end - a.row_start, kMaxWindowReserve));
          for (std::size_t r = a.row_start; r < a.row_end; ++r)
            if (row_passes(a, r)) add_row(m, a, acc.column, static_cast<std::uint32_t>(r));
        } else {
          for (std::uint32_t r : rows) add_row(m, a, acc.column, r);
        }
        // The node is looked up again by number, as filling the map may have moved it.
        nodes_[node].kind = Node::Kind::Sparse;
        nodes_[node].aux = m;
        nodes_[node].rows.clear();
        return m;
      }
      case Node::Kind::Borrowed: {
        std::shared_ptr<const function::ColumnIndex> index = borrowed_[nodes_[node].aux].index;
        const std::uint32_t m = new_map();
        maps_[m].reserve(index->size());
        for (const auto& [value, rows] : index->ids) {
          // Keys whose rows all fail are left out, so the map can be smaller than the index. The
          // remaining keys keep the index's order.
          if (auto child = filter_rows(rows, a)) maps_[m].insert_or_assign(value, *child);
        }
        nodes_[node].kind = Node::Kind::Sparse;
        nodes_[node].aux = m;
        return m;
      }
    }
    return 0;
  }

  template <class Rows>
  std::optional<Trie> filter_rows(const Rows& rows, const AtomPlan& a) {
    // Grows with the rows that pass: none leaves it empty, one gives a tagged row, and further
    // ones turn it into a node listing them in order.
    std::optional<Trie> out;
    for (std::uint32_t r : rows)
      if (row_passes(a, r)) out = out ? with_row(*out, r) : row_trie(r);
    return out;
  }

  // The row of a trie that holds exactly one row. Such a trie is its own child under that row's
  // key, so it is never turned into a map: deep joins reach one row per branch and would
  // otherwise build a map for each.
  [[nodiscard]] std::optional<std::uint32_t> single_row(Trie t) const {
    if (is_row(t)) return t & ~kRowTag;
    const Node& n = nodes_[t];
    // A node with one row comes from row_trie when the row number is too large to tag. An initial
    // node has an empty list and is not treated as single, even if its window holds one row.
    if (n.kind != Node::Kind::Delayed || n.rows.size() != 1) return std::nullopt;
    return n.rows[0];
  }

  // JoinTrie::get.
  std::optional<Trie> get(Trie t, Access acc, Value key) {
    if (auto r = single_row(t)) {
      if (row_column(p_.atoms[acc.atom], *r, acc.column) == key) return t;
      return std::nullopt;
    }
    // A borrowed index is probed without being forced, so only the keys that are asked for have
    // their rows filtered.
    if (nodes_[t].kind == Node::Kind::Borrowed) {
      const Borrowed& b = borrowed_[nodes_[t].aux];
      const function::RowList* rows = b.index->get(key);
      if (rows == nullptr) return std::nullopt;
      const AtomPlan& a = p_.atoms[acc.atom];
      // One row is checked again more cheaply than it is remembered.
      if (rows->size() == 1) {
        const std::uint32_t r = (*rows)[0];
        if (!row_passes(a, r)) return std::nullopt;
        return row_trie(r);
      }
      const std::uint32_t memo = b.memo;
      // Misses are remembered as kNoTrie too, so a long list whose rows all fail is scanned once
      // and not on each probe.
      if (const Trie* known = maps_[memo].find(key)) {
        if (*known == kNoTrie) return std::nullopt;
        return *known;
      }
      std::optional<Trie> child = filter_rows(*rows, a);
      maps_[memo].insert_or_assign(key, child ? *child : kNoTrie);
      return child;
    }
    // The first probe of a Delayed node builds its map, and later probes of that node reuse it.
    const std::uint32_t m = force(t, acc);
    if (const Trie* child = maps_[m].find(key)) return *child;
    return std::nullopt;
  }

  // JoinTrie::len.
  [[nodiscard]] std::size_t len(Trie t) const {
    // An estimate for choosing which trie to iterate, measured differently by kind: a Borrowed
    // node counts keys before filtering, a Delayed one its listed rows, a Sparse one the keys left
    // after filtering. An unforced whole-window node has no list and gives 0.
    if (is_row(t)) return 1;
    const Node& n = nodes_[t];
    switch (n.kind) {
      case Node::Kind::Borrowed: return borrowed_[n.aux].index->size();
      case Node::Kind::Delayed: return n.rows.size();
      case Node::Kind::Sparse: return maps_[n.aux].size();
    }
    return 0;
  }

  bool intersect(const Instr& in, std::size_t pc, std::size_t depth);
  bool call(const Instr& in, std::size_t pc, std::size_t depth);

  const CompiledQuery& q_;
  Program& p_;
  MatchCallback cb_;
  std::vector<Value> tuple_;
  std::vector<Trie> tries_;
  std::vector<Node> nodes_;
  std::vector<Map> maps_;
  std::vector<Borrowed> borrowed_;
  std::size_t matches_ = 0;
  std::vector<std::vector<std::size_t>> stage_costs_;
};

bool JoinRun::search(std::size_t pc, std::size_t depth) {
  // Steps whose tries all hold one row bind or check a value and change no trie: they run in
  // this loop rather than one call deeper each, as the last steps of most matches do.
  for (;; ++pc, ++depth) {
    // Past the last step the tuple is complete. The match is counted before the callback, so one
    // that stops the search is included.
    if (pc == p_.instrs.size()) {
      ++matches_;
      return cb_(std::span<const Value>(tuple_));
    }
    const Instr& in = p_.instrs[pc];
    if (in.kind == Instr::Kind::Call) return call(in, pc, depth);
    const bool rows_only = std::all_of(in.accesses.begin(), in.accesses.end(),
                                       [&](Access a) { return is_row(tries_[a.atom]); });
    // While costs are recorded, Intersect steps go through intersect() even when every trie is one
    // row, because only that function records them.
    if (!rows_only || (record_costs && in.kind == Instr::Kind::Intersect)) break;
    auto column_of = [&](Access a) {
      return row_column(p_.atoms[a.atom], tries_[a.atom] & ~kRowTag, a.column);
    };
    // The first atom's row proposes the value and the others must agree; for a constant, the
    // literal itself is the value.
    const Value key = in.kind == Instr::Kind::Intersect ? column_of(in.accesses[0]) : in.value;
    for (Access a : in.accesses)
      if (column_of(a) != key) return true;
    if (in.kind == Instr::Kind::Intersect) tuple_[in.value_idx] = key;
  }
  const Instr& in = p_.instrs[pc];
  if (in.kind == Instr::Kind::Intersect) return intersect(in, pc, depth);
  const Access acc = in.accesses[0];
  // The constant's child trie replaces the atom's trie for the deeper steps, and the old one is
  // put back so that sibling branches start from the same state.
  const Trie saved = tries_[acc.atom];
  auto sub = get(saved, acc, in.value);
  if (!sub) return true;
  tries_[acc.atom] = *sub;
  const bool go_on = search(pc + 1, depth + 1);
  tries_[acc.atom] = saved;
  return go_on;
}

bool JoinRun::intersect(const Instr& in, std::size_t pc, std::size_t depth) {
  const std::uint32_t slot = in.value_idx;
  if (record_costs) {
    std::size_t m = 0;
    // The recorded cost of a stage is its largest trie: sizes 40 and 6 add an entry of 40.
    for (Access a : in.accesses) m = std::max(m, len(tries_[a.atom]));
    if (stage_costs_.size() <= depth) stage_costs_.resize(depth + 1);
    stage_costs_[depth].push_back(m);
  }
  const std::size_t k = in.accesses.size();
  // With one atom there is nothing to probe, so each of its keys is a binding.
  if (k == 1) {
    const Access a = in.accesses[0];
    const Trie saved = tries_[a.atom];
    if (auto r = single_row(saved)) {
      // The trie is left in place because a single row is its own child, so there is nothing to
      // restore afterwards.
      tuple_[slot] = row_column(p_.atoms[a.atom], *r, a.column);
      return search(pc + 1, depth + 1);
    }
    const std::uint32_t m = force(saved, a);
    const std::size_t n = maps_[m].size();
    for (std::size_t i = 0; i < n; ++i) {
      // Key and child are copied, and the map is fetched by number on every turn, because deeper
      // steps can add maps and move maps_.
      const auto [key, sub] = maps_[m].at_index(i);
      tries_[a.atom] = sub;
      tuple_[slot] = key;
      // The tries are not restored on a stop, since no further branch is tried once false travels
      // up.
      if (!search(pc + 1, depth + 1)) return false;
    }
    tries_[a.atom] = saved;
    return true;
  }
  // Iterate the trie with the smallest estimate (the first of equal ones), probe the others.
  std::size_t smallest = 0;
  std::size_t best = len(tries_[in.accesses[0].atom]);
  for (std::size_t j = 1; j < k; ++j) {
    const std::size_t l = len(tries_[in.accesses[j].atom]);
    // With sizes 40, 6 and 6, access 1 is chosen.
    if (l < best) {
      best = l;
      smallest = j;
    }
  }
  const Access s = in.accesses[smallest];
  absl::InlinedVector<Trie, 4> saved;
  // Each key has to be probed in the parent tries, while tries_ is overwritten with the children
  // during the descent, so the parents are kept here.
  for (Access a : in.accesses) saved.push_back(tries_[a.atom]);
  absl::InlinedVector<Trie, 4> subs(k);
  // Binds `key` with `sub` as the smallest trie's child when every other trie has it.
  auto step = [&](Value key, Trie sub) {
    subs[smallest] = sub;
    for (std::size_t j = 0; j < k; ++j) {
      if (j == smallest) continue;
      auto found = get(saved[j], in.accesses[j], key);
      // tries_ is still untouched at this point, so a key missing from one atom is dropped without
      // any restoring.
      if (!found) return true;
      subs[j] = *found;
    }
    // The children are installed only after every probe has succeeded. The accesses name distinct
    // atoms, so these writes do not overlap.
    for (std::size_t j = 0; j < k; ++j) tries_[in.accesses[j].atom] = subs[j];
    tuple_[slot] = key;
    if (!search(pc + 1, depth + 1)) return false;
    for (std::size_t j = 0; j < k; ++j) tries_[in.accesses[j].atom] = saved[j];
    return true;
  };
  // A single row offers one key, and the trie is passed as its own child without building a map.
  if (auto r = single_row(saved[smallest]))
    return step(row_column(p_.atoms[s.atom], *r, s.column), saved[smallest]);
  const std::uint32_t m = force(saved[smallest], s);
  const std::size_t n = maps_[m].size();
  // The probes of the keys ahead start loading their first index slot now: an index that the
  // writes since the last run pushed out of the caches costs a miss per key otherwise.
  absl::InlinedVector<const function::ColumnIndex*, 4> ahead;
  // With n at or below kProbeAhead, no i satisfies i + kProbeAhead < n, so the pointers would go
  // unused.
  if (n > kProbeAhead) {
    for (std::size_t j = 0; j < k; ++j) {
      // A tagged row is not a node number and must be skipped before nodes_ is indexed.
      if (j == smallest || is_row(saved[j])) continue;
      const Node& node = nodes_[saved[j]];
      // Only Borrowed tries are probed through a shared index. borrowed_ keeps that index alive
      // for the run, so a plain pointer is enough.
      if (node.kind == Node::Kind::Borrowed) ahead.push_back(borrowed_[node.aux].index.get());
    }
  }
  for (std::size_t i = 0; i < n; ++i) {
    if (!ahead.empty() && i + kProbeAhead < n) {
      const Value next = maps_[m].at_index(i + kProbeAhead).first;
      for (const function::ColumnIndex* index : ahead) index->prefetch(next);
    }
    const auto [key, sub] = maps_[m].at_index(i);
    if (!step(key, sub)) return false;
  }
  return true;
}

bool JoinRun::call(const Instr& in, std::size_t pc, std::size_t depth) {
  absl::InlinedVector<Value, 4> args;
  // The last argument is the result, not an input.
  const std::size_t n = in.args.size() - 1;
  for (std::size_t i = 0; i < n; ++i) {
    const CallArg& a = in.args[i];
    args.push_back(a.literal ? a.value : tuple_[a.slot]);
  }
  const core::SpecializedPrimitive& sp = in.prim_atom->head;
  std::optional<Value> r = sp.primitive->apply(args, sp.input, sp.output, nullptr);
  // The primitive gave no value for these inputs, which rejects this branch; the search goes on
  // with the next candidate.
  if (!r) return true;
  const CallArg& out = in.args.back();
  if (out.literal) {
    if (!in.check) util::fatal("assertion failed: check");
    if (out.value != *r) return true;
    return search(pc + 1, depth + 1);
  }
  if (!in.check) {
    // Safe to leave behind after returning: the next branch that reaches this step writes the slot
    // again before later steps read it.
    tuple_[out.slot] = *r;
    return search(pc + 1, depth + 1);
  }
  // If the slot already holds 6 and the primitive returns 5, the branch is dropped.
  if (tuple_[out.slot] != *r) return true;
  return search(pc + 1, depth + 1);
}

}  // namespace

// ---------------------------------------------------------------------------------------------

CompiledQuery compile_gj_query(const core::CoreQuery& query, const QueryVars& ordering) {
  CompiledQuery q;
  // The ordering fixes the first tuple slots: the position of a variable in q.vars is the index of
  // its value in a match.
  for (const core::ResolvedVar& v : ordering) q.vars.insert_or_assign(v.name, VarInfo{});
  std::vector<ast::GenericAtom<InternedSymbol, core::ResolvedVar>> fatoms =
      core::query_function_atoms(query);
  std::vector<ast::GenericAtom<core::SpecializedPrimitive, core::ResolvedVar>> patoms =
      core::query_primitive_atoms(query);
  q.function_atoms = ast::query_atoms_by_name<InternedSymbol, sort::Types>(std::move(fatoms));
  q.primitive_atoms =
      ast::query_atoms_by_name<core::SpecializedPrimitive, sort::Types>(std::move(patoms));
  for (std::size_t i = 0; i < q.function_atoms.size(); ++i) {
    for (const NameTerm& t : q.function_atoms[i].args) {
      // Pushed once per term, so an atom that uses the variable twice is listed twice here.
      if (const InternedSymbol* v = term_var(t)) q.vars[*v].occurrences.push_back(i);
    }
  }
  for (const PrimitiveAtom& a : q.primitive_atoms) {
    for (const NameTerm& t : a.args) {
      // Variables that occur only in primitive atoms get slots after the others. Scheduling looks
      // up the slot of each variable it meets and relies on finding it.
      if (const InternedSymbol* v = term_var(t); v != nullptr && !q.vars.contains(*v))
        q.vars.insert_or_assign(*v, VarInfo{});
    }
  }
  q.text = core::query_text(query);
  return q;
}

// Makes the same greedy choice as compile_program, but reports failure instead of ending in a
// fatal error. The set of bound variables only grows, so picking any ready call never blocks
// another, and false means that no order exists.
bool primitives_schedulable(const CompiledQuery& q) {
  std::vector<std::uint8_t> bound(q.vars.size(), 0);
  for (const FunctionAtom& a : q.function_atoms)
    for (const NameTerm& t : a.args)
      if (const InternedSymbol* v = term_var(t)) bound[*q.vars.index_of(*v)] = 1;
  auto is_bound = [&](const NameTerm& t) {
    const InternedSymbol* v = term_var(t);
    return v == nullptr || bound[*q.vars.index_of(*v)] != 0;
  };
  std::vector<const PrimitiveAtom*> pending;
  for (const PrimitiveAtom& a : q.primitive_atoms) pending.push_back(&a);
  while (!pending.empty()) {
    auto it = std::find_if(pending.begin(), pending.end(), [&](const PrimitiveAtom* a) {
      return std::all_of(a->args.begin(), a->args.end() - 1, is_bound);
    });
    if (it == pending.end()) return false;
    // A variable result becomes available to the remaining calls; a literal result binds nothing.
    if (const InternedSymbol* v = term_var((*it)->args.back())) bound[*q.vars.index_of(*v)] = 1;
    pending.erase(it);
  }
  return true;
}

namespace {

void run_program(const CompiledQuery& q, Program& p, bool log_debug, MatchCallback callback,
                 std::size_t* matches, std::vector<std::pair<std::size_t, std::size_t>>* costs) {
  JoinRun run(q, p, callback);
  run.record_costs = log_debug;
  run.seed();
  run.search(0, 0);
  *matches = run.matches();
  if (costs != nullptr) {
    for (std::size_t s = 0; s < run.stage_costs().size(); ++s) {
      // Only Intersect steps record costs. If steps 0 and 2 intersect and step 1 is a constant,
      // stage 1 is an empty list and is left out.
      if (run.stage_costs()[s].empty()) continue;
      std::size_t total = 0;
      for (std::size_t c : run.stage_costs()[s]) total += c;
      costs->emplace_back(s, total);
    }
  }
}

}  // namespace

void run_gj_query(const function::FunctionMap& functions, const CompiledQuery& q,
                  std::optional<std::size_t> new_atom, std::span<const Window> windows,
                  bool include_subsumed, MatchCallback callback) {
  std::optional<Program> p = compile_program(functions, q, windows, include_subsumed);
  // An empty window ends the run here, before anything is logged or timed.
  if (!p) return;
  const auto start = std::chrono::steady_clock::now();
  const bool debug = log::enabled(log::Level::Debug, log::kTargetGj);
  if (debug) {
    // new_atom affects only this label; what the run matches is decided by the windows.
    std::string label = new_atom
                            ? fmt::format("New atom: {}", atom_text(q.function_atoms[*new_atom]))
                            : std::string("Seminaive disabled");
    std::string tuple;
    for (std::size_t i = 0; i < q.vars.size(); ++i) {
      if (i > 0) tuple += ' ';
      tuple += q.vars.at_index(i).first.str();
    }
    std::string order;
    for (std::size_t i = 0; i < p->order.size(); ++i) {
      if (i > 0) order += ' ';
      order += p->order[i].str();
    }
    log::debug(log::kTargetGj, "Query:\n{}\n{}\nTuple: {}\nJoin order: {}\nProgram\n{}", q.text,
               label, tuple, order, program_listing(*p, q));
  }
  std::size_t matches = 0;
  std::vector<std::pair<std::size_t, std::size_t>> costs;
  run_program(q, *p, debug, callback, &matches, debug ? &costs : nullptr);
  for (const auto& [stage, total] : costs)
    log::debug(log::kTargetGj, "stage {} total cost {}", stage, total);
  const auto elapsed = std::chrono::duration_cast<std::chrono::nanoseconds>(
      std::chrono::steady_clock::now() - start);
  log::debug(log::kTargetGj, "Matched {} times (took {})", matches, fmt_duration(elapsed));
  // Logged as a warning, and so independent of the debug flag, once a run takes longer than one
  // second.
  if (elapsed > std::chrono::milliseconds(1000))
    log::record(log::Level::Warn, log::kTargetGj, "Query took a long time: {}",
                fmt_duration(elapsed));
}

void run_query(const function::FunctionMap& functions, const CompiledQuery& q, Timestamp timestamp,
               bool include_subsumed, bool seminaive, MatchCallback callback) {
  const std::size_t n = q.function_atoms.size();
  if (n == 0) {
    // Without function atoms there are no windows to be empty, so the plan always exists. The
    // primitives then run once, starting from a tuple with nothing bound.
    std::optional<Program> p = compile_program(functions, q, {}, include_subsumed);
    std::size_t matches = 0;
    run_program(q, *p, false, callback, &matches, nullptr);
    return;
  }
  std::vector<Window> windows(n);
  if (seminaive) {
    for (std::size_t i = 0; i < n; ++i) {
      // In run i, atom i sees only new rows and the atoms before it only old ones. With three
      // atoms, run 1 uses old, new and the default window. Two runs never yield the same match,
      // since the earlier run's new atom is held to old rows in the later one.
      windows[i] = Window{timestamp, function::kOpenEnd};
      // A run whose new atom has no new row matches nothing; it is not planned. Most runs of a
      // program with many rules are of this kind.
      const Function* f = functions.find(q.function_atoms[i].head);
      // A missing table is let through so that compile_program reports it.
      if (f == nullptr || f->nodes.count_in_range(timestamp, function::kOpenEnd) > 0)
        run_gj_query(functions, q, i, windows, include_subsumed, callback);
      // Needed even when the run was skipped, because later runs must still hold this atom to rows
      // older than timestamp.
      windows[i] = Window{0, timestamp};
    }
  } else {
    run_gj_query(functions, q, std::nullopt, windows, include_subsumed, callback);
  }
}

std::optional<PlannedProgram> plan_program(const function::FunctionMap& functions,
                                           const CompiledQuery& q, std::span<const Window> windows,
                                           bool include_subsumed) {
  // Plans without running, so the join order and step listing can be inspected; the result is
  // empty when an atom's window has no rows.
  std::optional<Program> p = compile_program(functions, q, windows, include_subsumed);
  if (!p) return std::nullopt;
  return PlannedProgram{p->order, p->first_columns, program_listing(*p, q)};
}

}  // namespace pelloq::gj
