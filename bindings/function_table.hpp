// corvenna/bindings: the module function table, the 131 functions in registration order.
//
// One row per function: the Python name, the text signature exactly as the docstring carries it
// (the argument matcher reads its parameters from the same text), the docstring body, and the
// entry's body. A row whose body is still nullptr belongs to a core that is not built yet; the
// module refuses to build with such a row (bindings/module.cpp), so none is left out unseen.
//
// To bind a function: write `glue::PyRef <name>(glue::CallArgs& a)` in bindings/<theme>.cpp,
// declare it in bindings/entries.hpp and put `&<name>` into its row. Parameter i of the signature
// is a[i] (null when an optional parameter was not given).
// Tables laid out by hand: the formatter leaves them alone.
// clang-format off
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <string_view>

#include "bindings/entries.hpp"
#include "bindings/glue/functions.hpp"

namespace corvenna::bindings {

using glue::Stop;

// The order of the rows is the registration order, and the number closing each row is its place in
// it, so a row put in the middle shifts the numbers after it. The size 131 is part of the type:
// one row too many does not compile, so a new row needs the size raised with it. The outer braces
// belong to std::array and the inner ones to the array it holds; both are needed because each row
// is itself a braced list. The rows are constant expressions, which lets the static_assert at the
// end of the header read them while compiling.
inline constexpr std::array<glue::FunctionRow, 131> kFunctions = {{
    {"version", "()", "Returns the corvenna-core version string.", &version, Stop::checks},  // 1
    {"_derived_result_context_simplify", "(dr)", "Post-process a :class:`DerivedResult` with algebraic :func:`simplify` when\n``context(simplify=True)`` is active (Python layer calls this).", &derived_result_context_simplify, Stop::released | Stop::worker},  // 2
    {"simplify", "(expr)", "", &simplify_default, Stop::released | Stop::worker},  // 3
    {"simplify_egraph", "(expr)", "", &simplify_egraph, Stop::released},  // 4
    {"simplify_egraph_with", "(expr, config)", "Simplify using the e-graph backend with a custom [`EgraphConfig`].\n\nUse it to switch off rule sets (such as the trig or log/exp rules) or to tune the iteration counts of the phases.", &simplify_egraph_with, Stop::released},  // 5
    {"simplify_with", "(expr, rules)", "`corvenna.simplify_with(expr, rules)` — simplify using a custom rule list.", &simplify_with, Stop::released | Stop::worker | Stop::child},  // 6
    {"simplify_expanded", "(expr)", "`corvenna.simplify_expanded(expr)` — simplify with distributive expansion.", &simplify_expanded, Stop::released | Stop::worker},  // 7
    {"simplify_trig", "(expr)", "`corvenna.simplify_trig(expr)` — simplify with trigonometric identities.", &simplify_trig, Stop::released | Stop::worker},  // 8
    {"simplify_log_exp", "(expr)", "`corvenna.simplify_log_exp(expr)` — simplify with log/exp identities.", &simplify_log_exp, Stop::released | Stop::worker},  // 9
    {"diff", "(expr, var)", "", &diff, Stop::released | Stop::worker},  // 10
    {"diff_forward", "(expr, var)", "", &diff_forward, Stop::released | Stop::worker},  // 11
    {"integrate", "(expr, var)", "", &integrate, Stop::released | Stop::worker | Stop::child},  // 12
    {"integrate_definite", "(expr, var, lower, upper)", "", &integrate_definite, Stop::released | Stop::worker | Stop::child},  // 13
    {"apart", "(expr, var)", "", &apart, Stop::released | Stop::worker},  // 14
    {"series", "(expr, var, point, order)", "", &series, Stop::released | Stop::worker | Stop::child},  // 15
    {"limit", "(expr, var, point, dir=None)", "", &limit, Stop::released | Stop::worker | Stop::child},  // 16
    {"sum_indefinite", "(expr, k)", "", &sum_indefinite, Stop::released | Stop::worker | Stop::child},  // 17
    {"sum_definite", "(expr, k, lo, hi)", "", &sum_definite, Stop::released | Stop::worker | Stop::child},  // 18
    {"product_indefinite", "(expr, k)", "", &product_indefinite, Stop::released | Stop::worker | Stop::child},  // 19
    {"product_definite", "(expr, k, lo, hi)", "", &product_definite, Stop::released | Stop::worker | Stop::child},  // 20
    {"solve_linear_recurrence_homogeneous", "(n, coeffs, initials)", "", &solve_linear_recurrence_homogeneous, Stop::released | Stop::worker},  // 21
    {"rsolve", "(equation, n, seq_name, initials=None)", "", &rsolve, Stop::released | Stop::worker},  // 22
    {"verify_wz_pair", "(f, g, n, k)", "", &verify_wz_pair, Stop::checks},  // 23
    {"match_pattern", "(pattern_expr, expr, *, wildcards=True)", "`corvenna.match_pattern(pattern_expr, expr) -> list[dict[str, Expr]]`\n\nFind all AC-aware matches of `pattern_expr` anywhere in `expr`.", &match_pattern, Stop::released},  // 24
    {"make_rule", "(lhs, rhs)", "`corvenna.make_rule(lhs, rhs)` — create a rewrite rule from two expressions.", &make_rule, Stop::checks},  // 25
    {"subs", "(expr, mapping)", "`corvenna.subs(expr, mapping)` — replace sub-expressions.", &subs, Stop::released},  // 26
    {"sin", "(expr)", "", &functions::sin, Stop::checks},  // 27
    {"cos", "(expr)", "", &functions::cos, Stop::checks},  // 28
    {"exp", "(expr)", "", &functions::exp, Stop::checks},  // 29
    {"log", "(expr)", "", &functions::log, Stop::checks},  // 30
    {"sqrt", "(expr)", "", &functions::sqrt, Stop::checks},  // 31
    {"tan", "(expr)", "", &functions::tan, Stop::checks},  // 32
    {"sinh", "(expr)", "", &functions::sinh, Stop::checks},  // 33
    {"cosh", "(expr)", "", &functions::cosh, Stop::checks},  // 34
    {"tanh", "(expr)", "", &functions::tanh, Stop::checks},  // 35
    {"asin", "(expr)", "", &functions::asin, Stop::checks},  // 36
    {"acos", "(expr)", "", &functions::acos, Stop::checks},  // 37
    {"atan", "(expr)", "", &functions::atan, Stop::checks},  // 38
    {"erf", "(expr)", "", &functions::erf, Stop::checks},  // 39
    {"erfc", "(expr)", "", &functions::erfc, Stop::checks},  // 40
    {"abs", "(expr)", "", &functions::abs, Stop::checks},  // 41
    {"sign", "(expr)", "", &functions::sign, Stop::checks},  // 42
    {"floor", "(expr)", "", &functions::floor, Stop::checks},  // 43
    {"ceil", "(expr)", "", &functions::ceil, Stop::checks},  // 44
    {"round", "(expr)", "", &functions::round, Stop::checks},  // 45
    {"gamma", "(expr)", "", &functions::gamma, Stop::checks},  // 46
    {"heaviside", "(expr)", "Heaviside step `θ(x)` (registered primitive; `θ(0) = 1/2`).", &functions::heaviside, Stop::checks},  // 47
    {"dirac_delta", "(expr)", "Dirac delta `δ(x)` (registered primitive; derivative of `heaviside`).", &functions::dirac_delta, Stop::checks},  // 48
    {"dsolve", "(equation, x, y, derivs)", "`experimental.dsolve(equation, x, y, [y', y'', …])` — solve a scalar ODE.\n\n`equation` is read as `equation` = 0, written in terms of the independent variable `x`,\nthe unknown `y` and the derivative symbols `derivs` (the first element is y′, the second\ny″, and so on). Returns a list of solution dicts with the keys `y_of_x` (the `Expr` for\ny(x)), `constants` (list of `Expr`) and `method`.", &dsolve, Stop::released | Stop::worker | Stop::child},  // 49
    {"laplace_transform", "(f, t, s)", "`experimental.laplace_transform(f, t, s)` → `Expr` for `L{f}(s)`.", &laplace_transform, Stop::released | Stop::worker},  // 50
    {"inverse_laplace_transform", "(big_f, s, t)", "`experimental.inverse_laplace_transform(F, s, t)` → `Expr` for `L⁻¹{F}(t)`.", &inverse_laplace_transform, Stop::released | Stop::worker},  // 51
    {"fourier_transform", "(f, x, xi)", "`experimental.fourier_transform(f, x, xi)` → `Expr` for `F{f}(ξ)` (unitary,\nordinary-frequency convention).", &fourier_transform, Stop::released | Stop::worker},  // 52
    {"inverse_fourier_transform", "(g, xi, x)", "`experimental.inverse_fourier_transform(g, xi, x)` → `Expr` for `F⁻¹{g}(x)`.", &inverse_fourier_transform, Stop::released | Stop::worker},  // 53
    {"z_transform", "(a, n, z)", "`experimental.z_transform(a, n, z)` → `Expr` for the unilateral `Z{a[n]}(z)`.", &z_transform, Stop::released | Stop::worker},  // 54
    {"inverse_z_transform", "(big_x, z, n)", "`experimental.inverse_z_transform(X, z, n)` → `Expr` for `Z⁻¹{X}[n]`.", &inverse_z_transform, Stop::released | Stop::worker},  // 55
    {"multilimit", "(f, x, y, a, b)", "`experimental.multilimit(f, x, y, a, b)` — two-variable limit.", &multilimit, Stop::released | Stop::worker | Stop::child},  // 56
    {"asymptotic_expand", "(f, var, n_terms)", "`experimental.asymptotic_expand(f, var, n_terms)` — asymptotic expansion at\n`+∞`, returning a list of term `Expr`s (most significant first).", &asymptotic_expand, Stop::released | Stop::worker | Stop::child},  // 57
    {"series_solve", "(x, p, q, r, x0, order)", "`experimental.series_solve(x, p, q, r, x0, order)` — power-series / Frobenius\nsolution of `p·y'' + q·y' + r·y = 0` about `x0`.", &series_solve, Stop::released | Stop::worker | Stop::child},  // 58
    {"atan2", "(y, x)", "", &functions::atan2, Stop::checks},  // 59
    {"min", "(a, b)", "", &functions::min, Stop::checks},  // 60
    {"max", "(a, b)", "", &functions::max, Stop::checks},  // 61
    {"elliptic_k", "(m)", "Complete elliptic integral of the first kind, `EllipticK(m)`.", &functions::elliptic_k, Stop::checks},  // 62
    {"elliptic_e", "(arg1, arg2=None)", "Elliptic integral of the second kind.", &functions::elliptic_e, Stop::checks},  // 63
    {"elliptic_f", "(phi, m)", "Incomplete elliptic integral of the first kind, `EllipticF(phi, m)`.", &functions::elliptic_f, Stop::checks},  // 64
    {"elliptic_pi", "(n, phi, m)", "Incomplete elliptic integral of the third kind, `EllipticPi(n, phi, m)`.", &functions::elliptic_pi, Stop::checks},  // 65
    {"grad", "(expr, vars)", "`corvenna.grad(expr, vars)` — compute all partial derivatives at once.", &grad, Stop::released | Stop::worker},  // 66
    {"jacobian", "(f_vec, x_vec)", "`corvenna.jacobian(f_vec, x_vec)` — compute the Jacobian matrix.", &jacobian, Stop::released | Stop::worker},  // 67
    {"lower_to_first_order", "(var, rhs, order, time_var)", "`corvenna.lower_to_first_order(var, rhs, order, time_var)` — lower a scalar ODE to first-order.", &lower_to_first_order, Stop::checks},  // 68
    {"pantelides", "(dae)", "`corvenna.pantelides(dae)` — apply the Pantelides index-reduction algorithm.", &pantelides, Stop::released | Stop::worker},  // 69
    {"resistor", "(name, resistance)", "`corvenna.resistor(name, resistance)` — create a resistor component.\n\nReturns a dict with the keys \"name\", \"n_equations\", \"n_ports\" and \"component\"; the \"component\"\nentry is a :class:`Component` to pass to :meth:`AcausalSystem.add_component` and whose\n`port` method looks up its ports by full name.", &resistor, Stop::checks},  // 70
    {"capacitor", "(name, capacitance)", "`corvenna.capacitor(name, capacitance)` — create an ideal capacitor\ncomponent (`C * dv/dt = i`).\n\nReturns a dict with the keys \"name\", \"n_equations\", \"n_ports\" and \"component\"; the \"component\"\nentry is a :class:`Component` to pass to :meth:`AcausalSystem.add_component` and whose\n`port` method looks up its ports by full name.", &capacitor, Stop::checks},  // 71
    {"voltage_source", "(name, voltage)", "`corvenna.voltage_source(name, voltage)` — create an ideal voltage\nsource component (`v_p - v_n = V`).\n\nReturns a dict with the keys \"name\", \"n_equations\", \"n_ports\" and \"component\"; the \"component\"\nentry is a :class:`Component` to pass to :meth:`AcausalSystem.add_component` and whose\n`port` method looks up its ports by full name.", &voltage_source, Stop::checks},  // 72
    {"sensitivity_system", "(ode, params)", "`corvenna.sensitivity_system(ode, params)` — build the forward sensitivity ODE.", &sensitivity_system, Stop::released | Stop::worker},  // 73
    {"adjoint_system", "(ode, objective_grad)", "`corvenna.adjoint_system(ode, objective_grad)` — build the adjoint ODE.", &adjoint_system, Stop::released | Stop::worker},  // 74
    {"compile_expr", "(expr, inputs)", "Compile a symbolic expression to a fast native function.", &compile_expr, Stop::released},  // 75
    {"eval_expr", "(expr, bindings)", "Evaluate a symbolic expression numerically using the interpreter.", &eval_expr, Stop::released},  // 76
    {"jit_is_available", "()", "Return True if LLVM JIT compilation is available in this build.", &jit_is_available, Stop::checks},  // 77
    {"interval_eval", "(expr, bindings, prec=None)", "Evaluate a symbolic expression using rigorous interval (ball) arithmetic.", &interval_eval, Stop::released},  // 78
    {"simplify_par", "(expr)", "Simplify an expression using parallel bottom-up traversal (requires\nthe `parallel` feature to be enabled at build time for speedup;\nfalls back to sequential otherwise).", &simplify_par, Stop::released | Stop::worker},  // 79
    {"horner", "(expr, var)", "Convert a polynomial expression to Horner form.", &horner, Stop::released | Stop::worker},  // 80
    {"emit_c", "(expr, var, var_name=\"x\", fn_name=\"eval_poly\")", "Emit a C function that evaluates the Horner form of a polynomial.", &emit_c, Stop::released | Stop::worker},  // 81
    {"collect_like_terms", "(expr)", "Collect like terms in an expression: `2*x + 3*x → 5*x`.", &collect_like_terms, Stop::released | Stop::worker},  // 82
    {"simplify_pauli", "(expr)", "Simplify with default arithmetic rules plus the Pauli product table on ``sx``, ``sy``, ``sz``.", &simplify_pauli, Stop::released | Stop::worker},  // 83
    {"simplify_clifford_orthogonal", "(expr)", "Simplify with default rules plus orthogonal Clifford anticommutation on ``cliff_e1``, ``cliff_e2``.", &simplify_clifford_orthogonal, Stop::released | Stop::worker},  // 84
    {"poly_normal", "(expr, vars)", "Normalize a polynomial expression to canonical sum-of-products form.", &poly_normal, Stop::released | Stop::worker},  // 85
    {"cancel", "(expr, vars)", "Cancel common polynomial factors in a rational expression.", &cancel, Stop::released | Stop::worker},  // 86
    {"together", "(expr, vars)", "Combine a rational expression over a single common denominator.", &together, Stop::released | Stop::worker},  // 87
    {"piecewise", "(branches, default)", "Build a piecewise expression from a list of (condition_expr, value_expr) pairs\nand a default value.", &piecewise, Stop::checks},  // 88
    {"satisfiable", "(formula)", "Return ``False`` if unsatisfiable, ``True`` if satisfiable with no witness\nvariables, a ``dict`` of symbol → rational string if a witness is found, or\n``None`` if the fragment is unsupported.", &satisfiable, Stop::released},  // 89
    {"And", "(a, b)", "Logical conjunction of two predicate expressions (same pool).", &logic_and, Stop::checks},  // 90
    {"Or", "(a, b)", "Logical disjunction (same pool).", &logic_or, Stop::checks},  // 91
    {"Not", "(a)", "Logical negation.", &logic_not, Stop::checks},  // 92
    {"Forall", "(var, body)", "``∀ var . body`` (same pool).", &logic_forall, Stop::checks},  // 93
    {"Exists", "(var, body)", "``∃ var . body`` (same pool).", &logic_exists, Stop::checks},  // 94
    {"decide", "(formula)", "Decide a closed polynomial sentence over ℝ (one outer `\\forall`/`\\exists`; purely\npolynomial body in the bound symbol with integer coefficients).", &decide, Stop::released | Stop::worker},  // 95
    {"cad_project", "(polys, elim_var)", "Brown-style CAD projection polynomials after eliminating ``elim_var``.", &cad_project, Stop::released | Stop::worker},  // 96
    {"cad_lift", "(polys, main_var)", "", &cad_lift, Stop::released | Stop::worker},  // 97
    {"to_lean", "(arg)", "`corvenna.to_lean(expr_or_result) -> str`\n\nGenerate a Lean 4 proof certificate from a derivation.", &to_lean, Stop::released | Stop::worker | Stop::child},  // 98
    {"to_stablehlo", "(expr, inputs, fn_name=\"corvenna_fn\")", "`corvenna.to_stablehlo(expr, inputs) -> str`\n\nLower a symbolic expression to a StableHLO MLIR text module.", &to_stablehlo, Stop::released},  // 99
    {"solve_numerical", "(equations, vars, *, max_bezout_paths=None, certify_prec_bits=None)", "", &solve_numerical, Stop::released},  // 100
    {"diophantine", "(equation, vars)", "", &diophantine, Stop::released},  // 101
    {"solve", "(equations, vars, *, numeric=False, method=\"groebner\")", "`corvenna.solve(equations, vars, *, numeric=False, method=\"groebner\")`\n\nSolve a zero-dimensional polynomial system.", &solve, Stop::released | Stop::worker},  // 102
    {"triangularize", "(equations, vars)", "Lex-basis triangular decomposition (possibly split on factored univariates).", &triangularize, Stop::released | Stop::worker},  // 103
    {"primary_decomposition", "(polys, vars)", "", &primary_decomposition, Stop::released | Stop::worker},  // 104
    {"radical", "(polys, vars)", "Radical √I of the ideal generated by `polys` (same variable order as `vars`).", &radical, Stop::released | Stop::worker},  // 105
    {"rosenfeld_groebner", "(dae, order=None, max_prolong_rounds=None)", "", &rosenfeld_groebner, Stop::released | Stop::worker},  // 106
    {"dae_index_reduce", "(dae, order=None)", "", &dae_index_reduce, Stop::released | Stop::worker},  // 107
    {"resultant", "(p, q, var)", "Compute the resultant of two polynomial expressions with respect to a\nvariable.", &resultant, Stop::released | Stop::worker},  // 108
    {"subresultant_prs", "(p, q, var)", "Compute the subresultant polynomial remainder sequence of two univariate\npolynomials with integer coefficients.", &subresultant_prs, Stop::released | Stop::worker},  // 109
    {"sparse_interp_univariate", "(eval, term_bound, prime)", "Recover a sparse univariate polynomial over ``F_p`` from black-box\nevaluations using the Ben-Or/Tiwari (Prony-style) algorithm.", &sparse_interp_univariate, Stop::released | Stop::worker},  // 110
    {"sparse_interp", "(eval, vars, term_bound, degree_bound, prime, seed=0)", "Recover a sparse multivariate polynomial over ``F_p`` from black-box\nevaluations using Zippel's variable-by-variable algorithm.", &sparse_interp, Stop::worker},  // 111
    {"gcd_sparse", "(f, g, term_bound, degree_bound, seed=0)", "Compute the primitive GCD of two multivariate polynomials over ℤ using\nsparse interpolation and the Chinese Remainder Theorem (Zippel method).", &gcd_sparse, Stop::released},  // 112
    {"real_roots", "(poly, var)", "Isolate all real roots of a polynomial expression.", &real_roots, Stop::released | Stop::worker},  // 113
    {"refine_root", "(poly, interval, var)", "Refine the isolating `RootInterval` `interval` of a real root of `poly` in `var` to an `ArbBall`.", &refine_root, Stop::released | Stop::worker},  // 114
    {"factor_univariate_mod_p", "(coeffs, modulus)", "Factor a dense univariate polynomial over :math:`\\mathbb{F}_p` from ascending\ninteger coefficients (reduced mod ``p``).", &factor_univariate_mod_p, Stop::released | Stop::worker},  // 115
    {"lat_lll_reduce_rows", "(rows, delta_num=None, delta_den=None)", "LLL‑reduce rows of integers (same ambient dimension across rows).", &lat_lll_reduce_rows, Stop::released},  // 116
    {"guess_relation", "(constants, precision_bits=664, max_abs_coeff=None)", "Search for `[aᵢ]` such that Σ aᵢ constantsᵢ ≈ 0 (mixed `float` / decimal strings).", &guess_relation, Stop::released},  // 117
    {"modular_reduce", "(poly, p)", "Reduce a polynomial over ℤ to F_p = ℤ/pℤ.", &modular_reduce, Stop::checks},  // 118
    {"modular_lift_crt", "(polys, primes)", "Reconstruct a polynomial over ℤ from modular images via CRT.", &modular_lift_crt, Stop::released},  // 119
    {"modular_rational_reconstruction", "(n_str, m_str)", "Rational reconstruction: find a/b ≡ n (mod m) with small |a| and b.", &modular_rational_reconstruction, Stop::released},  // 120
    {"modular_mignotte_bound", "(poly)", "Compute the Mignotte coefficient bound for a polynomial.", &modular_mignotte_bound, Stop::checks},  // 121
    {"modular_select_lucky_prime", "(avoid_divisor_str, used)", "Select the smallest lucky prime not in `used` that does not divide `avoid_divisor_str`.", &modular_select_lucky_prime, Stop::released},  // 122
    {"nt_isprime", "(n)", "Provable/prime-tested `bool` (`fmpz_is_prime`).", &nt_isprime, Stop::released | Stop::worker},  // 123
    {"nt_factorint", "(n)", "Factorisation payload: `(sign, [(prime_decimal, exponent), ...])`.", &nt_factorint, Stop::released | Stop::worker | Stop::child},  // 124
    {"nt_nextprime", "(n, proved=True)", "Next prime strictly after `n` (full proof when `proved` is `True`).", &nt_nextprime, Stop::released | Stop::worker},  // 125
    {"nt_totient", "(n)", "Euler φ(`n`).", &nt_totient, Stop::released | Stop::worker | Stop::child},  // 126
    {"nt_jacobi", "(a, n)", "Jacobi symbol (`a`|`n`).", &nt_jacobi, Stop::released},  // 127
    {"nt_nthroot_mod", "(a, k, p)", "Modular `k`th root modulo prime `p` (sqrt path or inversion when `\\gcd(k,p-1)=1`).", &nt_nthroot_mod, Stop::released | Stop::worker},  // 128
    {"nt_discrete_log", "(residue, base, modulus)", "Smallest nonnegative `e` with `base**e ≡ residue \\pmod modulus` (`modulus` prime).", &nt_discrete_log, Stop::released | Stop::worker | Stop::child},  // 129
    {"plot_svg", "(expr, var, lo, hi, width=640, height=400, n_pts=300, padding=10)", "", &plot_svg, Stop::released},  // 130
    {"plot_dot", "(expr)", "", &plot_dot, Stop::released | Stop::child},  // 131
}};

namespace detail {

// Walks the table once, counting rows with an empty docstring body and rows whose signature is
// exactly "()", and compares each name with the names before it. A repeated name ends the walk at
// once with false; otherwise the result depends on both totals matching the expected ones. It
// looks at the name, signature and doc columns only: the body pointer and the Stop flags have no
// part in the result. Being constexpr, it can serve as the condition of the static_assert below,
// so a bad edit of the table stops the build instead of showing up when the module is imported.
constexpr bool table_is_well_formed() {
  // Both counts start at zero and are independent, so a row with the signature "()" and no
  // docstring text would add to both. The two rows with "()" at present, version and
  // jit_is_available, carry text and therefore add to without_args alone.
  std::size_t without_doc = 0, without_args = 0;
  // The bound is the size in the array's type, 131, so i runs from 0 to 130, one less than the
  // number written at the end of the row: i = 0 is version, marked 1, and i = 130 is plot_dot,
  // marked 131.
  for (std::size_t i = 0; i < kFunctions.size(); ++i) {
    // Only the docstring body counts here, not the signature: diff has "(expr, var)" and an empty
    // body, so it adds one. The empty string has to be written out in such rows because the
    // columns are matched by position, and the body pointer and flags come after it.
    if (kFunctions[i].doc.empty()) ++without_doc;
    // The test is on the exact text, so a signature made up of optional parameters alone would not
    // count, nor would one with a blank between the parentheses.
    if (kFunctions[i].signature == "()") ++without_args;
    // Starting at 0 and stopping before i takes each pair of rows once and never compares a row
    // with itself. The first row has nothing before it and skips the loop; over the whole table
    // this makes 131 * 130 / 2 = 8515 comparisons, all done by the compiler.
    for (std::size_t j = 0; j < i; ++j) {
      // Names must differ as whole strings, case included: sin and sinh, or simplify and
      // simplify_with, are distinct although one begins with the other. Only the Python names are
      // compared, so two names sharing one body would pass, and a body may be called something
      // else than its row, as with simplify and simplify_default or And and logic_and.
      if (kFunctions[i].name == kFunctions[j].name) return false;
    }
  }
  // The expected totals are kept by hand and have to move with the table. A new function with
  // docstring text and parameters leaves both as they are; one with an empty docstring makes the
  // first 48; giving diff a text would make it 46. Each of these changes fails the build until the
  // number here is brought into line, which turns an accidentally emptied docstring into a compile
  // error. Only totals are compared: one row gaining a text while another loses its own still
  // gives 47.
  return without_doc == 47 && without_args == 2;
}
// Evaluated in every source file that includes this header, and leaves nothing to run in the
// module. The same message appears whichever condition failed, a repeated name or either of the
// two totals, so all three have to be checked when it shows up. Its numbers are plain text that
// the compiler does not compare with the table: after a change to the array size or to the totals
// in the function above, they must be edited here as well.
static_assert(detail::table_is_well_formed(),
              "131 distinct functions, 47 without docstring text, 2 without arguments");

}  // namespace detail

}  // namespace corvenna::bindings
// clang-format on
