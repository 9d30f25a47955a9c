"""Real roots, number theory, sparse interpolation and the sparse gcd against python-flint and
SymPy. Run: PYTHONPATH=build/bindings .venv/bin/python bench/roots_modular_vs_peers.py"""

import random
import time

import corvenna as c

from peer_timing import ensure_pip

# The peers install themselves on first use; one that cannot be had is skipped.
flint = ensure_pip("flint", "python-flint")
sympy = ensure_pip("sympy")


def best(fn, repeat=3):
    t = float("inf")
    for _ in range(repeat):
        t0 = time.perf_counter()
        fn()
        t = min(t, time.perf_counter() - t0)
    return t


def row(name, ours, peer=None, peer_name=""):
    ratio = f"{ours / peer:8.2f}x vs {peer_name}" if peer else ""
    print(f"{name:44s} {ours * 1e3:10.3f} ms  {ratio}")


def real_roots_cases():
    p = c.ExprPool()
    x = p.symbol("x")
    cases = {}
    e = p.integer(1)
    for i in range(1, 101):
        e = e * (x - i)
    cases["prod(x - i), i <= 100"] = (e,)
    # Chebyshev T_200 by the recurrence, as coefficient lists.
    t0, t1 = [1], [0, 1]
    for _ in range(199):
        t0, t1 = t1, [a - b for a, b in zip([0] + [2 * v for v in t1], t0 + [0, 0])]
    cases["Chebyshev T_200"] = t1
    for n in (50, 100, 200):
        coeffs = [0] * (n + 1)
        a = 10
        coeffs[0], coeffs[1], coeffs[2], coeffs[n] = -2, 4 * a, -2 * a * a, 1
        cases[f"Mignotte degree {n}"] = coeffs
    rng = random.Random(5)
    cases["random degree 500"] = [rng.randint(-1000, 1000) for _ in range(501)]
    for name, v in cases.items():
        coeffs = v if isinstance(v, list) else None
        if coeffs is None:
            expr = v[0]
            fl = flint.fmpz_poly([1]) if flint else None
            if flint:
                for i in range(1, 101):
                    fl = fl * flint.fmpz_poly([-i, 1])
        else:
            expr = sum((cf * x**i for i, cf in enumerate(coeffs) if cf), p.integer(0))
            fl = flint.fmpz_poly(coeffs) if flint else None
        ours = best(lambda: c.real_roots(expr, x), 1)
        peer = best(lambda: fl.complex_roots(), 1) if flint and name != "random degree 500" else None
        row(f"real_roots {name}", ours, peer, "flint complex_roots")


def number_theory():
    rng = random.Random(3)
    for digits in (40, 50, 60):
        a = int(c.nt_nextprime(10 ** (digits // 2 - 1) + rng.randrange(10**6)))
        b = int(c.nt_nextprime(7 * 10 ** (digits // 2 - 1) + rng.randrange(10**6)))
        n = a * b
        ours = best(lambda: c.nt_factorint(n), 1)
        peer = best(lambda: flint.fmpz(n).factor(), 1) if flint else None
        row(f"nt_factorint {len(str(n))}-digit semiprime", ours, peer, "python-flint")
    big = int(c.nt_nextprime(10**299))
    row("nt_isprime 300 digits", best(lambda: c.nt_isprime(big)), best(lambda: flint.fmpz(big).is_prime()) if flint else None,
        "python-flint")
    # p - 1 with primes of 11, 28 and 36 bits at most.
    for label, m in (("2^61 - 1", 2**61 - 1), ("2^64 + 37", 2**64 + 37), ("2^40 + 15", 2**40 + 15)):
        r = pow(3, 10**15, m)
        ours = best(lambda: c.nt_discrete_log(r, 3, m))
        peer = best(lambda: sympy.discrete_log(m, r, 3)) if sympy else None
        row(f"nt_discrete_log mod {label}", ours, peer, "SymPy discrete_log")


def sparse_interp():
    p = c.ExprPool()
    prime = 1000003
    for n in (5, 10, 20):
        xs = [p.symbol(f"x{i}") for i in range(n)]
        rng = random.Random(n)
        terms = [([rng.randint(0, 3) for _ in range(n)], rng.randint(1, 100)) for _ in range(10)]
        calls = [0]

        def f(pt):
            calls[0] += 1
            s = 0
            for ex, cf in terms:
                v = cf
                for xi, e in zip(pt, ex):
                    v = v * pow(xi, e, prime) % prime
                s += v
            return s % prime

        t = best(lambda: c.sparse_interp(f, xs, 12, 3, prime), 1)
        print(f"{'sparse_interp ' + str(n) + ' vars, 10 terms':44s} {t * 1e3:10.2f} ms  {calls[0]} oracle calls"
              f" (dense: {4 ** n} points)")


def gcd_sparse():
    p = c.ExprPool()
    rng = random.Random(11)
    for n in (2, 4, 6, 8, 10, "8 dense"):
        dense = n == "8 dense"
        if dense:
            n = 8
        xs = [p.symbol(f"x{i}") for i in range(n)]
        # Each variable in about 2.4 of a term's variables (all of them for two variables).
        share = min(1.0, 2.4 / n)

        def rand_terms(k):
            terms = {(0,) * n: rng.randint(1, 9)}
            for _ in range(k):
                m = rng.randint(-9, 9)
                ex = tuple(rng.randint(0, 2) if rng.random() < share else 0 for _ in range(n))
                terms[ex] = terms.get(ex, 0) + m
            return {e: v for e, v in terms.items() if v}

        def to_expr(terms):
            e = p.integer(0)
            for ex, v in terms.items():
                m = p.integer(v)
                for xi, d in zip(xs, ex):
                    if d:
                        m = m * xi**d
                e = e + m
            return e

        g, a, b = rand_terms(4), rand_terms(3), rand_terms(3)
        if dense:
            # (1 + x0 + ... + x7)^3 + x0 x7 times two quadrics: 1,287-term inputs.
            s1 = {(0,) * n: 1}
            for i in range(n):
                s1[tuple(int(j == i) for j in range(n))] = 1

            def mul(u, v):
                out = {}
                for eu, cu in u.items():
                    for ev, cv in v.items():
                        e = tuple(x + y for x, y in zip(eu, ev))
                        out[e] = out.get(e, 0) + cu * cv
                return {e: w for e, w in out.items() if w}

            def add(u, v):
                out = dict(u)
                for e, w in v.items():
                    out[e] = out.get(e, 0) + w
                return {e: w for e, w in out.items() if w}

            unit = lambda i, j, k=1: {tuple(k * ((t == i) + (t == j)) for t in range(n)): 1}
            s2 = mul(s1, s1)
            g = add(mul(s2, s1), unit(0, 7))
            a = add(s2, add(unit(1, 2), {(0,) * n: 3}))
            b = add(s2, add({tuple(int(t == 3) for t in range(n)): 1}, {(0,) * n: -5}))
        f1 = c.MultiPoly.from_symbolic(to_expr(g) * to_expr(a), xs)
        f2 = c.MultiPoly.from_symbolic(to_expr(g) * to_expr(b), xs)
        # Calls of a few microseconds: each time is the mean over a batch.
        batch = 5 if dense else 200

        def per_call(fn):
            return best(lambda: [fn() for _ in range(batch)], 5) / batch

        T, D = (400, 10) if dense else (8, 4)
        ours = per_call(lambda: c.gcd_sparse(f1, f2, T, D))
        flint_mp = per_call(lambda: f1.gcd(f2))
        name = f"gcd_sparse {n} vars" + (", dense" if dense else "")
        row(name, ours, flint_mp, "MultiPoly.gcd (FLINT)")
        if flint is not None:
            ctx = flint.fmpz_mpoly_ctx.get(("x", n), "lex")
            q1 = ctx.from_dict(g) * ctx.from_dict(a)
            q2 = ctx.from_dict(g) * ctx.from_dict(b)
            peer = per_call(lambda: q1.gcd(q2))
            row(name, ours, peer, "python-flint fmpz_mpoly gcd")


if __name__ == "__main__":
    real_roots_cases()
    number_theory()
    sparse_interp()
    gcd_sparse()
