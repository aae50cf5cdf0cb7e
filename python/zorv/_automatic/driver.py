"""The automatic mode's round loop: the stages in turn, each round one batch
of abscissae.

The work object (Work) holds what every stage shares: the times, the
tolerance, the budget, F's values by abscissa, the record of each time's
value and what the stages say of each time.  A stage is a class whose
``rounds`` generator yields the abscissae it wants for one round (a dict
used as an ordered set; None when the budget cannot serve it) and, resumed
once they are held, judges: it offers values to the record, closes the
times it settles, and hands times on to the stages after it.  The driver
asks for each round's abscissae not yet evaluated, in one batch, and the
generator it is written as is what AdaptivePlan's ask and tell rest on."""

from __future__ import annotations

from collections.abc import Generator
from typing import Protocol

import numpy as np

from .checks import conjugate_symmetric, drops_imaginary_part
from .dehoog_lines import DeHoogStage
from .hyperbola_windows import HyperbolaStage
from .initial_value import InitialValueStage
from .state import TIMES_SERVED, Rounds, Wanted, Work
from .window_checks import GrowthStage, SingularityStage

Strategy = Generator[np.ndarray, np.ndarray, None]


class Stage(Protocol):
    """One stage of the automatic mode (see the module's docstring)."""

    # the note when max_evaluations stops the stage
    budget_note: str

    def prefetch(self, work: Work, wanted: Wanted) -> None:
        """Abscissae asked in the opening batch, before F is known."""

    def rounds(self, work: Work) -> Rounds:
        """The stage's rounds: yields what each wants, judges when resumed."""
        ...

    def out_of_budget(self, work: Work) -> None:
        """What the stage's values are worth when the budget stops it."""


class Driver:
    """The strategy, written as a generator: it yields batches of abscissae
    and is sent F's values there (rows of shape (batch, components))."""

    def __init__(self, times: np.ndarray, rtol: float, atol: float | None,
                 max_evaluations: int | None) -> None:
        self.work = Work(times, rtol, atol, max_evaluations)
        self.asked = np.empty(0, dtype=np.complex128)
        self.completed = False

    def strategy(self) -> Strategy:
        """run, marking its end: a generator closed before that was ended by
        an exception inside it (an interrupt, a lack of memory)."""
        yield from self.run()
        self.completed = True

    def _ask(self, wanted: Wanted | None) -> Generator[np.ndarray, np.ndarray, bool]:
        """Ask for the abscissae not yet evaluated; False when the budget
        does not allow them (nothing is asked then)."""
        work = self.work
        if wanted is None:
            return False
        if not wanted:
            return True
        if len(wanted) > work.room():
            return False
        s = np.fromiter(wanted.keys(), dtype=np.complex128, count=len(wanted))
        self.asked = s  # before the yield: the batch waiting is known at any moment
        values = yield s  # checked by AdaptivePlan before they are sent
        work.evaluations += s.size
        work.values.add(list(wanted.keys()), values)
        return True

    def run(self) -> Strategy:
        work = self.work
        self._note_times_not_served()
        work.settle(np.flatnonzero(~work.served & (work.t != 0)))
        hyperbolas = HyperbolaStage(work)
        windows = hyperbolas.windows
        stages: list[Stage] = [InitialValueStage(work), hyperbolas, SingularityStage(windows),
                               GrowthStage(windows), DeHoogStage()]
        # the opening batch: what every stage can ask before F is known
        wanted: Wanted = {}
        for stage in stages:
            stage.prefetch(work, wanted)
        asked = yield from self._ask(wanted)
        record = work.start_record()
        if not asked:
            work.notes.append("max_evaluations allows no first batch")
            work.outcome.budget_spent = True
            return
        if record.f.shape[1] == 0:
            # F without components: f has none either, and nothing is unknown
            record.accepted[:] = True
            work.outcome.open[:] = False
            return
        if windows:
            if drops_imaginary_part(*work.values.every()):
                work.notes.append(
                    "F returned real values at complex abscissae: a transform is analytic and "
                    "cannot be real off the real axis unless constant "
                    "(was the imaginary part dropped?)")
                work.outcome.unusable_f = True
                stages = stages[:1]
            else:
                probe = windows[0].symmetry_probe()
                work.symmetric = conjugate_symmetric(work.values.at(probe),
                                                     work.values.at(np.conj(probe)))
        for stage in stages:
            rounds = stage.rounds(work)
            for round_wanted in rounds:
                if not (yield from self._ask(round_wanted)):
                    rounds.close()
                    work.notes.append(stage.budget_note)
                    work.outcome.budget_spent = True
                    stage.out_of_budget(work)
                    return
        work.outcome.open[:] = False  # every stage has done its work

    def _note_times_not_served(self) -> None:
        """A note naming the positive times outside TIMES_SERVED (their
        values stay NaN, named in the warning)."""
        t = self.work.t
        with np.errstate(invalid="ignore"):
            outside = np.flatnonzero(np.isfinite(t) & (t > 0) & ~self.work.served)
        if outside.size:
            first = int(outside[0])
            self.work.notes.append(
                f"{outside.size} times lie outside [{TIMES_SERVED[0]:.3g}, "
                f"{TIMES_SERVED[1]:.3g}], where the abscissae 1e-3/t to 1e3/t are not all "
                f"normal numbers, and are left NaN: the first at flat index {first} "
                f"(t={float(t[first]):.6g})")
