"""The pure-Python package zorv, the type stubs of _zorv and the long
description a package index shows."""

import re
import subprocess
import sys
from importlib.metadata import version
from pathlib import Path

import _zorv
import zorv

HERE = Path(__file__).resolve().parent


def test_package_reexports_the_very_same_objects():
    assert zorv.Stehfest is _zorv.Stehfest
    assert zorv.Talbot is _zorv.Talbot
    assert zorv.DeHoog is _zorv.DeHoog
    assert zorv.pi == _zorv.pi == 3.141592653589793
    assert sorted(zorv.__all__) == [
        "AccuracyWarning", "DeHoog", "Hyperbola", "Plan", "Stehfest", "Talbot", "__version__",
        "invert", "pi",
    ]
    assert zorv.__version__ == version("zorv")


def test_stubs_match_the_built_module():
    out = subprocess.run(
        [sys.executable, "-m", "mypy.stubtest", "_zorv", "zorv",
         "--allowlist", str(HERE / "stubtest_allowlist.txt")],
        capture_output=True, text=True,
    )
    assert out.returncode == 0, out.stdout + out.stderr


def test_long_description_links_only_absolute_addresses():
    """A package index shows the README without the repository around it: a
    relative link or picture would be broken there."""
    text = (HERE.parent / "README.md").read_text()
    targets = re.findall(r"\]\(([^)\s]+)", text) + re.findall(r"<img[^>]*src=\"([^\"]+)", text)
    assert [t for t in targets if not re.match(r"https?://", t)] == []

