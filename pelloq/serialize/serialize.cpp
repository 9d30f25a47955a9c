/*
 * Turns the rows of an engine's function tables into a SerializedGraph, and converts node and
 * class ids to text and back. An export runs in three steps: the rows are collected with their
 * class ids, the nodes of each e-class are pooled, and then a node is built per row with its
 * children resolved through value_node. The pools, the term dag and the graph being filled are
 * shared state of one Serializer, which serves a single export. Class ids made from values come
 * from class_ref, so equal canonical values of one sort meet in one class.
 */
#include "pelloq/serialize/serialize.hpp"

#include <charconv>
#include <deque>
#include <limits>

#include <fmt/format.h>

#include "pelloq/ast/routines.hpp"
#include "pelloq/extract/extract.hpp"
#include "pelloq/termdag/term_dag.hpp"
#include "pelloq/util/fatal.hpp"

namespace pelloq::serialize {

namespace {

// Accepts only a whole decimal text: from_chars stops at the first non-digit, so "12x" leaves ptr
// short of end and is fatal, as are an empty text, a minus sign and a number too large for
// std::size_t.
std::size_t parse_decimal(std::string_view text) {
  std::size_t n = 0;
  const char* end = text.data() + text.size();
  auto [ptr, ec] = std::from_chars(text.data(), end, n);
  if (text.empty() || ec != std::errc() || ptr != end) {
    util::fatal(fmt::format("invalid number in a serialized id: {}", text));
  }
  return n;
}

// A class id with the canonical value it was formed from.
struct ClassRef {
  ClassId id;
  Value value;
};

// Refuses a hyphen in the sort's name because serialized_class_value splits a class id at its
// first "-". `value` is a copy that canonicalize updates in place, so the caller's value stays as
// it was and the canonical one comes back beside the id.
std::expected<ClassRef, std::string> class_ref(const EngineView& view, const SortRef& sort,
                                               Value value) {
  const std::string_view name = sort->name().str();
  if (name.find('-') != std::string_view::npos) return std::unexpected(std::string(kTagWithHyphen));
  sort->canonicalize(value, view.union_find);
  return ClassRef{fmt::format("{}-{}", name, value.bits), value};
}

// The engine's extractor, made on first use: the base sorts write their values without asking
// it, so most exports never pay for its cost fixpoint.
class LazyExtractor final : public sort::Extractor {
 public:
  LazyExtractor(const EngineView& view, termdag::TermDag& dag) : view_(view), dag_(dag) {}

  std::optional<sort::CostTerm> find_best(Value value, sort::TermDag& dag,
                                          const SortRef& sort) override {
    // Built at most once; later calls reuse it. It keeps references to the view's tables and to
    // dag_, so both must outlive this object.
    if (!real_) real_.emplace(view_.egraph, view_.functions, view_.union_find, dag_);
    return real_->find_best(value, dag, sort);
  }

 private:
  const EngineView& view_;
  termdag::TermDag& dag_;
  std::optional<extract::Extractor> real_;
};

// One kept row: where it is, the class of its output and its node id.
struct Call {
  // Both pointers lead into the engine's own tables, so the tables must not change between
  // collect() and the end of run().
  const function::Function* function = nullptr;
  const function::Row* row = nullptr;
  ClassId out_class;
  NodeId id;
};

class Serializer {
 public:
  explicit Serializer(const EngineView& view) : view_(view), extractor_(view, dag_) {}

  // To be called once per Serializer, since the result is moved out of graph_ and the pools keep
  // their entries.
  std::expected<SerializedGraph, std::string> run(const SerializeConfig& config) {
    std::vector<Call> calls;
    if (auto r = collect(config, calls); !r) return std::unexpected(std::move(r.error()));

    // All pools are filled before any child is resolved. Otherwise a row that refers to a class
    // whose rows come later would get a "[...]" node although the class has real ones.
    for (const Call& c : calls) {
      if (c.function->output_is_eq()) pools_[c.out_class].push_back(c.id);
    }

    for (const Call& c : calls) {
      const function::Function& f = *c.function;
      const function::Row& row = *c.row;
      // Called for its effects, the returned id being unused: it records the output class's type
      // in class_data, and a primitive or container output gets its own node in the same class as
      // the function's node. For an e-class output it also turns the class's pool by one.
      if (auto r = value_node(f.schema.output, row.output.value, c.out_class); !r)
        return std::unexpected(std::move(r.error()));
      // The loop below indexes the schema by input position, so a longer row would read past the
      // schema's end.
      if (row.input.data.size() != f.schema.input.size()) {
        util::fatal(fmt::format("row of {} has {} inputs, its schema {}", f.name().str(),
                                row.input.data.size(), f.schema.input.size()));
      }
      std::vector<NodeId> children;
      children.reserve(row.input.data.size());
      for (std::size_t k = 0; k < row.input.data.size(); ++k) {
        auto cls = class_ref(view_, f.schema.input[k], row.input.data[k]);
        if (!cls) return std::unexpected(std::move(cls.error()));
        auto id = value_node(f.schema.input[k], cls->value, cls->id);
        if (!id) return std::unexpected(std::move(id.error()));
        children.push_back(std::move(*id));
      }
      Node node;
      node.op = std::string(f.name().str());
      node.children = std::move(children);
      node.eclass = c.out_class;
      node.cost = f.decl.cost ? static_cast<double>(*f.decl.cost) : 1.0;
      node.subsumed = row.output.subsumed;
      graph_.nodes.insert_or_assign(c.id, std::move(node));
    }

    // Roots are canonicalised like every other class id but get no node or class_data entry here,
    // and duplicates are kept.
    for (const auto& [sort, value] : config.root_eclasses) {
      auto cls = class_ref(view_, sort, value);
      if (!cls) return std::unexpected(std::move(cls.error()));
      graph_.root_eclasses.push_back(std::move(cls->id));
    }
    // graph_ is a member, so without the move the whole graph would be copied into the result.
    return std::move(graph_);
  }

 private:
  using Entry = function::FunctionMap::value_type;

  // The callbacks through which the row exporter reads a table entry and makes a Call from a row.
  // make_record has to return a Call even on failure, so the error goes through `error`, where the
  // first one is kept.
  struct Access {
    Serializer* self;
    std::string* error;
    [[nodiscard]] bool ignore_viz(const Entry& e) const { return e.second.decl.ignore_viz; }
    [[nodiscard]] std::span<const function::Row> rows(const Entry& e) const {
      return e.second.nodes.rows();
    }
    [[nodiscard]] Call make_record(const Entry& e, const function::Row& row) const {
      const function::Function& f = e.second;
      // The row's index is found from its address, so `row` must refer to the stored element and
      // not to a copy. The fourth stored row of a function named Add gets "function-3-Add".
      const std::size_t offset = static_cast<std::size_t>(&row - f.nodes.rows().data());
      Call c{&f, &row, {}, fmt::format("function-{}-{}", offset, f.name().str())};
      auto cls = class_ref(self->view_, f.schema.output, row.output.value);
      if (cls) {
        c.out_class = std::move(cls->id);
      } else if (error->empty()) {
        *error = std::move(cls.error());
      }
      return c;
    }
  };

  std::expected<void, std::string> collect(const SerializeConfig& config,
                                           std::vector<Call>& calls) {
    std::string error;
    ast::FunctionRowExporter exporter(view_.functions.begin(), view_.functions.end(),
                                      config.max_calls_per_function, Access{this, &error});
    std::size_t functions = 0;
    // Each batch from the exporter counts as one function, so a limit of 0 collects nothing and
    // yields a graph without nodes.
    while (!config.max_functions || functions < *config.max_functions) {
      auto records = exporter.next();
      if (!records) break;
      ++functions;
      for (Call& c : *records) calls.push_back(std::move(c));
      // Checked after each whole batch: a failed Call with an empty out_class may already be in
      // `calls`, but run() returns the error before using it.
      if (!error.empty()) return std::unexpected(std::move(error));
    }
    return {};
  }

  // A value of an e-class sort: the next node of its class's pool (a "[...]" node when the
  // class has none).
  NodeId class_member(const ClassId& cls) {
    std::deque<NodeId>* pool = pools_.find(cls);
    if (pool == nullptr) {
      NodeId id = "dummy-" + cls;
      Node dummy;
      dummy.op = "[...]";
      dummy.eclass = cls;
      dummy.cost = std::numeric_limits<double>::infinity();
      graph_.nodes.insert_or_assign(id, std::move(dummy));
      pool = &pools_[cls];
      pool->push_back(std::move(id));
    }
    // Turns the pool by one and answers the new front. With [A, B] the first call gives B and
    // leaves [B, A], the next gives A; a pool of one keeps giving the same node.
    pool->push_back(std::move(pool->front()));
    pool->pop_front();
    return pool->front();
  }

  // The node of a value that is neither an e-class id nor a container: its term's text.
  NodeId primitive_leaf(const SortRef& sort, Value value, const ClassId& cls) {
    // The class id already holds the sort and the canonical value, so it identifies the node, and
    // the lookup below spares a repeated extraction.
    NodeId id = "primitive-" + cls;
    // The same value always gives the same node.
    if (graph_.nodes.contains(id)) return id;
    auto best = sort->extract_term(view_.egraph, value, extractor_, dag_);
    if (!best)
      util::fatal("Extraction should be successful since extractor has been fully initialized");
    Node node;
    node.op = dag_.to_string(best->term);
    node.eclass = cls;
    graph_.nodes.insert_or_assign(id, std::move(node));
    return id;
  }

  // The node of (sort, value) in class `cls`. Containers are walked with an explicit stack: a
  // container's children are serialised before the container's own node is inserted.
  std::expected<NodeId, std::string> value_node(const SortRef& sort, Value value,
                                                const ClassId& cls) {
    // A container in progress: `next` is the position of the first element not yet visited, and
    // `children` holds the node ids of the finished ones in element order.
    struct Frame {
      SortRef sort;
      Value value;
      ClassId cls;
      std::vector<std::pair<SortRef, Value>> contained;
      std::size_t next = 0;
      std::vector<NodeId> children;
    };
    std::vector<Frame> stack;
    // Either the node id at once, or a new frame on the stack.
    auto start = [&](const SortRef& s, Value v, ClassId c) -> std::optional<NodeId> {
      // Runs for each value reached, before the kinds part ways, so every class met here has its
      // type recorded. An e-class value ends the walk with a pool member and is never descended
      // into, which keeps cycles through e-classes from looping.
      graph_.class_data.insert_or_assign(c, ClassData{std::string(s->name().str())});
      if (s->is_eq_sort()) return class_member(c);
      if (!s->is_container()) return primitive_leaf(s, v, c);
      stack.push_back(Frame{s, v, std::move(c), s->contained_values(v), 0, {}});
      return std::nullopt;
    };

    // No id means that a frame was pushed, so the stack is not empty when the loop starts.
    if (auto id = start(sort, value, cls)) return std::move(*id);
    for (;;) {
      Frame& top = stack.back();
      if (top.next < top.contained.size()) {
        // The pair is copied out because start() may push a frame, which can reallocate the stack
        // and leave `top` dangling. For the same reason the parent is fetched again with
        // stack.back() below.
        auto [s, v] = top.contained[top.next++];
        auto child = class_ref(view_, s, v);
        if (!child) return std::unexpected(std::move(child.error()));
        // With an id at once, the stack is unchanged and its back is still the parent. Without
        // one, the child's frame is now on top, and its id reaches the parent when that frame
        // finishes.
        if (auto id = start(s, child->value, std::move(child->id)))
          stack.back().children.push_back(std::move(*id));
        continue;
      }
      Frame done = std::move(top);
      stack.pop_back();
      NodeId id = "primitive-" + done.cls;
      Node node;
      node.op = std::string(done.sort->serialized_name(done.value).str());
      node.children = std::move(done.children);
      node.eclass = done.cls;
      // A container met again is walked again and its entry replaced in place. Its e-class
      // children may then point at other nodes, as the pools have turned in the meantime.
      graph_.nodes.insert_or_assign(id, std::move(node));
      if (stack.empty()) return id;
      stack.back().children.push_back(std::move(id));
    }
  }

  const EngineView& view_;
  // Declared before extractor_, which holds a reference to it, so that it is constructed first and
  // destroyed last.
  termdag::TermDag dag_;
  LazyExtractor extractor_;
  SerializedGraph graph_;
  util::InsertionOrderedMap<ClassId, std::deque<NodeId>, StringHash> pools_;
};

}  // namespace

std::expected<std::string, std::string> serialized_class_id(const EngineView& view,
                                                            const SortRef& sort, Value value) {
  auto r = class_ref(view, sort, value);
  if (!r) return std::unexpected(std::move(r.error()));
  return std::move(r->id);
}

std::expected<std::string, std::string> serialized_node_id(const EngineView& view,
                                                           const SortRef* sort,
                                                           const SerializedNode& node) {
  // Builds the id for whichever alternative the node holds. `sort` may be null and is dereferenced
  // only in with_class, after the check.
  struct Visit {
    const EngineView& view;
    const SortRef* sort;
    std::expected<std::string, std::string> operator()(const SerializedNode::Function& f) const {
      if (sort != nullptr) util::fatal("Function node ids take no sort");
      return fmt::format("function-{}-{}", f.offset, f.name.str());
    }
    std::expected<std::string, std::string> with_class(std::string_view prefix, Value v) const {
      if (sort == nullptr) util::fatal("Primitive and dummy node ids need a sort");
      auto cls = serialized_class_id(view, *sort, v);
      if (!cls) return cls;
      return fmt::format("{}-{}", prefix, *cls);
    }
    std::expected<std::string, std::string> operator()(const SerializedNode::Primitive& p) const {
      return with_class("primitive", p.value);
    }
    std::expected<std::string, std::string> operator()(const SerializedNode::Dummy& d) const {
      return with_class("dummy", d.value);
    }
    std::expected<std::string, std::string> operator()(const SerializedNode::Split& s) const {
      // Recurses once per Split level with the same sort, so the sort must suit the innermost
      // node; `inner` must not be null.
      auto inner = serialized_node_id(view, sort, *s.inner);
      if (!inner) return inner;
      return "split-" + *inner;
    }
  };
  return std::visit(Visit{view, sort}, node.node);
}

// Cuts at the first "-", so "i64-7" gives 7. The sort's name is dropped, and a caller who wants
// the id back has to supply the sort again.
Value serialized_class_value(std::string_view class_id) {
  const std::size_t dash = class_id.find('-');
  if (dash == std::string_view::npos)
    util::fatal(fmt::format("invalid class id in a serialized id: {}", class_id));
  return Value{static_cast<std::uint64_t>(parse_decimal(class_id.substr(dash + 1)))};
}

SerializedNode parse_serialized_node_id(std::string_view id) {
  // A split id nests; each level is one prefix, so walk the levels without recursion.
  std::vector<std::size_t> splits;
  SerializedNode leaf;
  for (;;) {
    // Without a "-" the prefix is the whole id and rest is empty, so a bare "function" or
    // "primitive" ends in a fatal error too.
    const std::size_t dash = id.find('-');
    const std::string_view prefix = id.substr(0, dash);
    const std::string_view rest =
        dash == std::string_view::npos ? std::string_view{} : id.substr(dash + 1);
    if (prefix == "function") {
      // Only the first "-" after the offset separates, so "function-3-a-b" gives offset 3 and name
      // "a-b".
      const std::size_t d = rest.find('-');
      if (d == std::string_view::npos) util::fatal(fmt::format("invalid function node id: {}", id));
      leaf.node = SerializedNode::Function{InternedSymbol::intern(rest.substr(d + 1)),
                                           parse_decimal(rest.substr(0, d))};
      break;
    }
    if (prefix == "primitive") {
      leaf.node = SerializedNode::Primitive{serialized_class_value(rest)};
      break;
    }
    if (prefix == "dummy") {
      leaf.node = SerializedNode::Dummy{serialized_class_value(rest)};
      break;
    }
    if (prefix == "split") {
      const std::size_t d = rest.find('-');
      if (d == std::string_view::npos) util::fatal(fmt::format("invalid split node id: {}", id));
      // Only the number of entries matters, not their values. "split-0-split-2-primitive-i64-7"
      // adds two, and the loop after this one wraps Primitive 7 in two Split nodes.
      splits.push_back(0);
      id = rest.substr(d + 1);
      continue;
    }
    util::fatal(fmt::format("Unknown node ID: {}-{}", prefix, rest));
  }
  for (std::size_t i = 0; i < splits.size(); ++i) {
    SerializedNode outer;
    // Moves the node built so far into shared storage as the inner one, so the wrapping goes from
    // the innermost level outwards.
    outer.node = SerializedNode::Split{std::make_shared<const SerializedNode>(std::move(leaf))};
    leaf = std::move(outer);
  }
  return leaf;
}

std::expected<SerializedGraph, std::string> serialize_egraph(const EngineView& view,
                                                             const SerializeConfig& config) {
  // A new Serializer for each call, so no pool, term or node carries over from an earlier export.
  Serializer s(view);
  return s.run(config);
}

}  // namespace pelloq::serialize
