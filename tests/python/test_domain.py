"""The class Domain: six fixed members, compared by value, unhashable."""

import pytest

from corvenna import Domain, ExprPool

MEMBERS = [
    ("Real", 0, "real"),
    ("Complex", 1, "complex"),
    ("Integer", 2, "integer"),
    ("Positive", 3, "positive"),
    ("NonNegative", 4, "nonneg"),
    ("NonZero", 5, "nonzero"),
]


@pytest.mark.parametrize("name, value, text", MEMBERS)
def test_member_texts_and_values(name, value, text):
    d = getattr(Domain, name)
    assert d is getattr(Domain, name)  # computed once, stored on the class
    assert int(d) == value and str(d) == text and repr(d) == f"Domain.{name}"
    assert d == value and value == d and not (d != value)
    # its str text selects it in ExprPool.symbol
    p = ExprPool()
    assert p.symbol("x", domain=text) == p.symbol("x", domain=d)


def test_equality_rules():
    assert Domain.Real == False and Domain.Complex == True  # noqa: E712 (bools are ints)
    assert Domain.Real != 1
    assert Domain.Real == Domain.Real and Domain.Real != Domain.Complex
    assert Domain.Real != "real" and not (Domain.Real == "real")


def test_no_ordering_no_hash_no_constructor():
    with pytest.raises(TypeError):
        Domain.Real < Domain.Complex
    with pytest.raises(TypeError):
        hash(Domain.Real)
    with pytest.raises(TypeError):
        {Domain.Real: 1}
    with pytest.raises(TypeError, match="No constructor defined"):
        Domain()
