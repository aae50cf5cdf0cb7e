"""The accuracy table: maximum absolute error of each inverter at its defaults
on the battery of examples/plot_battery.py, kept in a file with the date and
machine, and the picture redrawn beside it.

Usage: python bench/accuracy.py [--markdown docs/tables/accuracy.md]
                                [--output docs/images/inversion_battery.png]
"""

from __future__ import annotations

import argparse
import os
import sys
from pathlib import Path

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE.parent / "examples"))
import plot_battery  # noqa: E402
from record import recorded  # noqa: E402


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--markdown", type=Path, help="also write the table to this file")
    parser.add_argument("--output", type=Path, default=Path(os.path.relpath(plot_battery.PICTURE)),
                        help="the picture to write")
    args = parser.parse_args()
    with recorded(args.markdown):
        plot_battery.main(["--output", str(args.output)])


if __name__ == "__main__":
    main()
