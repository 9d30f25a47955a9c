"""series, limit, multilimit, asymptotic_expand, Series and Fps from Python."""
import math
import re
import threading
from fractions import Fraction

import pytest

import corvenna as cv


# ---- limit ---------------------------------------------------------------------------------------

@pytest.mark.parametrize("direction, one_sided", [
    (" + ", True), ("+", True), (" -", False), ("-", False),
    ("left", False), ("+-", False), ("", False), (None, False),
])
def test_limit_direction_texts(pool, xy, direction, one_sided):
    x, _ = xy
    log_x = cv.log(x)
    if one_sided:
        assert cv.limit(log_x, x, pool.integer(0), direction) == -1 * pool.pos_infinity()
        return
    with pytest.raises(cv.LimitError) as err:
        cv.limit(log_x, x, pool.integer(0), direction)
    sentence = "use LimitDirection::Plus or Minus matching the desired one-sided approach"
    assert err.value.code == "E-LIMIT-003"
    assert err.value.remediation == sentence
    assert err.value.span is None
    assert str(err.value) == ("two-sided limit undefined at this pole; pass direction Plus or Minus\n"
                              "Remediation: " + sentence)


def test_limit_direction_must_be_text(pool, xy):
    x, _ = xy
    with pytest.raises(TypeError, match="argument 'dir'"):
        cv.limit(x, x, pool.integer(0), 1)


def test_limit_values_agree_with_evaluation(pool, xy):
    x, _ = xy
    zero = pool.integer(0)
    assert cv.limit(cv.sin(x) / x, x, zero) == pool.integer(1)
    inf = pool.pos_infinity()
    assert cv.limit(cv.exp(x), x, inf) == inf
    assert cv.limit(cv.exp(x), x, -1 * inf) == pool.integer(0)
    assert cv.limit(x ** 10 * cv.exp(-1 * x), x, inf) == pool.integer(0)
    e = cv.limit((1 + 1 / x) ** x, x, inf)
    assert math.isclose(cv.eval_expr(e, {}), math.e)


def test_limit_of_a_division_by_zero_is_not_computable(pool, xy):
    x, _ = xy
    with pytest.raises(cv.LimitError) as err:
        cv.limit(pool.integer(0) ** -1, x, pool.integer(0))
    assert err.value.code == "E-LIMIT-005"


# ---- series and Series ---------------------------------------------------------------------------

@pytest.mark.parametrize("point", [0, 0.5, "2"])
def test_series_points(pool, xy, point):
    x, _ = xy
    s = cv.series(cv.exp(x), x, point, 3)
    assert isinstance(s, cv.Series)
    assert repr(s) == "Series(" + str(s) + ")"
    assert str(s.expr) == str(s)


def test_series_point_as_derived_result(pool, xy):
    x, _ = xy
    at = cv.diff(3 * x, x)  # value 3
    assert str(cv.series(x, x, at, 2)) == str(cv.series(x, x, 3, 2))


def test_series_errors(pool, xy):
    x, _ = xy
    with pytest.raises(cv.SeriesError) as err:
        cv.series(x, x, 0, 0)
    assert err.value.code == "E-SERIES-002"
    assert str(err.value) == ("series order must be >= 1\n"
                              "Remediation: pass order >= 1 (exclusive truncation degree in x)")
    with pytest.raises(OverflowError):
        cv.series(x, x, 0, -1)
    with pytest.raises(OverflowError, match="^integer literal out of range or invalid: abc$"):
        cv.series(x, x, "abc", 2)
    other = cv.ExprPool().symbol("z")
    with pytest.raises(cv.PoolError):
        cv.series(x, x, other, 2)


# ---- multilimit and asymptotic_expand ------------------------------------------------------------

def test_multilimit_outcomes(pool, xy):
    x, y = xy
    zero = pool.integer(0)
    dne = cv.multilimit(x * y / (x ** 2 + y ** 2), x, y, zero, zero)
    assert list(dne) == ["status", "path_a", "path_b"]
    assert dne["status"] == "dne"
    assert list(dne["path_a"]) == ["description", "value", "value_numeric"]
    assert (dne["path_a"]["description"], dne["path_a"]["value_numeric"]) == ("v = 0 (the u-axis)", 0.0)
    assert (dne["path_b"]["description"], dne["path_b"]["value_numeric"]) == ("v = u", 0.5)
    assert cv.multilimit(x + y, x, y, pool.integer(1), pool.integer(2)) == {"status": "value", "value": pool.integer(3)}
    assert cv.multilimit(x * y, x, y, zero, zero) == {"status": "value", "value": zero}
    assert cv.multilimit(x + y, x, y, pool.rational(1, 2), zero) == {"status": "undecided"}


def test_asymptotic_expand(pool, xy):
    x, y = xy
    assert cv.asymptotic_expand(x ** 2 + 1, x, 2) == [x ** 2, pool.integer(1)]
    assert cv.asymptotic_expand(x ** 2 + 1, x, 5) == [x ** 2, pool.integer(1)]
    assert cv.asymptotic_expand(x + 100, x, 2) == [x, pool.integer(100)]
    for f in (x + 1000, x * y):
        with pytest.raises(ValueError, match="^asymptotic scale not supported by current rules$") as err:
            cv.asymptotic_expand(f, x, 2)
        assert not hasattr(err.value, "code")


# ---- Fps -----------------------------------------------------------------------------------------

def test_fps_rational_conversions():
    f = cv.Fps.from_poly([Fraction(1, 3), (1, 2), (2, -4), "7"])
    assert f.coeffs(5) == [Fraction(1, 3), Fraction(1, 2), Fraction(-1, 2), 7, 0]
    assert type(f.coeff(3)) is int
    assert cv.Fps.from_poly("123").coeffs(4) == [1, 2, 3, 0]
    assert cv.Fps.from_poly([2 ** 70]).coeff(0) == 2 ** 70
    with pytest.raises(TypeError, match="^cannot coerce 0.5 to a rational$"):
        cv.Fps.from_poly([0.5])
    with pytest.raises(ZeroDivisionError, match="^Fps coefficient denominator is zero$"):
        cv.Fps.from_poly([(1, 0)])
    with pytest.raises(TypeError, match="cannot coerce"):
        cv.Fps.from_poly([(2 ** 70, 1)])


def test_fps_tables_and_preconditions():
    F = cv.Fps
    assert F.binomial_series(Fraction(1, 2)).coeffs(5) == [1, Fraction(1, 2), Fraction(-1, 8), Fraction(1, 16),
                                                           Fraction(-5, 128)]
    assert F.sin_series().revert().coeffs(6) == [0, 1, 0, Fraction(1, 6), 0, Fraction(3, 40)]
    assert F.exp_series().sub(F.constant(1)).compose(F.log1p_series()).coeffs(4) == [0, 1, 0, 0]
    assert F.from_rational([1], [1, -1]).coeffs(3) == [1, 1, 1]
    for call, text in [
        (lambda: F.x().inverse(), "operation requires f(0) != 0"),
        (lambda: F.exp_series().div(F.x()), "operation requires f(0) != 0"),
        (lambda: F.exp_series().compose(F.exp_series()), "operation requires f(0) = 0"),
        (lambda: F.constant(1).revert(), "operation requires f(0) = 0"),
        (lambda: F.from_poly([0, 0, 1]).revert(), "operation requires f(0) != 0"),
        (lambda: F.from_rational([1], []), "rational-function denominator vanishes at x = 0"),
        (lambda: F.from_rational([1], [0, 1]), "rational-function denominator vanishes at x = 0"),
    ]:
        with pytest.raises(ValueError, match="^" + re.escape(text) + "$"):
            call()
    assert repr(F.zero()) == "Fps(...)"


def test_fps_from_expr_and_to_expr(pool, xy):
    x, _ = xy
    assert cv.Fps.from_expr(cv.exp(x), x, 4).coeffs(6) == [1, 1, Fraction(1, 2), Fraction(1, 6), 0, 0]
    assert cv.Fps.from_expr(cv.exp(x), x, 0).coeffs(2) == [0, 0]
    with pytest.raises(ValueError, match="^expression is not analytic at x = 0$"):
        cv.Fps.from_expr(1 / x, x)
    # Coefficient 0 is rational, coefficient 1 is not: the snapshot is refused.
    with pytest.raises(ValueError, match="^series coefficient is not a rational number$"):
        cv.Fps.from_expr(1 + cv.sqrt(pool.integer(2)) * x, x)
    with pytest.raises(cv.PoolError):
        cv.Fps.from_expr(cv.exp(x), cv.ExprPool().symbol("x"))
    e = cv.Fps.exp_series().to_expr(x, 3)
    assert e == pool.add([pool.integer(1), pool.mul([pool.integer(1), x]),
                          pool.mul([pool.rational(1, 2), x ** 2]), pool.big_o(x ** 3)])


def test_fps_is_bound_to_its_thread():
    f = cv.Fps.exp_series()
    seen = []

    def use():
        try:
            f.coeff(1)
        except BaseException as e:  # PanicException derives from BaseException
            seen.append(e)

    t = threading.Thread(target=use)
    t.start()
    t.join()
    assert len(seen) == 1 and type(seen[0]).__name__ == "PanicException"
    assert "corvenna::PyFps is unsendable, but sent to another thread" in str(seen[0])


# ---- series through singular points, checked against mpmath ---------------------------------------

import os
import random
import subprocess
import sys

import mpmath


def suspicious(e):
    """The first part of an answer that divides by zero, folds ∞ − ∞ or 0·∞, takes log of 0, or
    holds a float, else None."""
    stack = [e]
    while stack:
        n = stack.pop()
        node = n.node()
        tag = node[0]
        if tag == "float":
            return f"float {n}"
        if tag == "pow":
            base, ex = node[1], node[2]
            if base.node() == ["integer", "0"] or str(base) == "0":
                if not (ex.node()[0] == "integer" and int(str(ex)) >= 0):
                    return f"power of zero {n}"
            stack += [base, ex]
        elif tag in ("add", "mul"):
            kids = node[1]
            infinite = [k for k in kids if "∞" in str(k)]
            if tag == "add" and len(infinite) > 1:
                return f"infinity minus infinity {n}"
            if tag == "mul" and infinite and any(str(k) == "0" for k in kids):
                return f"zero times infinity {n}"
            stack += list(kids)
        elif tag == "func":
            if node[1] in ("log", "ln") and [str(a) for a in node[2]] == ["0"]:
                return f"log 0 {n}"
            stack += list(node[2])
        elif tag == "big_o":
            stack.append(node[1])
    return None


def laurent_coefficients(series, x):
    """{exponent: float coefficient} of a series at 0, read term by term numerically."""
    out = {}
    for term in series.expr.node()[1]:
        if term.node()[0] == "big_o":
            continue
        at1 = cv.eval_expr(term, {x: 1.0})
        at2 = cv.eval_expr(term, {x: 2.0})
        m = round(math.log2(abs(at2 / at1)))
        out[m] = at1
    return out


def mp_laurent(num, den, n):
    """The first n Laurent coefficients of num/den at 0 from mpmath's Taylor coefficients of each,
    with the valuation: (v, [c_v, c_(v+1), ...])."""
    with mpmath.workdps(60):
        a = mpmath.taylor(num, 0, n + 8)
        b = mpmath.taylor(den, 0, n + 8)
        tiny = mpmath.mpf(10) ** -40
        va = next(i for i, c in enumerate(a) if abs(c) > tiny)
        vb = next(i for i, c in enumerate(b) if abs(c) > tiny)
        a, b = a[va:], b[vb:]
        q = []
        for k in range(n):
            acc = a[k] if k < len(a) else 0
            acc -= sum(b[i] * q[k - i] for i in range(1, min(k, len(b) - 1) + 1))
            q.append(acc / b[0])
        return va - vb, [float(c) for c in q]


# (our numerator, our denominator, mpmath numerator, mpmath denominator)
ATOMS = [
    (lambda x, a: cv.sin(a * x), lambda a: (lambda t: mpmath.sin(a * t))),
    (lambda x, a: cv.exp(a * x) - 1, lambda a: (lambda t: mpmath.exp(a * t) - 1)),
    (lambda x, a: cv.log(1 + a * x), lambda a: (lambda t: mpmath.log(1 + a * t))),
    (lambda x, a: 1 - cv.cos(a * x), lambda a: (lambda t: 1 - mpmath.cos(a * t))),
    (lambda x, a: cv.tan(a * x), lambda a: (lambda t: mpmath.tan(a * t))),
    (lambda x, a: cv.atan(a * x), lambda a: (lambda t: mpmath.atan(a * t))),
    (lambda x, a: x * a, lambda a: (lambda t: a * t)),
    (lambda x, a: a + cv.exp(x), lambda a: (lambda t: a + mpmath.exp(t))),
]


def random_part(rng, x):
    picks = [rng.randrange(len(ATOMS)) for _ in range(rng.randint(1, 2))]
    scales = [rng.randint(1, 3) for _ in picks]
    ours = [ATOMS[i][0](x, s) for i, s in zip(picks, scales)]
    theirs = [ATOMS[i][1](s) for i, s in zip(picks, scales)]
    expr = ours[0] * ours[1] if len(ours) == 2 else ours[0]
    if len(theirs) == 2:
        f0, f1 = theirs
        return expr, lambda t: f0(t) * f1(t)
    return expr, theirs[0]


def check_against_mpmath(f, x, mp_num, mp_den, order):
    s = cv.series(f, x, 0, order)
    assert suspicious(s.expr) is None, str(s)
    ours = laurent_coefficients(s, x)
    v, theirs = mp_laurent(mp_num, mp_den, order)
    # The series covers the exponents v .. v + order - 1 (fewer when v > 0: below the order).
    top = order if v >= 0 else v + order
    for k, c in enumerate(theirs):
        e = v + k
        if e >= top:
            break
        assert math.isclose(ours.get(e, 0.0), c, rel_tol=1e-9, abs_tol=1e-12), (str(s), e, c)
    assert all(e < top for e in ours), str(s)


@pytest.mark.parametrize("make, num, den, order", [
    (lambda x: cv.sin(x) / x, mpmath.sin, lambda t: t, 4),
    (lambda x: 1 / cv.sin(x), lambda t: 1, mpmath.sin, 4),
    (lambda x: x / (cv.exp(x) - 1), lambda t: t, lambda t: mpmath.exp(t) - 1, 5),
    (lambda x: cv.log(1 + x) / x, lambda t: mpmath.log(1 + t), lambda t: t, 4),
    (lambda x: cv.sin(x) / x ** 2, mpmath.sin, lambda t: t ** 2, 4),
    (lambda x: 1 / (cv.exp(x) - 1 - x), lambda t: 1, lambda t: mpmath.exp(t) - 1 - t, 4),
    (lambda x: cv.tan(x) ** 2 / (1 - cv.cos(x)), lambda t: mpmath.tan(t) ** 2,
     lambda t: 1 - mpmath.cos(t), 5),
    (lambda x: cv.cos(x) / cv.sin(x) ** 3, mpmath.cos, lambda t: mpmath.sin(t) ** 3, 6),
])
def test_series_at_a_removable_singularity_or_pole(pool, xy, make, num, den, order):
    x, _ = xy
    check_against_mpmath(make(x), x, num, den, order)


def test_random_quotients_agree_with_mpmath_taylor_coefficients(pool, xy):
    x, _ = xy
    rng = random.Random(47)
    for _ in range(40):
        num, mp_num = random_part(rng, x)
        den, mp_den = random_part(rng, x)
        check_against_mpmath(num / den, x, mp_num, mp_den, rng.randint(2, 6))


def test_series_at_a_pole_away_from_zero(pool, xy):
    # tan at π/2 - 1/2 ... : a pole at a point other than 0, expanded in x − a.
    x, _ = xy
    one = pool.integer(1)
    s = cv.series(1 / (x ** 2 - 1), x, one, 3)
    assert suspicious(s.expr) is None
    # 1/(x² − 1) = 1/((x − 1)(x + 1)) = (1/2)/(x − 1) − 1/4 + (x − 1)/8 + ...
    terms = {}
    for term in s.expr.node()[1]:
        if term.node()[0] != "big_o":
            at2 = cv.eval_expr(term, {x: 2.0})
            at3 = cv.eval_expr(term, {x: 3.0})
            m = round(math.log2(abs(at3 / at2)))
            terms[m] = at2
    assert terms == pytest.approx({-1: 0.5, 0: -0.25, 1: 0.125})


@pytest.mark.parametrize("make, cause", [
    (lambda p, x: x * cv.log(x), "log"),
    (lambda p, x: cv.log(x), "log"),
    (lambda p, x: (x ** 2) ** p.rational(2, 3), "non-integer power"),
    (lambda p, x: cv.sqrt(x), "non-integer power"),
    (lambda p, x: cv.exp(1 / x), "essential singularity"),
    (lambda p, x: 1 / (x ** 2 - 2), None),  # at √2, see below
])
def test_series_that_are_not_laurent_are_refused(pool, xy, make, cause):
    x, _ = xy
    point = cv.sqrt(pool.integer(2)) if cause is None else 0
    try:
        s = cv.series(make(pool, x), x, point, 3)
    except cv.SeriesError as err:
        assert cause is None or cause in str(err)
        return
    # The pole at √2 may be expanded only with decided coefficients.
    assert cause is None and suspicious(s.expr) is None and "sqrt(2)^2" not in str(s)


def test_fps_of_a_non_analytic_expression_names_the_cause(pool, xy):
    x, _ = xy
    for f in (cv.log(x), 1 / x, x * cv.log(x)):
        with pytest.raises(ValueError, match="^expression is not analytic at x = 0$"):
            cv.Fps.from_expr(f, x)


CHILD = r"""
import resource, sys, time
resource.setrlimit(resource.RLIMIT_AS, (2 << 30, 2 << 30))
import corvenna as cv
p = cv.ExprPool(); x = p.symbol("x")
case = sys.argv[1]
t = time.time()
if case == "fps":
    try:
        cv.Fps.exp_series().coeff(10 ** 9)
    except ValueError as e:
        print("refused", e)
elif case == "order":
    try:
        cv.series(cv.exp(x), x, 0, 10 ** 5)
    except cv.SeriesError as e:
        print("refused", str(e).split("\n")[0])
elif case == "swell":
    s = cv.series((1 - 1 / (x / 2 - 1 / (2 * x)) ** 4) ** p.rational(1, 8), x, 0, 17)
    print("answer", s)
print("seconds", time.time() - t)
"""


SANITIZED = "asan" in os.environ.get("LD_PRELOAD", "")
memory = pytest.mark.skipif(SANITIZED, reason="address-space limits do not apply under the sanitizer")


def run_child(case):
    r = subprocess.run([sys.executable, "-c", CHILD, case], capture_output=True, text=True,
                       timeout=120)
    assert r.returncode == 0, r.stderr
    return r.stdout


@memory
def test_series_orders_and_fps_requests_are_bounded_before_any_work():
    out = run_child("fps")
    assert "refused Fps: coefficient index 1000000000 exceeds the limit of 1999" in out
    out = run_child("order")
    assert "refused series order 100000 exceeds the limit of 2000" in out


@memory
def test_nested_quotient_series_does_not_swell():
    # The child's memory cap and timeout stand for the swell: an answer at all is the check.
    out = run_child("swell")
    # (1 − 16x⁴/(x² − 1)⁴)^(1/8) = 1 − 2x⁴ − 8x⁶ − 34x⁸ − ..., checked against mpmath.
    with mpmath.workdps(40):
        want = mpmath.taylor(lambda t: (1 - 16 * t ** 4 / (t ** 2 - 1) ** 4) ** mpmath.mpf(0.125), 0, 16)
    p = cv.ExprPool()
    x = p.symbol("x")
    s = cv.series((1 - 1 / (x / 2 - 1 / (2 * x)) ** 4) ** p.rational(1, 8), x, 0, 17)
    got = laurent_coefficients(s, x)
    for k, c in enumerate(want):
        assert math.isclose(got.get(k, 0.0), float(c), rel_tol=1e-9, abs_tol=1e-12), k


@pytest.mark.parametrize("make, at, mp_num, mp_den", [
    (lambda x: cv.tan(x), 1, mpmath.sin, mpmath.cos),
    (lambda x: 1 / cv.sin(x), 2, lambda t: 1, mpmath.sin),
    (lambda x: 1 / cv.cos(x), 1, lambda t: 1, mpmath.cos),
    (lambda x: 1 / cv.tan(x), 2, mpmath.cos, mpmath.sin),
])
def test_series_at_a_pole_of_pi_is_never_the_value_there(pool, xy, make, at, mp_num, mp_den):
    # π/2 or π as the point: a pole there is expanded with its Laurent coefficients or refused;
    # the value of the function at its pole (tan(pi/2), sin(pi)^-1) is never a coefficient.
    x, _ = xy
    pi = pool.symbol("pi")
    point = pi / 2 if at == 1 else pi
    try:
        s = cv.series(make(x), x, point, 3)
    except cv.SeriesError as err:
        assert "cannot decide" in str(err) or "not analytic" in str(err)
        return
    text = str(s)
    assert suspicious(s.expr) is None and "tan((pi" not in text, text
    p0 = math.pi / 2 if at == 1 else math.pi
    got = {}
    for term in s.expr.node()[1]:
        if term.node()[0] == "big_o":
            continue
        at1 = cv.eval_expr(term, {x: p0 + 1.0, pi: math.pi})
        at2 = cv.eval_expr(term, {x: p0 + 2.0, pi: math.pi})
        got[round(math.log2(abs(at2 / at1)))] = at1
    with mpmath.workdps(60):
        c = mpmath.pi / 2 if at == 1 else mpmath.pi
        v, want = mp_laurent(lambda t: mp_num(c + t), lambda t: mp_den(c + t), 4 - 1)
    for k, w in enumerate(want):
        if v + k < 3:
            assert math.isclose(got.get(v + k, 0.0), w, rel_tol=1e-9, abs_tol=1e-12), (text, v + k)
    assert all(m < 3 for m in got), text


@pytest.mark.parametrize("make, mp_num, mp_den", [
    (lambda x: 1 / (x ** 2 - 2), lambda t: 1, lambda t: (t + mpmath.sqrt(2)) ** 2 - 2),
    (lambda x: x / (x ** 2 - 2), lambda t: t + mpmath.sqrt(2), lambda t: (t + mpmath.sqrt(2)) ** 2 - 2),
    (lambda x: 1 / (x ** 4 - 4), lambda t: 1, lambda t: (t + mpmath.sqrt(2)) ** 4 - 4),
])
def test_series_at_an_irrational_pole(pool, xy, make, mp_num, mp_den):
    x, _ = xy
    root = math.sqrt(2)
    s = cv.series(make(x), x, cv.sqrt(pool.integer(2)), 4)
    assert suspicious(s.expr) is None and "sqrt(2)^2" not in str(s), str(s)
    got = {}
    for term in s.expr.node()[1]:
        if term.node()[0] == "big_o":
            continue
        at1 = cv.eval_expr(term, {x: root + 1.0})
        at2 = cv.eval_expr(term, {x: root + 2.0})
        got[round(math.log2(abs(at2 / at1)))] = at1
    v, want = mp_laurent(mp_num, mp_den, 4)
    assert v == -1
    for k, c in enumerate(want):
        assert math.isclose(got.get(v + k, 0.0), c, rel_tol=1e-9, abs_tol=1e-12), (str(s), v + k)
