"""The last stage: De Hoog's method at the times the hyperbolas handed on.

Its rules (orders M and periods 2T alternating) are tried in turn, each
compared with every earlier one of another period, both ways; the times of
an octave share the period and so their abscissae (nested in M as well).
Where the values show f growing steadily, or De Hoog's estimate is
infinite, the line moves right by the shift theorem,
f(t) = e^(a t) L^-1[F(s + a)](t)."""

from __future__ import annotations

import math
from typing import TYPE_CHECKING

import numpy as np

from _zorv import DeHoog

from .._validation import SCALE_TRUST, request_scale
from .checks import EPS, confirmed, contradicts, disagreement, growth_rate, on_shift_grid
from .rules import BAND_RULES, DEHOOG_RULES, DeHoogLines, octave_factors

if TYPE_CHECKING:
    from .state import Rounds, Wanted, Work

# Two De Hoog rules of different periods confirm a value that meets the
# tolerance where they agree within it and the other rule's estimate, counted
# up to this many tolerances (an estimate beyond that confirms nothing).
DEHOOG_CHECK_SLACK = 4.5

# Shift-theorem steps of De Hoog's line for growing f, in units of the gamma
# of its shortest period: the line moves to gamma (1 + SHIFT_STEPS[k]).
SHIFT_STEPS = (1.0, 3.0, 7.0, 15.0)


def _line_tol() -> float:
    """De Hoog's TOL, the compiled default: its line is Re s = gamma =
    -ln(TOL) / (2 T)."""
    return float(DeHoog().TOL)


def resolves(M: int, factor: float, octave_end: np.ndarray, band: np.ndarray) -> np.ndarray:
    """Per time: De Hoog's rule (M, factor) resolves the angular frequency
    band there, 2 M pi / T >= 2 band, T = factor octave_end the half-period
    of the time's octave [octave_end / 2, octave_end) (its series samples F
    at the frequencies k pi / T, k <= 2 M, and a pole's residue needs those
    on both sides of it)."""
    return M * math.pi >= band * (factor * octave_end)


class LadderRule:
    """One De Hoog rule's values, estimates and parameters at the times of a
    ladder (NaN where it was not applied)."""

    def __init__(self, M: int, factor: float, n: int, components: int) -> None:
        self.M, self.factor = M, factor
        self.f = np.full((n, components), np.nan)
        self.err = np.full((n, components), np.inf)
        self.t_factor = np.full(n, np.nan)
        self.shift = np.zeros(n)

    def keep(self, at: np.ndarray, f: np.ndarray, err: np.ndarray, t_factor: np.ndarray,
             shift: np.ndarray) -> None:
        self.f[at], self.err[at] = f, err
        self.t_factor[at], self.shift[at] = t_factor, shift

    def forget(self, at: np.ndarray) -> None:
        """The line of these times moved: the values no longer compare."""
        self.f[at], self.err[at] = np.nan, np.inf


def contradicted_from_right(rule: LadderRule, others: list[LadderRule], at: np.ndarray,
                            work: Work) -> np.ndarray:
    """Per time: a rule of shorter period, whose line Re s = gamma lies
    further right (gamma = ln(1/TOL) / 2T), contradicts the rule's value.
    Every line between the same two singularities gives the same wrong
    function when a singularity lies right of them, so rules of long period
    agreeing with each other prove nothing against one whose line passed
    right of it."""
    f, err = rule.f[at], rule.err[at]
    bad = np.zeros(at.size, dtype=bool)
    for other in others:
        if other.factor < rule.factor:
            bad |= contradicts(f, err, other.f[at], other.err[at], work.tol)
    return bad


class DeHoogStage:
    """De Hoog's rules at the times not accepted; times that none confirmed
    and whose estimate was infinite at some rule (f grows past the line) go
    through the rules again on a line moved right by the shift theorem, in
    steps; the values held are replaced only by better judged ones."""

    budget_note = "max_evaluations reached on De Hoog"

    def prefetch(self, work: Work, wanted: Wanted) -> None:
        pass

    def out_of_budget(self, work: Work) -> None:
        pass

    def rounds(self, work: Work) -> Rounds:
        assert work.record is not None
        left = np.concatenate(work.handed) if work.handed else np.empty(0, dtype=np.intp)
        if left.size:
            left = np.unique(left)
            left = left[~work.record.accepted[left]]
        if not left.size:
            return
        idx = left
        shift = work.start_shift[left].copy()
        steps = np.zeros(idx.size, dtype=np.int64)
        diverged = np.zeros(idx.size, dtype=bool)
        pending = np.ones(idx.size, dtype=bool)
        while True:
            yield from self.ladder(work, idx, pending, shift, steps, diverged)
            again = pending & diverged & (steps < len(SHIFT_STEPS)) & ~work.growth_known[idx]
            work.settle(idx[~again])
            if not again.any():
                return
            # gamma of the shortest period, the same for the times of an octave
            # (one operation a statement: NumPy's stubs make the checker of
            # types slow on chains of ufuncs)
            times: np.ndarray = work.t[idx[again]]
            octave: np.ndarray = np.floor(np.log2(times))
            period: np.ndarray = DEHOOG_RULES[0][1] * np.exp2(octave + 1.0)
            gamma = -math.log(_line_tol()) / (2.0 * period)
            step: np.ndarray = np.array(SHIFT_STEPS)[steps[again]]
            shift[again] = gamma * step
            steps[again] += 1
            diverged[:] = False
            pending &= again

    def lines(self, work: Work, M: int, factor: float, at: np.ndarray, idx: np.ndarray,
              shift: np.ndarray) -> tuple[DeHoogLines, np.ndarray, np.ndarray, Wanted]:
        """De Hoog's rule (M, factor) at the times idx[at]: as many times, in
        order, as the budget allows, with their T_FACTOR and the abscissae
        not yet held.  Times in one octave [2^k, 2^(k+1)) share the
        half-period T = factor 2^(k+1), so that their abscissae
        gamma + i j pi / T coincide and are evaluated once (the series
        represents f on (0, 2T), and T_FACTOR = T / t lies between factor
        and 2 factor)."""
        times = work.t[idx[at]]
        t_factor = octave_factors(times, factor)
        lines = DeHoogLines(M, t_factor, times, shift[at], bool(work.symmetric))
        count, wanted = lines.fitting(work.values, work.room())
        return lines.first(count), at[:count], t_factor[:count], wanted

    def ladder(self, work: Work, idx: np.ndarray, pending: np.ndarray, shift: np.ndarray,
               steps: np.ndarray, diverged: np.ndarray) -> Rounds:
        """De Hoog's rules in turn at the pending times, each compared with
        every one before of another period at that time (an order or a period
        that does not suit f does not block the others; rules of one period
        share their aliasing and do not check each other).  Marks the times
        whose estimate is infinite (f grows past the line; at long periods
        an oscillation can read so too, hence a pass of its own), and moves
        the line of a time where the values show f growing steadily."""
        record = work.record
        assert record is not None
        earlier: list[LadderRule] = []
        band = work.band[idx]
        octave_end: np.ndarray = np.exp2(np.floor(np.log2(work.t[idx])) + 1.0)
        rules = DEHOOG_RULES + (BAND_RULES if band.any() else ())
        tried = np.zeros(idx.size, dtype=bool)  # a rule of this ladder ran there
        for rule, (M, factor) in enumerate(rules):
            if not pending.any():
                break
            at = np.flatnonzero(pending & resolves(M, factor, octave_end, band)
                                & ((band > 0) | (rule < len(DEHOOG_RULES))))
            if at.size == 0:
                continue
            lines, at, t_factor, wanted = self.lines(work, M, factor, at, idx, shift)
            yield wanted if at.size else None
            times = work.t[idx[at]]
            g, gerr = lines.combine(work.values)
            grow = np.exp(shift[at] * times)[:, None]
            with np.errstate(invalid="ignore", over="ignore"):
                f, err = g * grow, gerr * grow
            # The request's scale from values that a rule of another period
            # gives within 1 % (and from those confirmed, below): a line
            # that passed a singularity, or one moved right for growth f may
            # not have, gives wild values with small estimates, and a scale
            # raised by them loosens atol for every time.
            work.tol.see(*self.corroborated(f, err, earlier, at, factor))
            accepted = np.zeros(at.size, dtype=bool)
            gap = np.full(f.shape, np.nan)
            confirms: list[tuple[LadderRule, np.ndarray]] = []
            current = LadderRule(M, factor, idx.size, f.shape[1])
            current.keep(at, f, err, t_factor, shift[at])
            for other in earlier:
                if other.factor == factor:
                    continue
                accepted |= confirmed(f, err, other.f[at], np.minimum(
                    other.err[at], DEHOOG_CHECK_SLACK * work.tol.of(f)), work.tol)
                # and the other way round: an earlier rule that met the
                # tolerance, confirmed by this one within its estimate
                confirms.append((other, confirmed(other.f[at], other.err[at], f, np.minimum(
                    err, DEHOOG_CHECK_SLACK * work.tol.of(f)), work.tol)
                    & ~contradicted_from_right(other, [*earlier, current], at, work)))
                with np.errstate(invalid="ignore"):
                    gap = np.fmin(gap, np.abs(f - other.f[at]))
            contradicted = contradicted_from_right(current, earlier, at, work)
            work.outcome.contradicted[idx[at[contradicted]]] = True
            accepted &= ~contradicted
            shown = disagreement(f, err, f - gap, accepted)
            record.offer(idx[at], f, shown, accepted, "DeHoog", {"M": M},
                         per_row={"T_FACTOR": t_factor, "shift": shift[at]},
                         replace=~tried[at] & (not steps[at].any()),
                         overrule=bool(shift[at].any()))
            for other, confirmed_there in confirms:
                rows = at[confirmed_there & ~accepted]
                if rows.size:
                    record.offer(idx[rows], other.f[rows], other.err[rows],
                                 np.ones(rows.size, dtype=bool), "DeHoog", {"M": other.M},
                                 per_row={"T_FACTOR": other.t_factor[rows],
                                          "shift": other.shift[rows]})
                    accepted |= confirmed_there
            work.tol.see(f[accepted], err[accepted])
            earlier.append(current)
            tried[at] = True
            pending[at[accepted]] = False
            diverged[at[~accepted & ~np.isfinite(err).all(axis=1)]] = True
            # f growing at a rate c that the line sees (aliasing TOL e^(2 c T)):
            # invert F(s + c) instead, whose inverse e^(-c t) f does not grow.
            rate = self.growth(work, idx)
            growing = at[~accepted & (rate[at] > 2.0 * shift[at])
                         & (rate[at] * work.t[idx[at]] > 1.0) & (steps[at] < len(SHIFT_STEPS))]
            if growing.size:
                # on the grid of the shifts, so that times of one octave
                # share their abscissae
                shift[growing] = on_shift_grid(rate[growing])
                steps[growing] += 1
                for other in earlier:
                    other.forget(growing)

    @staticmethod
    def corroborated(f: np.ndarray, err: np.ndarray, earlier: list[LadderRule], at: np.ndarray,
                     factor: float) -> tuple[np.ndarray, np.ndarray]:
        """The rows of f (and err) that an earlier rule of another period
        gives within SCALE_TRUST of them."""
        near = np.zeros(at.size, dtype=bool)
        for other in earlier:
            if other.factor != factor:
                with np.errstate(invalid="ignore"):
                    near |= (np.abs(f - other.f[at]) <= SCALE_TRUST * np.abs(f)).all(axis=1)
        return f[near], err[near]

    def growth(self, work: Work, idx: np.ndarray) -> np.ndarray:
        """Per time of idx, the rate of a steady exponential growth of f read
        from the values held (checks.growth_rate), the envelope counted
        from the request's absolute tolerance, or sqrt(eps) of its scale if
        less (the zero before a delay, to rounding, shows no growth)."""
        assert work.record is not None
        order = np.argsort(work.t[idx], kind="stable")
        times: np.ndarray = work.t[idx[order]]
        f: np.ndarray = work.record.f[idx[order]]
        # the scale of the values held as well as the request's: it counts
        # only values corroborated, which the first rule cannot have yet
        scale = max(work.tol.scale, request_scale(f, work.record.err[idx[order]]))
        atol = work.tol.absolute() if work.tol.atol is not None else work.tol.rtol * scale
        floor = min(atol, math.sqrt(EPS) * scale)
        rate = np.zeros(idx.size)
        rate[order] = growth_rate(times, f, floor)
        return rate
