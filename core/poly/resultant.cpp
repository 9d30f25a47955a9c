#include "core/poly/resultant.hpp"

#include <algorithm>

#include <absl/container/btree_set.h>

#include "core/base/cancel.hpp"
#include "core/base/fatal.hpp"
#include "core/flint/long_calls.hpp"
#include "core/kernel/walk.hpp"
#include "core/poly/unipoly.hpp"

namespace corvenna::poly {
namespace {

mpz_class leading(const flint::FlintPoly& p) { return p.leading_coeff().to_integer(); }

flint::FlintPoly scalar_divexact(const flint::FlintPoly& p, const mpz_class& c) {
  if (c == 0) corvenna::fatal("division by zero");
  flint::FlintPoly out;
  fmpz_t f;
  fmpz_init(f);
  fmpz_set_mpz(f, c.get_mpz_t());
  fmpz_poly_scalar_divexact_fmpz(out.raw(), p.raw(), f);
  fmpz_clear(f);
  return out;
}

mpz_class power(const mpz_class& b, std::uint64_t e) {
  mpz_class r;
  mpz_pow_ui(r.get_mpz_t(), b.get_mpz_t(), e);
  return r;
}

}  // namespace

std::expected<kernel::DerivedResult, ResultantError> resultant(ExprPool& pool, ExprId p, ExprId q,
                                                               ExprId var) {
  absl::btree_set<ExprId> s;
  kernel::collect_free_symbols(pool, p, s);
  kernel::collect_free_symbols(pool, q, s);
  s.insert(var);
  const VarList vars(s.begin(), s.end());
  const auto k = static_cast<std::size_t>(std::find(vars.begin(), vars.end(), var) - vars.begin());
  auto a = multipoly_from_expr_rec(p, vars, pool);
  if (!a) return std::unexpected(ResultantError::not_polynomial(std::move(a.error())));
  auto b = multipoly_from_expr_rec(q, vars, pool);
  if (!b) return std::unexpected(ResultantError::not_polynomial(std::move(b.error())));
  // One FLINT call that a stop can leave (core/flint/long_calls.hpp).
  auto r = flint::mpoly_resultant(*a, *b, vars.size(), k);
  if (!r) return std::unexpected(ResultantError::flint_failure());
  // Drop the eliminated variable from every exponent vector.
  MultiTerms terms;
  for (auto& [key, c] : *r) {
    std::vector<std::uint32_t> e = key;
    if (k < e.size()) e.erase(e.begin() + static_cast<std::ptrdiff_t>(k));
    while (!e.empty() && e.back() == 0) e.pop_back();
    auto [it, inserted] = terms.try_emplace(std::move(e), c);
    if (!inserted) it->second += c;
  }
  absl::erase_if(terms, [](const auto& t) { return t.second == 0; });
  VarList rest = vars;
  rest.erase(rest.begin() + static_cast<std::ptrdiff_t>(k));
  const ExprId value = MultiPoly(std::move(rest), std::move(terms)).to_expr(pool);
  return kernel::DerivedResult{value, kernel::one_step("Resultant", p, value)};
}

std::expected<SubresultantSequence, ResultantError> subresultant_prs(ExprPool& pool, ExprId p,
                                                                     ExprId q, ExprId var) {
  auto a = UniPoly::from_expr(p, var, pool);
  if (!a) return std::unexpected(ResultantError::not_polynomial(std::move(a.error())));
  auto b = UniPoly::from_expr(q, var, pool);
  if (!b) return std::unexpected(ResultantError::not_polynomial(std::move(b.error())));
  if (a->degree() < b->degree()) std::swap(*a, *b);

  std::vector<flint::FlintPoly> seq;
  seq.push_back(a->poly.clone());
  seq.push_back(b->poly.clone());
  if (!b->is_zero()) {
    flint::FlintPoly r0 = a->poly.clone(), r1 = b->poly.clone();
    std::int64_t delta = r0.degree() - r1.degree();
    mpz_class beta = (delta + 1) % 2 == 0 ? 1 : -1;
    mpz_class psi = -1;
    while (!r1.is_zero()) {
      cancel::check();
      const mpz_class c = leading(r1);
      delta = r0.degree() - r1.degree();
      // prem(r0, r1) = the remainder of lc(r1)^(delta + 1)·r0.
      flint::FlintPoly quo, rem;
      ulong d = 0;
      fmpz_poly_pseudo_divrem(quo.raw(), rem.raw(), &d, r0.raw(), r1.raw());
      if (rem.is_zero()) break;
      if (d < static_cast<ulong>(delta + 1)) {
        fmpz_t f;
        fmpz_init(f);
        const mpz_class m = power(c, static_cast<std::uint64_t>(delta + 1) - d);
        fmpz_set_mpz(f, m.get_mpz_t());
        fmpz_poly_scalar_mul_fmpz(rem.raw(), rem.raw(), f);
        fmpz_clear(f);
      }
      flint::FlintPoly r2 = scalar_divexact(rem, beta);
      seq.push_back(r2.clone());
      mpz_class psi_next;
      if (delta == 0) {
        psi_next = psi;
      } else if (delta == 1) {
        psi_next = -c;
      } else {
        const mpz_class num = power(-c, static_cast<std::uint64_t>(delta));
        const mpz_class den = power(psi, static_cast<std::uint64_t>(delta - 1));
        mpz_divexact(psi_next.get_mpz_t(), num.get_mpz_t(), den.get_mpz_t());
      }
      beta = -c * power(psi_next, static_cast<std::uint64_t>(r1.degree() - r2.degree()));
      r0 = std::move(r1);
      r1 = std::move(r2);
      psi = std::move(psi_next);
    }
  }
  SubresultantSequence out;
  out.sequence.reserve(seq.size());
  for (flint::FlintPoly& f : seq) out.sequence.push_back(UniPoly(std::move(f), var).to_expr(pool));
  out.steps = kernel::one_step("SubresultantPRS", out.sequence.front(), out.sequence.back());
  return out;
}

}  // namespace corvenna::poly
