/*
 * Stores maps as vectors of key and value words, sorted by key with each key once, and interns
 * them so that a map value is a position in the sort's table. Since equal maps have the same
 * vector, they get the same position, and comparing two words compares two maps. Primitives load a
 * map, change their own copy and intern the result, so existing values never change. Whenever keys
 * may have been replaced by their roots, build must restore the order before interning.
 */
#include "pelloq/sort/map.hpp"

#include <algorithm>
#include <array>

#include <fmt/format.h>

#include "pelloq/sort/i64.hpp"
#include "pelloq/sort/unit.hpp"
#include "pelloq/sort/registry.hpp"
#include "core/base/stoppable_sort.hpp"

namespace pelloq::sort {
namespace {

using Opt = std::optional<Value>;
using Bindings = MapSort::Bindings;

// Binary search by raw word, which is right only while the bindings are sorted by key. Returns end
// when the key is absent.
Bindings::const_iterator find_key(const Bindings& m, Value k) {
  auto it =
      std::lower_bound(m.begin(), m.end(), k,
                       [](const std::pair<Value, Value>& b, Value key) { return b.first < key; });
  return (it != m.end() && it->first == k) ? it : m.end();
}

// One class serves all eight map primitives, with op_ choosing both the signature and the action.
// It shares ownership of the map sort, whose table it reads and extends.
class MapPrimitive final : public PrimitiveOp {
 public:
  enum class Op { Rebuild, Empty, Insert, Get, NotContains, Contains, Remove, Length };
  MapPrimitive(std::shared_ptr<const MapSort> map, SortRef i64, SortRef unit, InternedSymbol name,
               Op op)
      : map_(std::move(map)), i64_(std::move(i64)), unit_(std::move(unit)), name_(name), op_(op) {}

  [[nodiscard]] InternedSymbol name() const override { return name_; }

  [[nodiscard]] Signature type_constraints(const Span& span) const override {
    const SortRef m = std::const_pointer_cast<MapSort>(map_);
    const SortRef& k = map_->key();
    const SortRef& v = map_->value();
    std::vector<SortRef> sorts;
    // The last sort in each list is the result, so map-empty, with one entry, takes no arguments.
    switch (op_) {
      case Op::Rebuild: sorts = {m, m}; break;
      case Op::Empty: sorts = {m}; break;
      case Op::Insert: sorts = {m, k, v, m}; break;
      case Op::Get: sorts = {m, k, v}; break;
      case Op::NotContains:
      case Op::Contains: sorts = {m, k, unit_}; break;
      case Op::Remove: sorts = {m, k, m}; break;
      case Op::Length: sorts = {m, i64_}; break;
    }
    return Signature::fixed(span, name_, std::move(sorts));
  }

  [[nodiscard]] Opt apply(std::span<const Value> args, std::span<const SortRef>, const SortRef&,
                          EGraph* egraph) const override {
    const MapSort& M = *map_;
    auto arg = [&](std::size_t i) {
      if (i >= args.size()) util::fatal("index out of bounds: map primitive argument");
      return args[i];
    };
    switch (op_) {
      case Op::Empty:
        if (!args.empty()) util::fatal("map-empty takes no arguments");
        return M.intern_map({});
      case Op::Insert: {
        Bindings m = M.load_map(arg(0));
        // The lower bound serves twice: it finds an existing key, and otherwise it is the place
        // where a new one keeps the vector sorted, so build is not needed.
        auto it = std::lower_bound(
            m.begin(), m.end(), arg(1),
            [](const std::pair<Value, Value>& b, Value key) { return b.first < key; });
        if (it != m.end() && it->first == arg(1)) {
          // The binding is already there, so the map is unchanged and its value can be returned
          // without interning again.
          if (it->second == arg(2)) return arg(0);
          it->second = arg(2);
        } else {
          m.insert(it, {arg(1), arg(2)});
        }
        return M.intern_map(std::move(m));
      }
      case Op::Get: {
        const Bindings m = M.load_map(arg(0));
        auto it = find_key(m, arg(1));
        // A missing key means the primitive has no value; it does not stop the program.
        if (it == m.end()) return std::nullopt;
        return it->second;
      }
      case Op::NotContains: {
        const Bindings m = M.load_map(arg(0));
        // This and map-contains are opposite filters: for the same map and key, exactly one of
        // them gives the unit value.
        if (find_key(m, arg(1)) != m.end()) return std::nullopt;
        return kUnitValue;
      }
      case Op::Contains: {
        const Bindings m = M.load_map(arg(0));
        if (find_key(m, arg(1)) == m.end()) return std::nullopt;
        return kUnitValue;
      }
      case Op::Remove: {
        Bindings m = M.load_map(arg(0));
        auto it = find_key(m, arg(1));
        if (it == m.end()) return arg(0);
        // Removing one pair leaves the others in order, so the result can be interned directly.
        m.erase(it);
        return M.intern_map(std::move(m));
      }
      case Op::Length: return i64_value(static_cast<std::int64_t>(M.load_map(arg(0)).size()));
      case Op::Rebuild: {
        if (egraph == nullptr) return std::nullopt;  // no union-find inside a query
        Bindings m = M.load_map(arg(0));
        for (auto& [k, v] : m) {
          // find_value replaces the word only for an equality sort, so keys and values of other
          // sorts pass through unchanged.
          k = egraph->find_value(*M.key(), k);
          v = egraph->find_value(*M.value(), v);
        }
        // Roots can come out in a new order or coincide: if 5 has root 1, {2: x, 5: y} must become
        // {1: y, 2: x}.
        return M.intern_map(MapSort::build(std::move(m)));
      }
    }
    return std::nullopt;
  }

 private:
  std::shared_ptr<const MapSort> map_;
  SortRef i64_;
  SortRef unit_;
  InternedSymbol name_;
  Op op_;
};

// The same eight names as the table in add_primitives; a new primitive has to be entered in both.
constexpr std::array<std::string_view, 8> kReserved = {
    "rebuild",          "map-empty",    "map-insert", "map-get",
    "map-not-contains", "map-contains", "map-remove", "map-length"};

}  // namespace

std::span<const std::string_view> MapSort::presort_names() { return kReserved; }

// Checks the arguments of a map declaration and builds the sort. Problems come back as errors
// placed at the offending argument, the key being looked up before the value. The registry is only
// read here.
std::expected<SortRef, typechecking::TypecheckError> MapSort::make_sort(
    Registry& registry, InternedSymbol name, const std::vector<ast::Expr>& args,
    const Span& span) {
  using typechecking::TypecheckError;
  if (args.size() != 2 || args[0].as_var() == nullptr || args[1].as_var() == nullptr) {
    return std::unexpected(TypecheckError::disallowed_sort(
        name,
        fmt::format("Map sort must have two sorts as arguments. Got {}", detail::args_text(args)),
        args.empty() ? span : args[0].span()));
  }
  const auto& kv = *args[0].as_var();
  const auto& vv = *args[1].as_var();
  const SortRef* key = registry.find_sort(kv.name);
  if (key == nullptr) return std::unexpected(TypecheckError::undefined_sort(kv.name, kv.span));
  const SortRef* value = registry.find_sort(vv.name);
  if (value == nullptr) return std::unexpected(TypecheckError::undefined_sort(vv.name, vv.span));
  constexpr const char* kNested = "Maps nested with other EqSort containers are not allowed";
  if ((*key)->is_eq_container()) {
    return std::unexpected(TypecheckError::disallowed_sort(name, kNested, kv.span));
  }
  // This test is wider than the one for the key: a value may not be a container of any kind, while
  // a key is refused only if it is an equality container.
  if ((*value)->is_container()) {
    return std::unexpected(TypecheckError::disallowed_sort(name, kNested, vv.span));
  }
  return std::make_shared<MapSort>(name, *key, *value);
}

// Brings pairs in any order into the stored form, sorted with unique keys. For equal keys the pair
// that came last in the input wins, so (1, a), (1, b) becomes {1: b}.
MapSort::Bindings MapSort::build(Bindings pairs) {
  // The sort must be stable, since input order decides which of several equal keys survives the
  // loop below.
  corvenna::cancel::stable_sort(pairs.begin(), pairs.end(),
                                [](const auto& a, const auto& b) { return a.first < b.first; });
  Bindings out;
  out.reserve(pairs.size());
  for (auto& p : pairs) {
    if (!out.empty() && out.back().first == p.first) {
      out.back().second = p.second;  // the last of a run of equal keys survives
    } else {
      out.push_back(p);
    }
  }
  return out;
}

bool MapSort::canonicalize(Value& value, UnionFind& uf) const {
  Bindings m = load_map(value);
  bool changed = false;
  for (auto& [k, v] : m) {
    // The call stands before the || so that it runs for every element; the other way round, the
    // first change would skip the rest.
    changed = key_->canonicalize(k, uf) || changed;
    changed = value_->canonicalize(v, uf) || changed;
  }
  // An unchanged map is already in stored form, so interning it finds the same position and the
  // value stays as it was.
  value = intern_map(build(std::move(m)));
  return changed;
}

std::vector<std::pair<SortRef, Value>> MapSort::contained_values(Value value) const {
  // Runs under the table's lock and avoids copying the map. The function only copies sorts and
  // words, because calling back into a table here could deadlock.
  return maps_.with(value.bits, [&](const Bindings& m) {
    std::vector<std::pair<SortRef, Value>> out;
    out.reserve(m.size() * 2);
    for (const auto& [k, v] : m) {
      out.emplace_back(key_, k);
      out.emplace_back(value_, v);
    }
    return out;
  });
}

void MapSort::add_primitives(const SortRef& self, Registry& registry) const {
  // The cast is unchecked, so self must be the shared pointer to a MapSort, namely this one.
  auto map = std::static_pointer_cast<const MapSort>(self);
  const SortRef i64 = registry.lookup_sort_i64();
  const SortRef unit = registry.lookup_sort_unit();
  using Op = MapPrimitive::Op;
  const std::pair<const char*, Op> prims[] = {{"rebuild", Op::Rebuild},
                                              {"map-empty", Op::Empty},
                                              {"map-insert", Op::Insert},
                                              {"map-get", Op::Get},
                                              {"map-not-contains", Op::NotContains},
                                              {"map-contains", Op::Contains},
                                              {"map-remove", Op::Remove},
                                              {"map-length", Op::Length}};
  for (const auto& [text, op] : prims) {
    registry.add_primitive(
        std::make_shared<MapPrimitive>(map, i64, unit, InternedSymbol::intern(text), op));
  }
}

// Builds nested map-insert calls around map-empty. The cost is the sum over keys and values alone,
// so an empty map costs 0 and the inserts add nothing.
std::optional<CostTerm> MapSort::extract_term(const EGraph&, Value value, Extractor& extractor,
                                              TermDag& dag) const {
  // Works on a copy instead of holding the lock, since find_best below may itself reach interning
  // tables.
  const Bindings m = load_map(value);
  const InternedSymbol insert = InternedSymbol::intern("map-insert");
  TermId term = dag.app(InternedSymbol::intern("map-empty"), {});
  Cost cost = 0;
  // Going backwards puts the smallest key outermost: {1: a, 2: b} becomes (map-insert (map-insert
  // (map-empty) 2 b) 1 a).
  for (auto it = m.rbegin(); it != m.rend(); ++it) {
    auto k = extractor.find_best(it->first, dag, key_);
    // One key or value without a term yet leaves the whole map without one.
    if (!k) return std::nullopt;
    auto v = extractor.find_best(it->second, dag, value_);
    if (!v) return std::nullopt;
    cost = saturating_add(saturating_add(cost, k->cost), v->cost);
    term = dag.app(insert, {term, k->term, v->term});
  }
  return CostTerm{cost, term};
}

std::string MapSort::debug_text() const {
  // The table's contents are never printed; the text after "maps:" is fixed.
  return fmt::format("MapSort {{ name: {}, key: {}, value: {}, maps: Mutex {{ .. }} }}",
                     name_.str(), key_->debug_text(), value_->debug_text());
}

}  // namespace pelloq::sort
