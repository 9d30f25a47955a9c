// Read-only questions about expressions. All go through the borrowing accessor, take no lock and
// walk on the kernel walk, never the C stack.
#include <fmt/format.h>

#include <expected>
#include <optional>
#include <span>
#include <variant>

#include "core/kernel/pool.hpp"
#include "core/kernel/walk.hpp"

namespace corvenna::kernel {

// The node's kind is settled first: as<Symbol>() yields null for any other kind, so the null test
// has to come before domain and name are read. A symbol named "I" with domain Real is an ordinary
// symbol here.
bool ExprPool::is_imaginary_unit(ExprId id) const {
  const Symbol* s = node(id).as<Symbol>();
  return s != nullptr && s->domain == Domain::Complex && s->name == "I";
}

namespace {
// Gives the child ids in argument order, repeats included: x + x yields the same id twice, because
// add keeps duplicates.
IdVec children_of(const ExprNode& n) {
  IdVec out;
  if (is_arith_kind(n.kind())) out.reserve(child_count(n));
  for_each_arith_child(n, [&out](ExprId c) { out.push_back(c); });
  return out;
}

// Finds `target` strictly below the root through the arithmetic kinds; the memo keeps the work to
// one visit per distinct node, and finding it stops the walk.
struct FindBelow {
  // An empty error type: reporting it is the whole answer, and the walk stops there.
  struct Found {};
  using Result = char;  // nothing to carry: finding the target ends the walk
  using Error = Found;

  ExprId root;
  ExprId target;

  std::expected<std::optional<char>, Found> enter(ExprId id, const ExprNode& n) const {
    // The target test comes before the kind test, so a target that is itself a number, a Piecewise
    // or a predicate is still found as an argument, though its inside is not searched. Comparing
    // ids is enough, since equal nodes of one pool share one id. The root is let through, so
    // asking whether x lies below x gives false.
    if (id == target && id != root) return std::unexpected(Found{});
    // A returned value settles the node without visiting its children; nullopt asks the walk to go
    // down into them.
    if (!is_arith_kind(n.kind())) return char{0};
    return std::nullopt;
  }
  char finish(ExprId, const ExprNode&, std::span<const char>) const { return 0; }
};

// Calls f on the name of each distinct Symbol node reached through the arithmetic kinds, in the
// order of first occurrence.
struct SymbolNames {
  using Result = char;  // nothing to carry: the names go to f
  using Error = std::monostate;

  absl::FunctionRef<void(const std::string&)> f;

  std::optional<char> enter(ExprId, const ExprNode& n) const {
    // Distinct is meant by node, not by name: a Symbol x of domain Real and another of domain
    // Complex are two nodes, so f receives "x" twice. A caller that needs unique names must
    // collect them in a set.
    if (const Symbol* s = n.as<Symbol>()) {
      f(s->name);
      return char{0};
    }
    if (!is_arith_kind(n.kind())) return char{0};
    return std::nullopt;
  }
  char finish(ExprId, const ExprNode&, std::span<const char>) const { return 0; }
};
}  // namespace

IdVec ExprPool::children(ExprId id) const { return children_of(node(id)); }

IdVec ExprPool::args(ExprId id) const { return children(id); }

IdVec ExprPool::operands(ExprId id) const {
  const ExprNode& n = node(id);
  // BigO is not an arithmetic kind, so children_of would return nothing for it. For O(x), operands
  // gives [x] where children gives an empty list.
  if (const BigO* o = n.as<BigO>()) return IdVec{o->arg};
  return children_of(n);
}

bool ExprPool::contains_symbol(ExprId id, ExprId target) const {
  FindBelow v{id, target};
  // The walk fails only through Found, so a missing value means the target was met. For x + 1 and
  // target x, entering x ends the walk and the result is true.
  return !walk_post_order(*this, id, v).has_value();
}

std::optional<std::string> ExprPool::symbol_name_opt(ExprId id) const {
  if (const Symbol* s = node(id).as<Symbol>()) return s->name;
  return std::nullopt;
}

namespace {
template <typename Fallback>
std::string name_or(const ExprPool& pool, ExprId id, Fallback&& fallback) {
  // The fallback runs only for a node that is not a Symbol, so no default text is built or
  // formatted when a name exists.
  if (const Symbol* s = pool.node(id).as<Symbol>()) return s->name;
  return fallback();
}
}  // namespace

std::string ExprPool::symbol_name_or_x(ExprId id) const {
  return name_or(*this, id, [] { return std::string("x"); });
}
std::string ExprPool::symbol_name_or_y(ExprId id) const {
  return name_or(*this, id, [] { return std::string("y"); });
}
std::string ExprPool::symbol_name_or_empty(ExprId id) const {
  return name_or(*this, id, [] { return std::string(); });
}
std::string ExprPool::symbol_name_or_x_indexed(ExprId id, std::size_t n) const {
  // The index matters only in the fallback: with n = 3, a Symbol t gives "t" and the number 5
  // gives "x3".
  return name_or(*this, id, [n] { return fmt::format("x{}", n); });
}
std::string ExprPool::symbol_name_or_y_indexed(ExprId id, std::size_t n) const {
  return name_or(*this, id, [n] { return fmt::format("y{}", n); });
}
std::string ExprPool::symbol_name_or_p_indexed(ExprId id, std::size_t n) const {
  return name_or(*this, id, [n] { return fmt::format("p{}", n); });
}

std::optional<mpz_class> ExprPool::as_integer(ExprId id) const {
  if (const Integer* i = node(id).as<Integer>()) return i->value;
  return std::nullopt;
}

std::optional<mpq_class> ExprPool::as_rational(ExprId id) const {
  const ExprNode& n = node(id);
  if (const Integer* i = n.as<Integer>()) return mpq_class(i->value);
  if (const Rational* r = n.as<Rational>()) return r->value;
  return std::nullopt;
}

std::optional<Number> ExprPool::as_number(ExprId id) const {
  const ExprNode& n = node(id);
  // The alternative is picked by index, so the kind survives even for whole values: Integer 3
  // lands in index 0, Rational 3/1 in index 1.
  if (const Integer* i = n.as<Integer>()) return Number(std::in_place_index<0>, i->value);
  if (const Rational* r = n.as<Rational>()) return Number(std::in_place_index<1>, r->value);
  return std::nullopt;
}

std::optional<std::int64_t> ExprPool::as_i64(ExprId id) const {
  const Integer* i = node(id).as<Integer>();
  // The range test must precede mpz_get_si, which would silently return only the low bits of a
  // larger value. With a 64-bit long, -2^63 passes and 2^63 gives nothing.
  if (i == nullptr || !mpz_fits_slong_p(i->value.get_mpz_t())) return std::nullopt;
  return static_cast<std::int64_t>(mpz_get_si(i->value.get_mpz_t()));
}

namespace {
bool is_integer_value(const ExprPool& pool, ExprId id, long v) {
  const Integer* i = pool.node(id).as<Integer>();
  return i != nullptr && mpz_cmp_si(i->value.get_mpz_t(), v) == 0;
}
}  // namespace

bool ExprPool::is_zero(ExprId id) const { return is_integer_value(*this, id, 0); }
bool ExprPool::is_one(ExprId id) const { return is_integer_value(*this, id, 1); }
bool ExprPool::is_two(ExprId id) const { return is_integer_value(*this, id, 2); }
bool ExprPool::is_minus_one(ExprId id) const { return is_integer_value(*this, id, -1); }
bool ExprPool::is_symbol(ExprId id) const { return node(id).is<Symbol>(); }

bool ExprPool::is_pos_infinity(ExprId id) const {
  const Symbol* s = node(id).as<Symbol>();
  return s != nullptr && s->commutative && s->name == "∞" &&
         (s->domain == Domain::Positive || s->domain == Domain::Real);
}

bool ExprPool::is_exp_of(ExprId id, ExprId x) const {
  const Func* f = node(id).as<Func>();
  // The argument count is checked before args[0] is read, as a Func may have no arguments.
  return f != nullptr && f->name == "exp" && f->args.size() == 1 && f->args[0] == x;
}

std::optional<ExprId> ExprPool::single_arg_of(ExprId id, std::string_view name) const {
  const Func* f = node(id).as<Func>();
  if (f == nullptr || f->args.size() != 1 || f->name != name) return std::nullopt;
  return f->args[0];
}

void for_each_symbol_name(ExprId id, const ExprPool& pool,
                          absl::FunctionRef<void(const std::string&)> f) {
  SymbolNames v{f};
  (void)walk_post_order(pool, id, v);
}

namespace {
// Unlike the two visitors above, this one never tests the kind, so the walk also enters Piecewise,
// predicates, BigO and the like.
struct FindInfinity {
  struct Found {};
  using Result = char;  // nothing to carry: the first +∞ ends the walk
  using Error = Found;
  const ExprPool* pool;

  std::expected<std::optional<char>, Found> enter(ExprId id, const ExprNode&) const {
    // The root is tested too, so a bare +∞ counts as holding one.
    if (pool->is_pos_infinity(id)) return std::unexpected(Found{});
    return std::nullopt;
  }
  char finish(ExprId, const ExprNode&, std::span<const char>) const { return 0; }
};
}  // namespace

bool holds_pos_infinity(ExprId id, const ExprPool& pool) {
  FindInfinity v{&pool};
  return !walk_post_order(pool, id, v).has_value();
}

std::string derivative_var_name(ExprId id, const ExprPool& pool) {
  if (const Symbol* s = pool.node(id).as<Symbol>()) return fmt::format("d{}/dt", s->name);
  return "d?/dt";
}

}  // namespace corvenna::kernel
