"""The module as the interpreter sees it: initialisation, registration, the function and class
tables, the shared library."""

import inspect
import shutil
import subprocess
import sys
import threading
import types

import pytest

import corvenna
from module_tables import (
    CLASS_DOC_STARTS,
    CLASS_MEMBERS,
    CLASS_SLOTS,
    CLASSES,
    CONSTRUCTOR_SIGNATURES,
    CORVENNA_MODULE_CLASSES,
    DOC_STARTS,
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
    with pytest.raises(TypeError):
        corvenna.jit_is_available(1)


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


def test_the_full_surface():
    registered = corvenna.__all__
    assert isinstance(registered, list) and registered == REGISTRATION_ORDER
    assert (registered[0], registered[5], registered[59], registered[67]) == ("version", "EgraphConfig", "Fps", "Domain")
    assert (registered[168], registered[169], registered[203]) == ("plot_dot", "CorvennaError", "HAS_EGRAPH")
    kinds = {"function": [], "class": [], "exception": []}
    for name in registered[:-1]:
        obj = getattr(corvenna, name)
        if isinstance(obj, types.BuiltinFunctionType):
            kinds["function"].append(name)
        elif isinstance(obj, type) and issubclass(obj, BaseException):
            kinds["exception"].append(name)
        else:
            assert isinstance(obj, type), name
            kinds["class"].append(name)
    assert kinds == {"function": FUNCTIONS, "class": CLASSES, "exception": EXCEPTIONS}
    assert (len(FUNCTIONS), len(CLASSES), len(EXCEPTIONS), len(registered)) == (131, 38, 34, 204)
    # Only what the tables hold is registered: no helper or test name leaks onto the module.
    assert {n for n in dir(corvenna) if not n.startswith("__")} == set(registered)


# ------------------------------------------------------------------------------------------------
# Functions
# ------------------------------------------------------------------------------------------------


@pytest.mark.parametrize("name", FUNCTIONS)
def test_function_signature_and_docstring(name):
    fn = getattr(corvenna, name)
    assert fn.__self__ is corvenna and fn.__module__ == "corvenna"
    assert fn.__text_signature__ == SIGNATURES[name]
    if name in WITHOUT_DOC:
        assert fn.__doc__ is None
    elif name == "refine_root":
        assert all(f"`{p}`" in fn.__doc__ for p in ("poly", "interval", "var"))
    else:
        assert fn.__doc__.startswith(DOC_STARTS[name])


def test_dsolve_docstring_names_the_keys_of_its_solutions():
    assert all(f"`{key}`" in corvenna.dsolve.__doc__ for key in ("y_of_x", "constants", "method"))


def test_keyword_only_parameters_and_defaults():
    def params(fn):
        return {n: (p.kind, p.default) for n, p in inspect.signature(fn).parameters.items()}

    kw, pos = inspect.Parameter.KEYWORD_ONLY, inspect.Parameter.POSITIONAL_OR_KEYWORD
    assert params(corvenna.match_pattern)["wildcards"] == (kw, True)
    assert params(corvenna.solve)["numeric"] == (kw, False)
    assert params(corvenna.solve)["method"] == (kw, "groebner")
    assert params(corvenna.solve_numerical)["max_bezout_paths"] == (kw, None)
    assert params(corvenna.solve_numerical)["certify_prec_bits"] == (kw, None)
    assert params(corvenna.emit_c)["var_name"] == (pos, "x")
    assert params(corvenna.emit_c)["fn_name"] == (pos, "eval_poly")
    assert params(corvenna.to_stablehlo)["fn_name"] == (pos, "corvenna_fn")
    svg = params(corvenna.plot_svg)
    assert [svg[n] for n in ("width", "height", "n_pts", "padding")] == [(pos, 640), (pos, 400), (pos, 300), (pos, 10)]


def test_defaults_reach_the_bodies(pool, xy):
    x, _ = xy
    assert corvenna.emit_c(x * x, x).startswith("double eval_poly(double x) {")
    assert "func.func @corvenna_fn(" in corvenna.to_stablehlo(x * x, [x])
    assert 'width="640" height="400"' in corvenna.plot_svg(x * x, x, -1, 1)
    assert corvenna.limit(x, x, pool.integer(0)) == corvenna.limit(x, x, pool.integer(0), dir=None)


@pytest.mark.parametrize(
    "call, message",
    [
        (lambda x: corvenna.diff(x), "diff() missing 1 required positional argument: 'var'"),
        (lambda x: corvenna.diff(x, x, x), "diff() takes 2 positional arguments but 3 were given"),
        (lambda x: corvenna.limit(x, x, x, 1, 2), "limit() takes from 3 to 4 positional arguments but 5 were given"),
        (lambda x: corvenna.diff(x, var=x, expr=x), "diff() got multiple values for argument 'expr'"),
        (lambda x: corvenna.diff(x, y=x), "diff() got an unexpected keyword argument 'y'"),
        (lambda x: corvenna.integrate_definite(x),
         "integrate_definite() missing 3 required positional arguments: 'var', 'lower', and 'upper'"),
        (lambda x: corvenna.match_pattern(x, x, True), "match_pattern() takes 2 positional arguments but 3 were given"),
        (lambda x: corvenna.solve([x], [x], True), "solve() takes 2 positional arguments but 3 were given"),
        (lambda x: corvenna.solve_numerical([x], [x], 4),
         "solve_numerical() takes 2 positional arguments but 3 were given"),
        (lambda x: corvenna.ArbBall(), "ArbBall.__new__() missing 1 required positional argument: 'mid'"),
        (lambda x: corvenna.ExprPool().symbol(), "ExprPool.symbol() missing 1 required positional argument: 'name'"),
    ],
)
def test_argument_errors(xy, call, message):
    with pytest.raises(TypeError) as info:
        call(xy[0])
    assert str(info.value) == message


# ------------------------------------------------------------------------------------------------
# Classes
# ------------------------------------------------------------------------------------------------

_SLOT_METHODS = {
    "repr": ["__repr__"], "str": ["__str__"], "hash": ["__hash__"], "int": ["__int__"], "neg": ["__neg__"],
    "bool": ["__bool__"], "len": ["__len__"], "call": ["__call__"],
    "compare": ["__eq__", "__ne__", "__lt__", "__le__", "__gt__", "__ge__"],
    **{op: [f"__{op}__", f"__r{op}__"] for op in ("add", "sub", "mul", "truediv", "pow", "mod", "floordiv", "matmul")},
}


@pytest.mark.parametrize("name", CLASSES)
def test_class_type_object(name):
    cls = getattr(corvenna, name)
    assert cls.__qualname__ == name
    assert cls.__module__ == ("corvenna" if name in CORVENNA_MODULE_CLASSES else "builtins")
    if sys.version_info >= (3, 10):
        assert cls.__text_signature__ == CONSTRUCTOR_SIGNATURES.get(name)
    doc = CLASS_DOC_STARTS[name]
    if doc is None:
        assert cls.__doc__ is None
    elif doc == "":
        assert not cls.__doc__
    else:
        assert cls.__doc__.startswith(doc)
    if name not in CONSTRUCTOR_SIGNATURES:
        with pytest.raises(TypeError, match="^No constructor defined$"):
            cls()
    if name == "Matrix":
        assert issubclass(type("Sub", (cls,), {}), cls)
    else:
        with pytest.raises(TypeError):
            type("Sub", (cls,), {})


@pytest.mark.parametrize("name", CLASSES)
def test_class_members(name):
    cls = getattr(corvenna, name)
    members = {kind: set(CLASS_MEMBERS[name].get(kind, "").split()) for kind in ("static", "methods", "getters", "class_attrs")}
    slots = CLASS_SLOTS[name].split()
    special = {m for token in slots for m in _SLOT_METHODS[token]}
    if "compare" in slots and "hash" not in slots:
        special.add("__hash__")  # None: the class compares but does not hash
    assert set(cls.__dict__) - {"__doc__", "__module__", "__new__"} == set().union(special, *members.values())
    for member in members["static"]:
        entry = cls.__dict__[member]
        assert isinstance(entry, staticmethod) and not entry.__func__.__text_signature__.startswith("($self")
    for member in members["methods"]:
        entry = cls.__dict__[member]
        assert type(entry).__name__ == "method_descriptor" and entry.__text_signature__.startswith("($self")
    for member in members["getters"]:
        assert type(cls.__dict__[member]).__name__ == "getset_descriptor"
    for member in members["class_attrs"]:
        assert isinstance(cls.__dict__[member], cls) and getattr(cls, member) is getattr(cls, member)


def test_special_behaviour_where_the_classes_supply_it(pool, xy):
    x, y = xy
    basis = corvenna.GroebnerBasis.compute([x * y - 1, y**2 - 1], [x, y])
    [chain] = corvenna.triangularize([x**2 - 2], [x])
    assert len(basis) == 2 and len(chain) == 1
    with pytest.raises(TypeError):
        len(x)
    result = corvenna.simplify(x)
    for unhashable in (corvenna.Domain.Real, result):
        with pytest.raises(TypeError):
            hash(unhashable)
    assert hash(x) == hash(pool.symbol("x"))
    # Read-only attributes and no instance dictionary.
    with pytest.raises(AttributeError):
        result.value = x
    with pytest.raises(AttributeError):
        x.note = 1


@pytest.mark.parametrize(
    "make, thread_name",
    [
        (lambda x: corvenna.Fps.x(), "corvenna::PyFps"),
        (lambda x: corvenna.CompileCache().compile(x, [x]), "corvenna::PyCompiledFn"),
        (lambda x: corvenna.CompileCache(), "corvenna::PyCompileCache"),
    ],
)
def test_thread_bound_objects_released_on_another_thread_are_reported(monkeypatch, xy, make, thread_name):
    seen = []
    monkeypatch.setattr(sys, "unraisablehook", lambda u: seen.append(u.exc_value))
    box = [make(xy[0])]
    worker = threading.Thread(target=box.clear)
    worker.start()
    worker.join()
    assert len(seen) == 1 and type(seen[0]) is RuntimeError
    assert str(seen[0]) == f"{thread_name} is unsendable, but is being dropped on another thread"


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
