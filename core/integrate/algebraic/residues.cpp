#include "core/integrate/algebraic/residues.hpp"

#include <algorithm>
#include <cstddef>
#include <set>
#include <utility>

#include "core/base/limits.hpp"
#include "core/base/stoppable_sort.hpp"
#include "core/integrate/algebraic/curves/place_series.hpp"
#include "core/field/number_field.hpp"

namespace corvenna::integrate::algebraic {

using field::QPoly;
using field::RatFn;

namespace {

using poly::puiseux::BivariateTerm;
using poly::puiseux::RationalPuiseuxExpansion;
using Expansions = std::vector<RationalPuiseuxExpansion>;

// A branch cut by the descent's depth limit still holds its terms of the first
// kPuiseuxMaxDepth + 1 levels, whose t-keys rise by at least 1 a level: below this key it is
// exact whatever order it records.
constexpr std::int64_t kDepthSafeKey = std::int64_t{poly::puiseux::kPuiseuxMaxDepth} + 1;
constexpr std::int64_t kNoBound = std::numeric_limits<std::int64_t>::max();

// Sizes past which the expansions would refuse or cost too much: such an input lists nothing and
// its residue sum is absent.
bool sizes_fit(std::uint64_t n, const QPoly& P, const AlgIntegrand& integrand) {
  if (n > kMaxDenseDegree || P.size() > kMaxDenseDegree || integrand.size() > kMaxDenseDegree)
    return false;
  return std::ranges::all_of(integrand, [](const RatFn& b) {
    return b.num.size() <= kMaxDenseDegree && b.den.size() <= kMaxDenseDegree;
  });
}

std::int64_t degree_of(const QPoly& p) { return std::max<std::int64_t>(p.degree(), 0); }

bool divides(const QPoly& q, const QPoly& p) { return field::qpoly_rem(p, q).is_zero(); }

// The key below which the series of X is exact.
std::int64_t series_accuracy(const RationalPuiseuxExpansion& X) {
  if (!X.order) return kNoBound;
  mpq_class k = *X.order * mpq_class(static_cast<unsigned long>(X.ramification));
  mpz_class top;
  mpz_cdiv_q(top.get_mpz_t(), k.get_num_mpz_t(), k.get_den_mpz_t());
  if (!top.fits_slong_p()) return kDepthSafeKey;
  return std::min<std::int64_t>(top.get_si(), kDepthSafeKey);
}

// Whether b is a's image under t → −t, the only conjugation of a place's branches that keeps
// rational coefficients rational (an e-th root of unity ζ with every ζ^k rational on a support of
// keys prime to e is ±1).
bool negated_branch(const QSeries& a, const QSeries& b) {
  if (a.size() != b.size()) return false;
  for (auto ia = a.begin(), ib = b.begin(); ia != a.end(); ++ia, ++ib) {
    if (ia->first != ib->first) return false;
    if (ia->first % 2 == 0 ? ia->second != ib->second : ia->second != -ib->second) return false;
  }
  return true;
}

// The entries over one point, and whether its places were all read: every place over the point
// has rational branches (their ramifications add up to n) and every residue was computed.
struct PointScan {
  std::vector<ResidueDivisorEntry> entries;
  bool complete = false;
};

// Reads the places of a branch list. A rational place of ramification e shows one branch, and
// for even e also that of t → −t, which is skipped; residue(X, ys) is absent when the series
// cannot give it.
template <class Residue>
PointScan read_places(const std::optional<Expansions>& branches, std::uint64_t n,
                      const mpq_class& x0, bool at_infinity, Residue&& residue) {
  PointScan scan;
  if (!branches) return scan;
  bool all_read = true;
  std::uint64_t covered = 0;
  std::vector<std::pair<std::uint64_t, QSeries>> used;
  for (std::size_t k = 0; k < branches->size(); ++k) {
    const RationalPuiseuxExpansion& X = (*branches)[k];
    const std::uint64_t e = std::max<std::uint64_t>(X.ramification, 1);
    std::optional<QSeries> ys = rational_expansion_series(X);
    if (!ys || e > n) {
      all_read = false;
      continue;
    }
    if (e % 2 == 0 && std::ranges::any_of(used, [&](const auto& u) {
          return u.first == e && negated_branch(u.second, *ys);
        })) {
      continue;
    }
    covered += e;
    const std::optional<mpq_class> r = residue(X, e, *ys);
    if (!r) {
      all_read = false;
    } else if (sgn(*r) != 0) {
      ResidueDivisorEntry entry;
      if (!at_infinity) {
        for (const auto& [ex, c] : X.terms) {
          if (sgn(ex) == 0) entry.y = c;
        }
        entry.x = x0;
      }
      entry.residue = *r;
      entry.branch = k;
      entry.ramification = static_cast<std::int64_t>(e);
      entry.at_infinity = at_infinity;
      scan.entries.push_back(std::move(entry));
    }
    used.emplace_back(e, std::move(*ys));
  }
  scan.complete = all_read && covered == n;
  return scan;
}

// The multiplicity of x0 as a root of p (p non-zero).
std::int64_t root_multiplicity(QPoly p, const mpq_class& x0) {
  std::int64_t m = 0;
  while (p.size() > 1) {
    // Synthetic division by x − x0; a zero remainder means one more factor.
    std::vector<mpq_class> quo(p.size() - 1);
    mpq_class acc = 0;
    const std::vector<mpq_class> c = p.to_vector();
    for (std::size_t i = p.size(); i-- > 1;) {
      acc = acc * x0 + c[i];
      quo[i - 1] = acc;
    }
    if (sgn(acc * x0 + c[0]) != 0) break;
    p = QPoly(quo);
    ++m;
  }
  return m;
}

std::vector<BivariateTerm> finite_curve(std::uint64_t n, const QPoly& P) {
  std::vector<BivariateTerm> F{{0, static_cast<std::uint32_t>(n), mpq_class(1)}};
  const std::vector<mpq_class> c = P.to_vector();
  for (std::size_t i = 0; i < c.size(); ++i) {
    if (sgn(c[i]) != 0) F.push_back({static_cast<std::uint32_t>(i), 0, -c[i]});
  }
  return F;
}

std::int64_t largest_denominator_degree(const AlgIntegrand& integrand) {
  std::int64_t a = 0;
  for (const RatFn& b : integrand) a = std::max(a, degree_of(b.den));
  return a;
}

// The places over x0 on yⁿ = P (sizes already checked, n ≥ 2).
PointScan scan_finite_point(std::uint64_t n, const QPoly& P, const AlgIntegrand& integrand,
                            const mpq_class& x0) {
  const std::int64_t a = largest_denominator_degree(integrand);
  const auto order = static_cast<std::uint32_t>(a + static_cast<std::int64_t>(n) + 3);
  const std::vector<BivariateTerm> F = finite_curve(n, P);
  std::int64_t pole = 0;
  for (const RatFn& b : integrand) {
    if (!b.num.empty()) pole = std::max(pole, root_multiplicity(b.den, x0));
  }
  return read_places(poly::puiseux::rational_puiseux_expansions_at(F, x0, order), n, x0, false,
                     [&](const RationalPuiseuxExpansion& X, std::uint64_t eu,
                         const QSeries& ys) -> std::optional<mpq_class> {
                       const auto e = static_cast<std::int64_t>(eu);
                       // y has no pole here, so t^(−e) of a term with a pole of order
                       // pole·e reads ys up to key e·(pole − 1).
                       if (series_accuracy(X) <= e * (pole - 1)) return std::nullopt;
                       const auto f = alg_field_series_at_place_q(integrand, x0, eu, 2 * e + 4, ys);
                       if (!f) return std::nullopt;
                       const auto it = f->find(-e);
                       return it == f->end() ? mpq_class(0) : mpq_class(e * it->second);
                     });
}

// Every candidate x0 in ascending order with its scan; empty for n ≤ 1.
std::vector<std::pair<mpq_class, PointScan>> scan_finite(std::uint64_t n, const QPoly& P,
                                                         const AlgIntegrand& integrand) {
  std::vector<std::pair<mpq_class, PointScan>> out;
  if (n <= 1 || !sizes_fit(n, P, integrand)) return out;
  std::set<mpq_class> candidates;
  for (mpq_class& r : qpoly_rational_roots_all(P)) candidates.insert(std::move(r));
  for (const RatFn& b : integrand) {
    for (mpq_class& r : qpoly_rational_roots_all(b.den)) candidates.insert(std::move(r));
  }
  out.reserve(candidates.size());
  for (const mpq_class& x0 : candidates)
    out.emplace_back(x0, scan_finite_point(n, P, integrand, x0));
  return out;
}

std::optional<Expansions> branches_at_infinity_opt(std::uint64_t n, const QPoly& P0,
                                                   std::uint32_t order) {
  const QPoly& P = P0;
  if (P.empty()) return Expansions{};
  if (n > kMaxDenseDegree || P.size() > kMaxDenseDegree) return std::nullopt;
  const auto d = static_cast<std::uint32_t>(P.size() - 1);
  std::vector<BivariateTerm> G;
  const std::vector<mpq_class> c = P.to_vector();
  for (std::uint32_t i = 0; i <= d; ++i) {
    if (sgn(c[i]) != 0) G.push_back({d - i, static_cast<std::uint32_t>(n), c[i]});
  }
  G.push_back({d, 0, mpq_class(-1)});
  return poly::puiseux::rational_puiseux_expansions(G, order);
}

// Σ_k c_k·t^(−k·e) below N.
QSeries poly_at_infinity(const QPoly& p, std::int64_t e, std::int64_t N) {
  QSeries s;
  const std::vector<mpq_class> c = p.to_vector();
  for (std::size_t k = 0; k < c.size(); ++k) {
    const std::int64_t key = -static_cast<std::int64_t>(k) * e;
    if (sgn(c[k]) != 0 && key < N) s.emplace(key, c[k]);
  }
  return s;
}

// The places at infinity on yⁿ = P, in t with x = t^(−e).
PointScan scan_infinity(std::uint64_t n, const QPoly& P0, const AlgIntegrand& integrand) {
  const QPoly& P = P0;
  if (n <= 1 || !sizes_fit(n, P, integrand)) return {};
  const std::int64_t dP = degree_of(P);
  std::int64_t dA = 0;
  for (const RatFn& b : integrand) dA = std::max({dA, degree_of(b.num), degree_of(b.den)});
  const auto order = static_cast<std::uint32_t>(dP + static_cast<std::int64_t>(n) + dA + 4);
  return read_places(
      branches_at_infinity_opt(n, P, order), n, mpq_class(0), true,
      [&](const RationalPuiseuxExpansion& X, std::uint64_t eu,
          const QSeries& v) -> std::optional<mpq_class> {
        const auto e = static_cast<std::int64_t>(eu);
        if (v.empty()) return std::nullopt;
        // y = 1/v has a pole of order w; y^i is exact below acc(y) − (i − 1)·w and a coefficient
        // a/b below N − e·deg a with a pole of order γ = e·(deg a − deg b): the order N and the
        // branch's accuracy must carry every product to the key e the residue reads.
        const std::int64_t w = v.begin()->first;
        if (w < 0) return std::nullopt;  // v = 1/y vanishes at infinity on these curves
        std::int64_t N = e * (2 * dP + 2) + 8;
        std::int64_t need_v = 0;
        for (std::size_t i = 0; i < integrand.size(); ++i) {
          const RatFn& b = integrand[i];
          if (b.num.empty()) continue;
          const auto ii = static_cast<std::int64_t>(i);
          const std::int64_t gamma = e * (degree_of(b.num) - degree_of(b.den));
          N = std::max({N, e + 1 + e * degree_of(b.num) + ii * w, e + 1 + (ii - 1) * w + gamma});
          need_v = std::max(need_v, e + 1 + (ii + 1) * w + gamma);
        }
        if (series_accuracy(X) < need_v) return std::nullopt;
        const std::optional<QSeries> y = qseries_inverse(v, N);
        if (!y) return std::nullopt;
        QSeries f;
        QSeries y_pow{{0, mpq_class(1)}};
        for (std::size_t i = 0; i < integrand.size(); ++i) {
          if (i > 0) y_pow = qseries_mul(y_pow, *y, N);
          const RatFn& b = integrand[i];
          if (b.num.empty()) continue;
          const std::optional<QSeries> inv = qseries_inverse(poly_at_infinity(b.den, e, N), N);
          if (!inv) return std::nullopt;
          const QSeries c = qseries_mul(poly_at_infinity(b.num, e, N), *inv, N);
          for (const auto& [k, val] : qseries_mul(c, y_pow, N)) f[k] += val;
        }
        // dx = −e·t^(−e−1) dt.
        const auto it = f.find(e);
        return it == f.end() ? mpq_class(0) : mpq_class(-e * it->second);
      });
}

std::vector<ResidueDivisorEntry> concat_entries(std::vector<std::pair<mpq_class, PointScan>> s) {
  std::vector<ResidueDivisorEntry> out;
  for (auto& [x0, scan] : s) {
    for (ResidueDivisorEntry& e : scan.entries) out.push_back(std::move(e));
  }
  return out;
}

std::vector<PlaceResidue> without_y(std::vector<ResidueDivisorEntry> entries) {
  std::vector<PlaceResidue> out;
  out.reserve(entries.size());
  for (ResidueDivisorEntry& e : entries) {
    out.push_back({std::move(e.x), std::move(e.residue), e.branch, e.ramification, e.at_infinity});
  }
  return out;
}

// A and B of the integrand after y² = P: the even powers of y fold into A, the odd into B.
// Absent when a power of P passes the size caps.
std::optional<std::pair<RatFn, RatFn>> fold_square_root(const QPoly& P,
                                                        const AlgIntegrand& integrand) {
  RatFn A;
  RatFn B;
  for (std::size_t i = 0; i < integrand.size(); ++i) {
    if (integrand[i].num.empty()) continue;
    RatFn term = integrand[i];
    if (i >= 2) {
      const std::optional<QPoly> Pk = field::qpoly_pow(P, i / 2);
      if (!Pk) return std::nullopt;
      term = RatFn::mul(term, RatFn::from_qpoly(*Pk));
    }
    RatFn& into = i % 2 == 0 ? A : B;
    into = RatFn::add(into, term);
  }
  return std::pair{std::move(A), std::move(B)};
}

bool is_rational_square(const mpq_class& v) {
  return sgn(v) >= 0 && mpz_perfect_square_p(v.get_num_mpz_t()) != 0 &&
         mpz_perfect_square_p(v.get_den_mpz_t()) != 0;
}

// The monic irreducible factors of the denominators of the non-zero coefficients, x included.
std::vector<QPoly> pole_factors(const AlgIntegrand& integrand) {
  std::vector<QPoly> out;
  const auto add = [&](QPoly q) {
    if (std::ranges::none_of(out, [&](const QPoly& o) { return o == q; }))
      out.push_back(std::move(q));
  };
  for (const RatFn& b : integrand) {
    if (b.num.empty()) continue;
    const QPoly& den = b.den;
    if (den.size() < 2) continue;
    if (sgn(den.coeff(0)) == 0) add({mpq_class(0), mpq_class(1)});
    for (auto& [q, k] : poly::puiseux::qpoly_factor_over_q(den)) add(std::move(q));
  }
  return out;
}

// On y² = P with c the leading coefficient of P's expansion at a point, y = √c·Y puts the places
// there on Y² = P/c with rational branches, where the residues are a ± √c·r: a from the even
// powers of y, r from the odd ones (scaled by c^((i−1)/2)). When both vanish at every place, the
// point carries no residue and needs no entry.
template <class Scan>
bool scaled_residues_vanish(const QPoly& P, const AlgIntegrand& integrand, const mpq_class& c,
                            Scan&& scan) {
  if (sgn(c) == 0 || is_rational_square(c)) return false;  // nothing to gain from scaling
  const QPoly Pc = field::qpoly_scale(P, mpq_class(1 / c));
  AlgIntegrand even(integrand.size());
  AlgIntegrand odd(integrand.size());
  mpq_class ck = 1;
  for (std::size_t i = 0; i < integrand.size(); ++i) {
    if (i >= 2 && i % 2 == 0) {
      ck *= c;
      if (mpz_sizeinbase(ck.get_num_mpz_t(), 2) + mpz_sizeinbase(ck.get_den_mpz_t(), 2) >
          kMaxNumberBits)
        return false;
    }
    if (integrand[i].num.empty()) continue;
    (i % 2 == 0 ? even : odd)[i] = RatFn::mul(integrand[i], RatFn::from_rational(ck));
  }
  for (const AlgIntegrand* part : {&even, &odd}) {
    const PointScan s = scan(Pc, *part);
    if (!s.complete || !s.entries.empty()) return false;
  }
  return true;
}

// Whether every place over the roots of the pole factor q is in an entry or a component, or
// provably carries no residue.
bool pole_covered(std::uint64_t n, const QPoly& P, const AlgIntegrand& integrand, const QPoly& q,
                  const std::vector<std::pair<mpq_class, PointScan>>& finite,
                  const std::vector<ResidueComponent>& components) {
  const bool linear = q.size() == 2;
  const mpq_class x0 = linear ? mpq_class(-q.coeff(0)) : mpq_class(0);
  if (linear) {
    const auto it = std::ranges::find(finite, x0, &std::pair<mpq_class, PointScan>::first);
    if (it != finite.end() && it->second.complete) return true;
  }
  if (std::ranges::any_of(components, [&](const ResidueComponent& c) { return c.pole_poly == q; }))
    return true;
  if (n != 2) return false;
  // A simple root of P: one ramified place x − x0 = t², y odd in t, so yⁱ·dx is even in t for odd
  // i and only the even powers of y can leave a residue.
  if (divides(q, P) && !divides(field::qpoly_mul(q, q), P)) {
    bool even_pole = false;
    for (std::size_t i = 0; i < integrand.size(); i += 2) {
      if (!integrand[i].num.empty() && divides(q, integrand[i].den)) even_pole = true;
    }
    if (!even_pole) return true;
  }
  if (!linear) return false;
  const std::optional<QSeries> taylor =
      qpoly_at_place_q(P, x0, 1, static_cast<std::int64_t>(P.size()));
  if (!taylor || taylor->empty()) return false;
  return scaled_residues_vanish(P, integrand, taylor->begin()->second,
                                [&](const QPoly& Pc, const AlgIntegrand& part) {
                                  return scan_finite_point(2, Pc, part, x0);
                                });
}

}  // namespace

std::vector<mpq_class> qpoly_rational_roots_all(const QPoly& p) {
  // The linear factors of the factorisation, not the rational-root trial: its candidates come
  // from factoring the end coefficients, which has no bound on large integers.
  std::vector<mpq_class> out;
  const QPoly& t = p;
  if (t.size() < 2) return out;
  if (sgn(t.coeff(0)) == 0) out.emplace_back(0);
  const std::size_t first = out.size();
  for (const auto& [f, degree] : poly::puiseux::qpoly_factor_over_q(t)) {
    if (degree == 1) out.push_back(-f.coeff(0) / f.coeff(1));
  }
  cancel::sort(out.begin() + static_cast<std::ptrdiff_t>(first), out.end());
  return out;
}

std::vector<ResidueDivisorEntry> finite_rational_residue_entries(std::uint64_t n, const QPoly& P,
                                                                 const AlgIntegrand& integrand) {
  return concat_entries(scan_finite(n, P, integrand));
}

std::vector<poly::puiseux::RationalPuiseuxExpansion> branches_at_infinity(std::uint64_t n,
                                                                          const QPoly& P,
                                                                          std::uint32_t order) {
  return branches_at_infinity_opt(n, P, order).value_or(Expansions{});
}

std::vector<ResidueDivisorEntry> infinite_residue_entries(std::uint64_t n, const QPoly& P,
                                                          const AlgIntegrand& integrand) {
  return scan_infinity(n, P, integrand).entries;
}

std::vector<ResidueDivisorEntry> residue_divisor_entries(std::uint64_t n, const QPoly& P,
                                                         const AlgIntegrand& integrand) {
  std::vector<ResidueDivisorEntry> out = finite_rational_residue_entries(n, P, integrand);
  for (ResidueDivisorEntry& e : infinite_residue_entries(n, P, integrand))
    out.push_back(std::move(e));
  return out;
}

std::vector<PlaceResidue> finite_place_residues(std::uint64_t n, const QPoly& P,
                                                const AlgIntegrand& integrand) {
  return without_y(finite_rational_residue_entries(n, P, integrand));
}

std::vector<PlaceResidue> infinite_place_residues(std::uint64_t n, const QPoly& P,
                                                  const AlgIntegrand& integrand) {
  return without_y(infinite_residue_entries(n, P, integrand));
}

std::vector<PlaceResidue> place_residues(std::uint64_t n, const QPoly& P,
                                         const AlgIntegrand& integrand) {
  return without_y(residue_divisor_entries(n, P, integrand));
}

mpq_class place_residue_sum(const std::vector<PlaceResidue>& places) {
  mpq_class s = 0;
  for (const PlaceResidue& p : places) s += p.residue;
  return s;
}

std::vector<ResidueComponent> residue_components(std::uint64_t n, const QPoly& P0,
                                                 const AlgIntegrand& integrand) {
  std::vector<ResidueComponent> out;
  const QPoly& P = P0;
  if (n != 2 || P.empty() || !sizes_fit(n, P, integrand)) return out;
  const auto folded = fold_square_root(P, integrand);
  if (!folded) return out;
  const auto& [A, B] = *folded;
  const QPoly one = field::qpoly_one();
  const QPoly dA = A.num.empty() ? one : A.den;
  const QPoly dB = B.num.empty() ? one : B.den;
  const QPoly L = field::qpoly_quo(field::qpoly_mul(dA, dB), field::qpoly_gcd(dA, dB));
  if (L.degree() < 1) return out;
  const QPoly dL = field::qpoly_derivative(L);
  if (field::qpoly_gcd(L, dL).degree() >= 1) return out;  // a pole of higher order
  const QPoly NA = field::qpoly_mul(A.num, field::qpoly_quo(L, dA));
  const QPoly NB = field::qpoly_mul(B.num, field::qpoly_quo(L, dB));

  // The factorisation leaves out the factor x, whose places need a component like any other.
  std::vector<std::pair<QPoly, std::uint64_t>> factors;
  if (sgn(L.coeff(0)) == 0) factors.emplace_back(QPoly{mpq_class(0), mpq_class(1)}, 1);
  for (auto& f : poly::puiseux::qpoly_factor_over_q(L)) factors.push_back(std::move(f));

  for (auto& [q, k] : factors) {
    if (field::qpoly_gcd(q, P).degree() >= 1) continue;  // branch points
    if (k == 1) {
      const mpq_class x0 = -q.coeff(0);
      const mpq_class v = field::qpoly_eval(P, x0);
      if (is_rational_square(v)) continue;  // both places rational: listed as entries
    }
    const field::NumberField K{q};
    const std::optional<field::NfElem> r_inv = field::nf_inv(K, field::nf_reduce(K, dL));
    if (!r_inv) continue;
    ResidueComponent c;
    c.alpha = field::nf_mul(K, field::nf_reduce(K, NA), *r_inv);
    c.beta = field::nf_mul(K, field::nf_reduce(K, NB), *r_inv);
    c.degree = k;
    c.pole_poly = std::move(q);
    out.push_back(std::move(c));
  }
  return out;
}

std::optional<mpq_class> total_residue_sum(std::uint64_t n, const QPoly& P0,
                                           const AlgIntegrand& integrand) {
  const QPoly& P = P0;
  if (n <= 1 || P.empty() || !sizes_fit(n, P, integrand)) return std::nullopt;
  const auto finite = scan_finite(n, P, integrand);
  const std::vector<ResidueComponent> components = residue_components(n, P, integrand);
  for (const QPoly& q : pole_factors(integrand)) {
    if (!pole_covered(n, P, integrand, q, finite, components)) return std::nullopt;
  }
  const PointScan infinity = scan_infinity(n, P, integrand);
  if (!infinity.complete &&
      !(n == 2 && scaled_residues_vanish(P, integrand, P.leading(),
                                         [&](const QPoly& Pc, const AlgIntegrand& part) {
                                           return scan_infinity(2, Pc, part);
                                         }))) {
    return std::nullopt;
  }
  mpq_class s = 0;
  for (const auto& [x0, scan] : finite) {
    for (const ResidueDivisorEntry& e : scan.entries) s += e.residue;
  }
  for (const ResidueDivisorEntry& e : infinity.entries) s += e.residue;
  for (const ResidueComponent& c : components) {
    s += 2 * field::nf_trace(field::NumberField{c.pole_poly}, c.alpha);
  }
  return s;
}

}  // namespace corvenna::integrate::algebraic
