"""A rational function written as a long sum of terms over one denominator, against the same
function written as one fraction.

g = R′ + P′·R with R = (x⁵ − 3)/((x − 1)³(x² + 2)) and P = Σᵢ₌₁ᵈ (−1)ⁱxⁱ, spelled as expanding
the fraction term by term spells it: Σ cₖ·xᵏ·D⁻¹ with D the expanded denominator, one term per
power of the numerator (about d terms). Rows, for each d:

  g          ∫ g dx
  exp(P)·g   ∫ exp(P)·g dx (= R·exp(P))
  g(log x)/x the same sum in log(x), over x (partial fractions in log x, refused)

each as the long sum and as the one fraction `together` makes of it: the seconds of integrating
the long sum, of `together`, of integrating its fraction, and the long sum's time over the
other two together and over the fraction's alone. The goal is the first ratio within 2.

Usage, from the repository after building:
    PYTHONPATH=build/bindings .venv/bin/python bench/integrate_long_sum.py [d ...]
"""

import sys
import time

import corvenna
from corvenna import ExprPool, IntegrationError


def pmul(a, b):
    out = [0] * (len(a) + len(b) - 1)
    for i, u in enumerate(a):
        if u:
            for j, v in enumerate(b):
                out[i + j] += u * v
    return out


def padd(a, b):
    n = max(len(a), len(b))
    return [(a[i] if i < len(a) else 0) + (b[i] if i < len(b) else 0) for i in range(n)]


def pderiv(a):
    return [i * a[i] for i in range(1, len(a))] or [0]


def long_sum_parts(d):
    """(numerator coefficients, denominator coefficients) of g = R′ + P′·R over D = Q², Q the
    denominator of R; integers, ascending."""
    num_r = [-3, 0, 0, 0, 0, 1]
    q = pmul(pmul(pmul([-1, 1], [-1, 1]), [-1, 1]), [2, 0, 1])
    p = [0] + [(-1) ** i for i in range(1, d + 1)]
    # R′ = (N′Q − NQ′)/Q², P′R = P′NQ/Q²
    top = padd(pmul(pderiv(num_r), q), [-c for c in pmul(num_r, pderiv(q))])
    top = padd(top, pmul(pmul(pderiv(p), num_r), q))
    return top, pmul(q, q), p


def poly_expr(pool, coeffs, t):
    terms = []
    for k, c in enumerate(coeffs):
        if c == 0:
            continue
        power = pool.integer(1) if k == 0 else t if k == 1 else t ** pool.integer(k)
        terms.append(pool.integer(c) * power if k else pool.integer(c))
    out = terms[0]
    for s in terms[1:]:
        out = out + s
    return out


def long_sum(pool, coeffs, den, t):
    """Σ cₖ·tᵏ·D⁻¹, one term per non-zero coefficient, D shared."""
    inv = poly_expr(pool, den, t) ** pool.integer(-1)
    terms = []
    for k, c in enumerate(coeffs):
        if c == 0:
            continue
        power = None if k == 0 else t if k == 1 else t ** pool.integer(k)
        terms.append(pool.integer(c) * inv if power is None else pool.integer(c) * power * inv)
    out = terms[0]
    for s in terms[1:]:
        out = out + s
    return out


def together(e, x):
    """The one fraction; in log x the sum is combined over a symbol standing for log x."""
    r = corvenna.together(e, [x])
    return r.value if hasattr(r, "value") else r


def seconds(fn, repeat=3):
    best = None
    for _ in range(repeat):
        start = time.perf_counter()
        try:
            fn()
        except IntegrationError:
            pass
        t = time.perf_counter() - start
        best = t if best is None else min(best, t)
    return best


def rows(d):
    pool = ExprPool()
    x = pool.symbol("x")
    top, den, p = long_sum_parts(d)
    lx = corvenna.log(x)
    g = long_sum(pool, top, den, x)
    exp_p = corvenna.exp(poly_expr(pool, p, x))
    g_log = long_sum(pool, top, den, lx)
    cases = [("g", g, lambda e: e), ("exp(P)*g", g, lambda e: exp_p * e),
             ("g(log x)/x", g_log, lambda e: e * x ** pool.integer(-1))]
    for label, e, wrap in cases:
        # One pool for all: the one fraction is timed first, so that it starts no warmer.
        one = together(e, x)
        combine = seconds(lambda: together(e, x))
        fraction = seconds(lambda: corvenna.integrate(wrap(one), x))
        whole = seconds(lambda: corvenna.integrate(wrap(e), x))
        print(f"{d:5d}  {label:10s} {whole:9.3f} {combine:9.3f} {fraction:9.3f} "
              f"{whole / (combine + fraction):9.2f} {whole / fraction:9.2f}", flush=True)


if __name__ == "__main__":
    ds = [int(a) for a in sys.argv[1:]] or [50, 100, 200, 400, 600, 800]
    print(f"{'d':>5s}  {'integrand':10s} {'long s':>9s} {'together':>9s} {'fraction':>9s} "
          f"{'/(t + f)':>9s} {'/f':>9s}")
    for d in ds:
        rows(d)
