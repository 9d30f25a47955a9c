// Function declaration, table printing and table sizes.
#include <algorithm>

#include <fmt/format.h>

#include "pelloq/core/lower.hpp"
#include "pelloq/engine/egraph.hpp"
#include "pelloq/util/fatal.hpp"
#include "pelloq/util/log.hpp"

namespace pelloq::engine {
namespace log = util::log;

namespace {

// The names under which a merge expression sees the two values to be merged; declare_function
// binds both to the function's output sort.
const InternedSymbol kOld = InternedSymbol::intern("old");
const InternedSymbol kNew = InternedSymbol::intern("new");
// print_function_rows compares the output sort's name with this to decide whether a row shows its
// output.
const InternedSymbol kUnit = InternedSymbol::intern("Unit");

}  // namespace

// Resolves the sorts, then builds the merge, then registers the table. The error returns all come
// before the insertion, so a declaration that fails leaves the function map as it was.
std::expected<void, EngineError> EGraph::declare_function(const core::ResolvedFunctionDecl& decl) {
  // Function::new.
  function::ResolvedSchema schema;
  // Gives back its own copy of the sort handle, so the callers can move it into the schema. An
  // unknown name is reported at the span of the whole declaration.
  auto lookup = [&](InternedSymbol name) -> std::expected<SortRef, EngineError> {
    if (const SortRef* s = types.find_sort(name)) return *s;
    return std::unexpected(
        EngineError::type_error(typechecking::TypecheckError::undefined_sort(name, decl.span)));
  };
  for (InternedSymbol name : decl.schema.input) {
    auto s = lookup(name);
    if (!s) return std::unexpected(std::move(s.error()));
    schema.input.push_back(std::move(*s));
  }
  auto out = lookup(decl.schema.output);
  if (!out) return std::unexpected(std::move(out.error()));
  schema.output = std::move(*out);

  function::MergeFn merge;
  if (decl.merge) {
    // The list order is old, then new, and compile_actions receives this same list; keep it in
    // step with whatever supplies the two values when the program runs. Both variables copy
    // schema.output, so this must happen before schema is moved into the Function below.
    const std::vector<core::ResolvedVar> binding{core::ResolvedVar{kOld, schema.output, false},
                                                 core::ResolvedVar{kNew, schema.output, false}};
    core::ResolvedBindings bound;
    for (const core::ResolvedVar& v : binding) bound.insert(v);
    auto lowered = core::expr_to_core_actions(*decl.merge, types, bound, parser.symbol_gen);
    if (!lowered) return std::unexpected(EngineError::type_error(std::move(lowered.error())));
    // Lowering yields a list of actions plus a mapped expression; the atom taken from that
    // expression is what the compiled program gives as the merged value.
    const core::ResolvedTerm result = core::resolved_expr_atom_term(lowered->mapped, types);
    merge.kind = function::MergeKind::Program;
    merge.program = std::make_shared<const actions::ActionProgram>(
        actions::compile_actions(*this, binding, lowered->actions, result));
  } else if (decl.subtype == ast::FunctionKind::Constructor) {
    // An explicit merge is tested first and so wins for a constructor too. Without one, a
    // constructor unites the two outputs, while any other kind of function demands that they be
    // equal.
    merge.kind = function::MergeKind::Union;
  } else {
    merge.kind = function::MergeKind::AssertEq;
  }
  // insert_or_assign would overwrite an existing entry and lose its rows, so a duplicate name has
  // to stop here. It is fatal rather than an EngineError because type checking is expected to have
  // rejected it.
  if (functions.contains(decl.name))
    util::fatal(
        fmt::format("Typechecking should have caught function already bound: {}", decl.name));
  auto [position, added] = functions.insert_or_assign(
      decl.name, function::Function(decl, std::move(schema), std::move(merge)));
  // The log is attached to the stored Function, not to the temporary, and needs the position that
  // only the insertion supplies.
  functions.at_index(position).second.attach_write_log(writes_.log,
                                                       static_cast<std::uint32_t>(position));
  return {};
}

// Lines are logged one by one, but the message is added only after the last row. A row without a
// term therefore ends the call with an error and no message, though earlier lines may already be
// in the log.
std::expected<void, EngineError> EGraph::print_function_rows(InternedSymbol name, std::size_t n) {
  log::info(log::kTargetPelloq, "Printing up to {} tuples of table {}: ", n, name);
  // table_rows_as_terms.
  const function::Function* f = functions.find(name);
  if (f == nullptr) {
    return std::unexpected(EngineError::type_error(
        typechecking::TypecheckError::unbound_function(name, ast::Span::here())));
  }
  // Takes the first n live rows in row order, and dead rows do not count towards n. With n = 0 the
  // result is empty, the log says (none) and the message is just the two parentheses on separate
  // lines.
  std::vector<function::Row> rows;  // collect_live_rows
  for (const function::Row& r : f->nodes.rows()) {
    if (rows.size() >= n) break;
    if (r.input.live()) rows.push_back(r);
  }
  termdag::TermDag dag;
  // Constructing the extractor computes best terms over the whole engine, not just this table. The
  // term ids it hands out refer to dag, so the same dag has to be used for the lookups and the
  // printing below.
  extract::Extractor ex(*this, functions, unionfind, dag);
  const bool unit_output = f->schema.output->name() == kUnit;
  std::string text = "(\n";
  if (rows.empty()) log::info(log::kTargetPelloq, "   (none)");
  std::vector<termdag::TermId> children;
  for (const function::Row& r : rows) {
    children.clear();
    for (std::size_t c = 0; c < f->arity() && c < r.input.data.size(); ++c) {
      auto t = ex.find_best(r.input.data[c], dag, f->schema.input[c]);
      // No best term means the row cannot be written. class_emptied then finds out which of the
      // two causes the error text names.
      if (!t)
        return std::unexpected(EngineError::extract_error(
            r.input.data[c],
            extract::class_emptied(functions, unionfind, r.input.data[c], f->schema.input[c])));
      children.push_back(t->term);
    }
    const termdag::TermId call = dag.app(name, std::span<const termdag::TermId>(children));
    std::string line = "   " + dag.to_string(call);
    if (!unit_output) {
      auto t = ex.find_best(r.output.value, dag, f->schema.output);
      if (!t)
        return std::unexpected(EngineError::extract_error(
            r.output.value,
            extract::class_emptied(functions, unionfind, r.output.value, f->schema.output)));
      line += " -> ";
      line += dag.to_string(t->term);
    }
    log::info(log::kTargetPelloq, "{}", line);
    text += line;
    text += '\n';
  }
  text += ")\n";
  add_message(std::move(text));
  return {};
}

// With a name the message is the bare number; without one it lists each table as name and size.
std::expected<void, EngineError> EGraph::print_size(std::optional<InternedSymbol> name) {
  if (name) {
    const function::Function* f = functions.find(*name);
    if (f == nullptr) {
      return std::unexpected(EngineError::type_error(
          typechecking::TypecheckError::unbound_function(*name, ast::Span::here())));
    }
    const std::size_t size = f->nodes.live_size();
    log::info(log::kTargetPelloq, "Function {} has size {}", *name, size);
    add_message(fmt::format("{}", size));
    return {};
  }
  std::vector<std::pair<InternedSymbol, std::size_t>> sizes;
  for (const auto& [n, f] : functions) sizes.emplace_back(n, f.nodes.live_size());
  // Sorted by the text of the name, so the listing does not depend on declaration order.
  std::sort(sizes.begin(), sizes.end(),
            [](const auto& a, const auto& b) { return a.first.str() < b.first.str(); });
  std::string text;
  for (std::size_t i = 0; i < sizes.size(); ++i) {
    log::info(log::kTargetPelloq, "Function {} has size {}", sizes[i].first, sizes[i].second);
    // The newline goes between entries only. Tables b of size 0 and a of size 3 give "a: 3", a
    // newline, then "b: 0"; with no tables the message is empty.
    if (i > 0) text += '\n';
    text += fmt::format("{}: {}", sizes[i].first, sizes[i].second);
  }
  add_message(std::move(text));
  return {};
}

}  // namespace pelloq::engine
