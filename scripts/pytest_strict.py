"""pytest plugin that scripts/test loads under CI: a module a test needs but cannot import fails
the test instead of skipping it, so that a missing build product cannot pass as a green run."""

import pytest

_importorskip = pytest.importorskip


def _import_or_fail(*args, **kwargs):
    try:
        return _importorskip(*args, **kwargs)
    except pytest.skip.Exception as skipped:
        pytest.fail(f"{skipped.msg} (CI runs every test)", pytrace=False)


def pytest_configure(config):
    pytest.importorskip = _import_or_fail
