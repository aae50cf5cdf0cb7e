"""Evaluations of F needed for a curve of 1 000 times: Hyperbola against the
per-time inverters and mpmath.

For each window (1 000 log-spaced times in [0.1, 10] and in [0.01, 100]),
transform with singularities on the negative real axis, and target of the
maximum absolute error over the times (1e-8, 1e-10, 1e-12), it finds the
smallest order that meets the target and keeps meeting it for the next 8
orders, and counts the evaluations of F it costs; where the first order to
meet the target is smaller (the error does not fall monotonically with the
order), it follows in parentheses.  Per method:
  Hyperbola   N, whatever the number of times (one contour for the window),
              with all nodes and folded (conjugate_symmetric=True: N on the
              upper half of a rule of 2N - 1 nodes; every F here has real
              coefficients)
  Talbot      1 000 x N
  DeHoog      1 000 x (2M + 1); also at its defaults (M = 40: 81 000)
  mpmath      mpmath.invertlaplace, methods "talbot" and "dehoog" at their
              defaults (15 digits), one call per time: evaluations counted
A dash marks a target no order reaches.  Only counts and errors are
reported, no times.  Each window ends with the largest Hyperbola count over
the transforms against the targets of the issue that asked for it.

Usage: python bench/hyperbola_counts.py [--quick] [--markdown docs/tables/hyperbola_counts.md]
(--quick: mpmath on 50 of the times)
"""

from __future__ import annotations

import argparse
import math
from pathlib import Path

import mpmath
import numpy as np

import zorv
from record import recorded

EULER_GAMMA = 0.5772156649015329
TIMES = 1000
WINDOWS = [(0.1, 10.0), (0.01, 100.0)]
TARGETS = [1e-8, 1e-10, 1e-12]
# (window, target): evaluations of F allowed
ASKED = {((0.1, 10.0), 1e-12): 64, ((0.1, 10.0), 1e-10): 48, ((0.01, 100.0), 1e-10): 72}


def heat_transform(s):
    """u(1/2, t) of a unit rod, u = 1 at x = 0, u_x = 0 at x = 1, from 0:
    cosh(sqrt(s)/2) / (s cosh(sqrt(s))), with decaying exponentials only."""
    r = np.sqrt(s)
    return np.exp(-0.5 * r) * (1.0 + np.exp(-r)) / ((1.0 + np.exp(-2.0 * r)) * s)


def heat_transform_mp(p):
    r = mpmath.sqrt(p)
    return mpmath.exp(-r / 2) * (1 + mpmath.exp(-r)) / ((1 + mpmath.exp(-2 * r)) * p)


def heat_solution(t):
    n = np.arange(400)[:, None]
    k = (2 * n + 1) * np.pi / 2
    return 1.0 - np.sum(4.0 / ((2 * n + 1) * np.pi) * np.sin(0.5 * k) * np.exp(-k * k * t), axis=0)


def erfcx(t):
    """e^t erfc(sqrt t) without overflow: mpmath at 30 digits."""
    with mpmath.workdps(30):
        return np.array([float(mpmath.exp(x) * mpmath.erfc(mpmath.sqrt(x))) for x in t])


# name: (F for NumPy, F for mpmath, f)
TRANSFORMS = {
    "e^-t": (lambda s: 1.0 / (s + 1.0), lambda p: 1 / (p + 1), lambda t: np.exp(-t)),
    "1/sqrt(pi t)": (lambda s: 1.0 / np.sqrt(s), lambda p: 1 / mpmath.sqrt(p),
                     lambda t: 1.0 / np.sqrt(np.pi * t)),
    "erfc(1/(2 sqrt t))": (lambda s: np.exp(-np.sqrt(s)) / s,
                           lambda p: mpmath.exp(-mpmath.sqrt(p)) / p,
                           lambda t: np.vectorize(math.erfc)(0.5 / np.sqrt(t))),
    "e^t erfc(sqrt t)": (lambda s: 1.0 / (np.sqrt(s) * (np.sqrt(s) + 1.0)),
                         lambda p: 1 / (mpmath.sqrt(p) * (mpmath.sqrt(p) + 1)), erfcx),
    "ln t": (lambda s: -(EULER_GAMMA + np.log(s)) / s,
             lambda p: -(mpmath.euler + mpmath.log(p)) / p, np.log),
    "heat equation": (heat_transform, heat_transform_mp, heat_solution),
}


def max_error(inverter, F, t, exact) -> float:
    with np.errstate(all="ignore"):
        error = np.abs(zorv.invert(F, t, inverter) - exact)
    return float(np.max(np.where(np.isnan(error), np.inf, error)))


STEADY = 8  # orders after the one counted that must meet the target as well


def errors_by_order(make, orders, F, t, exact) -> dict[int, float]:
    return {order: max_error(make(order), F, t, exact) for order in orders}


def orders_meeting(errors: dict[int, float], target: float) -> tuple[int | None, int | None]:
    """The smallest order that meets the target with the next STEADY orders
    (or all orders after it, where fewer are measured), and the first order
    that meets it."""
    orders = sorted(errors)
    first = next((n for n in orders if errors[n] <= target), None)
    for i, n in enumerate(orders):
        if all(errors[m] <= target for m in orders[i : i + STEADY + 1]):
            return n, first
    return None, first


def count(orders: tuple[int | None, int | None], per_order) -> str:
    steady, first = orders
    if first is None:
        return "—"
    if steady is None:
        return f"— ({per_order(first):,})".replace(",", " ")
    text = f"{per_order(steady):,}" + (f" ({per_order(first):,})" if first < steady else "")
    return text.replace(",", " ")


def mpmath_counts(F_mp, t, exact, method) -> tuple[int, float]:
    calls = 0

    def counted(p):
        nonlocal calls
        calls += 1
        return F_mp(p)

    worst = 0.0
    for time, value in zip(t, exact, strict=True):
        f = mpmath.invertlaplace(counted, float(time), method=method)
        worst = max(worst, abs(float(f) - value))
    return calls, worst


def hyperbola(symmetric: bool):
    return lambda n: zorv.Hyperbola(N=n, conjugate_symmetric=symmetric)


def report(quick: bool = False) -> None:
    """The tables for both windows, printed; quick: mpmath on 50 of the times."""
    print(f"zorv {zorv.__version__}, NumPy {np.__version__}, mpmath {mpmath.__version__}: "
          f"evaluations of F for {TIMES} log-spaced times, maximum absolute error over them")
    for t_min, t_max in WINDOWS:
        t = np.geomspace(t_min, t_max, TIMES)
        mp_t = t[:: TIMES // 50] if quick else t
        print(f"\n## {TIMES} times in [{t_min:g}, {t_max:g}]\n")
        print("| f(t) | target | Hyperbola | Hyperbola folded | Talbot | DeHoog "
              "| DeHoog defaults (81 000): error | mpmath talbot | mpmath dehoog |")
        print("|---|---:|---:|---:|---:|---:|---:|---:|---:|")
        worst: dict[tuple[float, bool], list[int]] = {}
        for name, (F, F_mp, f) in TRANSFORMS.items():
            exact = f(t)
            default_error = max_error(zorv.DeHoog(), F, t, exact)
            mp_exact = exact[:: TIMES // 50] if quick else exact
            mp = {m: mpmath_counts(F_mp, mp_t, mp_exact, m) for m in ("talbot", "dehoog")}
            scale = TIMES / len(mp_t)
            errors = {
                "all": errors_by_order(hyperbola(False), range(2, 300), F, t, exact),
                "folded": errors_by_order(hyperbola(True), range(2, 150), F, t, exact),
                "talbot": errors_by_order(lambda n: zorv.Talbot(N=n), range(1, 129), F, t, exact),
                "dehoog": errors_by_order(lambda m: zorv.DeHoog(M=m), range(1, 81), F, t, exact),
            }
            for target in TARGETS:
                N, half, talbot, dehoog = (orders_meeting(errors[m], target) for m in errors)
                for symmetric, (steady, first) in ((False, N), (True, half)):
                    worst.setdefault((target, symmetric), []).append(
                        (steady or 10**9, first or 10**9))
                mp_cells = [
                    f"{mp[m][0] * scale:,.0f}".replace(",", " ") if mp[m][1] <= target
                    else f"— ({mp[m][1]:.0e})"
                    for m in ("talbot", "dehoog")
                ]
                per_time = [count(talbot, lambda n: TIMES * n),
                            count(dehoog, lambda m: TIMES * (2 * m + 1))]
                print(f"| {name} | {target:.0e} | {count(N, lambda n: n)} | "
                      f"{count(half, lambda n: n)} | {per_time[0]} | {per_time[1]} | "
                      f"{default_error:.1e} | {mp_cells[0]} | {mp_cells[1]} |", flush=True)
        print()
        for target in TARGETS:
            asked = ASKED.get(((t_min, t_max), target))
            ranges = []
            for symmetric in (False, True):
                steady = [n for n, _ in worst[target, symmetric]]
                first = [n for _, n in worst[target, symmetric]]
                ranges.append(f"{span(steady)} ({span(first)})")
            print(f"Hyperbola at {target:.0e}: {ranges[0]} with all nodes, {ranges[1]} folded"
                  + (f"; asked: at most {asked}" if asked else ""))


def span(counts: list[int]) -> str:
    """The range of counts over the transforms; 10**9 stands for none."""
    low, high = min(counts), max(counts)
    shown = [("—" if n >= 10**9 else str(n)) for n in (low, high)]
    return shown[0] if low == high else f"{shown[0]}–{shown[1]}"


def main() -> None:
    parser = argparse.ArgumentParser()
    parser.add_argument("--quick", action="store_true", help="mpmath on 50 of the times only")
    parser.add_argument("--markdown", type=Path, help="also write the tables to this file")
    args = parser.parse_args()
    with recorded(args.markdown):
        report(args.quick)


if __name__ == "__main__":
    main()
