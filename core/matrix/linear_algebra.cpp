// corvenna/matrix: exact helpers, elimination, LU, QR, inverse and Cholesky.
#include "core/matrix/linear_algebra.hpp"

#include <span>
#include <utility>
#include <variant>

#include <flint/fmpq.h>
#include <flint/fmpq_mat.h>
#include <flint/fmpz_vec.h>
#include <flint/ulong_extras.h>
#include <mpfr.h>

#include "core/flint/integer.hpp"
#include "core/flint/long_calls.hpp"
#include "core/flint/mat.hpp"
#include "core/kernel/walk.hpp"
#include "core/matrix/eigen.hpp"
#include "core/matrix/exact.hpp"
#include "core/matrix/quadratic_field.hpp"
#include "core/poly/conversion.hpp"
#include "core/simplify/rulesets.hpp"

namespace corvenna::matrix {

using kernel::ExprNode;
using kernel::NodeKind;

// ---- exact helpers --------------------------------------------------------------------------

namespace detail {

std::expected<std::optional<mpq_class>, std::monostate> RationalValue::enter(ExprId,
                                                                             const ExprNode& n) {
  switch (n.kind()) {
    case NodeKind::Integer: return mpq_class(n.as<kernel::Integer>()->value);
    case NodeKind::Rational: return n.as<kernel::Rational>()->value;
    case NodeKind::Add:
    case NodeKind::Mul: return std::nullopt;
    case NodeKind::Pow: {
      if (!powers) break;
      const auto* e = pool.node(n.as<kernel::Pow>()->exp).as<kernel::Integer>();
      if (e == nullptr || e->value < 0 || e->value > 2147483647) break;
      return std::nullopt;
    }
    default: break;
  }
  return std::unexpected(std::monostate{});
}

std::expected<mpq_class, std::monostate> RationalValue::finish(ExprId, const ExprNode& n,
                                                               std::span<const mpq_class> kids) {
  if (n.kind() == NodeKind::Add) {
    mpq_class s = 0;
    for (const auto& k : kids) s += k;
    return s;
  }
  if (n.kind() == NodeKind::Mul) {
    mpq_class p = 1;
    for (const auto& k : kids) p *= k;
    return p;
  }
  // Pow with a checked exponent: base^e, refused when the result could not be held.
  auto r = poly::rational_pow_within_limit(kids[0], kids[1].get_num().get_ui());
  if (!r) return std::unexpected(std::monostate{});
  return std::move(*r);
}

namespace {

using Quadratic = QuadraticValue::Result;
// Past these the value is refused rather than computed: radicands are factored, and each product
// of sums multiplies term counts.
constexpr std::size_t kMaxRadicandBits = 128;
constexpr std::size_t kMaxQuadraticTerms = 256;
constexpr long kMaxQuadraticPower = 64;

}  // namespace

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
    std::sort(keyed.begin(), keyed.end(), [](const auto& u, const auto& v) {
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
    default: break;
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
  detail::RationalValue v{pool, powers};
  kernel::WalkMemo<detail::RationalValue> memo;  // entries of one matrix share sub-expressions
  QRows g(m.rows);
  for (std::size_t i = 0; i < m.rows; ++i) {
    g[i].reserve(m.cols);
    for (std::size_t j = 0; j < m.cols; ++j) {
      auto r = kernel::walk_post_order(pool, m.at(i, j), v, memo);
      if (!r) return std::nullopt;
      g[i].push_back(*std::move(r));
    }
  }
  return g;
}

bool detail::fill_constants(field::QMat& out, const Matrix& m, const ExprPool& pool) {
  detail::RationalValue visitor{pool, false};
  kernel::WalkMemo<detail::RationalValue> memo;
  for (std::size_t i = 0; i < m.rows; ++i)
    for (std::size_t j = 0; j < m.cols; ++j) {
      const ExprId e = m.data[i * m.cols + j];
      const ExprNode& n = pool.node(e);
      fmpq* q = fmpq_mat_entry(out.m, i, j);
      if (const auto* z = n.as<kernel::Integer>()) {
        fmpz_set_mpz(fmpq_numref(q), z->value.get_mpz_t());
        fmpz_one(fmpq_denref(q));
      } else if (const auto* r = n.as<kernel::Rational>()) {
        fmpq_set_mpq(q, r->value.get_mpq_t());
      } else {
        auto v = kernel::walk_post_order(pool, e, visitor, memo);
        if (!v) return false;
        fmpq_set_mpq(q, v->get_mpq_t());
      }
    }
  return true;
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
  detail::QuadraticValue v{pool};
  auto r = kernel::walk_post_order(pool, e, v);
  return r && r->empty();
}

bool is_exact_nonzero(const ExprPool& pool, ExprId e) {
  if (const auto q = pool.as_rational(e)) return *q != 0;
  detail::QuadraticValue v{pool};
  auto r = kernel::walk_post_order(pool, e, v);
  return r && !r->empty();
}

std::optional<int> exact_real_sign(const ExprPool& pool, ExprId e) {
  detail::QuadraticValue v{pool};
  auto r = kernel::walk_post_order(pool, e, v);
  if (!r) return std::nullopt;
  if (r->empty()) return 0;
  std::vector<std::pair<mpz_class, const mpq_class*>> terms;  // (m, c) by increasing m
  terms.reserve(r->size());
  for (const auto& t : *r) {
    terms.emplace_back(v.radicand(t.mono), &t.coeff);
    if (terms.back().first < 0) return std::nullopt;
  }
  std::sort(terms.begin(), terms.end(),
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

// ---- elimination ----------------------------------------------------------------------------

detail::SymbolicRref detail::symbolic_rref(const Matrix& mat, ExprPool& pool) {
  const std::size_t m = mat.rows, n = mat.cols;
  SymbolicRref out{mat.to_rows(), {}, std::vector<std::size_t>(m)};
  auto& a = out.rows;
  for (std::size_t i = 0; i < m; ++i) out.origin[i] = i;
  const ExprId minus_one = pool.integer_i32(-1);
  std::size_t r = 0;
  for (std::size_t c = 0; c < n && r < m; ++c) {
    std::size_t i = r;
    ExprId s{};
    for (; i < m; ++i) {
      s = simp(pool, a[i][c]);
      if (!is_exact_zero(pool, s)) break;
    }
    if (i == m) continue;
    if (i != r) {
      std::swap(a[i], a[r]);
      std::swap(out.origin[i], out.origin[r]);
    }
    const ExprId inv = simp(pool, pool.pow(s, minus_one));
    for (auto& e : a[r]) e = simp(pool, pool.mul({inv, e}));
    for (std::size_t k = 0; k < m; ++k) {
      if (k == r) continue;
      const ExprId f = simp(pool, a[k][c]);
      if (is_exact_zero(pool, f)) continue;
      for (std::size_t j = 0; j < n; ++j) {
        const ExprId t = simp(pool, pool.mul({minus_one, simp(pool, pool.mul({f, a[r][j]}))}));
        a[k][j] = simp(pool, pool.add({a[k][j], t}));
      }
    }
    out.pivot_columns.push_back(c);
    ++r;
  }
  return out;
}

namespace {

RankProfile rank_rational(QRows a, std::size_t n) {
  const std::size_t m = a.size();
  RankProfile out{{}, std::vector<bool>(m, false)};
  std::vector<std::size_t> origin(m);
  for (std::size_t i = 0; i < m; ++i) origin[i] = i;
  std::size_t r = 0;
  for (std::size_t c = 0; c < n && r < m; ++c) {
    std::size_t i = r;
    while (i < m && a[i][c] == 0) ++i;
    if (i == m) continue;
    if (i != r) {
      std::swap(a[i], a[r]);
      std::swap(origin[i], origin[r]);
    }
    const mpq_class inv = 1 / a[r][c];
    for (auto& v : a[r]) v *= inv;
    for (std::size_t k = 0; k < m; ++k) {
      if (k == r || a[k][c] == 0) continue;
      const mpq_class f = a[k][c];
      for (std::size_t j = 0; j < n; ++j) a[k][j] -= f * a[r][j];
    }
    out.pivot_columns.push_back(c);
    out.pivot_rows[origin[r]] = true;
    ++r;
  }
  return out;
}

RankProfile rank_symbolic(const Matrix& mat, ExprPool& pool) {
  detail::SymbolicRref r = detail::symbolic_rref(mat, pool);
  RankProfile out{std::move(r.pivot_columns), std::vector<bool>(mat.rows, false)};
  for (std::size_t k = 0; k < out.pivot_columns.size(); ++k) out.pivot_rows[r.origin[k]] = true;
  return out;
}

}  // namespace

std::expected<RankProfile, LinearAlgebraError> linalg_rank(const Matrix& m, ExprPool& pool) {
  if (auto g = rational_grid(m, pool)) return rank_rational(std::move(*g), m.cols);
  return rank_symbolic(m, pool);
}

std::expected<std::size_t, LinearAlgebraError> Matrix::rank(ExprPool& pool) const {
  if (rows == 0 || cols == 0) {
    if (rational_grid(*this, pool)) return std::size_t{0};
  } else {
    // Scaling each row by the lcm of its denominators keeps the rank; a grid of leaves is read
    // into that integer matrix directly, compound constants are valued first.
    flint::FlintMat num(rows, cols);
    fmpz* den = _fmpz_vec_init(static_cast<slong>(rows));
    const bool leaves = detail::fill_scaled_leaves(num.raw(), den, *this, pool);
    _fmpz_vec_clear(den, static_cast<slong>(rows));
    if (leaves) return static_cast<std::size_t>(num.rank());
    if (field::QMat a(rows, cols); detail::fill_constants(a, *this, pool)) return a.rank();
  }
  return rank_symbolic(*this, pool).pivot_columns.size();
}

std::expected<std::vector<Matrix>, LinearAlgebraError> linalg_row_space(const Matrix& m,
                                                                        ExprPool& pool) {
  auto p = linalg_rank(m, pool);
  if (!p) return std::unexpected(p.error());
  std::vector<Matrix> out;
  for (std::size_t i = 0; i < m.rows; ++i)
    if (p->pivot_rows[i]) out.emplace_back(m.row(i), 1, m.cols);
  return out;
}

std::expected<std::vector<Matrix>, LinearAlgebraError> linalg_column_space(const Matrix& m,
                                                                           ExprPool& pool) {
  auto p = linalg_rank(m, pool);
  if (!p) return std::unexpected(p.error());
  std::vector<Matrix> out;
  for (std::size_t c : p->pivot_columns) out.emplace_back(m.column(c), m.rows, 1);
  return out;
}

std::expected<std::vector<Matrix>, LinearAlgebraError> Matrix::row_space(ExprPool& pool) const {
  return linalg_row_space(*this, pool);
}
std::expected<std::vector<Matrix>, LinearAlgebraError> Matrix::column_space(ExprPool& pool) const {
  return linalg_column_space(*this, pool);
}

// ---- LU -------------------------------------------------------------------------------------

LuResult linalg_lu(const Matrix& mat, ExprPool& pool) {
  const std::size_t m = mat.rows, n = mat.cols;
  std::vector<std::size_t> perm(m);
  for (std::size_t i = 0; i < m; ++i) perm[i] = i;
  if (m == 0) return {Matrix(), Matrix({}, 0, n), {}};
  const std::size_t steps = std::min(m, n);
  if (auto g = rational_grid(mat, pool)) {
    QRows& a = *g;
    QRows l(m, std::vector<mpq_class>(m, 0)), u(m, std::vector<mpq_class>(n, 0));
    for (std::size_t i = 0; i < m; ++i) l[i][i] = 1;
    for (std::size_t k = 0; k < steps; ++k) {
      std::size_t p = k;
      for (std::size_t i = k + 1; i < m; ++i)
        if (abs(a[i][k]) > abs(a[p][k])) p = i;
      if (a[p][k] == 0) {
        for (std::size_t j = k; j < n; ++j) u[k][j] = a[k][j];
        continue;
      }
      if (p != k) {
        std::swap(a[p], a[k]);
        std::swap(perm[p], perm[k]);
        for (std::size_t j = 0; j < k; ++j) std::swap(l[p][j], l[k][j]);
      }
      for (std::size_t j = k; j < n; ++j) u[k][j] = a[k][j];
      for (std::size_t i = k + 1; i < m; ++i) {
        const mpq_class f = a[i][k] / a[k][k];
        l[i][k] = f;
        for (std::size_t j = k; j < n; ++j) a[i][j] -= f * a[k][j];
      }
    }
    return {grid_to_matrix(l, m, pool), grid_to_matrix(u, n, pool), std::move(perm)};
  }
  std::vector<std::vector<ExprId>> a = mat.to_rows();
  Matrix l = Matrix::identity(m, pool), u = Matrix::zeros(m, n, pool);
  const ExprId minus_one = pool.integer_i32(-1);
  for (std::size_t k = 0; k < steps; ++k) {
    std::size_t p = k;
    for (std::size_t i = k + 1; i < m; ++i)
      if (!is_exact_zero(pool, a[i][k]) && is_exact_zero(pool, a[p][k])) p = i;
    if (is_exact_zero(pool, a[p][k])) {
      for (std::size_t j = k; j < n; ++j) u.data[k * n + j] = a[k][j];
      continue;
    }
    if (p != k) {
      std::swap(a[p], a[k]);
      std::swap(perm[p], perm[k]);
      for (std::size_t j = 0; j < k; ++j) std::swap(l.data[p * m + j], l.data[k * m + j]);
    }
    const ExprId inv = simp(pool, pool.pow(a[k][k], minus_one));
    for (std::size_t j = k; j < n; ++j) u.data[k * n + j] = a[k][j];
    for (std::size_t i = k + 1; i < m; ++i) {
      const ExprId f = simp(pool, pool.mul({a[i][k], inv}));
      l.data[i * m + k] = f;
      for (std::size_t j = k; j < n; ++j) {
        const ExprId t = simp(pool, pool.mul({minus_one, simp(pool, pool.mul({f, a[k][j]}))}));
        a[i][j] = simp(pool, pool.add({a[i][j], t}));
      }
    }
  }
  return {std::move(l), std::move(u), std::move(perm)};
}

LuResult Matrix::lu(ExprPool& pool) const { return linalg_lu(*this, pool); }

// ---- QR -------------------------------------------------------------------------------------

namespace {

ExprId inner(const Matrix& a, const Matrix& b, ExprPool& pool) {
  IdVec terms;
  for (std::size_t k = 0; k < a.rows; ++k)
    terms.push_back(simp(pool, pool.mul({a.data[k], b.data[k]})));
  return simp(pool, pool.add(terms));
}

ExprId number_node(const mpq_class& q, ExprPool& pool) {
  return q.get_den() == 1 ? pool.integer(q.get_num()) : pool.rational(q.get_num(), q.get_den());
}

// √q for a rational q ≥ 0 as s·√m with m an integer; the square factors of m that are found
// cheaply (small primes, a square cofactor) are taken out, so m need not be squarefree.
std::pair<mpq_class, mpz_class> split_root(const mpq_class& q) {
  mpz_class m = q.get_num() * q.get_den();  // √(a/b) = √(a·b)/b
  mpz_class s = 1;
  for (unsigned long p = 2; p < 1000 && m > 1; ++p) {
    const mpz_class pp = p * p;
    while (mpz_divisible_p(m.get_mpz_t(), pp.get_mpz_t()) != 0) {
      m /= pp;
      s *= p;
    }
  }
  if (auto r = integer_sqrt_exact(m)) {
    s *= *r;
    m = 1;
  }
  mpq_class c(s, q.get_den());
  c.canonicalize();
  return {c, m};
}

// t·√q as one simplified expression.
ExprId times_root(const mpq_class& t, const mpq_class& q, ExprPool& pool) {
  if (t == 0 || q == 0) return pool.integer_i32(0);
  auto [c, m] = split_root(q);
  const mpq_class coef = t * c;
  if (m == 1) return number_node(coef, pool);
  return simp(pool, pool.mul({number_node(coef, pool), pool.func("sqrt", {pool.integer(m)})}));
}

// Gram–Schmidt over the rationals with the normalisation postponed: the orthogonal vectors u_j and
// their squared lengths n_j stay rational, q_j = u_j/√n_j and R(i, j) = ⟨u_i, v⟩/√n_i, so every
// entry is one rational times one square root.
QrResult qr_rational(const QRows& g, std::size_t rows, std::size_t n, ExprPool& pool) {
  field::QRows u;
  std::vector<mpq_class> len2;
  Matrix q = Matrix::zeros(rows, n, pool), r = Matrix::zeros(n, n, pool);
  const auto dot = [](const std::vector<mpq_class>& a, const std::vector<mpq_class>& b) {
    mpq_class s = 0;
    for (std::size_t k = 0; k < a.size(); ++k) s += a[k] * b[k];
    return s;
  };
  for (std::size_t j = 0; j < n; ++j) {
    std::vector<mpq_class> v(rows);
    for (std::size_t k = 0; k < rows; ++k) v[k] = g[k][j];
    for (std::size_t i = 0; i < j; ++i) {
      if (len2[i] == 0) continue;
      const mpq_class c = dot(u[i], v) / len2[i];
      r.data[i * n + j] = times_root(c, len2[i], pool);
      for (std::size_t k = 0; k < rows; ++k) v[k] -= c * u[i][k];
    }
    const mpq_class l2 = dot(v, v);
    r.data[j * n + j] = times_root(1, l2, pool);
    if (l2 != 0)
      for (std::size_t k = 0; k < rows; ++k) q.data[k * n + j] = times_root(v[k] / l2, l2, pool);
    u.push_back(std::move(v));
    len2.push_back(l2);
  }
  return {std::move(q), std::move(r)};
}

// The one field Q(√d) that holds every entry, when the entries are constants of rationals and
// square roots of rationals with a single irrational radicand among them (i·√m counts as √−m).
std::optional<detail::QuadField> single_quadratic_field(const Matrix& m, ExprPool& pool) {
  detail::QuadraticValue v{pool};
  kernel::WalkMemo<detail::QuadraticValue> memo;
  std::optional<mpz_class> d;
  for (ExprId e : m.data) {
    auto r = kernel::walk_post_order(pool, e, v, memo);
    if (!r) return std::nullopt;
    for (const auto& t : *r) {
      if (t.mono.empty()) continue;
      const mpz_class signed_radicand = v.radicand(t.mono);
      if (d && *d != signed_radicand) return std::nullopt;
      d = signed_radicand;
    }
  }
  if (!d) return std::nullopt;
  return detail::QuadField(mpq_class(*d), simp(pool, pool.func("sqrt", {pool.integer(*d)})));
}

// Gram–Schmidt in Q(√d) with the normalisation postponed, as over the rationals: u_j and
// n_j = ⟨u_j, u_j⟩ stay in the field, q_j = (u_j/n_j)·√n_j and R(i, j) = (⟨u_i, v⟩/n_i)·√n_i, so
// every entry is one field element times one square root.
std::optional<QrResult> qr_in_field(const detail::QuadField& k, const Matrix& mat, ExprPool& pool) {
  auto a = detail::matrix_in_field(k, mat, pool);
  if (!a) return std::nullopt;
  const std::size_t rows = mat.rows, n = mat.cols;
  using detail::NfElem;
  const auto f = k.arith();
  std::vector<std::vector<NfElem>> u;
  std::vector<NfElem> len2;
  std::vector<ExprId> root_len;
  Matrix q = Matrix::zeros(rows, n, pool), r = Matrix::zeros(n, n, pool);
  const auto dot = [&](const std::vector<NfElem>& x, const std::vector<NfElem>& y) {
    NfElem s;
    for (std::size_t t = 0; t < x.size(); ++t) s = f.add(s, f.mul(x[t], y[t]));
    return s;
  };
  const auto times_len = [&](const NfElem& c, std::size_t i) {
    if (c.is_zero()) return pool.integer_i32(0);
    return simp(pool, pool.mul({k.to_expr(c, pool), root_len[i]}));
  };
  for (std::size_t j = 0; j < n; ++j) {
    std::vector<NfElem> v(rows);
    for (std::size_t t = 0; t < rows; ++t) v[t] = (*a)[t][j];
    for (std::size_t i = 0; i < j; ++i) {
      if (len2[i].is_zero()) continue;
      const NfElem c = f.mul(dot(u[i], v), k.inverse(len2[i]));
      r.data[i * n + j] = times_len(c, i);
      for (std::size_t t = 0; t < rows; ++t) v[t] = f.sub(v[t], f.mul(c, u[i][t]));
    }
    const NfElem l2 = dot(v, v);
    len2.push_back(l2);
    if (l2.is_zero()) {
      root_len.push_back(pool.integer_i32(0));
    } else if (l2.degree() == 0 && sgn(l2.coeff(0)) > 0) {
      root_len.push_back(times_root(1, l2.coeff(0), pool));
    } else {
      root_len.push_back(simp(pool, pool.func("sqrt", {k.to_expr(l2, pool)})));
    }
    r.data[j * n + j] = root_len.back();
    if (!l2.is_zero()) {
      const NfElem inv = k.inverse(l2);
      for (std::size_t t = 0; t < rows; ++t) q.data[t * n + j] = times_len(f.mul(v[t], inv), j);
    }
    u.push_back(std::move(v));
  }
  return QrResult{std::move(q), std::move(r)};
}

}  // namespace

std::expected<QrResult, LinearAlgebraError> linalg_qr(const Matrix& m, ExprPool& pool) {
  const std::size_t n = m.cols;
  if (n == 0) return QrResult{Matrix({}, m.rows, 0), Matrix()};
  if (auto g = rational_grid(m, pool)) return qr_rational(*g, m.rows, n, pool);
  if (auto k = single_quadratic_field(m, pool))
    if (auto qr = qr_in_field(*k, m, pool)) return std::move(*qr);
  Matrix r = Matrix::zeros(n, n, pool);
  const ExprId minus_one = pool.integer_i32(-1);
  std::vector<Matrix> qs;
  for (std::size_t j = 0; j < n; ++j) {
    Matrix v(m.column(j), m.rows, 1);
    for (std::size_t i = 0; i < j; ++i) {
      const ExprId c = inner(qs[i], v, pool);
      r.data[i * n + j] = c;
      // Each remainder entry is simplified: left raw, later columns carry the whole history of
      // their projections and the sizes multiply with every column.
      if (!is_literal_zero(pool, c))
        for (std::size_t k = 0; k < m.rows; ++k)
          v.data[k] = simp(pool, pool.add({v.data[k], pool.mul({minus_one, c, qs[i].data[k]})}));
    }
    // A remainder whose squared length is exactly zero is not normalised (its length would be
    // divided by); the simplifier need not reduce sqrt of it to the literal 0.
    const ExprId sq = inner(v, v, pool);
    const ExprId len = is_exact_zero(pool, sq) ? pool.integer_i32(0)
                                               : simp(pool, pool.func("sqrt", {sq}));
    if (!is_literal_zero(pool, len)) {
      r.data[j * n + j] = len;
      const ExprId inv = simp(pool, pool.pow(len, minus_one));
      Matrix qj = v;
      for (ExprId& e : qj.data) e = simp(pool, pool.mul({inv, e}));
      qs.push_back(std::move(qj));
    } else {
      r.data[j * n + j] = pool.integer_i32(0);
      qs.push_back(Matrix::zeros(m.rows, 1, pool));
    }
  }
  auto q = matrix_from_columns(qs);
  if (!q) return std::unexpected(LinearAlgebraError::nullspace());
  return QrResult{std::move(*q), std::move(r)};
}

std::expected<QrResult, LinearAlgebraError> Matrix::qr(ExprPool& pool) const {
  return linalg_qr(*this, pool);
}

// ---- inverse --------------------------------------------------------------------------------

namespace {

// Below this size the integer inverse of the row-scaled matrix costs less than FLINT's rational
// inverse with its rational matrices (by a fifth at 5 and 15 rows); at 19 rows it costs more.
constexpr std::size_t kSmallInverse = 16;

// The inverse of a small grid of Integer and Rational leaves, from the integer matrix N with each
// row scaled by the lcm d_i of its denominators: M = D⁻¹·N, so M⁻¹ = N⁻¹·D, each entry reduced
// once. Nothing when an entry is another node; an empty matrix when M is singular.
std::optional<std::optional<Matrix>> small_leaf_inverse(const Matrix& m, ExprPool& pool) {
  const std::size_t n = m.rows;
  const auto sn = static_cast<slong>(n);
  flint::FlintMat num(n, n), inv(n, n);
  fmpz* den = _fmpz_vec_init(sn);
  std::optional<std::optional<Matrix>> out;
  if (detail::fill_scaled_leaves(num.raw(), den, m, pool)) {
    fmpz_t d;
    fmpz_init(d);
    if (fmpz_mat_inv(inv.raw(), d, num.raw()) == 0) {
      out.emplace();
    } else {
      // Each entry a Rational node (an integer one too), reduced by the pool.
      std::vector<ExprId> entries;
      entries.reserve(n * n);
      fmpz_t e;
      fmpz_init(e);
      for (slong i = 0; i < sn; ++i)
        for (slong j = 0; j < sn; ++j) {
          fmpz_mul(e, fmpz_mat_entry(inv.raw(), i, j), den + j);
          entries.push_back(detail::rational_node(pool, e, d));
        }
      fmpz_clear(e);
      out.emplace(Matrix(std::move(entries), n, n));
    }
    fmpz_clear(d);
  }
  _fmpz_vec_clear(den, sn);
  return out;
}

}  // namespace

std::expected<Matrix, MatrixError> linalg_inverse(const Matrix& m, ExprPool& pool) {
  if (!m.is_square()) return std::unexpected(MatrixError::not_square());
  const std::size_t n = m.rows;
  if (n == 0) return Matrix();
  if (n < kSmallInverse) {
    if (auto r = small_leaf_inverse(m, pool)) {
      if (!*r) return std::unexpected(MatrixError::singular_matrix());
      return std::move(**r);
    }
  }
  if (field::QMat a(n, n); detail::fill_constants(a, m, pool)) {
    // The inverse is unique, so FLINT's gives the same values as Gauss-Jordan on [M | I]; each
    // becomes a Rational node, as grid_to_matrix makes them.
    field::QMat b(n, n);
    if (fmpq_mat_inv(b.m, a.m) == 0) return std::unexpected(MatrixError::singular_matrix());
    std::vector<ExprId> out;
    out.reserve(n * n);
    for (std::size_t i = 0; i < n; ++i)
      for (std::size_t j = 0; j < n; ++j)
        out.push_back(detail::rational_node(pool, fmpq_mat_entry(b.m, i, j)));
    return Matrix(std::move(out), n, n);
  }
  auto det = m.det(pool);
  if (!det) return std::unexpected(det.error());
  const ExprId d = simplify::simplify_expanded(*det, pool).value;
  // A constant determinant is decided exactly: one of square roots that the simplifier leaves
  // unreduced (−√2·−√2 − 2) would otherwise be inverted.
  if (is_literal_zero(pool, d) || is_exact_zero(pool, d) || is_exact_zero(pool, *det))
    return std::unexpected(MatrixError::singular_matrix());
  const ExprId inv = simp(pool, pool.pow(d, pool.integer_i32(-1)));
  std::vector<ExprId> out(n * n);
  for (std::size_t row = 0; row < n; ++row) {
    for (std::size_t i = 0; i < n; ++i) {
      ExprId c = pool.integer_i32(1);
      if (n > 1) {
        auto cd = m.minor(i, row).det(pool);
        if (!cd) return std::unexpected(cd.error());
        c = simplify::simplify_expanded(*cd, pool).value;
      }
      const ExprId s = pool.integer_i32((row + i) % 2 == 0 ? 1 : -1);
      out[row * n + i] = simp(pool, pool.mul({s, c, inv}));
    }
  }
  return Matrix(std::move(out), n, n);
}

std::expected<Matrix, MatrixError> Matrix::inverse(ExprPool& pool) const {
  return linalg_inverse(*this, pool);
}

// ---- Cholesky -------------------------------------------------------------------------------

namespace {

// A constant pivot that is not proved positive ends the factorisation; a symbolic one is taken as
// it is (its root is written as sqrt).
bool refuses_pivot(const ExprPool& pool, ExprId t) {
  const auto sign = exact_real_sign(pool, t);
  if (sign) return *sign <= 0;
  return is_exact_nonzero(pool, t);  // a constant with an imaginary part
}

std::expected<Matrix, LinearAlgebraError> cholesky_symbolic(const Matrix& a, ExprPool& pool) {
  const std::size_t n = a.rows;
  Matrix l = Matrix::zeros(n, n, pool);
  const ExprId minus_one = pool.integer_i32(-1);
  for (std::size_t i = 0; i < n; ++i) {
    for (std::size_t j = 0; j <= i; ++j) {
      ExprId sum = pool.integer_i32(0);
      for (std::size_t k = 0; k < j; ++k)
        sum = simp(pool, pool.add({sum, pool.mul({l.data[i * n + k], l.data[j * n + k]})}));
      const ExprId t = simp(pool, pool.add({a.at(i, j), pool.mul({minus_one, sum})}));
      if (j == i && refuses_pivot(pool, t)) return std::unexpected(LinearAlgebraError::not_spd());
      l.data[i * n + j] = j < i ? simp(pool, pool.mul({t, pool.pow(l.data[j * n + j], minus_one)}))
                                : simp(pool, pool.func("sqrt", {t}));
    }
  }
  return l;
}

// L·Lᵀ is symmetric, so a matrix that is not cannot be factored; an entry pair whose equality is
// not proved is taken as unequal.
bool is_symmetric(const Matrix& a, ExprPool& pool) {
  const ExprId minus_one = pool.integer_i32(-1);
  for (std::size_t i = 0; i < a.rows; ++i)
    for (std::size_t j = i + 1; j < a.cols; ++j) {
      const ExprId u = a.at(i, j), w = a.at(j, i);
      if (u == w) continue;
      if (const auto qu = expr_to_rational(pool, u)) {
        if (const auto qw = expr_to_rational(pool, w)) {
          if (*qu != *qw) return false;
          continue;
        }
      }
      const ExprId diff = pool.add({u, pool.mul({minus_one, w})});
      if (is_exact_zero(pool, diff) || is_exact_zero(pool, simp(pool, diff))) continue;
      if (is_literal_zero(pool, simplify::simplify_expanded(diff, pool).value)) continue;
      return false;
    }
  return true;
}

}  // namespace

std::expected<Matrix, LinearAlgebraError> linalg_cholesky(const Matrix& a, ExprPool& pool) {
  if (!a.is_square()) return std::unexpected(LinearAlgebraError::not_square());
  const std::size_t n = a.rows;
  if (!is_symmetric(a, pool)) return std::unexpected(LinearAlgebraError::not_spd());
  auto g = rational_grid(a, pool);
  if (!g) return cholesky_symbolic(a, pool);
  // The pivots of A = L·Lᵀ are those of A = L′·D·L′ᵀ, which stay rational even where their roots
  // are not; positivity is decided on them exactly.
  QRows ld(n, std::vector<mpq_class>(n, 0));  // L′ below the diagonal, D on it
  bool all_squares = true;
  for (std::size_t j = 0; j < n; ++j) {
    mpq_class p = (*g)[j][j];
    for (std::size_t k = 0; k < j; ++k) p -= ld[j][k] * ld[j][k] * ld[k][k];
    if (p <= 0) return std::unexpected(LinearAlgebraError::not_spd());
    ld[j][j] = p;
    if (!integer_sqrt_exact(p.get_num()) || !integer_sqrt_exact(p.get_den())) all_squares = false;
    for (std::size_t i = j + 1; i < n; ++i) {
      mpq_class s = (*g)[i][j];
      for (std::size_t k = 0; k < j; ++k) s -= ld[i][k] * ld[j][k] * ld[k][k];
      ld[i][j] = s / p;
    }
  }
  if (!all_squares) return cholesky_symbolic(a, pool);
  QRows l(n, std::vector<mpq_class>(n, 0));
  for (std::size_t i = 0; i < n; ++i) {
    for (std::size_t j = 0; j <= i; ++j) {
      mpq_class sum = 0;
      for (std::size_t k = 0; k < j; ++k) sum += l[i][k] * l[j][k];
      if (j < i) {
        l[i][j] = ((*g)[i][j] - sum) / l[j][j];
      } else {
        const mpq_class p = (*g)[i][i] - sum;
        l[i][i] = mpq_class(*integer_sqrt_exact(p.get_num()), *integer_sqrt_exact(p.get_den()));
        l[i][i].canonicalize();
      }
    }
  }
  return grid_to_matrix(l, n, pool);
}

std::expected<Matrix, LinearAlgebraError> Matrix::cholesky(ExprPool& pool) const {
  return linalg_cholesky(*this, pool);
}

}  // namespace corvenna::matrix
