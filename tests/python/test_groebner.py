"""Groebner bases and ideals: GroebnerBasis, GbPoly, radical, primary_decomposition,
triangularize."""

import itertools
import math

import pytest
from hypothesis import given, settings
from hypothesis import strategies as st

import corvenna as c


@pytest.fixture
def pool():
    return c.ExprPool()


@pytest.fixture
def xy(pool):
    return pool.symbol("x"), pool.symbol("y")


def members(basis, exprs):
    return [basis.contains(e) for e in exprs]


@pytest.mark.parametrize("order", [None, "lex", "LEX", "nonsense", "grlex", "grevlex", "DegRevLex"])
def test_orders_give_the_basis_of_the_ideal(xy, order):
    x, y = xy
    g = c.GroebnerBasis.compute([x * y - 1, y**2 - 1], [x, y], order=order)
    assert len(g) == 2 and repr(g) == "GroebnerBasis(n_generators=2)"
    assert members(g, [x - y, y**2 - 1, x * y - 1, (x - y) * x]) == [True] * 4
    assert members(g, [x - 1, y]) == [False, False]


def test_membership_and_reduction(xy):
    x, y = xy
    g = c.GroebnerBasis.compute([x**2 - 1], [x])
    assert g.contains(x**2 - 1) and g.contains((x - 1) * (x + 1)) and not g.contains(x - 1)
    [[member]] = [ch.polys() for ch in c.triangularize([x**2 - 2], [x])]
    h = c.GroebnerBasis.compute([2 * x**2 - 4], [x])
    assert h.reduce(member).is_zero() and h.contains(member)
    f5 = c.GroebnerBasis.compute_f5([x**2 - 1, y**2 - 1], [x, y], "grevlex")
    assert len(f5) == 2 and f5.contains(x**2 * y - y)


def test_argument_errors(pool, xy):
    x, y = xy
    with pytest.raises(ValueError, match="^GroebnerBasis.compute requires at least one polynomial and one variable$"):
        c.GroebnerBasis.compute([], [x])
    with pytest.raises(ValueError, match="requires at least one polynomial"):
        c.GroebnerBasis.compute([x], [])
    with pytest.raises(ValueError, match="^GroebnerBasis.compute_f5 requires"):
        c.GroebnerBasis.compute_f5([], [x])
    with pytest.raises(ValueError, match="^GroebnerBasis.compute_raw requires at least one GbPoly$"):
        c.GroebnerBasis.compute_raw([])
    with pytest.raises(ValueError) as e:
        c.GroebnerBasis.compute([x * y - 1], [x])
    assert str(e.value) == "not a polynomial: free symbol 'y' not in variable list"
    assert not hasattr(e.value, "code")
    g = c.GroebnerBasis.compute([x - 1], [x])
    with pytest.raises(TypeError, match="^contains\\(\\) expects a GbPoly or an Expr$"):
        g.contains(5)
    other = c.ExprPool().symbol("x")
    with pytest.raises(c.PoolError):
        g.contains(other)
    with pytest.raises(TypeError):
        c.GbPoly()


def test_constant_power_past_the_number_limit_is_refused(pool, xy):
    # 3^(10^11) would need gigabytes; it is refused before anything is allocated, while powers
    # of 1 stay cheap and convert.
    x, y = xy
    big = pool.integer(3) ** pool.integer(10**11)
    text = "^not a polynomial: power with exponent 100000000000 too large in polynomial$"
    with pytest.raises(ValueError, match=text):
        c.GroebnerBasis.compute([big * x - 1], [x])
    with pytest.raises(ValueError, match="power with exponent 100000000000 too large"):
        c.solve([big * x - 1, y], [x, y])
    one = pool.integer(1) ** pool.integer(10**11)
    assert c.GroebnerBasis.compute([one * x - 1], [x]).contains(x - 1)


def test_raw_bases_and_mixed_variable_counts(xy):
    x, y = xy
    chain = c.triangularize([x**2 + y**2 - 1, x - y], [x, y])[0]
    p1, p2 = chain.polys()
    assert repr(p1).startswith("GbPoly(n_terms=") and p1.n_vars() == 2 and not p1.is_zero()
    raw = c.GroebnerBasis.compute_raw([p1, p2])
    assert raw.contains(p1) and raw.reduce(p2).is_zero()
    with pytest.raises(ValueError, match="no variable context"):
        raw.contains(x)
    [q] = c.triangularize([x - 1], [x])[0].polys()
    # One variable against two: refused, not read out of bounds.
    with pytest.raises(ValueError, match="n_vars"):
        c.GroebnerBasis.compute_raw([p1, q])
    with pytest.raises(ValueError, match="n_vars"):
        raw.contains(q)
    with pytest.raises(ValueError, match="n_vars"):
        raw.reduce(q)


def test_radical(xy):
    x, y = xy
    r = c.radical([x**2], [x])
    assert r.contains(x) and len(r) == 1
    r2 = c.radical([x**2, y**2], [x, y])
    assert members(r2, [x, y]) == [True, True]
    r3 = c.radical([(x - y) ** 2, y**2 - y], [x, y])
    assert members(r3, [x - y, y**2 - y]) == [True, True]
    assert not c.radical([x * y], [x, y]).contains(x)
    with pytest.raises(ValueError, match="^radical requires at least one polynomial and one variable$"):
        c.radical([], [x])


def test_primary_decomposition(pool, xy):
    x, y = xy
    [comp] = c.primary_decomposition([x**2], [x])
    assert repr(comp) == "PrimaryComponent(primary_generators=1, associated_generators=1)"
    assert comp.primary().contains(x**2) and not comp.primary().contains(x)
    assert comp.associated_prime().contains(x)
    assert comp.primary() is not comp.primary()
    a, b = c.primary_decomposition([x * y], [x, y])
    assert a.primary().contains(y) and b.primary().contains(x)
    assert c.primary_decomposition([pool.integer(3)], [x]) == []
    parts = c.primary_decomposition([x, y**2 - 1], [x, y])
    assert [p.primary().contains(y - 1) for p in parts] == [True, False]
    assert [p.primary().contains(y + 1) for p in parts] == [False, True]
    with pytest.raises(ValueError, match="^primary_decomposition requires"):
        c.primary_decomposition([x], [])


def _same_poly(a, b):
    """a = b up to a non-zero factor: both zero, or each in the principal ideal of the other."""
    if a.is_zero() or b.is_zero():
        return a.is_zero() and b.is_zero()
    return c.GroebnerBasis.compute_raw([a]).contains(b) and c.GroebnerBasis.compute_raw([b]).contains(a)


def _monomials(vs, top):
    """(exponents, m + 2 as a GbPoly) for every monomial m in vs of degree 1..top, by degree.
    m + 2 is irreducible (Eisenstein at 2 in any variable of m), so triangularize gives it back as
    its one chain."""
    for exps in sorted(itertools.product(range(top + 1), repeat=len(vs)), key=sum):
        if not 0 < sum(exps) <= top:
            continue
        m = math.prod((v**k for v, k in zip(vs, exps) if k), start=1)
        [[q]] = [ch.polys() for ch in c.triangularize([m + 2], vs)]
        assert c.GroebnerBasis.compute([m + 2], vs).contains(q) and repr(q) == "GbPoly(n_terms=2)"
        yield exps, q


def _agree(small, big, vs, top, where=lambda exps: True):
    """Given small ⊆ big (bases over vs), whether every element of big's reduced basis whose
    leading monomial m passes `where` lies in small. Such an element is m - NF_big(m), so it lies
    in small iff NF_small(m) = NF_big(m). The test runs on q = m + 2 (2 is reduced by neither, as
    big is not the unit ideal): q - NF_small(q) lies in big, so NF_big(NF_small(q)) = NF_big(q),
    and NF_small(q) = λ NF_big(q) forces λ = 1; so equality up to a factor is equality. Leading
    monomials are found as the m with NF_big(q) ≠ q; all of big's basis is covered when the
    minimal ones among the monomials of degree ≤ top are as many as big has elements, so a
    `top` that is too small fails rather than passes."""
    assert not big.contains(vs[0] - vs[0] + 1)
    leading, n_minimal = set(), 0
    for exps, q in _monomials(vs, top):
        r = big.reduce(q)
        if _same_poly(r, q):
            continue
        leading.add(exps)
        below = [exps[:i] + (k - 1,) + exps[i + 1:] for i, k in enumerate(exps) if k]
        if not any(b in leading for b in below):
            n_minimal += 1
        if where(exps) and not _same_poly(small.reduce(q), r):
            return False
    return n_minimal == len(big)


def _degree(polys, vs):
    return max(c.MultiPoly.from_symbolic(p, vs).total_degree() for p in polys)


def _same_ideal(basis, gens, vs):
    """<gens> = basis, by both inclusions: each generator lies in the basis's ideal, and each
    element of the basis in the ideal of the generators (by normal forms, see _agree). The reduced
    bases here reach at most two degrees above the generators."""
    if not all(basis.contains(g) for g in gens):
        return False
    return _agree(c.GroebnerBasis.compute(gens, vs), basis, vs, _degree(gens, vs) + 2)


def _matches(comp, primary, prime, vs):
    return _same_ideal(comp.primary(), primary, vs) and _same_ideal(comp.associated_prime(), prime, vs)


def _meets_to(pool, gens, a, b, vs):
    """<gens> = <a> ∩ <b>. The ideal of gens lies in both; for the other inclusion, T = t <a> +
    (1 - t) <b> in lex with t first has T ∩ Q[vs] = <a> ∩ <b>, generated by the elements of T's
    reduced basis whose leading monomials are free of t; those lie in <gens> when the normal
    forms agree on their leading monomials (_agree, with <gens> ⊆ T). The lex bases of T here
    reach three degrees above its generators (the twisted cubic's)."""
    if not all(basis.contains(g) for basis in (c.GroebnerBasis.compute(k, vs) for k in (a, b)) for g in gens):
        return False
    t = pool.symbol("t_meet")
    one = pool.integer(1)
    tagged = c.GroebnerBasis.compute([t * p for p in a] + [(one - t) * q for q in b], [t] + vs)
    inside = c.GroebnerBasis.compute(gens, [t] + vs)
    return all(tagged.contains(g) for g in gens) and \
        _agree(inside, tagged, [t] + vs, _degree(a + b, vs) + 4, where=lambda exps: exps[0] == 0)


def test_primary_decomposition_in_positive_dimension(pool, xy):
    # Ideals without embedded components, whose components are unique: each component must equal
    # one of the known ones (both inclusions, for the component and for its prime), none may be
    # missing or repeated, and the known components must intersect back to the ideal.
    x, y = xy
    z, w = pool.symbol("z"), pool.symbol("w")
    one = pool.integer(1)
    f = y * z - w * x
    # The comparisons see an ideal that is larger in one degree only, also beyond their margin,
    # and an ideal that is smaller than the intersection.
    assert not _same_ideal(c.GroebnerBasis.compute([y, x**3], [x, y]), [y], [x, y])
    assert not _same_ideal(c.GroebnerBasis.compute([y, x**6], [x, y]), [y], [x, y])
    assert not _meets_to(pool, [x**2 * y, y * z], [y], [x, z], [x, y, z])
    cases = [
        ([x**2 * y**2 - one], [x, y], [([x * y - one], [x * y - one]), ([x * y + one], [x * y + one])]),
        ([x * y, y * z], [x, y, z], [([y], [y]), ([x, z], [x, z])]),
        ([y**2 - one], [x, y], [([y - one], [y - one]), ([y + one], [y + one])]),
        ([x**2 - y**2], [x, y], [([x - y], [x - y]), ([x + y], [x + y])]),
        ([(x - y) ** 2], [x, y], [([(x - y) ** 2], [x - y])]),
        # A factor common to every generator: the hypersurface f = 0 and the twisted cubic.
        ([(x**2 - y) * f, (x**3 - z) * f], [x, y, z, w],
         [([f], [f]), ([x**2 - y, x * y - z], [x**2 - y, x * y - z])]),
        # Prime over Q(z) only after a linear change: x^2 = y^2 = z splits into y = x and y = -x.
        ([x**2 - z, y**2 - z], [x, y, z],
         [([x**2 - z, y - x], [x**2 - z, y - x]), ([x**2 - z, y + x], [x**2 - z, y + x])]),
        ([x**2 - z, y**2 - 4 * z], [x, y, z],
         [([x**2 - z, y - 2 * x], [x**2 - z, y - 2 * x]), ([x**2 - z, y + 2 * x], [x**2 - z, y + 2 * x])]),
        # ... while x^2 = z, y^2 = w stays one prime: Q(z, w)(sqrt z, sqrt w) is a field.
        ([x**2 - z, y**2 - w], [x, y, z, w], [([x**2 - z, y**2 - w], [x**2 - z, y**2 - w])]),
    ]
    for gens, vs, want in cases:
        comps = c.primary_decomposition(gens, vs)
        assert len(comps) == len(want), gens
        used = set()
        for comp in comps:
            hits = [k for k, (q, pr) in enumerate(want) if k not in used and _matches(comp, q, pr, vs)]
            assert hits, gens
            used.add(hits[0])
        assert all(k.primary().contains(g) for k in comps for g in gens)
        if len(want) == 2:
            assert _meets_to(pool, gens, want[0][0], want[1][0], vs), gens
    # <x^2 y, x y^2> = <x> ∩ <y> ∩ <x^2, y^2>: the embedded component keeps its multiplicity.
    comps = c.primary_decomposition([x**2 * y, x * y**2], [x, y])
    assert len(comps) == 3
    assert sum(_matches(k, [x], [x], [x, y]) for k in comps) == 1
    assert sum(_matches(k, [y], [y], [x, y]) for k in comps) == 1
    [emb] = [k for k in comps if _same_ideal(k.associated_prime(), [x, y], [x, y])]
    assert not emb.primary().contains(x) and not emb.primary().contains(x * y)
    assert all(emb.primary().contains(m) for m in (x**2, y**2))


def test_cyclic4_decomposition_and_radical(pool):
    a, b, cc, d = (pool.symbol(n) for n in "abcd")
    one = pool.integer(1)
    cyclic4 = [a + b + cc + d, a * b + b * cc + cc * d + d * a,
               a * b * cc + b * cc * d + cc * d * a + d * a * b, a * b * cc * d - one]
    comps = c.primary_decomposition(cyclic4, [a, b, cc, d])
    assert len(comps) == 8
    # Two curves a = -c, b = -d, cd = 1 and cd = -1, and six embedded points on them.
    curves = [k for k in comps if len(k.associated_prime()) == 3]
    assert len(curves) == 2
    assert sorted(k.associated_prime().contains(cc * d - one) for k in curves) == [False, True]
    rad = c.radical(cyclic4, [a, b, cc, d])
    assert members(rad, [a + cc, b + d, cc**2 * d**2 - one]) == [True] * 3
    assert not rad.contains(cc * d - one)


def test_radical_in_positive_dimension(xy):
    x, y = xy
    r = c.radical([x**3 * y, x * y**3], [x, y])
    assert r.contains(x * y) and not r.contains(x) and not r.contains(y)
    r = c.radical([(x - y) ** 2], [x, y])
    assert r.contains(x - y) and len(r) == 1


def test_triangularize(pool, xy):
    x, y = xy
    assert c.triangularize([x - 1, x - 2], [x]) == []
    chains = c.triangularize([x**2 - 3 * x + 2], [x])
    assert len(chains) == 2 and all(len(ch) == 1 for ch in chains)
    [one] = c.triangularize([x**2 - 2 * x + 1], [x])
    assert len(one) == 1
    [ch] = c.triangularize([x**2 + y**2 - 1, x - y], [x, y])
    assert repr(ch) == "RegularChain(n_vars=2, n_polys=2)" and ch.n_vars == 2
    with pytest.raises(c.SolverError) as e:
        c.triangularize([c.sin(x)], [x])
    assert e.value.code == "E-SOLVE-001"
    with pytest.raises(ValueError, match="^triangularize requires at least one equation and one variable$"):
        c.triangularize([], [x])


@settings(max_examples=30, deadline=None)
@given(st.lists(st.tuples(st.integers(-3, 3), st.integers(0, 2), st.integers(0, 2)), min_size=1, max_size=6),
       st.sampled_from(["lex", "grlex", "grevlex"]))
def test_every_route_contains_its_generators(terms, order):
    pool = c.ExprPool()
    x, y = pool.symbol("x"), pool.symbol("y")
    half = len(terms) // 2 or 1
    polys = [sum((k * x**i * y**j for k, i, j in part), pool.integer(0)) for part in (terms[:half], terms[half:])]
    polys = [p for p in polys if p is not None]
    for g in (c.GroebnerBasis.compute(polys, [x, y], order), c.GroebnerBasis.compute_f5(polys, [x, y], order)):
        assert all(g.contains(p) for p in polys)
    # <G> must not be larger than the ideal either: bases in every order and by both routes
    # decide membership alike on probes in and out of the ideal (a basis {1}, or one of a larger
    # ideal, would contain probes the others reject).
    bases = [c.GroebnerBasis.compute(polys, [x, y], o) for o in ("lex", "grlex", "grevlex")]
    bases += [c.GroebnerBasis.compute_f5(polys, [x, y], o) for o in ("lex", "grevlex")]
    one = pool.integer(1)
    probes = [one, x, y, x - one, y + one, x * y - one, x**2 + y, x * y**2 - x + 2 * one]
    probes += [p * q + x * p for p in polys for q in (x, y + one)]
    for q in probes:
        assert len({b.contains(q) for b in bases}) == 1, str(q)
    assert all(b.contains(p * (x - y)) for b in bases for p in polys)


def test_small_ideals_in_three_variables_decompose(pool, xy):
    # Ideals that are not radical and not in shape position over the field of the independent
    # variables, with embedded components: every component holds the ideal, the minimal primes
    # (written as the variables that generate them) are the known ones and every prime lies over
    # one of them, and the radical is their intersection.
    x, y = xy
    z = pool.symbol("z")
    v = dict(x=x, y=y, z=z)
    cases = [
        ([x**2, y**2], ["xy"], [x, y], [z, x - z]),
        ([x**2 * y, x * y**2], ["x", "y"], [x * y], [x, y]),
        ([z**2, x**2 * y], ["xz", "yz"], [z, x * y], [x, y]),
        ([x**3, x * y**3], ["x"], [x], [y]),
        ([x * (y - z) ** 2, y * z], ["xy", "xz", "yz"], [x * y, x * z, y * z], [x, y - z]),
        ([x * y * z**2, x * y**3 * z], ["x", "y", "z"], [x * y * z], [x * y, y * z]),
    ]
    for gens, minimal, radical_members, outside in cases:
        comps = c.primary_decomposition(gens, [x, y, z])
        for comp in comps:
            assert members(comp.primary(), gens) == [True] * len(gens), gens
            assert not comp.associated_prime().contains(pool.integer(1))
            assert any(all(comp.associated_prime().contains(v[n]) for n in p) for p in minimal), gens
        for p in minimal:
            assert any(all(k.associated_prime().contains(v[n]) for n in p) and
                       not any(k.associated_prime().contains(v[n]) for n in "xyz" if n not in p)
                       for k in comps), (gens, p)
        rad = c.radical(gens, [x, y, z])
        assert members(rad, radical_members) == [True] * len(radical_members), gens
        assert members(rad, outside) == [False] * len(outside), gens


def test_repeated_generators_are_one_generator(pool, xy):
    # Exact copies leave the ideal as it is; generators that only look alike (same leading term,
    # a scalar multiple, the same terms in other variables) are not copies.
    x, y = xy
    one = pool.integer(1)
    # generators, variables, radical's members, non-members, number of primary components
    cases = [
        ([x * y - 1] * 10000, [x, y], [x * y - one], [x, y, x * y + one], 1),
        ([(x - 1) ** 2, y**2] * 5000, [x, y], [x - one, y], [x + one, x * y + one], 1),
        ([x * y - 1, x * y - 2] * 5000, [x, y], [one], [], 0),
        ([x**2 - 1, 2 * x**2 - 2, x**2 - 1], [x], [x**2 - one], [x - one, x + one], 2),
        ([x**2 - 1, x**2 - 4] * 3000, [x], [one], [], 0),
        ([x**2 - 1] * 3000, [y, x], [x**2 - one], [x - one, y], 2),
    ]
    for gens, vs, inside, outside, n_comps in cases:
        rad = c.radical(gens, vs)
        assert members(rad, inside) == [True] * len(inside), gens[:2]
        assert members(rad, outside) == [False] * len(outside), gens[:2]
        basis = c.GroebnerBasis.compute(gens, vs)
        assert all(basis.contains(g) for g in gens[:3])
        assert basis.contains(one) == (inside == [one])
        comps = c.primary_decomposition(gens, vs)
        assert len(comps) == n_comps, gens[:2]
        for comp in comps:
            assert all(comp.primary().contains(g) for g in gens[:3])
        # No chain for the unit ideal.
        assert (c.triangularize(gens, vs) == []) == (inside == [one])
    # The chains of copies are the chains of one copy.
    [ch] = c.triangularize([x**2 + y**2 - 1, x - y] * 4000, [x, y])
    [want] = c.triangularize([x**2 + y**2 - 1, x - y], [x, y])
    assert len(ch) == len(want) == 2
    g = c.GroebnerBasis.compute([x**2 + y**2 - 1, x - y], [x, y])
    assert all(g.contains(p) for p in ch.polys())
