"""The release check: build the source distribution and the wheel as a
release would (python -m build, isolated), check what each holds, install the
wheel into a fresh virtual environment and run an example and a smoke test
against the installed package, from a folder outside the source tree.

    python .ci/release_check.py
"""

from __future__ import annotations

import shutil
import subprocess
import sys
import tarfile
import tempfile
import zipfile
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent

# What the wheel must carry besides the package's modules: the extension
# modules, the stubs of both and the marker that the package is typed.
WHEEL_MUST_HOLD = ("zorv/py.typed", "zorv/_compiled.pyi", "_zorv-stubs/__init__.pyi",
                   "zorv/__init__.py", "zorv/_automatic/__init__.py")
WHEEL_EXTENSIONS = ("_zorv.", "zorv/_compiled.")
# Files a source distribution holds that git does not track: its metadata.
SDIST_GENERATED = {"PKG-INFO"}

SMOKE = """
import sys, numpy as np, zorv
assert zorv.__file__.startswith(sys.prefix), zorv.__file__
t = np.array([0.5, 1.0, 2.0])
for inverter in (zorv.Talbot(), zorv.DeHoog(), zorv.Hyperbola(N=32), None):
    f = zorv.invert(lambda s: 1 / (s + 1), t, inverter, rtol=1e-8)
    assert np.allclose(f, np.exp(-t), rtol=1e-7), (inverter, f)
print("smoke test passed with", zorv.__version__, "from", zorv.__file__)
"""


def run(*command: str | Path, cwd: Path | None = None) -> str:
    out = subprocess.run([str(c) for c in command], capture_output=True, text=True, cwd=cwd,
                         timeout=1800)
    if out.returncode != 0:
        sys.exit(f"failed: {' '.join(map(str, command))}\n{out.stdout}\n{out.stderr}")
    return out.stdout


def check_sdist(sdist: Path) -> None:
    """Every file of the source distribution is tracked by git (no build
    trees, caches or local files), and the sources are there."""
    tracked = set(run("git", "ls-files", cwd=ROOT).split())
    with tarfile.open(sdist) as archive:
        members = [m for m in archive.getmembers() if m.isfile()]
    files = {m.name.split("/", 1)[1] for m in members}
    stray = sorted(files - tracked - SDIST_GENERATED)
    if stray:
        sys.exit(f"the source distribution holds files git does not track: {stray[:20]}")
    for needed in ("pyproject.toml", "CMakeLists.txt", "README.md", "src/core/dehoog.hpp",
                   "python/zorv/__init__.py"):
        if needed not in files:
            sys.exit(f"the source distribution lacks {needed}")
    print(f"sdist: {len(files)} files, every one tracked by git")


def check_wheel(wheel: Path) -> None:
    names = zipfile.ZipFile(wheel).namelist()
    missing = [n for n in WHEEL_MUST_HOLD if n not in names]
    missing += [e for e in WHEEL_EXTENSIONS if not any(n.startswith(e) and n.endswith(".so")
                                                       for n in names)]
    if missing:
        sys.exit(f"the wheel lacks {missing}")
    if any(n.startswith("tests/") for n in names):
        sys.exit("the wheel carries the tests")
    print(f"wheel: {len(names)} files, with the stubs, py.typed and both extension modules")


def main() -> None:
    with tempfile.TemporaryDirectory() as scratch:
        work = Path(scratch)
        run(sys.executable, "-m", "build", "--outdir", work / "dist", ROOT)
        (sdist,) = (work / "dist").glob("*.tar.gz")
        (wheel,) = (work / "dist").glob("*.whl")
        check_sdist(sdist)
        check_wheel(wheel)
        venv = work / "venv"
        run(sys.executable, "-m", "venv", venv)
        python = venv / "bin" / "python"
        run(python, "-m", "pip", "install", "-q", wheel)
        away = work / "away"  # no source tree on the path
        away.mkdir()
        shutil.copy(ROOT / "examples" / "classic_transforms.py", away)
        print(run(python, "classic_transforms.py", cwd=away).strip().splitlines()[-1])
        print(run(python, "-c", SMOKE, cwd=away).strip())


if __name__ == "__main__":
    main()
