// The exponential case: splitting the integrand, the three branches by the shape of η′, and the
// coefficient-field dispatcher of the polynomial branch. The branches over extensions of Q(x)
// (polynomials in a logarithm, radicals) are in exp_branches.cpp.
#include "core/integrate/risch/exp_case.hpp"

#include <algorithm>
#include <string>
#include <utility>

#include <absl/container/flat_hash_set.h>
#include <fmt/format.h>

#include "core/base/limits.hpp"
#include "core/calculus/diff.hpp"
#include "core/integrate/risch/alg_rde.hpp"
#include "core/integrate/risch/constant_field.hpp"
#include "core/integrate/risch/detail/exp_case_detail.hpp"
#include "core/integrate/risch/poly_rde.hpp"
#include "core/integrate/risch/rational_rde.hpp"
#include "core/integrate/strategy/strategy.hpp"
#include "core/kernel/display.hpp"
#include "core/kernel/subs.hpp"
#include "core/poly/qpoly_expr.hpp"
#include "core/simplify/rulesets.hpp"

namespace corvenna::integrate::risch {

using field::KPoly;
using field::NumberField;
using field::QPoly;

namespace {

using kernel::Func;
using kernel::Integer;
using kernel::Mul;
using kernel::NodeKind;
using kernel::Pow;
using kernel::to_plain;

using detail::finish_exp_term;
using detail::is_integer_value;
using detail::is_integer_zero;
using detail::sum_of_terms;
using detail::undecided_rde;

// Terms a product may be multiplied out into before the split gives up on it.
constexpr std::size_t kMaxSpreadTerms = 256;

// An Integer exponent as a signed 64-bit word, absent for any other node or a wider integer.
std::optional<std::int64_t> integer_i64(ExprId e, const ExprPool& pool) {
  const Integer* n = pool.node(e).as<Integer>();
  if (n == nullptr || !n->value.fits_slong_p()) return std::nullopt;
  return static_cast<std::int64_t>(n->value.get_si());
}

ExprId simplified(ExprId e, ExprPool& pool) { return simplify::simplify(e, pool).value; }

ExprId neg(ExprId e, ExprPool& pool) { return pool.mul({pool.integer_i32(-1), e}); }

bool holds_dependent_exp(ExprId e, ExprId x, const ExprPool& pool) {
  for (const TowerGenerator& g : tower_generators(e, x, pool))
    if (g.kind == GeneratorKind::Exp) return true;
  return false;
}

// ---- the dispatcher ----------------------------------------------------------------------------

std::string m1(std::int64_t k, ExprId eta_prime_expr, ExprId c, ExprId eta, const ExprPool& pool) {
  const std::string cs = to_plain(c, pool);
  return fmt::format(
      "the Risch DE v'(x) + {}·({}(x))·v(x) = {}(x) has no rational solution;\n"
      "the integrand ∫ {} · exp(η)^{} dx is not an elementary function\n"
      "(η = {})",
      k, to_plain(eta_prime_expr, pool), cs, cs, k, to_plain(eta, pool));
}

// The refusal of the dispatcher's branches when the equation was not decided.
IntegrationError m1_undecided(std::int64_t k, ExprId eta_prime_expr, ExprId c, ExprId eta,
                              const ExprPool& pool) {
  const std::string cs = to_plain(c, pool);
  return undecided_rde(fmt::format("the Risch DE v'(x) + {}·({}(x))·v(x) = {}(x)", k,
                                   to_plain(eta_prime_expr, pool), cs),
                       fmt::format("{} · exp(η)^{} (η = {})", cs, k, to_plain(eta, pool)));
}

KPoly kpoly_scaled_eta(const NumberField& K, const QPoly& eta_prime, std::int64_t k) {
  KPoly f;
  f.reserve(eta_prime.size());
  for (const mpq_class& a : eta_prime.to_vector())
    f.push_back(nf_from_rational(K, a * mpq_class(k)));
  return kpoly_trim(std::move(f));
}

// Branch 3: exactly one distinct integer surd √d; K = Q(√d) with the sqrt node standing for t.
ExpBranchResult over_one_surd(ExprId dep, ExprId free, ExprId e, ExprId c, std::int64_t k,
                              const QPoly& eta_prime, const std::string& m1_text,
                              const IntegrationError& undecided, ExprId x, ExprPool& pool,
                              std::vector<RewriteStep>& steps) {
  std::vector<SurdEntry> surds;
  collect_integer_sqrts(dep, pool, surds);
  if (surds.empty()) return std::nullopt;
  for (const SurdEntry& s : surds)
    if (s.d != surds.front().d) return std::nullopt;
  const std::int64_t d = surds.front().d;
  const ExprId g = surds.front().node;
  const NumberField K{QPoly{mpq_class(-d), mpq_class(0), mpq_class(1)}};
  if (auto p = kpoly_from_expr(dep, x, g, K, pool)) {
    auto y = solve_poly_rde_k(K, k, kpoly_scaled_eta(K, eta_prime, 1), *p);
    if (!y) return std::unexpected(IntegrationError::non_elementary(m1_text));
    return finish_exp_term("risch_exp_rde_algebraic", kpoly_to_expr_quadratic(*y, x, g, pool), free,
                           e, c, pool, steps);
  }
  if (auto q = kfrac_from_expr(dep, x, g, K, pool)) {
    const KRdeDecision y =
        decide_rational_rde_over_k(K, kpoly_scaled_eta(K, eta_prime, k), q->num, q->den);
    if (y.verdict == RdeVerdict::NoSolution)
      return std::unexpected(IntegrationError::non_elementary(m1_text));
    if (!y.solved()) return std::unexpected(undecided);
    return finish_exp_term("risch_exp_rde_algebraic_rational",
                           kfrac_to_expr_quadratic(y.solution.first, y.solution.second, x, g, pool),
                           free, e, c, pool, steps);
  }
  return std::nullopt;
}

// Branch 4: the number field of the coefficient's algebraic constants.
ExpBranchResult over_constant_field(ExprId dep, ExprId free, ExprId e, ExprId c, std::int64_t k,
                                    const QPoly& eta_prime, const std::string& m1_text,
                                    const IntegrationError& undecided, ExprId x, ExprPool& pool,
                                    std::vector<RewriteStep>& steps) {
  const ConstantFieldKind kind = classify_constant_field(dep, pool);
  if (std::holds_alternative<ConstantFieldKind::Unsupported>(kind.value)) return std::nullopt;
  const auto [K, table] = constant_number_field(kind);
  if (auto p = kpoly_from_expr_table(dep, x, table, K, pool)) {
    auto y = solve_poly_rde_k(K, k, kpoly_scaled_eta(K, eta_prime, 1), *p);
    if (!y) return std::unexpected(IntegrationError::non_elementary(m1_text));
    return finish_exp_term("risch_exp_rde_algebraic_ext", kpoly_to_expr(*y, x, kind, pool), free, e,
                           c, pool, steps);
  }
  if (auto q = kfrac_from_expr_table(dep, x, table, K, pool)) {
    const KRdeDecision y =
        decide_rational_rde_over_k(K, kpoly_scaled_eta(K, eta_prime, k), q->num, q->den);
    if (y.verdict == RdeVerdict::NoSolution)
      return std::unexpected(IntegrationError::non_elementary(m1_text));
    if (!y.solved()) return std::unexpected(undecided);
    return finish_exp_term("risch_exp_rde_algebraic_rational_ext",
                           kfrac_to_expr(y.solution.first, y.solution.second, x, kind, pool), free,
                           e, c, pool, steps);
  }
  return std::nullopt;
}

// ---- branch C: η′ not rational ------------------------------------------------------------------

// Whether e is algebraic over Q(x) by its form: x and rational numbers under sums, products,
// rational powers, sqrt and cbrt.
bool is_radical_expression(ExprId e, ExprId x, const ExprPool& pool) {
  std::vector<ExprId> stack{e};
  absl::flat_hash_set<ExprId> seen;
  while (!stack.empty()) {
    const ExprId id = stack.back();
    stack.pop_back();
    if (!seen.insert(id).second || id == x) continue;
    const kernel::ExprNode& n = pool.node(id);
    switch (n.kind()) {
      case NodeKind::Integer: case NodeKind::Rational: continue;
      case NodeKind::Add: for (ExprId a : n.as<kernel::Add>()->args) stack.push_back(a); continue;
      case NodeKind::Mul: for (ExprId a : n.as<Mul>()->args) stack.push_back(a); continue;
      case NodeKind::Pow: {
        const Pow* p = n.as<Pow>();
        const NodeKind k = pool.kind(p->exp);
        if (k != NodeKind::Integer && k != NodeKind::Rational) return false;
        stack.push_back(p->base);
        continue;
      }
      case NodeKind::Func: {
        const Func* f = n.as<Func>();
        if ((f->name != "sqrt" && f->name != "cbrt") || f->args.size() != 1) return false;
        stack.push_back(f->args[0]);
        continue;
      }
      default: return false;
    }
  }
  return true;
}

// Whether the node t is transcendental over Q̄(x): π; exp, log, sin, cos, tan or atan of a
// non-constant rational function (exp of a non-constant a ∈ C(x) is not algebraic over C(x), and
// the others are logarithms or exponentials of one in disguise); e^q and log q for a rational q
// other than 0 (and 1 for log), by Lindemann–Weierstrass.
bool is_transcendental_generator(ExprId t, ExprId x, ExprPool& pool) {
  const kernel::ExprNode& n = pool.node(t);
  if (const kernel::Symbol* s = n.as<kernel::Symbol>()) return s->name == "pi";
  const Func* f = n.as<Func>();
  if (f == nullptr || f->args.size() != 1) return false;
  static constexpr std::string_view kNames[] = {"exp", "log", "sin", "cos", "tan", "atan"};
  if (std::find(std::begin(kNames), std::end(kNames), f->name) == std::end(kNames)) return false;
  const std::optional<field::RatFn> a = poly::ratfn_from_expr(f->args[0], x, pool);
  if (!a || a->num.is_zero()) return false;
  if (a->num.degree() > 0 || a->den.degree() > 0) return true;
  if (f->name == "exp") return true;  // e^q, q ≠ 0
  const mpq_class q = a->num.coeff(0) / a->den.coeff(0);
  return f->name == "log" && sgn(q) > 0 && q != 1;
}

// What can truly be said of η′ when it is not read as a rational function of x: algebraic by its
// form, transcendental when it is a polynomial of positive degree in one transcendental generator
// with coefficients in Q(x), or neither shown.
enum class EtaNature : std::uint8_t { Algebraic, Transcendental, Unknown };

EtaNature eta_prime_nature(ExprId eta_prime, ExprId x, ExprPool& pool) {
  if (is_radical_expression(eta_prime, x, pool)) return EtaNature::Algebraic;
  // A function or a symbol other than x: the one generator, not walked into.
  const std::optional<ExprId> generator =
      only_node_where(eta_prime, pool, [x](ExprId id, const kernel::ExprNode& n) {
        return n.kind() == NodeKind::Func || (n.kind() == NodeKind::Symbol && id != x);
      });
  if (!generator || !is_transcendental_generator(*generator, x, pool)) return EtaNature::Unknown;
  const std::optional<std::vector<ExprId>> coeffs =
      generator_coefficients(eta_prime, *generator, pool);
  if (!coeffs) return EtaNature::Unknown;
  bool positive_degree = false;
  for (std::size_t j = 0; j < coeffs->size(); ++j) {
    const std::optional<field::RatFn> c = poly::ratfn_from_expr((*coeffs)[j], x, pool);
    if (!c) return EtaNature::Unknown;
    positive_degree = positive_degree || (j > 0 && !c->num.is_zero());
  }
  return positive_degree ? EtaNature::Transcendental : EtaNature::Unknown;
}

// The refusal when the cascade does not apply; it calls η′ transcendental only when it is shown to
// be (√2, an algebraic constant, once was called so).
std::string cascade_not_applied(ExprId eta_prime, ExprId eta_prime_s, ExprId c, ExprId x,
                                ExprPool& pool) {
  std::string_view what = "is not read as a rational function of x";
  switch (eta_prime_nature(eta_prime_s, x, pool)) {
    case EtaNature::Transcendental: what = "is transcendental"; break;
    case EtaNature::Algebraic: what = "is algebraic but not read as a rational function of x"; break;
    case EtaNature::Unknown: break;
  }
  return fmt::format(
      "exponent derivative η'(x) = {} {} and the lower-tower polynomial cascade did not apply for "
      "{}",
      to_plain(eta_prime, pool), what, to_plain(c, pool));
}

bool spread_over_theta(ExprId e, ExprId theta, ExprPool& pool, kernel::IdVec& out,
                       std::size_t budget);

// The factors of a product, nested products taken apart.
void append_factors(ExprId e, const ExprPool& pool, kernel::IdVec& out) {
  if (const Mul* m = pool.node(e).as<Mul>()) {
    for (ExprId a : m->args) append_factors(a, pool, out);
    return;
  }
  out.push_back(e);
}

// e with every other exp(a) whose a = m·η + c (m a non-zero integer, c free of x) written as
// exp(c)·θ^m for θ = exp(η): the driver spells θ² as exp(2η) and θ⁻¹ as exp(−η), and exp(η + 1)
// is e·θ, while the exponential case reads only powers of the node θ. m is a′/η′. Products are
// flattened so that each term of the result is one product of θ-powers and other factors.
ExprId as_powers_of(ExprId e, ExprId theta, ExprId eta, ExprId x, ExprPool& pool) {
  kernel::SubsMap powers;
  std::optional<ExprId> inv_eta_prime;
  for (const TowerGenerator& g : tower_generators(e, x, pool)) {
    if (g.kind != GeneratorKind::Exp || g.node == theta || powers.contains(g.node)) continue;
    if (!inv_eta_prime) {
      auto d = calculus::diff(pool, eta, x);
      if (!d) return e;
      const ExprId ds = simplified(d->value, pool);
      if (pool.is_zero(ds)) return e;
      inv_eta_prime = pool.pow(ds, pool.integer_i32(-1));
    }
    auto da = calculus::diff(pool, g.arg, x);
    if (!da) continue;
    const auto m = integer_i64(simplified(pool.mul({da->value, *inv_eta_prime}), pool), pool);
    if (!m || *m == 0) continue;
    const ExprId c =
        simplified(pool.add({g.arg, neg(pool.mul({pool.integer_i64(*m), eta}), pool)}), pool);
    if (!poly::expr_is_free_of(c, x, pool)) continue;
    const ExprId power = *m == 1 ? theta : pool.pow(theta, pool.integer_i64(*m));
    powers.emplace(g.node, is_integer_zero(c, pool) ? power
                                                    : pool.mul({pool.func("exp", {c}), power}));
  }
  if (powers.empty()) return e;
  const ExprId r = kernel::substitute(e, powers, pool);
  const auto flat = [&](ExprId t) {
    if (pool.kind(t) != NodeKind::Mul) return t;
    kernel::IdVec factors;
    append_factors(t, pool, factors);
    return pool.mul(std::move(factors));
  };
  if (const kernel::Add* s = pool.node(r).as<kernel::Add>()) {
    kernel::IdVec terms;
    for (ExprId t : kernel::IdVec(s->args)) terms.push_back(flat(t));
    return pool.add(std::move(terms));
  }
  return flat(r);
}

// y′ + k·u·y = dep with u = exp(ξ), u′ = u, y a Laurent polynomial in u: the top coefficient is
// fixed by k·b_(T−1) = a_T, every lower one by the equation at the power above it, and the
// equation at the lowest power L, b_L′ + L·b_L = a_L, is what decides (Bronstein §6.2 for the
// order at u = 0, §5.7 for the degree). Since u is transcendental over the coefficients, no other
// solution exists, so a failed check proves the term non-elementary; a coefficient that still
// holds an exponential (e^(−x) is u⁻¹ in disguise) breaks that premise and is not decided here.
ExpTermResult lower_tower_cascade(ExprId c, ExprId dep, ExprId free, std::int64_t k,
                                  ExprId eta_prime, ExprId u, ExprId eta, ExprId theta, ExprId x,
                                  ExprPool& pool, std::vector<RewriteStep>& steps) {
  const auto not_applied = [&] {
    return std::unexpected(
        IntegrationError::not_implemented(cascade_not_applied(eta_prime, u, c, x, pool)));
  };
  // u must be an exponential with u′ = u before any verdict rests on it.
  const Func* uf = pool.node(u).as<Func>();
  if (uf == nullptr || uf->name != "exp" || uf->args.size() != 1) return not_applied();
  auto du = calculus::diff(pool, u, x);
  if (!du || simplified(du->value, pool) != u) return not_applied();

  const ExprId read = as_powers_of(dep, u, uf->args[0], x, pool);
  ExpSplit split = split_exp_terms(read, u, pool);
  // u inside a sum factor of a product (u·(u² − 2u)) is read once the product is multiplied out.
  if (poly::expr_contains(split.rest, u, pool) ||
      std::any_of(split.terms.begin(), split.terms.end(),
                  [&](const ExpTerm& t) { return poly::expr_contains(t.coefficient, u, pool); })) {
    kernel::IdVec spread;
    if (spread_over_theta(read, u, pool, spread, kMaxSpreadTerms) && spread.size() > 1)
      split = split_exp_terms(pool.add(std::move(spread)), u, pool);
  }
  if (holds_dependent_exp(split.rest, x, pool)) return not_applied();
  for (const ExpTerm& t : split.terms)
    if (holds_dependent_exp(t.coefficient, x, pool)) return not_applied();
  if (split.terms.empty())
    return std::unexpected(IntegrationError::non_elementary(fmt::format(
        "∫ {} · exp(kη) dx: coefficient has no inner-tower exp factor; non-elementary by degree "
        "bound (Bronstein, Symbolic Integration I, §5)",
        to_plain(c, pool))));

  std::int64_t top = split.terms.front().power, low = top;
  for (const ExpTerm& t : split.terms) {
    top = std::max(top, t.power);
    low = std::min(low, t.power);
  }
  const bool has_negative = low < 0;
  const bool has_rest = !is_integer_zero(split.rest, pool);
  if (has_rest) top = std::max<std::int64_t>(top, 0);
  // y runs over u^L … u^(T−1); without negative powers L = 0 as for a polynomial in u.
  std::int64_t top_minus_one = 0, span = 0;
  if (__builtin_sub_overflow(top, 1, &top_minus_one)) return not_applied();
  const std::int64_t lowest = has_negative ? std::min(low, top_minus_one) : 0;
  if (__builtin_sub_overflow(top, lowest, &span) ||
      static_cast<std::uint64_t>(span) > kMaxDenseDegree)
    return not_applied();

  // a[j − lowest] is the coefficient of u^j, j = lowest … top.
  std::vector<ExprId> a(static_cast<std::size_t>(span) + 1, pool.integer_i32(0));
  const auto at = [&](std::int64_t j) -> ExprId& {
    return a[static_cast<std::size_t>(j - lowest)];
  };
  if (has_rest) at(0) = split.rest;
  for (const ExpTerm& t : split.terms) {
    ExprId& slot = at(t.power);
    slot = is_integer_zero(slot, pool) ? simplified(t.coefficient, pool)
                                       : simplified(pool.add({slot, t.coefficient}), pool);
  }
  const ExprId inv_k = pool.pow(pool.integer_i64(k), pool.integer_i32(-1));
  const auto over_k = [&](ExprId v) { return k == 1 ? v : simplified(pool.mul({v, inv_k}), pool); };
  // b[j − lowest], j = lowest … top − 1.
  std::vector<ExprId> b(static_cast<std::size_t>(span), pool.integer_i32(0));
  const auto bt = [&](std::int64_t j) -> ExprId& {
    return b[static_cast<std::size_t>(j - lowest)];
  };
  // b_j′ + j·b_j, the u^j coefficient of (b_j·u^j)′ over u^j.
  const auto derived = [&](std::int64_t j) -> std::optional<std::pair<ExprId, ExprId>> {
    auto d = calculus::diff(pool, bt(j), x);
    if (!d) return std::nullopt;
    ExprId jb =
        j == 0 ? pool.integer_i32(0) : simplified(pool.mul({pool.integer_i64(j), bt(j)}), pool);
    return std::pair{simplified(d->value, pool), jb};
  };
  bt(top_minus_one) = over_k(simplified(at(top), pool));
  for (std::int64_t j = top_minus_one; j > lowest; --j) {
    auto d = derived(j);
    if (!d) return not_applied();
    bt(j - 1) =
        over_k(simplified(pool.add({at(j), neg(d->first, pool), neg(d->second, pool)}), pool));
  }
  auto d = derived(lowest);
  if (!d) return not_applied();
  const ExprId residue = pool.add({d->first, d->second, neg(at(lowest), pool)});
  if (!is_integer_zero(simplified(residue, pool), pool) &&
      !is_integer_zero(simplify::simplify_expanded(residue, pool).value, pool)) {
    if (has_negative)
      return std::unexpected(IntegrationError::non_elementary(fmt::format(
          "∫ {} · exp(kη) dx: coefficient is rational (not polynomial) in the inner exp generator; "
          "non-elementary by Hermite reduction / pole-order argument (Bronstein, Symbolic "
          "Integration I, §6.2)",
          to_plain(c, pool))));
    return std::unexpected(IntegrationError::non_elementary(fmt::format(
        "∫ {} · exp(kη) dx: lower-tower cascade consistency check failed; non-elementary by "
        "denominator bound (Bronstein, Symbolic Integration I, §6.2)",
        to_plain(c, pool))));
  }

  kernel::IdVec parts;
  for (std::int64_t j = lowest; j <= top_minus_one; ++j) {
    ExprId coeff = simplified(bt(j), pool);
    if (is_integer_zero(coeff, pool)) continue;
    if (j == 0) {
      parts.push_back(coeff);
      continue;
    }
    ExprId power = j == 1 ? u : pool.pow(u, pool.integer_i64(j));
    parts.push_back(is_integer_value(coeff, pool, 1) ? power : pool.mul({coeff, power}));
  }
  ExprId answer = poly::mul_by_coeff(
      free, times_power(sum_of_terms(parts, pool), exp_power(k, eta, theta, pool), pool), pool);
  steps.push_back(RewriteStep{"risch_exp_lower_tower", c, answer, {}});
  return answer;
}

ExpTermResult transcendental_eta_term(const ExpTerm& t, ExprId eta_prime, ExprId eta_prime_s,
                                      ExprId eta, ExprId theta, ExprId x, ExprPool& pool,
                                      std::vector<RewriteStep>& steps) {
  const auto [free, dep] = poly::split_free_factor(t.coefficient, x, pool);
  const ExprId dep_s = simplified(dep, pool);
  const ExprId target = t.power == 1
                            ? eta_prime_s
                            : simplified(pool.mul({pool.integer_i64(t.power), eta_prime}), pool);
  if (dep_s == target) {
    // free·k·η′·θ^k is the derivative of free·θ^k.
    ExprId answer = poly::mul_by_coeff(free, exp_power(t.power, eta, theta, pool), pool);
    steps.push_back(RewriteStep{"risch_exp_nested_v1", t.coefficient, answer, {}});
    return answer;
  }
  return lower_tower_cascade(t.coefficient, dep, free, t.power, eta_prime, eta_prime_s, eta, theta,
                             x, pool, steps);
}

// ---- branch B: η′ rational
// ------------------------------------------------------------------------

// θ^k for θ = exp(η) with η = P + Σ n_i·log(u_i), the n_i integers: exp(k·P)·Π u_i^(k·n_i), so
// that the answer's rational part meets the u_i it cancels against ((1 − 1/x)·exp(x + log x) is
// (x − 1)·eˣ). exp(n·log u) = u^n for every integer n and u ≠ 0. Any other η: exp_power.
ExprId exp_power_expanded(std::int64_t k, ExprId eta, ExprId theta, ExprPool& pool) {
  const kernel::Add* sum = pool.node(eta).as<kernel::Add>();
  if (sum == nullptr) return exp_power(k, eta, theta, pool);
  const auto log_arg = [&](ExprId e) -> std::optional<ExprId> {
    const Func* f = pool.node(e).as<Func>();
    if (f == nullptr || f->name != "log" || f->args.size() != 1) return std::nullopt;
    return f->args[0];
  };
  kernel::IdVec rest, factors;
  for (ExprId term : kernel::IdVec(sum->args)) {
    std::optional<ExprId> u = log_arg(term);
    std::int64_t n = 1;
    if (const Mul* m = pool.node(term).as<Mul>(); !u && m != nullptr && m->args.size() == 2) {
      for (std::size_t i = 0; i < 2 && !u; ++i) {
        const std::optional<std::int64_t> ni = integer_i64(m->args[i], pool);
        if (ni) u = log_arg(m->args[1 - i]);
        if (u) n = *ni;
      }
    }
    std::int64_t kn = 0;
    if (!u || __builtin_mul_overflow(k, n, &kn)) {
      rest.push_back(term);
      continue;
    }
    factors.push_back(pool.pow(*u, pool.integer_i64(kn)));
  }
  if (factors.empty()) return exp_power(k, eta, theta, pool);
  if (!rest.empty()) {
    const ExprId p = sum_of_terms(rest, pool);
    factors.push_back(pool.func("exp", {k == 1 ? p : pool.mul({pool.integer_i64(k), p})}));
  }
  return factors.size() == 1 ? factors.front() : pool.mul(std::move(factors));
}

ExpTermResult rational_eta_term(const ExpTerm& t, const QPoly& n, const QPoly& d, ExprId eta,
                                ExprId theta, ExprId x, ExprPool& pool,
                                std::vector<RewriteStep>& steps) {
  const ExprId c = t.coefficient;
  const std::int64_t k = t.power;
  const auto [free, dep] = poly::split_free_factor(c, x, pool);
  const QPoly f_num = field::qpoly_scale(n, mpq_class(k));
  QRdeDecision y;
  std::string_view rule;
  if (auto p = poly::qpoly_from_expr(dep, x, pool)) {
    y = decide_rational_rde(f_num, d, *p, field::qpoly_one());
    rule = "risch_exp_rde_rational_eta";
  } else if (auto q = poly::ratfn_from_expr(dep, x, pool)) {
    y = decide_rational_rde(f_num, d, q->num, q->den);
    rule = "risch_exp_rde_rational_eta_rational_coeff";
  } else {
    return std::unexpected(IntegrationError::not_implemented(
        fmt::format("coefficient {} of exp(η)^{} is not a rational function in {}; algebraic/mixed "
                    "coefficients with rational exponents are not yet supported",
                    to_plain(c, pool), k, to_plain(x, pool))));
  }
  if (!y.solved()) {
    const std::string cs = to_plain(c, pool);
    // Without a solution the term is non-elementary only over a transcendental θ: exp(η) with
    // η′ = u′/(m·u) is a radical of u, and its integrals may need logarithms.
    if (y.verdict == RdeVerdict::NoSolution && !exp_is_algebraic(n, d))
      return std::unexpected(IntegrationError::non_elementary(fmt::format(
          "the Risch DE v'(x) + {}·η'(x)·v(x) = {}(x) has no rational solution; the integrand ∫ {} "
          "· exp(η)^{} dx is not an elementary function (η = {})",
          k, cs, cs, k, to_plain(eta, pool))));
    return std::unexpected(
        undecided_rde(fmt::format("the Risch DE v'(x) + {}·η'(x)·v(x) = {}(x)", k, cs),
                      fmt::format("{} · exp(η)^{} (η = {})", cs, k, to_plain(eta, pool))));
  }
  return finish_exp_term(rule,
                         poly::ratfn_to_expr(y.solution.first, y.solution.second, x, pool), free,
                         exp_power_expanded(k, eta, theta, pool), c, pool, steps);
}

// e with every product over a sum that holds θ multiplied out, as a list of terms: x·(θ·log(x) +
// θ/x) is the two terms x·θ·log(x) and x·θ/x. False past `budget` terms.
bool spread_over_theta(ExprId e, ExprId theta, ExprPool& pool, kernel::IdVec& out,
                       std::size_t budget) {
  if (out.size() > budget) return false;
  if (const kernel::Add* a = pool.node(e).as<kernel::Add>()) {
    const kernel::IdVec terms = a->args;
    for (ExprId t : terms)
      if (!spread_over_theta(t, theta, pool, out, budget)) return false;
    return true;
  }
  const Mul* m = pool.node(e).as<Mul>();
  if (m != nullptr) {
    const kernel::IdVec factors = m->args;
    for (std::size_t i = 0; i < factors.size(); ++i) {
      const kernel::Add* sum = pool.node(factors[i]).as<kernel::Add>();
      if (sum == nullptr || !poly::expr_contains(factors[i], theta, pool)) continue;
      const kernel::IdVec summands = sum->args;
      for (ExprId s : summands) {
        kernel::IdVec product;
        product.reserve(factors.size());
        for (std::size_t j = 0; j < factors.size(); ++j) {
          const ExprId f = j == i ? s : factors[j];
          if (const Mul* inner = pool.node(f).as<Mul>())
            product.insert(product.end(), inner->args.begin(), inner->args.end());
          else
            product.push_back(f);
        }
        if (!spread_over_theta(pool.mul(std::move(product)), theta, pool, out, budget))
          return false;
      }
      return true;
    }
  }
  out.push_back(e);
  return true;
}

// The terms with one entry per power, in the order of first appearance; the coefficients of a
// repeated power are summed.
std::vector<ExpTerm> merge_equal_powers(const std::vector<ExpTerm>& terms, ExprPool& pool) {
  std::vector<ExpTerm> out;
  std::vector<kernel::IdVec> parts;
  for (const ExpTerm& t : terms) {
    auto at = std::find_if(out.begin(), out.end(),
                           [&](const ExpTerm& o) { return o.power == t.power; });
    if (at == out.end()) {
      out.push_back(t);
      parts.push_back({t.coefficient});
    } else {
      parts[static_cast<std::size_t>(at - out.begin())].push_back(t.coefficient);
    }
  }
  for (std::size_t i = 0; i < out.size(); ++i)
    if (parts[i].size() > 1) out[i].coefficient = pool.add(std::move(parts[i]));
  return out;
}

bool is_number(ExprId e, const ExprPool& pool) {
  return pool.kind(e) == NodeKind::Integer || pool.kind(e) == NodeKind::Rational;
}

// A coefficient Σ κ_j·c_j with distinct non-numeric constants κ_j (e·(x + 1)⁻¹ beside
// (x + 1)⁻¹, where exp(x + 1) was read as e·θ; or one κ common to every term of a sum): the
// equation is linear, so y = Σ κ_j·y_j when
// every y_j′ + k·η′·y_j = c_j has a solution. A part without one decides nothing here (the κ_j
// need not be independent over Q(x)), and the caller keeps its refusal.
std::optional<ExprId> by_constant_parts(const ExpTerm& t, const QPoly& eta_prime,
                                        ExprId eta_prime_expr, ExprId eta, ExprId theta, ExprId x,
                                        ExprPool& pool, std::vector<RewriteStep>& steps) {
  const kernel::Add* sum = pool.node(t.coefficient).as<kernel::Add>();
  if (sum == nullptr) return std::nullopt;
  std::vector<std::pair<ExprId, kernel::IdVec>> groups;  // κ_j and the terms of c_j
  for (ExprId term : kernel::IdVec(sum->args)) {
    auto [free, dep] = poly::split_free_factor(term, x, pool);
    ExprId key = free, piece = dep;
    if (is_number(free, pool)) {
      key = pool.integer_i32(1);
      piece = term;
    } else if (const Mul* m = pool.node(free).as<Mul>()) {
      kernel::IdVec numbers, others;
      for (ExprId a : m->args) (is_number(a, pool) ? numbers : others).push_back(a);
      if (!numbers.empty()) {
        key = others.size() == 1 ? others[0] : pool.mul(std::move(others));
        numbers.push_back(dep);
        piece = pool.mul(std::move(numbers));
      }
    }
    auto g = std::find_if(groups.begin(), groups.end(), [&](const auto& e) { return e.first == key; });
    if (g == groups.end())
      groups.emplace_back(key, kernel::IdVec{piece});
    else
      g->second.push_back(piece);
  }
  if (groups.size() == 1 && pool.is_one(groups[0].first)) return std::nullopt;
  std::vector<RewriteStep> local;
  kernel::IdVec answers;
  for (auto& [key, pieces] : groups) {
    const ExprId c = pieces.size() == 1 ? pieces[0] : pool.add(std::move(pieces));
    auto r = risch_exp_rde(c, t.power, eta_prime, eta_prime_expr, eta, theta, x, pool, local);
    if (!r) return std::nullopt;
    answers.push_back(pool.is_one(key) ? *r : pool.mul({key, *r}));
  }
  steps.insert(steps.end(), local.begin(), local.end());
  return sum_of_terms(answers, pool);
}

}  // namespace

// ---- reading the integrand
// ------------------------------------------------------------------------

std::optional<ExpTerm> exp_power_term(ExprId term, ExprId theta, ExprPool& pool) {
  if (term == theta) return ExpTerm{pool.integer_i32(1), 1};
  const kernel::ExprNode& node = pool.node(term);
  if (const Pow* p = node.as<Pow>()) {
    if (p->base != theta) return std::nullopt;
    auto n = integer_i64(p->exp, pool);
    // θ^0 is the constant 1, not a term of the exponential part.
    if (!n || *n == 0) return std::nullopt;
    return ExpTerm{pool.integer_i32(1), *n};
  }
  const Mul* m = node.as<Mul>();
  if (m == nullptr) return std::nullopt;
  std::int64_t power = 0;
  kernel::IdVec rest;
  for (ExprId f : m->args) {
    std::int64_t add = 0;
    if (f == theta) {
      add = 1;
    } else if (const Pow* p = pool.node(f).as<Pow>();
               p != nullptr && p->base == theta && pool.kind(p->exp) == NodeKind::Integer) {
      auto n = integer_i64(p->exp, pool);
      if (!n) return std::nullopt;
      add = *n;
    } else {
      rest.push_back(f);
      continue;
    }
    if (__builtin_add_overflow(power, add, &power)) return std::nullopt;
  }
  if (power == 0) return std::nullopt;
  ExprId coeff = rest.empty()       ? pool.integer_i32(1)
                 : rest.size() == 1 ? rest.front()
                                    : pool.mul(rest);
  return ExpTerm{coeff, power};
}

ExpSplit split_exp_terms(ExprId e, ExprId theta, ExprPool& pool) {
  ExpSplit out{pool.integer_i32(0), {}};
  const kernel::Add* add = pool.node(e).as<kernel::Add>();
  if (add == nullptr) {
    if (auto t = exp_power_term(e, theta, pool))
      out.terms.push_back(*t);
    else
      out.rest = e;
    return out;
  }
  kernel::IdVec rest;
  // Pool slots never move, so the arguments stay readable while terms are interned.
  for (ExprId a : add->args) {
    if (auto t = exp_power_term(a, theta, pool))
      out.terms.push_back(*t);
    else
      rest.push_back(a);
  }
  out.rest = sum_of_terms(rest, pool);
  return out;
}

// ---- the dispatcher
// ---------------------------------------------------------------------------------

ExpTermResult risch_exp_rde(ExprId c, std::int64_t k, const QPoly& eta_prime, ExprId eta_prime_expr,
                            ExprId eta, ExprId theta, ExprId x, ExprPool& pool,
                            std::vector<RewriteStep>& steps) {
  const ExprId e = exp_power(k, eta, theta, pool);
  const auto [free, dep] = poly::split_free_factor(c, x, pool);
  const auto non_elementary = [&] {
    return std::unexpected(IntegrationError::non_elementary(m1(k, eta_prime_expr, c, eta, pool)));
  };

  if (auto p = poly::qpoly_from_expr(dep, x, pool)) {
    auto y = solve_poly_rde(k, eta_prime, *p);
    if (!y) return non_elementary();
    return finish_exp_term("risch_exp_rde", poly::qpoly_to_expr(*y, x, pool), free, e, c, pool,
                           steps);
  }
  if (auto q = poly::ratfn_from_expr(dep, x, pool)) {
    const QRdeDecision y =
        decide_rational_rde_poly(field::qpoly_scale(eta_prime, mpq_class(k)), q->num, q->den);
    // η′ = 0 makes θ a constant, over which a missing rational solution proves nothing.
    if (y.verdict == RdeVerdict::NoSolution && !eta_prime.empty()) return non_elementary();
    if (!y.solved())
      return std::unexpected(m1_undecided(k, eta_prime_expr, c, eta, pool));
    return finish_exp_term("risch_exp_rde_rational",
                           poly::ratfn_to_expr(y.solution.first, y.solution.second, x, pool), free,
                           e, c, pool, steps);
  }
  const std::string m1_text = m1(k, eta_prime_expr, c, eta, pool);
  const IntegrationError undecided = m1_undecided(k, eta_prime_expr, c, eta, pool);
  if (auto r = over_one_surd(dep, free, e, c, k, eta_prime, m1_text, undecided, x, pool, steps))
    return *r;
  if (auto r = over_constant_field(dep, free, e, c, k, eta_prime, m1_text, undecided, x, pool,
                                   steps))
    return *r;
  if (auto r = risch_exp_poly_in_log(dep, free, e, c, k, eta_prime, x, pool, steps)) return *r;
  if (auto r = risch_exp_sqrt_poly(dep, free, e, c, k, eta_prime, x, pool, steps)) return *r;
  if (auto r = risch_exp_radical_poly(dep, free, e, c, k, eta_prime, x, pool, steps)) return *r;
  if (auto r = risch_exp_compositum_poly(dep, free, e, c, k, eta_prime, x, pool, steps)) return *r;
  if (auto r = risch_exp_nested_radical_poly(dep, k, eta_prime, e, free, c, x, pool, steps))
    return *r;
  return std::unexpected(IntegrationError::not_implemented(fmt::format(
      "coefficient {} of exp(η)^{} is not a polynomial or rational function over a supported "
      "algebraic extension; mixed/nested generators are not yet supported",
      to_plain(c, pool), k)));
}

// ---- the exponential case -----------------------------------------------------------------------

ExpTermResult integrate_exp_tower(ExprId integrand, const TowerGenerator& generator, ExprId x,
                                  ExprPool& pool, std::vector<RewriteStep>& steps,
                                  const Driver& driver) {
  if (generator.kind != GeneratorKind::Exp)
    return std::unexpected(
        IntegrationError::not_implemented("integrate_exp_tower called with non-Exp level"));
  const ExprId eta = generator.arg;
  const ExprId theta = generator.node;
  // Powers of θ spelled as other exponentials are read as powers of θ.
  const ExprId read = as_powers_of(integrand, theta, eta, x, pool);
  ExpSplit split = split_exp_terms(read, theta, pool);
  // θ inside a sum factor of a product is still part of a power of θ once multiplied out.
  if (poly::expr_contains(split.rest, theta, pool)) {
    kernel::IdVec spread;
    if (spread_over_theta(read, theta, pool, spread, kMaxSpreadTerms) && spread.size() > 1)
      split = split_exp_terms(pool.add(std::move(spread)), theta, pool);
  }
  // The Risch equation for θ^k decides only with the whole coefficient of θ^k: e^x/x − e^x/x²
  // is elementary though neither term is.
  split.terms = merge_equal_powers(split.terms, pool);

  // A rest without an elementary integral decides the whole only when every term integrates.
  std::optional<IntegrationError> rest_non_elementary;
  ExprId rest_integral = pool.integer_i32(0);
  if (!is_integer_zero(split.rest, pool)) {
    std::vector<RewriteStep> rest_steps;
    // Beside terms in θ the rest is the base-field part of the integral (log(x) + (x + 1)/x, or
    // exp(x²) over another generator): the whole driver integrates it. Without terms the rest is
    // the integrand itself and only the rule table is tried, so the driver is not re-entered.
    std::expected<ExprId, IntegrationError> r =
        std::unexpected(IntegrationError::not_implemented(""));
    if (!split.terms.empty()) {
      auto whole = driver.integrate(split.rest, x, pool);
      r = whole ? std::expected<ExprId, IntegrationError>(whole->value)
                : std::unexpected(std::move(whole.error()));
      if (whole) rest_steps = std::move(whole->steps);
    } else {
      r = driver.by_rules(split.rest, x, pool, rest_steps);
    }
    if (!r && (r.error().kind != IntegrationError::Kind::NonElementary || split.terms.empty()))
      return std::unexpected(r.error());
    if (r) {
      rest_integral = *r;
      steps.insert(steps.end(), rest_steps.begin(), rest_steps.end());
    } else {
      rest_non_elementary = std::move(r.error());
    }
  }
  if (split.terms.empty()) return rest_integral;
  // Past this point a term's failure says nothing about the whole when the rest has no
  // elementary integral.
  const auto settle = [&](ExpTermResult r) -> ExpTermResult {
    if (r || !rest_non_elementary) return r;
    return std::unexpected(IntegrationError::not_implemented(fmt::format(
        "neither the exponential part nor the rest of {} has an elementary integral, and their "
        "sum is not decided",
        to_plain(integrand, pool))));
  };

  auto d = calculus::diff(pool, eta, x);
  if (!d)
    return settle(std::unexpected(IntegrationError::not_implemented(
        fmt::format("could not differentiate exponent: {}", d.error().message()))));
  const ExprId eta_prime = d->value;

  // A std::vector: GCC 12 misreads an InlinedVector grown in these loops as uninitialised.
  std::vector<ExprId> answers;
  if (!is_integer_zero(rest_integral, pool)) answers.push_back(rest_integral);
  std::string_view summary;
  ExprId summary_before = pool.integer_i32(0);
  if (auto p = poly::qpoly_from_expr(eta_prime, x, pool)) {
    for (const ExpTerm& t : split.terms) {
      auto r = risch_exp_rde(t.coefficient, t.power, *p, eta_prime, eta, theta, x, pool, steps);
      if (!r && r.error().kind == IntegrationError::Kind::NotImplemented)
        if (auto parts = by_constant_parts(t, *p, eta_prime, eta, theta, x, pool, steps))
          r = *parts;
      if (!r) return settle(std::move(r));
      answers.push_back(*r);
    }
    summary = "risch_exp";
    summary_before = integrand;
  } else if (auto q = poly::fraction_from_expr(eta_prime, x, pool)) {
    for (const ExpTerm& t : split.terms) {
      auto r = rational_eta_term(t, q->first, q->second, eta, theta, x, pool, steps);
      if (!r) return settle(std::move(r));
      answers.push_back(*r);
    }
    summary = "risch_exp_rational_eta";
  } else {
    const ExprId eta_prime_s = simplified(eta_prime, pool);
    for (const ExpTerm& t : split.terms) {
      auto r = transcendental_eta_term(t, eta_prime, eta_prime_s, eta, theta, x, pool, steps);
      if (!r) return settle(std::move(r));
      answers.push_back(*r);
    }
    summary = "risch_exp_transcendental_eta";
  }

  // Every term integrates, so the rest's verdict is the whole integrand's.
  if (rest_non_elementary) return std::unexpected(std::move(*rest_non_elementary));
  kernel::DerivedResult s = simplify::simplify(sum_of_terms(answers, pool), pool);
  steps.insert(steps.end(), s.steps.begin(), s.steps.end());
  steps.push_back(RewriteStep{summary, summary_before, s.value, {}});
  return s.value;
}

}  // namespace corvenna::integrate::risch
