"""Every module function and every public method, getter and operator of every class, called with
hostile arguments: None, bools, integers past 2**64, nan and inf, str, bytes, empty, nested and
ragged lists, and an Expr or DerivedResult of another pool, each alone or in one slot of an
otherwise valid call (at any depth of its lists, tuples and dicts), on ordinary and edge objects
(zero, empty, degenerate) of each class. Only the module's own exceptions and TypeError, ValueError,
OverflowError and ZeroDivisionError may come out (and the few classes a Part names for one call);
a crash, a hang or a PanicException is a fault. Mixing in an object of another pool must be
refused with PoolError.

The calls run in a worker process (this file run as a script) so that a crash or a hang is caught
and reported with the call that caused it; the worker is restarted after the faulty call."""

import gc
import json
import math
import os
import select
import subprocess
import sys
import tempfile
from fractions import Fraction

import pytest

HERE = os.path.dirname(os.path.abspath(__file__))
SANITIZED = "asan" in os.environ.get("LD_PRELOAD", "")
# One call may take this long before it counts as a hang; the sanitizer build runs several times
# slower.
BUDGET = 40.0 if SANITIZED else 10.0
# The worker's memory bound (address space; resident set under the sanitizer, whose shadow
# memory rules out an address-space limit).
MEMORY_MB = 4096


# --- the values a sweep draws from ----------------------------------------------------------------


class Sample:
    """Valid values of one pool, one object of each class, and a second pool's Expr and
    DerivedResult."""

    def __init__(self):
        import corvenna as c

        self.c = c
        p = self.p = c.ExprPool()
        n = p.integer
        x, y, z, t = (p.symbol(s) for s in "xyzt")
        self.x, self.y, self.z, self.t = x, y, z, t
        self.n, self.k, self.s, self.xi = (p.symbol(s) for s in ("n", "k", "s", "xi"))
        self.e = x * y + x
        self.one, self.zero = n(1), n(0)
        self.dr = c.simplify(x + n(0))
        dx, dy = p.symbol("dx"), p.symbol("dy")
        self.dae = c.DAE.new([dx - y, x - t], [x, y], [dx, dy], t)
        self.ode = c.ODE([x], [-y * x], t)
        self.mp1 = c.MultiPoly.from_symbolic((x - 1) * (x + y), [x, y])
        self.mp2 = c.MultiPoly.from_symbolic((x + 1) * (x + y), [x, y])
        self.up = c.UniPoly.from_symbolic(x**2 - 1, x)
        self.up2 = c.UniPoly.from_symbolic(x - 1, x)
        self.roots = c.real_roots(x**2 - 2, x)
        self.mod5 = c.modular_reduce(c.MultiPoly.from_symbolic(3 * x - 2, [x]), 5)
        self.mod7 = c.modular_reduce(c.MultiPoly.from_symbolic(3 * x - 2, [x]), 7)
        self.chain = c.triangularize([x**2 + y**2 - 1, x - y], [x, y])[0]
        self.gb = c.GroebnerBasis.compute([x * y - 1, y**2 - 1], [x, y])
        self.rule = c.make_rule(c.sin(x), c.cos(x))
        self.cfg = c.EgraphConfig(node_limit=2000, iter_limit=5)
        self.ball = c.ArbBall(1.0, 0.5)
        self.fps = c.Fps.exp_series()
        self.matrix = c.Matrix([[n(2), n(1)], [n(1), n(2)]])
        self.pred = p.gt(x, n(0))
        self.formula = c.Exists(x, c.And(p.gt(x, n(0)), p.lt(x, n(1))))
        self.fn = c.compile_expr(x * y, [x, y])
        self.cache = c.CompileCache()
        q = self.foreign = c.ExprPool()
        self.fx = q.symbol("x")
        self.fdr = c.simplify(self.fx + q.integer(0))
        self.deep = [x]  # deeper than the interpreter's recursion limit
        for _ in range(100_000):
            self.deep = [self.deep]

    def instances(self):
        """One object of each class, by class name."""
        c, p, x, y, n = self.c, self.p, self.x, self.y, self.p.integer
        return {
            "EgraphConfig": lambda: self.cfg,
            "Fps": lambda: self.fps,
            "Domain": lambda: c.Domain.Real,
            "ExprPool": lambda: p,
            "Expr": lambda: self.e,
            "DerivedResult": lambda: self.dr,
            "Series": lambda: c.series(c.exp(x), x, n(0), 3),
            "UniPoly": lambda: self.up,
            "MultiPoly": lambda: self.mp1,
            "UniPolyFactorization": lambda: self.up.factor_z(),
            "MultiPolyFactorization": lambda: self.mp1.factor_z(),
            "UniPolyFactorModP": lambda: c.factor_univariate_mod_p([-1, 0, 1], 5),
            "RationalFunction": lambda: c.RationalFunction(self.up, self.up2),
            "RewriteRule": lambda: self.rule,
            "Matrix": lambda: self.matrix,
            "ODE": lambda: self.ode,
            "DAE": lambda: self.dae,
            "SensitivitySystem": lambda: c.sensitivity_system(self.ode, [y]),
            "CompiledFn": lambda: self.fn,
            "CompileCache": lambda: self.cache,
            "ArbBall": lambda: self.ball,
            "PrimitiveRegistry": lambda: c.PrimitiveRegistry(),
            "GbPoly": lambda: self.chain.polys()[0],
            "GroebnerBasis": lambda: self.gb,
            "RosenfeldGroebnerResult": lambda: c.rosenfeld_groebner(self.dae),
            "DaeIndexReduction": lambda: c.dae_index_reduce(self.dae),
            "PrimaryComponent": lambda: c.primary_decomposition([x**2], [x])[0],
            "RegularChain": lambda: self.chain,
            "CertifiedSolution": lambda: c.solve_numerical([x**2 - 1, y - 1], [x, y])[0],
            "DiophantineSolution": lambda: c.diophantine(3 * x + 5 * y - 7, [x, y]),
            "RootInterval": lambda: self.roots[1],
            "MultiPolyFp": lambda: self.mod5,
            "DirichletChi": lambda: c.DirichletChi(15),
            "Port": lambda: self.component().port("R1.p"),
            "Component": self.component,
            "AcausalSystem": lambda: c.AcausalSystem(p),
            "Event": self.event,
            "HybridODE": lambda: c.HybridODE.new(self.ode).add_event(self.event()),
        }

    def edge_instances(self):
        """Further objects at the edges of each class (empty, zero, degenerate), whose methods are
        swept the same way."""
        c, p, x, y, t, n = self.c, self.p, self.x, self.y, self.t, self.p.integer
        nan, inf = math.nan, math.inf
        return {
            "EgraphConfig": [lambda: c.EgraphConfig(0, 0, 0, 0, 0, False, False, False)],
            "Fps": [c.Fps.zero, c.Fps.x, lambda: c.Fps.from_expr(c.exp(x), x, 0),
                    lambda: c.Fps.from_poly([]), lambda: c.Fps.constant(Fraction(-7, 3))],
            "Expr": [lambda: n(0), lambda: p.pos_infinity(), lambda: p.float(nan),
                     lambda: p.rational(-1, 3), lambda: p.func("f", []), lambda: self.pred,
                     lambda: n(2**200), lambda: c.piecewise([], x), lambda: p.big_o(x)],
            "DerivedResult": [lambda: c.simplify(n(0))],
            "UniPoly": [lambda: c.UniPoly.from_symbolic(n(0), x),
                        lambda: c.UniPoly.from_symbolic(n(5), x)],
            "MultiPoly": [lambda: c.MultiPoly.from_symbolic(n(0), [x, y]),
                          lambda: c.MultiPoly.from_symbolic(n(6), [])],
            "RationalFunction": [lambda: c.RationalFunction.from_symbolic(n(0), n(1), [x])],
            "Matrix": [lambda: c.Matrix([[n(0)]]),
                       lambda: c.Matrix([[x, y], [y, x]]), lambda: c.Matrix([[n(1), n(2)]]),
                       lambda: c.Matrix([[n(0), n(0)], [n(0), n(0)]])],
            "ODE": [lambda: c.ODE([], [], t), lambda: c.ODE([x, y], [y, -x], t)],
            "DAE": [lambda: c.DAE.new([], [], [], t)],
            "CompiledFn": [lambda: c.compile_expr(n(5), [])],
            "ArbBall": [lambda: c.ArbBall(nan), lambda: c.ArbBall(inf, inf), lambda: c.ArbBall(0.0),
                        lambda: c.ArbBall(-1.0, 0.0, 2)],
            "GroebnerBasis": [lambda: c.GroebnerBasis.compute([n(1)], [x]),
                              lambda: c.GroebnerBasis.compute([x - x], [x])],
            "MultiPolyFp": [lambda: c.modular_reduce(c.MultiPoly.from_symbolic(5 * x, [x]), 5)],
            "DirichletChi": [lambda: c.DirichletChi(3),
                             lambda: c.DirichletChi(int(c.nt_nextprime(2**70)))],
        }

    def component(self):
        return self.c.resistor("R1", self.p.integer(2))["component"]

    def event(self):
        return self.c.Event.new("e", self.x - 1, [(self.y, self.p.integer(0))])

    def valid(self):
        """Plausible valid arguments of each callable, by target name: (args, kwargs)."""
        c, p, n = self.c, self.p, self.p.integer
        x, y, z, t, k, s, xi = self.x, self.y, self.z, self.t, self.k, self.s, self.xi
        e, nn = self.e, self.n
        f = lambda a: p.func("f", [a])  # noqa: E731
        unary = (x,)
        v = {
            "version": (), "jit_is_available": (),
            "_derived_result_context_simplify": (self.dr,),
            "simplify_egraph_with": (e, self.cfg), "simplify_with": (e, [self.rule]),
            "integrate_definite": (x, x, n(0), n(1)),
            "series": (c.exp(x), x, n(0), 3), "limit": (c.sin(x) / x, x, n(0)),
            "sum_indefinite": (k, k), "product_indefinite": (k, k),
            "sum_definite": (k, k, n(1), nn), "product_definite": (k, k, n(1), nn),
            "solve_linear_recurrence_homogeneous": (nn, [(-2, 1), (1, 1)], [n(3)]),
            "rsolve": (f(nn + 1) - 2 * f(nn), nn, "f", {0: n(3)}),
            "verify_wz_pair": (n(0), n(0), nn, k),
            "match_pattern": ((x, x), {"wildcards": True}),
            "apart": (1 / (x * (x + 1)), x), "horner": (x**2 + 1, x),
            "make_rule": (c.sin(x), c.cos(x)), "subs": (e, {x: n(1)}),
            "dsolve": (p.symbol("yp") - y, x, y, [p.symbol("yp")]),
            "laplace_transform": (c.exp(t), t, s), "inverse_laplace_transform": (1 / s, s, t),
            "fourier_transform": (c.exp(-x**2), x, xi),
            "inverse_fourier_transform": (c.dirac_delta(xi - 1), xi, x),
            "z_transform": (nn, nn, z), "inverse_z_transform": (z / (z - 1), z, nn),
            "multilimit": (x * y, x, y, n(0), n(0)), "asymptotic_expand": (x**2 + 1, x, 2),
            "series_solve": (x, n(1), n(0), n(1), n(0), 4),
            "atan2": (y, x), "min": (x, y), "max": (x, y),
            "elliptic_k": unary, "elliptic_e": unary, "elliptic_f": (x, y),
            "elliptic_pi": (x, y, z),
            "grad": (x * y, [x, y]), "jacobian": ([x * y, x + z], [x, y, z]),
            "lower_to_first_order": (x, -x, 2, t), "pantelides": (self.dae,),
            "resistor": ("R1", n(2)), "capacitor": ("C1", n(2)), "voltage_source": ("V1", n(2)),
            "sensitivity_system": (self.ode, [y]), "adjoint_system": (self.ode, [n(1)]),
            "compile_expr": (x * y, [x, y]), "eval_expr": (x * y, {x: 1.0, y: 2.0}),
            "interval_eval": (x, {x: self.ball}), "emit_c": (x**2 + 1, x),
            "piecewise": ([(p.lt(x, n(0)), -x)], x),
            "satisfiable": (self.formula,), "decide": (self.formula,),
            "And": (self.pred, p.lt(x, n(1))), "Or": (self.pred, p.lt(x, n(1))),
            "Not": (self.pred,), "Forall": (x, p.ge(x**2, n(0))), "Exists": (x, self.pred),
            "cad_project": ([x**2 + y**2 - 1], x), "cad_lift": ([x**2 - 2, x], x),
            "to_lean": (e,), "to_stablehlo": (c.sin(x) * y, [x, y]),
            "solve_numerical": (([x**2 - 1, y - 1], [x, y]),
                                {"max_bezout_paths": 8, "certify_prec_bits": 64}),
            "diophantine": (3 * x + 5 * y - 7, [x, y]),
            "solve": (([x**2 - 1], [x]), {"numeric": False, "method": "groebner"}),
            "triangularize": ([x**2 - 2], [x]), "primary_decomposition": ([x**2], [x]),
            "radical": ([x**2], [x]), "rosenfeld_groebner": (self.dae,),
            "dae_index_reduce": (self.dae,),
            "resultant": (x**2 + y**2 - 1, y - x, y), "subresultant_prs": (x**2 + 1, x - 2, x),
            "sparse_interp_univariate": (lambda a: (a * a + 3) % 997, 3, 997),
            "sparse_interp": (lambda pt: (pt[0] * pt[1] + 3) % 1009, [x, y], 4, 3, 1009),
            "gcd_sparse": (self.mp1, self.mp2, 4, 3),
            "real_roots": (x**2 - 2, x), "refine_root": (x**2 - 2, self.roots[1], x),
            "factor_univariate_mod_p": ([-1, 0, 1], 5),
            "lat_lll_reduce_rows": ([[2, 0], [1, 1]],), "guess_relation": ([1.0, 2.0, 3.0],),
            "modular_reduce": (self.mp1, 5), "modular_lift_crt": ([self.mod5, self.mod7], [5, 7]),
            "modular_rational_reconstruction": ("87", "101"),
            "modular_mignotte_bound": (self.mp1,), "modular_select_lucky_prime": ("0", []),
            "nt_isprime": (7,), "nt_factorint": (-12,), "nt_nextprime": (7,), "nt_totient": (9,),
            "nt_jacobi": (2, 15), "nt_nthroot_mod": ("5", 3, "11"),
            "nt_discrete_log": ("-1", "2", "5"),
            "plot_svg": (c.sin(x), x, 0.0, 6.28), "plot_dot": (x * x,),
            # constructors and static methods
            "EgraphConfig()": ((), {"node_limit": 100}), "ExprPool()": (),
            "RationalFunction()": (self.up, self.up2), "Matrix()": ([[n(1), x], [y, n(2)]],),
            "ODE()": ([x], [-x], t), "AcausalSystem()": (p,), "CompileCache()": (),
            "ArbBall()": (1.0, 0.5, 64), "PrimitiveRegistry()": (), "DirichletChi()": (15,),
            "Fps.binomial_series": (Fraction(1, 2),), "Fps.constant": (2,),
            "Fps.from_expr": (c.exp(x), x, 8), "Fps.from_poly": ([1, 2],),
            "Fps.from_rational": ([1], [1, -1]), "ExprPool.load_from": ("no-such.pool",),
            "UniPoly.from_coefficients": ([n(1), n(2)], x),
            "UniPoly.from_symbolic": (x**2 - 1, x), "MultiPoly.from_symbolic": (x * y, [x, y]),
            "RationalFunction.from_symbolic": (x**2 - 1, x - 1, [x]),
            "Matrix.from_rows": ([[n(1), n(2)]],), "ODE.new": ([x], [-x], t),
            "DAE.new": ([p.symbol("dx") - y, x], [x, y], [p.symbol("dx")], t),
            "GroebnerBasis.compute": ([x * y - 1], [x, y]),
            "GroebnerBasis.compute_f5": ([x * y - 1], [x, y]),
            "GroebnerBasis.compute_raw": (self.chain.polys(),),
            # methods
            "Fps.add": (self.fps,), "Fps.sub": (self.fps,), "Fps.mul": (self.fps,),
            "Fps.div": (self.fps,), "Fps.compose": (c.Fps.sin_series(),), "Fps.coeff": (3,),
            "Fps.coeffs": (4,), "Fps.scale": (2,), "Fps.to_expr": (x, 4),
            "ExprPool.add": ([x, y],), "ExprPool.mul": ([x, y],), "ExprPool.big_o": (x,),
            "ExprPool.exists": (x, self.pred), "ExprPool.forall": (x, self.pred),
            "ExprPool.float": (1.5,), "ExprPool.func": ("f", [x]), "ExprPool.integer": (3,),
            "ExprPool.rational": (1, 2), "ExprPool.save_to": ("sweep.pool",),
            "ExprPool.symbol": (("w",), {"domain": c.Domain.Real}),
            "ExprPool.pred_and": ([self.pred],), "ExprPool.pred_or": ([self.pred],),
            "ExprPool.pred_not": (self.pred,),
            "Expr.pow_expr": (n(2),),
            "UniPoly.gcd": (self.up2,), "MultiPoly.gcd": (self.mp2,),
            "Matrix.get": (0, 1),
            "ODE.with_ic": (x, n(1)),
            "CompiledFn.call_batch_raw": ([1.0, 2.0, 3.0, 4.0], 2, 2),
            "CompileCache.compile": (x * y, [x, y]), "CompileCache.contains": (x * y, [x, y]),
            "ArbBall.contains": (1.2,),
            "PrimitiveRegistry.capabilities": ("sin",),
            "PrimitiveRegistry.is_registered": ("sin",),
            "GroebnerBasis.contains": (x * y - 1,),
            "GroebnerBasis.reduce": (self.chain.polys()[0],),
            "DirichletChi.eval": (2,),
            "Event.new": ("e", x - 1, [(y, n(0))]), "HybridODE.new": (self.ode,),
            "HybridODE.add_event": (self.event(),), "Component.port": ("R1.p",),
            "AcausalSystem.add_component": (self.component(),),
            "AcausalSystem.connect": (self.component().port("R1.p"),
                                      c.capacitor("C1", n(1))["component"].port("C1.n")),
            "AcausalSystem.flatten": (t,),
        }
        for name in ("ge", "gt", "le", "lt", "pred_eq", "pred_ne"):
            v["ExprPool." + name] = (x, y)
        return v


def arg_defaults(s):
    """Arguments for a callable the table does not name, from its parameter names."""
    return {"expr": s.e, "var": s.x, "vars": [s.x, s.y]}


def bad_values(s):
    """The hostile values, each with the label a report shows."""
    return [
        ("None", None), ("True", True), ("False", False), ("2**64+1", 2**64 + 1),
        ("-2**65", -(2**65)), ("nan", math.nan), ("inf", math.inf), ("-inf", -math.inf),
        ("''", ""), ("'x'", "x"), ("b'x'", b"x"), ("[]", []), ("[[]]", [[]]),
        ("[1,[2,3]]", [1, [2, 3]]), ("[[1,2],[3]]", [[1, 2], [3]]), ("()", ()), ("{}", {}),
        ("[None]", [None]), ("foreign Expr", s.fx), ("foreign DerivedResult", s.fdr),
        ("-1", -1), ("0", 0), ("1.5", 1.5),
        ("-0.0", -0.0), ("Fraction(1,3)", Fraction(1, 3)), ("Matrix", s.matrix),
        ("lambda", lambda *a: None), ("object()", object()), ("deep list", s.deep),
    ]


# Refusals in Python's own classes beyond the four every call may raise: the compiled evaluators'
# RuntimeError, load_from's FileNotFoundError, Matrix.get's IndexError outside the shape, and the
# ValueError with which the logic constructors, piecewise and the decomposition refuse a foreign
# expression.
EXTRA_ALLOWED = {
    "CompiledFn": (RuntimeError,), "CompileCache": (RuntimeError,),
    "ExprPool.load_from": (FileNotFoundError,), "Matrix.get": (IndexError,),
}
FOREIGN_AS_VALUE_ERROR = {"And", "Or", "Forall", "Exists", "piecewise", "cad_project", "cad_lift"}


def target_key(label):
    """The name a target's allowances are filed under: "Matrix#2.det ops" -> "Matrix.det"."""
    head = label.split(" ")[0].removesuffix("()")
    cls, dot, member = head.partition(".")
    return cls.split("#")[0] + dot + member


def foreign_in_place(label, valid, c):
    """Whether the bad value is another pool's object standing where this pool's belongs."""
    return (label == "foreign Expr" and isinstance(valid, c.Expr)) or (
        label == "foreign DerivedResult" and isinstance(valid, c.DerivedResult))


# --- the targets ----------------------------------------------------------------------------------


def params(fn):
    """Parameter names and kinds from a text signature, without the receiver."""
    import inspect

    try:
        sig = inspect.signature(fn)
    except (ValueError, TypeError):
        return None
    return [(q.name, q.kind, q.default is not inspect.Parameter.empty)
            for q in sig.parameters.values() if q.name not in ("self", "$self")]


def targets(s):
    """Every callable of the module: (name, a function returning the callable, valid (args,
    kwargs), the receiver or None)."""
    import inspect

    from module_tables import CLASSES, FUNCTIONS

    c = s.c
    insts = s.instances()
    edges = s.edge_instances()
    valid = s.valid()
    out = []

    def entry(name, get, fn, receiver=None, label=None):
        v = valid.get(name)
        if v is None:
            ps = params(fn) or []
            guess = arg_defaults(s)
            v = tuple(guess.get(q[0], s.x) for q in ps if not q[2] and q[1] != q[1].KEYWORD_ONLY)
        if not (len(v) == 2 and isinstance(v[1], dict) and isinstance(v[0], tuple)):
            v = (v, {})
        out.append((label or name, get, v, receiver))

    for name in FUNCTIONS:
        fn = getattr(c, name, None)
        if fn is not None:
            entry(name, lambda fn=fn: fn, fn)
    for cname in CLASSES:
        cls = getattr(c, cname, None)
        if cls is None:
            continue
        if getattr(cls, "__text_signature__", None):
            entry(cname + "()", lambda cls=cls: cls, cls)
        for nth, make in enumerate([insts[cname]] + edges.get(cname, [])):
            tag = cname if nth == 0 else f"{cname}#{nth}"
            try:
                inst = make()
            except Exception as err:  # the sample itself is refused: a fault of this table
                out.append((tag + " sample", None, err, None))
                continue
            for m in sorted(dir(cls)):
                if m.startswith("_"):
                    continue
                raw = inspect.getattr_static(cls, m)
                name = f"{cname}.{m}"
                kind = type(raw).__name__
                if kind == "getset_descriptor":
                    out.append((f"{tag}.{m}", "getset", inst, None))
                elif kind in ("staticmethod", "builtin_function_or_method"):
                    if nth == 0:
                        entry(name, lambda cls=cls, m=m: getattr(cls, m), getattr(cls, m))
                elif callable(raw):
                    entry(name, lambda inst=inst, m=m: getattr(inst, m), getattr(inst, m), inst,
                          f"{tag}.{m}")
                    if nth == 0:
                        out.append((name + " unbound", lambda cls=cls, m=m: getattr(cls, m),
                                    ((), {}), "unbound"))
                elif nth == 0:  # a class attribute such as Domain.Real
                    out.append((name, "attr", cls, None))
            out.append((tag + " ops", "ops", inst, None))
    return out


def involves_expr(v, c):
    if isinstance(v, (c.Expr, c.DerivedResult, c.ExprPool)):
        return True
    if isinstance(v, (list, tuple)):
        return any(involves_expr(i, c) for i in v)
    if isinstance(v, dict):
        return any(involves_expr(i, c) for i in v) or any(involves_expr(i, c) for i in v.values())
    return False


def leaves(value, path=(), depth=0):
    """Every place in a nest of tuples, lists and dict values where one value can be swapped:
    (path, the value there). Dict keys are reached as ('key', k)."""
    if path:
        yield path, value
    if depth > 3:
        return
    if isinstance(value, (list, tuple)):
        for i, item in enumerate(value):
            yield from leaves(item, path + (i,), depth + 1)
    elif isinstance(value, dict):
        for key, item in value.items():
            yield path + (("key", key),), key
            yield from leaves(item, path + (key,), depth + 1)


def replaced(value, path, new):
    """value with the place at path holding new."""
    if not path:
        return new
    step, rest = path[0], path[1:]
    if isinstance(value, dict):
        if isinstance(step, tuple) and step[0] == "key" and not rest:
            out = {}
            for k, v in value.items():
                out[new if k is step[1] else k] = v
            return out
        return {k: replaced(v, rest, new) if k is step else v for k, v in value.items()}
    items = [replaced(v, rest, new) if i == step else v for i, v in enumerate(value)]
    return tuple(items) if isinstance(value, tuple) else items


def calls(s, tgt):
    """The calls of one target: (label, thunk, must_be_pool_error)."""
    import operator

    c = s.c
    name, get, v, receiver = tgt
    bads = bad_values(s)
    if get is None:  # the sample could not be built: a fault of the sweep's own table
        return [(name, lambda: (_ for _ in ()).throw(AssertionError(f"no sample: {v!r}")), False)]
    if get == "getset":
        out = [(name, lambda: getattr(v, name.split(".")[1]), False)]
        attr = name.split(".")[1]
        for lab, b in bads:
            out.append((f"{name} = {lab}", lambda b=b: setattr(v, attr, b), False))
        return out
    if get == "attr":
        return [(name, lambda: getattr(v, name.split(".")[1]), False)]
    if get == "ops":
        ops = [("+", operator.add), ("-", operator.sub), ("*", operator.mul),
               ("/", operator.truediv), ("**", operator.pow), ("==", operator.eq),
               ("<", operator.lt), ("[]", operator.getitem)]
        out = [(f"{name} {u}", lambda f=f: f(v), False)
               for u, f in (("neg", operator.neg), ("hash", hash), ("bool", bool), ("len", len),
                            ("str", str), ("repr", repr), ("iter", lambda o: list(iter(o))))]
        for lab, b in bads:
            for sym, f in ops:
                out.append((f"{name} {sym} {lab}", lambda f=f, b=b: f(v, b), False))
                if sym != "[]":  # b[v] is the bad value's own indexing
                    out.append((f"{lab} {sym} {name}", lambda f=f, b=b: f(b, v), False))
        return out
    args, kw = v
    if receiver == "unbound":
        return [(f"{name}({lab})", lambda b=b: get()(b), False) for lab, b in bads]
    out = [(f"{name}(valid)", lambda: get()(*args, **kw), False),
           (f"{name}(valid, extra None)", lambda: get()(*args, None, **kw), False)]
    if args:
        out.append((f"{name}(one argument short)", lambda: get()(*args[:-1], **kw), False))
    out.append((f"{name}(valid, bogus=1)", lambda: get()(*args, bogus=1, **kw), False))
    names = [q[0] for q in params(get()) or [] if q[1] in (q[1].POSITIONAL_OR_KEYWORD,)]
    if args and len(names) >= len(args):
        by_name = dict(zip(names, args), **kw)
        out.append((f"{name}(valid, by keyword)", lambda: get()(**by_name), False))
        twice = dict(kw, **{names[0]: args[0]})
        out.append((f"{name}(valid, first also by keyword)", lambda: get()(*args, **twice), False))
    for path, old in leaves(args):
        where = "".join(f"[{step!r}]" if j else f"arg{step}" for j, step in enumerate(path))
        rest = replaced(args, path, None)
        pool_bound = (receiver is not None and involves_expr(receiver, c)) or involves_expr(rest, c)
        for lab, b in bads:
            try:
                a = replaced(args, path, b)
            except TypeError:  # an unhashable value cannot be a dict key
                continue
            must = foreign_in_place(lab, old, c) and pool_bound
            out.append((f"{name}({where}={lab})", lambda a=a: get()(*a, **kw), must))
    for key in kw:
        for lab, b in bads:
            k2 = dict(kw, **{key: b})
            out.append((f"{name}({key}={lab})", lambda k2=k2: get()(*args, **k2), False))
    if len(args) > 1:
        for lab, b in bads:
            out.append((f"{name}(all={lab})", lambda b=b: get()(*([b] * len(args)), **kw), False))
    return out


def judge(c, target, label, thunk, must_pool):
    """None when the call behaved, else the fault's text."""
    allowed = (c.CorvennaError, TypeError, ValueError, OverflowError, ZeroDivisionError)
    allowed += EXTRA_ALLOWED.get(target, EXTRA_ALLOWED.get(target.split(".")[0], ()))
    pool_error = ValueError if target in FOREIGN_AS_VALUE_ERROR else c.PoolError
    try:
        thunk()
    except allowed as err:
        if must_pool and not isinstance(err, pool_error):
            return f"{type(err).__name__} where PoolError belongs: {err}"
        return None
    except RecursionError as err:
        # Arguments read through their str() text: a list nested past the interpreter's limit
        # fails in its own str(), and that failure passes through.
        if "deep list" in label and "getting the repr" in str(err):
            return None
        return f"RecursionError: {err}"
    except AttributeError as err:  # a read-only getter refusing assignment
        if "not writable" in str(err) or "readonly" in str(err):
            return None
        return f"AttributeError: {err}"
    except BaseException as err:  # noqa: B036 - PanicException derives from BaseException
        return f"{type(err).__module__}.{type(err).__name__}: {err}"
    if must_pool:
        return "accepted an object of another pool"
    return None


# --- the worker -----------------------------------------------------------------------------------


def worker():
    """Reads commands on stdin: 'SWEEP i' runs every call from i on, 'ONE json' one drawn call.
    Before each call it writes 'S i label', after a fault 'F i text'; 'DONE' ends a command."""
    if not SANITIZED:  # a runaway allocation ends this process, not the machine
        import resource

        resource.setrlimit(resource.RLIMIT_AS, (MEMORY_MB << 20, MEMORY_MB << 20))
    sys.path.insert(0, HERE)
    s = Sample()
    tg = targets(s)
    flat = [(target_key(t[0]),) + cl for t in tg for cl in calls(s, t)]
    out = sys.stdout
    out.write(f"READY {len(flat)} {len(tg)}\n")
    out.flush()
    for line in sys.stdin:
        cmd, _, rest = line.strip().partition(" ")
        if cmd == "SWEEP":
            for i in range(int(rest), len(flat)):
                target, label, thunk, must = flat[i]
                out.write(f"S {i} {label}\n")
                out.flush()
                fault = judge(s.c, target, label, thunk, must)
                if fault:
                    out.write(f"F {i} {json.dumps(fault)}\n")
            gc.collect()
        elif cmd == "ONE":
            ti, picks = json.loads(rest)
            tgt = tg[ti % len(tg)]
            label, thunk, must = drawn_call(s, tgt, picks)
            out.write(f"S 0 {label}\n")
            out.flush()
            fault = judge(s.c, target_key(tgt[0]), label, thunk, must)
            if fault:
                out.write(f"F 0 {json.dumps(fault)}\n")
        out.write("DONE\n")
        out.flush()


def drawn_call(s, tgt, picks):
    """A call of tgt whose every argument is the valid one (pick -1) or bad value pick, a pick
    given as a list standing for a list of such values."""
    name, get, v, receiver = tgt
    if not callable(get) or receiver == "unbound":
        return name, lambda: None, False
    args, kw = v
    bads = bad_values(s)

    def value(i, pk):
        if isinstance(pk, list):
            return [value(i, q) for q in pk]
        if pk < 0:
            return args[i] if i < len(args) else None
        return bads[pk % len(bads)][1]

    def label(pk):
        if isinstance(pk, list):
            return "[" + ",".join(label(q) for q in pk) + "]"
        return "valid" if pk < 0 else bads[pk % len(bads)][0]

    a = tuple(value(i, pk) for i, pk in enumerate(picks))
    return f"{name}({', '.join(label(pk) for pk in picks)})", lambda: get()(*a, **kw), False


class Worker:
    """A worker process, restarted after a crash or a hang."""

    def __init__(self):
        self.proc = None
        self.faults = []

    def start(self):
        self.err = tempfile.TemporaryFile()
        self.cwd = tempfile.TemporaryDirectory()  # save_to writes its files here
        import corvenna

        # The worker runs elsewhere, so it is given the module's own directory.
        paths = [os.path.dirname(corvenna.__file__)] + [
            os.path.abspath(q) for q in os.environ.get("PYTHONPATH", "").split(os.pathsep) if q]
        env = dict(os.environ, PYTHONPATH=os.pathsep.join(paths))
        if SANITIZED:
            env["ASAN_OPTIONS"] = ":".join(filter(None, [
                env.get("ASAN_OPTIONS", "detect_leaks=0"), f"hard_rss_limit_mb={MEMORY_MB}",
                "allocator_may_return_null=1"]))
        self.proc = subprocess.Popen([sys.executable, "-W", "ignore", os.path.abspath(__file__),
                                      "--worker"], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                     stderr=self.err, cwd=self.cwd.name, env=env, text=True)
        self.buf = b""
        line = self.readline(60.0 * (4 if SANITIZED else 1))
        assert line and line.startswith("READY"), f"the worker did not start: {self.stderr()}"
        self.n_calls = int(line.split()[1])

    def stderr(self):
        self.err.seek(0)
        return self.err.read().decode(errors="replace")[-3000:]

    def readline(self, timeout):
        """The next line, "" at the end of the output, None when none came within timeout. It
        reads the descriptor itself: a buffered reader would hide lines from select."""
        fd = self.proc.stdout.fileno()
        while b"\n" not in self.buf:
            ready, _, _ = select.select([fd], [], [], timeout)
            if not ready:
                return None
            chunk = os.read(fd, 1 << 16)
            if not chunk:
                return ""
            self.buf += chunk
        line, _, self.buf = self.buf.partition(b"\n")
        return line.decode() + "\n"

    def stop(self):
        if self.proc is not None:
            self.proc.kill()
            self.proc.wait()
            self.proc = None

    def run(self, command, first=0):
        """Runs a command; returns the index to resume from after a crash or hang, or None."""
        if self.proc is None:
            self.start()
        self.proc.stdin.write(command + "\n")
        self.proc.stdin.flush()
        current, label = first, command
        while True:
            line = self.readline(BUDGET)
            if line is None:
                self.faults.append(f"{label}: no answer within {BUDGET:.0f} s")
                self.stop()
                return current + 1
            if not line:
                self.faults.append(f"{label}: the process died: {self.stderr()}")
                self.stop()
                return current + 1
            tag, _, rest = line.rstrip("\n").partition(" ")
            if tag == "DONE":
                return None
            i, _, text = rest.partition(" ")
            if tag == "S":
                current, label = int(i), text
            elif tag == "F":
                self.faults.append(f"{label}: {json.loads(text)}")


@pytest.fixture(scope="module")
def sweeper():
    w = Worker()
    yield w
    w.stop()


def test_every_callable_with_hostile_arguments(sweeper):
    sweeper.start()
    first = 0
    while first is not None and first < sweeper.n_calls:
        first = sweeper.run(f"SWEEP {first}", first)
    assert not sweeper.faults, "\n".join(sweeper.faults)


def test_drawn_argument_mixtures(sweeper):
    hyp = pytest.importorskip("hypothesis")
    st = hyp.strategies
    pick = st.integers(-3, 40)
    picks = st.lists(st.one_of(pick, st.lists(st.one_of(pick, st.lists(pick, max_size=2)),
                                              max_size=3)), max_size=5)

    @hyp.settings(max_examples=150 if SANITIZED else 400, deadline=None, database=None,
                  suppress_health_check=list(hyp.HealthCheck))
    @hyp.given(st.integers(0, 10**6), picks)
    def one(target, chosen):
        before = len(sweeper.faults)
        sweeper.run("ONE " + json.dumps([target, chosen]))
        assert len(sweeper.faults) == before, "\n".join(sweeper.faults[before:])

    one()


# --- results outlive their pool -------------------------------------------------------------------


def test_results_outlive_their_pool():
    """Objects made from a pool keep working, and across subsystems too, after the only variable
    naming the pool is gone and a collection ran."""
    import corvenna as c

    def make():
        p = c.ExprPool()
        x, y, t, dx, dy = (p.symbol(s) for s in ("x", "y", "t", "dx", "dy"))
        dae = c.DAE.new([dx - y, x - t], [x, y], [dx, dy], t)
        rg = c.rosenfeld_groebner(dae)
        return {
            "x": x, "y": y, "t": t, "expr": c.sin(x) * y, "derived": c.simplify(x + p.integer(0)),
            "jacobian": c.jacobian([x * y, x + y], [x, y]), "final_basis": rg.final_basis(),
            "reduction": c.dae_index_reduce(dae),
            "gb": c.GroebnerBasis.compute([x * y - 1], [x, y]),
            "ode": c.ODE([x], [-x], t), "chain": c.triangularize([x**2 - 2], [x])[0],
        }

    got = make()
    gc.collect()
    x, y = got["x"], got["y"]
    assert c.diff(got["expr"], x) == c.cos(x) * y
    assert got["derived"].value == x and str(got["derived"].value) == "x"
    jac = got["jacobian"]
    assert [[str(jac.get(i, j)) for j in range(2)] for i in range(2)] == [["y", "x"], ["1", "1"]]
    basis = got["final_basis"]
    assert repr(basis).startswith("GroebnerBasis(n_generators=")
    with pytest.raises(ValueError, match="free symbol 'x' not in variable list"):
        basis.contains(x - got["t"])  # reading the expression needs the dropped pool's nodes
    red = got["reduction"]
    assert red.dae().n_equations() >= 2 and repr(red.dae())
    assert got["gb"].contains(x * y - 1) and not got["gb"].contains(x - 1)
    assert got["ode"].with_ic(x, x - x + 1).state_vars() == [x]
    assert str(jac.det()) == str(y - x) and len(got["chain"].polys()) == 1
    del got, x, y, basis, red, jac
    gc.collect()


if __name__ == "__main__" and sys.argv[1:] == ["--worker"]:
    worker()
