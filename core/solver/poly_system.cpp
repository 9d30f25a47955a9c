#include "core/solver/poly_system.hpp"

#include <absl/container/flat_hash_map.h>
#include <fmt/format.h>

#include <limits>

#include "core/base/cancel.hpp"
#include "core/base/limits.hpp"
#include "core/poly/conversion_walk.hpp"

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

// Polynomials over Q in the unknowns, which are recognised by id before the node kind.
struct GbDomain {
  using Value = GbPoly;
  using Error = SolverError;
  static constexpr bool kFoldEagerly = false;  // every operand's error before a failed product

  // A product's degree in each unknown is summed over its factors before each multiplication.
  struct Acc {
    poly::conversion::Op op;
    std::uint64_t exponent;  // Pow
    GbPoly value;
    std::vector<std::uint64_t> degree;  // Mul
  };

  const absl::flat_hash_map<ExprId, std::size_t>& position;
  std::size_t n;
  const kernel::ExprPool& pool;

  bool is_variable(ExprId id, const ExprNode&) const { return position.contains(id); }
  std::expected<GbPoly, Error> variable(ExprId id, const ExprNode&) const {
    Exponents e(n, 0);
    e[position.at(id)] = 1;
    return GbPoly::monomial(std::move(e), 1);
  }

  std::expected<GbPoly, Error> leaf(ExprId, const ExprNode& node) const {
    switch (node.kind()) {
      case NodeKind::Symbol:
        return std::unexpected(SolverError::not_polynomial(
            fmt::format("free symbol '{}' not in variable list", node.as<kernel::Symbol>()->name)));
      case NodeKind::Integer: return GbPoly::constant(mpq_class(node.as<kernel::Integer>()->value), n);
      case NodeKind::Rational: return GbPoly::constant(node.as<kernel::Rational>()->value, n);
      case NodeKind::Float: {
        const double d = node.as<kernel::Float>()->value.to_double();
        // An infinity or NaN has no exact value; reading it as 0 would solve another system.
        if (!std::isfinite(d))
          return std::unexpected(SolverError::not_polynomial("non-finite float in polynomial"));
        return GbPoly::constant(mpq_class(d), n);  // exact binary value
      }
      case NodeKind::Func:
        return std::unexpected(SolverError::not_polynomial(
            fmt::format("function '{}' is not a polynomial", node.as<kernel::Func>()->name)));
      case NodeKind::Add: case NodeKind::Mul: case NodeKind::Pow: case NodeKind::Piecewise:
      case NodeKind::Predicate: case NodeKind::Forall: case NodeKind::Exists: case NodeKind::BigO:
      case NodeKind::RootSum: break;
    }
    return std::unexpected(SolverError::not_polynomial("unsupported expression node"));
  }

  std::expected<std::optional<GbPoly>, Error> power(ExprId, const ExprNode& node,
                                                    std::uint64_t& exponent) const {
    const auto* k = pool.node(node.as<kernel::Pow>()->exp).as<kernel::Integer>();
    if (k == nullptr)
      return std::unexpected(SolverError::not_polynomial("symbolic or non-integer exponent"));
    if (!k->value.fits_slong_p()) {
      return std::unexpected(SolverError::not_polynomial(
          fmt::format("exponent {} out of the signed 64-bit range", k->value.get_str())));
    }
    if (k->value < 0) {
      // A number to a negative power is a rational constant: the parser writes x/2 as x * 2^-1.
      if (auto c = number_power(pool.node(node.as<kernel::Pow>()->base), k->value))
        return GbPoly::constant(*c, n);
      return std::unexpected(SolverError::not_polynomial(
          fmt::format("negative exponent {} in polynomial", k->value.get_si())));
    }
    exponent = k->value.get_ui();
    return std::optional<GbPoly>();
  }

  GbPoly zero() const { return GbPoly(n); }
  GbPoly one() const { return GbPoly::constant(1, n); }

  Acc open(poly::conversion::Op op, std::uint64_t exponent) const {
    using poly::conversion::Op;
    Acc a{op, exponent, op == Op::Add ? GbPoly(n) : GbPoly::constant(1, n), {}};
    if (op == Op::Mul) a.degree.assign(n, 0);
    return a;
  }

  std::optional<Error> fold(Acc& a, GbPoly&& v) const {
    using poly::conversion::Op;
    switch (a.op) {
      case Op::Add:
        // Gathered unsorted and combined once at close: adding term by term would copy the
        // whole sum per summand, quadratic in a long sum before its degrees are ever looked at.
        a.value.terms.insert(a.value.terms.end(), std::make_move_iterator(v.terms.begin()),
                             std::make_move_iterator(v.terms.end()));
        cancel::tick();
        break;
      case Op::Mul: {
        const auto d = degrees(v, n);
        for (std::size_t i = 0; i < n; ++i) {
          a.degree[i] += d[i];
          if (a.degree[i] > kMaxExp) return exponent_too_large();
        }
        a.value = a.value.mul(v);
        break;
      }
      case Op::Pow: a.value = std::move(v); break;
    }
    return std::nullopt;
  }

  std::expected<GbPoly, Error> close(Acc&& a) const {
    if (a.op == poly::conversion::Op::Add) return GbPoly::from_terms(std::move(a.value.terms), n);
    if (a.op != poly::conversion::Op::Pow) return std::move(a.value);
    std::uint64_t k = a.exponent;
    const GbPoly& b = a.value;
    if (k > 0) {
      for (std::uint64_t d : degrees(b, n)) {
        if (d != 0 && d > kMaxExp / k) return std::unexpected(exponent_too_large());
      }
      // The leading coefficient of b^k is lc(b)^k: past the number limit, b^k cannot be built
      // (GMP would abort the process).
      if (!b.terms.empty()) {
        const mpq_class& lc = b.terms.back().coeff;
        const std::uint64_t bits = mpz_sizeinbase(lc.get_num_mpz_t(), 2) - 1 +
                                   mpz_sizeinbase(lc.get_den_mpz_t(), 2) - 1;
        if (bits != 0 && k > kMaxNumberBits / bits) {
          return std::unexpected(SolverError::not_polynomial(
              fmt::format("power with exponent {} too large in polynomial", k)));
        }
      }
    }
    if (b.terms.size() == 1) {  // a monomial's power in one step: x^k for every k of a long sum
      poly::groebner::GbTerm t = b.terms.front();
      for (std::uint32_t& e : t.exp) e = static_cast<std::uint32_t>(e * k);
      mpz_pow_ui(t.coeff.get_num_mpz_t(), t.coeff.get_num_mpz_t(), k);
      mpz_pow_ui(t.coeff.get_den_mpz_t(), t.coeff.get_den_mpz_t(), k);
      return GbPoly::from_sorted({std::move(t)}, n);
    }
    GbPoly result = GbPoly::constant(1, n), square = b;
    while (k > 0) {
      if (k & 1) result = result.mul(square);
      k >>= 1;
      if (k > 0) square = square.mul(square);
    }
    return result;
  }
};

}  // namespace

std::expected<GbPoly, SolverError> expr_to_gb_poly(ExprId expr, std::span<const ExprId> unknowns,
                                                   const kernel::ExprPool& pool) {
  absl::flat_hash_map<ExprId, std::size_t> position;
  for (std::size_t i = 0; i < unknowns.size(); ++i) position.try_emplace(unknowns[i], i);
  GbDomain d{position, unknowns.size(), pool};
  return poly::conversion::convert(expr, pool, d);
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
