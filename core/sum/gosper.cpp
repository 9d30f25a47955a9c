#include "core/sum/gosper.hpp"

#include <absl/container/btree_map.h>
#include <absl/container/btree_set.h>

#include <algorithm>
#include <cmath>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "core/base/cancel.hpp"
#include "core/base/fatal.hpp"
#include "core/base/stoppable_sort.hpp"
#include "core/calculus/diff.hpp"
#include "core/calculus/limit.hpp"
#include "core/field/linear.hpp"
#include "core/kernel/display.hpp"
#include "core/kernel/walk.hpp"
#include "core/poly/factor.hpp"
#include "core/field/qpoly.hpp"
#include "core/poly/qpoly_expr.hpp"
#include "core/poly/unipoly.hpp"
#include "core/sum/detail/range.hpp"
#include "core/sum/detail/ratio_walk.hpp"
#include "core/sum/detail/undefined_form.hpp"
#include "core/transform/shapes.hpp"

namespace corvenna::sum {

using field::QPoly;
using field::qpoly_one;
using field::RatFn;
using kernel::ExprNode;
using kernel::NodeKind;
using namespace poly;

namespace {

using Coeffs = std::vector<mpq_class>;

// A refusal past a work limit. The error has no variant of its own for it; the text names the
// value and the limit.
SumError limit_exceeded(std::string text) { return SumError::not_hypergeometric(std::move(text)); }

std::uint64_t ratio_degree(const RatFn& f) {
  return static_cast<std::uint64_t>(std::max<std::int64_t>({f.num.degree(), f.den.degree(), 0}));
}

std::expected<RatFn, SumError> within_degree_limit(RatFn f) {
  if (const std::uint64_t d = ratio_degree(f); d > kMaxTermDegree)
    return std::unexpected(limit_exceeded(
        fmt::format("term ratio degree {} exceeds the limit {}", d, kMaxTermDegree)));
  return f;
}

QPoly rat_poly_of(const poly::UniPoly& p) {
  Coeffs c;
  for (mpz_class& z : p.poly.coefficients()) c.emplace_back(std::move(z));
  return QPoly(c);
}

struct HoldsSymbol {
  using Result = std::uint8_t;
  using Error = std::monostate;
  std::uint8_t finish(ExprId, const ExprNode& n, std::span<const std::uint8_t> kids) const {
    if (n.kind() == NodeKind::Symbol) return 1;
    for (std::uint8_t k : kids)
      if (k) return 1;
    return 0;
  }
};

bool holds_symbol(const ExprPool& pool, ExprId e) {
  HoldsSymbol v;
  return *kernel::walk_post_order(pool, e, v) != 0;
}

// P(k + 1)/P(k) for a polynomial P; 0 for P = 0 (an unsimplified k − k), whose terms all vanish.
RatFn shift_ratio(const QPoly& p) {
  if (p.degree() < 0) return RatFn{};
  return RatFn::make(qpoly_compose_linear(p, 1, 1), p);
}

// Γ(a·(k + 1) + b)/Γ(a·k + b) = Π_{j<a} (a·k + b + j); NotHypergeometric for a < 0,
// the limit text for a > kMaxTermDegree.
std::expected<RatFn, SumError> gamma_factor_ratio(std::int64_t a, const mpq_class& b) {
  if (a == 0) return RatFn::from_i64(1);
  if (a < 0)
    return std::unexpected(
        SumError::not_hypergeometric("gamma linear argument with negative slope not supported"));
  if (static_cast<std::uint64_t>(a) > kMaxTermDegree)
    return std::unexpected(
        limit_exceeded(fmt::format("gamma slope {} exceeds the limit {}", a, kMaxTermDegree)));
  // Π_{j<a} (a·k + b + j), one linear factor at a time, in place.
  const mpq_class slope(a);
  Coeffs p{mpq_class(1)};
  for (std::int64_t j = 0; j < a; ++j) {
    const mpq_class c = b + j;
    p.emplace_back(0);
    for (std::size_t i = p.size() - 1; i > 0; --i) p[i] = p[i] * c + p[i - 1] * slope;
    p[0] *= c;
  }
  return RatFn::make(QPoly(p), qpoly_one());
}

// The ratio of each node, children before parents. Sums and gamma calls are read whole in
// enter; a power visits its base only, after its exponent has been checked.
struct RatioWalk : detail::RatioWalkChildren {
  using Result = RatFn;
  using Error = SumError;

  const ExprPool& pool;
  ExprId k;

  static SumError fail(std::string text) { return SumError::not_hypergeometric(std::move(text)); }

  std::expected<QPoly, SumError> polynomial(ExprId e, std::string_view what) const {
    auto p = poly::UniPoly::from_expr(e, k, pool);
    if (!p) return std::unexpected(fail(fmt::format("{}{}", what, p.error().message())));
    if (p->poly.degree() > static_cast<std::int64_t>(kMaxTermDegree))
      return std::unexpected(limit_exceeded(fmt::format("polynomial degree {} exceeds the limit {}",
                                                        p->poly.degree(), kMaxTermDegree)));
    return rat_poly_of(*p);
  }

  std::expected<std::optional<RatFn>, SumError> enter(ExprId id, const ExprNode& n) const {
    if (id == k) return shift_ratio(QPoly{mpq_class(0), mpq_class(1)});
    if (kernel::is_leaf_kind(n.kind())) return RatFn::from_i64(1);  // constant in k
    switch (n.kind()) {
      case NodeKind::Add: {
        auto p = polynomial(id, "expected polynomial in k: ");
        if (!p) return std::unexpected(std::move(p.error()));
        return shift_ratio(*p);
      }
      case NodeKind::Mul: return std::nullopt;
      case NodeKind::Pow: {
        const kernel::Integer* e = pool.node(n.as<kernel::Pow>()->exp).as<kernel::Integer>();
        if (e == nullptr) {
          // A number that is no integer is a non-integer exponent; an exponent holding a symbol
          // (2^k, (1/2)^k, k^n) is a symbolic one, which the term ratio does not read.
          const ExprId ex = n.as<kernel::Pow>()->exp;
          if (!holds_symbol(pool, ex)) return std::unexpected(fail("non-integer exponent"));
          return std::unexpected(fail(
              fmt::format("symbolic exponent `{}` (geometric and other exponential factors are "
                          "not supported)",
                          kernel::to_plain(ex, pool))));
        }
        if (!e->value.fits_sint_p()) return std::unexpected(fail("exponent too large"));
        if (sgn(e->value) == 0) return RatFn::from_i64(1);
        return std::nullopt;
      }
      case NodeKind::Func: return gamma(*n.as<kernel::Func>());
      case NodeKind::Symbol: case NodeKind::Integer: case NodeKind::Rational: case NodeKind::Float:
      case NodeKind::Piecewise: case NodeKind::Predicate: case NodeKind::Forall:
      case NodeKind::Exists: case NodeKind::BigO: case NodeKind::RootSum: break;
    }
    return std::unexpected(fail("unsupported expression shape"));
  }

  std::expected<std::optional<RatFn>, SumError> gamma(const kernel::Func& f) const {
    if (f.name != "gamma" || f.args.size() != 1)
      return std::unexpected(fail(fmt::format("unsupported hypergeometric factor `{}`", f.name)));
    auto p = polynomial(f.args[0], "gamma argument must be polynomial in k: ");
    if (!p) return std::unexpected(std::move(p.error()));
    if (p->degree() >= 2) return std::unexpected(fail("gamma argument must be linear in k"));
    const mpq_class slope = p->coeff(1);  // an integer: the polynomial is integral
    if (!slope.get_num().fits_slong_p()) return std::unexpected(fail("gamma slope"));
    auto r = gamma_factor_ratio(slope.get_num().get_si(), p->coeff(0));
    if (!r) return std::unexpected(std::move(r.error()));
    return std::move(*r);
  }

  std::expected<RatFn, SumError> finish(ExprId, const ExprNode& n,
                                        std::span<const RatFn> kids) const {
    if (n.kind() == NodeKind::Pow) {
      const long e = pool.node(n.as<kernel::Pow>()->exp).as<kernel::Integer>()->value.get_si();
      return power(kids[0], e);
    }
    RatFn acc = RatFn::from_i64(1);
    for (const RatFn& q : kids) {
      auto bounded = within_degree_limit(RatFn::mul(acc, q));
      if (!bounded) return bounded;
      acc = std::move(*bounded);
    }
    return acc;
  }

  // q^e for e ≠ 0. A normal form's parts are coprime with a monic denominator, so their powers
  // are one again: each part is raised by squaring instead of |e| − 1 normalised products.
  static std::expected<RatFn, SumError> power(const RatFn& q, long e) {
    const std::optional<RatFn> base = e > 0 ? std::optional<RatFn>(q) : RatFn::recip(q);
    if (!base) return std::unexpected(fail("negative power of a factor that is zero in k"));
    const auto n = static_cast<std::uint64_t>(e > 0 ? e : -e);  // |e| < 2^31
    if (base->is_zero()) return RatFn{};
    const std::uint64_t d = ratio_degree(*base);
    if (d > 0 && d > kMaxTermDegree / n)
      return std::unexpected(
          limit_exceeded(fmt::format("term ratio degree {} exceeds the limit {}",
                                     d * n,  // d ≤ kMaxTermDegree and n < 2^31: no overflow
                                     kMaxTermDegree)));
    auto num = qpoly_pow(base->num, n);
    auto den = qpoly_pow(base->den, n);
    if (!num || !den)
      return std::unexpected(
          limit_exceeded(fmt::format("power {} of the term ratio exceeds the size limits", n)));
    return RatFn{std::move(*num), std::move(*den)};
  }
};

// ---- normal form ----------------------------------------------------------------------------

std::optional<poly::UniPolyFactorization> integral_factors(const QPoly& p) {
  mpz_class l = 1;
  const Coeffs pc = p.to_vector();
  for (const mpq_class& c : pc) mpz_lcm(l.get_mpz_t(), l.get_mpz_t(), c.get_den_mpz_t());
  std::vector<mpz_class> z;
  z.reserve(pc.size());
  for (const mpq_class& c : pc) z.emplace_back(c.get_num() * (l / c.get_den()));
  auto f = poly::factor_univariate_z(poly::UniPoly(flint::FlintPoly::from_integer_coeffs(z), {}));
  if (!f) return std::nullopt;
  return std::move(*f);
}

// The shifts 1 ≤ j ≤ h at which gcd(a(k), b(k + j)) can be non-trivial, ascending: those where an
// irreducible factor of b, shifted by j, is one of a. Every other shift has gcd 1, so the search
// below tries only these and still meets its shifts in the same order.
std::vector<std::int64_t> candidate_shifts(const QPoly& a, const QPoly& b, std::int64_t h) {
  auto fa = integral_factors(a);
  auto fb = integral_factors(b);
  if (!fa || !fb) {  // cannot happen for non-zero input; fall back to every shift
    std::vector<std::int64_t> all;
    for (std::int64_t j = 1; j <= h; ++j) all.push_back(j);
    return all;
  }
  absl::btree_set<std::int64_t> shifts;
  for (const auto& [f, mf] : fa->factors) {
    const std::int64_t d = f.poly.degree();
    if (d < 1) continue;
    const std::vector<mpz_class> fc = f.poly.coefficients();
    for (const auto& [g, mg] : fb->factors) {
      if (g.poly.degree() != d) continue;
      const std::vector<mpz_class> gc = g.poly.coefficients();
      if (gc.back() != fc.back()) continue;
      // g(k + j) has k^(d−1) coefficient g_{d−1} + d·j·lc.
      const mpz_class num = fc[d - 1] - gc[d - 1];
      const mpz_class den = mpz_class(d) * fc.back();
      if (!mpz_divisible_p(num.get_mpz_t(), den.get_mpz_t())) continue;
      const mpz_class j = num / den;
      if (sgn(j) <= 0 || j > h) continue;
      const QPoly gr(Coeffs(gc.begin(), gc.end()));
      if (qpoly_compose_linear(gr, 1, mpq_class(j)) == QPoly(Coeffs(fc.begin(), fc.end())))
        shifts.insert(j.get_si());
    }
  }
  return {shifts.begin(), shifts.end()};
}

// ---- the polynomial equation a·x(k + 1) − b′·x(k) = c ---------------------------------------

// Solves over increasing degrees N for x of degree ≤ N. The columns L_j = a·(k + 1)^j − b′·k^j do
// not depend on N, so degree N adds one column to the incremental solver, whose answer is the
// solution Gauss–Jordan elimination of the degree-N system gives (the unknowns of the columns
// dependent on earlier ones 0).
class GosperSolver {
 public:
  GosperSolver(const QPoly& a, const QPoly& bp, const QPoly& c)
      : a_(a), bp_(bp.to_vector()), solver_(c.to_vector()) {}

  // Adds column N (called for N = 0, 1, … in order); x when c is in the span of columns 0 … N.
  std::optional<QPoly> add_degree(std::size_t n) {
    add_column(n);
    std::optional<Coeffs> x = solver_.solve();
    if (!x) return std::nullopt;
    return QPoly(*x);
  }

 private:
  void add_column(std::size_t j) {
    if (j > 0) {  // (k + 1)^j from (k + 1)^(j − 1)
      power_.emplace_back(0);
      for (std::size_t i = power_.size() - 1; i > 0; --i) power_[i] += power_[i - 1];
    }
    Coeffs v = qpoly_mul(a_, QPoly(power_)).to_vector();
    if (!bp_.empty()) {
      if (v.size() < bp_.size() + j) v.resize(bp_.size() + j);
      for (std::size_t i = 0; i < bp_.size(); ++i) v[i + j] -= bp_[i];
    }
    solver_.add_column(std::move(v));
  }

  const QPoly& a_;
  const Coeffs bp_;
  Coeffs power_{mpq_class(1)};
  field::IncrementalSolverQ solver_;
};

// The degree bound of the polynomial solution: the largest candidate, at least 25.
std::int64_t degree_limit(const QPoly& a, const QPoly& bp, const QPoly& c) {
  std::vector<std::int64_t> cand;
  if (a.size() != bp.size() || a.leading() != bp.leading()) {
    cand.push_back(c.degree() - std::max(a.degree(), bp.degree()));
  } else if (a.degree() == 0) {
    cand.push_back(c.degree() + 1);
    cand.push_back(0);
  } else {
    const std::int64_t d = a.degree();
    cand.push_back(c.degree() - d + 1);
    const auto i = static_cast<std::int32_t>(d - 1);
    const mpq_class q = (bp.coeff(i) - a.coeff(i)) / a.leading();
    const double v = q.get_num().get_d() / q.get_den().get_d();
    if (std::isfinite(v)) {
      const double r = std::nearbyint(v);
      if (std::abs(v - r) < 1e-9)
        cand.push_back(static_cast<std::int64_t>(std::clamp(r, -2147483648.0, 2147483647.0)));
    }
  }
  std::int64_t limit = 25;
  for (std::int64_t x : cand) limit = std::max(limit, x);
  return limit;
}

}  // namespace

// ---- term analysis --------------------------------------------------------------------------

std::expected<RatFn, SumError> hypergeometric_term_analysis(const ExprPool& pool, ExprId term,
                                                            ExprId k) {
  RatioWalk v{{}, pool, k};
  auto r = kernel::walk_post_order(pool, term, v);
  if (!r) return r;
  return RatFn::make(std::move(r->num), std::move(r->den));
}

// ---- Gosper's algorithm ---------------------------------------------------------------------

std::tuple<QPoly, QPoly, QPoly> gosper_normal_form(QPoly a, QPoly b) {
  if (a.empty()) return {QPoly{}, qpoly_one(), qpoly_one()};
  if (b.empty()) corvenna::fatal("gosper_normal_form: denominator is zero");
  const mpq_class z = a.leading() / b.leading();
  a = qpoly_monic(a);
  b = qpoly_monic(b);
  QPoly c = qpoly_one();
  const std::int64_t h = std::max<std::int64_t>(a.degree() + b.degree(), 1) + 32;
  const std::vector<std::int64_t> shifts = candidate_shifts(a, b, h);
  for (bool found = true; found;) {
    cancel::tick();
    found = false;
    for (const std::int64_t j : shifts) {
      const QPoly g = qpoly_gcd_shifted(a, b, j);
      if (g.degree() < 1) continue;
      auto qa = qpoly_exact_div(a, g);
      auto qb = qpoly_exact_div(b, qpoly_compose_linear(g, 1, mpq_class(static_cast<long>(-j))));
      if (!qa || !qb) continue;
      a = std::move(*qa);
      b = std::move(*qb);
      for (std::int64_t i = 1; i <= j; ++i)
        c = qpoly_mul(c, qpoly_compose_linear(g, 1, mpq_class(static_cast<long>(-i))));
      found = true;
      break;
    }
  }
  return {qpoly_scale(a, z), std::move(b), std::move(c)};
}

std::expected<RatFn, SumError> gosper(const RatFn& r) {
  const RatFn f = RatFn::make(r.num, r.den);
  if (f.is_zero()) return RatFn{};
  auto [a, b, c] = gosper_normal_form(f.num, f.den);
  const QPoly bp = qpoly_compose_linear(b, 1, -1);
  const std::int64_t limit = degree_limit(a, bp, c);
  if (static_cast<std::uint64_t>(limit) > kMaxGosperDegree)
    return std::unexpected(limit_exceeded(
        fmt::format("Gosper degree bound {} exceeds the limit {}", limit, kMaxGosperDegree)));
  GosperSolver solver(a, bp, c);
  for (std::int64_t n = 0; n <= limit; ++n) {
    cancel::tick();
    std::optional<QPoly> x = solver.add_degree(static_cast<std::size_t>(n));
    if (!x || x->empty()) continue;
    const QPoly lhs = qpoly_sub(qpoly_mul(a, qpoly_compose_linear(*x, 1, 1)), qpoly_mul(bp, *x));
    if (lhs != c) corvenna::fatal("gosper: the polynomial solution does not satisfy its equation");
    return RatFn::make(qpoly_mul(bp, *x), c);
  }
  return std::unexpected(SumError::not_gosper_summable());
}

// ---- entries --------------------------------------------------------------------------------

namespace {

// Σ p_j·k^j as an expression (Integer or Rational coefficients, unsimplified).
ExprId sum_qpoly_to_expr(ExprPool& pool, ExprId k, const QPoly& p) {
  kernel::IdVec terms;
  const Coeffs pc = p.to_vector();
  for (std::size_t j = 0; j < pc.size(); ++j) {
    if (sgn(pc[j]) == 0) continue;
    const ExprId c = calculus::rational_to_node(pool, pc[j]);
    if (j == 0)
      terms.push_back(c);
    else if (j == 1)
      terms.push_back(pool.mul({c, k}));
    else
      terms.push_back(pool.mul({c, pool.pow(k, pool.integer_i64(static_cast<std::int64_t>(j)))}));
  }
  if (terms.empty()) return pool.integer_i32(0);
  if (terms.size() == 1) return terms[0];
  cancel::sort(terms.begin(), terms.end());
  return pool.add(std::move(terms));
}

// The summand read as c·ρ(k)·Π Γ(a·k + b)^e through its products and integer powers: c the
// factors free of k, ρ the factors rational in k, and per slope a the pairs (b, e).
struct SplitTerm {
  kernel::IdVec free;
  kernel::IdVec rational;
  absl::btree_map<std::int64_t, std::vector<std::pair<mpz_class, std::int64_t>>> gammas;
};

// Nothing when a factor holding k is none of these (the caller then keeps t·R whole).
std::optional<SplitTerm> split_term(ExprPool& pool, ExprId term, ExprId k) {
  SplitTerm out;
  std::vector<std::pair<ExprId, std::int64_t>> todo{{term, 1}};
  while (!todo.empty()) {
    const auto [e, power] = todo.back();
    todo.pop_back();
    const auto raised = [&, e = e, power = power] {
      return power == 1 ? e : pool.pow(e, pool.integer_i64(power));
    };
    if (expr_is_free_of(e, k, pool)) {
      out.free.push_back(raised());
      continue;
    }
    const ExprNode& n = pool.node(e);
    if (const kernel::Mul* m = n.as<kernel::Mul>()) {
      for (ExprId a : kernel::IdVec(m->args)) todo.emplace_back(a, power);
      continue;
    }
    if (const kernel::Pow* p = n.as<kernel::Pow>()) {
      const std::optional<std::int64_t> x = pool.as_i64(p->exp);
      std::int64_t q = 0;
      if (!x || __builtin_mul_overflow(power, *x, &q)) return std::nullopt;
      todo.emplace_back(p->base, q);
      continue;
    }
    if (const kernel::Func* f = n.as<kernel::Func>()) {
      if (f->name != "gamma" || f->args.size() != 1) return std::nullopt;
      auto a = poly::UniPoly::from_expr(f->args[0], k, pool);
      if (!a || a->poly.degree() != 1) return std::nullopt;
      const std::vector<mpz_class> c = a->poly.coefficients();
      if (sgn(c[1]) <= 0 || !c[1].fits_slong_p()) return std::nullopt;
      out.gammas[c[1].get_si()].emplace_back(c[0], power);
      continue;
    }
    out.rational.push_back(raised());
  }
  return out;
}

// S = R·t with t's rational part and R reduced against each other. Each family of gamma factors
// Γ(a·k + b) of one slope (their b differ by integers) is written through the one with the
// largest b, Γ(a·k + b) = Γ(a·k + B)/Π_{b ≤ i < B}(a·k + i): wherever a gamma of the family is
// finite so is Γ(a·k + B), and a quotient such as Γ(k + 2)/Γ(k + 5) becomes rational. Left
// unreduced, t·R is 0/0 where a zero of t meets a pole of R, and a bound substituted there reads
// the 0 of t and loses the limit, the value of S at that bound. Nothing when the term does not
// split or the polynomials would pass the degree limit.
std::optional<ExprId> reduced_antidifference(ExprPool& pool, ExprId term, ExprId k,
                                             const RatFn& cert) {
  std::optional<SplitTerm> s = split_term(pool, term, k);
  if (!s) return std::nullopt;
  const ExprId rational = s->rational.empty() ? pool.integer_i32(1) : pool.mul(s->rational);
  std::optional<RatFn> f = ratfn_from_expr(rational, k, pool);
  if (!f) return std::nullopt;
  QPoly num = qpoly_mul(f->num, cert.num);
  QPoly den = qpoly_mul(f->den, cert.den);
  kernel::IdVec factors = std::move(s->free);
  std::uint64_t budget = kMaxTermDegree;
  for (const auto& [a, family] : s->gammas) {
    mpz_class top = family.front().first;
    for (const auto& [b, e] : family) top = std::max(top, b);
    std::int64_t net = 0;
    for (const auto& [b, e] : family) {
      const mpz_class gap = top - b;
      const std::uint64_t abs_e = e < 0 ? 0 - static_cast<std::uint64_t>(e) : static_cast<std::uint64_t>(e);
      if (!gap.fits_ulong_p() || (abs_e != 0 && gap.get_ui() > budget / abs_e)) return std::nullopt;
      budget -= gap.get_ui() * abs_e;
      if (__builtin_add_overflow(net, e, &net)) return std::nullopt;
      if (e == 0 || gap == 0) continue;
      QPoly rising = qpoly_one();  // Π_{b ≤ i < B} (a·k + i)
      for (mpz_class i = b; i < top; ++i) {
        cancel::tick();
        rising = qpoly_mul(rising, QPoly(Coeffs{mpq_class(i), mpq_class(a)}));
      }
      auto raised = qpoly_pow(rising, abs_e);
      if (!raised) return std::nullopt;
      if (e > 0)
        den = qpoly_mul(den, *raised);
      else
        num = qpoly_mul(num, *raised);
    }
    if (net == 0) continue;
    const ExprId arg = transform::simplified_value(
        sum_qpoly_to_expr(pool, k, QPoly(Coeffs{mpq_class(top), mpq_class(a)})), pool);
    factors.push_back(pool.pow(pool.func("gamma", {arg}), pool.integer_i64(net)));
  }
  cancel::tick();
  const RatFn reduced = RatFn::make(std::move(num), std::move(den));
  cancel::tick();
  factors.push_back(ratfn_to_expr(reduced.num, reduced.den, k, pool));
  return transform::simplified_value(pool.mul(std::move(factors)), pool);
}

std::string undefined_text(const ExprPool& pool, ExprId part) {
  return fmt::format("the closed form is undefined: it holds `{}`", kernel::to_plain(part, pool));
}

}  // namespace

std::expected<DerivedResult, SumError> sum_indefinite(ExprId term, ExprId k, ExprPool& pool) {
  auto r = hypergeometric_term_analysis(pool, term, k);
  if (!r) return std::unexpected(std::move(r.error()));
  auto cert = gosper(*r);
  if (!cert) return std::unexpected(std::move(cert.error()));
  ExprId value;
  if (const std::optional<ExprId> reduced = reduced_antidifference(pool, term, k, *cert)) {
    value = *reduced;
  } else {
    const ExprId num = sum_qpoly_to_expr(pool, k, cert->num);
    const ExprId den = sum_qpoly_to_expr(pool, k, cert->den);
    const ExprId certificate = pool.mul({num, pool.pow(den, pool.integer_i32(-1))});
    value = transform::simplified_value(pool.mul({term, certificate}), pool);
  }
  // Only a factor free of k can be undefined here: the term itself has no value.
  if (const std::optional<ExprId> bad = detail::undefined_part(pool, value))
    return std::unexpected(SumError::not_hypergeometric(
        fmt::format("the term holds an undefined value `{}`", kernel::to_plain(*bad, pool))));
  return DerivedResult{value, kernel::one_step("gosper_indefinite", term, value)};
}

namespace {

// An integer beyond every real root of the ratio's numerator and denominator (a Cauchy bound),
// so that the terms keep one sign from there on when the ratio is eventually positive.
mpz_class beyond_roots(const RatFn& r) {
  mpq_class bound = 0;
  for (const QPoly* p : {&r.num, &r.den}) {
    if (p->degree() < 1) continue;
    const mpq_class lc = abs(p->leading());
    const Coeffs pc = p->to_vector();
    for (std::size_t i = 0; i + 1 < pc.size(); ++i)
      bound = std::max(bound, mpq_class(abs(pc[i]) / lc));
  }
  mpz_class b = bound.get_num() / bound.get_den();
  return b + 2;
}

enum class Tail { Converges, Diverges };
struct TailShape {
  Tail tail;
  bool eventually_positive_ratio;  // the terms keep one sign from some index on
  mpq_class decay;                 // |t(k)| ~ C·k^(−decay) when the ratio tends to ±1
  bool ratio_tends_to_one;
};

// The ratio test with Gauss's refinement: r = ρ·(1 − c/k + O(1/k²)). |ρ| < 1 converges and
// |ρ| > 1 diverges; for |ρ| = 1 the terms behave like k^(−c): ρ = 1 converges iff c > 1, ρ = −1
// (alternating, eventually monotone) iff c > 0.
TailShape tail_of(const RatFn& r) {
  if (r.is_zero()) return {Tail::Converges, true, 0, false};
  const std::int64_t dn = r.num.degree(), dd = r.den.degree();
  const mpq_class rho = r.num.leading() / r.den.leading();
  if (dn > dd) return {Tail::Diverges, sgn(rho) > 0, 0, false};
  if (dn < dd) return {Tail::Converges, true, 0, false};
  if (abs(rho) < 1) return {Tail::Converges, sgn(rho) > 0, 0, false};
  if (abs(rho) > 1) return {Tail::Diverges, sgn(rho) > 0, 0, false};
  const mpq_class c = r.den.coeff(dd - 1) / r.den.leading() - r.num.coeff(dn - 1) / r.num.leading();
  if (sgn(rho) > 0) return {c > 1 ? Tail::Converges : Tail::Diverges, true, c, true};
  return {sgn(c) > 0 ? Tail::Converges : Tail::Diverges, false, c, false};
}

// lim S(k) for k → ∞ of the antidifference S = R·t of a convergent sum, or nothing when it is
// not decided here.
std::optional<ExprId> antidifference_at_infinity(ExprId term, ExprId value, ExprId k,
                                                 const RatFn& cert, const TailShape& shape,
                                                 ExprPool& pool) {
  // S = R·t ~ k^(deg R − c): it tends to 0 unless the degrees balance.
  const std::int64_t deg_r = cert.is_zero() ? -1 : cert.num.degree() - cert.den.degree();
  if (!shape.ratio_tends_to_one || cert.is_zero() || mpq_class(deg_r) < shape.decay)
    return pool.integer_i32(0);
  // Balanced: S(k) tends to a constant, read off a rational antidifference.
  (void)term;
  std::optional<RatFn> f = ratfn_from_expr(value, k, pool);
  if (!f) return std::nullopt;
  const std::int64_t dn = f->num.degree(), dd = f->den.degree();
  if (dn < 0) return pool.integer_i32(0);
  if (dn < dd) return pool.integer_i32(0);
  if (dn > dd) return std::nullopt;
  return calculus::rational_to_node(pool, f->num.leading());  // over a monic denominator
}

}  // namespace

std::expected<DerivedResult, SumError> sum_definite(ExprId term, ExprId k, ExprId lo, ExprId hi,
                                                    ExprPool& pool) {
  const std::optional<detail::Range> range = detail::read_range(pool, lo, hi);
  if (!range)
    return std::unexpected(SumError::bound_substitution(
        "only an upper bound of +∞ is summed as a limit; other infinite bounds are not"));
  const bool to_infinity = range->kind == detail::RangeKind::ToInfinity;
  auto f = sum_indefinite(term, k, pool);
  if (!f) return f;
  // An empty range sums to 0, also where the antidifference has no value at its bounds. A
  // reversed one is S(hi + 1) − S(lo) like any other, so that the value at a bound is the sum up
  // to a symbolic bound evaluated there.
  if (range->kind == detail::RangeKind::Empty) {
    const ExprId zero = pool.integer_i32(0);
    return DerivedResult{zero, kernel::one_step("gosper_definite_telescope", term, zero)};
  }
  const ExprId v =
      transform::simplified_value(transform::substitute_one(f->value, k, lo, pool), pool);
  ExprId u;
  if (to_infinity) {
    // S(∞) is a limit, never the closed form at ∞ (which would be ∞ − ∞ for Σ k).
    auto ratio = hypergeometric_term_analysis(pool, term, k);
    if (!ratio) return std::unexpected(std::move(ratio.error()));
    const TailShape shape = tail_of(*ratio);
    if (shape.tail == Tail::Diverges) {
      if (shape.eventually_positive_ratio) {
        // The terms keep the sign of one far term: the partial sums tend to ±∞.
        const ExprId far = calculus::rational_to_node(pool, mpq_class(beyond_roots(*ratio)));
        const ExprId at = transform::simplified_value(
            transform::substitute_one(term, k, far, pool), pool);
        if (const std::optional<calculus::Sign> s = calculus::settled_sign(pool, at)) {
          const ExprId inf = pool.pos_infinity();
          const ExprId value =
              *s == calculus::Sign::Positive ? inf : pool.mul({pool.integer_i32(-1), inf});
          return DerivedResult{value, kernel::one_step("gosper_definite_telescope", term, value)};
        }
      }
      return std::unexpected(SumError::bound_substitution("the sum diverges"));
    }
    auto cert = gosper(*ratio);
    if (!cert) return std::unexpected(std::move(cert.error()));
    auto limit = antidifference_at_infinity(term, f->value, k, *cert, shape, pool);
    if (!limit)
      return std::unexpected(SumError::bound_substitution(
          "the limit of the antidifference at ∞ is not determined"));
    u = *limit;
  } else {
    const ExprId h = transform::simplified_value(pool.add({hi, pool.integer_i32(1)}), pool);
    u = transform::simplified_value(transform::substitute_one(f->value, k, h, pool), pool);
  }
  const ExprId value =
      transform::simplified_value(pool.add({u, pool.mul({v, pool.integer_i32(-1)})}), pool);
  // The antidifference is a closed form for generic k; at a bound where it has a pole (or holds
  // a gamma at one) it gives no value, and none is returned.
  if (const std::optional<ExprId> bad = detail::undefined_part(pool, value))
    return std::unexpected(SumError::bound_substitution(undefined_text(pool, *bad)));
  return DerivedResult{value, kernel::one_step("gosper_definite_telescope", term, value)};
}

bool verify_wz_pair(ExprId f, ExprId g, ExprId n, ExprId k, ExprPool& pool) {
  using transform::simplified_value;
  using transform::substitute_one;
  const ExprId k_next = simplified_value(pool.add({k, pool.integer_i32(1)}), pool);
  const ExprId n_next = simplified_value(pool.add({n, pool.integer_i32(1)}), pool);
  const ExprId minus_one = pool.integer_i32(-1);
  const ExprId df =
      simplified_value(pool.add({simplified_value(substitute_one(f, n, n_next, pool), pool),
                                 pool.mul({minus_one, f})}),
                       pool);
  const ExprId dg =
      simplified_value(pool.add({simplified_value(substitute_one(g, k, k_next, pool), pool),
                                 pool.mul({minus_one, g})}),
                       pool);
  return df == dg;
}

}  // namespace corvenna::sum
