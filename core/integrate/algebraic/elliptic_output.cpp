#include "core/integrate/algebraic/elliptic_output.hpp"

namespace corvenna::integrate::algebraic {

std::vector<std::int64_t> squarefree_integers_in_range(std::int64_t lo, std::int64_t hi) {
  std::vector<std::int64_t> out;
  if (lo > hi || hi < 2) return out;
  for (std::int64_t n = lo < 2 ? 2 : lo;; ++n) {
    if (n <= 3) {
      out.push_back(n);
    } else {
      // Strip prime factors; a repeated one rejects n. g·g ≤ m keeps g ≤ 3·10⁹, so no overflow.
      std::int64_t m = n;
      bool squarefree = true;
      for (std::int64_t g = 2; g <= m / g;) {
        if ((m / g) % g == 0 && m % g == 0) {
          squarefree = false;
          break;
        }
        if (m % g == 0) m /= g;
        else ++g;
      }
      if (squarefree) out.push_back(n);
    }
    if (n == hi) break;  // stops before n + 1 could overflow at INT64_MAX
  }
  return out;
}

}  // namespace corvenna::integrate::algebraic
