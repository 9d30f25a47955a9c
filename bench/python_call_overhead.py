"""Call overhead of the module frame against the same calls into CPython's own builtins.

Measures, per call:
  - a no-argument module function: corvenna.version() against sys.getrecursionlimit(), both
    METH_NOARGS builtins that return an existing object;
  - a one-parameter module function (METH_VARARGS | METH_KEYWORDS, the convention of 129 of the
    module's functions), by position and by keyword, against dict.get;
  - a method with two keyword arguments: Counter.noop2(a=1, b=2) (argument matching, a shared
    borrow of the receiver and its release) against str.split(sep=",", maxsplit=1).

and then one everyday call per subsystem against the same call in SymPy and SymEngine where they
have one (SymPy's cache is cleared before each of its calls, so its repeats are not free). Each
time is the best of five rounds of enough calls to fill 20 ms. A pool keeps the nodes and
results a later call could find, so each corvenna call but the four that take no expression runs
in a pool of its own, made before the round. Pass --subsystems to run only that table.

Run from the repository after building (the test module is built with the tests):
  PYTHONPATH=build/bindings .venv/bin/python bench/python_call_overhead.py [--subsystems]
"""

import statistics
import sys
import time
import timeit
import warnings

import corvenna
from peer_timing import best

try:
    import corvenna_testing
except ImportError:  # built only with the tests
    corvenna_testing = None

REPEAT = 7
NUMBER = 1_000_000


def per_call_ns(stmt, setup="pass", env=None):
    timer = timeit.Timer(stmt, setup=setup, globals=env)
    runs = timer.repeat(repeat=REPEAT, number=NUMBER)
    return min(runs) / NUMBER * 1e9, statistics.median(runs) / NUMBER * 1e9


def seconds_per_call(fn, rounds=5, fill=0.02):
    """Best of `rounds` rounds of as many calls as fill `fill` seconds, in seconds per call."""
    inner, t0 = 1, time.perf_counter()
    fn()
    while (time.perf_counter() - t0) * inner < fill and inner < 100_000:
        inner *= 2
    return best(fn, rounds, inner)


def seconds_per_fresh_call(fn, make, rounds=5, fill=0.02):
    """seconds_per_call of fn(q) with each call given its own make() made before the round."""
    inner, t0 = 1, time.perf_counter()
    fn(make())
    while (time.perf_counter() - t0) * inner < fill and inner < 20_000:
        inner *= 2
    best = float("inf")
    for _ in range(rounds):
        qs = [make() for _ in range(inner)]
        t0 = time.perf_counter()
        for q in qs:
            fn(q)
        best = min(best, (time.perf_counter() - t0) / inner)
        del qs
    return best


def subsystem_calls():
    """(subsystem, call, ours, SymPy's or None, SymEngine's or None), each a thunk."""
    import corvenna as c

    try:
        import sympy as sp
    except ImportError:
        sp = None
    try:
        import symengine as se
    except ImportError:
        se = None
    class Fresh:
        """A new pool and its symbols, so that no call finds the last one's nodes interned."""

        def __init__(self):
            p = self.p = c.ExprPool()
            self.n = p.integer
            self.x, self.y, self.t, self.s, self.k, self.nn, self.yp, self.dx, self.dy = (
                p.symbol(v) for v in ("x", "y", "t", "s", "k", "n", "yp", "dx", "dy"))

    def m3(q):
        n = q.n
        return c.Matrix([[n(2), n(1), n(0)], [n(1), n(3), n(1)], [n(0), n(1), n(4)]])

    def dae(q):
        return c.DAE.new([q.dx - q.y, q.x - q.t], [q.x, q.y], [q.dx, q.dy], q.t)

    def no_pool(call):  # a call that takes no expression: timed without a fresh pool
        call.no_pool = True
        return call

    q0 = Fresh()
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        fn = c.compile_expr(c.sin(q0.x) * q0.y, [q0.x, q0.y])
    rows = [
        ("1 kernel", "build x*y + x", lambda q: q.x * q.y + q.x, "x*y + x", "x*y + x"),
        ("1 kernel", "subs x -> 2", lambda q: c.subs(q.x * q.y + q.x, {q.x: q.n(2)}),
         "(x*y + x).subs(x, 2)", "(x*y + x).subs({x: 2})"),
        ("2 numeric", "eval sin(x)*y",
         lambda q: c.eval_expr(c.sin(q.x) * q.y, {q.x: 0.5, q.y: 2.0}),
         "(sin(x)*y).evalf(subs={x: 0.5, y: 2.0})", "(sin(x)*y).subs({x: 0.5, y: 2.0})"),
        ("2 numeric", "ball eval x*x",
         lambda q: c.interval_eval(q.x * q.x, {q.x: c.ArbBall(2.0, 0.5)}),
         None, None),
        ("3 simplifier", "simplify sin^2 + cos^2",
         lambda q: c.simplify_trig(c.sin(q.x) ** 2 + c.cos(q.x) ** 2),
         "trigsimp(sin(x)**2 + cos(x)**2)", None),
        ("5 calculus", "diff x^2 sin x", lambda q: c.diff(q.x**2 * c.sin(q.x), q.x),
         "diff(x**2*sin(x), x)", "diff(x**2*sin(x), x)"),
        ("5 calculus", "limit sin(x)/x at 0", lambda q: c.limit(c.sin(q.x) / q.x, q.x, q.n(0)),
         "limit(sin(x)/x, x, 0)", None),
        ("5 calculus", "series exp(x) to 6", lambda q: c.series(c.exp(q.x), q.x, q.n(0), 6),
         "series(exp(x), x, 0, 6)", "series(exp(x), x, n=6)"),
        ("6 polynomials", "factor x^4 - 1",
         lambda q: c.MultiPoly.from_symbolic(q.x**4 - 1, [q.x]).factor_z(), "factor(x**4 - 1)",
         None),
        ("7 ideals", "groebner {xy-1, y^2-1}",
         lambda q: c.GroebnerBasis.compute([q.x * q.y - 1, q.y**2 - 1], [q.x, q.y]),
         "groebner([x*y - 1, y**2 - 1], x, y)", None),
        ("8-12 integration", "integrate x e^x", lambda q: c.integrate(q.x * c.exp(q.x), q.x),
         "integrate(x*exp(x), x)", None),
        ("8-12 integration", "integrate 1/(x^2+1)", lambda q: c.integrate(1 / (q.x**2 + 1), q.x),
         "integrate(1/(x**2 + 1), x)", None),
        ("13 matrices", "det 3x3", lambda q: m3(q).det(), "M3.det()", "ME3.det()"),
        ("13 matrices", "eigenvals 3x3", lambda q: m3(q).eigenvals(), "M3.eigenvals()", None),
        ("13 lattices", "LLL 2x2", no_pool(lambda q: c.lat_lll_reduce_rows([[2, 0], [1, 1]])),
         "Matrix([[2, 0], [1, 1]]).to_DM().lll()", None),
        ("14 solving", "solve x^2 - 1", lambda q: c.solve([q.x**2 - 1], [q.x]),
         "solve(x**2 - 1, x)", None),
        ("14 solving", "diophantine 3x + 5y = 7",
         lambda q: c.diophantine(3 * q.x + 5 * q.y - 7, [q.x, q.y]),
         "diophantine(3*x + 5*y - 7)", None),
        ("14 solving", "real roots x^3 - 2", lambda q: c.real_roots(q.x**3 - 2, q.x),
         "real_roots(x**3 - 2)", None),
        ("15 sums", "sum k^2, k = 1..n", lambda q: c.sum_definite(q.k**2, q.k, q.n(1), q.nn),
         "summation(k**2, (k, 1, n))", None),
        ("16 transforms", "laplace e^t", lambda q: c.laplace_transform(c.exp(q.t), q.t, q.s),
         "laplace_transform(exp(t), t, s, noconds=True)", None),
        ("17 ODE", "dsolve y' = y", lambda q: c.dsolve(q.yp - q.y, q.x, q.y, [q.yp]),
         "dsolve(f(x).diff(x) - f(x))", None),
        ("17 DAE", "index reduction", lambda q: c.dae_index_reduce(dae(q)), None, None),
        ("23 e-graph", "simplify_egraph x*1 + 0",
         lambda q: c.simplify_egraph(q.x * q.n(1) + q.n(0)), None, None),
        ("24 number theory", "factorint 2^40 - 1", no_pool(lambda q: c.nt_factorint(2**40 - 1)),
         "factorint(2**40 - 1)", None),
        ("24 modular", "factor x^2 - 1 mod 5",
         no_pool(lambda q: c.factor_univariate_mod_p([-1, 0, 1], 5)),
         "Poly(x**2 - 1, x, modulus=5).factor_list()", None),
        ("25 compiled", "call compiled sin(x)*y", no_pool(lambda q: fn([0.5, 2.0])), "F(0.5, 2.0)",
         "FE(0.5, 2.0)"),
        ("25 export", "emit C for x^2 + 1", lambda q: c.emit_c(q.x**2 + 1, q.x), "ccode(x**2 + 1)",
         None),
        ("25 export", "to_lean x + y", lambda q: c.to_lean(q.x + q.y), None, None),
    ]
    peers = []
    if sp is not None:
        env = {name: getattr(sp, name) for name in dir(sp) if not name.startswith("_")}
        env.update(x=sp.Symbol("x"), y=sp.Symbol("y"), t=sp.Symbol("t"), s=sp.Symbol("s"),
                   k=sp.Symbol("k"), n=sp.Symbol("n"), f=sp.Function("f"))
        env["M3"] = sp.Matrix([[2, 1, 0], [1, 3, 1], [0, 1, 4]])
        env["F"] = sp.lambdify((env["x"], env["y"]), sp.sin(env["x"]) * env["y"])
        peers.append(("sympy", sp, env, 4))
    if se is not None:
        env = {name: getattr(se, name) for name in dir(se) if not name.startswith("_")}
        env.update(x=se.Symbol("x"), y=se.Symbol("y"))
        env["ME3"] = se.DenseMatrix([[2, 1, 0], [1, 3, 1], [0, 1, 4]])
        env["FE"] = se.Lambdify([env["x"], env["y"]], [se.sin(env["x"]) * env["y"]])
        peers.append(("symengine", se, env, 5))
    out = []
    for sub, label, ours, *theirs in rows:
        thunks = []
        for name, mod, env, at in peers:
            text = theirs[at - 4]
            if text is None:
                thunks.append((name, None, False))
                continue
            code = compile(text, f"<{name}>", "eval")
            # a lambdified function reads no cache, so its calls are timed as they are
            cleared = name == "sympy" and not text.startswith("F(")
            if cleared:
                clear = mod.core.cache.clear_cache
                thunk = (lambda code=code, env=env, clear=clear: (clear(), eval(code, env)))
            else:
                thunk = (lambda code=code, env=env: eval(code, env))
            thunks.append((name, thunk, cleared))
        if getattr(ours, "no_pool", False):
            out.append((sub, label, lambda ours=ours: seconds_per_call(lambda: ours(q0)), thunks))
        else:
            out.append((sub, label, lambda ours=ours: seconds_per_fresh_call(ours, Fresh), thunks))
    return out


def subsystem_table():
    import sympy

    calls = subsystem_calls()
    clear = seconds_per_call(sympy.core.cache.clear_cache)  # taken off SymPy's times
    print(f"\nOne call per subsystem, µs per call; ratio = ours / peer (> 1: corvenna is slower, "
          f"marked *); SymPy {sympy.__version__} less {clear * 1e6:.1f} µs of cache clearing")
    print(f"{'subsystem':17} {'call':26} {'corvenna':>10}  {'sympy':>10} {'ratio':>8}  "
          f"{'symengine':>10} {'ratio':>8}")
    for sub, label, timed, thunks in calls:
        with warnings.catch_warnings():
            warnings.simplefilter("ignore")
            mine = timed()
        cells = ""
        for name, thunk, cleared in thunks:
            if thunk is None:
                cells += f"  {'-':>10} {'':>8}"
                continue
            try:
                theirs = seconds_per_call(thunk)
            except Exception as err:  # a peer's own failure is shown, not fatal
                cells += f"  {type(err).__name__[:10]:>10} {'':>8}"
                continue
            if cleared:
                theirs = max(theirs - clear, 1e-9)
            ratio = mine / theirs
            cells += f"  {theirs * 1e6:10.1f} {ratio:7.3f}{'*' if ratio > 1 else ' '}"
        print(f"{sub:17} {label:26} {mine * 1e6:10.1f}{cells}")
        sys.stdout.flush()


def main():
    if sys.argv[1:] == ["--subsystems"]:
        subsystem_table()
        return
    env = {"corvenna": corvenna, "sys": sys, "t": corvenna_testing, "d": {"a": 1}, "s": "a,b,c"}
    cases = [("corvenna.version()", "sys.getrecursionlimit()")]
    if corvenna_testing is not None:
        env["c"] = corvenna_testing.Counter(0)
        env["nothing"] = corvenna_testing.nothing
        env["no_args"] = corvenna_testing.no_args
        cases = [
            ("corvenna.version()", "sys.getrecursionlimit()"),
            ("no_args()", "sys.getrecursionlimit()"),
            ("nothing(1)", "d.get('a')"),
            ("nothing(x=1)", "d.get('a', None)"),
            ("c.noop2(a=1, b=2)", "s.split(sep=',', maxsplit=1)"),
            ("c.noop2(1, 2)", "s.split(',', 1)"),
        ]
    print(f"Python {sys.version.split()[0]}; best of {REPEAT} x {NUMBER} calls, ns per call (median)")
    print(f"{'call':34} {'ns':>14}   {'builtin baseline':34} {'ns':>14}   ratio")
    for ours, theirs in cases:
        best, median = per_call_ns(ours, env=env)
        line = f"{ours:34} {best:7.1f} ({median:5.1f})"
        if theirs is not None:
            b_best, b_median = per_call_ns(theirs, env=env)
            line += f"   {theirs:34} {b_best:7.1f} ({b_median:5.1f})   {best / b_best:4.2f}x"
        print(line)
    subsystem_table()


if __name__ == "__main__":
    main()
