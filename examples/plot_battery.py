"""Invert a battery of transforms with known inverses with every applicable
inverter, draw f(t) against the exact inverse and the absolute error, and
print the table of maximum errors.

    pip install ".[plot]" && python examples/plot_battery.py [--output PICTURE]

writes the picture (by default docs/images/inversion_battery.png, the one the
documentation shows) and prints a Markdown table.
"""

from __future__ import annotations

import argparse
import math
import sys
from pathlib import Path

import matplotlib

matplotlib.use("Agg")
import matplotlib.pyplot as plt  # noqa: E402
import mpmath  # noqa: E402
import numpy as np  # noqa: E402

import zorv  # noqa: E402

PICTURE = Path(__file__).resolve().parents[1] / "docs" / "images" / "inversion_battery.png"
TIMES = np.geomspace(0.05, 10.0, 200)


def bessel_root(s: np.ndarray) -> np.ndarray:
    """sqrt(s^2 + 1) with its branch cuts running left from +i and -i.  The
    principal root of s^2 + 1 would cut the imaginary axis beyond +-i, across
    the Talbot contour; sqrt(s - i) sqrt(s + i) is the same function for Re s > 0."""
    if s.dtype == np.float64:
        return np.sqrt(s * s + 1.0)
    return np.sqrt(s - 1j) * np.sqrt(s + 1j)


# name, F(s) on a NumPy array (real or complex), exact f(t) on an array of times
BATTERY = [
    ("exp(-t)", lambda s: 1.0 / (s + 1.0), lambda t: np.exp(-t)),
    ("sin t", lambda s: 1.0 / (s * s + 1.0), np.sin),
    ("J0(t)", lambda s: 1.0 / bessel_root(s),
     lambda t: np.array([float(mpmath.besselj(0, x)) for x in t])),
    ("1/sqrt(pi t)", lambda s: 1.0 / np.sqrt(s), lambda t: 1.0 / np.sqrt(np.pi * t)),
    ("t cos t", lambda s: (s * s - 1.0) / (s * s + 1.0) ** 2, lambda t: t * np.cos(t)),
    ("erfc(1/(2 sqrt t))", lambda s: np.exp(-np.sqrt(s)) / s,
     lambda t: np.array([math.erfc(1.0 / (2.0 * math.sqrt(x))) for x in t])),
    ("step at t = 1", lambda s: np.exp(-s) / s, lambda t: (t > 1.0).astype(float)),
]

INVERTERS = [
    ("Stehfest", zorv.Stehfest(), "tab:orange"),
    ("Talbot", zorv.Talbot(), "tab:blue"),
    ("DeHoog", zorv.DeHoog(), "tab:green"),
]


def main(argv: list[str] | None = None) -> None:
    parser = argparse.ArgumentParser(description="Invert transforms and draw the errors.")
    parser.add_argument("--output", type=Path, default=PICTURE,
                        help=f"picture to write (default {PICTURE})")
    output = parser.parse_args(argv).output
    fig, axes = plt.subplots(len(BATTERY), 2, figsize=(11, 2.4 * len(BATTERY)),
                             constrained_layout=True)
    table = []
    for row, (name, F, f) in enumerate(BATTERY):
        exact = f(TIMES)
        ax_f, ax_e = axes[row]
        ax_f.plot(TIMES, exact, color="black", lw=2.5, alpha=0.35, label="exact")
        errors = []
        for label, inverter, color in INVERTERS:
            with np.errstate(all="ignore"):
                got = inverter(F, TIMES)
            error = np.abs(got - exact)
            # The step is discontinuous at t = 1: measure its error away from the jump.
            step = name.startswith("step")
            away = np.abs(TIMES - 1.0) > 0.1 if step else np.full(TIMES.shape, True)
            errors.append(float(np.max(error[away])))
            ax_f.plot(TIMES, got, color=color, lw=1, label=label)
            ax_e.semilogy(TIMES, np.maximum(error, 1e-17), color=color, lw=1, label=label)
        table.append((name, errors))
        ax_f.set_xscale("log")
        ax_f.set_ylabel(name)
        lo, hi = np.min(exact), np.max(exact)
        ax_f.set_ylim(lo - 0.25 * (hi - lo + 1e-9), hi + 0.25 * (hi - lo + 1e-9))
        ax_e.set_xscale("log")
        ax_e.set_ylim(1e-17, 1e1)
        ax_e.set_ylabel("|error|")
    axes[0, 0].set_title("f(t): exact (grey) and inverted")
    axes[0, 1].set_title("absolute error")
    axes[0, 1].legend(loc="upper left", ncol=3, fontsize="small")
    for ax in axes[-1]:
        ax.set_xlabel("t")
    output.parent.mkdir(parents=True, exist_ok=True)
    fig.savefig(output, dpi=110)
    # where the picture went, apart from the table (which goes to a page as it is)
    print(f"wrote {output}", file=sys.stderr)
    print("| f(t) | " + " | ".join(label for label, _, _ in INVERTERS) + " |")
    print("|---|" + "---:|" * len(INVERTERS))
    for name, errors in table:
        cells = ("overflow" if math.isnan(e) else f"{e:.1e}" for e in errors)
        print(f"| {name} | " + " | ".join(cells) + " |")
    print(f"\nmaximum absolute error over {TIMES[0]} <= t <= {TIMES[-1]:g} ({len(TIMES)} times, "
          "default parameters; the step away from its jump)")


if __name__ == "__main__":
    main()
