"""Series, limits and formal power series against SymPy, Maxima and python-flint, timed in one run.

  series   exp(sin(x)) and tan(x) to order 12 (and exp(sin(x)) to 20), 1/(1 - x - x^2) to order
           50, against SymPy's series and Maxima's taylor
  limit    sin(x)/x at 0, x·log(x) at 0+, (1 + 1/x)^x and x^10·exp(-x) at +inf
  fps      1000 coefficients of exp·sin, the inverse of cos to 500, the reversion of sin to 100,
           exp composed with sin to 500 (against python-flint's fmpq_series)
  spelling tanh(x + x^2) to order 60 and tanh(x·e^x) to 45 against the same as sinh/cosh, and
           atan(x) at 1, 2, -3, 1/3, -7/5 to order 40 against atan(x) at 1/2 (ratios ours/ours)

A peer that is not installed is skipped. Run from the repository after building:
  PYTHONPATH=build/bindings .venv/bin/python bench/limits_series_vs_peers.py
"""

import corvenna as cv
from peer_timing import ensure_maxima, maxima_seconds
from poly_vs_peers import best, flint, sympy  # the timing helper and the peers, imported once

def report(name, ours, peers):
    line = f"{name:24s} corvenna {ours * 1e3:9.3f} ms"
    for peer, t in peers:
        line += f" | {peer} {t * 1e3:9.3f} ms (ratio {ours / t:6.3f})"
    print(line)


def fresh():
    pool = cv.ExprPool()
    return pool, pool.symbol("x")


def bench_series():
    # Maxima's taylor to degree order - 1 gives the terms of series(..., order), which stops at
    # O(x^order).
    cases = [
        ("series exp(sin x) o12", lambda x: cv.exp(cv.sin(x)), lambda s: sympy.exp(sympy.sin(s)),
         "exp(sin(x))", 12),
        ("series exp(sin x) o20", lambda x: cv.exp(cv.sin(x)), None, "exp(sin(x))", 20),
        ("series tan x o12", lambda x: cv.tan(x), lambda s: sympy.tan(s), "tan(x)", 12),
        ("series 1/(1-x-x^2) o50", lambda x: 1 / (1 - x - x ** 2), lambda s: 1 / (1 - s - s ** 2),
         "1/(1-x-x^2)", 50),
    ]
    for name, ours_f, peer_f, maxima_text, order in cases:
        def run():
            pool, x = fresh()  # a fresh pool: nothing is reused from an earlier run
            cv.series(ours_f(x), x, 0, order)
        peers = []
        if sympy is not None and peer_f is not None:
            s = sympy.Symbol("x")
            peers.append(("sympy", best(lambda: sympy.series(peer_f(s), s, 0, order), repeat=1)))
        t = maxima_seconds(f"taylor({maxima_text}, x, 0, {order - 1})")
        if t is not None:
            peers.append(("maxima", t))
        report(name, best(run, repeat=3), peers)


def bench_limits():
    def c_inf(pool):
        return pool.pos_infinity()

    cases = [
        ("limit sin(x)/x", lambda p, x: (cv.sin(x) / x, p.integer(0), None),
         lambda s: (sympy.sin(s) / s, 0, "+-")),
        ("limit x*log(x) 0+", lambda p, x: (x * cv.log(x), p.integer(0), "+"),
         lambda s: (s * sympy.log(s), 0, "+")),
        ("limit (1+1/x)^x", lambda p, x: ((1 + 1 / x) ** x, c_inf(p), None),
         lambda s: ((1 + 1 / s) ** s, sympy.oo, "+")),
        ("limit x^10*exp(-x)", lambda p, x: (x ** 10 * cv.exp(-1 * x), c_inf(p), None),
         lambda s: (s ** 10 * sympy.exp(-s), sympy.oo, "+")),
    ]
    for name, ours_f, peer_f in cases:
        def run():
            pool, x = fresh()
            f, point, d = ours_f(pool, x)
            cv.limit(f, x, point, d)
        peers = []
        if sympy is not None:
            s = sympy.Symbol("x")
            f, point, d = peer_f(s)
            peers.append(("sympy", best(lambda: sympy.limit(f, s, point, d), repeat=3)))
        report(name, best(run), peers)


def bench_fps():
    F = cv.Fps

    def exp_sin():
        F.exp_series().mul(F.sin_series()).coeff(999)

    def inv_cos():
        F.cos_series().inverse().coeff(499)

    def rev_sin():
        F.sin_series().revert().coeff(99)

    def exp_of_sin():
        F.exp_series().compose(F.sin_series()).coeff(499)

    peers = {}
    if flint is not None:
        flint.ctx.cap = 1000  # series are truncated at the context's cap (10 by default)
        ctx = flint.fmpq_series
        peers = {
            "exp_sin": lambda: (ctx([0, 1], prec=1000).exp() * ctx([0, 1], prec=1000).sin()),
            "inv_cos": lambda: 1 / ctx([0, 1], prec=500).cos(),
            "rev_sin": lambda: ctx([0, 1], prec=100).sin().reversion(),
            "exp_of_sin": lambda: ctx([0, 1], prec=500).exp()(ctx([0, 1], prec=500).sin()),
        }
    for name, fn, key in [("fps exp*sin 1000", exp_sin, "exp_sin"), ("fps 1/cos 500", inv_cos, "inv_cos"),
                          ("fps revert sin 100", rev_sin, "rev_sin"),
                          ("fps exp(sin) compose 500", exp_of_sin, "exp_of_sin")]:
        report(name, best(fn, repeat=3), [("python-flint", best(peers[key]))] if key in peers else [])


def bench_spellings():
    # The ratio is to our own expansion of the same function in another spelling or at another
    # point: the one that was already fast.
    def timed(make, point, order):
        def run():
            pool, x = fresh()
            cv.series(make(x), x, point(pool), order)
        return best(run, repeat=3)

    zero = lambda p: p.integer(0)
    for name, f, g, order in [
        ("series tanh(x+x^2) o60", lambda x: cv.tanh(x + x ** 2),
         lambda x: cv.sinh(x + x ** 2) / cv.cosh(x + x ** 2), 60),
        ("series tanh(x e^x) o45", lambda x: cv.tanh(x * cv.exp(x)),
         lambda x: cv.sinh(x * cv.exp(x)) / cv.cosh(x * cv.exp(x)), 45),
    ]:
        report(name, timed(f, zero, order), [("sinh/cosh", timed(g, zero, order))])
    half = timed(cv.atan, lambda p: p.rational(1, 2), 40)
    for num, den in [(1, 1), (2, 1), (-3, 1), (1, 3), (-7, 5)]:
        report(f"series atan(x) at {num}/{den} o40", timed(cv.atan, lambda p: p.rational(num, den), 40),
               [("at 1/2", half)])


if __name__ == "__main__":
    if sympy is None:
        print("sympy not installed: skipped")
    if flint is None:
        print("python-flint not installed: skipped")
    ensure_maxima()
    bench_series()
    bench_limits()
    bench_fps()
    bench_spellings()
