"""The module as the interpreter sees it: initialisation, registration order, the shared library."""

import shutil
import subprocess
import sys
import types

import pytest

import corvenna
from module_tables import (
    CLASSES,
    CONSTRUCTOR_SIGNATURES,
    CORVENNA_MODULE_CLASSES,
    EXCEPTIONS,
    FUNCTIONS,
    REGISTRATION_ORDER,
    SIGNATURES,
    WITHOUT_DOC,
)


def test_module_attributes():
    assert corvenna.__doc__ == ""
    assert corvenna.HAS_EGRAPH is True
    assert corvenna.version() == "3.5.1"


def test_version_is_a_builtin_bound_to_the_module():
    assert isinstance(corvenna.version, types.BuiltinFunctionType)
    assert corvenna.version.__self__ is corvenna
    assert corvenna.version.__module__ == "corvenna"
    assert corvenna.version.__text_signature__ == "()"
    assert corvenna.version.__doc__ == "Returns the corvenna-core version string."
    with pytest.raises(TypeError):
        corvenna.version(1)
    with pytest.raises(TypeError):
        corvenna.version(x=1)


def test_second_initialisation_is_refused_and_the_first_module_keeps_working():
    script = (
        "import sys, corvenna\n"
        "first = corvenna\n"
        "del sys.modules['corvenna']\n"
        "try:\n"
        "    import corvenna\n"
        "except ImportError as e:\n"
        "    print('ImportError:', e)\n"
        "print(first.version(), first.DiffError.__name__, 'corvenna' in sys.modules)\n"
    )
    out = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True, check=True)
    lines = out.stdout.splitlines()
    assert lines[0].startswith("ImportError: ") and "only once" in lines[0]
    assert lines[1] == "3.5.1 PyDiffError False"


def test_all_follows_the_registration_order():
    registered = corvenna.__all__
    assert isinstance(registered, list)
    assert len(set(registered)) == len(registered)
    positions = [REGISTRATION_ORDER.index(name) for name in registered]
    assert positions == sorted(positions), "a name is registered out of order"
    for name in registered:
        assert hasattr(corvenna, name), name
    # The exceptions and the constant are always all there, last.
    assert registered[-35:] == EXCEPTIONS + ["HAS_EGRAPH"]
    # Only what the tables hold is registered: no helper or test name leaks onto the module.
    public = {n for n in dir(corvenna) if not n.startswith("__")}
    assert public == set(registered)


def test_registered_functions_carry_their_text_signature_and_docstring():
    for name in corvenna.__all__:
        if name not in SIGNATURES:
            continue
        fn = getattr(corvenna, name)
        assert isinstance(fn, types.BuiltinFunctionType), name
        assert fn.__self__ is corvenna and fn.__module__ == "corvenna"
        assert fn.__text_signature__ == SIGNATURES[name], name
        assert (fn.__doc__ is None) == (name in WITHOUT_DOC), name


def test_registered_classes_have_their_type_names():
    for name in corvenna.__all__:
        if name not in CLASSES:
            continue
        cls = getattr(corvenna, name)
        assert isinstance(cls, type) and cls.__qualname__ == name
        assert cls.__module__ == ("corvenna" if name in CORVENNA_MODULE_CLASSES else "builtins")
        if name in CONSTRUCTOR_SIGNATURES and sys.version_info >= (3, 10):
            assert cls.__text_signature__ == CONSTRUCTOR_SIGNATURES[name]


@pytest.mark.skipif(len(corvenna.__all__) < 204, reason="not every function and class is bound yet")
def test_the_full_surface():
    registered = corvenna.__all__
    assert registered == REGISTRATION_ORDER
    kinds = {"function": 0, "class": 0, "exception": 0}
    for name in registered[:-1]:
        obj = getattr(corvenna, name)
        if isinstance(obj, types.BuiltinFunctionType):
            kinds["function"] += 1
        elif isinstance(obj, type) and issubclass(obj, BaseException):
            kinds["exception"] += 1
        else:
            assert isinstance(obj, type)
            kinds["class"] += 1
    assert kinds == {"function": 131, "class": 38, "exception": 34}
    assert len(FUNCTIONS) == 131 and len(CLASSES) == 38 and len(registered) == 204
    assert (registered[0], registered[5], registered[59], registered[67]) == ("version", "EgraphConfig", "Fps", "Domain")
    assert (registered[168], registered[169], registered[203]) == ("plot_dot", "CorvennaError", "HAS_EGRAPH")
    for name in ("And", "Or", "Not", "Forall", "Exists"):
        assert isinstance(getattr(corvenna, name), types.BuiltinFunctionType)


def _module_file():
    return corvenna.__file__


def test_built_for_the_stable_abi():
    assert _module_file().endswith(".abi3.so")


@pytest.mark.skipif(shutil.which("nm") is None, reason="binutils not installed")
def test_exports_only_the_init_function():
    out = subprocess.run(["nm", "-D", "--defined-only", _module_file()], capture_output=True, text=True, check=True)
    exported = {line.split()[-1] for line in out.stdout.splitlines() if line.strip()}
    assert exported == {"PyInit_corvenna"}


@pytest.mark.skipif(shutil.which("readelf") is None, reason="binutils not installed")
def test_links_nothing_of_python():
    out = subprocess.run(["readelf", "-d", _module_file()], capture_output=True, text=True, check=True)
    needed = [line for line in out.stdout.splitlines() if "(NEEDED)" in line]
    assert needed and not any("libpython" in line for line in needed)
