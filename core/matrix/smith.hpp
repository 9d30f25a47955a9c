// corvenna/matrix: the Smith normal form over the integers, with both unimodular transforms.
//
// Extended-gcd steps clear the first row and column, the rest is done recursively, and one pass
// makes each diagonal entry divide the next:
//
//   auto [s, u, v] = smith_normal_form_int({{2, 0}, {0, 3}});   // s = diag(1, 6), u·a·v = s
#pragma once

#include <cstddef>
#include <tuple>
#include <vector>

#include <gmpxx.h>

#include "core/base/int_rows.hpp"

namespace corvenna::matrix {

// (S, U, V) with U·A·V = S, det U = ±1, det V = ±1, S diagonal with non-negative entries each
// dividing the next, zeros last. Rows must all be as long as row 0.
[[nodiscard]] std::tuple<IntRows, IntRows, IntRows> smith_normal_form_int(IntRows a);

// The diagonal (min(m, n) entries) and the transforms.
[[nodiscard]] std::tuple<std::vector<mpz_class>, IntRows, IntRows> smith_int_core(
    IntRows a, std::size_t m, std::size_t n);

// (M[i1], M[i2]) := (p·M[i1] + q·M[i2], r·M[i1] + s·M[i2]), and the same on columns.
void smith_row_op(IntRows& m, std::size_t i1, std::size_t i2, const mpz_class& p,
                  const mpz_class& q, const mpz_class& r, const mpz_class& s);
void smith_col_op(IntRows& m, std::size_t c1, std::size_t c2, const mpz_class& p,
                  const mpz_class& q, const mpz_class& r, const mpz_class& s);
[[nodiscard]] IntRows int_square_mat_mul(const IntRows& a, const IntRows& b);
[[nodiscard]] IntRows int_identity_rows(std::size_t n);
// a/b; stops with "division by zero in Smith step" or "exact quotient required in Smith step".
[[nodiscard]] mpz_class smith_exact_div(const mpz_class& a, const mpz_class& b);

}  // namespace corvenna::matrix
