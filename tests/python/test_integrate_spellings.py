"""One integrand, however it is spelled: integrands the suite integrates, each rewritten by
identities (products multiplied out and common factors taken out, exponentials of sums split and
merged, a constant put into a denominator or into a sum), must integrate in every spelling, and
every answer must differentiate back (mpmath, 40 digits) to the integrand as spelled.
"""

import pytest

import corvenna
from corvenna import ExprPool

from test_integrate import _integrand_from_text, check_antiderivative

# Integrands of the suite that integrate (tests/python/test_integrate*.py), in the texts of
# _integrand_from_text.
CORPUS = [
    "exp(x)*log(x) + exp(x)/x", "exp(x)/x - exp(x)/x**2", "2*x**2*exp(x**2) + exp(x**2)",
    "exp(x)/x + exp(x)*(1 - 1/x)", "d(exp(x)/(1 + x))", "d(exp(x)*log(x)**2)",
    "d(exp(x**2)*(x + 1))", "d(log(x)*exp(x**2))", "d(exp(2*x)*log(x))",
    "2/(x*log(x))", "3/(x*log(x)**2)", "1/((2*x + 1)*log(2*x + 1))",
    "exp(x)**-1*x", "exp(x)*(x - 1)*x**-2",
    "(2*x + 3)/x", "x/(x**2 + 1)", "(x + 1)/(x*(x - 2))", "x**3*exp(13*x**2 + 2)",
    "x*exp(2*x)", "x*exp(x)**2", "x*exp(x**2)",
    "exp(exp(x))*exp(x)**2", "exp(exp(x))*exp(2*x + 1)", "exp(exp(x))*(exp(x)**3 + exp(x))",
    "exp(exp(x))*exp(x)", "(2*x + 1)*exp(x**2 + x)",
    "x*rad(x**2 + 1, 1)", "rad(x**2 + 1, -1)", "exp(x)*rad(exp(x) + 1, 3)",
    "rad(log(x), 1)/x", "x**2*rad(x**3 + 1, 3)",
    "1/(x**2 + 1) + 1/x", "(3*x**2 + 1)/(x**3 + x + 1)", "log(x)/x", "log(x)**2/x",
    "x*cos(x**2)", "sin(x)*cos(x)", "exp(3*x)*(x**2 + 1)",
    # A constant inside a sum and in a denominator.
    "(x + exp(I(3)))/x**2", "(2*x + 3)/(x*exp(I(-5)))",
]


def parse(pool, x, text):
    pool_rad = lambda b, k: corvenna.sqrt(b) if k == 1 else corvenna.sqrt(b) ** pool.integer(k)
    source = text.replace("rad(", "RAD(")
    names = {"x": x, "exp": corvenna.exp, "log": corvenna.log, "sqrt": corvenna.sqrt,
             "sin": corvenna.sin, "cos": corvenna.cos, "RAD": pool_rad, "I": pool.integer,
             "R": pool.rational, "d": lambda e: corvenna.diff(e, x).value}
    if "rad(" not in text and "cos(" not in text:
        return _integrand_from_text(pool, x, text)
    return eval(source, names)  # noqa: S307 - test-local texts only


# ---- the spellings: each an identity on the expression tree ----------------------------------

def rebuild(pool, e, visit):
    """e rebuilt bottom-up, visit(tag, node, children) giving each node's new expression."""
    n = e.node()
    tag = n[0]
    if tag in ("add", "mul"):
        return visit(tag, e, [rebuild(pool, a, visit) for a in n[1]])
    if tag == "pow":
        return visit(tag, e, [rebuild(pool, n[1], visit), n[2]])
    if tag == "func":
        return visit(tag, e, [rebuild(pool, a, visit) for a in n[2]])
    return e


def remake(pool, tag, e, kids):
    if tag == "add":
        return pool.add(kids)
    if tag == "mul":
        return pool.mul(kids)
    if tag == "pow":
        return kids[0] ** kids[1]
    return pool.func(e.node()[1], kids)


def terms(e):
    return list(e.node()[1]) if e.node()[0] == "add" else [e]


def factors(e):
    return list(e.node()[1]) if e.node()[0] == "mul" else [e]


def distributed(pool, e):
    """A product over a sum among its factors multiplied out, at every level."""
    def visit(tag, node, kids):
        if tag == "mul":
            at = next((i for i, k in enumerate(kids) if k.node()[0] == "add"), None)
            if at is not None and len(kids) > 1:
                others = kids[:at] + kids[at + 1:]
                return pool.add([pool.mul([t] + others) for t in terms(kids[at])])
        return remake(pool, tag, node, kids)
    return rebuild(pool, e, visit)


def factored(pool, e):
    """A factor common to every term of a sum taken out of it."""
    def visit(tag, node, kids):
        if tag == "add" and len(kids) > 1:
            lists = [factors(k) for k in kids]
            common = [f for f in lists[0] if all(any(f == g for g in fs) for fs in lists[1:])]
            if common:
                c = common[0]
                rest = []
                for fs in lists:
                    i = next(i for i, g in enumerate(fs) if g == c)
                    left = fs[:i] + fs[i + 1:]
                    rest.append(pool.integer(1) if not left else left[0] if len(left) == 1
                                else pool.mul(left))
                return pool.mul([c, pool.add(rest)])
        return remake(pool, tag, node, kids)
    return rebuild(pool, e, visit)


def exp_split(pool, e):
    """exp(a + b) as exp(a)·exp(b)."""
    def visit(tag, node, kids):
        if tag == "func" and node.node()[1] == "exp" and kids[0].node()[0] == "add":
            return pool.mul([corvenna.exp(t) for t in terms(kids[0])])
        return remake(pool, tag, node, kids)
    return rebuild(pool, e, visit)


def exp_merged(pool, e):
    """exp(a)·exp(b) in a product as exp(a + b)."""
    def visit(tag, node, kids):
        if tag == "mul":
            exps = [k for k in kids if k.node()[0] == "func" and k.node()[1] == "exp"]
            if len(exps) > 1:
                others = [k for k in kids if not any(k is g for g in exps)]
                merged = corvenna.exp(pool.add([g.node()[2][0] for g in exps]))
                return merged if not others else pool.mul(others + [merged])
        return remake(pool, tag, node, kids)
    return rebuild(pool, e, visit)


def constant_denominator(pool, e):
    """e·e² written with e⁻² in the denominator: a·(b·exp(−2))⁻¹ or e·exp(−2)⁻¹."""
    k = corvenna.exp(pool.integer(-2))
    fs = factors(e)
    for i, f in enumerate(fs):
        n = f.node()
        if n[0] == "pow" and n[2].node() == ("integer", "-1"):
            fs[i] = pool.mul([n[1], k]) ** pool.integer(-1)
            return pool.mul(fs) if len(fs) > 1 else fs[0]
    return pool.mul([e, k ** pool.integer(-1)])


def constant_into_sum(pool, e):
    """3·e with the 3 carried into each term of the top sum, or beside a lone term."""
    three = pool.integer(3)
    ts = terms(e)
    return pool.add([pool.mul([three, t]) for t in ts]) if len(ts) > 1 else pool.mul([three, e])


SPELLINGS = {
    "given": lambda pool, e: e, "distributed": distributed, "factored": factored,
    "exp_split": exp_split, "exp_merged": exp_merged,
    "constant_denominator": constant_denominator, "constant_into_sum": constant_into_sum,
}


def spellings(pool, f):
    out = {name: make(pool, f) for name, make in SPELLINGS.items()}
    # Two at once: the spread spelling of a merged or split one.
    out["exp_split+distributed"] = distributed(pool, exp_split(pool, f))
    out["exp_merged+factored"] = factored(pool, exp_merged(pool, f))
    return out


@pytest.mark.parametrize("text", CORPUS)
def test_every_spelling_integrates_and_differentiates_back(text):
    pool = ExprPool()
    x = pool.symbol("x")
    f = parse(pool, x, text)
    refused = []
    for name, g in spellings(pool, f).items():
        try:
            F = corvenna.integrate(g, x).value
        except corvenna.IntegrationError as e:
            refused.append((name, str(g), str(e).splitlines()[0]))
            continue
        check_antiderivative(F, g, x)
    assert not refused, refused


# ---- B(x)·√P with the radicand spelled as factors, powers, a constant taken out, or expanded ----

def radicand_spellings(pool, x, lead, roots):
    """P = lead·Π (x − r) in several spellings, each the same polynomial."""
    def linear(r):
        return x - pool.integer(r)

    prod = pool.integer(1)
    for r in roots:
        prod = prod * linear(r)
    coeffs = [lead]  # ascending, expanded by hand
    for r in roots:
        coeffs = [(coeffs[i - 1] if i > 0 else 0) - r * (coeffs[i] if i < len(coeffs) else 0)
                  for i in range(len(coeffs) + 1)]
    out = {
        "factors": pool.integer(lead) * prod,
        "expanded": sum((pool.integer(cf) * x ** i for i, cf in enumerate(coeffs) if cf),
                        pool.integer(0)),
        # The sign moved into the last factor: lead·(x − a)·(b − x)·(−1)…
        "flipped": pool.integer(-lead) * pool.mul([linear(r) for r in roots[:-1]] or [pool.integer(1)])
                   * (pool.integer(roots[-1]) - x),
    }
    distinct = sorted(set(roots))
    if len(roots) == 2 and len(distinct) == 2:
        m2, h2 = roots[0] + roots[1], roots[1] - roots[0]  # P = lead·((x − m)² − h²) with m = m2/2
        out["square"] = pool.integer(lead) * ((x - pool.rational(m2, 2)) ** 2 - pool.rational(h2 * h2, 4))
    if len(distinct) < len(roots):  # a square factor written as a power
        r = next(r for r in distinct if roots.count(r) > 1)
        rest = [s for s in roots if s != r] + [r] * (roots.count(r) - 2)
        out["power"] = pool.integer(lead) * linear(r) ** 2 * pool.mul([linear(s) for s in rest] or [pool.integer(1)])
    return out, coeffs


def positive_points(coeffs, count=5):
    """Sample points where P > 0 (away from its roots), for the derivative check."""
    grid = [i / 7 for i in range(-60, 61)]
    value = lambda t: sum(cf * t ** i for i, cf in enumerate(coeffs))
    pts = [t for t in grid if value(t) > 0.05 and all(abs(t - k) > 0.1 for k in range(-9, 10))]
    step = max(1, len(pts) // count)
    return tuple(pts[::step][:count])


def test_weighted_square_roots_integrate_in_every_spelling_of_the_radicand():
    import random
    rng = random.Random(3)
    shapes = [(1, [1, 5]), (-1, [1, 5]), (3, [-2, 1]), (-2, [0, 3]), (2, [4]), (-3, [-1]),
              (1, [-1, -1, -2]), (-1, [0, 2, 2])]
    for lead, roots in shapes:
        for _ in range(3):
            pool = ExprPool()
            x = pool.symbol("x")
            spelled, coeffs = radicand_spellings(pool, x, lead, roots)
            b_coeffs = [rng.randint(-3, 3) for _ in range(rng.randint(1, 4))]
            if not any(b_coeffs):
                b_coeffs[0] = 1
            B = sum((pool.integer(cf) * x ** i for i, cf in enumerate(b_coeffs) if cf), pool.integer(0))
            points = positive_points(coeffs)
            refused = []
            for name, P in spelled.items():
                g = B * corvenna.sqrt(P)
                try:
                    F = corvenna.integrate(g, x).value
                except corvenna.IntegrationError as e:
                    refused.append((name, str(g), str(e).splitlines()[0]))
                    continue
                check_antiderivative(F, g, x, points=points)
            assert not refused, refused
