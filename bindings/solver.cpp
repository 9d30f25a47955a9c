// corvenna/bindings: solve, solve_numerical and the CertifiedSolution class.
#include "bindings/solver.hpp"

#include <fmt/format.h>

#include <cmath>
#include <limits>

#include "bindings/entries.hpp"
#include "bindings/errors.hpp"
#include "bindings/glue/nogil.hpp"
#include "bindings/glue/lists.hpp"
#include "bindings/groebner.hpp"
#include "core/jit/eval_f64.hpp"
#include "core/simplify/rulesets.hpp"
#include "core/solver/mod.hpp"

namespace corvenna::bindings {

using glue::check;
using glue::check_status;

namespace {

// The options every homotopy call of the module runs with; max_bezout_paths and the enclosure
// precision are solve_numerical's to change.
solver::HomotopyOpts module_homotopy_opts() {
  solver::HomotopyOpts o;
  o.gamma_angle_seed = 31415926535897ull;
  o.max_tracker_steps = 50000;
  o.dt_initial = 0.02;
  o.dt_min = 1e-8;
  o.corrector_tol = 1e-10;
  o.endpoint_tol = 1e-12;
  o.newton_max_iters = 48;
  o.dedup_tol = 1e-5;
  o.max_bezout_paths = 20000;
  o.certify_prec_bits = 128;
  return o;
}

// The text in double quotes, with backslash escapes for quotes, backslashes and control
// characters. Named apart from std::quoted, which argument-dependent lookup would pick for a
// std::string.
std::string quote_text(std::string_view text) {
  std::string out = "\"";
  for (char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    switch (ch) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20 || c == 0x7f) {
          out += fmt::format("\\x{:02x}", c);
        } else {
          out.push_back(ch);
        }
    }
  }
  out.push_back('"');
  return out;
}

// The shortest text that reads back to the same double: positional with at least one digit after
// the point for 0 and magnitudes in [1e-4, 1e16), else mantissa, "e" and the bare exponent.
std::string double_text(double d) {
  if (std::isnan(d)) return "NaN";
  if (std::isinf(d)) return d > 0 ? "inf" : "-inf";
  if (d == 0) return std::signbit(d) ? "-0.0" : "0.0";
  std::string s = fmt::format("{}", std::fabs(d));  // the shortest round-trip digits
  int exp10 = 0;
  if (const std::size_t e = s.find('e'); e != std::string::npos) {
    exp10 = std::stoi(s.substr(e + 1));
    s.resize(e);
  }
  const std::size_t dot = s.find('.');
  int point = static_cast<int>(dot == std::string::npos ? s.size() : dot) + exp10;
  std::string digits = s;
  if (dot != std::string::npos) digits.erase(dot, 1);
  // value = 0.digits * 10^point, digits without leading or trailing zeros.
  const std::size_t lead = digits.find_first_not_of('0');
  digits.erase(0, lead);
  point -= static_cast<int>(lead);
  digits.erase(digits.find_last_not_of('0') + 1);
  const auto n = static_cast<int>(digits.size());
  std::string out = d < 0 ? "-" : "";
  const double mag = std::fabs(d);
  if (mag >= 1e-4 && mag < 1e16) {
    if (point <= 0) {
      out += "0." + std::string(static_cast<std::size_t>(-point), '0') + digits;
    } else if (point >= n) {
      out += digits + std::string(static_cast<std::size_t>(point - n), '0') + ".0";
    } else {
      out += digits.substr(0, static_cast<std::size_t>(point)) + "." +
             digits.substr(static_cast<std::size_t>(point));
    }
  } else {
    out += digits.substr(0, 1);
    if (n > 1) out += "." + digits.substr(1);
    out += fmt::format("e{}", point - 1);
  }
  return out;
}

struct SystemArgs {
  PyObject* pool_object;
  std::vector<ExprId> equations;
  std::vector<ExprId> vars;
};

// The ids of both lists in the pool of the first equation (PoolError for another pool); the
// lists are known to be non-empty.
SystemArgs system_ids(const std::vector<ExprValue>& eqs, const std::vector<ExprValue>& vars) {
  PyObject* pool_object = eqs[0].pool.get();
  const kernel::IdVec e = ids_in_pool(eqs, pool_object);
  const kernel::IdVec v = ids_in_pool(vars, pool_object);
  return {pool_object, {e.begin(), e.end()}, {v.begin(), v.end()}};
}

void dict_set(PyObject* d, const PyRef& key, const PyRef& value) {
  check_status(PyDict_SetItem(d, key.get(), value.get()));
}

// The solutions; when paths were lost, a RuntimeWarning from `caller` says how many, so that an
// incomplete root set does not read as complete. The warning names the line that called: no
// Python frame stands for this function, so that is level 1.
std::vector<solver::CertifiedSolution> homotopy_or_raise(const SystemArgs& s,
                                                         const solver::HomotopyOpts& opts,
                                                         std::string_view caller) {
  std::expected<solver::HomotopyReport, solver::HomotopyError> r;
  {
    PoolRef pool = borrow_pool(s.pool_object);
    r = glue::core(
        [&] { return solver::homotopy_solve_report(s.equations, s.vars, *pool, opts); });
  }
  if (!r) raise_error(std::move(r.error()));
  if (r->lost > 0) {
    PyRef warnings = check(PyImport_ImportModule("warnings"));
    PyRef warn = check(PyObject_GetAttrString(warnings.get(), "warn"));
    PyRef message = glue::make_str(
        fmt::format("{}: {} of {} paths were lost; the root set may be incomplete", caller,
                    r->lost, r->paths));
    PyRef level = glue::int_to_py(1);
    check(PyObject_CallFunctionObjArgs(warn.get(), message.get(), PyExc_RuntimeWarning, level.get(),
                                       nullptr));
  }
  return std::move(r->solutions);
}

PyRef float_dict(const SystemArgs& s, const std::vector<double>& values) {
  PyRef d = check(PyDict_New());
  for (std::size_t i = 0; i < s.vars.size() && i < values.size(); ++i)
    dict_set(d.get(), new_expr(s.pool_object, s.vars[i]), glue::float_to_py(values[i]));
  return d;
}

// A plain dictionary carries no certificate, so only the points whose Smale test certified a
// nearby root are listed; solve_numerical hands out every point with its certificate.
PyRef solve_homotopy(const SystemArgs& s) {
  auto sols = homotopy_or_raise(s, module_homotopy_opts(), "solve");
  std::erase_if(sols, [](const solver::CertifiedSolution& c) { return !c.smale_certified; });
  return glue::list_of(
      sols, [&](const solver::CertifiedSolution& c) { return float_dict(s, c.coordinates); });
}

PyRef solve_groebner(const SystemArgs& s, bool numeric) {
  std::expected<solver::SolveOutcome, solver::SolverError> r;
  // Values of all solutions in solution order: simplified together, or evaluated as doubles.
  std::vector<ExprId> flat;
  std::vector<double> numbers;
  {
    PoolRef pool = borrow_pool(s.pool_object);
    r = glue::core([&] { return solver::solve_polynomial_system(s.equations, s.vars, *pool); });
    if (r) {
      if (const auto* sols = std::get_if<solver::Solutions>(&*r)) {
        for (const auto& sol : sols->values) flat.insert(flat.end(), sol.begin(), sol.end());
        if (numeric) {
          numbers.reserve(flat.size());
          for (ExprId v : flat) {
            numbers.push_back(
                jit::eval_f64(v, {}, *pool).value_or(std::numeric_limits<double>::quiet_NaN()));
          }
        } else {
          const auto simplified = simplify::simplify_batch(flat, *pool);
          for (std::size_t i = 0; i < flat.size(); ++i) flat[i] = simplified[i].value;
        }
      }
    }
  }
  if (!r) raise_error(std::move(r.error()));
  if (std::holds_alternative<solver::NoSolution>(*r)) return check(PyList_New(0));
  if (auto* b = std::get_if<solver::Basis>(&*r)) {
    return glue::into_py<GroebnerBasisBinding>(
        {poly::groebner::GroebnerBasis{std::move(b->polys), poly::groebner::MonomialOrder::Lex},
         {},
         PyRef()});
  }
  const auto& sols = std::get<solver::Solutions>(*r).values;
  PyRef list = check(PyList_New(0));
  std::size_t k = 0;
  for (const auto& sol : sols) {
    PyRef d = check(PyDict_New());
    for (std::size_t i = 0; i < sol.size(); ++i, ++k) {
      dict_set(d.get(), new_expr(s.pool_object, s.vars[i]),
               numeric ? glue::float_to_py(numbers[k]) : new_expr(s.pool_object, flat[k]));
    }
    check_status(PyList_Append(list.get(), d.get()));
  }
  return list;
}

PyRef certified_repr(Ref<CertifiedSolutionBinding>& self) {
  return glue::make_str(fmt::format("CertifiedSolution(residual={}, certified={})",
                                    double_text(self->record.max_residual),
                                    self->record.smale_certified ? "true" : "false"));
}

}  // namespace

PyRef solve(CallArgs& a) {
  std::vector<ExprValue> eqs = expr_list_arg(a, 0);
  std::vector<ExprValue> vars = expr_list_arg(a, 1);
  const bool numeric = a.has(2) && bool_arg(a, 2);
  const std::string method = a.has(3) ? str_arg(a, 3) : std::string("groebner");
  if (eqs.empty() || vars.empty())
    glue::raise(PyExc_ValueError, "solve requires at least one equation and one variable");
  const SystemArgs s = system_ids(eqs, vars);
  if (method == "homotopy") return solve_homotopy(s);
  if (method != "groebner") {
    glue::raise(PyExc_ValueError,
                fmt::format("unknown solve method: {} (expected 'groebner' or 'homotopy')",
                            quote_text(method)));
  }
  return solve_groebner(s, numeric);
}

PyRef solve_numerical(CallArgs& a) {
  std::vector<ExprValue> eqs = expr_list_arg(a, 0);
  std::vector<ExprValue> vars = expr_list_arg(a, 1);
  solver::HomotopyOpts opts = module_homotopy_opts();
  if (a.has(2) && a[2] != Py_None)
    opts.max_bezout_paths = a.convert(2, [](PyObject* o) { return glue::to_u64(o); });
  if (a.has(3) && a[3] != Py_None) opts.certify_prec_bits = u32_arg(a, 3);
  if (eqs.empty() || vars.empty()) {
    glue::raise(PyExc_ValueError,
                "solve_numerical requires at least one equation and one variable");
  }
  const SystemArgs s = system_ids(eqs, vars);
  // Balls need a precision the ball arithmetic accepts; refused before any path is tracked.
  if (auto why = solver::check_homotopy_opts(opts)) glue::raise(PyExc_ValueError, *why);
  auto sols = homotopy_or_raise(s, opts, "solve_numerical");
  PyRef list = check(PyList_New(0));
  PyRef pool = PyRef::borrow(s.pool_object);
  for (auto& c : sols) {
    PyRef item = glue::into_py<CertifiedSolutionBinding>({std::move(c), s.vars, pool});
    check_status(PyList_Append(list.get(), item.get()));
  }
  return list;
}

// ---- CertifiedSolution -------------------------------------------------------------------------

PyRef CertifiedSolutionBinding::to_dict(Self& self, CallArgs&) {
  PyRef d = check(PyDict_New());
  const auto& coords = self->record.coordinates;
  for (std::size_t i = 0; i < coords.size() && i < self->vars.size(); ++i)
    dict_set(d.get(), new_expr(self->pool.get(), self->vars[i]), glue::float_to_py(coords[i]));
  return d;
}

PyRef CertifiedSolutionBinding::enclosures(Self& self, CallArgs&) {
  return glue::list_of(self->record.enclosures,
                       [](const ball::ArbBall& b) { return glue::into_py<ArbBallBinding>(b); });
}

PyRef CertifiedSolutionBinding::coordinates(Self& self) {
  return glue::list_of(self->record.coordinates, [](double v) { return glue::float_to_py(v); });
}

PyRef CertifiedSolutionBinding::max_residual(Self& self) {
  return glue::float_to_py(self->record.max_residual);
}

PyRef CertifiedSolutionBinding::smale_alpha(Self& self) {
  if (!self->record.smale_alpha) return py_none();
  return glue::float_to_py(*self->record.smale_alpha);
}

PyRef CertifiedSolutionBinding::smale_certified(Self& self) {
  return py_bool(self->record.smale_certified);
}

void CertifiedSolutionBinding::slots(glue::SlotList& s) {
  s.add(Py_tp_repr, &glue::unary_slot<CertifiedSolutionBinding, &certified_repr, Stop::checks>);
}

}  // namespace corvenna::bindings
