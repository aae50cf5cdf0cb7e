"""The constant tables compiled into the module, and the headers that carry
their sizes, are exactly what their generators produce (the generators
compute independently: exact rationals for the Stehfest weights, 200-bit
mpmath for the Talbot nodes)."""

import subprocess
import sys
from pathlib import Path

import pytest

ROOT = Path(__file__).resolve().parents[1]


@pytest.mark.parametrize(
    "generator, table",
    [
        ("tools/generate_stehfest_coeffs.py", "src/core/stehfest_coeffs"),
        ("tools/generate_talbot_table.py", "src/core/talbot_table"),
    ],
)
def test_generator_reproduces_the_compiled_table(generator, table, tmp_path):
    subprocess.run([sys.executable, str(ROOT / generator), "--output-dir", str(tmp_path)],
                   check=True, timeout=300)
    written = [Path(table).name + suffix for suffix in (".cpp", ".hpp")]
    assert sorted(p.name for p in tmp_path.iterdir()) == written
    for name in written:
        assert (tmp_path / name).read_text() == (ROOT / table).with_name(name).read_text(), name


def test_difference_generator_reproduces_the_compiled_table():
    out = subprocess.run([sys.executable, str(ROOT / "tools/generate_stehfest_differences.py")],
                         capture_output=True, text=True, check=True, timeout=300)
    assert out.stdout == (ROOT / "src/core/stehfest_differences.cpp").read_text()
