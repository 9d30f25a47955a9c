// corvenna/calculus: Taylor coefficients and truncated series (see series.hpp).
#include "core/calculus/series.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <string_view>
#include <tuple>

#include <fmt/format.h>

#include "core/ball/arb_ball.hpp"
#include "core/ball_eval/ball_eval.hpp"
#include "core/base/cancel.hpp"
#include "core/base/limits.hpp"
#include "core/calculus/diff.hpp"
#include "core/calculus/limit.hpp"
#include "core/flint/qseries.hpp"
#include "core/flint/stoppable.hpp"
#include "core/kernel/display.hpp"
#include "core/kernel/subs.hpp"
#include "core/kernel/walk.hpp"
#include "core/poly/multipoly.hpp"
#include "core/poly/ratfunc.hpp"
#include "core/poly/unipoly.hpp"
#include "core/simplify/rulesets.hpp"

namespace corvenna::calculus {

using kernel::ExprNode;
using kernel::NodeKind;

ExprId mul_all_or_one(ExprPool& pool, std::span<const ExprId> ids) {
  if (ids.empty()) return pool.integer_i32(1);
  if (ids.size() == 1) return ids[0];
  return pool.mul(IdVec(ids.begin(), ids.end()));
}

namespace {

// Whether some Symbol of the expression (through every kind of node) is named `name`.
struct HoldsName {
  using Result = std::uint8_t;  // a flag (the driver keeps results in a vector)
  using Error = std::monostate;
  std::string_view name;
  std::expected<std::uint8_t, Error> finish(ExprId, const ExprNode& n,
                                            std::span<const std::uint8_t> kids) const {
    if (const auto* s = n.as<kernel::Symbol>()) return s->name == name;
    for (std::uint8_t k : kids)
      if (k) return true;
    return false;
  }
};

bool any_holds_name(const ExprPool& pool, std::span<const ExprId> inputs, std::string_view name) {
  for (ExprId e : inputs) {
    HoldsName v{name};
    if (*kernel::walk_post_order(pool, e, v)) return true;
  }
  return false;
}

}  // namespace

ExprId reserved_symbol(ExprPool& pool, std::string_view base, kernel::Domain domain,
                       std::span<const ExprId> inputs) {
  if (!any_holds_name(pool, inputs, base)) return pool.symbol(base, domain);
  for (unsigned k = 1;; ++k) {
    cancel::tick();
    std::string name = std::string(base) + "_" + std::to_string(k);
    if (!any_holds_name(pool, inputs, name)) return pool.symbol_owned(std::move(name), domain);
  }
}

namespace {

// The numerator and denominator factors of one factor of a product (see the exact path), or
// nothing when the factor cannot be split.
std::optional<std::pair<std::vector<ExprId>, std::vector<ExprId>>> split_num_den(ExprPool& pool,
                                                                                 ExprId factor) {
  using Out = std::pair<std::vector<ExprId>, std::vector<ExprId>>;
  switch (pool.kind(factor)) {
    case NodeKind::Symbol: case NodeKind::Integer: case NodeKind::Rational: case NodeKind::Float:
    case NodeKind::Func: return Out{{factor}, {}};
    case NodeKind::Pow: {
      const kernel::Pow p = *pool.node(factor).as<kernel::Pow>();
      const auto e = pool.as_integer(p.exp);
      if (!e) return std::nullopt;
      if (*e >= 1) return Out{{factor}, {}};
      if (*e == 0) return Out{{pool.integer_i32(1)}, {}};
      static const mpz_class kLow = -(mpz_class(1) << 32);
      if (*e <= kLow) return std::nullopt;
      return Out{{}, {pool.pow(p.base, pool.integer(mpz_class(-*e)))}};
    }
    case NodeKind::Add: case NodeKind::Mul: case NodeKind::Piecewise: case NodeKind::Predicate:
    case NodeKind::Forall: case NodeKind::Exists: case NodeKind::BigO: case NodeKind::RootSum:
      break;
  }
  return std::nullopt;
}

// (false, 0) for the zero polynomial, else (true, index of the first non-zero coefficient).
std::pair<bool, std::size_t> poly_valuation(const poly::UniPoly& p) {
  if (p.is_zero()) return {false, 0};
  std::size_t i = 0;
  while (p.poly.coeff(i).is_zero()) ++i;
  return {true, i};
}

// The polynomial whose coefficient i is p's coefficient i + k.
poly::UniPoly poly_shift_down(const poly::UniPoly& p, std::size_t k) {
  std::vector<mpz_class> c = p.poly.coefficients();
  if (k >= c.size()) return poly::UniPoly::zero(p.var);
  c.erase(c.begin(), c.begin() + static_cast<std::ptrdiff_t>(k));
  return poly::UniPoly(flint::FlintPoly::from_integer_coeffs(c), p.var);
}

ExprId simplified(ExprId e, ExprPool& pool) { return simplify::simplify(e, pool).value; }

// Whether an expression holds a Symbol (a free parameter).
// Whether an expression holds a Symbol other than "pi", the name under which π is written
// (a free parameter, in which an expansion is taken generically).
struct HoldsSymbol {
  using Result = std::uint8_t;
  using Error = std::monostate;
  std::expected<std::uint8_t, Error> finish(ExprId, const ExprNode& n,
                                            std::span<const std::uint8_t> kids) const {
    if (const auto* s = n.as<kernel::Symbol>()) return s->name == "pi" ? 0 : 1;
    for (std::uint8_t k : kids)
      if (k) return 1;
    return 0;
  }
};

bool holds_parameter(const ExprPool& pool, ExprId e) {
  HoldsSymbol v;
  return *kernel::walk_post_order(pool, e, v) != 0;
}

// A rigorous enclosure of a constant, "pi" read as π; nothing for an expression in parameters or
// one the enclosure does not reach (a pole in the ball, a function it does not evaluate).
std::optional<ball::ArbBall> constant_ball(ExprPool& pool, ExprId e) {
  if (holds_parameter(pool, e)) return std::nullopt;
  balleval::BallEnv env(128);
  for (kernel::Domain d : {kernel::Domain::Real, kernel::Domain::Complex, kernel::Domain::Positive,
                           kernel::Domain::NonNegative, kernel::Domain::NonZero})
    env.insert(pool.symbol("pi", d), ball::ArbBall(M_PI, 1e-15, 128));  // M_PI is within 2^-52
  auto b = env.eval(e, pool);
  if (!b || !std::isfinite(b->mid()) || !std::isfinite(b->rad())) return std::nullopt;
  return b;
}

// Whether the enclosure of a constant excludes 0 (true), holds it (false), or is absent.
std::optional<bool> excludes_zero(ExprPool& pool, ExprId e) {
  const auto b = constant_ball(pool, e);
  if (!b) return std::nullopt;
  return std::fabs(b->mid()) > b->rad();
}

// A function with poles applied to a constant that the enclosure cannot evaluate (tan(pi/2),
// log(0)): no value.
struct AtAPole {
  using Result = std::uint8_t;
  using Error = std::monostate;
  ExprPool* pool;
  std::expected<std::uint8_t, Error> finish(ExprId id, const ExprNode& n,
                                            std::span<const std::uint8_t> kids) const {
    for (std::uint8_t k : kids)
      if (k) return 1;
    const auto* f = n.as<kernel::Func>();
    if (f == nullptr) return 0;
    static const char* const kPoles[] = {"tan", "cot", "sec", "csc", "coth", "csch", "log", "ln"};
    bool poles = false;
    for (const char* q : kPoles) poles |= f->name == q;
    if (!poles || holds_parameter(*pool, id)) return 0;
    return constant_ball(*pool, id) ? 0 : 1;
  }
};

// Whether a constant divides by a constant that is not known to be non-zero (-2 + sqrt(2)^2,
// which the simplifier leaves as it is): such a value is no coefficient.
struct DividesByUndecided {
  using Result = std::uint8_t;
  using Error = std::monostate;
  ExprPool* pool;
  std::expected<std::uint8_t, Error> finish(ExprId, const ExprNode& n,
                                            std::span<const std::uint8_t> kids) const {
    for (std::uint8_t k : kids)
      if (k) return 1;
    const auto* pw = n.as<kernel::Pow>();
    if (pw == nullptr) return 0;
    const auto e = pool->as_rational(pw->exp);
    if (!e || sgn(*e) >= 0) return 0;
    if (pool->is_zero(pw->base)) return 1;
    if (pool->as_rational(pw->base)) return 0;
    // A base whose enclosure holds 0, such as sqrt(0) or sin(pi), is no divisor whatever its
    // sign; one whose enclosure excludes 0 is one.
    if (const auto nz = excludes_zero(*pool, pw->base)) return *nz ? 0 : 1;
    if (settled_sign(*pool, pw->base)) return 0;
    return holds_parameter(*pool, pw->base) ? 0 : 1;
  }
};

bool divides_by_undecided(ExprPool& pool, ExprId e) {
  DividesByUndecided v{&pool};
  if (*kernel::walk_post_order(pool, e, v) != 0) return true;
  AtAPole pole{&pool};
  return *kernel::walk_post_order(pool, e, pole) != 0;
}

// The general path: coefficients appended to `out` until n, an error, a stop or exhaustion.
std::optional<DiffError> general_into(ExprPool& pool, ExprId g, ExprId t, std::uint32_t n,
                                      const TaylorControl* control, std::vector<ExprId>& out,
                                      bool& exhausted, bool& not_a_value) {
  const kernel::SubsMap at_zero{{t, pool.integer_i32(0)}};
  mpz_class factorial = 1;
  ExprId gi = g;
  for (std::uint32_t i = 0; i < n; ++i) {
    if (i > 1) factorial *= i;
    const ExprId at = kernel::substitute(gi, at_zero, pool);
    // A derivative with no value at 0 (a pole, 0/0, a jump) would give a wrong coefficient.
    if (!is_sound_value(pool, at) || divides_by_undecided(pool, simplified(at, pool))) {
      not_a_value = true;
      return std::nullopt;
    }
    const ExprId v = simplified(at, pool);
    const ExprId inv = rational_to_node(pool, mpq_class(mpz_class(1), factorial));
    const ExprId c = simplified(pool.mul({v, inv}), pool);
    out.push_back(c);
    if (control && control->stop_after && control->stop_after(c)) return std::nullopt;
    if (i + 1 < n) {
      if (control && control->exhausted && control->exhausted()) {
        exhausted = true;
        return std::nullopt;
      }
      auto d = diff(pool, gi, t);
      if (!d) return std::move(d).error();
      gi = d->value;
    }
  }
  return std::nullopt;
}

}  // namespace

// ---- truncated series arithmetic ----------------------------------------------------------------
//
// Where term-by-term differentiation meets a point at which the expression is not analytic (a
// removable singularity such as sin(t)/t, or a pole such as 1/sin(t)), the expression is expanded
// node by node instead: every sub-expression becomes a truncated Laurent series in t, combined by
// series arithmetic, and each coefficient is simplified as it is made. The intermediate series
// never hold more terms than the working order, so nothing swells from one order to the next.

namespace {

// sqrt(q)^n for a rational q ≥ 0 and an integer n, as q^(n/2) or q^((n−1)/2)·sqrt(q): expanding
// at an algebraic point (x = √2 + t) makes such powers, and the simplifier leaves sqrt(2)^2 − 2
// as it is, so a vanishing coefficient would look undecided.
struct RootPowers {
  using Result = std::uint8_t;
  using Error = std::monostate;
  ExprPool* pool;
  kernel::SubsMap* out;
  std::uint8_t finish(ExprId id, const ExprNode& n, std::span<const std::uint8_t>) const {
    const auto* pw = n.as<kernel::Pow>();
    if (pw == nullptr) return 0;
    const auto* f = pool->node(pw->base).as<kernel::Func>();
    const auto k = pool->as_integer(pw->exp);
    if (f == nullptr || f->name != "sqrt" || f->args.size() != 1 || !k || !k->fits_slong_p())
      return 0;
    const auto q = pool->as_rational(f->args[0]);
    if (!q || sgn(*q) < 0) return 0;
    const long e = k->get_si();
    const long half = e >= 0 ? e / 2 : -((-e + 1) / 2);  // floor(e / 2)
    if (half > 64 || half < -64) return 0;
    mpq_class r = 1;
    for (long i = 0; i < (half < 0 ? -half : half); ++i) r *= *q;
    if (half < 0) {
      if (sgn(r) == 0) return 0;
      r = 1 / r;
    }
    const ExprId rat = rational_to_node(*pool, r);
    out->emplace(id, e - 2 * half == 1 ? pool->mul({rat, pw->base}) : rat);
    return 0;
  }
};

ExprId fold_root_powers(ExprPool& pool, ExprId e) {
  kernel::SubsMap m;
  RootPowers v{&pool, &m};
  (void)kernel::walk_post_order(pool, e, v);
  if (m.empty()) return e;
  return kernel::substitute(e, m, pool);
}

constexpr std::int64_t kExact = std::numeric_limits<std::int64_t>::max();

// Σ c[i]·t^(val + i), known below the exponent prec (kExact: the sum is the whole series).
struct Ser {
  std::int64_t val = 0;
  std::vector<ExprId> c;
  std::int64_t prec = kExact;
  bool constant = false;  // a node free of t; c = {the node}
};

struct NeedsPrecision {};  // the working order was too small for the answer asked of it

struct Engine {
  ExprPool& pool;
  ExprId t;
  std::int64_t cap;  // no exponent at or above cap is kept
  const TaylorControl* control;
  std::optional<SeriesError> error;
  bool exhausted = false;
  bool short_of_precision = false;

  ExprId simp(ExprId e) {
    if (pool.as_rational(e)) return e;  // a number is its own simplified form
    const ExprId v = simplify::simplify(e, pool).value;
    const ExprId folded = fold_root_powers(pool, v);
    return folded == v ? v : simplify::simplify(folded, pool).value;
  }
  ExprId zero() { return pool.integer_i32(0); }
  ExprId one() { return pool.integer_i32(1); }

  bool check_budget() {
    cancel::check();
    if (control && control->exhausted && control->exhausted()) {
      exhausted = true;
      return false;
    }
    return true;
  }

  // Sums and products of numbers are computed as numbers: series with rational coefficients
  // then cost rational arithmetic, not simplifications.
  ExprId sum(const IdVec& terms) {
    if (terms.empty()) return zero();
    if (terms.size() == 1) return simp(terms[0]);
    mpq_class acc = 0;
    bool numeric = true;
    for (ExprId t : terms) {
      auto q = pool.as_rational(t);
      if (!q) {
        numeric = false;
        break;
      }
      acc += *q;
    }
    if (numeric) return rational_to_node(pool, acc);
    return simp(pool.add(IdVec(terms.begin(), terms.end())));
  }
  // 1/c, exact for a number.
  ExprId recip(ExprId c) {
    if (auto q = pool.as_rational(c); q && sgn(*q) != 0) return rational_to_node(pool, 1 / *q);
    return simp(pool.pow(c, pool.integer_i32(-1)));
  }
  ExprId prod(ExprId a, ExprId b) {
    // One term of a convolution: the loops over them run n² of these at order n.
    cancel::tick();
    if (pool.is_zero(a) || pool.is_zero(b)) return zero();
    if (pool.is_one(a)) return b;
    if (pool.is_one(b)) return a;
    if (auto qa = pool.as_rational(a))
      if (auto qb = pool.as_rational(b)) return rational_to_node(pool, *qa * *qb);
    return pool.mul({a, b});
  }

  static std::int64_t add_prec(std::int64_t a, std::int64_t b) {
    if (a == kExact || b == kExact) return kExact;
    return a + b;
  }

  // The coefficient of t^e (0 outside the stored range).
  static ExprId at(const Ser& s, std::int64_t e, ExprId zero_id) {
    if (e < s.val) return zero_id;
    const std::int64_t i = e - s.val;
    if (i >= static_cast<std::int64_t>(s.c.size())) return zero_id;
    return s.c[static_cast<std::size_t>(i)];
  }

  Ser konst(ExprId id) { return Ser{0, {id}, kExact, true}; }

  void truncate(Ser& s) {
    s.prec = std::min(s.prec, cap);
    if (s.prec != kExact) {
      const std::int64_t n = std::max<std::int64_t>(0, s.prec - s.val);
      if (static_cast<std::int64_t>(s.c.size()) > n) s.c.resize(static_cast<std::size_t>(n));
    }
    while (!s.c.empty() && pool.is_zero(s.c.back()) && s.prec == kExact) s.c.pop_back();
  }

  // Leading zero coefficients folded into the valuation.
  void normalise(Ser& s) {
    std::size_t k = 0;
    while (k < s.c.size() && pool.is_zero(s.c[k])) ++k;
    if (k > 0) {
      s.c.erase(s.c.begin(), s.c.begin() + static_cast<std::ptrdiff_t>(k));
      s.val += static_cast<std::int64_t>(k);
    }
    if (s.c.empty()) s.val = s.prec == kExact ? 0 : s.prec;
  }

  Ser add(const Ser& a, const Ser& b) {
    Ser r;
    r.prec = std::min(a.prec, b.prec);
    r.val = std::min(a.val, b.val);
    std::int64_t top = std::max(a.val + static_cast<std::int64_t>(a.c.size()),
                                b.val + static_cast<std::int64_t>(b.c.size()));
    top = std::min(top, std::min(r.prec, cap));
    for (std::int64_t e = r.val; e < top; ++e) {
      IdVec terms;
      for (ExprId x : {at(a, e, zero()), at(b, e, zero())})
        if (!pool.is_zero(x)) terms.push_back(x);
      r.c.push_back(sum(terms));
    }
    truncate(r);
    normalise(r);
    return r;
  }

  Ser scale(const Ser& a, ExprId k) {
    Ser r = a;
    r.constant = false;
    for (ExprId& x : r.c) x = simp(prod(k, x));
    normalise(r);
    return r;
  }

  Ser mul(const Ser& a, const Ser& b) {
    Ser r;
    r.val = a.val + b.val;
    r.prec = std::min({add_prec(a.val, b.prec), add_prec(b.val, a.prec), cap});
    std::int64_t top = a.val + b.val + static_cast<std::int64_t>(a.c.size() + b.c.size()) - 1;
    top = std::min(top, r.prec);
    for (std::int64_t e = r.val; e < top; ++e) {
      IdVec terms;
      for (std::size_t i = 0; i < a.c.size(); ++i) {
        const ExprId y = at(b, e - a.val - static_cast<std::int64_t>(i), zero());
        if (pool.is_zero(a.c[i]) || pool.is_zero(y)) continue;
        terms.push_back(prod(a.c[i], y));
      }
      r.c.push_back(sum(terms));
    }
    truncate(r);
    normalise(r);
    return r;
  }

  // Whether a coefficient is known not to be 0: a non-zero number, a settled sign, or an
  // expression in free parameters (taken generically, as the expansion of 1/(a + x) is).
  std::optional<bool> nonzero(ExprId c) {
    if (pool.is_zero(c)) return false;
    if (pool.as_rational(c)) return true;
    // A constant whose enclosure excludes 0 is not 0; one whose enclosure holds 0 (cos(pi/2)
    // left unevaluated) is undecided.
    if (const auto nz = excludes_zero(pool, c)) {
      if (*nz) return true;
      return std::nullopt;
    }
    if (settled_sign(pool, c)) return true;
    if (holds_parameter(pool, c)) return true;
    return std::nullopt;
  }

  std::expected<ExprId, NeedsPrecision> leading(const Ser& a) {
    if (a.c.empty()) return std::unexpected(NeedsPrecision{});
    return a.c[0];
  }

  std::optional<Ser> fail(std::string why) {
    if (!error) error = SeriesError::not_analytic(std::move(why));
    return std::nullopt;
  }

  std::optional<Ser> undecided(ExprId c) {
    return fail("series: cannot decide whether the coefficient " + kernel::to_plain(c, pool) +
                " is zero");
  }

  // 1/a.
  std::optional<Ser> inv(const Ser& a) {
    if (a.c.empty()) {
      short_of_precision = true;
      return std::nullopt;
    }
    const ExprId a0 = a.c[0];
    const auto nz = nonzero(a0);
    if (!nz) return undecided(a0);
    if (!*nz) {
      short_of_precision = true;
      return std::nullopt;
    }
    if (a.c.size() == 1 && a.prec == kExact)  // 1/(c·t^v) of a monomial is one
      return Ser{-a.val, {recip(a0)}, kExact, false};
    Ser r;
    r.val = -a.val;
    const std::int64_t rel = a.prec == kExact ? kExact : a.prec - a.val;
    r.prec = std::min(rel == kExact ? kExact : r.val + rel, cap);
    const std::int64_t n = r.prec == kExact ? 0 : r.prec - r.val;
    const ExprId inv0 = recip(a0);
    for (std::int64_t k = 0; k < n; ++k) {
      if (!check_budget()) return std::nullopt;
      if (k == 0) {
        r.c.push_back(inv0);
        continue;
      }
      IdVec terms;
      for (std::int64_t i = 1; i <= k && i < static_cast<std::int64_t>(a.c.size()); ++i) {
        const ExprId x = a.c[static_cast<std::size_t>(i)];
        const ExprId y = r.c[static_cast<std::size_t>(k - i)];
        if (pool.is_zero(x) || pool.is_zero(y)) continue;
        terms.push_back(prod(x, y));
      }
      r.c.push_back(simp(prod(pool.integer_i32(-1), prod(sum(terms), inv0))));
    }
    normalise(r);
    return r;
  }

  std::optional<Ser> pow_int(const Ser& a, mpz_class n) {
    if (sgn(n) < 0) {
      auto i = inv(a);
      if (!i) return std::nullopt;
      return pow_int(*i, -n);
    }
    Ser r = konst(one());
    r.constant = false;
    Ser b = a;
    while (sgn(n) > 0) {
      if (!check_budget()) return std::nullopt;
      if (mpz_odd_p(n.get_mpz_t())) r = mul(r, b);
      n >>= 1;
      if (sgn(n) > 0) b = mul(b, b);
    }
    return r;
  }

  // (constant term, the rest) of a series without negative powers.
  std::optional<std::pair<ExprId, Ser>> split_constant(const Ser& s, std::string_view what) {
    for (std::size_t i = 0; i < s.c.size() && s.val + static_cast<std::int64_t>(i) < 0; ++i)
      if (!pool.is_zero(s.c[i])) {
        fail(fmt::format("series: {} of an argument with a pole has an essential singularity",
                         what));
        return std::nullopt;
      }
    if (s.prec <= 0) {
      short_of_precision = true;
      return std::nullopt;
    }
    Ser u;
    u.val = 1;
    u.prec = s.prec;
    for (std::int64_t e = 1; e < std::min(s.prec, cap); ++e) u.c.push_back(at(s, e, zero()));
    if (s.prec == kExact) {
      while (!u.c.empty() && pool.is_zero(u.c.back())) u.c.pop_back();
    }
    normalise(u);
    return std::pair<ExprId, Ser>{at(s, 0, zero()), std::move(u)};
  }

  // The absolute-index coefficient list of u (index 0 unused) up to `top`.
  std::vector<ExprId> dense(const Ser& u, std::int64_t top) {
    std::vector<ExprId> out;
    for (std::int64_t e = 0; e < top; ++e) out.push_back(at(u, e, zero()));
    return out;
  }

  // A series of exponents below `top` from its absolute coefficients.
  Ser from_dense(std::vector<ExprId> c, std::int64_t top) {
    Ser r{0, std::move(c), top, false};
    normalise(r);
    return r;
  }

  // exp(u), sin(u), cos(u) and (1 + u)^q for a series u without constant term, by the
  // recurrences of their differential equations.
  std::optional<Ser> exp_of(const Ser& u) {
    const std::int64_t top = std::min(u.prec, cap);
    const std::vector<ExprId> uc = dense(u, top);
    std::vector<ExprId> e{one()};
    for (std::int64_t n = 1; n < top; ++n) {
      if (!check_budget()) return std::nullopt;
      IdVec terms;
      for (std::int64_t k = 1; k <= n; ++k)
        if (!pool.is_zero(uc[static_cast<std::size_t>(k)]) &&
            !pool.is_zero(e[static_cast<std::size_t>(n - k)]))
          terms.push_back(prod(prod(pool.integer_i64(k), uc[static_cast<std::size_t>(k)]),
                               e[static_cast<std::size_t>(n - k)]));
      e.push_back(simp(prod(sum(terms), pool.rational_i64(1, n))));
    }
    return from_dense(std::move(e), top);
  }

  std::optional<std::pair<Ser, Ser>> sin_cos_of(const Ser& u) {
    const std::int64_t top = std::min(u.prec, cap);
    const std::vector<ExprId> uc = dense(u, top);
    std::vector<ExprId> s{zero()}, c{one()};
    for (std::int64_t n = 1; n < top; ++n) {
      if (!check_budget()) return std::nullopt;
      IdVec ts, tc;
      for (std::int64_t k = 1; k <= n; ++k) {
        const ExprId uk = uc[static_cast<std::size_t>(k)];
        if (pool.is_zero(uk)) continue;
        const ExprId ku = prod(pool.integer_i64(k), uk);
        if (!pool.is_zero(c[static_cast<std::size_t>(n - k)]))
          ts.push_back(prod(ku, c[static_cast<std::size_t>(n - k)]));
        if (!pool.is_zero(s[static_cast<std::size_t>(n - k)]))
          tc.push_back(prod(ku, s[static_cast<std::size_t>(n - k)]));
      }
      s.push_back(simp(prod(sum(ts), pool.rational_i64(1, n))));
      c.push_back(simp(prod(sum(tc), pool.rational_i64(-1, n))));
    }
    return std::pair<Ser, Ser>{from_dense(std::move(s), top), from_dense(std::move(c), top)};
  }

  std::optional<Ser> pow1p_of(const Ser& u, ExprId q) {
    const std::int64_t top = std::min(u.prec, cap);
    const std::vector<ExprId> uc = dense(u, top);
    std::vector<ExprId> p{one()};
    for (std::int64_t n = 1; n < top; ++n) {
      if (!check_budget()) return std::nullopt;
      IdVec terms;
      for (std::int64_t k = 1; k <= n; ++k) {
        const ExprId uk = uc[static_cast<std::size_t>(k)];
        const ExprId pk = p[static_cast<std::size_t>(n - k)];
        if (pool.is_zero(uk) || pool.is_zero(pk)) continue;
        // (q·k − (n − k))·u_k·p_(n−k)
        const ExprId w = sum({prod(q, pool.integer_i64(k)), pool.integer_i64(k - n)});
        terms.push_back(prod(prod(w, uk), pk));
      }
      p.push_back(simp(prod(sum(terms), pool.rational_i64(1, n))));
    }
    return from_dense(std::move(p), top);
  }

  // log(1 + u) = ∫ u′/(1 + u).
  std::optional<Ser> log1p_of(const Ser& u) {
    const std::int64_t top = std::min(u.prec, cap);
    Ser onep = add(konst(one()), u);
    auto i = inv(onep);
    if (!i) return std::nullopt;
    Ser du;
    du.prec = top == kExact ? kExact : top - 1;
    const std::vector<ExprId> uc = dense(u, top);
    for (std::int64_t e = 0; e + 1 < top; ++e)
      du.c.push_back(simp(prod(pool.integer_i64(e + 1), uc[static_cast<std::size_t>(e + 1)])));
    normalise(du);
    const Ser q = mul(du, *i);
    std::vector<ExprId> l{zero()};
    for (std::int64_t n = 1; n < std::min(top, add_prec(q.prec, 1)); ++n)
      l.push_back(simp(prod(at(q, n - 1, zero()), pool.rational_i64(1, n))));
    return from_dense(std::move(l), std::min(top, add_prec(q.prec, 1)));
  }

  // f(b0 + u) = Σ f^(k)(b0)/k!·u^k for a function analytic at b0.
  std::optional<Ser> taylor_compose(const std::string& name, ExprId b0, const Ser& u) {
    const ExprId s = reserved_symbol(pool, "__xsp_f", kernel::Domain::Complex,
                                     std::span<const ExprId>(&b0, 1));
    ExprId g = pool.func(name, {s});
    const kernel::SubsMap at_b0{{s, b0}};
    const std::int64_t top = std::min(u.prec, cap);
    Ser acc;
    acc.prec = top;
    Ser power = konst(one());
    power.constant = false;
    mpz_class fact = 1;
    for (std::int64_t k = 0; k < std::max<std::int64_t>(top, 1); ++k) {
      if (!check_budget()) return std::nullopt;
      if (k > 1) fact *= k;
      const ExprId v = kernel::substitute(g, at_b0, pool);
      if (!is_sound_value(pool, v) || divides_by_undecided(pool, simp(v)))
        return fail(fmt::format("series: {} is not analytic at {}", name,
                                kernel::to_plain(simp(b0), pool)));
      ExprId value = simp(v);
      // f(0) of the functions whose value there is a known integer, which the simplifier may
      // leave unevaluated (erf(0)): the coefficient must be decided, not merely be 0.
      if (k == 0 && pool.is_zero(simp(b0))) {
        static const char* const kZeroAtZero[] = {"erf", "erfi", "sin", "tan", "sinh", "tanh",
                                                  "asin", "atan", "asinh", "atanh"};
        static const char* const kOneAtZero[] = {"cos", "cosh", "exp", "erfc"};
        for (const char* z : kZeroAtZero)
          if (name == z) value = zero();
        for (const char* o : kOneAtZero)
          if (name == o) value = one();
      }
      const ExprId d = simp(prod(value, rational_to_node(pool, mpq_class(mpz_class(1), fact))));
      if (k > 0) power = mul(power, u);
      if (!pool.is_zero(d)) acc = add(acc, scale(power, d));
      if (k + 1 < top) {
        auto dg = diff(pool, g, s);
        if (!dg) {
          if (!error) error = SeriesError::from_diff(std::move(dg).error());
          return std::nullopt;
        }
        g = dg->value;
      }
    }
    acc.prec = std::min(acc.prec, top);
    truncate(acc);
    return acc;
  }

  std::optional<Ser> func(const std::string& name, std::span<const Ser> kids) {
    if (kids.size() != 1)
      return fail(fmt::format("series: {} of the expansion variable is not expanded", name));
    const Ser& a = kids[0];
    // The quotient functions through sin, cos, sinh and cosh, so that their poles become
    // negative valuations.
    static const std::pair<const char*, std::pair<const char*, const char*>> kQuotients[] = {
        {"tan", {"sin", "cos"}},   {"cot", {"cos", "sin"}},   {"sec", {"", "cos"}},
        {"csc", {"", "sin"}},      {"tanh", {"sinh", "cosh"}}, {"coth", {"cosh", "sinh"}},
        {"sech", {"", "cosh"}},    {"csch", {"", "sinh"}}};
    for (const auto& [q, nd] : kQuotients) {
      if (name != q) continue;
      auto num = *nd.first ? func(nd.first, kids) : std::optional<Ser>(konst(one()));
      if (!num) return std::nullopt;
      auto den = func(nd.second, kids);
      if (!den) return std::nullopt;
      auto i = inv(*den);
      if (!i) return std::nullopt;
      return mul(*num, *i);
    }
    if (name == "sqrt") {  // a power, so that a zero of the argument is a branch point
      const ExprId half = pool.rational_i32(1, 2);
      return power(a, konst(half), half);
    }
    auto sp = split_constant(a, name);
    if (!sp) return std::nullopt;
    const auto& [b0, u] = *sp;
    if (name == "exp") {
      auto e = exp_of(u);
      if (!e) return std::nullopt;
      return scale(*e, simp(pool.func("exp", {b0})));
    }
    if (name == "sin" || name == "cos") {
      auto sc = sin_cos_of(u);
      if (!sc) return std::nullopt;
      const ExprId sb = simp(pool.func("sin", {b0})), cb = simp(pool.func("cos", {b0}));
      // sin(b0 + u) = sin b0·cos u + cos b0·sin u;  cos(b0 + u) = cos b0·cos u − sin b0·sin u
      if (name == "sin") return add(scale(sc->second, sb), scale(sc->first, cb));
      return add(scale(sc->second, cb), scale(sc->first, simp(prod(pool.integer_i32(-1), sb))));
    }
    if (name == "log" || name == "ln") {
      Ser whole = a;
      normalise(whole);
      if (whole.c.empty()) {
        short_of_precision = true;
        return std::nullopt;
      }
      if (whole.val != 0) return fail("series: log of an argument that vanishes or has a pole at the point is not analytic");
      const auto nz = nonzero(whole.c[0]);
      if (!nz) return undecided(whole.c[0]);
      const ExprId c0 = whole.c[0];
      auto rest = add(scale(whole, recip(c0)),
                      konst(pool.integer_i32(-1)));
      auto l = log1p_of(rest);
      if (!l) return std::nullopt;
      return add(konst(simp(pool.func(name, {c0}))), *l);
    }
    return taylor_compose(name, b0, u);
  }

  std::optional<Ser> power(const Ser& b, const Ser& e, ExprId exp_id) {
    if (e.constant) {
      if (auto n = pool.as_integer(exp_id)) return pow_int(b, *n);
      Ser whole = b;
      normalise(whole);
      if (whole.c.empty()) {
        short_of_precision = true;
        return std::nullopt;
      }
      if (whole.val != 0)
        return fail("series: a non-integer power of an argument that vanishes or has a pole at "
                    "the point is not analytic there");
      const auto nz = nonzero(whole.c[0]);
      if (!nz) return undecided(whole.c[0]);
      const ExprId c0 = whole.c[0];
      const Ser rest = add(scale(whole, recip(c0)),
                           konst(pool.integer_i32(-1)));
      auto p = pow1p_of(rest, exp_id);
      if (!p) return std::nullopt;
      return scale(*p, simp(pool.pow(c0, exp_id)));
    }
    // b^e = exp(e·log b)
    auto l = func("log", std::span<const Ser>(&b, 1));
    if (!l) return std::nullopt;
    const Ser m = mul(e, *l);
    return func("exp", std::span<const Ser>(&m, 1));
  }
};

// The walk of the engine: one series per distinct node.
struct SeriesWalk {
  using Result = Ser;
  using Error = std::monostate;
  Engine* eng;

  std::expected<std::optional<Ser>, std::monostate> enter(ExprId id, const ExprNode& n) const {
    if (id == eng->t) return Ser{1, {eng->one()}, kExact, false};
    switch (n.kind()) {
      case NodeKind::Symbol: case NodeKind::Integer: case NodeKind::Rational:
      case NodeKind::Float: return eng->konst(id);
      default: return std::nullopt;  // every other kind is read from its children in finish
    }
  }
  std::expected<Ser, std::monostate> finish(ExprId id, const ExprNode& n,
                                            std::span<const Ser> kids) const {
    bool all_constant = true;
    for (const Ser& k : kids) all_constant &= k.constant;
    if (all_constant) return eng->konst(id);
    std::optional<Ser> r;
    if (!eng->check_budget()) return std::unexpected(std::monostate{});
    switch (n.kind()) {
      case NodeKind::Add: {
        Ser acc = kids[0];
        acc.constant = false;
        for (std::size_t i = 1; i < kids.size(); ++i) {
          cancel::tick();  // a sum of millions of copies of one term
          acc = eng->add(acc, kids[i]);
        }
        r = std::move(acc);
        break;
      }
      case NodeKind::Mul: {
        Ser acc = eng->konst(eng->one());
        acc.constant = false;
        for (const Ser& k : kids) {
          cancel::tick();
          acc = eng->mul(acc, k);
        }
        r = std::move(acc);
        break;
      }
      case NodeKind::Pow: r = eng->power(kids[0], kids[1], n.as<kernel::Pow>()->exp); break;
      case NodeKind::Func: r = eng->func(n.as<kernel::Func>()->name, kids); break;
      case NodeKind::Symbol: case NodeKind::Integer: case NodeKind::Rational: case NodeKind::Float:
      case NodeKind::Piecewise: case NodeKind::Predicate: case NodeKind::Forall:
      case NodeKind::Exists: case NodeKind::BigO: case NodeKind::RootSum:
        eng->fail("series: this kind of expression is not expanded");
        break;
    }
    if (!r) return std::unexpected(std::monostate{});
    return std::move(*r);
  }
};

// Expands F by series arithmetic into run (see above). stop_after, when given, is honoured by
// expanding to 4, 8, 16, ... coefficients until one satisfies it.
void expand_by_arithmetic(ExprPool& pool, ExprId F, ExprId t, std::uint32_t order,
                          const TaylorControl* control, TaylorRun& run) {
  run.result.coeffs.clear();
  run.result.valuation = 0;
  run.not_a_value = false;
  const bool stepwise = control && control->stop_after;
  std::uint32_t want = stepwise ? std::min<std::uint32_t>(order, 4) : order;
  for (;;) {
    std::int64_t extra = 2;
    bool done = false;
    for (int attempt = 0; attempt < 8 && !done; ++attempt) {
      Engine eng{pool, t, static_cast<std::int64_t>(want) + extra, control, std::nullopt};
      SeriesWalk w{&eng};
      auto r = kernel::walk_post_order(pool, F, w);
      if (eng.exhausted) {
        run.exhausted = true;
        return;
      }
      if (eng.error) {
        run.error = std::move(eng.error);
        return;
      }
      if (!r) {  // short of precision: a cancellation went deeper than the working order
        extra = 2 * extra + 2;
        continue;
      }
      Ser ser = std::move(*r);
      if (ser.constant) ser.c[0] = simplify::simplify(ser.c[0], pool).value;
      ser.constant = false;
      eng.normalise(ser);
      const std::int64_t need =
          ser.val >= 0 ? static_cast<std::int64_t>(want) : ser.val + static_cast<std::int64_t>(want);
      if (ser.prec != kExact && ser.prec < need) {
        extra += need - ser.prec + 1;
        continue;
      }
      std::vector<ExprId> out;
      const std::int64_t first = std::min<std::int64_t>(ser.val, 0);
      for (std::int64_t e = first; e < first + static_cast<std::int64_t>(want); ++e)
        out.push_back(Engine::at(ser, e, pool.integer_i32(0)));
      run.result.valuation = static_cast<std::int32_t>(first);
      run.result.coeffs = std::move(out);
      done = true;
    }
    if (!done) {
      run.error = SeriesError::not_analytic(
          "series: the expansion cancels beyond the working order; the expression may vanish "
          "identically");
      return;
    }
    if (!stepwise || want >= order) return;
    for (std::size_t i = 0; i < run.result.coeffs.size(); ++i)
      if (control->stop_after(run.result.coeffs[i])) {
        run.result.coeffs.resize(i + 1);
        return;
      }
    want = std::min<std::uint32_t>(order, 2 * want);
  }
}

// ---- rational compositions ----------------------------------------------------------------------
//
// A sum, product or integer power of the shift t, rational constants and functions whose Taylor
// coefficients at the inner value are rational (exp, sin, cos, tan, sinh, cosh, tanh, atan, asin
// at 0; log, sqrt and rational powers at 1) has rational Taylor coefficients, and truncated series
// arithmetic over Q gives them exactly: the coefficients below n of a sum, product or composition
// depend only on the operands' coefficients below n. Three functions have rational coefficients
// past a constant that is not rational: atan(a) + atan((u − a)/(1 + a·u)) at a rational a,
// log(a) + log(u/a) at a rational a > 0, π/2 − asin(u) for acos at 0. Such a constant is carried
// beside the step (an offset) through sums and rational multiples only. Anything else (a
// parameter, a float, another function, an inner value where the coefficients are not rational,
// an offset under a product or a function) is left to the general path.

// The walk reads the expression on the caller's thread and writes a plan: one step per distinct
// node, in post-order, with the node's value at t = 0, which every decision below needs. The
// plan owns its numbers, so a long one runs on a worker thread that a stop abandons (one FLINT
// series routine at 2000 terms runs for seconds without a check point).

struct CompositionStep {
  enum class Op : std::uint8_t { Constant, Shift, Add, Mul, Exp, Tanh, Apply, Log, RealPower,
                                 IntPower, InversePower };
  Op op = Op::Constant;
  flint::QSeries::Fn fn = flint::QSeries::Fn::Sin;  // Apply
  std::vector<std::uint32_t> args;                  // earlier steps
  mpq_class value;                                  // the Constant, the RealPower's exponent
  unsigned long power = 0;                          // IntPower, InversePower

  static CompositionStep of(Op op, std::vector<std::uint32_t> args = {},
                            flint::QSeries::Fn fn = flint::QSeries::Fn::Sin) {
    CompositionStep s;
    s.op = op;
    s.fn = fn;
    s.args = std::move(args);
    return s;
  }
};

// coeff·fn(arg), or coeff·π for an empty fn: a part of a step's constant term that is not
// rational.
struct OffsetTerm {
  std::string_view fn;
  mpq_class arg;
  mpq_class coeff;
};
using Offset = std::vector<OffsetTerm>;

struct CompositionPlan {
  std::vector<CompositionStep> steps;
  std::vector<mpq_class> at_zero;  // each step's rational constant term
  std::vector<Offset> offsets;     // each step's other constant term
};

struct RationalComposition {
  using Result = std::uint32_t;  // a step of the plan
  using Error = std::monostate;
  using Op = CompositionStep::Op;
  const ExprPool* pool;
  ExprId t;
  std::size_t n;
  CompositionPlan* plan;

  std::uint32_t push(CompositionStep s, mpq_class at_zero, Offset offset = {}) const {
    plan->steps.push_back(std::move(s));
    plan->at_zero.push_back(std::move(at_zero));
    plan->offsets.push_back(std::move(offset));
    return static_cast<std::uint32_t>(plan->steps.size() - 1);
  }
  std::uint32_t binary(Op op, std::uint32_t a, std::uint32_t b, mpq_class at_zero) const {
    return push(CompositionStep::of(op, {a, b}), std::move(at_zero));
  }
  bool has_offset(std::uint32_t k) const { return !plan->offsets[k].empty(); }
  std::uint32_t constant(mpq_class c) const {
    CompositionStep s = CompositionStep::of(Op::Constant);
    s.value = c;
    return push(std::move(s), std::move(c));
  }
  std::uint32_t unary(Op op, std::uint32_t arg, mpq_class at_zero) const {
    return push(CompositionStep::of(op, {arg}), std::move(at_zero));
  }

  std::expected<std::optional<std::uint32_t>, Error> enter(ExprId id, const ExprNode& node) const {
    cancel::tick();
    switch (node.kind()) {
      case NodeKind::Integer: return constant(mpq_class(node.as<kernel::Integer>()->value));
      case NodeKind::Rational: return constant(node.as<kernel::Rational>()->value);
      case NodeKind::Symbol:
        if (id == t) return push(CompositionStep::of(Op::Shift), mpq_class(0));
        return std::unexpected(Error{});
      case NodeKind::Add: case NodeKind::Mul: return std::nullopt;
      case NodeKind::Pow: {
        const ExprNode& e = pool->node(node.as<kernel::Pow>()->exp);
        if (e.kind() != NodeKind::Integer && e.kind() != NodeKind::Rational)
          return std::unexpected(Error{});
        return std::nullopt;
      }
      case NodeKind::Func:
        if (node.as<kernel::Func>()->args.size() == 1) return std::nullopt;
        return std::unexpected(Error{});
      case NodeKind::Float: case NodeKind::Piecewise: case NodeKind::Predicate:
      case NodeKind::Forall: case NodeKind::Exists: case NodeKind::BigO: case NodeKind::RootSum:
        break;
    }
    return std::unexpected(Error{});
  }

  std::expected<std::uint32_t, Error> finish(ExprId, const ExprNode& node,
                                             std::span<const std::uint32_t> kids) const {
    cancel::tick();
    switch (node.kind()) {
      case NodeKind::Add: case NodeKind::Mul: {
        const bool add = node.kind() == NodeKind::Add;
        mpq_class v = add ? 0 : 1;
        for (std::uint32_t k : kids) {
          cancel::tick();
          if (add) v += plan->at_zero[k];
          else v *= plan->at_zero[k];
        }
        auto offset = add ? summed_offset(kids) : scaled_offset(kids);
        if (!offset) return std::unexpected(Error{});
        return push(CompositionStep::of(add ? Op::Add : Op::Mul,
                                        std::vector<std::uint32_t>(kids.begin(), kids.end())),
                    std::move(v), std::move(*offset));
      }
      case NodeKind::Pow:
        if (has_offset(kids[0])) return std::unexpected(Error{});
        return power(node, kids[0]);
      default: break;  // Func: enter refused or finished every other kind
    }
    const std::string& name = node.as<kernel::Func>()->name;
    const std::uint32_t u = kids[0];
    if (has_offset(u)) return std::unexpected(Error{});
    const mpq_class u0 = plan->at_zero[u];
    using Fn = flint::QSeries::Fn;
    if (sgn(u0) == 0) {
      if (name == "exp") return unary(Op::Exp, u, 1);
      if (name == "tanh") return unary(Op::Tanh, u, 0);
      if (name == "acos") {
        const std::uint32_t s = push(CompositionStep::of(Op::Apply, {u}, Fn::Asin), 0);
        const std::uint32_t m = binary(Op::Mul, constant(-1), s, 0);
        return push(CompositionStep::of(Op::Add, {m}), 0, Offset{{"", 0, mpq_class(1, 2)}});
      }
      static constexpr std::tuple<std::string_view, Fn, int> kAtZero[] = {
          {"sin", Fn::Sin, 0},   {"cos", Fn::Cos, 1},   {"tan", Fn::Tan, 0}, {"sinh", Fn::Sinh, 0},
          {"cosh", Fn::Cosh, 1}, {"atan", Fn::Atan, 0}, {"asin", Fn::Asin, 0}};
      for (const auto& [fname, fn, value] : kAtZero)
        if (name == fname) return push(CompositionStep::of(Op::Apply, {u}, fn), value);
      return std::unexpected(Error{});
    }
    if (name == "atan") {
      // atan(u) − atan(a) = atan(w) with w = (u − a)/(1 + a·u), w(0) = 0: both sides have the
      // derivative u′/(1 + u²).
      const std::uint32_t num = binary(Op::Add, u, constant(-u0), 0);
      const std::uint32_t au = binary(Op::Mul, constant(u0), u, u0 * u0);
      const std::uint32_t den = binary(Op::Add, au, constant(1), u0 * u0 + 1);
      CompositionStep inv = CompositionStep::of(Op::InversePower, {den});
      inv.power = 1;
      const std::uint32_t i = push(std::move(inv), 1 / (u0 * u0 + 1));
      const std::uint32_t w = binary(Op::Mul, num, i, 0);
      const std::uint32_t a = push(CompositionStep::of(Op::Apply, {w}, Fn::Atan), 0);
      return push(CompositionStep::of(Op::Add, {a}), 0, Offset{{"atan", u0, 1}});
    }
    if (name == "log" && sgn(u0) > 0 && u0 != 1) {
      const std::uint32_t scaled = binary(Op::Mul, constant(1 / u0), u, 1);
      const std::uint32_t l = unary(Op::Log, scaled, 0);
      return push(CompositionStep::of(Op::Add, {l}), 0, Offset{{"log", u0, 1}});
    }
    if (u0 == 1) {
      if (name == "log") return unary(Op::Log, u, 0);
      if (name == "sqrt") {
        CompositionStep s = CompositionStep::of(Op::RealPower, {u});
        s.value = mpq_class(1, 2);
        return push(std::move(s), 1);
      }
    }
    return std::unexpected(Error{});
  }

  // The offset of a sum: the terms' offsets together.
  std::optional<Offset> summed_offset(std::span<const std::uint32_t> kids) const {
    Offset out;
    for (std::uint32_t k : kids)
      out.insert(out.end(), plan->offsets[k].begin(), plan->offsets[k].end());
    return out;
  }

  // The offset of a product: one factor's offset times the other factors, which must be
  // rational constants (c·u with an offset in c would need the offset's products).
  std::optional<Offset> scaled_offset(std::span<const std::uint32_t> kids) const {
    std::optional<std::uint32_t> carrier;
    mpq_class by = 1;
    for (std::uint32_t k : kids) {
      if (has_offset(k)) {
        if (carrier) return std::nullopt;
        carrier = k;
      } else if (plan->steps[k].op == Op::Constant) {
        by *= plan->steps[k].value;
      }
    }
    if (!carrier) return Offset{};
    for (std::uint32_t k : kids)
      if (k != *carrier && plan->steps[k].op != Op::Constant) return std::nullopt;
    Offset out = plan->offsets[*carrier];
    for (OffsetTerm& o : out) o.coeff *= by;
    return out;
  }

  std::expected<std::uint32_t, Error> power(const ExprNode& node, std::uint32_t u) const {
    const ExprNode& e = pool->node(node.as<kernel::Pow>()->exp);
    const mpq_class& u0 = plan->at_zero[u];
    mpq_class k = e.kind() == NodeKind::Integer ? mpq_class(e.as<kernel::Integer>()->value)
                                                : e.as<kernel::Rational>()->value;
    if (k.get_den() != 1) {
      if (u0 != 1) return std::unexpected(Error{});
      CompositionStep s = CompositionStep::of(Op::RealPower, {u});
      s.value = std::move(k);
      return push(std::move(s), 1);
    }
    const mpz_class& kn = k.get_num();
    if (sgn(kn) == 0) return constant(1);
    // Where the general path would leave a power of a constant unevaluated, so that its printed
    // series is not all numbers, it keeps the expansion: a non-integer base (the simplifier
    // folds Integer powers only), an exponent past the folding range, or a power past (a
    // quarter of) the folding cap.
    if (u0.get_den() != 1 || mpz_sizeinbase(kn.get_mpz_t(), 2) > 32) return std::unexpected(Error{});
    const unsigned long mag = mpz_get_ui(kn.get_mpz_t());  // |k|
    if (mag > 4294967295UL) return std::unexpected(Error{});
    const std::uint64_t bits = mpz_sizeinbase(u0.get_num_mpz_t(), 2);
    if (bits > 1 && (mag + n) * (bits - 1) > kMaxFoldedBits / 4) return std::unexpected(Error{});
    if (sgn(u0) == 0) {
      // A negative power of a series without constant term is a pole; u^k with k >= n vanishes
      // below x^n.
      if (sgn(kn) < 0) return std::unexpected(Error{});
      if (mag >= n) return constant(0);
    }
    mpq_class v;  // u0^±mag; |u0| > 1 only within the size bound above
    mpz_pow_ui(v.get_num_mpz_t(), u0.get_num_mpz_t(), mag);
    if (sgn(kn) < 0) v = 1 / v;
    CompositionStep s = CompositionStep::of(sgn(kn) < 0 ? Op::InversePower : Op::IntPower, {u});
    s.power = mag;
    return push(std::move(s), std::move(v));
  }
};

// The plan's n coefficients; `on_caller` says whether it runs on the caller's thread, where it
// checks for a stop between steps.
std::vector<mpq_class> run_composition(const CompositionPlan& plan, std::uint32_t root,
                                       std::size_t n, bool on_caller) {
  using Op = CompositionStep::Op;
  using flint::QSeries;
  std::vector<QSeries> v;
  v.reserve(plan.steps.size());
  for (const CompositionStep& s : plan.steps) {
    if (on_caller) cancel::check();
    const auto arg = [&](std::size_t i) -> const QSeries& { return v[s.args[i]]; };
    switch (s.op) {
      case Op::Constant: v.push_back(QSeries::constant(s.value, n)); break;
      case Op::Shift: v.push_back(QSeries::x(n)); break;
      case Op::Add: {
        QSeries acc = QSeries::constant(mpq_class(0), n);
        for (std::size_t i = 0; i < s.args.size(); ++i) {
          if (on_caller) cancel::tick();
          acc = QSeries::add(acc, arg(i));
        }
        v.push_back(std::move(acc));
        break;
      }
      case Op::Mul: {
        QSeries acc = QSeries::constant(mpq_class(1), n);
        for (std::size_t i = 0; i < s.args.size(); ++i) {
          if (on_caller) cancel::tick();
          acc = QSeries::mullow(acc, arg(i), n);
        }
        v.push_back(std::move(acc));
        break;
      }
      case Op::Exp: v.push_back(QSeries::exp(arg(0), n)); break;
      case Op::Tanh:
        v.push_back(QSeries::mullow(QSeries::apply(QSeries::Fn::Sinh, arg(0), n),
                                    QSeries::inverse(QSeries::apply(QSeries::Fn::Cosh, arg(0), n), n),
                                    n));
        break;
      case Op::Apply: v.push_back(QSeries::apply(s.fn, arg(0), n)); break;
      case Op::Log: v.push_back(QSeries::log(arg(0), n)); break;
      case Op::RealPower: v.push_back(QSeries::pow(arg(0), s.value, n)); break;
      case Op::IntPower: v.push_back(QSeries::pow(arg(0), s.power, n)); break;
      case Op::InversePower:
        v.push_back(QSeries::pow(QSeries::inverse(arg(0), n), s.power, n));
        break;
    }
  }
  return v[root].coeffs(0, n);
}

// Plans at least this long are run on a worker thread that a stop abandons; shorter ones take
// milliseconds at most.
constexpr std::size_t kOffloadOrder = 128;

// The n Taylor coefficients of F at t = 0 when F is a rational composition, else nothing; the
// constant term is the rational one plus the root's offset.
std::optional<std::vector<ExprId>> rational_composition_coefficients(ExprPool& pool, ExprId F,
                                                                     ExprId t, std::size_t n) {
  CompositionPlan plan;
  RationalComposition v{&pool, t, n, &plan};
  auto r = kernel::walk_post_order(pool, F, v);
  if (!r) return std::nullopt;
  const std::uint32_t root = *r;
  Offset offset = std::move(plan.offsets[root]);
  std::vector<mpq_class> c;
  if (n < kOffloadOrder || !flint::stop_possible()) {
    c = run_composition(plan, root, n, true);
  } else {
    c = flint::run_stoppable([plan = std::move(plan), root, n] {
      return run_composition(plan, root, n, false);
    });
  }
  std::vector<ExprId> out;
  out.reserve(c.size());
  for (const mpq_class& q : c) out.push_back(rational_to_node(pool, q));
  if (!offset.empty() && !out.empty()) {
    IdVec terms{out[0]};
    for (const OffsetTerm& o : offset) {
      const ExprId value = o.fn.empty() ? pool.symbol("pi", kernel::Domain::Real)
                                        : pool.func(o.fn, {rational_to_node(pool, o.arg)});
      terms.push_back(pool.mul({rational_to_node(pool, o.coeff), value}));
    }
    out[0] = simplified(pool.add(std::move(terms)), pool);
  }
  return out;
}

}  // namespace

TaylorRun taylor_run(ExprPool& pool, ExprId f, ExprId x, ExprId a, std::uint32_t order,
                     const TaylorControl* control) {
  TaylorRun run;
  if (order == 0) {
    run.error = SeriesError::invalid_order();
    return run;
  }
  if (order > kMaxTaylorOrder) {
    run.error = SeriesError::order_too_large(order, kMaxTaylorOrder);
    return run;
  }
  // Substituting ∞ as if it were a number would expand about no point at all.
  if (kernel::holds_pos_infinity(a, pool)) {
    run.error = SeriesError::not_analytic(
        "a Taylor series is taken about a finite point; at +∞ use asymptotic_expand");
    return run;
  }
  const ExprId t =
      reserved_symbol(pool, "__xsp", kernel::Domain::Real, std::span<const ExprId>(&f, 1));
  const ExprId F = kernel::substitute(f, kernel::SubsMap{{x, pool.add({a, t})}}, pool);
  run.result.center = pool.is_zero(a) ? x : pool.add({x, pool.mul({pool.integer_i32(-1), a})});

  auto general = [&](ExprId g, std::uint32_t count) {
    if (auto err = general_into(pool, g, t, count, control, run.result.coeffs, run.exhausted,
                                run.not_a_value))
      run.error = SeriesError::from_diff(std::move(*err));
    // Term-by-term differentiation met a point where the expression is not analytic: expand
    // it by series arithmetic, which turns a removable singularity or a pole into exact
    // coefficients and a valuation, and refuses anything else.
    if (run.not_a_value && !run.exhausted) expand_by_arithmetic(pool, g, t, count, control, run);
  };

  // The exact path for a quotient of integer polynomials in t.
  std::vector<ExprId> num, den;
  bool split = true;
  const kernel::ExprNode& fnode = pool.node(F);
  auto take = [&](ExprId factor) {
    auto s = split_num_den(pool, factor);
    if (!s) return false;
    num.insert(num.end(), s->first.begin(), s->first.end());
    den.insert(den.end(), s->second.begin(), s->second.end());
    return true;
  };
  if (const auto* m = fnode.as<kernel::Mul>()) {
    const IdVec factors = m->args;
    for (ExprId factor : factors)
      if (!take(factor)) {
        split = false;
        break;
      }
    if (!split) {
      // A product with a sum among its factors ((t - 1)·t^-2) is still a quotient of
      // polynomials; on the general path its pole would reach the coefficients as 0^-k.
      num.clear();
      den.clear();
      for (ExprId factor : factors) {
        const auto* pw = pool.node(factor).as<kernel::Pow>();
        const auto k = pw ? pool.as_integer(pw->exp) : std::nullopt;
        if (k && sgn(*k) < 0) {
          den.push_back(pool.pow(pw->base, pool.integer(mpz_class(-*k))));
        } else {
          num.push_back(factor);
        }
      }
      split = true;
    }
  } else {
    split = take(F);
  }
  if (split) {
    const poly::VarList vars{t};
    auto rf = poly::RationalFunction::from_expr(mul_all_or_one(pool, num),
                                                mul_all_or_one(pool, den), vars, pool);
    if (rf) {
      if (rf->is_zero()) {
        run.result.coeffs = {pool.integer_i32(0)};
        return run;
      }
      auto pn = poly::UniPoly::from_expr(rf->numer.to_expr(pool), t, pool);
      auto pd = poly::UniPoly::from_expr(rf->denom.to_expr(pool), t, pool);
      if (pn && pd) {
        const auto [nz, vn] = poly_valuation(*pn);
        const auto [dz, vd] = poly_valuation(*pd);
        if (!nz) {
          run.result.coeffs = {pool.integer_i32(0)};
          return run;
        }
        if (dz) {
          const std::vector<mpz_class> a = poly_shift_down(*pn, vn).poly.coefficients();
          const std::vector<mpz_class> b = poly_shift_down(*pd, vd).poly.coefficients();
          const std::int64_t v = static_cast<std::int64_t>(vn) - static_cast<std::int64_t>(vd);
          run.result.valuation = static_cast<std::int32_t>(v);
          std::int64_t count = order;
          if (v >= 0) count = static_cast<std::int64_t>(order) - v;
          // The quotient is regular at 0 (b[0] != 0): its Taylor coefficients are those of the
          // power-series division, the values the derivatives at 0 would give, without the
          // swell of differentiating the quotient again and again.
          std::vector<mpq_class> c;
          for (std::int64_t n = 0; n < count; ++n) {
            mpq_class acc = static_cast<std::size_t>(n) < a.size() ? mpq_class(a[n]) : mpq_class(0);
            for (std::size_t i = 1; i < b.size() && i <= static_cast<std::size_t>(n); ++i)
              if (sgn(b[i]) != 0) acc -= b[i] * c[static_cast<std::size_t>(n) - i];
            acc /= b[0];
            c.push_back(acc);
            run.result.coeffs.push_back(rational_to_node(pool, acc));
            if (control && control->stop_after && control->stop_after(run.result.coeffs.back()))
              break;
          }
          return run;
        }
      }
    }
  }
  // Without a caller's control (whose stops and budget follow the derivatives one by one), a
  // rational composition is expanded by truncated series arithmetic: the same coefficients as
  // repeated differentiation, without the swell of the derivatives.
  if (control == nullptr)
    if (auto c = rational_composition_coefficients(pool, F, t, order)) {
      run.result.coeffs = std::move(*c);
      return run;
    }
  general(F, order);
  return run;
}

std::expected<TaylorCoeffs, SeriesError> taylor_coefficients(ExprPool& pool, ExprId f, ExprId x,
                                                             ExprId a, std::uint32_t order) {
  TaylorRun run = taylor_run(pool, f, x, a, order, nullptr);
  if (run.error) return std::unexpected(std::move(*run.error));
  return std::move(run.result);
}

std::expected<ExprId, SeriesError> series(ExprPool& pool, ExprId f, ExprId x, ExprId a,
                                          std::uint32_t order) {
  auto tc = taylor_coefficients(pool, f, x, a, order);
  if (!tc) return std::unexpected(std::move(tc).error());
  IdVec terms;
  const std::int64_t v = tc->valuation;
  for (std::size_t k = 0; k < tc->coeffs.size(); ++k) {
    const ExprId c = tc->coeffs[k];
    if (pool.is_zero(c)) continue;
    const std::int64_t m = v + static_cast<std::int64_t>(k);
    const ExprId power = m == 1   ? tc->center
                         : m == 0 ? pool.integer_i32(1)
                                  : pool.pow(tc->center, pool.integer_i64(m));
    terms.push_back(pool.mul({c, power}));
  }
  // Below a negative valuation the coefficients cover v .. v + order - 1.
  const std::int64_t r =
      v >= 0 ? static_cast<std::int64_t>(order) : v + static_cast<std::int64_t>(order);
  terms.push_back(pool.big_o(pool.pow(tc->center, pool.integer_i64(r))));
  return pool.add(std::move(terms));
}

}  // namespace corvenna::calculus
