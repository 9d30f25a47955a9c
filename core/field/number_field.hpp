// corvenna/field: algebraic number fields Q(α): their elements, the multiplication matrix, trace
// and norm of an element, and K as a coefficient field of the generic routines.
//
// A NumberField is nothing but the minimal polynomial m of α (a QPoly of degree ≥ 1, not
// necessarily monic, never tested for irreducibility). An NfElem is a QPoly in powers of α; every
// operation returns it reduced modulo m. With a reducible m the elements form the residue ring
// Q[α]/(m): the arithmetic stays exact and an element sharing a factor with m simply has no
// inverse, so every operation that needs one answers absent. The same operations therefore serve
// as arithmetic modulo any non-zero rational polynomial.
//
//   const NumberField K{{mpq_class(-2), 0, 1}};              // α² = 2
//   NfElem a = nf_inv(K, {0, 1}).value();                    // [0, 1/2], that is α/2
//
// Operations take K first and their operands by reference, never change them and return fresh
// values. A zero minimal polynomial is a caller's bug and stops the operation.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <tuple>
#include <utility>
#include <vector>

#include <gmpxx.h>

#include "core/field/concepts.hpp"
#include "core/field/linear.hpp"
#include "core/field/qpoly.hpp"

namespace corvenna::field {

// ---- Types --------------------------------------------------------------------------------------

struct NumberField {
  QPoly minpoly;  // m_0 … m_n in ascending powers
};

using NfElem = QPoly;  // c_0 + c_1·α + … in powers of α

// ---- Elements -----------------------------------------------------------------------------------

// v modulo m; v may be of any degree.
[[nodiscard]] NfElem nf_reduce(const NumberField& K, NfElem v);
[[nodiscard]] NfElem nf_add(const NumberField& K, const NfElem& a, const NfElem& b);
[[nodiscard]] NfElem nf_sub(const NumberField& K, const NfElem& a, const NfElem& b);
[[nodiscard]] NfElem nf_mul(const NumberField& K, const NfElem& a, const NfElem& b);
[[nodiscard]] NfElem nf_neg(const NumberField& K, const NfElem& a);
// a⁻¹, absent for zero and for zero divisors of a reducible m.
[[nodiscard]] std::optional<NfElem> nf_inv(const NumberField& K, const NfElem& a);
[[nodiscard]] NfElem nf_from_int(const NumberField& K, std::int64_t n);
[[nodiscard]] NfElem nf_from_rational(const NumberField& K, const mpq_class& r);
[[nodiscard]] bool nf_slice_is_zero(std::span<const mpq_class> a);

// The n×n matrix whose column j holds the coordinates of a·α^j (n = deg m).
[[nodiscard]] QRows nf_mul_matrix(const NumberField& K, const NfElem& a);
[[nodiscard]] mpq_class nf_trace(const NumberField& K, const NfElem& a);
[[nodiscard]] mpq_class nf_norm(const NumberField& K, const NfElem& a);
// deg m; stops on a zero minimal polynomial.
[[nodiscard]] std::int64_t nf_degree(const NumberField& K);

// K as a coefficient field of the generic routines (concepts.hpp); K must outlive it.
struct NfField {
  using Elem = NfElem;
  const NumberField* K;
  bool eq(const Elem& a, const Elem& b) const { return a == b; }
  Elem add(const Elem& a, const Elem& b) const { return nf_add(*K, a, b); }
  std::optional<Elem> inv(const Elem& a) const { return nf_inv(*K, a); }
  Elem mul(const Elem& a, const Elem& b) const { return nf_mul(*K, a, b); }
  Elem neg(const Elem& a) const { return nf_neg(*K, a); }
  Elem one() const { return nf_from_int(*K, 1); }
  Elem sub(const Elem& a, const Elem& b) const { return nf_sub(*K, a, b); }
  Elem zero() const { return {}; }
  bool is_zero(const Elem& a) const { return a.is_zero(); }
  Elem from_i64(std::int64_t n) const { return nf_from_int(*K, n); }
};
static_assert(CoeffField<NfField>);

}  // namespace corvenna::field
