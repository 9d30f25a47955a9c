// corvenna/poly: the one walk from an expression to a polynomial-like value.
//
// Every Expr -> polynomial conversion (sparse coefficient maps, UniPoly, MultiPoly and through it
// RationalFunction, the Groebner polynomial, the rational-constant reader) is this walk with a
// domain that says what a leaf is worth and how operands combine. The walk owns what they share:
// the iteration on the kernel's post-order driver (no recursion on the expression depth), the
// operand order (every argument of Add and Mul in stored order, only the base of a Pow, whose
// exponent the domain reads as a number), the first-error-wins order, and the sharing: a node
// with several parents is converted once and its value handed to the last parent by move.
//
// A domain D provides
//   using Value; using Error;
//   static constexpr bool kFoldEagerly;   true: a failed fold ends the walk at once; false: the
//                                         remaining operands are still converted first, so an
//                                         error inside one of them wins over the failed fold
//   bool is_variable(ExprId, const ExprNode&)            checked before the node's kind
//   std::expected<Value, Error> variable(ExprId, const ExprNode&)
//   std::expected<Value, Error> leaf(ExprId, const ExprNode&)   every kind but Add, Mul, Pow
//   std::expected<std::optional<Value>, Error> power(ExprId, const ExprNode&, Exponent& n)
//                                         a Pow: a value (a folded constant, or the whole power
//                                         as the domain reads it), nullopt to convert the base
//                                         and raise it to n, or the exponent's error
//   Value zero(); Value one();            the empty Add and the empty Mul; or zero(ExprId),
//                                         one(ExprId) given the node
//   struct Acc; Acc open(Op, Exponent n)  the partial value of an Add, Mul or Pow (n is Exponent{}
//                                         for Add and Mul); or Acc open(ExprId, Op, Exponent n)
//                                         for a domain whose value names the node it came from
//   std::optional<Error> fold(Acc&, Value&&)     operands in order
//   std::expected<Value, Error> close(Acc&&)
// and optionally `using Exponent`, what power() reads off a Pow for close() (std::uint64_t
// unless given: a signed exponent, or one whose meaning waits for the base's value).
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include <absl/container/flat_hash_map.h>

#include "core/base/cancel.hpp"
#include "core/kernel/expr.hpp"
#include "core/kernel/pool.hpp"
#include "core/kernel/walk.hpp"
#include "core/poly/error.hpp"

namespace corvenna::poly::conversion {

enum class Op : std::uint8_t { Add, Mul, Pow };

namespace detail {

inline bool is_compound(kernel::NodeKind k) {
  return k == kernel::NodeKind::Add || k == kernel::NodeKind::Mul || k == kernel::NodeKind::Pow;
}

// The operands a conversion visits: every argument of Add and Mul, only the base of Pow.
inline std::optional<std::size_t> next_operand(const kernel::ExprNode& n, std::size_t i) {
  if (n.kind() == kernel::NodeKind::Pow) return std::nullopt;
  return i + 1 < kernel::child_count(n) ? std::optional<std::size_t>(i + 1) : std::nullopt;
}

// Counts, for every compound node below the root, how many operand slots of converted nodes
// refer to it. Without memo, enter sees every slot of every expanded node; a node is expanded at
// its first slot only.
template <typename D>
struct ParentCounter {
  using Result = char;  // nothing to carry: the counts go to `parents`
  using Error = std::monostate;
  static constexpr bool kMemoize = false;

  D& domain;
  kernel::ExprId root;
  absl::flat_hash_map<kernel::ExprId, std::uint32_t>& parents;

  std::optional<char> enter(kernel::ExprId id, const kernel::ExprNode& n) {
    cancel::tick();  // a sum of a million terms is a million nodes
    if (!is_compound(n.kind()) || domain.is_variable(id, n)) return char{0};
    if (id != root && ++parents[id] > 1) return char{0};
    return std::nullopt;
  }
  std::optional<std::size_t> next_child(kernel::ExprId, const kernel::ExprNode& n, std::size_t i,
                                        char) {
    return next_operand(n, i);
  }
  char finish(kernel::ExprId, const kernel::ExprNode&, std::span<const char>) { return 0; }
};

// Post-order conversion on the kernel walk. Each operand is folded into its parent as soon as it
// is done. Values move from child to parent through `last_` rather than through the walk's
// results, which would copy them; a shared node's value is kept until its last parent takes it.
template <typename D>
struct ExponentOf {
  using type = std::uint64_t;
};
template <typename D>
  requires requires { typename D::Exponent; }
struct ExponentOf<D> {
  using type = typename D::Exponent;
};

template <typename D>
class Converter {
 public:
  using Value = typename D::Value;
  using Exponent = typename ExponentOf<D>::type;
  using Result = char;  // the value itself is in last_
  using Error = typename D::Error;
  static constexpr bool kMemoize = false;  // sharing is counted per parent in shared_

  Converter(const kernel::ExprPool& pool, D& domain) : pool_(pool), domain_(domain) {}

  std::expected<Value, Error> run(kernel::ExprId root) {
    count_parents(root);
    auto r = kernel::walk_post_order(pool_, root, *this);
    if (!r) return std::unexpected(std::move(r.error()));
    return std::move(last_);
  }

  // --- walk hooks ---

  std::expected<std::optional<char>, Error> enter(kernel::ExprId id, const kernel::ExprNode& n) {
    cancel::tick();
    if (auto it = shared_.find(id); it != shared_.end() && it->second.value) {
      Shared& s = it->second;
      if (++s.taken == s.parents) {
        last_ = std::move(*s.value);
        shared_.erase(it);
      } else {
        last_ = *s.value;
      }
      return char{0};
    }
    if (domain_.is_variable(id, n)) return done(domain_.variable(id, n));
    switch (n.kind()) {
      case kernel::NodeKind::Add:
      case kernel::NodeKind::Mul: {
        if (kernel::child_count(n) == 0) {
          last_ = empty(id, n.kind() == kernel::NodeKind::Add);
          return char{0};
        }
        open_.emplace_back(
            open(id, n.kind() == kernel::NodeKind::Add ? Op::Add : Op::Mul, Exponent{}));
        return std::nullopt;
      }
      case kernel::NodeKind::Pow: {
        Exponent exponent{};
        auto p = domain_.power(id, n, exponent);
        if (!p) return std::unexpected(std::move(p.error()));
        if (*p) {
          last_ = std::move(**p);
          return char{0};
        }
        open_.emplace_back(open(id, Op::Pow, std::move(exponent)));
        return std::nullopt;
      }
      case kernel::NodeKind::Symbol: case kernel::NodeKind::Integer:
      case kernel::NodeKind::Rational: case kernel::NodeKind::Float: case kernel::NodeKind::Func:
      case kernel::NodeKind::Piecewise: case kernel::NodeKind::Predicate:
      case kernel::NodeKind::Forall: case kernel::NodeKind::Exists: case kernel::NodeKind::BigO:
      case kernel::NodeKind::RootSum: break;
    }
    return done(domain_.leaf(id, n));
  }

  // Folds the operand just converted into its parent. A failed fold is kept in the parent: an
  // eager domain finishes the parent now, which reports it; a lazy one converts the remaining
  // operands first.
  std::optional<std::size_t> next_child(kernel::ExprId, const kernel::ExprNode& n, std::size_t i,
                                        char) {
    Open& p = open_.back();
    if (!p.failed) {
      if (std::optional<Error> err = domain_.fold(p.acc, std::move(last_))) {
        p.failed = std::move(err);
        if constexpr (D::kFoldEagerly) return std::nullopt;
      }
    }
    return next_operand(n, i);
  }

  std::expected<char, Error> finish(kernel::ExprId id, const kernel::ExprNode&,
                                    std::span<const char>) {
    Open& p = open_.back();
    if (p.failed) return std::unexpected(std::move(*p.failed));  // the walk ends here
    auto v = domain_.close(std::move(p.acc));
    if (!v) return std::unexpected(std::move(v.error()));
    last_ = std::move(*v);
    open_.pop_back();
    if (auto it = shared_.find(id); it != shared_.end()) it->second.value = last_;
    return char{0};
  }

 private:
  // A compound node whose operands are being folded in.
  struct Open {
    explicit Open(typename D::Acc a) : acc(std::move(a)) {}
    typename D::Acc acc;
    std::optional<Error> failed;
  };

  struct Shared {
    explicit Shared(std::uint32_t n) : parents(n) {}
    std::uint32_t parents;
    std::uint32_t taken = 1;  // the parent that converted it took the first
    std::optional<Value> value;
  };

  typename D::Acc open(kernel::ExprId id, Op op, Exponent&& exponent) {
    if constexpr (requires { domain_.open(id, op, std::move(exponent)); })
      return domain_.open(id, op, std::move(exponent));
    else
      return domain_.open(op, std::move(exponent));
  }

  Value empty(kernel::ExprId id, bool sum) {
    if constexpr (requires { domain_.zero(id); })
      return sum ? domain_.zero(id) : domain_.one(id);
    else
      return sum ? domain_.zero() : domain_.one();
  }

  std::expected<std::optional<char>, Error> done(std::expected<Value, Error> v) {
    if (!v) return std::unexpected(std::move(v.error()));
    last_ = std::move(*v);
    return char{0};
  }

  // Only nodes with two or more parents are kept in shared_.
  void count_parents(kernel::ExprId root) {
    absl::flat_hash_map<kernel::ExprId, std::uint32_t> parents;
    ParentCounter<D> counter{domain_, root, parents};
    (void)kernel::walk_post_order(pool_, root, counter);
    for (const auto& [id, n] : parents) {
      if (n >= 2) shared_.emplace(id, Shared(n));
    }
  }

  const kernel::ExprPool& pool_;
  D& domain_;
  std::vector<Open> open_;     // the compound nodes being converted, innermost last
  Value last_{};               // the value of the node finished last
  absl::flat_hash_map<kernel::ExprId, Shared> shared_;
};

}  // namespace detail

// ---- the integer-exponent polynomial domains
// ------------------------------------------------------

// The limits of the ConversionError conversions: exponents within 32 bits, and results whose
// terms (each charged kEntryBits for its node share, key and mpz header besides its coefficient
// bits) stay within flint::kMaxResultBits. An exponent past 32 bits and a result past the size
// bound are two causes with two errors.
inline constexpr std::uint64_t kMaxExponent = 4294967295u;
inline constexpr std::uint64_t kEntryBits = 256;

inline std::unexpected<ConversionError> exponent_too_large() {
  return std::unexpected(ConversionError::exponent_too_large());
}
inline std::unexpected<ConversionError> too_large() {
  return std::unexpected(ConversionError::result_too_large());
}

// m^n by repeated squaring through `mul`, which checks each product before it is built; n >= 1.
template <typename Map, typename Mul>
std::expected<Map, ConversionError> pow_by_squaring(const Map& m, std::uint32_t n, Mul mul) {
  if (n == 1) return m;
  auto half = pow_by_squaring(m, n / 2, mul);
  if (!half) return half;
  auto r = mul(*half, *half);
  if (!r || n % 2 == 0) return r;
  return mul(*r, m);
}

// The exponent of a Pow in the ConversionError conversions, checked before the base is looked at:
// an Integer node in [0, 4294967295].
inline std::expected<std::uint32_t, ConversionError> read_exponent(const kernel::ExprPool& pool,
                                                                    const kernel::ExprNode& pow) {
  const auto* k = pool.node(pow.as<kernel::Pow>()->exp).as<kernel::Integer>();
  if (k == nullptr) return std::unexpected(ConversionError::non_constant_exponent());
  if (k->value < 0) return std::unexpected(ConversionError::negative_exponent());
  if (k->value > kMaxExponent) return std::unexpected(ConversionError::exponent_too_large());
  return static_cast<std::uint32_t>(k->value.get_ui());
}

// The domain of the ConversionError conversions (coefficient maps, MultiPoly): variables,
// numbers, sums, products and powers with a constant exponent, everything else an error. The
// ring R gives the map type and its arithmetic:
//   using Map; static constexpr bool kFoldEagerly;
//   bool is_variable(ExprId, const ExprNode&); Map variable(ExprId);   (Symbol nodes only)
//   expected<Map> integer(const mpz_class&), rational(const mpq_class&);
//   void add_into(Map&, Map&&); expected<Map> mul(const Map&, const Map&), pow(const Map&, n);
//   Map one(); std::string structure_name(NodeKind)   (Piecewise, Predicate, ... as named)
template <typename R>
struct PolyDomain {
  using Value = typename R::Map;
  using Error = ConversionError;
  static constexpr bool kFoldEagerly = R::kFoldEagerly;

  const kernel::ExprPool& pool;
  R ring;

  struct Acc {
    Op op;
    std::uint32_t exponent;  // Pow
    bool empty = true;       // no operand folded in yet
    Value value{};
  };

  bool is_variable(kernel::ExprId id, const kernel::ExprNode& n) const {
    return n.kind() == kernel::NodeKind::Symbol && ring.is_variable(id);
  }
  std::expected<Value, Error> variable(kernel::ExprId id, const kernel::ExprNode&) const {
    return ring.variable(id);
  }
  std::expected<Value, Error> leaf(kernel::ExprId, const kernel::ExprNode& n) const {
    switch (n.kind()) {
      case kernel::NodeKind::Symbol:
        return std::unexpected(ConversionError::unexpected_symbol(n.as<kernel::Symbol>()->name));
      case kernel::NodeKind::Integer: return ring.integer(n.as<kernel::Integer>()->value);
      case kernel::NodeKind::Rational: return ring.rational(n.as<kernel::Rational>()->value);
      case kernel::NodeKind::Float:
        return std::unexpected(ConversionError::non_integer_coefficient());
      case kernel::NodeKind::Func:
        return std::unexpected(ConversionError::unsupported_function(n.as<kernel::Func>()->name));
      case kernel::NodeKind::Add: case kernel::NodeKind::Mul: case kernel::NodeKind::Pow:
      case kernel::NodeKind::Piecewise: case kernel::NodeKind::Predicate:
      case kernel::NodeKind::Forall: case kernel::NodeKind::Exists: case kernel::NodeKind::BigO:
      case kernel::NodeKind::RootSum: break;
    }
    return std::unexpected(ConversionError::unsupported_function(R::structure_name(n.kind())));
  }
  std::expected<std::optional<Value>, Error> power(kernel::ExprId, const kernel::ExprNode& n,
                                                   std::uint64_t& exponent) const {
    auto k = read_exponent(pool, n);
    if (!k) return std::unexpected(std::move(k.error()));
    exponent = *k;
    return std::optional<Value>();
  }
  Value zero() const { return Value{}; }
  Value one() const { return ring.one(); }

  Acc open(Op op, std::uint64_t exponent) const {
    return Acc{op, static_cast<std::uint32_t>(exponent)};
  }
  std::optional<Error> fold(Acc& a, Value&& v) const {
    const bool first = a.empty;
    a.empty = false;
    if (a.op == Op::Add) {
      ring.add_into(a.value, std::move(v));
    } else if (first) {
      a.value = std::move(v);
    } else if (auto r = ring.mul(a.value, v)) {
      a.value = std::move(*r);
    } else {
      return std::move(r.error());
    }
    return std::nullopt;
  }
  std::expected<Value, Error> close(Acc&& a) const {
    if (a.op == Op::Pow) return ring.pow(a.value, a.exponent);
    return std::move(a.value);
  }
};

// The expression converted through the domain.
template <typename D>
std::expected<typename D::Value, typename D::Error> convert(kernel::ExprId root,
                                                            const kernel::ExprPool& pool,
                                                            D& domain) {
  return detail::Converter<D>(pool, domain).run(root);
}

// ---- many roots
// -----------------------------------------------------------------------------------------

namespace detail {

// D over the roots of one convert_each, with the sharing kept here for all of them at once: a
// node with several slots among them (operands and roots) is converted at its first and read at
// the others as a variable of its kept value, at the last by move. A walk of the root leaves the
// root's value in `value` (the converter holds a default Value in its place).
template <typename D>
struct AcrossRoots {
  using Value = typename D::Value;
  using Error = typename D::Error;
  using Exponent = typename ExponentOf<D>::type;
  static constexpr bool kFoldEagerly = D::kFoldEagerly;
  struct Acc {
    kernel::ExprId id;
    typename D::Acc acc;
  };
  struct Kept {
    std::uint32_t slots;  // not yet read
    std::optional<Value> value;
  };

  D& domain;
  absl::flat_hash_map<kernel::ExprId, Kept> kept;
  kernel::ExprId root{};
  Value value{};

  Value give(kernel::ExprId id, Value&& v) {
    if (id != root) return std::move(v);
    value = std::move(v);
    return Value{};
  }
  Kept* valued(kernel::ExprId id, const kernel::ExprNode& n) {
    auto it = is_compound(n.kind()) ? kept.find(id) : kept.end();
    return it != kept.end() && it->second.value ? &it->second : nullptr;
  }
  bool is_variable(kernel::ExprId id, const kernel::ExprNode& n) {
    return valued(id, n) != nullptr || domain.is_variable(id, n);
  }
  std::expected<Value, Error> variable(kernel::ExprId id, const kernel::ExprNode& n) {
    Kept* k = valued(id, n);
    if (k == nullptr) return domain.variable(id, n);
    if (--k->slots > 0) return *k->value;
    Value v = std::move(*k->value);
    kept.erase(id);
    return v;
  }
  std::expected<Value, Error> leaf(kernel::ExprId id, const kernel::ExprNode& n) {
    return domain.leaf(id, n);
  }
  std::expected<std::optional<Value>, Error> power(kernel::ExprId id, const kernel::ExprNode& n,
                                                   Exponent& e) {
    auto p = domain.power(id, n, e);
    if (p && *p) **p = give(id, std::move(**p));
    return p;
  }
  Value zero(kernel::ExprId id) {
    if constexpr (requires { domain.zero(id); }) return give(id, domain.zero(id));
    else return give(id, domain.zero());
  }
  Value one(kernel::ExprId id) {
    if constexpr (requires { domain.one(id); }) return give(id, domain.one(id));
    else return give(id, domain.one());
  }
  Acc open(kernel::ExprId id, Op op, Exponent&& e) {
    if constexpr (requires { domain.open(id, op, std::move(e)); })
      return Acc{id, domain.open(id, op, std::move(e))};
    else
      return Acc{id, domain.open(op, std::move(e))};
  }
  std::optional<Error> fold(Acc& a, Value&& v) { return domain.fold(a.acc, std::move(v)); }
  std::expected<Value, Error> close(Acc&& a) {
    auto v = domain.close(std::move(a.acc));
    if (!v) return v;
    if (auto it = kept.find(a.id); it != kept.end()) {
      --it->second.slots;  // this one
      it->second.value = *v;
    }
    return give(a.id, std::move(*v));
  }
};

}  // namespace detail

// Every root converted through the domain, in order, its value handed to sink(i, Value&&) as soon
// as it is done; the first error ends the conversion and is returned. The roots are one walk: a
// node they share (the common sub-expressions of a matrix's entries, a root met twice) is
// converted once, and the parents are counted once for all of them.
template <typename D, typename Sink>
std::optional<typename D::Error> convert_each(std::span<const kernel::ExprId> roots,
                                              const kernel::ExprPool& pool, D& domain,
                                              Sink&& sink) {
  using Across = detail::AcrossRoots<D>;
  Across across{domain, {}};
  {
    using Counter = detail::ParentCounter<D>;
    absl::flat_hash_map<kernel::ExprId, std::uint32_t> parents;
    kernel::WalkMemo<Counter> memo;
    kernel::WalkScratch<Counter> scratch;
    for (const kernel::ExprId r : roots) {
      const kernel::ExprNode& n = pool.node(r);
      if (!detail::is_compound(n.kind()) || domain.is_variable(r, n) || ++parents[r] > 1)
        continue;
      Counter counter{domain, r, parents};
      (void)kernel::walk_post_order_reusing(pool, r, counter, memo, scratch);
    }
    for (const auto& [id, n] : parents)
      if (n >= 2) across.kept.emplace(id, typename Across::Kept{n, std::nullopt});
  }
  using Walk = detail::Converter<Across>;
  Walk walk(pool, across);
  kernel::WalkMemo<Walk> memo;
  kernel::WalkScratch<Walk> scratch;
  for (std::size_t i = 0; i < roots.size(); ++i) {
    const kernel::ExprId r = roots[i];
    const kernel::ExprNode& n = pool.node(r);
    // A root the walk would not open (a number, a variable, a node valued before) is read at once.
    auto v = [&]() -> std::expected<typename D::Value, typename D::Error> {
      if (across.is_variable(r, n)) return across.variable(r, n);
      if (!detail::is_compound(n.kind())) return domain.leaf(r, n);
      across.root = r;
      auto w = kernel::walk_post_order_reusing(pool, r, walk, memo, scratch);
      if (!w) return std::unexpected(std::move(w.error()));
      return std::move(across.value);
    }();
    if (!v) return std::move(v.error());
    sink(i, std::move(*v));
  }
  return std::nullopt;
}

}  // namespace corvenna::poly::conversion
