"""scripts/check_layers against small fake trees, and against the tree itself."""

import pathlib
import subprocess
import sys

import pytest

ROOT = pathlib.Path(__file__).resolve().parents[2]
SCRIPT = ROOT / "scripts" / "check_layers"


def run(root, *args):
    p = subprocess.run([sys.executable, str(SCRIPT), "--root", str(root), *args],
                       capture_output=True, text=True, check=False)
    return p.returncode, p.stdout + p.stderr


def make_tree(root, files, layers):
    """Writes `files` ({relative path: text}) and the layers file under `root`."""
    for rel, text in files.items():
        f = root / rel
        f.parent.mkdir(parents=True, exist_ok=True)
        f.write_text(text)
    (root / "scripts").mkdir(exist_ok=True)
    (root / "scripts" / "layers.txt").write_text(layers)


def module(name, deps=""):
    return f"corvenna_add_module({name} DEPS {deps})\n" if deps else f"corvenna_add_module({name})\n"


def inc(*paths):
    return "".join(f'#include "{p}"\n' for p in paths) + "int x;\n"


# core/a at the bottom, core/b above it including it, core/b/n nested in b, above both.
BASE = {
    "core/a/CMakeLists.txt": module("a"),
    "core/a/a.hpp": inc(),
    "core/a/detail/impl.hpp": inc("core/a/a.hpp"),
    "core/b/CMakeLists.txt": module("b", "corvenna_a"),
    "core/b/b.cpp": inc("core/a/detail/impl.hpp", "core/b/b.hpp"),
    "core/b/b.hpp": inc(),
    "core/b/n/CMakeLists.txt": module("n", "corvenna_b"),
    "core/b/n/n.hpp": inc("core/b/b.hpp"),
}
LAYERS = "# lowest first\ncore/a\ncore/b\ncore/b/n\n"


@pytest.mark.parametrize(
    "extra, layers, expected",
    [
        # A new include back down the stack closes a cycle; it names the modules and the file.
        ({"core/a/back.cpp": inc("core/b/b.hpp")}, LAYERS,
         ["cycle between module directories: core/a -> core/b -> core/a",
          'core/a/back.cpp:1 includes "core/b/b.hpp"', "includes core/b, a higher layer"]),
        # Through the nested module: a three-module cycle.
        ({"core/a/back.cpp": inc("core/b/n/n.hpp")}, LAYERS,
         ["core/a -> core/b/n -> core/b -> core/a", 'core/a/back.cpp:1 includes "core/b/n/n.hpp"']),
        # No cycle, but b is stated below a.
        ({}, "core/b\ncore/a\ncore/b/n\n",
         ['core/b (layer line 1) includes core/a, a higher layer (line 2): '
          'core/b/b.cpp:1 includes "core/a/detail/impl.hpp"']),
        # A module the layers file does not know.
        ({"core/c/CMakeLists.txt": module("c"), "core/c/c.hpp": inc()}, LAYERS,
         ["core/c is a module directory in no layer"]),
    ],
    ids=["cycle", "nested-cycle", "layer-order", "unlisted"],
)
def test_fails_and_names_the_fault(tmp_path, extra, layers, expected):
    make_tree(tmp_path, {**BASE, **extra}, layers)
    rc, out = run(tmp_path)
    assert rc == 1, out
    for text in expected:
        assert text in out


@pytest.mark.parametrize(
    "extra, layers",
    [
        ({}, LAYERS),
        # Two modules of one layer that include each other one way.
        ({"core/c/CMakeLists.txt": module("c", "corvenna_a"), "core/c/c.hpp": inc("core/a/a.hpp")},
         "core/a core/c\ncore/b\ncore/b/n\n"),
        # A stated merged group may include itself both ways.
        ({"core/a/back.cpp": inc("core/b/b.hpp")}, "core/a+core/b\ncore/b/n\n"),
    ],
    ids=["layered", "same-layer", "merged-group"],
)
def test_passes_a_layered_tree(tmp_path, extra, layers):
    make_tree(tmp_path, {**BASE, **extra}, layers)
    rc, out = run(tmp_path)
    assert rc == 0, out
    assert "cycle" not in out


def test_a_missing_link_is_reported_without_failing(tmp_path):
    files = {**BASE, "core/b/n/CMakeLists.txt": module("n", "fmt::fmt"),
             "core/b/n/n.hpp": inc("core/a/a.hpp")}
    make_tree(tmp_path, files, LAYERS)
    rc, out = run(tmp_path)
    assert rc == 0, out
    assert "note: core/b/n includes core/a but corvenna_n does not link corvenna_a" in out
    # b links a, and n's include of b is what the note is not about.
    assert "core/b includes core/a" not in out


def test_derived_layers_put_each_module_above_what_it_includes(tmp_path):
    make_tree(tmp_path, {**BASE, "core/a/back.cpp": inc("core/b/b.hpp")}, LAYERS)
    rc, out = run(tmp_path, "--derive")
    assert rc == 0
    assert out.splitlines() == ["core/a+core/b", "core/b/n"]


def test_the_tree_keeps_to_its_layers():
    rc, out = run(ROOT)
    assert rc == 0, out
