#include "core/poly/groebner/fglm.hpp"

#include <algorithm>
#include <map>
#include <queue>
#include <set>

#include "core/base/cancel.hpp"
#include "core/poly/groebner/buchberger.hpp"
#include "core/poly/groebner/reduce.hpp"

namespace corvenna::poly::groebner {

namespace {

std::vector<Exponents> leading_monomials(std::span<const GbPoly> basis, MonomialOrder order) {
  std::vector<Exponents> out;
  for (const auto& g : basis) {
    if (const GbTerm* t = g.leading_term(order)) out.push_back(t->exp);
  }
  return out;
}

bool divisible_by_any(std::span<const Exponents> lms, const Exponents& m) {
  return std::any_of(lms.begin(), lms.end(),
                     [&](const Exponents& l) { return monomial_divides(l, m); });
}

}  // namespace

bool is_zero_dimensional_in(std::span<const GbPoly> basis, std::size_t n_vars,
                            MonomialOrder order) {
  if (n_vars == 0) return true;
  if (basis.empty()) return false;
  const auto lms = leading_monomials(basis, order);
  for (std::size_t i = 0; i < n_vars; ++i) {
    const bool found = std::any_of(lms.begin(), lms.end(), [&](const Exponents& m) {
      if (i >= m.size() || m[i] == 0) return false;
      for (std::size_t k = 0; k < m.size(); ++k) {
        if (k != i && m[k] != 0) return false;
      }
      return true;
    });
    if (!found) return false;
  }
  return true;
}

bool is_zero_dimensional(std::span<const GbPoly> basis, std::size_t n_vars) {
  return is_zero_dimensional_in(basis, n_vars, MonomialOrder::GrevLex);
}

std::vector<Exponents> monomials_of_degree(std::size_t n, std::uint32_t d) {
  std::vector<Exponents> out;
  if (n == 0) {
    if (d == 0) out.emplace_back();
    return out;
  }
  Exponents work(n, 0);
  // Iterative form of the recursive enumeration: entry t runs 0..remaining, the last takes the
  // rest.
  auto rec = [&](auto&& self, std::size_t t, std::uint32_t rem) -> void {
    if (t == n - 1) {
      work[t] = rem;
      out.push_back(work);
      return;
    }
    for (std::uint32_t v = 0; v <= rem; ++v) {
      work[t] = v;
      self(self, t + 1, rem - v);
    }
    work[t] = 0;
  };
  rec(rec, 0, d);
  return out;
}

std::optional<std::vector<Exponents>> standard_monomials_in(std::span<const GbPoly> basis,
                                                            std::size_t n_vars,
                                                            MonomialOrder order) {
  const auto lms = leading_monomials(basis, order);
  std::vector<Exponents> all;
  std::vector<Exponents> level;
  Exponents zero(n_vars, 0);
  if (!divisible_by_any(lms, zero)) level.push_back(zero);
  // A divisor of a standard monomial is standard, so degree d+1 is reached from degree d alone.
  for (std::uint32_t d = 0;; ++d) {
    cancel::check();
    if (level.empty()) break;
    if (d == kMaxStandardDegree) return std::nullopt;
    all.insert(all.end(), level.begin(), level.end());
    std::set<Exponents> next;
    for (const auto& m : level) {
      for (std::size_t j = 0; j < n_vars; ++j) {
        Exponents t = m;
        ++t[j];
        if (!divisible_by_any(lms, t)) next.insert(std::move(t));
      }
    }
    level.assign(next.begin(), next.end());
  }
  std::sort(all.begin(), all.end(), [order](const Exponents& a, const Exponents& b) {
    return monomial_cmp(order, a, b) < 0;
  });
  return all;
}

std::optional<std::vector<Exponents>> standard_monomials(std::span<const GbPoly> basis,
                                                         std::size_t n_vars) {
  return standard_monomials_in(basis, n_vars, MonomialOrder::GrevLex);
}

StaircaseIndex make_staircase_index(std::span<const Exponents> standard) {
  StaircaseIndex idx;
  idx.reserve(standard.size());
  for (std::size_t i = 0; i < standard.size(); ++i) idx.try_emplace(standard[i], i);
  return idx;
}

std::vector<mpq_class> staircase_coordinates(const GbPoly& p, const StaircaseIndex& index,
                                             std::size_t d) {
  std::vector<mpq_class> v(d);
  for (const auto& t : p.terms) {
    const auto it = index.find(t.exp);
    if (it != index.end()) v[it->second] = t.coeff;
  }
  return v;
}

namespace {

// Divides every entry of both vectors and k by their common gcd (k may be null).
void remove_content(std::vector<flint::FlintInteger>& a, std::vector<flint::FlintInteger>& b,
                    flint::FlintInteger* k) {
  flint::FlintInteger g;
  if (k != nullptr) fmpz_set(g.raw(), k->raw());
  for (auto* v : {&a, &b}) {
    for (const auto& x : *v) {
      fmpz_gcd(g.raw(), g.raw(), x.raw());
      if (fmpz_is_one(g.raw())) return;
    }
  }
  if (g.is_zero()) return;
  for (auto* v : {&a, &b}) {
    for (auto& x : *v) fmpz_divexact(x.raw(), x.raw(), g.raw());
  }
  if (k != nullptr) fmpz_divexact(k->raw(), k->raw(), g.raw());
}

}  // namespace

std::optional<std::vector<mpq_class>> IncrementalEchelon::add_or_express(std::vector<mpq_class> v) {
  using flint::FlintInteger;
  // Invariant: x = delta·v − sum_m w[m]·(added vector m), x and w integer, delta > 0.
  const std::size_t count = rows_.size();
  mpz_class den = 1, z;
  for (const auto& q : v) mpz_lcm(den.get_mpz_t(), den.get_mpz_t(), q.get_den_mpz_t());
  std::vector<FlintInteger> x(d_), w(count);
  FlintInteger delta;
  fmpz_set_mpz(delta.raw(), den.get_mpz_t());
  for (std::size_t k = 0; k < d_; ++k) {
    if (v[k] == 0) continue;
    mpz_divexact(z.get_mpz_t(), den.get_mpz_t(), v[k].get_den_mpz_t());
    z *= v[k].get_num();
    fmpz_set_mpz(x[k].raw(), z.get_mpz_t());
  }
  FlintInteger g, a, b;
  for (std::size_t r = 0; r < count; ++r) {
    const std::size_t c = pivots_[r];
    if (x[c].is_zero()) continue;
    // x ← (p/g)·x − (x_c/g)·row, with p the row's pivot and g = gcd(p, x_c).
    const auto& row = rows_[r];
    fmpz_gcd(g.raw(), row[c].raw(), x[c].raw());
    fmpz_divexact(a.raw(), row[c].raw(), g.raw());
    fmpz_divexact(b.raw(), x[c].raw(), g.raw());
    if (fmpz_sgn(a.raw()) < 0) {
      fmpz_neg(a.raw(), a.raw());
      fmpz_neg(b.raw(), b.raw());
    }
    const bool scaled = !fmpz_is_one(a.raw());
    for (std::size_t k = 0; k < d_; ++k) {
      if (scaled) fmpz_mul(x[k].raw(), x[k].raw(), a.raw());
      if (!row[k].is_zero()) fmpz_submul(x[k].raw(), b.raw(), row[k].raw());
    }
    const auto& comb = combos_[r];
    for (std::size_t m = 0; m < count; ++m) {
      if (scaled) fmpz_mul(w[m].raw(), w[m].raw(), a.raw());
      if (m < comb.size() && !comb[m].is_zero()) fmpz_addmul(w[m].raw(), b.raw(), comb[m].raw());
    }
    if (scaled) fmpz_mul(delta.raw(), delta.raw(), a.raw());
    remove_content(x, w, &delta);
  }
  const auto nz =
      std::find_if(x.begin(), x.end(), [](const FlintInteger& e) { return !e.is_zero(); });
  if (nz == x.end()) {
    std::vector<mpq_class> out(count);
    mpz_class d;
    fmpz_get_mpz(d.get_mpz_t(), delta.raw());
    for (std::size_t m = 0; m < count; ++m) {
      if (w[m].is_zero()) continue;
      fmpz_get_mpz(out[m].get_num_mpz_t(), w[m].raw());
      out[m].get_den() = d;
      out[m].canonicalize();
    }
    return out;
  }
  // The new row x = delta·v − sum w[m]·vector m.
  for (auto& e : w) fmpz_neg(e.raw(), e.raw());
  w.push_back(std::move(delta));
  remove_content(x, w, nullptr);
  pivots_.push_back(static_cast<std::size_t>(nz - x.begin()));
  rows_.push_back(std::move(x));
  combos_.push_back(std::move(w));
  return std::nullopt;
}

std::optional<std::vector<GbPoly>> fglm(std::span<const GbPoly> basis, std::size_t n_vars) {
  if (n_vars < 2) return std::vector<GbPoly>(basis.begin(), basis.end());
  auto std_mons = standard_monomials(basis, n_vars);
  if (!std_mons) return std::nullopt;
  const std::vector<Exponents>& S = *std_mons;
  const std::size_t D = S.size();
  if (D == 0) return std::vector<GbPoly>{GbPoly::constant(1, n_vars)};
  const StaircaseIndex index = make_staircase_index(S);
  IncrementalEchelon ech(D);
  DivisorSet divisors(MonomialOrder::GrevLex);
  for (const auto& g : basis) divisors.push_back(g);

  std::set<Exponents> visited;
  const auto lex_greater = [](const Exponents& a, const Exponents& b) {
    return monomial_cmp(MonomialOrder::Lex, a, b) > 0;
  };
  std::priority_queue<Exponents, std::vector<Exponents>, decltype(lex_greater)> queue(lex_greater);
  std::vector<Exponents> staircase;
  std::vector<GbPoly> new_basis;
  std::vector<Exponents> new_lms;

  const Exponents one(n_vars, 0);
  visited.insert(one);
  if (ech.add_or_express(staircase_coordinates(GbPoly::constant(1, n_vars), index, D))) {
    return std::vector<GbPoly>{GbPoly::constant(1, n_vars)};
  }
  // The normal form of a candidate x_j * s is that of x_j * NF(s), s its staircase parent:
  // reducing x^t from scratch walks a long chain of reductions with growing coefficients.
  std::map<Exponents, GbPoly> staircase_nf;
  std::map<Exponents, std::pair<Exponents, std::size_t>> parent;
  staircase_nf.emplace(one, GbPoly::constant(1, n_vars));
  staircase.push_back(one);
  for (std::size_t j = 0; j < n_vars; ++j) {
    Exponents t = one;
    t[j] = 1;
    if (visited.insert(t).second) {
      parent.emplace(t, std::pair{one, j});
      queue.push(std::move(t));
    }
  }
  const std::size_t limit = D * (n_vars + 2) + 200;
  std::size_t taken = 0;
  for (;;) {
    cancel::tick();
    if (queue.empty()) {
      if (staircase.size() < D) return std::nullopt;
      return reduce_basis(std::move(new_basis), MonomialOrder::Lex);
    }
    Exponents t = queue.top();
    queue.pop();
    if (++taken > limit) return std::nullopt;
    const auto& [from, j] = parent.at(t);
    Exponents xj(n_vars, 0);
    xj[j] = 1;
    const GbPoly nf = divisors.normal_form(staircase_nf.at(from).mul_term(xj, 1));
    auto dep = ech.add_or_express(staircase_coordinates(nf, index, D));
    if (!dep) {
      staircase.push_back(t);
      staircase_nf.emplace(t, nf);
      for (std::size_t k = 0; k < n_vars; ++k) {
        Exponents u = t;
        ++u[k];
        if (divisible_by_any(new_lms, u)) continue;
        if (visited.insert(u).second) {
          parent.emplace(u, std::pair{t, k});
          queue.push(std::move(u));
        }
      }
      continue;
    }
    std::vector<GbTerm> terms;
    terms.push_back({t, 1});
    for (std::size_t m = 0; m < dep->size(); ++m) {
      if ((*dep)[m] != 0) terms.push_back({staircase[m], -(*dep)[m]});
    }
    new_basis.push_back(GbPoly::from_terms(std::move(terms), n_vars));
    new_lms.push_back(std::move(t));
  }
}

}  // namespace corvenna::poly::groebner
