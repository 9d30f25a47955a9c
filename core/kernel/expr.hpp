// corvenna/kernel: expression nodes, ids, domains and predicate kinds.
//
// An expression is a DAG of immutable nodes kept in an ExprPool (core/kernel/pool.hpp) and named by
// an ExprId. This header defines the node record ExprNode with its fourteen kinds (the payload
// structs below, in tag order), the id type, the symbol domains, the predicate kinds, node
// equality/hashing/copying on which hash-consing rests, the small text forms of numbers and enums,
// and the error of pool files. Nothing here allocates ids or knows about pools.
//
//   ExprNode n = Add{{a, b}};                 // a payload converts to a node
//   if (const Add* s = n.as<Add>()) use(s->args);
//   if (is_leaf_kind(n.kind())) ...             // dispatches go by the kind's group, or
//   switch (n.kind()) { case NodeKind::Add: ... }   // switch where a kind has its own code
#pragma once

#include <absl/container/inlined_vector.h>
#include <gmpxx.h>

#include <compare>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "core/base/mpfr.hpp"

namespace corvenna::kernel {

// --- ids ------------------------------------------------------------------------------------

// The unsigned 32-bit index of a node in its pool: dense from 0 in creation order, meaningless
// outside its pool. Within one pool, equal ids are equal nodes. Ordered numerically (the order of
// `Add` arguments).
struct ExprId {
  std::uint32_t value = 0;

  constexpr ExprId() noexcept = default;
  constexpr explicit ExprId(std::uint32_t v) noexcept : value(v) {}

  friend constexpr bool operator==(ExprId, ExprId) noexcept = default;
  friend constexpr auto operator<=>(ExprId, ExprId) noexcept = default;

  // "ExprId(7)".
  std::string debug() const;

  template <typename H>
  friend H AbslHashValue(H h, ExprId id) {
    return H::combine(std::move(h), id.value);
  }
};

// A short sequence of ids, inline up to four (most sums, products and calls).
using IdVec = absl::InlinedVector<ExprId, 4>;

// --- enums ----------------------------------------------------------------------------------

// Symbol domains, one byte, in this fixed order.
enum class Domain : std::uint8_t { Real = 0, Complex, Integer, Positive, NonNegative, NonZero };
inline constexpr int kDomainCount = 6;

// "Real", "Complex", "Integer", "Positive", "NonNegative", "NonZero".
std::string_view display(Domain d) noexcept;

// Predicate kinds, one byte, in this fixed order: 0-5 binary relations, 6-7 n-ary connectives,
// 8 the unary one, 9-10 the constants.
enum class PredicateKind : std::uint8_t { Lt = 0, Le, Gt, Ge, Eq, Ne, And, Or, Not, True, False };
inline constexpr int kPredicateKindCount = 11;

// "<", "≤", ">", "≥", "=", "≠", "∧", "∨", "¬", "True", "False".
std::string_view display(PredicateKind k) noexcept;

// Whether `k` is one of Lt..Ne.
constexpr bool is_relation(PredicateKind k) noexcept { return k <= PredicateKind::Ne; }

// The one list of node kinds, in tag order (the tags are fixed: pool files carry them), each with
// its group. Dispatches go by the group where kinds of a group are treated alike and switch over
// the kind only where a kind has code of its own; visit_node (core/kernel/walk.hpp) expands this
// list into the one switch that hands a node's payload over as its own type.
//   Symbol      the symbol
//   Number      Integer, Rational, Float
//   Arith       Add, Mul, Pow, Func: the arithmetic kinds whose children ExprPool::children()
//               reports
//   Structure   the others: branches, logic, order terms and root sums
#define CORVENNA_NODE_KINDS(X) \
  X(Symbol, Symbol)            \
  X(Integer, Number)           \
  X(Rational, Number)          \
  X(Float, Number)             \
  X(Add, Arith)                \
  X(Mul, Arith)                \
  X(Pow, Arith)                \
  X(Func, Arith)               \
  X(Piecewise, Structure)      \
  X(Predicate, Structure)      \
  X(Forall, Structure)         \
  X(Exists, Structure)         \
  X(BigO, Structure)           \
  X(RootSum, Structure)

// The node kinds; the numbers are the fixed tags (also the tags of pool files).
enum class NodeKind : std::uint8_t {
#define CORVENNA_KIND_TAG(kind, group) kind,
  CORVENNA_NODE_KINDS(CORVENNA_KIND_TAG)
#undef CORVENNA_KIND_TAG
};
#define CORVENNA_KIND_ONE(kind, group) +1
inline constexpr int kNodeKindCount = 0 CORVENNA_NODE_KINDS(CORVENNA_KIND_ONE);
#undef CORVENNA_KIND_ONE

enum class KindGroup : std::uint8_t { Symbol, Number, Arith, Structure };

namespace kind_detail {

inline constexpr KindGroup kGroups[] = {
#define CORVENNA_KIND_GROUP(kind, group) KindGroup::group,
    CORVENNA_NODE_KINDS(CORVENNA_KIND_GROUP)
#undef CORVENNA_KIND_GROUP
};

struct Range {
  std::uint8_t first = 0xFF, last = 0;
  bool adjacent = true;
};

consteval Range range_of(KindGroup g) {
  Range r;
  for (std::uint8_t i = 0; i < kNodeKindCount; ++i) {
    if (kGroups[i] != g) continue;
    if (r.first != 0xFF && r.last + 1 != i) r.adjacent = false;
    if (r.first == 0xFF) r.first = i;
    r.last = i;
  }
  return r;
}

// A group's kinds are adjacent in the list, so that testing for a group is one compare.
template <KindGroup G>
constexpr bool in_group(NodeKind k) noexcept {
  constexpr Range r = range_of(G);
  static_assert(r.adjacent && r.first <= r.last);
  return static_cast<std::uint8_t>(static_cast<std::uint8_t>(k) - r.first) <= r.last - r.first;
}

}  // namespace kind_detail

// Symbol and the numbers: the kinds without children (the first in the list).
constexpr bool is_leaf_kind(NodeKind k) noexcept {
  static_assert(kind_detail::range_of(KindGroup::Symbol).first == 0 &&
                kind_detail::range_of(KindGroup::Number).first ==
                    kind_detail::range_of(KindGroup::Symbol).last + 1);
  return static_cast<std::uint8_t>(k) <= kind_detail::range_of(KindGroup::Number).last;
}
// Add, Mul, Pow, Func.
constexpr bool is_arith_kind(NodeKind k) noexcept {
  return kind_detail::in_group<KindGroup::Arith>(k);
}
constexpr bool is_quantifier_kind(NodeKind k) noexcept {
  return k == NodeKind::Forall || k == NodeKind::Exists;
}

// "Symbol", "Integer", ... (the kind's name, for messages and tests).
std::string_view display(NodeKind k) noexcept;

// --- node payloads (tag order) ----------------------------------------------------------------

// Identified by all three fields: same name with another domain or flag is another node.
struct Symbol {
  std::string name;  // UTF-8
  Domain domain = Domain::Real;
  bool commutative = true;
};

struct Integer {
  mpz_class value;
};

// Canonical: lowest terms, positive denominator. A denominator of 1 stays a Rational.
struct Rational {
  mpq_class value;
};

// `value` has its own precision equal to `prec`.
struct Float {
  Mpfr value;
  std::uint32_t prec = 0;
};

struct Add {
  IdVec args;
};

struct Mul {
  IdVec args;
};

struct Pow {
  ExprId base;
  ExprId exp;
};

struct Func {
  std::string name;
  IdVec args;
};

// One (condition, value) branch of a Piecewise.
using Branch = std::pair<ExprId, ExprId>;

struct Piecewise {
  std::vector<Branch> branches;  // in order
  ExprId default_;               // the value when no condition holds
};

// Arity follows the kind (two for relations, any for And/Or, one for Not, none for True/False);
// the node itself does not check it.
struct Predicate {
  PredicateKind kind = PredicateKind::True;
  IdVec args;
};

struct Forall {
  ExprId var;  // the bound symbol
  ExprId body;
};

struct Exists {
  ExprId var;
  ExprId body;
};

// The order term O(arg).
struct BigO {
  ExprId arg;
};

// The sum of `expr` over the roots of `poly` in the bound variable `var`.
struct RootSum {
  ExprId poly;
  ExprId var;
  ExprId expr;
};

// --- the node ---------------------------------------------------------------------------------

// One node: a tagged union of the fourteen payloads; the variant index is the NodeKind tag.
// Move-only: a deep copy is explicit (clone()), so hot paths cannot copy nodes by accident.
class ExprNode {
 public:
  using Data = std::variant<Symbol, Integer, Rational, Float, Add, Mul, Pow, Func, Piecewise,
                            Predicate, Forall, Exists, BigO, RootSum>;

  // Any payload converts to a node: pool.intern(Pow{x, two}).
  template <typename T>
    requires std::is_constructible_v<Data, T&&> &&
        (!std::is_same_v<std::remove_cvref_t<T>, ExprNode>)ExprNode(T&& payload)
        : data(std::forward<T>(payload)) {}  // NOLINT(google-explicit-constructor)

    ExprNode(ExprNode&&) noexcept = default;
    ExprNode& operator=(ExprNode&&) noexcept = default;
    ExprNode(const ExprNode&) = delete;
    ExprNode& operator=(const ExprNode&) = delete;

    NodeKind kind() const noexcept { return static_cast<NodeKind>(data.index()); }

    // The payload when the node is of kind T, else nullptr.
    template <typename T>
    const T* as() const noexcept {
      return std::get_if<T>(&data);
    }
    template <typename T>
    bool is() const noexcept {
      return std::holds_alternative<T>(data);
    }

    // Node equality: kinds agree and, per kind, the compared fields agree (symbols: flag, name
    // bytes, domain; numbers by value; floats: equal prec, then NaN==NaN, one NaN unequal, else
    // numeric equality with equal sign (so -0 and +0 are two nodes); id sequences element-wise with
    // their length; Piecewise pairs in order and the default).
    bool eq(const ExprNode& other) const noexcept;
    friend bool operator==(const ExprNode& a, const ExprNode& b) noexcept { return a.eq(b); }

    // The keyed hash of the node: the kind tag and exactly the fields equality compares, sequences
    // with their length first; numbers by their limbs, every NaN alike. Never descends into
    // children (they are ids). `key` is the pool's per-pool random key.
    std::size_t hash(std::uint64_t key) const noexcept;

    // A deep copy: texts, big numbers, the float at its own precision, id sequences.
    ExprNode clone() const;

    Data data;
};

// The payload types are the variant's alternatives in the order of the kind list.
#define CORVENNA_KIND_CHECK(kind, group)                                                    \
  static_assert(std::is_same_v<                                                             \
      std::variant_alternative_t<static_cast<std::size_t>(NodeKind::kind), ExprNode::Data>, \
      kind>);
CORVENNA_NODE_KINDS(CORVENNA_KIND_CHECK)
#undef CORVENNA_KIND_CHECK
static_assert(std::variant_size_v<ExprNode::Data> == kNodeKindCount);

namespace hash_detail {

// Nodes made of ids alone are most of what is interned: their ids are hashed two to a 64-bit word,
// one multiply-fold each, inline in the builders.
inline constexpr std::uint64_t kIdMixMul = 0x9E3779B97F4A7C15ULL;

inline std::uint64_t id_mix(std::uint64_t state, std::uint64_t v) noexcept {
  const unsigned __int128 m = static_cast<unsigned __int128>(state + v) * kIdMixMul;
  return static_cast<std::uint64_t>(m) ^ static_cast<std::uint64_t>(m >> 64);
}

// The kind and the length first (with `tag`, a Func's name length), so sequences of different
// kinds or lengths part at once.
inline std::uint64_t id_seq_mix(std::uint64_t h, NodeKind kind, std::span<const ExprId> ids,
                                std::uint64_t tag = 0) noexcept {
  h = id_mix(h, (tag << 40) | (std::uint64_t{static_cast<std::uint8_t>(kind)} << 32) | ids.size());
  const ExprId* p = ids.data();
  std::size_t n = ids.size();
  if (n == 2) return id_mix(h, (std::uint64_t{p[1].value} << 32) | p[0].value);  // most lists
  for (; n >= 2; n -= 2, p += 2) h = id_mix(h, (std::uint64_t{p[1].value} << 32) | p[0].value);
  if (n != 0) h = id_mix(h, p[0].value);
  return h;
}

}  // namespace hash_detail

// The keyed hash ExprNode::hash gives a node of kind Add or Mul with arguments `ids`, or a Pow
// with `ids` = [base, exp]: a pool can look such a node up before it builds one.
inline std::size_t hash_id_node(std::uint64_t key, NodeKind kind,
                                std::span<const ExprId> ids) noexcept {
  return static_cast<std::size_t>(hash_detail::id_seq_mix(key, kind, ids));
}

// The same for an Integer of value `num` (den null) or a Rational num/den in lowest terms, its
// parts held elsewhere.
[[nodiscard]] std::size_t hash_number_node(std::uint64_t key, mpz_srcptr num,
                                           mpz_srcptr den) noexcept;

// The same for a Func of `name` over `ids`. Names are short: up to eight bytes make one word by
// two loads that may overlap (where they fall depends on the length alone), a longer name is read
// eight bytes to a mix, its last word from the end; the name's length goes in with the ids'.
inline std::size_t hash_func_node(std::uint64_t key, std::string_view name,
                                  std::span<const ExprId> ids) noexcept {
  const char* p = name.data();
  const std::size_t n = name.size();
  auto load = [](const char* q, auto word) {
    std::memcpy(&word, q, sizeof word);
    return static_cast<std::uint64_t>(word);
  };
  std::uint64_t h = key;
  if (n > 8) {
    for (std::size_t i = 0; i + 8 < n; i += 8)
      h = hash_detail::id_mix(h, load(p + i, std::uint64_t{}));
    h = hash_detail::id_mix(h, load(p + n - 8, std::uint64_t{}));
  } else {
    std::uint64_t w = 0;
    if (n >= 4) {
      w = load(p, std::uint32_t{}) | (load(p + n - 4, std::uint32_t{}) << 32);
    } else if (n != 0) {
      w = std::uint64_t{static_cast<unsigned char>(p[0])} |
          std::uint64_t{static_cast<unsigned char>(p[n / 2])} << 8 |
          std::uint64_t{static_cast<unsigned char>(p[n - 1])} << 16;
    }
    h = hash_detail::id_mix(h, w);
  }
  return static_cast<std::size_t>(hash_detail::id_seq_mix(h, NodeKind::Func, ids, n));
}

// --- value texts and equalities ---------------------------------------------------------------

// Decimal, with a leading "-" when negative.
std::string display_integer(const mpz_class& v);
// The numerator alone when the denominator is 1, else "num/den" (as -3/4).
std::string display_rational(const mpq_class& v);
// The decimal text of a float value (Mpfr::decimal_text).
std::string display_float(const Mpfr& v);

bool integer_eq(const mpz_class& a, const mpz_class& b) noexcept;
bool rational_eq(const mpq_class& a, const mpq_class& b) noexcept;
// The float payload rule: equal prec; both NaN equal; one NaN unequal; else numeric equality.
bool float_value_eq(const Float& a, const Float& b) noexcept;

}  // namespace corvenna::kernel

template <>
struct std::hash<corvenna::kernel::ExprId> {
  std::size_t operator()(corvenna::kernel::ExprId id) const noexcept { return id.value; }
};
