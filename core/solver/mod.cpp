#include "core/solver/mod.hpp"

#include <gmpxx.h>

#include <algorithm>
#include <complex>
#include <memory>
#include <optional>
#include <utility>

#include "core/base/limits.hpp"
#include "core/field/multi_quadratic.hpp"
#include "core/poly/groebner/basis.hpp"
#include "core/poly/groebner/buchberger.hpp"
#include "core/solver/poly_system.hpp"
#include "core/solver/regular_chains.hpp"

namespace corvenna::solver {

namespace {

using kernel::ExprId;
using kernel::ExprPool;
using poly::groebner::GbPoly;
using poly::groebner::MonomialOrder;

// ---- the tower Q(r_1, ..., r_L), r_i^2 = D_i ---------------------------------------------------

using field::MqElem;

// Beyond this many generators the elements (up to 2^L rationals, products costing up to about 5^L
// rational products) are not worth computing; the branch is undecided.
constexpr std::size_t kMaxTowerLevel = 8;

// D_i is an element on the generators before it, never a square there (it is adjoined only when
// the square root search fails), so the tower is a field.
struct Tower {
  field::MultiQuadratic field;
  std::vector<ExprId> gens;                      // sqrt(D_i) as an expression
  std::vector<std::complex<double>> gen_values;  // its principal value, for choosing signs only
};

std::complex<double> value_of(const Tower& t, const MqElem& x) {
  std::complex<double> v = 0;
  for (const auto& [mono, coeff] : x) {
    std::complex<double> term = coeff.get_d();
    mono.for_each([&](std::size_t i) { term *= t.gen_values[i]; });
    v += term;
  }
  return v;
}

ExprId rational_node(const mpq_class& q, ExprPool& pool) {
  if (q.get_den() == 1) return pool.integer(q.get_num());
  return pool.rational(q.get_num(), q.get_den());
}

// The element as a sum of rational multiples of generator products.
ExprId to_expr(const Tower& t, const MqElem& x, ExprPool& pool) {
  kernel::IdVec terms;
  for (const auto& [mono, coeff] : x) {
    kernel::IdVec factors;
    if (mono.empty() || coeff != 1) factors.push_back(rational_node(coeff, pool));
    mono.for_each([&](std::size_t i) { factors.push_back(t.gens[i]); });
    terms.push_back(factors.size() == 1 ? factors[0] : pool.mul(std::move(factors)));
  }
  if (terms.empty()) return pool.integer_i32(0);
  return terms.size() == 1 ? terms[0] : pool.add(std::move(terms));
}

// q = k^2 m / den^2 with m free of small square factors (cosmetic: sqrt(8) is kept as 2 sqrt(2)).
std::pair<mpq_class, mpz_class> split_square(const mpq_class& q) {
  mpz_class rest = q.get_num() * q.get_den(), k = 1, m = 1;
  if (rest < 0) {
    rest = -rest;
    m = -1;
  }
  for (unsigned long p = 2; p < 1000 && p * p <= rest; ++p) {
    unsigned e = 0;
    while (mpz_divisible_ui_p(rest.get_mpz_t(), p) != 0) {
      rest /= p;
      ++e;
    }
    for (unsigned i = 0; i < e / 2; ++i) k *= p;
    if (e % 2 == 1) m *= p;
  }
  if (mpz_perfect_square_p(rest.get_mpz_t()) != 0) {
    mpz_class r;
    mpz_sqrt(r.get_mpz_t(), rest.get_mpz_t());
    k *= r;
  } else {
    m *= rest;
  }
  mpq_class factor(k, q.get_den());
  factor.canonicalize();
  return {factor, m};
}

// ---- back-substitution ------------------------------------------------------------------------

struct Branch {
  std::shared_ptr<const Tower> tower;
  std::vector<std::optional<MqElem>> values;  // by unknown
};

// An element's size in bits, the largest over its coefficients (2 for zero, as for the rational 0).
std::uint64_t bits_of(const MqElem& x) {
  std::uint64_t bits = 2;
  for (const auto& [mono, q] : x) {
    bits = std::max<std::uint64_t>(
        bits, mpz_sizeinbase(q.get_num_mpz_t(), 2) + mpz_sizeinbase(q.get_den_mpz_t(), 2));
  }
  return bits;
}

class Evaluator {
 public:
  explicit Evaluator(const Branch& b) : b_(b), t_(*b.tower) {}

  // The coefficient of unknown v^k in p at the branch; every other unknown of p is assigned.
  // Absent when a power would pass the number size limit.
  std::optional<MqElem> coefficient(const GbPoly& p, std::optional<std::size_t> v,
                                    std::uint32_t k) {
    MqElem acc;
    for (const auto& term : p.terms) {
      const std::uint32_t ev = v && *v < term.exp.size() ? term.exp[*v] : 0;
      if (v && ev != k) continue;
      MqElem prod = field::mq_rational(term.coeff);
      for (std::size_t j = 0; j < term.exp.size(); ++j) {
        if ((v && j == *v) || term.exp[j] == 0) continue;
        auto pw = power(*b_.values[j], term.exp[j]);
        if (!pw) return std::nullopt;
        prod = t_.field.mul(prod, *pw);
      }
      acc = field::mq_add(acc, prod);
    }
    return acc;
  }

 private:
  std::optional<MqElem> power(const MqElem& x, std::uint32_t e) {
    if (e > 1 && bits_of(x) > kMaxNumberBits / e) return std::nullopt;
    MqElem result = field::mq_rational(1), square = x;
    while (e > 0) {
      if (e & 1) result = t_.field.mul(result, square);
      e >>= 1;
      if (e > 0) square = t_.field.mul(square, square);
    }
    return result;
  }

  const Branch& b_;
  const Tower& t_;
};

// The roots of c2 v^2 + c1 v + c0 (c2 non-zero): (-c1 + r) / 2 c2, then (-c1 - r) / 2 c2, with r
// the principal square root of the discriminant. `tower` may be replaced by an extension.
std::optional<std::pair<MqElem, MqElem>> quadratic_roots(std::shared_ptr<const Tower>& tower,
                                                         const MqElem& c0, const MqElem& c1,
                                                         const MqElem& c2, ExprPool& pool) {
  using field::mq_scaled;
  const Tower& t = *tower;
  const MqElem disc =
      field::mq_sub(t.field.mul(c1, c1), mq_scaled(t.field.mul(c2, c0), 4));
  MqElem r;
  if (field::mq_is_zero(disc)) {
    // r = 0
  } else if (auto s = t.field.sqrt(disc)) {
    // Either sign is a square root; the principal one fixes which root comes first.
    const auto principal = std::sqrt(value_of(t, disc));
    const auto v = value_of(t, *s);
    r = std::abs(v - principal) <= std::abs(v + principal) ? std::move(*s) : field::mq_neg(*s);
  } else {
    if (t.field.size() >= kMaxTowerLevel) return std::nullopt;
    auto ext = std::make_shared<Tower>(t);
    MqElem radicand;
    mpq_class factor = 1;
    // sqrt(f^2 D') = f sqrt(D') for a rational f > 0: the radicand loses its square content.
    if (field::mq_is_rational(disc)) {
      auto [f, m] = split_square(disc[0].coeff);
      factor = f;
      radicand = field::mq_rational(mpq_class(m));
    } else {
      factor = split_square(abs(disc.front().coeff)).first;
      radicand = mq_scaled(disc, 1 / (factor * factor));
    }
    ext->gens.push_back(pool.func("sqrt", {to_expr(t, radicand, pool)}));
    ext->gen_values.push_back(std::sqrt(value_of(t, radicand)));
    const std::size_t g = ext->field.adjoin(std::move(radicand));
    r = {field::MqTerm{field::MqMonomial::of(g), factor}};
    tower = std::move(ext);
  }
  const Tower& u = *tower;
  const MqElem inv2a = u.field.inverse(mq_scaled(c2, 2));
  const MqElem neg_b = field::mq_neg(c1);
  return std::pair{u.field.mul(field::mq_add(neg_b, r), inv2a),
                   u.field.mul(field::mq_sub(neg_b, r), inv2a)};
}

// The unknowns that occur in p (a non-zero exponent in some term).
std::vector<std::size_t> occurring(const GbPoly& p, std::size_t n) {
  std::vector<bool> seen(n, false);
  for (const auto& term : p.terms) {
    for (std::size_t j = 0; j < term.exp.size() && j < n; ++j) {
      if (term.exp[j] != 0) seen[j] = true;
    }
  }
  std::vector<std::size_t> out;
  for (std::size_t j = 0; j < n; ++j) {
    if (seen[j]) out.push_back(j);
  }
  return out;
}

// One back-substitution pass over `polys` (over unknowns.size() variables).
struct Solved {
  std::vector<std::vector<ExprId>> values;
};
struct NotTriangular {};  // some branch found no polynomial in a single new unknown
struct NoBranchLeft {};   // every branch was dropped
struct Undecided {};      // a branch grew beyond what is computed exactly
using BackSubstOutcome = std::variant<Solved, NotTriangular, NoBranchLeft, Undecided>;

enum class Step : std::uint8_t { Extended, Dropped, NoPolynomial, Undecided };

// Candidates are checked against `check` (every polynomial must vanish at a kept solution);
// solve_polynomial_system passes the basis for both the basis and its triangular set.
std::expected<BackSubstOutcome, SolverError> solve_back_substitute(std::span<const GbPoly> polys,
                                                                   std::span<const GbPoly> check,
                                                                   std::span<const ExprId> unknowns,
                                                                   ExprPool& pool) {
  const std::size_t n = unknowns.size();
  if (n == 0) return Solved{{{}}};
  if (polys.empty()) return NotTriangular{};
  std::vector<std::vector<std::size_t>> occ;
  occ.reserve(polys.size());
  for (const auto& p : polys) occ.push_back(occurring(p, n));

  std::vector<Branch> branches{
      Branch{std::make_shared<const Tower>(), std::vector<std::optional<MqElem>>(n)}};
  for (std::size_t stage = 0; stage < n; ++stage) {
    std::vector<Branch> next;
    for (Branch& b : branches) {
      Step step = Step::NoPolynomial;
      for (std::size_t i = 0; i < polys.size() && step == Step::NoPolynomial; ++i) {
        std::optional<std::size_t> v;
        std::size_t free = 0;
        for (std::size_t j : occ[i]) {
          if (!b.values[j]) {
            v = j;
            ++free;
          }
        }
        if (free != 1) continue;
        const std::uint32_t d = polys[i].degree_in(*v);
        if (d > 2) return std::unexpected(SolverError::back_substitution_degree(d));
        Evaluator ev(b);
        std::vector<MqElem> c;
        for (std::uint32_t k = 0; k <= d; ++k) {
          auto ck = ev.coefficient(polys[i], v, k);
          if (!ck) return Undecided{};
          c.push_back(std::move(*ck));
        }
        std::size_t s = d;
        while (s > 0 && field::mq_is_zero(c[s])) --s;
        if (s == 0) {
          // A non-zero constant leaves no root; the zero polynomial says nothing about v.
          if (!field::mq_is_zero(c[0])) step = Step::Dropped;
          continue;
        }
        std::vector<MqElem> roots;
        std::shared_ptr<const Tower> tower = b.tower;
        if (s == 1) {
          const auto& k = tower->field;
          roots.push_back(field::mq_neg(k.mul(c[0], k.inverse(c[1]))));
        } else {
          auto rs = quadratic_roots(tower, c[0], c[1], c[2], pool);
          if (!rs) return Undecided{};
          roots.push_back(std::move(rs->first));
          roots.push_back(std::move(rs->second));
        }
        for (std::size_t r = 0; r < roots.size(); ++r) {
          // The branch is not needed after its last root: its values move into it.
          Branch nb{tower, r + 1 == roots.size() ? std::move(b.values) : b.values};
          nb.values[*v] = std::move(roots[r]);
          next.push_back(std::move(nb));
        }
        step = Step::Extended;
      }
      if (step == Step::NoPolynomial) return NotTriangular{};
    }
    if (next.empty()) return NoBranchLeft{};
    branches = std::move(next);
  }

  Solved out;
  for (const Branch& b : branches) {
    Evaluator ev(b);
    bool vanishes = true;
    for (const auto& p : check) {
      auto r = ev.coefficient(p, std::nullopt, 0);
      if (!r) return Undecided{};
      if (!field::mq_is_zero(*r)) {
        vanishes = false;
        break;
      }
    }
    if (!vanishes) continue;
    std::vector<ExprId> values;
    values.reserve(n);
    for (const auto& v : b.values) values.push_back(to_expr(*b.tower, *v, pool));
    out.values.push_back(std::move(values));
  }
  if (out.values.empty()) return NoBranchLeft{};
  return out;
}

}  // namespace

std::expected<SolveOutcome, SolverError> solve_polynomial_system(std::span<const ExprId> equations,
                                                                 std::span<const ExprId> unknowns,
                                                                 ExprPool& pool) {
  auto polys = exprs_to_poly_system(equations, unknowns, pool);
  if (!polys) return std::unexpected(std::move(polys.error()));
  const std::size_t n = unknowns.size();
  // The basis and the univariate polynomials of the back-substitution are dense in each unknown:
  // past the dense limit a two-term equation (y - x^20000) would keep the basis busy for minutes.
  for (const GbPoly& p : *polys) {
    for (const auto& t : p.terms) {
      if (std::any_of(t.exp.begin(), t.exp.end(), [](std::uint32_t e) { return e > kMaxDenseDegree; }))
        return std::unexpected(SolverError::degree_too_large());
    }
  }
  // The reduced Lex basis is unique; a zero-dimensional system reaches it through GrevLex and
  // FGLM far sooner than Lex Buchberger does (katsura-4: milliseconds instead of minutes).
  std::vector<GbPoly> g = poly::groebner::GroebnerBasis::compute_lex(std::move(*polys)).polys;
  if (g.size() == 1 && g[0].size() == 1) {
    const auto lm = g[0].leading_monomial(MonomialOrder::Lex);
    if (lm && std::all_of(lm->begin(), lm->end(), [](std::uint32_t e) { return e == 0; }))
      return NoSolution{};
  }
  auto first = solve_back_substitute(g, g, unknowns, pool);
  if (!first) return std::unexpected(std::move(first.error()));
  if (auto* s = std::get_if<Solved>(&*first)) return Solutions{std::move(s->values)};
  if (std::holds_alternative<NoBranchLeft>(*first)) return NoSolution{};
  if (std::holds_alternative<NotTriangular>(*first)) {
    auto t = regular_chains::triangular_set_from_basis(g, n, MonomialOrder::Lex);
    if (!t.polys.empty()) {
      auto second = solve_back_substitute(t.polys, g, unknowns, pool);
      if (!second) return std::unexpected(std::move(second.error()));
      if (auto* s = std::get_if<Solved>(&*second)) return Solutions{std::move(s->values)};
    }
  }
  return Basis{std::move(g)};
}

}  // namespace corvenna::solver
