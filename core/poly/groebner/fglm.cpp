#include "core/poly/groebner/fglm.hpp"

#include <algorithm>
#include <map>
#include <queue>
#include <set>

#include <flint/fmpz.h>
#include <flint/ulong_extras.h>

#include "core/base/cancel.hpp"
#include "core/base/stoppable_sort.hpp"
#include "core/field/linear.hpp"
#include "core/flint/stoppable.hpp"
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
  cancel::sort(all.begin(), all.end(), [order](const Exponents& a, const Exponents& b) {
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

namespace {

// The walk over the staircase both conversions take: candidates come smallest first under Lex,
// each a multiple x_j·s of a staircase monomial s with its GrevLex normal form, which is that
// of x_j·NF(s) (reducing x^t from scratch walks a long chain of reductions with growing
// coefficients). The caller accepts each candidate as a staircase monomial or rejects it as a
// new leading monomial, whose multiples are then never visited.
class StaircaseWalk {
 public:
  struct Candidate {
    Exponents t;
    GbPoly nf;
  };

  StaircaseWalk(std::span<const GbPoly> basis, std::size_t n_vars, std::size_t d)
      : n_vars_(n_vars), limit_(d * (n_vars + 2) + 200), divisors_(MonomialOrder::GrevLex) {
    for (const auto& g : basis) divisors_.push_back(g);
    const Exponents one(n_vars, 0);
    visited_.insert(one);
    staircase_.push_back(one);
    staircase_nf_.emplace(one, GbPoly::constant(1, n_vars));
    enqueue_neighbours(one);
  }

  // The next candidate; absent once none is left, or (gave_up set) once the walk passes its
  // bound.
  std::optional<Candidate> next(bool& gave_up) {
    cancel::tick();
    gave_up = false;
    if (queue_.empty()) return std::nullopt;
    Exponents t = queue_.top();
    queue_.pop();
    if (++taken_ > limit_) {
      gave_up = true;
      return std::nullopt;
    }
    const auto& [from, j] = parent_.at(t);
    Exponents xj(n_vars_, 0);
    xj[j] = 1;
    GbPoly nf = divisors_.normal_form(staircase_nf_.at(from).mul_term(xj, 1));
    return Candidate{std::move(t), std::move(nf)};
  }
  void accept(Candidate c) {
    staircase_.push_back(c.t);
    enqueue_neighbours(c.t);
    staircase_nf_.emplace(std::move(c.t), std::move(c.nf));
  }
  void reject(Exponents t) { new_lms_.push_back(std::move(t)); }

  [[nodiscard]] const std::vector<Exponents>& staircase() const noexcept { return staircase_; }
  [[nodiscard]] const std::vector<Exponents>& new_lms() const noexcept { return new_lms_; }

 private:
  void enqueue_neighbours(const Exponents& t) {
    for (std::size_t k = 0; k < n_vars_; ++k) {
      Exponents u = t;
      ++u[k];
      if (divisible_by_any(new_lms_, u)) continue;
      if (visited_.insert(u).second) {
        parent_.emplace(u, std::pair{t, k});
        queue_.push(std::move(u));
      }
    }
  }
  static bool lex_greater(const Exponents& a, const Exponents& b) {
    return monomial_cmp(MonomialOrder::Lex, a, b) > 0;
  }

  std::size_t n_vars_, limit_, taken_ = 0;
  DivisorSet divisors_;
  std::set<Exponents> visited_;
  std::priority_queue<Exponents, std::vector<Exponents>, decltype(&lex_greater)> queue_{
      &lex_greater};
  std::vector<Exponents> staircase_, new_lms_;
  std::map<Exponents, GbPoly> staircase_nf_;
  std::map<Exponents, std::pair<Exponents, std::size_t>> parent_;
};

// The conversion with every decision taken over Q: the reference route, used when the modular
// one below cannot vouch for its answer.
std::optional<std::vector<GbPoly>> fglm_exact(std::span<const GbPoly> basis, std::size_t n_vars) {
  auto std_mons = standard_monomials(basis, n_vars);
  if (!std_mons) return std::nullopt;
  const std::vector<Exponents>& S = *std_mons;
  const std::size_t D = S.size();
  if (D == 0) return std::vector<GbPoly>{GbPoly::constant(1, n_vars)};
  const StaircaseIndex index = make_staircase_index(S);
  IncrementalEchelon ech(D);
  if (ech.add_or_express(staircase_coordinates(GbPoly::constant(1, n_vars), index, D))) {
    return std::vector<GbPoly>{GbPoly::constant(1, n_vars)};
  }
  StaircaseWalk walk(basis, n_vars, D);
  std::vector<GbPoly> new_basis;
  bool gave_up = false;
  while (auto c = walk.next(gave_up)) {
    auto dep = ech.add_or_express(staircase_coordinates(c->nf, index, D));
    if (!dep) {
      walk.accept(std::move(*c));
      continue;
    }
    std::vector<GbTerm> terms;
    terms.push_back({c->t, 1});
    for (std::size_t m = 0; m < dep->size(); ++m) {
      if ((*dep)[m] != 0) terms.push_back({walk.staircase()[m], -(*dep)[m]});
    }
    new_basis.push_back(GbPoly::from_terms(std::move(terms), n_vars));
    walk.reject(std::move(c->t));
  }
  if (gave_up || walk.staircase().size() < D) return std::nullopt;
  return reduce_basis(std::move(new_basis), MonomialOrder::Lex);
}

// Gaussian elimination modulo one word-sized prime: only whether each vector depends on the
// earlier ones, with no coefficient growth. Rows are kept with pivot 1.
class ModEchelon {
 public:
  explicit ModEchelon(mp_limb_t p) : p_(p), pinv_(n_preinvert_limb(p)) {}

  // The entries of v modulo p; false when a denominator vanishes there.
  bool reduce_vector(const std::vector<mpq_class>& v, std::vector<mp_limb_t>& out) const {
    out.assign(v.size(), 0);
    for (std::size_t k = 0; k < v.size(); ++k) {
      if (v[k] == 0) continue;
      const mp_limb_t den = mpz_fdiv_ui(v[k].get_den_mpz_t(), p_);
      if (den == 0) return false;
      const mp_limb_t num = mpz_fdiv_ui(v[k].get_num_mpz_t(), p_);
      out[k] = n_mulmod2_preinv(num, n_invmod(den, p_), p_, pinv_);
    }
    return true;
  }

  // True when x was independent of the rows (it is then added).
  bool add(std::vector<mp_limb_t> x) {
    for (std::size_t r = 0; r < rows_.size(); ++r) {
      const mp_limb_t c = x[pivots_[r]];
      if (c == 0) continue;
      const auto& row = rows_[r];
      for (std::size_t k = 0; k < x.size(); ++k) {
        if (row[k] != 0) x[k] = n_submod(x[k], n_mulmod2_preinv(c, row[k], p_, pinv_), p_);
      }
    }
    const auto nz = std::find_if(x.begin(), x.end(), [](mp_limb_t e) { return e != 0; });
    if (nz == x.end()) return false;
    const mp_limb_t inv = n_invmod(*nz, p_);
    for (auto& e : x) e = n_mulmod2_preinv(e, inv, p_, pinv_);
    pivots_.push_back(static_cast<std::size_t>(nz - x.begin()));
    rows_.push_back(std::move(x));
    return true;
  }

 private:
  mp_limb_t p_, pinv_;
  std::vector<std::vector<mp_limb_t>> rows_;
  std::vector<std::size_t> pivots_;
};

// Up to this many standard monomials the final solve takes a few milliseconds at most and runs
// inline (a dense 32 × 32 system of six-digit fractions takes 60 ms).
constexpr std::size_t kInlineSolveSize = 16;

// The same walk with the dependence tests taken modulo a prime (the normal forms stay exact),
// and the new elements from one exact solve against the staircase's coordinates. Absent when
// the answer cannot be vouched for (a denominator vanishing modulo the prime, the walk giving
// up, a staircase monomial that is a multiple of a new leading monomial, or a solution reaching
// past the monomials visited before its leading monomial): the caller then takes the exact
// route. Otherwise the answer is the exact route's, in its order. A vector independent modulo
// p is independent over Q; a minimal one dependent modulo p is dependent over Q exactly when its
// solution stays within the monomials visited before it; and a multiple of a leading monomial
// is dependent over Q anyway. So every decision, hence the walk and the order of the leading
// monomials, is the exact route's, and the elements lie in the ideal with the staircase (D
// monomials, every neighbour of which was visited) as their standard set.
std::optional<std::optional<std::vector<GbPoly>>> fglm_modular(std::span<const GbPoly> basis,
                                                               std::size_t n_vars) {
  using Answer = std::optional<std::vector<GbPoly>>;
  auto std_mons = standard_monomials(basis, n_vars);
  if (!std_mons) return Answer();
  const std::vector<Exponents>& S = *std_mons;
  const std::size_t D = S.size();
  if (D == 0) return Answer(std::vector<GbPoly>{GbPoly::constant(1, n_vars)});
  const StaircaseIndex index = make_staircase_index(S);
  ModEchelon ech(n_nextprime(UWORD(1) << 62, 1));
  std::vector<mp_limb_t> scratch;
  field::QRows staircase_coords;
  field::QRows new_coords;
  std::vector<std::size_t> visited_before;  // staircase size when each new element was found

  const auto independent = [&](const field::QRow& v) -> std::optional<bool> {
    if (!ech.reduce_vector(v, scratch)) return std::nullopt;
    return ech.add(scratch);
  };
  auto unit = staircase_coordinates(GbPoly::constant(1, n_vars), index, D);
  const auto unit_free = independent(unit);
  if (!unit_free || !*unit_free) return std::nullopt;
  staircase_coords.push_back(std::move(unit));
  StaircaseWalk walk(basis, n_vars, D);
  bool gave_up = false;
  while (auto c = walk.next(gave_up)) {
    auto coords = staircase_coordinates(c->nf, index, D);
    const auto free = independent(coords);
    if (!free) return std::nullopt;
    if (*free) {
      staircase_coords.push_back(std::move(coords));
      walk.accept(std::move(*c));
      continue;
    }
    new_coords.push_back(std::move(coords));
    visited_before.push_back(walk.staircase().size());
    walk.reject(std::move(c->t));
  }
  if (gave_up) return std::nullopt;
  const std::vector<Exponents>& staircase = walk.staircase();
  const std::vector<Exponents>& new_lms = walk.new_lms();
  if (staircase.size() != D) return std::nullopt;
  for (const auto& s : staircase) {
    if (divisible_by_any(new_lms, s)) return std::nullopt;
  }
  // Only the minimal leading monomials need solving: a multiple of one is a leading monomial as
  // well, hence dependent over Q too, and drops out of the interreduced result.
  std::vector<std::size_t> minimal;
  field::QRows rhs;
  for (std::size_t k = 0; k < new_lms.size(); ++k) {
    bool is_min = true;
    for (std::size_t o = 0; o < new_lms.size() && is_min; ++o)
      is_min = o == k || !monomial_divides(new_lms[o], new_lms[k]);
    if (!is_min) continue;
    minimal.push_back(k);
    rhs.push_back(std::move(new_coords[k]));
  }
  // The columns are independent modulo p, hence over Q, so FLINT's exact solve has an answer; a
  // large one runs where a stop can leave it.
  const bool offload = D > kInlineSolveSize;
  auto solution = flint::run_stoppable(
      [a = std::move(staircase_coords), b = std::move(rhs), D] {
        return field::solve_columns_q(a, b, D);
      },
      offload);
  if (!solution) return std::nullopt;
  // Interreduction leaves these tails alone (they are standard) and drops exactly the elements
  // whose leading monomial another one divides, so the minimal ones, in their order, are the
  // result.
  std::vector<GbPoly> kept;
  for (std::size_t i = 0; i < minimal.size(); ++i) {
    const std::size_t k = minimal[i];
    std::vector<GbTerm> terms;
    terms.push_back({new_lms[k], 1});
    for (std::size_t m = 0; m < D; ++m) {
      mpq_class& q = (*solution)[i][m];
      if (q == 0) continue;
      if (m >= visited_before[k]) return std::nullopt;
      terms.push_back({staircase[m], -q});
    }
    kept.push_back(GbPoly::from_terms(std::move(terms), n_vars));
  }
  return Answer(std::move(kept));
}

}  // namespace

std::optional<std::vector<GbPoly>> fglm(std::span<const GbPoly> basis, std::size_t n_vars) {
  if (n_vars < 2) return std::vector<GbPoly>(basis.begin(), basis.end());
  if (auto r = fglm_modular(basis, n_vars)) return std::move(*r);
  return fglm_exact(basis, n_vars);
}

}  // namespace corvenna::poly::groebner
