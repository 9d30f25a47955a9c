// The Risch differential equation over Q(x) and K(x), and the Q[x] services of the radical
// branches. See rational_rde.hpp.
#include "core/integrate/risch/rational_rde.hpp"

#include <algorithm>
#include <array>
#include <iterator>
#include <utility>
#include <variant>

#include "core/integrate/risch/tower_field.hpp"
#include "core/kernel/walk.hpp"
#include "core/poly/qpoly_expr.hpp"

namespace corvenna::integrate::risch {

using field::KPoly;
using field::NfElem;
using field::NfField;
using field::NumberField;
using field::QPoly;
using field::RatFn;

namespace {

std::int64_t deg_plus(std::int64_t d) { return std::max<std::int64_t>(d, 0); }

// rows·ncols within kMaxRdeSystemCells (and without overflow).
bool system_fits(std::int64_t rows, std::int64_t ncols) {
  std::uint64_t cells = 0;
  return rows > 0 && ncols > 0 &&
         !__builtin_mul_overflow(static_cast<std::uint64_t>(rows),
                                 static_cast<std::uint64_t>(ncols), &cells) &&
         cells <= kMaxRdeSystemCells;
}

// ---- Over Q -------------------------------------------------------------------------------------

// g = g_num/g_den in lowest terms (gd monic) with its candidate denominator h = gcd(gd, gd′),
// E = gd/h and h′; all zero when g = 0. Absent for a zero g_den.
struct GParts {
  QPoly gn, gd, h, e, hp;
};
std::optional<GParts> read_g(const QPoly& g_num, const QPoly& g_den) {
  if (g_num.empty()) return GParts{};
  if (g_den.empty()) return std::nullopt;
  auto [gn, gd] = RatFn::make(g_num, g_den);
  QPoly h = qpoly_gcd(gd, qpoly_derivative(gd));
  QPoly e = qpoly_quo(gd, h), hp = qpoly_derivative(h);
  return GParts{std::move(gn), std::move(gd), std::move(h), std::move(e), std::move(hp)};
}

// p[j], or zero outside p; a reference, so filling a matrix copies each coefficient once.
const NfElem& coeff_or(const KPoly& p, std::int64_t j, const NfElem& zero) {
  return j < 0 || j >= static_cast<std::int64_t>(p.size()) ? zero : p[static_cast<std::size_t>(j)];
}

// A linear system over K: rows of equal length, one right-hand entry per row.
struct RdeSystem {
  std::vector<std::vector<NfElem>> rows;
  std::vector<NfElem> rhs;
};

// The rows of A·q′ + CB·q = D for q = q_0 + … + q_N·x^N: row i is the coefficient of x^i in
// A·(x^k)′ + CB·x^k at column k, with `extra` zero columns after the last (filled by the caller);
// rhs[i] = D[i]. Absent when the system passes kMaxRdeSystemCells.
std::optional<RdeSystem> rde_system(const NfField& f, const KPoly& A, const KPoly& CB,
                                    const KPoly& D, std::int64_t N, std::int64_t rows,
                                    std::int64_t extra) {
  const std::int64_t ncols = N + 1 + extra;
  if (!system_fits(rows, ncols)) return std::nullopt;
  const NfElem zero = f.zero();
  RdeSystem sys;
  sys.rows.assign(static_cast<std::size_t>(rows),
                  std::vector<NfElem>(static_cast<std::size_t>(ncols), zero));
  sys.rhs.reserve(static_cast<std::size_t>(rows));
  for (std::int64_t i = 0; i < rows; ++i) {
    auto& row = sys.rows[static_cast<std::size_t>(i)];
    for (std::int64_t k = 0; k <= N; ++k) {
      auto& cell = row[static_cast<std::size_t>(k)];
      if (k > 0) {
        const auto& a = coeff_or(A, i - k + 1, zero);
        if (!f.is_zero(a)) cell = f.mul(a, f.from_i64(k));
      }
      const auto& c = coeff_or(CB, i - k, zero);
      if (!f.is_zero(c)) cell = f.add(cell, c);
    }
    sys.rhs.push_back(coeff_or(D, i, zero));
  }
  return sys;
}

// max(N + max(deg A, deg B, deg C), deg D, 0) + 1: the powers of x the equation can reach.
std::int64_t rde_rows(std::int64_t N, std::int64_t dA, std::int64_t dB, std::int64_t dC,
                      std::int64_t dD) {
  return std::max({N + std::max({dA, dB, dC}), dD, std::int64_t{0}}) + 1;
}

// The polynomial q of degree ≤ N with A·q′ + (C − B)·q = D, or absent when that system is
// inconsistent or too large. The rows are those of rde_system, filled a column at a time: column
// k holds the coefficients of A·(x^k)′ + (C − B)·x^k.
std::optional<QPoly> solve_for_q(const QPoly& A, const QPoly& B, const QPoly& C, const QPoly& D,
                                 std::int64_t N) {
  const std::int64_t rows = rde_rows(N, A.degree(), B.degree(), C.degree(), D.degree());
  if (!system_fits(rows, N + 1)) return std::nullopt;
  const field::QRow a = A.to_vector(), cb = qpoly_sub(C, B).to_vector();
  const auto n = static_cast<std::size_t>(N + 1);
  field::QRows m(static_cast<std::size_t>(rows), field::QRow(n));
  for (std::size_t k = 0; k < n; ++k) {
    for (std::size_t j = 0; k > 0 && j < a.size(); ++j) m[k - 1 + j][k] = a[j] * k;
    for (std::size_t j = 0; j < cb.size(); ++j) m[k + j][k] += cb[j];
  }
  field::QRow rhs = D.to_vector();
  rhs.resize(static_cast<std::size_t>(rows));
  auto sol = solve_linear_system_q(std::move(m), std::move(rhs), n);
  if (!sol) return std::nullopt;
  return QPoly(*sol);
}

// q/h in lowest terms, den monic; 0 as (empty, [1]).
QRdeSolution reduce_solution(const QPoly& q, const QPoly& h) {
  auto [num, den] = RatFn::make(q, h);
  return {std::move(num), std::move(den)};
}

}  // namespace

std::optional<QRdeSolution> solve_rational_rde(const QPoly& f_num, const QPoly& f_den,
                                               const QPoly& g_num, const QPoly& g_den) {
  if (f_den.empty()) return std::nullopt;
  if (f_den.size() == 1)
    return solve_rational_rde_poly(qpoly_scale(f_num, 1 / f_den.coeff(0)), g_num, g_den);
  const auto [fn, fd] = RatFn::make(f_num, f_den);

  const std::optional<GParts> g = read_g(g_num, g_den);
  if (!g) return std::nullopt;
  if (g->gn.empty()) return QRdeSolution{QPoly{}, field::qpoly_one()};
  const auto& [gn, gd, h, e, hp] = *g;

  // y = q/h, the equation times fd·gd·h: A·q′ + (C − B)·q = D.
  const QPoly eh = qpoly_mul(e, h);
  const QPoly fe = qpoly_mul(fd, e);
  const QPoly A = qpoly_mul(fe, h);
  const QPoly B = qpoly_mul(fe, hp);
  const QPoly C = qpoly_mul(fn, eh);
  const QPoly D = qpoly_mul(qpoly_mul(fd, gn), h);
  const std::int64_t N =
      std::max(deg_plus(fd.degree()) + deg_plus(h.degree()) + deg_plus(gn.degree()) + 2,
               deg_plus(D.degree()) + 1);
  const std::optional<QPoly> q = solve_for_q(A, B, C, D, N);
  if (!q) return std::nullopt;

  const QPoly lhs =
      qpoly_add(qpoly_mul(fe, qpoly_sub(qpoly_mul(qpoly_derivative(*q), h), qpoly_mul(*q, hp))),
                qpoly_mul(C, *q));
  if (lhs != D) return std::nullopt;
  return reduce_solution(*q, h);
}

std::optional<QRdeSolution> solve_rational_rde_poly(const QPoly& f, const QPoly& g_num,
                                                    const QPoly& g_den) {
  const std::optional<GParts> g = read_g(g_num, g_den);
  if (!g) return std::nullopt;
  if (g->gn.empty()) return QRdeSolution{QPoly{}, field::qpoly_one()};
  const auto& [gn, gd, h, e, hp] = *g;

  // y = q/h, the equation times gd·h: A·q′ + (C − B)·q = D.
  const QPoly A = qpoly_mul(e, h);
  const QPoly B = qpoly_mul(e, hp);
  const QPoly C = qpoly_mul(A, f);
  const QPoly D = qpoly_mul(gn, h);
  const std::int64_t N =
      deg_plus(h.degree()) + 2 +
      std::max({gn.degree() - gd.degree(), deg_plus(f.degree()), std::int64_t{0}});
  const std::optional<QPoly> q = solve_for_q(A, B, C, D, N);
  if (!q) return std::nullopt;

  const QPoly lhs =
      qpoly_mul(qpoly_add(qpoly_sub(qpoly_mul(qpoly_derivative(*q), h), qpoly_mul(*q, hp)),
                          qpoly_mul(qpoly_mul(f, *q), h)),
                gd);
  if (lhs != qpoly_mul(gn, qpoly_mul(h, h))) return std::nullopt;
  return reduce_solution(*q, h);
}

// ---- Over K(x) ----------------------------------------------------------------------------------

namespace {

// p with every coefficient reduced modulo m, trimmed: zero tests and kpoly_eq then see values.
KPoly reduced(const NumberField& K, const KPoly& p) {
  KPoly r;
  r.reserve(p.size());
  for (const NfElem& c : p) r.push_back(nf_reduce(K, c));
  return kpoly_trim(std::move(r));
}

// The polynomial part of a solution vector (its first n entries), reduced and trimmed.
KPoly solution_poly(const NumberField& K, std::vector<NfElem>& sol, std::size_t n) {
  KPoly q(std::make_move_iterator(sol.begin()),
          std::make_move_iterator(sol.begin() + static_cast<std::ptrdiff_t>(n)));
  return reduced(K, q);
}

// Inverse of the leading coefficient of a non-zero p.
std::optional<NfElem> lc_inv(const NumberField& K, const KPoly& p) {
  if (p.empty()) return std::nullopt;
  return nf_inv(K, p.back());
}

// The candidate denominator h = gcd(d, d′) of a monic d, with h′ and, for E = d/h, the
// coefficients A = E·h of q′ and B = E·h′ of −q in the equation for q = y·h.
struct KCandidate {
  KPoly h, hp, A, B;
};
std::optional<KCandidate> candidate_denominator_k(const NumberField& K, const KPoly& d) {
  std::optional<KPoly> h = kpoly_gcd(K, d, kpoly_derivative(K, d));
  if (!h) return std::nullopt;
  const std::optional<KPoly> e = kpoly_exact_quo(K, d, *h);
  if (!e) return std::nullopt;
  KPoly hp = kpoly_derivative(K, *h);
  KPoly A = kpoly_mul(K, *e, *h), B = kpoly_mul(K, *e, hp);
  return KCandidate{std::move(*h), std::move(hp), std::move(A), std::move(B)};
}

}  // namespace

std::optional<std::vector<NfElem>> solve_linear_system_k(const NumberField& K,
                                                         std::vector<std::vector<NfElem>> matrix,
                                                         std::vector<NfElem> rhs,
                                                         std::size_t ncols) {
  for (auto& row : matrix)
    for (NfElem& e : row) e = nf_reduce(K, std::move(e));
  for (NfElem& e : rhs) e = nf_reduce(K, std::move(e));
  return field::solve_linear_system(NfField{&K}, std::move(matrix), std::move(rhs), ncols);
}

std::optional<KRdeSolution> solve_rational_rde_over_k(const NumberField& K, const KPoly& f,
                                                      const KPoly& g_num, const KPoly& g_den) {
  const KPoly R = reduced(K, g_num), S = reduced(K, g_den);
  if (R.empty()) return KRdeSolution{KPoly{}, KPoly{nf_from_int(K, 1)}};
  if (S.empty()) return std::nullopt;
  const KPoly fp = reduced(K, f);

  // g in lowest terms with a monic denominator.
  const std::optional<KPoly> G = kpoly_gcd(K, R, S);
  if (!G) return std::nullopt;
  const std::optional<KPoly> gn0 = kpoly_exact_quo(K, R, *G), gd0 = kpoly_exact_quo(K, S, *G);
  if (!gn0 || !gd0) return std::nullopt;
  const std::optional<NfElem> iota = lc_inv(K, *gd0);
  if (!iota) return std::nullopt;
  const KPoly gd = kpoly_scale(K, *gd0, *iota), gn = kpoly_scale(K, *gn0, *iota);
  const std::optional<KCandidate> cand = candidate_denominator_k(K, gd);
  if (!cand) return std::nullopt;
  const auto& [h, hp, A, B] = *cand;

  // y = q/h, the equation times gd·h: A·q′ + (C − B)·q = D.
  const KPoly C = kpoly_mul(K, A, fp);
  const KPoly D = kpoly_mul(K, gn, h);
  const std::int64_t N = deg_plus(kpoly_degree(h)) + 2 +
                         std::max(std::max<std::int64_t>(kpoly_degree(gn) - kpoly_degree(gd), 0),
                                  deg_plus(kpoly_degree(fp)));
  const std::int64_t rows =
      rde_rows(N, kpoly_degree(A), kpoly_degree(B), kpoly_degree(C), kpoly_degree(D));
  const NfField field{&K};
  auto sys = rde_system(field, A, kpoly_sub(K, C, B), D, N, rows, 0);
  if (!sys) return std::nullopt;
  auto sol = solve_linear_system_k(K, std::move(sys->rows), std::move(sys->rhs),
                                   static_cast<std::size_t>(N + 1));
  if (!sol) return std::nullopt;
  const KPoly q = solution_poly(K, *sol, static_cast<std::size_t>(N + 1));

  const KPoly lhs = kpoly_mul(
      K,
      kpoly_add(K, kpoly_sub(K, kpoly_mul(K, kpoly_derivative(K, q), h), kpoly_mul(K, q, hp)),
                kpoly_mul(K, kpoly_mul(K, fp, q), h)),
      gd);
  if (!kpoly_eq(lhs, kpoly_mul(K, gn, kpoly_mul(K, h, h)))) return std::nullopt;

  if (q.empty()) return KRdeSolution{KPoly{}, KPoly{nf_from_int(K, 1)}};
  const std::optional<KPoly> z = kpoly_gcd(K, q, h);
  if (!z) return std::nullopt;
  std::optional<KPoly> num = kpoly_exact_quo(K, q, *z), den0 = kpoly_exact_quo(K, h, *z);
  if (!num || !den0) return std::nullopt;
  std::optional<KPoly> den = kpoly_monic(K, *den0);
  if (!den) return std::nullopt;
  return KRdeSolution{std::move(*num), std::move(*den)};
}

std::optional<std::optional<NfElem>> solve_log_coeff_rde_over_k(
    const NumberField& K, const KPoly& a_num, const KPoly& a_den, const KPoly& w_num,
    const KPoly& w_den, std::uint64_t k) {
  using Outcome = std::optional<std::optional<NfElem>>;
  const KPoly an = reduced(K, a_num), ad = reduced(K, a_den);
  if (ad.empty()) return std::nullopt;
  if (an.empty()) return Outcome{NfElem{}};
  const KPoly wd = reduced(K, w_den);
  // k + 1 through a big integer: k is any unsigned 64-bit value.
  const NfElem k1 = nf_from_rational(K, mpq_class(mpz_class(k) + 1));
  const KPoly F = kpoly_scale(K, reduced(K, w_num), k1);
  if (F.empty() || wd.empty()) return Outcome{std::optional<NfElem>{}};

  // a = m/L and (k + 1)·w = l/L over one monic denominator L.
  const std::optional<KPoly> G = kpoly_gcd(K, ad, wd);
  if (!G) return std::nullopt;
  const std::optional<KPoly> wd_g = kpoly_exact_quo(K, wd, *G), ad_g = kpoly_exact_quo(K, ad, *G);
  if (!wd_g || !ad_g) return std::nullopt;
  const KPoly L0 = kpoly_mul(K, ad, *wd_g);
  const std::optional<NfElem> iota = lc_inv(K, L0);
  if (!iota) return std::nullopt;
  const KPoly L = kpoly_scale(K, L0, *iota);
  const KPoly m = kpoly_scale(K, kpoly_mul(K, an, *wd_g), *iota);
  const KPoly l = kpoly_scale(K, kpoly_mul(K, F, *ad_g), *iota);
  const std::optional<KCandidate> cand = candidate_denominator_k(K, L);
  if (!cand) return std::nullopt;
  const auto& [h, hp, A, B] = *cand;

  // y = q/h, the equation times E·h²: A·q′ − B·q + c·D = C, c the last unknown.
  const KPoly C = kpoly_mul(K, m, h);
  const KPoly D = kpoly_mul(K, l, h);
  const std::int64_t N =
      deg_plus(kpoly_degree(h)) + std::max<std::int64_t>(kpoly_degree(m) - kpoly_degree(L), 0) + 2;
  const std::int64_t rows =
      std::max({N + std::max(kpoly_degree(A), kpoly_degree(B)), kpoly_degree(C), kpoly_degree(D)}) +
      1;
  const NfField field{&K};
  auto sys = rde_system(field, A, kpoly_sub(K, KPoly{}, B), C, N, rows, 1);
  if (!sys) return std::nullopt;
  for (std::int64_t i = 0; i < rows; ++i)
    sys->rows[static_cast<std::size_t>(i)].back() = kpoly_coeff(D, i);
  auto sol = solve_linear_system_k(K, std::move(sys->rows), std::move(sys->rhs),
                                   static_cast<std::size_t>(N + 2));
  if (!sol) return std::nullopt;
  NfElem c = std::move(sol->back());
  const KPoly q = solution_poly(K, *sol, static_cast<std::size_t>(N + 1));

  const KPoly lhs =
      kpoly_mul(K, kpoly_sub(K, kpoly_mul(K, kpoly_derivative(K, q), h), kpoly_mul(K, q, hp)), L);
  const KPoly rhs = kpoly_mul(K, kpoly_sub(K, m, kpoly_scale(K, l, c)), kpoly_mul(K, h, h));
  if (!kpoly_eq(lhs, rhs)) return std::nullopt;
  return Outcome{std::move(c)};
}

// ---- Radicals over Q[x] -------------------------------------------------------------------------

namespace {

enum class RadicalMode { SqrtNodes, SqrtRadicands, AnyIndex };

// Appends expr read as a polynomial in x when that succeeds with degree ≥ 1.
void push_nonconstant_radicand(ExprId x, const ExprPool& pool, ExprId expr,
                               std::vector<QPoly>& out) {
  std::optional<QPoly> p = poly::qpoly_from_expr(expr, x, pool);
  if (p && p->degree() >= 1) out.push_back(std::move(*p));
}

// One collector for the three modes: enter decides per node whether it is a radical (appended,
// not entered), a node to walk through (Add, Mul, the base of a Pow), or a node to skip.
struct RadicalCollector {
  using Result = std::monostate;
  using Error = std::monostate;

  RadicalMode mode;
  ExprId x;
  const ExprPool& pool;
  std::vector<SqrtRadical>* sqrt_nodes = nullptr;
  std::vector<QPoly>* radicands = nullptr;
  std::vector<Radical>* radicals = nullptr;

  // The radicand as a polynomial of degree ≥ 1, or absent.
  std::optional<QPoly> radicand(ExprId e) const {
    std::optional<QPoly> p = poly::qpoly_from_expr(e, x, pool);
    if (!p || p->degree() < 1) return std::nullopt;
    return p;
  }

  // A radical of index n on `base` met at `node`; false when it is not one this mode collects
  // (the base is then walked, or for a call, skipped).
  bool take(std::uint64_t n, ExprId base, ExprId node) {
    switch (mode) {
      case RadicalMode::SqrtNodes:
        if (n != 2) return false;
        if (auto p = radicand(base)) {
          sqrt_nodes->emplace_back(std::move(*p), node);
          return true;
        }
        return false;
      case RadicalMode::SqrtRadicands:
        if (n != 2) return false;
        push_nonconstant_radicand(x, pool, base, *radicands);
        return true;
      case RadicalMode::AnyIndex:
        if (auto p = radicand(base)) {
          radicals->emplace_back(n, std::move(*p));
          return true;
        }
        return false;
    }
    return false;
  }

  // Any kind but these four is neither a radical nor walked through, whatever kinds come later.
  std::optional<Result> enter(ExprId id, const kernel::ExprNode& n) {
    if (const kernel::Pow* pw = n.as<kernel::Pow>()) {
      if (const kernel::Rational* r = pool.node(pw->exp).as<kernel::Rational>()) {
        const mpz_class& d = r->value.get_den();
        if (mpz_fits_ulong_p(d.get_mpz_t()) && d > 1 && take(d.get_ui(), pw->base, id))
          return Result{};
      }
      return std::nullopt;  // the base only: see next_child
    }
    if (const kernel::Func* f = n.as<kernel::Func>()) {
      if (f->args.size() == 1 && f->name == "sqrt") (void)take(2, f->args[0], id);
      if (f->args.size() == 1 && f->name == "cbrt" && mode == RadicalMode::AnyIndex)
        (void)take(3, f->args[0], id);
      return Result{};
    }
    if (n.kind() == kernel::NodeKind::Add || n.kind() == kernel::NodeKind::Mul) return std::nullopt;
    return Result{};
  }

  // A power is walked in its base (child 0) only.
  std::optional<std::size_t> next_child(ExprId, const kernel::ExprNode& n, std::size_t i,
                                        const Result&) const {
    if (n.kind() == kernel::NodeKind::Pow) return std::nullopt;
    const std::size_t next = i + 1;
    return next < kernel::child_count(n) ? std::optional<std::size_t>(next) : std::nullopt;
  }

  Result finish(ExprId, const kernel::ExprNode&, std::span<const Result>) const { return {}; }
};

void run_collector(RadicalCollector c, ExprId expr) {
  (void)kernel::walk_post_order(c.pool, expr, c);
}

}  // namespace

void collect_sqrt_poly_radicals(ExprId expr, ExprId x, const ExprPool& pool,
                                std::vector<SqrtRadical>& out) {
  run_collector({.mode = RadicalMode::SqrtNodes, .x = x, .pool = pool, .sqrt_nodes = &out}, expr);
}

void collect_sqrt_radicands(ExprId expr, ExprId x, const ExprPool& pool, std::vector<QPoly>& out) {
  run_collector({.mode = RadicalMode::SqrtRadicands, .x = x, .pool = pool, .radicands = &out},
                expr);
}

void collect_poly_radicals(ExprId expr, ExprId x, const ExprPool& pool, std::vector<Radical>& out) {
  run_collector({.mode = RadicalMode::AnyIndex, .x = x, .pool = pool, .radicals = &out}, expr);
}

std::optional<Radical> collect_radical_generators(ExprId expr, ExprId x, const ExprPool& pool) {
  std::vector<Radical> all;
  collect_poly_radicals(expr, x, pool, all);
  if (all.empty()) return std::nullopt;
  // qpoly_from_expr answers trimmed polynomials, so equal radicands compare equal as vectors.
  for (const Radical& r : all)
    if (r != all.front()) return std::nullopt;
  return std::move(all.front());
}

std::array<RatFn, 4> sqrt_in_compositum(const QPoly& p, const QPoly& q) {
  const QPoly d = qpoly_scale(qpoly_sub(q, p), mpq_class(2));
  const QPoly c1_num = qpoly_scale(qpoly_add(qpoly_scale(p, mpq_class(3)), q), mpq_class(-1));
  return {RatFn::from_i64(0), RatFn::make(c1_num, d), RatFn::from_i64(0),
          RatFn::make(field::qpoly_one(), d)};
}

}  // namespace corvenna::integrate::risch
