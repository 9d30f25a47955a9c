// corvenna/matrix: the Smith and Hermite normal forms over Q[x], with their transforms.
//
//   auto sf = smith_normal_form_qx(a);      // sf.u · a · sf.v = sf.s, monic invariant factors
//   auto hf = hermite_normal_form_qx(a);    // hf.w · a = hf.h, det w a non-zero constant
//
// Both work on row lists (rows of QPoly) and convert to RatPolyMatrix only at the boundary.
#pragma once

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

}  // namespace corvenna::matrix
