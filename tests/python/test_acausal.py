"""Acausal component models (Port, Component, AcausalSystem).

A flattened network must determine its circuit: as many equations as variables, a Jacobian in the
port variables and the capacitor's derivative that mpmath finds nonsingular, and a solution that is
the circuit's own (Ohm's law, the currents of parallel branches adding up at their node, the RC
step response v_C(t) = V·(1 − e^(−t/RC)) with its currents). The residuals are evaluated by mpmath
on the expression nodes, independent of the library's numerics and of its `diff`.
"""

import mpmath
import pytest

from corvenna import (
    AcausalSystem,
    Component,
    ExprPool,
    PoolError,
    capacitor,
    dae_index_reduce,
    pantelides,
    resistor,
    voltage_source,
)

RC = ([(voltage_source, "V1", "Vs"), (resistor, "R1", "R"), (capacitor, "C1", "C")],
      [("V1.p", "R1.p"), ("R1.n", "C1.p"), ("C1.n", "V1.n")])
# Two resistors across one source: three ports meet at each node.
PARALLEL = ([(voltage_source, "V1", "Vs"), (resistor, "Ra", "A"), (resistor, "Rb", "B")],
            [("V1.p", "Ra.p"), ("Rb.p", "V1.p"), ("Ra.n", "V1.n"), ("V1.n", "Rb.n")])


def build(pool, network):
    parts, pairs = network
    comps = [make(name, pool.symbol(param))["component"] for make, name, param in parts]
    system = AcausalSystem(pool)
    for k in comps:
        system.add_component(k)
    for a, b in pairs:
        system.connect(*(k.port(n) for n in (a, b) for k in comps if k.port(n) is not None))
    return system, comps


def port_names(names):
    return [f"{k}.{e}.{w}" for k in names for e in "pn" for w in "vi"]


def expected_equations(pool, network):
    """The model written out: each element's law and its current passing through (i_p + i_n = 0),
    one potential equation per connection that joins two nodes, then per node the balance of its
    flows, the node of the first component's n port held at potential zero instead."""
    m1 = pool.integer(-1)
    s = pool.symbol

    def sub(a, b):
        return pool.add([a, pool.mul([m1, b])])

    def across(k):
        return sub(s(f"{k}.p.v"), s(f"{k}.n.v"))

    def through(k):
        return pool.add([s(f"{k}.p.i"), s(f"{k}.n.i")])

    def law(make, k, param):
        if make is voltage_source:
            return [sub(across(k), param)]
        if make is resistor:
            return [sub(across(k), pool.mul([param, s(f"{k}.p.i")]))]
        return [sub(pool.mul([param, s(f"d{k}.vc/dt")]), s(f"{k}.p.i")), sub(s(f"{k}.vc"), across(k))]

    parts, pairs = network
    eqs = []
    for make, k, param in parts:
        eqs += law(make, k, s(param)) + [through(k)]
    eqs += [sub(s(f"{a}.v"), s(f"{b}.v")) for a, b in pairs]
    # The nodes in the order the connections reach them; the last is V1.n's.
    if network is RC:
        eqs += [pool.add([s("V1.p.i"), s("R1.p.i")]), pool.add([s("R1.n.i"), s("C1.p.i")])]
    else:
        eqs.append(pool.add([s("V1.p.i"), s("Ra.p.i"), s("Rb.p.i")]))
    eqs.append(s("V1.n.v"))
    return eqs


def equation_lines(dae):
    lines = repr(dae).split("\n")[1:-1]
    assert all(line.startswith("  ") and line.endswith(" = 0") for line in lines)
    return [line[2:-4] for line in lines]


def to_mpmath(e, env):
    node = e.node()
    tag = node[0]
    if tag == "integer":
        return mpmath.mpf(int(node[1]))
    if tag == "symbol":
        return env[str(e)]
    if tag == "add":
        return mpmath.fsum(to_mpmath(k, env) for k in node[1])
    if tag == "mul":
        return mpmath.fprod(to_mpmath(k, env) for k in node[1])
    if tag == "func" and node[1] == "exp":
        return mpmath.exp(to_mpmath(node[2][0], env))
    raise AssertionError(f"unexpected node {node}")


def flattened(pool, network):
    """The flattened DAE, checked to carry exactly the written-out model, and that model."""
    system, _ = build(pool, network)
    dae = system.flatten(pool.symbol("t"))
    eqs = expected_equations(pool, network)
    assert (dae.n_equations(), dae.n_variables()) == (len(eqs), len(eqs))
    assert equation_lines(dae) == [str(e) for e in eqs]
    return dae, eqs


def solve_linear(eqs, unknowns, fixed):
    """Jacobian of the equations in `unknowns` (numerical derivatives) at the origin, and the
    solution of the system, which is linear in them."""
    def f(i, point):
        return to_mpmath(eqs[i], {**fixed, **dict(zip(unknowns, point))})

    n = len(unknowns)
    zero = [mpmath.mpf(0)] * n
    jac = mpmath.matrix(n, n)
    for i in range(n):
        for j in range(n):
            jac[i, j] = mpmath.diff(lambda h: f(i, zero[:j] + [h] + zero[j + 1:]), 0)
    assert abs(mpmath.det(jac)) > mpmath.mpf(10) ** -10, "singular Jacobian"
    z = mpmath.lu_solve(jac, mpmath.matrix([-f(i, zero) for i in range(n)]))
    z = [z[k] for k in range(n)]
    assert all(abs(f(i, z)) < mpmath.mpf(10) ** -30 for i in range(n))
    return dict(zip(unknowns, z))


@pytest.mark.parametrize("vs, r, cap, vc", [("5", "2", "3", "1"), ("-1.5", "0.3", "4", "0.25")])
def test_rc_network_determines_its_currents_and_dvc(pool, vs, r, cap, vc):
    with mpmath.workdps(40):
        vs, r, cap, vc = (mpmath.mpf(x) for x in (vs, r, cap, vc))
        _, eqs = flattened(pool, RC)
        unknowns = port_names(["V1", "R1", "C1"]) + ["dC1.vc/dt"]
        z = solve_linear(eqs, unknowns, {"Vs": vs, "R": r, "C": cap, "C1.vc": vc})
        i = (vs - vc) / r
        want = {"V1.p.v": vs, "V1.p.i": -i, "V1.n.v": 0, "V1.n.i": i, "R1.p.v": vs, "R1.p.i": i,
                "R1.n.v": vc, "R1.n.i": -i, "C1.p.v": vc, "C1.p.i": i, "C1.n.v": 0, "C1.n.i": -i,
                "dC1.vc/dt": (vs - vc) / (r * cap)}
        for name, value in want.items():
            assert abs(z[name] - value) < mpmath.mpf(10) ** -30, name


@pytest.mark.parametrize("vs, a, b", [("6", "2", "3"), ("-2.5", "0.7", "11")])
def test_parallel_resistors_share_the_source_current(pool, vs, a, b):
    with mpmath.workdps(40):
        vs, a, b = (mpmath.mpf(x) for x in (vs, a, b))
        _, eqs = flattened(pool, PARALLEL)
        z = solve_linear(eqs, port_names(["V1", "Ra", "Rb"]), {"Vs": vs, "A": a, "B": b})
        # Kirchhoff at the top node: what the source delivers is the sum of the branch currents.
        assert abs(z["V1.p.i"] + z["Ra.p.i"] + z["Rb.p.i"]) < mpmath.mpf(10) ** -30
        for name, value in {"Ra.p.i": vs / a, "Rb.p.i": vs / b, "V1.n.i": vs / a + vs / b,
                            "Ra.n.i": -vs / a, "Rb.n.i": -vs / b, "Ra.p.v": vs, "Rb.n.v": 0,
                            "V1.p.v": vs}.items():
            assert abs(z[name] - value) < mpmath.mpf(10) ** -30, name


def test_rc_step_response_satisfies_the_flattened_and_reduced_systems(pool):
    dae, eqs = flattened(pool, RC)
    # The reductions differentiate nothing here: their equations are the flattened ones.
    assert repr(pantelides(dae)) == repr(dae)
    reduced = dae_index_reduce(dae)
    assert repr(reduced) == "DaeIndexReduction(pantelides, differentiation_steps=0)"
    assert repr(reduced.dae()) == repr(dae)
    # V1.n at the reference, a step Vs at t = 0: vc = Vs·(1 − e^(−t/RC)), loop current (Vs − vc)/R.
    with mpmath.workdps(50):
        for vs, r, cap in [("3", "2", "0.5"), ("-1.5", "0.3", "4"), ("1", "1", "1")]:
            vs, r, cap = (mpmath.mpf(x) for x in (vs, r, cap))
            for t in ("0", "0.7", "2.5", "9"):
                t = mpmath.mpf(t)
                decay = mpmath.exp(-t / (r * cap))
                vc, i = vs * (1 - decay), vs * decay / r
                env = {"Vs": vs, "R": r, "C": cap, "V1.p.v": vs, "V1.p.i": -i, "V1.n.v": 0,
                       "V1.n.i": i, "R1.p.v": vs, "R1.p.i": i, "R1.n.v": vc, "R1.n.i": -i,
                       "C1.p.v": vc, "C1.p.i": i, "C1.n.v": 0, "C1.n.i": -i, "C1.vc": vc,
                       "dC1.vc/dt": vs * decay / (r * cap)}
                for eq in eqs:
                    assert abs(to_mpmath(eq, env)) < mpmath.mpf(10) ** -45, (str(eq), t)


def test_factories(pool):
    r = pool.symbol("R")
    made = resistor("R1", r)
    assert list(made) == ["name", "n_equations", "n_ports", "component"]
    assert (made["name"], made["n_equations"], made["n_ports"]) == ("R1", 2, 2)
    comp = made["component"]
    assert isinstance(comp, Component) and comp.name == "R1"
    assert repr(comp) == str(comp) == 'Component(name="R1", n_ports=2, n_equations=2)'
    assert (comp.n_equations(), comp.n_ports()) == (2, 2)
    port = comp.port("R1.p")
    assert (port.name, port.potential, port.flow) == ("R1.p", pool.symbol("R1.p.v"),
                                                      pool.symbol("R1.p.i"))
    assert comp.port("r1.p") is None and comp.port("p") is None
    assert [q.name for q in comp.ports()] == ["R1.p", "R1.n"]
    assert capacitor("C1", pool.symbol("C"))["n_equations"] == 3
    assert voltage_source("V1", pool.symbol("V"))["n_ports"] == 2
    odd = voltage_source('a"b\\c\n', r)["component"]
    assert repr(odd) == 'Component(name="a\\"b\\\\c\\n", n_ports=2, n_equations=2)'
    with pytest.raises(TypeError, match="resistance"):
        resistor("R1", 5)
    with pytest.raises(TypeError, match="name"):
        capacitor(None, r)
    with pytest.raises(TypeError):
        Component()


def test_flattening_is_repeatable_and_an_empty_system_flattens_to_nothing(pool):
    system, _ = build(pool, RC)
    t = pool.symbol("t")
    assert repr(system.flatten(t)) == repr(system.flatten(t))
    assert repr(AcausalSystem(pool).flatten(t)) == "DAE(\n\n)"


def test_repeated_and_self_connections_add_nothing(pool):
    t = pool.symbol("t")
    comp = resistor("A", pool.symbol("R"))["component"]
    p_, n_ = comp.port("A.p"), comp.port("A.n")
    system = AcausalSystem(pool)
    system.connect(p_, p_)
    system.connect(p_, n_)
    system.connect(n_, p_)
    assert equation_lines(system.flatten(t)) == [str(p_.potential - n_.potential),
                                                 str(p_.flow + n_.flow)]


def test_system_refuses_a_foreign_pool_and_stays_unchanged(pool):
    t = pool.symbol("t")
    q = ExprPool()
    system = AcausalSystem(pool)
    with pytest.raises(PoolError):
        system.add_component(resistor("R1", q.symbol("R"))["component"])
    alien = resistor("R2", q.symbol("R"))["component"]
    own = resistor("R3", pool.symbol("R"))["component"]
    with pytest.raises(PoolError):
        system.connect(own.port("R3.p"), alien.port("R2.p"))
    with pytest.raises(PoolError):
        system.flatten(q.symbol("t"))
    assert system.flatten(t).n_equations() == 0
    with pytest.raises(TypeError, match="pool"):
        AcausalSystem(t)
    with pytest.raises(TypeError, match="port_b"):
        system.connect(own.port("R3.p"), "R3.n")
