// corvenna/poly/puiseux: what the substitutions x → x + θ and y → x^μ·(c + y) share over Q and
// over a number field: binomial rows (one per term, so each coefficient costs one multiplication
// and one division) and the division of a bivariate map by its lowest power of x.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include <gmpxx.h>

namespace corvenna::poly::puiseux::detail {

// C(n, 0) … C(n, n). The callers cap n by kMaxDenseDegree first.
inline std::vector<mpz_class> binomial_row(std::uint32_t n) {
  std::vector<mpz_class> row(std::size_t{n} + 1);
  row[0] = 1;
  for (std::uint32_t k = 1; k <= n; ++k) row[k] = row[k - 1] * (n - k + 1) / k;
  return row;
}

// Every key (v, k) of the map becomes (v − s, k), s the least x-exponent; key order is kept, so
// the rebuilt map is filled by hints at its end.
template <class Map>
void normalize_x(Map& p) {
  if (p.empty()) return;
  const auto s = p.begin()->first.first;  // keys are ordered by x-exponent first
  if (sgn(s) == 0) return;
  Map shifted;
  for (auto& [key, c] : p) {
    shifted.emplace_hint(shifted.end(), typename Map::key_type{key.first - s, key.second},
                         std::move(c));
  }
  p = std::move(shifted);
}

}  // namespace corvenna::poly::puiseux::detail
