"""The checks of each hyperbola window once its orders are done.

The singularity check: a rational fit of the values the window's rules
hold, whose poles right of a contour (off the real axis, or of positive
real part) show what the values there miss; the times whose values miss
residues that matter go to De Hoog with the band and the growth those
poles ask for.

The growth check: the far look, which sees singularities with positive real
part that every contour tried passed on the wrong side; a window whose
values it contradicts grossly goes to De Hoog on a line moved right by the
growth rate it shows."""

from __future__ import annotations

from typing import TYPE_CHECKING

import numpy as np

from .checks import far_look_growth, grossly_apart, on_shift_grid
from .rules import PlanRule, spread
from .singularities import PoleFit, fit_poles, missed_residues

if TYPE_CHECKING:
    from .hyperbola_windows import Window
    from .state import Rounds, Wanted, Work


class GrowthStage:
    """The far look against each window's values (no evaluations: its values
    are held from the first order's check)."""

    budget_note = "max_evaluations reached on the growth check"

    def __init__(self, windows: list[Window]) -> None:
        self.windows = windows

    def prefetch(self, work: Work, wanted: Wanted) -> None:
        pass  # the far look's abscissae come with each window's first order

    def growth(self, window: Window, work: Work) -> float | None:
        """None unless the far look contradicts the values held grossly at
        some time; then the shift De Hoog's line starts with: the rate c of
        the growth e^(c t) the far look shows over the window's later half
        (so that the shifted F(s + c) has an inverse that does not grow,
        and rounding is magnified by e^(c t) only), or far_shift where it
        shows none."""
        assert work.record is not None
        # a contribution e^(c t) varies slowly over the window: a spread of
        # times, the last among them, is enough to see it
        pick = window.members[spread(window.members.size)]
        times = work.t[pick]
        if window.far_spread is not None and np.array_equal(window.far_spread[0], pick):
            # the first order's check made these values already
            g, gerr = window.far_spread[1], window.far_spread[2]
        else:
            g, gerr = PlanRule(window.far_look(True), times).combine(work.values)
        if not grossly_apart(work.record.f[pick], work.record.err[pick], g, gerr):
            return None
        return far_look_growth(times, g, gerr, window.far_shift)

    def rounds(self, work: Work) -> Rounds:
        if not work.symmetric:
            return
        for w in self.windows:
            growth = self.growth(w, work)
            if growth is not None:
                work.hand_on(w.members)
                work.outcome.contradicted[w.members] = True
                work.start_shift[w.members] = growth
        yield from ()

    def out_of_budget(self, work: Work) -> None:
        pass


class SingularityStage:
    """The rational fit of each window's values (no evaluations: the values
    are those its rules hold).  Times whose values miss residues that the
    fit finds right of their contour are handed on to De Hoog, their
    estimates raised to the residues missed, with the band De Hoog's rules
    must resolve there and the growth its line must pass."""

    budget_note = "max_evaluations reached on the singularity check"

    def __init__(self, windows: list[Window]) -> None:
        self.windows = windows

    def prefetch(self, work: Work, wanted: Wanted) -> None:
        pass

    def fits(self, window: Window, work: Work) -> list[PoleFit | None]:
        """A fit per component of F's values at the abscissae of the window's
        last order (the contour that reaches furthest) and its far look
        (right of every contour: it sees growth), with their mirror images
        for F with conjugate symmetry."""
        assert window.last_nodes is not None
        held = [window.last_nodes, *window.far_nodes.values()]
        s = np.unique(np.concatenate(held))
        s = s[np.array([z in work.values.index for z in s.tolist()], dtype=bool)]
        v = work.values.at(s)
        if work.symmetric:
            mirrored = s.imag != 0
            s = np.concatenate([s, np.conj(s[mirrored])])
            v = np.concatenate([v, np.conj(v[mirrored])])
        return [fit_poles(s, v[:, k]) for k in range(v.shape[1])]

    def rounds(self, work: Work) -> Rounds:
        record = work.record
        assert record is not None
        for w in self.windows:
            if w.last_nodes is None:
                continue
            found = missed_residues(self.fits(w, work), w.contours, w.settled_round,
                                    work.t[w.members], record.f[w.members], work.tol)
            # the band and the growth serve wherever the times go to De Hoog
            members = w.members
            work.growth_known[members] = not found.inconclusive
            work.band[members] = np.fmax(work.band[members], found.frequency)
            rising = found.growth > 0
            work.start_shift[members[rising]] = np.fmax(work.start_shift[members[rising]],
                                                       on_shift_grid(found.growth[rising]))
            hit = found.missed > 0
            if not hit.any():
                continue
            members = w.members[hit]
            work.hand_on(members)
            record.disown(members, found.missed[hit])
        yield from ()

    def out_of_budget(self, work: Work) -> None:
        pass
