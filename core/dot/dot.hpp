// corvenna/dot: Graphviz DOT drawing of an expression's node graph.
//
// One box per distinct ExprId reached from the root, labelled with the node's kind and payload
// ("sym\nx", "int\n3", "Add", "pred\n<"), and one edge per parent-child position. A node shared by
// several parents is drawn once with several incoming edges. Names in labels are escaped for DOT's
// quoted strings (backslash doubled, then double quote preceded by a backslash), so no name can
// end its label early. The walk keeps its own stack; depth never reaches the C stack.
//
//   std::string dot = corvenna::dot::emit_dot(pool, e);
#pragma once

#include <string>

#include "core/kernel/expr.hpp"

namespace corvenna::kernel {
class ExprPool;
}

namespace corvenna::dot {

// The DOT text: "digraph expr {", the node style line, the node and edge lines, "}" and a line
// feed. A node's line comes before its children's lines; each edge line follows the whole drawing
// of its child. An id the pool never issued stops with "ExprPool: ExprId out of range".
[[nodiscard]] std::string emit_dot(const kernel::ExprPool& pool, kernel::ExprId root);

}  // namespace corvenna::dot
