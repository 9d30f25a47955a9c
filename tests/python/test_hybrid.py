"""Hybrid systems (Event, HybridODE).

The bouncing ball is run by scipy's solve_ivp with terminal events built from the system's guards
and the resets it was given, and must bounce at the analytic times.
"""

import math
import warnings

import pytest

from corvenna import (
    ODE,
    Event,
    ExprPool,
    HybridODE,
    PoolError,
    compile_expr,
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
