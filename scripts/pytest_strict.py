"""pytest plugin that scripts/test loads under CI: a module a test needs but cannot import fails
the test instead of skipping it, so that a missing build product cannot pass as a green run, and
a test skipped for a reason outside the allow-list below fails too."""

import pytest

_importorskip = pytest.importorskip


def _import_or_fail(*args, **kwargs):
    try:
        return _importorskip(*args, **kwargs)
    except pytest.skip.Exception as skipped:
        pytest.fail(f"{skipped.msg} (CI runs every test)", pytrace=False)


def pytest_configure(config):
    pytest.importorskip = _import_or_fail


# The only reasons a test may be skipped; any other skip fails the run. Both name a sanitizer
# build, which CI does not run.
ALLOWED_SKIPS = (
    "address-space limits do not apply under the sanitizer",
    "the sanitizer's quarantine keeps freed memory resident",
)


@pytest.hookimpl(hookwrapper=True)
def pytest_runtest_makereport(item, call):
    outcome = yield
    report = outcome.get_result()
    if not report.skipped or hasattr(report, "wasxfail"):
        return
    reason = report.longrepr[2] if isinstance(report.longrepr, tuple) else str(report.longrepr)
    if not any(allowed in reason for allowed in ALLOWED_SKIPS):
        report.outcome = "failed"
        report.longrepr = f"skipped outside the allow-list in scripts/pytest_strict.py: {reason}"
