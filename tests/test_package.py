"""The pure-Python package zorv, the type stubs of _zorv and the long
description a package index shows."""

import ast
import importlib.util
import re
import subprocess
import sys
from importlib.metadata import version
from pathlib import Path

import numpy as np
import pytest

import _zorv
import zorv

HERE = Path(__file__).resolve().parent


def test_package_reexports_the_very_same_objects():
    assert zorv.Stehfest is _zorv.Stehfest
    assert zorv.Talbot is _zorv.Talbot
    assert zorv.DeHoog is _zorv.DeHoog
    assert zorv.pi == _zorv.pi == 3.141592653589793
    assert sorted(zorv.__all__) == [
        "AccuracyWarning", "AdaptivePlan", "DeHoog", "Hyperbola", "Plan", "Status", "Stehfest",
        "Talbot", "__version__",
        "invert", "pi",
    ]
    assert zorv.__version__ == version("zorv")


def test_stubs_match_the_built_module():
    allowlists = ["stubtest_allowlist.txt"]
    options = []
    if tuple(int(part) for part in np.__version__.split(".")[:2]) >= (2, 6):
        allowlists.append("stubtest_allowlist_numpy_2_6.txt")
    if importlib.util.find_spec("jax") is None:
        allowlists.append("stubtest_allowlist_without_jax.txt")
        options = ["--mypy-config-file", str(HERE / "mypy_without_jax.ini")]
    out = subprocess.run(
        [sys.executable, "-m", "mypy.stubtest", "_zorv", "zorv", *options,
         *(a for name in allowlists for a in ("--allowlist", str(HERE / name)))],
        capture_output=True, text=True, timeout=900,
    )
    assert out.returncode == 0, out.stdout + out.stderr



def stub_parameters(stub: Path) -> dict[str, tuple[list[str], list[str]]]:
    """Per class of a stub file: its annotated attributes and the keyword
    parameters of its keyword constructor, in the order written."""
    classes = {}
    for node in ast.parse(stub.read_text()).body:
        if not isinstance(node, ast.ClassDef):
            continue
        attributes = [a.target.id for a in node.body
                      if isinstance(a, ast.AnnAssign) and isinstance(a.target, ast.Name)]
        keywords = [arg.arg for f in node.body if isinstance(f, ast.FunctionDef)
                    and f.name == "__init__" for arg in f.args.kwonlyargs]
        classes[node.name] = (attributes, keywords)
    return classes


@pytest.mark.parametrize(
    "cls, stub",
    [(_zorv.Stehfest, "_zorv-stubs/__init__.pyi"), (_zorv.Talbot, "_zorv-stubs/__init__.pyi"),
     (_zorv.DeHoog, "_zorv-stubs/__init__.pyi"), (zorv.Hyperbola, "zorv/_compiled.pyi")],
    ids=lambda x: getattr(x, "__name__", x),
)
def test_stubs_list_the_parameters_the_classes_have(cls, stub):
    """The parameters are described once, in the compiled modules; the stubs
    must name the same ones in the same order, as attributes and as keywords."""
    parameters = [name for name, member in vars(cls).items() if isinstance(member, property)]
    attributes, keywords = stub_parameters(HERE.parent / "python" / stub)[cls.__name__]
    assert attributes == parameters
    assert keywords == parameters
    cls(**{name: getattr(cls(), name) for name in parameters})  # each is a keyword option


def test_long_description_links_only_absolute_addresses():
    """A package index shows the package's description without the repository
    around it: a relative link or picture would be broken there.  (The README,
    the repository's front page, links its pages.)"""
    text = (HERE.parent / "DESCRIPTION.md").read_text()
    targets = re.findall(r"\]\(([^)\s]+)", text) + re.findall(r"<img[^>]*src=\"([^\"]+)", text)
    assert [t for t in targets if not re.match(r"https?://", t)] == []
