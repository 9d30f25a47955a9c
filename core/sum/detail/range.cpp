#include "core/sum/detail/range.hpp"

#include "core/simplify/rulesets.hpp"
#include "core/transform/shapes.hpp"

namespace corvenna::sum::detail {

std::optional<Range> read_range(kernel::ExprPool& pool, kernel::ExprId lo, kernel::ExprId hi) {
  if (kernel::holds_pos_infinity(lo, pool)) return std::nullopt;
  if (pool.is_pos_infinity(hi)) return Range{RangeKind::ToInfinity, std::nullopt};
  if (kernel::holds_pos_infinity(hi, pool)) return std::nullopt;
  const kernel::ExprId minus_one = pool.integer_i32(-1);
  const kernel::ExprId diff = pool.add({hi, pool.mul({lo, minus_one}), pool.integer_i32(1)});
  kernel::ExprId count = transform::simplified_value(diff, pool);
  // The default rules leave n + 1 + (−1)·(n + 1) as it is; expanded, the symbols cancel.
  if (pool.kind(count) != kernel::NodeKind::Integer)
    if (const kernel::ExprId e = simplify::simplify_expanded(diff, pool).value;
        pool.kind(e) == kernel::NodeKind::Integer)
      count = e;
  const std::optional<mpz_class> n = pool.as_integer(count);
  return Range{n && sgn(*n) <= 0 ? RangeKind::Empty : RangeKind::Finite, count};
}

}  // namespace corvenna::sum::detail
