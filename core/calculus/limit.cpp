// corvenna/calculus: the recursive limit evaluator (see limit.hpp).
#include "core/calculus/limit.hpp"

#include "core/calculus/detail/limit_session.hpp"
#include "core/calculus/diff.hpp"
#include "core/calculus/series.hpp"
#include "core/kernel/subs.hpp"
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

}  // namespace detail

namespace {

using Result = std::expected<ExprId, LimitError>;
using Strategy = std::expected<std::optional<ExprId>, LimitError>;

ExprId simp(ExprPool& pool, ExprId e) { return simplify::simplify(e, pool).value; }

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

Strategy limit_by_taylor(ExprPool& pool, ExprId f, ExprId var, ExprId p, Direction dir) {
  detail::SessionScope session(pool);
  // Only the first coefficient that does not vanish matters: the expansion stops there.
  TaylorControl control{
      [&pool](ExprId c) { return !simplifies_to_zero(pool, c); },
      [&session] { return session->spent(); },
      true,
  };
  TaylorRun run = taylor_run(pool, f, var, p, 32, &control);
  if (run.exhausted) return std::unexpected(LimitError::depth_exceeded());
  if (run.error || run.not_a_value) return std::nullopt;
  const auto& cs = run.result.coeffs;
  std::size_t i = 0;
  while (i < cs.size() && simplifies_to_zero(pool, cs[i])) ++i;
  if (i == cs.size()) return std::nullopt;
  const ExprId c = cs[i];
  // A coefficient at a pole or jump of the general path is no value of the expansion.
  if (!is_sound_value(pool, c) || depends_on_var(pool, c, var)) return std::nullopt;
  const std::int64_t k = static_cast<std::int64_t>(i) + run.result.valuation;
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

Result limit_body(ExprPool& pool, ExprId f, ExprId var, ExprId p, Direction dir,
                  std::uint32_t depth) {
  // 2. Constant.
  if (!depends_on_var(pool, f, var)) {
    if (!is_sound_value(pool, f)) return std::unexpected(LimitError::not_computable());
    return fold_special_values(pool, simp(pool, f));
  }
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
    const ExprId t = reserved_symbol(pool, p_inf ? "__lt_inf" : "__lt_ninf", kernel::Domain::Real,
                                     std::span<const ExprId>(&f, 1));
    const ExprId inv = pool.pow(t, pool.integer_i32(-1));
    const ExprId image = p_inf ? inv : pool.mul({pool.integer_i32(-1), inv});
    ExprId g = kernel::substitute(f, kernel::SubsMap{{var, image}}, pool);
    g = simp(pool, clear_reciprocal_powers(pool, merge_integer_powers(pool, g), t));
    return limit_rec(pool, g, t, pool.integer_i32(0), LimitDirection::Plus, depth + 1);
  }
  // 6. Direct substitution, where it gives a value.
  {
    const auto [n, d] = fraction_parts(pool, f);
    const bool try_it = pool.is_one(d) ||
                        !simplifies_to_zero(pool, value_at_point(pool, n, var, p)) ||
                        !simplifies_to_zero(pool, value_at_point(pool, d, var, p));
    if (try_it) {
      const ExprId s = kernel::substitute(f, kernel::SubsMap{{var, p}}, pool);
      bool division = false, zero = false;
      for (ExprId factor : mul_factors(pool, s)) {
        division = division || has_zero_division(pool, factor);
        if (pool.is_zero(factor)) zero = true;
        if (const auto* fn = pool.node(factor).as<kernel::Func>();
            fn && fn->args.size() == 1 && pool.is_zero(fn->args[0]) &&
            (fn->name == "sin" || fn->name == "tan" || fn->name == "sinh"))
          zero = true;
      }
      if (!(division && zero) && is_sound_value(pool, s)) {
        const ExprId v = fold_special_values(pool, simp(pool, s));
        if (!depends_on_var(pool, v, var) && !has_zero_division(pool, v)) return v;
      }
    }
  }
  // 7. Strategies.
  for (int k = 0; k < 3; ++k) {
    Strategy r = k == 0   ? limit_x_log_x(pool, f, var, p, dir, depth)
                 : k == 1 ? limit_lhopital(pool, f, var, p, dir, depth)
                          : limit_by_taylor(pool, f, var, p, dir);
    if (!r) return std::unexpected(r.error());
    if (*r) return **r;
  }
  return std::unexpected(LimitError::not_computable());
}

}  // namespace

Result limit_rec(ExprPool& pool, ExprId f, ExprId var, ExprId p, Direction dir,
                 std::uint32_t depth) {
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
  return simp(pool, fold_special_values(pool, simp(pool, *v)));
}

}  // namespace corvenna::calculus
