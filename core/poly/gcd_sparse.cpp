// corvenna/poly: the gcd of two integer MultiPolys over one variable list.
//
// The gcd is unique up to sign, so it is taken from FLINT's multivariate gcd and given the
// normal form (primitive, positive leading coefficient). The term and degree bounds keep their
// meaning: a gcd whose x0-coefficients (those of its primitive part in x0 too) need more terms
// than T, or a degree above D in another variable, is refused as an interpolation with those
// bounds would fail. FLINT's gcd has no check points: the call stops only before and after it.
#include "core/poly/gcd_sparse.hpp"

#include <algorithm>

#include <flint/fmpz_vec.h>

#include "core/base/cancel.hpp"
#include "core/base/limits.hpp"
#include "core/flint/mpoly.hpp"

namespace corvenna::poly {

namespace {

std::uint32_t first_exponent(const std::vector<std::uint32_t>& key) {
  return key.empty() ? 0 : key[0];
}

std::uint32_t degree_x0(const MultiPoly& f) {
  std::uint32_t d = 0;
  for (const auto& [k, c] : f.terms) d = std::max(d, first_exponent(k));
  return d;
}

// Whether every coefficient of h in x0 (a polynomial in the other variables) has at most T terms
// and degree at most D in each other variable. Only the keys are read.
bool within_bounds(const MultiPoly& h, std::uint64_t T, std::uint32_t D) {
  absl::btree_map<std::uint32_t, std::uint64_t> terms_at;
  for (const auto& [key, c] : h.terms) {
    for (std::size_t i = 1; i < key.size(); ++i)
      if (key[i] > D) return false;
    if (++terms_at[first_exponent(key)] > T) return false;
  }
  return true;
}

// Whether h's primitive part in x0 (h over the gcd of its x0-coefficients) is within the bounds:
// a content in the other variables is found apart, not interpolated.
bool primitive_within_bounds(const flint::FlintMpoly& h, std::uint64_t T, std::uint32_t D) {
  const fmpz_mpoly_ctx_struct* ctx = h.ctx().raw();
  flint::FlintMpoly content(h.ctx());
  slong x0 = 0;
  if (!fmpz_mpoly_content_vars(content.raw(), h.raw(), &x0, 1, ctx)) return false;
  if (fmpz_mpoly_is_fmpz(content.raw(), ctx)) return false;  // nothing taken out
  auto pp = h.divides(content);
  return pp && within_bounds(MultiPoly({}, pp->to_terms()), T, D);
}

}  // namespace

std::expected<MultiPoly, GcdSparseError> gcd_sparse(const MultiPoly& f, const MultiPoly& g,
                                                    std::uint64_t T, std::uint32_t D,
                                                    std::uint64_t seed) {
  // The seed chose the interpolation points; the gcd does not depend on them.
  static_cast<void>(seed);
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
  // The coefficients of the gcd are below half of S = 2 min(B(f), B(g)).
  auto bf = modular::modular_mignotte_bound(f), bg = modular::modular_mignotte_bound(g);
  if (!bf || !bg) return too_large();
  const mpz_class S = 2 * std::min(*bf, *bg);
  if (mpz_sizeinbase(S.get_mpz_t(), 2) > kMaxNumberBits) return too_large();
  cancel::check();
  // In one FLINT context, the integer content divided out there: FLINT's gcd keeps it, and its
  // leading coefficient in this lexicographic order is already positive.
  const flint::FlintMpolyCtx ctx(f.vars.size());
  auto h = f.to_flint_mpoly(ctx).gcd(g.to_flint_mpoly(ctx));
  if (!h) return too_large();
  fmpz_t content;
  fmpz_init(content);
  _fmpz_vec_content(content, h->raw()->coeffs, h->raw()->length);
  if (!fmpz_is_one(content) && !fmpz_is_zero(content))
    fmpz_mpoly_scalar_divexact_fmpz(h->raw(), h->raw(), content, ctx.raw());
  fmpz_clear(content);
  cancel::check();
  MultiPoly out(f.vars, h->to_terms());
  if (!out.terms.empty() && out.terms.rbegin()->second < 0) out = MultiPoly::neg(std::move(out));
  if (f.vars.size() > 1 && !within_bounds(out, T, D) && !primitive_within_bounds(*h, T, D)) {
    return std::unexpected(
        GcdSparseError(SparseGcdError::from_interp(SparseInterpError::roots_not_found())));
  }
  return out;
}

}  // namespace corvenna::poly
