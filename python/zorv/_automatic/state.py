"""The state the automatic mode's stages share: F's values by abscissa, the
tolerance, the record of each time's value, and each time's status."""

from __future__ import annotations

import enum
from collections.abc import Generator
from types import MappingProxyType
from typing import Any

import numpy as np

from .._validation import request_scale

# The positive times served: every rule's abscissae, of order 1e-3/t to 1e3/t
# (shifts included), and the values there of the transform of a bounded f,
# of order t, are then normal doubles with a margin of 2^60 for the rules'
# products, neither overflowing nor losing digits below 2^-1022.
TIMES_SERVED = (2.0**-960, 2.0**960)

# A value held is overruled by a rule that sees further (a shifted De Hoog
# line) where the two differ by this many times both estimates, and by half
# the new value.
OVERRULE = 10.0


# The hull of a time's values counts those whose estimate is below this
# many times |f| or the request's scale.
HULL_SPAN = 10.0


class Status(enum.IntEnum):
    """What the automatic mode found at each time (``info["status"]``).

    ======================  ===================================================
    CONFIRMED               The estimate meets ``atol + rtol |f|`` and an
                            independent rule agrees within it: ``converged``.
    UNCONFIRMED             The estimate meets the tolerance, but no
                            independent rule confirmed the value.
    NOT_CONVERGED           No rule's estimate met the tolerance: every rule
                            tried stopped short (rounding, or a singularity
                            none could pass).
    CONTRADICTED            Two rules disagreed beyond the tolerance and their
                            estimates, and none settled it.
    BUDGET_SPENT            ``max_evaluations`` ran out before the value was
                            confirmed.
    NOT_FINITE              No rule gave a finite value (F's values not finite
                            there, or the rule overflowed).
    UNUSABLE_F              F's values cannot be inverted: real at every
                            complex abscissa (an imaginary part dropped).
    NO_INITIAL_VALUE        t = 0: s F(s) did not settle to a limit f(0+) as s
                            grew along the real axis.
    TIME_NOT_SERVED         t is NaN, infinite, or outside [2^-960, 2^960]:
                            the value is NaN.
    UNFINISHED              The plan was asked for its result before it was
                            finished.
    ======================  ===================================================
    """

    CONFIRMED = 0
    UNCONFIRMED = 1
    NOT_CONVERGED = 2
    CONTRADICTED = 3
    BUDGET_SPENT = 4
    NOT_FINITE = 5
    UNUSABLE_F = 6
    NO_INITIAL_VALUE = 7
    TIME_NOT_SERVED = 8
    UNFINISHED = 9


class Values:
    """F's values by abscissa: every abscissa asked once, however many rules
    use it."""

    def __init__(self) -> None:
        self.index: dict[complex, int] = {}
        self.chunks: list[np.ndarray] = []
        self.joined: np.ndarray | None = None
        self.extra: tuple[int, ...] | None = None

    def missing(self, s: np.ndarray, into: dict[complex, None]) -> None:
        for z in s.ravel().tolist():
            if z not in self.index:
                into[z] = None

    def add(self, s: list[complex], values: np.ndarray) -> None:
        # the rows before their keys: a key, once there, has its row
        start = sum(len(chunk) for chunk in self.chunks)
        self.chunks.append(values)
        self.joined = None
        for k, z in enumerate(s):
            self.index[z] = start + k

    def add_new(self, s: np.ndarray, values: np.ndarray) -> None:
        """The values at those abscissae s not yet held."""
        new = [k for k, z in enumerate(s.tolist()) if z not in self.index]
        if new:
            self.add([complex(s[k]) for k in new], values[new])

    def has_all(self, s: np.ndarray) -> bool:
        return all(z in self.index for z in s.tolist())

    def _join(self) -> np.ndarray:
        if self.joined is None:
            self.joined = np.concatenate(self.chunks) if len(self.chunks) > 1 else self.chunks[0]
            self.chunks = [self.joined]
        return self.joined

    def at(self, s: np.ndarray) -> np.ndarray:
        """F at the abscissae s (all known), of shape (s.size, components)."""
        rows = np.fromiter((self.index[z] for z in s.ravel().tolist()), dtype=np.intp,
                           count=s.size)
        return self._join()[rows]

    def every(self) -> tuple[np.ndarray, np.ndarray]:
        """Every abscissa asked and F's values there, row by row."""
        count = len(self.index)
        s = np.fromiter(self.index.keys(), dtype=np.complex128, count=count)
        rows = np.fromiter(self.index.values(), dtype=np.intp, count=count)
        return s, self._join()[rows]


class Tolerance:
    """err <= atol + rtol |f|, atol=None meaning rtol times the request's
    scale: the largest |f| seen so far among values whose own estimate puts
    them within 1 % (so that a wild value cannot loosen the tolerance)."""

    def __init__(self, rtol: float, atol: float | None) -> None:
        self.rtol, self.atol = rtol, atol
        self.scale = 0.0

    def see(self, f: np.ndarray, err: np.ndarray) -> None:
        self.scale = max(self.scale, request_scale(f, err))

    def absolute(self) -> float:
        return self.rtol * self.scale if self.atol is None else self.atol

    def of(self, f: np.ndarray) -> np.ndarray:
        return self.absolute() + self.rtol * np.abs(f)


def worst(err: np.ndarray) -> np.ndarray:
    """The largest estimate of each row, NaN counting as infinite."""
    return np.where(np.isnan(err), np.inf, err).max(axis=1)


class Record:
    """Per time: the value in use, its estimate, the rule that gave it and
    whether two independent rules confirmed it (accepted).

    Precedence, in ``offer``: an accepted value is final; a new value is
    taken where it is confirmed, or where its worst estimate is no larger
    than that of the value held; ``replace`` takes it in place of the value
    held regardless (the first rule of a stage that starts afresh), and
    ``overrule`` where it contradicts the value held grossly (a rule that
    sees singularities the earlier ones could not)."""

    def __init__(self, n: int, components: int, tol: Tolerance) -> None:
        self.tol = tol
        self.f = np.full((n, components), np.nan)
        self.err = np.full((n, components), np.inf)
        self.accepted = np.zeros(n, dtype=bool)
        # per time the hull of the values offered within their estimates,
        # f - err to f + err, where the estimate is below HULL_SPAN times |f|
        # or the request's scale (a larger one says nothing of f): what the
        # estimate of a value no rule confirmed must cover (where no two
        # rules agree, f is known no better than they disagree)
        self.low = np.full((n, components), np.inf)
        self.high = np.full((n, components), -np.inf)
        # per time the size of residues that the first rules missed
        self.at_stake = np.zeros(n)
        # per time the index of its rule (method, parameters shared by its
        # times, names of the parameters of each time's own) in rules, -1
        # for none, and the per-time parameters by name (NaN where a time's
        # rule has none of that name); the object arrays are made once,
        # when asked for
        self.rule = np.full(n, -1, dtype=np.intp)
        self.rules: list[tuple[str, MappingProxyType[str, Any], tuple[str, ...]]] = []
        self.known: dict[str, int] = {}  # a rule's index by its text (equal rules kept once)
        self.own: dict[str, np.ndarray] = {}

    def disown(self, idx: np.ndarray, missed: np.ndarray) -> None:
        """The values held at the times idx miss residues of size missed:
        their estimates raised to it, out of the hull, and what an
        unconfirmed value there is known no better than."""
        self.err[idx] = np.fmax(self.err[idx], missed[:, None])
        self.low[idx], self.high[idx] = np.inf, -np.inf
        self.at_stake[idx] = np.fmax(self.at_stake[idx], missed)

    def unconfirmed_error(self) -> np.ndarray:
        """The estimates, those of values not accepted raised to twice the
        largest distance to the hull (the truth may lie outside it by as
        much as the rules disagree) and to the residues at stake."""
        with np.errstate(invalid="ignore"):
            spread = np.fmax(self.high - self.f, self.f - self.low)
            spread = np.where(np.isfinite(spread), spread, 0.0)
        unknown = np.fmax(2.0 * spread, self.at_stake[:, None])
        return np.where(self.accepted[:, None], self.err, np.fmax(self.err, unknown))

    def _index(self, method: str, parameters: dict[str, Any], names: tuple[str, ...] = ()) -> int:
        key = repr((method, tuple(parameters.items()), names))
        k = self.known.get(key)
        if k is None:
            k = self.known[key] = len(self.rules)
            self.rules.append((method, MappingProxyType(parameters), names))
        return k

    def _column(self, part: int, none: object) -> np.ndarray:
        # the entry for none last, where the index -1 finds it
        column = np.empty(len(self.rules) + 1, dtype=object)
        for k, rule in enumerate(self.rules):
            column[k] = rule[part]
        column[-1] = none
        return column[self.rule]

    @property
    def method(self) -> np.ndarray:
        """The method of each time's value (object array; "" for none)."""
        return self._column(0, "")

    @property
    def parameters(self) -> np.ndarray:
        """The parameters of each time's rule (object array of read-only
        mappings; None for none): those its times share, then its own."""
        column = self._column(1, None)
        for k, (_, shared, names) in enumerate(self.rules):
            if not names:
                continue
            for i in np.flatnonzero(self.rule == k).tolist():
                own = dict(shared)
                own.update((name, float(self.own[name][i])) for name in names)
                column[i] = MappingProxyType(own)
        return column

    def offer(self, idx: np.ndarray, f: np.ndarray, err: np.ndarray, accepted: np.ndarray,
              method: str, parameters: dict[str, Any],
              per_row: dict[str, np.ndarray] | None = None, replace: Any = False,
              overrule: bool = False) -> None:
        """A rule's values at the times idx, taken as the precedence above
        says; per_row gives parameters that differ from time to time."""
        worst_new = worst(err)
        worst_old = worst(self.err[idx])
        with np.errstate(invalid="ignore"):
            bounded = np.isfinite(f) & (err <= HULL_SPAN * np.fmax(np.abs(f), self.tol.scale))
            self.low[idx] = np.where(bounded, np.fmin(self.low[idx], f - err), self.low[idx])
            self.high[idx] = np.where(bounded, np.fmax(self.high[idx], f + err), self.high[idx])
        if overrule:
            with np.errstate(invalid="ignore"):
                apart = np.abs(f - self.f[idx])
                gross = (apart > OVERRULE * (err + self.err[idx])) & (apart > 0.5 * np.abs(f))
            replace = replace | (gross.all(axis=1) & np.isfinite(worst_new))
        take = ~self.accepted[idx] & (accepted | (worst_new <= worst_old) | replace)
        where = idx[take]
        self.f[where] = f[take]
        self.err[where] = err[take]
        self.accepted[where] = accepted[take]
        if not per_row:
            # one read-only mapping serves every value of the rule
            self.rule[where] = self._index(method, dict(parameters))
            return
        # the rule's parameters shared by its times, and each time's own
        self.rule[where] = self._index(method, dict(parameters), tuple(per_row))
        rows = np.flatnonzero(take)
        for name, column in per_row.items():
            own = self.own.setdefault(name, np.full(self.rule.size, np.nan))
            own[where] = np.asarray(column, dtype=float)[rows]


class Outcome:
    """What the stages say of each time besides its value, from which its
    Status follows: open (a stage still works on it), contradicted (a check
    or another rule disagreed with a value it had), and what ended the
    work."""

    def __init__(self, n: int) -> None:
        self.open = np.ones(n, dtype=bool)
        self.contradicted = np.zeros(n, dtype=bool)
        self.budget_spent = False
        self.unusable_f = False

    def status(self, t: np.ndarray, served: np.ndarray, converged: np.ndarray,
               f: np.ndarray, within: np.ndarray, completed: bool) -> np.ndarray:
        """Each time's Status: of the conditions below, the last that holds
        (converged, say, over every reason a value could fall short)."""
        positive = t > 0
        finite = np.isfinite(f).all(axis=1)
        unfinished = self.open & (not completed)
        conditions = (
            (~within & self.contradicted, Status.CONTRADICTED),
            (within, Status.UNCONFIRMED),
            ((t == 0) & ~within, Status.NO_INITIAL_VALUE),
            (~finite, Status.NOT_FINITE),
            (positive & self.unusable_f, Status.UNUSABLE_F),
            (unfinished, Status.UNFINISHED),
            (self.open & self.budget_spent, Status.BUDGET_SPENT),
            (converged, Status.CONFIRMED),
            (~served & (t != 0), Status.TIME_NOT_SERVED),
        )
        status = np.full(t.size, Status.NOT_CONVERGED, dtype=np.int8)
        for where, code in conditions:
            status[np.asarray(where, dtype=bool)] = code
        return status


# The abscissae a stage wants in a round (a dict used as an ordered set),
# and a stage's rounds: each yields what it wants (None where the budget
# cannot serve it) and judges when resumed.
Wanted = dict[complex, None]
Rounds = Generator[Wanted | None, None, None]


class Work:
    """The state the stages share."""

    def __init__(self, times: np.ndarray, rtol: float, atol: float | None,
                 max_evaluations: int | None) -> None:
        self.t = times
        self.served = (times >= TIMES_SERVED[0]) & (times <= TIMES_SERVED[1])
        self.tol = Tolerance(rtol, atol)
        self.budget = max_evaluations
        self.values = Values()
        self.record: Record | None = None
        self.outcome = Outcome(times.size)
        self.evaluations = 0
        self.symmetric: bool | None = None
        self.notes: list[str] = []
        # times handed on to De Hoog, and the shift its line starts with
        self.handed: list[np.ndarray] = []
        self.start_shift = np.zeros(times.size)
        # per time the angular frequency De Hoog's band must resolve there
        self.band = np.zeros(times.size)
        # per time: a conclusive rational fit of F saw every growth that
        # matters there (none is to be guessed from De Hoog's estimates)
        self.growth_known = np.zeros(times.size, dtype=bool)

    def room(self) -> int:
        return (1 << 62) if self.budget is None else self.budget - self.evaluations

    def components(self) -> int:
        """The components of F's values (1 before any were told)."""
        extra = self.values.extra
        return 1 if extra is None else int(np.prod(extra, dtype=np.int64))

    def start_record(self) -> Record:
        self.record = Record(self.t.size, self.components(), self.tol)
        return self.record

    def hand_on(self, idx: np.ndarray) -> None:
        """Times a stage could not settle, for De Hoog: not accepted."""
        assert self.record is not None
        self.handed.append(idx)
        self.record.accepted[idx] = False

    def settle(self, idx: np.ndarray) -> None:
        """Times no stage works on any longer."""
        self.outcome.open[idx] = False
