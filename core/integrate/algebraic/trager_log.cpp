#include "core/integrate/algebraic/trager_log.hpp"

#include <algorithm>

#include "core/base/fatal.hpp"
#include "core/field/linear.hpp"
#include "core/flint/long_calls.hpp"
#include "core/integrate/algebraic/alg_tower.hpp"
#include "core/integrate/algebraic/find_order.hpp"
#include "core/integrate/algebraic/residues.hpp"

namespace corvenna::integrate::algebraic {

using field::QPoly;

namespace {

constexpr TorsionAnswer kUndecided{TorsionVerdict::Undecided, 1};

mpq_class coeff(const QPoly& p, std::int64_t i) { return p.coeff(i); }

// The coefficient list cut or padded with zeros to exactly e entries.
CoordinateRow fit_row(CoordinateRow p, std::size_t e) {
  p.resize(e);
  return p;
}

const mpq_class& at(std::span<const CoordinateRow> rows, std::size_t i, std::size_t a) {
  if (a >= rows[i].size()) fatal("coordinate index out of range");
  return rows[i][a];
}

// A pole over x0 with P(x0) = value = kernel·r².
struct RationalPole {
  mpq_class x0;
  mpq_class value;
  mpz_class kernel;
};

}  // namespace

QPoly residue_field_mul(const QPoly& m, const QPoly& a, const QPoly& b) {
  return field::qpoly_rem(field::qpoly_mul(a, b), m);
}

QPoly residue_field_sub(const QPoly& a, const QPoly& b) { return field::qpoly_sub(a, b); }

QPoly residue_field_eval_linear(const QPoly& m, const QPoly& c, const QPoly& g) {
  return field::qpoly_rem(field::qpoly_add({coeff(c, 0)}, field::qpoly_scale(g, coeff(c, 1))), m);
}

QPoly shift_linear_coefficients(const mpq_class& h, const QPoly& c) {
  const mpq_class c1 = coeff(c, 1);
  return QPoly{coeff(c, 0) + c1 * h, c1};
}

QPoly qpoly_add_rational(const mpq_class& r, const QPoly& p) {
  return field::qpoly_add(p, QPoly{r});
}

std::optional<mpz_class> rational_squarefree_kernel(const mpq_class& q) {
  if (q == 0) return std::nullopt;
  const mpz_class n = q.get_num() * q.get_den();
  const mpz_class m = abs(n);
  if (mpz_sizeinbase(m.get_mpz_t(), 2) > kMaxFactorBits) return std::nullopt;
  mpz_class d = 1;
  if (m > 1) {
    // A stop can leave the factorisation (core/flint/long_calls.hpp).
    const flint::IntegerFactors f = flint::factor_integer(m);
    for (const auto& [p, e] : f.primes)
      if (e % 2 == 1) d *= p;
  }
  return n < 0 ? mpz_class(-d) : d;
}

std::optional<std::uint32_t> order_lcm(std::uint32_t a, std::uint32_t b) {
  if (a == 0 || b == 0) return 0;
  std::uint64_t g = a;
  std::uint64_t r = b;
  while (r != 0) g = std::exchange(r, g % r);
  const std::uint64_t l = std::uint64_t{a} / g * b;
  if (l > UINT32_MAX) return std::nullopt;
  return static_cast<std::uint32_t>(l);
}

std::vector<ResidueDivisorEntry> component_places(std::span<const ResidueDivisorEntry> places,
                                                  std::span<const CoordinateRow> rows,
                                                  std::size_t a, const mpq_class& lambda) {
  std::vector<ResidueDivisorEntry> out;
  out.reserve(places.size());
  for (std::size_t i = 0; i < places.size(); ++i) {
    out.push_back(places[i]);
    out.back().residue = at(rows, i, a) * lambda;
  }
  return out;
}

std::vector<AlgebraicPlace> component_algebraic_places(std::span<const AlgebraicPlace> places,
                                                       std::span<const CoordinateRow> rows,
                                                       std::size_t a, const mpq_class& lambda) {
  std::vector<AlgebraicPlace> out;
  out.reserve(places.size());
  for (std::size_t i = 0; i < places.size(); ++i) {
    const mpq_class c = at(rows, i, a) * lambda;
    const auto& pl = places[i];
    out.push_back({pl.minpoly, pl.x_poly, pl.y_poly, c.get_num(), pl.all_conjugates});
  }
  return out;
}

TorsionAnswer trager_log_part(std::uint64_t n, const QPoly& p,
                              std::span<const ResidueDivisorEntry> entries,
                              std::span<const CoordinateRow> entry_rows,
                              std::span<const AlgebraicPlace> places,
                              std::span<const CoordinateRow> place_rows, std::uint64_t d) {
  if (entries.size() != entry_rows.size() || places.size() != place_rows.size()) return kUndecided;
  if (entry_rows.empty() && place_rows.empty()) return kUndecided;
  if (d == 0) return {TorsionVerdict::Torsion, 1};
  // Columns past every row are zero and never pivots, so a huge d costs nothing.
  std::size_t width = 0;
  for (const auto& r : entry_rows) width = std::max(width, r.size());
  for (const auto& r : place_rows) width = std::max(width, r.size());
  width = static_cast<std::size_t>(std::min<std::uint64_t>(width, d));
  std::vector<CoordinateRow> padded;
  padded.reserve(entry_rows.size() + place_rows.size());
  for (const auto& r : entry_rows) padded.push_back(fit_row(r, width));
  for (const auto& r : place_rows) padded.push_back(fit_row(r, width));
  const std::vector<std::size_t> pivots = field::pivot_columns_q(padded, width);
  const std::span<const CoordinateRow> all(padded);
  const auto e_rows = all.first(entries.size());
  const auto p_rows = all.subspan(entries.size());

  std::uint32_t acc = 1;
  for (const std::size_t c : pivots) {
    mpz_class lcm = 1;
    for (const auto& r : padded) mpz_lcm(lcm.get_mpz_t(), lcm.get_mpz_t(), r[c].get_den_mpz_t());
    const mpq_class lambda(lcm);
    const auto rational = component_places(entries, e_rows, c, lambda);
    const auto algebraic = component_algebraic_places(places, p_rows, c, lambda);
    const auto [v, k] = jacobian_torsion_entry(n, p, rational, algebraic);
    if (v != TorsionVerdict::Torsion) return {v, 1};
    // An order past 32 bits is not one the test can report.
    const auto next = order_lcm(acc, k);
    if (!next) return kUndecided;
    acc = *next;
  }
  return {TorsionVerdict::Torsion, acc};
}

TorsionVerdict trager_criterion_quadratic_poles(const QPoly& p, const AlgIntegrand& integrand,
                                                std::span<const ResidueComponent> components) {
  if (components.size() != 1) return TorsionVerdict::OutOfScope;
  const ResidueComponent& comp = components.front();
  const QPoly q = comp.pole_poly;
  if (comp.degree != 2 || q.degree() != 2) return TorsionVerdict::OutOfScope;
  // The roots of q are x0 = h ± s, s² = D.
  const mpq_class v = q.coeff(1) / q.coeff(2);
  const mpq_class u = q.coeff(0) / q.coeff(2);
  const mpq_class h = -v / 2;
  const mpq_class disc = v * v / 4 - u;
  const QPoly ms{-disc, mpq_class(0), mpq_class(1)};
  const QPoly a = shift_linear_coefficients(h, field::qpoly_rem(p, q));
  // Q(s) must be a field and P(x0) ≠ 0: a reducible q or one sharing a root with P is not a
  // component of this shape.
  const bool split = disc >= 0 && mpz_perfect_square_p(disc.get_num_mpz_t()) &&
                     mpz_perfect_square_p(disc.get_den_mpz_t());
  if (split || a.empty()) return TorsionVerdict::OutOfScope;
  const QPoly alpha = shift_linear_coefficients(h, comp.alpha);
  const QPoly beta = shift_linear_coefficients(h, comp.beta);

  std::vector<AlgebraicPlace> places;
  std::vector<CoordinateRow> place_rows;
  std::size_t e = 1;
  if (const auto closure = alg_tower_reduce(ms, a)) {
    const QPoly& m = closure->minpoly;
    e = static_cast<std::size_t>(std::max<std::int64_t>(m.degree(), 1));
    const QPoly& root = closure->theta_in_gamma;
    const QPoly& radical = closure->y_in_gamma;
    const QPoly rho = field::qpoly_rem(
        field::qpoly_add(alg_tower_eval_poly(alpha, root, m),
                         field::qpoly_mul(alg_tower_eval_poly(beta, root, m), radical)),
        m);
    for (const QPoly& sigma : closure->images) {
      places.push_back({m, qpoly_add_rational(h, alg_tower_eval_poly(root, sigma, m)),
                        alg_tower_eval_poly(radical, sigma, m), mpz_class(0), false});
      place_rows.push_back(fit_row(alg_tower_eval_poly(rho, sigma, m).to_vector(), e));
    }
  } else if (const auto split = alg_tower_reduce_fallback(ms, a)) {
    const QPoly& m = split->minpoly;
    e = static_cast<std::size_t>(std::max<std::int64_t>(m.degree(), 1));
    const mpq_class minus_one(-1);
    const QPoly& g = split->theta_in_gamma;
    const QPoly& f = split->y_in_gamma;
    const QPoly& fc = split->ybar_in_gamma;
    const QPoly neg_g = field::qpoly_scale(g, minus_one);
    for (const auto& [s, y, sign] : {std::tuple{&g, &f, 1}, std::tuple{&g, &f, -1},
                                     std::tuple{&neg_g, &fc, 1}, std::tuple{&neg_g, &fc, -1}}) {
      const QPoly ys = sign > 0 ? *y : field::qpoly_scale(*y, minus_one);
      const QPoly residue =
          field::qpoly_add(residue_field_eval_linear(m, alpha, *s),
                           residue_field_mul(m, residue_field_eval_linear(m, beta, *s), ys));
      places.push_back({m, qpoly_add_rational(h, *s), ys, mpz_class(0), false});
      place_rows.push_back(fit_row(residue.to_vector(), e));
    }
  } else {
    return TorsionVerdict::OutOfScope;
  }

  const auto entries = residue_divisor_entries(2, p, integrand);
  std::vector<CoordinateRow> entry_rows;
  entry_rows.reserve(entries.size());
  for (const auto& en : entries) entry_rows.push_back(fit_row({en.residue}, e));
  return trager_log_part(2, p, entries, entry_rows, places, place_rows, e).first;
}

TorsionVerdict trager_criterion_rational_poles(const QPoly& p, const AlgIntegrand& integrand,
                                               std::span<const ResidueComponent> components) {
  std::vector<RationalPole> poles;
  std::vector<mpz_class> kernels;
  poles.reserve(components.size());
  for (const auto& comp : components) {
    const QPoly q = comp.pole_poly;
    if (comp.degree != 1 || q.degree() != 1) return TorsionVerdict::OutOfScope;
    mpq_class x0 = -q.coeff(0) / q.coeff(1);
    mpq_class value = field::qpoly_eval(p, x0);
    if (value == 0) return TorsionVerdict::OutOfScope;
    auto d = rational_squarefree_kernel(value);
    if (!d) return TorsionVerdict::Undecided;
    // A kernel 1 would make √d the basis element 1 again: the places are rational, not ours.
    if (*d == 1) return TorsionVerdict::OutOfScope;
    if (std::ranges::find(kernels, *d) == kernels.end()) kernels.push_back(*d);
    poles.push_back({std::move(x0), std::move(value), std::move(*d)});
  }
  const std::size_t e = kernels.size() + 1;

  const auto entries = residue_divisor_entries(2, p, integrand);
  std::vector<CoordinateRow> entry_rows;
  entry_rows.reserve(entries.size());
  for (const auto& en : entries) entry_rows.push_back(fit_row({en.residue}, e));

  std::vector<AlgebraicPlace> places;
  std::vector<CoordinateRow> place_rows;
  for (std::size_t i = 0; i < poles.size(); ++i) {
    const auto& [x0, value, d] = poles[i];
    const mpq_class c = value / mpq_class(d);
    if (c < 0 || !mpz_perfect_square_p(c.get_num_mpz_t()) ||
        !mpz_perfect_square_p(c.get_den_mpz_t()))
      return TorsionVerdict::OutOfScope;
    const mpq_class r(sqrt(c.get_num()), sqrt(c.get_den()));
    const QPoly modulus{mpq_class(-d), mpq_class(0), mpq_class(1)};
    const mpq_class alpha0 = coeff(components[i].alpha, 0);
    const mpq_class beta0 = coeff(components[i].beta, 0);
    const auto j = static_cast<std::size_t>(std::ranges::find(kernels, d) - kernels.begin()) + 1;
    for (const int sigma : {1, -1}) {
      places.push_back({modulus, {x0}, {mpq_class(0), sigma * r}, mpz_class(0), false});
      CoordinateRow row(e);
      row[0] = alpha0;
      row[j] = sigma * beta0 * r;
      place_rows.push_back(std::move(row));
    }
  }
  return trager_log_part(2, p, entries, entry_rows, places, place_rows, e).first;
}

}  // namespace corvenna::integrate::algebraic
