#include "core/dot/dot.hpp"

#include <fmt/format.h>

#include <vector>

#include "core/kernel/pool.hpp"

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

// In labels "\\n" is DOT's line break: the two characters backslash and n.
void append_label(std::string& out, const ExprNode& n) {
  switch (n.kind()) {
    case NodeKind::Symbol:
      out += "sym\\n";
      append_escaped(out, n.as<Symbol>()->name);
      return;
    case NodeKind::Integer: out += "int\\n" + display_integer(n.as<Integer>()->value); return;
    case NodeKind::Rational: out += "rat\\n" + display_rational(n.as<Rational>()->value); return;
    case NodeKind::Float: out += "float\\n" + display_float(n.as<Float>()->value); return;
    case NodeKind::Add: out += "Add"; return;
    case NodeKind::Mul: out += "Mul"; return;
    case NodeKind::Pow: out += "Pow"; return;
    case NodeKind::Func:
      out += "fn\\n";
      append_escaped(out, n.as<Func>()->name);
      return;
    case NodeKind::Piecewise: out += "Piecewise"; return;
    case NodeKind::Predicate:
      out += "pred\\n";
      out += display(n.as<Predicate>()->kind);
      return;
    case NodeKind::Forall: out += "Forall"; return;
    case NodeKind::Exists: out += "Exists"; return;
    case NodeKind::BigO: out += "BigO"; return;
    case NodeKind::RootSum: out += "RootSum"; return;
  }
}

void append_children(const ExprNode& n, std::vector<ExprId>& out) {
  switch (n.kind()) {
    case NodeKind::Symbol:
    case NodeKind::Integer:
    case NodeKind::Rational:
    case NodeKind::Float:
    case NodeKind::RootSum:
      return;
    case NodeKind::Add: out.insert(out.end(), n.as<Add>()->args.begin(), n.as<Add>()->args.end()); return;
    case NodeKind::Mul: out.insert(out.end(), n.as<Mul>()->args.begin(), n.as<Mul>()->args.end()); return;
    case NodeKind::Func: out.insert(out.end(), n.as<Func>()->args.begin(), n.as<Func>()->args.end()); return;
    case NodeKind::Predicate:
      out.insert(out.end(), n.as<Predicate>()->args.begin(), n.as<Predicate>()->args.end());
      return;
    case NodeKind::Pow:
      out.push_back(n.as<Pow>()->base);
      out.push_back(n.as<Pow>()->exp);
      return;
    case NodeKind::Piecewise:
      for (const auto& [c, v] : n.as<Piecewise>()->branches) {
        out.push_back(c);
        out.push_back(v);
      }
      out.push_back(n.as<Piecewise>()->default_);
      return;
    case NodeKind::Forall:
      out.push_back(n.as<Forall>()->var);
      out.push_back(n.as<Forall>()->body);
      return;
    case NodeKind::Exists:
      out.push_back(n.as<Exists>()->var);
      out.push_back(n.as<Exists>()->body);
      return;
    case NodeKind::BigO: out.push_back(n.as<BigO>()->arg); return;
  }
}

void append_node_line(std::string& out, ExprId id, const ExprNode& n) {
  out += fmt::format("  n{} [label=\"", id.value);
  append_label(out, n);
  out += "\"];\n";
}

}  // namespace

void dot_emit_node(const ExprPool& pool, ExprId id, std::string& out, absl::flat_hash_set<ExprId>& drawn) {
  if (!drawn.insert(id).second) return;
  // Each frame is a drawn node working through its children, which sit in `kids` from `first`.
  struct Frame {
    ExprId id;
    std::size_t first;
    std::size_t next;
    bool edge_pending;  // the child at `next` is drawn; its edge line is due
  };
  std::vector<ExprId> kids;
  std::vector<Frame> stack;
  const auto open = [&](ExprId node_id) {
    const ExprNode& n = pool.node(node_id);
    append_node_line(out, node_id, n);
    const std::size_t first = kids.size();
    append_children(n, kids);
    stack.push_back(Frame{node_id, first, first, false});
  };
  open(id);
  while (!stack.empty()) {
    Frame& f = stack.back();
    if (f.edge_pending) {
      out += fmt::format("  n{} -> n{};\n", f.id.value, kids[f.next].value);
      f.edge_pending = false;
      ++f.next;
      continue;
    }
    if (f.next == kids.size()) {
      kids.resize(f.first);
      stack.pop_back();
      continue;
    }
    f.edge_pending = true;
    const ExprId child = kids[f.next];
    if (drawn.insert(child).second) open(child);  // may move `f`; it is not used after this
  }
}

std::string emit_dot(const ExprPool& pool, ExprId root) {
  std::string out = "digraph expr {\n  node [shape=box fontname=\"Courier\" fontsize=10];\n";
  absl::flat_hash_set<ExprId> drawn;
  dot_emit_node(pool, root, out, drawn);
  out += "}\n";
  return out;
}

}  // namespace corvenna::dot
