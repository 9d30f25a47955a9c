// corvenna/integrate/risch: the logarithmic case.
//
// The primitive case of the Risch algorithm (Bronstein, Symbolic Integration I, §5.8 for the
// polynomial part and §5.10 for the non-elementarity test through the Risch equation of the top
// coefficient), restricted to a top coefficient that is either a constant multiple of u′/u or
// integrable in the base field. The same descent takes polynomials in atan(u) over Q(x), a
// primitive whose derivative is u′/(1 + u²).
#include "core/integrate/risch/log_case.hpp"

#include <cstdint>
#include <string>
#include <utility>
#include <variant>

#include <fmt/format.h>

#include "core/calculus/diff.hpp"
#include "core/integrate/risch/constant_field.hpp"
#include "core/integrate/risch/rational_integrate.hpp"
#include "core/integrate/risch/rational_rde.hpp"
#include "core/integrate/strategy/strategy.hpp"
#include "core/kernel/display.hpp"
#include "core/poly/qpoly_expr.hpp"
#include "core/simplify/engine.hpp"
#include "core/simplify/rulesets.hpp"

namespace corvenna::integrate::risch {

using field::KPoly;
using field::NumberField;
using kernel::ExprId;
using kernel::ExprPool;
using kernel::IdVec;
using kernel::RewriteStep;

namespace {

// One call's pool, variable and simplifier memo: the case simplifies many expressions that share
// sub-expressions (each coefficient, then the sums built from them).
struct LogCtx {
  ExprPool& pool;
  ExprId x;
  simplify::FixpointMemo memo;
  const Driver* driver;  // null where no base integral is taken
  // The generator's derivative when the generator is no log(u) (atan(u): u′/(1 + u²)); absent
  // for log(u), whose derivative is u′/u.
  std::optional<ExprId> generator_derivative;

  LogCtx(ExprPool& p, ExprId var, const Driver* d = nullptr)
      : pool(p), x(var), memo(p, simplify::default_rule_list()), driver(d) {}

  kernel::DerivedResult simplified(ExprId e) { return simplify::simplify(e, pool, memo); }
  ExprId simp(ExprId e) { return simplified(e).value; }
  ExprId integer(std::int64_t n) { return pool.integer_i64(n); }
  ExprId inverse(ExprId e) { return pool.pow(e, integer(-1)); }

  // simplify(u′), or the differentiation error; one derivative of the generator's argument per
  // call, though every level and every term of a mixed coefficient asks for it.
  const std::expected<ExprId, IntegrationError>& derivative(ExprId u) {
    if (!du_of || du_of->first != u) {
      std::expected<ExprId, IntegrationError> d = diff_or_error(u, x, pool);
      if (d) d = simp(*d);
      du_of.emplace(u, std::move(d));
    }
    return du_of->second;
  }

 private:
  std::optional<std::pair<ExprId, std::expected<ExprId, IntegrationError>>> du_of;
};

std::string plain(ExprId e, const ExprPool& pool) { return kernel::to_plain(e, pool); }

// The base-field chain; `avoid` is the node an accepted answer must not contain.
std::expected<ExprId, IntegrationError> base_integral(LogCtx& c, ExprId a,
                                                      std::optional<ExprId> avoid,
                                                      std::vector<RewriteStep>& steps) {
  ExprPool& pool = c.pool;
  const ExprId s = c.simp(a);
  if (pool.is_zero(s)) return s;
  const auto acceptable = [&](ExprId w) { return !avoid || !poly::expr_contains(w, *avoid, pool); };

  std::vector<RewriteStep> rule_steps;
  std::expected<ExprId, IntegrationError> by_rules = c.driver->by_rules(s, c.x, pool, rule_steps);
  if (by_rules) {
    const ExprId w = c.simp(*by_rules);
    if (acceptable(w)) {
      steps.insert(steps.end(), rule_steps.begin(), rule_steps.end());
      return w;
    }
  } else if (by_rules.error().kind != IntegrationError::Kind::NotImplemented) {
    return std::unexpected(std::move(by_rules.error()));
  }

  for (auto method : {rational_integrate, k_rational_antiderivative, k_rational_integral}) {
    if (const std::optional<ExprId> v = method(s, c.x, pool)) {
      const ExprId w = c.simp(*v);
      if (acceptable(w)) return w;
    }
  }

  std::expected<kernel::DerivedResult, IntegrationError> driven =
      c.driver->integrate(s, c.x, pool);
  if (driven) {
    const ExprId w = c.simp(driven->value);
    if (acceptable(w)) return w;
    return std::unexpected(IntegrationError::not_implemented(fmt::format(
        "integrate_base: integral of {} introduces the current log generator", plain(s, pool))));
  }
  if (driven.error().kind == IntegrationError::Kind::NonElementary)
    return std::unexpected(std::move(driven.error()));
  return std::unexpected(IntegrationError::not_implemented(
      fmt::format("integrate_base: {} is not integrable in the base field", plain(s, pool))));
}

// a read into K(x) for the field of its own constants.
struct KReading {
  ConstantFieldKind kind;
  NumberField K;
  std::vector<NfGenerator> table;
  KFrac value;
};

std::optional<KReading> read_over_constants(ExprId a, ExprId x, const ExprPool& pool) {
  ConstantFieldKind kind = classify_constant_field(a, pool);
  if (std::holds_alternative<ConstantFieldKind::Unsupported>(kind.value)) return std::nullopt;
  auto [K, table] = constant_number_field(kind);
  std::optional<KFrac> g = kfrac_from_expr_table(a, x, table, K, pool);
  if (!g) return std::nullopt;
  return KReading{std::move(kind), std::move(K), std::move(table), std::move(*g)};
}

std::optional<ExprId> log_multiple(LogCtx& c, ExprId a, ExprId u) {
  if (c.generator_derivative) {
    const ExprId s = c.simp(c.pool.mul({a, c.inverse(*c.generator_derivative)}));
    if (!poly::expr_is_free_of(s, c.x, c.pool)) return std::nullopt;
    return s;
  }
  const std::expected<ExprId, IntegrationError>& du = c.derivative(u);
  if (!du || c.pool.is_zero(*du)) return std::nullopt;
  const ExprId s = c.simp(c.pool.mul({a, u, c.inverse(*du)}));
  if (!poly::expr_is_free_of(s, c.x, c.pool)) return std::nullopt;
  return s;
}

// simplify(u′)/u, simplified: the logarithmic derivative of the generator.
std::expected<ExprId, IntegrationError> log_derivative(LogCtx& c, ExprId u) {
  if (c.generator_derivative) return *c.generator_derivative;
  const std::expected<ExprId, IntegrationError>& du = c.derivative(u);
  if (!du) return du;
  return c.simp(c.pool.mul({*du, c.inverse(u)}));
}

// The non-elementarity test on the top coefficient a_n (Bronstein §5.10): when it holds
// algebraic constants, every coefficient and u′/u read into K(x), and no constant c makes
// a_n − c·(n+1)·u′/u integrable in K(x), the integral is not elementary. Every other outcome
// lets the integration go on.
std::optional<IntegrationError> algebraic_constant_test(LogCtx& c, std::span<const ExprId> coeffs,
                                                        std::size_t n, ExprId u) {
  ExprPool& pool = c.pool;
  const ExprId w = poly::split_free_factor(c.simp(coeffs[n]), c.x, pool).second;
  const std::optional<KReading> top = read_over_constants(w, c.x, pool);
  if (!top) return std::nullopt;
  for (std::size_t k = 0; k < n; ++k) {
    const ExprId a = c.simp(coeffs[k]);
    if (pool.is_zero(a)) continue;
    const ExprId dep = poly::split_free_factor(a, c.x, pool).second;
    if (!kfrac_from_expr_table(dep, c.x, top->table, top->K, pool)) return std::nullopt;
  }
  const std::expected<ExprId, IntegrationError>& du = c.derivative(u);
  if (!du || pool.is_zero(*du)) return std::nullopt;
  const ExprId ratio = c.simp(pool.mul({*du, c.inverse(u)}));
  const std::optional<KFrac> lw = kfrac_from_expr_table(ratio, c.x, top->table, top->K, pool);
  if (!lw) return std::nullopt;
  if (decide_log_coeff_rde_over_k(top->K, top->value.num, top->value.den, lw->num, lw->den, n)
          .verdict != RdeVerdict::NoSolution)
    return std::nullopt;
  return IntegrationError::non_elementary(fmt::format(
      "∫ Σ c_k·log({})^k dx: the top coefficient has a K-irrational pole whose residue is not a "
      "constant multiple of the tower generator's logarithmic derivative — equation (18) of "
      "Bronstein, Symbolic Integration I (primitive case) has no solution, so the integral is "
      "non-elementary (dilogarithm-type) (Bronstein, Symbolic Integration I, §5.10)",
      plain(u, pool)));
}

// (c₁, w₀) with ∫ a = c₁·t + w₀, c₁ a non-zero constant and w₀ free of t: a = c₁·t′ + w₀′ for
// the generator t = log(u). Absent for any other integral.
std::optional<std::pair<ExprId, ExprId>> generator_multiple_in_integral(
    LogCtx& c, ExprId a, ExprId t, std::vector<RewriteStep>& steps) {
  ExprPool& pool = c.pool;
  std::vector<RewriteStep> own;
  std::expected<ExprId, IntegrationError> W = base_integral(c, a, std::nullopt, own);
  if (!W) return std::nullopt;
  const std::optional<std::vector<ExprId>> coeffs = generator_coefficients(c.simp(*W), t, pool);
  if (!coeffs || coeffs->size() != 2) return std::nullopt;
  const ExprId c1 = c.simp((*coeffs)[1]);
  const ExprId w0 = c.simp((*coeffs)[0]);
  if (pool.is_zero(c1) || !poly::expr_is_free_of(c1, c.x, pool) ||
      poly::expr_contains(w0, t, pool))
    return std::nullopt;
  steps.insert(steps.end(), own.begin(), own.end());
  return std::pair{c1, w0};
}

// What one degree of the descent leaves for the way back up: the terms it contributes and the
// step it names (none for the mixed top coefficient).
struct Level {
  IdVec terms;       // T; T and V (mixed); or P
  const char* rule;  // "risch_log_deriv_poly", "risch_log_ibp" or null
  ExprId before;     // the simplified top coefficient
};

// free·S/(n+1)·t^(n+1), the coefficient left out when it is 1.
ExprId power_term(LogCtx& c, ExprId free, ExprId s, std::uint64_t n, ExprId t) {
  ExprPool& pool = c.pool;
  const ExprId n1 = pool.integer(mpz_class(n + 1));
  const ExprId coeff = c.simp(pool.mul({free, s, pool.pow(n1, c.integer(-1))}));
  const ExprId power = pool.pow(t, n1);
  return pool.is_one(coeff) ? power : pool.mul({coeff, power});
}

std::expected<ExprId, IntegrationError> deriv_poly(LogCtx& c, std::span<const ExprId> input,
                                                   ExprId t, ExprId u,
                                                   std::vector<RewriteStep>& steps) {
  ExprPool& pool = c.pool;
  std::vector<ExprId> a(input.begin(), input.end());
  std::vector<Level> levels;
  std::size_t len = a.size();
  ExprId r = c.integer(0);

  // Down from the top degree: each level either finishes its top term or integrates it by parts,
  // changing the coefficient below, and hands the shorter list on.
  while (len > 0) {
    const std::size_t n = last_nonzero_coefficient(a, len, pool);
    if (n == 0) {
      const auto [free, dep] = poly::split_free_factor(c.simp(a[0]), c.x, pool);
      std::expected<ExprId, IntegrationError> base = base_integral(c, dep, std::nullopt, steps);
      if (!base) return base;
      r = poly::mul_by_coeff(free, *base, pool);
      break;
    }
    const ExprId A = c.simp(a[n]);
    if (pool.is_zero(A)) {
      len = n;
      continue;
    }
    const auto [free, dep] = poly::split_free_factor(A, c.x, pool);

    if (const std::optional<ExprId> s = log_multiple(c, dep, u)) {
      levels.push_back({{power_term(c, free, *s, n, t)}, "risch_log_deriv_poly", A});
      len = n;
      continue;
    }

    const ExprId neg_n = pool.integer(-mpz_class(n));
    // free·c₁·t^(n+1)/(n+1) when ∫ part = c₁·t + w₀ with c₁ constant.
    IdVec carried;
    // Moves W·t^n's derivative remainder −n·W·(u′/u)·t^(n−1) into the coefficient below.
    const auto by_parts = [&](ExprId part) -> std::expected<ExprId, IntegrationError> {
      std::expected<ExprId, IntegrationError> I = base_integral(c, part, t, steps);
      if (!I && I.error().kind == IntegrationError::Kind::NotImplemented) {
        // part = c₁·t′ + w₀′ though it is not written as such a sum (2/x as 2(x + 2)/(x(x + 2))).
        if (std::optional<std::pair<ExprId, ExprId>> split =
                generator_multiple_in_integral(c, part, t, steps)) {
          carried.push_back(power_term(c, free, split->first, n, t));
          I = split->second;
        }
      }
      if (!I) return I;
      const ExprId W = c.simp(poly::mul_by_coeff(free, *I, pool));
      std::expected<ExprId, IntegrationError> D = log_derivative(c, u);
      if (!D) return D;
      const ExprId E = c.simp(pool.mul({neg_n, W, *D}));
      a[n - 1] = c.simp(pool.add({a[n - 1], E}));
      const ExprId P = generator_power(t, n, pool);
      return pool.is_one(W) ? P : pool.mul({W, P});
    };

    if (const kernel::Add* sum = pool.node(dep).as<kernel::Add>()) {
      IdVec multiples, rest;
      for (ExprId term : sum->args) {
        if (const std::optional<ExprId> s = log_multiple(c, term, u))
          multiples.push_back(*s);
        else
          rest.push_back(term);
      }
      if (!multiples.empty() && !rest.empty()) {
        const ExprId S = multiples.size() == 1 ? multiples[0] : pool.add(multiples);
        const ExprId T = power_term(c, free, S, n, t);
        const ExprId Q = rest.size() == 1 ? rest[0] : pool.add(rest);
        std::expected<ExprId, IntegrationError> V = by_parts(Q);
        if (!V) return V;
        IdVec terms{T, *V};
        terms.insert(terms.end(), carried.begin(), carried.end());
        levels.push_back({std::move(terms), nullptr, A});
        len = n;
        continue;
      }
    }

    std::expected<ExprId, IntegrationError> P = by_parts(dep);
    if (!P) return P;
    IdVec terms{*P};
    terms.insert(terms.end(), carried.begin(), carried.end());
    levels.push_back({std::move(terms), "risch_log_ibp", A});
    len = n;
  }

  // Back up, lowest degree first: each level adds its terms to the integral of the degrees below.
  for (auto it = levels.rbegin(); it != levels.rend(); ++it) {
    IdVec parts;
    for (ExprId p : it->terms)
      if (it->rule != nullptr || !pool.is_zero(p)) parts.push_back(p);
    if (!pool.is_zero(r)) parts.push_back(r);
    const ExprId total = parts.empty()       ? c.integer(0)
                         : parts.size() == 1 ? parts[0]
                                             : pool.add(std::move(parts));
    kernel::DerivedResult done = c.simplified(total);
    steps.insert(steps.end(), std::make_move_iterator(done.steps.begin()),
                 std::make_move_iterator(done.steps.end()));
    if (it->rule != nullptr) steps.push_back(RewriteStep{it->rule, it->before, done.value, {}});
    r = done.value;
  }
  return r;
}

}  // namespace

// ---- base-field integrals -----------------------------------------------------------------------

std::expected<ExprId, IntegrationError> log_case_base_integral(ExprId a, ExprId x, ExprPool& pool,
                                                               std::vector<RewriteStep>& steps,
                                                               const Driver& driver) {
  LogCtx c(pool, x, &driver);
  return base_integral(c, a, std::nullopt, steps);
}

std::expected<ExprId, IntegrationError> base_integral_avoiding_generator(
    ExprId a, ExprId t, ExprId x, ExprPool& pool, std::vector<RewriteStep>& steps,
    const Driver& driver) {
  LogCtx c(pool, x, &driver);
  return base_integral(c, a, t, steps);
}

std::optional<ExprId> k_rational_antiderivative(ExprId a, ExprId x, ExprPool& pool) {
  const std::optional<KReading> g = read_over_constants(a, x, pool);
  if (!g) return std::nullopt;
  const std::optional<KRdeSolution> y =
      solve_rational_rde_over_k(g->K, KPoly{}, g->value.num, g->value.den);
  if (!y) return std::nullopt;
  return kfrac_to_expr(y->first, y->second, x, g->kind, pool);
}

std::optional<ExprId> k_rational_integral(ExprId a, ExprId x, ExprPool& pool) {
  const std::optional<KReading> g = read_over_constants(a, x, pool);
  if (!g) return std::nullopt;
  const std::optional<KRationalIntegral> r =
      k_rational_integrate_driver(g->K, g->kind, g->value.num, g->value.den);
  if (!r) return std::nullopt;
  IdVec terms;
  if (kpoly_degree(r->rational_numerator) >= 0)
    terms.push_back(
        kfrac_to_expr(r->rational_numerator, r->rational_denominator, x, g->kind, pool));
  for (const KLogTerm& term : r->log_terms) {
    const ExprId c = nf_elem_to_expr(term.coefficient, g->kind, pool);
    const ExprId root = nf_elem_to_expr(term.root, g->kind, pool);
    const ExprId arg =
        pool.is_zero(root) ? x : pool.add({x, pool.mul({pool.integer_i64(-1), root})});
    terms.push_back(pool.mul({c, pool.func("log", {arg})}));
  }
  if (terms.empty()) return pool.integer_i64(0);
  if (terms.size() == 1) return terms[0];
  return pool.add(std::move(terms));
}

// ---- logarithmic case ---------------------------------------------------------------------------

std::expected<ExprId, IntegrationError> integrate_log_tower(ExprId integrand,
                                                            const TowerGenerator& gen, ExprId x,
                                                            ExprPool& pool,
                                                            std::vector<RewriteStep>& steps,
                                                            const Driver& driver) {
  if (gen.kind != GeneratorKind::Log)
    return std::unexpected(
        IntegrationError::not_implemented("integrate_log_tower called with non-Log level"));
  const ExprId t = gen.node, u = gen.arg;
  std::optional<std::vector<ExprId>> coeffs = generator_coefficients(integrand, t, pool);
  if (!coeffs)
    return std::unexpected(IntegrationError::not_implemented(
        fmt::format("could not decompose {} as a polynomial in log({})", plain(integrand, pool),
                    plain(u, pool))));
  while (!coeffs->empty() && pool.is_zero(coeffs->back())) coeffs->pop_back();
  if (coeffs->empty()) coeffs->push_back(pool.integer_i64(0));

  LogCtx c(pool, x, &driver);
  if (coeffs->size() == 1) return base_integral(c, (*coeffs)[0], std::nullopt, steps);
  const std::size_t n = last_nonzero_coefficient(*coeffs, coeffs->size(), pool);
  if (std::optional<IntegrationError> e = algebraic_constant_test(c, *coeffs, n, u))
    return std::unexpected(std::move(*e));
  return deriv_poly(c, *coeffs, t, u, steps);
}

std::optional<ExprId> single_atan_generator(ExprId e, ExprId x, ExprPool& pool) {
  const std::optional<ExprId> found =
      only_node_where(e, pool, [&](ExprId, const kernel::ExprNode& n) {
        const kernel::Func* f = n.as<kernel::Func>();
        return f != nullptr && f->name == "atan" && f->args.size() == 1 &&
               !poly::expr_is_free_of(f->args[0], x, pool);
      });
  if (!found) return std::nullopt;
  const std::optional<field::RatFn> u =
      poly::ratfn_from_expr(pool.node(*found).as<kernel::Func>()->args[0], x, pool);
  if (!u || (u->num.degree() <= 0 && u->den.degree() <= 0)) return std::nullopt;
  return found;
}

std::expected<ExprId, IntegrationError> integrate_atan_primitive(ExprId integrand, ExprId t,
                                                                 ExprId x, ExprPool& pool,
                                                                 std::vector<RewriteStep>& steps,
                                                                 const Driver& driver) {
  const kernel::Func* f = pool.node(t).as<kernel::Func>();
  if (f == nullptr || f->name != "atan" || f->args.size() != 1)
    return std::unexpected(IntegrationError::not_implemented(
        "integrate_atan_primitive called without an atan generator"));
  const ExprId u = f->args[0];
  const auto not_read = [&] {
    return std::unexpected(IntegrationError::not_implemented(
        fmt::format("{} is not read as a polynomial in {} with rational coefficients",
                    plain(integrand, pool), plain(t, pool))));
  };
  std::optional<std::vector<ExprId>> coeffs = generator_coefficients(integrand, t, pool);
  if (!coeffs) return not_read();
  for (ExprId a : *coeffs)
    if (!poly::ratfn_from_expr(a, x, pool)) return not_read();
  while (!coeffs->empty() && pool.is_zero(coeffs->back())) coeffs->pop_back();
  if (coeffs->empty()) coeffs->push_back(pool.integer_i64(0));

  LogCtx c(pool, x, &driver);
  std::expected<ExprId, IntegrationError> du = diff_or_error(u, x, pool);
  if (!du) return du;
  // t′ = u′/(1 + u²); atan of a non-constant rational function is transcendental over Q(x).
  c.generator_derivative = c.simp(
      pool.mul({*du, c.inverse(pool.add({c.integer(1), pool.pow(u, c.integer(2))}))}));
  if (coeffs->size() == 1) return base_integral(c, (*coeffs)[0], std::nullopt, steps);
  return deriv_poly(c, *coeffs, t, u, steps);
}

std::expected<ExprId, IntegrationError> risch_log_deriv_poly(std::span<const ExprId> coeffs,
                                                             ExprId t, ExprId u, ExprId x,
                                                             ExprPool& pool,
                                                             std::vector<RewriteStep>& steps,
                                                             const Driver& driver) {
  LogCtx c(pool, x, &driver);
  return deriv_poly(c, coeffs, t, u, steps);
}

std::optional<ExprId> log_derivative_multiple(ExprId a, ExprId u, ExprId x, ExprPool& pool) {
  LogCtx c(pool, x);
  return log_multiple(c, a, u);
}

std::expected<ExprId, IntegrationError> diff_or_error(ExprId e, ExprId x, ExprPool& pool) {
  std::expected<kernel::DerivedResult, calculus::DiffError> d = calculus::diff(pool, e, x);
  if (!d)
    return std::unexpected(IntegrationError::not_implemented(
        fmt::format("could not differentiate {}: {}", plain(e, pool), d.error().message())));
  return d->value;
}

std::size_t last_nonzero_coefficient(std::span<const ExprId> coeffs, std::size_t len,
                                     const ExprPool& pool) {
  for (std::size_t i = len; i-- > 1;)
    if (!pool.is_zero(coeffs[i])) return i;
  return 0;
}

ExprId generator_power(ExprId t, std::uint64_t n, ExprPool& pool) {
  if (n == 1) return t;
  return pool.pow(t, pool.integer(mpz_class(n)));
}

}  // namespace corvenna::integrate::risch
