"""pytest plugin that scripts/test loads under CI: a module a test needs but cannot import fails
the test instead of skipping it, so that a missing build product cannot pass as a green run, and
a test skipped for a reason off scripts/skip_allowlist.txt fails too."""

import pathlib

import pytest

_importorskip = pytest.importorskip


def _import_or_fail(*args, **kwargs):
    try:
        return _importorskip(*args, **kwargs)
    except pytest.skip.Exception as skipped:
        pytest.fail(f"{skipped.msg} (CI runs every test)", pytrace=False)


def pytest_configure(config):
    pytest.importorskip = _import_or_fail


# The only reasons a test may be skipped, shared with the C++ suites' check in scripts/test.
ALLOWED_SKIPS = tuple(
    line.strip()
    for line in (pathlib.Path(__file__).with_name("skip_allowlist.txt")).read_text("utf-8").splitlines()
    if line.strip() and not line.startswith("#"))


@pytest.hookimpl(hookwrapper=True)
def pytest_runtest_makereport(item, call):
    outcome = yield
    report = outcome.get_result()
    if not report.skipped or hasattr(report, "wasxfail"):
        return
    reason = report.longrepr[2] if isinstance(report.longrepr, tuple) else str(report.longrepr)
    if not any(allowed in reason for allowed in ALLOWED_SKIPS):
        report.outcome = "failed"
        report.longrepr = f"skipped for a reason off scripts/skip_allowlist.txt: {reason}"
