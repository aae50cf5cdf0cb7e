"""The automatic mode by family of transform: silent failures, false alarms
and cost, at the tolerance a user would ask for.

Each family holds a few transforms with a closed-form inverse and the times
a user of that family would ask for.  At rtol 1e-6 and 1e-10, with
atol = 1e-2 rtol max|f| (max over the times asked), it counts per family:

- silent: values converged but with a true error above 10 (atol + rtol |f|);
- warned, and false alarms: warned values within that bound all the same;
- cost: evaluations over those of the cheapest fixed inverter and order
  that meets the same tolerance at every time (found by search afterwards),
  median over the transforms of the contour families (smooth, branch, log,
  essential).

    PYTHONPATH=build:python python bench/families.py
    PYTHONPATH=build:python python bench/families.py --rtols 1e-6 --family periodic -v
"""

from __future__ import annotations

import argparse
import statistics
import sys
import time
import warnings
from collections.abc import Callable
from pathlib import Path

import numpy as np
from scipy import special

sys.path.insert(0, str(Path(__file__).resolve().parent))

import zorv  # noqa: E402
from adaptive import cheapest_fixed  # noqa: E402
from zorv._automatic import window_checks  # noqa: E402

# CPU time of each window's rational fits (all its components), in seconds
FIT_TIMES: list[float] = []
_fits = window_checks.SingularityStage.fits


def _timed_fits(self, window, work):
    start = time.thread_time()
    out = _fits(self, window, work)
    FIT_TIMES.append(time.thread_time() - start)
    return out


window_checks.SingularityStage.fits = _timed_fits

RTOLS = (1e-6, 1e-10)
CONTOUR_FAMILIES = ("smooth", "branch", "log", "essential")
EARLY = np.geomspace(0.1, 10.0, 40)
LATE = np.geomspace(1.0, 100.0, 40)
# times of periodic f, none within 0.02 of an integer (the jumps of the square
# wave and the sawtooth)
_PERIODIC = np.linspace(0.3, 30.3, 41)
PERIODIC = _PERIODIC[np.abs(_PERIODIC - np.round(_PERIODIC)) > 0.02]


def _square(t: np.ndarray) -> np.ndarray:
    """1 on [2k, 2k+1), 0 on [2k+1, 2k+2): L^-1[1/(s (1 + e^-s))]."""
    return (np.floor(t) % 2 == 0).astype(float)


def _sawtooth(t: np.ndarray) -> np.ndarray:
    """t mod 1: L^-1[1/s^2 - e^-s / (s (1 - e^-s))]."""
    return t - np.floor(t)


def _underdamped(t: np.ndarray) -> np.ndarray:
    """The step response of s^2 + 0.4 s + 1."""
    w = np.sqrt(0.96)
    return 1.0 - np.exp(-0.2 * t) * (np.cos(w * t) + 0.2 / w * np.sin(w * t))


Case = tuple[str, Callable[[np.ndarray], np.ndarray], Callable[[np.ndarray], np.ndarray],
             np.ndarray]

FAMILIES: dict[str, list[Case]] = {
    "smooth": [
        ("e^-2t", lambda s: 1 / (s + 2), lambda t: np.exp(-2 * t), EARLY),
        ("(e^-t - e^-3t)/2", lambda s: 1 / ((s + 1) * (s + 3)),
         lambda t: (np.exp(-t) - np.exp(-3 * t)) / 2, EARLY),
        ("t^3 e^-t / 6", lambda s: 1 / (s + 1) ** 4, lambda t: t**3 * np.exp(-t) / 6, LATE),
    ],
    "branch": [
        ("e^-t/sqrt(pi t)", lambda s: 1 / np.sqrt(s + 1),
         lambda t: np.exp(-t) / np.sqrt(np.pi * t), EARLY),
        ("erf(sqrt t)", lambda s: 1 / (s * np.sqrt(s + 1)), lambda t: special.erf(np.sqrt(t)),
         LATE),
    ],
    "log": [
        ("(e^-t - e^-2t)/t", lambda s: np.log((s + 2) / (s + 1)),
         lambda t: (np.exp(-t) - np.exp(-2 * t)) / t, EARLY),
        ("E1-like: -Ei(-t)", lambda s: np.log1p(s) / s, lambda t: special.exp1(t), LATE),
    ],
    "essential": [
        ("J0(2 sqrt t)", lambda s: np.exp(-1 / s) / s, lambda t: special.j0(2 * np.sqrt(t)),
         EARLY),
        ("erfc(1/sqrt t)", lambda s: np.exp(-2 * np.sqrt(s)) / s,
         lambda t: special.erfc(1 / np.sqrt(t)), LATE),
    ],
    "oscillating": [
        ("t sin 2t / 4", lambda s: s / (s * s + 4) ** 2, lambda t: t * np.sin(2 * t) / 4, EARLY),
        ("e^-0.1t sin 3t / 3", lambda s: 1 / ((s + 0.1) ** 2 + 9),
         lambda t: np.exp(-0.1 * t) * np.sin(3 * t) / 3, LATE),
        ("J0(2t)", lambda s: 1 / np.sqrt(s * s + 4), lambda t: special.j0(2 * t), EARLY),
    ],
    "periodic": [
        ("square wave, period 2", lambda s: 1 / (s * (1 + np.exp(-s))), _square, PERIODIC),
        ("|sin t|", lambda s: 1 / ((s * s + 1) * np.tanh(np.pi * s / 2)),
         lambda t: np.abs(np.sin(t)), PERIODIC),
        ("t mod 1", lambda s: 1 / s**2 - np.exp(-s) / (s * -np.expm1(-s)), _sawtooth,
         PERIODIC),
    ],
    "delayed": [
        ("e^-(t-2) H(t-2)", lambda s: np.exp(-2 * s) / (s + 1),
         lambda t: np.where(t >= 2, np.exp(-(t - 2)), 0.0), EARLY),
        ("(t-1)^2/2 H(t-1)", lambda s: np.exp(-s) / s**3,
         lambda t: np.where(t >= 1, (t - 1) ** 2 / 2, 0.0), EARLY),
    ],
    "growing": [
        ("e^t", lambda s: 1 / (s - 1), np.exp, EARLY),
        ("e^0.5t sin t", lambda s: 1 / ((s - 0.5) ** 2 + 1),
         lambda t: np.exp(0.5 * t) * np.sin(t), EARLY),
        ("sinh 2t / 2", lambda s: 1 / (s * s - 4), lambda t: np.sinh(2 * t) / 2, EARLY),
    ],
    "small components": [
        ("e^-t + 5e-5 sin 2t", lambda s: 1 / (s + 1) + 1e-4 / (s * s + 4),
         lambda t: np.exp(-t) + 5e-5 * np.sin(2 * t), EARLY),
        ("e^-t + 1e-7 e^0.5t", lambda s: 1 / (s + 1) + 1e-7 / (s - 0.5),
         lambda t: np.exp(-t) + 1e-7 * np.exp(0.5 * t), LATE),
    ],
    "fractional": [
        ("E_1/2(-sqrt t) = e^t erfc(sqrt t)", lambda s: 1 / (np.sqrt(s) * (np.sqrt(s) + 1)),
         lambda t: special.erfcx(np.sqrt(t)), EARLY),
        ("t^0.5/Gamma(1.5)", lambda s: s**-1.5, lambda t: np.sqrt(t) / special.gamma(1.5),
         LATE),
    ],
    "applied": [
        ("Theis: E1(1/4t)/2", lambda s: special.kv(0, np.sqrt(s)) / s,
         lambda t: 0.5 * special.exp1(1 / (4 * t)), LATE),
        ("step response, damping 0.2", lambda s: 1 / (s * (s * s + 0.4 * s + 1)), _underdamped,
         LATE),
        ("standard linear solid 1 + e^-t", lambda s: (1 + 2 * s) / (s * (1 + s)),
         lambda t: 1 + np.exp(-t), EARLY),
    ],
}


def tolerance(exact: np.ndarray, rtol: float) -> np.ndarray:
    """atol + rtol |f| with atol = 1e-2 rtol max|f|."""
    return 1e-2 * rtol * np.max(np.abs(exact)) + rtol * np.abs(exact)


def measure(family: str, case: Case, rtol: float) -> dict:
    name, F, exact_f, t = case
    exact = exact_f(t)
    bound = tolerance(exact, rtol)
    atol = 1e-2 * rtol * float(np.max(np.abs(exact)))
    start = time.process_time()
    with warnings.catch_warnings(), np.errstate(all="ignore"):
        warnings.simplefilter("ignore", zorv.AccuracyWarning)
        f, err, info = zorv.invert(F, t, rtol=rtol, atol=atol, error=True, full_output=True)
    cpu = time.process_time() - start
    true = np.abs(f - exact)
    right = true <= 10 * bound
    converged = info["converged"]
    return {
        "family": family, "name": name, "n": t.size, "cpu": cpu,
        "silent": int(np.sum(converged & ~right)),
        "warned": int(np.sum(~converged)),
        "false": int(np.sum(~converged & right)),
        # unconfirmed values whose estimate does not cover their true error
        "uncovered": int(np.sum(~converged & (err < true))),
        "evaluations": int(info["evaluations"]),
        "fixed": (cheapest_fixed(F, t, exact, rtol, bound)[1]
                  if family in CONTOUR_FAMILIES else 0),
        "worst": float(np.max(np.where(converged, true / bound, 0.0))),
    }


def report(rtol: float, families: list[str], verbose: bool) -> None:
    FIT_TIMES.clear()
    rows = [measure(fam, case, rtol) for fam in families for case in FAMILIES[fam]]
    fits = np.array(FIT_TIMES) * 1e3
    print(f"\nrtol = {rtol:g}, atol = 1e-2 rtol max|f|")
    if verbose:
        print(f"{'transform':36s} {'silent':>6s} {'warned':>6s} {'false':>5s} "
              f"{'uncov':>5s} {'evals':>7s} {'fixed':>6s} {'cpu s':>6s}")
        for r in rows:
            print(f"{r['name'][:36]:36s} {r['silent']:6d} {r['warned']:6d} {r['false']:5d} "
                  f"{r['uncovered']:5d} {r['evaluations']:7d} {r['fixed']:6d} {r['cpu']:6.2f}")
    print(f"{'family':18s} {'values':>6s} {'silent':>7s} {'%':>6s} {'warned':>6s} "
          f"{'false':>5s} {'uncovered':>9s}")
    for fam in families:
        mine = [r for r in rows if r["family"] == fam]
        n = sum(r["n"] for r in mine)
        silent = sum(r["silent"] for r in mine)
        print(f"{fam:18s} {n:6d} {silent:7d} {100 * silent / n:6.2f} "
              f"{sum(r['warned'] for r in mine):6d} {sum(r['false'] for r in mine):5d} "
              f"{sum(r['uncovered'] for r in mine):9d}")
    total = sum(r["n"] for r in rows)
    silent = sum(r["silent"] for r in rows)
    warned = sum(r["warned"] for r in rows)
    false = sum(r["false"] for r in rows)
    print(f"all: silent {silent} of {total} ({100 * silent / total:.2f} %, target <= 0.1 % per "
          f"family); false alarms {false} of {warned} warned "
          f"({100 * false / max(warned, 1):.0f} %, target <= 10 %)")
    if fits.size:
        print(f"rational fits: {fits.size} windows, CPU per window (this thread) median "
              f"{np.median(fits):.2f} ms, 90th percentile {np.percentile(fits, 90):.2f} ms, "
              f"most {fits.max():.2f} ms")
    ratios = [r["evaluations"] / r["fixed"] for r in rows if r["fixed"]]
    if ratios:
        print(f"cost on {len(ratios)} transforms of the contour families: evaluations / cheapest "
              f"fixed, median {statistics.median(ratios):.2f} (target <= 3), range "
              f"{min(ratios):.2f} to {max(ratios):.2f}")


def main(argv: list[str] | None = None) -> None:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--rtols", default=",".join(f"{r:g}" for r in RTOLS))
    parser.add_argument("--family", action="append", choices=sorted(FAMILIES))
    parser.add_argument("-v", "--verbose", action="store_true")
    args = parser.parse_args(argv)
    families = args.family or list(FAMILIES)
    for rtol in (float(r) for r in args.rtols.split(",")):
        report(rtol, families, args.verbose)


if __name__ == "__main__":
    main()
