"""Invert a few classic Laplace transforms with the three per-time inverters
(Stehfest, Talbot, DeHoog) and print the results beside the exact inverses."""

import math

import numpy as np

import zorv

# (name, F(s) on a NumPy array, exact f(t), transform real on the positive axis?)
TRANSFORMS = [
    ("1/(s+1)        -> exp(-t)", lambda s: 1.0 / (s + 1.0), lambda t: math.exp(-t)),
    ("1/(s^2+1)      -> sin t", lambda s: 1.0 / (s * s + 1.0), math.sin),
    ("s/(s^2+1)      -> cos t", lambda s: s / (s * s + 1.0), math.cos),
    ("1/s^2          -> t", lambda s: 1.0 / (s * s), lambda t: t),
    ("exp(-sqrt s)/s -> erfc(1/(2 sqrt t))", lambda s: np.exp(-np.sqrt(s)) / s,
     lambda t: math.erfc(1.0 / (2.0 * math.sqrt(t)))),
]

TIMES = np.array([0.5, 1.0, 2.0, 5.0])
INVERTERS = [zorv.Stehfest(), zorv.Talbot(), zorv.DeHoog()]


def main() -> None:
    for name, F, f in TRANSFORMS:
        print(name)
        names = "".join(f"{type(inv).__name__:>22}" for inv in INVERTERS)
        print(f"  {'t':>5} {'exact':>22}" + names)
        results = [inv(F, TIMES) for inv in INVERTERS]  # one call of F per inverter
        for i, t in enumerate(TIMES):
            row = "".join(f"{r[i]:22.15g}" for r in results)
            print(f"  {t:5.2f} {f(t):22.15g}{row}")
        print()


if __name__ == "__main__":
    main()
