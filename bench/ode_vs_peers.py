"""Differential equations against SymPy, timed in one run.

  series       Bessel's equation of order 0 and 1 about 0 to order 20 and 100
               (SymPy: dsolve with the regular-singular power-series hint)
  sensitivity  building the forward sensitivity system of a 10-state, 10-parameter system
               (SymPy: the same S' = Jx·S + Jp from its Jacobians)
  simulate     solve_ivp over that sensitivity system (110 states), the right-hand side from
               compile_expr against sympy.lambdify
  rc ladder    pantelides and dae_index_reduce of the flattened RC ladder of 100 and 1000
               sections (no peer reduces a component model; the times stand alone)

A peer that is not installed is skipped. Run from the repository after building:
  PYTHONPATH=build/bindings .venv/bin/python bench/ode_vs_peers.py
"""

import warnings

import corvenna as cv
from peer_timing import best, ensure_pip

sympy = ensure_pip("sympy")
scipy_integrate = ensure_pip("scipy.integrate", "scipy")

# SymPy's power-series solver grows much faster than ours with the order; past this it is not run.
SYMPY_SERIES_MAX_ORDER = 20


def report(name, ours, peers):
    line = f"{name:28s} corvenna {ours * 1e3:10.3f} ms"
    for peer, t in peers:
        if t is None:
            line += f" | {peer}: skipped"
        else:
            line += f" | {peer} {t * 1e3:10.3f} ms (ratio {ours / t:7.3f})"
    print(line)


def bench_series():
    for nu in (0, 1):
        for order in (20, 100):
            def ours():
                p = cv.ExprPool()
                x = p.symbol("x")
                cv.series_solve(x, x * x, x, x * x - p.integer(nu * nu), p.integer(0), order)

            peers = []
            if sympy is not None:
                t = None
                if order <= SYMPY_SERIES_MAX_ORDER:
                    s = sympy.Symbol("x")
                    f = sympy.Function("y")
                    eq = s**2 * f(s).diff(s, 2) + s * f(s).diff(s) + (s**2 - nu**2) * f(s)
                    t = best(lambda: sympy.dsolve(eq, f(s), hint="2nd_power_series_regular", n=order),
                             repeat=1)
                peers.append(("sympy dsolve", t))
            report(f"Bessel {nu} order {order}", best(ours), peers)


def chain_system(p, t, n):
    """x_k' = -p_k·x_k + p_{k+1}·x_{k-1}·x_k / 10 + sin(t)/(k+1): coupled, nonlinear, non-autonomous."""
    xs = [p.symbol(f"x{k}") for k in range(n)]
    ps = [p.symbol(f"p{k}") for k in range(n)]
    rhs = []
    for k in range(n):
        f = -ps[k] * xs[k] + cv.sin(t) / p.integer(k + 1)
        if k > 0:
            f = f + ps[(k + 1) % n] * xs[k - 1] * xs[k] / p.integer(10)
        rhs.append(f)
    return xs, ps, rhs


def sympy_sensitivity(n):
    t = sympy.Symbol("t")
    xs = sympy.symbols(f"x0:{n}")
    ps = sympy.symbols(f"p0:{n}")
    rhs = []
    for k in range(n):
        f = -ps[k] * xs[k] + sympy.sin(t) / (k + 1)
        if k > 0:
            f = f + ps[(k + 1) % n] * xs[k - 1] * xs[k] / 10
        rhs.append(f)
    fx = sympy.Matrix(rhs)
    jx, jp = fx.jacobian(xs), fx.jacobian(ps)
    s = sympy.Matrix(n, n, lambda i, j: sympy.Symbol(f"S_{i}_{j}"))
    ds = (jx * s + jp).applyfunc(sympy.simplify)
    return t, list(xs), list(ps), s, list(rhs) + list(ds)


def bench_sensitivity(n=10):
    def ours():
        p = cv.ExprPool()
        t = p.symbol("t")
        xs, ps, rhs = chain_system(p, t, n)
        return cv.sensitivity_system(cv.ODE(xs, rhs, t), ps)

    peers = [("sympy", best(lambda: sympy_sensitivity(n), repeat=1))] if sympy is not None else []
    report(f"sensitivity {n}x{n} build", best(ours, repeat=3), peers)

    if scipy_integrate is None:
        return
    p = cv.ExprPool()
    t = p.symbol("t")
    xs, ps, rhs = chain_system(p, t, n)
    values = {q: p.float(0.5 + 0.05 * k) for k, q in enumerate(ps)}
    ext = cv.sensitivity_system(cv.ODE(xs, rhs, t), ps).extended_ode
    bound = [cv.subs(f, values) for f in ext.rhs()]
    inputs = ext.state_vars() + [t]
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", RuntimeWarning)
        fns = [cv.compile_expr(f, inputs) for f in bound]
    y0 = [1.0] * n + [0.0] * (n * n)

    def ours_run():
        scipy_integrate.solve_ivp(lambda tt, y: [f([*y, tt]) for f in fns], (0, 5), y0, rtol=1e-8)

    peers = []
    if sympy is not None:
        st, sx, sp, s, srhs = sympy_sensitivity(n)
        sub = {q: 0.5 + 0.05 * k for k, q in enumerate(sp)}
        args = [*sx, *[s[i, j] for j in range(n) for i in range(n)], st]
        order = list(range(n)) + [n + j * n + i for i in range(n) for j in range(n)]
        lam = sympy.lambdify(args, [srhs[k].subs(sub) for k in order], "math")

        def peer_run():
            scipy_integrate.solve_ivp(lambda tt, y: lam(*y, tt), (0, 5), y0, rtol=1e-8)

        peers.append(("sympy.lambdify", best(peer_run, repeat=3)))
    report(f"solve_ivp sensitivity {n}x{n}", best(ours_run, repeat=3), peers)


def rc_ladder(n):
    """V1 feeding n sections, each a series resistor into a node with a capacitor to ground."""
    p = cv.ExprPool()
    t = p.symbol("t")
    system = cv.AcausalSystem(p)
    src = cv.voltage_source("V1", p.symbol("Vs"))["component"]
    system.add_component(src)
    ground, feed = src.port("V1.n"), src.port("V1.p")
    for k in range(1, n + 1):
        r = cv.resistor(f"R{k}", p.symbol(f"R{k}_value"))["component"]
        c = cv.capacitor(f"C{k}", p.symbol(f"C{k}_value"))["component"]
        system.add_component(r)
        system.add_component(c)
        system.connect(feed, r.port(f"R{k}.p"))
        system.connect(r.port(f"R{k}.n"), c.port(f"C{k}.p"))
        system.connect(c.port(f"C{k}.n"), ground)
        feed = r.port(f"R{k}.n")
    return system.flatten(t)


def bench_rc_ladder():
    for n in (100, 1000):
        dae = rc_ladder(n)
        report(f"pantelides RC ladder {n}", best(lambda: cv.pantelides(dae), repeat=3), [])
        report(f"dae_index_reduce RC ladder {n}", best(lambda: cv.dae_index_reduce(dae), repeat=3),
               [])


if __name__ == "__main__":
    bench_series()
    bench_sensitivity()
    bench_rc_ladder()
