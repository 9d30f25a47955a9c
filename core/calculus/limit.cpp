// corvenna/calculus: the recursive limit evaluator (see limit.hpp).
#include "core/calculus/limit.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <string_view>

#include "core/base/cancel.hpp"
#include "core/simplify/constant_value.hpp"

#include "core/calculus/detail/limit_session.hpp"
#include "core/calculus/diff.hpp"
#include "core/calculus/series.hpp"
#include "core/kernel/subs.hpp"
#include "core/kernel/walk.hpp"
#include "core/simplify/rulesets.hpp"

namespace corvenna::calculus {

namespace detail {

namespace {
thread_local LimitSession* tl_session = nullptr;
}

SessionScope::SessionScope(kernel::ExprPool& pool) : session_(tl_session), previous_(tl_session) {
  if (session_ == nullptr || session_->pool != &pool) {
    own_.pool = &pool;
    own_.start_len = pool.len();
    session_ = &own_;
    tl_session = &own_;
  }
}

SessionScope::~SessionScope() { tl_session = previous_; }

kernel::ExprId simp(kernel::ExprPool& pool, kernel::ExprId e) {
  if (simplify::settled_atom(pool, e)) return e;
  LimitSession* s = tl_session;
  if (s == nullptr || s->pool != &pool) return simplify::simplify(e, pool).value;
  if (auto it = s->simplified.find(e); it != s->simplified.end()) return it->second;
  if (!s->settled)
    s->settled = std::make_unique<simplify::FixpointMemo>(pool, simplify::default_rule_list());
  const kernel::ExprId r = simplify::simplify(e, pool, *s->settled).value;
  s->simplified.try_emplace(e, r);
  s->simplified.try_emplace(r, r);
  return r;
}

}  // namespace detail

namespace {

using Result = std::expected<ExprId, LimitError>;
using Strategy = std::expected<std::optional<ExprId>, LimitError>;

using detail::simp;

std::uint8_t dir_byte(Direction d) { return d ? static_cast<std::uint8_t>(*d) : 0; }

bool is_log_of(const ExprPool& pool, ExprId e, ExprId var) {
  return pool.single_arg_of(e, "log") == var;
}

Strategy limit_x_log_x(ExprPool& pool, ExprId f, ExprId var, ExprId p, Direction dir,
                       std::uint32_t depth) {
  if (dir == LimitDirection::Minus || !pool.is_zero(p)) return std::nullopt;
  const auto* m = pool.node(f).as<kernel::Mul>();
  if (!m || m->args.size() != 2) return std::nullopt;
  const ExprId a = m->args[0], b = m->args[1];
  if (!((a == var && is_log_of(pool, b, var)) || (b == var && is_log_of(pool, a, var))))
    return std::nullopt;
  auto d1 = diff(pool, pool.func("log", {var}), var);
  if (!d1) return std::unexpected(LimitError::from_diff(d1.error()));
  auto d2 = diff(pool, pool.pow(var, pool.integer_i32(-1)), var);
  if (!d2) return std::unexpected(LimitError::from_diff(d2.error()));
  // (1/x) / (-x^-2): the quotient of the two reciprocal powers is left as it is by the
  // simplifier; reduced as a rational function it is -x.
  const ExprId q =
      clear_reciprocal_powers(pool, divide_simplified(pool, d1->value, d2->value), var);
  auto r = limit_rec(pool, q, var, p, LimitDirection::Plus, depth + 1);
  if (!r) return std::unexpected(r.error());
  return *r;
}

Strategy limit_lhopital(ExprPool& pool, ExprId f, ExprId var, ExprId p, Direction dir,
                        std::uint32_t depth) {
  const auto [n, d] = fraction_parts(pool, f);
  if (simp(pool, n) == simp(pool, d)) return std::nullopt;
  // 0/0 needs both parts to be values at p: x·(x - 1/x) is 0·∞ there, which its simplified
  // form 0 would hide (it is x² - 1, -1 at 0).
  const kernel::SubsMap at{{var, p}};
  if (!is_sound_value(pool, kernel::substitute(n, at, pool)) ||
      !is_sound_value(pool, kernel::substitute(d, at, pool)))
    return std::nullopt;
  if (!simplifies_to_zero(pool, value_at_point(pool, n, var, p)) ||
      !simplifies_to_zero(pool, value_at_point(pool, d, var, p)))
    return std::nullopt;
  auto dn = diff(pool, n, var);
  if (!dn) return std::unexpected(LimitError::from_diff(dn.error()));
  auto dd = diff(pool, d, var);
  if (!dd) return std::unexpected(LimitError::from_diff(dd.error()));
  if (dn->value == n && dd->value == d) return std::nullopt;
  auto r = limit_rec(pool, divide_simplified(pool, dn->value, dd->value), var, p, dir, depth + 1);
  if (!r) return std::unexpected(r.error());
  return *r;
}

// (c, k) for the first term c·(x − p)^k of f's Taylor expansion at p (of `terms`) whose
// coefficient does not vanish; absent when the expansion fails, gives none, or gives one that
// depends on x. `exhausted` says whether the work budget ran out.
std::optional<std::pair<ExprId, std::int64_t>> leading_taylor_term(ExprPool& pool, ExprId f,
                                                                   ExprId var, ExprId p,
                                                                   std::uint32_t terms,
                                                                   bool& exhausted) {
  detail::SessionScope session(pool);
  // Only the first coefficient that does not vanish matters: the expansion stops there.
  TaylorControl control{
      [&pool](ExprId c) { return !simplifies_to_zero(pool, c); },
      [&session] { return session->spent(); },
  };
  TaylorRun run = taylor_run(pool, f, var, p, terms, &control);
  exhausted = run.exhausted;
  if (run.exhausted || run.error || run.not_a_value) return std::nullopt;
  const auto& cs = run.result.coeffs;
  std::size_t i = 0;
  while (i < cs.size() && simplifies_to_zero(pool, cs[i])) ++i;
  if (i == cs.size() || depends_on_var(pool, cs[i], var)) return std::nullopt;
  return std::pair{cs[i], static_cast<std::int64_t>(i) + run.result.valuation};
}

Strategy limit_by_taylor(ExprPool& pool, ExprId f, ExprId var, ExprId p, Direction dir) {
  bool exhausted = false;
  const auto term = leading_taylor_term(pool, f, var, p, 32, exhausted);
  if (exhausted) return std::unexpected(LimitError::depth_exceeded());
  // A coefficient at a pole or jump of the general path is no value of the expansion.
  if (!term || !is_sound_value(pool, term->first)) return std::nullopt;
  const auto [c, k] = *term;
  if (k >= 1) return pool.integer_i32(0);
  if (k == 0) return c;
  const auto s = settled_sign(pool, c);
  if (!s) return std::unexpected(LimitError::not_computable());
  bool positive = *s == Sign::Positive;
  if (k % 2 != 0) {
    if (!dir) return std::unexpected(LimitError::two_sided_pole());
    if (*dir == LimitDirection::Minus) positive = !positive;
  }
  return positive ? pool.pos_infinity() : negative_infinity(pool);
}

// ---- one-sided behaviour --------------------------------------------------------------------

using detail::Next;
using detail::search_nodes;

// Whether some node of e, reached through the arithmetic kinds, satisfies pred.
template <typename Pred>
bool holds_node(const ExprPool& pool, ExprId e, Pred pred) {
  return search_nodes(pool, e, [&](ExprId id, const kernel::ExprNode&) {
    return pred(id) ? Next::Stop : Next::Children;
  });
}

// Whether e holds +∞ anywhere (ExprPool::is_pos_infinity: a Complex "∞" is a value).
bool holds_infinity(ExprPool& pool, ExprId e) {
  return holds_node(pool, e, [&pool](ExprId id) { return pool.is_pos_infinity(id); });
}

bool holds_float(const ExprPool& pool, ExprId e) {
  return holds_node(pool, e, [&](ExprId id) { return pool.node(id).is<kernel::Float>(); });
}

// The sign of g(x) for x near p on the side dir, where g(p) = 0: the sign of the first
// Taylor coefficient that is not zero, flipped on the left of an odd power. Nothing when the
// expansion or the sign is not decided.
std::optional<int> side_sign(ExprPool& pool, ExprId g, ExprId var, ExprId p, LimitDirection dir) {
  // A root b^q or sqrt(b) of a vanishing b has no Taylor expansion; it is real on a side only
  // where b > 0 there, and positive then.
  std::optional<ExprId> root_base = pool.single_arg_of(g, "sqrt");
  if (const auto* pw = pool.node(g).as<kernel::Pow>()) {
    if (const auto* q = pool.node(pw->exp).as<kernel::Rational>();
        q && q->value.get_den() != 1 && q->value > 0)
      root_base = pw->base;
    // A positive integer power of a root (the denominators of a quotient are written so).
    if (const auto n = pool.as_integer(pw->exp);
        n && sgn(*n) > 0 && (pool.single_arg_of(pw->base, "sqrt") ||
                             pool.node(pw->base).as<kernel::Pow>())) {
      const auto s = side_sign(pool, pw->base, var, p, dir);
      if (!s) return std::nullopt;
      return *s < 0 && mpz_odd_p(n->get_mpz_t()) ? -1 : 1;
    }
  }
  if (root_base) {
    const auto s = side_sign(pool, *root_base, var, p, dir);
    if (s && *s > 0) return 1;
    return std::nullopt;
  }
  bool exhausted = false;
  const auto term = leading_taylor_term(pool, g, var, p, 12, exhausted);
  if (!term) return std::nullopt;
  const auto [c, k] = *term;
  int s = 0;
  if (const auto d = decided_sign(pool, c); d && *d != 0) {
    s = *d;
  } else if (const auto settled = settled_sign(pool, c)) {
    s = *settled == Sign::Positive ? 1 : -1;
  } else {
    return std::nullopt;
  }
  if (dir == LimitDirection::Minus && k % 2 != 0) s = -s;
  return s;
}

ExprId pi_symbol(ExprPool& pool) { return pool.symbol("pi", kernel::Domain::Real); }

// Whether a function with a branch cut has, at p, an argument that a complex path (one holding
// the imaginary unit) may reach on its cut: there the two sides differ, and no value of the
// principal branch stands for both. Arguments that stay real along the real line are continuous
// along it.
bool holds_imaginary_unit(const ExprPool& pool, ExprId e) {
  return holds_node(pool, e, [&](ExprId id) { return pool.is_imaginary_unit(id); });
}

bool branch_cut_undecided(ExprPool& pool, ExprId f, ExprId var, ExprId p) {
  if (!holds_imaginary_unit(pool, f)) return false;
  return search_nodes(pool, f, [&](ExprId, const kernel::ExprNode& n) {
    std::optional<ExprId> arg;
    std::string_view kind;
    if (const auto* pw = n.as<kernel::Pow>()) {
      if (!pool.as_integer(pw->exp)) {
        arg = pw->base;
        kind = "log";
      }
    } else if (const auto* fn = n.as<kernel::Func>()) {
      if (fn->args.size() == 1) {
        const std::string& name = fn->name;
        if (name == "log" || name == "ln" || name == "sqrt") kind = "log";
        if (name == "asin" || name == "acos" || name == "atanh" || name == "acoth") kind = "unit";
        if (name == "acosh") kind = "acosh";
        if (name == "atan" || name == "acot" || name == "asinh") kind = "real";
        if (!kind.empty()) arg = fn->args[0];
      }
    }
    if (!arg || !depends_on_var(pool, *arg, var) || !holds_imaginary_unit(pool, *arg))
      return Next::Children;
    const ExprId a = value_at_point(pool, *arg, var, p);
    const auto b = simplify::constant_ball(a, pool);
    if (!b) return Next::Stop;  // complex or unknown: not decided off the cut
    const double m = b->mid(), r = b->rad();
    const bool off = std::isfinite(m) && std::isfinite(r) && (kind != "log" || m - 2 * r > 0) &&
                     (kind != "unit" || (m - 2 * r > -1 && m + 2 * r < 1)) &&
                     (kind != "acosh" || m - 2 * r > 1);
    return off ? Next::Children : Next::Stop;
  });
}

// The functions that jump at p, each with the constant or continuous form it takes on the side
// dir: heaviside and sign of an argument that vanishes there, floor, ceil and frac at an
// integer, abs of a vanishing argument (±g), atan2 on its cut (atan(y/x) ± π). `found` says
// whether any jumps; absent when a side is not decided.
struct SideForms {
  bool found = false;
  std::optional<ExprId> rewritten;
};

SideForms side_forms(ExprPool& pool, ExprId f, ExprId var, ExprId p, Direction dir) {
  SideForms out;
  kernel::SubsMap map;
  bool undecided = false;
  auto sign_on = [&](ExprId g) -> std::optional<int> {
    if (!dir) return std::nullopt;
    return side_sign(pool, g, var, p, *dir);
  };
  search_nodes(pool, f, [&](ExprId id, const kernel::ExprNode& n) {
    if (!depends_on_var(pool, id, var)) return Next::Skip;
    const auto* fn = n.as<kernel::Func>();
    if (!fn) return Next::Children;
    const std::string& name = fn->name;
    if (fn->args.size() == 2 && name == "atan2") {
      const ExprId y = fn->args[0], x = fn->args[1];
      if (!simplifies_to_zero(pool, value_at_point(pool, y, var, p))) return Next::Children;
      const auto sx = decided_sign(pool, value_at_point(pool, x, var, p));
      const bool y_none = !depends_on_var(pool, y, var) && simplifies_to_zero(pool, y);
      if (sx && *sx > 0) return Next::Children;
      out.found = true;
      if (sx && *sx < 0) {
        if (y_none) {
          map[id] = pi_symbol(pool);
          return Next::Children;
        }
        const auto s = sign_on(y);
        if (!s) {
          undecided = true;
          return Next::Children;
        }
        const ExprId base = pool.func("atan", {pool.mul({y, pool.pow(x, pool.integer_i32(-1))})});
        map[id] = pool.add({base, pool.mul({pool.integer_i32(*s), pi_symbol(pool)})});
        return Next::Children;
      }
      // atan2(0, x) with x → 0: 0 on the right of 0, π on the left; any other y is undecided.
      const auto s = y_none && sx && *sx == 0 ? sign_on(x) : std::nullopt;
      if (!s) {
        undecided = true;
        return Next::Children;
      }
      map[id] = *s > 0 ? pool.integer_i32(0) : pi_symbol(pool);
      return Next::Children;
    }
    if (fn->args.size() != 1) return Next::Children;
    const ExprId g = fn->args[0];
    if (name == "heaviside" || name == "sign" || name == "abs") {
      if (!simplifies_to_zero(pool, value_at_point(pool, g, var, p))) return Next::Children;
      out.found = true;
      const auto s = sign_on(g);
      if (!s) {
        undecided = true;
        return Next::Children;
      }
      if (name == "heaviside") map[id] = pool.integer_i32(*s > 0 ? 1 : 0);
      if (name == "sign") map[id] = pool.integer_i32(*s);
      if (name == "abs") map[id] = *s > 0 ? g : pool.mul({pool.integer_i32(-1), g});
      return Next::Children;
    }
    if (name == "floor" || name == "ceil" || name == "frac") {
      const auto q = pool.as_rational(value_at_point(pool, g, var, p));
      if (!q || q->get_den() != 1) return Next::Children;
      out.found = true;
      const mpz_class k = q->get_num();
      const auto s = sign_on(simp(pool, pool.add({g, pool.integer(mpz_class(-k))})));
      if (!s) {
        undecided = true;
        return Next::Children;
      }
      const mpz_class v = name == "ceil" ? (*s > 0 ? mpz_class(k + 1) : k)
                                         : (*s > 0 ? k : mpz_class(k - 1));
      if (name == "frac")
        map[id] = pool.add({g, pool.integer(mpz_class(-v))});
      else
        map[id] = pool.integer(v);
    }
    return Next::Children;
  });
  if (out.found && !undecided) out.rewritten = simp(pool, kernel::substitute(f, map, pool));
  return out;
}

// tan, cot, sec and csc as quotients of sin and cos, so that a pole shows as a denominator.
ExprId trig_as_quotients(ExprPool& pool, ExprId f) {
  kernel::SubsMap map;
  search_nodes(pool, f, [&](ExprId id, const kernel::ExprNode& n) {
    const auto* fn = n.as<kernel::Func>();
    if (!fn) return Next::Children;
    if (fn->args.size() != 1) return Next::Skip;
    const ExprId a = fn->args[0];
    const ExprId m1 = pool.integer_i32(-1);
    if (fn->name == "tan")
      map[id] = pool.mul({pool.func("sin", {a}), pool.pow(pool.func("cos", {a}), m1)});
    if (fn->name == "cot")
      map[id] = pool.mul({pool.func("cos", {a}), pool.pow(pool.func("sin", {a}), m1)});
    if (fn->name == "sec") map[id] = pool.pow(pool.func("cos", {a}), m1);
    if (fn->name == "csc") map[id] = pool.pow(pool.func("sin", {a}), m1);
    return Next::Skip;
  });
  if (map.empty()) return f;
  return merge_integer_powers(pool, kernel::substitute(f, map, pool));
}

// N/D with N(p) a value decided non-zero and D(p) decided 0: ±∞ by the signs of N(p) and of D
// on the side; two sides of different signs are TwoSidedPole. Absent when f is no such pole.
Strategy limit_pole(ExprPool& pool, ExprId f, ExprId var, ExprId p, Direction dir) {
  const auto [n, d] = fraction_parts(pool, trig_as_quotients(pool, f));
  if (pool.is_one(d)) return std::nullopt;
  const ExprId np = kernel::substitute(n, kernel::SubsMap{{var, p}}, pool);
  if (!is_sound_value(pool, np)) return std::nullopt;
  const auto sn = decided_sign(pool, np);
  if (!sn || *sn == 0) return std::nullopt;
  const ExprId dp = kernel::substitute(d, kernel::SubsMap{{var, p}}, pool);
  if (!is_sound_value(pool, dp) || !simplifies_to_zero(pool, dp)) return std::nullopt;
  auto signed_inf = [&](int s) { return s > 0 ? pool.pos_infinity() : negative_infinity(pool); };
  if (dir) {
    const auto sd = side_sign(pool, d, var, p, *dir);
    if (!sd) return std::unexpected(LimitError::not_computable());
    return signed_inf(*sn * *sd);
  }
  const auto plus = side_sign(pool, d, var, p, LimitDirection::Plus);
  const auto minus = side_sign(pool, d, var, p, LimitDirection::Minus);
  if (!plus || !minus) return std::unexpected(LimitError::not_computable());
  if (*plus != *minus) return std::unexpected(LimitError::two_sided_pole());
  return signed_inf(*sn * *plus);
}

// b^∞ as x → p: 0 where |b| < 1 near p, ∞ where b > 1; at b(p) = 1 the side decides.
Result limit_power_of_infinity(ExprPool& pool, ExprId f, ExprId var, ExprId p, Direction dir) {
  const auto* pw = pool.node(f).as<kernel::Pow>();
  if (!pw || !is_pos_infinity(pool, pw->exp) || !depends_on_var(pool, pw->base, var) ||
      is_pos_infinity(pool, p) || is_neg_infinity(pool, p))
    return std::unexpected(LimitError::not_computable());
  const ExprId bp = kernel::substitute(pw->base, kernel::SubsMap{{var, p}}, pool);
  if (!is_sound_value(pool, bp)) return std::unexpected(LimitError::not_computable());
  const ExprId m1 = pool.integer_i32(-1);
  const auto above_one = decided_sign(pool, pool.add({bp, m1}));
  const auto above_minus_one = decided_sign(pool, pool.add({bp, pool.integer_i32(1)}));
  if (above_one && *above_one > 0) return pool.pos_infinity();
  if (above_one && *above_one < 0 && above_minus_one && *above_minus_one > 0)
    return pool.integer_i32(0);
  if (!above_one || *above_one != 0) return std::unexpected(LimitError::not_computable());
  const ExprId excess = simp(pool, pool.add({pw->base, m1}));
  auto on = [&](LimitDirection d) -> std::optional<ExprId> {
    const auto s = side_sign(pool, excess, var, p, d);
    if (!s) return std::nullopt;
    return *s > 0 ? pool.pos_infinity() : pool.integer_i32(0);
  };
  if (dir) {
    if (auto v = on(*dir)) return *v;
    return std::unexpected(LimitError::not_computable());
  }
  const auto a = on(LimitDirection::Plus), b = on(LimitDirection::Minus);
  if (!a || !b) return std::unexpected(LimitError::not_computable());
  if (*a != *b) return std::unexpected(LimitError::two_sided_pole());
  return *a;
}

// F(g) with g → L and F defined and continuous at a finite L: F(L); exp and log at the ends of
// the line as well. Absent when f is no such composition.
Strategy limit_composition(ExprPool& pool, ExprId f, ExprId var, ExprId p, Direction dir,
                           std::uint32_t depth) {
  const auto* fn = pool.node(f).as<kernel::Func>();
  if (!fn || fn->args.size() != 1) return std::nullopt;
  const ExprId g = fn->args[0];
  // A complex argument may reach a branch cut from either side.
  if (holds_imaginary_unit(pool, g)) return std::nullopt;
  auto l = limit_rec(pool, g, var, p, dir, depth + 1);
  if (!l) return std::nullopt;
  const bool up = is_pos_infinity(pool, *l), down = is_neg_infinity(pool, *l);
  if (up || down) {
    const std::string& name = fn->name;
    const ExprId sgn_one = pool.integer_i32(up ? 1 : -1);
    if (name == "exp") return up ? pool.pos_infinity() : pool.integer_i32(0);
    if (name == "log" && up) return pool.pos_infinity();
    if (name == "tanh" || name == "erf") return sgn_one;
    if (name == "erfc") return pool.integer_i32(up ? 0 : 2);
    if (name == "atan")
      return simp(pool, pool.mul({sgn_one, pool.rational_i32(1, 2), pi_symbol(pool)}));
    return std::nullopt;
  }
  if (holds_infinity(pool, *l) || depends_on_var(pool, *l, var)) return std::nullopt;
  // log of an argument tending to 0 through positive values.
  if (fn->name == "log" && simplifies_to_zero(pool, *l)) {
    bool positive = is_positive_form(pool, g) || pool.single_arg_of(g, "abs").has_value();
    if (!positive && !is_pos_infinity(pool, p) && !is_neg_infinity(pool, p)) {
      const auto a = side_sign(pool, g, var, p, dir.value_or(LimitDirection::Plus));
      const auto b = dir ? a : side_sign(pool, g, var, p, LimitDirection::Minus);
      positive = a && b && *a > 0 && *b > 0;
    }
    if (positive) return negative_infinity(pool);
    return std::nullopt;
  }
  const ExprId v = pool.func(fn->name, {*l});
  if (!is_sound_value(pool, v)) return std::nullopt;
  return fold_special_values(pool, simp(pool, v));
}

// Whether g is real for real x: numbers, pi, x, sums, products, integer powers and functions
// real on the whole line.
bool real_on_the_line(const ExprPool& pool, ExprId g, ExprId var) {
  return !search_nodes(pool, g, [&](ExprId id, const kernel::ExprNode& n) {
    switch (n.kind()) {
      case kernel::NodeKind::Integer: case kernel::NodeKind::Rational: return Next::Children;
      case kernel::NodeKind::Symbol:
        return id == var || n.as<kernel::Symbol>()->name == "pi" ? Next::Children : Next::Stop;
      case kernel::NodeKind::Add: case kernel::NodeKind::Mul: return Next::Children;
      case kernel::NodeKind::Pow:
        return pool.as_integer(n.as<kernel::Pow>()->exp) ? Next::Base : Next::Stop;
      case kernel::NodeKind::Func: {
        const auto* f = n.as<kernel::Func>();
        static constexpr std::array<std::string_view, 10> kReal{
            "sin", "cos", "exp", "sinh", "cosh", "tanh", "atan", "erf", "abs", "erfc"};
        const bool real = f->args.size() == 1 && std::find(kReal.begin(), kReal.end(),
                                                           std::string_view(f->name)) != kReal.end();
        return real ? Next::Children : Next::Stop;
      }
      case kernel::NodeKind::Float: case kernel::NodeKind::Piecewise:
      case kernel::NodeKind::Predicate: case kernel::NodeKind::Forall:
      case kernel::NodeKind::Exists: case kernel::NodeKind::BigO:
      case kernel::NodeKind::RootSum: return Next::Stop;
    }
    return Next::Stop;
  });
}

// sqrt(g^(2k)) as |g|^k for a g real on the line: the form whose sides the jump step can read.
ExprId real_radicals(ExprPool& pool, ExprId f, ExprId var) {
  kernel::SubsMap map;
  search_nodes(pool, f, [&](ExprId id, const kernel::ExprNode& n) {
    if (!depends_on_var(pool, id, var)) return Next::Skip;
    std::optional<ExprId> radicand;
    if (const auto* pw = n.as<kernel::Pow>()) {
      if (const auto q = pool.as_rational(pw->exp); q && *q == mpq_class(1, 2)) radicand = pw->base;
    } else if (const auto* fn = n.as<kernel::Func>()) {
      if (fn->name == "sqrt" && fn->args.size() == 1) radicand = fn->args[0];
    }
    const auto* sq = radicand ? pool.node(*radicand).as<kernel::Pow>() : nullptr;
    const auto k = sq ? pool.as_integer(sq->exp) : std::nullopt;
    if (!k || sgn(*k) <= 0 || !mpz_even_p(k->get_mpz_t()) || !real_on_the_line(pool, sq->base, var))
      return Next::Children;
    const ExprId a = pool.func("abs", {sq->base});
    const mpz_class half = *k / 2;
    map[id] = half == 1 ? a : pool.pow(a, pool.integer(half));
    return Next::Children;
  });
  if (map.empty()) return f;
  return simp(pool, kernel::substitute(f, map, pool));
}

// b of g = a + I·b with a and b free of I, or nothing.
std::optional<ExprId> imaginary_coefficient(ExprPool& pool, ExprId g) {
  std::vector<ExprId> terms;
  if (const auto* a = pool.node(g).as<kernel::Add>()) {
    terms.assign(a->args.begin(), a->args.end());
  } else {
    terms.push_back(g);
  }
  IdVec im;
  for (ExprId t : terms) {
    if (!holds_imaginary_unit(pool, t)) continue;
    if (pool.is_imaginary_unit(t)) {
      im.push_back(pool.integer_i32(1));
      continue;
    }
    const auto* m = pool.node(t).as<kernel::Mul>();
    if (!m) return std::nullopt;
    IdVec rest;
    int units = 0;
    for (ExprId f : m->args) {
      if (pool.is_imaginary_unit(f)) {
        ++units;
      } else if (holds_imaginary_unit(pool, f)) {
        return std::nullopt;
      } else {
        rest.push_back(f);
      }
    }
    if (units != 1) return std::nullopt;
    im.push_back(rest.empty() ? pool.integer_i32(1) : pool.mul(rest));
  }
  if (im.empty()) return std::nullopt;
  return simp(pool, im.size() == 1 ? im[0] : pool.add(im));
}

// log, sqrt and fractional powers of a + I·b that reach the negative axis at p: on the side
// where b > 0 (b < 0) near p, log(g) = log(−g) ± iπ, sqrt(g) = ±I·sqrt(−g) and
// g^q = (−g)^q·exp(±qπI), each continuous on that side (−g stays off the cut).
SideForms complex_cut_forms(ExprPool& pool, ExprId f, ExprId var, ExprId p, Direction dir) {
  SideForms out;
  if (!holds_imaginary_unit(pool, f)) return out;
  kernel::SubsMap map;
  bool undecided = false;
  const ExprId unit = [&] {
    // The imaginary unit as the input spells it.
    std::optional<ExprId> spelled;
    holds_node(pool, f, [&](ExprId id) {
      if (pool.is_imaginary_unit(id)) spelled = id;
      return spelled.has_value();
    });
    return spelled.value_or(pool.imaginary_unit());
  }();
  search_nodes(pool, f, [&](ExprId id, const kernel::ExprNode& n) {
    if (!depends_on_var(pool, id, var)) return Next::Skip;
    std::optional<ExprId> arg;
    std::optional<ExprId> power;
    if (const auto* pw = n.as<kernel::Pow>()) {
      if (const auto q = pool.as_rational(pw->exp); q && q->get_den() != 1) {
        arg = pw->base;
        power = pw->exp;
      }
    } else if (const auto* fn = n.as<kernel::Func>()) {
      if (fn->args.size() == 1 && (fn->name == "log" || fn->name == "sqrt")) arg = fn->args[0];
    }
    if (!arg || !holds_imaginary_unit(pool, *arg) || !depends_on_var(pool, *arg, var))
      return Next::Children;
    const auto at = decided_sign(pool, value_at_point(pool, *arg, var, p));
    // Off the cut, or undecided (left to the cut test).
    if (!at || *at >= 0) return Next::Children;
    out.found = true;
    const auto b = imaginary_coefficient(pool, *arg);
    const auto side = b && dir ? side_sign(pool, *b, var, p, *dir) : std::nullopt;
    if (!side) {
      undecided = true;
      return Next::Children;
    }
    const ExprId s = pool.integer_i32(*side);
    const ExprId neg = pool.mul({pool.integer_i32(-1), *arg});
    const ExprId pi = pi_symbol(pool);
    if (power) {
      map[id] = pool.mul({pool.pow(neg, *power),
                          pool.func("exp", {pool.mul({s, *power, pi, unit})})});
    } else if (pool.node(id).as<kernel::Func>()->name == "log") {
      map[id] = pool.add({pool.func("log", {neg}), pool.mul({s, pi, unit})});
    } else {
      map[id] = pool.mul({s, unit, pool.func("sqrt", {neg})});
    }
    return Next::Children;
  });
  if (out.found && !undecided) out.rewritten = simp(pool, kernel::substitute(f, map, pool));
  return out;
}

// The limit where f takes the forms found on a side: the form's on the side asked, else the
// limits from both sides, which must agree.
Result limit_by_sides(ExprPool& pool, const SideForms& forms, ExprId f, ExprId var, ExprId p,
                      Direction dir, std::uint32_t depth) {
  if (dir) {
    if (!forms.rewritten) return std::unexpected(LimitError::not_computable());
    return limit_rec(pool, *forms.rewritten, var, p, dir, depth + 1);
  }
  auto a = limit_rec(pool, f, var, p, LimitDirection::Plus, depth + 1);
  if (!a) return a;
  auto b = limit_rec(pool, f, var, p, LimitDirection::Minus, depth + 1);
  if (!b) return b;
  if (*a == *b || simplifies_to_zero(pool, pool.add({*a, pool.mul({pool.integer_i32(-1), *b})})))
    return *a;
  return std::unexpected(LimitError::two_sided_pole());
}

Result limit_body(ExprPool& pool, ExprId f, ExprId var, ExprId p, Direction dir,
                  std::uint32_t depth) {
  // 2. Constant.
  if (!depends_on_var(pool, f, var)) {
    if (!is_sound_value(pool, f)) return std::unexpected(LimitError::not_computable());
    return fold_special_values(pool, simp(pool, f));
  }
  // sqrt(x^2) is |x| along the real line, whose sides the jump step reads.
  if (const ExprId g = real_radicals(pool, f, var); g != f)
    return limit_rec(pool, g, var, p, dir, depth + 1);
  // An ∞ inside the expression is a limit of its own, not a value to substitute into: b^∞ is
  // decided from b near p, anything else is refused.
  if (holds_infinity(pool, f)) return limit_power_of_infinity(pool, f, var, p, dir);
  const bool p_inf = is_pos_infinity(pool, p);
  const bool p_ninf = is_neg_infinity(pool, p);
  // 3. Bare log or exp of the variable.
  if (const auto* fn = pool.node(f).as<kernel::Func>();
      fn && fn->args.size() == 1 && fn->args[0] == var) {
    if (fn->name == "log") {
      if (p_inf) return pool.pos_infinity();
      if (pool.is_zero(p)) {
        if (dir == LimitDirection::Plus) return negative_infinity(pool);
        return std::unexpected(LimitError::two_sided_pole());
      }
    } else if (fn->name == "exp") {
      if (p_inf) return pool.pos_infinity();
      if (p_ninf) return pool.integer_i32(0);
      if (pool.is_zero(p)) return pool.integer_i32(1);
    }
  }
  // 4. A power at an infinite point through exp(e·log b).
  if (p_inf || p_ninf) {
    if (const auto* pw = pool.node(f).as<kernel::Pow>();
        pw && depends_on_var(pool, pw->base, var)) {
      const ExprId b = pw->base, e = pw->exp;
      auto lb = limit_rec(pool, b, var, p, dir, depth + 1);
      auto le =
          lb ? limit_rec(pool, e, var, p, dir, depth + 1) : Result(std::unexpected(lb.error()));
      if (lb && le) {
        const bool rewrite = (simplifies_to_one(pool, *lb) &&
                              (is_pos_infinity(pool, *le) || is_neg_infinity(pool, *le))) ||
                             (is_pos_infinity(pool, *lb) && simplifies_to_zero(pool, *le)) ||
                             (simplifies_to_zero(pool, *lb) && simplifies_to_zero(pool, *le) &&
                              is_positive_form(pool, b));
        if (rewrite) {
          const ExprId el = simp(pool, pool.mul({e, pool.func("log", {b})}));
          if (auto l = limit_rec(pool, el, var, p, dir, depth + 1)) {
            if (is_pos_infinity(pool, *l)) return pool.pos_infinity();
            if (is_neg_infinity(pool, *l)) return pool.integer_i32(0);
            return simp(pool, pool.func("exp", {*l}));
          }
        }
      }
    }
  }
  // 5. An infinite point: Gruntz, then x = ±1/t at t = 0+.
  if (p_inf || p_ninf) {
    if (p_inf) {
      auto g = gruntz_limit(pool, f, var);
      if (!g) return std::unexpected(g.error());
      if (*g) return **g;
    }
    if (Strategy c = limit_composition(pool, f, var, p, dir, depth); !c || *c) {
      if (!c) return std::unexpected(c.error());
      return **c;
    }
    const ExprId t = reserved_symbol(pool, p_inf ? "__lt_inf" : "__lt_ninf", kernel::Domain::Real,
                                     std::span<const ExprId>(&f, 1));
    const ExprId inv = pool.pow(t, pool.integer_i32(-1));
    const ExprId image = p_inf ? inv : pool.mul({pool.integer_i32(-1), inv});
    ExprId g = kernel::substitute(f, kernel::SubsMap{{var, image}}, pool);
    g = simp(pool, clear_reciprocal_powers(pool, merge_integer_powers(pool, g), t));
    return limit_rec(pool, g, t, pool.integer_i32(0), LimitDirection::Plus, depth + 1);
  }
  // A complex path onto the cut of log or of a root: each side has its own continuous form.
  if (SideForms cuts = complex_cut_forms(pool, f, var, p, dir); cuts.found)
    return limit_by_sides(pool, cuts, f, var, p, dir, depth);
  // Any other complex path onto a branch cut has no value the principal branch gives for both
  // sides.
  if (branch_cut_undecided(pool, f, var, p)) return std::unexpected(LimitError::not_computable());
  // 6. Direct substitution, where it gives a value: every divisor and every argument at a pole
  // or jump is decided non-zero at p (a 0/0 form skips it).
  {
    const auto [n, d] = fraction_parts(pool, f);
    const bool try_it = pool.is_one(d) ||
                        !simplifies_to_zero(pool, value_at_point(pool, n, var, p)) ||
                        !simplifies_to_zero(pool, value_at_point(pool, d, var, p));
    if (try_it) {
      const ExprId s = kernel::substitute(f, kernel::SubsMap{{var, p}}, pool);
      if (is_sound_value(pool, s)) {
        const ExprId v = fold_special_values(pool, simp(pool, s));
        if (!depends_on_var(pool, v, var) && is_sound_value(pool, v)) return v;
      }
    }
  }
  // 6b. Jumps at p: one side takes the form the function has there; two sides must agree.
  if (SideForms sides = side_forms(pool, f, var, p, dir); sides.found)
    return limit_by_sides(pool, sides, f, var, p, dir, depth);
  // 6c. A pole: a non-zero value over a vanishing denominator.
  if (Strategy r = limit_pole(pool, f, var, p, dir); !r || *r) {
    if (!r) return std::unexpected(r.error());
    return **r;
  }
  // 6d. A continuous function of a sub-limit.
  if (Strategy c = limit_composition(pool, f, var, p, dir, depth); !c || *c) {
    if (!c) return std::unexpected(c.error());
    return **c;
  }
  // 7. Strategies.
  for (int k = 0; k < 3; ++k) {
    Strategy r = k == 0   ? limit_x_log_x(pool, f, var, p, dir, depth)
                 : k == 1 ? limit_lhopital(pool, f, var, p, dir, depth)
                          : limit_by_taylor(pool, f, var, p, dir);
    if (!r) return std::unexpected(r.error());
    if (*r) return **r;
  }
  // 7b. A sum of quotients over one denominator, so that a 0/0 between its terms shows.
  if (const auto* a = pool.node(f).as<kernel::Add>()) {
    IdVec nums, dens;
    bool any = false;
    for (ExprId t : a->args) {
      const auto [n, d] = fraction_parts(pool, t);
      nums.push_back(n);
      dens.push_back(d);
      any = any || !pool.is_one(d);
    }
    if (any) {
      IdVec terms;
      for (std::size_t i = 0; i < nums.size(); ++i) {
        IdVec factors{nums[i]};
        for (std::size_t j = 0; j < dens.size(); ++j)
          if (j != i && !pool.is_one(dens[j])) factors.push_back(dens[j]);
        terms.push_back(simp(pool, pool.mul(factors)));
      }
      IdVec denominator;
      for (ExprId d : dens)
        if (!pool.is_one(d)) denominator.push_back(d);
      const ExprId g =
          pool.mul({simp(pool, pool.add(terms)),
                    pool.pow(simp(pool, pool.mul(denominator)), pool.integer_i32(-1))});
      if (g != f) return limit_rec(pool, g, var, p, dir, depth + 1);
    }
  }
  return std::unexpected(LimitError::not_computable());
}

// Whether r can be given as a limit: free of the variable, ±∞ or a value that divides by no
// zero and applies no function at a pole or jump, and holding no Float the input did not hold.
bool is_limit_value(ExprPool& pool, ExprId r, ExprId input, ExprId var) {
  if (is_pos_infinity(pool, r) || is_neg_infinity(pool, r)) return true;
  if (depends_on_var(pool, r, var) || holds_infinity(pool, r)) return false;
  if (!is_sound_value(pool, r)) return false;
  return !holds_float(pool, r) || holds_float(pool, input);
}

}  // namespace

Result limit_rec(ExprPool& pool, ExprId f, ExprId var, ExprId p, Direction dir,
                 std::uint32_t depth) {
  cancel::check();
  if (depth > 48) return std::unexpected(LimitError::depth_exceeded());
  detail::SessionScope session(pool);
  if (++session->steps, session->spent()) return std::unexpected(LimitError::depth_exceeded());
  const detail::LimitSession::Key key{f, var, p, dir_byte(dir)};
  if (auto it = session->memo.find(key); it != session->memo.end()) return it->second;
  Result r = limit_body(pool, f, var, p, dir, depth);
  // A depth failure depends on where the sub-limit was asked; everything else is its own answer.
  if (r || r.error().kind != LimitError::Kind::DepthExceeded)
    session->memo.insert_or_assign(key, r);
  return r;
}

Result limit(ExprPool& pool, ExprId expr, ExprId var, ExprId point, Direction dir) {
  detail::SessionScope session(pool);
  auto v = limit_rec(pool, expr, var, point, dir, 0);
  if (!v) return v;
  const ExprId r = simp(pool, fold_special_values(pool, simp(pool, *v)));
  if (!is_limit_value(pool, r, expr, var)) return std::unexpected(LimitError::not_computable());
  return r;
}

}  // namespace corvenna::calculus
