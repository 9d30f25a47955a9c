// corvenna/integrate/algebraic: the genus-one logarithmic part and its numeric check.
//
// The construction is the one of Trager's thesis (ch. 6) made concrete on an elliptic model: a
// torsion divisor D of order k gives the function with divisor k·D as a product of chords and
// tangents, and ∫ = G + log(f)/(k·L) once the residues were scaled to integers by L.
#include "core/integrate/algebraic/genus1_log.hpp"

#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <utility>
#include <variant>
#include <vector>

#include "core/calculus/diff.hpp"
#include "core/integrate/algebraic/find_order.hpp"
#include "core/integrate/algebraic/hermite_curve.hpp"
#include "core/integrate/algebraic/residues.hpp"
#include "core/integrate/algebraic/weierstrass_maps.hpp"
#include "core/kernel/walk.hpp"
#include "core/poly/qpoly_expr.hpp"
#include "core/simplify/rulesets.hpp"

namespace corvenna::integrate::algebraic {

using field::QPoly;
using field::RatFn;
using kernel::ExprNode;
using kernel::NodeKind;

namespace {

constexpr std::array<double, 5> kSamplePoints = {0.3, 1.4, 2.7, 3.6, 4.9};
constexpr double kUsableRadicand = 1e-6;
constexpr double kTolerance = 1e-6;

// Horner's rule in double precision from the highest coefficient; 0 for the empty polynomial.
double horner_f64(const QPoly& p, double t) {
  double v = 0.0;
  const std::vector<mpq_class> c = p.to_vector();
  for (auto it = c.rbegin(); it != c.rend(); ++it) v = v * t + it->get_d();
  return v;
}

struct EvalF64Walk {
  using Result = double;
  using Error = std::monostate;
  ExprId var;
  double t;

  std::expected<Result, Error> finish(ExprId id, const ExprNode& n,
                                      std::span<const Result> kids) const {
    switch (n.kind()) {
      case NodeKind::Symbol:
        if (id == var) return t;
        return std::unexpected(Error{});
      case NodeKind::Integer: return n.as<kernel::Integer>()->value.get_d();
      case NodeKind::Rational: return n.as<kernel::Rational>()->value.get_d();
      case NodeKind::Add: {
        double s = 0.0;
        for (double k : kids) s += k;
        return s;
      }
      case NodeKind::Mul: {
        double s = 1.0;
        for (double k : kids) s *= k;
        return s;
      }
      case NodeKind::Pow: return std::pow(kids[0], kids[1]);
      case NodeKind::Func: {
        const auto* f = n.as<kernel::Func>();
        if (kids.size() != 1) return std::unexpected(Error{});
        if (f->name == "exp") return std::exp(kids[0]);
        if (f->name == "log") return std::log(kids[0]);
        if (f->name == "sqrt") return std::sqrt(kids[0]);
        if (f->name == "cbrt") return std::cbrt(kids[0]);
        return std::unexpected(Error{});
      }
      case NodeKind::Float: case NodeKind::Piecewise: case NodeKind::Predicate:
      case NodeKind::Forall: case NodeKind::Exists: case NodeKind::BigO: case NodeKind::RootSum:
        break;
    }
    return std::unexpected(Error{});  // a float or a structure kind
  }
  // Kinds the evaluator cannot read fail before their children are walked.
  std::expected<std::optional<Result>, Error> enter(ExprId, const ExprNode& n) const {
    if (kernel::is_arith_kind(n.kind()) || !kernel::has_operands(n.kind())) return std::nullopt;
    return std::unexpected(Error{});
  }
};

// ---- Expressions of the maps
// ---------------------------------------------------------------------

ExprId q(const mpq_class& v, ExprPool& pool) { return poly::rational_to_expr(v, pool); }

// The parts of a model's coordinates as expressions in x and √P: X = lead·x_part + quad/3 and
// Y = lead·y_part.
struct ModelParts {
  ExprId x_part;
  ExprId y_part;
};

LineMap line_map(ExprPool& pool, const mpq_class& lead, const mpq_class& quad, ModelParts parts) {
  return [&pool, lead, quad, parts](const LineFactor& line) -> ExprId {
    const mpq_class third = quad / 3;
    if (!line.intercept) {  // X − coef
      return pool.add({pool.mul({q(lead, pool), parts.x_part}), q(third - line.coef, pool)});
    }
    // Y − coef·X − intercept.
    return pool.add({pool.mul({q(lead, pool), parts.y_part}),
                     pool.mul({q(-line.coef * lead, pool), parts.x_part}),
                     q(-line.coef * third - *line.intercept, pool)});
  };
}

// c·L for the lcm L of the residues' denominators, each as a 64-bit integer; nothing past it.
std::optional<std::vector<std::int64_t>> integer_multiplicities(
    std::span<const ResidueDivisorEntry> divisor, mpz_class& lcm) {
  lcm = 1;
  for (const ResidueDivisorEntry& e : divisor)
    mpz_lcm(lcm.get_mpz_t(), lcm.get_mpz_t(), e.residue.get_den_mpz_t());
  std::vector<std::int64_t> m;
  m.reserve(divisor.size());
  for (const ResidueDivisorEntry& e : divisor) {
    const mpz_class v = e.residue.get_num() * (lcm / e.residue.get_den());
    if (!v.fits_slong_p()) return std::nullopt;
    m.push_back(v.get_si());
  }
  return m;
}

struct Model {
  EllipticModel curve;
  PlaceMap place;
  LineMap line;
};

// The maps the header leaves out: the places of a quartic through the rational point of `model`,
// and the lines of the quartic models (with a rational root α sent to infinity, and through the
// point).
PlaceMap log_place_via_point(const QuarticPointModel& model, const mpq_class& lead,
                             const mpq_class& quad) {
  return [model, lead, quad](const ResidueDivisorEntry& e) -> CurvePoint {
    if (e.at_infinity) return std::nullopt;
    std::optional<RationalPoint> wz = quartic_point_map(model, e.x, e.y);
    if (!wz) return std::nullopt;
    auto [X, Y] = to_weierstrass_point(lead, quad, *wz);
    return AffinePoint{std::move(X), std::move(Y)};
  };
}

LineMap log_line_via_root(ExprPool& pool, const mpq_class& neg_alpha, const mpq_class& lead,
                          const mpq_class& quad, ExprId var, ExprId sqrt_node) {
  const ExprId shifted = pool.add({var, q(neg_alpha, pool)});  // x − α
  return line_map(pool, lead, quad,
                  {pool.pow(shifted, pool.integer_i64(-1)),
                   pool.mul({sqrt_node, pool.pow(shifted, pool.integer_i64(-2))})});
}

LineMap log_line_via_point(ExprPool& pool, const QuarticPointModel& model, const mpq_class& lead,
                           const mpq_class& quad, ExprId var, ExprId sqrt_node) {
  // s = x − x0, w = (√P − y0 − β·s)/s², z = 2·(w² − c4)·s + 2β·w − c3.
  const ExprId s = pool.add({var, q(-model.x0, pool)});
  const ExprId w =
      pool.mul({pool.add({sqrt_node, q(-model.y0, pool), pool.mul({q(-model.beta, pool), s})}),
                pool.pow(s, pool.integer_i64(-2))});
  const ExprId w2_minus_c4 = pool.add({pool.pow(w, pool.integer_i64(2)), q(-model.c4, pool)});
  const ExprId z = pool.add({pool.mul({pool.integer_i64(2), w2_minus_c4, s}), q(-model.c3, pool),
                             pool.mul({q(2 * model.beta, pool), w})});
  return line_map(pool, lead, quad, {w, z});
}

std::optional<Model> choose_model(const QPoly& p, std::span<const ResidueDivisorEntry> divisor,
                                  ExprId var, ExprId sqrt_node, ExprPool& pool) {
  if (p.degree() == 3) {
    std::optional<EllipticModel> m = elliptic_model_from_cubic(p);
    if (!m) return std::nullopt;
    const mpq_class &lead = p.coeff(3), &quad = p.coeff(2);
    return Model{*m, log_place_cubic(lead, quad), log_line_cubic(pool, lead, quad, var, sqrt_node)};
  }
  // A quartic's two places at infinity have no image on these models.
  for (const ResidueDivisorEntry& e : divisor)
    if (e.at_infinity && e.residue != 0) return std::nullopt;
  if (std::optional<mpq_class> alpha = qpoly_rational_root(p)) {
    auto m = elliptic_model_from_quartic_root(p, *alpha);
    std::optional<QPoly> r = m ? quartic_root_to_cubic(p, *alpha) : std::nullopt;
    if (!r || r->degree() != 3) return std::nullopt;
    const mpq_class lead = r->coeff(3), quad = r->coeff(2);
    return Model{m->first, log_place_via_root(*alpha, lead, quad),
                 log_line_via_root(pool, -*alpha, lead, quad, var, sqrt_node)};
  }
  std::optional<std::pair<mpq_class, mpq_class>> pt = quartic_small_point(p);
  if (!pt) return std::nullopt;
  for (const ResidueDivisorEntry& e : divisor)
    if (!e.at_infinity && e.x == pt->first) return std::nullopt;
  std::optional<QuarticPointModel> qm = quartic_point_to_cubic(p, pt->first, pt->second);
  if (!qm) return std::nullopt;
  std::optional<EllipticModel> m = elliptic_model_from_cubic(qm->cubic);
  if (!m || qm->cubic.degree() != 3) return std::nullopt;
  const mpq_class lead = qm->cubic.coeff(3), quad = qm->cubic.coeff(2);
  return Model{*m, log_place_via_point(*qm, lead, quad),
               log_line_via_point(pool, *qm, lead, quad, var, sqrt_node)};
}

}  // namespace

// ---- Numeric check ------------------------------------------------------------------------------

std::optional<double> genus1_eval_f64_at(ExprId e, ExprId var, double t, const ExprPool& pool) {
  EvalF64Walk walk{var, t};
  auto r = kernel::walk_post_order(pool, e, walk);
  if (!r) return std::nullopt;
  return *r;
}

bool genus1_check_antiderivative(ExprId F, const AlgIntegrand& coefficients, const QPoly& P,
                                 ExprId var, ExprPool& pool) {
  auto d = calculus::diff(pool, F, var);
  if (!d) return false;
  const ExprId D = simplify::simplify(d->value, pool).value;
  if (P.degree() < 0) return false;  // no usable point
  int count = 0;
  for (double t : kSamplePoints) {
    const double p = horner_f64(P, t);
    if (p <= kUsableRadicand) continue;
    std::optional<double> u = genus1_eval_f64_at(D, var, t, pool);
    if (!u) return false;
    if (coefficients.empty()) {
      if (!std::isfinite(*u) || std::abs(*u) > kTolerance) return false;
    } else {
      double f = 0.0;
      for (std::size_t j = 0; j < coefficients.size(); ++j)
        f += horner_f64(coefficients[j].num, t) / horner_f64(coefficients[j].den, t) *
             std::pow(std::sqrt(p), static_cast<double>(j));
      if (!std::isfinite(*u) || !std::isfinite(f)) return false;
      if (std::abs(*u - f) > (std::abs(f) + 1) * kTolerance) return false;
    }
    ++count;
  }
  return count >= 2;
}

// ---- Pieces -------------------------------------------------------------------------------------

ExprId curve_function_to_expr(std::span<const RatFn> coefficients, ExprId y, ExprId var,
                              ExprPool& pool) {
  kernel::IdVec terms;
  for (std::size_t i = 0; i < coefficients.size(); ++i) {
    const RatFn& r = coefficients[i];
    if (r.num.empty()) continue;
    ExprId term = poly::qpoly_to_expr(r.num, var, pool);
    if (!(r.den.size() == 1 && r.den.coeff(0) == 1))
      term =
          pool.mul({term, pool.pow(poly::qpoly_to_expr(r.den, var, pool), pool.integer_i64(-1))});
    if (i >= 1)
      term = pool.mul({term, pool.pow(y, pool.integer_i64(static_cast<std::int64_t>(i)))});
    terms.push_back(term);
  }
  if (terms.empty()) return pool.integer_i64(0);
  if (terms.size() == 1) return terms[0];
  return pool.add(std::move(terms));
}

ExprId line_product_to_expr(ExprPool& pool, const LineMap& map, std::span<const LineFactor> lines) {
  if (lines.empty()) return pool.integer_i64(1);
  kernel::IdVec factors;
  factors.reserve(lines.size());
  for (const LineFactor& l : lines) factors.push_back(map(l));
  return pool.mul(std::move(factors));
}

PlaceMap log_place_cubic(const mpq_class& lead, const mpq_class& quad) {
  return [lead, quad](const ResidueDivisorEntry& e) -> CurvePoint {
    if (e.at_infinity) return std::nullopt;
    auto [X, Y] = to_weierstrass_point(lead, quad, {e.x, e.y});
    return AffinePoint{std::move(X), std::move(Y)};
  };
}

PlaceMap log_place_via_root(const mpq_class& alpha, const mpq_class& lead, const mpq_class& quad) {
  return [alpha, lead, quad](const ResidueDivisorEntry& e) -> CurvePoint {
    if (e.at_infinity || e.x == alpha) return std::nullopt;
    auto [X, Y] = quartic_to_weierstrass_point(alpha, lead, quad, {e.x, e.y});
    return AffinePoint{std::move(X), std::move(Y)};
  };
}

LineMap log_line_cubic(ExprPool& pool, const mpq_class& lead, const mpq_class& quad, ExprId var,
                       ExprId sqrt_node) {
  return line_map(pool, lead, quad, {var, sqrt_node});
}

// ---- Entry --------------------------------------------------------------------------------------

std::optional<ExprId> genus1_elliptic_log(const QPoly& P_in, const AlgIntegrand& coefficients,
                                          ExprId var, ExprPool& pool) {
  const QPoly P = P_in;
  const std::int64_t d = P.degree();
  if (d != 3 && d != 4) return std::nullopt;
  if (std::optional<std::uint64_t> genus = superelliptic_genus(2, P); !genus || *genus != 1)
    return std::nullopt;
  std::optional<CurveHermiteReduction> gh = hermite_reduce_on_curve(2, P, coefficients);
  if (!gh) return std::nullopt;
  std::vector<ResidueDivisorEntry> divisor = residue_divisor_entries(2, P, gh->h);
  if (find_order(P, divisor) != TorsionVerdict::Torsion) return std::nullopt;

  const ExprId sqrt_node = pool.func("sqrt", {poly::qpoly_to_expr(P, var, pool)});
  std::optional<Model> model = choose_model(P, divisor, var, sqrt_node, pool);
  if (!model) return std::nullopt;

  mpz_class lcm;
  std::optional<std::vector<std::int64_t>> mult = integer_multiplicities(divisor, lcm);
  if (!mult) return std::nullopt;
  std::vector<WeightedCurvePoint> points;
  points.reserve(divisor.size());
  CurvePoint sum;  // O
  for (std::size_t i = 0; i < divisor.size(); ++i) {
    const std::int64_t m = (*mult)[i];
    if (m == std::numeric_limits<std::int64_t>::min()) return std::nullopt;  // −m has no value
    CurvePoint p = model->place(divisor[i]);
    const CurvePoint term = m >= 0
                                ? ec_mul(model->curve, static_cast<std::uint64_t>(m), p)
                                : ec_mul(model->curve, static_cast<std::uint64_t>(-m), ec_neg(p));
    sum = ec_add(model->curve, sum, term);
    points.push_back({std::move(p), m});
  }
  std::optional<std::uint32_t> k = ec_torsion_order(model->curve, sum);
  if (!k) return std::nullopt;
  for (WeightedCurvePoint& w : points)
    if (__builtin_mul_overflow(w.multiplicity, static_cast<std::int64_t>(*k), &w.multiplicity))
      return std::nullopt;
  // divisor_function refuses divisors past its step bound, so its work stays bounded.
  std::optional<LineQuotient> f = divisor_function(model->curve, points);
  if (!f) return std::nullopt;

  const ExprId num = line_product_to_expr(pool, model->line, f->numerator);
  const ExprId arg =
      f->denominator.empty()
          ? num
          : pool.mul({num, pool.pow(line_product_to_expr(pool, model->line, f->denominator),
                                    pool.integer_i64(-1))});
  const ExprId log_term = pool.func("log", {arg});
  const ExprId c = q(mpq_class(mpz_class(1), lcm * *k), pool);
  const ExprId g = curve_function_to_expr(gh->g, sqrt_node, var, pool);
  const ExprId candidate = pool.add({g, pool.mul({c, log_term})});
  const ExprId F = simplify::simplify(candidate, pool).value;
  if (!genus1_check_antiderivative(F, coefficients, P, var, pool)) return std::nullopt;
  return F;
}

}  // namespace corvenna::integrate::algebraic
