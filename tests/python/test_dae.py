"""Differential-algebraic systems and their Pantelides index reduction.

That a time derivative keeps a known solution is checked in the core's own tests (the reduced
equations are not readable from here); these cover the Python surface and random systems.
"""

import pytest
from hypothesis import given, settings
from hypothesis import strategies as st

import corvenna
from corvenna import DAE, ExprPool, PoolError, dae_index_reduce, pantelides, rosenfeld_groebner


@pytest.fixture
def pool():
    return ExprPool()


def dae_vars(p, names):
    return [p.symbol(n) for n in names], [p.symbol(f"d{n}/dt") for n in names]


def test_display_and_counts(pool):
    t = pool.symbol("t")
    (x, y), (dx, dy) = dae_vars(pool, "xy")
    d = DAE.new([dx - y, x - corvenna.sin(t)], [x, y], [dx, dy], t)
    assert (d.n_equations(), d.n_variables()) == (2, 2)
    lines = repr(d).split("\n")
    assert lines[0] == "DAE(" and lines[-1] == ")" and len(lines) == 4
    assert all(line.startswith("  ") and line.endswith(" = 0") for line in lines[1:3])
    assert repr(DAE.new([], [], [], t)) == "DAE(\n\n)"
    # No check of the list lengths at construction.
    assert DAE.new([x, y], [x], [], t).n_variables() == 1


def test_a_constraint_on_a_state_is_differentiated(pool):
    # x - sin(t) involves only the state x, whose derivative dx/dt is the unknown of the first
    # equation: the two may not share a column, so the constraint is differentiated once.
    t = pool.symbol("t")
    (x, y), (dx, dy) = dae_vars(pool, "xy")
    d = DAE.new([dx - y, x - corvenna.sin(t)], [x, y], [dx, dy], t)
    r = dae_index_reduce(d)
    assert repr(r) == str(r) == "DaeIndexReduction(pantelides, differentiation_steps=1)"
    assert r.used_pantelides and not r.used_rosenfeld_groebner
    assert r.rosenfeld_groebner_result() is None
    assert r.dae() is not r.dae()
    assert repr(r.dae()) == repr(pantelides(d))
    assert r.dae().n_equations() == 3 and d.n_equations() == 2
    empty = dae_index_reduce(DAE.new([], [], [], t))
    assert repr(empty) == "DaeIndexReduction(pantelides, differentiation_steps=0)"


def test_extra_equation_falls_back_to_elimination(pool):
    t = pool.symbol("t")
    (x,), (dx,) = dae_vars(pool, "x")
    d = DAE.new([x, x - 1], [x], [dx], t)
    with pytest.raises(ValueError, match=r"^DAE structural index too high \(> 10\)$"):
        pantelides(d)
    assert d.n_equations() == 2  # the input is unchanged
    r = dae_index_reduce(d)
    assert repr(r) == "DaeIndexReduction(rosenfeld_groebner)"
    assert r.used_rosenfeld_groebner and not r.used_pantelides
    rg = r.rosenfeld_groebner_result()
    assert repr(rg) == "RosenfeldGroebnerResult(consistent=false, truncated=false)"
    assert rg.final_basis() is None
    assert repr(r.dae()) == repr(d)
    # The elimination's refusals arrive as the reduction's own Diff, without their own prefix.
    s = corvenna.sin(x)
    with pytest.raises(ValueError) as e:
        dae_index_reduce(DAE.new([s, s - 1], [x], [dx], t))
    assert str(e.value) == (
        "differentiation error: not a polynomial: function 'sin' is not a polynomial"
    )


def test_rosenfeld_groebner(pool):
    t = pool.symbol("t")
    (x,), (dx,) = dae_vars(pool, "x")
    d = DAE.new([dx - 1], [x], [dx], t)
    r = rosenfeld_groebner(d)
    assert repr(r) == str(r) == "RosenfeldGroebnerResult(consistent=true, truncated=false)"
    assert (r.consistent, r.truncated, r.prolongation_rounds) == (True, False, 1)
    assert len(r.final_basis()) == 2
    assert repr(rosenfeld_groebner(d, None, 8)) == repr(r)
    assert r.working_dae() is not r.working_dae()
    cut = rosenfeld_groebner(d, "lex", 1)
    assert (cut.truncated, cut.prolongation_rounds) == (True, 1)
    with pytest.raises(ValueError, match=r"^empty equation system$"):
        rosenfeld_groebner(DAE.new([], [], [], t))
    with pytest.raises(ValueError) as e:
        rosenfeld_groebner(DAE.new([corvenna.sin(x)], [x], [dx], t))
    assert str(e.value) == "not a polynomial: not a polynomial: function 'sin' is not a polynomial"
    with pytest.raises(OverflowError):
        rosenfeld_groebner(d, None, -1)


def test_undifferentiable_equation_is_a_differentiation_error(pool):
    t = pool.symbol("t")
    (x,), (dx,) = dae_vars(pool, "x")
    f = pool.func("mystery", [x])
    with pytest.raises(ValueError, match=r"^differentiation error: "):
        pantelides(DAE.new([f, f - 1], [x], [dx], t))


@pytest.mark.parametrize("order", [None, "lex", "LeX", "DegRevLex", "grevlex", "nonsense"])
def test_order_names_are_accepted(pool, order):
    t = pool.symbol("t")
    (x,), (dx,) = dae_vars(pool, "x")
    assert dae_index_reduce(DAE.new([dx - 1], [x], [dx], t), order).used_pantelides


def test_argument_errors(pool):
    t = pool.symbol("t")
    (x, y), (dx, dy) = dae_vars(pool, "xy")
    with pytest.raises(TypeError, match="order"):
        dae_index_reduce(DAE.new([dx], [x], [dx], t), 3)
    with pytest.raises(TypeError):
        pantelides(x)
    other = ExprPool().symbol("x")
    with pytest.raises(PoolError):
        DAE.new([other], [x], [dx], t)


def test_malformed_derivative_lists_are_refused(pool):
    t = pool.symbol("t")
    (x, y), (dx, dy) = dae_vars(pool, "xy")
    short = DAE.new([dx - y, x], [x, y], [dx], t)
    for reduce in (pantelides, dae_index_reduce, rosenfeld_groebner):
        with pytest.raises(ValueError, match="derivatives for 2 variables"):
            reduce(short)
    two_non_symbols = DAE.new([x, y], [x, y], [2 * x, 2 * y], t)
    with pytest.raises(ValueError, match="d\\?/dt"):
        pantelides(two_non_symbols)


def test_shared_subtrees_are_walked_once(pool):
    t = pool.symbol("t")
    (x, y), (dx, dy) = dae_vars(pool, "xy")
    e = x + 1
    for _ in range(64):
        e = e * e
    r = pantelides(DAE.new([e - y, dx - y], [x, y], [dx, dy], t))
    assert r.n_equations() == 2


# Random square systems vanishing on a known solution (a polynomial in the variables and
# derivative symbols minus its value there): matched at once, or eliminated without being called
# inconsistent. One unknown: with two or more, elimination over random quadrics can run for
# minutes in the Groebner step.
terms = st.tuples(st.integers(-3, 3), st.integers(0, 3), st.integers(0, 3), st.booleans())


@settings(max_examples=40, deadline=None)
@given(st.just(1), st.data())
def test_reduction_keeps_a_known_solution(n, data):
    p = ExprPool()
    t = p.symbol("t")
    names = [f"v{i}" for i in range(n)]
    vars_, derivs = dae_vars(p, names)
    sols = [p.integer(data.draw(st.integers(-2, 2))) * t + p.integer(k) for k in range(n)]
    sol = dict(zip(vars_, sols))
    for v, d in zip(vars_, derivs):
        sol[d] = corvenna.diff(sol[v], t).value
    eqs = []
    for _ in range(n):
        eq = p.integer(0)
        for c, i, j, use_d in data.draw(st.lists(terms, min_size=1, max_size=3)):
            a = vars_[i % n]
            b = (derivs if use_d else vars_)[j % n]
            eq = eq + p.integer(c) * a * b + a
        eqs.append(eq - corvenna.subs(eq, sol))
    reduced = dae_index_reduce(DAE.new(eqs, vars_, derivs, t))
    if reduced.used_pantelides:
        assert reduced.dae().n_equations() >= n
    else:
        assert reduced.rosenfeld_groebner_result().consistent


# ---- planted systems of known structure against the signature method --------------------------

NEG = float("-inf")


def signature_differentiations(sigma):
    """The number of equation differentiations of the signature method: a transversal of the
    largest value (brute force), then the smallest offsets d with c_j − d_i ≥ σ_ij, equality on
    the transversal (the fixed-point iteration from d = 0)."""
    import itertools

    n = len(sigma)
    best, cols = NEG, None
    for perm in itertools.permutations(range(n)):
        v = sum(sigma[i][perm[i]] for i in range(n))
        if v > best:
            best, cols = v, perm
    assert best > NEG, "structurally singular"
    d = [0] * n
    while True:
        c = [max(sigma[i][j] + d[i] for i in range(n)) for j in range(n)]
        new = [c[cols[i]] - sigma[i][cols[i]] for i in range(n)]
        if new == d:
            return sum(d)
        d = new


class Spelling:
    """A DAE written in the derivative symbols d{x}/dt and dd{x}/dt/dt of its base variables,
    with its signature matrix (the highest order of each base variable in each equation)."""

    def __init__(self, pool, bases):
        self.p, self.bases = pool, bases
        self.sym = {}
        self.variables, self.derivatives = [], []

    def of(self, name, order):
        key = (name, order)
        if key not in self.sym:
            self.sym[key] = self.p.symbol(name if order == 0 else "d" * order + name + "/dt" * order)
        return self.sym[key]

    def declare(self, name, top):
        # x, dx/dt, … up to the highest order written, each with its derivative
        for k in range(top):
            self.variables.append(self.of(name, k))
            self.derivatives.append(self.of(name, k + 1))
        if top == 0:
            self.variables.append(self.of(name, 0))
            self.derivatives.append(self.of(name, 1))

    def sigma(self, equations):
        return [[max((o for (v, o) in occ if v == b), default=NEG) for b in self.bases]
                for _, occ in equations]


def second_order_chain(pool, orders, t):
    """x₁^(o₁) = x₂, …, x_m^(o_m) = x_{m+1}, x₁ = sin t: in the given orders, and the same system
    in first order with a velocity for every second derivative. Both spellings, as (DAE, σ)."""
    m = len(orders)
    names = [f"x{i}" for i in range(m + 1)]
    out = []
    for first_order in (False, True):
        bases = list(names)
        if first_order:
            bases += [f"v{i}" for i in range(m) if orders[i] == 2]
        s = Spelling(pool, bases)
        eqs = []
        for i, o in enumerate(orders):
            if o == 2 and first_order:
                v = f"v{i}"
                eqs.append((s.of(names[i], 1) - s.of(v, 0), [(names[i], 1), (v, 0)]))
                eqs.append((s.of(v, 1) - s.of(names[i + 1], 0), [(v, 1), (names[i + 1], 0)]))
            else:
                eqs.append((s.of(names[i], o) - s.of(names[i + 1], 0),
                            [(names[i], o), (names[i + 1], 0)]))
        eqs.append((s.of(names[0], 0) - corvenna.sin(t), [(names[0], 0)]))
        for b in bases:
            top = max(o for _, occ in eqs for (v, o) in occ if v == b)
            s.declare(b, top)
        out.append((eqs, s))
    return out


def pendulum(pool, t, first_order):
    g = pool.integer(10)
    bases = ["x", "y", "lam"] + (["u", "w"] if first_order else [])
    s = Spelling(pool, bases)
    x, y, lam = s.of("x", 0), s.of("y", 0), s.of("lam", 0)
    if first_order:
        u, w = s.of("u", 0), s.of("w", 0)
        eqs = [(s.of("x", 1) - u, [("x", 1), ("u", 0)]),
               (s.of("y", 1) - w, [("y", 1), ("w", 0)]),
               (s.of("u", 1) + lam * x, [("u", 1), ("lam", 0), ("x", 0)]),
               (s.of("w", 1) + lam * y - g, [("w", 1), ("lam", 0), ("y", 0)])]
    else:
        eqs = [(s.of("x", 2) + lam * x, [("x", 2), ("lam", 0), ("x", 0)]),
               (s.of("y", 2) + lam * y - g, [("y", 2), ("lam", 0), ("y", 0)])]
    eqs.append((x * x + y * y - pool.integer(1), [("x", 0), ("y", 0)]))
    for b in bases:
        s.declare(b, max(o for _, occ in eqs for (v, o) in occ if v == b))
    return eqs, s


def steps_of(reduction):
    text = repr(reduction)
    assert text.startswith("DaeIndexReduction(pantelides, differentiation_steps="), text
    return int(text.split("=")[1].rstrip(")"))


def check_against_signature(eqs, s, t):
    import itertools

    want = signature_differentiations(s.sigma(eqs))
    # every order of the equations (up to 24 of them) answers the same count
    for perm in itertools.islice(itertools.permutations(range(len(eqs))), 24):
        d = DAE.new([eqs[i][0] for i in perm], s.variables, s.derivatives, t)
        assert steps_of(dae_index_reduce(d)) == want, [repr(eqs[i][0]) for i in perm]
    return want


@pytest.mark.parametrize("orders", [(2,), (1,), (2, 2), (1, 2), (2, 1), (2, 1, 2), (1, 1, 1)])
def test_chains_in_both_spellings_against_the_signature_method(pool, orders):
    t = pool.symbol("t")
    counts = [check_against_signature(eqs, s, t) for eqs, s in second_order_chain(pool, orders, t)]
    # x₁ = sin t is differentiated once per order along the chain in either spelling
    assert counts[0] >= sum(orders)


@pytest.mark.parametrize("first_order", [False, True])
def test_pendulum_in_both_spellings_against_the_signature_method(pool, first_order):
    t = pool.symbol("t")
    eqs, s = pendulum(pool, t, first_order)
    assert check_against_signature(eqs, s, t) == (2 if not first_order else 4)


def test_second_derivatives_of_the_issue_example(pool):
    t, x, lam = pool.symbol("t"), pool.symbol("x"), pool.symbol("lam")
    dx, ddx, dl = pool.symbol("dx/dt"), pool.symbol("ddx/dt/dt"), pool.symbol("dlam/dt")
    r = dae_index_reduce(DAE.new([ddx - lam, x - corvenna.sin(t)], [x, dx, lam], [dx, ddx, dl], t))
    assert steps_of(r) == 2 and r.dae().n_equations() == 4
