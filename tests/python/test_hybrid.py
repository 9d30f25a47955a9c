"""Hybrid systems (Event, HybridODE) and acausal component models (Port, Component, AcausalSystem).

The bouncing ball is run by scipy's solve_ivp with terminal events built from the system's guards
and the resets it was given, and must bounce at the analytic times; the RC circuit's exact step
response must satisfy the flattened DAE and what the index reductions make of it.
"""

import math
import warnings

import pytest

import corvenna as c
from corvenna import (
    ODE,
    AcausalSystem,
    Component,
    Event,
    ExprPool,
    HybridODE,
    PoolError,
    capacitor,
    compile_expr,
    dae_index_reduce,
    pantelides,
    resistor,
    voltage_source,
)

solve_ivp = pytest.importorskip("scipy.integrate").solve_ivp


def compiled(e, inputs):
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", RuntimeWarning)  # the interpreter stands in for the JIT
        return compile_expr(e, inputs)


@pytest.fixture
def ball(pool):
    """y' = v, v' = -g with the event bounce on y (reset v := -e·v)."""
    t, y, v = pool.symbol("t"), pool.symbol("y"), pool.symbol("v")
    g, e = pool.float(9.81), pool.float(0.8)
    ode = ODE([y, v], [v, -g], t)
    return pool, t, y, v, ode, [(v, -e * v)]


# ---- events and hybrid systems --------------------------------------------------------------------

def test_event_direction_is_set_in_place_and_the_last_call_wins(ball):
    p, t, y, v, ode, resets = ball
    ev = Event.new("bounce", y, resets)
    assert repr(ev) == str(ev) == "Event(name='bounce', direction=0)"
    assert ev.rising() is None
    assert repr(ev) == "Event(name='bounce', direction=1)"
    ev.falling()
    assert repr(ev) == "Event(name='bounce', direction=-1)"
    ev.rising()
    assert repr(ev) == "Event(name='bounce', direction=1)"


def test_hybrid_system_text(ball):
    p, t, y, v, ode, resets = ball
    ode = ode.with_ic(y, p.integer(10))
    h = HybridODE.new(ode)
    # No events: no "Events:" line (the record's own text form decides).
    assert repr(h) == str(h) == "Continuous dynamics:\n" + repr(ode)[len("ODE(\n"):-len("\n)")]
    assert repr(h).endswith("  y(0) = 10")
    ev = Event.new("bounce", y, resets)
    ev.falling()
    h2 = h.add_event(ev).add_event(Event.new("tick", t - 1, [])).add_event(
        Event.new("two", y, [(y, p.integer(0)), (v, p.integer(0))]))
    lines = repr(h2).split("\n")
    assert lines[0] == "Continuous dynamics:" and lines[-4] == "Events:"
    assert lines[-3] == f"  event 'bounce' \u2193 [y]: v := {resets[0][1]}"
    assert lines[-2] == f"  event 'tick' \u2195 [{t - 1}]: no reset"
    assert lines[-1] == "  event 'two' \u2195 [y]: y := 0, v := 0"
    assert HybridODE.new(ODE([], [], t)).__repr__() == "Continuous dynamics:\n"


def test_add_event_copies_system_and_event(ball):
    p, t, y, v, ode, resets = ball
    h = HybridODE.new(ode)
    ev = Event.new("bounce", y, resets)
    h1 = h.add_event(ev)
    h3 = h1.add_event(Event.new("b", v, [])).add_event(Event.new("c", t - 2, []))
    assert (h.n_events(), h1.n_events(), h3.n_events()) == (0, 1, 3)
    assert [str(g) for g in h3.guards()] == [str(y), str(v), str(t - 2)]
    assert h3.guards()[0] == y
    ev.rising()  # the stored copy keeps direction 0
    assert "\u2195 [y]" in repr(h1)


def test_argument_shapes_and_foreign_pools(ball):
    p, t, y, v, ode, resets = ball
    with pytest.raises(TypeError, match="reset_map"):
        Event.new("e", y, "vv")
    with pytest.raises(TypeError, match="reset_map"):
        Event.new("e", y, [(v,)])
    with pytest.raises(TypeError, match="reset_map"):
        Event.new("e", y, [[v, y]])
    with pytest.raises(TypeError, match="name"):
        Event.new(3, y, [])
    with pytest.raises(TypeError, match="ode"):
        HybridODE.new(y)
    with pytest.raises(TypeError):
        Event()
    q = ExprPool()
    with pytest.raises(PoolError):
        Event.new("e", y, [(q.symbol("v"), v)])
    # An event records the pool of its condition: a system of another pool refuses it rather
    # than reading its ids there.
    foreign = Event.new("bounce", q.symbol("y"), [])
    h = HybridODE.new(ode)
    with pytest.raises(PoolError, match="different ExprPool instances"):
        h.add_event(foreign)
    assert h.n_events() == 0


def test_bouncing_ball_hits_the_analytic_times(ball):
    p, t, y, v, ode, resets = ball
    ev = Event.new("bounce", y, resets)
    ev.falling()
    h = HybridODE.new(ode).add_event(ev)
    states = ode.state_vars()
    inputs = [*states, t]
    rhs = [compiled(f, inputs) for f in ode.rhs()]
    guards = [compiled(g, inputs) for g in h.guards()]
    reset = {states.index(var): compiled(val, inputs) for var, val in resets}

    def event(tt, s):
        return guards[0]([*s, tt])

    event.terminal, event.direction = True, -1

    g, e, h0 = 9.81, 0.8, 10.0
    t1 = math.sqrt(2 * h0 / g)
    expected = [t1 + sum(2 * e**k * g * t1 / g for k in range(1, n + 1)) for n in range(5)]
    hits, t0, s0 = [], 0.0, [h0, 0.0]
    while len(hits) < 5:
        sol = solve_ivp(lambda tt, s: [f([*s, tt]) for f in rhs], (t0, 100.0), s0, events=event,
                        rtol=1e-11, atol=1e-12)
        assert sol.status == 1
        t0, s = sol.t_events[0][0], list(sol.y_events[0][0])
        hits.append(t0)
        s0 = [reset[k]([*s, t0]) if k in reset else s[k] for k in range(len(s))]
        s0[0] = 0.0  # leave the guard upwards, not from just below it
    assert hits == pytest.approx(expected, rel=1e-8)


# ---- components -----------------------------------------------------------------------------------

def rc(pool):
    """V1 -> R1 -> C1 -> V1, as the AcausalSystem documentation builds it."""
    t = pool.symbol("t")
    vs, r, cc = pool.symbol("Vs"), pool.symbol("R"), pool.symbol("C")
    src, res, cap = voltage_source("V1", vs), resistor("R1", r), capacitor("C1", cc)
    system = AcausalSystem(pool)
    for made in (src, res, cap):
        system.add_component(made["component"])
    comps = [made["component"] for made in (src, res, cap)]
    for a, b in [("V1.p", "R1.p"), ("R1.n", "C1.p"), ("C1.n", "V1.n")]:
        system.connect(*(k.port(n) for n in (a, b) for k in comps if k.port(n) is not None))
    return system, t, vs, r, cc, comps


def test_factories(pool):
    r = pool.symbol("R")
    made = resistor("R1", r)
    assert list(made) == ["name", "n_equations", "n_ports", "component"]
    assert (made["name"], made["n_equations"], made["n_ports"]) == ("R1", 1, 2)
    comp = made["component"]
    assert isinstance(comp, Component) and comp.name == "R1"
    assert repr(comp) == str(comp) == 'Component(name="R1", n_ports=2, n_equations=1)'
    assert (comp.n_equations(), comp.n_ports()) == (1, 2)
    port = comp.port("R1.p")
    assert (port.name, port.potential, port.flow) == ("R1.p", pool.symbol("R1.p.v"),
                                                      pool.symbol("R1.p.i"))
    assert comp.port("r1.p") is None and comp.port("p") is None
    assert [q.name for q in comp.ports()] == ["R1.p", "R1.n"]
    assert capacitor("C1", pool.symbol("C"))["n_equations"] == 2
    assert voltage_source("V1", pool.symbol("V"))["n_ports"] == 2
    odd = voltage_source('a"b\\c\n', r)["component"]
    assert repr(odd) == 'Component(name="a\\"b\\\\c\\n", n_ports=2, n_equations=1)'
    with pytest.raises(TypeError, match="resistance"):
        resistor("R1", 5)
    with pytest.raises(TypeError, match="name"):
        capacitor(None, r)
    with pytest.raises(TypeError):
        Component()


def rc_equations(pool, comps):
    """The ten equations the Part prescribes, built here the same way, in order."""
    m1 = pool.integer(-1)
    vs, r, cc = pool.symbol("Vs"), pool.symbol("R"), pool.symbol("C")
    s = {n: pool.symbol(n) for n in
         [f"{k}.{e}.{w}" for k in ("V1", "R1", "C1") for e in "pn" for w in "vi"] + ["C1.vc"]}

    def sub(a, b):
        return pool.add([a, pool.mul([m1, b])])

    diff = {k: sub(s[f"{k}.p.v"], s[f"{k}.n.v"]) for k in ("V1", "R1", "C1")}
    eqs = [
        sub(diff["V1"], vs),
        sub(diff["R1"], pool.mul([r, s["R1.p.i"]])),
        sub(pool.mul([cc, pool.symbol("dC1.vc/dt")]), s["C1.p.i"]),
        sub(s["C1.vc"], diff["C1"]),
    ]
    for a, b in [("V1.p", "R1.p"), ("R1.n", "C1.p"), ("C1.n", "V1.n")]:
        eqs += [sub(s[f"{a}.v"], s[f"{b}.v"]), pool.add([s[f"{a}.i"], s[f"{b}.i"]])]
    return eqs, s


def equation_lines(dae):
    lines = repr(dae).split("\n")[1:-1]
    assert all(line.startswith("  ") and line.endswith(" = 0") for line in lines)
    return [line[2:-4] for line in lines]


def test_rc_network_flattens_in_the_prescribed_order(pool):
    system, t, *_, comps = rc(pool)
    dae = system.flatten(t)
    assert (dae.n_equations(), dae.n_variables()) == (10, 13)
    eqs, _ = rc_equations(pool, comps)
    assert equation_lines(dae) == [str(e) for e in eqs]
    assert repr(system.flatten(t)) == repr(dae)  # flattening again changes nothing
    assert repr(AcausalSystem(pool).flatten(t)) == "DAE(\n\n)"


def test_rc_step_response_satisfies_the_flattened_and_reduced_systems(pool):
    system, t, vs, r, cc, comps = rc(pool)
    dae = system.flatten(t)
    eqs, s = rc_equations(pool, comps)
    # V1.n grounded, a step Vs at t = 0: vc = Vs·(1 − e^(−t/RC)), loop current i = (Vs − vc)/R.
    decay = c.exp(-t / (r * cc))
    vc = vs * (1 - decay)
    i = vs * decay / r
    sol = {"V1.p.v": vs, "V1.p.i": -i, "V1.n.v": 0, "V1.n.i": i, "R1.p.v": vs, "R1.p.i": i,
           "R1.n.v": vc, "R1.n.i": -i, "C1.p.v": vc, "C1.p.i": i, "C1.n.v": 0, "C1.n.i": -i,
           "C1.vc": vc}
    mapping = {s[n]: (pool.integer(e) if isinstance(e, int) else e) for n, e in sol.items()}
    mapping[pool.symbol("dC1.vc/dt")] = c.diff(vc, t).value
    # The reductions differentiate nothing here: their equations are the flattened ones.
    assert repr(pantelides(dae)) == repr(dae)
    reduced = dae_index_reduce(dae)
    assert repr(reduced) == "DaeIndexReduction(pantelides, differentiation_steps=0)"
    assert repr(reduced.dae()) == repr(dae)
    assert equation_lines(dae) == [str(e) for e in eqs]
    for eq in eqs:
        on_sol = c.subs(eq, mapping)
        for tv, rv, cv, vv in [(0.0, 2.0, 0.5, 3.0), (0.7, 0.3, 4.0, -1.5), (2.5, 1.0, 1.0, 1.0)]:
            got = c.eval_expr(on_sol, {t: tv, r: rv, cc: cv, vs: vv})
            assert abs(got) <= 1e-12, (str(eq), tv)


def test_connections_are_recorded_as_given(pool):
    t = pool.symbol("t")
    comp = resistor("A", pool.symbol("R"))["component"]
    p_, n_ = comp.port("A.p"), comp.port("A.n")
    system = AcausalSystem(pool)
    system.connect(p_, p_)
    system.connect(p_, n_)
    system.connect(p_, n_)
    lines = equation_lines(system.flatten(t))
    m1 = pool.integer(-1)
    assert lines[:2] == [str(pool.add([p_.potential, pool.mul([m1, p_.potential])])),
                         str(pool.add([p_.flow, p_.flow]))]
    assert lines[2:4] == lines[4:6] == [str(p_.potential - n_.potential), str(p_.flow + n_.flow)]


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
