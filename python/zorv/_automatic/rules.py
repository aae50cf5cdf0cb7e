"""The rules the automatic mode combines F's values with: a rule is a plan
(abscissae, then combine into f and an estimate) that reads F's values from
the shared cache.  Hyperbolas serve a window of times with one set of
abscissae; De Hoog's lines serve one time each, shifted or not, and invert
the conjugate-symmetric part of F where F lacks that symmetry."""

from __future__ import annotations

import math
from typing import Any, Protocol

import numpy as np

from _zorv import DeHoog

from .. import _compiled
from .._compiled import Hyperbola
from .._plan import Plan
from .state import Values

# The hyperbola's estimate exceeds its true error by about this factor on
# smooth transforms; the first order is predicted from it.
HYPERBOLA_ESTIMATE_MARGIN = 100.0

# Orders of the hyperbola, as evaluations of F of the folded rule (the rule
# on all nodes uses 2N - 1 evaluations for the same contour): the smallest
# and the largest tried.
MIN_ORDER = 8
MAX_ORDER = 128

# De Hoog's rules in the order tried: (M, factor), the half-period T being
# factor 2^(k+1) for the times of the octave [2^k, 2^(k+1)) (T_FACTOR = T / t
# between factor and 2 factor).  Consecutive rules differ in the period 2T
# (another line, another aliasing) or in M at the same period (nested
# abscissae: only the new ones are evaluated).  The series resolves angular
# frequencies up to 2 M pi / T: the short periods come first, for
# oscillating f at large t.
DEHOOG_RULES = ((16, 1.0), (16, 2.0), (32, 1.0), (32, 2.0), (64, 1.0), (64, 2.0), (48, 4.0))

# Rules tried after those, only at times where the rational fit of F found
# a pole near the imaginary axis that they must resolve (angular frequency
# omega: M >= omega T / pi) and only where they do.
BAND_RULES = ((96, 1.0), (96, 2.0), (128, 1.0), (128, 2.0), (192, 1.0), (192, 2.0),
              (256, 1.0), (256, 2.0))

# De Hoog's lines are filled and combined in blocks of this many times, so
# that the rows of abscissae and values of one block are all a call holds
# beside the values of F.
LINES_PER_BLOCK = 512

# Times of a window (spread evenly in its order, the last included) at which
# the far look is compared.
FAR_LOOK_TIMES = 64

class Rule(Protocol):
    """A rule of the automatic mode: its abscissae, and f with its estimate
    (rows of components, a row per time) from the values held there."""

    @property
    def s(self) -> np.ndarray: ...

    def combine(self, values: Values) -> tuple[np.ndarray, np.ndarray]: ...


class PlanRule:
    """A compiled plan as a rule: F's values read at its abscissae."""

    def __init__(self, inverter: Any, times: np.ndarray | float) -> None:
        self.plan = Plan(inverter, times)
        self.s = self.plan.s

    def combine(self, values: Values) -> tuple[np.ndarray, np.ndarray]:
        f, err = self.plan.combine(values.at(self.s), error=True)
        count = int(np.prod(self.plan.shape, dtype=np.int64))
        return np.asarray(f).reshape(count, -1), np.asarray(err).reshape(count, -1)


class DeHoogLine:
    """De Hoog's rule at one time on its line, moved right by shift (the
    shift theorem: the inverse of F(s + shift) is e^(-shift t) f).

    Its series sums the terms of positive frequency only, taking those of
    negative frequency as their conjugates: it inverts F where
    F(conj s) = conj F(s).  For any other F it is given the conjugate-
    symmetric part (F(s) + conj F(conj s)) / 2, whose inverse is Re f, the
    f of every rule here (twice the evaluations)."""

    def __init__(self, plan: Plan, shift: float | None, symmetric: bool) -> None:
        self.plan = plan
        self.s = plan.s if shift is None else plan.s + shift
        self.symmetric = symmetric

    def missing(self, values: Values, into: dict[complex, None]) -> None:
        values.missing(self.s, into)
        if not self.symmetric:
            values.missing(np.conj(self.s), into)

    def combine(self, values: Values) -> tuple[np.ndarray, np.ndarray]:
        """f and its estimate at the plan's time, per component.  A component
        whose values are all exactly zero has a zero series, whose continued
        fraction is 0 exactly (the quotient-difference table itself would
        divide 0 by 0)."""
        v = values.at(self.s)
        if not self.symmetric:
            v = 0.5 * (v + np.conj(values.at(np.conj(self.s))))
        f, err = (np.asarray(a) for a in self.plan.combine(v, error=True))
        zero = ~v.any(axis=0)
        if zero.any():
            f, err = f.copy(), err.copy()
            f[..., zero], err[..., zero] = 0.0, 0.0
        return f, err


class DeHoogLines:
    """De Hoog's rule of order M at many times, each on its line moved right
    by its shift, with its own T_FACTOR: the values and estimates of
    DeHoogLine(Plan(DeHoog(M, T_FACTOR[j]), t[j]), shift[j], symmetric) for
    every j, bit for bit, in compiled calls of LINES_PER_BLOCK times.  The
    times of an octave share their abscissae (octave_factors), so only the
    first row of each run of equal rows is kept, and F's values are gathered
    once per run."""

    def __init__(self, M: int, t_factor: np.ndarray, times: np.ndarray, shift: np.ndarray,
                 symmetric: bool) -> None:
        self.M, self.tol = M, float(DeHoog().TOL)
        self.t_factor, self.times = t_factor, times
        self.symmetric = symmetric
        # the first row of each run of equal rows of abscissae, and per time
        # the run it is in
        runs: list[np.ndarray] = []
        self.run = np.empty(times.size, dtype=np.intp)
        last: np.ndarray | None = None
        count = 0
        for begin in range(0, times.size, LINES_PER_BLOCK):
            block = slice(begin, begin + LINES_PER_BLOCK)
            s = _compiled.dehoog_line_abscissae(M, self.tol, times[block], t_factor[block])
            s = s + shift[block, None]
            starts = np.ones(len(s), dtype=bool)
            starts[1:] = (s[1:] != s[:-1]).any(axis=1)
            if last is not None:
                starts[0] = bool((s[0] != last).any())
            runs.append(s[starts])
            self.run[block] = count - 1 + np.cumsum(starts)
            count += int(starts.sum())
            last = s[-1]
        width = 2 * M + 1
        self.rows = np.concatenate(runs) if runs else np.empty((0, width), dtype=complex)

    def fitting(self, values: Values, room: int) -> tuple[int, dict[complex, None]]:
        """How many of the times, in order, have the abscissae not yet held
        within room, and those abscissae in the order first asked."""
        wanted: dict[complex, None] = {}
        first = np.searchsorted(self.run, np.arange(len(self.rows)))  # each run's first time
        for r, row in enumerate(self.rows):
            new: dict[complex, None] = {}
            for part in (row,) if self.symmetric else (row, np.conj(row)):
                for z in part.tolist():
                    if z not in values.index and z not in wanted:
                        new[z] = None
            if len(wanted) + len(new) > room:
                return int(first[r]), wanted
            wanted.update(new)
        return self.times.size, wanted

    def first(self, count: int) -> DeHoogLines:
        """The lines of the first count times."""
        part = DeHoogLines.__new__(DeHoogLines)
        part.M, part.tol, part.symmetric = self.M, self.tol, self.symmetric
        part.t_factor, part.times, part.run = (self.t_factor[:count], self.times[:count],
                                               self.run[:count])
        part.rows = self.rows[: int(part.run[-1]) + 1 if count else 0]
        return part

    def combine(self, values: Values) -> tuple[np.ndarray, np.ndarray]:
        """f and its estimate at every time, rows of components.  A component
        whose values at a time are all exactly zero has a zero series, whose
        continued fraction is 0 exactly."""
        held = values.at(self.rows)
        components = held.shape[1]
        f = np.empty((self.times.size, components))
        err = np.empty((self.times.size, components))
        if not self.times.size:
            return f, err
        v = held.reshape(len(self.rows), self.rows.shape[1], components)
        if not self.symmetric:
            v = 0.5 * (v + np.conj(values.at(np.conj(self.rows)).reshape(v.shape)))
        zero = ~np.asarray(v.any(axis=1))
        for begin in range(0, self.times.size, LINES_PER_BLOCK):
            block = slice(begin, begin + LINES_PER_BLOCK)
            run = self.run[block]
            f[block], err[block] = _compiled.dehoog_line_combine(
                self.M, self.tol, self.times[block], self.t_factor[block], v[run])
            f[block][zero[run]], err[block][zero[run]] = 0.0, 0.0
        return f, err


def hyperbola(order: int, shift: float, symmetric: bool, t_min: float, t_max: float) -> Hyperbola:
    """The hyperbola of a window at a folded order: all 2N - 1 nodes for F
    without conjugate symmetry."""
    return Hyperbola(N=order if symmetric else 2 * order - 1, SHIFT=shift,
                     t_min=t_min, t_max=t_max if t_max > t_min else None,
                     conjugate_symmetric=symmetric)


def hyperbola_rate(ratio: float) -> float:
    """E of the balanced error exp(-E n / 2) of a rule of n nodes for the
    window ratio t_max / t_min (Weideman and Trefethen 2007), at the best
    angle of the contour: the compiled core's, which chooses the nodes."""
    return _compiled.hyperbola_rate(ratio)


def predicted_order(rate: float, rtol: float) -> int:
    """The folded order whose predicted estimate meets rtol for the rate E of
    the window: the estimate falls like exp(-E N) in the folded order N."""
    eps = float(np.finfo(float).eps)
    digits = math.log(HYPERBOLA_ESTIMATE_MARGIN / max(rtol, eps))
    return min(max(math.ceil(digits / rate + 0.5), MIN_ORDER), MAX_ORDER)


def octave_factors(times: np.ndarray, factor: float) -> np.ndarray:
    """T_FACTOR per time for the half-period T = factor 2^(k+1) shared by the
    times of the octave [2^k, 2^(k+1)), nudged by ulps until t T_FACTOR is T
    exactly (the product the plan forms), so that the abscissae coincide.
    Where no double gives the product exactly (t T_FACTOR steps over T) it
    stays within an ulp of T, and that time's abscissae are its own."""
    period = factor * np.exp2(np.floor(np.log2(times)) + 1.0)
    t_factor = period / times
    for _ in range(8):
        off = times * t_factor != period
        if not off.any():
            break
        up = times[off] * t_factor[off] < period[off]
        t_factor[off] = np.nextafter(t_factor[off], np.where(up, np.inf, -np.inf))
    return t_factor


def spread(count: int) -> np.ndarray:
    """FAR_LOOK_TIMES indices (fewer if count is less) spread evenly over
    range(count), increasing."""
    idx = np.linspace(0, count - 1, FAR_LOOK_TIMES).round().astype(np.intp)
    # steps of at least 1 round to distinct indices: only fewer times repeat
    return idx if count >= FAR_LOOK_TIMES else np.unique(idx)
