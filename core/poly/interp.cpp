// corvenna/poly: Ben-Or/Tiwari (Ben-Or and Tiwari, STOC 1988; Kaltofen and Lee, JSC 36, 2003) and
// Zippel's sparse interpolation (Zippel, EUROSAM 1979; JSC 9, 1990).
#include "core/poly/interp.hpp"

#include <algorithm>
#include <cmath>
#include <optional>

#include <absl/container/btree_set.h>
#include <absl/container/flat_hash_map.h>
#include <absl/container/flat_hash_set.h>

#include "core/base/cancel.hpp"
#include "core/base/fatal.hpp"
#include "core/base/stoppable_sort.hpp"
#include "core/poly/multipoly.hpp"

namespace corvenna::poly {

namespace {

using TermMap = absl::btree_map<std::vector<std::uint32_t>, std::uint64_t>;

// What every level of one interpolation shares.
struct Ctx {
  std::uint64_t T;
  std::uint32_t D;
  std::uint64_t p;
  std::uint64_t g;
  std::uint64_t& state;
  std::optional<FpDiscreteLog> dlog;  // built on the first Ben-Or/Tiwari step

  const FpDiscreteLog& logs() {
    if (!dlog) dlog.emplace(g, p, std::min<std::uint64_t>(p - 1, std::uint64_t{1} << 32));
    return *dlog;
  }
};

std::unexpected<InterpError> fail(SparseInterpError e) { return std::unexpected(InterpError(e)); }
std::unexpected<InterpError> oracle_failed() {
  return std::unexpected(InterpError(OracleFailed{}));
}

// The distinct roots of the locator C in F_p (p odd), ascending.
std::optional<std::vector<std::uint64_t>> locator_roots(const NmodPoly& C, std::uint64_t& state) {
  NmodPoly f = C.monic();
  for (;;) {
    cancel::tick();
    const NmodPoly h = f.gcd(f.derivative());
    if (h.degree() < 1) break;
    f = f.divrem(h).first.monic();
  }
  std::vector<std::uint64_t> roots;
  if (f.degree() < 1) return roots;
  const std::uint64_t p = f.modulus();
  NmodPoly r = NmodPoly::from_coeffs(p, std::vector<std::uint64_t>{0, 1}).powmod(p, f);
  r.set_coeff(1, Nmod(p).sub(r.coeff(1), 1));
  NmodPoly h = f.gcd(r);
  if (h.is_zero()) h = f;
  if (!fp_split_roots(h, state, roots)) return std::nullopt;
  cancel::sort(roots.begin(), roots.end());
  roots.erase(std::unique(roots.begin(), roots.end()), roots.end());
  return roots;
}

// Ben-Or/Tiwari with g = ctx.g a primitive root of the prime p > 2T: exactly 2T oracle calls at
// 1, g, ..., g^(2T-1). Exponents are logarithms below min(p - 1, 2^32); a term whose logarithm is
// larger gives ExponentTooWide. Pairs in increasing order of the locator's roots.
std::vector<std::uint64_t> ben_or_tiwari_points(const Ctx& ctx) {
  const Nmod F(ctx.p);
  std::vector<std::uint64_t> points;
  points.reserve(2 * ctx.T);
  std::uint64_t x = 1 % ctx.p;
  for (std::uint64_t i = 0; i < 2 * ctx.T; ++i) {
    points.push_back(x);
    x = F.mul(x, ctx.g);
  }
  return points;
}

// Ben-Or/Tiwari from the values at ben_or_tiwari_points(ctx), reduced modulo p.
InterpResult<TermList> ben_or_tiwari_values(std::span<const std::uint64_t> v, Ctx& ctx);

InterpResult<TermList> ben_or_tiwari_ctx(UnivariateOracle oracle, Ctx& ctx) {
  if (ctx.T == 0) return TermList{};
  const Nmod F(ctx.p);
  std::vector<std::uint64_t> v = ben_or_tiwari_points(ctx);
  for (std::uint64_t& x : v) {
    cancel::check();  // an oracle in C would not see a stop itself
    const OracleValue r = oracle(x);
    if (!r) return oracle_failed();
    x = F.reduce(*r);
  }
  return ben_or_tiwari_values(v, ctx);
}

InterpResult<TermList> ben_or_tiwari_values(std::span<const std::uint64_t> v, Ctx& ctx) {
  const std::uint64_t T = ctx.T, p = ctx.p, g = ctx.g;
  if (T == 0) return TermList{};
  const Nmod F(p);
  // Berlekamp-Massey on the register's taps; its length, not the degree, counts the terms.
  std::vector<std::uint64_t> C{1}, B{1};
  std::uint64_t L = 0, m = 1, b = 1;
  for (std::uint64_t n = 0; n < 2 * T; ++n) {
    cancel::tick();
    std::uint64_t d = v[n];
    for (std::uint64_t k = 1; k <= std::min<std::uint64_t>(L, C.size() - 1); ++k) {
      d = F.add(d, F.mul(C[k], v[n - k]));
    }
    if (d == 0) {
      ++m;
      continue;
    }
    const std::uint64_t c = F.mul(d, F.inv(b));
    const std::vector<std::uint64_t> before = C;
    if (C.size() < B.size() + m) C.resize(B.size() + m, 0);
    for (std::size_t k = 0; k < B.size(); ++k) C[k + m] = F.sub(C[k + m], F.mul(c, B[k]));
    if (2 * L <= n) {
      B = before;
      L = n + 1 - L;
      b = d;
      m = 1;
    } else {
      ++m;
    }
  }
  const std::size_t t = C.size() - 1;
  if (t == 0) return TermList{};
  auto roots = locator_roots(NmodPoly::from_coeffs(p, C), ctx.state);
  if (!roots || roots->size() < t) return fail(SparseInterpError::roots_not_found());
  std::vector<std::uint32_t> exps;
  for (const std::uint64_t r : *roots) {
    if (r == 0) return fail(SparseInterpError::roots_not_found());
    const auto e = ctx.logs().log(F.inv(r));
    // Every non-zero residue has a logarithm below p − 1; only those below 2^32 are looked for.
    if (!e)
      return fail(p - 1 > (std::uint64_t{1} << 32) ? SparseInterpError::exponent_too_wide()
                                                   : SparseInterpError::roots_not_found());
    exps.push_back(static_cast<std::uint32_t>(*e));
  }
  std::vector<std::uint64_t> nodes(t);
  std::uint64_t y = 1 % p;
  for (std::size_t i = 0; i < t; ++i, y = F.mul(y, g)) nodes[i] = y;
  auto coeffs = fp_vandermonde_solve(nodes, exps, v, p);
  if (!coeffs) return fail(SparseInterpError::singular_vandermonde());
  TermList out;
  for (std::size_t j = 0; j < t; ++j) {
    if ((*coeffs)[j] != 0) out.emplace_back((*coeffs)[j], exps[j]);
  }
  return out;
}

InterpResult<TermList> univariate_step(UnivariateOracle u, Ctx& ctx) {
  if (static_cast<std::uint64_t>(ctx.D) > (ctx.T & 0xffffffffULL)) return ben_or_tiwari_ctx(u, ctx);
  std::vector<std::uint64_t> values;
  for (std::uint64_t x = 1; x <= static_cast<std::uint64_t>(ctx.D) + 1; ++x) {
    const OracleValue r = u(x % ctx.p);
    if (!r) return oracle_failed();
    values.push_back(*r % ctx.p);
  }
  return fp_dense_interpolate(values, ctx.p);
}

std::vector<std::uint64_t> anchor(Ctx& ctx, std::size_t k) {
  std::vector<std::uint64_t> a(k);
  for (std::uint64_t& x : a) x = draw_nonzero(ctx.state, ctx.p);
  return a;
}

std::vector<std::uint64_t> node_set(Ctx& ctx, std::size_t k) {
  std::vector<std::uint64_t> out;
  absl::flat_hash_set<std::uint64_t> seen;
  while (out.size() < k) {
    cancel::tick();
    const std::uint64_t v = draw_mod(ctx.state, ctx.p);
    if (v != 0 && seen.insert(v).second) out.push_back(v);
  }
  return out;
}

std::vector<std::uint64_t> prepend(std::uint64_t x, std::span<const std::uint64_t> rest) {
  std::vector<std::uint64_t> pt;
  pt.reserve(rest.size() + 1);
  pt.push_back(x);
  pt.insert(pt.end(), rest.begin(), rest.end());
  return pt;
}

std::vector<std::uint32_t> prepend_key(std::uint32_t e, const std::vector<std::uint32_t>& key) {
  std::vector<std::uint32_t> k;
  k.reserve(key.size() + 1);
  k.push_back(e);
  k.insert(k.end(), key.begin(), key.end());
  return k;
}

// The value of V at [x] ++ rest, each distinct x evaluated once for all components.
class ComponentCache {
 public:
  ComponentCache(VectorOracle V, std::span<const std::uint64_t> rest) : V_(V), rest_(rest) {}
  OracleValue at(std::uint64_t x, std::size_t k) {
    auto it = cache_.find(x);
    if (it == cache_.end()) {
      auto w = V_(prepend(x, rest_));
      if (!w) return std::unexpected(OracleFailed{});
      it = cache_.emplace(x, std::move(*w)).first;
    }
    return k < it->second.size() ? it->second[k] : 0;
  }

 private:
  VectorOracle V_;
  std::span<const std::uint64_t> rest_;
  absl::flat_hash_map<std::uint64_t, std::vector<std::uint64_t>> cache_;
};

InterpResult<TermMap> zippel_interpolate(PointOracle oracle, std::size_t n, Ctx& ctx);

InterpResult<std::vector<TermMap>> zippel_interpolate_var(VectorOracle V, std::size_t c,
                                                          std::size_t Y, Ctx& ctx) {
  std::vector<TermMap> out(Y);
  if (Y == 0) return out;
  const std::uint64_t p = ctx.p;
  if (c == 1) {
    ComponentCache cache(V, {});
    for (std::size_t k = 0; k < Y; ++k) {
      auto s = univariate_step([&](std::uint64_t x) { return cache.at(x, k); }, ctx);
      if (!s) return std::unexpected(s.error());
      for (const auto& [coef, e] : *s) out[k][{e}] = coef;
    }
    return out;
  }
  const std::vector<std::uint64_t> anc = anchor(ctx, c - 1);
  std::vector<TermList> skeletons;
  {
    ComponentCache cache(V, anc);
    for (std::size_t k = 0; k < Y; ++k) {
      auto s = univariate_step([&](std::uint64_t x) { return cache.at(x, k); }, ctx);
      if (!s) return std::unexpected(s.error());
      skeletons.push_back(std::move(*s));
    }
  }
  absl::btree_set<std::uint32_t> all;
  for (const TermList& s : skeletons) {
    for (const auto& [coef, e] : s) all.insert(e);
  }
  const std::vector<std::uint32_t> E(all.begin(), all.end());
  const std::size_t m = E.size();
  if (m == 0) return out;
  const std::uint64_t t512 = ctx.T > (~std::uint64_t{0} / 512) ? ~std::uint64_t{0} : 512 * ctx.T;
  const std::uint64_t limit = std::min<std::uint64_t>(std::max<std::uint64_t>(t512, 8192), 131072);
  const unsigned __int128 width = static_cast<unsigned __int128>(m) * Y;
  if (width <= limit) {
    const std::vector<std::uint64_t> x = node_set(ctx, m);
    auto shared = [&](std::span<const std::uint64_t> r)
        -> std::expected<std::vector<std::uint64_t>, OracleFailed> {
      std::vector<std::vector<std::uint64_t>> w(m);
      for (std::size_t i = 0; i < m; ++i) {
        auto vi = V(prepend(x[i], r));
        if (!vi) return std::unexpected(OracleFailed{});
        w[i] = std::move(*vi);
      }
      std::vector<std::uint64_t> comps(m * Y, 0);
      std::vector<std::uint64_t> col(m);
      for (std::size_t k = 0; k < Y; ++k) {
        for (std::size_t i = 0; i < m; ++i) col[i] = k < w[i].size() ? w[i][k] % p : 0;
        if (auto s = fp_vandermonde_solve(x, E, col, p))
          std::copy(s->begin(), s->end(), comps.begin() + k * m);
      }
      return comps;
    };
    auto R = zippel_interpolate_var(shared, c - 1, m * Y, ctx);
    if (!R) return std::unexpected(R.error());
    for (std::size_t k = 0; k < Y; ++k) {
      for (std::size_t j = 0; j < m; ++j) {
        for (const auto& [key, coef] : (*R)[k * m + j]) {
          if (coef != 0) out[k][prepend_key(E[j], key)] = coef;
        }
      }
    }
    return out;
  }
  for (std::size_t k = 0; k < Y; ++k) {
    if (skeletons[k].empty()) continue;
    std::vector<std::uint32_t> F;
    for (const auto& [coef, e] : skeletons[k]) F.push_back(e);
    const std::vector<std::uint64_t> x = node_set(ctx, F.size());
    for (std::size_t j = 0; j < F.size(); ++j) {
      auto monomial = [&](std::span<const std::uint64_t> r) -> OracleValue {
        std::vector<std::uint64_t> w(F.size());
        for (std::size_t i = 0; i < F.size(); ++i) {
          auto vi = V(prepend(x[i], r));
          if (!vi) return std::unexpected(OracleFailed{});
          w[i] = k < vi->size() ? (*vi)[k] % p : 0;
        }
        auto s = fp_vandermonde_solve(x, F, w, p);
        return s ? (*s)[j] : 0;
      };
      auto R = zippel_interpolate(monomial, c - 1, ctx);
      if (!R) return std::unexpected(R.error());
      for (const auto& [key, coef] : *R) {
        if (coef != 0) out[k][prepend_key(F[j], key)] = coef;
      }
    }
  }
  return out;
}

InterpResult<TermMap> zippel_interpolate(PointOracle oracle, std::size_t n, Ctx& ctx) {
  TermMap out;
  const std::uint64_t p = ctx.p;
  if (n == 0) {
    const OracleValue v = oracle({});
    if (!v) return oracle_failed();
    if (*v % p != 0) out[{}] = *v % p;
    return out;
  }
  if (n == 1) {
    auto s = univariate_step(
        [&](std::uint64_t x) { return oracle(std::span<const std::uint64_t>(&x, 1)); }, ctx);
    if (!s) return std::unexpected(s.error());
    for (const auto& [coef, e] : *s) out[{e}] = coef;
    return out;
  }
  const std::vector<std::uint64_t> anc = anchor(ctx, n - 1);
  auto skel = univariate_step([&](std::uint64_t x) { return oracle(prepend(x, anc)); }, ctx);
  if (!skel) return std::unexpected(skel.error());
  const std::size_t v = skel->size();
  if (v == 0) return out;
  std::vector<std::uint32_t> e(v);
  for (std::size_t l = 0; l < v; ++l) e[l] = (*skel)[l].second;
  const std::vector<std::uint64_t> x = node_set(ctx, v);
  auto coefficients = [&](std::span<const std::uint64_t> r)
      -> std::expected<std::vector<std::uint64_t>, OracleFailed> {
    std::vector<std::uint64_t> w(v);
    for (std::size_t i = 0; i < v; ++i) {
      const OracleValue wi = oracle(prepend(x[i], r));
      if (!wi) return std::unexpected(OracleFailed{});
      w[i] = *wi % p;
    }
    auto s = fp_vandermonde_solve(x, e, w, p);
    return s ? std::move(*s) : std::vector<std::uint64_t>(v, 0);
  };
  auto R = zippel_interpolate_var(coefficients, n - 1, v, ctx);
  if (!R) return std::unexpected(R.error());
  for (std::size_t l = 0; l < v; ++l) {
    for (const auto& [key, c] : (*R)[l]) {
      if (c != 0) out[prepend_key(e[l], key)] = c;
    }
  }
  return out;
}

// The value of the term map (keys of n entries) at the point, mod p.
std::uint64_t eval_terms(const TermMap& terms, std::span<const std::uint64_t> pt, const Nmod& F) {
  std::uint64_t v = 0;
  for (const auto& [key, c] : terms) {
    std::uint64_t t = c;
    for (std::size_t i = 0; i < key.size() && t != 0; ++i)
      if (key[i] != 0) t = F.mul(t, F.pow(pt[i], key[i]));
    v = F.add(v, t);
  }
  return v;
}

// How many uniform random points make a wrong reconstruction over F_p in n variables, of degree at
// most d in each, pass unseen with probability at most 2^-40 (at least 2, at most 64 points).
int reconstruction_checks(std::uint64_t d, std::size_t n, std::uint64_t p) {
  constexpr int kMost = 64;
  if (n == 0) return 2;
  if (d >= p) return kMost;
  // A non-zero polynomial of degree at most d in each of n variables vanishes at a uniform point
  // with probability at most 1 - (1 - d/p)^n.
  const double miss = -std::expm1(static_cast<double>(n) *
                                  std::log1p(-static_cast<double>(d) / static_cast<double>(p)));
  if (!(miss > 0)) return 2;
  if (miss >= 1) return kMost;
  const double k = std::ceil(40.0 / -std::log2(miss));
  return k >= kMost ? kMost : std::max(2, static_cast<int>(k));
}

// Whether the reconstruction agrees with the oracle at fresh uniform points; an oracle failure is
// passed on.
std::expected<bool, OracleFailed> agrees(PointOracle oracle, const TermMap& terms, std::size_t n,
                                         Ctx& ctx) {
  std::uint64_t d = ctx.D;
  for (const auto& [key, c] : terms)
    for (const std::uint32_t e : key) d = std::max<std::uint64_t>(d, e);
  const int checks = reconstruction_checks(d, n, ctx.p);
  const Nmod F(ctx.p);
  std::vector<std::uint64_t> pt(n);
  for (int k = 0; k < checks; ++k) {
    for (std::uint64_t& x : pt) x = draw_mod(ctx.state, ctx.p);
    const OracleValue v = oracle(pt);
    if (!v) return std::unexpected(OracleFailed{});
    if (F.reduce(*v) != eval_terms(terms, pt, F)) return false;
  }
  return true;
}

std::optional<SparseInterpError> check_prime(std::uint64_t T, std::uint64_t p) {
  if (!is_prime_u64(p)) return SparseInterpError::invalid_prime(p);
  if (static_cast<unsigned __int128>(p) <= static_cast<unsigned __int128>(T) * 2) {
    return SparseInterpError::prime_too_small(p, T);
  }
  return std::nullopt;
}

}  // namespace

TermList fp_dense_interpolate(std::span<const std::uint64_t> values, std::uint64_t p) {
  const std::size_t k = values.size();
  TermList out;
  if (k > p) return out;  // the nodes 1 ... k are distinct residues only up to p
  std::vector<std::uint64_t> nodes(k), ys(k);
  const Nmod F(p);
  for (std::size_t i = 0; i < k; ++i) {
    nodes[i] = F.reduce(i + 1);
    ys[i] = F.reduce(values[i]);
  }
  const NmodPoly s = NmodPoly::interpolate(p, nodes, ys);
  for (std::size_t j = 0; j < k; ++j) {
    if (const std::uint64_t c = s.coeff(j); c != 0)
      out.emplace_back(c, static_cast<std::uint32_t>(j));
  }
  return out;
}

InterpResult<TermList> sparse_interp_univariate(UnivariateOracle oracle, std::uint64_t T,
                                                std::uint64_t p) {
  if (auto e = check_prime(T, p)) return fail(*e);
  std::uint64_t state = p * 0x5851f42d4c957f2dULL;
  Ctx ctx{T, 0, p, primitive_root(p), state, std::nullopt};
  return ben_or_tiwari_ctx(oracle, ctx);
}

InterpResult<std::vector<std::uint64_t>> sparse_interp_univariate_points(std::uint64_t T,
                                                                        std::uint64_t p) {
  if (auto e = check_prime(T, p)) return fail(*e);
  std::uint64_t state = 0;
  const Ctx ctx{T, 0, p, primitive_root(p), state, std::nullopt};
  return ben_or_tiwari_points(ctx);
}

InterpResult<TermList> sparse_interp_univariate_values(std::span<const std::uint64_t> values,
                                                       std::uint64_t T, std::uint64_t p) {
  if (auto e = check_prime(T, p)) return fail(*e);
  if (values.size() != 2 * T) corvenna::fatal("sparse_interp_univariate_values: not 2T values");
  std::uint64_t state = p * 0x5851f42d4c957f2dULL;
  Ctx ctx{T, 0, p, primitive_root(p), state, std::nullopt};
  const Nmod F(p);
  std::vector<std::uint64_t> v(values.begin(), values.end());
  for (std::uint64_t& x : v) x = F.reduce(x);
  return ben_or_tiwari_values(v, ctx);
}

InterpResult<MultiPolyFp> sparse_interp(PointOracle oracle, VarList vars, std::uint64_t T,
                                        std::uint32_t D, std::uint64_t p, std::uint64_t seed) {
  if (auto e = check_prime(T, p)) return fail(*e);
  // A repeated variable is one coordinate: interpolating it again per copy would multiply the
  // work by the list's length. The oracle still sees a point for the list as given, every copy
  // holding its first occurrence's value, and the result's exponents sit at first occurrences.
  if (const DistinctVariables d = distinct_variables(vars); d.has_repeats(vars.size())) {
    absl::flat_hash_map<ExprId, std::size_t> slot_of;
    for (std::size_t j = 0; j < d.vars.size(); ++j) slot_of.emplace(d.vars[j], j);
    std::vector<std::size_t> slot(vars.size());
    for (std::size_t i = 0; i < vars.size(); ++i) {
      cancel::tick();
      slot[i] = slot_of.find(vars[i])->second;
    }
    std::vector<std::uint64_t> full(vars.size());
    auto spread = [&](std::span<const std::uint64_t> point) {
      for (std::size_t i = 0; i < full.size(); ++i) full[i] = point[slot[i]];
      return oracle(full);
    };
    auto r = sparse_interp(spread, d.vars, T, D, p, seed);
    if (!r) return r;
    MultiPolyFp out{std::move(vars), p, {}};
    for (auto& [key, c] : r->terms) {
      std::vector<std::uint32_t> k(key.empty() ? 0 : d.positions[key.size() - 1] + 1, 0);
      for (std::size_t j = 0; j < key.size(); ++j) k[d.positions[j]] = key[j];
      out.terms.emplace_hint(out.terms.end(), std::move(k), c);
    }
    return out;
  }
  std::uint64_t state = seed == 0 ? 0xdeadbeefcafebabeULL : seed;
  Ctx ctx{T, D, p, primitive_root(p), state, std::nullopt};
  const std::size_t n = vars.size();
  std::optional<TermMap> found;
  for (int attempt = 0; attempt < kInterpAttempts && !found; ++attempt) {
    auto terms = zippel_interpolate(oracle, n, ctx);
    if (!terms) return std::unexpected(terms.error());
    if (n < 2) {
      found = std::move(*terms);
      break;
    }
    auto ok = agrees(oracle, *terms, n, ctx);
    if (!ok) return oracle_failed();
    if (*ok) found = std::move(*terms);
  }
  if (!found) return fail(SparseInterpError::roots_not_found());
  MultiPolyFp out{std::move(vars), p, {}};
  for (auto& [key, c] : *found) {
    if (c == 0) continue;
    std::vector<std::uint32_t> k = key;
    while (!k.empty() && k.back() == 0) k.pop_back();
    out.terms[std::move(k)] = c;
  }
  return out;
}

}  // namespace corvenna::poly
