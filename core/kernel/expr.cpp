#include "core/kernel/expr.hpp"

#include <absl/hash/hash.h>
#include <fmt/format.h>

#include <cstring>

#include "core/base/decimal.hpp"

namespace corvenna::kernel {

std::string ExprId::debug() const { return fmt::format("ExprId({})", value); }

std::string_view display(Domain d) noexcept {
  switch (d) {
    case Domain::Real: return "Real";
    case Domain::Complex: return "Complex";
    case Domain::Integer: return "Integer";
    case Domain::Positive: return "Positive";
    case Domain::NonNegative: return "NonNegative";
    case Domain::NonZero: return "NonZero";
  }
  return "?";
}

std::string_view display(PredicateKind k) noexcept {
  switch (k) {
    case PredicateKind::Lt: return "<";
    case PredicateKind::Le: return "≤";
    case PredicateKind::Gt: return ">";
    case PredicateKind::Ge: return "≥";
    case PredicateKind::Eq: return "=";
    case PredicateKind::Ne: return "≠";
    case PredicateKind::And: return "∧";
    case PredicateKind::Or: return "∨";
    case PredicateKind::Not: return "¬";
    case PredicateKind::True: return "True";
    case PredicateKind::False: return "False";
  }
  return "?";
}

std::string_view display(NodeKind k) noexcept {
  constexpr std::string_view kNames[] = {
#define CORVENNA_KIND_NAME(kind, group) #kind,
      CORVENNA_NODE_KINDS(CORVENNA_KIND_NAME)
#undef CORVENNA_KIND_NAME
  };
  const auto i = static_cast<std::size_t>(k);
  return i < std::size(kNames) ? kNames[i] : "?";
}

// --- values -----------------------------------------------------------------------------------

std::string display_integer(const mpz_class& v) { return decimal_text(v); }

std::string display_rational(const mpq_class& v) {
  if (v.get_den() == 1) return decimal_text(v.get_num());
  return decimal_text(v.get_num()) + "/" + decimal_text(v.get_den());
}

std::string display_float(const Mpfr& v) { return v.decimal_text(); }

bool integer_eq(const mpz_class& a, const mpz_class& b) noexcept {
  return mpz_cmp(a.get_mpz_t(), b.get_mpz_t()) == 0;
}

bool rational_eq(const mpq_class& a, const mpq_class& b) noexcept {
  return mpq_equal(a.get_mpq_t(), b.get_mpq_t()) != 0;
}

bool float_value_eq(const Float& a, const Float& b) noexcept {
  return a.prec == b.prec && mpfr_value_eq(a.value, b.value);
}

// --- equality ---------------------------------------------------------------------------------

namespace {

// Node equality of floats also tells the zeros apart, so -0 and +0 are two nodes and each keeps
// its own text; the hash below agrees (it includes the sign of a zero).
bool float_node_eq(const Float& a, const Float& b) noexcept {
  if (!float_value_eq(a, b)) return false;
  if (a.value.is_zero()) return a.value.sign_bit() == b.value.sign_bit();
  return true;
}

struct EqVisitor {
  const ExprNode::Data& other;

  template <typename T>
  const T& o() const noexcept {
    return *std::get_if<T>(&other);
  }
  bool operator()(const Symbol& a) const noexcept {
    const auto& b = o<Symbol>();
    return a.commutative == b.commutative && a.domain == b.domain && a.name == b.name;
  }
  bool operator()(const Integer& a) const noexcept {
    return integer_eq(a.value, o<Integer>().value);
  }
  bool operator()(const Rational& a) const noexcept {
    return rational_eq(a.value, o<Rational>().value);
  }
  bool operator()(const Float& a) const noexcept { return float_node_eq(a, o<Float>()); }
  bool operator()(const Add& a) const noexcept { return a.args == o<Add>().args; }
  bool operator()(const Mul& a) const noexcept { return a.args == o<Mul>().args; }
  bool operator()(const Pow& a) const noexcept {
    const auto& b = o<Pow>();
    return a.base == b.base && a.exp == b.exp;
  }
  bool operator()(const Func& a) const noexcept {
    const auto& b = o<Func>();
    return a.args == b.args && a.name == b.name;
  }
  bool operator()(const Piecewise& a) const noexcept {
    const auto& b = o<Piecewise>();
    return a.default_ == b.default_ && a.branches == b.branches;
  }
  bool operator()(const Predicate& a) const noexcept {
    const auto& b = o<Predicate>();
    return a.kind == b.kind && a.args == b.args;
  }
  bool operator()(const Forall& a) const noexcept {
    const auto& b = o<Forall>();
    return a.var == b.var && a.body == b.body;
  }
  bool operator()(const Exists& a) const noexcept {
    const auto& b = o<Exists>();
    return a.var == b.var && a.body == b.body;
  }
  bool operator()(const BigO& a) const noexcept { return a.arg == o<BigO>().arg; }
  bool operator()(const RootSum& a) const noexcept {
    const auto& b = o<RootSum>();
    return a.poly == b.poly && a.var == b.var && a.expr == b.expr;
  }
};

// --- hashing ----------------------------------------------------------------------------------

template <typename H>
H hash_mpz(H h, mpz_srcptr z) {
  const std::size_t n = mpz_size(z);
  return H::combine_contiguous(H::combine(std::move(h), mpz_sgn(z)), mpz_limbs_read(z), n);
}

template <typename H>
H hash_ids(H h, const IdVec& ids) {
  h = H::combine(std::move(h), ids.size());
  for (ExprId id : ids) h = H::combine(std::move(h), id.value);
  return h;
}

// Every NaN hashes alike; a regular value by sign, exponent and significand limbs (MPFR keeps the
// bits below the precision zero, so equal values have equal limbs).
template <typename H>
H hash_float(H h, const Float& f) {
  h = H::combine(std::move(h), f.prec);
  mpfr_srcptr x = f.value.get();
  if (mpfr_nan_p(x)) return H::combine(std::move(h), 0);
  if (mpfr_inf_p(x)) return H::combine(std::move(h), 1, mpfr_signbit(x) != 0);
  if (mpfr_zero_p(x)) return H::combine(std::move(h), 2, mpfr_signbit(x) != 0);
  const std::size_t limbs =
      (static_cast<std::size_t>(mpfr_get_prec(x)) + GMP_NUMB_BITS - 1) / GMP_NUMB_BITS;
  h = H::combine(std::move(h), 3, mpfr_signbit(x) != 0, static_cast<long>(mpfr_get_exp(x)));
  return H::combine_contiguous(
      std::move(h), static_cast<const mp_limb_t*>(mpfr_custom_get_significand(x)), limbs);
}

template <typename H>
H hash_text(H h, const std::string& s) {
  return H::combine_contiguous(H::combine(std::move(h), s.size()), s.data(), s.size());
}

struct KeyedNode {
  std::uint64_t key;
  const ExprNode& node;

  template <typename H>
  friend H AbslHashValue(H h, const KeyedNode& k) {
    h = H::combine(std::move(h), k.key, static_cast<std::uint8_t>(k.node.kind()));
    return std::visit(
        [&h](const auto& p) -> H {
          using T = std::decay_t<decltype(p)>;
          if constexpr (std::is_same_v<T, Symbol>) {
            return hash_text(H::combine(std::move(h), p.commutative, p.domain), p.name);
          } else if constexpr (std::is_same_v<T, Float>) {
            return hash_float(std::move(h), p);
          } else if constexpr (std::is_same_v<T, Integer> || std::is_same_v<T, Rational> ||
                               std::is_same_v<T, Add> || std::is_same_v<T, Mul> ||
                               std::is_same_v<T, Pow> || std::is_same_v<T, Func>) {
            return std::move(h);  // not reached: ExprNode::hash hashes these kinds itself
          } else if constexpr (std::is_same_v<T, Piecewise>) {
            h = H::combine(std::move(h), p.branches.size());
            for (const Branch& b : p.branches)
              h = H::combine(std::move(h), b.first.value, b.second.value);
            return H::combine(std::move(h), p.default_.value);
          } else if constexpr (std::is_same_v<T, Predicate>) {
            return hash_ids(H::combine(std::move(h), p.kind), p.args);
          } else if constexpr (std::is_same_v<T, Forall> || std::is_same_v<T, Exists>) {
            return H::combine(std::move(h), p.var.value, p.body.value);
          } else if constexpr (std::is_same_v<T, BigO>) {
            return H::combine(std::move(h), p.arg.value);
          } else {
            static_assert(std::is_same_v<T, RootSum>);
            return H::combine(std::move(h), p.poly.value, p.var.value, p.expr.value);
          }
        },
        k.node.data);
  }
};

}  // namespace

bool ExprNode::eq(const ExprNode& other) const noexcept {
  if (data.index() != other.data.index()) return false;
  return std::visit(EqVisitor{other.data}, data);
}

namespace {

// An Integer or Rational by its parts, so that a pool can hash a number it has not built.
struct NumberParts {
  std::uint64_t key;
  mpz_srcptr num;
  mpz_srcptr den;  // null for an Integer

  template <typename H>
  friend H AbslHashValue(H h, const NumberParts& n) {
    const NodeKind kind = n.den == nullptr ? NodeKind::Integer : NodeKind::Rational;
    h = hash_mpz(H::combine(std::move(h), n.key, static_cast<std::uint8_t>(kind)), n.num);
    if (n.den == nullptr) return h;
    return hash_mpz(std::move(h), n.den);
  }
};

}  // namespace

std::size_t hash_number_node(std::uint64_t key, mpz_srcptr num, mpz_srcptr den) noexcept {
  return absl::Hash<NumberParts>{}(NumberParts{key, num, den});
}

std::size_t ExprNode::hash(std::uint64_t key) const noexcept {
  switch (kind()) {
    case NodeKind::Integer:
      return hash_number_node(key, std::get_if<Integer>(&data)->value.get_mpz_t(), nullptr);
    case NodeKind::Rational: {
      const mpq_class& q = std::get_if<Rational>(&data)->value;
      return hash_number_node(key, q.get_num_mpz_t(), q.get_den_mpz_t());
    }
    case NodeKind::Add: return hash_id_node(key, NodeKind::Add, std::get_if<Add>(&data)->args);
    case NodeKind::Mul: return hash_id_node(key, NodeKind::Mul, std::get_if<Mul>(&data)->args);
    case NodeKind::Pow: {
      const Pow& p = *std::get_if<Pow>(&data);
      const ExprId ids[2] = {p.base, p.exp};
      return hash_id_node(key, NodeKind::Pow, ids);
    }
    case NodeKind::Func: {
      const Func& f = *std::get_if<Func>(&data);
      return hash_func_node(key, f.name, f.args);
    }
    case NodeKind::Symbol: case NodeKind::Float: case NodeKind::Piecewise: case NodeKind::Predicate:
    case NodeKind::Forall: case NodeKind::Exists: case NodeKind::BigO: case NodeKind::RootSum:
      break;
  }
  return absl::Hash<KeyedNode>{}(KeyedNode{key, *this});
}

ExprNode ExprNode::clone() const {
  return std::visit([](const auto& p) { return ExprNode(p); }, data);
}

}  // namespace corvenna::kernel
