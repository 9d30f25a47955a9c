"""Reference leaks: a tour of one call per subsystem, refusals included, run 10**4 times in one
process leaves resident memory flat. Every round builds a fresh pool, so a reference leaked by any
binding keeps that round's whole pool alive and shows at once."""

import gc
import os
import warnings

import pytest

ROUNDS = 10_000
BLOCKS = 10
# Growth allowed over the last eight blocks: the allocators' own slack. The first blocks settle the
# allocators' high-water mark; a leaked pool per round would be megabytes per block.
SLACK_KB = 1024


def resident_kb():
    with open("/proc/self/statm") as f:
        return int(f.read().split()[1]) * os.sysconf("SC_PAGE_SIZE") // 1024


def tour(c, path, heavy):
    p = c.ExprPool()
    n = p.integer
    x, y, z, t, k, s = (p.symbol(v) for v in "xyztks")
    dx, dy, yp = p.symbol("dx"), p.symbol("dy"), p.symbol("yp")
    dae = c.DAE.new([dx - y, x - t], [x, y], [dx, dy], t)
    ode = c.ODE([x], [-y * x], t)
    mp = c.MultiPoly.from_symbolic((x - 1) * (x + y), [x, y])
    m = c.Matrix([[n(2), n(1)], [n(1), n(2)]])
    cache = c.CompileCache()
    out = [
        c.simplify(x + n(0)).certificate,
        c.simplify_with(x, [c.make_rule(c.sin(x), c.cos(x))]), c.match_pattern(x, x),
        c.subs(x * y, {x: n(2)}).node(), c.diff(x**3, x), c.integrate(x, x),
        c.integrate_definite(x, x, n(0), n(1)), c.apart(1 / (x * (x + 1)), x),
        c.series(c.exp(x), x, n(0), 3).expr, c.limit(c.sin(x) / x, x, n(0)),
        c.sum_definite(k, k, n(1), n(4)), c.rsolve(p.func("f", [k + 1]) - 2 * p.func("f", [k]),
                                                   k, "f", {0: n(3)}),
        c.dsolve(yp - y, x, y, [yp]), c.laplace_transform(c.exp(t), t, s),
        c.asymptotic_expand(x**2 + 1, x, 2), c.Fps.exp_series().mul(c.Fps.x()).coeffs(5),
        m.eigenvals(), m.lu(), m.inverse().to_list(), (m + m).det(), c.jacobian([x * y], [x, y]),
        ode.with_ic(x, n(1)).rhs(), c.sensitivity_system(ode, [y]).extended_ode,
        c.dae_index_reduce(dae).dae(),
        c.eval_expr(x * y, {x: 1.0, y: 2.0}), cache.compile(x * y, [x, y])([1.0, 2.0]),
        cache.stats(), c.interval_eval(x, {x: c.ArbBall(2.0, 0.5)}).mid,
        c.horner(x**2 + 1, x), c.emit_c(x**2 + 1, x), c.to_lean(x + y),
        c.to_stablehlo(c.sin(x) * y, [x, y]), c.plot_dot(x * x), c.cancel(x / x, [x]),
        c.PrimitiveRegistry().capabilities("sin"),
        c.decide(c.Exists(x, p.gt(x, n(0)))), c.cad_project([x**2 + y**2 - 1], x),
        c.solve([x**2 - 1], [x]), c.solve_numerical([x**2 - 1, y - 1], [x, y])[0].to_dict(),
        c.triangularize([x**2 - 2], [x])[0].polys(), c.primary_decomposition([x**2], [x]),
        c.GroebnerBasis.compute([x * y - 1], [x, y]).contains(x * y - 1),
        c.diophantine(3 * x + 5 * y - 7, [x, y]).points, c.resultant(x**2 + y**2 - 1, y - x, y),
        c.gcd_sparse(mp, mp, 4, 3), c.modular_reduce(mp, 5).terms,
        [(r.lo, r.hi_exact()) for r in c.real_roots(x**2 - 2, x)],
        c.factor_univariate_mod_p([-1, 0, 1], 5).factor_list(), mp.factor_z().factor_list(),
        c.lat_lll_reduce_rows([[2, 0], [1, 1]]), c.guess_relation([1.0, 2.0, 3.0]),
        c.nt_factorint(360), c.DirichletChi(15).eval(2), c.plot_svg(c.sin(x), x, 0.0, 6.28, 64,
                                                                  40, 16),
    ]
    if heavy:  # the calls of a millisecond or more (rule set-up, a disk write) in some rounds
        out.append(c.simplify_egraph(x * n(1)).value)
        out.append(c.rosenfeld_groebner(dae).final_basis())
        p.save_to(path)
        out.append(c.ExprPool.load_from(path))
    # refusals: each raises a different class, with attributes
    other = c.ExprPool().symbol("x")
    for refused in (lambda: c.diff(x, other), lambda: c.integrate(c.gamma(x), x),
                    lambda: c.nt_nthroot_mod("2", 2, "4"), lambda: c.diff(x),
                    lambda: c.Matrix([[x]]) + c.Matrix([[x, y]]), lambda: c.ArbBall(1.0) / 0.0,
                    lambda: c.laplace_transform(c.gamma(t), t, s)):
        try:
            refused()
        except (c.CorvennaError, TypeError, ValueError, ZeroDivisionError) as err:
            out.append(type(err))  # the exception itself would hold this frame in a cycle
    return out


@pytest.mark.skipif("asan" in os.environ.get("LD_PRELOAD", ""),
                    reason="the sanitizer's quarantine keeps freed memory resident")
def test_tour_rounds_keep_resident_memory_flat(tmp_path):
    import corvenna as c

    path = str(tmp_path / "round.pool")
    seen = []
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")  # the interpreter fallback of compile warns once per call
        for block in range(BLOCKS):
            for i in range(ROUNDS // BLOCKS):
                tour(c, path, i % 10 == 0)
            gc.collect()
            seen.append(resident_kb())
    grown = seen[-1] - seen[1]
    assert grown < SLACK_KB, f"resident memory grew by {grown} kB over {ROUNDS} rounds: {seen}"
