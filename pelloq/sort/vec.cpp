/*
 * Builds vector sorts and runs their primitives over interned sequences. An operation that changes
 * a vector loads its elements as a separate copy, edits the copy and interns the result, so the
 * sequence behind an existing word stays as it was. make_sort checks the element sort,
 * add_primitives then registers one VecPrimitive per operation, and each of these works on the
 * table of the sort it holds. Canonicalizing and extracting go through the same table.
 */
#include "pelloq/sort/vec.hpp"

#include <algorithm>
#include <array>

#include <fmt/format.h>

#include "pelloq/sort/i64.hpp"
#include "pelloq/sort/unit.hpp"
#include "pelloq/sort/registry.hpp"

namespace pelloq::sort {
namespace {

using Opt = std::optional<Value>;
using Elements = VecSort::Elements;

// One class serves all twelve operations: op_ picks both the signature and the evaluation, so a
// new Op needs a case in both switches and an entry in the table of add_primitives. The shared
// vec_ keeps the sort and its interning table alive as long as the primitive exists.
class VecPrimitive final : public PrimitiveOp {
 public:
  enum class Op {
    Rebuild,
    Of,
    Append,
    Empty,
    Push,
    Pop,
    NotContains,
    Contains,
    Length,
    Get,
    Set,
    Remove
  };
  VecPrimitive(std::shared_ptr<const VecSort> vec, SortRef i64, SortRef unit, InternedSymbol name,
               Op op)
      : vec_(std::move(vec)), i64_(std::move(i64)), unit_(std::move(unit)), name_(name), op_(op) {}

  [[nodiscard]] InternedSymbol name() const override { return name_; }

  [[nodiscard]] Signature type_constraints(const Span& span) const override {
    const SortRef w = std::const_pointer_cast<VecSort>(vec_);
    const SortRef& e = vec_->element();
    std::vector<SortRef> sorts;
    switch (op_) {
      case Op::Of:
        return Signature::all_equal(span, name_)
            .set_argument_sort(e)
            .set_output_sort(w);
      case Op::Append:
        return Signature::all_equal(span, name_).set_argument_sort(w);
      // In these lists the last sort is the output and those before it are the arguments: {w,
      // i64_, e, w} for "vec-set" reads vector, index, new element, resulting vector.
      case Op::Rebuild:
      case Op::Pop: sorts = {w, w}; break;
      case Op::Empty: sorts = {w}; break;
      case Op::Push: sorts = {w, e, w}; break;
      case Op::NotContains:
      case Op::Contains: sorts = {w, e, unit_}; break;
      case Op::Length: sorts = {w, i64_}; break;
      case Op::Get: sorts = {w, i64_, e}; break;
      case Op::Set: sorts = {w, i64_, e, w}; break;
      case Op::Remove: sorts = {w, i64_, w}; break;
    }
    return Signature::fixed(span, name_, std::move(sorts));
  }

  [[nodiscard]] Opt apply(std::span<const Value> args, std::span<const SortRef>, const SortRef&,
                          EGraph* egraph) const override {
    const VecSort& W = *vec_;
    auto arg = [&](std::size_t i) {
      if (i >= args.size()) util::fatal("index out of bounds: vec primitive argument");
      return args[i];
    };
    switch (op_) {
      case Op::Of: return W.intern_vec(Elements(args.begin(), args.end()));
      case Op::Append: {
        if (args.size() == 1) return args[0];
        Elements out;
        for (Value v : args) {
          const Elements part = W.load_vec(v);
          out.insert(out.end(), part.begin(), part.end());
        }
        return W.intern_vec(std::move(out));
      }
      case Op::Empty:
        if (!args.empty()) util::fatal("vec-empty takes no arguments");
        return W.intern_vec({});
      case Op::Push: {
        Elements e = W.load_vec(arg(0));
        e.push_back(arg(1));
        return W.intern_vec(std::move(e));
      }
      case Op::Pop: {
        Elements e = W.load_vec(arg(0));
        // Popping an empty vector yields the same vector, not an absent value; pop_back on an
        // empty std::vector would be undefined.
        if (e.empty()) return arg(0);
        e.pop_back();
        return W.intern_vec(std::move(e));
      }
      case Op::NotContains:
      case Op::Contains: {
        const Elements e = W.load_vec(arg(0));
        const bool found = std::find(e.begin(), e.end(), arg(1)) != e.end();
        // One search serves both tests. With the element present, "vec-contains" compares true
        // with true and goes on to the unit value, while "vec-not-contains" compares true with
        // false and gives no value. Elements match by word.
        if (found != (op_ == Op::Contains)) return std::nullopt;
        return kUnitValue;
      }
      case Op::Length: return i64_value(static_cast<std::int64_t>(W.load_vec(arg(0)).size()));
      case Op::Get: {
        const Elements e = W.load_vec(arg(0));
        // The index word is compared unsigned, so a negative index fails as well: -1 has the bits
        // 2^64-1, which is beyond any size.
        if (arg(1).bits >= e.size()) return std::nullopt;
        return e[static_cast<std::size_t>(arg(1).bits)];
      }
      // An index outside the vector gives no value, as "vec-get" does.
      case Op::Set: {
        Elements e = W.load_vec(arg(0));
        if (arg(1).bits >= e.size()) return std::nullopt;
        e[static_cast<std::size_t>(arg(1).bits)] = arg(2);
        return W.intern_vec(std::move(e));
      }
      case Op::Remove: {
        Elements e = W.load_vec(arg(0));
        if (arg(1).bits >= e.size()) return std::nullopt;
        e.erase(e.begin() + static_cast<std::ptrdiff_t>(arg(1).bits));
        return W.intern_vec(std::move(e));
      }
      case Op::Rebuild: {
        if (egraph == nullptr) return std::nullopt;  // no union-find inside a query
        Elements e = W.load_vec(arg(0));
        // Each element is replaced by what the lookup gives for it, while length, order and
        // repetitions stay: if the lookup of b gives a, [a, b] becomes [a, a].
        for (Value& v : e) v = egraph->find_value(*W.element(), v);
        return W.intern_vec(std::move(e));
      }
    }
    return std::nullopt;
  }

 private:
  std::shared_ptr<const VecSort> vec_;
  SortRef i64_;
  SortRef unit_;
  InternedSymbol name_;
  Op op_;
};

// Lists the names registered in add_primitives except "rebuild". The array has static storage, so
// the span from presort_names stays valid.
constexpr std::array<std::string_view, 11> kReserved = {
    "vec-of",       "vec-append", "vec-empty", "vec-push", "vec-pop",   "vec-not-contains",
    "vec-contains", "vec-length", "vec-get",   "vec-set",  "vec-remove"};

}  // namespace

std::span<const std::string_view> VecSort::presort_names() { return kReserved; }

std::expected<SortRef, typechecking::TypecheckError> VecSort::make_sort(
    Registry& registry, InternedSymbol name, const std::vector<ast::Expr>& args,
    const Span& span) {
  auto element = detail::single_sort_argument(registry, name, "Vec", args, span);
  if (!element) return std::unexpected(std::move(element.error()));
  // A vector over an equality sort is itself an eq container, so a Vec of such a vector is refused
  // here. A Vec directly over the equality sort passes this test unless that sort also reports
  // itself as an eq container.
  if ((*element)->is_eq_container()) {
    return std::unexpected(typechecking::TypecheckError::disallowed_sort(
        name, "Vectors nested with other EqSort containers are not allowed", args[0].span()));
  }
  return std::make_shared<VecSort>(name, std::move(*element));
}

bool VecSort::canonicalize(Value& value, UnionFind& uf) const {
  Elements e = load_vec(value);
  bool changed = false;
  // The call stands left of || so that it runs for every element; the other way round, the first
  // change would skip the rest.
  for (Value& v : e) changed = element_->canonicalize(v, uf) || changed;
  value = intern_vec(std::move(e));
  return changed;
}

InternedSymbol VecSort::serialized_name(Value) const { return InternedSymbol::intern("vec-of"); }

std::vector<std::pair<SortRef, Value>> VecSort::contained_values(Value value) const {
  return vecs_.with(value.bits, [&](const Elements& e) {
    std::vector<std::pair<SortRef, Value>> out;
    out.reserve(e.size());
    for (Value v : e) out.emplace_back(element_, v);
    return out;
  });
}

void VecSort::add_primitives(const SortRef& self, Registry& registry) const {
  // self must be the handle of a VecSort, as the static cast does not check it. It is used in
  // place of this because the primitives need shared ownership.
  auto vec = std::static_pointer_cast<const VecSort>(self);
  const SortRef i64 = registry.lookup_sort_i64();
  const SortRef unit = registry.lookup_sort_unit();
  using Op = VecPrimitive::Op;
  const std::pair<const char*, Op> prims[] = {{"rebuild", Op::Rebuild},
                                              {"vec-of", Op::Of},
                                              {"vec-append", Op::Append},
                                              {"vec-empty", Op::Empty},
                                              {"vec-push", Op::Push},
                                              {"vec-pop", Op::Pop},
                                              {"vec-not-contains", Op::NotContains},
                                              {"vec-contains", Op::Contains},
                                              {"vec-length", Op::Length},
                                              {"vec-get", Op::Get},
                                              {"vec-set", Op::Set},
                                              {"vec-remove", Op::Remove}};
  for (const auto& [text, op] : prims) {
    registry.add_primitive(
        std::make_shared<VecPrimitive>(vec, i64, unit, InternedSymbol::intern(text), op));
  }
}

std::optional<CostTerm> VecSort::extract_term(const EGraph&, Value value, Extractor& extractor,
                                              TermDag& dag) const {
  const Elements e = load_vec(value);
  if (e.empty()) return CostTerm{0, dag.app(InternedSymbol::intern("vec-empty"), {})};
  std::vector<TermId> terms;
  terms.reserve(e.size());
  Cost cost = 0;
  // The helper fills terms and cost; if it reports failure, the vector as a whole has no term.
  if (!detail::collect_best_terms(e, element_, extractor, dag, terms, cost)) return std::nullopt;
  return CostTerm{cost, dag.app(InternedSymbol::intern("vec-of"), std::move(terms))};
}

std::string VecSort::debug_text() const {
  return fmt::format("VecSort {{ name: {}, element: {}, vecs: Mutex {{ .. }} }}", name_.str(),
                     element_->debug_text());
}

}  // namespace pelloq::sort
