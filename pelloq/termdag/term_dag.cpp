/*
 * Stores terms once each and turns them into text or expressions. lit, var and app hash their
 * content and hand it to intern, which looks it up in index_ and appends to nodes_ and children_
 * only when it is new. An application may name only ids already stored, so the graph has no cycles
 * and the stack walks of to_string and to_expr end. from_expr goes through the same three
 * constructors, so it shares subterms too.
 */
#include "pelloq/termdag/term_dag.hpp"

#include <algorithm>
#include <limits>
#include <utility>

#include <fmt/format.h>

#include "core/base/cancel.hpp"
#include "pelloq/ast/sexp.hpp"
#include "pelloq/ast/walk.hpp"
#include "pelloq/util/fatal.hpp"
#include "pelloq/util/hash.hpp"

namespace pelloq::termdag {
namespace {

// Whether `text` is an optional sign and decimal digits whose value fits a signed 64-bit integer.
bool reads_as_i64(std::string_view text) {
  std::size_t i = 0;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
    negative = text[i] == '-';
    ++i;
  }
  if (i == text.size()) return false;
  // The negative side reaches one further: 2^63 against 2^63-1.
  const std::uint64_t limit = negative ? std::uint64_t{1} << 63 : (std::uint64_t{1} << 63) - 1;
  std::uint64_t v = 0;
  for (; i < text.size(); ++i) {
    char c = text[i];
    if (c < '0' || c > '9') return false;
    std::uint64_t d = static_cast<std::uint64_t>(c - '0');
    // Tests v * 10 + d <= limit without overflowing. For 9223372036854775808, the last digit is 8
    // and v is 922337203685477580: unsigned, (limit - 8) / 10 is 922337203685477579 and the text
    // is refused; after a minus sign it is 922337203685477580 and the text is accepted.
    if (v > (limit - d) / 10) return false;
    v = v * 10 + d;
  }
  return true;
}

}  // namespace

void append_term_literal(std::string& out, const Literal& literal) {
  switch (literal.kind()) {
    case ast::LiteralKind::Int:
      fmt::format_to(std::back_inserter(out), "{}", literal.as_int());
      return;
    case ast::LiteralKind::Float: {
      std::size_t start = out.size();
      ast::append_float_text(out, literal.as_float());
      // Only the part written since start is examined, as out may hold earlier text. A float
      // written as "2" becomes "2.0", which keeps it from reading back as an integer.
      if (reads_as_i64(std::string_view(out).substr(start))) out += ".0";
      return;
    }
    case ast::LiteralKind::String:
      out += '"';
      out += literal.as_string().str();
      out += '"';
      return;
    case ast::LiteralKind::Bool: out += literal.as_bool() ? "true" : "false"; return;
    case ast::LiteralKind::Unit: out += "()"; return;
  }
}

// The set's entries hold just a hash and an id, so the stored node is reached through the probe's
// dag. Comparing child ids is enough for structural equality, because equal subterms already share
// one id.
bool TermDag::EntryEq::operator()(const Entry& a, const Probe& p) const noexcept {
  if (a.hash != p.hash) return false;
  const Node& n = p.dag->nodes_[a.id];
  if (n.kind != p.node->kind) return false;
  switch (n.kind) {
    case DagTerm::Kind::Lit: return n.lit == p.node->lit;
    case DagTerm::Kind::Var: return n.name == p.node->name;
    case DagTerm::Kind::App: {
      if (n.name != p.node->name || n.child_count != p.children.size()) return false;
      const TermId* c = p.dag->children_.data() + n.child_begin;
      return std::equal(p.children.begin(), p.children.end(), c);
    }
  }
  return false;
}

void TermDag::check_id(TermId id) const {
  if (id >= nodes_.size())
    util::fatal(fmt::format("term id {} out of range ({} terms)", id, nodes_.size()));
}

TermId TermDag::intern(const Node& node, std::span<const TermId> children, std::uint64_t hash) {
  Probe probe{hash, &node, children, this};
  if (auto it = index_.find(probe); it != index_.end()) return it->id;
  TermId id = nodes_.size();
  Node stored = node;
  if (node.kind == DagTerm::Kind::App) {
    // Taken before the insertion, so it marks where this node's children start: with 3 child ids
    // stored, a new application of 2 gets child_begin 3 and child_count 2.
    stored.child_begin = children_.size();
    stored.child_count = static_cast<std::uint32_t>(children.size());
    children_.insert(children_.end(), children.begin(), children.end());
  }
  nodes_.push_back(stored);
  index_.insert(Entry{hash, id});
  return id;
}

TermId TermDag::lit(const Literal& literal) {
  Node n{DagTerm::Kind::Lit, {}, 0, 0, literal};
  util::FxHasher h;
  // The leading 0, 1 or 2 feeds the term's kind into the hash, so a literal and a variable with
  // the same payload number do not hash the same input.
  h.add(0);
  h.add(literal.fx_hash());
  return intern(n, {}, h.finish());
}

TermId TermDag::var(InternedSymbol name) {
  Node n{DagTerm::Kind::Var, name, 0, 0, {}};
  util::FxHasher h;
  h.add(1);
  h.add(name.id());
  return intern(n, {}, h.finish());
}

TermId TermDag::app(InternedSymbol head, std::vector<TermId> children) {
  // The explicit span selects the other overload; passing the vector itself would call this
  // function again.
  return app(head, std::span<const TermId>(children));
}

TermId TermDag::app(InternedSymbol head, std::span<const TermId> children) {
  util::FxHasher h;
  h.add(2);
  h.add(head.id());
  h.add(children.size());
  for (TermId c : children) {
    check_id(c);
    h.add(c);
  }
  Node n{DagTerm::Kind::App, head, 0, 0, {}};
  return intern(n, children, h.finish());
}

DagTerm TermDag::term_at(TermId id) const {
  check_id(id);
  const Node& n = nodes_[id];
  DagTerm t;
  t.kind = n.kind;
  t.lit = n.lit;
  t.name = n.name;
  if (n.kind == DagTerm::Kind::App) t.children = {children_.data() + n.child_begin, n.child_count};
  return t;
}

std::string TermDag::to_string(TermId root) const {
  check_id(root);
  constexpr std::size_t kUnwritten = std::numeric_limits<std::size_t>::max();
  struct Frame {
    TermId id;
    bool space;
    bool closing;
    std::size_t start;
  };
  std::string out;
  // memo[id] = byte range of the output that already spells term id.
  std::vector<std::pair<std::size_t, std::size_t>> memo(nodes_.size(), {kUnwritten, 0});
  std::vector<Frame> stack;
  stack.push_back({root, false, false, 0});
  while (!stack.empty()) {
    corvenna::cancel::tick();  // the text of an extracted term of a large input is long
    Frame f = stack.back();
    stack.pop_back();
    // Written before any range is recorded or copied, so a remembered text never includes its
    // leading blank.
    if (f.space) out += ' ';
    const Node& n = nodes_[f.id];
    if (f.closing) {
      out += ')';
      memo[f.id] = {f.start, out.size()};
      continue;
    }
    // Ranges are offsets, so they survive growth of out. In "(F x x)" the first x is recorded as
    // bytes 3 to 4 and the second is copied from there.
    if (auto [s, e] = memo[f.id]; s != kUnwritten) {
      out.append(out, s, e - s);
      continue;
    }
    std::size_t s = out.size();
    switch (n.kind) {
      case DagTerm::Kind::Lit:
        append_term_literal(out, n.lit);
        memo[f.id] = {s, out.size()};
        break;
      case DagTerm::Kind::Var:
        out += n.name.str();
        memo[f.id] = {s, out.size()};
        break;
      case DagTerm::Kind::App: {
        // Pushed before the children, so it is popped after all of them; the children go on in
        // reverse to come off left to right.
        stack.push_back({f.id, false, true, s});
        out += '(';
        out += n.name.str();
        for (std::uint32_t i = n.child_count; i-- > 0;)
          stack.push_back({children_[n.child_begin + i], true, false, 0});
        break;
      }
    }
  }
  return out;
}

TermId TermDag::from_expr(const ast::Expr& expr) {
  return ast::fold_expr(
      expr,
      [&](const ast::Expr& e) {
        if (const ast::Expr::Lit* l = e.as_lit()) return lit(l->value);
        return var(e.as_var()->name);
      },
      [&](const ast::Expr::Call& c, std::span<TermId> kids) {
        return app(c.head, std::span<const TermId>(kids));
      });
}

// Unlike to_string, this remembers no finished subterm: a shared term is built anew at each place
// it occurs, so the tree can be far larger than the stored graph.
ast::Expr TermDag::to_expr(TermId root, const ast::Span& span) const {
  check_id(root);
  // Post-order with an explicit stack; finished expressions wait on `done` for their parent.
  struct Frame {
    TermId id;
    bool expanded;
  };
  std::vector<Frame> stack{{root, false}};
  std::vector<ast::Expr> done;
  while (!stack.empty()) {
    Frame f = stack.back();
    stack.pop_back();
    const Node& n = nodes_[f.id];
    if (n.kind == DagTerm::Kind::Lit) {
      done.push_back(ast::Expr::lit(span, n.lit));
    } else if (n.kind == DagTerm::Kind::Var) {
      done.push_back(ast::Expr::var(span, n.name));
    } else if (!f.expanded) {
      stack.push_back({f.id, true});
      for (std::uint32_t i = n.child_count; i-- > 0;)
        stack.push_back({children_[n.child_begin + i], false});
    } else {
      // The children finished last, in argument order, so they are the top child_count entries of
      // done; the call replaces them with one expression. For zero arguments the range is empty.
      std::vector<ast::Expr> args(std::make_move_iterator(done.end() - n.child_count),
                                  std::make_move_iterator(done.end()));
      done.resize(done.size() - n.child_count);
      done.push_back(ast::Expr::call(span, n.name, std::move(args)));
    }
  }
  return std::move(done.back());
}

}  // namespace pelloq::termdag
