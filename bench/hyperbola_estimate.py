"""How far the error estimate of Hyperbola can be trusted: a battery of
transforms with known inverses, windows of ratio 1 to 10 000, rules of 8 to
128 nodes, with all nodes evaluated and folded (conjugate_symmetric=True, the
rule of N + 1 nodes from N // 2 + 1 evaluations; every F here has real
coefficients).

For every value whose true error is above 1e-14 it counts how often the
estimate is at least the true error (reliability) and the median of
estimate / true error (sharpness), for transforms with singularities on the
negative real axis (the contour's domain) and, separately, for transforms
outside it (poles near the imaginary axis, a pole right of the contour, a
delay), where the rule can settle on a wrong value.

Usage: python bench/hyperbola_estimate.py [--markdown docs/tables/hyperbola_estimate.md]
"""

from __future__ import annotations

import argparse
import math
from pathlib import Path

import mpmath
import numpy as np

import zorv
from hyperbola_counts import heat_solution, heat_transform
from record import recorded

EULER_GAMMA = 0.5772156649015329
sqrt = np.sqrt


def mp_vectorised(function):
    def apply(values):
        flat = [complex(function(mpmath.mpc(v))) for v in np.ravel(values)]
        return np.array(flat).reshape(np.shape(values))

    return apply


def real_vectorised(function):
    return lambda t: np.array([float(function(mpmath.mpf(float(x)))) for x in np.ravel(t)])


erfc = np.vectorize(math.erfc)
erf = np.vectorize(math.erf)

DOMAIN = {
    "1/(s+1)": (lambda s: 1 / (s + 1), lambda t: np.exp(-t)),
    "1/s": (lambda s: 1 / s, lambda t: np.ones_like(t)),
    "1/s^2": (lambda s: 1 / s**2, lambda t: t),
    "1/s^3": (lambda s: 1 / s**3, lambda t: t * t / 2),
    "1/sqrt(s)": (lambda s: 1 / sqrt(s), lambda t: 1 / sqrt(np.pi * t)),
    "s^(-3/2)": (lambda s: s**-1.5, lambda t: 2 * sqrt(t / np.pi)),
    "exp(-sqrt s)/s": (lambda s: np.exp(-sqrt(s)) / s, lambda t: erfc(0.5 / sqrt(t))),
    "exp(-sqrt s)": (lambda s: np.exp(-sqrt(s)),
                     lambda t: np.exp(-0.25 / t) / (2 * sqrt(np.pi) * t**1.5)),
    "exp(-sqrt s)/sqrt s": (lambda s: np.exp(-sqrt(s)) / sqrt(s),
                            lambda t: np.exp(-0.25 / t) / sqrt(np.pi * t)),
    "exp(-2 sqrt s)": (lambda s: np.exp(-2 * sqrt(s)),
                       lambda t: np.exp(-1 / t) / (sqrt(np.pi) * t**1.5)),
    "1/(sqrt s (sqrt s + 1))": (
        lambda s: 1 / (sqrt(s) * (sqrt(s) + 1)),
        real_vectorised(lambda x: mpmath.exp(x) * mpmath.erfc(mpmath.sqrt(x))),
    ),
    "-(gamma + ln s)/s": (lambda s: -(EULER_GAMMA + np.log(s)) / s, np.log),
    "ln(s)/s^2": (lambda s: np.log(s) / s**2, lambda t: t * (1 - EULER_GAMMA - np.log(t))),
    "1/(s+1)^2": (lambda s: 1 / (s + 1) ** 2, lambda t: t * np.exp(-t)),
    "1/((s+1)(s+2))": (lambda s: 1 / ((s + 1) * (s + 2)),
                       lambda t: np.exp(-t) - np.exp(-2 * t)),
    "1/(s(s+1))": (lambda s: 1 / (s * (s + 1)), lambda t: -np.expm1(-t)),
    "ln(1 + 1/s)": (lambda s: np.log1p(1 / s), lambda t: -np.expm1(-t) / t),
    "1/sqrt(s+1)": (lambda s: 1 / sqrt(s + 1), lambda t: np.exp(-t) / sqrt(np.pi * t)),
    "sqrt(s+1) - sqrt(s)": (lambda s: sqrt(s + 1) - sqrt(s),
                            lambda t: -np.expm1(-t) / (2 * sqrt(np.pi) * t**1.5)),
    "K0(sqrt s)": (mp_vectorised(lambda p: mpmath.besselk(0, mpmath.sqrt(p))),
                   lambda t: np.exp(-0.25 / t) / (2 * t)),
    "1/(s+10)": (lambda s: 1 / (s + 10), lambda t: np.exp(-10 * t)),
    "exp(-1/s)/s": (lambda s: np.exp(-1 / s) / s,
                    real_vectorised(lambda x: mpmath.besselj(0, 2 * mpmath.sqrt(x)))),
    "1/(s sqrt(s+1))": (lambda s: 1 / (s * sqrt(s + 1)), lambda t: erf(sqrt(t))),
    "s/(s+1)^2": (lambda s: s / (s + 1) ** 2, lambda t: (1 - t) * np.exp(-t)),
    "heat equation": (heat_transform, heat_solution),
}
OUTSIDE = {
    "sin t": (lambda s: 1 / (s * s + 1), np.sin),
    "cos t": (lambda s: s / (s * s + 1), np.cos),
    "e^-t sin t": (lambda s: 1 / ((s + 1) ** 2 + 1), lambda t: np.exp(-t) * np.sin(t)),
    "J0(t)": (lambda s: 1 / (sqrt(s - 1j) * sqrt(s + 1j)),
              real_vectorised(lambda x: mpmath.besselj(0, x))),
    "e^(t/2), no SHIFT": (lambda s: 1 / (s - 0.5), lambda t: np.exp(0.5 * t)),
    "step at t = 1": (lambda s: np.exp(-s) / s, lambda t: (t > 1).astype(float)),
}
WINDOWS = [(1.0, 1.0), (1.0, 10.0), (0.1, 10.0), (0.01, 100.0), (0.001, 1.0)]
ORDERS = [8, 12, 16, 17, 24, 31, 32, 48, 49, 64, 72, 96, 128]


def battery(transforms, orders, symmetric=False):
    """(true error, estimate) of every value, per transform; orders count the
    nodes of the rule (folded: N // 2 + 1 evaluations for N nodes, or N + 1
    nodes for even N)."""
    result = {}
    for name, (F, f) in transforms.items():
        errors, estimates = [], []
        for t_min, t_max in WINDOWS:
            t = np.geomspace(t_min, t_max, 40) if t_max > t_min else np.array([t_min])
            exact = f(t)
            for N in orders:
                inverter = zorv.Hyperbola(N=N // 2 + 1 if symmetric else N,
                                          conjugate_symmetric=symmetric)
                with np.errstate(all="ignore"):
                    got, estimate = zorv.invert(F, t, inverter, error=True)
                errors.append(np.abs(got - exact))
                estimates.append(estimate)
        result[name] = (np.concatenate(errors), np.concatenate(estimates))
    return result


def figures(pairs):
    error = np.concatenate([e for e, _ in pairs])
    estimate = np.concatenate([s for _, s in pairs])
    seen = (error > 1e-14) & np.isfinite(error)
    return (int(seen.sum()), float(np.mean(estimate[seen] >= error[seen])),
            float(np.median(estimate[seen] / error[seen])))


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--markdown", type=Path, help="also write the tables to this file")
    with recorded(parser.parse_args().markdown, fenced=True):
        report()


def report() -> None:
    print(f"windows {WINDOWS}, 40 times each; values with true error above 1e-14\n")
    print("| transforms | nodes | mode | values | estimate >= error | median estimate / error |")
    print("|---|---|---|---:|---:|---:|")
    for label, transforms in (("negative real axis (25)", DOMAIN), ("outside (6)", OUTSIDE)):
        for orders, text in ((ORDERS, "8 to 128"), ([N for N in ORDERS if N >= 24], "24 to 128")):
            for symmetric, mode in ((False, "all nodes"), (True, "folded")):
                pairs = list(battery(transforms, orders, symmetric).values())
                values, reliability, sharpness = figures(pairs)
                print(f"| {label} | {text} | {mode} | {values} | {100 * reliability:.1f} % | "
                      f"{sharpness:.0f} |", flush=True)
    for symmetric, mode in ((False, "all nodes"), (True, "folded")):
        print(f"\nper transform, rules of 24 to 128 nodes, {mode}:")
        for transforms in (DOMAIN, OUTSIDE):
            orders = [N for N in ORDERS if N >= 24]
            for name, pair in battery(transforms, orders, symmetric).items():
                values, reliability, sharpness = figures([pair])
                print(f"  {name:26} {values:5d} values  {100 * reliability:5.1f} %  "
                      f"median {sharpness:8.2g}")


if __name__ == "__main__":
    main()
