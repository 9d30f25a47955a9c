/*
 * Implements multiset values and the primitives over them, from declaring the sort to extracting a
 * term. An operation loads a multiset by value, works on that copy and interns the outcome, so a
 * multiset already in the table is not modified in place. Operations without an answer, such as
 * removing an absent element, return no value instead of stopping the run. Mapping is the one
 * operation that reaches beyond the table: it hands the distinct elements to a function sort,
 * which runs them on the engine.
 */
#include "pelloq/fnsort/multiset.hpp"

#include <algorithm>
#include <array>

#include <fmt/format.h>

#include "pelloq/fnsort/fn.hpp"
#include "pelloq/sort/i64.hpp"
#include "pelloq/sort/registry.hpp"
#include "pelloq/sort/unit.hpp"

namespace pelloq::sort {
namespace {

using Opt = std::optional<Value>;

// One class serves all nine operations, chosen by op_. fn_ is null except for Map, the one case
// that reads it.
class MultiSetPrimitive final : public PrimitiveOp {
 public:
  enum class Op { Of, Insert, Contains, NotContains, Remove, Length, Pick, Sum, Map };
  MultiSetPrimitive(std::shared_ptr<const MultiSetSort> ms, std::shared_ptr<const FunctionSort> fn,
                    SortRef i64, SortRef unit, InternedSymbol name, Op op)
      : ms_(std::move(ms)),
        fn_(std::move(fn)),
        i64_(std::move(i64)),
        unit_(std::move(unit)),
        name_(name),
        op_(op) {}

  [[nodiscard]] InternedSymbol name() const override { return name_; }

  [[nodiscard]] Signature type_constraints(const Span& span) const override {
    const SortRef m = std::const_pointer_cast<MultiSetSort>(ms_);
    const SortRef& e = ms_->element();
    std::vector<SortRef> sorts;
    switch (op_) {
      case Op::Of:
        // Takes any number of arguments, so it cannot use a fixed list like the other cases, where
        // the last entry is the result's sort.
        return Signature::all_equal(span, name_)
            .set_argument_sort(e)
            .set_output_sort(m);
      case Op::Insert:
      case Op::Remove: sorts = {m, e, m}; break;
      case Op::Contains:
      case Op::NotContains: sorts = {m, e, unit_}; break;
      case Op::Length: sorts = {m, i64_}; break;
      case Op::Pick: sorts = {m, e}; break;
      case Op::Sum: sorts = {m, m, m}; break;
      case Op::Map: sorts = {std::const_pointer_cast<FunctionSort>(fn_), m, m}; break;
    }
    return Signature::fixed(span, name_, std::move(sorts));
  }

  [[nodiscard]] Opt apply(std::span<const Value> args, std::span<const SortRef>, const SortRef&,
                          EGraph* egraph) const override {
    const MultiSetSort& M = *ms_;
    auto arg = [&](std::size_t i) {
      if (i >= args.size()) util::fatal("index out of bounds: multiset primitive argument");
      return args[i];
    };
    switch (op_) {
      case Op::Of: {
        MultiSet m;
        for (Value v : args) m.add(v);
        return M.intern_multiset(std::move(m));
      }
      case Op::Insert: {
        MultiSet m = M.load_multiset(arg(0));
        m.add(arg(1));
        return M.intern_multiset(std::move(m));
      }
      case Op::Contains:
      case Op::NotContains: {
        // A test that holds gives unit, one that fails gives no value. For NotContains with the
        // element present, found is true and the right side false, so they differ and nothing is
        // returned.
        const bool found = M.load_multiset(arg(0)).count(arg(1)) > 0;
        if (found != (op_ == Op::Contains)) return std::nullopt;
        return kUnitValue;
      }
      case Op::Remove: {
        MultiSet m = M.load_multiset(arg(0));
        if (!m.remove_one(arg(1))) return std::nullopt;
        return M.intern_multiset(std::move(m));
      }
      case Op::Length: return i64_value(static_cast<std::int64_t>(M.load_multiset(arg(0)).total));
      case Op::Pick: {
        // The empty multiset has nothing to pick ("Cannot pick from an empty multiset"): no
        // value, as the other partial primitives.
        const MultiSet m = M.load_multiset(arg(0));
        // The map is ordered, so this is the smallest element word and the pick is repeatable. The
        // pointer leads into m's map, so m must outlive the read.
        const auto first = m.counts.first();
        if (first.first == nullptr) return std::nullopt;
        return Value{*first.first};
      }
      case Op::Sum: {
        MultiSet a = M.load_multiset(arg(0));
        MultiSet b = M.load_multiset(arg(1));
        // Folding the smaller map into the larger saves updates without changing the sum. For
        // {1:2} and {1:1, 3:1} the two swap, then adding 1 twice gives {1:3, 3:1} with total 4.
        if (a.counts.size() < b.counts.size()) std::swap(a, b);
        b.counts.for_each([&](std::uint64_t k, std::uint64_t c) { a.add(Value{k}, c); });
        return M.intern_multiset(std::move(a));
      }
      case Op::Map: {
        if (egraph == nullptr) {
          util::fatal(fmt::format("`{}` is not supported yet in facts.", name_.str()));
        }
        const MultiSet m = M.load_multiset(arg(1));
        MultiSet out;
        bool ok = true;
        m.counts.for_each([&](std::uint64_t k, std::uint64_t c) {
          if (!ok) return;
          const Value x{k};
          // Runs once per distinct element, not per occurrence; the count is carried over below.
          // After a failure, ok turns the remaining visits into no-ops.
          auto r = fn_->apply_value(arg(0), std::span<const Value>(&x, 1), *egraph);
          if (!r) {
            ok = false;
            return;
          }
          // Elements mapped to the same result merge: if 1 and 2 both become 5, {1:2, 2:1} turns
          // into {5:3}.
          out.add(*r, c);
        });
        if (!ok) return std::nullopt;
        return M.intern_multiset(std::move(out));
      }
    }
    return std::nullopt;
  }

 private:
  std::shared_ptr<const MultiSetSort> ms_;
  std::shared_ptr<const FunctionSort> fn_;
  SortRef i64_;
  SortRef unit_;
  InternedSymbol name_;
  Op op_;
};

constexpr std::array<std::string_view, 8> kReserved = {
    "multiset-of",     "multiset-insert", "multiset-contains", "multiset-not-contains",
    "multiset-remove", "multiset-length", "multiset-sum",      "unstable-multiset-map"};

}  // namespace

// n must be at least 1. Adding 0 of an absent element would store a zero count and make the
// multiset unequal to one without that key.
void MultiSet::add(Value v, std::uint64_t n) {
  const std::uint64_t* c = counts.find(v.bits);
  counts.insert_or_assign(v.bits, (c != nullptr ? *c : 0) + n);
  total += n;
}

bool MultiSet::remove_one(Value v) {
  const std::uint64_t* c = counts.find(v.bits);
  if (c == nullptr) return false;
  // The last occurrence drops the key instead of leaving a 0, so removing the sole element gives a
  // multiset equal to the empty one.
  if (*c == 1) {
    counts.erase(v.bits);
  } else {
    counts.insert_or_assign(v.bits, *c - 1);
  }
  --total;
  return true;
}

std::uint64_t MultiSet::count(Value v) const {
  const std::uint64_t* c = counts.find(v.bits);
  return c != nullptr ? *c : 0;
}

// Relies on the map's ordered traversal: equal multisets feed the hasher the same sequence,
// however they were built.
std::uint64_t MultiSetHash::operator()(const MultiSet& m) const noexcept {
  util::FxHasher h;
  m.counts.for_each([&](std::uint64_t k, std::uint64_t c) {
    h.add(k);
    h.add(c);
  });
  h.add(m.total);
  return h.finish();
}

std::span<const std::string_view> MultiSetSort::presort_names() { return kReserved; }

std::expected<SortRef, typechecking::TypecheckError> MultiSetSort::make_sort(
    Registry& registry, InternedSymbol name, const std::vector<ast::Expr>& args,
    const Span& span) {
  auto element = detail::single_sort_argument(registry, name, "MultiSet", args, span);
  if (!element) return std::unexpected(std::move(element.error()));
  // Plain equality sorts are accepted as elements; a multiset or function sort that itself reports
  // being an equality container is not.
  if ((*element)->is_eq_container()) {
    return std::unexpected(typechecking::TypecheckError::disallowed_sort(
        name, "Multisets nested with other EqSort containers are not allowed", args[0].span()));
  }
  return std::make_shared<MultiSetSort>(name, std::move(*element));
}

bool MultiSetSort::canonicalize(Value& value, UnionFind& uf) const {
  const MultiSet m = load_multiset(value);
  MultiSet out;
  bool changed = false;
  m.counts.for_each([&](std::uint64_t k, std::uint64_t c) {
    Value v{k};
    changed = element_->canonicalize(v, uf) || changed;
    // Elements that have become equal fall together here, which is why the map is rebuilt. If a
    // and b now share the leader a, {a:1, b:2} becomes {a:3} and the total stays 3.
    out.add(v, c);
  });
  value = intern_multiset(std::move(out));
  return changed;
}

InternedSymbol MultiSetSort::serialized_name(Value) const {
  return InternedSymbol::intern("multiset-of");
}

std::vector<std::pair<SortRef, Value>> MultiSetSort::contained_values(Value value) const {
  return multisets_.with(value.bits, [&](const MultiSet& m) {
    std::vector<std::pair<SortRef, Value>> out;
    // The cap of 65536 limits the memory claimed up front for a huge total. The vector still grows
    // past it when needed.
    out.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(m.total, 1u << 16)));
    m.counts.for_each([&](std::uint64_t k, std::uint64_t c) {
      for (std::uint64_t i = 0; i < c; ++i) out.emplace_back(element_, Value{k});
    });
    return out;
  });
}

void MultiSetSort::add_primitives(const SortRef& self, Registry& registry) const {
  auto ms = std::static_pointer_cast<const MultiSetSort>(self);
  const SortRef i64 = registry.lookup_sort_i64();
  const SortRef unit = registry.lookup_sort_unit();
  using Op = MultiSetPrimitive::Op;
  const std::pair<const char*, Op> prims[] = {{"multiset-of", Op::Of},
                                              {"multiset-insert", Op::Insert},
                                              {"multiset-contains", Op::Contains},
                                              {"multiset-not-contains", Op::NotContains},
                                              {"multiset-remove", Op::Remove},
                                              {"multiset-length", Op::Length},
                                              {"multiset-pick", Op::Pick},
                                              {"multiset-sum", Op::Sum}};
  for (const auto& [text, op] : prims) {
    registry.add_primitive(std::make_shared<MultiSetPrimitive>(ms, nullptr, i64, unit,
                                                               InternedSymbol::intern(text), op));
  }
  // The lookup happens once, while this sort's primitives are registered. If several function
  // sorts match, the first one found supplies the map.
  if (auto fn = find_endofunction_sort(registry, element_->name())) {
    registry.add_primitive(std::make_shared<MultiSetPrimitive>(
        ms, std::static_pointer_cast<const FunctionSort>(*fn), i64, unit,
        InternedSymbol::intern("unstable-multiset-map"), Op::Map));
  }
}

std::optional<CostTerm> MultiSetSort::extract_term(const EGraph&, Value value, Extractor& extractor,
                                                   TermDag& dag) const {
  const MultiSet m = load_multiset(value);
  std::vector<TermId> terms;
  terms.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(m.total, 1u << 16)));
  // Occurrences are paid for one by one: an element of cost 2 with count 3 adds 6. The empty
  // multiset costs 0 and becomes multiset-of without children.
  Cost cost = 0;
  bool ok = true;
  m.counts.for_each([&](std::uint64_t k, std::uint64_t c) {
    for (std::uint64_t i = 0; ok && i < c; ++i) {
      auto best = extractor.find_best(Value{k}, dag, element_);
      if (!best) {
        ok = false;
        return;
      }
      cost = saturating_add(cost, best->cost);
      terms.push_back(best->term);
    }
  });
  if (!ok) return std::nullopt;
  return CostTerm{cost, dag.app(InternedSymbol::intern("multiset-of"), std::move(terms))};
}

std::string MultiSetSort::debug_text() const {
  return fmt::format("MultiSetSort {{ name: {}, element: {}, multisets: Mutex {{ .. }} }}",
                     name_.str(), element_->debug_text());
}

}  // namespace pelloq::sort
