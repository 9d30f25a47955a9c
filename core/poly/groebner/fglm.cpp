#include "core/poly/groebner/fglm.hpp"

#include <algorithm>
#include <map>
#include <queue>
#include <set>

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

std::optional<std::vector<mpq_class>> IncrementalEchelon::add_or_express(std::vector<mpq_class> v) {
  std::vector<mpq_class> coef(rows_.size());
  for (std::size_t r = 0; r < rows_.size(); ++r) {
    const std::size_t c = pivots_[r];
    if (v[c] == 0) continue;
    const mpq_class f = v[c];
    const auto& row = rows_[r];
    for (std::size_t k = 0; k < d_; ++k) {
      if (row[k] != 0) v[k] -= f * row[k];
    }
    coef[r] = f;
  }
  const auto nz = std::find_if(v.begin(), v.end(), [](const mpq_class& x) { return x != 0; });
  const std::size_t count = rows_.size();
  if (nz == v.end()) {
    std::vector<mpq_class> a(count);
    for (std::size_t r = 0; r < count; ++r) {
      if (coef[r] == 0) continue;
      const auto& comb = combos_[r];
      for (std::size_t m = 0; m < comb.size(); ++m) a[m] += coef[r] * comb[m];
    }
    return a;
  }
  const std::size_t pc = static_cast<std::size_t>(nz - v.begin());
  const mpq_class p = v[pc];
  for (auto& x : v) {
    if (x != 0) x /= p;
  }
  std::vector<mpq_class> comb(count + 1);
  for (std::size_t r = 0; r < count; ++r) {
    if (coef[r] == 0) continue;
    const auto& cr = combos_[r];
    for (std::size_t m = 0; m < cr.size(); ++m) comb[m] -= coef[r] * cr[m];
  }
  for (std::size_t m = 0; m < count; ++m) {
    if (comb[m] != 0) comb[m] /= p;
  }
  comb[count] = 1 / p;
  rows_.push_back(std::move(v));
  pivots_.push_back(pc);
  combos_.push_back(std::move(comb));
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
