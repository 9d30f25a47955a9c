"""Ctrl-C stops the ideal operations (bases, radicals, primary decompositions, triangular
decompositions) and their factorisations; repeated generators end by themselves.

The harness is test_interrupt's: each case runs in a child, gets SIGINT 0.5 s in, and must raise
KeyboardInterrupt within the bound; the small check after it must answer as a fresh interpreter.
"""

import textwrap

import pytest

from test_interrupt import LATENCY_GOAL, LOAD_SLACK, PRELUDE, check_stop, run_fresh, run_signalled

# Scalar multiples of one generator: one ideal, but every copy is a generator of its own to the
# completion, which pairs each with every other before it reduces anything.
MULTIPLES = "[(k + 1) * (x * y - 1) for k in range(1500 * size)]"

# Small checks on the same pool: the radical of <(x - 1)^2, y^2> is <x - 1, y>, its only
# component is the ideal itself, and its chain is the two generators.
SMALL_RADICAL = (
    "r = c.radical([(x - 1)**2, y**2, 3 * y**2], [x, y]);"
    " out = [len(r)] + [r.contains(q) for q in (x - 1, y, x * y - 1, x + y)]"
)
SMALL_PRIMARY = (
    "out = [[repr(q), q.primary().contains(y**2), q.primary().contains(y),"
    " q.associated_prime().contains(x - 1)]"
    " for q in c.primary_decomposition([(x - 1)**2, y**2, 2 * y**2], [x, y])]"
)
SMALL_CHAINS = (
    "out = [(repr(ch), len(ch)) for ch in c.triangularize([x**2 - 1, y**2 - 2, 3 * y**2 - 6],"
    " [x, y])]"
)
SMALL_BASIS = (
    "g = c.GroebnerBasis.compute([x * y - 1, 2 * x * y - 2, y**2 - 1], [x, y]);"
    " out = [len(g)] + [g.contains(q) for q in (x - y, y**2 - 1, x - 1)]"
)

CASES = {
    "radical_multiples": (f"c.radical({MULTIPLES}, [x, y])", SMALL_RADICAL),
    "primary_decomposition_multiples": (
        f"c.primary_decomposition({MULTIPLES}, [x, y])", SMALL_PRIMARY),
    "triangularize_multiples": (f"c.triangularize({MULTIPLES}, [x, y])", SMALL_CHAINS),
    "groebner_multiples": (f"c.GroebnerBasis.compute({MULTIPLES}, [x, y])", SMALL_BASIS),
    "groebner_multiples_grevlex": (
        f"c.GroebnerBasis.compute({MULTIPLES}, [x, y], order='grevlex')", SMALL_BASIS),
    # Powers of factors in four variables: minutes of saturations and bases over the field of
    # the independent variables, stopped in any of them.
    "primary_decomposition_positive_dimension": (
        "y, z, w = (p.symbol(n) for n in 'yzw');"
        " c.primary_decomposition([y**3 * (y + 1)**2 * (2 * z - 1)**3,"
        " (2 * z * y - w + 1)**2 * z**9, y**6 * w**6 * z], [x, y, z, w])",
        SMALL_PRIMARY,
    ),
    # x^840 - 1 factors for half a minute inside the split along the eliminant's factors.
    "primary_decomposition_factoring": (
        "c.primary_decomposition([x**(840 * size) - 1], [x])",
        "out = [[repr(q), q.primary().contains(x**2 + x + 1)]"
        " for q in c.primary_decomposition([x**12 - 1], [x])]",
    ),
}


@pytest.mark.parametrize("family", sorted(CASES))
def test_sigint_stops_the_ideal_call_and_the_pool_stays_right(family):
    check_stop(*CASES[family], family)


# Exact copies of one generator: the call either ends before the signal or stops on it, and the
# pool then answers the small problem as a fresh interpreter does.
COPIES = "[x * y - 1] * 10000"
COPY_CASES = {
    "radical": (f"c.radical({COPIES}, [x, y])", SMALL_RADICAL),
    "primary_decomposition": (f"c.primary_decomposition({COPIES}, [x, y])", SMALL_PRIMARY),
    "triangularize": (f"c.triangularize({COPIES}, [x, y])", SMALL_CHAINS),
    "groebner": (f"c.GroebnerBasis.compute({COPIES}, [x, y])", SMALL_BASIS),
}

ENDS_OR_STOPS = PRELUDE + textwrap.dedent(
    """
    LONG, SMALL = (compile(src, "<case>", "exec") for src in sys.argv[1:3])
    print("go", flush=True)
    try:
        exec(LONG)
        # A signal after the end is not the call's: the check below must not see it.
        signal.signal(signal.SIGINT, signal.SIG_IGN)
        print("finished", flush=True)
    except KeyboardInterrupt:
        print("caught", repr(time.monotonic()), flush=True)
    exec(SMALL)
    print("answer", repr(out), flush=True)
    """
)


@pytest.mark.parametrize("family", sorted(COPY_CASES))
def test_repeated_generators_end_or_stop(family):
    long_call, small = COPY_CASES[family]
    sent, out = run_signalled([ENDS_OR_STOPS, long_call, small])
    if "caught" in out:
        latency = float(out.split("caught ", 1)[1].split()[0]) - sent
        assert latency < LATENCY_GOAL + LOAD_SLACK, f"{family}: stopped after {latency:.3f} s"
    else:
        assert "finished" in out, out
    assert out.split("answer ", 1)[1].strip() == run_fresh(small)
