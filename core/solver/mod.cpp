#include "core/solver/mod.hpp"

#include <gmpxx.h>

#include <bit>
#include <complex>
#include <memory>
#include <optional>
#include <utility>

#include "core/base/limits.hpp"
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

// An element of a tower of level L: 2^L rationals, coefficient m of the product of the r_i whose
// bit is set in m. An element of a lower level is the same element padded with zeros.
using Elem = std::vector<mpq_class>;

// Beyond this many generators the elements (2^L rationals, products costing about 5^L rational
// products) are not worth computing; the branch is undecided.
constexpr std::size_t kMaxTowerLevel = 8;

struct Tower {
  std::vector<Elem> radicands;                   // D_i, an element of level i
  std::vector<ExprId> gens;                      // sqrt(D_i) as an expression
  std::vector<std::complex<double>> gen_values;  // its principal value, for choosing signs only
  [[nodiscard]] std::size_t size() const noexcept { return std::size_t{1} << radicands.size(); }
};

using Span = std::span<const mpq_class>;

bool all_zero(Span x) {
  for (const auto& q : x) {
    if (q != 0) return false;
  }
  return true;
}

Elem padded(Span x, std::size_t n) {
  Elem out(n);
  std::copy(x.begin(), x.end(), out.begin());
  return out;
}

Elem add(Span x, Span y, int sign = 1) {
  Elem out = padded(x.size() >= y.size() ? x : y, std::max(x.size(), y.size()));
  if (x.size() >= y.size()) {
    for (std::size_t i = 0; i < y.size(); ++i) out[i] += sign * y[i];
  } else {
    for (std::size_t i = 0; i < out.size(); ++i) out[i] *= sign;
    for (std::size_t i = 0; i < x.size(); ++i) out[i] += x[i];
  }
  return out;
}

Elem scaled(Span x, const mpq_class& c) {
  Elem out(x.begin(), x.end());
  for (auto& q : out) q *= c;
  return out;
}

// x * y for two elements of one size 2^L: (a + b r)(c + d r) = (ac + bd D) + (ad + bc) r.
Elem mul_same(const Tower& t, Span x, Span y) {
  const std::size_t n = x.size();
  if (n == 1) return {x[0] * y[0]};
  const std::size_t h = n / 2;
  const Span a = x.first(h), b = x.subspan(h), c = y.first(h), d = y.subspan(h);
  const bool b0 = all_zero(b), d0 = all_zero(d);
  Elem out(n);
  Elem ac = mul_same(t, a, c);
  for (std::size_t i = 0; i < h; ++i) out[i] = std::move(ac[i]);
  if (!b0 && !d0) {
    const Elem bd = mul_same(t, b, d);
    const Elem bdd = mul_same(t, bd, t.radicands[std::bit_width(h) - 1]);
    for (std::size_t i = 0; i < h; ++i) out[i] += bdd[i];
  }
  if (!d0) {
    const Elem ad = mul_same(t, a, d);
    for (std::size_t i = 0; i < h; ++i) out[h + i] = ad[i];
  }
  if (!b0) {
    const Elem bc = mul_same(t, b, c);
    for (std::size_t i = 0; i < h; ++i) out[h + i] += bc[i];
  }
  return out;
}

Elem mul(const Tower& t, Span x, Span y) {
  if (x.size() == y.size()) return mul_same(t, x, y);
  const std::size_t n = std::max(x.size(), y.size());
  return mul_same(t, padded(x, n), padded(y, n));
}

// 1 / x for a non-zero x of size 2^L: (a - b r) / (a^2 - b^2 D), the norm non-zero because the
// tower is a field.
Elem inverse(const Tower& t, Span x) {
  const std::size_t n = x.size();
  if (n == 1) return {1 / x[0]};
  const std::size_t h = n / 2;
  const Span a = x.first(h), b = x.subspan(h);
  Elem out(n);
  if (all_zero(b)) {
    Elem ia = inverse(t, a);
    std::move(ia.begin(), ia.end(), out.begin());
    return out;
  }
  const Span radicand = t.radicands[std::bit_width(h) - 1];
  const Elem norm = add(mul_same(t, a, a), mul_same(t, mul_same(t, b, b), radicand), -1);
  const Elem in = inverse(t, norm);
  const Elem re = mul_same(t, a, in), im = mul_same(t, b, in);
  for (std::size_t i = 0; i < h; ++i) {
    out[i] = re[i];
    out[h + i] = -im[i];
  }
  return out;
}

std::optional<mpq_class> rational_sqrt(const mpq_class& q) {
  if (q < 0 || mpz_perfect_square_p(q.get_num_mpz_t()) == 0 ||
      mpz_perfect_square_p(q.get_den_mpz_t()) == 0)
    return std::nullopt;
  mpz_class num, den;
  mpz_sqrt(num.get_mpz_t(), q.get_num_mpz_t());
  mpz_sqrt(den.get_mpz_t(), q.get_den_mpz_t());
  return mpq_class(num, den);
}

// A square root of x (size 2^L) inside the level-L field, when there is one. With x = a + b r,
// r^2 = D: for b = 0 it is sqrt(a) or sqrt(a / D) r; otherwise (c + d r)^2 = x needs
// a^2 - b^2 D = s^2 and c^2 = (a +- s) / 2, d = b / 2c.
std::optional<Elem> sqrt_in(const Tower& t, Span x) {
  const std::size_t n = x.size();
  if (n == 1) {
    auto s = rational_sqrt(x[0]);
    if (!s) return std::nullopt;
    return Elem{std::move(*s)};
  }
  const std::size_t h = n / 2;
  const Span a = x.first(h), b = x.subspan(h);
  const Span radicand = t.radicands[std::bit_width(h) - 1];
  if (all_zero(b)) {
    if (auto s = sqrt_in(t, a)) return padded(*s, n);
    if (auto s = sqrt_in(t, mul_same(t, a, inverse(t, radicand)))) {
      Elem out(n);
      std::move(s->begin(), s->end(), out.begin() + static_cast<std::ptrdiff_t>(h));
      return out;
    }
    return std::nullopt;
  }
  const auto s = sqrt_in(t, add(mul_same(t, a, a), mul_same(t, mul_same(t, b, b), radicand), -1));
  if (!s) return std::nullopt;
  for (int sign : {1, -1}) {
    const Elem c2 = scaled(add(a, *s, sign), mpq_class(1, 2));
    if (all_zero(c2)) continue;
    const auto c = sqrt_in(t, c2);
    if (!c) continue;
    const Elem d = mul_same(t, b, inverse(t, scaled(*c, 2)));
    Elem out(n);
    for (std::size_t i = 0; i < h; ++i) {
      out[i] = (*c)[i];
      out[h + i] = d[i];
    }
    return out;
  }
  return std::nullopt;
}

std::complex<double> value_of(const Tower& t, Span x) {
  std::complex<double> v = 0;
  for (std::size_t m = 0; m < x.size(); ++m) {
    if (x[m] == 0) continue;
    std::complex<double> term = x[m].get_d();
    for (std::size_t i = 0; (m >> i) != 0; ++i) {
      if ((m >> i) & 1) term *= t.gen_values[i];
    }
    v += term;
  }
  return v;
}

ExprId rational_node(const mpq_class& q, ExprPool& pool) {
  if (q.get_den() == 1) return pool.integer(q.get_num());
  return pool.rational(q.get_num(), q.get_den());
}

// The element as a sum of rational multiples of generator products.
ExprId to_expr(const Tower& t, Span x, ExprPool& pool) {
  kernel::IdVec terms;
  for (std::size_t m = 0; m < x.size(); ++m) {
    if (x[m] == 0) continue;
    kernel::IdVec factors;
    if (m == 0 || x[m] != 1) factors.push_back(rational_node(x[m], pool));
    for (std::size_t i = 0; (m >> i) != 0; ++i) {
      if ((m >> i) & 1) factors.push_back(t.gens[i]);
    }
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
  std::vector<std::optional<Elem>> values;  // by unknown
};

// An element's size in bits, the largest over its coefficients.
std::uint64_t bits_of(Span x) {
  std::uint64_t bits = 0;
  for (const auto& q : x) {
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
  std::optional<Elem> coefficient(const GbPoly& p, std::optional<std::size_t> v, std::uint32_t k) {
    Elem acc(t_.size());
    for (const auto& term : p.terms) {
      const std::uint32_t ev = v && *v < term.exp.size() ? term.exp[*v] : 0;
      if (v && ev != k) continue;
      Elem prod{term.coeff};
      for (std::size_t j = 0; j < term.exp.size(); ++j) {
        if ((v && j == *v) || term.exp[j] == 0) continue;
        auto pw = power(*b_.values[j], term.exp[j]);
        if (!pw) return std::nullopt;
        prod = mul(t_, prod, *pw);
      }
      acc = add(acc, prod);
    }
    return acc;
  }

 private:
  std::optional<Elem> power(const Elem& x, std::uint32_t e) {
    if (e > 1 && bits_of(x) > kMaxNumberBits / e) return std::nullopt;
    Elem result = padded(Elem{1}, t_.size()), square = padded(x, t_.size());
    while (e > 0) {
      if (e & 1) result = mul_same(t_, result, square);
      e >>= 1;
      if (e > 0) square = mul_same(t_, square, square);
    }
    return result;
  }

  const Branch& b_;
  const Tower& t_;
};

// The roots of c2 v^2 + c1 v + c0 (c2 non-zero): (-c1 + r) / 2 c2, then (-c1 - r) / 2 c2, with r
// the principal square root of the discriminant. `tower` may be replaced by an extension.
std::optional<std::pair<Elem, Elem>> quadratic_roots(std::shared_ptr<const Tower>& tower,
                                                     const Elem& c0, const Elem& c1, const Elem& c2,
                                                     ExprPool& pool) {
  const Tower& t = *tower;
  const Elem disc = add(mul(t, c1, c1), scaled(mul(t, c2, c0), 4), -1);
  Elem r;
  if (all_zero(disc)) {
    r = Elem(t.size());
  } else if (auto s = sqrt_in(t, disc)) {
    // Either sign is a square root; the principal one fixes which root comes first.
    const auto principal = std::sqrt(value_of(t, disc));
    const auto v = value_of(t, *s);
    r = std::abs(v - principal) <= std::abs(v + principal) ? std::move(*s) : scaled(*s, -1);
  } else {
    if (t.radicands.size() >= kMaxTowerLevel) return std::nullopt;
    auto ext = std::make_shared<Tower>(t);
    const std::size_t h = t.size();
    Elem radicand = disc;
    mpq_class factor = 1;
    // sqrt(f^2 D') = f sqrt(D') for a rational f > 0: the radicand loses its square content.
    if (all_zero(Span(disc).subspan(1))) {
      auto [f, m] = split_square(disc[0]);
      factor = f;
      radicand = padded(Elem{mpq_class(m)}, h);
    } else {
      const auto lead =
          std::find_if(disc.begin(), disc.end(), [](const mpq_class& q) { return q != 0; });
      factor = split_square(abs(*lead)).first;
      radicand = scaled(disc, 1 / (factor * factor));
    }
    ext->gens.push_back(pool.func("sqrt", {to_expr(t, radicand, pool)}));
    ext->gen_values.push_back(std::sqrt(value_of(t, radicand)));
    ext->radicands.push_back(std::move(radicand));
    r = Elem(2 * h);
    r[h] = factor;
    tower = std::move(ext);
  }
  const Tower& u = *tower;
  const Elem inv2a = inverse(u, padded(scaled(c2, 2), u.size()));
  const Elem neg_b = scaled(padded(c1, u.size()), -1);
  return std::pair{mul(u, add(neg_b, r), inv2a), mul(u, add(neg_b, r, -1), inv2a)};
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

enum class Step : std::uint8_t { Extended, Dropped, NoPolynomial, Undecided };

}  // namespace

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
      Branch{std::make_shared<const Tower>(), std::vector<std::optional<Elem>>(n)}};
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
        std::vector<Elem> c;
        for (std::uint32_t k = 0; k <= d; ++k) {
          auto ck = ev.coefficient(polys[i], v, k);
          if (!ck) return Undecided{};
          c.push_back(std::move(*ck));
        }
        std::size_t s = d;
        while (s > 0 && all_zero(c[s])) --s;
        if (s == 0) {
          // A non-zero constant leaves no root; the zero polynomial says nothing about v.
          if (!all_zero(c[0])) step = Step::Dropped;
          continue;
        }
        std::vector<Elem> roots;
        std::shared_ptr<const Tower> tower = b.tower;
        if (s == 1) {
          roots.push_back(
              scaled(mul(*tower, c[0], inverse(*tower, padded(c[1], tower->size()))), -1));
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
      if (!all_zero(*r)) {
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

std::expected<SolveOutcome, SolverError> solve_polynomial_system(std::span<const ExprId> equations,
                                                                 std::span<const ExprId> unknowns,
                                                                 ExprPool& pool) {
  auto polys = exprs_to_poly_system(equations, unknowns, pool);
  if (!polys) return std::unexpected(std::move(polys.error()));
  const std::size_t n = unknowns.size();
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
