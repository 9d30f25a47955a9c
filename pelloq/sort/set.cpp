/*
 * Implements sets as ascending, duplicate-free vectors of values, interned in a table that belongs
 * to the sort, so a set value is a handle to its contents. make_sort builds the sort from a
 * declaration, and add_primitives later registers one SetPrimitive per operation. An operation
 * typically loads its operand vectors, computes a result and interns that. Binary searches and
 * linear merges rely on the ordering, so code that gathers or rewrites elements calls sort_unique
 * before interning.
 */
#include "pelloq/sort/set.hpp"

#include <algorithm>
#include <array>

#include <fmt/format.h>

#include "pelloq/sort/i64.hpp"
#include "pelloq/sort/unit.hpp"
#include "pelloq/sort/registry.hpp"

namespace pelloq::sort {
namespace {

using Opt = std::optional<Value>;
using Elements = SetSort::Elements;

// Requires `s` to be ascending; in an unordered vector the binary search could miss an element
// that is present.
bool contains(const Elements& s, Value v) { return std::binary_search(s.begin(), s.end(), v); }

// One operation on one particular set sort. `op_` selects both the signature and the computation,
// so a new operation needs a case in each switch as well as an entry in add_primitives.
class SetPrimitive final : public PrimitiveOp {
 public:
  enum class Op {
    Rebuild,
    Of,
    Empty,
    Insert,
    NotContains,
    Contains,
    Remove,
    Get,
    Length,
    Union,
    Diff,
    Intersect
  };
  SetPrimitive(std::shared_ptr<const SetSort> set, SortRef i64, SortRef unit, InternedSymbol name,
               Op op)
      : set_(std::move(set)), i64_(std::move(i64)), unit_(std::move(unit)), name_(name), op_(op) {}

  [[nodiscard]] InternedSymbol name() const override { return name_; }

  [[nodiscard]] Signature type_constraints(const Span& span) const override {
    // The cast changes only the constness of the handle; both handles share ownership of the same
    // sort object.
    const SortRef s = std::const_pointer_cast<SetSort>(set_);
    const SortRef& e = set_->element();
    auto fixed = [&](std::vector<SortRef> sorts) {
      return Signature::fixed(span, name_, std::move(sorts));
    };
    switch (op_) {
      // set-of takes any number of arguments, so it constrains them all to the element sort
      // instead of listing positions. The fixed signatures below give the argument sorts first and
      // the result sort last.
      case Op::Of:
        return Signature::all_equal(span, name_)
            .set_argument_sort(e)
            .set_output_sort(s);
      case Op::Rebuild: return fixed({s, s});
      case Op::Empty: return fixed({s});
      case Op::Insert:
      case Op::Remove: return fixed({s, e, s});
      case Op::NotContains:
      case Op::Contains: return fixed({s, e, unit_});
      case Op::Get: return fixed({s, i64_, e});
      case Op::Length: return fixed({s, i64_});
      case Op::Union:
      case Op::Diff:
      case Op::Intersect: return fixed({s, s, s});
    }
    return fixed({s});
  }

  [[nodiscard]] Opt apply(std::span<const Value> args, std::span<const SortRef>, const SortRef&,
                          EGraph* egraph) const override {
    const SetSort& S = *set_;
    // Indexing a span does no bounds check, so a missing argument is stopped here before it can be
    // read.
    auto arg = [&](std::size_t i) {
      if (i >= args.size()) util::fatal("index out of bounds: set primitive argument");
      return args[i];
    };
    switch (op_) {
      case Op::Of: {
        Elements e(args.begin(), args.end());
        detail::sort_unique(e);
        return S.intern_set(std::move(e));
      }
      case Op::Empty:
        if (!args.empty()) util::fatal("set-empty takes no arguments");
        return S.intern_set({});
      case Op::Insert: {
        Elements e = S.load_set(arg(0));
        // One search answers both whether the element is present and where it belongs. Inserting 5
        // into {3, 7} finds the position of 7 and places 5 before it, which keeps the order
        // without another sort. An element already present returns the original handle.
        auto it = std::lower_bound(e.begin(), e.end(), arg(1));
        if (it != e.end() && *it == arg(1)) return arg(0);
        e.insert(it, arg(1));
        return S.intern_set(std::move(e));
      }
      case Op::Remove: {
        Elements e = S.load_set(arg(0));
        auto it = std::lower_bound(e.begin(), e.end(), arg(1));
        // lower_bound may stop at a larger element, so equality must be tested before erasing.
        // Removing 5 from {3, 7} stops at 7 and returns the set unchanged.
        if (it == e.end() || *it != arg(1)) return arg(0);
        e.erase(it);
        return S.intern_set(std::move(e));
      }
      // Both membership tests answer by success or failure: the unit value when the condition
      // holds, no value otherwise.
      case Op::NotContains:
        if (contains(S.load_set(arg(0)), arg(1))) return std::nullopt;
        return kUnitValue;
      case Op::Contains:
        if (!contains(S.load_set(arg(0)), arg(1))) return std::nullopt;
        return kUnitValue;
      case Op::Get: {
        const Elements e = S.load_set(arg(0));
        // The index counts in ascending value order: in {3, 7, 9}, index 1 gives 7 and index 3
        // gives no value. The comparison is unsigned, so a word with its top bit set is out of
        // range too.
        if (arg(1).bits >= e.size()) return std::nullopt;
        return e[static_cast<std::size_t>(arg(1).bits)];
      }
      case Op::Length: return i64_value(static_cast<std::int64_t>(S.load_set(arg(0)).size()));
      case Op::Union: {
        const Elements a = S.load_set(arg(0));
        const Elements b = S.load_set(arg(1));
        Elements out;
        out.reserve(a.size() + b.size());
        // Merges two ascending inputs and keeps a shared element once: {1, 3} and {3, 5} give {1,
        // 3, 5}. The output is already ordered and unique, so it needs no sort_unique; the
        // reserved size is an upper bound.
        std::set_union(a.begin(), a.end(), b.begin(), b.end(), std::back_inserter(out));
        return S.intern_set(std::move(out));
      }
      case Op::Diff:
      case Op::Intersect: {
        const Elements a = S.load_set(arg(0));
        const Elements b = S.load_set(arg(1));
        Elements out;
        // Argument order matters for the difference, which keeps elements of the first set that
        // are absent from the second. With {1, 3, 5} and {3, 8}, the difference is {1, 5} and the
        // intersection is {3}.
        if (op_ == Op::Diff) {
          std::set_difference(a.begin(), a.end(), b.begin(), b.end(), std::back_inserter(out));
        } else {
          std::set_intersection(a.begin(), a.end(), b.begin(), b.end(), std::back_inserter(out));
        }
        return S.intern_set(std::move(out));
      }
      case Op::Rebuild: {
        // Needs the engine's union-find; inside a query there is none and the call gives no
        // value.
        if (egraph == nullptr) return std::nullopt;
        Elements e = S.load_set(arg(0));
        // Replacing elements can break the order or make two of them equal. If 9 now maps to 4,
        // {4, 9} becomes {4, 4}, and sort_unique reduces it to {4}.
        for (Value& v : e) v = egraph->find_value(*S.element(), v);
        detail::sort_unique(e);
        return S.intern_set(std::move(e));
      }
    }
    return std::nullopt;
  }

 private:
  std::shared_ptr<const SetSort> set_;
  SortRef i64_;
  SortRef unit_;
  InternedSymbol name_;
  Op op_;
};

constexpr std::array<std::string_view, 11> kReserved = {
    "set-of",    "set-empty", "set-insert",    "set-not-contains", "set-contains", "set-remove",
    "set-union", "set-diff",  "set-intersect", "set-get",          "set-length"};

}  // namespace

// The span stays valid after the call because the array has static storage.
std::span<const std::string_view> SetSort::presort_names() { return kReserved; }

// Only builds the sort; it becomes visible to lookups, and its primitives are registered, when it
// is passed to Registry::add_sort.
std::expected<SortRef, typechecking::TypecheckError> SetSort::make_sort(
    Registry& registry, InternedSymbol name, const std::vector<ast::Expr>& args,
    const Span& span) {
  auto element = detail::single_sort_argument(registry, name, "Set", args, span);
  if (!element) return std::unexpected(std::move(element.error()));
  // Only containers that report is_eq_container are refused as elements. A Map from i64 to i64
  // reports false and is accepted, while a Map with an e-class sort as its value is refused.
  if ((*element)->is_eq_container()) {
    return std::unexpected(typechecking::TypecheckError::disallowed_sort(
        name, "Sets nested with other EqSort containers are not allowed", args[0].span()));
  }
  return std::make_shared<SetSort>(name, std::move(*element));
}

bool SetSort::canonicalize(Value& value, UnionFind& uf) const {
  Elements e = load_set(value);
  bool changed = false;
  // The call must stay on the left of `||`. With `changed` first, short-circuiting would skip
  // every element after the first one that changed.
  for (Value& v : e) changed = element_->canonicalize(v, uf) || changed;
  detail::sort_unique(e);
  value = intern_set(std::move(e));
  // Reports whether an element changed, as told by the element sort; the old and new set handles
  // are not compared.
  return changed;
}

InternedSymbol SetSort::serialized_name(Value) const { return InternedSymbol::intern("set-of"); }

std::vector<std::pair<SortRef, Value>> SetSort::contained_values(Value value) const {
  // The pairs are built inside the callback from a reference to the stored elements, so the
  // element vector is not copied first.
  return sets_.with(value.bits, [&](const Elements& e) {
    std::vector<std::pair<SortRef, Value>> out;
    out.reserve(e.size());
    for (Value v : e) out.emplace_back(element_, v);
    return out;
  });
}

// `self` must be the handle to this very sort, since the primitives keep it and use its table. The
// i64 and unit sorts must already be registered, or the lookups stop the program. Every set sort
// adds its own overloads under these same names.
void SetSort::add_primitives(const SortRef& self, Registry& registry) const {
  auto set = std::static_pointer_cast<const SetSort>(self);
  const SortRef i64 = registry.lookup_sort_i64();
  const SortRef unit = registry.lookup_sort_unit();
  using Op = SetPrimitive::Op;
  const std::pair<const char*, Op> prims[] = {{"rebuild", Op::Rebuild},
                                              {"set-of", Op::Of},
                                              {"set-empty", Op::Empty},
                                              {"set-insert", Op::Insert},
                                              {"set-not-contains", Op::NotContains},
                                              {"set-contains", Op::Contains},
                                              {"set-remove", Op::Remove},
                                              {"set-get", Op::Get},
                                              {"set-length", Op::Length},
                                              {"set-union", Op::Union},
                                              {"set-diff", Op::Diff},
                                              {"set-intersect", Op::Intersect}};
  for (const auto& [text, op] : prims) {
    registry.add_primitive(
        std::make_shared<SetPrimitive>(set, i64, unit, InternedSymbol::intern(text), op));
  }
}

std::optional<CostTerm> SetSort::extract_term(const EGraph&, Value value, Extractor& extractor,
                                              TermDag& dag) const {
  const Elements e = load_set(value);
  std::vector<TermId> terms;
  terms.reserve(e.size());
  Cost cost = 0;
  // If the element terms cannot be collected, the whole set has no term. Otherwise they become the
  // arguments of a single set-of application, which accepts any count, so the empty set becomes a
  // set-of without arguments.
  if (!detail::collect_best_terms(e, element_, extractor, dag, terms, cost)) return std::nullopt;
  return CostTerm{cost, dag.app(InternedSymbol::intern("set-of"), std::move(terms))};
}

std::string SetSort::debug_text() const {
  // Doubled braces are fmt escapes that print single ones. The table's contents are not printed,
  // only a fixed placeholder.
  return fmt::format("SetSort {{ name: {}, element: {}, sets: Mutex {{ .. }} }}", name_.str(),
                     element_->debug_text());
}

}  // namespace pelloq::sort
