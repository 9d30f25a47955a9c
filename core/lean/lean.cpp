#include "core/lean/lean.hpp"

#include <fmt/format.h>

#include <vector>

#include "core/base/cancel.hpp"
#include "core/base/try.hpp"
#include "core/kernel/display.hpp"
#include "core/kernel/pool.hpp"
#include "core/print/id_memo.hpp"
#include "core/print/plain_size.hpp"
#include "core/print/text_graph.hpp"

namespace corvenna::lean {
namespace {

using namespace corvenna::kernel;
using print::TextGraph;

// Functions written as Real.<name> applied to their first argument.
bool is_real_function(std::string_view name) {
  return name == "sin" || name == "cos" || name == "exp" || name == "log" || name == "sqrt";
}

// Whether a power's exponent is written by its own term (a non-integer, or an integer below
// -2^63); the other integer exponents are written from their value.
bool exponent_needs_term(const ExprNode& e) {
  const Integer* i = e.as<Integer>();
  return i == nullptr || (sgn(i->value) < 0 && !i->value.fits_slong_p());
}

// Bytes of one certificate: a term repeats a shared node at every occurrence, so a DAG of a few
// dozen nodes can ask for 2^60 bytes. The fragments know their lengths before anything is written.
constexpr std::uint64_t kMaxLeanText = std::uint64_t{1} << 25;

std::unexpected<LeanError> too_long() {
  return std::unexpected(LeanError{LeanError::Kind::TextTooLong, std::to_string(kMaxLeanText)});
}

// Builds each distinct node's term once as a fragment, bottom-up with an explicit stack.
class TermWriter {
 public:
  explicit TermWriter(const ExprPool& pool) : pool_(pool) {}

  LeanResult<std::string> term(ExprId root) {
    CORVENNA_TRY(const Frag f, fragment(root));
    if (g_.length(f) > kMaxLeanText) return too_long();
    return g_.text(f);
  }

 private:
  using Frag = TextGraph::Frag;

  LeanResult<Frag> fragment(ExprId root) {
    struct Item {
      ExprId id;
      bool expanded;
    };
    std::vector<Item> stack{{root, false}};
    std::vector<ExprId> kids;
    while (!stack.empty()) {
      cancel::tick();
      const Item top = stack.back();
      if (memo_.contains(top.id)) {
        stack.pop_back();
        continue;
      }
      const ExprNode& n = pool_.node(top.id);
      if (!top.expanded) {
        stack.back().expanded = true;
        kids.clear();
        children(n, kids);
        for (auto it = kids.rbegin(); it != kids.rend(); ++it)
          if (!memo_.contains(*it)) stack.push_back(Item{*it, false});
        continue;
      }
      stack.pop_back();
      auto f = build(n);
      if (!f) return f;
      memo_.set(top.id, *f);
    }
    return memo_.find(root);
  }

  // The children a node's term prints.
  void children(const ExprNode& n, std::vector<ExprId>& out) const {
    switch (n.kind()) {
      case NodeKind::Add: out.assign(n.as<Add>()->args.begin(), n.as<Add>()->args.end()); return;
      case NodeKind::Mul: out.assign(n.as<Mul>()->args.begin(), n.as<Mul>()->args.end()); return;
      case NodeKind::Pow: {
        const Pow& p = *n.as<Pow>();
        out.push_back(p.base);
        if (exponent_needs_term(pool_.node(p.exp))) out.push_back(p.exp);
        return;
      }
      case NodeKind::Func: {
        const Func& f = *n.as<Func>();
        if (!is_real_function(f.name))
          out.assign(f.args.begin(), f.args.end());
        else if (!f.args.empty())
          out.push_back(f.args[0]);
        return;
      }
      case NodeKind::Symbol: case NodeKind::Integer: case NodeKind::Rational: case NodeKind::Float:
      case NodeKind::Piecewise: case NodeKind::Predicate: case NodeKind::Forall:
      case NodeKind::Exists: case NodeKind::BigO: case NodeKind::RootSum: return;
    }
  }

  void ref(ExprId id) { g_.ref(memo_.find(id)); }

  void joined(const IdVec& args, std::string_view sep) {
    g_.lit("(");
    for (std::size_t i = 0; i < args.size(); ++i) {
      cancel::tick();
      if (i > 0) g_.lit(sep);
      ref(args[i]);
    }
    g_.lit(")");
  }

  LeanResult<Frag> build(const ExprNode& n) {
    switch (n.kind()) {
      case NodeKind::Symbol: {
        CORVENNA_TRY(const std::string name, lean_identifier(n.as<Symbol>()->name));
        g_.lit(fmt::format("({} : ℝ)", name));
        break;
      }
      case NodeKind::Integer: {
        const mpz_class& v = n.as<Integer>()->value;
        if (!v.fits_slong_p())
          return std::unexpected(LeanError{LeanError::Kind::IntegerOutOfRange, v.get_str()});
        g_.lit(fmt::format("({} : ℝ)", v.get_str()));
        break;
      }
      case NodeKind::Rational: {
        const mpq_class& v = n.as<Rational>()->value;
        if (!v.get_num().fits_slong_p() || !v.get_den().fits_slong_p())
          return std::unexpected(
              LeanError{LeanError::Kind::RationalOutOfRange, display_rational(v)});
        g_.lit(fmt::format("({} / {} : ℝ)", v.get_num().get_str(), v.get_den().get_str()));
        break;
      }
      case NodeKind::Float:
        g_.lit(fmt::format("({} : ℝ)", display_float(n.as<Float>()->value)));
        break;
      // An empty sum or product is its neutral element: "()" is not a Lean term.
      case NodeKind::Add:
        if (n.as<Add>()->args.empty()) {
          g_.lit("(0 : ℝ)");
        } else {
          joined(n.as<Add>()->args, " + ");
        }
        break;
      case NodeKind::Mul:
        if (n.as<Mul>()->args.empty()) {
          g_.lit("(1 : ℝ)");
        } else {
          joined(n.as<Mul>()->args, " * ");
        }
        break;
      case NodeKind::Pow: {
        const Pow& p = *n.as<Pow>();
        const ExprNode& e = pool_.node(p.exp);
        g_.lit("(");
        ref(p.base);
        if (const Integer* i = e.as<Integer>(); i != nullptr && !exponent_needs_term(e)) {
          if (i->value == -1) {
            g_.lit(")⁻¹");
          } else if (sgn(i->value) < 0) {
            g_.lit(fmt::format(")⁻¹ ^ ({} : ℕ)", mpz_class(-i->value).get_str()));
          } else {
            g_.lit(fmt::format(") ^ ({} : ℕ)", i->value.get_str()));
          }
        } else {
          g_.lit(") ^ ");
          ref(p.exp);
        }
        break;
      }
      case NodeKind::Func: {
        const Func& f = *n.as<Func>();
        if (is_real_function(f.name)) {
          g_.lit(fmt::format("Real.{}", f.name));
          if (!f.args.empty()) {
            // "Real.sin (x) ^ 2" reads as (sin x)^2 in Lean: application binds tighter than ^.
            const bool power = pool_.kind(f.args[0]) == NodeKind::Pow;
            g_.lit(power ? " (" : " ");
            ref(f.args[0]);
            if (power) g_.lit(")");
          }
          break;
        }
        CORVENNA_TRY(const std::string name, lean_identifier(f.name));
        g_.lit(name);
        g_.lit(" ");
        joined(f.args, ", ");
        break;
      }
      // The structure kinds have no term here.
      case NodeKind::Piecewise: case NodeKind::Predicate: case NodeKind::Forall:
      case NodeKind::Exists: case NodeKind::BigO: case NodeKind::RootSum: g_.lit("sorry"); break;
    }
    return g_.finish();
  }

  const ExprPool& pool_;
  TextGraph g_;
  print::IdMemo memo_;
};

// A text for a line comment: a line break would end the comment and start new source.
std::string comment_safe(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (c == '\n')
      out += "\\n";
    else if (c == '\r')
      out += "\\r";
    else
      out += c;
  }
  return out;
}

LeanResult<std::string> variable_name(ExprId var, const ExprPool& pool) {
  return lean_identifier(pool.symbol_name_or_x(var));
}

}  // namespace

std::string lean_general_header() {
  return "import Mathlib.Tactic\n"
         "import Mathlib.Analysis.SpecialFunctions.Trigonometric.Basic\n"
         "import Mathlib.Analysis.SpecialFunctions.Log.Basic\n"
         "import Mathlib.MeasureTheory.Integral.IntervalIntegral\n"
         "\n"
         "open Real MeasureTheory\n"
         "\n";
}

std::string lean_derivative_header() {
  return "import Mathlib.Tactic\n"
         "import Mathlib.Analysis.Calculus.Deriv.Basic\n"
         "import Mathlib.Analysis.Calculus.Deriv.Pow\n"
         "import Mathlib.Analysis.SpecialFunctions.Trigonometric.Deriv\n"
         "import Mathlib.Analysis.SpecialFunctions.ExpDeriv\n"
         "import Mathlib.Analysis.SpecialFunctions.Log.Deriv\n"
         "\n"
         "open Real\n"
         "\n";
}

std::string lean_limit_header() {
  return "import Mathlib.Tactic\n"
         "import Mathlib.Analysis.SpecialFunctions.ExpDeriv\n"
         "import Mathlib.Analysis.SpecialFunctions.Pow.Real\n"
         "import Mathlib.Topology.Algebra.Order.LiminfLimsup\n"
         "\n"
         "open Real Filter Topology\n"
         "\n";
}

LeanResult<std::string> lean_term(ExprId id, const ExprPool& pool) {
  return TermWriter(pool).term(id);
}

LeanResult<std::string> lean_deriv_statement(ExprId before, ExprId after, ExprId var,
                                             const ExprPool& pool) {
  auto v = variable_name(var, pool);
  if (!v) return v;
  TermWriter w(pool);
  auto b = w.term(before);
  if (!b) return b;
  auto a = w.term(after);
  if (!a) return a;
  return fmt::format("example : deriv (fun ({} : ℝ) => {}) {} = {}", *v, *b, *v, *a);
}

std::string_view lean_tactic(std::string_view rule, bool derivative) noexcept {
  struct Entry {
    std::string_view rule, tactic;
  };
  static constexpr Entry kDerivative[] = {
      {"diff_identity", "by simp [deriv_id]"},
      {"diff_const", "by simp [deriv_const]"},
      {"power_rule_n0", "by simp [deriv_const]"},
      {"power_rule", "by simp [deriv_pow, deriv_mul]; ring"},
      {"power_rule_n1", "by simp [deriv_pow, deriv_mul]; ring"},
      {"sum_rule", "by simp [deriv_add]; ring"},
      {"product_rule", "by simp [deriv_mul]; ring"},
      {"diff_univariate_poly", "by simp [deriv_pow, deriv_add, deriv_mul, deriv_const]; ring"},
  };
  static constexpr Entry kRewrite[] = {
      {"const_fold", "by norm_num"},
      {"add_zero", "by simp [add_zero]"},
      {"mul_one", "by simp [mul_one]"},
      {"mul_zero", "by simp [mul_zero]"},
      {"pow_one", "by simp [pow_one]"},
      {"pow_zero", "by simp [pow_zero]"},
      {"sin_neg", "by simp [Real.sin_neg]"},
      {"cos_neg", "by simp [Real.cos_neg]"},
      {"log_of_exp", "by simp [Real.log_exp]"},
      {"exp_of_log", "by simp [Real.exp_log (by positivity)]"},
      {"log_of_product", "by rw [Real.log_mul (by positivity) (by positivity)]"},
      {"log_of_pow", "by rw [Real.log_pow]"},
      {"sin_sq_plus_cos_sq", "by rw [Real.sin_sq_add_cos_sq]"},
      {"tan_expand", "by rw [Real.tan_eq_sin_div_cos]"},
      {"int_sin", "by simp [MeasureTheory.integral_sin]"},
      {"int_cos", "by simp [MeasureTheory.integral_cos]"},
      {"int_exp", "by simp [MeasureTheory.integral_exp]"},
      {"log_rule", "by simp [MeasureTheory.integral_inv_of_pos (by positivity)]"},
      {"power_rule", "by ring"},
      {"constant_rule", "by ring"},
      {"sum_rule", "by ring"},
      {"constant_multiple_rule", "by ring"},
      {"collect_add_terms", "by ring"},
      {"collect_mul_factors", "by ring"},
      {"flatten_mul", "by ring"},
      {"flatten_add", "by ring"},
      {"canonical_order", "by ring"},
      {"expand_mul", "by ring"},
  };
  if (derivative) {
    for (const Entry& e : kDerivative)
      if (e.rule == rule) return e.tactic;
    return "by sorry";
  }
  for (const Entry& e : kRewrite)
    if (e.rule == rule) return e.tactic;
  return "by ring_nf; simp";
}

namespace {

// "(0 : ℝ)" for the Integer 0, "(1 : ℝ)" for the Integer 1, else lean_term.
LeanResult<std::string> lean_real_literal_or_term(ExprId id, const ExprPool& pool) {
  if (pool.is_zero(id)) return "(0 : ℝ)";
  if (pool.is_one(id)) return "(1 : ℝ)";
  return lean_term(id, pool);
}

// "example : B = A".
LeanResult<std::string> lean_eq_statement(ExprId before, ExprId after, const ExprPool& pool) {
  TermWriter w(pool);
  auto b = w.term(before);
  if (!b) return b;
  auto a = w.term(after);
  if (!a) return a;
  return fmt::format("example : {} = {}", *b, *a);
}

// The rules of the differentiators, whose steps relate an expression to its derivative. Every other
// step of a derivative's log (the simplifier's mul_one, flatten_mul, ...) rewrites an expression
// into an equal one: stated as deriv (fun x => cos x * 1) x = cos x it would be false.
bool is_derivative_rule(std::string_view rule) {
  static constexpr std::string_view kRules[] = {
      "diff_identity", "diff_const",       "sum_rule",     "product_rule",  "power_rule_n0",
      "power_rule_n1", "power_rule",       "diff_sqrt",    "diff_sin",      "diff_cos",
      "diff_exp",      "diff_log",         "diff_piecewise", "diff_root_sum",
      "diff_primitive_registry", "diff_univariate_poly", "diff_forward",
  };
  for (std::string_view r : kRules)
    if (r == rule) return true;
  return false;
}

}  // namespace

LeanResult<std::string> lean_step_example(const RewriteStep& step, const ExprPool& pool,
                                          bool derivative, ExprId var) {
  const bool deriv_step = derivative && is_derivative_rule(step.rule);
  auto statement = deriv_step ? lean_deriv_statement(step.before, step.after, var, pool)
                              : lean_eq_statement(step.before, step.after, pool);
  if (!statement) return statement;
  std::string out = fmt::format("{} :=\n  {}", *statement, lean_tactic(step.rule, deriv_step));
  if (!step.side_conditions.empty()) {
    out += "\n  -- Side conditions: ";
    for (std::size_t i = 0; i < step.side_conditions.size(); ++i) {
      if (i > 0) out += ", ";
      const kernel::SideCondition& c = step.side_conditions[i];
      if (print::plain_text_size(c.expr, pool, kMaxLeanText) > kMaxLeanText) return too_long();
      out += comment_safe(c.display(pool));
    }
  }
  return out;
}

LeanResult<std::string> lean_rewrite_step_example(const RewriteStep& step, const ExprPool& pool) {
  return lean_step_example(step, pool, false, ExprId());
}

LeanResult<std::string> lean_certificate(const DerivedResult& result, const ExprPool& pool,
                                         bool derivative, ExprId var) {
  std::string out = derivative ? lean_derivative_header() : lean_general_header();
  if (result.steps.empty()) {
    auto v = lean_term(result.value, pool);
    if (!v) return v;
    out += fmt::format("-- No rewrite steps recorded.\nexample : {} = {} :=\n  rfl\n", *v, *v);
    return out;
  }
  for (std::size_t i = 0; i < result.steps.size(); ++i) {
    cancel::check();
    const RewriteStep& step = result.steps[i];
    auto ex = lean_step_example(step, pool, derivative, var);
    if (!ex) return ex;
    out += fmt::format("-- Step {}: {}\n{}\n\n", i + 1, comment_safe(step.rule), *ex);
    if (out.size() > kMaxLeanText) return too_long();
  }
  return out;
}

LeanResult<std::string> lean_rewrite_certificate(const DerivedResult& result,
                                                 const ExprPool& pool) {
  return lean_certificate(result, pool, false, ExprId());
}

bool lean_is_exp_neg_var(ExprId f, ExprId x, const ExprPool& pool) {
  const Func* fn = pool.node(f).as<Func>();
  if (fn == nullptr || fn->name != "exp" || fn->args.size() != 1) return false;
  const Mul* m = pool.node(fn->args[0]).as<Mul>();
  if (m == nullptr || m->args.size() != 2) return false;
  const bool has_x = m->args[0] == x || m->args[1] == x;
  const bool has_minus_one = pool.is_minus_one(m->args[0]) || pool.is_minus_one(m->args[1]);
  return has_x && has_minus_one;
}

bool lean_is_pow_mul_exp_neg(ExprId f, ExprId x, const ExprPool& pool) {
  const Mul* m = pool.node(f).as<Mul>();
  if (m == nullptr) return false;
  bool pow_of_x = false;
  bool exp_neg = false;
  for (ExprId a : m->args) {
    if (const Pow* p = pool.node(a).as<Pow>(); p != nullptr && p->base == x) pow_of_x = true;
    if (lean_is_exp_neg_var(a, x, pool)) exp_neg = true;
  }
  return pow_of_x && exp_neg;
}

bool lean_is_mul_with_exp(ExprId f, const ExprPool& pool) {
  const Mul* m = pool.node(f).as<Mul>();
  if (m == nullptr) return false;
  int exps = 0;
  for (ExprId a : m->args)
    if (const Func* fn = pool.node(a).as<Func>(); fn != nullptr && fn->name == "exp") ++exps;
  return exps >= 2;
}

LeanResult<std::string> lean_limit_certificate(ExprId f, ExprId x, ExprId limit,
                                               const ExprPool& pool) {
  std::string target;
  std::string limit_text;
  std::string_view proof = "by sorry";
  if (pool.is_pos_infinity(limit)) {
    target = "Filter.atTop";
    limit_text = "+∞";
    if (pool.is_exp_of(f, x)) proof = "tendsto_exp_atTop";
  } else {
    auto l = lean_real_literal_or_term(limit, pool);
    if (!l) return l;
    limit_text = *l;
    target = fmt::format("(nhds {})", limit_text);
    if (pool.is_zero(limit)) {
      if (lean_is_exp_neg_var(f, x, pool)) {
        proof = "tendsto_exp_neg_atTop_nhds_zero";
      } else if (lean_is_pow_mul_exp_neg(f, x, pool)) {
        proof = "by\n    have := tendsto_pow_mul_exp_neg_atTop_nhds_zero\n    exact this";
      } else if (lean_is_mul_with_exp(f, pool)) {
        proof =
            "by\n    simp only [div_eq_mul_inv, ← Real.exp_neg]\n"
            "    exact tendsto_exp_neg_atTop_nhds_zero.comp tendsto_id";
      }
    }
  }
  auto v = variable_name(x, pool);
  if (!v) return v;
  auto body = lean_term(f, pool);
  if (!body) return body;
  return fmt::format(
      "{}-- Filter.Tendsto certificate: lim_{{x→+∞}} f(x) = {}\n"
      "example : Filter.Tendsto (fun ({} : ℝ) => {}) Filter.atTop {} :=\n  {}\n",
      lean_limit_header(), limit_text, *v, *body, target, proof);
}

}  // namespace corvenna::lean
