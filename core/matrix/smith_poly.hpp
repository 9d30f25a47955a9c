// corvenna/matrix: the Smith and Hermite normal forms over Q[x], with their transforms.
//
//   auto sf = smith_normal_form_qx(a);      // sf.u · a · sf.v = sf.s, monic invariant factors
//   auto hf = hermite_normal_form_qx(a);    // hf.w · a = hf.h, det w a non-zero constant
//
// Both work on row lists (rows of QPoly) and convert to RatPolyMatrix only at the boundary.
#pragma once

#include <cstddef>
#include <vector>

#include "core/matrix/normal_form.hpp"

namespace corvenna::matrix {

struct SmithFormQx {
  RatPolyMatrix s;  // m×n
  RatPolyMatrix u;  // m×m
  RatPolyMatrix v;  // n×n
};
struct HermiteFormQx {
  RatPolyMatrix h;  // m×n
  RatPolyMatrix w;  // m×m
};

[[nodiscard]] SmithFormQx smith_normal_form_qx(const RatPolyMatrix& a);
[[nodiscard]] HermiteFormQx hermite_normal_form_qx(const RatPolyMatrix& a);

// Row-list operations: rows (i, j) become (p·row_i + q·row_j, r·row_i + s·row_j), likewise columns.
[[nodiscard]] PolyRows poly_identity(std::size_t n);
[[nodiscard]] PolyRows poly_scalar_matrix(std::size_t n, const field::QPoly& q,
                                          const field::QPoly& r);
void poly_row_op(PolyRows& m, std::size_t i, std::size_t j, const field::QPoly& p,
                 const field::QPoly& q, const field::QPoly& r, const field::QPoly& s);
void poly_col_op(PolyRows& m, std::size_t c, std::size_t d, const field::QPoly& p,
                 const field::QPoly& q, const field::QPoly& r, const field::QPoly& s);
[[nodiscard]] PolyRows poly_square_mul(const PolyRows& a, const PolyRows& b);

}  // namespace corvenna::matrix
