// corvenna/ode: power-series solutions at an ordinary point and Frobenius solutions at a regular
// singular point (the method of Frobenius, e.g. Coddington, An Introduction to Ordinary
// Differential Equations, ch. 4).
#include "core/ode/series.hpp"

#include <absl/container/flat_hash_set.h>
#include <fmt/format.h>

#include <algorithm>
#include <memory>
#include <string>

#include "core/base/cancel.hpp"
#include "core/kernel/pool.hpp"
#include "core/kernel/subs.hpp"

namespace corvenna::ode {

using calculus::Fps;

namespace {

// Expects a canonical rational, as GMP arithmetic yields: 3/1 prints as 3, and -1/2 keeps its sign
// in the numerator.
std::string rational_text(const mpq_class& q) {
  return q.get_den() == 1 ? q.get_num().get_str() : q.get_num().get_str() + "/" + q.get_den().get_str();
}

SeriesSolveError err(SeriesSolveError::Kind k, std::string text = {}) { return {k, std::move(text)}; }

SeriesSolveError not_analytic(const calculus::FpsError& e) {
  return err(SeriesSolveError::Kind::NotAnalytic, e.message());
}

// The index found is the valuation of the series, the lowest power of t present. An empty or
// all-zero list has none.
std::optional<std::size_t> first_nonzero(const Coeffs& c) {
  for (std::size_t i = 0; i < c.size(); ++i)
    if (c[i] != 0) return i;
  return std::nullopt;
}

// The factor coefficient n of a residual term carries, with e = rho + n.
enum class Weight : std::uint8_t {
  U,      // e(e - 1): y''
  V,      // e: y'
  // From (t^e·ln t)'' = e(e - 1)·t^(e-2)·ln t + (2e - 1)·t^(e-2): this is the part left without a
  // logarithm. The same step for y' leaves t^(e-1), hence the weight 1 of Plain.
  X,      // 2e - 1: the log part's remainder
  Plain,  // 1: W, B
};

// A series whose coefficient n is f(n, c(n)); c is shared, entries past its end read 0.
Fps weighted(std::shared_ptr<const Coeffs> c, const mpq_class& rho, Weight kind) {
  // The lambda owns its share of the coefficients, so the series stays valid after the caller's
  // list is gone.
  return Fps::from_function([c = std::move(c), rho, kind](std::uint64_t n, const calculus::FpsPrefix&) -> mpq_class {
    const mpq_class& cn = at_or_zero(*c, n);
    if (cn == 0) return mpq_class(0);
    const mpq_class e = rho + mpq_class(static_cast<unsigned long>(n));
    switch (kind) {
      case Weight::U: return e * (e - 1) * cn;
      case Weight::V: return e * cn;
      case Weight::X: return (2 * e - 1) * cn;
      case Weight::Plain: return cn;
    }
    return cn;
  });
}

// A name for the series variable that no symbol of the inputs carries.
ExprId fresh_series_symbol(std::initializer_list<ExprId> inputs, ExprPool& pool) {
  // The names of x and x0 count as well as those of the coefficients: if t coincided with a symbol
  // already present, substituting x0 + t for x would merge two different quantities.
  absl::flat_hash_set<std::string> names;
  for (ExprId e : inputs) kernel::collect_symbol_names(e, names, pool);
  std::string name = "\u00b7t_series\u00b7";
  for (int i = 1; names.contains(name); ++i) name = fmt::format("\u00b7t_series{}\u00b7", i);
  return pool.symbol_owned(std::move(name), kernel::Domain::Real);
}

ExprId rational_node(const mpq_class& q, ExprPool& pool) {
  if (q.get_den() == 1) return pool.integer(q.get_num());
  return pool.rational(q.get_num(), q.get_den());
}

std::expected<Coeffs, SeriesSolveError> series_coefficients(ExprId expr, ExprId t, std::uint64_t k,
                                                            ExprPool& pool) {
  auto c = calculus::fps_expr_coefficients(expr, t, k, pool);
  if (!c) return std::unexpected(not_analytic(c.error()));
  return std::move(*c);
}

// Solves y'' + qt·y' + rt·y = 0 by setting the coefficient of t^k to zero: (k + 2)(k + 1)·a[k+2] =
// -sum over i ≤ k of (qt[i]·(k - i + 1)·a[k-i+1] + rt[i]·a[k-i]). For y'' + y = 0 with a0 = 1 and
// a1 = 0 this gives a2 = -1/2, a3 = 0 and a4 = (1/2)/12 = 1/24.
Coeffs ordinary_point_coefficients(const Coeffs& qt, const Coeffs& rt, const mpq_class& a0,
                                   const mpq_class& a1, std::uint64_t n) {
  Coeffs a;
  a.reserve(n);
  a.push_back(a0);
  if (n > 1) a.push_back(a1);
  mpq_class s, term;
  for (std::uint64_t k = 0; k + 2 < n; ++k) {
    cancel::check();  // each coefficient sums k products of rationals that grow with k
    s = 0;
    for (std::uint64_t i = 0; i <= k; ++i) {
      const mpq_class& qi = at_or_zero(qt, i);
      if (qi != 0) {
        term = qi * a[k - i + 1];
        s += term * static_cast<unsigned long>(k - i + 1);
      }
      const mpq_class& ri = at_or_zero(rt, i);
      if (ri != 0) s += ri * a[k - i];
    }
    a.push_back(-s / mpq_class(static_cast<unsigned long>((k + 2) * (k + 1))));
  }
  // Changes the length only for n = 0, where a0 was pushed regardless.
  a.resize(n);
  return a;
}

}  // namespace

std::string SeriesSolveError::message() const {
  switch (kind) {
    case Kind::NotAnalytic: return "series_solve: not analytic at x\u2080: " + text;
    case Kind::Irregular: return "series_solve: irregular singular point (no Frobenius series)";
    case Kind::IrrationalRoots: return "series_solve: irrational indicial roots are not handled";
    case Kind::ZeroLeading: return "series_solve: leading coefficient p(x) is identically zero";
    case Kind::ResidualFailed: return "series_solve: candidate failed exact-residual check: " + text;
    case Kind::SecondDeclined: return "series_solve: second solution declined: " + text;
    case Kind::OrderTooLarge: return "series_solve: " + text;
  }
  return {};
}

// Computes a/b as a power series by cancelling t^i, with i the valuation of b. With b = t² and a =
// 3t² the result is 3, 0, 0, …; with a = t the quotient would have a pole, which is the irregular
// case.
std::expected<Coeffs, SeriesSolveError> series_quotient_with_valuation(const Coeffs& a,
                                                                       const Coeffs& b,
                                                                       std::uint64_t count) {
  const auto i = first_nonzero(b);
  if (!i) return std::unexpected(err(SeriesSolveError::Kind::ZeroLeading));
  const auto j = first_nonzero(a);
  // Must come before the slicing below: a zero list may be shorter than i, while a list with a
  // nonzero entry at j ≥ i surely reaches past i.
  if (!j) return Coeffs(count);
  if (*j < *i) return std::unexpected(err(SeriesSolveError::Kind::Irregular));
  // After the cut the divisor starts with b[i], which is nonzero, so its constant term can be
  // divided by.
  auto q = Fps::from_poly(Coeffs(a.begin() + static_cast<std::ptrdiff_t>(*i), a.end()))
               .div(Fps::from_poly(Coeffs(b.begin() + static_cast<std::ptrdiff_t>(*i), b.end())));
  if (!q) return std::unexpected(not_analytic(q.error()));
  return q->coeffs(count);
}

// With n = 0 this is the indicial polynomial at rho, zero exactly at the two exponents. With n > 0
// it is the factor that multiplies a[n] in the Frobenius recurrence.
mpq_class indicial_value(const mpq_class& rho, std::uint64_t n, const mpq_class& q0,
                         const mpq_class& r0) {
  const mpq_class e = rho + mpq_class(static_cast<unsigned long>(n));
  return mpq_class(e * (e - 1) + q0 * e + r0);
}

// Takes the equation as t²y'' + qh·t·y' + rh·y = 0 and y = t^rho·(1 + a1·t + …). The coefficient
// of t^(rho+k) determines a[k] from the earlier ones. For t²y'' + t·y' + t²y = 0 and rho = 0, k =
// 2 has s = 1 and f = 2·1 + 2 = 4, so a2 = -1/4.
Coeffs frobenius_coefficients(const Coeffs& qh, const Coeffs& rh, const mpq_class& rho,
                              std::uint64_t n) {
  Coeffs a;
  a.reserve(n);
  a.emplace_back(1);
  const mpq_class& q0 = at_or_zero(qh, 0);
  const mpq_class& r0 = at_or_zero(rh, 0);
  mpq_class s, f;
  for (std::uint64_t k = 1; k < n; ++k) {
    cancel::check();
    s = 0;
    for (std::uint64_t i = 1; i <= k; ++i) {
      const mpq_class& qi = at_or_zero(qh, i);
      const mpq_class& ri = at_or_zero(rh, i);
      if (qi == 0 && ri == 0) continue;
      s += (qi * (rho + mpq_class(static_cast<unsigned long>(k - i))) + ri) * a[k - i];
    }
    f = indicial_value(rho, k, q0, r0);
    // f is zero when rho + k is the other exponent; a[k] is then free and 0 is chosen, which fits
    // the equation only if s is zero too. The direct calls in series_solve_core never get here:
    // they pass the larger exponent, or exponents whose difference is not an integer.
    a.push_back(f == 0 ? mpq_class(0) : mpq_class(-s / f));
  }
  return a;
}

// Puts y = t^rho·sum c_n·t^n into p·y'' + q·y' + r·y and takes out the factor t^(rho-2). Each
// derivative costs one power of t, so q is shifted by one and r by two to line up with p.
// Coefficient n of the result is then the one of t^(rho-2+n).
Fps residual_series(const Fps& p, const Fps& q, const Fps& r, const mpq_class& rho, const Coeffs& c,
                    const SeriesLogPart* log) {
  auto cs = std::make_shared<const Coeffs>(c);
  const Fps tq = q.shift(1);
  Fps res = p.mul(weighted(cs, rho, Weight::U)).add(tq.mul(weighted(cs, rho, Weight::V))).add(
      r.shift(2).mul(weighted(cs, rho, Weight::Plain)));
  if (log != nullptr) {
    auto bs = std::make_shared<const Coeffs>(log->log_series);
    // The logarithmic part contributes only its terms free of ln t; those with ln t cancel when
    // log_series itself solves the equation. Its terms start at t^(log_exponent-2), so they move
    // up by the difference of the exponents, which must be an integer: exponents 1 and -1 give a
    // shift of 2.
    const mpq_class d = log->log_exponent - rho;
    std::uint64_t h = 0;
    if (d > 0 && mpz_fits_slong_p(d.get_num_mpz_t()) != 0)
      h = static_cast<std::uint64_t>(d.get_num().get_si());
    const Fps part = p.mul(weighted(bs, log->log_exponent, Weight::X))
                         .add(tq.mul(weighted(bs, 0, Weight::Plain)));
    res = res.add(part.scale(log->log_coeff).shift(h));
  }
  return res;
}

// The arithmetic is rational, so each coefficient is compared with exactly zero and no tolerance
// is involved. Coefficient n uses only solution coefficients up to n, so cutting the solution off
// after m terms does not disturb the first m residual coefficients.
std::expected<void, SeriesSolveError> check_exact_residual(const Coeffs& pc, const Coeffs& qc,
                                                           const Coeffs& rc,
                                                           const SeriesSolution& s,
                                                           std::uint64_t m) {
  const Fps res = residual_series(Fps::from_poly(pc), Fps::from_poly(qc), Fps::from_poly(rc),
                                  s.exponent, s.coeffs, s.log ? &*s.log : nullptr);
  for (std::uint64_t n = 0; n < m; ++n) {
    cancel::check();  // coefficient n of the residual is a sum of n products
    const mpq_class& c = res.coeff_ref(n);
    if (c != 0)
      return std::unexpected(err(SeriesSolveError::Kind::ResidualFailed,
                                 fmt::format("residual coefficient at order {} is {} (exponent {})",
                                             n, rational_text(c), rational_text(s.exponent))));
  }
  return {};
}

// Moves x0 to the origin with x = x0 + t, expands p, q and r in t and branches on p(x0). Nonzero
// gives two ordinary-point series; zero leads to the indicial equation and one or two Frobenius
// solutions.
std::expected<SeriesSolveResult, SeriesSolveError> series_solve_core(ExprId x, ExprId p, ExprId q,
                                                                     ExprId r, ExprId x0,
                                                                     std::uint64_t order,
                                                                     ExprPool& pool) {
  using K = SeriesSolveError::Kind;
  if (order > kMaxSeriesOrder)
    return std::unexpected(
        err(K::OrderTooLarge, fmt::format("order {} exceeds the limit of {}", order, kMaxSeriesOrder)));
  if (kernel::holds_pos_infinity(x0, pool))
    return std::unexpected(
        err(K::NotAnalytic, "x\u2080 holds \u221e; series are formed about finite points only"));
  const ExprId t = fresh_series_symbol({x, p, q, r, x0}, pool);
  const ExprId s = pool.add({x0, t});
  kernel::SubsMap map;
  map.emplace(x, s);
  const ExprId ps = kernel::substitute(p, map, pool);
  const ExprId qs = kernel::substitute(q, map, pool);
  const ExprId rs = kernel::substitute(r, map, pool);
  // An order below 2 is raised to 2 so that both starting values a0 and a1 fit. The result reports
  // this m, which may differ from the order asked for.
  const std::uint64_t m = std::max<std::uint64_t>(order, 2);
  // The quotients are read to m + 2 entries after the leading zeros of p are cut away, so they
  // need more than m input coefficients.
  const std::uint64_t k = m + kSeriesMargin;
  auto pc = series_coefficients(ps, t, k, pool);
  if (!pc) return std::unexpected(std::move(pc.error()));
  auto qc = series_coefficients(qs, t, k, pool);
  if (!qc) return std::unexpected(std::move(qc.error()));
  auto rc = series_coefficients(rs, t, k, pool);
  if (!rc) return std::unexpected(std::move(rc.error()));
  if (!first_nonzero(*pc)) return std::unexpected(err(K::ZeroLeading));

  SeriesSolveResult out;
  out.order = m;
  out.x0 = x0;
  // The only way into out.solutions, so each solution returned has passed the residual check for
  // its first m coefficients.
  auto accept = [&](SeriesSolution sol) -> std::expected<void, SeriesSolveError> {
    auto ok = check_exact_residual(*pc, *qc, *rc, sol, m);
    if (!ok) return ok;
    out.solutions.push_back(std::move(sol));
    return {};
  };

  if ((*pc)[0] != 0) {
    const Fps pf = Fps::from_poly(*pc);
    auto qp = Fps::from_poly(*qc).div(pf);
    if (!qp) return std::unexpected(not_analytic(qp.error()));
    auto rp = Fps::from_poly(*rc).div(pf);
    if (!rp) return std::unexpected(not_analytic(rp.error()));
    const Coeffs qt = qp->coeffs(m + 2);
    const Coeffs rt = rp->coeffs(m + 2);
    // The starting values (1, 0) and (0, 1) make the pair independent: a solution with given y(x0)
    // and y'(x0) is y(x0) times the first plus y'(x0) times the second.
    for (int which = 0; which < 2; ++which) {
      auto ok = accept({ordinary_point_coefficients(qt, rt, which == 0 ? 1 : 0, which == 0 ? 0 : 1, m),
                        0, std::nullopt});
      if (!ok) return std::unexpected(std::move(ok.error()));
    }
    return out;
  }

  out.regular_singular = true;
  // The zeros put in front multiply q by t and r by t², so qh = t·q/p and rh = t²·r/p. For p = t²,
  // q = t, r = t² - 1 this gives qh = 1 and rh = -1 + t².
  Coeffs tq(1);
  tq.insert(tq.end(), qc->begin(), qc->end());
  Coeffs tr(2);
  tr.insert(tr.end(), rc->begin(), rc->end());
  auto qh = series_quotient_with_valuation(tq, *pc, m + 2);
  if (!qh) return std::unexpected(std::move(qh.error()));
  auto rh = series_quotient_with_valuation(tr, *pc, m + 2);
  if (!rh) return std::unexpected(std::move(rh.error()));
  const mpq_class& q0 = (*qh)[0];
  const mpq_class& r0 = (*rh)[0];
  // The indicial equation is rho² + (q0 - 1)·rho + r0 = 0. With q0 = 1 and r0 = -1, b is 0, disc
  // is 4 and the exponents are 1 and -1.
  const mpq_class b = q0 - 1;
  const mpq_class disc = b * b - 4 * r0;
  mpq_class root;
  // Complex exponents are reported under the same kind as irrational ones.
  if (disc < 0) return std::unexpected(err(K::IrrationalRoots));
  if (disc > 0) {
    // A fraction in lowest terms is a rational square only if numerator and denominator both are:
    // 9/4 has the root 3/2, 1/2 has none.
    if (mpz_perfect_square_p(disc.get_num_mpz_t()) == 0 ||
        mpz_perfect_square_p(disc.get_den_mpz_t()) == 0)
      return std::unexpected(err(K::IrrationalRoots));
    mpz_class n, d;
    mpz_sqrt(n.get_mpz_t(), disc.get_num_mpz_t());
    mpz_sqrt(d.get_mpz_t(), disc.get_den_mpz_t());
    root = mpq_class(n, d);
  }
  // root is not negative, so rho1 ≥ rho2. The larger exponent goes first because rho1 + k is never
  // an exponent for k ≥ 1, so its recurrence never divides by zero and needs no logarithm.
  const mpq_class rho1 = (-b + root) / 2;
  const mpq_class rho2 = (-b - root) / 2;

  SeriesSolution first{frobenius_coefficients(*qh, *rh, rho1, m), rho1, std::nullopt};
  // Copied before accept takes first by move; the logarithmic constructions below build on these
  // coefficients.
  const Coeffs a = first.coeffs;
  if (auto ok = accept(std::move(first)); !ok) return std::unexpected(std::move(ok.error()));
  const mpq_class diff = rho1 - rho2;
  std::expected<SeriesSolution, SeriesSolveError> second;
  // Exponents that do not differ by an integer give a second pure series, equal ones call for a
  // logarithm, and a positive integer difference is left to the bracket construction.
  if (diff.get_den() != 1)
    second = SeriesSolution{frobenius_coefficients(*qh, *rh, rho2, m), rho2, std::nullopt};
  else if (diff == 0)
    second = frobenius_log_equal_roots(*qh, *rh, rho1, a, m);
  else
    second = frobenius_log_bracket(*pc, *qc, *rc, rho1, rho2, a, m);
  // A second solution that could not be built is left out and the call still succeeds with the
  // first. One that was built but fails the residual check makes the whole call fail.
  if (second) {
    if (auto ok = accept(std::move(*second)); !ok) return std::unexpected(std::move(ok.error()));
  }
  return out;
}

ExprId series_solution_to_expr(const SeriesSolution& s, ExprId x, ExprId x0, std::uint64_t order,
                               ExprPool& pool) {
  const ExprId u = pool.is_zero(x0) ? x : pool.add({x, pool.mul({pool.integer_i32(-1), x0})});
  auto power = [&](const mpq_class& e) {
    if (e == 0) return pool.integer_i32(1);
    if (e == 1) return u;
    return pool.pow(u, rational_node(e, pool));
  };
  auto sum = [&](const Coeffs& cs, bool with_order) {
    kernel::IdVec terms;
    // The smaller bound wins, so an order beyond the stored coefficients reads nothing past their
    // end.
    const std::uint64_t n = std::min<std::uint64_t>(cs.size(), order);
    for (std::uint64_t i = 0; i < n; ++i) {
      if (cs[i] == 0) continue;
      const ExprId c = rational_node(cs[i], pool);
      if (i == 0)
        terms.push_back(c);
      else if (i == 1)
        terms.push_back(pool.mul({c, u}));
      else
        terms.push_back(pool.mul({c, pool.pow(u, pool.integer(mpz_class(static_cast<unsigned long>(i))))}));
    }
    // Happens for the ordinary-point solution 0, 1, … at order 1, which then reads 0 + O(u).
    if (terms.empty()) terms.push_back(pool.integer_i32(0));
    if (with_order)
      terms.push_back(pool.big_o(pool.pow(u, pool.integer(mpz_class(static_cast<unsigned long>(order))))));
    return pool.add(std::move(terms));
  };
  // The O term sits inside the sum and is multiplied by the leading power too: with exponent 1/2
  // and order 6 the error reads as O(u^(13/2)). The sum beside the logarithm is written without
  // one.
  const ExprId main = pool.mul({power(s.exponent), sum(s.coeffs, true)});
  if (!s.log) return main;
  const ExprId log_term = pool.mul({rational_node(s.log->log_coeff, pool),
                                    pool.mul({power(s.log->log_exponent), sum(s.log->log_series, false)}),
                                    pool.func("ln", {u})});
  return pool.add({log_term, main});
}

}  // namespace corvenna::ode
