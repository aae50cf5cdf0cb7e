"""Transforms with known inverses for measuring error estimates.

The first sixteen are the classic test set of B. Davies and B. Martin,
"Numerical inversion of the Laplace transform: a survey and comparison of
methods", J. Comput. Phys. 33 (1979) 1-32 (as it is commonly reproduced);
the rest add oscillating, growing, delayed, step and branch-point cases.

Each entry: (name, kind, F, f).  F takes a NumPy array of float64 (positive
abscissae) or complex128 abscissae; f takes an array of times.  Square roots
are written with their cuts to the left of every abscissa that the methods
use.  kind is one of smooth, branch, log, essential, oscillating, growing,
delayed, step.
"""

from __future__ import annotations

import numpy as np
from scipy import special

EULER = 0.5772156649015329


def _root_s2_plus_1(s):
    if s.dtype == np.float64:
        return np.sqrt(s * s + 1.0)
    return np.sqrt(s - 1j) * np.sqrt(s + 1j)


def _log1p(w):
    """log(1 + w) to full relative accuracy for complex w too (NumPy's complex
    log1p loses it for small |w|): log(u) w / (u - 1) with u = 1 + w rounded,
    W. Kahan's device (D. Goldberg, "What every computer scientist should know
    about floating-point arithmetic", ACM Comput. Surv. 23 (1991), theorem 4)."""
    if w.dtype == np.float64:
        return np.log1p(w)
    u = 1.0 + w
    with np.errstate(all="ignore"):
        return np.where(u == 1.0, w, np.log(u) * (w / (u - 1.0)))


def _atan_inv(s):
    # arctan(1/s): branch points at +-i, cut between them along the imaginary axis
    return np.arctan(1.0 / s)


def _square_wave(t):
    return (np.floor(t) % 2 == 0).astype(float)


def _triangle_wave(t):
    return 1.0 - np.abs(t % 2.0 - 1.0)


BATTERY = [
    # Davies and Martin's sixteen
    ("J0(t)", "oscillating", lambda s: 1.0 / _root_s2_plus_1(s), special.j0),
    (
        "cos(2 sqrt t)/sqrt(pi t)",
        "essential",
        lambda s: np.exp(-1.0 / s) / np.sqrt(s),
        lambda t: np.cos(2 * np.sqrt(t)) / np.sqrt(np.pi * t),
    ),
    ("-gamma - ln t", "log", lambda s: np.log(s) / s, lambda t: -EULER - np.log(t)),
    ("t^2 e^-t / 2", "smooth", lambda s: 1.0 / (s + 1.0) ** 3, lambda t: t * t * np.exp(-t) / 2),
    ("e^-t/2", "smooth", lambda s: 1.0 / (s + 0.5), lambda t: np.exp(-t / 2)),
    (
        "e^-0.2t sin t",
        "oscillating",
        lambda s: 1.0 / ((s + 0.2) ** 2 + 1.0),
        lambda t: np.exp(-0.2 * t) * np.sin(t),
    ),
    ("1", "smooth", lambda s: 1.0 / s, lambda t: np.ones_like(t)),
    ("t", "smooth", lambda s: 1.0 / (s * s), lambda t: t),
    ("t e^-t", "smooth", lambda s: 1.0 / (s + 1.0) ** 2, lambda t: t * np.exp(-t)),
    ("sin t", "oscillating", lambda s: 1.0 / (s * s + 1.0), np.sin),
    (
        "erf(sqrt t)",
        "branch",
        lambda s: 1.0 / (s * np.sqrt(s + 1.0)),
        lambda t: special.erf(np.sqrt(t)),
    ),
    (
        "2 e^(-4/t)/sqrt(pi t^3)",
        "essential",
        lambda s: np.exp(-4.0 * np.sqrt(s)),
        lambda t: 2.0 * np.exp(-4.0 / t) / np.sqrt(np.pi * t**3),
    ),
    (
        "t cos t",
        "oscillating",
        lambda s: (s * s - 1.0) / (s * s + 1.0) ** 2,
        lambda t: t * np.cos(t),
    ),
    ("sin(t)/t", "oscillating", _atan_inv, lambda t: np.sinc(t / np.pi)),
    ("square wave", "step", lambda s: 1.0 / (s * (1.0 + np.exp(-s))), _square_wave),
    (
        "(e^-t - e^-2t)/t",
        "log",
        lambda s: _log1p(1.0 / (s + 1.0)),
        lambda t: (np.expm1(-t) - np.expm1(-2 * t)) / t,
    ),
    # more smooth, branch-point and essential cases
    ("1/sqrt(pi t)", "branch", lambda s: 1.0 / np.sqrt(s), lambda t: 1.0 / np.sqrt(np.pi * t)),
    ("2 sqrt(t/pi)", "branch", lambda s: s**-1.5, lambda t: 2 * np.sqrt(t / np.pi)),
    (
        "e^-t/sqrt(pi t)",
        "branch",
        lambda s: 1.0 / np.sqrt(s + 1.0),
        lambda t: np.exp(-t) / np.sqrt(np.pi * t),
    ),
    (
        "erfc(1/(2 sqrt t))",
        "essential",
        lambda s: np.exp(-np.sqrt(s)) / s,
        lambda t: special.erfc(1.0 / (2.0 * np.sqrt(t))),
    ),
    (
        "J0(2 sqrt t)",
        "essential",
        lambda s: np.exp(-1.0 / s) / s,
        lambda t: special.j0(2 * np.sqrt(t)),
    ),
    ("ln t", "log", lambda s: -(EULER + np.log(s)) / s, np.log),
    ("1 - e^-t", "smooth", lambda s: 1.0 / (s * (s + 1.0)), lambda t: 1.0 - np.exp(-t)),
    # oscillating
    ("cos t", "oscillating", lambda s: s / (s * s + 1.0), np.cos),
    (
        "e^-0.1t sin 2t",
        "oscillating",
        lambda s: 2.0 / ((s + 0.1) ** 2 + 4.0),
        lambda t: np.exp(-0.1 * t) * np.sin(2 * t),
    ),
    (
        "t J1(t)",
        "oscillating",
        lambda s: 1.0 / _root_s2_plus_1(s) ** 3,
        lambda t: t * special.j1(t),
    ),
    (
        "(sin t - sin(2t)/2)/3",
        "oscillating",
        lambda s: 1.0 / ((s * s + 1.0) * (s * s + 4.0)),
        lambda t: (np.sin(t) - np.sin(2 * t) / 2) / 3,
    ),
    # growing
    ("e^0.5t", "growing", lambda s: 1.0 / (s - 0.5), lambda t: np.exp(0.5 * t)),
    ("sinh t", "growing", lambda s: 1.0 / (s * s - 1.0), np.sinh),
    ("t e^0.2t", "growing", lambda s: 1.0 / (s - 0.2) ** 2, lambda t: t * np.exp(0.2 * t)),
    (
        "(e^0.5t - e^-2t)/2.5",
        "growing",
        lambda s: 1.0 / ((s - 0.5) * (s + 2.0)),
        lambda t: (np.exp(0.5 * t) - np.exp(-2 * t)) / 2.5,
    ),
    # delayed and steps
    ("H(t-1)", "step", lambda s: np.exp(-s) / s, lambda t: (t >= 1.0).astype(float)),
    ("(t-1) H(t-1)", "delayed", lambda s: np.exp(-s) / (s * s), lambda t: np.maximum(t - 1.0, 0.0)),
    (
        "e^-(t-1) H(t-1)",
        "step",
        lambda s: np.exp(-s) / (s + 1.0),
        lambda t: np.where(t >= 1.0, np.exp(1.0 - t), 0.0),
    ),
    ("triangle wave", "step", lambda s: np.tanh(s / 2.0) / (s * s), _triangle_wave),
]

# Jumps of f (times within 2 % of one are left out: the value there is a matter of convention).
JUMPS = {"square wave": "integers", "H(t-1)": [1.0], "e^-(t-1) H(t-1)": [1.0]}

IN_DOMAIN = {
    "Stehfest": {"smooth", "branch", "log", "essential"},
    "Talbot": {"smooth", "branch", "log", "essential"},
    "DeHoog": {"smooth", "branch", "log", "essential", "oscillating"},
}


def near_jump(name: str, t: np.ndarray) -> np.ndarray:
    jumps = JUMPS.get(name)
    if jumps is None:
        return np.zeros(t.shape, bool)
    if jumps == "integers":
        nearest = np.maximum(np.round(t), 1.0)
        return np.abs(t - nearest) < 0.02 * nearest
    return np.any([np.abs(t - j) < 0.02 * j for j in jumps], axis=0)


def _root_s2_minus_1(s):
    if s.dtype == np.float64:
        return np.sqrt(s * s - 1.0)
    return np.sqrt(s - 1.0) * np.sqrt(s + 1.0)


def _bessel_j1_transform(s):
    # (sqrt(s^2 + 1) - s) / sqrt(s^2 + 1), written without the cancellation of large s
    root = _root_s2_plus_1(s)
    return 1.0 / ((root + s) * root)


# Held out: transforms from the tables of M. Abramowitz and I. A. Stegun,
# "Handbook of mathematical functions" (1964), section 29.3, none of which the
# constants of the estimates were tuned on.  Same layout as BATTERY.
HELD_OUT = [
    # smooth
    (
        "(e^-t - e^-2t)",
        "smooth",
        lambda s: 1.0 / ((s + 1.0) * (s + 2.0)),
        lambda t: np.expm1(-t) - np.expm1(-2 * t),
    ),
    (
        "(3e^-3t - e^-t)/2",
        "smooth",
        lambda s: s / ((s + 1.0) * (s + 3.0)),
        lambda t: (3 * np.exp(-3 * t) - np.exp(-t)) / 2,
    ),
    ("t - 1 + e^-t", "smooth", lambda s: 1.0 / (s * s * (s + 1.0)), lambda t: t + np.expm1(-t)),
    ("t^3/6", "smooth", lambda s: s**-4.0, lambda t: t**3 / 6),
    # branch points
    (
        "1/sqrt(pi t) - e^t erfc(sqrt t)",
        "branch",
        lambda s: 1.0 / (np.sqrt(s) + 1.0),
        lambda t: 1.0 / np.sqrt(np.pi * t) - special.erfcx(np.sqrt(t)),
    ),
    (
        "(e^-2t - e^-t)/(2 sqrt(pi t^3))",
        "branch",
        lambda s: -1.0 / (np.sqrt(s + 1.0) + np.sqrt(s + 2.0)),
        lambda t: (np.expm1(-2 * t) - np.expm1(-t)) / (2 * np.sqrt(np.pi * t**3)),
    ),
    (
        "2 sqrt(t/pi) e^-t",
        "branch",
        lambda s: (s + 1.0) ** -1.5,
        lambda t: 2 * np.sqrt(t / np.pi) * np.exp(-t),
    ),
    ("t^-0.7/Gamma(0.3)", "branch", lambda s: s**-0.3, lambda t: t**-0.7 / special.gamma(0.3)),
    # log type
    ("(1 - e^-t)/t", "log", lambda s: _log1p(1.0 / s), lambda t: -np.expm1(-t) / t),
    ("t ln t", "log", lambda s: (1.0 - EULER - np.log(s)) / (s * s), lambda t: t * np.log(t)),
    # essential singularities
    (
        "e^(-1/4t)/sqrt(pi t)",
        "essential",
        lambda s: np.exp(-np.sqrt(s)) / np.sqrt(s),
        lambda t: np.exp(-0.25 / t) / np.sqrt(np.pi * t),
    ),
    (
        "sin(2 sqrt t)/sqrt(pi)",
        "essential",
        lambda s: np.exp(-1.0 / s) * s**-1.5,
        lambda t: np.sin(2 * np.sqrt(t)) / np.sqrt(np.pi),
    ),
    (
        "cosh(2 sqrt t)/sqrt(pi t)",
        "essential",
        lambda s: np.exp(1.0 / s) / np.sqrt(s),
        lambda t: np.cosh(2 * np.sqrt(t)) / np.sqrt(np.pi * t),
    ),
    # oscillating
    ("J1(t)", "oscillating", _bessel_j1_transform, special.j1),
    ("t sin(t)/2", "oscillating", lambda s: s / (s * s + 1.0) ** 2, lambda t: t * np.sin(t) / 2),
    ("1 - cos t", "oscillating", lambda s: 1.0 / (s * (s * s + 1.0)), lambda t: 1.0 - np.cos(t)),
    (
        "2(1 - cos t)/t",
        "oscillating",
        lambda s: _log1p(1.0 / (s * s)),
        lambda t: 4 * np.sin(t / 2) ** 2 / t,
    ),
    # growing, delayed, step
    ("I0(t)", "growing", lambda s: 1.0 / _root_s2_minus_1(s), special.i0),
    ("cosh t", "growing", lambda s: s / (s * s - 1.0), np.cosh),
    (
        "(t-2)^2/2 H(t-2)",
        "delayed",
        lambda s: np.exp(-2.0 * s) / s**3,
        lambda t: np.maximum(t - 2.0, 0.0) ** 2 / 2,
    ),
    ("H(t-0.5)", "step", lambda s: np.exp(-0.5 * s) / s, lambda t: (t >= 0.5).astype(float)),
]
JUMPS["H(t-0.5)"] = [0.5]
