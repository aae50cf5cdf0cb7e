"""Build one of the project's native programs (tests/native, bench/floor.cpp)
through CMake, with the module's compile flags: configure a build folder of
the numerics alone (ZORV_PYTHON=OFF: neither Python nor pybind11 is needed)
and build the one target, one job at a time."""

from __future__ import annotations

import shutil
import subprocess
from pathlib import Path

ROOT = Path(__file__).resolve().parents[1]


def _run(command: list[str]) -> None:
    out = subprocess.run(command, capture_output=True, text=True, timeout=1800)
    if out.returncode != 0:
        raise RuntimeError(f"{' '.join(command)} failed:\n{out.stdout}{out.stderr}")


def build_native_target(target: str, build_dir: Path) -> Path:
    """Configure the project in build_dir (once) and build target; return the program's path."""
    if not (build_dir / "CMakeCache.txt").exists():
        configure = ["cmake", "-S", str(ROOT), "-B", str(build_dir), "-DCMAKE_BUILD_TYPE=Release",
                     "-DZORV_PYTHON=OFF"]
        if shutil.which("ninja"):
            configure += ["-G", "Ninja"]
        _run(configure)
    _run(["cmake", "--build", str(build_dir), "--target", target, "--parallel", "1"])
    return build_dir / target
