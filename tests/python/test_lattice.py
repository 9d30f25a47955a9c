"""lat_lll_reduce_rows and guess_relation."""

import math
import os

import mpmath
import pytest

import corvenna as c

ZETA2 = "1.644934066848226436472415166646025189219"
PI2 = "9.869604401089358618834490999876151135314"


def test_lll_results_and_delta():
    assert c.lat_lll_reduce_rows([[2, 0], [1, 1]]) == [[1, 1], [1, -1]]
    assert c.lat_lll_reduce_rows([[2, 0], [1, 1]], 1) == [[1, 1], [1, -1]]
    assert c.lat_lll_reduce_rows([[2, 0], [1, 1]], 5, 0) == [[1, 1], [1, -1]]
    assert c.lat_lll_reduce_rows([[2, 0], [1, 1]], -3, -4) == [[1, 1], [1, -1]]


@pytest.mark.parametrize(
    "args, code",
    [
        (([],), "E-LAT-001"),
        (([[1, 2], [1, 2, 3]],), "E-LAT-002"),
        (([[2, 0], [1, 1]], 1, 4), "E-LAT-003"),
        (([[1, 0], [2, 0]],), "E-LAT-004"),
    ],
)
def test_lll_errors(args, code):
    with pytest.raises(c.LatticeError) as e:
        c.lat_lll_reduce_rows(*args)
    assert e.value.code == code
    if code == "E-LAT-004":
        assert "2000001" in str(e.value)


@pytest.mark.parametrize(
    "rows",
    [
        # More rows than coordinates are dependent: 20000 rows of rank 2 once ran the process
        # out of memory building tables of 20000 x 20000 entries.
        [[2, 0], [1, 1]] * 10000,
        [[1, 2, 3], [4, 5, 6], [7, 8, 9], [1, 1, 1]],
        [[0], [0]],
    ],
    ids=["20000_rows_rank_2", "4_rows_in_3d", "zero_rows"],
)
def test_lll_more_rows_than_coordinates_are_dependent(rows):
    with pytest.raises(c.LatticeError) as e:
        c.lat_lll_reduce_rows(rows)
    assert e.value.code == "E-LAT-004" and "2000001" in str(e.value)
    # The bad δ is still reported first.
    with pytest.raises(c.LatticeError) as e:
        c.lat_lll_reduce_rows(rows, 1, 4)
    assert e.value.code == "E-LAT-003"


@pytest.mark.skipif("asan" in os.environ.get("LD_PRELOAD", ""),
                    reason="address-space limits do not apply under the sanitizer")
def test_lll_many_dependent_rows_under_an_address_space_cap():
    # The same 20000 rows in a child limited to 4 GB of address space, where the tables once
    # made it fail with "memory allocation failed".
    import resource
    import subprocess
    import sys

    code = ("import corvenna as c\n"
            "try:\n    c.lat_lll_reduce_rows([[2, 0], [1, 1]] * 10000)\n"
            "except c.LatticeError as e:\n    print(e.code)\n")
    cap = lambda: resource.setrlimit(resource.RLIMIT_AS, (4 << 30, 4 << 30))
    r = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, timeout=120,
                       preexec_fn=cap)
    assert r.returncode == 0 and r.stdout.strip() == "E-LAT-004", r.stderr[-500:]


def test_lll_argument_range():
    with pytest.raises((TypeError, OverflowError)):
        c.lat_lll_reduce_rows([[2**63, 0]])


def assert_relation(rel, constants, expected=None):
    """rel is a primitive integer relation among the constants, holding at 100 digits in mpmath on
    the inputs as given; with `expected`, it is that relation up to sign."""
    assert isinstance(rel, list) and len(rel) == len(constants), rel
    assert all(isinstance(a, int) for a in rel) and any(rel), rel
    assert math.gcd(*rel) == 1, rel
    with mpmath.workdps(100):
        xs = [mpmath.mpf(v) for v in constants]
        assert abs(mpmath.fsum(a * x for a, x in zip(rel, xs))) < mpmath.mpf(10) ** -90, rel
    if expected is not None:
        assert rel in (expected, [-a for a in expected]), rel


def test_guess_relation_finds_relations():
    assert_relation(c.guess_relation([1.0, 2.0, 3.0]), [1.0, 2.0, 3.0])
    assert_relation(c.guess_relation([ZETA2, PI2], 128), [ZETA2, PI2], [6, -1])
    assert_relation(c.guess_relation([1, 2]), [1, 2], [2, -1])
    assert_relation(c.guess_relation([3.0, -4.5]), [3.0, -4.5], [3, 2])
    assert c.guess_relation([1.0, 2.0], 664, 0) is None
    # A huge precision is read at the core's cap, not allocated in full.
    assert_relation(c.guess_relation([ZETA2, PI2], 2**32 - 1), [ZETA2, PI2], [6, -1])


@pytest.mark.parametrize(
    "constants, bits, exc, text",
    [
        ((1.0, 2.0), 664, TypeError, "constants must be a list"),
        ([None, 1.0], 664, TypeError, "each constant must be a float or decimal string"),
        ([1.0, "abc"], 664, ValueError, "could not parse decimal string as floating constant"),
    ],
)
def test_guess_relation_conversion_errors(constants, bits, exc, text):
    with pytest.raises(exc, match=text):
        c.guess_relation(constants, bits)


# A constant that is not a number or infinite, as a float or as text, anywhere in the list: the
# relation is refused as vanished, before the lattice of all the constants is built.
@pytest.mark.parametrize(
    "constants",
    [[1.0, 2.0, math.nan] * 3333, [math.inf, 1.0], [1.0, -math.inf, 2.0], ["nan", ZETA2],
     [PI2, "-inf"], [math.nan, math.nan]],
)
def test_guess_relation_refuses_constants_that_are_not_finite(constants):
    with pytest.raises(c.PslqError) as e:
        c.guess_relation(constants)
    assert e.value.code == "E-PSLQ-002"
    assert str(e.value).startswith("scaled magnitudes vanished (check precision or literals)")


@pytest.mark.parametrize(
    "constants, bits, code",
    [([1.0], 664, "E-PSLQ-001"), ([1.0, 2.0], 32, "E-PSLQ-003"), ([1.0, 2.0], 0, "E-PSLQ-003"), ([0.0, 0.0], 664, "E-PSLQ-002")],
)
def test_guess_relation_core_errors(constants, bits, code):
    with pytest.raises(c.PslqError) as e:
        c.guess_relation(constants, bits)
    assert e.value.code == code
    if bits == 32:
        assert "precision_bits (32)" in str(e.value)


# A single row is its own reduced basis: its length is no reduction work, so it comes back whole
# at any length the reader takes; two rows of the same entries are a reduction and are bounded.
@pytest.mark.parametrize(
    "rows, answer",
    [
        ([[1] + [0] * 2**24], "same"),
        ([range(-5, 2**25)], "same"),
        ([[3, 4] * 2**23], "same"),
        ([[1] + [0] * 2**23, [0, 1] + [0] * (2**23 - 1)], "2 rows of 16777218 entries"),
        ([[1, 2]] * 3 + [range(2**24 - 5)], "4 rows of 16777217 entries"),
        ([range(10**12)], "basis entry count 1000000000000 exceeds the limit of 67108864"),
    ],
)
def test_lll_bounds_the_reduction_not_a_single_row(rows, answer):
    if answer != "same":
        with pytest.raises(ValueError, match=answer):
            c.lat_lll_reduce_rows(rows)
        return
    out = c.lat_lll_reduce_rows(rows)
    assert len(out) == 1 and out[0] == list(rows[0])
