// corvenna/matrix: the exact helpers: rational and quadratic values of constant entries, the
// grids and integer matrices read from them, and the exact zero and sign tests.
#include "core/matrix/linear_algebra.hpp"
#include "core/base/stoppable_sort.hpp"

#include <algorithm>
#include <map>
#include <span>
#include <utility>
#include <variant>
#include <vector>

#include <flint/fmpq.h>
#include <flint/fmpq_mat.h>
#include <flint/fmpz.h>
#include <flint/fmpz_mat.h>
#include <flint/ulong_extras.h>
#include <mpfr.h>

#include "core/flint/long_calls.hpp"
#include "core/kernel/walk.hpp"
#include "core/matrix/exact.hpp"
#include "core/poly/conversion.hpp"
#include "core/simplify/rulesets.hpp"

namespace corvenna::matrix {

using kernel::ExprNode;
using kernel::NodeKind;

namespace detail {

namespace {

using Quadratic = QuadraticValue::Result;
// Past these the value is refused rather than computed: radicands are factored, and each product
// of sums multiplies term counts.
constexpr std::size_t kMaxRadicandBits = 128;
constexpr std::size_t kMaxQuadraticTerms = 256;
constexpr long kMaxQuadraticPower = 64;

}  // namespace

std::optional<mpq_class> float_rational(const kernel::Float& f) {
  if (!f.value.is_number()) return std::nullopt;
  mpq_class q;
  mpfr_get_q(q.get_mpq_t(), f.value.get());  // exact: a finite float is a dyadic rational
  return q;
}

mpz_class QuadraticValue::radicand(const field::MqMonomial& s) const {
  return field.rational_square(s).get_num();
}

// √q for a rational q as s·√m (m squarefree), with the imaginary unit for q < 0.
std::optional<Quadratic> QuadraticValue::sqrt_of_rational(const mpq_class& q) {
  if (q == 0) return Quadratic{};
  // √(n/d) = √(n·d)/d
  mpz_class nd = q.get_num() * q.get_den();
  const bool negative = nd < 0;
  nd = abs(nd);
  if (mpz_sizeinbase(nd.get_mpz_t(), 2) > kMaxRadicandBits) return std::nullopt;
  // A stop can leave the factorisation (core/flint/long_calls.hpp).
  const flint::IntegerFactors f = flint::factor_integer(nd);
  field::MqMonomial m;
  mpz_class s = 1;
  for (const auto& [p, e] : f.primes) {
    mpz_class pe;
    mpz_pow_ui(pe.get_mpz_t(), p.get_mpz_t(), e / 2);
    s *= pe;
    if (e % 2 == 0) continue;
    auto [it, fresh] = primes.try_emplace(p, 0);
    if (fresh) it->second = field.adjoin(field::mq_rational(p));
    m.insert(it->second);
  }
  if (negative) {
    if (!imaginary) imaginary = field.adjoin(field::mq_rational(-1));
    m.insert(*imaginary);
  }
  mpq_class c(s, q.get_den());
  c.canonicalize();
  return Quadratic{{std::move(m), std::move(c)}};
}

// x·y, refused when a partial sum passes kMaxQuadraticTerms with the terms multiplied out in the
// order of their radicands (|m| ascending, the real term first): the limit as it always was. With
// no more pairs of terms than that no partial sum can pass it.
std::optional<Quadratic> QuadraticValue::mul(const Quadratic& x, const Quadratic& y) const {
  if (x.size() * y.size() <= kMaxQuadraticTerms) return field.mul(x, y);
  const auto in_order = [this](const Quadratic& a) {
    std::vector<std::pair<mpz_class, const field::MqTerm*>> keyed;
    keyed.reserve(a.size());
    for (const auto& t : a) keyed.emplace_back(radicand(t.mono), &t);
    cancel::sort(keyed.begin(), keyed.end(), [](const auto& u, const auto& v) {
      const int c = mpz_cmpabs(u.first.get_mpz_t(), v.first.get_mpz_t());
      return c != 0 ? c < 0 : u.first > v.first;
    });
    return keyed;
  };
  const auto xs = in_order(x), ys = in_order(y);
  std::map<field::MqMonomial, mpq_class> partial;
  for (const auto& [ma, a] : xs)
    for (const auto& [mb, b] : ys) {
      field::MqTerm t = field.mul_terms(*a, *b);
      auto [it, fresh] = partial.try_emplace(std::move(t.mono));
      it->second += t.coeff;
      if (it->second == 0) partial.erase(it);
      if (partial.size() > kMaxQuadraticTerms) return std::nullopt;
    }
  Quadratic out;
  out.reserve(partial.size());
  for (auto& [mono, c] : partial) out.push_back({mono, std::move(c)});
  return out;
}

std::expected<std::optional<Quadratic>, std::monostate> QuadraticValue::enter(ExprId,
                                                                             const ExprNode& n) {
  switch (n.kind()) {
    case NodeKind::Integer: return field::mq_rational(mpq_class(n.as<kernel::Integer>()->value));
    case NodeKind::Rational: return field::mq_rational(n.as<kernel::Rational>()->value);
    case NodeKind::Add:
    case NodeKind::Mul: return std::nullopt;
    case NodeKind::Pow: {
      // b^e for a small Integer e, or b^(p/2) for a small p (b's value must then be rational).
      const ExprNode& e = pool.node(n.as<kernel::Pow>()->exp);
      if (const auto* i = e.as<kernel::Integer>(); i != nullptr && abs(i->value) <= kMaxQuadraticPower)
        return std::nullopt;
      if (const auto* q = e.as<kernel::Rational>();
          q != nullptr && q->value.get_den() == 2 && abs(q->value.get_num()) <= kMaxQuadraticPower)
        return std::nullopt;
      break;
    }
    case NodeKind::Func: {
      const auto* f = n.as<kernel::Func>();
      if (f->name == "sqrt" && f->args.size() == 1) return std::nullopt;
      break;
    }
    case NodeKind::Float: {
      if (!exact_floats) break;
      auto q = float_rational(*n.as<kernel::Float>());
      if (!q) break;
      return field::mq_rational(*std::move(q));
    }
    case NodeKind::Symbol: case NodeKind::Piecewise: case NodeKind::Predicate:
    case NodeKind::Forall: case NodeKind::Exists: case NodeKind::BigO: case NodeKind::RootSum:
      break;
  }
  return std::unexpected(std::monostate{});
}

std::expected<Quadratic, std::monostate> QuadraticValue::finish(ExprId, const ExprNode& n,
                                                                std::span<const Quadratic> kids) {
  if (n.kind() == NodeKind::Add) {
    std::vector<field::MqTerm> terms;
    for (const auto& k : kids) terms.insert(terms.end(), k.begin(), k.end());
    Quadratic s = field::mq_normalized(std::move(terms));
    if (s.size() > kMaxQuadraticTerms) return std::unexpected(std::monostate{});
    return s;
  }
  if (n.kind() == NodeKind::Mul) {
    // No kid has more than kMaxQuadraticTerms terms: the first is the product so far.
    Quadratic p = kids.empty() ? field::mq_rational(1) : kids[0];
    for (const auto& k : kids.subspan(kids.empty() ? 0 : 1)) {
      auto r = mul(p, k);
      if (!r) return std::unexpected(std::monostate{});
      p = std::move(*r);
    }
    return p;
  }
  // sqrt(b), or b^e with e an Integer or a half-integer of at most kMaxQuadraticPower in size.
  const auto rational_sqrt = [this](const Quadratic& b) -> std::optional<Quadratic> {
    if (!field::mq_is_rational(b)) return std::nullopt;
    return sqrt_of_rational(b.empty() ? mpq_class(0) : b[0].coeff);
  };
  if (n.kind() == NodeKind::Func) {
    auto r = rational_sqrt(kids[0]);
    if (!r) return std::unexpected(std::monostate{});
    return std::move(*r);
  }
  const ExprNode& en = pool.node(n.as<kernel::Pow>()->exp);
  long e = 0;
  Quadratic base;
  if (const auto* i = en.as<kernel::Integer>()) {
    e = i->value.get_si();
    base = kids[0];
  } else {
    auto r = rational_sqrt(kids[0]);
    if (!r) return std::unexpected(std::monostate{});
    e = en.as<kernel::Rational>()->value.get_num().get_si();
    base = std::move(*r);
  }
  if (e < 0) {
    // Only a single term c·√m (or c·i·√m) is inverted: 1/(c·√m) = √m/(c·m), and i⁻¹ = −i.
    if (base.size() != 1) return std::unexpected(std::monostate{});
    base = field.inverse(base);
  }
  Quadratic r = field::mq_rational(1);
  for (long i = 0; i < (e < 0 ? -e : e); ++i) {
    auto m = mul(r, base);
    if (!m) return std::unexpected(std::monostate{});
    r = std::move(*m);
  }
  return r;
}

}  // namespace detail

std::optional<mpq_class> expr_to_rational(const ExprPool& pool, ExprId e) {
  return poly::expr_to_rational_constant(e, pool, false);
}

std::optional<QRows> detail::grid_of(const Matrix& m, const ExprPool& pool, bool powers) {
  QRows g(m.rows);
  for (auto& row : g) row.reserve(m.cols);
  if (!poly::expr_to_rational_constants(m.data, pool, powers, [&](std::size_t k, mpq_class&& v) {
        g[k / m.cols].push_back(std::move(v));
      }))
    return std::nullopt;
  return g;
}

bool detail::fill_constants(field::QMat& out, const Matrix& m, const ExprPool& pool) {
  std::vector<ExprId> compound;
  std::vector<std::size_t> at;  // where compound[i] is in m.data
  for (std::size_t k = 0; k < m.data.size(); ++k) {
    const ExprNode& n = pool.node(m.data[k]);
    fmpq* q = fmpq_mat_entry(out.m, k / m.cols, k % m.cols);
    if (const auto* z = n.as<kernel::Integer>()) {
      fmpz_set_mpz(fmpq_numref(q), z->value.get_mpz_t());
      fmpz_one(fmpq_denref(q));
    } else if (const auto* r = n.as<kernel::Rational>()) {
      fmpq_set_mpq(q, r->value.get_mpq_t());
    } else {
      compound.push_back(m.data[k]);
      at.push_back(k);
    }
  }
  return poly::expr_to_rational_constants(compound, pool, false, [&](std::size_t i, mpq_class&& v) {
    fmpq_set_mpq(fmpq_mat_entry(out.m, at[i] / m.cols, at[i] % m.cols), v.get_mpq_t());
  });
}

namespace {

// The lcm of the denominators of one row of Integer and Rational leaves while it fits in a word
// (the usual case: no big-integer calls); 0 when it does not, −1 (as a word) when an entry is
// another node.
constexpr ulong kNotLeaf = ~ulong{0};

ulong row_lcm_word(const ExprId* row, std::size_t cols, const ExprPool& pool) {
  ulong l = 1;
  bool big = false;
  for (std::size_t j = 0; j < cols; ++j) {
    const ExprNode& n = pool.node(row[j]);
    if (n.kind() == NodeKind::Integer) continue;
    const auto* r = n.as<kernel::Rational>();
    if (r == nullptr) return kNotLeaf;
    if (big) continue;
    const mpz_srcptr d = r->value.get_den_mpz_t();
    if (mpz_size(d) != 1) {
      big = true;
      continue;
    }
    const ulong dw = mpz_getlimbn(d, 0);
    if (l % dw == 0) continue;
    const ulong q = dw / n_gcd(l, dw);
    ulong lq = 0;
    if (__builtin_mul_overflow(l, q, &lq) || lq == kNotLeaf) {
      big = true;
      continue;
    }
    l = lq;
  }
  return big ? 0 : l;
}

// e = v·s for a word s.
void set_scaled(fmpz* e, mpz_srcptr v, ulong s) {
  if (mpz_fits_slong_p(v) != 0)
    fmpz_set_si(e, mpz_get_si(v));
  else
    fmpz_set_mpz(e, v);
  if (s != 1) fmpz_mul_ui(e, e, s);
}

}  // namespace

bool detail::fill_scaled_leaves(fmpz_mat_t num, fmpz* den, const Matrix& m,
                                const ExprPool& pool) {
  fmpz_t d;
  fmpz_init(d);
  bool ok = true;
  for (std::size_t i = 0; i < m.rows && ok; ++i) {
    const ExprId* row = m.data.data() + i * m.cols;
    const ulong lw = row_lcm_word(row, m.cols, pool);
    if (lw == kNotLeaf) {
      ok = false;
      break;
    }
    fmpz* l = den + i;
    if (lw != 0) {
      fmpz_set_ui(l, lw);
      for (std::size_t j = 0; j < m.cols; ++j) {
        const ExprNode& n = pool.node(row[j]);
        fmpz* e = fmpz_mat_entry(num, i, j);
        if (const auto* z = n.as<kernel::Integer>()) {
          set_scaled(e, z->value.get_mpz_t(), lw);
        } else {
          const mpq_class& q = n.as<kernel::Rational>()->value;
          set_scaled(e, q.get_num_mpz_t(), lw / mpz_getlimbn(q.get_den_mpz_t(), 0));
        }
      }
      continue;
    }
    fmpz_one(l);
    for (std::size_t j = 0; j < m.cols; ++j)
      if (const auto* r = pool.node(row[j]).as<kernel::Rational>()) {
        fmpz_set_mpz(d, r->value.get_den_mpz_t());
        fmpz_lcm(l, l, d);
      }
    for (std::size_t j = 0; j < m.cols; ++j) {
      const ExprNode& n = pool.node(row[j]);
      fmpz* e = fmpz_mat_entry(num, i, j);
      if (const auto* z = n.as<kernel::Integer>()) {
        fmpz_set_mpz(e, z->value.get_mpz_t());
        fmpz_mul(e, e, l);
      } else {
        const mpq_class& q = n.as<kernel::Rational>()->value;
        fmpz_set_mpz(d, q.get_den_mpz_t());
        fmpz_divexact(d, l, d);
        fmpz_set_mpz(e, q.get_num_mpz_t());
        fmpz_mul(e, e, d);
      }
    }
  }
  fmpz_clear(d);
  return ok;
}

std::optional<QRows> rational_grid(const Matrix& m, const ExprPool& pool) {
  return detail::grid_of(m, pool, false);
}

bool is_literal_zero(const ExprPool& pool, ExprId e) {
  const ExprNode& n = pool.node(e);
  if (const auto* i = n.as<kernel::Integer>()) return i->value == 0;
  if (const auto* q = n.as<kernel::Rational>()) return q->value == 0;
  return false;
}

bool is_exact_zero(const ExprPool& pool, ExprId e) {
  if (is_literal_zero(pool, e)) return true;
  detail::QuadraticValue v{pool, true};
  auto r = kernel::walk_post_order(pool, e, v);
  return r && r->empty();
}

bool is_exact_nonzero(const ExprPool& pool, ExprId e) {
  if (const auto q = pool.as_rational(e)) return *q != 0;
  detail::QuadraticValue v{pool, true};
  auto r = kernel::walk_post_order(pool, e, v);
  return r && !r->empty();
}

std::optional<int> exact_real_sign(const ExprPool& pool, ExprId e) {
  detail::QuadraticValue v{pool, true};
  auto r = kernel::walk_post_order(pool, e, v);
  if (!r) return std::nullopt;
  if (r->empty()) return 0;
  std::vector<std::pair<mpz_class, const mpq_class*>> terms;  // (m, c) by increasing m
  terms.reserve(r->size());
  for (const auto& t : *r) {
    terms.emplace_back(v.radicand(t.mono), &t.coeff);
    if (terms.back().first < 0) return std::nullopt;
  }
  cancel::sort(terms.begin(), terms.end(),
               [](const auto& a, const auto& b) { return a.first < b.first; });
  // Σ c·√m with distinct squarefree m is not 0, so bounds of increasing precision separate it
  // from 0: each term is bounded with outward rounding.
  for (mpfr_prec_t prec = 128; prec <= (mpfr_prec_t{1} << 16); prec *= 4) {
    mpfr_t lo, hi, tlo, thi;
    mpfr_inits2(prec, lo, hi, tlo, thi, static_cast<mpfr_ptr>(nullptr));
    mpfr_set_zero(lo, 1);
    mpfr_set_zero(hi, 1);
    for (const auto& [m, c] : terms) {
      mpfr_set_z(tlo, m.get_mpz_t(), MPFR_RNDD);
      mpfr_sqrt(tlo, tlo, MPFR_RNDD);
      mpfr_set_z(thi, m.get_mpz_t(), MPFR_RNDU);
      mpfr_sqrt(thi, thi, MPFR_RNDU);
      if (*c < 0) mpfr_swap(tlo, thi);  // multiplying by a negative reverses the bounds
      mpfr_mul_q(tlo, tlo, c->get_mpq_t(), MPFR_RNDD);
      mpfr_mul_q(thi, thi, c->get_mpq_t(), MPFR_RNDU);
      mpfr_add(lo, lo, tlo, MPFR_RNDD);
      mpfr_add(hi, hi, thi, MPFR_RNDU);
    }
    const int sign = mpfr_sgn(lo) > 0 ? 1 : (mpfr_sgn(hi) < 0 ? -1 : 0);
    mpfr_clears(lo, hi, tlo, thi, static_cast<mpfr_ptr>(nullptr));
    if (sign != 0) return sign;
  }
  return std::nullopt;
}

Matrix grid_to_matrix(const QRows& g, std::size_t cols, ExprPool& pool) {
  std::vector<ExprId> d;
  d.reserve(g.size() * cols);
  for (const auto& row : g)
    for (const auto& v : row) d.push_back(pool.rational(v.get_num(), v.get_den()));
  return Matrix(std::move(d), g.size(), cols);
}

std::optional<mpz_class> integer_sqrt_exact(const mpz_class& x) {
  if (x < 0) return std::nullopt;
  mpz_class r;
  mpz_sqrt(r.get_mpz_t(), x.get_mpz_t());
  if (r * r != x) return std::nullopt;
  return r;
}

Matrix unit_column(std::size_t n, std::size_t i, ExprPool& pool) {
  Matrix m = Matrix::zeros(n, 1, pool);
  m.data[i] = pool.integer_i32(1);
  return m;
}

ExprId simp(ExprPool& pool, ExprId e) { return simplify::simplify(e, pool).value; }

}  // namespace corvenna::matrix
