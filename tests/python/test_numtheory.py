"""Number theory: the nt_ functions and DirichletChi."""

import pytest

import corvenna as c


def code_of(fn, *args):
    with pytest.raises(c.NumberTheoryError) as e:
        fn(*args)
    return e.value.code, str(e.value).split("\n")[0]


def test_integer_arguments():
    assert c.nt_isprime(" 1_000_003 ") is True
    assert c.nt_isprime(97) is True and c.nt_isprime("97") is True
    assert c.nt_isprime(1) is False
    for bad in ["12a", "_5", "+-5", 97.0]:
        assert code_of(c.nt_isprime, bad) == ("E-NT-001", "invalid decimal integer string")
    assert code_of(c.nt_isprime, 0) == ("E-NT-002", "isprime expects a positive integer")


def test_factors_totient_jacobi_nextprime():
    assert c.nt_factorint(-12) == (-1, [("2", 2), ("3", 1)])
    assert c.nt_factorint(1) == (1, [])
    assert c.nt_totient(1) == "1"
    assert code_of(c.nt_totient, 0)[1] == "expected a positive integer"
    assert code_of(c.nt_totient, -5)[1] == "expected a non-negative integer"
    assert c.nt_jacobi(2, 15) == 1 and c.nt_jacobi(3, 15) == 0
    assert code_of(c.nt_jacobi, 2, 8)[1] == "Jacobi denominator must be odd and greater than 1"
    assert c.nt_nextprime(7) == "11"
    assert c.nt_nextprime(7, proved=False) == "11"
    with pytest.raises(TypeError):
        c.nt_nextprime(7, proved=1)


def test_roots_and_logarithms():
    assert c.nt_nthroot_mod("5", 3, "11") == "3"
    assert code_of(c.nt_nthroot_mod, "3", 2, "7")[0] == "E-NT-003"
    assert code_of(c.nt_nthroot_mod, "2", 3, "7")[0] == "E-NT-005"
    assert code_of(c.nt_nthroot_mod, "2", 0, "7") == ("E-NT-001", "root degree must be ≥ 1")
    with pytest.raises((OverflowError, TypeError)):
        c.nt_nthroot_mod("2", -1, "7")
    assert c.nt_discrete_log("-1", "2", "5") == "2"
    assert c.nt_discrete_log(1, 3, 7) == "0"
    assert code_of(c.nt_discrete_log, "2", "2", "9")[0] == "E-NT-004"
    # A 61-bit prime modulus: found without walking the group; the answer powers back.
    m = 2**61 - 1
    e = int(c.nt_discrete_log(pow(3, 10**12, m), 3, m))
    assert pow(3, e, m) == pow(3, 10**12, m) and e <= 10**12


def test_dirichlet_chi():
    chi = c.DirichletChi(15)
    assert chi.conductor == "15" and repr(chi) == "DirichletChi(15)"
    assert chi.eval(2) == 1 and chi.eval(5) == 0
    assert code_of(c.DirichletChi, 9)[1] == "conductor must be square-free"
    assert code_of(c.DirichletChi, 4)[1] == "quadratic Dirichlet conductor must be odd and ≥ 3"
