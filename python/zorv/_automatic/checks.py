"""The automatic mode's judgements, as functions of arrays: when a value is
confirmed, when two rules contradict each other, what a check of a window
says, and what F's values say of F itself.  Values and estimates are rows
of components, one row per time."""

from __future__ import annotations

import math

import numpy as np

from .state import Tolerance

EPS = float(np.finfo(float).eps)

# Two rules contradict each other where they differ by more than this many
# times the tolerance and both estimates: an estimate that misses its error
# by a few times (De Hoog's, where F's own rounding is amplified) is no
# contradiction.
CONTRADICTION_MARGIN = 3.0

# Growth is seen where the far look contradicts a value by this factor times
# the value's estimate, and by FAR_LOOK_OWN_MARGIN times its own (a coarse
# rule far right can underestimate its error some tenfold).
FAR_LOOK_MARGIN = 1e3
FAR_LOOK_OWN_MARGIN = 100.0

# A far look's value is trusted to read a growth rate from where its
# estimate is below this fraction of it.
FAR_LOOK_TRUST = 0.01

# Conjugate symmetry is trusted when F(conj s) matches conj F(s) this closely.
SYMMETRY_TOLERANCE = 1e-13


def confirmed(f: np.ndarray, err: np.ndarray, other: np.ndarray, other_err: np.ndarray,
              tol: Tolerance) -> np.ndarray:
    """Per time (rows): the estimate meets the tolerance and another,
    independent rule agrees within the tolerance and that rule's own
    estimate, for every component."""
    bound = tol.of(f)
    with np.errstate(invalid="ignore"):
        ok = np.isfinite(f) & (err <= bound) & (np.abs(f - other) <= bound + other_err)
    return ok.all(axis=1)


def confirmed_by_accurate(f: np.ndarray, err: np.ndarray, other: np.ndarray,
                          other_err: np.ndarray, tol: Tolerance) -> np.ndarray:
    """As confirmed, where the other rule itself meets the tolerance by its
    own estimate: a coarse rule agrees within its estimate with any value
    that errs by less, so its agreement confirms nothing finer (a pole the
    rule's contour passed on the wrong side, of residue below the coarse
    rule's estimate, would go unseen)."""
    with np.errstate(invalid="ignore"):
        accurate = (other_err <= tol.of(f)).all(axis=1)
    return accurate & confirmed(f, err, other, other_err, tol)


def contradicts(f: np.ndarray, err: np.ndarray, other: np.ndarray, other_err: np.ndarray,
                tol: Tolerance) -> np.ndarray:
    """Per time: the two rules differ, in some component, by more than
    CONTRADICTION_MARGIN times the tolerance and both estimates."""
    with np.errstate(invalid="ignore"):
        apart = np.abs(f - other) > CONTRADICTION_MARGIN * (tol.of(f) + err + other_err)
    return apart.any(axis=1)


def disagreement(f: np.ndarray, err: np.ndarray, other: np.ndarray | None,
                 accepted: np.ndarray) -> np.ndarray:
    """The estimate of values not confirmed: at least how far the other rule
    lies from them."""
    if other is None:
        return err
    with np.errstate(invalid="ignore"):
        gap = np.where(np.isnan(other), 0.0, np.abs(f - other))
    return np.where(accepted[:, None], err, np.fmax(err, gap))


def grossly_apart(f: np.ndarray, err: np.ndarray, g: np.ndarray, gerr: np.ndarray) -> bool:
    """The far look's values g contradict the values held grossly at some
    time: by FAR_LOOK_MARGIN times their estimates, FAR_LOOK_OWN_MARGIN
    times its own and by half its own value."""
    with np.errstate(invalid="ignore"):
        apart = np.abs(f - g)
        gross = ((apart > FAR_LOOK_MARGIN * err) & (apart > FAR_LOOK_OWN_MARGIN * gerr)
                 & (apart > 0.5 * np.abs(g)))
    return bool(gross.any())


def on_shift_grid(rate: np.ndarray | float) -> np.ndarray:
    """A growth rate rounded up to the grid of ratio 2^(1/16) of De Hoog's
    shifts, so that the times of an octave share their abscissae."""
    return np.asarray(np.exp2(np.ceil(16.0 * np.log2(rate)) / 16.0))


def far_look_growth(times: np.ndarray, g: np.ndarray, gerr: np.ndarray, far_shift: float) -> float:
    """The rate c of the growth e^(c t) that the far look's values g show
    over the later half of the times where it is trusted, on the shifts'
    grid; far_shift (as far as it sees) where it shows none it can read."""
    with np.errstate(invalid="ignore"):
        trusted = np.flatnonzero(np.all(gerr <= FAR_LOOK_TRUST * np.abs(g), axis=1))
    if trusted.size < 2:
        return far_shift
    late = trusted[times[trusted] >= 0.5 * times[trusted[-1]]]
    size = np.max(np.abs(g[late]), axis=1)
    if late.size < 2 or times[late[-1]] <= times[late[0]] or not np.all(size > 0):
        return far_shift
    with np.errstate(divide="ignore", invalid="ignore"):
        rate = math.log(size[-1] / size[0]) / (times[late[-1]] - times[late[0]])
    if not (0.0 < rate < far_shift):
        return far_shift
    return float(on_shift_grid(rate))


def growth_rate(t: np.ndarray, f: np.ndarray, floor: float) -> np.ndarray:
    """Per time of t (increasing), the rate c of a steady exponential growth
    of f read from its values (rows): the slopes of ln of the envelope of
    |f| (its running maximum in time) over [t/4, t/2] and [t/2, t] agree
    within a quarter.  0 where they do not (oscillation, a step, too few
    times), where t/4 lies before the first time, or where the envelope
    there is at most floor (a zero, to rounding, shows no growth)."""
    with np.errstate(divide="ignore", invalid="ignore"):
        size = np.max(np.abs(np.nan_to_num(f, nan=0.0)), axis=1)
        running = np.maximum.accumulate(size)
        envelope = np.log(running)
        ok = np.isfinite(envelope) & (running > floor)
        rate = np.zeros(t.size)
        if ok.sum() < 3:
            return rate
        tk, ek = t[ok], envelope[ok]
        half = np.interp(t / 2, tk, ek)
        quarter = np.interp(t / 4, tk, ek)
        late = (envelope - half) / (t / 2)
        early = (half - quarter) / (t / 4)
        steady = (t / 4 >= tk[0]) & ok & (late > 0) & (np.abs(late - early) <= 0.25 * late)
    return np.where(steady, late, 0.0)


def conjugate_symmetric(upper: np.ndarray, lower: np.ndarray) -> bool:
    """Whether F(conj s) = conj F(s) from F's values at probe points (upper)
    and their mirror images (lower)."""
    size = np.maximum(np.abs(upper), np.abs(lower))
    with np.errstate(invalid="ignore"):
        return bool(np.all(np.abs(lower - np.conj(upper)) <= SYMMETRY_TOLERANCE * size))


def drops_imaginary_part(s: np.ndarray, values: np.ndarray) -> bool:
    """F real at every non-real abscissa (at least three), and not constant
    there: a transform is analytic and cannot be real off the real axis
    unless constant."""
    off_axis = s.imag != 0
    if np.count_nonzero(off_axis) < 3:
        return False
    v = values[off_axis]
    finite = v[np.isfinite(v).all(axis=1)]
    return bool(finite.size and np.all(finite.imag == 0)
                and np.ptp(finite.real, axis=0).max() > 0)
