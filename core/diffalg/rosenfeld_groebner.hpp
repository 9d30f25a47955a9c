// corvenna/diffalg: differential elimination of a DAE by prolongation and Gröbner bases.
//
// Each round differentiates the previous round's derivatives and adds their non-zero normal
// forms modulo a basis of the polynomial list; it stops when a round adds nothing, when the basis
// holds a non-zero constant (inconsistent), at the bound on rounds (truncated), or when a round
// only defines new highest derivatives (each derivative linear, with a constant coefficient, in
// a derivative symbol of its own that nothing else holds: every later round would do the same,
// and such definitions leave the constraints on the other symbols unchanged). Every basis is
// computed within the default BuchbergerBudget; past it the call fails with Budget.
//
//   auto r = rosenfeld_groebner(dae, pool, MonomialOrder::GrevLex, 8);
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/dae/dae.hpp"
#include "core/poly/groebner/basis.hpp"
#include "core/poly/groebner/gbpoly.hpp"

namespace corvenna::diffalg {

using kernel::ExprId;
using kernel::ExprPool;
using poly::groebner::GbPoly;
using poly::groebner::MonomialOrder;

struct DiffAlgError {
  enum class Kind : std::uint8_t { Diff, NotPolynomial, EmptySystem, Budget };
  Kind kind;
  std::string text{};

  static DiffAlgError diff(std::string t) { return {Kind::Diff, std::move(t)}; }
  static DiffAlgError not_polynomial(std::string t) { return {Kind::NotPolynomial, std::move(t)}; }
  static DiffAlgError empty_system() { return {Kind::EmptySystem, {}}; }
  static DiffAlgError budget() { return {Kind::Budget, {}}; }

  std::string display() const {
    switch (kind) {
      case Kind::Diff: return "differentiation error: " + text;
      case Kind::NotPolynomial: return "not a polynomial: " + text;
      case Kind::EmptySystem: return "empty equation system";
      case Kind::Budget:
        return "differential elimination: a Gr\u00f6bner basis exceeded its work budget";
    }
    return {};
  }
  bool operator==(const DiffAlgError&) const = default;
};

struct RosenfeldGroebnerResult {
  dae::DAE working_dae;
  std::vector<poly::groebner::GroebnerBasis> components;  // empty, or one copy of the final basis
  std::optional<poly::groebner::GroebnerBasis> final_basis;
  std::uint64_t prolongation_rounds = 0;
  bool consistent = false;
  bool truncated = false;
};

inline constexpr std::uint64_t kDefaultProlongRounds = 8;

// The derivative list must be at least as long as the variable list.
std::expected<RosenfeldGroebnerResult, DiffAlgError> rosenfeld_groebner(
    const dae::DAE& dae, ExprPool& pool, MonomialOrder order, std::uint64_t max_rounds);

}  // namespace corvenna::diffalg
