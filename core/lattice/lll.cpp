// corvenna/lattice: LLL reduction.
#include "core/lattice/lll.hpp"

#include <mpfr.h>

#include <utility>

#include "core/base/cancel.hpp"
#include "core/base/mpfr.hpp"

namespace corvenna::lattice {

namespace {

constexpr mpfr_prec_t kRoundingBits = 4096;

mpq_class dot(const std::vector<mpz_class>& a, const std::vector<mpq_class>& b) {
  mpq_class s = 0;
  for (std::size_t c = 0; c < a.size(); ++c) s += a[c] * b[c];
  return s;
}

// round(μ) through a 4096-bit float, halves away from zero; 0 outside the float's range.
mpz_class round_mu(const mpq_class& mu) {
  Mpfr f(kRoundingBits);
  mpfr_set_q(f.get(), mu.get_mpq_t(), MPFR_RNDN);
  mpfr_round(f.get(), f.get());
  if (!f.is_number()) return 0;
  mpz_class r;
  mpfr_get_z(r.get_mpz_t(), f.get(), MPFR_RNDN);
  return r;
}

bool lovasz(const std::vector<std::vector<mpq_class>>& mu, const std::vector<mpq_class>& b,
            const mpq_class& delta, std::size_t k) {
  if (k == 0) return true;
  if (b[k - 1] == 0) return false;
  return b[k] >= (delta - mu[k][k - 1] * mu[k][k - 1]) * b[k - 1];
}

const mpq_class kHalf(1, 2);

}  // namespace

GramSchmidt lll_gram_schmidt(const IntRows& rows) {
  const std::size_t d = rows.size(), n = d == 0 ? 0 : rows[0].size();
  GramSchmidt gs{std::vector<std::vector<mpq_class>>(d, std::vector<mpq_class>(d, 0)), {}, {}};
  for (std::size_t i = 0; i < d; ++i) {
    std::vector<mpq_class> r(n);
    for (std::size_t c = 0; c < n; ++c) r[c] = rows[i][c];
    for (std::size_t j = 0; j < i; ++j) {
      cancel::check();
      if (gs.sq_norms[j] == 0) continue;
      const mpq_class mu = dot(rows[i], gs.ortho[j]) / gs.sq_norms[j];
      gs.mu[i][j] = mu;
      for (std::size_t c = 0; c < n; ++c) r[c] -= mu * gs.ortho[j][c];
    }
    mpq_class b = 0;
    for (const auto& v : r) b += v * v;
    gs.ortho.push_back(std::move(r));
    gs.sq_norms.push_back(std::move(b));
  }
  return gs;
}

bool lll_lovasz_condition(const GramSchmidt& gs, const mpq_class& delta, std::size_t k) {
  return lovasz(gs.mu, gs.sq_norms, delta, k);
}

std::expected<void, LatticeError> lll_check_delta(const mpq_class& delta) {
  if (delta > mpq_class(1, 4) && delta < 1) return {};
  return std::unexpected(LatticeError::bad_delta(delta));
}

std::expected<IntRows, LatticeError> lll_reduce(const IntRows& rows, const mpq_class& delta) {
  if (rows.empty()) return std::unexpected(LatticeError::empty());
  for (std::size_t i = 0; i < rows.size(); ++i)
    if (rows[i].size() != rows[0].size())
      return std::unexpected(LatticeError::ragged_row(i, rows[0].size(), rows[i].size()));
  if (auto ok = lll_check_delta(delta); !ok) return std::unexpected(ok.error());
  IntRows b = rows;
  const std::size_t d = b.size(), n = b[0].size();
  if (d == 1) return b;

  GramSchmidt gs = lll_gram_schmidt(b);
  auto& mu = gs.mu;
  auto& bn = gs.sq_norms;
  gs.ortho.clear();  // never read again: μ and B are updated in place
  for (const auto& v : bn)
    if (v == 0) return std::unexpected(LatticeError::aborted(kLllBudget + 1));

  std::size_t k = 1;
  for (std::size_t iter = 0;; ++iter) {
    cancel::check();
    if (k >= d) return b;
    if (iter == kLllBudget) return std::unexpected(LatticeError::aborted(kLllBudget + 1));
    // Size reduction, scanning down from k − 1 and starting over after every step.
    for (bool again = true; again;) {
      cancel::check();
      again = false;
      for (std::size_t j = k; j-- > 0;) {
        if (bn[j] == 0 || abs(mu[k][j]) <= kHalf) continue;
        const mpz_class r = round_mu(mu[k][j]);
        if (r == 0) continue;
        for (std::size_t c = 0; c < n; ++c) b[k][c] -= r * b[j][c];
        mu[k][j] -= r;
        for (std::size_t i = 0; i < j; ++i) mu[k][i] -= r * mu[j][i];
        again = true;
        break;
      }
    }
    if (lovasz(mu, bn, delta, k)) {
      ++k;
      continue;
    }
    const mpq_class m = mu[k][k - 1];
    const mpq_class big = bn[k] + m * m * bn[k - 1];
    mu[k][k - 1] = m * bn[k - 1] / big;
    bn[k] = bn[k - 1] * bn[k] / big;
    bn[k - 1] = big;
    for (std::size_t j = 0; j + 1 < k; ++j) std::swap(mu[k - 1][j], mu[k][j]);
    for (std::size_t i = k + 1; i < d; ++i) {
      const mpq_class t = mu[i][k];
      mu[i][k] = mu[i][k - 1] - m * t;
      mu[i][k - 1] = t + mu[k][k - 1] * mu[i][k];
    }
    std::swap(b[k], b[k - 1]);
    k = k > 1 ? k - 1 : 1;
  }
}

std::expected<IntRows, LatticeError> lll_reduce_rows(const IntRows& rows) {
  return lll_reduce(rows, mpq_class(3, 4));
}

std::expected<IntRows, LatticeError> lll_reduce_rows_rational(const IntRows& rows,
                                                              mpq_class delta) {
  return lll_reduce(rows, delta);
}

std::optional<std::string> lll_check_basis(const IntRows& rows, const mpq_class& delta) {
  if (rows.empty()) return "shape";
  for (const auto& r : rows)
    if (r.size() != rows[0].size()) return "shape";
  if (!lll_check_delta(delta)) return "delta";
  const GramSchmidt gs = lll_gram_schmidt(rows);
  for (std::size_t i = 1; i < rows.size(); ++i) {
    for (std::size_t j = 0; j < i; ++j)
      if (abs(gs.mu[i][j]) > kHalf) return "size";
    if (!lll_lovasz_condition(gs, delta, i)) return "lovasz";
  }
  return std::nullopt;
}

}  // namespace corvenna::lattice
