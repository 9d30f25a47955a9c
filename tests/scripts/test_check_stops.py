"""scripts/check_stops against small fake trees, and against the tree itself."""

import pathlib
import subprocess
import sys

import pytest

ROOT = pathlib.Path(__file__).resolve().parents[2]
SCRIPT = ROOT / "scripts" / "check_stops"


def run(root):
    p = subprocess.run([sys.executable, str(SCRIPT), "--root", str(root)],
                       capture_output=True, text=True, check=False)
    return p.returncode, p.stdout + p.stderr


def make_tree(root, files):
    for rel, text in files.items():
        f = root / rel
        f.parent.mkdir(parents=True, exist_ok=True)
        f.write_text(text)


# A binding file whose every entry declares how it stops, and which releases the lock only
# through glue::core; the wrapper may name the release freely.
GOOD = {
    "bindings/table.hpp": """
inline constexpr std::array<glue::FunctionRow, 2> kFunctions = {{
    {"version", "()", "Braces {in} a \\"doc\\".", &version, Stop::checks},  // 1
    {"factor", "(n)", "", &factor, Stop::released | Stop::worker},  // 2
}};
""",
    "bindings/poly.hpp": """
struct PolyBinding {
  static constexpr glue::Method<PolyBinding> methods[] = {
      {.name = "gcd", .signature = "($self, other)", .body = &gcd,
       .stop = Stop::released},
      {.name = "make", .signature = "(n)", .static_body = &make, .stop = Stop::checks}};
  static constexpr glue::Getter<PolyBinding> getters[] = {
      {.name = "degree", .get = &degree, .stop = Stop::checks}};
};
constexpr glue::ClassInfo kInfo{.name = "Poly", .constructor_signature = "(n)",
                                .constructor_stop = Stop::checks};
""",
    "bindings/poly.cpp": """
// Comments may say glue::without_gil or PyEval_SaveThread.
void PolyBinding::slots(glue::SlotList& s) {
  s.add(Py_tp_str, &glue::unary_slot<PolyBinding, &str, Stop::released>);
  s.add(Py_nb_add, &glue::binary_slot<PolyBinding, &binary<Op::Add>, Stop::checks>);
}
PyRef gcd(Self& self, CallArgs& a) {
  const char* text = "PyEval_SaveThread in a string";
  return glue::core([&] { return self->p.gcd(); });
}
""",
    "bindings/glue/nogil.hpp": "class ReleasedLock { PyThreadState* s = PyEval_SaveThread(); };\n",
}


def test_a_tree_that_declares_everything_passes(tmp_path):
    make_tree(tmp_path, GOOD)
    assert run(tmp_path) == (0, "")


@pytest.mark.parametrize(
    "path, old, new, expected",
    [
        # Each kind of entry without its declaration, named with its file and line.
        ("bindings/table.hpp", "&version, Stop::checks}", "&version}",
         "bindings/table.hpp:3: function row 'version' declares no Stop"),
        ("bindings/poly.hpp", ",\n       .stop = Stop::released}", "}",
         "bindings/poly.hpp:4: method 'gcd' declares no .stop"),
        ("bindings/poly.hpp", ".static_body = &make, .stop = Stop::checks}", ".static_body = &make}",
         "method 'make' declares no .stop"),
        ("bindings/poly.hpp", ".get = &degree, .stop = Stop::checks}", ".get = &degree}",
         "getter 'degree' declares no .stop"),
        ("bindings/poly.hpp", ",\n                                .constructor_stop = Stop::checks", "",
         "bindings/poly.hpp:10: a class with a constructor declares no .constructor_stop"),
        ("bindings/poly.cpp", "&binary<Op::Add>, Stop::checks>", "&binary<Op::Add>>",
         "bindings/poly.cpp:5: glue::binary_slot is given no Stop"),
        ("bindings/poly.cpp", "&str, Stop::released>", "&str>",
         "glue::unary_slot is given no Stop"),
        # The default that marks a missing declaration is no declaration.
        ("bindings/table.hpp", "&version, Stop::checks}", "&version, Stop::undeclared}",
         "Stop::undeclared is no declaration"),
        # A release of the lock outside the wrapper, in each spelling.
        ("bindings/poly.cpp", "glue::core(", "glue::without_gil(",
         "bindings/poly.cpp:9: without_gil gives the interpreter lock up outside"),
        ("bindings/poly.cpp", "  return glue::core", "  Py_BEGIN_ALLOW_THREADS\n  return glue::core",
         "Py_BEGIN_ALLOW_THREADS gives the interpreter lock up"),
        ("bindings/poly.cpp", "  return glue::core",
         "  PyThreadState* t = PyEval_SaveThread();\n  return glue::core",
         "PyEval_SaveThread gives the interpreter lock up"),
        ("bindings/poly.cpp", "  return glue::core", "  glue::detail::ReleasedLock r;\n  return glue::core",
         "ReleasedLock gives the interpreter lock up"),
    ],
)
def test_a_missing_declaration_or_a_release_outside_the_wrapper_fails(
        tmp_path, path, old, new, expected):
    files = dict(GOOD)
    assert old in files[path]
    files[path] = files[path].replace(old, new)
    make_tree(tmp_path, files)
    rc, out = run(tmp_path)
    assert rc == 1
    assert expected in out


def test_the_glue_outside_the_wrapper_may_not_release_either(tmp_path):
    files = dict(GOOD)
    files["bindings/glue/guard.hpp"] = "void f() { PyEval_SaveThread(); }\n"
    make_tree(tmp_path, files)
    rc, out = run(tmp_path)
    assert rc == 1 and "bindings/glue/guard.hpp:1: PyEval_SaveThread" in out


def test_every_problem_is_named_in_one_run(tmp_path):
    files = dict(GOOD)
    files["bindings/table.hpp"] = files["bindings/table.hpp"].replace(", Stop::checks}", "}").replace(
        ", Stop::released | Stop::worker}", "}")
    make_tree(tmp_path, files)
    rc, out = run(tmp_path)
    assert rc == 1
    assert "'version'" in out and "'factor'" in out and "2 problem(s)" in out


def test_the_tree_itself_passes():
    rc, out = run(ROOT)
    assert rc == 0, out
