"""Gosper summation and products against SymPy and Maxima.

Cases: Σ k⁴, Σ k·k!, Σ (4k + 1)·k!/(2k + 1)!, the Gosper failures Γ(k) and 1/k (time to refuse),
and products of degree-6 rational terms. Peers: SymPy summation/gosper_sum/product (pip), Maxima
(Debian maxima) sum with simpsum, nusum, product. A missing peer is skipped. Prints milliseconds
per call and ours/peer. Run from the repository after building:
  PYTHONPATH=build/bindings .venv/bin/python bench/sum_vs_peers.py
"""

import sys

from peer_timing import best, ensure_maxima, ensure_pip, maxima_seconds

import corvenna as c

sympy = ensure_pip("sympy")

# (label, ours(pool, k, n) -> call, sympy text, maxima call)
SUMS = [
    ("sum k^4", lambda p, k: k ** 4, "k**4", "nusum(k^4, k, 1, n)"),
    ("sum k*k!", lambda p, k: k * c.gamma(k + 1), "k*factorial(k)", "nusum(k*k!, k, 1, n)"),
    ("sum (4k+1)k!/(2k+1)!", lambda p, k: (4 * k + 1) * c.gamma(k + 1) / c.gamma(2 * k + 2),
     "(4*k+1)*factorial(k)/factorial(2*k+1)", "nusum((4*k+1)*k!/(2*k+1)!, k, 1, n)"),
    ("refuse gamma(k)", lambda p, k: c.gamma(k), "factorial(k-1)", "nusum((k-1)!, k, 1, n)"),
    ("refuse 1/k", lambda p, k: 1 / k, "1/k", "nusum(1/k, k, 1, n)"),
]
PRODUCTS = [
    ("product k^6 + 1 over (k+1)^6", lambda p, k: (k ** 6 + 1) / (k + 1) ** 6,
     "(k**6+1)/(k+1)**6", "product((k^6+1)/(k+1)^6, k, 1, n)"),
    ("product (2k+1)(k+3)^5", lambda p, k: (2 * k + 1) * (k + 3) ** 5,
     "(2*k+1)*(k+3)**5", "product((2*k+1)*(k+3)^5, k, 1, n)"),
]


def ours(make, definite, product):
    def once():
        pool = c.ExprPool()
        k, n = pool.symbol("k"), pool.symbol("n")
        term = make(pool, k)
        try:
            if product:
                return c.product_definite(term, k, pool.integer(1), n)
            return c.sum_definite(term, k, pool.integer(1), n)
        except c.CorvennaError:
            return None  # a refusal is timed like an answer
    return best(once, inner=3)


def sympy_time(text, product):
    if sympy is None:
        return None
    k, n = sympy.symbols("k n", integer=True, positive=True)
    e = sympy.sympify(text, locals={"k": k})
    fn = (lambda: sympy.product(e, (k, 1, n))) if product else (lambda: sympy.summation(e, (k, 1, n)))
    try:
        return best(fn, repeat=2)
    except Exception as err:  # a peer's failure is reported, not fatal
        print(f"sympy failed on {text}: {type(err).__name__}", file=sys.stderr)
        return None


def row(label, mine, peers):
    cells = "".join(f" | {name} {p * 1e3:9.3f} ms (ours/peer {mine / p:8.5f})"
                    for name, p in peers if p is not None)
    print(f"{label:32s} ours {mine * 1e3:9.3f} ms{cells}")
    sys.stdout.flush()


if __name__ == "__main__":
    ensure_maxima()
    for label, make, text, mx in SUMS:
        row(label, ours(make, True, False),
            [("sympy", sympy_time(text, False)), ("maxima", maxima_seconds(mx))])
    for label, make, text, mx in PRODUCTS:
        row(label, ours(make, True, True),
            [("sympy", sympy_time(text, True)), ("maxima", maxima_seconds(mx))])
