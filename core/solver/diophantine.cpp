#include "core/solver/diophantine.hpp"

#include <algorithm>
#include <map>

#include <fmt/format.h>

#include <flint/fmpz.h>
#include <flint/fmpz_factor.h>

#include "core/base/cancel.hpp"
#include "core/base/stoppable_sort.hpp"
#include "core/flint/long_calls.hpp"
#include "core/poly/groebner/gbpoly.hpp"
#include "core/solver/poly_system.hpp"

namespace corvenna::solver {

namespace {

using Pair = std::pair<mpz_class, mpz_class>;
using Unexpected = std::unexpected<DiophantineError>;

Unexpected unsupported(std::string text) {
  return std::unexpected(DiophantineError::unsupported(std::move(text)));
}

ExprId int_node(ExprPool& pool, const mpz_class& v) { return pool.integer(v); }

ExprId parameter_symbol(ExprPool& pool) { return pool.symbol("_t", kernel::Domain::Integer); }

mpz_class isqrt(const mpz_class& n) {
  mpz_class r;
  mpz_sqrt(r.get_mpz_t(), n.get_mpz_t());
  return r;
}

bool is_probable_prime(const mpz_class& n) {
  if (n <= 1) return false;
  if (n == 2 || n == 3) return true;
  if (mpz_even_p(n.get_mpz_t())) return false;
  return mpz_probab_prime_p(n.get_mpz_t(), 40) != 0;
}

// [(s, t), (t, s)] with s ≤ t the absolute parts, or [(s, s)].
std::vector<Pair> ordered_square_pairs(const Gaussian& g) {
  mpz_class s = abs(g.first), t = abs(g.second);
  if (s > t) std::swap(s, t);
  if (s == t) return {{s, s}};
  return {{s, t}, {t, s}};
}

}  // namespace

// --- integer routines -------------------------------------------------------------------------

std::optional<mpz_class> integer_div_exact(const mpz_class& a, const mpz_class& b) {
  if (!mpz_divisible_p(a.get_mpz_t(), b.get_mpz_t())) return std::nullopt;
  mpz_class q;
  mpz_divexact(q.get_mpz_t(), a.get_mpz_t(), b.get_mpz_t());
  return q;
}

mpz_class gcd_of_three(const mpz_class& a, const mpz_class& b, const mpz_class& c) {
  mpz_class g;
  mpz_gcd(g.get_mpz_t(), a.get_mpz_t(), b.get_mpz_t());
  mpz_gcd(g.get_mpz_t(), g.get_mpz_t(), c.get_mpz_t());
  return g;
}

bool is_perfect_square(const mpz_class& n) {
  return sgn(n) >= 0 && mpz_perfect_square_p(n.get_mpz_t()) != 0;
}

// For an odd prime p GMP's symbol is Euler's criterion's value, without the modular power.
int legendre_symbol(const mpz_class& a, const mpz_class& p) {
  return mpz_legendre(a.get_mpz_t(), p.get_mpz_t());
}

Gaussian gaussian_mul(const Gaussian& a, const Gaussian& b) {
  // In the result's own two integers: no temporaries.
  Gaussian r;
  mpz_mul(r.first.get_mpz_t(), a.first.get_mpz_t(), b.first.get_mpz_t());
  mpz_submul(r.first.get_mpz_t(), a.second.get_mpz_t(), b.second.get_mpz_t());
  mpz_mul(r.second.get_mpz_t(), a.first.get_mpz_t(), b.second.get_mpz_t());
  mpz_addmul(r.second.get_mpz_t(), a.second.get_mpz_t(), b.first.get_mpz_t());
  return r;
}

// --- sums of two squares ----------------------------------------------------------------------

namespace {

struct PrimePower {
  mpz_class p;
  std::uint64_t e;
};

enum class SquaresStatus : std::uint8_t { Found, Impossible, OutOfBudget };

struct SquaresAnswer {
  SquaresStatus status;
  std::vector<Pair> list;
};

// Factoring below this size is FLINT's complete factorisation (seconds at most); above it only
// the factors up to about kSmoothBits bits are sought and a composite cofactor ends the attempt.
constexpr std::size_t kCompleteFactorBits = 128;
constexpr long kSmoothBits = 48;
constexpr std::size_t kMaxSquaresBits = 4000;
constexpr std::size_t kListAllBits = 256;

// The prime factorisation of odd m > 1: the twelve small primes first, in order, then the rest
// ascending; nothing when the work budget runs out before m is split into primes.
std::optional<std::vector<PrimePower>> factor_odd(mpz_class m) {
  std::vector<PrimePower> out;
  for (unsigned long p : {2UL, 3UL, 5UL, 7UL, 11UL, 13UL, 17UL, 19UL, 23UL, 29UL, 31UL, 37UL}) {
    if (m < 2) break;
    std::uint64_t e = 0;
    while (mpz_divisible_ui_p(m.get_mpz_t(), p) != 0) {
      mpz_divexact_ui(m.get_mpz_t(), m.get_mpz_t(), p);
      ++e;
    }
    if (e > 0) out.push_back({mpz_class(p), e});
  }
  if (m < 2) return out;
  // The complete factorisation proves its factors prime; only the partial one needs the test.
  const bool proved = mpz_sizeinbase(m.get_mpz_t(), 2) <= kCompleteFactorBits;
  std::vector<PrimePower> large;
  bool complete = true;
  if (proved) {
    // Through the stage runner: it can reach the quadratic sieve, which must run where a stop
    // can leave it and where no other sieve shares its file.
    for (auto& [p, e] : flint::factor_integer(m).primes) large.push_back({std::move(p), e});
  } else {
    fmpz_t n;
    fmpz_init(n);
    fmpz_set_mpz(n, m.get_mpz_t());
    fmpz_factor_t f;
    fmpz_factor_init(f);
    fmpz_factor_smooth(f, n, kSmoothBits, 0);
    for (slong i = 0; i < f->num; ++i) {
      mpz_class p;
      fmpz_get_mpz(p.get_mpz_t(), f->p + i);
      if (!is_probable_prime(p)) complete = false;
      large.push_back({std::move(p), static_cast<std::uint64_t>(f->exp[i])});
    }
    fmpz_factor_clear(f);
    fmpz_clear(n);
  }
  if (!complete) {
    // A cofactor ≡ 3 (mod 4) still proves impossibility: some prime ≡ 3 (mod 4) divides it to
    // an odd power. Report it as such a prime so that the caller's proof sees it.
    for (const PrimePower& pp : large)
      if (!is_probable_prime(pp.p) && pp.e % 2 == 1 && mpz_fdiv_ui(pp.p.get_mpz_t(), 4) == 3)
        return std::vector<PrimePower>{{pp.p, 1}};
    return std::nullopt;
  }
  std::sort(large.begin(), large.end(),
            [](const PrimePower& a, const PrimePower& b) { return a.p < b.p; });
  for (PrimePower& pp : large) {
    if (!out.empty() && out.back().p == pp.p) {
      out.back().e += pp.e;
    } else {
      out.push_back(std::move(pp));
    }
  }
  return out;
}

// a² + b² = p for a prime p ≡ 1 (mod 4), by a square root r of −1 made canonical (r ≤ p/2) and
// Cornacchia's descent.
std::optional<Pair> two_squares_of_prime(const mpz_class& p) {
  if (legendre_symbol(p - 1, p) != 1) return std::nullopt;
  mpz_class z = 2;
  while (z < p && legendre_symbol(z, p) != -1) ++z;
  if (z >= p) return std::nullopt;
  mpz_class r;
  const mpz_class quarter = (p - 1) / 4;
  mpz_powm(r.get_mpz_t(), z.get_mpz_t(), quarter.get_mpz_t(), p.get_mpz_t());
  if (r > p / 2) r = p - r;
  mpz_class alpha = p, beta = r;
  while (beta * beta > p) {
    mpz_class next = alpha % beta;
    alpha = beta;
    beta = next;
  }
  const mpz_class w = p - beta * beta;
  if (!is_perfect_square(w)) return std::nullopt;
  return Pair{beta, isqrt(w)};
}

Gaussian gaussian_pow(const Gaussian& g, std::uint64_t e) {
  if (e == 0) return {1, 0};
  Gaussian acc = g;
  for (std::uint64_t i = 1; i < e; ++i) acc = gaussian_mul(acc, g);
  return acc;
}

SquaresAnswer sum_of_squares_answer(const mpz_class& n) {
  if (sgn(n) < 0) return {SquaresStatus::Impossible, {}};
  if (sgn(n) == 0) return {SquaresStatus::Found, {{0, 0}}};
  if (mpz_sizeinbase(n.get_mpz_t(), 2) > kMaxSquaresBits) return {SquaresStatus::OutOfBudget, {}};
  const std::uint64_t k = mpz_scan1(n.get_mpz_t(), 0);
  mpz_class m;
  mpz_tdiv_q_2exp(m.get_mpz_t(), n.get_mpz_t(), k);
  const Gaussian one_plus_i{1, 1};
  if (m == 1) return {SquaresStatus::Found, ordered_square_pairs(gaussian_pow(one_plus_i, k))};
  std::optional<std::vector<PrimePower>> factors = factor_odd(m);
  if (!factors) return {SquaresStatus::OutOfBudget, {}};
  for (const PrimePower& pp : *factors)
    if (mpz_fdiv_ui(pp.p.get_mpz_t(), 4) == 3 && pp.e % 2 == 1)
      return {SquaresStatus::Impossible, {}};
  // The Gaussian factor of each split prime, and the count of divisor choices.
  std::vector<std::pair<Gaussian, std::uint64_t>> split;
  mpz_class inert = 1;
  std::uint64_t choices = 1;
  for (const PrimePower& pp : *factors) {
    if (mpz_fdiv_ui(pp.p.get_mpz_t(), 4) == 3) {
      mpz_class power;
      mpz_pow_ui(power.get_mpz_t(), pp.p.get_mpz_t(), pp.e / 2);
      inert *= power;
      split.push_back({{power, 0}, 0});
      continue;
    }
    std::optional<Pair> ab = two_squares_of_prime(pp.p);
    if (!ab) return {SquaresStatus::OutOfBudget, {}};
    split.push_back({{ab->first, ab->second}, pp.e});
    if (choices <= kMaxSquareRepresentations) choices *= pp.e + 1;
  }
  Gaussian g{1, 0};
  for (const auto& [pi, e] : split) g = gaussian_mul(g, e == 0 ? pi : gaussian_pow(pi, e));
  g = gaussian_mul(g, gaussian_pow(one_plus_i, k));
  std::vector<Pair> list = ordered_square_pairs(g);
  if (mpz_sizeinbase(n.get_mpz_t(), 2) > kListAllBits)
    return {SquaresStatus::Found, std::move(list)};
  if (choices > kMaxSquareRepresentations) return {SquaresStatus::OutOfBudget, {}};
  // Every representation: each split prime π^e contributes π^j·conj(π)^(e−j), j = 0 … e.
  std::vector<Gaussian> partial{gaussian_mul(gaussian_pow(one_plus_i, k), Gaussian{inert, 0})};
  for (const auto& [pi, e] : split) {
    if (e == 0) continue;
    const Gaussian conj{pi.first, -pi.second};
    std::vector<Gaussian> next;
    for (std::uint64_t j = 0; j <= e; ++j) {
      const Gaussian f = gaussian_mul(gaussian_pow(pi, j), gaussian_pow(conj, e - j));
      for (const Gaussian& q : partial) next.push_back(gaussian_mul(q, f));
    }
    partial = std::move(next);
  }
  std::vector<Pair> reps;  // (smaller, larger)
  for (const Gaussian& q : partial) reps.push_back(ordered_square_pairs(q).front());
  cancel::sort(reps.begin(), reps.end());
  reps.erase(std::unique(reps.begin(), reps.end()), reps.end());
  auto held = [&](const Pair& p) { return std::find(list.begin(), list.end(), p) != list.end(); };
  for (const Pair& r : reps) {
    if (!held(r)) list.push_back(r);
    const Pair mirror{r.second, r.first};
    if (r.first < r.second && !held(mirror)) list.push_back(mirror);
  }
  return {SquaresStatus::Found, std::move(list)};
}

Finite finite_of(ExprPool& pool, const std::vector<Pair>& pairs) {
  Finite f;
  for (const Pair& p : pairs)
    f.points.push_back({int_node(pool, p.first), int_node(pool, p.second)});
  return f;
}

}  // namespace

std::vector<Pair> diophantine_sum_of_squares(const mpz_class& n) {
  SquaresAnswer a = sum_of_squares_answer(n);
  return a.status == SquaresStatus::Found ? std::move(a.list) : std::vector<Pair>{};
}

std::expected<DiophantineSolution, DiophantineError> sum_of_two_squares_solve(ExprPool& pool,
                                                                              const mpz_class& n) {
  SquaresAnswer a = sum_of_squares_answer(n);
  switch (a.status) {
    case SquaresStatus::Found: return finite_of(pool, a.list);
    case SquaresStatus::Impossible: return NoSolution{};
    case SquaresStatus::OutOfBudget: break;
  }
  return unsupported("x² + y² = n with n beyond the factoring budget");
}

// --- Pell-type equations ----------------------------------------------------------------------

namespace {

// [[p, p'], [q, q']]: the product of the matrices [[a_i, 1], [1, 0]] of a run of partial quotients.
struct CfMatrix {
  mpz_class p, p_prev, q, q_prev;
};

CfMatrix cf_times(const CfMatrix& l, const CfMatrix& r) {
  CfMatrix o;
  o.p = l.p * r.p + l.p_prev * r.q;
  o.p_prev = l.p * r.p_prev + l.p_prev * r.q_prev;
  o.q = l.q * r.p + l.q_prev * r.q;
  o.q_prev = l.q * r.p_prev + l.q_prev * r.q_prev;
  return o;
}

// The product over a[lo, hi), split in halves so that the long multiplications are balanced:
// the convergent of step 500000 has millions of bits, which one multiply-add per step would
// rebuild 500000 times.
CfMatrix cf_product(const std::vector<mpz_class>& a, std::size_t lo, std::size_t hi) {
  if (hi - lo <= 16) {
    CfMatrix m{a[lo], 1, 1, 0};
    for (std::size_t i = lo + 1; i < hi; ++i) {
      mpz_addmul(m.p_prev.get_mpz_t(), m.p.get_mpz_t(), a[i].get_mpz_t());
      mpz_swap(m.p_prev.get_mpz_t(), m.p.get_mpz_t());
      mpz_addmul(m.q_prev.get_mpz_t(), m.q.get_mpz_t(), a[i].get_mpz_t());
      mpz_swap(m.q_prev.get_mpz_t(), m.q.get_mpz_t());
    }
    return m;
  }
  const std::size_t mid = lo + (hi - lo) / 2;
  const CfMatrix l = cf_product(a, lo, mid);
  const CfMatrix r = cf_product(a, mid, hi);
  cancel::check();
  return cf_times(l, r);
}

constexpr int kMaxConvergents = 500000;

}  // namespace

std::optional<Pair> pell_convergent_search(const mpz_class& d, const mpz_class& n) {
  if (sgn(d) <= 0 || is_perfect_square(d)) return std::nullopt;
  // The expansion √D = [a_0; a_1, …] by m_{k+1} = den_k·a_k − m_k, den_{k+1} = (D − m²_{k+1})/den_k,
  // a_{k+1} = ⌊(a_0 + m_{k+1})/den_{k+1}⌋. The k-th convergent p/q has p² − D·q² =
  // (−1)^(k+1)·den_{k+1}, so each step compares a small number with N and the convergents are
  // never formed on the way: only the matching one is, from the partial quotients kept, and it
  // is confirmed exactly before it is returned.
  const mpz_class a0 = isqrt(d), two_a0 = 2 * a0;
  const int n_sign = sgn(n);
  const mpz_class n_abs = abs(n);
  std::vector<mpz_class> quotients{a0};
  const auto matched = [&]() -> std::optional<Pair> {
    const CfMatrix c = cf_product(quotients, 0, quotients.size());
    if (mpz_class(c.p * c.p - d * c.q * c.q) != n) return std::nullopt;
    return Pair{c.p, c.q};
  };
  int period_ends = 0;
  if (mpz_sizeinbase(d.get_mpz_t(), 2) <= 62) {
    // The same steps in machine words: 0 ≤ m < √D, 0 < den < 2√D and a ≤ 2a_0 stay below 2^32.
    const std::uint64_t dw = d.get_ui(), a0w = a0.get_ui();
    const bool n_small = n_abs.fits_ulong_p();
    const std::uint64_t n_absw = n_small ? n_abs.get_ui() : 0;
    std::uint64_t mw = 0, denw = 1, aw = a0w;
    for (int step = 0; step < kMaxConvergents; ++step) {
      cancel::tick();
      mw = denw * aw - mw;
      const std::uint64_t rest = dw - mw * mw;
      if (rest % denw != 0) return std::nullopt;  // only for a square D
      denw = rest / denw;
      const int value_sign = denw == 0 ? 0 : (step % 2 == 0 ? -1 : 1);
      if (value_sign == n_sign && n_small && denw == n_absw)
        if (auto r = matched()) return r;
      if (denw == 0) return std::nullopt;
      aw = (a0w + mw) / denw;
      if (aw == 2 * a0w && ++period_ends == 2) return std::nullopt;
      quotients.emplace_back(static_cast<unsigned long>(aw));
    }
    return std::nullopt;
  }
  mpz_class m = 0, den = 1, a = a0, t;
  for (int step = 0; step < kMaxConvergents; ++step) {
    cancel::tick();
    mpz_submul(m.get_mpz_t(), den.get_mpz_t(), a.get_mpz_t());
    mpz_neg(m.get_mpz_t(), m.get_mpz_t());  // m := den·a − m
    mpz_mul(t.get_mpz_t(), m.get_mpz_t(), m.get_mpz_t());
    mpz_sub(t.get_mpz_t(), d.get_mpz_t(), t.get_mpz_t());
    if (!mpz_divisible_p(t.get_mpz_t(), den.get_mpz_t())) return std::nullopt;  // square D only
    mpz_divexact(den.get_mpz_t(), t.get_mpz_t(), den.get_mpz_t());
    const int value_sign = (step % 2 == 0) ? -sgn(den) : sgn(den);
    if (value_sign == n_sign && den == n_abs)
      if (auto r = matched()) return r;
    if (sgn(den) == 0) return std::nullopt;
    mpz_add(t.get_mpz_t(), a0.get_mpz_t(), m.get_mpz_t());
    mpz_tdiv_q(a.get_mpz_t(), t.get_mpz_t(), den.get_mpz_t());
    // p² − D·q² takes the values ±d of one period over again: two periods tested, nothing new.
    if (a == two_a0 && ++period_ends == 2) return std::nullopt;
    quotients.push_back(a);
  }
  return std::nullopt;
}

std::expected<DiophantineSolution, DiophantineError> diophantine_pell(ExprPool& pool,
                                                                      const mpz_class& p_in,
                                                                      const mpz_class& q_in,
                                                                      const mpz_class& n_in) {
  if (sgn(p_in) == 0 || sgn(q_in) == 0) return unsupported("degenerate quadratic");
  const mpz_class g = gcd_of_three(p_in, q_in, abs(n_in));
  const mpz_class p1 = p_in / g, q1 = q_in / g, n1 = n_in / g;
  mpz_class l;
  mpz_gcd(l.get_mpz_t(), p1.get_mpz_t(), q1.get_mpz_t());
  if (!mpz_divisible_p(n1.get_mpz_t(), l.get_mpz_t())) return NoSolution{};
  const mpz_class p2 = p1 / l, d = q1 / l, n2 = n1 / l;
  if (p2 != 1)
    return unsupported(
        "Pell-type equation must reduce to x² - D·y² = N (leading x² coefficient 1 after gcd)");
  std::optional<Pair> unit = pell_convergent_search(d, 1);
  // For a D that is not a square the unit exists; the expansion only ran out of steps first.
  if (!unit && !is_perfect_square(d))
    return unsupported(fmt::format(
        "Pell-type equation whose fundamental unit lies past the continued-fraction budget of {} "
        "steps",
        kMaxConvergents));
  if (!unit) return unsupported("no fundamental unit (D may be a perfect square)");
  const auto& [x1, y1] = *unit;
  if (n2 == 1) return PellFundamental{int_node(pool, d), int_node(pool, x1), int_node(pool, y1)};
  std::optional<Pair> particular = pell_convergent_search(d, n2);
  // Every class of solutions has one with y at most Nagell's bound, so a search up to it that
  // finds nothing proves that none exists.
  const mpz_class shifted_x1 = sgn(n2) > 0 ? mpz_class(x1 + 1) : mpz_class(x1 - 1);
  const mpz_class bound = isqrt(mpz_class(y1 * y1 * abs(n2)) / (2 * shifted_x1));
  bool searched_to_bound = true;
  if (!particular) {
    mpz_class last = bound;
    if (last > kMaxPellSearch) {
      last = kMaxPellSearch;
      searched_to_bound = false;
    }
    for (mpz_class y = 0; y <= last; ++y) {
      cancel::tick();
      const mpz_class w = n2 + d * y * y;
      if (sgn(w) >= 0 && is_perfect_square(w)) {
        particular = Pair{isqrt(w), y};
        break;
      }
    }
  }
  if (!particular) {
    if (!searched_to_bound)
      return unsupported("Pell-type equation whose particular-solution search passes its budget");
    return std::unexpected(DiophantineError::no_solution());
  }
  return PellGeneralized{int_node(pool, d),
                         int_node(pool, n2),
                         int_node(pool, particular->first),
                         int_node(pool, particular->second),
                         int_node(pool, x1),
                         int_node(pool, y1)};
}

// --- the solver -------------------------------------------------------------------------------

const char* diophantine_kind(const DiophantineSolution& s) noexcept {
  switch (s.index()) {
    case 0: return "parametric_linear";
    case 1: return "finite";
    case 2: return "pell_fundamental";
    case 3: return "pell_generalized";
    default: return "no_solution";  // NoSolution
  }
}

namespace {

// The integer coefficients by exponent pair (i of x, j of y), zero ones dropped.
using IntPoly = std::map<std::pair<std::uint32_t, std::uint32_t>, mpz_class>;

mpz_class coeff(const IntPoly& f, std::uint32_t i, std::uint32_t j) {
  auto it = f.find({i, j});
  return it == f.end() ? mpz_class(0) : it->second;
}

std::expected<DiophantineSolution, DiophantineError> solve_linear(ExprPool& pool,
                                                                  const IntPoly& f) {
  if (f.size() > 3) return unsupported("linear equation with unexpected monomials");
  for (const auto& [e, c] : f)
    if (e.first + e.second > 1) return unsupported("mixed-degree polynomial");
  const mpz_class a = coeff(f, 1, 0), b = coeff(f, 0, 1), c = coeff(f, 0, 0);
  mpz_class g;
  mpz_gcd(g.get_mpz_t(), a.get_mpz_t(), b.get_mpz_t());
  // Neither unknown occurs: a non-zero constant has no solution; 0 = 0 holds for all, which the
  // answer types cannot say.
  if (g == 0) {
    if (c != 0) return NoSolution{};
    return unsupported("zero polynomial");
  }
  if (!mpz_divisible_p(c.get_mpz_t(), g.get_mpz_t())) return NoSolution{};
  mpz_class r0 = a, r1 = b, s0 = 1, s1 = 0, t0 = 0, t1 = 1;
  while (r1 != 0) {
    mpz_class qt;
    mpz_tdiv_q(qt.get_mpz_t(), r0.get_mpz_t(), r1.get_mpz_t());
    mpz_class nr = r0 - qt * r1, ns = s0 - qt * s1, nt = t0 - qt * t1;
    r0 = std::move(r1);
    r1 = std::move(nr);
    s0 = std::move(s1);
    s1 = std::move(ns);
    t0 = std::move(t1);
    t1 = std::move(nt);
  }
  if (r0 < 0) {
    s0 = -s0;
    t0 = -t0;
  }
  const mpz_class ap = a / g, bp = b / g, k = -c / g;
  const ExprId t = parameter_symbol(pool);
  const ExprId x = pool.add({int_node(pool, s0 * k), pool.mul({int_node(pool, bp), t})});
  const ExprId y =
      pool.add({int_node(pool, t0 * k), pool.mul({pool.integer_i32(-1), int_node(pool, ap), t})});
  return ParametricLinear{{x, y}, t};
}

std::expected<DiophantineSolution, DiophantineError> solve_quadratic(ExprPool& pool,
                                                                     const IntPoly& f) {
  if (coeff(f, 1, 0) != 0 || coeff(f, 0, 1) != 0 || coeff(f, 1, 1) != 0)
    return unsupported("quadratic with linear or xy terms is not implemented");
  const mpz_class g = gcd_of_three(coeff(f, 2, 0), coeff(f, 0, 2), coeff(f, 0, 0));
  if (g == 0) return unsupported("zero polynomial");
  const mpz_class a = coeff(f, 2, 0) / g, c = coeff(f, 0, 2) / g, fc = coeff(f, 0, 0) / g;
  const int sa = sgn(a), sc = sgn(c);
  if (sa == 0 && sc == 0) return unsupported("no quadratic terms");
  if (sa == 0 || sc == 0) return unsupported("unrecognized binary quadratic shape");
  if (sa == sc) {
    if (a != c) return unsupported("x² and y² must have equal coefficients for the ellipse case");
    if (!mpz_divisible_p(fc.get_mpz_t(), a.get_mpz_t())) return NoSolution{};
    return sum_of_two_squares_solve(pool, -fc / a);
  }
  const bool u_is_x = sa > 0;
  const mpz_class p = u_is_x ? a : c;
  const mpz_class q = u_is_x ? -c : -a;
  const mpz_class n = -fc;
  if (n != 0) return diophantine_pell(pool, p, q, n);
  // P·u² = Q·v² with P, Q coprime.
  const ExprId t = parameter_symbol(pool);
  std::optional<std::pair<ExprId, ExprId>> uv;
  if (p == 1 && is_perfect_square(q)) {
    uv = {pool.mul({int_node(pool, isqrt(q)), t}), t};
  } else if (q == 1 && is_perfect_square(p)) {
    uv = {t, pool.mul({int_node(pool, isqrt(p)), t})};
  } else if (is_perfect_square(p) && is_perfect_square(q)) {
    // √P·u = √Q·v: u = √Q·t, v = √P·t (the mirror line u = −√Q·t is not reported).
    uv = {pool.mul({int_node(pool, isqrt(q)), t}), pool.mul({int_node(pool, isqrt(p)), t})};
  }
  if (!uv) {
    Finite origin;
    origin.points.push_back({pool.integer_i32(0), pool.integer_i32(0)});
    return origin;
  }
  const auto [u, v] = *uv;
  return ParametricLinear{u_is_x ? std::array<ExprId, 2>{u, v} : std::array<ExprId, 2>{v, u}, t};
}

// The common shape, sums (nested or not) of products (nested or not) of integers, x, y and their
// powers, read straight off the expression; nothing for anything else, which the general
// conversion then reads (with its errors).
class IntPolyReader {
 public:
  IntPolyReader(const ExprPool& pool, ExprId x, ExprId y) : pool_(pool), x_(x), y_(y) {}

  std::optional<IntPoly> read(ExprId e) {
    if (!sum(e, 0)) return std::nullopt;
    std::erase_if(f_, [](const auto& kv) { return kv.second == 0; });
    return std::move(f_);
  }

 private:
  static constexpr int kMaxDepth = 64;
  static constexpr std::uint32_t kMaxExponent = 64;

  struct Monomial {
    mpz_class c = 1;
    std::uint32_t i = 0, j = 0;
  };

  bool sum(ExprId e, int depth) {
    if (depth > kMaxDepth) return false;
    if (e != x_ && e != y_) {
      if (const auto* add = pool_.node(e).as<kernel::Add>()) {
        for (ExprId t : add->args)
          if (!sum(t, depth + 1)) return false;
        return true;
      }
    }
    Monomial m;
    if (!product(e, m, depth)) return false;
    f_[{m.i, m.j}] += m.c;
    return true;
  }

  bool product(ExprId id, Monomial& m, int depth) {
    if (depth > kMaxDepth) return false;
    if (id == x_) return ++m.i <= kMaxExponent;
    if (id == y_) return ++m.j <= kMaxExponent;
    const kernel::ExprNode& node = pool_.node(id);
    if (const auto* v = node.as<kernel::Integer>()) {
      m.c *= v->value;
      return true;
    }
    if (const auto* mul = node.as<kernel::Mul>()) {
      for (ExprId a : mul->args)
        if (!product(a, m, depth + 1)) return false;
      return true;
    }
    const auto* pw = node.as<kernel::Pow>();
    if (pw == nullptr || (pw->base != x_ && pw->base != y_)) return false;
    const auto* k = pool_.node(pw->exp).as<kernel::Integer>();
    if (k == nullptr || sgn(k->value) < 0 || k->value > kMaxExponent) return false;
    std::uint32_t& slot = pw->base == x_ ? m.i : m.j;
    slot += static_cast<std::uint32_t>(k->value.get_ui());
    return slot <= kMaxExponent;
  }

  const ExprPool& pool_;
  ExprId x_, y_;
  IntPoly f_;
};

std::expected<DiophantineSolution, DiophantineError> solve_int_poly(ExprPool& pool,
                                                                    const IntPoly& f) {
  std::uint64_t degree = 0;
  for (const auto& [e, c] : f) degree = std::max<std::uint64_t>(degree, std::uint64_t{e.first} + e.second);
  if (degree > 2) return unsupported("degree > 2 is not supported");
  if (degree == 2) return solve_quadratic(pool, f);
  return solve_linear(pool, f);
}

}  // namespace

std::expected<DiophantineSolution, DiophantineError> diophantine_solve(
    ExprPool& pool, ExprId equation, std::span<const ExprId> unknowns) {
  if (unknowns.size() != 2) return unsupported("exactly two variables are required");
  if (unknowns[0] != unknowns[1]) {
    if (std::optional<IntPoly> f = IntPolyReader(pool, unknowns[0], unknowns[1]).read(equation))
      return solve_int_poly(pool, *f);
  }
  auto converted = expr_to_gb_poly(equation, unknowns, pool);
  if (!converted) return std::unexpected(DiophantineError::solver(converted.error().message()));
  mpz_class lcm = 1;
  for (const poly::groebner::GbTerm& term : converted->terms)
    mpz_lcm(lcm.get_mpz_t(), lcm.get_mpz_t(), term.coeff.get_den_mpz_t());
  IntPoly f;
  for (const poly::groebner::GbTerm& term : converted->terms) {
    const mpz_class scaled = term.coeff.get_num() * lcm;
    std::optional<mpz_class> c = integer_div_exact(scaled, term.coeff.get_den());
    if (!c) return std::unexpected(DiophantineError::non_integer_coefficients());
    if (*c == 0) continue;
    const std::uint32_t i = term.exp.size() > 0 ? term.exp[0] : 0;
    const std::uint32_t j = term.exp.size() > 1 ? term.exp[1] : 0;
    f.emplace(std::make_pair(i, j), std::move(*c));
  }
  return solve_int_poly(pool, f);
}

}  // namespace corvenna::solver
