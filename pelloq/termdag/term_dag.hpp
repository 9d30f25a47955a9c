// pelloq/termdag: hash-consed output terms and their program text.
//
// Extraction builds trees of constructor applications over literals in which the same subterm
// recurs many times, so terms are stored once each in a TermDag and named by a dense id (the
// position in insertion order); an application refers to its children by id, and children are
// always stored before their parent.
//
//   TermDag dag;
//   TermId one = dag.lit(Literal::from_int(1));
//   TermId num = dag.app(InternedSymbol::intern("Num"), {one});
//   dag.to_string(num)   // "(Num 1)"
//
// Equality of terms is structural: a literal by kind and payload (every NaN equals every NaN,
// 0.0 equals -0.0), a variable by name, an application by head and child ids. Interning a term
// equal to a stored one returns the stored id and stores nothing.
//
// to_string walks with an explicit stack and copies the text of a subterm it has already
// written, so a deep or heavily shared term prints in time proportional to its text.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include <absl/container/flat_hash_set.h>

#include "pelloq/ast/expr.hpp"
#include "pelloq/ast/literal.hpp"
#include "pelloq/sort/engine.hpp"
#include "pelloq/util/symbol.hpp"

namespace pelloq::termdag {

using ast::Literal;
using sort::TermId;
using util::InternedSymbol;

// A stored term, borrowed from its TermDag until the next insertion.
struct DagTerm {
  enum class Kind : std::uint8_t { Lit, Var, App };
  Kind kind = Kind::Lit;
  Literal lit;                       // Lit
  InternedSymbol name;               // Var: the variable; App: the head
  std::span<const TermId> children;  // App
};

class TermDag final : public sort::TermDag {
 public:
  TermDag() = default;
  TermDag(const TermDag&) = default;
  TermDag(TermDag&&) noexcept = default;
  TermDag& operator=(const TermDag&) = default;
  TermDag& operator=(TermDag&&) noexcept = default;

  // TermDag::lit, TermDag::var, TermDag::app: the id of the term, stored when new. Every child
  // id must name a stored term (an unknown id stops the operation).
  [[nodiscard]] TermId lit(const Literal& literal) override;
  [[nodiscard]] TermId var(InternedSymbol name);
  [[nodiscard]] TermId app(InternedSymbol head, std::vector<TermId> children) override;
  [[nodiscard]] TermId app(InternedSymbol head, std::span<const TermId> children);

  // The stored term with id `id`; an id at or beyond size() stops the operation.
  [[nodiscard]] DagTerm term_at(TermId id) const;
  [[nodiscard]] std::size_t size() const noexcept { return nodes_.size(); }

  // Program text of the stored term `id`: "(head child...)" with one space before each child,
  // literals in their term form (strings between double quotes, unescaped).
  [[nodiscard]] std::string to_string(TermId id) const;

  // TermDag::from_expr: literal to Lit, variable to Var, call to App (arguments first).
  [[nodiscard]] TermId from_expr(const ast::Expr& expr);
  // TermDag::to_expr: the reverse, every node spanned by `span`. Terms deeper than the front
  // end's nesting bound stop the operation (such a tree could not be printed, read or freed
  // without deep recursion).
  [[nodiscard]] ast::Expr to_expr(TermId id, const ast::Span& span) const;

 private:
  struct Node {
    DagTerm::Kind kind;
    InternedSymbol name;
    std::uint32_t child_count = 0;
    std::uint64_t child_begin = 0;
    Literal lit;
  };
  struct Entry {
    std::uint64_t hash;
    TermId id;
  };
  // A term being looked up, not yet stored.
  struct Probe {
    std::uint64_t hash;
    const Node* node;
    std::span<const TermId> children;
    const TermDag* dag;
  };
  struct EntryHash {
    using is_transparent = void;
    std::size_t operator()(const Entry& e) const noexcept { return mix(e.hash); }
    std::size_t operator()(const Probe& p) const noexcept { return mix(p.hash); }
    static std::size_t mix(std::uint64_t h) noexcept {
      return static_cast<std::size_t>(h ^ (h >> 29));
    }
  };
  struct EntryEq {
    using is_transparent = void;
    bool operator()(const Entry& a, const Entry& b) const noexcept { return a.id == b.id; }
    bool operator()(const Entry& a, const Probe& p) const noexcept;
    bool operator()(const Probe& p, const Entry& a) const noexcept { return (*this)(a, p); }
  };

  TermId intern(const Node& node, std::span<const TermId> children, std::uint64_t hash);
  void check_id(TermId id) const;

  std::vector<Node> nodes_;
  std::vector<TermId> children_;  // the child ids of every App, node after node
  absl::flat_hash_set<Entry, EntryHash, EntryEq> index_;
};

// The term text of a literal: Int decimal; Float the shortest round-trip digits without exponent,
// with ".0" when that reads as an Int ("NaN", "inf", "-inf" as they are); String between double
// quotes with nothing escaped; "true"/"false"; "()".
void append_term_literal(std::string& out, const Literal& literal);

}  // namespace pelloq::termdag
