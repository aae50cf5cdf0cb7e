"""The automatic mode on transforms built to defeat it, beyond the battery.

Each transform hides a small part that one of the driver's looks can step
over: a pair of poles +-iw that the window's hyperbola passes on the wrong
side (e^-t + eps sin wt), a pole right of the contours and lines
(e^-t + 1e-6 e^(at)), poles right of De Hoog's lines of long period
(e^t sin t).  At 40 times in [0.1, 10] and rtol 1e-6, 1e-8, 1e-10 it counts
the values neither within 10 (atol + rtol |f|) of the truth (atol = rtol
max |f|) nor named in the warning ("silent"), the values warned, and the
evaluations of F.

    PYTHONPATH=build python bench/adaptive_stress.py
"""

from __future__ import annotations

import warnings

import numpy as np

import zorv

TIMES = np.geomspace(0.1, 10.0, 40)
RTOLS = (1e-6, 1e-8, 1e-10)


def cases() -> list[tuple[str, object, object]]:
    out = []
    for eps in (1e-3, 1e-5, 1e-7):
        for w in (1.0, 3.0):
            out.append((f"e^-t + {eps:g} sin {w:g}t",
                        lambda s, e=eps, w=w: 1 / (s + 1) + e * w / (s * s + w * w),
                        lambda t, e=eps, w=w: np.exp(-t) + e * np.sin(w * t)))
    for a in (0.3, 1.0, 3.0):
        out.append((f"e^-t + 1e-6 e^({a:g}t)",
                    lambda s, a=a: 1 / (s + 1) + 1e-6 / (s - a),
                    lambda t, a=a: np.exp(-t) + 1e-6 * np.exp(a * t)))
    out.append(("e^t sin t", lambda s: 1 / ((s - 1) ** 2 + 1), lambda t: np.exp(t) * np.sin(t)))
    return out


def main() -> None:
    print(f"{'transform':24} {'rtol':>6} {'silent':>7} {'warned':>7} {'evals':>7}")
    totals = np.zeros(3, dtype=int)
    for name, F, exact in cases():
        for rtol in RTOLS:
            with warnings.catch_warnings():
                warnings.simplefilter("ignore", zorv.AccuracyWarning)
                f, info = zorv.invert(F, TIMES, rtol=rtol, full_output=True)
            truth = exact(TIMES)
            bound = rtol * np.max(np.abs(truth)) + rtol * np.abs(truth)
            wrong = np.abs(f - truth) > 10 * bound
            row = np.array([np.sum(wrong & info["converged"]), np.sum(~info["converged"]),
                            info["evaluations"]])
            totals += row
            print(f"{name:24} {rtol:6.0e} {row[0]:7d} {row[1]:7d} {row[2]:7d}")
    print(f"{'all':24} {'':6} {totals[0]:7d} {totals[1]:7d} {totals[2]:7d}")


if __name__ == "__main__":
    main()
