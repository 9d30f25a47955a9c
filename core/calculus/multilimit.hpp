// corvenna/calculus: limits of two variables by a continuity test, ten test paths and polar
// sampling. A heuristic with three outcomes; it never fails.
//
//   BivariateLimit r = multilimit(pool, f, u, v, a, b);
//   r.display();   // "DoesNotExist (along v = 0 (the u-axis) → 0; along v = u → 0.5)"
#pragma once

#include <string>
#include <variant>

#include "core/kernel/expr.hpp"
#include "core/kernel/pool.hpp"

namespace corvenna::calculus {

using kernel::ExprId;
using kernel::ExprPool;

struct LimitPath {
  std::string description;
  double value_numeric = 0;  // finite
  ExprId value;  // the limit along the path (or the restricted expression when constant)
};

struct BivariateLimit {
  struct Value {
    ExprId value;
  };
  struct DoesNotExist {
    LimitPath path_a;
    LimitPath path_b;
  };
  struct Undecided {};
  std::variant<Value, DoesNotExist, Undecided> outcome;

  // "Value", "DoesNotExist (along {} → {}; along {} → {})" or "Undecided"; numbers as the
  // shortest decimal that reads back, without exponent.
  [[nodiscard]] std::string display() const;
};

[[nodiscard]] BivariateLimit multilimit(ExprPool& pool, ExprId f, ExprId u, ExprId v, ExprId a,
                                        ExprId b);

}  // namespace corvenna::calculus
