"""Square roots of quadratics that open downwards: a real integrand gets a real antiderivative.

∫ dx/√(c + b·x − x²) written as log(2·√−1·√P − 2x + b)/√−1 is a true antiderivative, but complex
on the whole real domain of √P, and the definite integrals over that domain cannot be taken from
it. Each answer here must hold no √ of a negative number, differentiate back (mpmath, 40 digits,
at points inside the domain) and give the definite values mpmath.quad gives, the ends of the
domain included, where the integrand is singular.
"""

import mpmath
import pytest

import corvenna
from corvenna import ExprPool

from test_integrate import check_antiderivative
from test_integrate_definite import agrees


def imaginary_parts(e):
    """The subexpressions of e that stand for a non-real number: √ or a fractional power of a
    negative constant, or a symbol named I."""
    found = []
    stack = [e]
    while stack:
        n = stack.pop().node()
        tag = n[0]
        if tag == "symbol" and n[1] in ("I", "i"):
            found.append(n[1])
        elif tag in ("add", "mul"):
            stack.extend(n[1])
        elif tag == "pow":
            base, k = n[1].node(), n[2].node()
            if k[0] == "rational" and base[0] in ("integer", "rational") and int(base[1]) < 0:
                found.append(f"{n[1]}^{n[2]}")
            stack.extend([n[1], n[2]])
        elif tag == "func":
            args = n[2]
            if n[1] == "sqrt" and len(args) == 1 and args[0].node()[0] in ("integer", "rational") \
                    and int(args[0].node()[1]) < 0:
                found.append(f"sqrt({args[0]})")
            stack.extend(args)
    return found


def roots_of(c, b):
    """The ends of the interval where c + b·x − x² ≥ 0."""
    d = mpmath.sqrt(b * b + 4 * c)
    return (b - d) / 2, (b + d) / 2


# (c, b) of P = c + b·x − x², each with a non-empty interval of P > 0.
RADICANDS = [(1, 0), (4, 0), (9, 0), (2, 0), (3, 2), (5, -4), (7, 1), (1, 3)]

# name: the integrand as a function of (pool, x, P).
WEIGHTS = {
    "1/sqrt(P)": lambda p, x, P: corvenna.sqrt(P) ** p.integer(-1),
    "sqrt(P)": lambda p, x, P: corvenna.sqrt(P),
    "x/sqrt(P)": lambda p, x, P: x / corvenna.sqrt(P),
    "P^(-1/2)": lambda p, x, P: P ** p.rational(-1, 2),
    "P^(1/2)": lambda p, x, P: P ** p.rational(1, 2),
    "(2x+1)*sqrt(P)": lambda p, x, P: (2 * x + 1) * corvenna.sqrt(P),
    "P^(3/2)": lambda p, x, P: P ** p.rational(3, 2),
}


def radicand(pool, x, c, b):
    return pool.integer(c) + pool.integer(b) * x - x ** pool.integer(2)


@pytest.mark.parametrize("c, b", RADICANDS)
@pytest.mark.parametrize("weight", sorted(WEIGHTS))
def test_the_antiderivative_is_real_and_differentiates_back(c, b, weight):
    pool = ExprPool()
    x = pool.symbol("x")
    f = WEIGHTS[weight](pool, x, radicand(pool, x, c, b))
    F = corvenna.integrate(f, x).value
    assert imaginary_parts(F) == [], (str(f), str(F))
    lo, hi = roots_of(c, b)
    points = [float(lo + (hi - lo) * t) for t in (0.07, 0.31, 0.55, 0.82, 0.96)]
    check_antiderivative(F, f, x, points=points)


def test_definite_values_over_the_domain_and_to_its_ends(pool, xy):
    x, _ = xy
    I, R = pool.integer, pool.rational
    one_minus = I(1) - x ** I(2)
    cases = [
        # (integrand, lower, upper, exact value where it is known)
        (corvenna.sqrt(one_minus) ** I(-1), 0, 1, mpmath.pi / 2),
        (corvenna.sqrt(one_minus) ** I(-1), -1, 1, mpmath.pi),
        (corvenna.sqrt(one_minus), -1, 1, mpmath.pi / 2),
        (corvenna.sqrt(one_minus), 0, (1, 2), None),
        (corvenna.sqrt(I(9) - x ** I(2)) ** I(-1), 1, 2, None),
        (corvenna.sqrt(I(9) - x ** I(2)) ** I(-1), -3, 3, mpmath.pi),
        (one_minus ** R(-1, 2), (-1, 2), 1, None),
        (corvenna.sqrt(I(3) + 2 * x - x ** I(2)), -1, 3, 2 * mpmath.pi),
        (corvenna.sqrt(I(3) + 2 * x - x ** I(2)) ** I(-1), 0, 3, None),
        (x * corvenna.sqrt(I(4) - x ** I(2)) ** I(-1), 0, 2, mpmath.mpf(2)),
        (x * corvenna.sqrt(I(4) - x ** I(2)) ** I(-1), 1, 2, None),
    ]
    as_expr = lambda b: pool.rational(*b) if isinstance(b, tuple) else pool.integer(b)
    for f, lo, hi, exact in cases:
        r = corvenna.integrate_definite(f, x, as_expr(lo), as_expr(hi))
        assert imaginary_parts(r.value) == [], (str(f), str(r.value))
        agrees(r.value, f, lo, hi, want=exact)
        if exact is None:
            agrees(r.value, f, lo, hi)
