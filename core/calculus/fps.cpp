// corvenna/calculus: formal power series (see fps.hpp).
#include "core/calculus/fps.hpp"

#include <algorithm>

#include "core/calculus/diff.hpp"
#include "core/calculus/series.hpp"
#include "core/base/cancel.hpp"
#include "core/flint/qseries.hpp"
#include "core/flint/stoppable.hpp"
#include "core/poly/conversion_walk.hpp"
#include "core/simplify/rulesets.hpp"

namespace corvenna::calculus {

struct Fps::Core {
  std::unique_ptr<FpsGenerator> gen;
  std::deque<mpq_class> cache;
};

namespace {

// Releasing the last holder of a long chain of series would release each operand from inside
// its holder's destructor; instead the cores wait in a queue drained by the outermost release.
thread_local std::vector<Fps::Core*>* tl_release_queue = nullptr;

struct CoreDeleter {
  void operator()(Fps::Core* c) const noexcept {
    if (tl_release_queue != nullptr) {
      tl_release_queue->push_back(c);
      return;
    }
    std::vector<Fps::Core*> pending{c};
    tl_release_queue = &pending;
    while (!pending.empty()) {
      Fps::Core* d = pending.back();
      pending.pop_back();
      delete d;
    }
    tl_release_queue = nullptr;
  }
};

using Needs = std::vector<std::pair<const Fps*, std::uint64_t>>;

mpq_class factorial_inverse(std::uint64_t n, bool negate) {
  mpz_class f;
  mpz_fac_ui(f.get_mpz_t(), static_cast<unsigned long>(n));
  mpq_class r(mpz_class(negate ? -1 : 1), f);
  r.canonicalize();
  return r;
}

template <typename F>
class FnGen final : public FpsGenerator {
 public:
  explicit FnGen(F f) : f_(std::move(f)) {}
  mpq_class coeff(std::uint64_t n, const FpsPrefix& prefix) override { return f_(n, prefix); }

 private:
  F f_;
};

template <typename F>
std::unique_ptr<FpsGenerator> gen(F f) {
  return std::make_unique<FnGen<F>>(std::move(f));
}

// A generator over operand series, which declares what it reads of them.
template <typename F, typename N>
class OpGen final : public FpsGenerator {
 public:
  OpGen(std::vector<Fps> ops, F f, N needs)
      : ops_(std::move(ops)), f_(std::move(f)), needs_(std::move(needs)) {}
  mpq_class coeff(std::uint64_t n, const FpsPrefix& prefix) override { return f_(ops_, n, prefix); }
  void needs(std::uint64_t n, Needs& out) const override { needs_(ops_, n, out); }

 private:
  std::vector<Fps> ops_;
  F f_;
  N needs_;
};

template <typename F, typename N>
Fps op(std::vector<Fps> ops, F f, N needs) {
  return Fps::from_generator(
      std::make_unique<OpGen<F, N>>(std::move(ops), std::move(f), std::move(needs)));
}

// Prefixes at least this long are computed on a worker thread that a stop abandons: one FLINT
// call near the index limit runs for tens of seconds (a reversion or a composition of 2048
// coefficients of sin takes about 20 s), a shorter one for a few milliseconds at most.
constexpr std::uint64_t kOffloadLength = 128;

// A generator that computes its series a prefix at a time from its operands' prefixes, with one
// of FLINT's series routines. A request past the computed prefix (the frontier) computes the
// prefix up to max(2 · frontier, n + 1) at once, so that N coefficients asked one by one cost a
// few routine calls instead of N; the new entries wait in `pending_` until the cache takes them.
template <typename F>
class BatchGen final : public FpsGenerator {
 public:
  BatchGen(std::vector<Fps> ops, F f) : ops_(std::move(ops)), f_(std::move(f)) {}

  mpq_class coeff(std::uint64_t n, const FpsPrefix&) override {
    if (n >= base_ && n - base_ < pending_.size()) return std::move(pending_[n - base_]);
    // Between batches, not inside FLINT: a stop leaves the cache as it was.
    cancel::check();
    const std::uint64_t m = std::max({2 * n, target_ + 1, n + 1});
    target_ = 0;
    // The body owns copies of the operands' prefixes and of the routine: an abandoned call runs
    // on after this generator may be gone.
    std::vector<std::vector<mpq_class>> in;
    in.reserve(ops_.size());
    for (const Fps& op : ops_) {
      (void)op.coeff_ref(m - 1);  // fills the operand in one request
      auto& v = in.emplace_back();
      v.reserve(m);
      for (std::uint64_t i = 0; i < m; ++i) v.push_back(op.coeff_ref(i));
    }
    pending_ = flint::run_stoppable(
        [f = f_, in = std::move(in), n, m]() {
          std::vector<flint::QSeries> q;
          q.reserve(in.size());
          for (const auto& v : in)
            q.push_back(flint::QSeries::from_coeffs(
                m, [&v](std::size_t i) -> const mpq_class& { return v[i]; }));
          return f(q, static_cast<std::size_t>(m)).coeffs(n, m);
        },
        m >= kOffloadLength);
    base_ = n;
    return std::move(pending_[0]);
  }

  void needs(std::uint64_t n, Needs& out) const override {
    const std::uint64_t frontier = base_ + pending_.size();
    if (n < frontier) return;
    const std::uint64_t m = std::max(2 * frontier, n + 1);
    for (const Fps& op : ops_) out.emplace_back(&op, m - 1);
  }

  void reserve(std::uint64_t n) override { target_ = n; }

 private:
  std::vector<Fps> ops_;
  F f_;
  std::vector<mpq_class> pending_;
  std::uint64_t base_ = 0;
  std::uint64_t target_ = 0;
};

template <typename F>
Fps batch(std::vector<Fps> ops, F f) {
  return Fps::from_generator(std::make_unique<BatchGen<F>>(std::move(ops), std::move(f)));
}

using QIn = std::vector<flint::QSeries>;

// Every operand read up to index n + shift (none below 0).
auto reads(std::int64_t shift) {
  return [shift](const std::vector<Fps>& ops, std::uint64_t n, Needs& out) {
    const std::int64_t k = static_cast<std::int64_t>(n) + shift;
    if (k < 0) return;
    for (const Fps& f : ops) out.emplace_back(&f, static_cast<std::uint64_t>(k));
  };
}

}  // namespace

// ---- construction and access --------------------------------------------------------------------

Fps Fps::from_generator(std::unique_ptr<FpsGenerator> g) {
  auto* core = new Core{std::move(g), {}};
  return Fps(std::shared_ptr<Core>(core, CoreDeleter{}));
}

Fps Fps::from_function(std::function<mpq_class(std::uint64_t, const FpsPrefix&)> f) {
  return from_generator(gen(std::move(f)));
}

void Fps::fill(std::uint64_t n) const {
  struct Item {
    Core* core;
    std::uint64_t index;
    bool expanded;
  };
  std::vector<Item> stack{{core_.get(), n, false}};
  Needs needs;
  while (!stack.empty()) {
    const Item it = stack.back();
    if (it.core->cache.size() > it.index) {
      stack.pop_back();
      continue;
    }
    if (!it.expanded) {
      // The operands first, so that this generator's own requests find them cached.
      stack.back().expanded = true;
      needs.clear();
      it.core->gen->needs(it.index, needs);
      for (const auto& [dep, k] : needs)
        if (dep->core_->cache.size() <= k) stack.push_back({dep->core_.get(), k, false});
      continue;
    }
    stack.pop_back();
    Core& c = *it.core;
    if (c.cache.size() <= it.index) c.gen->reserve(it.index);
    while (c.cache.size() <= it.index) {
      const std::size_t i = c.cache.size();
      mpq_class v = c.gen->coeff(i, FpsPrefix(c.cache, i));
      // A nested request during the call may have stored entry i already; it stays.
      if (c.cache.size() == i) c.cache.push_back(std::move(v));
    }
  }
}

const mpq_class& Fps::coeff_ref(std::uint64_t n) const {
  if (n >= core_->cache.size()) fill(n);
  return core_->cache[n];
}

mpq_class Fps::coeff(std::uint64_t n) const { return coeff_ref(n); }

std::vector<mpq_class> Fps::coeffs(std::uint64_t n) const {
  std::vector<mpq_class> out;
  // The last one first: a batched series computes all n in one prefix, not in doublings past n.
  if (n > 0) (void)coeff_ref(n - 1);
  for (std::uint64_t i = 0; i < n; ++i) out.push_back(coeff_ref(i));
  return out;
}

std::size_t Fps::computed() const noexcept { return core_->cache.size(); }

ExprId Fps::to_expr(ExprId var, std::uint32_t order, ExprPool& pool) const {
  kernel::IdVec terms;
  for (std::uint32_t i = 0; i < order; ++i) {
    const mpq_class& c = coeff_ref(i);
    if (sgn(c) == 0) continue;
    const ExprId node = rational_to_node(pool, c);
    if (i == 0)
      terms.push_back(node);
    else if (i == 1)
      terms.push_back(pool.mul({node, var}));
    else
      terms.push_back(pool.mul({node, pool.pow(var, pool.integer_i64(i))}));
  }
  terms.push_back(pool.big_o(pool.pow(var, pool.integer_i64(order))));
  return pool.add(std::move(terms));
}

Fps Fps::zero() {
  return from_generator(gen([](std::uint64_t, const FpsPrefix&) { return mpq_class(0); }));
}

Fps Fps::x() {
  return from_generator(
      gen([](std::uint64_t n, const FpsPrefix&) { return mpq_class(n == 1 ? 1 : 0); }));
}

Fps Fps::constant(mpq_class c) {
  return from_generator(
      gen([c](std::uint64_t n, const FpsPrefix&) { return n == 0 ? c : mpq_class(0); }));
}

Fps Fps::exp_series() {
  return from_generator(gen([](std::uint64_t n, const FpsPrefix& p) {
    if (n == 0) return mpq_class(1);
    mpq_class r = p[n - 1] / mpq_class(mpz_class(static_cast<unsigned long>(n)));
    return r;
  }));
}

Fps Fps::sin_series() {
  return from_generator(gen([](std::uint64_t n, const FpsPrefix&) {
    if (n % 2 == 0) return mpq_class(0);
    return factorial_inverse(n, n % 4 == 3);
  }));
}

Fps Fps::cos_series() {
  return from_generator(gen([](std::uint64_t n, const FpsPrefix&) {
    if (n % 2 == 1) return mpq_class(0);
    return factorial_inverse(n, n % 4 == 2);
  }));
}

Fps Fps::log1p_series() {
  return from_generator(gen([](std::uint64_t n, const FpsPrefix&) {
    if (n == 0) return mpq_class(0);
    mpq_class r(mpz_class(n % 2 == 1 ? 1 : -1), mpz_class(static_cast<unsigned long>(n)));
    r.canonicalize();
    return r;
  }));
}

Fps Fps::atan_series() {
  return from_generator(gen([](std::uint64_t n, const FpsPrefix&) {
    if (n % 2 == 0) return mpq_class(0);
    mpq_class r(mpz_class(n % 4 == 3 ? -1 : 1), mpz_class(static_cast<unsigned long>(n)));
    r.canonicalize();
    return r;
  }));
}

Fps Fps::binomial_series(mpq_class alpha) {
  return from_generator(gen([alpha](std::uint64_t n, const FpsPrefix& p) {
    if (n == 0) return mpq_class(1);
    const mpq_class k(mpz_class(static_cast<unsigned long>(n - 1)));
    mpq_class r = p[n - 1] * (alpha - k) / mpq_class(mpz_class(static_cast<unsigned long>(n)));
    return r;
  }));
}

Fps Fps::from_poly(std::vector<mpq_class> p) {
  return from_generator(gen([p = std::move(p)](std::uint64_t n, const FpsPrefix&) {
    return n < p.size() ? p[n] : mpq_class(0);
  }));
}

std::expected<Fps, FpsError> Fps::from_rational(std::vector<mpq_class> p,
                                                std::vector<mpq_class> q) {
  if (q.empty() || sgn(q[0]) == 0) return std::unexpected(FpsError::denominator_vanishes_at_zero());
  mpq_class q0 = q[0];
  return from_generator(
      gen([p = std::move(p), q = std::move(q), q0](std::uint64_t n, const FpsPrefix& pre) {
        mpq_class acc = n < p.size() ? p[n] : mpq_class(0);
        for (std::uint64_t i = 1; i <= n && i < q.size(); ++i)
          if (sgn(q[i]) != 0) acc -= q[i] * pre[n - i];
        mpq_class r = acc / q0;
        return r;
      }));
}

// ---- operations ---------------------------------------------------------------------------------

Fps Fps::add(const Fps& g) const {
  return op(
      {*this, g},
      [](const std::vector<Fps>& o, std::uint64_t n, const FpsPrefix&) {
        mpq_class r = o[0].coeff_ref(n) + o[1].coeff_ref(n);
        return r;
      },
      reads(0));
}

Fps Fps::sub(const Fps& g) const {
  return op(
      {*this, g},
      [](const std::vector<Fps>& o, std::uint64_t n, const FpsPrefix&) {
        mpq_class r = o[0].coeff_ref(n) - o[1].coeff_ref(n);
        return r;
      },
      reads(0));
}

Fps Fps::scale(mpq_class c) const {
  return op(
      {*this},
      [c](const std::vector<Fps>& o, std::uint64_t n, const FpsPrefix&) {
        mpq_class r = c * o[0].coeff_ref(n);
        return r;
      },
      reads(0));
}

Fps Fps::mul(const Fps& g) const {
  return batch({*this, g},
               [](const QIn& in, std::size_t m) { return flint::QSeries::mullow(in[0], in[1], m); });
}

Fps Fps::derivative() const {
  return op(
      {*this},
      [](const std::vector<Fps>& o, std::uint64_t n, const FpsPrefix&) {
        mpq_class r =
            mpq_class(mpz_class(static_cast<unsigned long>(n + 1))) * o[0].coeff_ref(n + 1);
        return r;
      },
      reads(1));
}

Fps Fps::integral() const {
  return op(
      {*this},
      [](const std::vector<Fps>& o, std::uint64_t n, const FpsPrefix&) {
        if (n == 0) return mpq_class(0);
        mpq_class r = o[0].coeff_ref(n - 1) / mpq_class(mpz_class(static_cast<unsigned long>(n)));
        return r;
      },
      reads(-1));
}

Fps Fps::shift(std::uint64_t k) const {
  return op(
      {*this},
      [k](const std::vector<Fps>& o, std::uint64_t n, const FpsPrefix&) {
        return n >= k ? o[0].coeff(n - k) : mpq_class(0);
      },
      [k](const std::vector<Fps>& o, std::uint64_t n, Needs& out) {
        if (n >= k) out.emplace_back(&o[0], n - k);
      });
}

std::expected<Fps, FpsError> Fps::inverse() const {
  if (sgn(coeff(0)) == 0) return std::unexpected(FpsError::needs_nonzero_constant());
  return batch({*this},
               [](const QIn& in, std::size_t m) { return flint::QSeries::inverse(in[0], m); });
}

std::expected<Fps, FpsError> Fps::div(const Fps& g) const {
  auto inv = g.inverse();
  if (!inv) return std::unexpected(inv.error());
  return mul(*inv);
}

std::expected<Fps, FpsError> Fps::compose(const Fps& g) const {
  if (sgn(g.coeff(0)) != 0) return std::unexpected(FpsError::needs_zero_constant());
  return batch({*this, g}, [](const QIn& in, std::size_t m) {
    return flint::QSeries::compose(in[0], in[1], m);
  });
}

std::expected<Fps, FpsError> Fps::revert() const {
  if (sgn(coeff(0)) != 0) return std::unexpected(FpsError::needs_zero_constant());
  if (sgn(coeff(1)) == 0) return std::unexpected(FpsError::needs_nonzero_constant());
  return batch({*this},
               [](const QIn& in, std::size_t m) { return flint::QSeries::revert(in[0], m); });
}

std::expected<Fps, FpsError> Fps::exp() const {
  if (sgn(coeff(0)) != 0) return std::unexpected(FpsError::needs_zero_constant());
  return batch({*this},
               [](const QIn& in, std::size_t m) { return flint::QSeries::exp(in[0], m); });
}

std::expected<Fps, FpsError> Fps::log() const {
  if (coeff(0) != 1) return std::unexpected(FpsError::needs_unit_constant());
  return batch({*this},
               [](const QIn& in, std::size_t m) { return flint::QSeries::log(in[0], m); });
}

std::expected<Fps, FpsError> Fps::pow_one_plus(mpq_class alpha) const {
  if (sgn(coeff(0)) != 0) return std::unexpected(FpsError::needs_zero_constant());
  // (1 + f)^alpha = exp(alpha · log(1 + f)), exact over Q.
  const Fps A = op(
      {*this},
      [](const std::vector<Fps>& o, std::uint64_t n, const FpsPrefix&) {
        return n == 0 ? mpq_class(1) : o[0].coeff(n);
      },
      reads(0));
  return batch({A}, [alpha = std::move(alpha)](const QIn& in, std::size_t m) {
    return flint::QSeries::pow(in[0], alpha, m);
  });
}

std::expected<Fps, FpsError> Fps::nth_root(std::uint32_t k) const {
  if (k == 0 || coeff(0) != 1) return std::unexpected(FpsError::needs_unit_constant());
  mpq_class inv(1, k);
  inv.canonicalize();
  return sub(constant(1)).pow_one_plus(inv);
}

// ---- series of expressions ----------------------------------------------------------------------

namespace {

using poly::conversion::Op;

// Rational constants on the conversion walk: sums, products, powers with a 32-bit exponent, and
// the functions whose value at 0 (for the logarithms, at 1) is rational, their argument read by a
// walk of its own (the walk does not enter functions).
struct EvalRational {
  using Value = mpq_class;
  using Error = std::monostate;
  using Exponent = std::int64_t;
  static constexpr bool kFoldEagerly = true;
  struct Acc {
    Op op;
    std::int64_t exponent;
    mpq_class value;
  };
  const ExprPool& pool;

  static bool is_variable(ExprId, const kernel::ExprNode&) { return false; }
  static std::expected<mpq_class, Error> variable(ExprId, const kernel::ExprNode&) { return {}; }
  std::expected<mpq_class, Error> leaf(ExprId, const kernel::ExprNode& n) {
    if (const auto* i = n.as<kernel::Integer>()) return mpq_class(i->value);
    if (const auto* q = n.as<kernel::Rational>()) return q->value;
    const auto* f = n.as<kernel::Func>();
    if (f == nullptr || f->args.size() != 1) return std::unexpected(Error{});
    auto k = poly::conversion::convert(f->args[0], pool, *this);
    if (!k) return k;
    const std::string& name = f->name;
    if (sgn(*k) == 0) {
      if (name == "exp" || name == "cos" || name == "cosh") return mpq_class(1);
      if (name == "sin" || name == "tan" || name == "sinh" || name == "tanh" || name == "atan" ||
          name == "asin" || name == "asinh")
        return mpq_class(0);
    }
    if (*k == 1 && (name == "ln" || name == "log")) return mpq_class(0);
    return std::unexpected(Error{});
  }
  std::expected<std::optional<mpq_class>, Error> power(ExprId, const kernel::ExprNode& n,
                                                       std::int64_t& e) const {
    const auto v = pool.as_i64(n.as<kernel::Pow>()->exp);
    if (!v || *v != static_cast<std::int32_t>(*v)) return std::unexpected(Error{});
    e = *v;
    return std::optional<mpq_class>();
  }
  static mpq_class zero() { return 0; }
  static mpq_class one() { return 1; }
  static Acc open(Op op, std::int64_t e) { return Acc{op, e, op == Op::Mul ? 1 : 0}; }
  static std::optional<Error> fold(Acc& a, mpq_class&& v) {
    if (a.op == Op::Add) a.value += v;
    else if (a.op == Op::Mul) a.value *= v;
    else a.value = std::move(v);
    return std::nullopt;
  }
  // b^e, with 0^0 = 1; 0^e for e < 0 is refused.
  static std::expected<mpq_class, Error> close(Acc&& a) {
    if (a.op != Op::Pow) return std::move(a.value);
    if (a.exponent < 0 && sgn(a.value) == 0) return std::unexpected(Error{});
    const auto m = static_cast<unsigned long>(a.exponent < 0 ? -a.exponent : a.exponent);
    mpq_class r;  // powers of coprime num and den stay coprime
    mpz_pow_ui(r.get_num_mpz_t(), a.value.get_num_mpz_t(), m);
    mpz_pow_ui(r.get_den_mpz_t(), a.value.get_den_mpz_t(), m);
    if (a.exponent < 0) mpq_inv(r.get_mpq_t(), r.get_mpq_t());
    return r;
  }
};

// The coefficients below `order`, those past the first failure 0, and that failure.
std::pair<std::vector<mpq_class>, std::optional<FpsError>> expr_coefficients(ExprId expr,
                                                                             ExprId var,
                                                                             std::uint64_t order,
                                                                             ExprPool& pool) {
  std::vector<mpq_class> out(order);
  if (order == 0) return {std::move(out), std::nullopt};
  const auto count = static_cast<std::uint32_t>(std::min<std::uint64_t>(order, 0xFFFFFFFFu));
  TaylorRun run = taylor_run(pool, expr, var, pool.integer_i32(0), count, nullptr);
  const std::int64_t v = run.result.valuation;
  if (v < 0) return {std::move(out), FpsError::not_analytic_at_zero()};
  const auto& cs = run.result.coeffs;
  for (std::size_t j = 0;
       j < cs.size() && v + static_cast<std::int64_t>(j) < static_cast<std::int64_t>(order); ++j) {
    const ExprId c = simplify::simplify(cs[j], pool).value;
    auto q = fps_eval_rational(c, pool);
    if (!q) return {std::move(out), FpsError::non_rational_coefficient()};
    out[static_cast<std::size_t>(v) + j] = std::move(*q);
  }
  if (run.error && run.error->is_not_analytic()) return {std::move(out), FpsError::not_analytic_at_zero()};
  if (run.error) return {std::move(out), FpsError::series_failed(run.error->message())};
  return {std::move(out), std::nullopt};
}

}  // namespace

std::optional<mpq_class> fps_eval_rational(ExprId id, const ExprPool& pool) {
  EvalRational v{pool};
  auto r = poly::conversion::convert(id, pool, v);
  if (!r) return std::nullopt;
  return std::move(*r);
}

std::expected<std::vector<mpq_class>, FpsError> fps_expr_coefficients(ExprId expr, ExprId var,
                                                                      std::uint64_t order,
                                                                      ExprPool& pool) {
  auto [out, err] = expr_coefficients(expr, var, order, pool);
  if (order == 0)
    return std::unexpected(FpsError::series_failed(SeriesError::invalid_order().message()));
  if (err) return std::unexpected(std::move(*err));
  return std::move(out);
}

std::expected<Fps, FpsError> Fps::from_expr(ExprId expr, ExprId var, ExprPool& pool) {
  if (auto v = fps_expr_coefficients(expr, var, 1, pool); !v) return std::unexpected(v.error());
  // Each batch at least doubles; a batch that fails keeps the coefficients before the failure.
  return from_generator(gen([pool = &pool, expr, var, buffer = std::vector<mpq_class>()](
                                std::uint64_t n, const FpsPrefix&) mutable {
    if (n >= buffer.size()) {
      // Batches stay within the expansion's order limit while the request does.
      std::uint64_t m = std::max<std::uint64_t>({2 * buffer.size(), n + 1, 4});
      if (n < kMaxTaylorOrder) m = std::min<std::uint64_t>(m, kMaxTaylorOrder);
      buffer = expr_coefficients(expr, var, m, *pool).first;
    }
    return buffer[n];
  }));
}

}  // namespace corvenna::calculus
