// corvenna/bindings: the bodies of the module functions, one declaration per bound row of
// function_table.hpp, grouped by the file that defines them.
#pragma once

#include "bindings/glue/args.hpp"
#include "bindings/glue/pyref.hpp"

namespace corvenna::bindings {

// bindings/kernel.cpp
glue::PyRef version(glue::CallArgs& a);

// bindings/egraph.cpp
glue::PyRef simplify_egraph(glue::CallArgs& a);
// Differs from simplify_egraph in its second argument, an EgraphConfig, which it passes to the
// core in place of the default settings. Both give a DerivedResult tied to the pool of the input
// expression.
glue::PyRef simplify_egraph_with(glue::CallArgs& a);

// bindings/derived.cpp
glue::PyRef derived_result_context_simplify(glue::CallArgs& a);

// bindings/simplify.cpp
glue::PyRef simplify_default(glue::CallArgs& a);  // `simplify`
glue::PyRef simplify_par(glue::CallArgs& a);
glue::PyRef collect_like_terms(glue::CallArgs& a);
glue::PyRef simplify_expanded(glue::CallArgs& a);
glue::PyRef simplify_trig(glue::CallArgs& a);
glue::PyRef simplify_log_exp(glue::CallArgs& a);
glue::PyRef simplify_pauli(glue::CallArgs& a);
glue::PyRef simplify_clifford_orthogonal(glue::CallArgs& a);
glue::PyRef simplify_with(glue::CallArgs& a);
// A definition has to repeat this signature exactly. One that took a const CallArgs& would compile
// as a separate overload, and a use of the undefined function would be reported only at link time.
glue::PyRef make_rule(glue::CallArgs& a);
glue::PyRef match_pattern(glue::CallArgs& a);
glue::PyRef subs(glue::CallArgs& a);

// bindings/functions.cpp: the elementary functions, under their Python names (a namespace of
// their own, so they never hide the C library's sin, abs, round, ...).
namespace functions {
// The definition has to stand inside functions or be written as functions::sin. Placed directly in
// corvenna::bindings it would be another function, and this one would stay undefined.
glue::PyRef sin(glue::CallArgs& a);
glue::PyRef cos(glue::CallArgs& a);
glue::PyRef tan(glue::CallArgs& a);
glue::PyRef exp(glue::CallArgs& a);
glue::PyRef log(glue::CallArgs& a);
glue::PyRef sqrt(glue::CallArgs& a);
glue::PyRef sinh(glue::CallArgs& a);
glue::PyRef cosh(glue::CallArgs& a);
glue::PyRef tanh(glue::CallArgs& a);
glue::PyRef asin(glue::CallArgs& a);
glue::PyRef acos(glue::CallArgs& a);
glue::PyRef atan(glue::CallArgs& a);
glue::PyRef erf(glue::CallArgs& a);
glue::PyRef erfc(glue::CallArgs& a);
// Inside this namespace the short name does hide the C library's function. A body that writes
// abs(-3) finds this declaration, looks no further out and fails to compile, because -3 is not a
// CallArgs; std::abs has to be written with its qualifier.
glue::PyRef abs(glue::CallArgs& a);
glue::PyRef sign(glue::CallArgs& a);
glue::PyRef floor(glue::CallArgs& a);
glue::PyRef ceil(glue::CallArgs& a);
glue::PyRef round(glue::CallArgs& a);
// Some C libraries declare a global gamma in math.h as well, so a clash outside the namespace
// would depend on the platform.
glue::PyRef gamma(glue::CallArgs& a);
glue::PyRef heaviside(glue::CallArgs& a);
glue::PyRef dirac_delta(glue::CallArgs& a);
// Has the same C++ type as the functions above, because CallArgs carries the whole argument list.
// How many arguments a function accepts cannot be read from its declaration.
glue::PyRef atan2(glue::CallArgs& a);
// A single plain function, so its address can be taken without a cast, which the overloaded
// templates of std::min would need.
glue::PyRef min(glue::CallArgs& a);
glue::PyRef max(glue::CallArgs& a);
glue::PyRef elliptic_k(glue::CallArgs& a);
glue::PyRef elliptic_e(glue::CallArgs& a);
glue::PyRef elliptic_f(glue::CallArgs& a);
glue::PyRef elliptic_pi(glue::CallArgs& a);
}  // namespace functions

// bindings/calculus.cpp
glue::PyRef diff(glue::CallArgs& a);
glue::PyRef diff_forward(glue::CallArgs& a);
glue::PyRef grad(glue::CallArgs& a);

// bindings/integrate.cpp
glue::PyRef integrate(glue::CallArgs& a);
// Cannot be an overload of integrate: both take just a CallArgs&, so the indefinite and definite
// forms need separate C++ names. The sum and product pairs below follow the same rule.
glue::PyRef integrate_definite(glue::CallArgs& a);

// bindings/limits.cpp
glue::PyRef series(glue::CallArgs& a);
glue::PyRef limit(glue::CallArgs& a);
glue::PyRef multilimit(glue::CallArgs& a);
glue::PyRef asymptotic_expand(glue::CallArgs& a);

// bindings/sum.cpp
glue::PyRef sum_indefinite(glue::CallArgs& a);
glue::PyRef sum_definite(glue::CallArgs& a);
glue::PyRef product_indefinite(glue::CallArgs& a);
glue::PyRef product_definite(glue::CallArgs& a);
glue::PyRef verify_wz_pair(glue::CallArgs& a);
// bindings/rsolve.cpp
glue::PyRef solve_linear_recurrence_homogeneous(glue::CallArgs& a);
glue::PyRef rsolve(glue::CallArgs& a);

// bindings/transform.cpp
glue::PyRef laplace_transform(glue::CallArgs& a);
glue::PyRef inverse_laplace_transform(glue::CallArgs& a);
glue::PyRef fourier_transform(glue::CallArgs& a);
glue::PyRef inverse_fourier_transform(glue::CallArgs& a);
glue::PyRef z_transform(glue::CallArgs& a);
glue::PyRef inverse_z_transform(glue::CallArgs& a);

// bindings/dsolve.cpp
glue::PyRef dsolve(glue::CallArgs& a);

// bindings/dae.cpp
glue::PyRef pantelides(glue::CallArgs& a);
glue::PyRef dae_index_reduce(glue::CallArgs& a);
glue::PyRef rosenfeld_groebner(glue::CallArgs& a);

// bindings/diophantine.cpp
glue::PyRef diophantine(glue::CallArgs& a);

// bindings/logic.cpp
glue::PyRef logic_and(glue::CallArgs& a);
// The words and, or and not are operator tokens in C++, so a function cannot bear them as its bare
// name.
glue::PyRef logic_or(glue::CallArgs& a);
glue::PyRef logic_not(glue::CallArgs& a);
glue::PyRef logic_forall(glue::CallArgs& a);
glue::PyRef logic_exists(glue::CallArgs& a);
glue::PyRef piecewise(glue::CallArgs& a);
glue::PyRef cad_project(glue::CallArgs& a);
glue::PyRef cad_lift(glue::CallArgs& a);
glue::PyRef decide(glue::CallArgs& a);
glue::PyRef satisfiable(glue::CallArgs& a);

// bindings/numeval.cpp
glue::PyRef eval_expr(glue::CallArgs& a);
glue::PyRef interval_eval(glue::CallArgs& a);

// bindings/compiled.cpp
glue::PyRef compile_expr(glue::CallArgs& a);
// Has the type PyRef(CallArgs&) like every function declared here, so one kind of function pointer
// covers them all.
glue::PyRef jit_is_available(glue::CallArgs& a);

// bindings/export.cpp
glue::PyRef to_lean(glue::CallArgs& a);
glue::PyRef to_stablehlo(glue::CallArgs& a);
glue::PyRef plot_svg(glue::CallArgs& a);
glue::PyRef plot_dot(glue::CallArgs& a);

// bindings/poly.cpp
glue::PyRef apart(glue::CallArgs& a);
glue::PyRef cancel(glue::CallArgs& a);
glue::PyRef together(glue::CallArgs& a);
glue::PyRef poly_normal(glue::CallArgs& a);
glue::PyRef resultant(glue::CallArgs& a);
glue::PyRef subresultant_prs(glue::CallArgs& a);
glue::PyRef factor_univariate_mod_p(glue::CallArgs& a);
glue::PyRef horner(glue::CallArgs& a);
glue::PyRef emit_c(glue::CallArgs& a);

// bindings/modular.cpp
glue::PyRef real_roots(glue::CallArgs& a);
glue::PyRef refine_root(glue::CallArgs& a);
glue::PyRef modular_reduce(glue::CallArgs& a);
glue::PyRef modular_lift_crt(glue::CallArgs& a);
glue::PyRef modular_rational_reconstruction(glue::CallArgs& a);
glue::PyRef modular_mignotte_bound(glue::CallArgs& a);
glue::PyRef modular_select_lucky_prime(glue::CallArgs& a);
glue::PyRef sparse_interp_univariate(glue::CallArgs& a);
glue::PyRef sparse_interp(glue::CallArgs& a);
glue::PyRef gcd_sparse(glue::CallArgs& a);
glue::PyRef nt_isprime(glue::CallArgs& a);
glue::PyRef nt_factorint(glue::CallArgs& a);
glue::PyRef nt_nextprime(glue::CallArgs& a);
glue::PyRef nt_totient(glue::CallArgs& a);
glue::PyRef nt_jacobi(glue::CallArgs& a);
glue::PyRef nt_nthroot_mod(glue::CallArgs& a);
glue::PyRef nt_discrete_log(glue::CallArgs& a);
// bindings/matrix.cpp
glue::PyRef jacobian(glue::CallArgs& a);

// bindings/lattice.cpp
glue::PyRef lat_lll_reduce_rows(glue::CallArgs& a);
glue::PyRef guess_relation(glue::CallArgs& a);
// bindings/groebner.cpp
glue::PyRef primary_decomposition(glue::CallArgs& a);
glue::PyRef radical(glue::CallArgs& a);
glue::PyRef triangularize(glue::CallArgs& a);

// bindings/solver.cpp
glue::PyRef solve(glue::CallArgs& a);
glue::PyRef solve_numerical(glue::CallArgs& a);

// bindings/ode.cpp
glue::PyRef lower_to_first_order(glue::CallArgs& a);
glue::PyRef series_solve(glue::CallArgs& a);
glue::PyRef sensitivity_system(glue::CallArgs& a);
glue::PyRef adjoint_system(glue::CallArgs& a);

// bindings/acausal.cpp
glue::PyRef resistor(glue::CallArgs& a);
glue::PyRef capacitor(glue::CallArgs& a);
// The declaration says nothing about the Python arguments. Adding, dropping or reordering one in
// the body leaves this line unchanged, and the compiler cannot point out a signature text that
// still follows the old order, so the positions read from CallArgs have to be compared by hand.
glue::PyRef voltage_source(glue::CallArgs& a);

}  // namespace corvenna::bindings
