// corvenna/calculus: bivariate limits by path tests (see multilimit.hpp).
#include "core/calculus/multilimit.hpp"

#include <array>
#include <charconv>
#include <cmath>

#include "core/calculus/detail/limit_session.hpp"
#include "core/calculus/limit.hpp"
#include "core/calculus/series.hpp"
#include "core/kernel/subs.hpp"
#include "core/kernel/walk.hpp"
#include "core/poly/ratfunc.hpp"
#include "core/simplify/rulesets.hpp"

namespace corvenna::calculus {

using kernel::ExprNode;
using kernel::NodeKind;

namespace {

using detail::simp;

struct TestPath {
  std::string description;
  std::pair<double, double> (*param)(double);
  ExprId restricted;
};

std::string shortest(double x) {
  std::array<char, 400> buf{};
  auto r = std::to_chars(buf.data(), buf.data() + buf.size(), x, std::chars_format::fixed);
  return std::string(buf.data(), r.ptr);
}

bool finite(const std::optional<double>& x) { return x && std::isfinite(*x); }

struct EvalUV {
  using Result = double;
  using Error = std::monostate;
  ExprId U, V;
  double u, v;
  std::expected<std::optional<double>, Error> enter(ExprId id, const ExprNode& n) const {
    if (id == U) return u;
    if (id == V) return v;
    if (const auto* s = n.as<kernel::Symbol>()) {
      if (s->name == "e") return 2.718281828459045;
      if (s->name == "pi") return 3.141592653589793;
      return std::unexpected(Error{});
    }
    if (const auto* i = n.as<kernel::Integer>()) return i->value.get_d();
    if (const auto* q = n.as<kernel::Rational>())
      return q->value.get_num().get_d() / q->value.get_den().get_d();
    if (const auto* f = n.as<kernel::Float>()) return f->value.to_double();
    if (kernel::is_arith_kind(n.kind())) return std::nullopt;
    return std::unexpected(Error{});
  }
  std::expected<double, Error> finish(ExprId, const ExprNode& n, std::span<const double> k) const {
    switch (n.kind()) {
      case NodeKind::Add: {
        double s = 0;
        for (double x : k) s += x;
        return s;
      }
      case NodeKind::Mul: {
        double s = 1;
        for (double x : k) s *= x;
        return s;
      }
      case NodeKind::Pow: return std::pow(k[0], k[1]);
      case NodeKind::Func: break;
      case NodeKind::Symbol: case NodeKind::Integer: case NodeKind::Rational:
      case NodeKind::Float: case NodeKind::Piecewise: case NodeKind::Predicate:
      case NodeKind::Forall: case NodeKind::Exists: case NodeKind::BigO:
      case NodeKind::RootSum: return std::unexpected(Error{});  // left at enter
    }
    const std::string& name = n.as<kernel::Func>()->name;
    if (k.size() == 2 && name == "atan2") return std::atan2(k[0], k[1]);
    if (k.size() != 1) return std::unexpected(Error{});
    const double a = k[0];
    if (name == "sin") return std::sin(a);
    if (name == "cos") return std::cos(a);
    if (name == "tan") return std::tan(a);
    if (name == "exp") return std::exp(a);
    if (name == "log") return std::log(a);
    if (name == "abs") return std::fabs(a);
    if (name == "sqrt") return std::sqrt(a);
    if (name == "sinh") return std::sinh(a);
    if (name == "cosh") return std::cosh(a);
    if (name == "tanh") return std::tanh(a);
    if (name == "asin") return std::asin(a);
    if (name == "acos") return std::acos(a);
    if (name == "atan") return std::atan(a);
    return std::unexpected(Error{});
  }
};

bool depends_on_uv(const ExprPool& pool, ExprId e, ExprId s) {
  return e == s || pool.contains_symbol(e, s);
}

std::optional<double> eval_uv_f64(const ExprPool& pool, ExprId e, ExprId U, ExprId V, double u,
                                  double v) {
  EvalUV ev{U, V, u, v};
  auto r = kernel::walk_post_order(pool, e, ev);
  if (!r) return std::nullopt;
  return *r;
}

std::pair<ExprId, ExprId> fraction_parts_simplified(ExprPool& pool, ExprId e) {
  kernel::IdVec num, den;
  const auto* m = pool.node(e).as<kernel::Mul>();
  const std::vector<ExprId> factors =
      m ? std::vector<ExprId>(m->args.begin(), m->args.end()) : std::vector<ExprId>{e};
  for (ExprId f : factors) {
    if (const auto* p = pool.node(f).as<kernel::Pow>()) {
      const auto n = pool.as_integer(p->exp);
      if (n && sgn(*n) < 0) {
        const kernel::Pow pw = *p;
        den.push_back(pool.pow(pw.base, simp(pool, pool.mul({pool.integer_i32(-1), pw.exp}))));
        continue;
      }
    }
    num.push_back(f);
  }
  auto part = [&](kernel::IdVec& l) {
    return l.empty() ? pool.integer_i32(1) : simp(pool, pool.mul(l));
  };
  return {part(num), part(den)};
}

std::vector<TestPath> multilimit_paths(ExprPool& pool, ExprId h, ExprId U, ExprId V) {
  auto k = [&](int c, ExprId x) { return pool.mul({pool.integer_i32(c), x}); };
  auto pw = [&](ExprId x, int e) { return pool.pow(x, pool.integer_i32(e)); };
  struct Row {
    const char* description;
    bool replace_v;
    ExprId replacement;
    std::pair<double, double> (*param)(double);
  };
  const Row rows[] = {
      {"v = 0 (the u-axis)", true, pool.integer_i32(0),
       [](double t) {
         return std::pair{t, 0.0};
       }},
      {"u = 0 (the v-axis)", false, pool.integer_i32(0),
       [](double t) {
         return std::pair{0.0, t};
       }},
      {"v = u", true, k(1, U),
       [](double t) {
         return std::pair{t, t};
       }},
      {"v = -u", true, k(-1, U),
       [](double t) {
         return std::pair{t, -t};
       }},
      {"v = 2·u", true, k(2, U),
       [](double t) {
         return std::pair{t, t + t};
       }},
      {"v = 3·u", true, k(3, U),
       [](double t) {
         return std::pair{t, 3 * t};
       }},
      {"v = u²", true, pw(U, 2),
       [](double t) {
         return std::pair{t, t * t};
       }},
      {"v = u³", true, pw(U, 3),
       [](double t) {
         return std::pair{t, t * t * t};
       }},
      {"u = v²", false, pw(V, 2),
       [](double t) {
         return std::pair{t * t, t};
       }},
      {"u = v³", false, pw(V, 3),
       [](double t) {
         return std::pair{t * t * t, t};
       }},
  };
  std::vector<TestPath> out;
  for (const Row& r : rows) {
    const ExprId rep = simp(pool, r.replacement);
    const ExprId g =
        simp(pool, kernel::substitute(h, kernel::SubsMap{{r.replace_v ? V : U, rep}}, pool));
    out.push_back({r.description, r.param, g});
  }
  return out;
}

std::optional<LimitPath> path_limit(ExprPool& pool, const TestPath& path, ExprId U, ExprId V) {
  const ExprId g = path.restricted;
  const bool du = depends_on_uv(pool, g, U), dv = depends_on_uv(pool, g, V);
  if (du && dv) return std::nullopt;
  if (!du && !dv) {
    auto x = eval_uv_f64(pool, g, U, V, 0, 0);
    if (!finite(x)) return std::nullopt;
    return LimitPath{path.description, *x, g};
  }
  auto l = limit(pool, g, du ? U : V, pool.integer_i32(0), LimitDirection::Plus);
  if (!l) return std::nullopt;
  auto x = eval_uv_f64(pool, *l, U, V, 0, 0);
  if (!finite(x)) return std::nullopt;
  std::optional<double> s;
  for (double t : {0.01, 0.001, 0.0001}) {
    const auto [uu, vv] = path.param(t);
    auto st = eval_uv_f64(pool, g, U, V, uu, vv);
    if (finite(st)) s = st;
  }
  if (!s || std::abs(*s - *x) > 0.01 * (std::abs(*x) + 1)) return std::nullopt;
  return LimitPath{path.description, *x, *l};
}

}  // namespace

BivariateLimit multilimit(ExprPool& pool, ExprId f, ExprId u, ExprId v, ExprId a, ExprId b) {
  const BivariateLimit undecided{BivariateLimit::Undecided{}};
  if (u == v) return undecided;
  const std::array<ExprId, 3> inputs{f, a, b};
  const ExprId U = reserved_symbol(pool, "__ml_u", kernel::Domain::Real, inputs);
  const ExprId V = reserved_symbol(pool, "__ml_v", kernel::Domain::Real, inputs);
  const ExprId A = simp(pool, pool.add({a, U}));
  const ExprId B = simp(pool, pool.add({b, V}));
  const ExprId H = simp(pool, kernel::substitute(f, kernel::SubsMap{{u, A}, {v, B}}, pool));
  const auto [N, D] = fraction_parts_simplified(pool, H);

  // Continuity at the point.
  if (auto d0 = eval_uv_f64(pool, D, U, V, 0, 0); finite(d0) && std::abs(*d0) >= 1e-12) {
    const ExprId zero = pool.integer_i32(0);
    const ExprId M = simp(pool, kernel::substitute(H, kernel::SubsMap{{U, zero}, {V, zero}}, pool));
    auto n = eval_uv_f64(pool, M, U, V, 0, 0);
    if (!depends_on_uv(pool, M, U) && !depends_on_uv(pool, M, V) && finite(n)) {
      constexpr double pts[5][2] = {
          {0.6, 0.8}, {-0.8, 0.6}, {0.5, -0.866}, {-0.707, -0.707}, {1, 0.1}};
      double m[3];
      bool ok = true;
      const double rings[3] = {0.1, 0.01, 0.001};
      for (int r = 0; r < 3 && ok; ++r) {
        m[r] = 0;
        for (const auto& pt : pts) {
          auto x = eval_uv_f64(pool, H, U, V, rings[r] * pt[0], rings[r] * pt[1]);
          if (!finite(x)) {
            ok = false;
            break;
          }
          m[r] = std::max(m[r], std::abs(*x - *n));
        }
      }
      if (ok && m[1] <= m[0] + 1e-12 && m[2] <= m[1] + 1e-12 && m[2] <= (std::abs(*n) + 1) * 1e-6)
        return BivariateLimit{BivariateLimit::Value{M}};
    }
  }

  // Paths: two that disagree settle non-existence.
  std::vector<LimitPath> accepted;
  for (const TestPath& p : multilimit_paths(pool, H, U, V)) {
    auto r = path_limit(pool, p, U, V);
    if (!r) continue;
    for (const LimitPath& q : accepted)
      if (std::abs(q.value_numeric - r->value_numeric) > 1e-4)
        return BivariateLimit{BivariateLimit::DoesNotExist{q, *r}};
    accepted.push_back(std::move(*r));
  }
  if (accepted.size() < 3) return undecided;
  const ExprId L0 = accepted.front().value;
  if (!poly::RationalFunction::from_expr(N, D, poly::VarList{U, V}, pool)) return undecided;

  // Polar confirmation.
  const ExprId Hd = simp(pool, pool.add({H, simp(pool, pool.mul({pool.integer_i32(-1), L0}))}));
  const auto [N2, D2] = fraction_parts_simplified(pool, Hd);
  (void)N2;
  std::array<double, 720> cs, sn;
  for (int k = 0; k < 720; ++k) {
    const double th = (k * 6.283185307179586) / 720;
    cs[k] = std::cos(th);
    sn[k] = std::sin(th);
  }
  double W[7];
  double radius = 0.5;
  for (int j = 0; j < 7; ++j, radius *= 0.25) {
    W[j] = 0;
    for (int k = 0; k < 720; ++k) {
      const double x = radius * cs[k], y = radius * sn[k];
      auto d = eval_uv_f64(pool, D2, U, V, x, y);
      if (!finite(d) || std::abs(*d) <= 1e-9) return undecided;
      auto h = eval_uv_f64(pool, Hd, U, V, x, y);
      if (!finite(h)) return undecided;
      W[j] = std::max(W[j], std::abs(*h));
    }
    if (j > 0 && W[j] > 1.05 * W[j - 1] + 1e-12) return undecided;
  }
  double X = 0;
  for (double w : W) X = std::max(X, w);
  if (W[6] < 0.01 && W[6] < 0.05 * W[0] + 1e-12 && W[6] < 0.5 * X + 1e-12)
    return BivariateLimit{BivariateLimit::Value{L0}};
  return undecided;
}

std::string BivariateLimit::display() const {
  if (std::holds_alternative<Value>(outcome)) return "Value";
  if (const auto* d = std::get_if<DoesNotExist>(&outcome))
    return "DoesNotExist (along " + d->path_a.description + " → " +
           shortest(d->path_a.value_numeric) + "; along " + d->path_b.description + " → " +
           shortest(d->path_b.value_numeric) + ")";
  return "Undecided";
}

}  // namespace corvenna::calculus
