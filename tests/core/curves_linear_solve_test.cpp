#include "core/integrate/algebraic/curves/linear_solve.hpp"

#include <gtest/gtest.h>

#include "core/base/fatal.hpp"

namespace corvenna::integrate::algebraic {
namespace {

using Rows = std::vector<std::vector<mpq_class>>;
using Vec = std::vector<mpq_class>;

struct Case {
  const char* name;
  Rows rows;
  Vec rhs;
  std::uint64_t n;
  std::optional<Vec> want;
};

TEST(SolveLinearSystemQ, Table) {
  const std::vector<Case> cases{
      {"unique", {{1, 1}, {1, -1}}, {3, 1}, 2, Vec{2, 1}},
      {"needs a row swap", {{0, 2}, {3, 0}}, {4, 6}, 2, Vec{2, 2}},
      {"no rows", {}, {}, 3, Vec{0, 0, 0}},
      {"no unknowns, zero rhs", {{}, {}}, {0, 0}, 0, Vec{}},
      {"no unknowns, non-zero rhs", {{}}, {1}, 0, std::nullopt},
      // column 0 is empty: x0 is free and set to 0; x1 = 5/2
      {"free column", {{0, 2}}, {5}, 2, Vec{0, mpq_class(5, 2)}},
      {"repeated equation", {{1, 2}, {1, 2}}, {3, 3}, 2, Vec{3, 0}},
      {"equal left sides, different rhs", {{1, 2}, {1, 2}}, {3, 4}, 2, std::nullopt},
      // surplus rows: consistent, then not
      {"overdetermined consistent", {{1}, {2}, {3}}, {2, 4, 6}, 1, Vec{2}},
      {"overdetermined inconsistent", {{1}, {2}, {3}}, {2, 4, 7}, 1, std::nullopt},
      // elimination above the pivot: x + y + z = 6, y + z = 5, z = 3 → (1, 2, 3)
      {"back substitution", {{1, 1, 1}, {0, 1, 1}, {0, 0, 1}}, {6, 5, 3}, 3, Vec{1, 2, 3}},
      {"entries past the n-th ignored", {{1, 0, 9}}, {2}, 2, Vec{2, 0}},
      {"rational entries",
       {{mpq_class(1, 3), mpq_class(1, 2)}, {1, -1}},
       {1, 0},
       2,
       Vec{mpq_class(6, 5), mpq_class(6, 5)}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(solve_linear_system_q(c.rows, c.rhs, c.n), c.want) << c.name;
  }
}

TEST(SolveLinearSystemQ, MalformedSystemStops) {
  EXPECT_THROW((void)solve_linear_system_q({{1}}, {1}, 2), FatalError);
  EXPECT_THROW((void)solve_linear_system_q({{1, 1}}, {}, 2), FatalError);
}

}  // namespace
}  // namespace corvenna::integrate::algebraic
