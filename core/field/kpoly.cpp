// corvenna/field: polynomials over a number field, dense; products are reduced once, after the
// whole convolution.
#include "core/field/kpoly.hpp"

#include <algorithm>

#include <flint/fmpq_poly.h>

#include "core/base/cancel.hpp"
#include "core/base/fatal.hpp"
#include "core/base/limits.hpp"
#include "core/field/qpoly_parts.hpp"
#include "core/flint/stoppable.hpp"

namespace corvenna::field {

namespace {

// acc += a·b as polynomials in α, unreduced.
void add_product(QPoly& acc, const NfElem& a, const NfElem& b, QPoly& t) {
  if (a.is_zero() || b.is_zero()) return;
  fmpq_poly_mul(t.get(), a.get(), b.get());
  fmpq_poly_add(acc.get(), acc.get(), t.get());
}

// r·a reduced, for a rational r (the integer and reciprocal scalings of derivatives).
NfElem scale_rational(const NumberField& K, const NfElem& a, const mpq_class& r) {
  return nf_reduce(K, qpoly_scale(a, r));
}

// Index of the highest non-zero coefficient, or -1.
std::int64_t top_index(const KPoly& p) {
  for (std::size_t i = p.size(); i-- > 0;)
    if (!p[i].is_zero()) return static_cast<std::int64_t>(i);
  return -1;
}

KPoly kpoly_one(const NumberField& K) { return KPoly{nf_from_int(K, 1)}; }

bool elem_eq(const NfElem& a, const NfElem& b) { return a == b; }

}  // namespace

KPoly kpoly_trim(KPoly p) {
  while (!p.empty() && p.back().is_zero()) p.pop_back();
  return p;
}

std::int64_t kpoly_degree(const KPoly& p) { return top_index(p); }

bool kpoly_eq(const KPoly& p, const KPoly& q) {
  const std::int64_t d = top_index(p);
  if (d != top_index(q)) return false;
  for (std::int64_t i = 0; i <= d; ++i)
    if (!elem_eq(p[i], q[i])) return false;
  return true;
}

NfElem kpoly_coeff(const KPoly& p, std::int64_t i) {
  if (i < 0 || static_cast<std::size_t>(i) >= p.size()) return {};
  return p[static_cast<std::size_t>(i)];
}

namespace {
// Coefficientwise p ∘ q with `op` nf_add or nf_sub, a missing coefficient read as zero.
KPoly combine(const NumberField& K, const KPoly& p, const KPoly& q,
              NfElem (*op)(const NumberField&, const NfElem&, const NfElem&)) {
  static const NfElem zero;
  KPoly r(std::max(p.size(), q.size()));
  for (std::size_t i = 0; i < r.size(); ++i)
    r[i] = op(K, i < p.size() ? p[i] : zero, i < q.size() ? q[i] : zero);
  return kpoly_trim(std::move(r));
}
}  // namespace

KPoly kpoly_add(const NumberField& K, const KPoly& p, const KPoly& q) {
  return combine(K, p, q, nf_add);
}

KPoly kpoly_sub(const NumberField& K, const KPoly& p, const KPoly& q) {
  return combine(K, p, q, nf_sub);
}

// Each output coefficient collects its unreduced products and is reduced once: reduction is
// linear, so this is the same value as reducing every product.
KPoly kpoly_mul(const NumberField& K, const KPoly& p, const KPoly& q) {
  if (top_index(p) < 0 || top_index(q) < 0) return {};
  KPoly r(p.size() + q.size() - 1);
  QPoly t;
  for (std::size_t i = 0; i < p.size(); ++i) {
    if (p[i].is_zero()) continue;
    for (std::size_t j = 0; j < q.size(); ++j) add_product(r[i + j], p[i], q[j], t);
  }
  for (NfElem& c : r) c = nf_reduce(K, std::move(c));
  return kpoly_trim(std::move(r));
}

KPoly kpoly_scale(const NumberField& K, const KPoly& p, const NfElem& c) {
  if (c.is_zero()) return {};
  KPoly r;
  r.reserve(p.size());
  for (const NfElem& e : p) r.push_back(nf_mul(K, e, c));
  return kpoly_trim(std::move(r));
}

std::optional<KPoly> kpoly_pow(const NumberField& K, const KPoly& p, std::uint64_t e) {
  if (e == 0) return kpoly_one(K);
  KPoly base = kpoly_trim(p);
  if (base.empty()) return KPoly{};
  if (base.size() == 1) {  // a constant ±1 never grows
    const NfElem c = nf_reduce(K, base[0]);
    if (c.degree() == 0 && abs(c.coeff(0)) == 1) return KPoly{(e & 1) ? c : nf_from_int(K, 1)};
  }
  std::uint64_t bits = 0;
  for (const NfElem& c : base) bits = std::max(bits, qpoly_max_bits(c));
  if (!dense_power_fits(base.size() - 1, e, bits)) return std::nullopt;
  KPoly result = kpoly_one(K);
  while (true) {
    cancel::tick();
    if (e & 1) result = kpoly_mul(K, result, base);
    e >>= 1;
    if (e == 0) break;
    base = kpoly_mul(K, base, base);
  }
  return result;
}

std::optional<KPoly> kpoly_monic(const NumberField& K, const KPoly& p) {
  const std::int64_t d = top_index(p);
  if (d < 0) return KPoly{};
  const std::optional<NfElem> inv = nf_inv(K, p[static_cast<std::size_t>(d)]);
  if (!inv) return std::nullopt;
  return kpoly_scale(K, p, *inv);
}

KPoly kpoly_derivative(const NumberField& K, const KPoly& p) {
  if (p.size() < 2) return {};
  KPoly r(p.size() - 1);
  for (std::size_t j = 0; j + 1 < p.size(); ++j)
    r[j] = scale_rational(K, p[j + 1], mpq_class(static_cast<unsigned long>(j + 1)));
  return kpoly_trim(std::move(r));
}

KPoly kpoly_antiderivative(const NumberField& K, const KPoly& p) {
  const std::int64_t d = top_index(p);
  if (d < 0) return {};
  // In a field of degree 0 every integer is zero, so 1/i does not exist.
  if (nf_degree(K) < 1) fatal("nonzero integer is invertible in a field");
  KPoly r(static_cast<std::size_t>(d) + 2);
  for (std::int64_t i = 0; i <= d; ++i)
    r[i + 1] = scale_rational(K, p[i], mpq_class(1, static_cast<unsigned long>(i + 1)));
  return kpoly_trim(std::move(r));
}

std::optional<std::pair<KPoly, KPoly>> kpoly_divrem(const NumberField& K, const KPoly& a,
                                                    const KPoly& b) {
  const std::int64_t db = top_index(b);
  if (db < 0) return std::nullopt;
  const std::optional<NfElem> inv = nf_inv(K, b[static_cast<std::size_t>(db)]);
  if (!inv) return std::nullopt;
  KPoly r = kpoly_trim(a);
  const auto n = static_cast<std::int64_t>(r.size()) - 1;
  if (n < db) return std::pair{KPoly{}, std::move(r)};
  KPoly q(static_cast<std::size_t>(n - db + 1));
  const auto lb = static_cast<std::size_t>(db) + 1;
  const bool monic = *inv == qpoly_one();
  QPoly t;
  while (!r.empty() && static_cast<std::int64_t>(r.size()) - 1 >= db) {
    const std::size_t k = r.size() - lb;
    NfElem coef = monic ? nf_reduce(K, r.back()) : nf_mul(K, r.back(), *inv);
    const NfElem neg = nf_neg(K, coef);
    // r_(k+j) − coef·b_j, reduced once.
    for (std::size_t j = 0; j < lb; ++j) {
      if (b[j].is_zero()) continue;
      add_product(r[k + j], neg, b[j], t);
      r[k + j] = nf_reduce(K, std::move(r[k + j]));
    }
    q[k] = std::move(coef);
    r = kpoly_trim(std::move(r));
  }
  return std::pair{kpoly_trim(std::move(q)), std::move(r)};
}

std::optional<KPoly> kpoly_rem(const NumberField& K, const KPoly& a, const KPoly& b) {
  auto qr = kpoly_divrem(K, a, b);
  if (!qr) return std::nullopt;
  return std::move(qr->second);
}

std::optional<KPoly> kpoly_exact_quo(const NumberField& K, const KPoly& a, const KPoly& b) {
  auto qr = kpoly_divrem(K, a, b);
  if (!qr || top_index(qr->second) >= 0) return std::nullopt;
  return std::move(qr->first);
}

namespace {

// Reduction modulo m, set up once for a whole gcd: every remainder step reduces a few
// coefficients. A monic integral m (the usual case) reduces on the numerator alone from FLINT's
// table of α^k mod m, one canonicalisation per element; any other m goes through fmpq_poly_rem.
class Reducer {
  static constexpr std::uint64_t kOffloadBits = std::uint64_t{1} << 18;

 public:
  explicit Reducer(const NumberField& K) : K_(K), n_(nf_degree(K)) {
    const fmpq_poly_struct* m = K.minpoly.get();
    integral_ = n_ >= 1 && fmpz_is_one(m->den) && fmpz_is_one(m->coeffs + n_);
    if (integral_) {
      fmpz_poly_init(num_);
      fmpq_poly_get_numerator(num_, m);
      fmpz_poly_powers_precompute(pw_, num_);
    }
  }
  Reducer(const Reducer&) = delete;
  Reducer& operator=(const Reducer&) = delete;
  ~Reducer() {
    if (!integral_) return;
    fmpz_poly_powers_clear(pw_);
    fmpz_poly_clear(num_);
  }

  void operator()(NfElem& v) const {
    if (v.degree() < n_) return;
    cancel::check();  // a division by the minimal polynomial: long in the large fields of log parts
    if (!integral_) {
      // One remainder of a large element takes seconds: on a worker that a stop can leave.
      if (qpoly_size_bits(v) >= kOffloadBits) {
        auto rem = [a = qpoly_parts(v), m = qpoly_parts(K_.minpoly)] {
          QPoly r = qpoly_from_parts(a);
          fmpq_poly_rem(r.get(), r.get(), qpoly_from_parts(m).get());
          return qpoly_parts(r);
        };
        v = qpoly_from_parts(flint::run_stoppable(std::move(rem)));
        return;
      }
      fmpq_poly_rem(v.get(), v.get(), K_.minpoly.get());
      return;
    }
    fmpq_poly_struct* p = v.get();
    _fmpz_poly_rem_powers_precomp(p->coeffs, p->length, num_->coeffs, num_->length, pw_->powers);
    _fmpq_poly_set_length(p, n_);
    _fmpq_poly_normalise(p);
    fmpq_poly_canonicalise(p);
  }

 private:
  const NumberField& K_;
  std::int64_t n_;
  bool integral_;
  fmpz_poly_t num_;
  fmpz_poly_powers_precomp_t pw_;
};

// Scratch of one gcd, reused by every step.
struct GcdWork {
  QPoly c, t;
  std::vector<char> touched;
};

// x ← x mod y in place, y monic with reduced coefficients. A quotient coefficient is the reduced
// leading coefficient; the products it leaves below are summed unreduced and reduced when their
// coefficient leads or at the end. Which coefficients get reduced, and when a leading one is
// dropped without a step, follows kpoly_divrem, so the remainder is the same coefficient for
// coefficient: one no step reached stays as given.
void rem_by_monic(const Reducer& reduce, KPoly& x, const KPoly& y, GcdWork& w) {
  const std::size_t ly = y.size();
  if (x.size() < ly) return;
  w.touched.assign(x.size(), 0);
  while (x.size() >= ly) {
    const std::size_t top = x.size() - 1;
    NfElem& lead = x.back();
    // A reached coefficient is reduced first and tested then; one as given is tested as given.
    if (w.touched[top]) reduce(lead);
    if (!lead.is_zero()) {
      if (!w.touched[top]) reduce(lead);
      w.c.swap(lead);
      const std::size_t k = x.size() - ly;
      for (std::size_t j = 0; j + 1 < ly; ++j) {
        if (y[j].is_zero()) continue;
        w.touched[k + j] = 1;
        if (w.c.is_zero()) continue;
        cancel::tick();
        fmpq_poly_mul(w.t.get(), w.c.get(), y[j].get());
        fmpq_poly_sub(x[k + j].get(), x[k + j].get(), w.t.get());
      }
    }
    x.pop_back();
  }
  for (std::size_t i = 0; i < x.size(); ++i)
    if (w.touched[i]) reduce(x[i]);
  while (!x.empty() && x.back().is_zero()) x.pop_back();
}

// p ← p / lc(p) in place, p trimmed and non-zero; false when lc(p) has no inverse.
bool make_monic(const NumberField& K, const Reducer& reduce, KPoly& p, GcdWork& w) {
  // Already monic: only the reduction is left (over a field of degree 0 even 1 is zero).
  if (nf_degree(K) >= 1 && fmpq_poly_is_one(p.back().get())) {
    for (NfElem& c : p) reduce(c);
    return true;
  }
  const std::optional<NfElem> inv = nf_inv(K, p.back());
  if (!inv) return false;
  for (std::size_t i = 0; i + 1 < p.size(); ++i) {
    if (p[i].is_zero()) continue;
    fmpq_poly_mul(w.t.get(), p[i].get(), inv->get());
    reduce(w.t);
    p[i].swap(w.t);
  }
  fmpq_poly_one(p.back().get());
  return true;
}

}  // namespace

std::optional<KPoly> kpoly_gcd(const NumberField& K, const KPoly& a, const KPoly& b) {
  // Each divisor is made monic: the same gcd, and division by a monic divisor needs no
  // inverse per quotient coefficient. Its leading coefficient had to be inverted anyway.
  KPoly y = kpoly_trim(b);
  if (y.empty()) {
    const KPoly x = kpoly_trim(a);
    if (x.empty()) return std::nullopt;
    return kpoly_monic(K, x);
  }
  const Reducer reduce(K);
  GcdWork w;
  if (!make_monic(K, reduce, y, w)) return std::nullopt;
  KPoly x = kpoly_trim(a);
  while (!y.empty()) {
    rem_by_monic(reduce, x, y, w);
    x.swap(y);
    if (!y.empty() && !make_monic(K, reduce, y, w)) return std::nullopt;
  }
  return x;  // the last divisor, monic
}

std::optional<std::tuple<KPoly, KPoly, KPoly>> kpoly_ext_gcd(const NumberField& K, const KPoly& a,
                                                             const KPoly& b) {
  KPoly r0 = kpoly_trim(a), r1 = kpoly_trim(b);
  KPoly s0 = kpoly_one(K), s1, t0, t1 = kpoly_one(K);
  while (!r1.empty()) {
    auto qr = kpoly_divrem(K, r0, r1);
    if (!qr) return std::nullopt;
    KPoly s = kpoly_sub(K, s0, kpoly_mul(K, qr->first, s1));
    KPoly t = kpoly_sub(K, t0, kpoly_mul(K, qr->first, t1));
    r0 = std::move(r1);
    r1 = std::move(qr->second);
    s0 = std::move(s1);
    s1 = std::move(s);
    t0 = std::move(t1);
    t1 = std::move(t);
  }
  if (r0.empty()) return std::tuple{std::move(r0), std::move(s0), std::move(t0)};
  const std::optional<NfElem> inv = nf_inv(K, r0.back());
  if (!inv) return std::nullopt;
  return std::tuple{kpoly_scale(K, r0, *inv), kpoly_scale(K, s0, *inv), kpoly_scale(K, t0, *inv)};
}

std::optional<KPoly> kpoly_inv_mod(const NumberField& K, const KPoly& a, const KPoly& f) {
  auto egcd = kpoly_ext_gcd(K, a, f);
  if (!egcd) return std::nullopt;
  auto& [g, s, t] = *egcd;
  if (top_index(g) != 0) return std::nullopt;
  const std::optional<NfElem> inv = nf_inv(K, g[0]);
  if (!inv) return std::nullopt;
  return kpoly_rem(K, kpoly_scale(K, s, *inv), f);
}

}  // namespace corvenna::field
