import pytest


@pytest.fixture(scope="session")
def hooks():
    """The glue's test module, built beside corvenna when the tests are built."""
    return pytest.importorskip("corvenna_testing")


@pytest.fixture
def pool():
    """A fresh pool for one test."""
    from corvenna import ExprPool

    return ExprPool()


@pytest.fixture
def xy(pool):
    """The symbols x and y of the test's pool."""
    return pool.symbol("x"), pool.symbol("y")
