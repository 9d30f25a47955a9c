#include "core/poly/cancel.hpp"

#include <memory>
#include <variant>

#include <absl/container/flat_hash_map.h>
#include <absl/container/flat_hash_set.h>

#include "core/base/fatal.hpp"
#include "core/kernel/walk.hpp"

namespace corvenna::poly {
namespace {

using kernel::ExprNode;
using kernel::NodeKind;

// A power visits its base only.
std::optional<std::size_t> next_operand(const ExprNode& n, std::size_t i) {
  if (n.kind() == NodeKind::Pow) return std::nullopt;
  return i + 1 < kernel::child_count(n) ? std::optional<std::size_t>(i + 1) : std::nullopt;
}

struct GeneratorWalk {
  using Result = char;
  using Error = std::monostate;

  const absl::flat_hash_set<ExprId>& vars;
  absl::flat_hash_set<ExprId>& listed;
  VarList& gens;
  const ExprPool& pool;

  std::optional<Result> generator(ExprId id) {
    if (listed.insert(id).second) gens.push_back(id);
    return Result{};
  }

  std::expected<std::optional<Result>, Error> enter(ExprId id, const ExprNode& n) {
    switch (n.kind()) {
      case NodeKind::Symbol:
        if (vars.contains(id)) return Result{};
        return generator(id);
      case NodeKind::Integer:
      case NodeKind::Rational:
      case NodeKind::Float: return Result{};
      case NodeKind::Add:
      case NodeKind::Mul: return std::optional<Result>();
      case NodeKind::Pow:
        if (pool.kind(n.as<kernel::Pow>()->exp) == NodeKind::Integer)
          return std::optional<Result>();
        return generator(id);
      default: return generator(id);
    }
  }
  std::optional<std::size_t> next_child(ExprId, const ExprNode& n, std::size_t i,
                                        const Result&) const {
    return next_operand(n, i);
  }
  std::expected<Result, Error> finish(ExprId, const ExprNode&, std::span<const Result>) const {
    return Result{};
  }
};

struct FractionWalk {
  using Result = std::shared_ptr<const RationalFunction>;
  using Error = ConversionError;

  const VarList& gens;
  const absl::flat_hash_map<ExprId, std::size_t>& position;
  const ExprPool& pool;

  static Result make(RationalFunction r) {
    return std::make_shared<const RationalFunction>(std::move(r));
  }

  std::expected<std::optional<Result>, Error> enter(ExprId id, const ExprNode& n) const {
    if (auto it = position.find(id); it != position.end()) {
      std::vector<std::uint32_t> key(it->second + 1, 0);
      key.back() = 1;
      MultiTerms t;
      t.emplace(std::move(key), mpz_class(1));
      return make(RationalFunction{MultiPoly(gens, std::move(t)), MultiPoly::constant(gens, 1)});
    }
    switch (n.kind()) {
      case NodeKind::Add:
      case NodeKind::Mul: return std::optional<Result>();
      case NodeKind::Pow: {
        const auto* k = pool.node(n.as<kernel::Pow>()->exp).as<kernel::Integer>();
        if (k != nullptr && !k->value.fits_slong_p()) {
          return std::unexpected(ConversionError::non_constant_exponent());
        }
        if (k != nullptr) return std::optional<Result>();
        break;  // a generator: listed, so not reached
      }
      default: break;
    }
    auto p = multipoly_from_expr_rec(id, gens, pool);
    if (!p) return std::unexpected(std::move(p.error()));
    auto r = RationalFunction::make(MultiPoly(gens, std::move(*p)), MultiPoly::constant(gens, 1));
    if (!r) return std::unexpected(std::move(r.error()));
    return make(std::move(*r));
  }

  std::optional<std::size_t> next_child(ExprId, const ExprNode& n, std::size_t i,
                                        const Result&) const {
    return next_operand(n, i);
  }

  std::expected<Result, Error> finish(ExprId, const ExprNode& n,
                                      std::span<const Result> kids) const {
    std::expected<RationalFunction, ConversionError> acc;
    switch (n.kind()) {
      case NodeKind::Add:
        acc = RationalFunction::constant(0, gens);
        for (const Result& k : kids) {
          acc = RationalFunction::add(std::move(*acc), *k);
          if (!acc) return std::unexpected(acc.error());
        }
        break;
      case NodeKind::Mul:
        acc = RationalFunction::constant(1, gens);
        for (const Result& k : kids) {
          acc = RationalFunction::mul(std::move(*acc), *k);
          if (!acc) return std::unexpected(acc.error());
        }
        break;
      case NodeKind::Pow: {
        const long e = pool.node(n.as<kernel::Pow>()->exp).as<kernel::Integer>()->value.get_si();
        acc = RationalFunction::powi(*kids[0], e, gens);
        if (!acc) return std::unexpected(acc.error());
        break;
      }
      default: corvenna::fatal("cancel_to_fraction: unexpected node");
    }
    return make(std::move(*acc));
  }
};

}  // namespace

void collect_generators(ExprId expr, std::span<const ExprId> vars, const ExprPool& pool,
                        VarList& gens) {
  const absl::flat_hash_set<ExprId> var_set(vars.begin(), vars.end());
  absl::flat_hash_set<ExprId> listed(gens.begin(), gens.end());
  GeneratorWalk walk{var_set, listed, gens, pool};
  (void)kernel::walk_post_order(pool, expr, walk);
}

std::expected<RationalFunction, ConversionError> cancel_to_fraction(ExprId expr,
                                                                    const VarList& gens,
                                                                    const ExprPool& pool) {
  absl::flat_hash_map<ExprId, std::size_t> position;
  for (std::size_t i = 0; i < gens.size(); ++i) position.try_emplace(gens[i], i);
  FractionWalk walk{gens, position, pool};
  auto r = kernel::walk_post_order(pool, expr, walk);
  if (!r) return std::unexpected(std::move(r.error()));
  return **r;
}

std::expected<std::pair<ExprId, ExprId>, ConversionError> cancel_numer_denom(
    ExprId expr, std::span<const ExprId> vars, ExprPool& pool) {
  VarList gens(vars.begin(), vars.end());
  collect_generators(expr, vars, pool, gens);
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
