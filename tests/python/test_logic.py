"""Logic constructors, piecewise, CAD projection and lifting, decide and satisfiable."""

from fractions import Fraction

import pytest
from hypothesis import given, settings
from hypothesis import strategies as st

import corvenna as c

REMEDIATION = (
    "use a purely polynomial constraint in one real variable without nested quantifiers; "
    "multivariate QE is incremental"
)


@pytest.fixture
def pxy():
    p = c.ExprPool()
    return p, p.symbol("x"), p.symbol("y")


def n(p, v):
    return p.integer(v)


# ---- decide ------------------------------------------------------------------------------------

DECIDE_CASES = [
    ("exists x > 0", lambda p, x, y: c.Exists(x, p.gt(x, n(p, 0))), (True, {"x": "1"})),
    (
        "exists 0 < x < 1",
        lambda p, x, y: c.Exists(x, c.And(p.gt(x, n(p, 0)), p.lt(x, n(p, 1)))),
        (True, {"x": "1/2"}),
    ),
    ("exists 1 < 2", lambda p, x, y: c.Exists(x, p.lt(n(p, 1), n(p, 2))), (True, {"x": "0"})),
    ("exists x = x", lambda p, x, y: c.Exists(x, p.pred_eq(x, x)), (True, {"x": "0"})),
    ("exists x^2 < 0", lambda p, x, y: c.Exists(x, p.lt(x**2, n(p, 0))), (False, None)),
    ("forall x^2 >= 0", lambda p, x, y: c.Forall(x, p.ge(x**2, n(p, 0))), (True, None)),
    ("exists x^2 = 0", lambda p, x, y: c.Exists(x, p.pred_eq(x**2, n(p, 0))), (True, {"x": "0"})),
    (
        "not forall x > 0",
        lambda p, x, y: c.Not(c.Forall(x, p.gt(x, n(p, 0)))),
        (True, {"x": "-1"}),
    ),
    ("ground", lambda p, x, y: p.lt(n(p, 1), n(p, 2)), (True, None)),
    (
        "folded before the scope check",
        lambda p, x, y: c.Or(p.pred_true(), c.Exists(x, p.gt(x, y))),
        (True, None),
    ),
    # A body true only at a root of an inequality's polynomial.
    ("forall x^2 > 0", lambda p, x, y: c.Forall(x, p.gt(x**2, n(p, 0))), (False, None)),
    (
        "exists 1 <= x <= 1",
        lambda p, x, y: c.Exists(x, c.And(p.ge(x, n(p, 1)), p.le(x, n(p, 1)))),
        (True, {"x": "1"}),
    ),
    ("exists x^2 <= 0", lambda p, x, y: c.Exists(x, p.le(x**2, n(p, 0))), (True, {"x": "0"})),
    (
        "exists x^2 - 2 >= 0 and x^2 - 2 <= 0, irrational only",
        lambda p, x, y: c.Exists(x, c.And(p.ge(x**2, n(p, 2)), p.le(x**2, n(p, 2)))),
        (True, None),
    ),
    (
        "forall x^2 != 2",
        lambda p, x, y: c.Forall(x, p.pred_ne(x**2, n(p, 2))),
        (False, None),
    ),
]


@pytest.mark.parametrize("build, want", [case[1:] for case in DECIDE_CASES],
                         ids=[case[0] for case in DECIDE_CASES])
def test_decide_table(pxy, build, want):
    p, x, y = pxy
    got = c.decide(build(p, x, y))
    if want is True:
        assert got[0] is True and set(got[1]) == {"x"}
    else:
        assert got == want


def test_decide_gives_no_rational_stand_in_for_an_irrational_witness(pxy):
    # No rational point satisfies these bodies: a midpoint of an isolating interval is not a
    # witness.
    p, x, _ = pxy
    assert c.decide(c.Exists(x, p.pred_eq(x**2, n(p, 2)))) == (True, None)
    f = x**10 - 3 * x**7 + 1
    assert c.decide(c.Exists(x, p.pred_eq(f, n(p, 0)))) == (True, None)
    # 1/3 is isolated inside [0, 1], whose midpoint was once returned: the root itself is found.
    assert c.decide(c.Exists(x, p.pred_eq(3 * x - 1, n(p, 0)))) == (True, {"x": "1/3"})


def cad_error(f):
    with pytest.raises(c.CadError) as e:
        c.decide(f)
    return e.value


@pytest.mark.parametrize(
    "build, code, first_line",
    [
        (
            lambda p, x, y: c.Exists(x, c.Exists(y, p.gt(y, x))),
            "E-CAD-001",
            "CAD: nested quantifiers are not implemented",
        ),
        (
            lambda p, x, y: c.Exists(x, c.And(p.gt(x, n(p, 0)), c.Forall(y, p.gt(y, x)))),
            "E-CAD-001",
            "CAD: nested quantifiers are not implemented",
        ),
        (
            lambda p, x, y: c.Exists(x, p.gt(x, y)),
            "E-CAD-001",
            "CAD: quantifier-free body may only reference the bound variable (constants allowed)",
        ),
        (
            lambda p, x, y: p.gt(x, n(p, 0)),
            "E-CAD-001",
            "CAD: closed formula unexpectedly contains free symbols",
        ),
        (
            lambda p, x, y: c.And(c.Exists(x, p.gt(x, n(p, 0))), c.Exists(y, p.gt(y, n(p, 0)))),
            "E-CAD-001",
            "CAD: sentence must begin with forall/exists after quantifiers are outermost",
        ),
        (lambda p, x, y: c.Exists(x, p.gt(x, p.rational(1, 2))), "E-POLY-002", None),
        (lambda p, x, y: x + 1, "E-LOGIC-001", "expression is not a predicate or quantified formula"),
    ],
)
def test_decide_failures(pxy, build, code, first_line):
    p, x, y = pxy
    e = cad_error(build(p, x, y))
    assert e.code == code
    if first_line is not None:
        assert str(e).split("\n")[0] == first_line
    if code == "E-CAD-001":
        assert str(e) == first_line + "\nRemediation: " + REMEDIATION


# ---- sentences with rational roots against an independent oracle --------------------------------

RELATIONS = ["lt", "le", "gt", "ge", "pred_eq", "pred_ne"]
HOLDS = {
    "lt": lambda v: v < 0, "le": lambda v: v <= 0, "gt": lambda v: v > 0,
    "ge": lambda v: v >= 0, "pred_eq": lambda v: v == 0, "pred_ne": lambda v: v != 0,
}

# An atom: (relation, scale, integer roots) for scale * prod (x - r) REL 0.
atoms = st.tuples(
    st.sampled_from(RELATIONS),
    st.sampled_from([-2, -1, 1, 3]),
    st.lists(st.integers(-4, 4), min_size=0, max_size=3),
)
# A body: a list of clauses (Or of atoms), joined by And.
bodies = st.lists(st.lists(atoms, min_size=1, max_size=3), min_size=1, max_size=3)


def atom_value(atom, v):
    rel, scale, roots = atom
    prod = Fraction(scale)
    for r in roots:
        prod *= v - r
    return HOLDS[rel](prod)


def body_value(body, v):
    return all(any(atom_value(a, v) for a in clause) for clause in body)


def build_body(p, x, body):
    def atom_expr(atom):
        rel, scale, roots = atom
        e = p.integer(scale)
        for r in roots:
            e = e * (x - r)
        return getattr(p, rel)(e, p.integer(0))

    def join(items, op):
        out = items[0]
        for item in items[1:]:
            out = op(out, item)
        return out

    return join([join([atom_expr(a) for a in clause], c.Or) for clause in body], c.And)


@settings(max_examples=150, deadline=None)
@given(bodies, st.booleans())
def test_decide_matches_the_cells_of_the_roots(body, universal):
    p = c.ExprPool()
    x = p.symbol("x")
    roots = sorted({r for clause in body for _, _, rs in clause for r in rs})
    points = [Fraction(r) for r in roots] + [Fraction(a + b, 2) for a, b in zip(roots, roots[1:])]
    points += [Fraction(min(roots, default=0) - 1), Fraction(max(roots, default=0) + 1)]
    f = build_body(p, x, body)
    if universal:
        truth, witness = c.decide(c.Forall(x, f))
        assert witness is None
        assert truth == all(body_value(body, v) for v in points)
    else:
        truth, witness = c.decide(c.Exists(x, f))
        assert truth == any(body_value(body, v) for v in points)
        if truth:
            assert body_value(body, Fraction(witness["x"]))
        else:
            assert witness is None


# ---- projection and lifting --------------------------------------------------------------------

def bounds(iv):
    lo, hi = iv.lo_exact(), iv.hi_exact()
    return Fraction(int(lo[0]), int(lo[1])), Fraction(int(hi[0]), int(hi[1]))


def test_cad_lift_isolates_every_root_once_ascending(pxy):
    p, x, _ = pxy
    ivs = c.cad_lift([x**2 - 2, x], x)
    assert len(ivs) == 3
    (a, b), (m0, m1), (d, e) = (bounds(iv) for iv in ivs)
    assert (m0, m1) == (0, 0)
    assert b < 0 < d and b * b <= 2 <= a * a and d * d <= 2 <= e * e
    assert [bounds(iv) for iv in c.cad_lift([(x - 1) ** 2, x - 1, 2 * x - 2], x)] == [(1, 1)]


@pytest.mark.parametrize("polys", [lambda p, x: [], lambda p, x: [p.integer(0)],
                                   lambda p, x: [x**2 + 1, p.integer(0)]])
def test_cad_lift_without_roots(pxy, polys):
    p, x, _ = pxy
    assert c.cad_lift(polys(p, x), x) == []


def test_cad_lift_refuses_another_symbol(pxy):
    p, x, y = pxy
    with pytest.raises(c.CadError) as e:
        c.cad_lift([x - y], x)
    assert e.value.code == "E-POLY-001"


def test_cad_project_of_the_circle_is_a_multiple_of_y2_minus_1(pxy):
    p, x, y = pxy
    (r,) = c.cad_project([x**2 + y**2 - 1], x)
    # A constant multiple of y^2 - 1: free of x, with exactly the roots -1 and 1.
    assert [bounds(iv) for iv in c.cad_lift([r], y)] == [(-1, -1), (1, 1)]
    assert "x" not in repr(r)
    assert c.cad_project([], x) == []


def test_cad_project_pairwise_resultants_and_no_repeats(pxy):
    p, x, y = pxy
    # y - 1 has no discriminant in x but meets x - y; the two discriminants of the lines are
    # constants equal to 1, collected once.
    out = c.cad_project([x - y, x + y, y - 1], x)
    assert len(out) == len({repr(e) for e in out})
    assert len(out) >= 3


@pytest.mark.parametrize("fn, message", [
    (c.cad_project, "cad_project expects all Expr in the same ExprPool"),
    (c.cad_lift, "cad_lift expects all Expr in the same ExprPool"),
])
def test_cad_steps_refuse_a_foreign_pool(pxy, fn, message):
    p, x, _ = pxy
    q = c.ExprPool()
    with pytest.raises(ValueError, match=message):
        fn([x, q.symbol("x")], x)


# ---- satisfiable -------------------------------------------------------------------------------

SAT_CASES = [
    (lambda p, x, y: p.gt(x, n(p, 0)), {"x": "1/10000"}),
    (lambda p, x, y: p.ge(x, n(p, 0)), {"x": "0"}),
    (lambda p, x, y: p.lt(x, n(p, 5)), {"x": "49999/10000"}),
    (lambda p, x, y: p.lt(n(p, 3), x), {"x": "30001/10000"}),
    (lambda p, x, y: c.And(p.gt(x, n(p, 0)), p.lt(x, n(p, 1))), {"x": "1/2"}),
    (lambda p, x, y: c.And(p.ge(x, n(p, 2)), p.le(x, n(p, 2))), {"x": "2"}),
    (lambda p, x, y: c.And(p.gt(x, n(p, 1)), p.lt(x, n(p, 1))), False),
    (lambda p, x, y: c.And(p.pred_eq(x, n(p, 3)), p.gt(x, n(p, 5))), False),
    (lambda p, x, y: c.And(p.gt(x, n(p, 0)), p.lt(y, n(p, 0))), {"x": "1/10000", "y": "-1/10000"}),
    (lambda p, x, y: p.pred_eq(x, n(p, 3)), {"x": "3"}),
    (lambda p, x, y: p.pred_ne(x, n(p, 3)), None),
    (lambda p, x, y: c.Not(p.pred_eq(x, n(p, 3))), None),
    (lambda p, x, y: c.Or(p.lt(x, n(p, 0)), p.gt(y, n(p, 0))), {"x": "-1/10000"}),
    (lambda p, x, y: c.Or(p.pred_ne(x, n(p, 1)), p.gt(y, n(p, 0))), {"y": "1/10000"}),
    (lambda p, x, y: c.Or(p.pred_ne(x, n(p, 1)), p.pred_ne(y, n(p, 2))), None),
    (lambda p, x, y: c.Or(p.pred_false(), p.gt(x, n(p, 1))), {"x": "10001/10000"}),
    (lambda p, x, y: p.pred_true(), True),
    (lambda p, x, y: p.pred_false(), False),
    (lambda p, x, y: c.Forall(x, p.gt(x, n(p, 0))), None),
    (lambda p, x, y: c.Exists(x, p.gt(x, n(p, 0))), {"x": "1/10000"}),
    (lambda p, x, y: c.Not(p.lt(x, n(p, 1))), {"x": "1"}),
    (lambda p, x, y: x + 1, None),
    (lambda p, x, y: p.lt(x + 1, n(p, 3)), None),
    (lambda p, x, y: p.lt(x, y), None),
    # A later conjunct rejects the first alternative of an Or: the second one is tried.
    (lambda p, x, y: c.And(p.gt(x, n(p, 5)), c.Or(p.lt(x, n(p, 0)), p.gt(x, n(p, 10)))),
     {"x": "100001/10000"}),
    (lambda p, x, y: c.And(c.Or(p.lt(x, n(p, 0)), p.gt(x, n(p, 10))), p.gt(x, n(p, 5))),
     {"x": "100001/10000"}),
    # Unsatisfiable only once no alternative was dropped as unsupported.
    (lambda p, x, y: c.And(p.gt(x, n(p, 5)), c.Or(p.pred_ne(x, n(p, 1)), p.lt(x, n(p, 0)))), None),
    (lambda p, x, y: c.And(p.gt(x, n(p, 5)), c.Or(p.lt(x, n(p, 0)), p.lt(x, n(p, 1)))), False),
    # A bound x is another unknown than the free x.
    (lambda p, x, y: c.And(c.Exists(x, p.gt(x, n(p, 0))), p.lt(x, n(p, -1))), None),
    (lambda p, x, y: c.And(c.Exists(x, p.gt(x, n(p, 0))), c.Exists(x, p.lt(x, n(p, 0)))), None),
]


@pytest.mark.parametrize("build, want", SAT_CASES)
def test_satisfiable_table(pxy, build, want):
    p, x, y = pxy
    got = c.satisfiable(build(p, x, y))
    assert got == want and type(got) is type(want)


def test_satisfiable_narrows_by_the_atoms_beside_the_alternatives_first(pxy):
    p, x, _ = pxy
    # x > 100 beside 40 Ors whose every alternative says x < -k: each alternative fails at once,
    # not after 2^40 combinations of the others.
    f = p.gt(x, n(p, 100))
    for k in range(40):
        f = c.And(c.Or(p.lt(x, n(p, -k)), p.lt(x, n(p, -k - 1))), f)
    assert c.satisfiable(f) is False
    assert c.satisfiable(c.Or(f, p.gt(x, n(p, 7)))) == {"x": "70001/10000"}


def test_satisfiable_gives_up_on_too_many_alternatives(pxy):
    p, x, y = pxy
    # 2^40 combinations of harmless alternatives on y come before the one Or that no value of x
    # satisfies: the search stops at its limit, says so, and does not claim False or an
    # unsupported fragment.
    f = p.gt(x, n(p, 100))
    for k in range(40):
        f = c.And(c.Or(p.lt(y, n(p, -k)), p.lt(y, n(p, -k - 1))), f)
    f = c.And(f, c.Or(p.lt(x, n(p, 0)), p.lt(x, n(p, -1))))
    with pytest.raises(c.CadError) as e:
        c.satisfiable(f)
    assert e.value.code == "E-CAD-002"
    assert str(e.value).startswith("CAD: satisfiability search stopped at its limit of 100082 "
                                   "alternatives of Or")


def test_satisfiable_searches_a_long_chain_of_alternatives(pxy):
    # Each Or's first alternative is contradictory and the last one holds: a search that tries
    # each alternative once, however many there are (past the fixed part of the limit).
    p, x, _ = pxy
    f = p.gt(x, n(p, 0))
    for i in range(150000):
        f = p.pred_or([p.pred_and([p.lt(x, n(p, -i - 1)), p.gt(x, n(p, i + 1))]), f])
    assert c.satisfiable(f) == {"x": "1/10000"}
    assert c.satisfiable(p.pred_and([f, p.lt(x, n(p, 0))])) is False


# ---- constructors ------------------------------------------------------------------------------

def test_constructors_keep_argument_order_and_build_predicates(pxy):
    p, x, y = pxy
    a, b = p.gt(x, n(p, 0)), p.lt(y, n(p, 0))
    assert c.And(a, b) != c.And(b, a)
    assert c.satisfiable(c.And(a, b)) == {"x": "1/10000", "y": "-1/10000"}
    assert c.decide(c.Not(c.Not(c.Exists(x, a)))) == (True, {"x": "1"})


@pytest.mark.parametrize("fn", [c.And, c.Or, c.Forall, c.Exists])
def test_constructors_refuse_two_pools(pxy, fn):
    p, x, _ = pxy
    q = c.ExprPool()
    with pytest.raises(ValueError, match="^expressions must belong to the same ExprPool$"):
        fn(p.gt(x, n(p, 0)), q.gt(q.symbol("x"), q.integer(0)))


def test_piecewise(pxy):
    p, x, _ = pxy
    only_default = c.piecewise([], x)
    assert only_default != x
    pw = c.piecewise([(p.lt(x, n(p, 0)), -x)], x)
    assert pw != only_default
    q = c.ExprPool()
    with pytest.raises(ValueError, match="^expressions must belong to the same ExprPool$"):
        c.piecewise([(q.lt(q.symbol("x"), q.integer(0)), x)], x)
    with pytest.raises(ValueError, match="^expressions must belong to the same ExprPool$"):
        c.piecewise([(p.lt(x, n(p, 0)), q.symbol("x"))], x)
    with pytest.raises(TypeError):
        c.piecewise([(p.lt(x, n(p, 0)),)], x)


# ---- irrational, clustered and touching roots against a sample-point search --------------------

import mpmath  # noqa: E402

# Pairwise coprime factors (ascending coefficients): rational roots beside irrational ones, roots
# that fall on the ends of each other's isolating intervals, and a cluster 1e-7 wide at sqrt 2.
FACTORS = [
    [-1, 1], [-3, 2], [-2, 0, 1], [-3, 0, 1], [-5, 0, 1], [-1, -1, 1], [-2, 0, 0, 1],
    [-2, 0, 100], [-2000001, 0, 1000000], [575, -384, 64], [1, 0, 0, -3, 0, 0, 1],
    [1, 0, 0, 0, 0, 0, 0, -3, 0, 0, 1], [-1, 3],
]


def poly_expr(p, x, coeffs):
    e = p.integer(0)
    for k, cf in enumerate(coeffs):
        if cf:
            e = e + cf * x**k if k else e + cf
    return e


def factor_roots(k):
    """The real roots of factor k to 60 digits."""
    with mpmath.workdps(60):
        rs = mpmath.polyroots(list(reversed(FACTORS[k])), maxsteps=400, extraprec=400)
        return [mpmath.re(r) for r in rs if abs(mpmath.im(r)) < mpmath.mpf(10) ** -40]


def fraction_value(coeffs, v):
    return sum(Fraction(cf) * v**k for k, cf in enumerate(coeffs))


class Body:
    """A quantifier-free body over atoms scale * prod(factors) REL 0, with its own evaluation."""

    def __init__(self, tree):
        self.tree = tree  # ("atom", rel, scale, [factor indices]) | ("and"|"or", l, r) | ("not", t)

    def factors(self):
        out, stack = set(), [self.tree]
        while stack:
            t = stack.pop()
            if t[0] == "atom":
                out.update(t[3])
            else:
                stack.extend(t[1:])
        return out

    def build(self, p, x):
        def go(t):
            if t[0] == "atom":
                e = p.integer(t[2])
                for k in t[3]:
                    e = e * poly_expr(p, x, FACTORS[k])
                return getattr(p, t[1])(e, p.integer(0))
            if t[0] == "not":
                return c.Not(go(t[1]))
            return (c.And if t[0] == "and" else c.Or)(go(t[1]), go(t[2]))
        return go(self.tree)

    # The sign of an atom at a point: exactly 0 at a root of one of its factors (the factors are
    # coprime, so no other factor vanishes there), else the sign of a 60-digit evaluation.
    def holds(self, point, owner, exact=False):
        def sign(t):
            if owner in t[3]:
                return 0
            if exact:
                v = Fraction(t[2])
                for k in t[3]:
                    v *= fraction_value(FACTORS[k], point)
                return (v > 0) - (v < 0)
            with mpmath.workdps(60):
                v = mpmath.mpf(t[2])
                for k in t[3]:
                    v *= mpmath.polyval(list(reversed(FACTORS[k])), point)
                assert abs(v) > mpmath.mpf(10) ** -30
                return 1 if v > 0 else -1

        def go(t):
            if t[0] == "atom":
                return HOLDS[t[1]](sign(t))
            if t[0] == "not":
                return not go(t[1])
            a, b = go(t[1]), go(t[2])
            return (a and b) if t[0] == "and" else (a or b)
        return go(self.tree)

    def truth_somewhere(self):
        with mpmath.workdps(60):
            pts = sorted((r, k) for k in self.factors() for r in factor_roots(k))
            samples = [(r, k) for r, k in pts]
            samples += [((a + b) / 2, None) for (a, _), (b, _) in zip(pts, pts[1:])]
            lo = pts[0][0] - 1 if pts else mpmath.mpf(-1)
            hi = pts[-1][0] + 1 if pts else mpmath.mpf(1)
            samples += [(lo, None), (hi, None)]
        return [self.holds(v, k) for v, k in samples]


bodies_irr = st.recursive(
    st.tuples(st.just("atom"), st.sampled_from(RELATIONS), st.sampled_from([-3, -1, 1, 2]),
              st.lists(st.integers(0, len(FACTORS) - 1), min_size=1, max_size=2, unique=True)),
    lambda inner: st.one_of(st.tuples(st.sampled_from(["and", "or"]), inner, inner),
                            st.tuples(st.just("not"), inner)),
    max_leaves=5,
)


@settings(max_examples=200, deadline=None)
@given(bodies_irr, st.booleans())
def test_decide_matches_a_sample_point_search(tree, universal):
    body = Body(tree)
    p = c.ExprPool()
    x = p.symbol("x")
    values = body.truth_somewhere()
    f = body.build(p, x)
    if universal:
        assert c.decide(c.Forall(x, f)) == (all(values), None)
        return
    truth, witness = c.decide(c.Exists(x, f))
    assert truth == any(values)
    if witness is not None:  # a witness satisfies the body exactly
        v = Fraction(witness["x"])
        owner = next((k for k in body.factors() if fraction_value(FACTORS[k], v) == 0), None)
        assert body.holds(v, owner, exact=True)


@pytest.mark.parametrize("tree, truth", [
    # 100x^2 - 2 < 0 holds at 0, between two roots whose intervals touch.
    (("atom", "lt", 1, [7]), True),
    (("not", ("atom", "ge", 1, [7])), True),
    (("atom", "lt", 1, [9]), True),                                   # (8x - 23)(8x - 25) < 0 at 3
    (("and", ("atom", "pred_eq", 1, [3]), ("atom", "pred_eq", 1, [0])), False),
    (("atom", "lt", 1, [11]), True),                                  # x^10 - 3x^7 + 1 < 0 at 1
    (("atom", "lt", 1, [10]), True),
    # Inside the cluster: x^2 - 2 > 0 > 10^6 x^2 - 2000001.
    (("and", ("atom", "gt", 1, [2]), ("atom", "lt", 1, [8])), True),
    (("and", ("atom", "pred_eq", 1, [2]), ("atom", "lt", 1, [8])), True),
    (("and", ("atom", "pred_eq", 1, [8]), ("atom", "lt", 1, [2])), False),
])
def test_decide_cells_once_missed(tree, truth):
    body = Body(tree)
    assert any(body.truth_somewhere()) == truth
    p = c.ExprPool()
    x = p.symbol("x")
    got, witness = c.decide(c.Exists(x, body.build(p, x)))
    assert got == truth
    assert c.decide(c.Forall(x, c.Not(body.build(p, x)))) == (not truth, None)
    if witness is not None:
        v = Fraction(witness["x"])
        owner = next((k for k in body.factors() if fraction_value(FACTORS[k], v) == 0), None)
        assert body.holds(v, owner, exact=True)


@pytest.mark.parametrize("k", [6, 8, 10, 12])
def test_decide_x_to_the_k_minus_3x_cubed_plus_1(k):
    p = c.ExprPool()
    x = p.symbol("x")
    truth, w = c.decide(c.Exists(x, p.lt(x**k - 3 * x**3 + 1, n(p, 0))))
    assert truth is True
    v = Fraction(w["x"])
    assert v**k - 3 * v**3 + 1 < 0


# ---- deep formulas and the slow sentences, each in a child process ------------------------------

def run_child(script, timeout=600):
    import subprocess
    import sys
    r = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True,
                       timeout=timeout)
    assert r.returncode == 0, r.stderr[-2000:]
    return r.stdout.split()


DEEP = """
import corvenna as c
p = c.ExprPool(); x = p.symbol("x"); N = p.integer
d = 10**6
a = p.gt(x, N(0))
for _ in range(d):
    a = c.And(a, p.lt(x, N(1)))
o = p.gt(x, N(0))
for _ in range(d):
    o = c.Or(o, p.lt(x, N(-1)))
n = p.gt(x, N(0))
for _ in range(d + 1):
    n = c.Not(n)
print(c.satisfiable(a) == {"x": "1/2"}, c.decide(c.Exists(x, a)) == (True, {"x": "1/2"}))
print(c.satisfiable(o) == {"x": "1/10000"}, c.decide(c.Forall(x, o)) == (False, None))
print(c.satisfiable(n) == {"x": "0"}, c.decide(c.Exists(x, n)) == (True, {"x": "-1"}))
print(c.decide(c.Exists(x, c.And(n, a))) == (False, None))
"""


def test_million_deep_formulas_answer():
    # Ands, Ors and Nots folded one by one a million deep: each walk keeps its own stack.
    assert run_child(DEEP) == ["True"] * 7


def test_subs_through_deep_nots_is_linear():
    # 10^5 Nots over an undecided relation: the clean-up after subs once re-walked the chain at
    # every level (2 s at 10^4, so some 4 minutes here).
    script = """
import corvenna as c
p = c.ExprPool(); x = p.symbol("x"); y = p.symbol("y")
e = p.gt(x, p.integer(0))
for _ in range(100001):
    e = c.Not(e)
want = p.gt(y, p.integer(0))
for _ in range(100001):
    want = c.Not(want)
print(c.subs(e, {x: y}) == want)
print(c.subs(e, {x: p.integer(1)}) == p.pred_false(), c.subs(e, {x: p.integer(-1)}) == p.pred_true())
"""
    assert run_child(script, timeout=120) == ["True", "True", "True"]


def test_three_disjunct_forall_answers():
    # Each disjunct alone took a millisecond; together the sign refinement at touching intervals
    # never ended.
    script = """
import corvenna as c
p = c.ExprPool(); x = p.symbol("x"); N = p.integer
a = c.Or(c.And(p.lt(-3*x - 4, N(0)), p.le(x**2 - 5, N(0))),
         c.Or(p.gt(-4*x**3 + 6*x**2 - 1, N(0)), p.ge(x**3 - 3*x**2 + 4*x + 3, N(0))))
b = c.And(p.ge(-x**4 + 2*x**3 - 2*x**2 + 5*x - 5, N(0)), p.lt(x**2 - 2, N(0)))
print(c.decide(c.Forall(x, c.Or(a, b))))
"""
    out = run_child(script, timeout=120)
    # A sample-point search: the polynomials' real roots and the points between them.
    polys = [[-4, -3], [-5, 0, 1], [-1, 0, 6, -4], [3, 4, -3, 1], [-5, 5, -2, 2, -1], [-2, 0, 1]]
    with mpmath.workdps(50):
        roots = sorted(mpmath.re(r) for q in polys
                       for r in mpmath.polyroots(list(reversed(q)), maxsteps=200, extraprec=200)
                       if abs(mpmath.im(r)) < 1e-30)
        pts = roots + [(u + v) / 2 for u, v in zip(roots, roots[1:])] + [roots[0] - 1, roots[-1] + 1]

        def val(q, v):  # 0 at the roots, which are known to 50 digits
            y = mpmath.polyval(list(reversed(q)), v)
            return 0 if abs(y) < mpmath.mpf(10) ** -40 else y

        def holds(v):
            s = [val(q, v) for q in polys]
            return ((s[0] < 0 and s[1] <= 0) or s[2] > 0 or s[3] >= 0 or (s[4] >= 0 and s[5] < 0))
        want = all(holds(v) for v in pts)
    assert " ".join(out) == f"({want}, None)"
