"""The stage at t = 0: f(0+) = lim s F(s) as s -> inf on the real axis (the
initial value theorem), read at decades of s."""

from __future__ import annotations

from typing import TYPE_CHECKING

import numpy as np

from .checks import EPS

if TYPE_CHECKING:
    from .state import Rounds, Wanted, Work

# f(0+) = lim s F(s) from s F(s) at s = x0 10^k on the real axis, x0 10^k
# at most INITIAL_VALUE_LARGEST.
INITIAL_VALUE_DECADES = 12
INITIAL_VALUE_LARGEST = 1e300

# The limit is taken to exist where the last steps of s F(s) shrink
# geometrically with a ratio below this.
LIMIT_RATIO = 0.9


def limit(column: np.ndarray) -> tuple[float, float]:
    """The limit of the sequence column (s F(s) at growing s) and its
    estimate: where its last steps shrink geometrically with ratio r < 1 the
    rest adds at most |step| r / (1 - r), with rounding; NaN with an
    infinite estimate where fewer than four values from the start are
    finite, and an infinite estimate where the steps do not shrink (the
    limit does not exist)."""
    finite = np.flatnonzero(np.isfinite(column))
    # the longest run of finite values from the start
    run = finite[: int(np.argmin(np.append(np.diff(finite) == 1, False))) + 1] \
        if finite.size and finite[0] == 0 else np.empty(0, dtype=np.intp)
    if run.size < 4:
        return np.nan, np.inf
    tail = column[run[-4:]]
    steps = np.abs(np.diff(tail))
    with np.errstate(divide="ignore", invalid="ignore"):
        ratio = np.max(steps[1:] / steps[:-1]) if steps[-1] > 0 else 0.0
    if steps[-1] == 0:
        return tail[-1], 4 * EPS * abs(tail[-1])
    if np.isfinite(ratio) and ratio < LIMIT_RATIO:
        return tail[-1], steps[-1] * ratio / (1 - ratio) + 4 * EPS * abs(tail[-1])
    return tail[-1], np.inf


class InitialValueStage:
    """f(0+) at the times 0, from one batch asked with the opening one."""

    budget_note = "max_evaluations reached on the initial value"

    def __init__(self, work: Work) -> None:
        self.zero = np.flatnonzero(work.t == 0)
        self.x = self.abscissae(work) if self.zero.size else None

    @staticmethod
    def abscissae(work: Work) -> np.ndarray:
        positive = work.t[work.served]
        scale = float(positive.min()) if positive.size else 1.0
        # beyond 1/t_min, and finite to the last decade
        start = min(10.0 / scale, INITIAL_VALUE_LARGEST / 10.0**INITIAL_VALUE_DECADES)
        x = start * 10.0 ** np.arange(INITIAL_VALUE_DECADES + 1)
        return x.astype(np.complex128)

    def prefetch(self, work: Work, wanted: Wanted) -> None:
        if self.x is not None:
            work.values.missing(self.x, wanted)

    def rounds(self, work: Work) -> Rounds:
        if self.x is None:
            return
        assert work.record is not None
        v = (self.x[:, None] * work.values.at(self.x)).real
        f = np.full(v.shape[1], np.nan)
        err = np.full(v.shape[1], np.inf)
        for c in range(v.shape[1]):
            f[c], err[c] = limit(v[:, c])
        work.tol.see(f, err)
        accepted = np.array([bool(np.all(err <= work.tol.of(f)))])
        for i in self.zero.tolist():
            work.record.offer(np.array([i]), f[None], err[None], accepted, "initial value",
                              {"s_max": float(self.x[-1].real)})
        work.settle(self.zero)
        yield from ()

    def out_of_budget(self, work: Work) -> None:
        pass
