"""The pure-Python package zorv and the type stubs of _zorv."""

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
        "AccuracyWarning", "AdaptivePlan", "DeHoog", "Hyperbola", "Plan", "Stehfest", "Talbot",
        "__version__",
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

