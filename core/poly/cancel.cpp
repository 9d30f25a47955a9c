#include "core/poly/cancel.hpp"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <variant>

#include <absl/container/flat_hash_map.h>
#include <absl/container/flat_hash_set.h>

#include "core/base/cancel.hpp"
#include "core/base/limits.hpp"
#include "core/kernel/walk.hpp"
#include "core/poly/conversion_walk.hpp"

namespace corvenna::poly {
namespace {

using kernel::ExprNode;
using kernel::NodeKind;
using conversion::Op;

// The operands the conversion visits (a power's base only), so that the generators collected are
// the leaves the conversion meets.
using conversion::detail::next_operand;

struct GeneratorWalk {
  using Result = char;
  using Error = std::monostate;

  const absl::flat_hash_set<ExprId>& vars;
  absl::flat_hash_set<ExprId>& listed;
  VarList& gens;
  const ExprPool& pool;
  Numbers numbers;

  std::optional<Result> generator(ExprId id) {
    if (listed.insert(id).second) gens.push_back(id);
    return Result{};
  }

  std::expected<std::optional<Result>, Error> enter(ExprId id, const ExprNode& n) {
    switch (n.kind()) {
      case NodeKind::Symbol:
        if (vars.contains(id)) return Result{};
        return generator(id);
      case NodeKind::Float:
        if (numbers == Numbers::Exact) return generator(id);
        return Result{};
      case NodeKind::Integer: case NodeKind::Rational: return Result{};
      case NodeKind::Add: case NodeKind::Mul: return std::optional<Result>();
      case NodeKind::Pow:
        if (pool.kind(n.as<kernel::Pow>()->exp) == NodeKind::Integer)
          return std::optional<Result>();
        return generator(id);
      case NodeKind::Func: case NodeKind::Piecewise: case NodeKind::Predicate:
      case NodeKind::Forall: case NodeKind::Exists: case NodeKind::BigO: case NodeKind::RootSum:
        break;
    }
    return generator(id);
  }
  std::optional<std::size_t> next_child(ExprId, const ExprNode& n, std::size_t i,
                                        const Result&) const {
    return next_operand(n, i);
  }
  std::expected<Result, Error> finish(ExprId, const ExprNode&, std::span<const Result>) const {
    return Result{};
  }
};

// The largest exponent of any variable in a part with two or more terms (0 when both parts are
// monomials: their products and quotients need no gcd).
std::uint64_t dense_degree(const RationalFunction& r) {
  std::uint64_t d = 0;
  for (const MultiPoly* p : {&r.numer, &r.denom}) {
    if (p->terms.size() < 2) continue;
    for (const auto& [k, c] : p->terms) {
      for (std::uint32_t e : k) d = std::max<std::uint64_t>(d, e);
    }
  }
  return d;
}

// The gcds that keep each quotient reduced are dense in each variable: past the dense limit
// (kMaxDenseDegree) one of them could run for minutes.
std::optional<ConversionError> past_dense_limit(const RationalFunction& r) {
  if (dense_degree(r) > kMaxDenseDegree) return ConversionError::degree_too_large();
  return std::nullopt;
}

// The quotient of every node on the conversion walk. A listed generator is a variable whatever
// its kind; a power with an Integer exponent outside 64 bits is refused before its base is
// looked at; every other leaf (a number, an unlisted node) is read as a polynomial. All operands
// of a node are converted before a failed sum, product or power of the earlier ones is reported.
struct FractionDomain {
  using Value = RationalFunction;
  using Error = ConversionError;
  using Exponent = std::int64_t;
  static constexpr bool kFoldEagerly = false;

  struct Acc {
    Op op;
    std::int64_t exponent;  // Pow
    RationalFunction value;
    // Add: the polynomial terms (denominator 1) summed in place, apart from `value`: folding
    // them one by one through reduced quotients would cost a copy and a content per term, so a
    // long sum would take quadratic time before the dense limit could refuse its total.
    MultiTerms polynomial;
  };

  const VarList& gens;
  const absl::flat_hash_map<ExprId, std::size_t>& position;
  const ExprPool& pool;
  Numbers numbers;

  bool is_variable(ExprId id, const ExprNode&) const { return position.contains(id); }
  std::expected<Value, Error> variable(ExprId id, const ExprNode&) const {
    std::vector<std::uint32_t> key(position.find(id)->second + 1, 0);
    key.back() = 1;
    MultiTerms t;
    t.emplace(std::move(key), mpz_class(1));
    return RationalFunction{MultiPoly(gens, std::move(t)), MultiPoly::constant(gens, 1)};
  }
  std::expected<Value, Error> leaf(ExprId id, const ExprNode& n) const {
    if (const auto* q = n.as<kernel::Rational>(); q != nullptr && numbers == Numbers::Exact) {
      const auto constant = [&](const mpz_class& c) {
        MultiTerms t;
        t.emplace(std::vector<std::uint32_t>{}, c);
        return MultiPoly(gens, std::move(t));
      };
      return RationalFunction::make(constant(q->value.get_num()), constant(q->value.get_den()));
    }
    auto p = multipoly_from_expr_rec(id, gens, pool);
    if (!p) return std::unexpected(std::move(p.error()));
    return RationalFunction::make(MultiPoly(gens, std::move(*p)), MultiPoly::constant(gens, 1));
  }
  std::expected<std::optional<Value>, Error> power(ExprId id, const ExprNode& n,
                                                   std::int64_t& exponent) const {
    const auto* k = pool.node(n.as<kernel::Pow>()->exp).as<kernel::Integer>();
    if (k == nullptr) return leaf(id, n);  // a generator: listed, so not reached
    if (!k->value.fits_slong_p()) return std::unexpected(ConversionError::non_constant_exponent());
    exponent = k->value.get_si();
    return std::optional<Value>();
  }
  Value zero() const { return RationalFunction::constant(0, gens); }
  Value one() const { return RationalFunction::constant(1, gens); }

  Acc open(Op op, std::int64_t exponent) const {
    return Acc{op, exponent, op == Op::Mul ? one() : op == Op::Add ? zero() : Value{}, {}};
  }
  std::optional<Error> fold(Acc& a, Value&& v) const {
    if (a.op == Op::Pow) {
      a.value = std::move(v);
      return std::nullopt;
    }
    if (a.op == Op::Add && v.denom.is_one()) {
      for (auto& [k, c] : v.numer.terms) {
        cancel::tick();
        auto [it, inserted] = a.polynomial.try_emplace(k, std::move(c));
        if (inserted) continue;
        it->second += c;
        if (it->second == 0) a.polynomial.erase(it);
      }
      return std::nullopt;
    }
    auto r = a.op == Op::Add ? RationalFunction::add(std::move(a.value), std::move(v))
                             : RationalFunction::mul(std::move(a.value), std::move(v));
    if (!r) return std::move(r.error());
    a.value = std::move(*r);
    return past_dense_limit(a.value);
  }
  std::expected<Value, Error> close(Acc&& a) const {
    if (a.op == Op::Add) {
      if (a.polynomial.empty()) return std::move(a.value);
      // The limit is read off the summed terms before the quotient is built.
      RationalFunction sum{MultiPoly(gens, std::move(a.polynomial)), MultiPoly::constant(gens, 1)};
      if (auto e = past_dense_limit(sum)) return std::unexpected(std::move(*e));
      if (a.value.numer.is_zero()) return sum;  // over 1: reduced as it stands
      auto r = RationalFunction::add(std::move(a.value), std::move(sum));
      if (!r) return r;
      if (auto e = past_dense_limit(*r)) return std::unexpected(std::move(*e));
      return std::move(*r);
    }
    if (a.op != Op::Pow) return std::move(a.value);
    // The power's degrees are exactly |n| times the base's; past 32 bits powi reports the
    // exponent.
    const auto d = static_cast<unsigned __int128>(dense_degree(a.value));
    const auto n = static_cast<unsigned __int128>(
        a.exponent < 0 ? ~static_cast<std::uint64_t>(a.exponent) + 1
                       : static_cast<std::uint64_t>(a.exponent));
    if (d * n > kMaxDenseDegree && d * n <= conversion::kMaxExponent)
      return std::unexpected(ConversionError::degree_too_large());
    return RationalFunction::powi(std::move(a.value), a.exponent, gens);
  }
};

}  // namespace

void collect_generators(ExprId expr, std::span<const ExprId> vars, const ExprPool& pool,
                        VarList& gens, Numbers numbers) {
  const absl::flat_hash_set<ExprId> var_set(vars.begin(), vars.end());
  absl::flat_hash_set<ExprId> listed(gens.begin(), gens.end());
  GeneratorWalk walk{var_set, listed, gens, pool, numbers};
  (void)kernel::walk_post_order(pool, expr, walk);
}

std::expected<RationalFunction, ConversionError> cancel_to_fraction(ExprId expr,
                                                                    const VarList& gens,
                                                                    const ExprPool& pool,
                                                                    Numbers numbers) {
  absl::flat_hash_map<ExprId, std::size_t> position;
  for (std::size_t i = 0; i < gens.size(); ++i) position.try_emplace(gens[i], i);
  FractionDomain d{gens, position, pool, numbers};
  return conversion::convert(expr, pool, d);
}

std::expected<std::pair<ExprId, ExprId>, ConversionError> cancel_numer_denom(
    ExprId expr, std::span<const ExprId> vars, ExprPool& pool) {
  // Repeats in the list add nothing but length to every exponent vector and every copy of the
  // list; the quotient's expressions do not depend on where a variable sits in it.
  const VarList distinct = distinct_variables(vars).vars;
  VarList gens = distinct;
  collect_generators(expr, distinct, pool, gens);
  auto r = cancel_to_fraction(expr, gens, pool);
  if (!r) return std::unexpected(std::move(r.error()));
  return std::pair(r->numer.to_expr(pool), r->denom.to_expr(pool));
}

std::expected<ExprId, ConversionError> cancel(ExprId expr, std::span<const ExprId> vars,
                                              ExprPool& pool) {
  auto nd = cancel_numer_denom(expr, vars, pool);
  if (!nd) return std::unexpected(std::move(nd.error()));
  const auto [n, d] = *nd;
  auto is_int = [&](ExprId id, long v) {
    const auto* i = pool.node(id).as<kernel::Integer>();
    return i != nullptr && i->value == v;
  };
  if (is_int(n, 0)) return pool.integer_i32(0);
  if (is_int(d, 1)) return n;
  return pool.mul({n, pool.pow(d, pool.integer_i32(-1))});
}

std::expected<ExprId, ConversionError> together(ExprId expr, std::span<const ExprId> vars,
                                                ExprPool& pool) {
  return cancel(expr, vars, pool);
}

}  // namespace corvenna::poly
