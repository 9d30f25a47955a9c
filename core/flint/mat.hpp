// corvenna/flint: FlintMat, the owner of one FLINT integer matrix.
//
// The matrix code uses it for the Hermite normal form with its unimodular transform. Also the
// rational minimal polynomial, mended where FLINT's is wrong.
//
//   FlintMat a(2, 2);
//   a.set_entry(0, 0, FlintInteger::from_i64(4));  ...
//   FlintMat h(2, 2), u(2, 2);
//   a.hnf_transform(h, u);                          // u·a = h
//
// Ownership: move-only. Indices must lie inside the matrix (the callers' precondition; checked,
// a violation stops the operation).
#pragma once

#include <cstdint>
#include <vector>

#include "core/flint/detail/compat.hpp"
#include "core/flint/integer.hpp"

#include <flint/fmpq_mat.h>
#include <flint/fmpq_poly.h>
#include <flint/fmpz_mat.h>
#include <flint/nmod.h>

namespace corvenna::flint {

class FlintMat {
 public:
  // FlintMat::new: the rows × cols zero matrix; counts that do not fit in a signed 64-bit integer
  // stop the operation. 0 rows or columns are allowed.
  FlintMat(std::uint64_t rows, std::uint64_t cols);
  ~FlintMat() { fmpz_mat_clear(m_); }
  FlintMat(FlintMat&& other) noexcept;
  FlintMat& operator=(FlintMat&& other) noexcept;
  FlintMat(const FlintMat&) = delete;
  FlintMat& operator=(const FlintMat&) = delete;

  [[nodiscard]] std::uint64_t rows() const noexcept {
    return static_cast<std::uint64_t>(fmpz_mat_nrows(m_));
  }
  [[nodiscard]] std::uint64_t cols() const noexcept {
    return static_cast<std::uint64_t>(fmpz_mat_ncols(m_));
  }

  [[nodiscard]] FlintInteger entry(std::uint64_t i, std::uint64_t j) const;
  void set_entry(std::uint64_t i, std::uint64_t j, const FlintInteger& v);

  // The rank: fraction-free elimination for small matrices, the multimodular echelon form (with
  // its own certificate) from kMultimodularRank rows and columns on, where it is several times
  // faster.
  [[nodiscard]] std::uint64_t rank() const;

  // h = the Hermite normal form of this matrix and u the unimodular transform with u·this = h;
  // h must be rows × cols and u rows × rows (checked).
  void hnf_transform(FlintMat& h, FlintMat& u) const;

  [[nodiscard]] fmpz_mat_struct* raw() noexcept { return m_; }
  [[nodiscard]] const fmpz_mat_struct* raw() const noexcept { return m_; }

 private:
  void check_index(std::uint64_t i, std::uint64_t j) const;
  fmpz_mat_t m_;
};

// A span of vectors modulo a word-sized prime in echelon form: vector i is 1 at pivot[i] and 0 at
// the pivots before it, so that a new vector reduces against them in one pass.
struct ModSpan {
  std::vector<std::vector<mp_limb_t>> vecs;
  std::vector<std::size_t> pivot;

  // v reduced against the span; false (and the span unchanged) when it falls in it.
  bool add(std::vector<mp_limb_t> v, nmod_t mod);
};

// The monic minimal polynomial of a square rational matrix of size ≥ 1: the characteristic
// polynomial when that is proved squarefree, else FLINT's minimal polynomial (fmpz_mat_minpoly
// for an integer matrix), which is then checked: it annihilates the matrix exactly and no proper
// divisor does. False when that check fails (out then holds FLINT's polynomial made monic).
[[nodiscard]] bool minpoly(fmpq_poly_t out, const fmpq_mat_t a);

}  // namespace corvenna::flint
