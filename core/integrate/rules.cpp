// corvenna/integrate: the table of elementary integration rules.
//
// Sums and constant multiples are taken apart on an explicit stack (no recursion, so the nesting
// depth of the integrand never reaches the C stack); every other node meets one table entry.
#include "core/integrate/rules.hpp"

#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>
#include <variant>

#include <fmt/format.h>
#include <gmpxx.h>

#include "core/base/cancel.hpp"
#include "core/integrate/detail/names.hpp"
#include "core/integrate/integrate.hpp"
#include "core/kernel/display.hpp"

namespace corvenna::integrate {

namespace {

// How a level that needs a sub-integral combines it.
enum class Op : std::uint8_t {
  Sum,    // every term of the Add at `f`, then their sum
  Scale,  // c · ∫ g
  Pass,   // ∫ g itself (a product of one factor)
};

// One level waiting for its sub-integrals. `parts` collects their results in term order, so its
// size is also the index of the next term to integrate. `c` is read only for Scale; Sum and Pass
// just put `f` there.
struct Frame {
  ExprId f;
  Op op;
  ExprId c;
  // A std::vector: GCC 12 misreads an InlinedVector moved through the variant as uninitialised.
  std::vector<ExprId> parts;
};

struct Descend {
  Frame frame;
  ExprId child;
};

using Visit = std::variant<ExprId, IntegrationError, Descend>;

IntegrationError not_implemented(std::string text) {
  return IntegrationError::not_implemented(std::move(text));
}

constexpr std::string_view kNonTrivialPower = "∫ (expr)^(exp) where base or exp is non-trivial";

// Matches one node at a time and never calls itself: when a rule needs a sub-integral, visit()
// hands back a Descend and the caller later returns the finished Frame to combine(). `memo_` is
// reused by each free() test, which works because `x_` stays fixed for the table's lifetime.
class RuleTable {
 public:
  RuleTable(ExprId x, ExprPool& pool, std::vector<RewriteStep>& steps)
      : x_(x), pool_(pool), steps_(steps) {}

  // One level of f: a rule's result (its step recorded), a failure, or the sub-integral it needs.
  Visit visit(ExprId f) {
    const ExprNode& n = pool_.node(f);
    switch (n.kind()) {
      case NodeKind::Symbol:
        if (f == x_) return hit("power_rule", f, power_of_x(1));
        // Another symbol counts as a constant, so y gives y·x.
        return hit("constant_rule", f, times_x(f));
      case NodeKind::Integer: case NodeKind::Rational:
      case NodeKind::Float: return hit("constant_rule", f, times_x(f));
      case NodeKind::Add: {
        const kernel::IdVec& terms = n.as<kernel::Add>()->args;
        // An empty sum has no terms[0] to descend into, so it is answered here with an empty sum.
        if (terms.empty()) return hit("sum_rule", f, pool_.add({}));
        return Descend{Frame{f, Op::Sum, f, {}}, terms[0]};
      }
      case NodeKind::Mul: return visit_mul(f, *n.as<kernel::Mul>());
      case NodeKind::Pow: return visit_pow(f, *n.as<kernel::Pow>());
      case NodeKind::Func: return visit_func(f, *n.as<kernel::Func>());
      case NodeKind::Piecewise: case NodeKind::Predicate: case NodeKind::Forall:
      case NodeKind::Exists: case NodeKind::BigO: case NodeKind::RootSum: break;
    }
    return not_implemented("unsupported expression node");
  }

  // The result of a finished level, its step recorded.
  ExprId combine(Frame& fr) {
    switch (fr.op) {
      case Op::Sum:
        return record("sum_rule", fr.f, pool_.add(kernel::IdVec(fr.parts.begin(), fr.parts.end())));
      case Op::Scale:
        return record("constant_multiple_rule", fr.f, pool_.mul({fr.c, fr.parts[0]}));
      // No step is recorded for Pass, since the sub-integral is already the answer for the whole
      // product.
      case Op::Pass: break;
    }
    return fr.parts[0];
  }

 private:
  bool free(ExprId e) { return integrand_is_free_of(e, x_, pool_, memo_); }

  ExprId record(std::string_view rule, ExprId before, ExprId after) {
    steps_.push_back(RewriteStep{rule, before, after, {}});
    return after;
  }
  Visit hit(std::string_view rule, ExprId before, ExprId after) {
    return record(rule, before, after);
  }

  ExprId times_x(ExprId f) { return pool_.mul({f, x_}); }

  // x^(n+1) · (n+1)^(−1), n ≠ −1.
  ExprId power_of_x(const mpz_class& n) {
    // For n = 2, m is 3 and the result is x^3 · 3^(−1). The sum is done in mpz_class, so the
    // largest 64-bit exponent does not overflow.
    const ExprId m = pool_.integer(n + 1);
    return pool_.mul({pool_.pow(x_, m), pool_.pow(m, pool_.integer_i32(-1))});
  }

  // Rule 1: exp(x) · x · (factors free of x).
  std::optional<ExprId> x_exp(const kernel::Mul& m) {
    const auto& args = m.args;
    std::size_t e = args.size(), v = args.size();
    for (std::size_t i = 0; i < args.size(); ++i) {
      // Only the first exp(x) and the first x are claimed. A second one stays among the other
      // factors, fails the free() test below and rejects the match, as in x·x·exp(x).
      if (e == args.size() && pool_.is_exp_of(args[i], x_))
        e = i;
      else if (v == args.size() && args[i] == x_)
        v = i;
    }
    if (e == args.size() || v == args.size()) return std::nullopt;
    // The antiderivative of x·exp(x) is exp(x)·(x − 1); constant factors are appended, so
    // 3·x·exp(x) gives exp(x)·(x − 1)·3.
    kernel::IdVec out{args[e], pool_.add({x_, pool_.integer_i32(-1)})};
    for (std::size_t i = 0; i < args.size(); ++i) {
      if (i == e || i == v) continue;
      if (!free(args[i])) return std::nullopt;
      out.push_back(args[i]);
    }
    return pool_.mul(std::move(out));
  }

  Visit visit_mul(ExprId f, const kernel::Mul& m) {
    // This has to come before the split below: x and exp(x) both depend on x, so a bare x·exp(x)
    // would be refused there as an irreducible product.
    if (std::optional<ExprId> r = x_exp(m)) return hit("int_x_exp", f, *r);
    kernel::IdVec consts, deps;
    for (ExprId a : m.args) (free(a) ? consts : deps).push_back(a);
    if (deps.empty()) return hit("constant_rule", f, times_x(f));
    // Refusing only when there are no constants also keeps the descent finite: g would otherwise
    // be the same product again. With constants, as in 3·x·sin(x), they are stripped first and
    // x·sin(x) is refused on the next visit, so the error names just that part.
    if (deps.size() >= 2 && consts.empty())
      return not_implemented(fmt::format("∫ {} — irreducible product of var-dependent factors",
                                         kernel::to_plain(f, pool_)));
    const ExprId g = deps.size() == 1 ? deps[0] : pool_.mul(std::move(deps));
    if (consts.empty()) return Descend{Frame{f, Op::Pass, f, {}}, g};
    const ExprId c = consts.size() == 1 ? consts[0] : pool_.mul(std::move(consts));
    return Descend{Frame{f, Op::Scale, c, {}}, g};
  }

  Visit visit_pow(ExprId f, const kernel::Pow& p) {
    const std::optional<std::int64_t> k = pool_.as_i64(p.exp);
    if (!k) return not_implemented(std::string(kNonTrivialPower));
    if (p.base == x_) {
      // The power rule would divide by n + 1 = 0 here, so x^(−1) becomes log(x).
      if (*k == -1) return hit("log_rule", f, pool_.func("log", {x_}));
      return hit("power_rule", f, power_of_x(mpz_class(static_cast<long>(*k))));
    }
    // The inverse of a linear base: (2x + 3)^(−1) gives 2^(−1) · log(2x + 3). Other bases fall
    // through to the constant test.
    if (*k == -1) {
      if (auto ab = linear_form_in(p.base, x_, pool_))
        return hit("int_linear_inv", f,
                   pool_.mul({pool_.pow(ab->first, pool_.integer_i32(-1)),
                              pool_.func("log", {p.base})}));
    }
    if (free(p.base)) return hit("constant_rule", f, times_x(f));
    return not_implemented(std::string(kNonTrivialPower));
  }

  Visit visit_func(ExprId f, const kernel::Func& fn) {
    if (fn.args.size() != 1) return not_implemented("unsupported expression node");
    const ExprId a = fn.args[0];
    if (a == x_) {
      if (fn.name == "sin")
        return hit("int_sin", f, pool_.mul({pool_.integer_i32(-1), pool_.func("cos", {x_})}));
      if (fn.name == "cos") return hit("int_cos", f, pool_.func("sin", {x_}));
      if (fn.name == "exp") return hit("int_exp", f, f);
      // Gives x·log(x) − x, with `f` itself standing for log(x).
      if (fn.name == "log")
        return hit("int_log", f,
                   pool_.add({pool_.mul({x_, f}), pool_.mul({pool_.integer_i32(-1), x_})}));
      if (fn.name == "sqrt") return not_implemented("∫ sqrt(x) — not in the supported Risch subset");
      return not_implemented(fmt::format("∫ {}(x)", fn.name));
    }
    if (free(a)) return hit("constant_rule", f, times_x(f));
    if (fn.name == "exp") {
      // Divides by the coefficient of x: exp(2x + 1) gives 2^(−1) · exp(2x + 1).
      if (auto ab = linear_form_in(a, x_, pool_))
        return hit("int_exp_linear", f, pool_.mul({pool_.pow(ab->first, pool_.integer_i32(-1)), f}));
    }
    return not_implemented(
        fmt::format("∫ {}(non-trivial arg) — chain rule not implemented", fn.name));
  }

  ExprId x_;
  ExprPool& pool_;
  std::vector<RewriteStep>& steps_;
  FreeOfMemo memo_;
};

}  // namespace

std::expected<ExprId, IntegrationError> integrate_by_rules(ExprId e, ExprId var, ExprPool& pool,
                                                           std::vector<RewriteStep>& steps) {
  RuleTable table(var, pool, steps);
  std::vector<Frame> stack;
  ExprId todo = e;
  for (;;) {
    ExprId value;
    for (;;) {  // down to a level a rule answers
      cancel::tick();
      Visit v = table.visit(todo);
      if (IntegrationError* err = std::get_if<IntegrationError>(&v))
        return std::unexpected(std::move(*err));
      if (const ExprId* r = std::get_if<ExprId>(&v)) {
        value = *r;
        break;
      }
      Descend& d = std::get<Descend>(v);
      todo = d.child;
      stack.push_back(std::move(d.frame));
    }
    for (;;) {  // up through the levels this completes
      if (stack.empty()) return value;
      Frame& fr = stack.back();
      fr.parts.push_back(value);
      // A Sum may still have terms to do, while Scale and Pass are complete after one part.
      if (fr.op == Op::Sum) {
        const kernel::IdVec& terms = pool.node(fr.f).as<kernel::Add>()->args;
        if (fr.parts.size() < terms.size()) {
          // With one of three parts done, this picks terms[1]; the break leaves the upward loop
          // with the frame still on the stack.
          todo = terms[fr.parts.size()];
          break;
        }
      }
      // `fr` refers into the stack, so it must be combined before the pop. The result then becomes
      // a part of the frame below, or the final answer if none is left.
      value = table.combine(fr);
      stack.pop_back();
    }
  }
}

}  // namespace corvenna::integrate
