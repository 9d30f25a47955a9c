"""A tour of corvenna: one short call per area, each printed with its result.

Run it with `bash scripts/tour`, which builds the module and the pelloq program first.
"""

import os
import subprocess
import tempfile
import warnings

import corvenna as cv

# compile_expr warns once when the build has no native code generator; the tour shows results only.
warnings.simplefilter("ignore", RuntimeWarning)


def show(label, value):
    print(f"{label:<22} {value}")


def section(title):
    print(f"\n== {title}")


# Every expression lives in a pool; equal expressions are one node, so == is instant.
pool = cv.ExprPool()
x, y, t, n, k, s, z = (pool.symbol(c) for c in "xytnksz")
one, zero = pool.integer(1), pool.integer(0)

section("Expressions")
show("expression", x ** 2 + 3 * x + 1)
show("same node", x + 1 == 1 + x)
show("exact integer", pool.integer(2 ** 100))
show("substituted", cv.subs(x ** 2 + y, {x: 3, y: 1}))
show("LaTeX", (x ** 2 / y).display_latex())

section("Functions, numbers and export")
show("evaluated", cv.eval_expr(cv.sin(x) * x, {x: 0.5}))
show("ball", cv.interval_eval(cv.exp(x), {x: cv.ArbBall(1.0)}))
show("compiled", cv.compile_expr(x ** 2 + 1, [x])([3.0]))
show("C code", cv.emit_c(x ** 2 + 1, x).splitlines()[1].strip())
show("StableHLO", cv.to_stablehlo(x * x, [x]).splitlines()[1].strip())
show("Lean certificate", f"{len(cv.to_lean(cv.diff(x ** 2, x)).splitlines())} lines")
show("SVG plot", f"{len(cv.plot_svg(cv.sin(x), x, 0, 3))} bytes")
show("DOT graph", cv.plot_dot(x + 1).splitlines()[0])

section("Simplifier")
r = cv.simplify(x + x + pool.integer(2) + pool.integer(3))
show("simplified", r.value)
show("derivation", r.derivation.splitlines()[0])
show("trig identity", cv.simplify_trig(cv.sin(x) ** 2 + cv.cos(x) ** 2).value)
a = pool.symbol("a")
swap = cv.make_rule(cv.sin(a) ** 2, one - cv.cos(a) ** 2)
show("with a rule", cv.simplify_with(cv.sin(y) ** 2, [swap]).value)

section("Module frame and errors")
try:
    cv.nt_isprime(-7)
except cv.CorvennaError as e:
    show("error code", f"{type(e).__name__} {e.code}")
except ValueError as e:
    show("refused", e)

section("Calculus")
show("derivative", cv.diff(cv.sin(x) * x, x).value)
show("gradient", cv.grad(x * y + y, [x, y]))
show("limit", cv.limit(cv.sin(x) / x, x, zero))
show("series", cv.series(cv.sin(x), x, 0, 6))
show("asymptotic", cv.asymptotic_expand(1 / (x + 1), x, 3))
show("power series", [cv.Fps.from_expr(cv.exp(x), x, 6).coeff(i) for i in range(5)])

section("Polynomials and number theory")
show("factor over Z", cv.UniPoly.from_symbolic(x ** 4 - 1, x).factor_z().factor_list())
show("real roots", cv.real_roots(x ** 3 - 2 * x, x))
show("partial fractions", cv.apart(1 / (x ** 2 - 1), x))
show("resultant", cv.resultant(x ** 2 - 2, x ** 2 - 3, x))
show("factor integer", cv.nt_factorint(2 ** 64 + 1))

section("Groebner bases and ideals")
gb = cv.GroebnerBasis.compute([x ** 2 + y ** 2 - 1, x - y], [x, y])
show("basis", gb)
show("radical", cv.radical([x ** 2], [x]))

section("Integration")
show("rational", cv.integrate(1 / (x ** 2 + 1), x).value)
show("exponential tower", cv.integrate(x * cv.exp(x), x).value)
show("logarithmic tower", cv.integrate(1 / (x * cv.log(x)), x).value)
show("radical", cv.integrate(x / cv.sqrt(x ** 2 + 1), x).value)
show("elliptic", cv.integrate(1 / cv.sqrt(x ** 3 + 1), x).value)
show("definite", cv.integrate_definite(x ** 2, x, zero, one).value)

section("Matrices and lattices")
m = cv.Matrix.from_rows([[pool.integer(2), one], [one, pool.integer(2)]])
show("determinant", m.det())
show("eigenvalues", m.eigenvals())
show("LLL", cv.lat_lll_reduce_rows([[1, 0, 0, 31], [0, 1, 0, 17], [0, 0, 1, 11]])[0])

section("Solving, Diophantine equations, logic")
show("solve", cv.solve([x ** 2 - 2], [x]))
show("homotopy", cv.solve_numerical([x ** 2 + y ** 2 - 4, x * y - 1], [x, y])[0])
show("Pell", cv.diophantine(x ** 2 - 2 * y ** 2 - 1, [x, y]))
show("decide", cv.decide(cv.Forall(x, pool.gt(x ** 2 + 1, zero))))
show("satisfiable", cv.satisfiable(cv.And(pool.gt(x, one), pool.lt(x, zero))))

section("Sums, products and recurrences")
show("sum of squares", cv.sum_definite(k ** 2, k, one, n).value)
show("product", cv.product_definite(k, k, one, n).value)
fib = pool.func("a", [n + 2]) - pool.func("a", [n + 1]) - pool.func("a", [n])
show("recurrence", cv.rsolve(fib, n, "a", {0: zero, 1: one}))

section("Transforms")
show("Laplace", cv.laplace_transform(cv.exp(-t), t, s))
show("Fourier", cv.fourier_transform(cv.exp(-x ** 2), x, pool.symbol("xi")))
show("Z", cv.z_transform(one, n, z))

section("Differential equations")
dy, d2y = pool.symbol("dy"), pool.symbol("d2y")
show("dsolve", cv.dsolve(d2y + 3 * dy + 2 * y, x, y, [dy, d2y])[0]["y_of_x"])
show("series solution", cv.series_solve(x, one, zero, one, zero, 4)["solutions"][0]["coeffs"])
xs, dxs, ys = pool.symbol("xs"), pool.symbol("dxs"), pool.symbol("ys")
dae = cv.DAE.new([dxs - ys, xs - cv.sin(t)], [xs, ys], [dxs, pool.symbol("dys")], t)
show("index reduction", cv.dae_index_reduce(dae))
h, vel = pool.symbol("h"), pool.symbol("vel")
ball = cv.HybridODE.new(cv.ODE([h, vel], [vel, pool.float(-9.81)], t))
bounce = cv.Event.new("bounce", h, [(vel, pool.rational(-4, 5) * vel)])
bounce.falling()
show("hybrid system", repr(ball.add_event(bounce)).splitlines()[-1].strip())
parts = [cv.voltage_source("V1", pool.symbol("Vs"))["component"],
         cv.resistor("R1", pool.symbol("R"))["component"],
         cv.capacitor("C1", pool.symbol("C"))["component"]]
circuit = cv.AcausalSystem(pool)
for part in parts:
    circuit.add_component(part)
for a, b in [("V1.p", "R1.p"), ("R1.n", "C1.p"), ("C1.n", "V1.n")]:
    circuit.connect(*(c.port(name) for name in (a, b) for c in parts if c.port(name) is not None))
rc = circuit.flatten(t)
show("RC circuit", f"{rc.n_equations()} equations in {rc.n_variables()} variables")

section("E-graph simplification")
show("simplify_egraph", cv.simplify_egraph(cv.sin(x) ** 2 + cv.cos(x) ** 2).value)

# A pool saves to a file and loads back as a new pool.
section("Pool files")
with tempfile.TemporaryDirectory() as directory:
    path = os.path.join(directory, "tour.pool")
    pool.save_to(path)
    loaded = cv.ExprPool.load_from(path)
    show("pool file", f"{os.path.getsize(path)} bytes; {loaded.symbol('x')} is back")

# The engine also runs stand-alone: the pelloq program on a small program file.
section("pelloq")
program = os.environ.get("PELLOQ")
source = os.path.join(os.path.dirname(os.path.abspath(__file__)), "arith.plq")
if program and os.access(program, os.X_OK):
    out = subprocess.run([program, source], capture_output=True, text=True,
                         check=True)
    show("arith.plq extracts", out.stdout.strip())
else:
    show("pelloq", "program not built (set PELLOQ to its path)")
