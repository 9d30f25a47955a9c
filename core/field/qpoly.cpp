// corvenna/poly: dense rational polynomial arithmetic (schoolbook, exact).
#include "core/field/qpoly.hpp"

#include <algorithm>
#include <utility>

#include <flint/fmpq_poly.h>

#include "core/base/fatal.hpp"
#include "core/base/limits.hpp"

namespace corvenna::poly {

QPoly qpoly_trim(QPoly p) {
  while (!p.empty() && sgn(p.back()) == 0) p.pop_back();
  return p;
}

std::int64_t qpoly_degree(const QPoly& p) {
  for (std::size_t i = p.size(); i-- > 0;)
    if (sgn(p[i]) != 0) return static_cast<std::int64_t>(i);
  return -1;
}

QPoly qpoly_one() { return QPoly{mpq_class(1)}; }

mpq_class qpoly_coeff(const QPoly& p, std::int64_t i) {
  if (i < 0 || static_cast<std::uint64_t>(i) >= p.size()) return 0;
  return p[static_cast<std::size_t>(i)];
}

mpq_class qpoly_leading(const QPoly& p) {
  const std::int64_t d = qpoly_degree(p);
  return d < 0 ? mpq_class(0) : p[static_cast<std::size_t>(d)];
}

QPoly qpoly_neg(const QPoly& p) {
  QPoly r = qpoly_trim(p);
  for (mpq_class& c : r) mpq_neg(c.get_mpq_t(), c.get_mpq_t());
  return r;
}

QPoly qpoly_add(const QPoly& a, const QPoly& b) {
  QPoly r(std::max(a.size(), b.size()));
  for (std::size_t i = 0; i < a.size(); ++i) r[i] = a[i];
  for (std::size_t i = 0; i < b.size(); ++i) r[i] += b[i];
  return qpoly_trim(std::move(r));
}

QPoly qpoly_sub(const QPoly& a, const QPoly& b) {
  QPoly r(std::max(a.size(), b.size()));
  for (std::size_t i = 0; i < a.size(); ++i) r[i] = a[i];
  for (std::size_t i = 0; i < b.size(); ++i) r[i] -= b[i];
  return qpoly_trim(std::move(r));
}

QPoly qpoly_scale(const QPoly& p, const mpq_class& s) {
  if (sgn(s) == 0 || p.empty()) return {};
  QPoly r(p.size());
  for (std::size_t i = 0; i < p.size(); ++i) r[i] = p[i] * s;
  return qpoly_trim(std::move(r));
}

namespace {

// An fmpq_poly for the duration of one call (cleared on unwinding too).
struct FmpqPoly {
  fmpq_poly_t p;
  FmpqPoly() { fmpq_poly_init(p); }
  // Over the common denominator in one pass: setting coefficient by coefficient would rescale
  // the whole polynomial at every step.
  explicit FmpqPoly(const QPoly& q) : FmpqPoly() {
    const auto n = static_cast<slong>(qpoly_degree(q) + 1);
    if (n == 0) return;
    mpz_class l = 1, t;
    for (slong i = 0; i < n; ++i) mpz_lcm(l.get_mpz_t(), l.get_mpz_t(), q[i].get_den_mpz_t());
    fmpq_poly_fit_length(p, n);
    for (slong i = 0; i < n; ++i) {
      mpz_divexact(t.get_mpz_t(), l.get_mpz_t(), q[i].get_den_mpz_t());
      t *= q[i].get_num();
      fmpz_set_mpz(fmpq_poly_numref(p) + i, t.get_mpz_t());
    }
    _fmpq_poly_set_length(p, n);
    fmpz_set_mpz(fmpq_poly_denref(p), l.get_mpz_t());
    fmpq_poly_canonicalise(p);
  }
  ~FmpqPoly() { fmpq_poly_clear(p); }
  FmpqPoly(const FmpqPoly&) = delete;
  FmpqPoly& operator=(const FmpqPoly&) = delete;

  QPoly to_qpoly() const {
    QPoly r(static_cast<std::size_t>(fmpq_poly_length(p)));
    for (std::size_t i = 0; i < r.size(); ++i)
      fmpq_poly_get_coeff_mpq(r[i].get_mpq_t(), p, static_cast<slong>(i));
    return r;
  }
};

}  // namespace

// Past this many coefficients in both operands FLINT's arithmetic (on primitive integer parts,
// asymptotically fast) beats the schoolbook loops; the exact results are the same.
constexpr std::int64_t kFlintFromDegree = 12;

QPoly qpoly_mul(const QPoly& a, const QPoly& b) {
  const std::int64_t da = qpoly_degree(a), db = qpoly_degree(b);
  if (da < 0 || db < 0) return {};
  if (da >= kFlintFromDegree && db >= kFlintFromDegree) {
    const FmpqPoly x(a), y(b);
    FmpqPoly r;
    fmpq_poly_mul(r.p, x.p, y.p);
    return r.to_qpoly();
  }
  QPoly r(static_cast<std::size_t>(da + db + 1));
  mpq_class t;
  for (std::int64_t i = 0; i <= da; ++i) {
    if (sgn(a[i]) == 0) continue;
    for (std::int64_t j = 0; j <= db; ++j) {
      if (sgn(b[j]) == 0) continue;
      mpq_mul(t.get_mpq_t(), a[i].get_mpq_t(), b[j].get_mpq_t());
      r[i + j] += t;
    }
  }
  return qpoly_trim(std::move(r));
}

QPoly qpoly_derivative(const QPoly& p) {
  if (p.size() <= 1) return {};
  QPoly r(p.size() - 1);
  for (std::size_t i = 1; i < p.size(); ++i)
    r[i - 1] = p[i] * mpq_class(static_cast<unsigned long>(i));
  return qpoly_trim(std::move(r));
}

QPoly qpoly_antiderivative(const QPoly& p) {
  const std::int64_t d = qpoly_degree(p);
  if (d < 0) return {};
  QPoly r(static_cast<std::size_t>(d + 2));
  for (std::int64_t i = 0; i <= d; ++i)
    r[i + 1] = p[i] / mpq_class(static_cast<unsigned long>(i + 1));
  return qpoly_trim(std::move(r));
}

QPoly qpoly_monic(const QPoly& p) {
  QPoly t = qpoly_trim(p);
  if (t.empty()) return t;
  const mpq_class inv = 1 / t.back();
  return qpoly_scale(t, inv);
}

std::pair<QPoly, QPoly> qpoly_divrem(const QPoly& a, const QPoly& b) {
  const QPoly d = qpoly_trim(b);
  if (d.empty()) fatal("QPoly: division by the zero polynomial");
  const std::size_t m = d.size() - 1;
  QPoly r = qpoly_trim(a);
  if (r.size() <= m) return {QPoly{}, std::move(r)};
  if (static_cast<std::int64_t>(m) >= kFlintFromDegree &&
      static_cast<std::int64_t>(r.size() - m) > kFlintFromDegree) {
    const FmpqPoly x(r), y(d);
    FmpqPoly q, rem;
    fmpq_poly_divrem(q.p, rem.p, x.p, y.p);
    return {q.to_qpoly(), rem.to_qpoly()};
  }
  QPoly q(r.size() - m);
  const mpq_class lc_inv = 1 / d.back();
  mpq_class t, u;
  while (!r.empty() && r.size() - 1 >= m) {
    const std::size_t k = r.size() - 1 - m;
    t = r.back() * lc_inv;
    q[k] += t;
    for (std::size_t j = 0; j + 1 < d.size(); ++j) {
      if (sgn(d[j]) == 0) continue;
      mpq_mul(u.get_mpq_t(), t.get_mpq_t(), d[j].get_mpq_t());
      r[k + j] -= u;
    }
    r.pop_back();  // t was chosen to cancel it exactly
    r = qpoly_trim(std::move(r));
  }
  return {qpoly_trim(std::move(q)), std::move(r)};
}

QPoly qpoly_quo(const QPoly& a, const QPoly& b) { return qpoly_divrem(a, b).first; }

std::optional<QPoly> qpoly_exact_div(const QPoly& a, const QPoly& b) {
  if (qpoly_degree(b) < 0) return std::nullopt;
  auto [q, r] = qpoly_divrem(a, b);
  if (!r.empty()) return std::nullopt;
  return std::move(q);
}

bool qpoly_eq(const QPoly& a, const QPoly& b) {
  const std::int64_t da = qpoly_degree(a);
  if (da != qpoly_degree(b)) return false;
  for (std::int64_t i = 0; i <= da; ++i)
    if (a[i] != b[i]) return false;
  return true;
}

// Euclid over Q swells its coefficients exponentially (seconds at degree 100); FLINT's gcd works
// on the primitive integer parts and returns the same monic gcd.
QPoly qpoly_gcd(const QPoly& a, const QPoly& b) {
  const FmpqPoly x(a), y(b);
  FmpqPoly g;
  fmpq_poly_gcd(g.p, x.p, y.p);
  return g.to_qpoly();
}

std::tuple<QPoly, QPoly, QPoly> qpoly_xgcd(const QPoly& a, const QPoly& b) {
  // The quotients of the remainder sequence, then the cofactors back up from its last step.
  std::vector<QPoly> quotients;
  QPoly u = qpoly_trim(a), v = qpoly_trim(b);
  while (!v.empty()) {
    auto [q, r] = qpoly_divrem(u, v);
    quotients.push_back(std::move(q));
    u = std::exchange(v, std::move(r));
  }
  QPoly s, t, g;
  if (u.empty()) {
    t = qpoly_one();
  } else {
    const mpq_class inv = 1 / u.back();
    s = QPoly{inv};
    g = qpoly_scale(u, inv);
  }
  for (std::size_t k = quotients.size(); k-- > 0;) {
    QPoly nt = qpoly_sub(s, qpoly_mul(quotients[k], t));
    s = std::exchange(t, std::move(nt));
  }
  return {std::move(s), std::move(t), std::move(g)};
}

std::uint64_t qpoly_max_bits(const QPoly& p) {
  std::uint64_t bits = 0;
  for (const mpq_class& c : p) {
    bits = std::max<std::uint64_t>(bits, mpz_sizeinbase(c.get_num_mpz_t(), 2));
    bits = std::max<std::uint64_t>(bits, mpz_sizeinbase(c.get_den_mpz_t(), 2));
  }
  return bits;
}

std::optional<QPoly> qpoly_pow(const QPoly& p, std::uint64_t n) {
  if (n == 0) return qpoly_one();
  QPoly base = qpoly_trim(p);
  if (base.empty()) return QPoly{};
  const auto deg = static_cast<std::uint64_t>(base.size() - 1);
  if (deg == 0 && abs(base[0]) == 1)  // ±1 never grows
    return QPoly{(n & 1) ? base[0] : mpq_class(1)};
  if (!dense_power_fits(deg, n, qpoly_max_bits(base))) return std::nullopt;
  QPoly result = qpoly_one();
  while (true) {
    if (n & 1) result = qpoly_mul(result, base);
    n >>= 1;
    if (n == 0) break;
    base = qpoly_mul(base, base);
  }
  return result;
}

}  // namespace corvenna::poly
