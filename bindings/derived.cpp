// corvenna/bindings: the class DerivedResult, its one builder, and context simplification.
//
// The derivation text and the step records are rendered once, at their first read, and kept; the
// certificate is rendered at each access.
#include <iterator>

#include <fmt/format.h>

#include "bindings/entries.hpp"
#include "bindings/errors.hpp"
#include "bindings/glue/lists.hpp"
#include "bindings/glue/nogil.hpp"
#include "bindings/kernel.hpp"
#include "core/kernel/display.hpp"
#include "core/lean/lean.hpp"
#include "core/print/plain_size.hpp"
#include "core/simplify/rulesets.hpp"

namespace corvenna::bindings {

using glue::check;

DerivedValue build_derived_payload(kernel::DerivedResult result, PyObject* pool_object,
                                   bool is_derivative, ExprId variable) {
  DerivedValue d;
  d.is_derivative = is_derivative ? 1 : 0;
  d.variable = variable;
  d.pool = PyRef::borrow(pool_object);
  d.value = result.value;
  d.result = std::move(result);
  return d;
}

namespace {

// The cap str() has, for each text of a log: a step over a DAG that shares its nodes can ask for
// 2^60 bytes. Each text is measured before any is written. The cap is per text, not for the
// whole log: a long chain-rule log of moderate steps (hundreds of texts of some MiB) is read as
// before.
constexpr std::uint64_t kMaxLogText = std::uint64_t{1} << 25;

[[noreturn]] void raise_text_too_long(std::string_view what) {
  glue::raise(PyExc_ValueError,
              fmt::format("the text of this {} passes {} bytes (a shared sub-expression is "
                          "written at every occurrence); read it part by part with node()",
                          what, kMaxLogText));
}

void require_log_fits(const kernel::DerivedResult& result, const kernel::ExprPool& pool) {
  auto fits = [&](ExprId e) {
    if (print::plain_text_size(e, pool, kMaxLogText) > kMaxLogText)
      raise_text_too_long("derivation");
  };
  for (const kernel::RewriteStep& s : result.steps) {
    fits(s.before);
    fits(s.after);
    for (const kernel::SideCondition& c : s.side_conditions) fits(c.expr);
  }
}

}  // namespace

const RenderedSteps& rendered_steps(DerivedValue& d) {
  if (d.rendered) return *d.rendered;
  auto r = std::make_shared<RenderedSteps>();
  {
    PoolRef pool = borrow_pool(d.pool.get());
    require_log_fits(d.result, *pool);
    // The texts of a long derivation (or of a float of millions of digits) are printed with the
    // lock released.
    glue::core([&] {
      r->steps.reserve(d.result.steps.size());
      for (const kernel::RewriteStep& s : d.result.steps) {
        r->steps.push_back(StepRecord{std::string(s.rule), kernel::to_plain(s.before, *pool),
                                      kernel::to_plain(s.after, *pool),
                                      kernel::side_condition_texts(s.side_conditions, *pool)});
      }
    });
  }
  // The step-log text, composed from the records so that every expression is printed once.
  if (r->steps.empty()) {
    r->derivation = "(no steps)";
  } else {
    std::size_t n = 0;
    for (const StepRecord& rec : r->steps)
      n += rec.rule.size() + rec.before.size() + rec.after.size() + 40;
    r->derivation.reserve(n);
    for (std::size_t i = 0; i < r->steps.size(); ++i) {
      const StepRecord& rec = r->steps[i];
      if (i > 0) r->derivation.push_back('\n');
      fmt::format_to(std::back_inserter(r->derivation), "step {}: {} applied to {} \u2192 {}",
                     i + 1, rec.rule, rec.before, rec.after);
      for (const std::string& c : rec.side_conditions) {
        fmt::format_to(std::back_inserter(r->derivation), "  [{}]", c);
      }
    }
  }
  d.rendered = std::move(r);
  return *d.rendered;
}

PyRef build_derived_result(kernel::DerivedResult result, PyObject* pool_object, bool is_derivative,
                           ExprId variable) {
  return glue::into_py<DerivedResultBinding>(
      build_derived_payload(std::move(result), pool_object, is_derivative, variable));
}

// ---------------------------------------------------------------------------------------------
// Members
// ---------------------------------------------------------------------------------------------

PyRef DerivedResultBinding::value(Self& self) { return new_expr(self->pool.get(), self->value); }

PyRef DerivedResultBinding::derivation(Self& self) {
  return glue::make_str(rendered_steps(self.value()).derivation);
}

PyRef DerivedResultBinding::steps(Self& self) {
  return glue::list_of(rendered_steps(self.value()).steps, [](const StepRecord& s) {
    PyRef dict = check(PyDict_New());
    auto put = [&](const char* key, PyRef v) {
      glue::check_status(PyDict_SetItemString(dict.get(), key, v.get()));
    };
    put("rule", glue::make_str(s.rule));
    put("before", glue::make_str(s.before));
    put("after", glue::make_str(s.after));
    put("side_conditions",
        glue::list_of(s.side_conditions, [](const std::string& c) { return glue::make_str(c); }));
    return dict;
  });
}

PyRef DerivedResultBinding::certificate(Self& self) {
  if (self->result.steps.empty()) return py_none();
  PoolRef pool = borrow_pool(self->pool.get());
  auto text = glue::core([&] {
    return lean::lean_certificate(self->result, *pool, self->is_derivative == 1, self->variable);
  });
  // The certificate is a program for another tool: what it cannot state faithfully is refused.
  if (!text.has_value()) glue::raise(PyExc_ValueError, text.error().message());
  return glue::make_str(*text);
}

namespace {

PyRef derived_repr(Ref<DerivedResultBinding>& self) {
  PoolRef pool = borrow_pool(self->pool.get());
  if (print::plain_text_size(self->value, *pool, kMaxLogText) > kMaxLogText)
    raise_text_too_long("expression");
  return glue::make_str(fmt::format("DerivedResult(value={})",
                                    glue::core([&] { return kernel::to_plain(self->value, *pool); })));
}

bool derived_truth(Ref<DerivedResultBinding>& self) {
  PoolRef pool = borrow_pool(self->pool.get());
  const kernel::ExprNode& n = pool->node(self->value);
  if (const auto* i = n.as<kernel::Integer>()) return i->value != 0;
  if (const auto* q = n.as<kernel::Rational>()) return q->value.get_num() != 0;
  if (const auto* f = n.as<kernel::Float>()) return !f->value.is_zero();  // NaN is true
  return true;
}

PyRef derived_compare(Ref<DerivedResultBinding>& self, PyObject* other, int op) {
  if (op == Py_EQ) {
    if (is_derived_result(other)) {
      Ref<DerivedResultBinding> o = glue::borrow<DerivedResultBinding>(other);
      return py_bool(o->pool.get() == self->pool.get() && o->value == self->value);
    }
    if (is_expr(other)) {
      Ref<ExprBinding> o = glue::borrow<ExprBinding>(other);
      return py_bool(o->pool.get() == self->pool.get() && o->id == self->value);
    }
    return py_bool(false);
  }
  if (op == Py_NE) {
    PyRef eq = check(PyObject_RichCompare(self.object(), other, Py_EQ));
    const int t = PyObject_IsTrue(eq.get());
    if (t < 0) glue::throw_pending();
    return py_bool(t == 0);
  }
  return PyRef::borrow(Py_NotImplemented);
}

}  // namespace

void DerivedResultBinding::slots(glue::SlotList& s) {
  s.add(Py_tp_repr,
        &glue::unary_slot<DerivedResultBinding, &derived_repr, Stop::released | Stop::child>);
  s.add(Py_nb_bool, &glue::bool_slot<DerivedResultBinding, &derived_truth, Stop::checks>);
  s.add(Py_tp_richcompare,
        &glue::richcompare_slot<DerivedResultBinding, &derived_compare, Stop::checks>);
}

// _derived_result_context_simplify(dr): the value through the default simplifier, its steps
// appended after a "context_simplify" step; an unchanged value gives a copy.
PyRef derived_result_context_simplify(CallArgs& a) {
  Ref<DerivedResultBinding> dr = glue::borrow_arg<DerivedResultBinding>(a, 0);
  kernel::DerivedResult simplified;
  {
    PoolRef pool = borrow_pool(dr->pool.get());
    simplified = glue::core([&] { return simplify::simplify(dr->value, *pool); });
  }
  if (simplified.value == dr->value)
    return glue::into_py<DerivedResultBinding>(DerivedValue(dr.value()));
  kernel::DerivedResult combined{simplified.value, dr->result.steps};
  combined.steps.reserve(combined.steps.size() + 1 + simplified.steps.size());
  combined.steps.push_back(
      kernel::RewriteStep{"context_simplify", dr->value, simplified.value, {}});
  for (kernel::RewriteStep& s : simplified.steps) combined.steps.push_back(std::move(s));
  return build_derived_result(std::move(combined), dr->pool.get(), dr->is_derivative == 1,
                              dr->variable);
}

}  // namespace corvenna::bindings
