"""Sparse pairs of equations solved from polyhedral starts: the real roots substitute at high
precision, every root the solver reported before (from the total-degree start) is still reported
with the same certificate, and the speed-up did not come from dropping roots."""

import mpmath
import pytest

import corvenna as c

# (equations as {(i, j): coefficient} for x^i y^j, the real roots with their certified flags as
# the total-degree route reported them). The first three are the bench's sparse pairs.
CASES = [
    ([{(0, 0): 3, (1, 0): 1, (0, 1): -2, (6, 6): 1}, {(0, 0): -2, (1, 0): 3, (0, 1): 1, (6, 5): 2}],
     [((-4.381861931118025, 0.25374252964553184), True), ((-0.5324391635763317, 2.029277487701615), True), ((0.14279248521685284, 1.5714600722232257), True)]),
    ([{(0, 0): 3, (1, 0): 1, (0, 1): -2, (9, 9): 1}, {(0, 0): -2, (1, 0): 3, (0, 1): 1, (9, 8): 2}],
     [((0.1428564094855555, 1.5714289287122833), True), ((0.299842384258789, -4.399593943704148), True)]),
    ([{(0, 0): 3, (1, 0): 1, (0, 1): -2, (12, 12): 1}, {(0, 0): -2, (1, 0): 3, (0, 1): 1, (12, 11): 2}],
     [((-4.300625714371937, 0.24407004218692538), True), ((-0.514924961163198, 2.013359899038523), True), ((0.14285713455991814, 1.571428575470809), True)]),
    ([{(0, 0): -6, (2, 5): 6, (7, 1): 8, (7, 0): 5}, {(0, 0): 9, (7, 1): 8, (4, 7): -9}],
     [((-0.7158166051204943, 1.192046312696762), True), ((1.1707897365141529, -0.3737931797084674), True)]),
    ([{(0, 0): 4, (6, 5): 9, (7, 6): 8, (5, 7): -6}, {(0, 0): -9, (6, 3): 5, (4, 0): 4}],
     [((-1.3562388491867212, -0.5261910500066255), True), ((0.8171544465082137, 1.6924283364430113), True)]),
    ([{(0, 0): 5, (0, 4): -8, (3, 0): 6, (6, 2): -4}, {(0, 0): 7, (1, 6): 1, (1, 0): -4, (6, 4): 6}],
     [((5.165918982716651, -0.10462431692571617), True), ((5.165918982716651, 0.10462431692571617), True)]),
    # The total-degree route missed the root near (0.00286, 140.03); it is checked below.
    ([{(0, 0): -6, (4, 6): 5, (3, 5): -2}, {(0, 0): -9, (7, 0): -8, (4, 4): -1, (4, 0): 9, (3, 4): 1}],
     [((-0.9353717587907446, -1.1633435289246583), True), ((-0.9159231899328827, 1.0305043466882058), True)]),
    ([{(0, 0): -1, (4, 6): 4, (0, 5): 9, (7, 2): -3, (6, 2): 3}, {(0, 0): -2, (3, 1): -1, (2, 6): 1, (7, 0): -9, (1, 1): 7}],
     [((-0.9105981294012967, 0.4773152212793955), True), ((0.46575285614470213, 0.6418093151823462), True), ((0.730780149882154, 0.6283068191669158), True), ((1.077164560296412, -1.6981614439555637), True)]),
    ([{(0, 0): -6, (1, 6): 4, (2, 4): 7, (1, 5): -7, (5, 1): 4}, {(0, 0): 8, (3, 2): -6, (3, 0): -7, (7, 4): 7, (5, 5): -4}],
     [((-1.2981037310244388, 1.092349233421166), True), ((-1.2495176101597252, 2.540791256363032), True), ((-1.1752933460367443, -0.9858161727581813), True), ((0.8016152266528414, 1.1749849803402286), True)]),
    ([{(0, 0): -2, (6, 0): 3, (4, 1): 9, (1, 6): 8}, {(0, 0): 5, (7, 6): -3, (3, 0): 7}],
     [((-1.635648915020856, -0.8053234872261764), True), ((-0.8939035593138384, 0.08168236720329466), True), ((1.2394885016558777, -1.0525031182082258), True), ((1.5579466606481027, -0.8820329831490601), True)]),
    # Its root near (0.377, -3.541) sits where the rounding of the y^7 terms exceeds the
    # refinement tolerance: the refinement must keep it, not drop it.
    ([{(0, 0): 6, (7, 3): -8, (2, 0): -3, (5, 4): -5}, {(0, 0): -3, (1, 7): -6, (0, 6): -8}],
     [((0.37663105281840503, -3.5408313624545293), True), ((0.8604060642052005, -1.5861484010239189), True)]),
    ([{(0, 0): -7, (5, 5): -2, (6, 0): 3, (6, 7): -8, (7, 5): 7}, {(0, 0): 1, (3, 5): -6, (2, 1): -4, (2, 7): 5, (6, 2): -9}],
     [((-1.1516867705768994, 0.1258468337844117), True), ((-1.1481747824282982, -0.37531488004649133), True), ((1.1516612454200206, 0.12579921665179775), True), ((1.15437791888089, -0.38155761169368685), True)]),
]


def solve(eqs):
    pool = c.ExprPool()
    x, y = pool.symbol("x"), pool.symbol("y")
    exprs = []
    for p in eqs:
        e = 0
        for (i, j), k in p.items():
            e = e + k * x**i * y**j
        exprs.append(e)
    return c.solve_numerical(exprs, [x, y])


def true_root_near(eqs, point):
    """The root that Newton's method reaches from point at 50 digits, or None."""
    with mpmath.workdps(50):
        fs = [lambda u, v, p=p: sum(k * u**i * v**j for (i, j), k in p.items()) for p in eqs]
        try:
            r = mpmath.findroot(fs, [mpmath.mpf(t) for t in point], tol=mpmath.mpf(10) ** -40)
        except (ValueError, ZeroDivisionError):
            return None
        return [float(r[0]), float(r[1])]


@pytest.mark.parametrize("eqs,before", CASES)
def test_sparse_pairs_keep_their_roots_and_certificates(eqs, before):
    sols = solve(eqs)
    got = [(tuple(s.coordinates), s.smale_certified) for s in sols]
    for coords, certified in before:
        match = [g for g in got if max(abs(a - b) for a, b in zip(g[0], coords)) < 1e-10]
        assert len(match) == 1, (coords, got)
        assert match[0][1] == certified
    # Every reported root, also one the total-degree route missed, is a true root.
    for coords, _ in got:
        r = true_root_near(eqs, coords)
        assert r is not None and max(abs(a - b) for a, b in zip(r, coords)) < 1e-10, coords
    assert [s.coordinates for s in sols] == sorted(s.coordinates for s in sols)


def test_the_root_the_total_degree_route_missed_is_certified():
    eqs = CASES[6][0]
    far = [s for s in solve(eqs) if s.coordinates[1] > 100]
    assert len(far) == 1 and far[0].smale_certified
    r = true_root_near(eqs, far[0].coordinates)
    assert r is not None and abs(r[0] - 0.0028633253051) < 1e-12 and abs(r[1] - 140.0293059658) < 1e-9


def dense_pair(d, seed):
    """Two dense equations of degree d with seeded coefficients in [-9, 9] without 0."""
    import random

    rng = random.Random(seed)
    return [{(i, j): rng.choice([k for k in range(-9, 10) if k])
             for i in range(d + 1) for j in range(d + 1 - i)} for _ in range(2)]


# From the total degree: roots whose refinement ends where rounding exceeds the tolerance were
# dropped (deg 9 lost (-2.3721, 2.4660), deg 12 lost (-2.0965, 0.6140)); all are true roots.
@pytest.mark.parametrize("d,roots", [
    (9, [(-2.37207220308492, 2.4660013481978527), (-1.1717487112099927, 1.0026961417113986),
         (-0.25556792683286705, 0.8210257755839157), (0.12148817424043779, 0.9738353685489659),
         (0.8475951086838803, 0.3071565683727194)]),
    (12, [(-2.09653122552009, 0.6139939694189298), (-1.1528855228281603, 0.6518059154975341)]),
])
def test_dense_pairs_keep_roots_at_the_rounding_floor(d, roots):
    eqs = dense_pair(d, d)
    got = [tuple(s.coordinates) for s in solve(eqs)]
    for r in roots:
        assert any(max(abs(a - b) for a, b in zip(g, r)) < 1e-10 for g in got), (r, got)
    for g in got:
        t = true_root_near(eqs, g)
        assert t is not None and max(abs(a - b) for a, b in zip(t, g)) < 1e-10, g
