// corvenna/poly: F_p arithmetic shared by the modular tools and the sparse interpolation.
#include "core/poly/fp.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

#include <fmt/format.h>

#include "core/base/fatal.hpp"
#include "core/flint/detail/compat.hpp"

namespace corvenna::poly {

std::uint64_t fp_pow(std::uint64_t a, std::uint64_t e, std::uint64_t p) noexcept {
  std::uint64_t r = 1 % p;
  a %= p;
  while (e != 0) {
    if ((e & 1) != 0) r = fp_mul(r, a, p);
    a = fp_mul(a, a, p);
    e >>= 1;
  }
  return r;
}

std::uint64_t fp_inverse(std::uint64_t a, std::uint64_t p) noexcept {
  __int128 r0 = p, r1 = a % p, t0 = 0, t1 = 1;
  while (r1 != 0) {
    const __int128 q = r0 / r1;
    std::tie(r0, r1) = std::pair{r1, r0 - q * r1};
    std::tie(t0, t1) = std::pair{t1, t0 - q * t1};
  }
  const __int128 m = p;
  return static_cast<std::uint64_t>(((t0 % m) + m) % m);
}

bool is_prime_u64(std::uint64_t n) noexcept {
  if (n <= 7) return n == 2 || n == 3 || n == 5 || n == 7;
  if (n % 5 == 0 || n % 2 == 0 || n % 3 == 0) return false;
  std::uint64_t d = n - 1;
  unsigned s = 0;
  while ((d & 1) == 0) {
    d >>= 1;
    ++s;
  }
  static constexpr std::uint64_t kSmall[] = {2, 3, 5, 7};
  static constexpr std::uint64_t kLarge[] = {2, 3, 5, 7, 11, 13, 17, 19, 23, 29, 31, 37};
  const std::span<const std::uint64_t> bases = n < 3215031751ULL
                                                   ? std::span<const std::uint64_t>(kSmall)
                                                   : std::span<const std::uint64_t>(kLarge);
  for (const std::uint64_t a : bases) {
    if (a >= n) continue;
    std::uint64_t x = fp_pow(a, d, n);
    if (x == 1 || x == n - 1) continue;
    bool passed = false;
    for (unsigned r = 1; r < s && !passed; ++r) {
      x = fp_mul(x, x, n);
      passed = x == n - 1;
    }
    if (!passed) return false;
  }
  return true;
}

std::uint64_t draw_nonzero(std::uint64_t& state, std::uint64_t p) noexcept {
  for (;;) {
    const std::uint64_t v = draw_mod(state, p);
    if (v != 0) return v;
  }
}

// ---- dense polynomials --------------------------------------------------------------------------

bool fp_poly_is_zero(const FpPoly& a) noexcept { return a.empty() || (a.size() == 1 && a[0] == 0); }

void fp_poly_trim(FpPoly& a) {
  while (a.size() > 1 && a.back() == 0) a.pop_back();
  if (a.empty()) a.push_back(0);
}

std::optional<std::pair<FpPoly, FpPoly>> fp_poly_divrem(const FpPoly& a, const FpPoly& b,
                                                        std::uint64_t p) {
  FpPoly bt = b;
  fp_poly_trim(bt);
  if (fp_poly_is_zero(bt)) return std::nullopt;
  FpPoly r = a;
  fp_poly_trim(r);
  if (r.size() < bt.size()) return std::pair{FpPoly{0}, std::move(r)};
  const std::size_t db = bt.size() - 1;
  const std::uint64_t inv = fp_inverse(bt.back(), p);
  FpPoly q(r.size() - db, 0);
  for (std::size_t top = r.size(); top-- > db;) {
    const std::uint64_t c = fp_mul(r[top], inv, p);
    const std::size_t shift = top - db;
    q[shift] = c;
    if (c != 0) {
      for (std::size_t k = 0; k <= db; ++k)
        r[shift + k] = fp_sub(r[shift + k], fp_mul(c, bt[k], p), p);
    }
  }
  r.resize(db == 0 ? 1 : db);
  fp_poly_trim(q);
  fp_poly_trim(r);
  return std::pair{std::move(q), std::move(r)};
}

FpPoly fp_poly_mulmod(const FpPoly& a, const FpPoly& b, const FpPoly& m, std::uint64_t p) {
  if (fp_poly_is_zero(a) || fp_poly_is_zero(b)) return FpPoly{0};
  FpPoly prod(a.size() + b.size() - 1, 0);
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (a[i] == 0) continue;
    for (std::size_t j = 0; j < b.size(); ++j)
      prod[i + j] = fp_add(prod[i + j], fp_mul(a[i], b[j], p), p);
  }
  auto qr = fp_poly_divrem(prod, m, p);
  return qr ? std::move(qr->second) : FpPoly{0};
}

FpPoly fp_poly_powmod(FpPoly a, std::uint64_t e, const FpPoly& m, std::uint64_t p) {
  if (auto qr = fp_poly_divrem(a, m, p)) a = std::move(qr->second);
  FpPoly r{1};
  while (e != 0) {
    if ((e & 1) != 0) r = fp_poly_mulmod(r, a, m, p);
    e >>= 1;
    if (e != 0) a = fp_poly_mulmod(a, a, m, p);
  }
  return r;
}

FpPoly fp_poly_monic(FpPoly a, std::uint64_t p) {
  fp_poly_trim(a);
  if (fp_poly_is_zero(a)) return a;
  const std::uint64_t inv = fp_inverse(a.back(), p);
  for (std::uint64_t& c : a) c = fp_mul(c, inv, p);
  return a;
}

FpPoly fp_poly_gcd(FpPoly a, FpPoly b, std::uint64_t p) {
  fp_poly_trim(a);
  fp_poly_trim(b);
  while (!fp_poly_is_zero(b)) {
    FpPoly r = std::move(fp_poly_divrem(a, b, p)->second);
    a = std::move(b);
    b = std::move(r);
  }
  return fp_poly_is_zero(a) ? FpPoly{0} : fp_poly_monic(std::move(a), p);
}

std::uint64_t fp_poly_eval(const FpPoly& f, std::uint64_t z, std::uint64_t p) noexcept {
  std::uint64_t v = 0;
  for (std::size_t k = f.size(); k-- > 0;) v = fp_add(fp_mul(v, z, p), f[k], p);
  return v;
}

// ---- linear systems ---------------------------------------------------------------------------

std::optional<std::vector<std::uint64_t>> fp_solve_linear(
    std::vector<std::vector<std::uint64_t>> rows, std::vector<std::uint64_t> rhs, std::uint64_t p) {
  const std::size_t n = rows.size();
  for (std::size_t c = 0; c < n; ++c) {
    std::size_t piv = c;
    while (piv < n && rows[piv][c] == 0) ++piv;
    if (piv == n) return std::nullopt;
    std::swap(rows[piv], rows[c]);
    std::swap(rhs[piv], rhs[c]);
    const std::uint64_t inv = fp_inverse(rows[c][c], p);
    for (std::size_t k = c; k < n; ++k) rows[c][k] = fp_mul(rows[c][k], inv, p);
    rhs[c] = fp_mul(rhs[c], inv, p);
    for (std::size_t j = 0; j < n; ++j) {
      const std::uint64_t e = rows[j][c];
      if (j == c || e == 0) continue;
      for (std::size_t k = c; k < n; ++k)
        rows[j][k] = fp_sub(rows[j][k], fp_mul(e, rows[c][k], p), p);
      rhs[j] = fp_sub(rhs[j], fp_mul(e, rhs[c], p), p);
    }
  }
  return rhs;
}

std::optional<std::vector<std::uint64_t>> fp_vandermonde_solve(
    std::span<const std::uint64_t> nodes, std::span<const std::uint32_t> exponents,
    std::span<const std::uint64_t> values, std::uint64_t p) {
  const std::size_t t = nodes.size();
  std::vector<std::vector<std::uint64_t>> rows(t, std::vector<std::uint64_t>(t));
  for (std::size_t i = 0; i < t; ++i) {
    for (std::size_t j = 0; j < t; ++j) rows[i][j] = fp_pow(nodes[i] % p, exponents[j], p);
  }
  return fp_solve_linear(std::move(rows),
                         std::vector<std::uint64_t>(values.begin(), values.begin() + t), p);
}

// ---- roots --------------------------------------------------------------------------------------

bool fp_split_roots(FpPoly f, std::uint64_t p, std::uint64_t& state,
                    std::vector<std::uint64_t>& out) {
  f = fp_poly_monic(std::move(f), p);
  const std::size_t n = f.size() - 1;
  if (n == 0 || fp_poly_is_zero(f)) return true;
  if (n == 1) {
    out.push_back(f[0] == 0 ? 0 : p - f[0]);
    return true;
  }
  for (int attempt = 0; attempt < 256; ++attempt) {
    FpPoly a(n);
    for (std::uint64_t& c : a) c = draw_mod(state, p);
    if (std::all_of(a.begin(), a.end(), [](std::uint64_t c) { return c == 0; })) {
      const std::uint64_t v = draw_nonzero(state, p);
      a[draw_mod(state, n)] = v;
    }
    fp_poly_trim(a);
    const FpPoly b = fp_poly_powmod(a, (p - 1) / 2, f, p);
    for (const bool minus : {true, false}) {
      FpPoly shifted = b;
      shifted[0] = minus ? fp_sub(shifted[0], 1, p) : fp_add(shifted[0], 1, p);
      fp_poly_trim(shifted);
      FpPoly h = fp_poly_gcd(f, std::move(shifted), p);
      const std::size_t dh = fp_poly_is_zero(h) ? 0 : h.size() - 1;
      if (dh > 0 && dh < n) {
        FpPoly rest = fp_poly_monic(std::move(fp_poly_divrem(f, h, p)->first), p);
        return fp_split_roots(std::move(h), p, state, out) &&
               fp_split_roots(std::move(rest), p, state, out);
      }
    }
  }
  if (static_cast<unsigned __int128>(n) * p > 2500000) return false;
  for (std::uint64_t z = 0; z < p; ++z) {
    if (fp_poly_eval(f, z, p) == 0) out.push_back(z);
  }
  return true;
}

std::vector<std::uint64_t> prime_factors_u64(std::uint64_t n) {
  std::vector<std::uint64_t> out;
  if (n < 2) return out;
  n_factor_t fac;
  n_factor_init(&fac);
  n_factor(&fac, n, 1);
  for (int i = 0; i < fac.num; ++i) out.push_back(fac.p[i]);
  std::sort(out.begin(), out.end());
  return out;
}

std::uint64_t primitive_root(std::uint64_t p) {
  if (p == 2) return 1;
  if (p == 3) return 2;
  const std::vector<std::uint64_t> qs = prime_factors_u64(p - 1);
  for (std::uint64_t g = 2; g < p; ++g) {
    if (std::all_of(qs.begin(), qs.end(),
                    [&](std::uint64_t q) { return fp_pow(g, (p - 1) / q, p) != 1; }))
      return g;
  }
  corvenna::fatal(fmt::format("primitive_root: no root found for prime {}", p));
}

FpDiscreteLog::FpDiscreteLog(std::uint64_t g, std::uint64_t p, std::uint64_t bound) : g_(g), p_(p) {
  const auto root = static_cast<std::uint64_t>(std::ceil(std::sqrt(static_cast<double>(bound))));
  m_ = std::max<std::uint64_t>(root, 1);
  while (static_cast<unsigned __int128>(m_) * m_ < bound) ++m_;
  giant_steps_ = (bound + m_ - 1) / m_;
  baby_.reserve(m_);
  std::uint64_t x = 1 % p;
  for (std::uint64_t j = 0; j < m_; ++j) {
    baby_.try_emplace(x, j);  // keep the smallest j of a repeated value
    x = fp_mul(x, g, p);
  }
  inv_gm_ = fp_inverse(x, p);  // x = g^m
}

std::optional<std::uint64_t> FpDiscreteLog::log(std::uint64_t y) const {
  y %= p_;
  if (y == 0) return std::nullopt;
  std::uint64_t w = y;
  for (std::uint64_t s = 0; s < giant_steps_; ++s) {
    if (auto it = baby_.find(w); it != baby_.end()) return s * m_ + it->second;
    w = fp_mul(w, inv_gm_, p_);
  }
  return std::nullopt;
}

std::optional<std::uint64_t> fp_discrete_log(std::uint64_t g, std::uint64_t y, std::uint64_t p) {
  const std::uint64_t bound = std::min<std::uint64_t>(p - 1, std::uint64_t{1} << 32);
  return FpDiscreteLog(g, p, bound).log(y);
}

}  // namespace corvenna::poly
