// corvenna/calculus: the structural tests and rewrites of the limit code (see limit.hpp).
#include <absl/container/flat_hash_map.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <string_view>

#include "core/base/cancel.hpp"
#include "core/ball_eval/ball_eval.hpp"
#include "core/calculus/detail/limit_session.hpp"
#include "core/calculus/limit.hpp"
#include "core/calculus/series.hpp"
#include "core/kernel/subs.hpp"
#include "core/kernel/walk.hpp"
#include "core/base/limits.hpp"
#include "core/field/qpoly.hpp"
#include "core/poly/multipoly.hpp"
#include "core/poly/ratfunc.hpp"
#include "core/simplify/constant_value.hpp"
#include "core/simplify/rulesets.hpp"
#include "core/simplify/special_lists.hpp"

#include <flint/fmpz.h>  // after qpoly.hpp, which puts <gmp.h> before FLINT

namespace corvenna::calculus {

using kernel::ExprNode;
using kernel::NodeKind;
using Kids = std::span<const ExprId>;

namespace {

using detail::simp;

bool any_of(std::span<const std::uint8_t> kids) {
  for (std::uint8_t k : kids)
    if (k) return true;
  return false;
}

bool rational_equals(const ExprPool& pool, ExprId e, int v) {
  const auto q = pool.as_rational(e);
  return q && *q == v;
}

}  // namespace

// ---- tests --------------------------------------------------------------------------------------

namespace {

struct DependsOn {
  using Result = std::uint8_t;  // a flag (the driver keeps results in a vector)
  using Error = std::monostate;
  ExprId var;
  std::optional<std::uint8_t> enter(ExprId id, const ExprNode& n) const {
    // The limit code asks this of every node it looks at, so the walks add up to long stretches.
    cancel::tick();
    if (id == var) return true;
    if (const auto* q = n.as<kernel::Forall>(); q && q->var == var) return false;
    if (const auto* q = n.as<kernel::Exists>(); q && q->var == var) return false;
    return std::nullopt;
  }
  std::expected<std::uint8_t, Error> finish(ExprId, const ExprNode& n,
                                            std::span<const std::uint8_t> kids) const {
    if (const auto* r = n.as<kernel::RootSum>()) return kids[0] || (r->var != var && kids[2]);
    return any_of(kids);
  }
};

}  // namespace

bool depends_on_var(const ExprPool& pool, ExprId e, ExprId var) {
  DependsOn v{var};
  return *kernel::walk_post_order(pool, e, v);
}

namespace {

// Nested products flattened, in argument order; [e] for a non-product.
std::vector<ExprId> mul_factors(const ExprPool& pool, ExprId e) {
  std::vector<ExprId> out;
  std::vector<ExprId> stack{e};
  while (!stack.empty()) {
    const ExprId id = stack.back();
    stack.pop_back();
    if (const auto* m = pool.node(id).as<kernel::Mul>()) {
      for (auto it = m->args.rbegin(); it != m->args.rend(); ++it) stack.push_back(*it);
    } else {
      out.push_back(id);
    }
  }
  return out;
}

}  // namespace

bool simplifies_to_one(ExprPool& pool, ExprId e) { return rational_equals(pool, simp(pool, e), 1); }

namespace {

// Free of every symbol but pi (taken as π).
bool is_constant_value(const ExprPool& pool, ExprId e) {
  return !detail::search_nodes(pool, e, [](ExprId, const ExprNode& n) {
    switch (n.kind()) {
      case NodeKind::Integer: case NodeKind::Rational: case NodeKind::Float: case NodeKind::Add:
      case NodeKind::Mul: case NodeKind::Pow: case NodeKind::Func: return detail::Next::Children;
      case NodeKind::Symbol:
        return n.as<kernel::Symbol>()->name == "pi" ? detail::Next::Children : detail::Next::Stop;
      case NodeKind::Piecewise: case NodeKind::Predicate: case NodeKind::Forall:
      case NodeKind::Exists: case NodeKind::BigO: case NodeKind::RootSum: return detail::Next::Stop;
    }
    return detail::Next::Stop;
  });
}

bool holds_sin_or_cos(const ExprPool& pool, ExprId e) {
  return detail::search_nodes(pool, e, [](ExprId, const ExprNode& n) {
    if (const auto* f = n.as<kernel::Func>(); f && (f->name == "sin" || f->name == "cos"))
      return detail::Next::Stop;
    return n.is<kernel::Pow>() ? detail::Next::Base : detail::Next::Children;
  });
}

// A folded constant that the trigonometric identities take to 0 (cos(1)^2 + sin(1)^2 - 1).
bool zero_by_trig_identity(ExprPool& pool, ExprId v) {
  if (!is_constant_value(pool, v) || !holds_sin_or_cos(pool, v)) return false;
  return rational_equals(pool, simp(pool, simplify::simplify_trig(v, pool).value), 0);
}

}  // namespace

bool simplifies_to_zero(ExprPool& pool, ExprId e) {
  // The folded form knows the zeros of the functions at 0 (sin(sin(0)), sqrt(0), erf(0)).
  const ExprId v = fold_special_values(pool, e);
  return rational_equals(pool, v, 0) || zero_by_trig_identity(pool, v);
}

std::optional<int> decided_sign(ExprPool& pool, ExprId e) {
  const ExprId v = fold_special_values(pool, e);
  if (const auto q = pool.as_rational(v)) return sgn(*q);
  if (!is_constant_value(pool, v)) return std::nullopt;
  if (auto b = simplify::constant_ball(v, pool)) {
    if (simplify::excludes_zero(*b)) return b->mid() > 0 ? 1 : -1;
  }
  if (zero_by_trig_identity(pool, v)) return 0;
  return std::nullopt;
}

namespace {

bool decided_nonzero(ExprPool& pool, ExprId e) {
  const auto s = decided_sign(pool, e);
  return s && *s != 0;
}

}  // namespace

bool is_neg_infinity(const ExprPool& pool, ExprId e) {
  const auto* m = pool.node(e).as<kernel::Mul>();
  if (!m || m->args.size() != 2) return false;
  return (pool.is_minus_one(m->args[0]) && pool.is_pos_infinity(m->args[1])) ||
         (pool.is_minus_one(m->args[1]) && pool.is_pos_infinity(m->args[0]));
}

ExprId negative_infinity(ExprPool& pool) {
  return pool.mul({pool.integer_i32(-1), pool.pos_infinity()});
}

namespace {

// known_sign and its extension by symbol domains share the structure; `domains` turns the second
// on.
struct SignOf {
  using Result = int;  // -1, +1, 0 for unknown
  using Error = std::monostate;
  bool domains;
  std::optional<int> enter(ExprId, const ExprNode& n) const {
    if (const auto* i = n.as<kernel::Integer>()) return sgn(i->value);
    if (const auto* q = n.as<kernel::Rational>()) return sgn(q->value);
    if (const auto* p = n.as<kernel::Pow>()) {
      if (const auto* k = std::get_if<kernel::Integer>(&pool->node(p->exp).data);
          k && mpz_even_p(k->value.get_mpz_t()))
        return 1;
      return domains ? std::nullopt : std::optional<int>(0);
    }
    if (n.is<kernel::Mul>()) return std::nullopt;
    if (domains) {
      if (const auto* s = n.as<kernel::Symbol>(); s && s->domain == kernel::Domain::Positive)
        return 1;
      if (const auto* f = n.as<kernel::Func>();
          f && f->args.size() == 1 && (f->name == "exp" || f->name == "cosh"))
        return 1;
    }
    return 0;
  }
  std::expected<int, Error> finish(ExprId, const ExprNode& n, std::span<const int> kids) const {
    if (n.is<kernel::Pow>()) {
      // Reached with domains only: a positive base gives a positive power.
      return kids[0] == 1 ? 1 : 0;
    }
    int s = 1;
    for (int k : kids) s *= k;
    return s;
  }
  const ExprPool* pool;
};

std::optional<Sign> to_sign(int s) {
  if (s > 0) return Sign::Positive;
  if (s < 0) return Sign::Negative;
  return std::nullopt;
}

}  // namespace

std::optional<Sign> known_sign(const ExprPool& pool, ExprId e) {
  SignOf v{false, &pool};
  return to_sign(*kernel::walk_post_order(pool, e, v));
}

std::optional<Sign> settled_sign(ExprPool& pool, ExprId e) {
  if (auto s = known_sign(pool, e)) return s;
  // A constant: a ball that excludes 0 decides (free symbols make it absent).
  if (auto b = simplify::constant_ball(e, pool)) {
    if (simplify::excludes_zero(*b)) return b->mid() > 0 ? Sign::Positive : Sign::Negative;
  }
  SignOf v{true, &pool};
  return to_sign(*kernel::walk_post_order(pool, e, v));
}

namespace {

struct PositiveForm {
  using Result = std::uint8_t;  // a flag (the driver keeps results in a vector)
  using Error = std::monostate;
  const ExprPool* pool;
  std::optional<std::uint8_t> enter(ExprId, const ExprNode& n) const {
    if (const auto* i = n.as<kernel::Integer>()) return sgn(i->value) > 0;
    if (const auto* q = n.as<kernel::Rational>()) return sgn(q->value) > 0;
    if (const auto* f = n.as<kernel::Func>()) return f->name == "exp" || f->name == "cosh";
    if (const auto* p = n.as<kernel::Pow>()) {
      const auto* k = pool->node(p->exp).as<kernel::Integer>();
      if (k && mpz_even_p(k->value.get_mpz_t())) return true;
      return std::nullopt;
    }
    if (n.is<kernel::Mul>()) return std::nullopt;
    return false;
  }
  std::expected<std::uint8_t, Error> finish(ExprId, const ExprNode& n,
                                            std::span<const std::uint8_t> kids) const {
    if (n.is<kernel::Pow>()) return kids[0];
    for (std::uint8_t k : kids)
      if (!k) return false;
    return true;
  }
};

}  // namespace

bool is_positive_form(const ExprPool& pool, ExprId e) {
  PositiveForm v{&pool};
  return *kernel::walk_post_order(pool, e, v);
}

namespace {

// Whether e may be 0: a constant not decided non-zero, or any expression that folds to 0.
bool may_vanish(ExprPool& pool, ExprId e) {
  if (is_constant_value(pool, e)) return !decided_nonzero(pool, e);
  return simplifies_to_zero(pool, e);
}

// Where a function or power is not a value, or not continuous: log and the reciprocal
// functions at their poles, sign, heaviside and the rounding functions at their jumps, atan2 on
// its cut, 0 to a negative or to an undetermined power. A constant counts as 0 unless its value
// is decided non-zero. With `divisions_only`, only the negative Integer powers of a base that may
// vanish count.
struct SoundValue {
  using Result = std::uint8_t;  // a flag (the driver keeps results in a vector)
  using Error = std::monostate;
  ExprPool* pool;
  bool divisions_only;
  std::optional<std::uint8_t> enter(ExprId, const ExprNode& n) const {
    if (kernel::is_arith_kind(n.kind())) return std::nullopt;
    return true;
  }
  bool zero(ExprId e) const { return may_vanish(*pool, e); }
  // Whether the constant a lies strictly between two integers (shifted by `offset`), decided.
  bool off_integers(ExprId a, double offset) const {
    const auto q = pool->as_rational(simp(*pool, a));
    if (q) {
      if (offset != 0) return q->get_den() != 2;
      return q->get_den() != 1;
    }
    if (!is_constant_value(*pool, a)) return true;
    const auto b = simplify::constant_ball(a, *pool);
    if (!b) return false;
    const double m = b->mid() + offset, r = b->rad();
    return std::isfinite(m) && std::isfinite(r) && std::floor(m - 2 * r) == std::floor(m + 2 * r) &&
           std::floor(m - 2 * r) != m - 2 * r;
  }
  std::expected<std::uint8_t, Error> finish(ExprId, const ExprNode& n,
                                            std::span<const std::uint8_t> kids) const {
    for (std::uint8_t k : kids)
      if (!k) return false;
    if (const auto* p = n.as<kernel::Pow>()) {
      if (divisions_only) {
        const auto k = pool->as_integer(p->exp);
        return !(k && sgn(*k) < 0) || !zero(p->base);
      }
      if (!zero(p->base)) return true;
      const auto q = pool->as_rational(p->exp);
      return q && sgn(*q) > 0;
    }
    const auto* f = n.as<kernel::Func>();
    if (!f || divisions_only) return true;
    const std::string& name = f->name;
    if (name == "atan2" && f->args.size() == 2) {
      // Continuous where x > 0 or y ≠ 0; atan2(0, x) for x ≤ 0 is on the cut or undefined.
      const auto sx = is_constant_value(*pool, f->args[1]) ? decided_sign(*pool, f->args[1])
                                                          : std::optional<int>(1);
      return (sx && *sx > 0) || !zero(f->args[0]);
    }
    if (f->args.size() != 1) return true;
    const ExprId a = f->args[0];
    if (name == "log" || name == "ln" || name == "sign" || name == "heaviside" || name == "cot" ||
        name == "csc" || name == "coth" || name == "csch")
      return !zero(a);
    if (name == "tan" || name == "sec") return !zero(pool->func("cos", {a}));
    if (name == "floor" || name == "ceil" || name == "frac") return off_integers(a, 0);
    if (name == "round") return off_integers(a, 0.5);
    if (name == "gamma") {
      const auto q = pool->as_rational(simp(*pool, a));
      if (q) return !(q->get_den() == 1 && sgn(q->get_num()) <= 0);
      if (!is_constant_value(*pool, a)) return true;
      const auto sa = decided_sign(*pool, a);
      return (sa && *sa > 0) || off_integers(a, 0);
    }
    return true;
  }
};

}  // namespace

bool has_zero_division(ExprPool& pool, ExprId e) {
  SoundValue v{&pool, true};
  return !*kernel::walk_post_order(pool, e, v);
}

bool is_sound_value(ExprPool& pool, ExprId e) {
  // A division by a vanishing base is a power of it at a negative exponent: no value below.
  SoundValue v{&pool, false};
  return *kernel::walk_post_order(pool, e, v);
}

// ---- rewrites -----------------------------------------------------------------------------------

std::pair<ExprId, ExprId> fraction_parts(ExprPool& pool, ExprId e) {
  IdVec num, den;
  static const mpz_class kMax("4294967295");
  for (ExprId f : mul_factors(pool, e)) {
    if (const auto* p = pool.node(f).as<kernel::Pow>()) {
      if (const auto n = pool.as_integer(p->exp)) {
        if (sgn(*n) < 0 && -*n <= kMax) {
          den.push_back(pool.pow(p->base, pool.integer(mpz_class(-*n))));
          continue;
        }
        if (sgn(*n) == 0) {
          num.push_back(pool.integer_i32(1));
          continue;
        }
      }
      // b^(−q) for a fraction q is 1/b^q on the principal branch: a root in the denominator.
      if (const auto* q = pool.node(p->exp).as<kernel::Rational>(); q && sgn(q->value) < 0) {
        const mpq_class r = -q->value;
        den.push_back(pool.pow(p->base, pool.rational(r.get_num(), r.get_den())));
        continue;
      }
    }
    num.push_back(f);
  }
  return {mul_all_or_one(pool, num), mul_all_or_one(pool, den)};
}

ExprId value_at_point(ExprPool& pool, ExprId e, ExprId var, ExprId p) {
  return fold_special_values(pool,
                             simp(pool, kernel::substitute(e, kernel::SubsMap{{var, p}}, pool)));
}

ExprId divide_simplified(ExprPool& pool, ExprId a, ExprId b) {
  return simp(pool, pool.mul({a, pool.pow(b, pool.integer_i32(-1))}));
}

namespace {

// The positive k-th root of a non-negative rational number when it is rational (8^(1/3) = 2).
std::optional<ExprId> exact_root(ExprPool& pool, ExprId e, const mpz_class& k) {
  const auto q = pool.as_rational(e);
  if (!q || sgn(*q) < 0 || k < 2 || k > 64) return std::nullopt;
  const unsigned long n = k.get_ui();
  mpz_class a, b;
  if (mpz_root(a.get_mpz_t(), q->get_num().get_mpz_t(), n) == 0) return std::nullopt;
  if (mpz_root(b.get_mpz_t(), q->get_den().get_mpz_t(), n) == 0) return std::nullopt;
  return simp(pool, pool.mul({pool.integer(a), pool.pow(pool.integer(b), pool.integer_i32(-1))}));
}

// b^n for a rational b ≠ 0 and |n| ≤ 64, exactly.
std::optional<ExprId> rational_power(ExprPool& pool, ExprId b, const mpz_class& n) {
  const auto q = pool.as_rational(b);
  if (!q || sgn(*q) == 0 || abs(n) > 64) return std::nullopt;
  const unsigned long m = mpz_class(abs(n)).get_ui();
  mpz_class num, den;
  mpz_pow_ui(num.get_mpz_t(), q->get_num().get_mpz_t(), m);
  mpz_pow_ui(den.get_mpz_t(), q->get_den().get_mpz_t(), m);
  if (sgn(n) < 0) std::swap(num, den);
  mpq_class v(num, den);
  v.canonicalize();
  if (v.get_den() == 1) return pool.integer(v.get_num());
  return pool.rational(v.get_num(), v.get_den());
}

// Every node is first replaced by its simplified form (visit_as), whose children are folded.
struct Fold {
  using Result = ExprId;
  using Error = std::monostate;
  ExprPool* pool;
  absl::flat_hash_map<ExprId, ExprId> simplified;
  ExprId visit_as(ExprId id) {
    auto [it, fresh] = simplified.try_emplace(id, id);
    if (fresh) it->second = simp(*pool, id);
    return it->second;
  }
  std::optional<ExprId> enter(ExprId id, const ExprNode& n) const {
    if (kernel::is_arith_kind(n.kind())) return std::nullopt;
    return id;
  }
  std::expected<ExprId, Error> finish(ExprId id, const ExprNode& n, Kids kids) {
    ExprPool& p = *pool;
    switch (n.kind()) {
      case NodeKind::Add: return simp(p, p.add(IdVec(kids.begin(), kids.end())));
      case NodeKind::Mul: return simp(p, p.mul(IdVec(kids.begin(), kids.end())));
      case NodeKind::Pow: {
        // The children are folded already: a number test on them is the zero test.
        if (rational_equals(p, kids[0], 1)) return p.integer_i32(1);
        const auto q = p.as_rational(kids[1]);
        if (rational_equals(p, kids[0], 0) && q && sgn(*q) > 0) return p.integer_i32(0);
        if (q) {
          ExprId base = kids[0];
          if (q->get_den() != 1) {
            auto r = exact_root(p, kids[0], q->get_den());
            if (!r) return simp(p, p.pow(kids[0], kids[1]));
            base = *r;
          }
          if (auto v = rational_power(p, base, q->get_num())) return *v;
          return simp(p, p.pow(base, p.integer(q->get_num())));
        }
        return simp(p, p.pow(kids[0], kids[1]));
      }
      case NodeKind::Func: break;
      case NodeKind::Symbol: case NodeKind::Integer: case NodeKind::Rational:
      case NodeKind::Float: case NodeKind::Piecewise: case NodeKind::Predicate:
      case NodeKind::Forall: case NodeKind::Exists: case NodeKind::BigO:
      case NodeKind::RootSum: return id;  // left at enter
    }
    const auto& f = *n.as<kernel::Func>();
    if (kids.size() == 1) {
      const std::string& name = f.name;
      if (rational_equals(p, kids[0], 0)) {
        static constexpr std::array<std::string_view, 11> kZero{
            "sin", "tan", "sinh", "tanh", "asin", "atan", "asinh", "atanh", "erf", "sqrt", "abs"};
        static constexpr std::array<std::string_view, 5> kOne{"cos", "cosh", "exp", "erfc", "sech"};
        if (std::find(kZero.begin(), kZero.end(), name) != kZero.end()) return p.integer_i32(0);
        if (std::find(kOne.begin(), kOne.end(), name) != kOne.end()) return p.integer_i32(1);
      }
      if (name == "sqrt") {
        if (auto r = exact_root(p, kids[0], 2)) return *r;
      }
      if (const auto q = p.as_rational(kids[0]); q && name == "abs")
        return simp(p, sgn(*q) < 0 ? p.mul({p.integer_i32(-1), kids[0]}) : kids[0]);
      // Γ(n) = (n − 1)! for the small positive integers.
      if (const auto k = p.as_integer(kids[0]); k && name == "gamma" && *k >= 1 && *k <= 30) {
        mpz_class fact = 1;
        for (long i = 2; i < k->get_si(); ++i) fact *= i;
        return p.integer(fact);
      }
    }
    return simp(p, p.func(f.name, IdVec(kids.begin(), kids.end())));
  }
};

struct MergePowers {
  using Result = ExprId;
  using Error = std::monostate;
  ExprPool* pool;
  ExprId finish_pow(ExprId b, ExprId n) const {
    ExprPool& p = *pool;
    if (const auto* inner = p.node(b).as<kernel::Pow>()) {
      const auto m = p.as_integer(inner->exp);
      const auto x = p.as_integer(n);
      if (m && x) return p.pow(inner->base, p.integer(mpz_class(*m * *x)));
    }
    return p.pow(b, n);
  }
  std::optional<ExprId> enter(ExprId id, const ExprNode& n) const {
    if (kernel::is_arith_kind(n.kind())) return std::nullopt;
    return id;
  }
  std::expected<ExprId, Error> finish(ExprId id, const ExprNode& n, Kids kids) const {
    ExprPool& p = *pool;
    if (!n.is<kernel::Pow>()) return detail::rebuilt(p, id, n, kids);
    // (a·b)^n = a^n·b^n for an Integer n: (−t⁻¹)³ becomes −t⁻³.
    const auto* prod = p.node(kids[0]).as<kernel::Mul>();
    if (!prod || !p.as_integer(kids[1])) return finish_pow(kids[0], kids[1]);
    IdVec factors;
    for (ExprId a : prod->args) factors.push_back(finish_pow(a, kids[1]));
    return p.mul(std::move(factors));
  }
};

}  // namespace

ExprId detail::rebuilt(ExprPool& p, ExprId id, const ExprNode& n, Kids kids) {
  switch (n.kind()) {
    case NodeKind::Add: return p.add(IdVec(kids.begin(), kids.end()));
    case NodeKind::Mul: return p.mul(IdVec(kids.begin(), kids.end()));
    case NodeKind::Pow: return p.pow(kids[0], kids[1]);
    case NodeKind::Func: return p.func(n.as<kernel::Func>()->name, IdVec(kids.begin(), kids.end()));
    case NodeKind::Symbol: case NodeKind::Integer: case NodeKind::Rational: case NodeKind::Float:
    case NodeKind::Piecewise: case NodeKind::Predicate: case NodeKind::Forall:
    case NodeKind::Exists: case NodeKind::BigO: case NodeKind::RootSum: break;
  }
  return id;
}

ExprId fold_special_values(ExprPool& pool, ExprId e) {
  Fold v{&pool, {}};
  return *kernel::walk_post_order(pool, e, v);
}

ExprId merge_integer_powers(ExprPool& pool, ExprId e) {
  MergePowers v{&pool};
  return *kernel::walk_post_order(pool, e, v);
}

namespace {

// t^low·p(t): a Laurent polynomial in t over Q, p with a non-zero constant term (or zero, low 0).
struct Laurent {
  field::QPoly p;
  std::int64_t low = 0;
};

// Past this lowest or highest power a reading gives up; the dense limits bound the rest.
constexpr std::int64_t kMaxLaurentExponent = std::int64_t{1} << 30;

// p·t^low with the powers of t that divide p moved into low.
std::optional<Laurent> laurent(field::QPoly p, std::int64_t low) {
  if (p.is_zero()) return Laurent{};
  const fmpz* c = fmpq_poly_numref(p.get());
  std::int64_t v = 0;
  while (fmpz_is_zero(c + v)) ++v;
  fmpq_poly_shift_right(p.get(), p.get(), v);
  low += v;
  if (low < -kMaxLaurentExponent || low + p.degree() > kMaxLaurentExponent) return std::nullopt;
  return Laurent{std::move(p), low};
}

// Integers, rationals and t under sums, products and integer powers (a negative one of a single
// term only); anything else stops the reading.
struct LaurentReading {
  using Result = Laurent;
  using Error = std::monostate;
  const ExprPool* pool;
  ExprId t;

  std::expected<std::optional<Result>, Error> enter(ExprId id, const ExprNode& n) const {
    if (id == t) return Laurent{field::qpoly_one(), 1};
    if (const auto q = pool->as_rational(id)) return Laurent{field::QPoly::constant(*q), 0};
    if (kernel::is_arith_kind(n.kind()) && n.kind() != NodeKind::Func) return std::nullopt;
    return std::unexpected(Error{});
  }
  std::expected<Result, Error> finish(ExprId, const ExprNode& n,
                                      std::span<const Result> kids) const {
    std::optional<Laurent> out;
    switch (n.kind()) {
      case NodeKind::Add: {
        std::int64_t low = kMaxLaurentExponent, high = -kMaxLaurentExponent;
        for (const Laurent& k : kids)
          if (!k.p.is_zero()) {
            low = std::min(low, k.low);
            high = std::max(high, k.low + k.p.degree());
          }
        if (high < low) return Laurent{};
        if (high - low > static_cast<std::int64_t>(kMaxDenseDegree)) break;
        field::QPoly sum, term;
        for (const Laurent& k : kids) {
          fmpq_poly_shift_left(term.get(), k.p.get(), k.p.is_zero() ? 0 : k.low - low);
          fmpq_poly_add(sum.get(), sum.get(), term.get());
        }
        out = laurent(std::move(sum), low);
        break;
      }
      case NodeKind::Mul: {
        out = Laurent{field::qpoly_one(), 0};
        for (const Laurent& k : kids) {
          if (k.p.is_zero() || out->p.is_zero()) {
            out = Laurent{};
            continue;
          }
          if (!dense_product_fits(out->p.degree(), k.p.degree(), field::qpoly_max_bits(out->p),
                                  field::qpoly_max_bits(k.p)))
            return std::unexpected(Error{});
          out = laurent(field::qpoly_mul(out->p, k.p), out->low + k.low);
          if (!out) break;
        }
        break;
      }
      case NodeKind::Pow: {
        const Laurent& e = kids[1];
        if (e.p.length() > 1 || e.low != 0) break;
        const mpq_class q = e.p.coeff(0);
        if (q.get_den() != 1 || !mpz_fits_slong_p(q.get_num_mpz_t())) break;
        const long k = q.get_num().get_si();
        const Laurent& b = kids[0];
        // A sum to a power: only a non-negative one; a zero base only to a non-negative power.
        if (k < 0 && b.p.length() != 1) break;
        if (k < -kMaxLaurentExponent || k > kMaxLaurentExponent) break;
        const field::QPoly base = k < 0 ? field::QPoly::constant(1 / b.p.coeff(0)) : b.p;
        if (auto pk = field::qpoly_pow(base, static_cast<std::uint64_t>(k < 0 ? -k : k)))
          out = laurent(std::move(*pk), b.low * k);
        break;
      }
      case NodeKind::Symbol: case NodeKind::Integer: case NodeKind::Rational:
      case NodeKind::Float: case NodeKind::Func: case NodeKind::Piecewise:
      case NodeKind::Predicate: case NodeKind::Forall: case NodeKind::Exists:
      case NodeKind::BigO: case NodeKind::RootSum: break;  // refused at enter
    }
    if (!out) return std::unexpected(Error{});
    return std::move(*out);
  }
};

std::optional<Laurent> read_laurent(const ExprPool& pool, ExprId e, ExprId t) {
  LaurentReading v{&pool, t};
  auto r = kernel::walk_post_order(pool, e, v);
  if (!r) return std::nullopt;
  return std::move(*r);
}

}  // namespace

ExprId clear_reciprocal_powers(ExprPool& pool, ExprId e, ExprId t) {
  const auto [n, d] = fraction_parts(pool, e);
  const std::optional<Laurent> ln = read_laurent(pool, n, t);
  if (!ln) return e;
  const std::optional<Laurent> ld = read_laurent(pool, d, t);
  if (!ld || ld->p.is_zero()) return e;
  // The least power of t that makes both parts polynomials, from their lowest terms.
  const std::int64_t k = std::max({pool.is_one(d) ? std::int64_t{1} : 0, -ln->low, -ld->low});
  if (k > 40) return e;
  auto shifted = [&](const Laurent& l) -> std::optional<poly::MultiPoly> {
    if (!fmpz_is_one(fmpq_poly_denref(l.p.get()))) return std::nullopt;
    poly::MultiTerms terms;
    const fmpz* c = fmpq_poly_numref(l.p.get());
    for (std::int64_t i = 0; i < l.p.length(); ++i) {
      if (fmpz_is_zero(c + i)) continue;
      const auto j = static_cast<std::uint32_t>(i + l.low + k);
      mpz_class z;
      fmpz_get_mpz(z.get_mpz_t(), c + i);
      terms.emplace(j == 0 ? std::vector<std::uint32_t>{} : std::vector<std::uint32_t>{j},
                    std::move(z));
    }
    return poly::MultiPoly(poly::VarList{t}, std::move(terms));
  };
  std::optional<poly::MultiPoly> pn = shifted(*ln);
  if (!pn) return e;
  std::optional<poly::MultiPoly> pd = shifted(*ld);
  if (!pd) return e;
  auto r = poly::RationalFunction::make(std::move(*pn), std::move(*pd));
  if (!r) return e;
  return simp(pool, pool.mul({r->numer.to_expr(pool),
                              pool.pow(r->denom.to_expr(pool), pool.integer_i32(-1))}));
}

}  // namespace corvenna::calculus
