import pytest


@pytest.fixture(scope="session")
def hooks():
    """The glue's test module, built beside corvenna when the tests are built."""
    return pytest.importorskip("corvenna_testing")
