// corvenna/integrate/risch: DiffField, the differential fields of the Risch code behind one
// static interface.
//
// Generic Risch code is written once over a field object F with an element type F::Elem: the
// field operations of CoeffField (dense.hpp) plus the derivation, the Risch equation
// y′ + f·y = g with its degree bound, and the same equation in the extension by y^n = b. Dispatch
// is resolved at compile time, one instance per field; nothing is looked up at run time.
//
//   Q(x)             QxField            RatFn    no data
//   Q(x)[y]/(q)      AlgDiffField       AlgElem  the AlgField (borrowed)
//   Q(x)(t), exp     ExpTowerField      TExpr    η′ for t = exp(η)
//   Q(x)(t), log     LogTowerField      TExpr    u′/u for t = log(u)
//
//   QxField q;
//   auto y = q.solve_rde(RatFn{}, RatFn::make({mpq_class(1)}, {0, 0, 1}));   // −1/x
//
// Every solver answers absent when it finds no solution of its searched shape; none raises.
#pragma once

#include <concepts>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "core/integrate/risch/alg_field.hpp"
#include "core/field/dense.hpp"
#include "core/integrate/risch/ratfn.hpp"
#include "core/integrate/risch/tower_field.hpp"

namespace corvenna::integrate::risch {

// ---------------------------------------------------------------------------------------------
// The interface

template <class F>
concept DiffField = field::CoeffField<F> &&
    requires(const F& f, const typename F::Elem& a, std::uint64_t n,
             std::span<const typename F::Elem> cs) {
  { f.derivative(a) } -> std::same_as<typename F::Elem>;
  // y with y′ + f·y = g.
  { f.solve_rde(a, a) } -> std::same_as<std::optional<typename F::Elem>>;
  // The degree bound the field's solver works with for (f, g).
  { f.rde_degree_bound(a, a) } -> std::same_as<std::optional<std::uint64_t>>;
  // The coefficients of 1, y, ..., y^(n−1) of Y with Y′ + F·Y = G in the extension by
  // y^n = radicand, F and G given the same way.
  {
    f.solve_rde_over_radical(n, a, cs, cs)
    } -> std::same_as<std::optional<std::vector<typename F::Elem>>>;
};

// ---------------------------------------------------------------------------------------------
// Q(x) with d/dx

struct QxField : RatFnField {
  [[nodiscard]] field::RatFn derivative(const field::RatFn& a) const {
    return field::RatFn::derivative(a);
  }
  // solve_rational_rde on the numerators and denominators of f and g.
  [[nodiscard]] std::optional<field::RatFn> solve_rde(const field::RatFn& f,
                                                      const field::RatFn& g) const;
  // (deg⁺h + 2) + deg⁺(den f) + max(deg gn − deg gd, deg⁺(num f), 0), with gn/gd = g over the
  // gcd of its parts and h = gcd(gd, gd′); 0 for g = 0, absent for a zero denominator of g.
  [[nodiscard]] std::optional<std::uint64_t> rde_degree_bound(const field::RatFn& f,
                                                              const field::RatFn& g) const;
  // Through the AlgField of y^n = radicand: absent for n < 2, a radicand that is zero or not a
  // polynomial, a field past the dense limits, or no solution.
  [[nodiscard]] std::optional<std::vector<field::RatFn>> solve_rde_over_radical(
      std::uint64_t n, const field::RatFn& radicand, std::span<const field::RatFn> f,
      std::span<const field::RatFn> g) const;
};
static_assert(DiffField<QxField>);

// ---------------------------------------------------------------------------------------------
// Q(x)[y]/(q); the field is borrowed and must outlive the object

struct AlgDiffField {
  using Elem = AlgElem;
  const AlgField* field;

  bool eq(const Elem& a, const Elem& b) const { return alg_field_eq(a, b); }
  Elem add(const Elem& a, const Elem& b) const { return alg_field_add(*field, a, b); }
  std::optional<Elem> inv(const Elem& a) const { return alg_field_inv(*field, a); }
  Elem mul(const Elem& a, const Elem& b) const { return alg_field_mul(*field, a, b); }
  Elem neg(const Elem& a) const { return alg_field_neg(*field, a); }
  Elem one() const { return alg_field_from_i64(*field, 1); }
  Elem sub(const Elem& a, const Elem& b) const { return alg_field_sub(*field, a, b); }
  Elem zero() const { return alg_field_from_i64(*field, 0); }
  bool is_zero(const Elem& a) const { return alg_field_is_zero(a); }
  Elem from_i64(std::int64_t n) const { return alg_field_from_i64(*field, n); }

  [[nodiscard]] Elem derivative(const Elem& a) const { return alg_field_derivative(*field, a); }
  // solve_alg_rde, its answer checked once more against the whole equation.
  [[nodiscard]] std::optional<Elem> solve_rde(const Elem& f, const Elem& g) const;
  // Always present: alg_rde_degree_bound.
  [[nodiscard]] std::optional<std::uint64_t> rde_degree_bound(const Elem& f, const Elem& g) const;
  // Not offered over an algebraic function field: always absent.
  [[nodiscard]] std::optional<std::vector<Elem>> solve_rde_over_radical(
      std::uint64_t n, const Elem& radicand, std::span<const Elem> f,
      std::span<const Elem> g) const;
};
static_assert(DiffField<AlgDiffField>);

// ---------------------------------------------------------------------------------------------
// Q(x)(t); `datum` is η′ (exp) or u′/u (log)

template <TowerKind K>
struct TowerDiffField : TExprField<K> {
  field::RatFn datum;

  [[nodiscard]] TExpr derivative(const TExpr& a) const;
  // The tower solver with the bound below.
  [[nodiscard]] std::optional<TExpr> solve_rde(const TExpr& f, const TExpr& g) const;
  // Always present: tower_rde_degree_bound(f, g, e), e the larger x-degree of the datum's parts.
  [[nodiscard]] std::optional<std::uint64_t> rde_degree_bound(const TExpr& f, const TExpr& g) const;
  // The coupled solver of the tower's radical extensions.
  [[nodiscard]] std::optional<std::vector<TExpr>> solve_rde_over_radical(
      std::uint64_t n, const TExpr& radicand, std::span<const TExpr> f,
      std::span<const TExpr> g) const;
};
using ExpTowerField = TowerDiffField<TowerKind::Exp>;
using LogTowerField = TowerDiffField<TowerKind::Log>;
static_assert(DiffField<ExpTowerField> && DiffField<LogTowerField>);

}  // namespace corvenna::integrate::risch
