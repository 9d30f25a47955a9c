// corvenna/ode: first-order equations: Clairaut on F itself, then y' = f(x, y) through separable,
// linear, Bernoulli, exact, homogeneous and Riccati, the first verified candidate winning.
#include <array>
#include <span>
#include <variant>

#include "core/calculus/diff.hpp"
#include "core/kernel/eval_const.hpp"
#include "core/kernel/walk.hpp"
#include "core/ode/dsolve.hpp"
#include "core/ode/quadrature.hpp"

namespace corvenna::ode {

using kernel::IdVec;

namespace {

using Outcome = std::optional<std::vector<DsolveSolution>>;

bool free_of(ExprId a, ExprId v, const ExprPool& pool) { return !depends_on(a, v, pool); }

ExprId neg(ExprId e, ExprPool& pool) { return mul_simplified({pool.integer_i32(-1), e}, pool); }
ExprId exp_of(ExprId e, ExprPool& pool) {
  return simplify_expanded_value(pool.func("exp", {e}), pool);
}

// Simplifies first and verifies the simplified form, so the expression returned is the very one
// that was checked. A failed check becomes an empty Outcome instead of an error, which lets
// dsolve_first_order go on to its next method.
Outcome accept_candidate(const DsolveProblem& p, ExprId cand, std::vector<ExprId> constants,
                         std::string_view method, ExprPool& pool) {
  const ExprId c = simplify_expanded_value(cand, pool);
  if (!ode_verify_residual(p, c, constants, pool)) return std::nullopt;
  return std::vector<DsolveSolution>{DsolveSolution{c, std::move(constants), method}};
}

// An expression that is not a product counts as its own single factor, so callers need no special
// case. The list is returned by value, and callers make new pool nodes while they iterate over it.
IdVec factors_of(ExprId e, const ExprPool& pool) {
  if (const auto* m = pool.node(e).as<kernel::Mul>()) return m->args;
  return {e};
}
IdVec terms_of(ExprId e, const ExprPool& pool) {
  if (const auto* a = pool.node(e).as<kernel::Add>()) return a->args;
  return {e};
}

// One term of f read as a power of y. k may be negative, and k = 0 means that no y is left in the
// term; bernoulli and riccati each set their own limits on it.
struct PowerTerm {
  ExprId coeff;
  std::int64_t k;
};

// t = coeff·y^k with coeff free of y; exponent sums that overflow do not split.
std::optional<PowerTerm> split_power_term(ExprId t, ExprId y, ExprPool& pool) {
  std::int64_t k = 0;
  IdVec coeff;
  // Repeated powers add up: x·y·y^2 gives k = 1 + 2 = 3 and coeff = x.
  for (ExprId f : factors_of(t, pool)) {
    if (f == y) {
      if (__builtin_add_overflow(k, 1, &k)) return std::nullopt;
    } else if (const auto* pw = pool.node(f).as<kernel::Pow>(); pw != nullptr && pw->base == y) {
      // An exponent that does not read as a 64-bit integer, such as the x in y^x, refuses the
      // whole term.
      const std::optional<std::int64_t> e = pool.as_i64(pw->exp);
      if (!e || __builtin_add_overflow(k, *e, &k)) return std::nullopt;
    } else if (pool.contains_symbol(f, y)) {
      // y sits inside a sum or a function here, as in sin(y), so the factor is neither a power of
      // y nor free of it.
      return std::nullopt;
    } else {
      coeff.push_back(f);
    }
  }
  const ExprId c = coeff.empty() ? pool.integer_i32(1) : mul_simplified(coeff, pool);
  return PowerTerm{c, k};
}

// mu = exp(∫A dx) and ∫mu·B dx: the integrating factor of v' = A·v + B and the integral over it,
// so that v = (∫mu·B + C)/mu with C taken by the caller.
struct IntegratingFactor {
  ExprId mu;
  ExprId integral;
};
// Works on the form v' + A·v = B, where (mu·v)' = mu·(v' + A·v) = mu·B; callers must give A the
// sign it has on the left-hand side. The constant is left to the caller so that no name is drawn
// when one of the two integrals fails.
DsolveResult<IntegratingFactor> integrating_factor(ExprId a, ExprId b, ExprId x, ExprPool& pool) {
  auto i1 = dsolve_quadrature(a, x, pool);
  if (!i1) return std::unexpected(i1.error());
  const ExprId mu = exp_of(*i1, pool);
  auto i2 = dsolve_quadrature(mul_simplified({mu, b}, pool), x, pool);
  if (!i2) return std::unexpected(i2.error());
  return IntegratingFactor{mu, *i2};
}

// (a·b)^n with an integer n rewritten as a^n·b^n throughout (arithmetic kinds only): the
// simplifier keeps a power of a product whole, so (v·x)^2·x^-2 would never lose its x.
struct DistributePowers {
  using Result = ExprId;
  using Error = std::monostate;
  ExprPool& pool;

  // Returning the id finishes a node as it stands without visiting its children; nullopt lets the
  // walk descend, and finish then rebuilds the node from its rewritten children.
  std::optional<ExprId> enter(ExprId id, const kernel::ExprNode& n) const {
    if (!kernel::is_arith_kind(n.kind())) return id;
    return std::nullopt;
  }
  ExprId finish(ExprId, const kernel::ExprNode& n, std::span<const ExprId> kids) const {
    const IdVec args(kids.begin(), kids.end());
    switch (n.kind()) {
      case kernel::NodeKind::Add: return pool.add(args);
      case kernel::NodeKind::Mul: return pool.mul(args);
      case kernel::NodeKind::Func: return pool.func(n.as<kernel::Func>()->name, args);
      default: break;  // Pow: enter finished every other kind
    }
    const auto* m = pool.node(kids[0]).as<kernel::Mul>();
    // Only an integer exponent may be distributed over a product. With a = b = -1, (a·b)^(1/2) is
    // 1 but a^(1/2)·b^(1/2) is -1.
    if (m == nullptr || pool.kind(kids[1]) != kernel::NodeKind::Integer) return pool.pow(kids[0], kids[1]);
    IdVec parts;
    for (ExprId a : m->args) parts.push_back(pool.pow(a, kids[1]));
    return pool.mul(std::move(parts));
  }
};

ExprId distribute_powers(ExprId e, ExprPool& pool) {
  DistributePowers v{pool};
  return simplify_expanded_value(*kernel::walk_post_order(pool, e, v), pool);
}

// --- the methods --------------------------------------------------------------------------------

DsolveResult<Outcome> separable(const DsolveProblem& p, ExprId f, IntegrationConstants& cs,
                                ExprPool& pool) {
  IdVec xs, ys;
  // Sorts the factors of f into X(x)·Y(y). Factors free of both variables go to X, and a single
  // factor holding both ends the attempt. Only the top-level product is looked at, so a sum such
  // as x·y + y counts as one mixed factor.
  for (ExprId u : factors_of(f, pool)) {
    if (u == p.x) {
      if (p.x == p.y) return Outcome{};
      xs.push_back(u);
    } else if (u == p.y) {
      ys.push_back(u);
    } else {
      const bool dx = depends_on(u, p.x, pool), dy = depends_on(u, p.y, pool);
      if (dx && dy) return Outcome{};
      (dy ? ys : xs).push_back(u);
    }
  }
  const ExprId X = xs.empty() ? pool.integer_i32(1) : mul_simplified(xs, pool);
  const ExprId Y = ys.empty() ? pool.integer_i32(1) : mul_simplified(ys, pool);
  // Without y in f there is nothing to separate; y' = g(x) is left to linear, which reads it with
  // a zero coefficient of y.
  if (free_of(Y, p.y, pool)) return Outcome{};
  // Integrates dy/Y = X dx on each side. For y' = 2·x·y, X = 2·x and Y = y, so the relation to
  // invert is ∫dy/y = x^2 + C.
  auto gy = dsolve_quadrature(simplify_expanded_value(pool.pow(Y, pool.integer_i32(-1)), pool),
                              p.y, pool);
  if (!gy) return std::unexpected(gy.error());
  auto fx = dsolve_quadrature(X, p.x, pool);
  if (!fx) return std::unexpected(fx.error());
  // The constant is made only after both integrals succeeded, because names are never given back.
  // If the inversion or the verification then fails, the name stays used and the next method gets
  // another one.
  const ExprId c = fresh_integration_constant(cs, pool);
  const ExprId j = add_simplified({*fx, c}, pool);
  const std::optional<ExprId> sol = invert_antiderivative(*gy, p.y, j, pool);
  if (!sol) return Outcome{};
  return accept_candidate(p, *sol, {c}, "separable", pool);
}

// A coefficient of y' that is a product (R·C·y' + y = V) leaves (R·C)^-1 in f and in the
// integrals, which the simplifier never cancels against R·C: the residual of a right answer would
// not vanish. So f and both integrals have their powers of products distributed.
DsolveResult<Outcome> linear(const DsolveProblem& p, ExprId f, IntegrationConstants& cs,
                             ExprPool& pool) {
  f = distribute_powers(f, pool);
  // Reads f as a·y + q with a and q free of y. An expression that cannot be read and one that is
  // not affine are treated alike: the method does not apply.
  auto form = affine_in(f, std::span(&p.y, 1), pool);
  if (!form || !*form) return Outcome{};
  const ExprId a = distribute_powers((*form)->coeffs[0], pool);
  const ExprId q = distribute_powers((*form)->constant, pool);
  // With y' = a·y + q the factor is mu = exp(-∫a dx), since then (mu·y)' = mu·q. For a = 2, q = 3:
  // mu = exp(-2·x), ∫mu·q = -3/2·exp(-2·x), and y = -3/2 + C·exp(2·x). The steps of
  // integrating_factor are written out here because the first integral must be distributed before
  // it goes into the exponential.
  auto i1 = dsolve_quadrature(neg(a, pool), p.x, pool);
  if (!i1) return std::unexpected(i1.error());
  const ExprId mu = exp_of(distribute_powers(*i1, pool), pool);
  auto i2 = dsolve_quadrature(mul_simplified({mu, q}, pool), p.x, pool);
  if (!i2) return std::unexpected(i2.error());
  const ExprId c = fresh_integration_constant(cs, pool);
  const ExprId cand =
      div_simplified(add_simplified({distribute_powers(*i2, pool), c}, pool), mu, pool);
  return accept_candidate(p, cand, {c}, "linear", pool);
}

DsolveResult<Outcome> bernoulli(const DsolveProblem& p, ExprId f, IntegrationConstants& cs,
                                ExprPool& pool) {
  IdVec lin, pw;
  std::optional<std::int64_t> n;
  for (ExprId t : terms_of(f, pool)) {
    const std::optional<PowerTerm> s = split_power_term(t, p.y, pool);
    // A term without y breaks the shape lin·y + q·y^n, so it ends the attempt.
    if (!s || !free_of(s->coeff, p.y, pool) || s->k == 0) return Outcome{};
    if (s->k == 1) {
      lin.push_back(s->coeff);
    } else {
      // All terms other than the linear ones must share one exponent n; their coefficients are
      // summed into q below.
      if (n && *n != s->k) return Outcome{};
      n = s->k;
      pw.push_back(s->coeff);
    }
  }
  if (!n) return Outcome{};
  std::int64_t m;  // 1 - n, refused when it overflows
  // n is never 1 here, so m is not zero and 1/m below exists. The subtraction overflows only for n
  // near the negative end of the 64-bit range.
  if (__builtin_sub_overflow(std::int64_t{1}, *n, &m)) return Outcome{};
  // Substituting v = y^m turns y' = lin·y + q·y^n into v' = m·lin·v + m·q. Moving the v term to
  // the left gives A = -m·lin, hence the negation. For y' = y + x·y^3: n = 3, m = -2, A = 2, B =
  // -2·x, and y = v^(-1/2).
  const ExprId mp = neg(add_simplified(lin, pool), pool);
  const ExprId q = add_simplified(pw, pool);
  if (!free_of(mp, p.y, pool) || !free_of(q, p.y, pool)) return Outcome{};
  const ExprId mi = pool.integer_i64(m);
  const ExprId A = mul_simplified({mi, mp}, pool);
  const ExprId B = mul_simplified({mi, q}, pool);
  auto itf = integrating_factor(A, B, p.x, pool);
  if (!itf) return std::unexpected(itf.error());
  const ExprId c = fresh_integration_constant(cs, pool);
  const ExprId v = div_simplified(add_simplified({itf->integral, c}, pool), itf->mu, pool);
  const ExprId cand = simplify_expanded_value(pool.pow(v, pool.rational_i64(1, m)), pool);
  return accept_candidate(p, cand, {c}, "bernoulli", pool);
}

DsolveResult<Outcome> exact(const DsolveProblem& p, IntegrationConstants& cs, ExprPool& pool) {
  const ExprId pd = p.derivs[0];
  // Splits the equation itself into M + Q·y' = 0 rather than using f: dividing by Q would in
  // general destroy the equality of the cross derivatives tested below.
  auto form = affine_in(p.equation, std::span(&pd, 1), pool);
  if (!form || !*form || is_zero_simplified((*form)->coeffs[0], pool)) return Outcome{};
  const ExprId Q = (*form)->coeffs[0];
  const ExprId M = (*form)->constant;
  auto my = dsolve_diff(M, p.y, pool);
  if (!my) return std::unexpected(my.error());
  auto qx = dsolve_diff(Q, p.x, pool);
  if (!qx) return std::unexpected(qx.error());
  // The equation is exact when ∂M/∂y = ∂Q/∂x; only then is there a phi with ∂phi/∂x = M and
  // ∂phi/∂y = Q.
  if (!is_zero_simplified(sub_simplified(*my, *qx, pool), pool)) return Outcome{};
  auto phi1 = dsolve_quadrature(M, p.x, pool);
  if (!phi1) return std::unexpected(phi1.error());
  auto dphi = dsolve_diff(*phi1, p.y, pool);
  if (!dphi) return std::unexpected(dphi.error());
  // Integrating M over x fixes phi only up to a function h(y), whose derivative is what Q has
  // beyond ∂phi1/∂y. For (2·x·y + 1) + (x^2 + 2·y)·y' = 0: phi1 = x^2·y + x, hp = 2·y, h = y^2,
  // and phi = x^2·y + x + y^2 = C is solved for y.
  const ExprId hp = sub_simplified(Q, *dphi, pool);
  // If x remains in hp, whether truly or because the simplifier did not cancel it, integrating
  // over y alone would give a wrong phi.
  if (!free_of(hp, p.x, pool)) return Outcome{};
  auto h = dsolve_quadrature(hp, p.y, pool);
  if (!h) return std::unexpected(h.error());
  const ExprId phi = add_simplified({*phi1, *h}, pool);
  const ExprId c = fresh_integration_constant(cs, pool);
  const std::optional<ExprId> sol = solve_linear_or_quadratic(phi, p.y, c, pool);
  if (!sol) return Outcome{};
  return accept_candidate(p, *sol, {c}, "exact", pool);
}

DsolveResult<Outcome> homogeneous(const DsolveProblem& p, ExprId f, IntegrationConstants& cs,
                                  ExprPool& pool) {
  // f must hold both variables, as the substitution y = v·x is meant to remove x from it.
  if (!depends_on(f, p.x, pool) || !depends_on(f, p.y, pool)) return Outcome{};
  const ExprId v = pool.symbol("__v_hom", kernel::Domain::Real);
  // A substitution symbol that the equation already uses would mix with the input's own.
  if (v == p.x || v == p.y || depends_on(p.equation, v, pool)) return Outcome{};
  const ExprId g =
      distribute_powers(subs_simplified(f, p.y, mul_simplified({v, p.x}, pool), pool), pool);
  // x vanishing after y = v·x is the test for f being a function of y/x alone.
  if (!free_of(g, p.x, pool)) return Outcome{};
  // y = v·x gives x·v' = g(v) - v, so ∫dv/h = log(x) + C. For f = y^2/x^2 + y/x: g = v^2 + v, h =
  // v^2, -1/v = log(x) + C, and y = -x/(log(x) + C).
  const ExprId h = sub_simplified(g, v, pool);
  // h = 0 is the case f = y/x, where 1/h does not exist.
  if (is_zero_simplified(h, pool)) return Outcome{};
  auto gv = dsolve_quadrature(simplify_expanded_value(pool.pow(h, pool.integer_i32(-1)), pool), v,
                              pool);
  if (!gv) return std::unexpected(gv.error());
  const ExprId c = fresh_integration_constant(cs, pool);
  const ExprId l = add_simplified({pool.func("log", {p.x}), c}, pool);
  const std::optional<ExprId> big_v = invert_antiderivative(*gv, v, l, pool);
  if (!big_v) return Outcome{};
  const ExprId cand = mul_simplified({*big_v, p.x}, pool);
  // The helper symbol must not reach the caller in an answer.
  if (!free_of(cand, v, pool)) return Outcome{};
  return accept_candidate(p, cand, {c}, "homogeneous", pool);
}

// Numerator and denominator of the coefficients tried for a polynomial particular solution. The
// order decides which solution is found first, and 0 comes first so that shorter polynomials
// precede longer ones within a choice of the leading positions.
constexpr std::array<std::pair<std::int64_t, std::int64_t>, 9> kRiccatiTable{
    {{0, 1}, {1, 1}, {-1, 1}, {2, 1}, {-2, 1}, {1, 2}, {-1, 2}, {3, 1}, {-3, 1}}};

DsolveResult<Outcome> riccati(const DsolveProblem& p, ExprId f, IntegrationConstants& cs,
                              ExprPool& pool) {
  std::array<IdVec, 3> by_k;
  for (ExprId t : terms_of(f, pool)) {
    const std::optional<PowerTerm> s = split_power_term(t, p.y, pool);
    // Only y^0, y^1 and y^2 are allowed, which also keeps k a valid index into by_k.
    if (!s || !free_of(s->coeff, p.y, pool) || s->k < 0 || s->k > 2) return Outcome{};
    by_k[static_cast<std::size_t>(s->k)].push_back(s->coeff);
  }
  const ExprId a1 = add_simplified(by_k[1], pool);
  const ExprId a2 = add_simplified(by_k[2], pool);
  // Without a y^2 term the equation is linear, and the substitution y = yp + 1/v has no use.
  if (is_zero_simplified(a2, pool)) return Outcome{};

  std::optional<ExprId> yp;
  // Vectors (c_0 … c_d) over the table, the first position varying slowest.
  for (std::size_t d = 0; d <= 2 && !yp; ++d) {
    const std::size_t len = d + 1;
    std::size_t total = 1;
    for (std::size_t i = 0; i < len; ++i) total *= kRiccatiTable.size();
    for (std::size_t idx = 0; idx < total && !yp; ++idx) {
      IdVec terms;
      std::size_t rest = idx;
      std::array<std::size_t, 3> pick{};
      // Reads idx as a base-9 number whose last digit is the highest coefficient. With len = 2,
      // idx = 1 gives the picks (0, 1), the candidate x; idx = 10 gives (1, 1), the candidate 1 +
      // x.
      for (std::size_t i = len; i-- > 0;) {
        pick[i] = rest % kRiccatiTable.size();
        rest /= kRiccatiTable.size();
      }
      for (std::size_t i = 0; i < len; ++i) {
        const auto [num, den] = kRiccatiTable[pick[i]];
        if (num == 0) continue;
        const ExprId c = pool.rational_i64(num, den);
        if (i == 0) terms.push_back(c);
        else terms.push_back(pool.mul({c, pool.pow(p.x, pool.integer_i64(static_cast<std::int64_t>(i)))}));
      }
      const ExprId cand = add_simplified(std::move(terms), pool);
      auto dc = dsolve_diff(cand, p.x, pool);
      if (!dc) return Outcome{};
      // A candidate counts when cand' - f(x, cand) simplifies to 0. For y' = y^2 - x^2 + 1 no
      // constant passes, and x is accepted at d = 1, idx = 1, because 1 - (x^2 - x^2 + 1) = 0.
      if (is_zero_simplified(sub_simplified(*dc, subs_simplified(f, p.y, cand, pool), pool), pool))
        yp = cand;
    }
  }
  if (!yp) return Outcome{};
  // y = yp + 1/v turns the equation into v' + (a1 + 2·a2·yp)·v = -a2, the form integrating_factor
  // takes. The y^0 coefficient drops out because yp already satisfies the full equation.
  const ExprId T = mul_simplified({pool.integer_i32(2), a2, *yp}, pool);
  const ExprId S = add_simplified({a1, T}, pool);
  auto itf = integrating_factor(S, neg(a2, pool), p.x, pool);
  if (!itf) return std::unexpected(itf.error());
  const ExprId c = fresh_integration_constant(cs, pool);
  const ExprId v = div_simplified(add_simplified({itf->integral, c}, pool), itf->mu, pool);
  const ExprId cand = add_simplified(
      {*yp, simplify_expanded_value(pool.pow(v, pool.integer_i32(-1)), pool)}, pool);
  return accept_candidate(p, cand, {c}, "riccati", pool);
}

// y = x·p + K(p): the candidate c·x + K(c); nothing when the equation has another shape.
Outcome clairaut(const DsolveProblem& p, ExprId z, IntegrationConstants& cs, ExprPool& pool) {
  const ExprId pd = p.derivs[0];
  // The coefficient of y must be a non-zero rational, decided exactly: read as a double,
  // (2^53 + 1)/2^53 is 1.0, and dividing by 1 instead of it gives y = C·x + C² to Q·y = x·y' + y'².
  const std::optional<mpq_class> s = pool.as_rational(simplify_expanded_value(z, pool));
  if (!s || sgn(*s) == 0) return std::nullopt;
  // With F = s·y + g the equation reads y = -g/s, which is h below.
  auto form = affine_in(p.equation, std::span(&p.y, 1), pool);
  if (!form || !*form) return std::nullopt;
  const ExprId g = (*form)->constant;
  const ExprId h = div_simplified(neg(g, pool), calculus::rational_to_node(pool, *s), pool);
  // h = x·p + K(p): affine in x with the slope p itself.
  auto hx = affine_in(h, std::span(&p.x, 1), pool);
  // Ids are compared, so the coefficient of x must be the node y' itself; 2·y' is refused.
  if (!hx || !*hx || (*hx)->coeffs[0] != pd) return std::nullopt;
  const ExprId k = (*hx)->constant;
  if (!free_of(k, p.y, pool) || !depends_on(h, pd, pool)) return std::nullopt;
  // Replacing y' by a constant solves the equation. For y - x·y' - y'^2 = 0: s = 1, h = x·y' +
  // y'^2, k = y'^2, and the candidate is C·x + C^2.
  const ExprId c = fresh_integration_constant(cs, pool);
  const ExprId cand =
      add_simplified({mul_simplified({c, p.x}, pool), subs_simplified(k, pd, c, pool)}, pool);
  return accept_candidate(p, cand, {c}, "clairaut", pool);
}

}  // namespace

// clairaut runs first because its K(y') may be non-linear, and the affine reading in y' further
// down would reject such an equation. What remains is solved for y' = f and handed to the methods
// in a fixed order.
DsolveResult<std::vector<DsolveSolution>> dsolve_first_order(const DsolveProblem& p,
                                                             IntegrationConstants& cs,
                                                             ExprPool& pool) {
  const ExprId pd = p.derivs[0];
  auto z = dsolve_diff(p.equation, p.y, pool);
  if (!z) return std::unexpected(z.error());
  if (Outcome o = clairaut(p, *z, cs, pool)) return std::move(*o);

  // A function of y' without a derivative rule is reported as such.
  if (auto fp = dsolve_diff(p.equation, pd, pool); !fp) return std::unexpected(fp.error());
  auto form = affine_in(p.equation, std::span(&pd, 1), pool);
  if (!form)
    return std::unexpected(DsolveError::unsupported(
        "the equation cannot be read as a polynomial in y': " + form.error()));
  if (!*form || is_zero_simplified((*form)->coeffs[0], pool))
    return std::unexpected(
        DsolveError::unsupported("equation is not linear in y' (or independent of y')"));
  // From constant + coeff·y' = 0 follows f = -constant/coeff; the zero test above keeps this
  // division valid.
  const ExprId f = simplify_expanded_value(
      div_simplified(neg((*form)->constant, pool), (*form)->coeffs[0], pool), pool);

  using Method = DsolveResult<Outcome> (*)(const DsolveProblem&, ExprId, IntegrationConstants&,
                                           ExprPool&);
  // These share one signature so that they can be tried in a loop. exact runs between the two
  // groups on its own, since it takes the equation and not f.
  static constexpr std::array<Method, 3> kBefore{&separable, &linear, &bernoulli};
  static constexpr std::array<Method, 2> kAfter{&homogeneous, &riccati};
  for (Method m : kBefore)
    if (DsolveResult<Outcome> o = m(p, f, cs, pool); o && *o) return std::move(**o);
  // An error inside a method, such as an integral that cannot be found, counts the same as no
  // match. Its text is dropped, and the caller sees the general message at the end if nothing else
  // succeeds.
  if (DsolveResult<Outcome> o = exact(p, cs, pool); o && *o) return std::move(**o);
  for (Method m : kAfter)
    if (DsolveResult<Outcome> o = m(p, f, cs, pool); o && *o) return std::move(**o);
  return std::unexpected(DsolveError::unsupported("no implemented first-order class matched"));
}

}  // namespace corvenna::ode
