// corvenna/bindings: the class table, the 38 classes in registration order.
//
// Each row is what the type object shows of a class: its Python name, the module part of its type
// name (empty: "builtins"), its docstring, its constructor's text signature, and whether it may be
// subclassed or is bound to its creating thread. A class binding (a struct for glue::ClassObject)
// points its `info` at its row:
//
//   static constexpr const glue::ClassInfo& info = class_info("Expr");
// Tables laid out by hand: the formatter leaves them alone.
// clang-format off
#pragma once

#include <array>
#include <cstddef>
#include <string_view>

#include "bindings/glue/class_info.hpp"

namespace corvenna::bindings {

using glue::Stop;

// Members a row leaves out keep the defaults of glue::ClassInfo, so `{.name = "Expr"}` has no
// constructor signature, is not subclassable and is not thread-bound. Designators must follow the
// member order of ClassInfo or the row does not compile. The position of a row is the number
// class_row returns, so inserting or moving a row renumbers those after it. The size 38 is written
// by hand: an extra row is a compile error, but removing a row without lowering it leaves a
// default row with an empty name at the end. Rows that set a constructor signature also set
// constructor_stop, and thread-bound rows also set thread_name.
inline constexpr std::array<glue::ClassInfo, 38> kClasses = {{
    {.name = "EgraphConfig",
     .doc = "Python-visible configuration for the e-graph simplifier.\n\n"
            "Every argument defaults to the value of the core `EgraphConfig`; all eight may be given\n"
            "by position or by keyword.",
     .constructor_signature = "(shrink_iters=5, explore_iters=3, const_fold_iters=3, node_limit=None, "
                              "iter_limit=None, include_trig_rules=True, include_log_exp_rules=True, "
                              "disjoint_schedule=True)",
     .constructor_stop = Stop::checks},
    {.name = "Fps",
     .doc = "Lazy formal power series `\u2211 a\u2099 x\u207f` over \u211a with memoized coefficients.\n\n"
            "Experimental; mirrors the core `Fps`. Coefficients are exact rationals, returned as Python\n"
            "`int` or `fractions.Fraction`. A series made by `Fps.from_expr` is a snapshot to a finite\n"
            "order whose later coefficients read as `0` (pass a larger `order` for deeper work); all\n"
            "other constructors and operations are fully lazy.",
     .thread_bound = true,
     .thread_name = "corvenna::PyFps"},
    {.name = "Domain",
     .doc = "Python-visible symbol domain (matches :class:`corvenna_core::kernel::Domain`)."},
    {.name = "ExprPool", .constructor_signature = "()",
     .constructor_stop = Stop::checks},
    {.name = "Expr"},
    {.name = "DerivedResult"},
    {.name = "Series"},
    {.name = "UniPoly"},
    {.name = "MultiPoly"},
    {.name = "UniPolyFactorization"},
    {.name = "MultiPolyFactorization"},
    {.name = "UniPolyFactorModP"},
    {.name = "RationalFunction", .constructor_signature = "(numer, denom)",
     .constructor_stop = Stop::released | Stop::worker},
    {.name = "RewriteRule"},
    {.name = "Matrix", .constructor_signature = "(rows)",
     .constructor_stop = Stop::released, .subclassable = true},
    {.name = "ODE",
     .doc = "Symbolic system of first-order ordinary differential equations.\n\n"
            "The system d(state_vars)/dt = rhs, driven by `time_var`.\n\n"
            "Parameters\n"
            "----------\n"
            "state_vars : list of Expr\n"
            "    The symbolic state variables, e.g. [x, y].\n"
            "rhs : list of Expr\n"
            "    One right-hand side per state variable.\n"
            "time_var : Expr\n"
            "    The independent time variable.\n\n"
            "Example\n"
            "-------\n"
            ">>> p = corvenna.ExprPool()\n"
            ">>> t, x = p.symbol(\"t\"), p.symbol(\"x\")\n"
            ">>> ode = corvenna.ODE([x], [-x], t)   # dx/dt = -x",
     .constructor_signature = "(state_vars, rhs, time_var)",
     .constructor_stop = Stop::checks},
    {.name = "DAE",
     .doc = "Symbolic differential-algebraic equation system.\n\n"
            "Implicit equations mixing differential and algebraic constraints,\n"
            "F(t, variables, derivatives) = 0, made by `DAE.new`.\n\n"
            "Parameters\n"
            "----------\n"
            "equations : list of Expr\n"
            "    Each expression is read as equal to zero.\n"
            "variables : list of Expr\n"
            "    The algebraic and state variables.\n"
            "derivatives : list of Expr\n"
            "    The derivative expressions, one per entry of `variables`.\n"
            "time_var : Expr\n"
            "    The independent time variable.\n\n"
            "Use `pantelides` to reduce the differential index before simulation."},
    {.name = "Port"},
    {.name = "Component",
     .doc = "A physical component (resistor, capacitor, voltage source, \u2026) with named\n"
            ":class:`Port` connectors and internal constitutive equations.\n\n"
            "Components are constructed through :func:`resistor`, :func:`capacitor` or\n"
            ":func:`voltage_source`, registered on an :class:`AcausalSystem` with its\n"
            "`add_component` and wired together with its `connect`."},
    {.name = "AcausalSystem",
     .doc = "Acausal component-based modelling system.\n\n"
            "An `AcausalSystem` aggregates components connected through :class:`Port` objects\n"
            "(potential and flow pairs). Components are added with `add_component`, ports are wired\n"
            "with `connect`, and `flatten` converts the component network into an equivalent\n"
            ":class:`DAE` suitable for simulation or index reduction.\n\n"
            "Example (RC circuit)\n"
            "--------------------\n"
            ">>> p = corvenna.ExprPool()\n"
            ">>> t = p.symbol(\"t\")\n"
            ">>> src = corvenna.voltage_source(\"V1\", p.symbol(\"Vs\"))\n"
            ">>> res = corvenna.resistor(\"R1\", p.symbol(\"R\"))\n"
            ">>> cap = corvenna.capacitor(\"C1\", p.symbol(\"C\"))\n"
            ">>> sys = corvenna.AcausalSystem(p)\n"
            ">>> for c in (src, res, cap):\n"
            "...     sys.add_component(c[\"component\"])\n"
            ">>> sys.connect(src[\"component\"].port(\"V1.p\"), res[\"component\"].port(\"R1.p\"))\n"
            ">>> sys.connect(res[\"component\"].port(\"R1.n\"), cap[\"component\"].port(\"C1.p\"))\n"
            ">>> sys.connect(cap[\"component\"].port(\"C1.n\"), src[\"component\"].port(\"V1.n\"))\n"
            ">>> dae = sys.flatten(t)",
     .constructor_signature = "(pool)",
     .constructor_stop = Stop::checks},
    {.name = "SensitivitySystem"},
    {.name = "Event"},
    {.name = "HybridODE",
     .doc = "Ordinary differential equation system with discrete events.\n\n"
            "A `HybridODE` wraps a continuous :class:`ODE` and a list of :class:`Event` objects. Each\n"
            "event specifies a guard condition and a reset map that is applied when the guard\n"
            "crosses zero.\n\n"
            "Construction\n"
            "------------\n"
            ">>> hybrid = corvenna.HybridODE.new(ode)\n"
            ">>> hybrid = hybrid.add_event(event)\n\n"
            "Attributes\n"
            "----------\n"
            "n_events : int\n"
            "    The number of discrete events attached to the system."},
    {.name = "CompiledFn", .thread_bound = true, .thread_name = "corvenna::PyCompiledFn"},
    {.name = "CompileCache",
     .doc = "Content-addressed cache of JIT-compiled functions.\n\n"
            "Compiling an expression already in the cache returns the stored function; `stats` counts\n"
            "entries, compiles and hits.\n\n"
            "Example: cache = CompileCache(); f = cache.compile(expr, [x]); f(2.0).",
     .constructor_signature = "()",
     .constructor_stop = Stop::checks,
     .thread_bound = true,
     .thread_name = "corvenna::PyCompileCache"},
    {.name = "ArbBall", .constructor_signature = "(mid, rad=0.0, prec=128)",
     .constructor_stop = Stop::checks},
    {.name = "PrimitiveRegistry",
     .doc = "Python-visible wrapper around [`PrimitiveRegistry`].",
     .constructor_signature = "()",
     .constructor_stop = Stop::checks},
    {.name = "GbPoly"},
    {.name = "GroebnerBasis"},
    {.name = "RosenfeldGroebnerResult",
     .doc = "V2-13 \u2014 Rosenfeld\u2013Gr\u00f6bner-style differential elimination result."},
    {.name = "DaeIndexReduction"},
    {.name = "PrimaryComponent"},
    {.name = "RegularChain"},
    {.name = "CertifiedSolution", .doc = "One homotopy endpoint with optional Smale diagnostics."},
    {.name = "DiophantineSolution",
     .doc = "Integer Diophantine solver (linear parametric families, sum of two squares, Pell-type)."},
    {.name = "RootInterval",
     .module = "corvenna",
     .doc = "A closed rational interval `[lo, hi]` isolating exactly one real root.\n\n"
            "For an exact rational root `r`, ``lo == hi == r``."},
    {.name = "MultiPolyFp"},
    {.name = "DirichletChi",
     .module = "corvenna",
     .doc = "Quadratic Dirichlet character modulo an odd square-free conductor \\(q \\ge 3\\).\n\n"
            "Its values agree with the Jacobi symbol (n | q).",
     .constructor_signature = "(conductor:int)",
     .constructor_stop = Stop::released | Stop::worker | Stop::child},
}};

// The row of a class by name, at compile time.
consteval const glue::ClassInfo& class_info(std::string_view name) {
  // Iterating by reference matters, because the function returns a reference to the element
  // itself. kClasses is an inline constexpr variable with static storage, so that reference can
  // initialise the constexpr `info` of a class binding and stays valid for the whole program.
  for (const glue::ClassInfo& c : kClasses) {
    // The comparison is exact and case-sensitive, and the first match wins. Names must therefore
    // stay unique: a second row with the same name would compile but could not be reached through
    // this lookup.
    if (c.name == name) return c;
  }
  // The function is consteval, so reaching this throw means the call is not a constant expression
  // and compilation stops at the caller. Nothing is thrown at run time; a misspelt or removed
  // class name breaks the build instead of the import.
  throw "no such class";
}

// The row number of a class, at compile time.
consteval std::size_t class_row(std::string_view name) {
  // Counts from zero in table order: class_row("EgraphConfig") is 0 after one comparison, and
  // class_row("Matrix") is 14, because fourteen rows stand before it. Code that keeps data per
  // class in a parallel array can index it with this number as long as both follow the same order.
  for (std::size_t i = 0; i < kClasses.size(); ++i) {
    // Uses the same exact, first-match test as class_info, so for one name both functions settle
    // on the same row and kClasses[class_row(n)] is the object class_info(n) refers to.
    if (kClasses[i].name == name) return i;
  }
  // As in class_info, an unknown name is a compile error at the call. There is no reserved "not
  // found" number for callers to test.
  throw "no such class";
}

namespace detail {

// Recounts the table at compile time, so that an edit which gives a class a constructor, opens it
// to subclassing or binds it to a thread has to be confirmed by changing the expected totals too.
constexpr bool class_table_is_well_formed() {
  // The counters need initial values because they are read by the additions below, and reading an
  // uninitialised variable is not allowed in constant evaluation.
  std::size_t constructors = 0, subclassable = 0, thread_bound = 0;
  for (const glue::ClassInfo& c : kClasses) {
    // A constructor is recognised by a non-empty signature. One without parameters must therefore
    // be written "()", as for ExprPool, CompileCache and PrimitiveRegistry; leaving the member out
    // means the row is not counted.
    constructors += c.constructor_signature.empty() ? 0 : 1;
    subclassable += c.subclassable ? 1 : 0;
    // The three rows counted here are Fps, CompiledFn and CompileCache. A class can be
    // thread-bound without having a constructor, as Fps and CompiledFn are, so the three totals
    // are independent of one another.
    thread_bound += c.thread_bound ? 1 : 0;
  }
  // Compares totals only, not which rows contribute to them. Adding one class with a constructor
  // raises the first total to 11 and makes this false until the number is changed here.
  return constructors == 10 && subclassable == 1 && thread_bound == 3;
}
// Evaluated in each translation unit that includes this header, with no cost at run time. The
// message repeats the expected numbers as plain text, so it has to be edited together with the
// condition above.
static_assert(class_table_is_well_formed(), "10 constructors, Matrix alone subclassable, 3 thread-bound");

}  // namespace detail

}  // namespace corvenna::bindings
// clang-format on
