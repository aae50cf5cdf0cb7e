"""Automatic inversion (zorv.invert without an inverter) on held-out transforms.

For each transform of battery_transforms.HELD_OUT (not used to tune the
driver) and each rtol, at 40 times in [0.1, 10] (times within 2 % of a jump
left out):

- silent: values neither within 10 (atol + rtol |f|) of the truth nor named
  in the warning (atol = rtol max |f|);
- alarms: values warned, and how many of them were right all the same;
- evaluations of F against the cheapest fixed inverter and order (Hyperbola
  folded, Talbot, De Hoog) whose values all meet the same tolerance, found
  by search afterwards.

Then the driver's own work per time (F cheap, 1000 times in [0.1, 10]) against
one fixed call at the order it ends on, as CPU times of interleaved runs.

    PYTHONPATH=build:python python bench/adaptive.py
    PYTHONPATH=build:python python bench/adaptive.py --set tuning --rtols 1e-4,1e-8 --no-speed

--set tuning measures on battery_transforms.BATTERY, the transforms the
driver's constants are tuned on; the held-out figures are the ones reported.
"""

from __future__ import annotations

import argparse
import statistics
import sys
import time
import warnings
from pathlib import Path

import numpy as np
from scipy import special

sys.path.insert(0, str(Path(__file__).resolve().parent))

import zorv  # noqa: E402
from battery_transforms import BATTERY, HELD_OUT, near_jump  # noqa: E402

RTOLS = (1e-6, 1e-10)
# Kinds of transform a contour serves (F analytic off the negative real axis).
CONTOUR_KINDS = {"smooth", "branch", "log", "essential"}
TIMES = np.geomspace(0.1, 10.0, 40)


def tolerance(exact: np.ndarray, rtol: float) -> np.ndarray:
    return rtol * np.max(np.abs(exact)) + rtol * np.abs(exact)


def fixed_candidates(t: np.ndarray):
    """(name, evaluations, inverter) in increasing cost within each method."""
    for n in (6, 8, 10, 12, 16, 20, 24, 28, 32, 40, 48, 56, 64, 80, 96, 128, 160):
        yield f"Hyperbola(N={n}, folded)", n, zorv.Hyperbola(N=n, conjugate_symmetric=True)
    for n in (8, 10, 12, 14, 16, 20, 24, 28, 32, 40, 50, 64, 80, 100):
        yield f"Talbot(N={n})", n * t.size, zorv.Talbot(N=n)
    for m in (4, 6, 8, 10, 12, 16, 20, 24, 30, 40, 50, 60, 80):
        yield f"DeHoog(M={m})", (2 * m + 1) * t.size, zorv.DeHoog(M=m)


def cheapest_fixed(F, t: np.ndarray, exact: np.ndarray, rtol: float,
                   bound: np.ndarray | None = None) -> tuple[str, int]:
    """The cheapest fixed inverter (name, evaluations) whose values all meet
    the tolerance (bound per time, tolerance(exact, rtol) by default);
    ("none", 0) for none."""
    best = ("none", 0)
    bound = tolerance(exact, rtol) if bound is None else bound
    with warnings.catch_warnings(), np.errstate(all="ignore"):
        warnings.simplefilter("ignore")
        for name, cost, inverter in fixed_candidates(t):
            if best[1] and cost >= best[1]:
                continue
            try:
                f = zorv.invert(F, t, inverter)
            except (ValueError, ArithmeticError):
                continue
            if np.all(np.abs(f - exact) <= bound):
                best = (name, cost)
    return best


def measure(rtol: float, battery: list) -> list[dict]:
    rows = []
    for name, kind, F, exact_f in battery:
        t = TIMES[~near_jump(name, TIMES)]
        exact = exact_f(t)
        with warnings.catch_warnings(record=True) as caught, np.errstate(all="ignore"):
            warnings.simplefilter("always")
            f, info = zorv.invert(F, t, rtol=rtol, full_output=True)
        right = np.abs(f - exact) <= 10 * tolerance(exact, rtol)
        converged = info["converged"]
        fixed, cost = cheapest_fixed(F, t, exact, rtol)
        rows.append({
            "name": name, "kind": kind, "n": t.size,
            "silent": int(np.sum(converged & ~right)),
            "warned": int(np.sum(~converged)),
            "false": int(np.sum(~converged & right)),
            "warning": bool(caught),
            "evaluations": info["evaluations"], "fixed": fixed, "fixed_cost": cost,
        })
    return rows


def report_battery(battery: list, label: str, rtols: tuple[float, ...]) -> None:
    for rtol in rtols:
        rows = measure(rtol, battery)
        print(f"\nrtol = {rtol:g}: {label} transforms, {TIMES.size} times in [0.1, 10]")
        print(f"{'transform':34s} {'kind':11s} {'silent':>6s} {'warned':>6s} {'false':>5s} "
              f"{'evals':>7s} {'cheapest fixed':>26s} {'ratio':>6s}")
        for r in rows:
            ratio = r["evaluations"] / r["fixed_cost"] if r["fixed_cost"] else float("nan")
            print(f"{r['name'][:34]:34s} {r['kind']:11s} {r['silent']:6d} {r['warned']:6d} "
                  f"{r['false']:5d} {r['evaluations']:7d} {r['fixed']:>26s} {ratio:6.2f}")
        total = sum(r["n"] for r in rows)
        silent = sum(r["silent"] for r in rows)
        warned = sum(r["warned"] for r in rows)
        false = sum(r["false"] for r in rows)
        ratios = [r["evaluations"] / r["fixed_cost"] for r in rows if r["fixed_cost"]]
        within = sum(x <= 2.0 for x in ratios)
        print(f"no silent failure: {100 * (1 - silent / total):.2f} % of {total} values "
              f"(target >= 99.9 %); false alarms: {false} of {warned} warned "
              f"({100 * false / max(warned, 1):.0f} %, target <= 10 %)")
        print(f"evaluations within 2x of the cheapest fixed inverter: {within} of {len(ratios)} "
              f"transforms; ratio median {statistics.median(ratios):.2f}, "
              f"worst {max(ratios):.2f}")
        smooth = [r["evaluations"] / r["fixed_cost"] for r in rows
                  if r["fixed_cost"] and r["kind"] in CONTOUR_KINDS]
        if smooth:
            print(f"on the {len(smooth)} transforms of kinds {', '.join(sorted(CONTOUR_KINDS))}: "
                  f"ratio median {statistics.median(smooth):.2f}, range {min(smooth):.2f} "
                  f"to {max(smooth):.2f}")


def report_speed(rounds: int = 7) -> None:
    t = np.geomspace(0.1, 10.0, 1000)
    F = lambda s: 1.0 / (s + 1.0)  # noqa: E731
    f, info = zorv.invert(F, t, rtol=1e-10, full_output=True)
    p = info["parameters"].ravel()[0]
    fixed = zorv.Hyperbola(N=p["N"], SHIFT=p["SHIFT"], t_min=p["t_min"], t_max=p["t_max"],
                           conjugate_symmetric=p["conjugate_symmetric"])
    auto, one = [], []
    for _ in range(rounds):
        auto.append(thread_cpu(lambda: zorv.invert(F, t, rtol=1e-10)))
        one.append(thread_cpu(lambda: zorv.invert(F, t, fixed, error=True)))
    a, o = statistics.median(auto), statistics.median(one)
    print(f"\ndriver speed, 1/(s+1) at 1000 times in [0.1, 10], rtol 1e-10: "
          f"{info['evaluations']} evaluations in {info['calls']} calls (target <= 150)")
    print(f"automatic {1e6 * a / t.size:.2f} us/time, one fixed call at the final order "
          f"({fixed.N} folded, with its estimate) {1e6 * o / t.size:.2f} us/time: "
          f"ratio {a / o:.2f} (target <= 3)")


def report_atol_cliff() -> None:
    """Evaluations of 1 000 times in [0.1, 10] at rtol 1e-10 with atol as
    the request's scale gives it and 100 times tighter, where a fixed
    Hyperbola meets both: a tighter atol must not hand the window away."""
    t = np.geomspace(0.1, 10.0, 1000)
    print("\ntighter atol, 1000 times in [0.1, 10], rtol 1e-10 (target: at most 2x)")
    for name, F, exact in (("1/(s+1)", lambda s: 1.0 / (s + 1.0), np.exp(-t)),
                           ("ln(1+s)/s", lambda s: np.log1p(s) / s, special.exp1(t))):
        counts = []
        for atol in (1e-10 * np.max(np.abs(exact)), 1e-12 * np.max(np.abs(exact))):
            f, info = zorv.invert(F, t, rtol=1e-10, atol=atol, full_output=True)
            counts.append((info["evaluations"], bool(info["converged"].all()),
                           float(np.max(np.abs(f - exact)))))
        (a, ca, ea), (b, cb, eb) = counts
        print(f"{name:10s} atol = 1e-10 max|f|: {a} evaluations (all confirmed {ca}, error "
              f"{ea:.1e}); 1e-12 max|f|: {b} ({cb}, {eb:.1e}); ratio {b / a:.2f}")


def resident_peak_since(reset: bool) -> int:
    """The peak resident size (VmHWM, bytes) since the last reset, which
    reset=True makes now (Linux: /proc/self/clear_refs); 0 elsewhere."""
    try:
        if reset:
            with open("/proc/self/clear_refs", "w") as refs:
                refs.write("5")
        for line in open("/proc/self/status"):
            if line.startswith("VmHWM:"):
                return int(line.split()[1]) * 1024
    except OSError:
        pass
    return 0


def report_dehoog_stage(n: int = 6000, rounds: int = 3) -> None:
    """The De Hoog stage's own cost: sin t = L^-1[1/(s^2 + 1)] at n times in
    [1, 200], rtol 1e-8, where every time ends in that stage; CPU time of
    this thread per time and the peak resident memory per time above the
    start, against one fixed DeHoog(M=64) call with its estimate."""
    t = np.linspace(1.0, 200.0, n)
    F = lambda s: 1.0 / (s * s + 1.0)  # noqa: E731
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        zorv.invert(F, t[:50], rtol=1e-8)
        start = resident_peak_since(True)
        _, info = zorv.invert(F, t, rtol=1e-8, full_output=True)
        peak = resident_peak_since(False) - start
        auto, one = [], []
        for _ in range(rounds):
            auto.append(thread_cpu(lambda: zorv.invert(F, t, rtol=1e-8)))
            one.append(thread_cpu(lambda: zorv.invert(F, t, zorv.DeHoog(M=64), error=True)))
    a, o = statistics.median(auto), statistics.median(one)
    stage = int(np.sum(info["method"] == "DeHoog"))
    print(f"\nDe Hoog stage, sin t at {n} times in [1, 200], rtol 1e-8 ({stage} times end there, "
          f"{info['evaluations']} evaluations): {1e3 * a / n:.3f} ms/time, peak "
          f"{peak / n:.0f} bytes/time; one fixed DeHoog(M=64) call with its estimate "
          f"{1e3 * o / n:.4f} ms/time: ratio {a / o:.1f} (target <= 5)")


def thread_cpu(f) -> float:
    start = time.thread_time()
    f()
    return time.thread_time() - start


def main(argv: list[str] | None = None) -> None:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--set", choices=("held-out", "tuning"), default="held-out")
    parser.add_argument("--rtols", default=",".join(f"{r:g}" for r in RTOLS))
    parser.add_argument("--no-speed", action="store_true", help="skip the driver's speed")
    args = parser.parse_args(argv)
    battery = HELD_OUT if args.set == "held-out" else BATTERY
    report_battery(battery, args.set, tuple(float(r) for r in args.rtols.split(",")))
    if not args.no_speed:
        report_speed()
        report_atol_cliff()
        report_dehoog_stage()


if __name__ == "__main__":
    main()
