"""The 34 exception classes and the coded exceptions raised from core errors.

The code, class and sentence of every variant are checked against the published catalogue in C++
(tests/core/error_catalogue_test.cpp); here every sample error is raised through the real
conversion and the Python side is checked: the class object, the message form, the attributes.
"""

import re

import pytest

import corvenna
from module_tables import EXCEPTIONS

SUBCLASSES_OF_MATRIX_ERROR = {"EigenError", "LinearAlgebraError"}


def test_every_class_is_registered_with_its_type_name_and_no_docstring():
    for name in EXCEPTIONS:
        cls = getattr(corvenna, name)
        assert cls.__name__ == "Py" + name
        assert cls.__qualname__ == "Py" + name
        assert cls.__module__ == "corvenna"
        assert cls.__doc__ is None


def test_hierarchy():
    assert corvenna.CorvennaError.__bases__ == (ValueError,)
    for name in EXCEPTIONS[1:]:
        base = corvenna.MatrixError if name in SUBCLASSES_OF_MATRIX_ERROR else corvenna.CorvennaError
        assert getattr(corvenna, name).__bases__ == (base,), name
    assert not issubclass(corvenna.EigenError, corvenna.LinearAlgebraError)
    assert not issubclass(corvenna.LinearAlgebraError, corvenna.EigenError)
    assert issubclass(corvenna.DiffError, ValueError)


def test_a_user_built_instance_has_no_coded_attributes():
    e = corvenna.DiffError("text")
    assert e.args == ("text",)
    for attr in ("code", "remediation", "span"):
        assert not hasattr(e, attr)


# ------------------------------------------------------------------------------------------------
# Coded exceptions, raised through the conversions by the test module.
# ------------------------------------------------------------------------------------------------


def samples(hooks):
    return [hooks.error_sample(i) for i in range(hooks.error_sample_count())]


def raised(hooks, label):
    for i in range(hooks.error_sample_count()):
        if hooks.error_sample(i)[0] == label:
            with pytest.raises(BaseException) as info:
                hooks.raise_error_sample(i)
            return info.value
    raise LookupError(label)


def test_every_sample_is_raised_as_its_class_with_message_and_attributes(hooks):
    for i, (label, display, class_name, code, remediation) in enumerate(samples(hooks)):
        with pytest.raises(BaseException) as info:
            hooks.raise_error_sample(i)
        e = info.value
        if class_name == "ValueError":
            # The transforms: a plain ValueError, the code at the end of the text, no attributes.
            assert type(e) is ValueError, label
            assert e.args == (display,) and display.endswith(f" [{code}]")
            assert not hasattr(e, "code")
            continue
        assert type(e) is getattr(corvenna, class_name), label
        message = display if remediation is None else f"{display}\nRemediation: {remediation}"
        assert e.args == (message,), label
        assert str(e) == message
        assert (e.code, e.remediation, e.span) == (code, remediation, None), label
        assert re.fullmatch(r"E-[A-Z]+-\d{3}", e.code)
        assert isinstance(e, corvenna.CorvennaError) and isinstance(e, ValueError)
        # Attributes live on the instance only.
        assert "code" not in vars(type(e))


def test_division_by_zero_has_no_remediation_line(hooks):
    e = raised(hooks, "IntegrationError::DivisionByZero")
    assert type(e) is corvenna.IntegrationError
    assert (str(e), e.code, e.remediation) == ("integrate: division by zero", "E-INT-002", None)


def test_unknown_function_message_has_two_lines(hooks):
    e = raised(hooks, "DiffError::UnknownFunction")
    first, second = str(e).split("\n")
    assert first == "cannot differentiate unknown function 'f'"
    assert second == "Remediation: register the function in PrimitiveRegistry, or use diff_forward with a custom rule"
    assert e.remediation == second[len("Remediation: "):]
    assert e.code == "E-DIFF-001"


@pytest.mark.parametrize(
    "label, cls, code",
    [
        ("CadError::Conversion", "CadError", "E-POLY-002"),
        ("CadError::Diff", "CadError", "E-DIFF-001"),
        ("CadError::Unsupported", "CadError", "E-CAD-001"),
        ("CadError::InvalidFormula", "CadError", "E-LOGIC-001"),
        ("PslqError::Lattice", "PslqError", "E-LAT-001"),
        ("LatticeError::Empty", "LatticeError", "E-LAT-001"),
        ("HomotopyError::Solver", "SolverError", "E-SOLVE-003"),
        ("SeriesError::Diff", "SeriesError", "E-SERIES-001"),
        ("SeriesError::InvalidOrder", "SeriesError", "E-SERIES-002"),
        ("PoolFileError::BadMagic", "IoError", "E-IO-002"),
        ("PoolFileError::UnknownNodeTag", "IoError", "E-IO-007"),
    ],
)
def test_wrapped_and_family_cases(hooks, label, cls, code):
    e = raised(hooks, label)
    assert type(e) is getattr(corvenna, cls)
    assert e.code == code


def test_inner_code_keeps_the_inner_sentence(hooks):
    cad = raised(hooks, "CadError::Conversion")
    conversion = raised(hooks, "ConversionError::NonIntegerCoefficient")
    assert type(conversion) is corvenna.ConversionError
    assert cad.remediation == conversion.remediation
    assert raised(hooks, "CadError::InvalidFormula").remediation is None


def test_homotopy_solver_failure_is_not_a_homotopy_error(hooks):
    e = raised(hooks, "HomotopyError::Solver")
    assert not isinstance(e, corvenna.HomotopyError)
    assert isinstance(e, corvenna.SolverError)


def test_resultant_flint_failure_states_its_code_twice(hooks):
    e = raised(hooks, "ResultantError::FlintFailure")
    assert str(e).endswith("(E-RES-003)") and e.code == "E-RES-003" and e.remediation is None


def test_family_sentences(hooks):
    sums = [raised(hooks, f"SumError::{v}") for v in ("NotHypergeometric", "NotGosperSummable", "BoundSubstitution")]
    assert len({e.remediation for e in sums}) == 1
    assert [e.code for e in sums] == ["E-SUM-001", "E-SUM-002", "E-SUM-003"]


def test_io_error_sentences(hooks):
    e = raised(hooks, "PoolFileError::BadMagic")
    assert e.remediation == "file is not an corvenna pool; check the path or regenerate with ExprPool::checkpoint()"
    assert raised(hooks, "PoolFileError::UnknownNodeTag").remediation is None


def test_codes_are_distinct_per_variant(hooks):
    coded = [s for s in samples(hooks) if s[2] != "ValueError"]
    own = {s[3] for s in coded if s[0] not in {
        "CadError::Conversion", "CadError::Diff", "CadError::Resultant", "CadError::RealRoot",
        "PslqError::Lattice", "HomotopyError::Solver",
        # The dense degree limit answers with the factorisation's own code in each caller's class.
        "ConversionError::DegreeTooLarge", "RealRootError::DegreeTooLarge",
        "SolverError::DegreeTooLarge"}}
    assert len(own) == len(coded) - 9


def test_mixing_pools_raises_pool_error_with_its_message_only(hooks):
    with pytest.raises(corvenna.CorvennaError) as info:
        hooks.raise_mixed_pools()
    e = info.value
    assert type(e) is corvenna.PoolError
    assert e.args == (
        "expressions belong to different ExprPool instances; combine only symbols and values created from the same pool",
    )
    with pytest.raises(AttributeError):
        e.code
    assert not hasattr(e, "remediation") and not hasattr(e, "span")


def test_value_error_handler_catches_coded_failures(hooks):
    with pytest.raises(ValueError):
        hooks.raise_error_sample(0)
