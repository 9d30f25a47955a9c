#include "core/dot/dot.hpp"

#include <absl/container/flat_hash_set.h>
#include <fmt/format.h>

#include <optional>
#include <span>
#include <variant>

#include "core/base/cancel.hpp"
#include "core/kernel/pool.hpp"
#include "core/kernel/walk.hpp"

namespace corvenna::dot {
namespace {

using namespace corvenna::kernel;

// Backslashes doubled first, then each double quote preceded by a backslash.
void append_escaped(std::string& out, std::string_view name) {
  for (char c : name) {
    if (c == '\\')
      out += "\\\\";
    else if (c == '"')
      out += "\\\"";
    else
      out += c;
  }
}

// In labels "\\n" is DOT's line break: the two characters backslash and n. A kind with no
// payload to show is labelled with its name.
void append_label(std::string& out, const ExprNode& n) {
  switch (n.kind()) {
    case NodeKind::Symbol:
      out += "sym\\n";
      append_escaped(out, n.as<Symbol>()->name);
      return;
    case NodeKind::Integer: out += "int\\n" + display_integer(n.as<Integer>()->value); return;
    case NodeKind::Rational: out += "rat\\n" + display_rational(n.as<Rational>()->value); return;
    case NodeKind::Float: out += "float\\n" + display_float(n.as<Float>()->value); return;
    case NodeKind::Func:
      out += "fn\\n";
      append_escaped(out, n.as<Func>()->name);
      return;
    case NodeKind::Predicate:
      out += "pred\\n";
      out += display(n.as<Predicate>()->kind);
      return;
    case NodeKind::Add: case NodeKind::Mul: case NodeKind::Pow: case NodeKind::Piecewise:
    case NodeKind::Forall: case NodeKind::Exists: case NodeKind::BigO: case NodeKind::RootSum:
      out += display(n.kind()); return;
  }
}

void append_node_line(std::string& out, ExprId id, const ExprNode& n) {
  out += fmt::format("  n{} [label=\"", id.value);
  append_label(out, n);
  out += "\"];\n";
}

// Draws on the kernel walk: a node's line when it is entered, an edge line after each of its
// children is drawn. `drawn` is the memo, so a node reached again only gets its edge.
struct Drawer {
  using Result = char;  // nothing to carry: the lines go to `out`
  using Error = std::monostate;
  static constexpr bool kMemoize = false;

  std::string& out;
  absl::flat_hash_set<ExprId>& drawn;

  std::optional<char> enter(ExprId id, const ExprNode& n) {
    cancel::tick();
    if (!drawn.insert(id).second) return char{0};
    append_node_line(out, id, n);
    return std::nullopt;
  }

  // A RootSum is drawn without its children.
  std::optional<std::size_t> first_child(ExprId, const ExprNode& n) {
    if (n.kind() == NodeKind::RootSum || child_count(n) == 0) return std::nullopt;
    return 0;
  }

  std::optional<std::size_t> next_child(ExprId id, const ExprNode& n, std::size_t i, char) {
    cancel::tick();
    out += fmt::format("  n{} -> n{};\n", id.value, child_at(n, i).value);
    return i + 1 < child_count(n) ? std::optional<std::size_t>(i + 1) : std::nullopt;
  }

  char finish(ExprId, const ExprNode&, std::span<const char>) { return 0; }
};

// Appends the lines of `id` and of everything below it not yet in `drawn` to `out`, adding the
// ids it draws to `drawn`; nothing when `id` is already drawn.
void dot_emit_node(const ExprPool& pool, ExprId id, std::string& out,
                   absl::flat_hash_set<ExprId>& drawn) {
  Drawer v{out, drawn};
  (void)walk_post_order(pool, id, v);
}

}  // namespace

std::string emit_dot(const ExprPool& pool, ExprId root) {
  std::string out = "digraph expr {\n  node [shape=box fontname=\"Courier\" fontsize=10];\n";
  absl::flat_hash_set<ExprId> drawn;
  dot_emit_node(pool, root, out, drawn);
  out += "}\n";
  return out;
}

}  // namespace corvenna::dot
