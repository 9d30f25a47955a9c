"""The class PrimitiveRegistry: a read-only view of the 29 built-in primitives."""

import pytest

from corvenna import PrimitiveRegistry

KEYS = {"simplify", "diff_forward", "diff_reverse", "numeric_f64", "numeric_ball", "lower_llvm", "lean_theorem"}
BUILTINS = ["sin", "cos", "exp", "log", "sqrt", "tan", "sinh", "cosh", "tanh", "asin", "acos", "atan", "erf",
            "erfc", "EllipticK", "EllipticE", "EllipticF", "EllipticPi", "abs", "sign", "heaviside",
            "diracdelta", "floor", "ceil", "round", "atan2", "gamma", "min", "max"]
HEADER = "| Primitive | simplify | diff_fwd | diff_rev | numeric_f64 | numeric_ball | lower_llvm | lean |"


@pytest.fixture(scope="module")
def registry():
    return PrimitiveRegistry()


def test_repr_and_lookups(registry):
    assert repr(registry) == "PrimitiveRegistry(29 primitives)"
    assert all(registry.is_registered(n) for n in BUILTINS)
    assert not registry.is_registered("elliptic_k") and not registry.is_registered("Sin")
    assert registry.capabilities("no_such") == dict.fromkeys(KEYS, False)
    caps = registry.capabilities(name="sin")
    assert set(caps) == KEYS and caps["diff_forward"] and caps["numeric_f64"] and not caps["lower_llvm"]
    with pytest.raises(TypeError, match="argument 'name'"):
        registry.is_registered(1)


def test_coverage_report_matches_the_markdown(registry):
    rows = registry.coverage_report()
    names = [r["name"] for r in rows]
    assert names == sorted(BUILTINS, key=lambda n: n.encode()) and names[0] == "EllipticE" and names[-1] == "tanh"
    assert all(set(r) == KEYS | {"name"} for r in rows)
    md = registry.coverage_report_markdown()
    lines = md.split("\n")
    assert len(lines) == 31 and not md.endswith("\n")
    assert lines[0] == HEADER and lines[1] == "|---|---|---|---|---|---|---|---|"
    order = ["simplify", "diff_forward", "diff_reverse", "numeric_f64", "numeric_ball", "lower_llvm", "lean_theorem"]
    for row, line in zip(rows, lines[2:]):
        assert line == "| " + row["name"] + "".join(" | " + ("✓" if row[k] else "✗") for k in order) + " |"
        assert registry.capabilities(row["name"]) == {k: row[k] for k in KEYS}


def test_each_registry_is_new(registry):
    a, b = PrimitiveRegistry.default_registry(), PrimitiveRegistry.default_registry()
    assert a is not b and a.coverage_report() == b.coverage_report() == registry.coverage_report()
    with pytest.raises(TypeError):
        PrimitiveRegistry(1)
