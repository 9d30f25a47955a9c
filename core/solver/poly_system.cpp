#include "core/solver/poly_system.hpp"

#include <absl/container/flat_hash_map.h>
#include <fmt/format.h>

#include <limits>
#include <memory>

#include "core/base/fatal.hpp"
#include "core/base/limits.hpp"
#include "core/kernel/walk.hpp"

namespace corvenna::solver {

namespace {

using kernel::ExprId;
using kernel::ExprNode;
using kernel::NodeKind;
using poly::groebner::Exponents;
using poly::groebner::GbPoly;

constexpr std::uint64_t kMaxExp = std::numeric_limits<std::uint32_t>::max();

SolverError exponent_too_large() {
  return SolverError::not_polynomial("exponent exceeds 4294967295 in polynomial");
}

// The largest exponent of each variable.
std::vector<std::uint64_t> degrees(const GbPoly& p, std::size_t n) {
  std::vector<std::uint64_t> d(n, 0);
  for (const auto& t : p.terms) {
    for (std::size_t k = 0; k < n && k < t.exp.size(); ++k)
      d[k] = std::max<std::uint64_t>(d[k], t.exp[k]);
  }
  return d;
}

// q^k for a non-zero Integer or Rational q and a negative k whose magnitude keeps the result
// small; absent otherwise.
std::optional<mpq_class> number_power(const ExprNode& base, const mpz_class& k) {
  mpq_class q;
  if (const auto* i = base.as<kernel::Integer>()) {
    q = i->value;
  } else if (const auto* r = base.as<kernel::Rational>()) {
    q = r->value;
  } else {
    return std::nullopt;
  }
  if (q == 0) return std::nullopt;
  const std::uint64_t bits =
      mpz_sizeinbase(q.get_num_mpz_t(), 2) + mpz_sizeinbase(q.get_den_mpz_t(), 2);
  const mpz_class mag = -k;
  if (!mag.fits_ulong_p() || mag.get_ui() > kMaxNumberBits / bits) return std::nullopt;
  mpz_class num, den;
  mpz_pow_ui(num.get_mpz_t(), q.get_den_mpz_t(), mag.get_ui());
  mpz_pow_ui(den.get_mpz_t(), q.get_num_mpz_t(), mag.get_ui());
  mpq_class out(num, den);
  out.canonicalize();
  return out;
}

struct ToGbPoly {
  using Result = std::shared_ptr<const GbPoly>;
  using Error = SolverError;

  const absl::flat_hash_map<ExprId, std::size_t>& position;
  std::size_t n;
  const kernel::ExprPool* pool;

  Result make(GbPoly p) const { return std::make_shared<const GbPoly>(std::move(p)); }

  std::expected<std::optional<Result>, Error> enter(ExprId id, const ExprNode& node) const {
    if (const auto it = position.find(id); it != position.end()) {
      Exponents e(n, 0);
      e[it->second] = 1;
      return make(GbPoly::monomial(std::move(e), 1));
    }
    switch (node.kind()) {
      case NodeKind::Symbol:
        return std::unexpected(SolverError::not_polynomial(
            fmt::format("free symbol '{}' not in variable list", node.as<kernel::Symbol>()->name)));
      case NodeKind::Integer:
        return make(GbPoly::constant(mpq_class(node.as<kernel::Integer>()->value), n));
      case NodeKind::Rational: return make(GbPoly::constant(node.as<kernel::Rational>()->value, n));
      case NodeKind::Float: {
        const double d = node.as<kernel::Float>()->value.to_double();
        // An infinity or NaN has no exact value; reading it as 0 would solve another system.
        if (!std::isfinite(d))
          return std::unexpected(SolverError::not_polynomial("non-finite float in polynomial"));
        return make(GbPoly::constant(mpq_class(d), n));  // exact binary value
      }
      case NodeKind::Add:
      case NodeKind::Mul: return std::optional<Result>();
      case NodeKind::Pow: {
        const auto* k = pool->node(node.as<kernel::Pow>()->exp).as<kernel::Integer>();
        if (k == nullptr)
          return std::unexpected(SolverError::not_polynomial("symbolic or non-integer exponent"));
        if (!k->value.fits_slong_p()) {
          return std::unexpected(SolverError::not_polynomial(
              fmt::format("exponent {} out of the signed 64-bit range", k->value.get_str())));
        }
        if (k->value < 0) {
          // A number to a negative power is a rational constant: the parser writes x/2 as
          // x * 2^-1.
          if (auto c = number_power(pool->node(node.as<kernel::Pow>()->base), k->value))
            return make(GbPoly::constant(*c, n));
          return std::unexpected(SolverError::not_polynomial(
              fmt::format("negative exponent {} in polynomial", k->value.get_si())));
        }
        return std::optional<Result>();
      }
      case NodeKind::Func:
        return std::unexpected(SolverError::not_polynomial(
            fmt::format("function '{}' is not a polynomial", node.as<kernel::Func>()->name)));
      default:  // the structure kinds
        return std::unexpected(SolverError::not_polynomial("unsupported expression node"));
    }
  }

  // A power visits its base only.
  std::optional<std::size_t> next_child(ExprId, const ExprNode& node, std::size_t i,
                                        const Result&) const {
    if (node.kind() == NodeKind::Pow) return std::nullopt;
    return i + 1 < kernel::child_count(node) ? std::optional<std::size_t>(i + 1) : std::nullopt;
  }

  std::expected<Result, Error> finish(ExprId, const ExprNode& node,
                                      std::span<const Result> kids) const {
    switch (node.kind()) {
      case NodeKind::Add: {
        GbPoly acc(n);
        for (const auto& k : kids) acc = acc.add(*k);
        return make(std::move(acc));
      }
      case NodeKind::Mul: {
        GbPoly acc = GbPoly::constant(1, n);
        std::vector<std::uint64_t> deg(n, 0);
        for (const auto& k : kids) {
          const auto d = degrees(*k, n);
          for (std::size_t i = 0; i < n; ++i) {
            deg[i] += d[i];
            if (deg[i] > kMaxExp) return std::unexpected(exponent_too_large());
          }
          acc = acc.mul(*k);
        }
        return make(std::move(acc));
      }
      case NodeKind::Pow: {
        std::uint64_t k =
            pool->node(node.as<kernel::Pow>()->exp).as<kernel::Integer>()->value.get_ui();
        const GbPoly& b = *kids[0];
        if (k > 0) {
          for (std::uint64_t d : degrees(b, n)) {
            if (d != 0 && d > kMaxExp / k) return std::unexpected(exponent_too_large());
          }
        }
        GbPoly result = GbPoly::constant(1, n), square = b;
        while (k > 0) {
          if (k & 1) result = result.mul(square);
          k >>= 1;
          if (k > 0) square = square.mul(square);
        }
        return make(std::move(result));
      }
      default: break;
    }
    corvenna::fatal("expr_to_gb_poly: unexpected node");
  }
};

}  // namespace

std::expected<GbPoly, SolverError> expr_to_gb_poly(ExprId expr, std::span<const ExprId> unknowns,
                                                   const kernel::ExprPool& pool) {
  absl::flat_hash_map<ExprId, std::size_t> position;
  for (std::size_t i = 0; i < unknowns.size(); ++i) position.try_emplace(unknowns[i], i);
  ToGbPoly walk{position, unknowns.size(), &pool};
  auto r = kernel::walk_post_order(pool, expr, walk);
  if (!r) return std::unexpected(std::move(r.error()));
  return **r;
}

std::expected<std::vector<GbPoly>, SolverError> exprs_to_poly_system(
    std::span<const ExprId> exprs, std::span<const ExprId> unknowns, const kernel::ExprPool& pool) {
  std::vector<GbPoly> out;
  out.reserve(exprs.size());
  for (ExprId e : exprs) {
    auto p = expr_to_gb_poly(e, unknowns, pool);
    if (!p) return std::unexpected(std::move(p.error()));
    out.push_back(std::move(*p));
  }
  return out;
}

}  // namespace corvenna::solver
