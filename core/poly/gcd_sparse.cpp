// corvenna/poly: the sparse modular gcd (Zippel, EUROSAM 1979; de Kleine, Monagan and Wittkopf,
// ISSAC 2005, for the leading-coefficient scaling).
#include "core/poly/gcd_sparse.hpp"

#include <algorithm>
#include <optional>

#include "core/base/cancel.hpp"
#include "core/base/limits.hpp"
#include "core/poly/interp.hpp"

namespace corvenna::poly {

namespace {

// Extra images tried after the bound is passed, before FLINT's gcd settles the answer.
constexpr int kMaxExtraImages = 16;

std::uint32_t first_exponent(const std::vector<std::uint32_t>& key) {
  return key.empty() ? 0 : key[0];
}

std::uint32_t degree_x0(const MultiPoly& f) {
  std::uint32_t d = 0;
  for (const auto& [k, c] : f.terms) d = std::max(d, first_exponent(k));
  return d;
}

// The coefficient of x0^k, over the same list with x0's exponent removed (set to 0).
MultiPoly coefficient_x0(const MultiPoly& f, std::uint32_t k) {
  MultiPoly out(f.vars, {});
  for (const auto& [key, c] : f.terms) {
    if (first_exponent(key) != k) continue;
    std::vector<std::uint32_t> rest = key;
    if (!rest.empty()) rest[0] = 0;
    while (!rest.empty() && rest.back() == 0) rest.pop_back();
    out.terms.emplace(std::move(rest), c);
  }
  return out;
}

// The gcd of the x0-coefficients (free of x0), positive leading coefficient; nothing when FLINT
// gives up.
std::optional<MultiPoly> content_x0(const MultiPoly& f) {
  std::optional<MultiPoly> g;
  absl::btree_set<std::uint32_t> exps;
  for (const auto& [k, c] : f.terms) exps.insert(first_exponent(k));
  for (const std::uint32_t e : exps) {
    MultiPoly c = coefficient_x0(f, e);
    if (!g) {
      g = std::move(c);
      if (!g->terms.empty() && g->terms.rbegin()->second < 0) g = MultiPoly::neg(std::move(*g));
    } else {
      g = MultiPoly::gcd(*g, c);
      if (!g) return std::nullopt;
    }
    // Only 1 ends the search early: an integer content above 1 may still shrink.
    if (g->terms.size() == 1 && g->terms.begin()->first.empty() && g->terms.begin()->second == 1)
      break;
  }
  return g;
}

MultiPoly normalise(MultiPoly h) {
  h = h.primitive_part();
  if (!h.terms.empty() && h.terms.rbegin()->second < 0) h = MultiPoly::neg(std::move(h));
  return h;
}

// The largest exponent of each variable.
std::vector<std::uint32_t> degrees(const MultiPoly& f) {
  std::vector<std::uint32_t> d(f.vars.size(), 0);
  for (const auto& [key, c] : f.terms)
    for (std::size_t i = 0; i < key.size() && i < d.size(); ++i) d[i] = std::max(d[i], key[i]);
  return d;
}

std::expected<MultiPoly, GcdSparseError> flint_gcd(const MultiPoly& f, const MultiPoly& g) {
  auto h = MultiPoly::gcd(f, g);
  if (!h)
    return std::unexpected(
        GcdSparseError(flint::FlintError{flint::FlintError::Kind::ResultTooLarge}));
  return normalise(std::move(*h));
}

// The term's coefficient times its monomial in the rest variables at the point.
std::uint64_t term_at(const Nmod& F, const std::vector<std::uint32_t>& key, std::uint64_t c,
                      std::span<const std::uint64_t> point) {
  for (std::size_t i = 1; i < key.size(); ++i) {
    if (key[i] == 0) continue;
    c = F.mul(c, i - 1 < point.size() ? F.pow(point[i - 1], key[i]) : 0);
  }
  return c;
}

std::uint64_t eval_rest(const MultiPolyFp& h, std::span<const std::uint64_t> point) {
  const Nmod F(h.modulus);
  std::uint64_t v = 0;
  for (const auto& [key, c] : h.terms) v = F.add(v, term_at(F, key, c, point));
  return v;
}

}  // namespace

NmodPoly eval_to_univariate(const MultiPolyFp& h, std::span<const std::uint64_t> point) {
  const Nmod F(h.modulus);
  NmodPoly out(h.modulus);
  for (const auto& [key, c] : h.terms) {
    const std::uint32_t e = first_exponent(key);
    out.set_coeff(e, F.add(out.coeff(e), term_at(F, key, c, point)));
  }
  return out;
}

namespace {

// Whether the image h agrees with the gcd of the images of f and g, scaled by gamma, at fresh
// points of the rest variables. A point where a leading coefficient vanishes or the univariate gcd
// has a larger degree tells nothing and is passed over; one where the gcd has a smaller degree
// shows the image's degree wrong.
bool image_agrees(const MultiPolyFp& h, const MultiPolyFp& fp, const MultiPolyFp& gp,
                  const MultiPolyFp& gammap, std::uint32_t df, std::uint32_t dg, std::int64_t d,
                  std::uint64_t max_degree, std::size_t rest, std::uint64_t& state) {
  const std::uint64_t q = h.modulus;
  const int checks = reconstruction_checks(max_degree, rest, q);
  std::vector<std::uint64_t> r(rest);
  int passed = 0;
  for (int tries = 0; passed < checks && tries < 4 * checks; ++tries) {
    for (std::uint64_t& x : r) x = draw_mod(state, q);
    const NmodPoly A = eval_to_univariate(fp, r), B = eval_to_univariate(gp, r);
    if (A.degree() != std::int64_t{df} || B.degree() != std::int64_t{dg}) continue;
    const NmodPoly G = A.gcd(B);
    const std::int64_t dG = G.degree();
    if (dG > d) continue;
    if (dG < d) return false;
    if (eval_to_univariate(h, r) != G.scalar_mul(eval_rest(gammap, r))) return false;
    ++passed;
  }
  return passed == checks;
}

}  // namespace

std::expected<MultiPoly, GcdSparseError> gcd_sparse(const MultiPoly& f, const MultiPoly& g,
                                                    std::uint64_t T, std::uint32_t D,
                                                    std::uint64_t seed, GcdSparseStats* stats) {
  GcdSparseStats local;
  GcdSparseStats& st = stats != nullptr ? *stats : local;
  st = {};
  const auto flint_gcd = [&](const MultiPoly& a, const MultiPoly& b) {
    st.flint_fallback = true;
    return poly::flint_gcd(a, b);
  };
  if (!same_variable_list(f.vars, g.vars)) {
    return std::unexpected(GcdSparseError(SparseGcdError::incompatible_variables()));
  }
  if (f.is_zero()) return g;
  if (g.is_zero()) return f;
  if (f.vars.empty()) return MultiPoly::constant(f.vars, 1);
  const auto too_large = [] {
    return std::unexpected(
        GcdSparseError(flint::FlintError{flint::FlintError::Kind::ResultTooLarge}));
  };
  if (degree_x0(f) > kMaxSparseGcdDegree || degree_x0(g) > kMaxSparseGcdDegree) return too_large();
  const bool multivariate = f.vars.size() > 1;

  // Content in the rest variables, taken out first and put back at the end.
  MultiPoly f1 = f, g1 = g, content = MultiPoly::constant(f.vars, 1);
  if (multivariate) {
    auto cf = content_x0(f), cg = content_x0(g);
    if (!cf || !cg) return flint_gcd(f, g);
    auto c = MultiPoly::gcd(*cf, *cg);
    auto fq = MultiPoly::div_exact(f, *cf), gq = MultiPoly::div_exact(g, *cg);
    if (!c || !fq || !gq) return flint_gcd(f, g);
    content = std::move(*c);
    f1 = std::move(*fq);
    g1 = std::move(*gq);
  }
  const MultiPoly lf = coefficient_x0(f1, degree_x0(f1)), lg = coefficient_x0(g1, degree_x0(g1));
  std::optional<MultiPoly> gamma_opt =
      multivariate ? MultiPoly::gcd(lf, lg)
                   : std::optional<MultiPoly>(MultiPoly::constant(f.vars, 1));
  if (!multivariate) {
    mpz_class gz;
    mpz_gcd(gz.get_mpz_t(), lf.terms.begin()->second.get_mpz_t(),
            lg.terms.begin()->second.get_mpz_t());
    gamma_opt->terms.begin()->second = gz;
  }
  if (!gamma_opt) return flint_gcd(f, g);
  const MultiPoly& gamma = *gamma_opt;
  const bool gamma_constant = gamma.terms.size() == 1 && gamma.terms.begin()->first.empty();

  auto bf = modular::modular_mignotte_bound(f1), bg = modular::modular_mignotte_bound(g1);
  auto bgam = modular::modular_mignotte_bound(gamma);
  if (!bf || !bg || !bgam) return too_large();
  const mpz_class S = 2 * std::min(*bf, *bg) * *bgam;
  if (mpz_sizeinbase(S.get_mpz_t(), 2) > kMaxNumberBits) return too_large();
  const mpz_class avoid = f1.integer_content() * g1.integer_content() * lf.terms.rbegin()->second *
                          lg.terms.rbegin()->second;

  const VarList rest_vars(f.vars.begin() + 1, f.vars.end());
  const std::uint32_t df = degree_x0(f1), dg = degree_x0(g1);
  // The bounds as the inputs allow them: degree deg(gamma) + min(deg f1, deg g1) in each rest
  // variable, and at most the product of (degree + 1) terms.
  std::uint64_t max_degree = 0;
  if (multivariate) {
    const std::vector<std::uint32_t> ef = degrees(f1), eg = degrees(g1), egam = degrees(gamma);
    unsigned __int128 dense = 1;
    for (std::size_t i = 1; i < f.vars.size(); ++i) {
      const std::uint64_t di = std::uint64_t{egam[i]} + std::min(ef[i], eg[i]);
      max_degree = std::max(max_degree, di);
      dense *= di + 1;
      if (dense > T) dense = static_cast<unsigned __int128>(T) + 1;
    }
    T = std::min<std::uint64_t>(T, static_cast<std::uint64_t>(dense));
    D = static_cast<std::uint32_t>(std::min<std::uint64_t>(D, max_degree));
  }
  T = std::min<std::uint64_t>(T, std::uint64_t{1} << 62);  // 2T + 2 below stays in range
  std::uint64_t q = std::max<std::uint64_t>(2 * T + 2, static_cast<std::uint64_t>(D) + 2);
  if (q < 4) q = 3;
  mpz_class M = 1;
  std::vector<std::uint64_t> used;
  std::vector<ModularImage> images;
  std::int64_t best_degree = -1;
  int extra = 0;
  int dropped_in_a_row = 0;
  for (;;) {
    cancel::check();
    // Prime choice.
    while (q <= 1000003 &&
           (!is_prime_u64(q) || std::find(used.begin(), used.end(), q) != used.end() ||
            (avoid != 0 && reduce_integer_mod_u64(avoid, q) == 0))) {
      ++q;
    }
    auto fp = modular::modular_reduce(f1, q);
    if (!fp || fp->is_zero()) {
      ++q;
      continue;
    }
    auto gp = modular::modular_reduce(g1, q);
    if (!gp || gp->is_zero()) {
      ++q;
      continue;
    }
    used.push_back(q);
    const Nmod F(q);
    const MultiPolyFp gammap = *modular::modular_reduce(gamma, q);
    std::uint64_t state = (q + seed) ^ (q * 0x9e3779b97f4a7c15ULL);
    if (state == 0) state = 0xdeadbeefcafebabeULL;
    std::vector<std::uint64_t> r(rest_vars.size());
    for (std::uint64_t& x : r) x = draw_nonzero(state, q);
    const NmodPoly A = eval_to_univariate(*fp, r), B = eval_to_univariate(*gp, r);
    const NmodPoly h0 = A.gcd(B);
    const std::int64_t d = h0.degree();
    // A leading coefficient vanishing at the point leaves a wrong degree: skip that image.
    const bool degree_kept = A.degree() == std::int64_t{df} && B.degree() == std::int64_t{dg};
    if (!degree_kept || (best_degree >= 0 && d > best_degree)) {
      ++q;
      continue;
    }
    if (d < best_degree) {  // the earlier images were unlucky
      images.clear();
      M = 1;
    }
    best_degree = d;
    MultiPolyFp image{f.vars, q, {}};
    if (!multivariate) {
      const std::uint64_t gm = eval_rest(gammap, r);
      for (std::int64_t j = 0; j < h0.length(); ++j) {
        const std::uint64_t c = F.mul(h0.coeff(static_cast<std::uint64_t>(j)), gm);
        if (c == 0) continue;
        std::vector<std::uint32_t> key;
        if (j != 0) key.push_back(static_cast<std::uint32_t>(j));
        image.terms.emplace(std::move(key), c);
      }
    } else {
      std::optional<SparseInterpError> failed;
      for (std::int64_t k = 0; k <= std::max<std::int64_t>(d, 0) && !failed; ++k) {
        cancel::tick();
        auto oracle = [&](std::span<const std::uint64_t> pt) -> OracleValue {
          cancel::check();  // each value costs two evaluations and a gcd
          const NmodPoly G = eval_to_univariate(*fp, pt).gcd(eval_to_univariate(*gp, pt));
          return F.mul(G.coeff(static_cast<std::uint64_t>(k)), eval_rest(gammap, pt));
        };
        auto Ck =
            sparse_interp(oracle, rest_vars, T, D, q, q + seed + 1 + static_cast<std::uint64_t>(k));
        if (!Ck) {  // the oracle above never fails
          failed = std::get<SparseInterpError>(Ck.error());
          break;
        }
        for (const auto& [key, v] : Ck->terms) {
          std::vector<std::uint32_t> full;
          full.push_back(static_cast<std::uint32_t>(k));
          full.insert(full.end(), key.begin(), key.end());
          while (!full.empty() && full.back() == 0) full.pop_back();
          image.terms.emplace(std::move(full), v);
        }
      }
      // A wrong image would spoil every lift it enters: it is dropped and another prime taken.
      if (!failed && !image_agrees(image, *fp, *gp, gammap, df, dg, d, max_degree,
                                   rest_vars.size(), state))
        failed = SparseInterpError::roots_not_found();
      if (failed) {
        ++st.dropped_images;
        if (++dropped_in_a_row >= kMaxDroppedImages)
          return std::unexpected(GcdSparseError(SparseGcdError::from_interp(*failed)));
        ++q;
        continue;
      }
    }
    dropped_in_a_row = 0;
    images.push_back({std::move(image), q});
    M *= static_cast<unsigned long>(q);
    ++q;
    if (M <= S) continue;

    auto lifted = modular::modular_lift_crt(images);
    if (!lifted) return std::unexpected(GcdSparseError(SparseGcdError::from_crt(lifted.error())));
    MultiPoly h = std::move(*lifted);
    if (!h.is_zero() && !gamma_constant) {
      // The lift is (gamma / lc(h)) * h: take the content in the rest variables out.
      if (auto c = content_x0(h)) {
        if (auto hq = MultiPoly::div_exact(h, *c)) h = std::move(*hq);
      }
    }
    h = normalise(std::move(h));
    if (!h.is_zero() && MultiPoly::div_exact(f1, h) && MultiPoly::div_exact(g1, h)) {
      auto full = MultiPoly::mul(content, h);
      if (full) return normalise(std::move(*full));
    }
    if (++extra > kMaxExtraImages) return flint_gcd(f, g);
  }
}

}  // namespace corvenna::poly
