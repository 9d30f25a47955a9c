// corvenna/poly: real-root isolation by Descartes' rule on continued-fraction subdivisions
// (Vincent's theorem; Akritas and Strzebonski, "A comparative study of two real root isolation
// methods", 2005), and refinement by exact bisection.
#include "core/poly/real_roots.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "core/base/cancel.hpp"
#include "core/base/limits.hpp"
#include "core/base/stoppable_sort.hpp"
#include "core/flint/long_calls.hpp"
#include "core/poly/unipoly.hpp"

namespace corvenna::poly {

namespace {

using flint::FlintPoly;

std::pair<std::string, std::string> exact_pair(const mpq_class& q) {
  return {q.get_num().get_str(), q.get_den().get_str()};
}

mpq_class ratio(const mpz_class& n, const mpz_class& d) {
  mpq_class q(n, d);
  q.canonicalize();
  return q;
}

// Divides by the absolute content, signs kept.
void make_primitive(FlintPoly& q) {
  if (q.is_zero()) return;
  fmpz_t g;
  fmpz_init(g);
  fmpz_poly_content(g, q.raw());
  fmpz_abs(g, g);
  if (!fmpz_is_one(g)) fmpz_poly_scalar_divexact_fmpz(q.raw(), q.raw(), g);
  fmpz_clear(g);
}

// Sign changes between consecutive non-zero coefficients.
std::uint64_t sign_variations(const FlintPoly& q) {
  std::uint64_t v = 0;
  int last = 0;
  const slong n = q.length();
  for (slong i = 0; i < n; ++i) {
    const int s = fmpz_sgn(q.raw()->coeffs + i);
    if (s == 0) continue;
    if (last != 0 && s != last) ++v;
    last = s;
  }
  return v;
}

// log2 |c| for a non-zero coefficient.
double log2_abs(const fmpz* c) {
  mpz_class z;
  fmpz_get_mpz(z.get_mpz_t(), c);
  long e = 0;
  const double m = mpz_get_d_2exp(&e, z.get_mpz_t());
  return static_cast<double>(e) + std::log2(std::fabs(m));
}

// A positive integer s with no root of q in (0, s], or 0 when the bound gives none. The bound is
// 1 / (Kioustelidis' upper bound of the positive roots of x^n q(1/x)), taken with a margin for the
// rounding of the logarithms.
mpz_class root_free_stretch(const FlintPoly& q) {
  const slong n = q.degree();
  const fmpz* c = q.raw()->coeffs;
  // The reversed polynomial has coefficient c[n - i] at x^i and leading coefficient c[0].
  const int lead_sign = fmpz_sgn(c);
  const double lead_log = log2_abs(c);
  double ub_log = -std::numeric_limits<double>::infinity();
  for (slong i = 1; i <= n; ++i) {  // reversed coefficient of x^(n - i) is c[i]
    if (fmpz_sgn(c + i) == 0 || fmpz_sgn(c + i) == lead_sign) continue;
    ub_log = std::max(ub_log, (log2_abs(c + i) - lead_log) / static_cast<double>(i));
  }
  if (!std::isfinite(ub_log)) return 0;
  const double lb_log = -(ub_log + 1.0) - 1e-6;  // log2 of the lower bound, slightly below
  if (lb_log < 0) return 0;
  if (lb_log < 62) return mpz_class(static_cast<unsigned long>(std::floor(std::exp2(lb_log))));
  mpz_class s;  // far roots: a power of two below the bound, so the skip scales with them
  mpz_ui_pow_ui(s.get_mpz_t(), 2, static_cast<unsigned long>(std::floor(lb_log)));
  return s;
}

struct Item {
  FlintPoly q;
  mpz_class a, b, c, d;
  bool deflated;
};

// Appends the intervals of the positive roots of the square-free q (q(0) != 0).
void isolate_positive(FlintPoly p, std::vector<RootInterval>& out) {
  if (p.is_zero()) return;
  std::vector<Item> stack;
  stack.push_back({std::move(p), 1, 0, 0, 1, false});
  // Owned, not raw: a stop or an allocation failure unwinds through the loop.
  flint::FlintInteger one_v;
  fmpz_one(one_v.raw());
  const fmpz* one = one_v.raw();
  while (!stack.empty()) {
    cancel::check();
    Item it = std::move(stack.back());
    stack.pop_back();
    FlintPoly& q = it.q;
    if (q.is_zero()) continue;
    const fmpz* co = q.raw()->coeffs;
    if (fmpz_is_zero(co)) {  // root at M(0)
      out.push_back({ratio(it.b, it.d), ratio(it.b, it.d)});
      fmpz_poly_shift_right(q.raw(), q.raw(), 1);
      if (!q.is_zero()) stack.push_back({std::move(q), it.a, it.b, it.c, it.d, true});
      continue;
    }
    flint::FlintInteger s1;
    fmpz_poly_evaluate_fmpz(s1.raw(), q.raw(), one);
    const int sign1 = fmpz_sgn(s1.raw());
    if (sign1 == 0) {  // root at M(1)
      const mpz_class num = it.a + it.b, den = it.c + it.d;
      out.push_back({ratio(num, den), ratio(num, den)});
      FlintPoly lin = FlintPoly::from_i64_coeffs(std::vector<std::int64_t>{-1, 1});
      fmpz_poly_div(q.raw(), q.raw(), lin.raw());
      if (!q.is_zero()) stack.push_back({std::move(q), it.a, it.b, it.c, it.d, true});
      continue;
    }
    const std::uint64_t v = sign_variations(q);
    if (v == 0) continue;
    if (v == 1 && !it.deflated && it.c != 0) {
      mpq_class l = ratio(it.b, it.d), h = ratio(it.a, it.c);
      if (h < l) std::swap(l, h);
      out.push_back({std::move(l), std::move(h)});
      continue;
    }
    // No root in (0, 1] and q(0), q(1) of one sign: skip a root-free stretch when the bound finds
    // one, instead of creeping forward one unit per split.
    if (sign1 == fmpz_sgn(co)) {
      if (const mpz_class sz = root_free_stretch(q); sz >= 1) {
        q = flint::taylor_shift(q, sz);
        make_primitive(q);
        stack.push_back({std::move(q), it.a, it.a * sz + it.b, it.c, it.c * sz + it.d, false});
        continue;
      }
    }
    // The shifts are the long steps of a high degree (seconds at degree 16000): a stop can leave
    // them (core/flint/long_calls.hpp).
    FlintPoly upper = flint::taylor_shift(q, 1);  // x > 1: q(x + 1)
    make_primitive(upper);
    FlintPoly reversed;  // 0 < x < 1: (x + 1)^n q(1 / (x + 1))
    fmpz_poly_reverse(reversed.raw(), q.raw(), q.length());
    cancel::check();
    FlintPoly lower = flint::taylor_shift(reversed, 1);
    make_primitive(lower);
    if (!upper.is_zero())
      stack.push_back({std::move(upper), it.a, it.a + it.b, it.c, it.c + it.d, false});
    if (!lower.is_zero())
      stack.push_back({std::move(lower), it.b, it.a + it.b, it.d, it.c + it.d, false});
  }
}

// The double nearest q; whether it is finite.
bool to_double(const mpq_class& q, double& out) {
  out = q.get_d();  // toward zero
  if (!std::isfinite(out)) return false;
  const double away = std::nextafter(out, q > 0 ? std::numeric_limits<double>::infinity()
                                                : -std::numeric_limits<double>::infinity());
  if (std::isfinite(away) && abs(mpq_class(away) - q) < abs(mpq_class(out) - q)) out = away;
  return true;
}

// The smallest double >= the exact non-negative rational r (infinite past the range).
double round_up(const mpq_class& r) {
  double d = r.get_d();
  if (std::isfinite(d) && mpq_class(d) < r)
    d = std::nextafter(d, std::numeric_limits<double>::infinity());
  return d;
}

// The square-free part, primitive with a positive leading coefficient.
FlintPoly squarefree(const FlintPoly& input) {
  FlintPoly p = input.clone();
  if (fmpz_sgn(fmpz_poly_lead(p.raw())) < 0) p = p.neg();
  const FlintPoly g = p.gcd(p.derivative());
  if (g.degree() >= 1) {
    fmpz_poly_div(p.raw(), p.raw(), g.raw());
    make_primitive(p);
    if (fmpz_sgn(fmpz_poly_lead(p.raw())) < 0) p = p.neg();
  }
  return p;
}

int sign_at(const FlintPoly& p, const mpq_class& x) { return sgn(p.eval_rational(x)); }

// p with the simple rational root r divided out.
FlintPoly without_root(const FlintPoly& p, const mpq_class& r) {
  FlintPoly lin;
  fmpz_t c;
  fmpz_init(c);
  fmpz_set_mpz(c, r.get_den_mpz_t());
  fmpz_poly_set_coeff_fmpz(lin.raw(), 1, c);
  fmpz_set_mpz(c, r.get_num_mpz_t());
  fmpz_neg(c, c);
  fmpz_poly_set_coeff_fmpz(lin.raw(), 0, c);
  fmpz_clear(c);
  FlintPoly q;
  fmpz_poly_div(q.raw(), p.raw(), lin.raw());
  return q;
}

// Moves an end of [lo, hi] that is a root of the square-free p inward, past the one root inside:
// a root at an end belongs to another interval (or its own point), and a refinement or a sign
// test that starts from it would lose the root inside. q, p without the end roots, changes sign
// exactly once inside and at no end, so bisection on q finds which half keeps the root.
// Whether x = n/d (lowest terms) is a root of p: by the rational root theorem d divides the
// leading coefficient and n the constant one, which rules out almost every end without evaluating.
bool is_root_of(const FlintPoly& p, const mpq_class& x) {
  const fmpz* c = p.raw()->coeffs;
  mpz_class t;
  fmpz_get_mpz(t.get_mpz_t(), c + p.degree());
  if (!mpz_divisible_p(t.get_mpz_t(), x.get_den_mpz_t())) return false;
  if (x == 0) return fmpz_is_zero(c);
  fmpz_get_mpz(t.get_mpz_t(), c);
  if (t != 0 && !mpz_divisible_p(t.get_mpz_t(), x.get_num_mpz_t())) return false;
  return sign_at(p, x) == 0;
}

void clear_root_ends(const FlintPoly& p, RootInterval& r) {
  if (r.lo == r.hi || p.degree() < 1) return;
  bool lo_root = is_root_of(p, r.lo), hi_root = is_root_of(p, r.hi);
  if (!lo_root && !hi_root) return;
  FlintPoly q = lo_root ? without_root(p, r.lo) : p.clone();
  if (hi_root) q = without_root(q, r.hi);
  const int s_lo = sign_at(q, r.lo);
  if (s_lo == 0 || s_lo == sign_at(q, r.hi)) return;  // not one simple root inside
  while (lo_root || hi_root) {
    cancel::tick();
    mpq_class mid = (r.lo + r.hi) / 2;
    const int s = sign_at(q, mid);
    if (s == 0) {
      r.lo = mid;
      r.hi = std::move(mid);
      return;
    }
    if (s == s_lo) {
      r.lo = std::move(mid);
      lo_root = false;
    } else {
      r.hi = std::move(mid);
      hi_root = false;
    }
  }
}

}  // namespace

void move_ends_off_roots(const FlintPoly& p, RootInterval& interval) {
  clear_root_ends(p, interval);
}

std::pair<std::string, std::string> RootInterval::lo_exact() const { return exact_pair(lo); }
std::pair<std::string, std::string> RootInterval::hi_exact() const { return exact_pair(hi); }

std::expected<std::vector<RootInterval>, RealRootError> isolate_real_roots(const FlintPoly& input) {
  if (input.is_zero()) return std::unexpected(RealRootError::zero_polynomial());
  std::vector<RootInterval> out;
  if (input.degree() == 0) return out;
  // Isolation works on dense shifts whose coefficients grow with the degree: past the dense limit
  // a two-term input (x^100000 - 2) would need gigabytes.
  if (static_cast<std::uint64_t>(input.degree()) > kMaxDenseDegree)
    return std::unexpected(RealRootError::degree_too_large());
  FlintPoly p = squarefree(input);
  const FlintPoly sq = p.clone();
  if (fmpz_is_zero(p.raw()->coeffs)) {
    out.push_back({mpq_class(0), mpq_class(0)});
    fmpz_poly_shift_right(p.raw(), p.raw(), 1);
  }
  if (p.degree() >= 1) {
    FlintPoly neg = p.clone();
    for (slong i = 1; i < neg.length(); i += 2)
      fmpz_neg(neg.raw()->coeffs + i, neg.raw()->coeffs + i);
    isolate_positive(std::move(p), out);
    std::vector<RootInterval> negative;
    isolate_positive(std::move(neg), negative);
    for (RootInterval& r : negative) out.push_back({-r.hi, -r.lo});
  }
  for (RootInterval& r : out) clear_root_ends(sq, r);
  cancel::stable_sort(out.begin(), out.end(),
                      [](const RootInterval& x, const RootInterval& y) { return x.lo < y.lo; });
  return out;
}

std::expected<std::vector<RootInterval>, RealRootError> real_roots(const kernel::ExprPool& pool,
                                                                   kernel::ExprId expr,
                                                                   kernel::ExprId var) {
  auto p = UniPoly::from_expr_over_q(expr, var, pool);
  if (!p) return std::unexpected(RealRootError::not_polynomial(p.error()));
  return isolate_real_roots(p->poly);
}

ball::ArbBall refine_root(const FlintPoly& p, const RootInterval& interval, std::uint32_t prec) {
  const std::uint32_t bits = std::max<std::uint32_t>(53, prec);
  mpq_class l = interval.lo, h = interval.hi;
  if (l != h && p.degree() >= 1) {
    // Bisection on the square-free part with any root at an end divided out: a repeated root
    // gives p no sign change, and a root at an end is not the one inside.
    FlintPoly q = squarefree(p);
    if (sign_at(q, l) == 0) q = without_root(q, l);
    if (sign_at(q, h) == 0) q = without_root(q, h);
    const int sign_l = sign_at(q, l), sign_h = sign_at(q, h);
    // Without a sign change the interval isolates no root of p: the ball is the whole interval.
    if (sign_l != 0 && sign_h != 0 && sign_l != sign_h) {
      const mpq_class tol_q = std::exp2(-static_cast<double>(prec));
      for (int round = 0; round < 300 && h - l > tol_q; ++round) {
        cancel::check();  // one evaluation of a high degree at a long rational per round
        mpq_class m = (l + h) / 2;
        const int s = sign_at(q, m);
        if (s == 0) {
          l = m;
          h = std::move(m);
        } else if (s == sign_l) {
          l = std::move(m);
        } else {
          h = std::move(m);
        }
      }
    }
  }
  double mid = 0;
  if (!to_double((l + h) / 2, mid) || !std::isfinite(l.get_d()) || !std::isfinite(h.get_d())) {
    return ball::ArbBall::whole_line(bits);
  }
  const mpq_class mq = mid;
  const double rad = round_up(std::max(abs(mq - l), abs(h - mq)));
  if (!std::isfinite(rad)) return ball::ArbBall::whole_line(bits);
  return ball::ArbBall(mid, rad, bits);
}

}  // namespace corvenna::poly
