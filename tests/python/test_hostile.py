"""Hostile inputs that used to crash the interpreter, run without bound or name the wrong cause.
Each case that can end the process runs in a child interpreter (under an address-space limit where
memory is the point), so that a failure shows as that case failing, not as the suite dying."""
import os
import resource
import subprocess
import sys
import textwrap
from math import comb, log10

import pytest

import corvenna as c

SANITIZED = "asan" in os.environ.get("LD_PRELOAD", "")
memory = pytest.mark.skipif(SANITIZED, reason="address-space limits do not apply under the sanitizer")

GIB = 1 << 30


def run_child(body, cap=None, timeout=600, case=None):
    """Runs `body` in a child interpreter (under an address-space cap of `cap` bytes, if given),
    the line CASE in it replaced by the lines of `case`; returns its stdout lines. The child must
    exit normally."""
    def limit():
        if cap is not None:
            resource.setrlimit(resource.RLIMIT_AS, (cap, cap))

    script = "import corvenna as c\n" + textwrap.dedent(body)
    if case is not None:
        script = script.replace("    CASE\n", textwrap.indent(case, "    ") + "\n")
    out = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True,
                         preexec_fn=limit, env=dict(os.environ), timeout=timeout)
    assert out.returncode == 0, f"child ended with {out.returncode}:\n{out.stderr[-3000:]}"
    return out.stdout.split("\n")


# --- exhausted memory ends in an exception, never in a corrupted heap ---------------------------

# Each case builds deep nested sines and asks for work that fills the address space: the failing
# allocation happens inside hash-table growth and inside GMP, where unwinding used to free a
# pointer the table did not own ("free(): invalid pointer", SIGABRT).
MEMORY_CASES = {
    "diff": "e = nest(600)\nfor _ in range(3):\n    e = c.diff(e, x).value",
    "series": "c.series(nest(400), x, p.integer(0), 5)",
    "fps": "c.Fps.from_expr(nest(400), x, 4)",
    "series_solve": "i = p.integer\nc.series_solve(x, nest(1000), i(0), i(1), i(0), 4)",
}


@memory
@pytest.mark.parametrize("cap", [1 * GIB, 5 * GIB], ids=["1GiB", "5GiB"])
@pytest.mark.parametrize("case", sorted(MEMORY_CASES))
def test_exhausted_memory_raises_and_the_module_goes_on(case, cap):
    lines = run_child("""
        p = c.ExprPool()
        x = p.symbol("x")
        def nest(n):
            e = x
            for _ in range(n):
                e = c.sin(e)
            return e
        try:
            CASE
            print("ok")
        except c.CorvennaError as err:
            print("refused", type(err).__name__)
        except BaseException as err:
            print(type(err).__name__, err)
        # What the failed call built stays in its pool; with the pool gone the module works.
        del p, x, nest
        q = c.ExprPool()
        y = q.symbol("y")
        print(c.diff(c.sin(y) * y, y).value)
        """, cap=cap, case=MEMORY_CASES[case])
    assert lines[0] in ("ok", "PanicException memory allocation failed") or \
        lines[0].startswith("refused "), lines
    assert lines[1] == "(sin(y) + (y * cos(y)))"


@memory
def test_a_shortage_after_a_completed_call_is_taken_back():
    """A call that ran on the reserve but finished returns its answer; the reserve is taken again,
    so that a second exhaustion still raises cleanly."""
    lines = run_child("""
        for round in range(3):
            p = c.ExprPool()
            x = p.symbol("x")
            e = x
            for _ in range(400):
                e = c.sin(e)
            try:
                c.series(e, x, p.integer(0), 5)
                print("ok")
            except BaseException as err:
                print(type(err).__name__)
            del p, x, e
        print("done")
        """, cap=1 * GIB)
    assert lines[3] == "done"
    assert all(line in ("ok", "PanicException") for line in lines[:3]), lines


# --- a sequence's __len__ is never trusted for a reservation ------------------------------------


class LyingList(list):
    def __len__(self):
        return 10**12


class LyingSequence:
    def __init__(self, items):
        self.items = items

    def __len__(self):
        return 10**12

    def __getitem__(self, i):
        return self.items[i]

    def __iter__(self):
        return iter(self.items)


@pytest.mark.parametrize("liar", [LyingList, LyingSequence])
def test_a_lying_length_is_not_a_reservation(pool, liar):
    x, y = pool.symbol("x"), pool.symbol("y")
    n = pool.integer
    calls = {
        "grad": (lambda: c.grad(x * y, liar([x, y])), "[y, x]"),
        "Matrix": (lambda: c.Matrix(liar([liar([n(1), n(2)]), liar([n(3), n(4)])])), "[[1, 2], [3, 4]]"),
        "lll": (lambda: c.lat_lll_reduce_rows(liar([liar([1, 0]), liar([0, 1])])), "[[1, 0], [0, 1]]"),
        "solve": (lambda: c.solve(liar([x - 1]), liar([x])), "[{x: 1}]"),
        "add": (lambda: pool.add(liar([x, y])), "(x + y)"),
        "jacobian": (lambda: c.jacobian(liar([x * y]), liar([x, y])), "[[y, x]]"),
    }
    for name, (call, want) in calls.items():
        assert str(call()) == want, name


# --- an oracle's KeyboardInterrupt or SystemExit is the caller's ---------------------------------


@pytest.mark.parametrize("exc", [KeyboardInterrupt(), SystemExit(3), GeneratorExit()],
                         ids=lambda e: type(e).__name__)
def test_an_oracle_base_exception_passes_through(pool, exc):
    x = pool.symbol("x")

    def oracle(*_):
        raise exc

    for call in (lambda: c.sparse_interp_univariate(oracle, 4, 101),
                 lambda: c.sparse_interp(oracle, [x], 4, 3, 101)):
        with pytest.raises(BaseException) as info:
            call()
        assert info.value is exc


def test_an_oracle_exception_is_still_reported_as_the_interpolation_error(pool):
    def oracle(*_):
        raise ZeroDivisionError("nope")

    with pytest.raises(ValueError, match="oracle call failed: ZeroDivisionError: nope"):
        c.sparse_interp_univariate(oracle, 4, 101)


# --- sizes: the real bound, named -----------------------------------------------------------------


def test_powers_within_the_size_bound_are_built(pool):
    x, y, z = (pool.symbol(s) for s in "xyz")
    one = pool.integer(1)
    s = x + y + z + one
    p52 = c.MultiPoly.from_symbolic(s**52, [x, y, z])
    assert p52.total_degree() == 52
    # Dense in three variables: every monomial of degree at most 52, C(55, 3) of them.
    terms = str(c.poly_normal(s**52, [x, y, z])).count(" + ") + 1
    assert terms == 26_235
    a = c.MultiPoly.from_symbolic(s**32, [x, y, z])
    assert str(a * a) == str(c.MultiPoly.from_symbolic(s**64, [x, y, z]))
    value = c.subs(c.poly_normal(s**60, [x, y, z]),
                   {x: pool.integer(2), y: pool.integer(-3), z: pool.integer(5)})
    assert int(str(c.simplify(value).value)) == (2 - 3 + 5 + 1) ** 60
    bound = c.modular_mignotte_bound(c.MultiPoly.from_symbolic((x + one) ** 16384, [x]))
    # The largest coefficient of (x+1)^16384 is at most the bound (compared by digit count, past
    # the interpreter's integer-string limit).
    digits = int(comb(16384, 8192).bit_length() * log10(2))
    assert bound.isdigit() and len(bound) >= digits


@pytest.mark.parametrize("build, code, text", [
    # Exponents fit 32 bits; the sizes do not.
    (lambda p, x, y: c.MultiPoly.from_symbolic((x + y + p.integer(1)) ** 100000, [x, y]),
     "E-POLY-011", "polynomial too large"),
    (lambda p, x, y: c.poly_normal(p.integer(3) ** (2**32 - 1), [x]),
     "E-POLY-011", "polynomial too large"),
    # An exponent past 32 bits keeps its own error.
    (lambda p, x, y: c.poly_normal(x ** 2**40, [x]), "E-POLY-004", "exponent exceeds u32::MAX"),
], ids=["terms", "coefficient", "exponent"])
def test_a_refusal_names_its_cause(pool, build, code, text):
    x, y = pool.symbol("x"), pool.symbol("y")
    with pytest.raises(c.ConversionError) as info:
        build(pool, x, y)
    assert info.value.code == code
    assert str(info.value).startswith(text)


def test_a_dense_form_past_the_bound_is_refused_for_its_size(pool):
    x = pool.symbol("x")
    with pytest.raises(ValueError, match="^polynomial too large"):
        c.emit_c(x ** 10**9 + pool.integer(1), x)


def test_factorisation_past_the_dense_limit_is_refused_at_once():
    lines = run_child("""
        p = c.ExprPool()
        x = p.symbol("x")
        try:
            c.UniPoly.from_symbolic(x ** 10**6 - p.integer(1), x).factor_z()
            print("factored")
        except c.FactorError as err:
            print(err.code, str(err).splitlines()[0])
        """, timeout=60)
    assert lines[0] == "E-POLY-012 polynomial degree exceeds the factorization limit of 2^14"


def test_factorisation_at_the_dense_limit_still_answers(pool):
    """x^n - 1 within the limit factors into cyclotomic polynomials whose product is x^n - 1."""
    x = pool.symbol("x")
    one = pool.integer(1)
    f = c.UniPoly.from_symbolic(x ** 360 - one, x).factor_z()
    product = [int(f.unit)]
    for factor, m in f.factor_list():
        coeffs = [int(k) for k in factor.coefficients()]
        for _ in range(m):
            out = [0] * (len(product) + len(coeffs) - 1)
            for i, a in enumerate(product):
                for j, b in enumerate(coeffs):
                    out[i + j] += a * b
            product = out
    assert product == [-1] + [0] * 359 + [1]
    assert len(f.factor_list()) == 24  # one cyclotomic factor per divisor of 360


# --- a transform refused for depth says so ---------------------------------------------------------


def test_a_deep_transform_input_is_refused_for_its_depth(pool):
    t, s = pool.symbol("t"), pool.symbol("s")
    e = pool.integer(1)
    for _ in range(100_000):
        e = pool.add([t, e])
    with pytest.raises(ValueError) as info:
        c.laplace_transform(e, t, s)
    assert "nested deeper than 32 levels" in str(info.value)
    assert "no rule for" not in str(info.value)
