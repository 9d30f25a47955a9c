#include "core/integrate/algebraic/find_order.hpp"

#include <algorithm>
#include <array>

#include <flint/fmpq.h>
#include <flint/fmpq_poly.h>

#include "core/integrate/algebraic/jacobian_torsion.hpp"
#include "core/integrate/algebraic/weierstrass_maps.hpp"
#include "core/poly/puiseux/divisors.hpp"

namespace corvenna::integrate::algebraic {

using field::QPoly;

namespace {

std::uint64_t point_bits(const AffinePoint& p) {
  return std::max({mpz_sizeinbase(p.x.get_num_mpz_t(), 2), mpz_sizeinbase(p.x.get_den_mpz_t(), 2),
                   mpz_sizeinbase(p.y.get_num_mpz_t(), 2), mpz_sizeinbase(p.y.get_den_mpz_t(), 2)});
}

bool too_big(const CurvePoint& p) { return p && point_bits(*p) > kMaxDivisorPointBits; }

// k·p by doubling and adding; absent when a coordinate passes kMaxDivisorPointBits. The heights
// of the multiples of a point of infinite order grow as k², so an unchecked 64-bit k would ask
// for coordinates of 2¹²⁶ bits.
std::optional<CurvePoint> bounded_mul(const EllipticModel& model, std::uint64_t k,
                                      const CurvePoint& p) {
  if (k == 1) {  // O + p, without the copy through ec_add
    if (too_big(p)) return std::nullopt;
    return p;
  }
  CurvePoint acc;
  CurvePoint r = p;
  while (k != 0) {
    if ((k & 1U) != 0) {
      acc = ec_add(model, acc, r);
      if (too_big(acc)) return std::nullopt;
    }
    k >>= 1U;
    if (k != 0) {
      r = ec_add(model, r, r);
      if (too_big(r)) return std::nullopt;
    }
  }
  return acc;
}

// The value of the integer polynomial a at num/den, times den^deg (so the test is exact on
// integers): Horner from the leading coefficient down.
bool integer_root(const std::vector<mpz_class>& a, const mpz_class& num, const mpz_class& den) {
  mpz_class v = a.back();
  mpz_class dpow = 1;
  for (std::size_t i = a.size() - 1; i-- > 0;) {
    dpow *= den;
    v = v * num + a[i] * dpow;
  }
  return v == 0;
}

std::optional<std::int64_t> fits_i64(const mpz_class& z) {
  if (!z.fits_slong_p()) return std::nullopt;
  return static_cast<std::int64_t>(z.get_si());
}

// gcd(p, p') is constant, tested by FLINT without building the gcd; p non-constant.
bool squarefree(const QPoly& p) { return fmpq_poly_is_squarefree(p.get()) != 0; }

bool perfect_square(const mpz_class& z) { return z >= 0 && mpz_perfect_square_p(z.get_mpz_t()); }

// One rational on FLINT's fmpq: small numerators and denominators stay in the word, so the
// steps below allocate nothing on the usual small coordinates.
class Rat {
 public:
  Rat() noexcept { fmpq_init(v_); }
  explicit Rat(const mpq_class& q) : Rat() { fmpq_set_mpq(v_, q.get_mpq_t()); }
  ~Rat() { fmpq_clear(v_); }
  Rat(const Rat&) = delete;
  Rat& operator=(const Rat&) = delete;
  fmpq* get() noexcept { return v_; }
  [[nodiscard]] const fmpq* get() const noexcept { return v_; }

 private:
  fmpq_t v_;
};

// Whether n·p = O for some n ≤ 12 (Mazur's bound). With n minimal and k = ⌈n/2⌉ ≤ 6, k·p is
// O (n ≤ 6) or −(n − k)·p, so comparing x-coordinates of p, 2p, …, 6p decides it: x(k·p) = x(j·p)
// with j < k gives (k ∓ j)·p = O, a zero y gives 2k·p = O. The steps q ← q + p run in place.
bool torsion_within_mazur(const EllipticModel& model, const CurvePoint& p) {
  if (!p) return true;
  const Rat px(p->x), py(p->y), a(model.a);
  Rat qx(p->x), qy(p->y), lambda, t, x3;
  std::array<Rat, 5> xs;
  std::size_t seen = 0;
  for (std::uint32_t k = 1;; ++k) {
    // q = k·p, affine.
    if (fmpq_is_zero(qy.get())) return true;
    for (std::size_t j = 0; j < seen; ++j)
      if (fmpq_equal(xs[j].get(), qx.get())) return true;
    if (k == 6) return false;
    fmpq_set(xs[seen++].get(), qx.get());
    if (fmpq_equal(qx.get(), px.get())) {
      fmpq_add(t.get(), qy.get(), py.get());
      if (fmpq_is_zero(t.get())) return true;  // (k + 1)·p = O
      fmpq_mul(lambda.get(), qx.get(), qx.get());
      fmpq_mul_ui(lambda.get(), lambda.get(), 3);
      fmpq_add(lambda.get(), lambda.get(), a.get());
      fmpq_add(t.get(), qy.get(), qy.get());
      fmpq_div(lambda.get(), lambda.get(), t.get());
    } else {
      fmpq_sub(lambda.get(), py.get(), qy.get());
      fmpq_sub(t.get(), px.get(), qx.get());
      fmpq_div(lambda.get(), lambda.get(), t.get());
    }
    fmpq_mul(x3.get(), lambda.get(), lambda.get());
    fmpq_sub(x3.get(), x3.get(), qx.get());
    fmpq_sub(x3.get(), x3.get(), px.get());
    fmpq_sub(t.get(), qx.get(), x3.get());
    fmpq_mul(t.get(), t.get(), lambda.get());
    fmpq_sub(t.get(), t.get(), qy.get());
    fmpq_swap(qy.get(), t.get());
    fmpq_swap(qx.get(), x3.get());
  }
}

}  // namespace

std::optional<std::vector<mpz_class>> abs_divisors(const mpz_class& n) {
  if (mpz_sizeinbase(n.get_mpz_t(), 2) > kMaxFactorBits) return std::nullopt;
  return poly::puiseux::integer_divisors(n);
}

std::optional<std::uint64_t> superelliptic_genus(std::uint64_t n, const QPoly& p) {
  const QPoly& c = p;  // a QPoly is always trimmed
  if (c.empty() || n < 2 || c.size() == 1) return std::nullopt;
  if (!squarefree(c)) return std::nullopt;
  const auto d = static_cast<std::uint64_t>(c.size() - 1);
  std::uint64_t a = n;
  std::uint64_t b = d;
  while (b != 0) a = std::exchange(b, a % b);
  // 2g = (n − 1)(d − 1) + 1 − gcd(n, d), in 128 bits: n is the caller's 64-bit word.
  const unsigned __int128 t = static_cast<unsigned __int128>(n - 1) * (d - 1) + 1 - a;
  if (t % 2 != 0 || t / 2 > UINT64_MAX) return std::nullopt;
  return static_cast<std::uint64_t>(t / 2);
}

std::optional<mpq_class> qpoly_rational_root(const QPoly& p) {
  const QPoly& c = p;  // a QPoly is always trimmed
  if (c.size() < 2) return std::nullopt;
  if (c.coeff(0) == 0) return mpq_class(0);
  const std::vector<mpz_class> a = field::qpoly_numerator(c);
  const auto d0 = abs_divisors(a.front());
  const auto dn = abs_divisors(a.back());
  if (!d0 || !dn) return std::nullopt;
  const std::uint64_t per_candidate = 2 * a.size();
  if (d0->size() > kMaxRootSearchWork / per_candidate / dn->size()) return std::nullopt;
  for (const auto& num : *d0) {
    for (const auto& den : *dn) {
      mpq_class r(num, den);
      r.canonicalize();
      for (int sign : {1, -1}) {
        const mpz_class s = sign * r.get_num();
        if (integer_root(a, s, r.get_den())) return mpq_class(s, r.get_den());
      }
    }
  }
  return std::nullopt;
}

std::optional<std::pair<mpq_class, mpq_class>> quartic_small_point(const QPoly& p) {
  const QPoly& c = p;  // a QPoly is always trimmed
  if (c.size() != 5) return std::nullopt;
  for (long o = 1; o <= 4; ++o) {
    for (long t = -8; t <= 8; ++t) {
      mpq_class x(t, o);
      x.canonicalize();
      const mpq_class v = field::qpoly_eval(c, x);
      if (v <= 0 || !perfect_square(v.get_num()) || !perfect_square(v.get_den())) continue;
      mpq_class y(sqrt(v.get_num()), sqrt(v.get_den()));
      y.canonicalize();
      return std::pair{x, y};
    }
  }
  return std::nullopt;
}

namespace {

CurvePoint cubic_place_point(const mpq_class& lead, const mpq_class& quad,
                             const ResidueDivisorEntry& e) {
  if (e.at_infinity) return std::nullopt;
  auto [X, Y] = to_weierstrass_point(lead, quad, {e.x, e.y});
  return AffinePoint{std::move(X), std::move(Y)};
}

}  // namespace

PlacePointMap place_point_cubic(const EllipticModel& model) {
  return [lead = model.lead, quad = model.quad](const ResidueDivisorEntry& e) {
    return cubic_place_point(lead, quad, e);
  };
}

PlacePointMap place_point_via_root(const mpq_class& alpha, const EllipticModel& model) {
  return [alpha, lead = model.lead, quad = model.quad](const ResidueDivisorEntry& e) -> CurvePoint {
    if (e.at_infinity || e.x == alpha) return std::nullopt;
    auto [X, Y] = quartic_to_weierstrass_point(alpha, lead, quad, {e.x, e.y});
    return AffinePoint{std::move(X), std::move(Y)};
  };
}

PlacePointMap place_point_via_point(QuarticPointModel model) {
  mpq_class lead = model.cubic.coeff(3);
  mpq_class quad = model.cubic.coeff(2);
  return [m = std::move(model), lead = std::move(lead),
          quad = std::move(quad)](const ResidueDivisorEntry& e) -> CurvePoint {
    if (e.at_infinity) return std::nullopt;
    const auto wz = quartic_point_map(m, e.x, e.y);
    if (!wz) return std::nullopt;
    auto [X, Y] = to_weierstrass_point(lead, quad, *wz);
    return AffinePoint{std::move(X), std::move(Y)};
  };
}

TorsionVerdict find_order(const QPoly& p, std::span<const ResidueDivisorEntry> divisor) {
  mpq_class sum;
  bool all_zero = true;
  for (const auto& e : divisor) {
    sum += e.residue;
    all_zero = all_zero && e.residue == 0;
  }
  if (sum != 0) return TorsionVerdict::Undecided;
  if (all_zero) return TorsionVerdict::Torsion;
  // A cubic has genus 1 exactly when it is square-free, which is what the model's discriminant
  // tests below: no separate square-free test for it.
  if (p.size() != 4) {
    const auto genus = superelliptic_genus(2, p);
    if (!genus) return TorsionVerdict::Undecided;
    if (*genus == 0) return TorsionVerdict::Torsion;
    if (*genus >= 2) return jacobian_torsion_entry(2, p, divisor, {}).first;
  }

  const QPoly& c = p;  // a QPoly is always trimmed
  std::optional<EllipticModel> model;
  PlacePointMap map;
  const bool cubic = c.size() == 4;
  if (cubic) {
    // The points are mapped in the loop below: no map holding copies of the model's rationals.
    model = elliptic_model_from_cubic(c);
    if (!model) return TorsionVerdict::Undecided;
  } else {
    for (const auto& e : divisor)
      if (e.at_infinity && e.residue != 0) return TorsionVerdict::Undecided;
    if (const auto alpha = qpoly_rational_root(c)) {
      auto built = elliptic_model_from_quartic_root(c, *alpha);
      if (!built) return TorsionVerdict::Undecided;
      model = std::move(built->first);
      map = place_point_via_root(*alpha, *model);
    } else {
      const auto pt = quartic_small_point(c);
      if (!pt) return TorsionVerdict::Undecided;
      for (const auto& e : divisor)
        if (!e.at_infinity && e.x == pt->first) return TorsionVerdict::Undecided;
      auto q = quartic_point_to_cubic(c, pt->first, pt->second);
      if (!q) return TorsionVerdict::Undecided;
      model = elliptic_model_from_cubic(q->cubic);
      if (!model) return TorsionVerdict::Undecided;
      map = place_point_via_point(std::move(*q));
    }
  }

  mpz_class lcm = 1;
  for (const auto& e : divisor)
    mpz_lcm(lcm.get_mpz_t(), lcm.get_mpz_t(), e.residue.get_den_mpz_t());
  std::vector<mpz_class> mult;
  mult.reserve(divisor.size());
  mpz_class g = 0;
  for (const auto& e : divisor) {
    mult.emplace_back(e.residue.get_num() * (lcm / e.residue.get_den()));
    mpz_gcd(g.get_mpz_t(), g.get_mpz_t(), mult.back().get_mpz_t());
  }

  CurvePoint acc;
  for (std::size_t i = 0; i < divisor.size(); ++i) {
    const CurvePoint pt =
        cubic ? cubic_place_point(model->lead, model->quad, divisor[i]) : map(divisor[i]);
    if (!pt) continue;
    if (!ec_contains(*model, pt)) return TorsionVerdict::Undecided;
    const auto m = fits_i64(mult[i] / g);
    if (!m) return TorsionVerdict::Undecided;
    // |m| as a word, so that −2⁶³ is allowed.
    const std::uint64_t k = *m >= 0 ? static_cast<std::uint64_t>(*m)
                                    : std::uint64_t{0} - static_cast<std::uint64_t>(*m);
    const auto term = bounded_mul(*model, k, *m >= 0 ? pt : ec_neg(pt));
    if (!term) return TorsionVerdict::Undecided;
    acc = ec_add(*model, acc, *term);
    if (too_big(acc)) return TorsionVerdict::Undecided;
  }
  return torsion_within_mazur(*model, acc) ? TorsionVerdict::Torsion : TorsionVerdict::NonTorsion;
}

}  // namespace corvenna::integrate::algebraic
