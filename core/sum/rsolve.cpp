/*
 * Solves a linear recurrence with constant rational coefficients and a polynomial right-hand side.
 * The equation is first reduced to a coefficient list, highest shift first and scaled to start
 * with 1, plus the polynomial g; the later stages work from that form. A particular solution comes
 * from exact linear systems over Q, the homogeneous part from the characteristic roots with one
 * symbol C0, C1, ... per basis term. Initial values, accepted for orders 1 and 2, are fitted last,
 * against what is left once the particular solution is subtracted.
 */
#include "core/sum/rsolve.hpp"

#include <algorithm>
#include <numeric>
#include <string>
#include <variant>

#include <fmt/format.h>

#include "core/base/cancel.hpp"
#include "core/base/limits.hpp"
#include "core/base/stoppable_sort.hpp"
#include "core/calculus/diff.hpp"
#include "core/field/linear.hpp"
#include "core/flint/poly.hpp"
#include "core/kernel/subs.hpp"
#include "core/kernel/walk.hpp"
#include "core/poly/conversion.hpp"
#include "core/poly/factor.hpp"
#include "core/poly/unipoly.hpp"
#include "core/sum/recurrence.hpp"

namespace corvenna::sum {

using field::QPoly;

namespace {

using kernel::Add;
using kernel::Domain;
using kernel::ExprNode;
using kernel::Func;
using kernel::IdVec;
using kernel::Mul;
using kernel::NodeKind;
using kernel::Pow;
using E = RsolveError;

// Distinct rational roots taken from the characteristic polynomial before its remainder is read.
constexpr std::size_t kMaxRootPasses = 64;
// The largest degree of an order-1 / order-2 particular solution, and the retries with larger
// degrees.
constexpr std::int64_t kMaxParticularDegree1 = 40;
constexpr std::int64_t kMaxParticularDegree2 = 42;
constexpr std::int64_t kParticularAttempts = 24;

constexpr std::string_view kNotFixed = "the initial values do not fix the constants";

// A single term comes back as it stands, without simplification; an empty list is the zero sum,
// which the homogeneous part of f(n) = 0 relies on.
ExprId sum_of(ExprPool& pool, IdVec terms) {
  if (terms.empty()) return pool.integer_i32(0);
  if (terms.size() == 1) return terms[0];
  return simplified_value(pool, pool.add(std::move(terms)));
}

ExprId constant_symbol(ExprPool& pool, std::uint64_t i) {
  return pool.symbol_owned(fmt::format("C{}", i), Domain::Real);
}

// The arguments of an Add / of a Mul in stored order, else [e].
IdVec rsolve_terms(const ExprPool& pool, ExprId e) {
  if (const Add* a = pool.node(e).as<Add>()) return a->args;
  return {e};
}

IdVec rsolve_factors(const ExprPool& pool, ExprId e) {
  if (const Mul* m = pool.node(e).as<Mul>()) return m->args;
  return {e};
}

// The list reversed and trimmed: Σ c[i]·x^(k−i) in ascending powers.
QPoly rsolve_reverse_poly(std::span<const mpq_class> coeffs) {
  // The input has the highest shift first, so [1, −5, 6] for f(n+2) − 5·f(n+1) + 6·f(n) becomes 6
  // − 5x + x².
  return QPoly(std::vector<mpq_class>(coeffs.rbegin(), coeffs.rend()));
}

// Σ a_l·n^l as an unsimplified sum of its non-zero terms, ascending (0 for the zero polynomial).
ExprId rsolve_poly_to_expr(ExprPool& pool, const QPoly& p, ExprId n) {
  IdVec terms;
  for (std::size_t l = 0; l < p.size(); ++l) {
    if (p.coeff(l) == 0) continue;
    const ExprId nu = rational_to_node(pool, p.coeff(l));
    if (l == 0)
      terms.push_back(nu);
    else if (l == 1)
      terms.push_back(pool.mul({nu, n}));
    else
      terms.push_back(pool.mul({nu, pool.pow(n, pool.integer_i64(static_cast<std::int64_t>(l)))}));
  }
  if (terms.empty()) return pool.integer_i32(0);
  if (terms.size() == 1) return terms[0];
  return pool.add(std::move(terms));
}

// The simplified e with x replaced by the Integer j.
ExprId rsolve_subs_integer(ExprPool& pool, ExprId e, ExprId x, std::int64_t j) {
  const kernel::SubsMap map{{x, pool.integer_i64(j)}};
  return simplified_value(pool, kernel::substitute(e, map, pool));
}

// The roots of an order-2 normal form with the exact data the fitting of constants needs.
struct Order2Roots {
  // A double root stores the same id in both fields, and rsolve recognises the case by comparing
  // the two ids.
  ExprId r1, r2;
  mpq_class p, q, disc;  // χ = x² + p·x + q, disc = p² − 4q
};

std::expected<Order2Roots, RsolveError> order2_roots(ExprPool& pool,
                                                     std::span<const mpq_class> coeffs) {
  const QPoly chi = rsolve_reverse_poly(coeffs);
  // Both a list of the wrong length and one whose last entry is 0 end here, the latter because
  // trimming or a zero constant term leaves a different polynomial only when the leading entry is
  // 0.
  if (chi.size() != 3) return std::unexpected(E::unsupported("expected order-2 characteristic"));
  Order2Roots out;
  out.p = chi.coeff(1) / chi.coeff(2);
  out.q = chi.coeff(0) / chi.coeff(2);
  out.disc = out.p * out.p - 4 * out.q;
  if (out.disc < 0) return std::unexpected(E::unsupported("complex roots"));
  if (out.disc == 0) {
    out.r1 = out.r2 = rational_to_node(pool, -out.p / 2);
    return out;
  }
  const ExprId root_d = sqrt_of_rational(pool, out.disc);
  const ExprId h = rational_to_node(pool, mpq_class(1, 2));
  const ExprId m = rational_to_node(pool, -out.p);
  const ExprId minus_one = pool.integer_i32(-1);
  // r1 takes +√disc and r2 takes −√disc. For [1, −5, 6], p = −5 and disc = 1, so r1 = (5 + 1)/2 =
  // 3 and r2 = (5 − 1)/2 = 2.
  out.r1 = simplified_value(pool, pool.mul({h, simplified_value(pool, pool.add({m, root_d}))}));
  out.r2 = simplified_value(
      pool, pool.mul({h, simplified_value(pool, pool.add({m, pool.mul({root_d, minus_one})}))}));
  return out;
}

// Whether r1^k0·φ2(k1) − φ2(k0)·r1^k1 vanishes (k0 < k1), decided from the exact coefficients:
// the simplifier need not fold it to 0 (√2² stays as it is). No root is 0 (the lowest shift has a
// non-zero coefficient), so a double root gives (k1 − k0)·r^(k0+k1) ≠ 0, and distinct real roots
// have r2^(k1−k0) = r1^(k1−k0) only for r2 = −r1 and an even gap.
bool cramer_determinant_vanishes(const Order2Roots& r, std::int64_t k0, std::int64_t k1) {
  // p = 0, q = −4 has roots 2 and −2. Values at k = 0 and 2 see 2^0 = (−2)^0 and 2² = (−2)², so
  // they cannot separate the two constants; values at 0 and 1 can, with determinant −2 − 2 = −4.
  return r.disc != 0 && r.p == 0 && (k1 - k0) % 2 == 0;
}

// rsolve_mentions as a walk: a Func of the name is a hit, the kinds other than Add, Mul, Pow and
// Func are not looked into, and the first hit among the children finishes their parent.
struct MentionsWalk {
  using Result = std::uint8_t;
  using Error = std::monostate;
  std::string_view name;

  std::optional<Result> enter(ExprId, const ExprNode& node) const {
    if (const Func* f = node.as<Func>(); f != nullptr && f->name == name) return 1;
    if (!kernel::is_arith_kind(node.kind())) return 0;
    return std::nullopt;
  }
  std::optional<std::size_t> next_child(ExprId, const ExprNode& node, std::size_t i,
                                        const Result& r) const {
    if (r != 0 || i + 1 >= kernel::child_count(node)) return std::nullopt;
    return i + 1;
  }
  Result finish(ExprId, const ExprNode&, std::span<const Result> kids) const {
    return std::ranges::any_of(kids, [](Result k) { return k != 0; }) ? 1 : 0;
  }
};

std::optional<std::int64_t> to_i64(const mpz_class& z) {
  // GMP tests the range of long; the assertion below makes that the same as the 64-bit range.
  if (!z.fits_slong_p()) return std::nullopt;
  static_assert(sizeof(long) == sizeof(std::int64_t));
  return static_cast<std::int64_t>(z.get_si());
}

// The right-hand side R as the dense polynomial g over Q.
std::expected<QPoly, RsolveError> rhs_polynomial(ExprPool& pool, ExprId r, ExprId n) {
  auto map = poly::expr_to_rat_coeff_map(r, n, pool);
  // The strict conversion runs solely to obtain its message. If it succeeds where the first one
  // failed, the first one's message is used.
  if (!map) {
    // The integer conversion's text is the one reported, as for every other polynomial input.
    auto strict = poly::UniPoly::from_expr_over_q(r, n, pool);
    return std::unexpected(
        E::non_polynomial_rhs(strict ? map.error().message() : strict.error().message()));
  }
  if (map->empty()) return QPoly{};
  // The map is ordered by exponent, so its last key is the degree. The limit is tested before the
  // dense vector is allocated, because one sparse term of huge degree would otherwise demand
  // degree + 1 coefficients.
  const std::uint64_t degree = map->rbegin()->first;
  if (degree > kMaxDenseDegree)
    return std::unexpected(E::other(fmt::format(
        "right-hand side degree {} exceeds the limit of {}", degree, kMaxDenseDegree)));
  std::vector<mpq_class> g(degree + 1);
  for (auto& [e, c] : *map) g[e] = std::move(c);
  return QPoly(std::move(g));
}

}  // namespace

// ---- normal form ------------------------------------------------------------------------------

std::optional<std::pair<mpq_class, mpq_class>> rsolve_affine_index(ExprPool& pool, ExprId index,
                                                                   ExprId var) {
  // Running totals for index = a·var + c: n + 3 gives (1, 3) and 2·n − 1/2 gives (2, −1/2).
  // Whether such values are acceptable is left to the caller.
  mpq_class a = 0, c = 0;
  // The arguments of sums still to read, each simplified again when taken.
  IdVec work{index};
  while (!work.empty()) {
    const ExprId i = simplified_value(pool, work.back());
    work.pop_back();
    if (i == var) {
      a += 1;
      continue;
    }
    if (auto v = pool.as_rational(i)) {
      c += *v;
      continue;
    }
    const ExprNode& node = pool.node(i);
    if (const Add* s = node.as<Add>()) {
      for (ExprId arg : s->args) {
        if (arg == var)
          a += 1;
        else
          work.push_back(arg);
      }
      continue;
    }
    if (const Mul* m = node.as<Mul>(); m != nullptr && m->args.size() == 2) {
      // The position of var in a two-factor product, or −1; 1 − at is then the other factor. That
      // factor must be rational, so n·m is refused, as is a product of three or more factors.
      const int at = m->args[0] == var ? 0 : (m->args[1] == var ? 1 : -1);
      if (at >= 0) {
        if (auto v = pool.as_rational(m->args[1 - at])) {
          a += *v;
          continue;
        }
      }
      return std::nullopt;
    }
    if (const Pow* p = node.as<Pow>();
        p != nullptr && p->base == var && p->exp == pool.integer_i32(1)) {
      a += 1;
      continue;
    }
    return std::nullopt;
  }
  return std::pair{std::move(a), std::move(c)};
}

bool rsolve_mentions(const ExprPool& pool, ExprId e, std::string_view name) {
  MentionsWalk walk{name};
  return *kernel::walk_post_order(pool, e, walk) != 0;
}

std::expected<RecurrenceNormalForm, RsolveError> rsolve_normal_form(ExprPool& pool,
                                                                    ExprId equation, ExprId n,
                                                                    std::string_view seq_name) {
  // The equation is read as an expression equal to 0, so its terms are sorted into sequence terms
  // and a remainder that later changes sign.
  const ExprId e = simplified_value(pool, equation);
  // Repeated shifts add up in one entry, and the key order gives the lowest and highest shift at
  // the two ends.
  absl::btree_map<std::int64_t, mpq_class> by_shift;
  IdVec rhs_terms;
  for (ExprId term : rsolve_terms(pool, e)) {
    // Rational factors are gathered in coeff, the one sequence application in shift and the rest
    // in others: 3·f(n+1) yields coeff 3, shift 1 and no others.
    mpq_class coeff = 1;
    IdVec others;
    std::optional<std::int64_t> shift;
    for (ExprId f : rsolve_factors(pool, term)) {
      if (auto v = pool.as_rational(f)) {
        coeff *= *v;
        continue;
      }
      const Func* app = pool.node(f).as<Func>();
      if (app == nullptr || app->name != seq_name) {
        others.push_back(f);
        continue;
      }
      if (app->args.size() != 1)
        return std::unexpected(
            E::other("sequence applications must have exactly one index argument"));
      // A second application in the same product, as in f(n)·f(n+1), is not linear. A power such
      // as f(n)^2 is no Func node, so it passes into the remainder and is caught by the
      // rsolve_mentions test below.
      if (shift) return std::unexpected(E::nonlinear_term());
      auto affine = rsolve_affine_index(pool, app->args[0], n);
      if (!affine)
        return std::unexpected(E::other(
            "sequence index must be an affine integer shift of the recurrence variable"));
      if (affine->first != 1)
        return std::unexpected(
            E::other("recurrence variable must appear with coefficient 1 in each index"));
      if (affine->second.get_den() != 1)
        return std::unexpected(E::other("index shift must be an integer"));
      shift = to_i64(affine->second.get_num());
      if (!shift)
        return std::unexpected(E::other("index shift outside the signed 64-bit range"));
    }
    if (shift) {
      // Any other factor beside the application, such as n in n·f(n), would make the coefficient
      // non-constant.
      if (!others.empty()) return std::unexpected(E::nonlinear_term());
      by_shift[*shift] += coeff;
      continue;
    }
    if (others.empty()) {
      rhs_terms.push_back(rational_to_node(pool, coeff));
    } else if (others.size() == 1 && coeff == 1) {
      rhs_terms.push_back(others[0]);
    } else {
      IdVec factors;
      if (coeff != 1) factors.push_back(rational_to_node(pool, coeff));
      factors.insert(factors.end(), others.begin(), others.end());
      rhs_terms.push_back(simplified_value(pool, pool.mul(std::move(factors))));
    }
  }
  if (by_shift.empty()) return std::unexpected(E::other("no sequence term in equation"));

  const std::int64_t hi = by_shift.rbegin()->first;
  const std::int64_t lo = by_shift.begin()->first;
  // The difference of two signed 64-bit values always fits in the unsigned word.
  const std::uint64_t order = static_cast<std::uint64_t>(hi) - static_cast<std::uint64_t>(lo);
  // Tested before the list is allocated: f(n + 1000000000) + f(n) has two terms but would need a
  // slot for each shift in between.
  if (order > kMaxRecurrenceOrder)
    return std::unexpected(E::other(
        fmt::format("recurrence order {} exceeds the limit of {}", order, kMaxRecurrenceOrder)));
  RecurrenceNormalForm nf;
  nf.max_shift = hi;
  // Shifts absent from the equation keep a 0, so f(n+2) − 4·f(n) becomes [1, 0, −4].
  nf.coeffs.assign(order + 1, mpq_class(0));
  for (auto& [j, c] : by_shift)
    nf.coeffs[static_cast<std::uint64_t>(hi) - static_cast<std::uint64_t>(j)] = std::move(c);
  // Coefficients of one shift may have cancelled while being added up. A zero here would make the
  // scaling by 1/coeffs[0] below divide by zero.
  if (nf.coeffs[0] == 0)
    return std::unexpected(E::other("leading coefficient of f(n) vanishes after normalization"));

  // The remainder moves to the other side of the equation, hence the factor −1: f(n+1) − 2·f(n) −
  // n = 0 has right-hand side n.
  const ExprId r =
      rhs_terms.empty()
          ? pool.integer_i32(0)
          : simplified_value(pool, pool.mul({sum_of(pool, std::move(rhs_terms)),
                                             pool.integer_i32(-1)}));
  if (rsolve_mentions(pool, r, seq_name))
    return std::unexpected(E::other("right-hand side still references the sequence"));
  auto g = rhs_polynomial(pool, r, n);
  if (!g) return std::unexpected(std::move(g.error()));

  // Both sides are scaled, so the solution is unchanged and coeffs[0] becomes 1: 2·f(n+1) − f(n) =
  // 6 turns into [1, −1/2] with right-hand side 3. rsolve reads the order-1 root as −coeffs[1] on
  // the strength of this.
  const mpq_class inv = 1 / nf.coeffs[0];
  for (mpq_class& c : nf.coeffs) c *= inv;
  nf.rhs = field::qpoly_scale(*g, inv);
  return nf;
}

// ---- characteristic roots ---------------------------------------------------------------------

std::expected<std::pair<ExprId, ExprId>, RsolveError> rsolve_order2_roots(
    ExprPool& pool, std::span<const mpq_class> coeffs) {
  auto r = order2_roots(pool, coeffs);
  if (!r) return std::unexpected(std::move(r.error()));
  return std::pair{r->r1, r->r2};
}

std::expected<std::vector<CharacteristicRoot>, RsolveError> rsolve_characteristic_roots(
    std::span<const mpq_class> coeffs) {
  const QPoly chi = rsolve_reverse_poly(coeffs);
  std::vector<CharacteristicRoot> roots;
  // A constant polynomial has no roots; the empty list is a success and gives the zero homogeneous
  // solution.
  if (chi.degree() < 1) return roots;

  // χ·L over the integers, L the lcm of the denominators.
  mpz_class l;  // the lcm of the denominators is the common denominator
  fmpz_get_mpz(l.get_mpz_t(), fmpq_poly_denref(chi.get()));
  const std::vector<mpz_class> z = field::qpoly_numerator(chi);
  auto factored =
      poly::factor_univariate_z(poly::UniPoly(flint::FlintPoly::from_integer_coeffs(z), ExprId{}));
  if (!factored)
    return std::unexpected(E::unsupported("characteristic polynomial could not be factored"));

  // Linear factors a·x + b give the roots −b/a; the others stay for the remainder.
  struct Linear {
    CharacteristicRoot root;
    mpz_class lead;
  };
  std::vector<Linear> linear;
  std::vector<std::pair<QPoly, std::uint32_t>> rest;
  for (const auto& [f, m] : factored->factors) {
    std::vector<mpz_class> fc = f.poly.coefficients();
    if (fc.size() == 2) {
      linear.push_back({{mpq_class(-fc[0], fc[1]), m}, fc[1]});
      // The two-argument mpq_class constructor does not canonicalise, while the comparisons in the
      // sort below need canonical values.
      linear.back().root.value.canonicalize();
    } else {
      std::vector<mpq_class> q(fc.begin(), fc.end());
      rest.emplace_back(QPoly(std::move(q)), m);
    }
  }
  // The order a search over candidates finds them in: 0 first (its candidate is tried alone),
  // then ascending.
  cancel::sort(linear.begin(), linear.end(), [](const Linear& a, const Linear& b) {
    if ((a.root.value == 0) != (b.root.value == 0)) return a.root.value == 0;
    return a.root.value < b.root.value;
  });

  std::int64_t left = chi.degree();
  // Keeps the constant factor of χ right as roots are taken out: (a·x + b)^m = a^m·(x − root)^m,
  // so each extracted factor leaves a^m behind. For χ = x − 1/2 the integer form is 2x − 1 with l
  // = 2, and scale goes from 1/2 to 1.
  mpq_class scale = mpq_class(factored->unit) / l;
  for (std::size_t i = 0; i < linear.size(); ++i) {
    if (i < kMaxRootPasses) {
      left -= static_cast<std::int64_t>(linear[i].root.multiplicity);
      mpz_class power;
      mpz_pow_ui(power.get_mpz_t(), linear[i].lead.get_mpz_t(), linear[i].root.multiplicity);
      scale *= power;
      roots.push_back(std::move(linear[i].root));
    } else {
      // Linear factors past the pass limit are rebuilt as a·x + b from root and lead, since
      // −root·lead = b, and join the remainder.
      std::vector<mpq_class> fc{-linear[i].root.value * linear[i].lead, mpq_class(linear[i].lead)};
      rest.emplace_back(QPoly(std::move(fc)),
                        static_cast<std::uint32_t>(linear[i].root.multiplicity));
    }
  }
  if (left == 0) return roots;
  if (left > 2)
    return std::unexpected(E::unsupported(fmt::format("characteristic leftover degree {}", left)));

  // The remainder χ / Π (x − root)^multiplicity, of degree 1 or 2.
  QPoly rem = QPoly{scale};
  for (const auto& [f, m] : rest)
    for (std::uint32_t j = 0; j < m; ++j) rem = field::qpoly_mul(rem, f);
  const std::vector<mpq_class> c = rem.to_vector();
  if (c.size() == 2) {
    roots.push_back({-c[0] / c[1], 1});
    return roots;
  }
  // The quadratic is either one irreducible factor or what remains of linear factors past the pass
  // limit. The first kind never has a square discriminant, so x² − 2 with delta = 8 is refused;
  // the second kind does, and its roots are still rational.
  const mpq_class delta = c[1] * c[1] - 4 * c[2] * c[0];
  if (delta == 0) {
    roots.push_back({-c[1] / (2 * c[2]), 2});
    return roots;
  }
  if (delta < 0) return std::unexpected(E::unsupported("complex characteristic roots"));
  // delta is in lowest terms, so it is a rational square exactly when numerator and denominator
  // both are.
  if (!mpz_perfect_square_p(delta.get_num_mpz_t()) || !mpz_perfect_square_p(delta.get_den_mpz_t()))
    return std::unexpected(
        E::unsupported("order-3+ with irreducible quadratic characteristic tail"));
  mpz_class sn, sd;
  mpz_sqrt(sn.get_mpz_t(), delta.get_num_mpz_t());
  mpz_sqrt(sd.get_mpz_t(), delta.get_den_mpz_t());
  const mpq_class root_delta(sn, sd);
  roots.push_back({(-c[1] + root_delta) / (2 * c[2]), 1});
  roots.push_back({(-c[1] - root_delta) / (2 * c[2]), 1});
  return roots;
}

// ---- particular solutions ---------------------------------------------------------------------

QPoly rsolve_shift_power(std::uint64_t k, const mpz_class& c) {
  // Builds (x − c)^k in ascending powers. For k = 2, c = 3 the loop stores 1 at x², 2·(−3) = −6 at
  // x and 1·9 = 9 at x^0. With c = 0 power drops to 0 after the first step and x^k remains.
  std::vector<mpq_class> out(k + 1);
  // C(k, i)·(−c)^(k−i), from i = k down: the binomial by the multiplicative formula.
  const mpz_class minus_c = -c;
  mpz_class binom = 1, power = 1;
  for (std::uint64_t step = 0; step <= k; ++step) {
    cancel::tick();
    const std::uint64_t i = k - step;
    out[i] = binom * power;
    if (i == 0) break;
    binom *= i;
    // Exact because C(k, step)·(k − step) = (step + 1)·C(k, step + 1).
    mpz_divexact_ui(binom.get_mpz_t(), binom.get_mpz_t(), step + 1);
    power *= minus_c;
  }
  return QPoly(std::move(out));
}

std::expected<ExprId, RsolveError> rsolve_particular(ExprPool& pool,
                                                     const RecurrenceNormalForm& nf, ExprId n) {
  // Uses undetermined coefficients: P is a polynomial with L(P)(x) = Σ coeffs[i]·P(x − i) equal to
  // h. The caller must pass order 1 or 2, as an order other than 1 is handled as 2 here. All the
  // arithmetic is exact, so a solution found is a true one.
  const std::size_t order = nf.coeffs.size() - 1;
  const std::int64_t d = nf.rhs.degree();
  const std::string_view failed = order == 1 ? "particular solution (order 1) failed"
                                             : "particular solution (order 2) failed";
  const std::int64_t cap = order == 1 ? kMaxParticularDegree1 : kMaxParticularDegree2;
  if (d > cap) return std::unexpected(E::unsupported(std::string(failed)));

  // h(x) = g(x − s): the recurrence read at its leading index.
  QPoly h;
  const mpz_class s(static_cast<long>(nf.max_shift));
  for (std::int64_t i = 0; i <= d; ++i) {
    const mpq_class& c = nf.rhs.coeff(static_cast<std::size_t>(i));
    if (c == 0) continue;
    // With x = n + s the equation reads Σ coeffs[i]·f(x − i) = g(x − s), so each term c·n^i turns
    // into c·(x − s)^i. For g = n and s = 1, h is x − 1.
    h = field::qpoly_add(
        h, field::qpoly_scale(rsolve_shift_power(static_cast<std::uint64_t>(i), s), c));
  }
  // L(x^j), each column built once for all attempts.
  std::vector<QPoly> columns;
  // The reference holds until columns grows again, so a caller must read from it before asking for
  // a later column.
  auto column = [&](std::size_t j) -> const QPoly& {
    while (columns.size() <= j) {
      const std::uint64_t jj = columns.size();
      // For coeffs [1, −2], column 0 is 1 − 2 = −1 and column 1 is x − 2(x − 1) = 2 − x.
      QPoly col = field::qpoly_scale(rsolve_shift_power(jj, mpz_class(0)), nf.coeffs[0]);
      for (std::size_t i = 1; i <= order; ++i)
        col = field::qpoly_add(
            col,
            field::qpoly_scale(rsolve_shift_power(jj, mpz_class(static_cast<unsigned long>(i))),
                               nf.coeffs[i]));
      columns.push_back(std::move(col));
    }
    return columns[j];
  };
  // Rows above a polynomial's degree are read as well, which counts on coeff giving 0 there.
  auto coeff_of = [](const QPoly& p, std::size_t row) {
    return p.coeff(static_cast<std::int64_t>(row));
  };

  // For the root r = 1 of order 1 the constant is annihilated, so P starts at n^1. For order 2
  // with L(1) = 0 the column of the constant is zero and every system is singular.
  const mpq_class l_of_one = std::accumulate(nf.coeffs.begin(), nf.coeffs.end(), mpq_class(0));
  if (order == 2 && l_of_one == 0) return std::unexpected(E::unsupported(std::string(failed)));
  // f(n+1) − f(n) has coefficient sum 1 − 1 = 0, so a constant term in P would add a zero column
  // and make the matrix singular.
  const std::int64_t m = order == 1 && l_of_one == 0 ? 1 : 0;
  for (std::int64_t a = 0; a < kParticularAttempts; ++a) {
    cancel::check();
    // The highest power of P in this attempt. Order 2 starts four degrees above the right-hand
    // side; the surplus coefficients solve to 0 and are dropped when P is written out. Past the
    // cap order 1 gives up, while order 2 is clamped: d = 40 asks for 44 and gets 42.
    std::int64_t top = d + (order == 1 ? m : 4) + a;
    if (order == 1 && top > cap) break;
    top = std::min(top, cap);
    // One unknown per power from m to top, and as many rows. For f(n+1) − f(n) = n, m = 1 and top
    // = 2 give b1 − b2 = −1 and 2·b2 = 1, so P = n²/2 − n/2.
    const std::size_t u = static_cast<std::size_t>(top - m + 1);
    field::QRows mat(u, std::vector<mpq_class>(u));
    std::vector<mpq_class> rhs(u);
    for (std::size_t row = 0; row < u; ++row) {
      for (std::size_t col = 0; col < u; ++col)
        mat[row][col] = coeff_of(column(col + static_cast<std::size_t>(m)), row);
      rhs[row] = coeff_of(h, row);
    }
    if (auto b = field::solve_square_q(mat, rhs)) {
      // The m leading zeros put the first unknown back on n^m.
      std::vector<mpq_class> p(static_cast<std::size_t>(m));
      p.insert(p.end(), b->begin(), b->end());
      return rsolve_poly_to_expr(pool, QPoly(std::move(p)), n);
    }
  }
  return std::unexpected(E::unsupported(std::string(failed)));
}

// ---- the solver -------------------------------------------------------------------------------

std::expected<ExprId, RsolveError> rsolve(ExprPool& pool, ExprId equation, ExprId n,
                                          std::string_view seq_name,
                                          const std::optional<InitialValues>& initials) {
  auto nf = rsolve_normal_form(pool, equation, n, seq_name);
  if (!nf) return std::unexpected(std::move(nf.error()));
  const std::size_t order = nf->coeffs.size() - 1;
  auto simp = [&](ExprId e) { return simplified_value(pool, e); };
  const ExprId one = pool.integer_i32(1);
  const ExprId minus_one = pool.integer_i32(-1);

  // f(n) = g(n) with g ≠ 0 fixes every term by itself: there is no recurrence to solve.
  if (order == 0 && !nf->rhs.empty())
    return std::unexpected(E::unsupported(
        "order 0: the equation relates no two terms of the sequence (no shifted term f(n + k), "
        "k >= 1)"));
  ExprId particular = pool.integer_i32(0);
  if (!nf->rhs.empty()) {
    if (order != 1 && order != 2)
      return std::unexpected(E::unsupported("non-homogeneous order > 2 is not implemented"));
    auto p = rsolve_particular(pool, *nf, n);
    if (!p) return std::unexpected(std::move(p.error()));
    particular = *p;
  }

  // The homogeneous solution over the constants C0, C1, ...
  IdVec constants;
  IdVec terms;
  std::optional<Order2Roots> roots2;
  mpq_class root1;
  if (order == 1) {
    // Normal form makes this f(n+1) + coeffs[1]·f(n) = g, so the root needs no division.
    root1 = -nf->coeffs[1];
    constants.push_back(constant_symbol(pool, 0));
    terms.push_back(root1 == 1 ? constants[0]
                               : simp(pool.mul({constants[0],
                                                pool.pow(rational_to_node(pool, root1), n)})));
  } else if (order == 2) {
    auto r = order2_roots(pool, nf->coeffs);
    if (!r) return std::unexpected(std::move(r.error()));
    roots2 = std::move(*r);
    constants = {constant_symbol(pool, 0), constant_symbol(pool, 1)};
    auto plain = [&](ExprId c, ExprId root) {
      return root == one ? c : simp(pool.mul({c, pool.pow(root, n)}));
    };
    terms.push_back(plain(constants[0], roots2->r1));
    // Equal roots would yield the same basis term twice; n·r^n is the second independent solution.
    if (roots2->r1 == roots2->r2) {
      const ExprId r = roots2->r1;
      terms.push_back(r == one ? simp(pool.mul({constants[1], n}))
                               : simp(pool.mul({constants[1], simp(pool.mul({n, pool.pow(r, n)}))})));
    } else {
      terms.push_back(plain(constants[1], roots2->r2));
    }
  } else {
    auto roots = rsolve_characteristic_roots(nf->coeffs);
    if (!roots) return std::unexpected(std::move(roots.error()));
    // A root of multiplicity m contributes ρ^n, n·ρ^n, ..., n^(m−1)·ρ^n. A triple root 2 gives
    // C0·2^n + C1·n·2^n + C2·n²·2^n, and numbering by constants.size() carries on across roots.
    for (const CharacteristicRoot& root : *roots) {
      const ExprId rho_n = pool.pow(rational_to_node(pool, root.value), n);
      for (std::uint64_t j = 0; j < root.multiplicity; ++j) {
        const ExprId c = constant_symbol(pool, constants.size());
        constants.push_back(c);
        if (j == 0) {
          terms.push_back(simp(pool.mul({c, simp(rho_n)})));
        } else {
          const ExprId nj = pool.pow(n, pool.integer_i64(static_cast<std::int64_t>(j)));
          terms.push_back(simp(pool.mul({c, simp(pool.mul({nj, rho_n}))})));
        }
      }
    }
  }
  const ExprId homogeneous = sum_of(pool, std::move(terms));
  const ExprId general = simp(pool.add({homogeneous, particular}));
  if (!initials) return general;

  // The branches below read one or two entries without further checks, so the count has to match
  // first.
  if (initials->size() != order)
    return std::unexpected(E::initial_values(fmt::format(
        "need {} initial values for order {}, got {}", order, order, initials->size())));
  kernel::SubsMap values;
  // What the homogeneous part must supply at index k: the given value less the particular solution
  // there. Leaving out the subtraction would count the particular part twice.
  auto residual = [&](std::int64_t k, ExprId y) {
    return simp(pool.add({y, pool.mul({rsolve_subs_integer(pool, particular, n, k), minus_one})}));
  };
  if (order == 1) {
    const auto& [k0, y0] = *initials->begin();
    // C0·root^k0 must equal the residual. With root 2, no particular part and f(3) = 24, C0 = 24/8
    // = 3.
    const ExprId t = simp(pool.pow(rational_to_node(pool, root1), pool.integer_i64(k0)));
    values.emplace(constants[0], quotient_node(pool, residual(k0, y0), t));
  } else if (order == 2) {
    auto it = initials->begin();
    const auto [k0, y0] = *it++;
    const auto [k1, y1] = *it;
    // Cramer's rule on a zero determinant would divide by 0.
    if (cramer_determinant_vanishes(*roots2, k0, k1))
      return std::unexpected(E::initial_values(std::string(kNotFixed)));
    const ExprId b0 = residual(k0, y0), b1 = residual(k1, y1);
    const bool twice = roots2->r1 == roots2->r2;
    // For a double root the second basis function is k·r^k, matching the n·r^n term built above;
    // the two must change together.
    auto basis = [&](ExprId root, std::int64_t k, bool times_index) {
      const ExprId power = pool.pow(root, pool.integer_i64(k));
      return simp(times_index ? pool.mul({pool.integer_i64(k), power}) : power);
    };
    const ExprId a0 = basis(roots2->r1, k0, false), a1 = basis(roots2->r1, k1, false);
    const ExprId c0 = basis(roots2->r2, k0, twice), c1 = basis(roots2->r2, k1, twice);
    // The system is a0·C0 + c0·C1 = b0 and a1·C0 + c1·C1 = b1. Roots 3 and 2 with f(0) = 2, f(1) =
    // 5 give det = 1·2 − 1·3 = −1, C0 = (2·2 − 5·1)/−1 = 1 and C1 = (1·5 − 3·2)/−1 = 1.
    const ExprId det =
        simp(pool.add({pool.mul({a0, c1}), pool.mul({c0, a1, minus_one})}));
    values.emplace(constants[0],
                   quotient_node(pool, simp(pool.add({pool.mul({b0, c1}),
                                                      pool.mul({b1, c0, minus_one})})),
                                 det));
    values.emplace(constants[1],
                   quotient_node(pool, simp(pool.add({pool.mul({a0, b1}),
                                                      pool.mul({a1, b0, minus_one})})),
                                 det));
  } else {
    return std::unexpected(E::initial_values("initial values for order > 2 not implemented"));
  }
  // The constants are replaced in the complete general solution, so the particular part is carried
  // along unchanged in value.
  return simp(kernel::substitute(general, values, pool));
}

}  // namespace corvenna::sum
