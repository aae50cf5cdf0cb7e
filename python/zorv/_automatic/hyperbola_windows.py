"""The first stage at t > 0: the times split into windows, each served by
one hyperbola refined order by order.  Each order is confirmed by an
independent rule: the first by the far look (a coarse hyperbola moved far
right), each later one by the order before, which lies on the other of two
contours.  Times whose estimate stops shrinking, or where two rules that
each meet the tolerance disagree, are handed on to De Hoog."""

from __future__ import annotations

import math
from typing import TYPE_CHECKING

import numpy as np

from .._compiled import Hyperbola
from .checks import EPS, confirmed_by_accurate, disagreement
from .rules import (
    MAX_ORDER,
    PlanRule,
    hyperbola,
    hyperbola_rate,
    predicted_order,
    spread,
)
from .state import worst

if TYPE_CHECKING:
    from .state import Rounds, Wanted, Work

# Widest ratio t_max / t_min served by one hyperbola: the rule's rate of
# convergence falls with the ratio (Weideman and Trefethen 2007), so a wider
# request is split into windows of this ratio.
WINDOW_RATIO = 100.0

# The next order is extrapolated from the estimates at this fraction of the
# rate of convergence measured (or, where nothing is measured, predicted).
ORDER_RATE_SAFETY = 0.8

# A measured rate is believed within these factors of the window's predicted
# rate (an estimate at its rounding floor, or one that happens to be small,
# reads as a rate far off).
RATE_BELIEVED = (0.5, 1.5)

# Each order costs a rule of its own (the contours differ): the next order
# aims this factor below the tolerance, so that it seldom falls just short.
NEXT_ORDER_MARGIN = 10.0

# The check of the first order, the far look (a folded hyperbola moved far
# right), has this fraction of its nodes (at least CHECK_MIN_ORDER).  Its
# grid and contour differ from the rule's, so an error of the rule that its
# own estimate cannot see (at the grid's own frequency, or from a
# singularity between the contours) shows as a disagreement beyond the
# check's estimate; it costs a fraction of a rule, not a second one.
CHECK_FRACTION = 0.25
CHECK_MIN_ORDER = 10

# The far look: the check order moved right by FAR_LOOK_DIGITS / t_max,
# where its rounding eps e^(SHIFT t_max) is 1e-3.
FAR_LOOK_DIGITS = math.log(1e-3 / EPS)

# A time whose estimate shrinks by less than this factor from one order to
# the next on the same contour (two rounds apart: the contours alternate) has
# stopped converging on the hyperbola (rounding, a singularity off the
# negative real axis): it is handed on to De Hoog.
STALLED = 0.3

# The checking contour's shift times t_max: one digit of the rule's error.
VERIFY_SHIFT_DIGITS = math.log(10.0)

# Nodes of the first rule whose mirror images test F's conjugate symmetry.
SYMMETRY_PROBES = 1


def check_order(order: int) -> int:
    """The order of the check of the first rule: a fraction of its digits."""
    return max(CHECK_MIN_ORDER, math.ceil(CHECK_FRACTION * order))


def verification_shift(rtol: float, t_max: float) -> float:
    """The SHIFT of the hyperbola that checks another.  Moving the contour
    right by a multiplies the rule's errors at t by e^(a t), so a t_max is
    held to ln 10 (a digit) and to what rounding allows, eps e^(a t) below
    rtol / 1e5."""
    return min(max(math.log(max(rtol, EPS) / (1e5 * EPS)), 0.0), VERIFY_SHIFT_DIGITS) / t_max


def split_windows(t: np.ndarray, idx: np.ndarray, rtol: float) -> list[Window]:
    """The times idx of t in windows of ratio at most WINDOW_RATIO, evenly in
    ln t, members in increasing time."""
    if idx.size == 0:
        return []
    times = t[idx]
    if np.all(times[1:] >= times[:-1]):
        order = idx  # already in order: the stable sort keeps it
    else:
        order = idx[np.argsort(times, kind="stable")]
        times = t[order]
    lo, hi = float(times[0]), float(times[-1])
    # the logarithms apart where hi / lo overflows
    wide = hi / lo == math.inf
    span = math.log(hi) - math.log(lo) if wide else math.log(hi / lo)
    count = max(1, math.ceil(span / math.log(WINDOW_RATIO) - 1e-9))
    with np.errstate(divide="ignore", invalid="ignore"):
        ratio = np.log(times) - math.log(lo) if wide else np.log(times / lo)
        place = ratio / span * count if hi > lo else 0 * times
    edges = np.minimum(np.floor(place).astype(np.int64), count - 1)
    windows = []
    for k in np.flatnonzero(np.bincount(edges, minlength=count)).tolist():
        members = order[edges == k]
        wt = t[members]
        windows.append(Window(members, float(wt.min()), float(wt.max()), rtol))
    return windows


class Window:
    """Times served by one hyperbola, refined order by order; each order is
    compared with the one before, which lies on a contour shifted right.
    The window also holds its far look, its last order's abscissae and
    every order's contour, which the later stages judge with."""

    def __init__(self, members: np.ndarray, t_min: float, t_max: float, rtol: float) -> None:
        self.members = members
        self.t_min, self.t_max = t_min, max(t_max, t_min)
        self.rate = hyperbola_rate(self.t_max / self.t_min)
        self.order = predicted_order(self.rate, rtol)
        self.check_order = check_order(self.order)
        self.verify_shift = verification_shift(rtol, self.t_max)
        self.far_shift = FAR_LOOK_DIGITS / self.t_max
        self.rounds = 0
        self.pending = np.ones(members.size, dtype=bool)
        # the last two orders' values, estimates and verdicts per member
        self.previous: np.ndarray | None = None
        self.previous_err = np.full(members.size, np.inf)
        self.previous_order = 0
        self.before_err = np.full(members.size, np.inf)
        self.previous_meets = np.zeros(members.size, dtype=bool)
        self.previous_full = np.empty(0)
        self.rule: PlanRule | None = None
        self.inverter: Hyperbola | None = None
        self.probe: np.ndarray | None = None
        # the far look by symmetry, its abscissae, and its values at the
        # spread of times (member indices, f, err) once combined
        self.far_looks: dict[bool, Hyperbola] = {}
        self.far_nodes: dict[bool, np.ndarray] = {}
        self.far_spread: tuple[np.ndarray, np.ndarray, np.ndarray] | None = None
        # the last order's abscissae and every order's contour, for the
        # singularity check
        self.last_nodes: np.ndarray | None = None
        self.contours: list[dict[str, float]] = []
        # per member the round whose value was accepted (-1 for none)
        self.settled_round = np.full(members.size, -1, dtype=np.intp)
        self.done = False

    def active(self) -> bool:
        return not self.done

    # -- the rules ------------------------------------------------------------

    def _hyperbola(self, order: int, shift: float, symmetric: bool) -> Hyperbola:
        return hyperbola(order, shift, symmetric, self.t_min, self.t_max)

    def _rules(self, symmetric: bool) -> None:
        """This round's rule: consecutive orders alternate between the
        contour and the contour moved right."""
        shift = self.verify_shift if self.rounds % 2 == 1 else 0.0
        self.inverter = self._hyperbola(self.order, shift, symmetric)

    def plan_next(self, work: Work, wanted: Wanted | None = None) -> None:
        """The next rule's folded abscissae; the mirror images follow once F
        is known not to be conjugate-symmetric."""
        self._rules(True)
        # a hyperbola's abscissae do not depend on the times: the plan of the
        # pending times gives them
        self.rule = PlanRule(self.inverter, work.t[self.members[self.pending]])
        if wanted is not None:
            work.values.missing(self.rule.s, wanted)

    def complete(self, work: Work, wanted: Wanted) -> None:
        """The abscissae of this round's rule: all nodes for F without
        conjugate symmetry, and with the first order the far look's."""
        symmetric = bool(work.symmetric)
        if not symmetric:
            self._rules(False)
            self.rule = PlanRule(self.inverter, work.t[self.members[self.pending]])
        assert self.rule is not None
        work.values.missing(self.rule.s, wanted)
        if self.rounds == 0:
            # the far look's abscissae, shared by every time of the window
            work.values.missing(self.far_look_nodes(symmetric), wanted)

    def symmetry_probe(self) -> np.ndarray:
        """A node of the first rule whose mirror image is asked too: F(conj
        s) = conj F(s) at one point off the real axis where F is analytic
        holds everywhere or, for F with complex coefficients, fails there
        but for a coincidence."""
        if self.probe is None:
            assert self.rule is not None
            s = self.rule.s
            self.probe = s[len(s) // 2 : len(s) // 2 + SYMMETRY_PROBES]
        return self.probe

    def far_look(self, symmetric: bool = True) -> Hyperbola:
        """A coarse hyperbola (the check order) moved right until its
        rounding at t_max is 1e-3 of the terms: it sees singularities up to
        far_shift to the right, whose contributions e^(c t) swamp that
        rounding, and its grid and contour differ from every order's, so it
        checks the first order where that one's own estimate is blind (an
        error at the grid's own frequency)."""
        if symmetric not in self.far_looks:
            self.far_looks[symmetric] = self._hyperbola(self.check_order, self.far_shift, symmetric)
        return self.far_looks[symmetric]

    def far_look_nodes(self, symmetric: bool = True) -> np.ndarray:
        """The far look's abscissae, shared by every time of the window."""
        if symmetric not in self.far_nodes:
            self.far_nodes[symmetric] = PlanRule(self.far_look(symmetric), self.t_min).s
        return self.far_nodes[symmetric]

    # -- judging an order -----------------------------------------------------

    def _measured_rate(self, worst_now: np.ndarray, before: np.ndarray, left: np.ndarray,
                       n: int, m: int) -> float:
        """The rate E of exp(-E N) read from the estimates of the orders n and
        m < n at the times left (the slowest of them), believed within
        RATE_BELIEVED of the predicted rate; the predicted rate where
        nothing is read."""
        low, high = RATE_BELIEVED[0] * self.rate, RATE_BELIEVED[1] * self.rate
        if n <= m or not left.any():
            return self.rate
        with np.errstate(divide="ignore", invalid="ignore"):
            rates = np.log(before[left] / worst_now[left]) / (n - m)
        rates = rates[np.isfinite(rates)]
        if not rates.size:
            return self.rate
        return min(max(float(rates.min()), low), high)

    def _next_order(self, worst_now: np.ndarray, bound: np.ndarray, left: np.ndarray,
                    rate: float) -> int:
        """The next order: where the estimate, falling like exp(-E N) in the
        folded order N, should meet the tolerance at every time left (at most
        half as many nodes again, at least four more)."""
        n = self.order
        target = float(n)
        if left.any():
            with np.errstate(divide="ignore", invalid="ignore"):
                short = np.log(NEXT_ORDER_MARGIN * worst_now[left] / bound[left])
            short = short[np.isfinite(short)]
            if short.size:
                target = n + max(float(short.max()), 0.0) / (ORDER_RATE_SAFETY * rate)
        target = min(max(target, n + 4.0), 1.5 * n)
        return math.ceil(target)

    def _far_look_values(self, work: Work, at: np.ndarray, meets: np.ndarray,
                         components: int) -> tuple[np.ndarray, np.ndarray]:
        """The far look at the first order's times where that order meets the
        tolerance (elsewhere nothing can be confirmed, nor can both rules meet
        it and disagree): first at FAR_LOOK_TIMES of them spread
        evenly, then at the others only if it met the tolerance somewhere
        there.  A coarse rule far right whose estimate misses the tolerance
        at a spread of times misses it at the times between (its error
        varies slowly with t), where it would confirm nothing; NaN values
        with infinite estimates stand for it there."""
        other = np.full((at.size, components), np.nan)
        other_err = np.full((at.size, components), np.inf)
        look = np.flatnonzero(meets)
        if not look.size:
            return other, other_err
        spread_rows = np.zeros(look.size, dtype=bool)
        spread_rows[spread(look.size)] = True
        for rows in (look[spread_rows], look[~spread_rows]):
            if not rows.size:
                break
            members: np.ndarray = self.members[at[rows]]
            rule = PlanRule(self.far_look(bool(work.symmetric)), work.t[members])
            g, gerr = rule.combine(work.values)
            other[rows], other_err[rows] = g, gerr
            if self.far_spread is None and work.symmetric:
                self.far_spread = (self.members[at[rows]], other[rows], other_err[rows])
            with np.errstate(invalid="ignore"):
                met = (other_err[rows] <= work.tol.of(other[rows])).all(axis=1)
            if not met.any():
                break
        return other, other_err

    def _offer(self, work: Work, at: np.ndarray, f: np.ndarray, shown: np.ndarray,
               accepted: np.ndarray, inv: Hyperbola) -> None:
        assert work.record is not None
        work.record.offer(self.members[at], f, shown, accepted, "Hyperbola",
                          {"N": int(inv.N), "SHIFT": float(inv.SHIFT),  # type: ignore[arg-type]
                           "t_min": self.t_min, "t_max": self.t_max,
                           "conjugate_symmetric": bool(inv.conjugate_symmetric)})

    def judge(self, work: Work) -> np.ndarray:
        """Accept the pending times where an order meets the tolerance and an
        independent rule agrees within the tolerance and that rule's
        estimate: the order before it, on the other contour, or for the
        first order the far look; hand on those that stopped converging.
        Returns the members handed on to De Hoog."""
        assert self.inverter is not None
        assert self.rule is not None
        at = np.flatnonzero(self.pending)
        f, err = self.rule.combine(work.values)
        self.last_nodes = self.rule.s
        self.contours.append(self.rule.plan._native.contour)
        work.tol.see(f, err)
        worst_now = worst(err)
        bound = work.tol.of(f)
        meets = worst_now <= bound.min(axis=1)
        if self.previous is None:
            self.previous = np.full((self.members.size, f.shape[1]), np.nan)
            self.previous_full = np.full((self.members.size, f.shape[1]), np.inf)
            other, other_err = self._far_look_values(work, at, meets, f.shape[1])
            other_meets = worst(other_err) <= bound.min(axis=1)
        else:
            other, other_err = self.previous[at], self.previous_full[at]
            other_meets = self.previous_meets[at]
        accepted = confirmed_by_accurate(f, err, other, other_err, work.tol)
        # Not improving (rounding, a singularity the contour cannot pass), or
        # two rules that each meet the tolerance and disagree (a singularity
        # between the contours): the hyperbola is done.  Orders two rounds
        # apart lie on the same contour.
        disagree = ~accepted & meets & other_meets
        stalled = ~accepted & (~np.isfinite(worst_now)
                               | (worst_now > STALLED * self.before_err[at]) | disagree)
        work.outcome.contradicted[self.members[at[disagree]]] = True
        # the far look is too coarse to bound the values it does not confirm
        # (and judges growth against their own estimates later)
        shown = err if self.rounds == 0 else disagreement(f, err, other, accepted)
        self._offer(work, at, f, shown, accepted, self.inverter)
        left = ~(accepted | stalled)
        rate = self._measured_rate(worst_now, self.previous_err[at], left, self.order,
                                   self.previous_order)
        self.previous[at] = f
        self.previous_full[at] = err
        self.before_err[at] = self.previous_err[at]
        self.previous_err[at] = worst_now
        self.previous_meets[at] = meets
        self.previous_order = self.order
        self.pending[at[accepted | stalled]] = False
        self.settled_round[at[accepted]] = self.rounds
        handed = self.members[at[stalled]]
        self.rounds += 1
        # Where the far look could not confirm the first order, the next
        # order does: a check at the far look's order cannot meet a
        # tolerance that the first order meets with its margin, so it could
        # not confirm either.
        self.order = self._next_order(worst_now, bound.min(axis=1), left, rate)
        return self._close(handed)

    def _close(self, handed: np.ndarray) -> np.ndarray:
        if not self.pending.any():
            self.done = True
        elif self.order > MAX_ORDER:
            handed = np.concatenate([handed, self.members[self.pending]])
            self.pending[:] = False
            self.done = True
        return handed


class HyperbolaStage:
    """Hyperbola orders in every window until each time is accepted or
    handed on; one batch per round serves every window."""

    budget_note = "max_evaluations reached on the hyperbola"

    def __init__(self, work: Work) -> None:
        positive = np.flatnonzero(work.served)
        self.windows = split_windows(work.t, positive, work.tol.rtol)

    def prefetch(self, work: Work, wanted: Wanted) -> None:
        """Each window's first order and its far look, folded; and the mirror
        image of a probe node."""
        for w in self.windows:
            w.plan_next(work, wanted)
            work.values.missing(w.far_look_nodes(), wanted)
        if self.windows:
            work.values.missing(np.conj(self.windows[0].symmetry_probe()), wanted)

    def rounds(self, work: Work) -> Rounds:
        while True:
            live = [w for w in self.windows if w.active()]
            wanted: Wanted = {}
            for w in live:
                w.complete(work, wanted)
            yield wanted
            for w in live:
                work.hand_on(w.judge(work))
            if not any(w.active() for w in self.windows):
                return
            for w in self.windows:
                if w.active():
                    w.plan_next(work)

    def out_of_budget(self, work: Work) -> None:
        pass
