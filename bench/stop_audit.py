"""Audit of Ctrl-C over every registered entry: how late a stop comes, whether the interpreter lock
is given up, and whether the process answers right after.

For each module function and class method this script has a builder: code that makes an input of
size n and the call on it. It doubles n until the call runs past 2 s (or reaches the builder's
bound), then, at that size, in a child of its own:
  - sends SIGINT 1 s into the call and measures the delay until KeyboardInterrupt (goal 0.2 s);
  - runs a 10 ms ticker thread during the call and reports its longest gap (the lock must be
    released: goal 0.1 s);
  - runs the smallest case again in the same process and compares its answer with a fresh
    interpreter's (and reports how long it took): expressions by their values at a fixed point,
    since a stopped call changes the pool's interning order and with it the printed order of
    terms; what has no value by its text.
A child that has not stopped 15 s after the signal is killed and reported as "never stopped".
Entries it cannot make run long are listed with the reason (fast at every size within the
builder's bounds, the call refuses, no input of growing size exists).

Beside the plain sizes, builders of three other kinds are named "entry [kind]":
  - [product of powers]: the product of two expanded powers, (x + y + z + 1)^n (x - 2y + z - 3)^n,
    handed to every entry that expands, cancels, factors or simplifies;
  - [iterable]: a list argument given as range(10**12), or as a sequence of expressions whose
    length says 10**12 (a fixed input, not sized: it must be refused at once or read with stops
    and the lock given up); the check after the stop runs the call on a short list;
  - [printing]: the texts (str, repr, LaTeX and Unicode displays) of values holding an integer of
    n bits, n doubled up to the number limit;
and a few inputs of other shapes for stages that the sizes above do not reach (a lexicographic
basis, a decomposition of powers, a prime gap).

    PYTHONPATH=build/bindings .venv/bin/python bench/stop_audit.py [--only NAME ...] [--jobs J]
        [--no-load] > build/stop_audit.txt

--load (the default) keeps 2 x cores runnable processes on the machine (busy loops, less the
audit's own children) for the whole run.
"""

import argparse
import concurrent.futures
import inspect
import os
import re
import signal
import subprocess
import sys
import textwrap
import threading
import time

GOAL_LATENCY = 0.2
GOAL_GAP = 0.1
LONG = 2.0  # seconds: the run time sought
SIGNAL_AFTER = 1.0
KILL_AFTER = 15.0
SIZING_BUDGET = 40.0  # seconds for the whole doubling of one entry

PRELUDE = textwrap.dedent(
    """
    import signal, sys, time, threading, random
    import corvenna as c
    signal.signal(signal.SIGINT, signal.default_int_handler)
    sys.set_int_max_str_digits(0)
    p = c.ExprPool()
    x, y, z, t, s, k, m = (p.symbol(v) for v in "xyztskm")
    N = p.symbol("n")
    Z = p.integer
    def syms(q, name="v"):
        return [p.symbol(f"{name}{i}") for i in range(q)]
    def dense(q, var=None):
        var = x if var is None else var
        return sum(((i % 7 + 1) * var**i for i in range(q)), Z(0))
    def falling(q, var=None):
        var = x if var is None else var
        f = Z(1)
        for i in range(1, q):
            f = f * (var - i)
        return f
    def semiprime(digits):
        a = int(c.nt_nextprime(str(3 * 10**(digits // 2 - 1) + 12345), False))
        b = int(c.nt_nextprime(str(7 * 10**(digits // 2 - 1) + 54321), False))
        return str(a * b)
    def cyclic(q):
        xs = syms(q, "u")
        eqs = []
        for j in range(1, q):
            tot = Z(0)
            for i in range(q):
                term = Z(1)
                for l in range(j):
                    term = term * xs[(i + l) % q]
                tot = tot + term
            eqs.append(tot)
        prod = Z(1)
        for v in xs:
            prod = prod * v
        eqs.append(prod - 1)
        return eqs, xs
    def intmat(q, var=False):
        return c.Matrix([[Z(((i * 7 + j * 3) % 11) - 5) + ((x * ((i + j) % 3)) if var else 0)
                          for j in range(q)] for i in range(q)])
    def fracmat(q):
        # The Hilbert matrix: small fractions, never singular.
        return c.Matrix([[p.rational(1, i + j + 1) for j in range(q)] for i in range(q)])
    def sinchain(q):
        e = x
        for _ in range(q):
            e = c.sin(e)
        return e
    def mp(e, vs):
        return c.MultiPoly.from_symbolic(e, vs)
    def up(e):
        return c.UniPoly.from_symbolic(e, x)
    def fps(q):
        return c.Fps.from_rational([1], [1, -1, -1])
    def bigfloat(q):
        return p.float(1.0 / 3.0, q)
    def randrows(q, bits=62, seed=1):
        random.seed(seed)
        return [[random.randrange(-2**bits, 2**bits) for _ in range(q)] for _ in range(q)]
    def ode(q):
        vs = syms(q)
        return c.ODE.new(vs, [vs[(i + 1) % q] * vs[i] + c.sin(vs[i]) for i in range(q)], t), vs
    def dae(q):
        xs, ws = syms(q), syms(q, "w")
        dx, dw = syms(q, "dv"), syms(q, "dw")
        eqs = [dx[i] - ws[i] - xs[(i + 1) % q] for i in range(q)]
        eqs += [xs[i] - c.sin(t * (i + 1)) for i in range(q)]
        return c.DAE.new(eqs, xs + ws, dx + dw, t)
    def quadrics(q):
        v = syms(q)
        return [sum((((i * j + 3) % 7 - 3) * v[j] * v[(j + i) % q] for j in range(q)), Z(0))
                + (i + 1) * v[i] - 1 for i in range(q)], v
    def big_prime_mod(bits):
        qq = int(c.nt_nextprime(str(2**bits + 7), False))
        return next(str(j * qq + 1) for j in range(2**9, 2**12, 2) if c.nt_isprime(str(j * qq + 1)))
    def compiled(q):
        return c.compile_expr(sum((c.sin(x * i) for i in range(q)), Z(0)), [x])
    def symbols_of(e, into):
        node = e.node()
        if node[0] == "symbol":
            into.add(e)
        for part in node[1:]:
            for a in (part if isinstance(part, (list, tuple)) else [part]):
                if hasattr(a, "node"):
                    symbols_of(a, into)
        return into
    def canon(v):
        # The answer as values: printed forms follow the pool's interning order, which a stopped
        # call changes, so an expression is compared by its value at a fixed point of its symbols
        # (taken in the order of their names), and what has no value by its text.
        if hasattr(v, "to_list"):
            v = v.to_list()
        elif callable(getattr(v, "rhs", None)):  # an ODE: its right-hand sides
            v = v.rhs()
        elif callable(getattr(v, "factor_list", None)):  # a factorisation: unit and factors
            v = [getattr(v, "unit", None), v.factor_list()]
        if isinstance(v, (list, tuple)):
            return [canon(a) for a in v]
        if isinstance(v, dict):
            return sorted((repr(canon(a)), repr(canon(b))) for a, b in v.items())
        if hasattr(v, "node"):
            try:
                # Symbols by the order of their names: fresh symbols (an eigenvalue's λ) are
                # numbered by a count of the process, which the stopped call has moved on.
                syms = sorted(symbols_of(v, set()), key=str)
                env = {s: 0.3 + 0.137 * i for i, s in enumerate(syms)}
                return f"{c.eval_expr(v, env):.9g}"
            except Exception:
                return str(v)
        if hasattr(v, "value"):
            return canon(v.value)
        return repr(v)
    def answer_text(v):
        a, b = repr(canon(v)), repr(v) if not hasattr(v, "value") else str(v.value)
        return (a if len(a) < 4000 else a[:4000]) + " | " + b[:400]
    """
)

# name: (setup using n, call, first n, largest n, small). The call's value is what the small re-run
# prints (str of it, or repr for plain data). A fixed builder (n0 None) is not sized; its small
# (setup, call) is what runs after the stop and in the fresh interpreter.
B = {}


def add(name, setup, call, n0=1, nmax=1 << 20, kind=None, small=None):
    B[name if kind is None else f"{name} [{kind}]"] = (setup, call, n0, nmax, small)


# ---- simplification and rewriting ------------------------------------------------------------
TRIGSUM = "e = sum((c.cos(x * i)**2 + c.sin(x * i)**2 for i in range(1, n)), Z(0))"
POLYSUM = "e = sum(((x + i) * (y - i) * (x + y + i) for i in range(n)), Z(0))"
for f in ("simplify", "simplify_egraph", "simplify_expanded", "simplify_trig", "simplify_log_exp",
          "simplify_par", "simplify_pauli", "simplify_clifford_orthogonal", "collect_like_terms"):
    add(f, TRIGSUM if f == "simplify_trig" else POLYSUM, f"c.{f}(e)", 8)
add("simplify_egraph_with", POLYSUM + "; cfg = c.EgraphConfig()", "c.simplify_egraph_with(e, cfg)", 8)
add("simplify_with", POLYSUM + "; rules = [c.make_rule(x * y, y * x)]", "c.simplify_with(e, rules)", 8)
add("_derived_result_context_simplify", POLYSUM + "; d = c.simplify(e)",
    "c._derived_result_context_simplify(d)", 8)
add("match_pattern", "e = sum((c.sin(x + i) for i in range(n)), Z(0))",
    "c.match_pattern(c.sin(p.symbol('a_')), e)", 64)
add("subs", "e = dense(n)", "c.subs(e, {x: y + 1})", 64)
add("horner", "e = dense(n)", "c.horner(e, x)", 64)
add("emit_c", "e = dense(n)", "c.emit_c(e, x)", 64)
add("poly_normal", "e = (x + y + z + 1)**n", "c.poly_normal(e, [x, y, z])", 8, 255)
add("cancel", "e = ((x + y + 1)**n * (x - y)) / ((x + y + 1)**n * (x + 2))",
    "c.cancel(e, [x, y])", 8, 2000)
add("together", "e = sum((1 / (x + i) for i in range(n)), Z(0))", "c.together(e, [x])", 8)
add("piecewise", "br = [(p.lt(x, Z(i)), Z(i)) for i in range(n)]", "c.piecewise(br, Z(0))", 1024)
add("satisfiable", "f = p.gt(x, Z(0))\nfor i in range(n): f = c.Or(f, p.gt(x, Z(i))) if i % 2 == 0 "
    "else c.And(f, p.lt(x, Z(10**6 - i)))", "c.satisfiable(f)", 1024)
add("decide", "f = c.Exists(x, p.pred_eq(falling(n) + 1, Z(0)))", "c.decide(f)", 16, 4000)
add("cad_project", "ps = [falling(n, x) + y, y**2 - x]", "c.cad_project(ps, x)", 8, 4000)
add("cad_lift", "ps = [falling(n, x), x**2 - 2]", "c.cad_lift(ps, x)", 8, 4000)
# ---- calculus --------------------------------------------------------------------------------
add("diff", "e = sum((c.sin(x * i) * c.exp(x**i) for i in range(n)), Z(0))", "c.diff(e, x)", 64)
add("diff_forward", "e = sum((c.sin(x * i) * c.exp(x**i) for i in range(n)), Z(0))",
    "c.diff_forward(e, x)", 64)
add("integrate", "e = sum((x**i * c.exp(i * x) for i in range(1, n)), Z(0))", "c.integrate(e, x)", 8)
add("integrate_sin_chain", "e = sinchain(n)", "c.integrate(e, x)", 1 << 12, 1 << 18)
add("integrate_definite", "e = dense(n)", "c.integrate_definite(e, x, Z(0), Z(1))", 64)
add("apart", "e = 1 / falling(n)", "c.apart(e, x)", 8, 4000)
add("series", "e = c.exp(c.sin(x)) / (1 - x) + p.symbol('a') * x", "c.series(e, x, Z(0), n)", 8, 4000)
add("limit", "e = x * sum((1 / (x + i) for i in range(1, n)), Z(0))",
    "c.limit(e, x, p.pos_infinity())", 64)
add("multilimit", "e = sum(((x * y)**i / (1 + x**2 + y**2)**i for i in range(n)), Z(0))",
    "c.multilimit(e, x, y, Z(0), Z(0))", 4, 4000)
add("asymptotic_expand", "e = c.exp(1 / x) * (1 + 1 / x)", "c.asymptotic_expand(e, x, n)", 8, 10000)
add("series_solve", "pp = dense(3); qq = dense(4)", "c.series_solve(x, pp, qq, Z(0), Z(0), n)", 16, 100000)
add("grad", "vs = syms(n); e = sum((vs[i] * vs[(i + 1) % n] for i in range(n)), Z(0))",
    "c.grad(e, vs)", 64)
add("jacobian", "vs = syms(n)\nfs = []\nfor i in range(n):\n    f = Z(1)\n    for v in vs: f = f * (v + i)\n"
    "    fs.append(f)", "c.jacobian(fs, vs)", 8, 1000)
add("sum_indefinite", "e = c.gamma(k + 1) * (k**n + k + 3) / c.gamma(k + n + 700)",
    "c.sum_indefinite(e, k)", 8, 8000)
add("sum_definite", "e = k**n", "c.sum_definite(e, k, Z(0), N)", 16, 1 << 16)
add("product_indefinite", "e = falling(n, k) / (k + n)", "c.product_indefinite(e, k)", 8, 8000)
add("product_definite", "e = falling(n, k)", "c.product_definite(e, k, Z(1), N)", 8, 8000)
add("solve_linear_recurrence_homogeneous", "cs = [(1, 1)] * n; ini = [Z(1)] * n",
    "c.solve_linear_recurrence_homogeneous(N, cs, ini)", 8, 4000)
add("rsolve", "a = p.func('a', [N])\neq = p.func('a', [N + n]) - sum((p.func('a', [N + i]) for i in "
    "range(n)), Z(0))", "c.rsolve(eq, N, 'a')", 4, 2000)
add("verify_wz_pair", "F = c.gamma(N + 1)**2 / (c.gamma(k + 1)**2 * c.gamma(N - k + 1)**2) * "
    "(k + 1)**n; G = F * k", "c.verify_wz_pair(F, G, N, k)", 8, 4000)
add("dsolve", "yp = p.symbol(\"y'\")", "c.dsolve(yp + y - dense(n), x, y, [yp])", 64)
add("laplace_transform", "e = t**n * c.sin(t) * c.exp(-t)", "c.laplace_transform(e, t, s)", 64, 8000)
add("inverse_laplace_transform", "e = 1 / falling(n, s)", "c.inverse_laplace_transform(e, s, t)", 8, 4000)
add("fourier_transform", "e = x**n * c.exp(-x**2)", "c.fourier_transform(e, x, y)", 16, 2048)
add("inverse_fourier_transform", "e = y**n * c.exp(-y**2)", "c.inverse_fourier_transform(e, y, x)", 16, 2048)
add("z_transform", "e = N**n", "c.z_transform(e, N, z)", 16, 8000)
add("inverse_z_transform", "e = z / falling(n, z)", "c.inverse_z_transform(e, z, N)", 8, 4000)
add("elliptic_k", "e = dense(n)", "c.elliptic_k(e)", 1 << 12)
add("eval_expr", "e = dense(n)", "c.eval_expr(e, {x: 0.5})", 1 << 10)
add("interval_eval", "e = dense(n); b = c.ArbBall(0.5, 0.0)", "c.interval_eval(e, {x: b})", 1 << 10)
add("compile_expr", "e = sum((c.sin(x * i) for i in range(n)), Z(0))", "c.compile_expr(e, [x])", 1 << 10)
add("to_lean", "e = dense(n)", "c.to_lean(e)", 1 << 10)
add("to_stablehlo", "e = sum((c.sin(x * i) for i in range(n)), Z(0))", "c.to_stablehlo(e, [x])", 1 << 10)
add("plot_svg", "e = sum((c.sin(x * i) for i in range(n)), Z(0))", "c.plot_svg(e, x, -1.0, 1.0)", 64)
add("plot_dot", "e = dense(n)", "c.plot_dot(e)", 1 << 10)
# ---- ODE, DAE, circuits ------------------------------------------------------------------------
add("lower_to_first_order", "rhs = dense(n)", "c.lower_to_first_order(y, rhs, n, t)", 64, 10000)
add("pantelides", "d = dae(n)", "c.pantelides(d)", 16)
add("dae_index_reduce", "d = dae(n)", "c.dae_index_reduce(d)", 16)
add("rosenfeld_groebner", "d = dae(n)", "c.rosenfeld_groebner(d)", 4, 4000)
add("sensitivity_system", "o, vs = ode(n); ps = vs[:2]", "c.sensitivity_system(o, ps)", 16)
add("adjoint_system", "o, vs = ode(n)", "c.adjoint_system(o, [Z(1)] * n)", 16)
# ---- solving, ideals -----------------------------------------------------------------------------
add("solve", "eqs, vs = cyclic(n)", "c.solve(eqs, vs)", 4, 8)
add("solve_numerical", "eqs, vs = quadrics(n)", "c.solve_numerical(eqs, vs)", 2, 14)
add("triangularize", "eqs, vs = cyclic(n)", "c.triangularize(eqs, vs)", 4, 8)
add("primary_decomposition", "eqs, vs = cyclic(n)", "c.primary_decomposition(eqs, vs)", 4, 8)
add("radical", "eqs, vs = cyclic(n)", "c.radical(eqs, vs)", 4, 8)
add("diophantine", "e = x**2 - (10**n + 7) * y**2 - 1", "c.diophantine(e, [x, y])", 2, 4000)
add("resultant", "a = (x + y + 1)**n + x; b = (x - y + 2)**n - y", "c.resultant(a, b, y)", 8, 400)
add("subresultant_prs", "a = dense(n) + 3; b = dense(n - 1) - 1", "c.subresultant_prs(a, b, x)", 16, 8000)
add("sparse_interp_univariate", "f = lambda v: pow(1 + v, n, 1000003)",
    "c.sparse_interp_univariate(f, n + 1, 1000003)", 64, 1 << 16)
add("sparse_interp", "vs = syms(4); f = lambda pt: pow(1 + sum(pt), 9, 1000003)",
    "c.sparse_interp(f, vs, n, 9, 1000003)", 256, 1 << 16)
add("gcd_sparse", "vs = syms(6); q = sum(vs, Z(1))**3; a = mp(q * (sum(vs, Z(2))**n), vs); "
    "b = mp(q * (sum(vs, Z(3))**n), vs)", "c.gcd_sparse(a, b, 4000, 3 + n)", 1, 12)
add("real_roots", "e = falling(n)", "c.real_roots(e, x)", 16, 4000)
add("refine_root", "e = x**n - 2; r = c.real_roots(e, x)[-1]", "c.refine_root(e, r, x)", 64, 1 << 16)
add("factor_univariate_mod_p", "random.seed(3); cs = [random.randrange(1, 2**61) for _ in range(n)] + [1]",
    "c.factor_univariate_mod_p(cs, 2305843009213693951)", 64, 1 << 14)
add("lat_lll_reduce_rows", "rows = randrows(n, 30)", "c.lat_lll_reduce_rows(rows)", 8, 400)
add("guess_relation", "import math; cs = [str(math.pi**i) for i in range(n)]",
    "c.guess_relation(cs, precision_bits=64 * n)", 4, 256)
add("modular_reduce", "e = mp(dense(n), [x])", "c.modular_reduce(e, 1000003)", 1 << 10)
add("modular_lift_crt", "ps = [int(c.nt_nextprime(str(2**60 + 1000 * i), False)) for i in range(n)]\n"
    "ims = [c.modular_reduce(mp(dense(50), [x]), q) for q in ps]", "c.modular_lift_crt(ims, ps)", 64, 1 << 14)
# The decimal texts are made in the setup: str() of a large int holds the lock itself.
add("modular_rational_reconstruction", "mm = 10**n + 7; a, b = str(mm // 3), str(mm)",
    "c.modular_rational_reconstruction(a, b)", 64, 1 << 22)
add("modular_mignotte_bound", "e = mp(dense(n), [x])", "c.modular_mignotte_bound(e)", 1 << 10)
add("modular_select_lucky_prime", "d = str(3**n)", "c.modular_select_lucky_prime(d, [])", 64, 1 << 22)
# ---- number theory ---------------------------------------------------------------------------------
add("nt_isprime", "q = str(int(c.nt_nextprime(str(10**n + 5), False)))", "c.nt_isprime(q)", 64, 4000)
add("nt_factorint", "q = semiprime(n)", "c.nt_factorint(q)", 20, 140)
add("nt_nextprime", "q = str(10**n + 5005)", "c.nt_nextprime(q)", 64, 4000)
add("nt_totient", "q = semiprime(n)", "c.nt_totient(q)", 20, 140)
add("nt_jacobi", "q = str(3**n + 2)", "c.nt_jacobi('5', q)", 1 << 10, 1 << 22)
add("nt_nthroot_mod", "q = big_prime_mod(n)", "c.nt_nthroot_mod('4', 2, q)", 64, 4000)
add("nt_discrete_log", "q = big_prime_mod(n)", "c.nt_discrete_log(str(pow(5, 3**40, int(q))), '5', q)", 32, 400)
# ---- classes ---------------------------------------------------------------------------------------
for meth, nmax in (("det", 200), ("inverse", 400), ("rank", 400), ("nullspace", 400),
                   ("rational_canonical_form", 80), ("characteristic_polynomial_lambda_minus_m", 200),
                   ("minimal_polynomial", 200), ("lu", 400), ("jordan_form", 128), ("eigenvals", 256),
                   ("eigenvects", 128), ("diagonalize", 128), ("column_space", 400), ("row_space", 400),
                   ("cholesky", 200), ("qr", 100), ("matrix_exp", 64), ("simplify", 200),
                   ("transpose", 2000), ("trace", 2000), ("to_list", 2000)):
    setup = "M = fracmat(n)" if meth in ("inverse", "rational_canonical_form", "rank", "lu") \
        else "M = intmat(n)"
    if meth in ("eigenvals", "eigenvects", "diagonalize", "jordan_form", "matrix_exp"):
        # Rational eigenvalues: upper triangular with distinct diagonal entries.
        setup = "M = c.Matrix([[Z(i + 1 if i == j else ((i * 7 + j * 3) % 5 - 2) if j > i else 0) " \
                "for j in range(n)] for i in range(n)])"
    if meth == "cholesky":
        setup = "M = c.Matrix([[Z(sum(((i * 7 + l * 3) % 11 - 5) * ((j * 7 + l * 3) % 11 - 5) " \
                "for l in range(n)) + (n if i == j else 0)) for j in range(n)] for i in range(n)])"
    add(f"Matrix.{meth}", setup, f"M.{meth}()", 8, nmax)
add("Matrix.from_rows", "rows = [[Z(i + j) for j in range(n)] for i in range(n)]", "c.Matrix.from_rows(rows)", 64, 4000)
add("UniPoly.factor_z", "u = up(x**n - 1)", "u.factor_z()", 64, 1 << 14)
add("UniPoly.gcd", "a = up(dense(n) * (x + 1)); b = up(dense(n + 1) * (x + 1))", "a.gcd(b)", 256, 1 << 16)
add("UniPoly.from_symbolic", "e = dense(n)", "c.UniPoly.from_symbolic(e, x)", 1 << 10)
add("MultiPoly.factor_z", "a = mp((x + y + 1)**n * (x - y + 2)**n + 1, [x, y])", "a.factor_z()", 4, 200)
add("MultiPoly.gcd", "g = (x + y + z + 1)**n; a = mp(g * (x - 1), [x, y, z]); b = mp(g * (y + 2), [x, y, z])",
    "a.gcd(b)", 4, 200)
add("MultiPoly.from_symbolic", "e = (x + y + z + 1)**n", "c.MultiPoly.from_symbolic(e, [x, y, z])", 8, 255)
add("RationalFunction.from_symbolic", "a = dense(n); b = dense(n + 1)",
    "c.RationalFunction.from_symbolic(a, b, [x])", 64)
add("GroebnerBasis.compute", "eqs, vs = cyclic(n)", "c.GroebnerBasis.compute(eqs, vs, order='grevlex')", 4, 8)
add("GroebnerBasis.compute_f5", "eqs, vs = cyclic(n)", "c.GroebnerBasis.compute_f5(eqs, vs, 'grevlex')", 4, 8)
add("GroebnerBasis.compute_raw", "eqs, vs = cyclic(n); gp = [c.triangularize([e], vs)[0].polys()[0] for e in eqs]",
    "c.GroebnerBasis.compute_raw(gp, 'grevlex')", 4, 8)
add("Fps.coeffs", "f = fps(n)", "f.coeffs(n)", 64, 2000)
add("Fps.revert", "f = c.Fps.from_rational([0, 1], [1, -1, -1])", "f.revert().coeffs(n)", 16, 2000)
add("Fps.compose", "f = c.Fps.from_rational([0, 1], [1, -1, -1])", "f.compose(f).coeffs(n)", 16, 2000)
add("Fps.from_expr", "e = c.exp(c.sin(x)) / (1 - x)", "c.Fps.from_expr(e, x, n).coeffs(n)", 16, 2000)
add("CompiledFn.call_batch_raw", "f = compiled(200)", "f.call_batch_raw([0.5] * n, 1, n)", 1 << 10, 1 << 22)
add("CompileCache.compile", "cc = c.CompileCache(); e = sum((c.sin(x * i) for i in range(n)), Z(0))",
    "cc.compile(e, [x])", 1 << 10)
add("ArbBall.exp", "b = c.interval_eval(x, {x: c.ArbBall(0.5, 0.0)}, prec=n)", "b.exp()", 1 << 12, 1 << 24)
add("ExprPool.float", "", "str(p.float(1.0 / 3.0, n))", 1 << 12, 1 << 26)
add("ExprPool.integer", "q = 3**n", "p.integer(q)", 1 << 12, 1 << 24)
add("Expr.display_latex", "e = sum((c.sin(x * i) for i in range(n)), Z(0))", "e.display_latex()", 1 << 10)
add("Expr.display_unicode", "e = sum((c.sin(x * i) for i in range(n)), Z(0))", "e.display_unicode()", 1 << 10)
add("Expr.__str__", "e = sum((c.sin(x * i) for i in range(n)), Z(0))", "str(e)", 1 << 10)
add("Expr.__add__", "q = 2**n", "x + q", 1 << 12, 1 << 27)
add("DAE.new", "", "dae(n)", 64)
add("ODE.new", "", "ode(n)[0]", 64)
add("AcausalSystem.flatten", "A = c.AcausalSystem(p)\nfor i in range(n): A.add_component(c.resistor(f'r{i}', Z(i + 1))['component'])",
    "A.flatten(t)", 64)

# ---- products of expanded powers ---------------------------------------------------------------
POWERS = "e = (x + y + z + 1)**n * (x - 2 * y + z - 3)**n"
for name, call in (
        ("poly_normal", "c.poly_normal(e, [x, y, z])"),
        ("cancel", "c.cancel(e / (x + 1), [x, y, z])"),
        ("together", "c.together(e + 1 / (x + 1), [x, y, z])"),
        ("simplify", "c.simplify(e)"),
        ("simplify_expanded", "c.simplify_expanded(e)"),
        ("simplify_egraph", "c.simplify_egraph(e)"),
        ("collect_like_terms", "c.collect_like_terms(e)"),
        ("integrate", "c.integrate(e, x)"),
        ("diff", "c.diff(e, x)"),
        ("resultant", "c.resultant(e, x - y, y)"),
        ("MultiPoly.from_symbolic", "c.MultiPoly.from_symbolic(e, [x, y, z])"),
        ("MultiPoly.factor_z", "mp(e, [x, y, z]).factor_z()"),
        ("RationalFunction.from_symbolic", "c.RationalFunction.from_symbolic(e, x + 1, [x, y, z])")):
    add(name, POWERS, call, 4, 256, kind="product of powers")
# ---- other shapes -------------------------------------------------------------------------------
add("GroebnerBasis.compute", "eqs, vs = cyclic(n)", "c.GroebnerBasis.compute(eqs, vs, order='lex')", 4, 8,
    kind="lex")
add("primary_decomposition", "eqs = [(x - y)**n * (x + z), (y - z)**2 * (x + y + z - 1), x * y * z - 1]",
    "c.primary_decomposition(eqs, [x, y, z])", 2, 64, kind="powers")
add("simplify_egraph", "e = sum((c.sin(x + i)**2 + c.cos(x + i)**2 for i in range(n)), Z(0))",
    "c.simplify_egraph(e)", 8, kind="trig sum")
add("nt_nextprime", "q = str(10**n + 5999)", "c.nt_nextprime(q)", 64, 4000, kind="gap")
# ---- huge iterables -----------------------------------------------------------------------------
# R: a C iterable that runs no bytecode while it yields; S: a sequence of expressions whose
# length is its own code (it says 10**12) and whose items come from Python.
ITERABLE_SETUP = textwrap.dedent(
    """
    R = range(10**12)
    class Seq:
        def __init__(self, n, item): self.n, self.item = n, item
        def __len__(self): return self.n
        def __getitem__(self, i):
            if i >= self.n: raise IndexError
            return self.item
    S = Seq(10**12, x)
    f1 = c.compile_expr(x + 1, [x])
    """
)
for name, call in (
        ("Fps.from_poly", "c.Fps.from_poly(R)"),
        ("Fps.from_rational", "c.Fps.from_rational(R, [1, -1])"),
        ("Fps.from_rational", "c.Fps.from_rational([1], R)"),
        ("factor_univariate_mod_p", "c.factor_univariate_mod_p(R, 5)"),
        ("lat_lll_reduce_rows", "c.lat_lll_reduce_rows([R])"),
        ("lat_lll_reduce_rows", "c.lat_lll_reduce_rows([[1, 2]] * 3 + [R])"),
        ("modular_select_lucky_prime", "c.modular_select_lucky_prime('0', R)"),
        ("modular_lift_crt", "c.modular_lift_crt([], R)"),
        ("CompiledFn.call_batch_raw", "f1.call_batch_raw(R, 1, 10**12)"),
        ("guess_relation", "c.guess_relation(R)"),
        ("grad", "c.grad(x, S)"),
        ("jacobian", "c.jacobian(S, [x])"),
        ("poly_normal", "c.poly_normal(x, S)"),
        ("solve", "c.solve(S, [x])"),
        ("GroebnerBasis.compute", "c.GroebnerBasis.compute(S, [x])"),
        ("ExprPool.add", "p.add(S)"),
        ("ExprPool.mul", "p.mul(S)"),
        ("Matrix.from_rows", "c.Matrix.from_rows([S])"),
        ("compile_expr", "c.compile_expr(x, S)")):
    kind = "iterable" if f"{name} [iterable]" not in B else "iterable 2"
    small = re.sub(r"\bR\b", "range(1, 4)", re.sub(r"\bS\b", "[x, y]", call)).replace("10**12", "3")
    B[f"{name} [{kind}]"] = (ITERABLE_SETUP, call, None, None, (ITERABLE_SETUP, small))
# ---- printing ------------------------------------------------------------------------------------
BIGINT = "q = (1 << n) - 1; e = x * q + 1"
for name, setup, call in (
        ("Expr.__str__", BIGINT, "str(e)"),
        ("Expr.__repr__", BIGINT, "repr(e)"),
        ("Expr.display_latex", BIGINT, "e.display_latex()"),
        ("Expr.display_unicode", BIGINT, "e.display_unicode()"),
        ("DerivedResult.__repr__", BIGINT + "; d = c.diff(e * x, x)", "repr(d)"),
        ("UniPoly.__str__", BIGINT + "; u = up(e)", "str(u)"),
        ("MultiPoly.__str__", BIGINT + "; u = mp(e + y, [x, y])", "str(u)"),
        ("RationalFunction.__str__", BIGINT + "; u = c.RationalFunction.from_symbolic(e, x + 2, [x])",
         "str(u)"),
        ("Matrix.__repr__", BIGINT + "; M = c.Matrix([[e, x], [x, e]])", "repr(M)"),
        ("Series.__str__", BIGINT + "; u = c.series(e / (1 - x), x, Z(0), 4)", "str(u)"),
        ("to_lean", BIGINT, "c.to_lean(e)")):
    # The text's order of terms follows the pool's interning order, which the stopped call
    # changes: its characters are compared after the stop, not their order.
    add(name, setup, call, 1 << 16, 1 << 26, kind="printing",
        small=(setup, f"''.join(sorted({call}))"))

# Entries with no input that grows: constructors of one node, accessors of a stored value, small
# fixed-size numeric functions.
QUICK = {
    "version": "no input", "jit_is_available": "no input",
    "make_rule": "builds one rule from two given nodes",
    "And": "one node", "Or": "one node", "Not": "one node", "Forall": "one node", "Exists": "one node",
    "min": "one node", "max": "one node", "atan2": "one node",
    "resistor": "one component", "capacitor": "one component", "voltage_source": "one component",
}
for f in ("sin cos exp log sqrt tan sinh cosh tanh asin acos atan erf erfc abs sign floor ceil round "
          "gamma heaviside dirac_delta elliptic_e elliptic_f elliptic_pi").split():
    QUICK[f] = "builds one node over its argument (constant time)"


def entries():
    """Every registered function and class method, by name."""
    import corvenna as c
    names = []
    for n in c.__all__:
        o = getattr(c, n)
        if inspect.isclass(o):
            if issubclass(o, BaseException):
                continue
            names += [f"{n}.{m}" for m in dir(o) if not m.startswith("_")]
        elif callable(o):
            names.append(n)
    return names


CHILD = PRELUDE + textwrap.dedent(
    """
    mode, setup, call = sys.argv[1], sys.argv[2], sys.argv[3]
    def answer(src):
        try:
            return eval(src)
        except Exception as e:
            return f"raised {type(e).__name__}: {e}"
    if mode == "size":
        n, nmax, budget = int(sys.argv[4]), int(sys.argv[5]), float(sys.argv[6])
        begun = time.monotonic()
        while True:
            exec(setup)
            print("try", n, flush=True)
            t0 = time.monotonic()
            try:
                exec(call)
            except Exception as e:  # a refusal that takes long is a long call all the same
                print("raised", type(e).__name__, str(e)[:100].replace(chr(10), " "), flush=True)
            dt = time.monotonic() - t0
            print("size", n, dt, flush=True)
            if dt > float(sys.argv[7]) or 2 * n > nmax or time.monotonic() - begun > budget:
                break
            n *= 2
    elif mode == "fresh":
        n = int(sys.argv[4])
        exec(setup)
        t0 = time.monotonic()
        out = answer(call)
        print("fresh", time.monotonic() - t0, flush=True)
        print("answer", answer_text(out), flush=True)
    else:
        n, n0 = int(sys.argv[4]), int(sys.argv[5])
        exec(setup)
        ticks = []
        done = threading.Event()
        def ticker():
            while not done.is_set():
                ticks.append(time.monotonic())
                time.sleep(0.01)
        th = threading.Thread(target=ticker, daemon=True)
        th.start()
        CALL = compile(call, "<call>", "exec")
        print("go", flush=True)
        started = time.monotonic()
        try:
            exec(CALL)
            ended = time.monotonic()
            print("finished", ended - started, flush=True)
        except KeyboardInterrupt:
            ended = time.monotonic()
            print("caught", repr(ended), flush=True)
        except Exception as e:
            ended = time.monotonic()
            print("finished", ended - started, flush=True)
        done.set()
        inside = [a for a in ticks if started <= a <= ended]
        gaps = [b - a for a, b in zip(inside, inside[1:])]
        print("gap", max(gaps, default=ended - started), flush=True)
        n = n0
        exec(sys.argv[6])
        t0 = time.monotonic()
        out = answer(sys.argv[7])
        print("after", time.monotonic() - t0, flush=True)
        print("answer", answer_text(out), flush=True)
    """
)


def child(args, timeout):
    return subprocess.run([sys.executable, "-c", CHILD, *args], capture_output=True, text=True,
                          timeout=timeout)


def size_of(name):
    """(n, seconds) of the first size past LONG; or (None, reason)."""
    setup, call, n0, nmax, _ = B[name]
    if n0 is None:
        return 0, None  # fixed: not sized
    proc = subprocess.Popen([sys.executable, "-c", CHILD, "size", setup, call, str(n0), str(nmax),
                             str(SIZING_BUDGET), str(LONG)], stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE, text=True)
    try:
        out, err = proc.communicate(timeout=SIZING_BUDGET + 20)
    except subprocess.TimeoutExpired:
        proc.kill()
        out, err = proc.communicate()
        tried = [int(l.split()[1]) for l in out.splitlines() if l.startswith("try")]
        if tried:
            return tried[-1], float("inf")
        return None, "setup alone ran past the sizing budget"
    sizes = [(int(l.split()[1]), float(l.split()[2])) for l in out.splitlines() if l.startswith("size")]
    if proc.returncode != 0:
        last = (err.strip().splitlines() or ["?"])[-1]
        if sizes and sizes[-1][1] > LONG:
            return sizes[-1]
        return None, f"refuses: {last[:110]}"
    if not sizes:
        return None, "no output"
    n, dt = sizes[-1]
    raised = [l for l in out.splitlines() if l.startswith("raised")]
    if dt <= LONG and raised:
        return None, f"refuses quickly at every size: {raised[-1][len('raised '):][:100]}"
    if dt <= LONG:
        return None, f"fast at every size within the bounds (n = {n}: {dt:.2f} s)"
    return n, dt


def measure(name, n):
    setup, call, n0, _, small = B[name]
    small_setup, small_call = small or (setup, call)
    n0 = 0 if n0 is None else n0
    proc = subprocess.Popen([sys.executable, "-c", CHILD, "stop", setup, call, str(n), str(n0),
                             small_setup, small_call],
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    res = {"latency": None, "gap": None, "after": None, "answer": None, "note": ""}
    # stderr is drained meanwhile: a long traceback would otherwise fill its pipe and stall the
    # child.
    err_parts = []
    drain = threading.Thread(target=lambda: err_parts.append(proc.stderr.read()), daemon=True)
    drain.start()
    try:
        line = proc.stdout.readline()
        while line and line.strip() != "go":
            line = proc.stdout.readline()
        time.sleep(SIGNAL_AFTER)
        sent = time.monotonic()
        if proc.poll() is None:
            os.kill(proc.pid, signal.SIGINT)
        try:
            proc.wait(timeout=KILL_AFTER)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait()
            res["note"] = "never stopped"
            return res
        # Through the text layer: readline may already hold the rest of a quick child's output,
        # which communicate() would pass by.
        out = proc.stdout.read()
        drain.join()
        err = "".join(err_parts)
    finally:
        if proc.poll() is None:
            proc.kill()
    for l in out.splitlines():
        if l.startswith("caught"):
            res["latency"] = float(l.split()[1]) - sent
        elif l.startswith("finished"):
            res["note"] = "ended before the signal"
        elif l.startswith("gap"):
            res["gap"] = float(l.split()[1])
        elif l.startswith("after"):
            res["after"] = float(l.split()[1])
        elif l.startswith("answer"):
            res["answer"] = l[len("answer "):]
    if proc.returncode != 0 and not res["note"]:
        res["note"] = "died: " + ((err.strip().splitlines() or ["?"])[-1])[:80]
    fresh = child(["fresh", small_setup, small_call, str(n0)], 120)
    res["fresh_answer"] = next((l[len("answer "):] for l in fresh.stdout.splitlines()
                                if l.startswith("answer")), None)
    return res


def audit(name):
    if name not in B:
        return name, None, QUICK.get(name, "no builder: an accessor or constructor of a stored value")
    n, dt = size_of(name)
    if n is None:
        return name, None, dt
    return name, (n, dt), measure(name, n)


def verdict(r):
    if r["note"] == "never stopped":
        return "NEVER STOPPED"
    if r["note"].startswith("died"):
        return "DIED"
    if r["latency"] is None:
        return r["note"] or "no stop seen"
    bad = []
    if r["latency"] > GOAL_LATENCY:
        bad.append("late")
    if r["gap"] is not None and r["gap"] > GOAL_GAP:
        bad.append("holds lock")
    if r["answer"] is None:
        bad.append("no answer after")
    elif (r["fresh_answer"] or "").split(" | ")[0] != r["answer"].split(" | ")[0]:
        bad.append("answer differs")
    return ", ".join(bad) or "ok"


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--only", nargs="*")
    ap.add_argument("--jobs", type=int, default=max(1, (os.cpu_count() or 2) // 2))
    ap.add_argument("--load", dest="load", action="store_true", default=True)
    ap.add_argument("--no-load", dest="load", action="store_false")
    a = ap.parse_args()
    names = sorted(set(entries()) | set(B))
    if a.only:
        names = [n for n in names if n in a.only or n.split(" [")[0] in a.only]
    load = []
    if a.load:
        for _ in range(max(0, 2 * (os.cpu_count() or 2) - a.jobs)):
            load.append(subprocess.Popen([sys.executable, "-c", "while True: pass"]))
    try:
        with concurrent.futures.ThreadPoolExecutor(a.jobs) as ex:
            results = list(ex.map(audit, names))
    finally:
        for q in load:
            q.kill()
            q.wait()
    print(f"# stop audit: {len(names)} entries, load {'2 x cores' if a.load else 'none'}, "
          f"{a.jobs} at a time; goals: stop <= {GOAL_LATENCY} s, ticker gap <= {GOAL_GAP} s")
    print(f"{'entry':44} {'n':>9} {'run s':>7} {'stop s':>7} {'after s':>8} {'gap s':>6}  verdict")
    skipped = []
    for name, size, r in results:
        if size is None:
            skipped.append((name, r))
            continue
        n, dt = size
        f = lambda v: "-" if v is None else f"{v:.3f}"
        run = "fixed" if dt is None else ">budget" if dt == float("inf") else f"{dt:.2f}"
        print(f"{name:44} {n:>9} {run:>7} {f(r['latency']):>7} {f(r['after']):>8} {f(r['gap']):>6}  "
              f"{verdict(r)}")
    print(f"\n# could not make run long ({len(skipped)}):")
    for name, why in skipped:
        print(f"{name:44} {why}")


if __name__ == "__main__":
    main()
