"""The inline complex quotient of the De Hoog table must equal
std::complex<double> division bit for bit, infinities, NaN and scaling
included, and so must every vector width of the table's kernels the scalar
routine.  The programs in tests/native check millions of operand pairs; they
are CMake targets of the project's numerics, built without Python
(ZORV_PYTHON=OFF) with the module's floating-point options, and also run by
CTest.  The hyperbola's program checks its contour against the published
parameters and the two-node rule written out; exp_cis_test the vectorised
exponential, cosine and sine of the hyperbola's terms against the library's,
in units in the last place; dft_test the mixed-radix Fourier transform of
Talbot's estimate against its defining sum in long double, for every length
up to 600."""

import os
import shutil
import subprocess
import sys
from pathlib import Path

import pytest

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "tools"))
from native_build import build_native_target  # noqa: E402


@pytest.mark.parametrize(
    "program", ["complex_quotient_test", "hyperbola_core_test", "exp_cis_test", "dft_test"]
)
def test_inline_arithmetic_equals_the_library(program, tmp_path):
    compiler = os.environ.get("CXX", "c++")
    if shutil.which(compiler) is None or shutil.which("cmake") is None:
        pytest.skip(f"no C++ compiler ({compiler}) or no cmake")
    exe = build_native_target(program, tmp_path / "build")
    out = subprocess.run([str(exe), "1000000"], capture_output=True, text=True, timeout=600)
    assert out.returncode == 0, out.stdout + out.stderr
    assert "agree" in out.stdout, out.stdout


# The vector widths of the De Hoog table, widest first; the program exits with
# 77 for a width this processor or build lacks.
TABLE_WIDTHS = ["avx512", "avx2", "sse2", "scalar"]


@pytest.fixture(scope="module")
def table_program(tmp_path_factory):
    compiler = os.environ.get("CXX", "c++")
    if shutil.which(compiler) is None or shutil.which("cmake") is None:
        pytest.skip(f"no C++ compiler ({compiler}) or no cmake")
    return build_native_target("dehoog_table_test", tmp_path_factory.mktemp("table") / "build")


@pytest.mark.parametrize("width", TABLE_WIDTHS)
def test_table_width_equals_the_scalar_routine(width, table_program):
    out = subprocess.run([str(table_program), width, "1000000"], capture_output=True, text=True,
                         timeout=600)
    if out.returncode == 77:
        pytest.skip(out.stdout.strip())
    assert out.returncode == 0, out.stdout + out.stderr
    assert "agree" in out.stdout, out.stdout
