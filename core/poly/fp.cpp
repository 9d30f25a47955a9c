// corvenna/poly: F_p arithmetic shared by the modular tools and the sparse interpolation.
#include "core/poly/fp.hpp"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "core/base/cancel.hpp"
#include "core/base/fatal.hpp"
#include "core/flint/detail/compat.hpp"
#include "core/flint/stoppable.hpp"

namespace corvenna::poly {

std::uint64_t fp_pow(std::uint64_t a, std::uint64_t e, std::uint64_t p) noexcept {
  return Nmod(p).pow(a, e);
}

std::uint64_t fp_inverse(std::uint64_t a, std::uint64_t p) noexcept { return Nmod(p).inv(a); }

bool is_prime_u64(std::uint64_t n) noexcept { return n_is_prime(n) != 0; }

std::uint64_t draw_nonzero(std::uint64_t& state, std::uint64_t p) noexcept {
  for (;;) {
    const std::uint64_t v = draw_mod(state, p);
    if (v != 0) return v;
  }
}

// ---- linear systems ---------------------------------------------------------------------------

std::optional<std::vector<std::uint64_t>> fp_vandermonde_solve(
    std::span<const std::uint64_t> nodes, std::span<const std::uint32_t> exponents,
    std::span<const std::uint64_t> values, std::uint64_t p) {
  const std::size_t t = nodes.size();
  auto body = [p, n = std::vector<std::uint64_t>(nodes.begin(), nodes.end()),
               e = std::vector<std::uint32_t>(exponents.begin(), exponents.begin() + t),
               v = std::vector<std::uint64_t>(values.begin(), values.begin() + t)] {
    const std::size_t t = n.size();
    const Nmod F(p);
    flint::NmodMat rows(t, t, p);
    for (std::size_t i = 0; i < t; ++i) {
      for (std::size_t j = 0; j < t; ++j) rows.at(i, j) = F.pow(n[i], e[j]);
    }
    return rows.solve(v);
  };
  // t^2 powers and a cubic elimination: past a hundred or so terms, seconds where no check point
  // can be, so the solve runs where a stop can leave it.
  constexpr std::size_t kStoppableTerms = 128;
  return flint::run_stoppable(std::move(body), t >= kStoppableTerms);
}

// ---- roots --------------------------------------------------------------------------------------

bool fp_split_roots(const NmodPoly& f0, std::uint64_t& state,
                    std::vector<std::uint64_t>& out) {
  const std::uint64_t p = f0.modulus();
  const Nmod F(p);
  const NmodPoly f = f0.monic();
  if (f.degree() <= 0) return true;
  const auto n = static_cast<std::size_t>(f.degree());
  if (n == 1) {
    out.push_back(F.neg(f.coeff(0)));
    return true;
  }
  for (int attempt = 0; attempt < 256; ++attempt) {
    cancel::check();  // one power modulo f per attempt
    std::vector<std::uint64_t> a(n);
    for (std::uint64_t& c : a) c = draw_mod(state, p);
    if (std::all_of(a.begin(), a.end(), [](std::uint64_t c) { return c == 0; })) {
      const std::uint64_t v = draw_nonzero(state, p);
      a[draw_mod(state, n)] = v;
    }
    const NmodPoly b = NmodPoly::from_coeffs(p, a).powmod((p - 1) / 2, f);
    for (const bool minus : {true, false}) {
      NmodPoly shifted = b;
      shifted.set_coeff(0, minus ? F.sub(b.coeff(0), 1) : F.add(b.coeff(0), 1));
      const NmodPoly h = f.gcd(shifted);
      const std::int64_t dh = std::max<std::int64_t>(h.degree(), 0);
      if (dh > 0 && static_cast<std::size_t>(dh) < n) {
        return fp_split_roots(h, state, out) && fp_split_roots(f.divrem(h).first, state, out);
      }
    }
  }
  if (static_cast<unsigned __int128>(n) * p > 2500000) return false;
  for (std::uint64_t z = 0; z < p; ++z) {
    cancel::tick();
    if (f.eval(z) == 0) out.push_back(z);
  }
  return true;
}

namespace {

// The distinct prime factors of n, ascending (FLINT's factorisation).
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

}  // namespace

std::uint64_t primitive_root(std::uint64_t p) {
  if (p == 2) return 1;
  if (p == 3) return 2;
  const std::vector<std::uint64_t> qs = prime_factors_u64(p - 1);
  const Nmod F(p);
  for (std::uint64_t g = 2; g < p; ++g) {
    if (std::all_of(qs.begin(), qs.end(),
                    [&](std::uint64_t q) { return F.pow(g, (p - 1) / q) != 1; }))
      return g;
  }
  corvenna::fatal(fmt::format("primitive_root: no root found for prime {}", p));
}

FpDiscreteLog::FpDiscreteLog(std::uint64_t g, std::uint64_t p, std::uint64_t bound) : mod_(p) {
  const auto root = static_cast<std::uint64_t>(std::ceil(std::sqrt(static_cast<double>(bound))));
  m_ = std::max<std::uint64_t>(root, 1);
  while (static_cast<unsigned __int128>(m_) * m_ < bound) ++m_;
  giant_steps_ = (bound + m_ - 1) / m_;
  baby_.reserve(m_);
  const std::uint64_t gr = mod_.reduce(g);
  std::uint64_t x = 1 % p;
  for (std::uint64_t j = 0; j < m_; ++j) {
    baby_.try_emplace(x, j);  // keep the smallest j of a repeated value
    x = mod_.mul(x, gr);
  }
  inv_gm_ = mod_.inv(x);  // x = g^m
}

std::optional<std::uint64_t> FpDiscreteLog::log(std::uint64_t y) const {
  y = mod_.reduce(y);
  if (y == 0) return std::nullopt;
  std::uint64_t w = y;
  for (std::uint64_t s = 0; s < giant_steps_; ++s) {
    if (auto it = baby_.find(w); it != baby_.end()) return s * m_ + it->second;
    w = mod_.mul(w, inv_gm_);
  }
  return std::nullopt;
}

std::optional<std::uint64_t> fp_discrete_log(std::uint64_t g, std::uint64_t y, std::uint64_t p) {
  const std::uint64_t bound = std::min<std::uint64_t>(p - 1, std::uint64_t{1} << 32);
  return FpDiscreteLog(g, p, bound).log(y);
}

}  // namespace corvenna::poly
