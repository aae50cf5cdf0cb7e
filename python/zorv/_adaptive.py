"""Automatic inversion with error control: the driver chooses method, order
and contour itself and refines until a rule's estimate meets the tolerance
asked for and an independent rule agrees with it (within that tolerance and
its own estimate), or names the values that do not."""

from __future__ import annotations

import contextlib
import inspect
import math
import numbers
import sys
import threading
import warnings
from collections.abc import Callable, Generator, Iterator
from types import MappingProxyType
from typing import Any, SupportsIndex

import numpy as np

from _zorv import DeHoog

from ._compiled import Hyperbola
from ._invert import AccuracyWarning, Plan, _outside_stacklevel, _real_times, _tolerance

EPS = float(np.finfo(float).eps)
DEFAULT_RTOL = 1e-8

# Widest ratio t_max / t_min served by one hyperbola: the rule's rate of
# convergence falls with the ratio (Weideman and Trefethen 2007), so a wider
# request is split into windows of this ratio.
WINDOW_RATIO = 100.0

# Orders of the hyperbola, as evaluations of F of the folded rule (the rule
# on all nodes uses 2N - 1 evaluations for the same contour): the smallest
# and the largest tried.
MIN_ORDER = 8
MAX_ORDER = 128

# The hyperbola's estimate exceeds its true error by about this factor on
# smooth transforms; the first order is predicted from it.
HYPERBOLA_ESTIMATE_MARGIN = 100.0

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

# A time whose estimate shrinks by less than this factor from one order to
# the next on the same contour (two rounds apart: the contours alternate) has
# stopped converging on the hyperbola (rounding, a singularity off the
# negative real axis): it is handed on to De Hoog.
STALLED = 0.3

# De Hoog's rules in the order tried: (M, factor), the half-period T being
# factor 2^(k+1) for the times of the octave [2^k, 2^(k+1)) (T_FACTOR = T / t
# between factor and 2 factor).  Consecutive rules differ in the period 2T
# (another line, another aliasing) or in M at the same period (nested
# abscissae: only the new ones are evaluated).  The series resolves angular
# frequencies up to 2 M pi / T: the short periods come first, for
# oscillating f at large t.
DEHOOG_RULES = ((16, 1.0), (16, 2.0), (32, 1.0), (32, 2.0), (64, 1.0), (64, 2.0), (48, 4.0))

# The orders of the De Hoog check of each hyperbola window, tried while it is
# too coarse to judge: enough to see a gross disagreement (growth past the
# contours, oscillation they miss).
SENTINEL_ORDERS = (16, 32)

# The check is conclusive when its estimate is below this fraction of the
# value (or of the request's scale).
SENTINEL_TRUST = 1e-3

# ... and it confirms the window's value only where its own estimate is
# within this many tolerances: agreement within the tolerance and both
# estimates then holds the value within 10 tolerances of the sentinel's.
# (De Hoog's estimate rarely falls below about 1e-10 of the scale, so the
# check must allow some tolerances to confirm at rtol = 1e-10.)
SENTINEL_CONFIRM = 8.0

# Two rules contradict each other where they differ by more than this many
# times the tolerance and both estimates: an estimate that misses its error
# by a few times (De Hoog's, where F's own rounding is amplified) is no
# contradiction.
CONTRADICTION_MARGIN = 3.0

# The far look at each window: the check order moved right by
# FAR_LOOK_DIGITS / t_max, where its rounding eps e^(SHIFT t_max) is 1e-3.
FAR_LOOK_DIGITS = math.log(1e-3 / EPS)
# Growth is seen where the far look contradicts a value by this factor times
# the value's estimate, and by FAR_LOOK_OWN_MARGIN times its own (a coarse
# rule far right can underestimate its error some tenfold).
FAR_LOOK_MARGIN = 1e3
FAR_LOOK_OWN_MARGIN = 100.0
# Times of a window (spread evenly in its order, the last included) at which
# the far look is compared.
FAR_LOOK_TIMES = 64

# A shifted De Hoog rule replaces a value it contradicts by this many times
# both estimates (and by half its own size).
OVERRULE = 10.0

# De Hoog's TOL (its default): the line is Re s = gamma = -ln(TOL) / (2 T).
DEHOOG_TOL = 1e-16

# Two De Hoog rules of different periods confirm a value that meets the
# tolerance where they agree within it and the other rule's estimate, counted
# up to this many tolerances (an estimate beyond that confirms nothing).
DEHOOG_CHECK_SLACK = 100.0

# Shift-theorem steps of De Hoog's line for growing f, in units of the gamma
# of its shortest period: the line moves to gamma (1 + SHIFT_STEPS[k]).
SHIFT_STEPS = (1.0, 3.0, 7.0, 15.0)

# f(0+) = lim s F(s) from s F(s) at s = x0 10^k on the real axis, x0 10^k
# at most INITIAL_VALUE_LARGEST.
INITIAL_VALUE_DECADES = 12
INITIAL_VALUE_LARGEST = 1e300

# The positive times served: every rule's abscissae, of order 1e-3/t to 1e3/t
# (shifts included), and the values there of the transform of a bounded f,
# of order t, are then normal doubles with a margin of 2^60 for the rules'
# products, neither overflowing nor losing digits below 2^-1022.
TIMES_SERVED = (2.0**-960, 2.0**960)

# A value counts towards the request's scale (atol=None) when its estimate
# is below this fraction of it.
SCALE_TRUST = 0.01

# The checking contour's shift times t_max: one digit of the rule's error.
VERIFY_SHIFT_DIGITS = math.log(10.0)

# The most times one request may hold (as for the plans' abscissae).
MAX_TIMES = 2**31 - 1

# Nodes of the first rule whose mirror images test F's conjugate symmetry.
SYMMETRY_PROBES = 1

# Conjugate symmetry is trusted when F(conj s) matches conj F(s) this closely.
SYMMETRY_TOLERANCE = 1e-13


_NOT_COPIED = ("AdaptivePlan cannot be copied or pickled: it holds a strategy under way, "
               "whose next batch one caller answers; make a new plan for the same times")


def _finite_tolerance(name: str, value: object) -> float:
    """A tolerance the values are refined to: finite as well as non-negative
    (an infinite one would confirm anything, NaN included)."""
    x = _tolerance(name, value)
    if not math.isfinite(x):
        raise ValueError(f"{name} must be finite in the automatic mode; got {value!r}")
    return x


def _evaluation_budget(value: object) -> int | None:
    """max_evaluations as an int: an integer (not a bool, a float or a
    string) that is not negative, or None."""
    if value is None:
        return None
    if isinstance(value, bool) or not isinstance(value, numbers.Integral):
        raise TypeError(f"max_evaluations must be an integer or None; got {value!r:.60} "
                        f"({type(value).__name__})")
    budget = int(value)
    if budget < 0:
        raise ValueError(f"max_evaluations must be >= 0; got {budget}")
    return budget


def _is_number(x: object) -> bool:
    """A number, or an object that converts to a complex one (None, which
    NumPy would make NaN, and strings, which it would parse, are not)."""
    if isinstance(x, numbers.Number):
        return True
    kind = type(x)
    return (hasattr(kind, "__complex__") or hasattr(kind, "__float__")) and not isinstance(
        x, str | bytes)


def _described(values: np.ndarray) -> str:
    """What values that do not fit are, for a message."""
    if values.dtype == object and values.ndim == 0:
        return f"{values.item()!r:.60} ({type(values.item()).__name__})"
    return f"shape {values.shape}"


# E of _hyperbola_rate by window ratio, as computed (a few hundred at most).
_RATES: dict[float, float] = {}
_RATES_KEPT = 256


def _hyperbola_rate(ratio: float) -> float:
    """E of the balanced error exp(-E n / 2) of a rule of n nodes for the
    window ratio t_max / t_min (Weideman and Trefethen 2007, maximised over
    the contour's angle alpha on a grid)."""
    rate = _RATES.get(ratio)
    if rate is None:
        rate = _RATES[ratio] = _rate_on_grid(ratio)
        if len(_RATES) > _RATES_KEPT:
            _RATES.pop(next(iter(_RATES)))
    return rate


def _rate_on_grid(ratio: float) -> float:
    alpha = np.linspace(math.pi / 4 + 1e-6, math.pi / 2 - 1e-6, 2001)
    width = np.arccosh(((math.pi - 2 * alpha) * ratio + (4 * alpha - math.pi))
                       / ((4 * alpha - math.pi) * np.sin(alpha)))
    return float(np.max((math.pi**2 - 2 * math.pi * alpha) / width))


def _worst(err: np.ndarray) -> np.ndarray:
    """The largest estimate of each row, NaN counting as infinite."""
    return np.where(np.isnan(err), np.inf, err).max(axis=1)


def _predicted_order(rate: float, rtol: float) -> int:
    """The folded order whose predicted estimate meets rtol for the rate E of
    the window: the estimate falls like exp(-E N) in the folded order N."""
    digits = math.log(HYPERBOLA_ESTIMATE_MARGIN / max(rtol, EPS))
    return min(max(math.ceil(digits / rate + 0.5), MIN_ORDER), MAX_ORDER)


def _check_order(order: int) -> int:
    """The order of the check of the first rule: a fraction of its digits."""
    return max(CHECK_MIN_ORDER, math.ceil(CHECK_FRACTION * order))


def _verification_shift(rtol: float, t_max: float) -> float:
    """The SHIFT of the hyperbola that checks another.  Moving the contour
    right by a multiplies the rule's errors at t by e^(a t), so a t_max is
    held to ln 10 (a digit) and to what rounding allows, eps e^(a t) below
    rtol / 1e5."""
    return min(max(math.log(max(rtol, EPS) / (1e5 * EPS)), 0.0), VERIFY_SHIFT_DIGITS) / t_max


def _octave_factors(times: np.ndarray, factor: float) -> np.ndarray:
    """T_FACTOR per time for the half-period T = factor 2^(k+1) shared by the
    times of the octave [2^k, 2^(k+1)), nudged by ulps until t T_FACTOR is T
    exactly (the product the plan forms), so that the abscissae coincide."""
    period = factor * np.exp2(np.floor(np.log2(times)) + 1.0)
    t_factor = period / times
    for _ in range(8):
        off = times * t_factor != period
        if not off.any():
            break
        up = times[off] * t_factor[off] < period[off]
        t_factor[off] = np.nextafter(t_factor[off], np.where(up, np.inf, -np.inf))
    return t_factor


def _spread(count: int) -> np.ndarray:
    """FAR_LOOK_TIMES indices (fewer if count is less) spread evenly over
    range(count), increasing."""
    idx = np.linspace(0, count - 1, FAR_LOOK_TIMES).round().astype(np.intp)
    # steps of at least 1 round to distinct indices: only fewer times repeat
    return idx if count >= FAR_LOOK_TIMES else np.unique(idx)


class _Values:
    """F's values by abscissa: every abscissa asked once, however many rules
    use it."""

    def __init__(self) -> None:
        self.index: dict[complex, int] = {}
        self.chunks: list[np.ndarray] = []
        self.joined: np.ndarray | None = None
        self.pending: list[complex] = []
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


class _Best:
    """Per time: the value in use, its estimate, the rule that gave it and
    whether two independent rules confirmed it."""

    def __init__(self, n: int, components: int) -> None:
        self.f = np.full((n, components), np.nan)
        self.err = np.full((n, components), np.inf)
        self.accepted = np.zeros(n, dtype=bool)
        # per time the index of its rule (method, parameters) in rules, -1
        # for none; the object arrays are made once, when asked for
        self.rule = np.full(n, -1, dtype=np.intp)
        self.rules: list[tuple[str, MappingProxyType[str, Any]]] = []
        self.known: dict[str, int] = {}  # a rule's index by its text (equal rules kept once)

    def _index(self, method: str, parameters: dict[str, Any]) -> int:
        key = repr((method, tuple(parameters.items())))
        k = self.known.get(key)
        if k is None:
            k = self.known[key] = len(self.rules)
            self.rules.append((method, MappingProxyType(parameters)))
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
        mappings; None for none)."""
        return self._column(1, None)

    def offer(self, idx: np.ndarray, f: np.ndarray, err: np.ndarray, accepted: np.ndarray,
              method: str, parameters: dict[str, Any],
              per_row: dict[str, np.ndarray] | None = None, replace: Any = False,
              overrule: bool = False) -> None:
        """Take a rule's values where they are confirmed, or better judged
        (a smaller worst estimate) than those held, at times not yet accepted;
        with ``replace``, in place of those held (a method that gave up);
        with ``overrule``, in place of those it contradicts (a rule that
        sees singularities the earlier ones could not)."""
        worst_new = _worst(err)
        worst_old = _worst(self.err[idx])
        if overrule:
            # a rule that sees further contradicts the values held grossly:
            # by ten times both estimates and by half of its own value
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
        rows = np.flatnonzero(take).tolist()
        for i, row in zip(where.tolist(), rows, strict=True):
            own = dict(parameters)
            for key, column in per_row.items():
                own[key] = float(column[row])
            self.rule[i] = self._index(method, own)


class _Tolerance:
    """err <= atol + rtol |f|, atol=None meaning rtol times the largest |f|
    seen so far (the request's scale) among values whose own estimate puts
    them within 1 % (so that a wild value cannot loosen the tolerance)."""

    def __init__(self, rtol: float, atol: float | None) -> None:
        self.rtol, self.atol = rtol, atol
        self.scale = 0.0

    def see(self, f: np.ndarray, err: np.ndarray) -> None:
        with np.errstate(invalid="ignore"):
            finite = np.abs(f[np.isfinite(f) & (err <= SCALE_TRUST * np.abs(f))])
        if finite.size:
            self.scale = max(self.scale, float(finite.max()))

    def absolute(self) -> float:
        return self.rtol * self.scale if self.atol is None else self.atol

    def of(self, f: np.ndarray) -> np.ndarray:
        return self.absolute() + self.rtol * np.abs(f)


def _confirmed(f: np.ndarray, err: np.ndarray, other: np.ndarray, other_err: np.ndarray,
               tol: _Tolerance) -> np.ndarray:
    """Per time (rows): the estimate meets the tolerance and another,
    independent rule agrees within the tolerance and that rule's own
    estimate, for every component."""
    bound = tol.of(f)
    with np.errstate(invalid="ignore"):
        ok = np.isfinite(f) & (err <= bound) & (np.abs(f - other) <= bound + other_err)
    return ok.all(axis=1)


def _confirmed_by_accurate(f: np.ndarray, err: np.ndarray, other: np.ndarray,
                           other_err: np.ndarray, tol: _Tolerance) -> np.ndarray:
    """As _confirmed, where the other rule itself meets the tolerance by its
    own estimate: a coarse rule agrees within its estimate with any value
    that errs by less, so its agreement confirms nothing finer (a pole the
    rule's contour passed on the wrong side, of residue below the coarse
    rule's estimate, would go unseen)."""
    with np.errstate(invalid="ignore"):
        accurate = (other_err <= tol.of(f)).all(axis=1)
    return accurate & _confirmed(f, err, other, other_err, tol)


def _disagreement(f: np.ndarray, err: np.ndarray, other: np.ndarray | None,
                  accepted: np.ndarray) -> np.ndarray:
    """The estimate of values not confirmed: at least how far the other rule
    lies from them."""
    if other is None:
        return err
    with np.errstate(invalid="ignore"):
        gap = np.where(np.isnan(other), 0.0, np.abs(f - other))
    return np.where(accepted[:, None], err, np.fmax(err, gap))


Request = np.ndarray
Strategy = Generator[Request, np.ndarray, None]


class _Driver:
    """The strategy, written as a generator: it yields batches of abscissae
    and is sent F's values there (rows of shape (batch, components))."""

    def __init__(self, times: np.ndarray, rtol: float, atol: float | None,
                 max_evaluations: int | None) -> None:
        self.t = times
        self.tol = _Tolerance(rtol, atol)
        self.budget = max_evaluations
        self.values = _Values()
        self.best: _Best | None = None
        self.evaluations = 0
        self.symmetric: bool | None = None
        self.notes: list[str] = []
        self.t_factor = np.empty(0)
        self.asked = np.empty(0, dtype=np.complex128)
        self.completed = False

    # -- asking -------------------------------------------------------------

    def _room(self) -> int:
        return (1 << 62) if self.budget is None else self.budget - self.evaluations

    def _ask(self, wanted: dict[complex, None]) -> Generator[Request, np.ndarray, bool]:
        """Ask for the abscissae not yet evaluated; False when the budget
        does not allow them (nothing is asked then)."""
        if not wanted:
            return True
        if len(wanted) > self._room():
            return False
        s = np.fromiter(wanted.keys(), dtype=np.complex128, count=len(wanted))
        self.asked = s  # before the yield: the batch waiting is known at any moment
        values = yield s  # checked by _rows before they are sent
        self.evaluations += s.size
        self.values.add(list(wanted.keys()), values)
        return True

    def strategy(self) -> Strategy:
        """run, marking its end: a generator closed before that was ended by
        an exception inside it (an interrupt, a lack of memory)."""
        yield from self.run()
        self.completed = True

    def _rows(self, values: object, count: int) -> np.ndarray:
        """F's values at a batch of count abscissae as rows of complex
        components (a copy: the caller may reuse its buffer), or a
        ValueError naming what is wrong with them (a TypeError for values
        that are not numbers); a refused batch leaves no trace."""
        try:
            values = np.asarray(values)
        except (TypeError, ValueError) as error:
            raise TypeError(f"AdaptivePlan.tell: F's values are not an array of numbers "
                            f"({error})") from None
        if values.ndim == 0 or values.shape[0] != count:
            raise ValueError(
                f"AdaptivePlan.tell: expected values of shape ({count}, ...) for the "
                f"{count} abscissae asked; got {_described(values)}")
        extra = values.shape[1:]
        if self.values.extra is not None and extra != self.values.extra:
            raise ValueError(
                f"AdaptivePlan.tell: F's values have trailing shape {extra}, "
                f"earlier {self.values.extra}")
        if values.dtype.kind not in "biufcO":
            raise TypeError(f"AdaptivePlan.tell: F's values must be numbers; got an array "
                            f"of {values.dtype}")
        if values.dtype.kind == "O":
            bad = next((x for x in values.flat if not _is_number(x)), values)
            if bad is not values:
                raise TypeError(f"AdaptivePlan.tell: F's values must be numbers; got an "
                                f"array holding {bad!r:.60} ({type(bad).__name__})")
        try:
            rows = np.array(values.reshape(count, math.prod(extra)), dtype=np.complex128,
                            copy=True)
        except (TypeError, ValueError) as error:
            raise TypeError(f"AdaptivePlan.tell: F's values must be numbers ({error})") from None
        self.values.extra = extra
        return rows

    # -- the strategy ---------------------------------------------------------

    def run(self) -> Strategy:
        t = self.t
        positive = np.flatnonzero((t >= TIMES_SERVED[0]) & (t <= TIMES_SERVED[1]))
        self._note_times_not_served(t)
        zero = np.flatnonzero(t == 0)
        # the initial value and the first hyperbola orders share one batch
        wanted: dict[complex, None] = {}
        windows = self._windows(positive)
        initial = self._initial_abscissae() if zero.size else None
        if initial is not None:
            self.values.missing(initial, wanted)
        for w in windows:
            w.plan_next(self, wanted)
            self.values.missing(w.sentinel(self.t, SENTINEL_ORDERS[0]).s, wanted)
            self.values.missing(w.far_look_nodes(), wanted)
        if windows:
            self.values.missing(np.conj(windows[0].symmetry_probe()), wanted)
        asked = yield from self._ask(wanted)
        self._start_best(self.components())
        if not asked:
            self.notes.append("max_evaluations allows no first batch")
            return
        assert self.best is not None
        if self.best.f.shape[1] == 0:
            # F without components: f has none either, and nothing is unknown
            self.best.accepted[:] = True
            return
        if initial is not None:
            self._initial_value(zero, initial)
        if not windows:
            return
        if self._drops_imaginary_part():
            self.notes.append(
                "F returned real values at complex abscissae: a transform is analytic and "
                "cannot be real off the real axis unless constant "
                "(was the imaginary part dropped?)")
            return
        self.symmetric = self._symmetric(windows[0].symmetry_probe())
        # hyperbola orders until every time is accepted or handed on
        handed: list[np.ndarray] = []
        while True:
            wanted = {}
            live = [w for w in windows if w.active()]
            for w in live:
                w.complete(self, wanted)
            if not (yield from self._ask(wanted)):
                self.notes.append("max_evaluations reached on the hyperbola")
                return
            for w in live:
                handed.append(w.judge(self))
            if not any(w.active() for w in windows):
                break
            wanted = {}
            for w in windows:
                if w.active():
                    w.plan_next(self, wanted)
        # The De Hoog check of each window, at rising orders (nested) while
        # it is too coarse to judge; a window it contradicts, or cannot
        # judge, goes to De Hoog whole.
        undecided = list(windows)
        for order in SENTINEL_ORDERS:
            wanted = {}
            for w in undecided:
                self._missing_for(w.sentinel(self.t, order).s, wanted)
            if not (yield from self._ask(wanted)):
                self.notes.append("max_evaluations reached on the De Hoog check")
                self.best.accepted[:] = False
                return
            still = []
            for w in undecided:
                verdict = w.consistent(self, order)
                if verdict is None:
                    still.append(w)
                elif not verdict:
                    handed.append(w.members)
                    self.best.accepted[w.members] = False
            undecided = still
        for w in undecided:
            handed.append(w.members)
            self.best.accepted[w.members] = False
        # The far look: a window whose values it contradicts grossly has f
        # growing past every line and contour used; De Hoog starts there on
        # a line moved right by its shift.
        start_shift = np.zeros(self.t.size)
        for w in windows:
            growth = w.growth_seen(self) if self.symmetric else None
            if growth is not None:
                handed.append(w.members)
                self.best.accepted[w.members] = False
                start_shift[w.members] = growth
        left = np.concatenate(handed) if handed else np.empty(0, dtype=np.intp)
        if left.size:
            left = np.unique(left)
            left = left[~self.best.accepted[left]]
        if left.size:
            yield from self._dehoog(left, start_shift[left])

    def components(self) -> int:
        """The components of F's values (1 before any were told)."""
        extra = self.values.extra
        return 1 if extra is None else int(np.prod(extra, dtype=np.int64))

    def _note_times_not_served(self, t: np.ndarray) -> None:
        """A note naming the positive times outside TIMES_SERVED (their
        values stay NaN, named in the warning)."""
        with np.errstate(invalid="ignore"):
            outside = np.flatnonzero(np.isfinite(t) & (t > 0) & ~((t >= TIMES_SERVED[0])
                                                                 & (t <= TIMES_SERVED[1])))
        if outside.size:
            first = int(outside[0])
            self.notes.append(
                f"{outside.size} times lie outside [{TIMES_SERVED[0]:.3g}, "
                f"{TIMES_SERVED[1]:.3g}], where the abscissae 1e-3/t to 1e3/t are not all "
                f"normal numbers, and are left NaN: the first at flat index {first} "
                f"(t={float(t[first]):.6g})")

    def _start_best(self, components: int) -> None:
        self.best = _Best(self.t.size, components)

    def _windows(self, idx: np.ndarray) -> list[_Window]:
        if idx.size == 0:
            return []
        times = self.t[idx]
        if np.all(times[1:] >= times[:-1]):
            order = idx  # already in order: the stable sort keeps it
        else:
            order = idx[np.argsort(times, kind="stable")]
            times = self.t[order]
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
            wt = self.t[members]
            windows.append(_Window(members, float(wt.min()), float(wt.max()), self.tol.rtol))
        return windows

    # -- symmetry and sanity of F -----------------------------------------

    def _symmetric(self, probe: np.ndarray) -> bool:
        """Whether F(conj s) = conj F(s) at the probe pairs (and F real on the
        real axis), from values F has already given."""
        upper = self.values.at(probe)
        lower = self.values.at(np.conj(probe))
        size = np.maximum(np.abs(upper), np.abs(lower))
        with np.errstate(invalid="ignore"):
            return bool(np.all(np.abs(lower - np.conj(upper)) <= SYMMETRY_TOLERANCE * size))

    def _drops_imaginary_part(self) -> bool:
        """F real at every non-real abscissa asked, and not constant there."""
        keys, values = self.values.every()
        off_axis = keys.imag != 0
        if np.count_nonzero(off_axis) < 3:
            return False
        v = values[off_axis]
        finite = v[np.isfinite(v).all(axis=1)]
        return bool(finite.size and np.all(finite.imag == 0)
                    and np.ptp(finite.real, axis=0).max() > 0)

    def _growth_rate(self, idx: np.ndarray) -> np.ndarray:
        """Per time t of idx, the rate c of a steady exponential growth of f
        read from the values held: the slopes of ln of the envelope of |f|
        (its running maximum in time) over [t/4, t/2] and [t/2, t] agree
        within a quarter.  0 where they do not (oscillation, a step, too few
        times), where t/4 lies before the first time or where the envelope
        there is within the absolute tolerance (or sqrt(eps) of the scale)
        of 0."""
        assert self.best is not None
        order = np.argsort(self.t[idx], kind="stable")
        t = self.t[idx[order]]
        with np.errstate(divide="ignore", invalid="ignore"):
            size = np.max(np.abs(np.nan_to_num(self.best.f[idx[order]], nan=0.0)), axis=1)
            running = np.maximum.accumulate(size)
            envelope = np.log(running)
            # values within the request's absolute tolerance of 0, or
            # sqrt(eps) of its scale if less (the zero before a delay, to
            # rounding), show no growth
            floor = min(self.tol.absolute(), math.sqrt(EPS) * self.tol.scale)
            ok = np.isfinite(envelope) & (running > floor)
            rate = np.zeros(idx.size)
            if ok.sum() < 3:
                return rate
            tk, ek = t[ok], envelope[ok]
            half = np.interp(t / 2, tk, ek)
            quarter = np.interp(t / 4, tk, ek)
            late = (envelope - half) / (t / 2)
            early = (half - quarter) / (t / 4)
            steady = (t / 4 >= tk[0]) & ok & (late > 0) & (np.abs(late - early) <= 0.25 * late)
        rate[order] = np.where(steady, late, 0.0)
        return rate

    def _dehoog_batch(self, M: int, factor: float, at: np.ndarray, idx: np.ndarray,
                      shift: np.ndarray) -> Generator[Request, np.ndarray, tuple[list, np.ndarray]]:
        """De Hoog's rule (M, factor) at the times idx[at], asked in one batch:
        as many times, in order, as the budget allows.  Times in one octave
        [2^k, 2^(k+1)) share the half-period T = factor 2^(k+1), so that
        their abscissae gamma + i j pi / T coincide and are evaluated once
        (the series represents f on (0, 2T), and T_FACTOR = T / t lies
        between factor and 2 factor)."""
        times = self.t[idx[at]]
        t_factor = _octave_factors(times, factor)
        plans: list[tuple[Plan, np.ndarray]] = []
        wanted: dict[complex, None] = {}
        room = self._room()
        for j, i in enumerate(at.tolist()):
            plan = Plan(DeHoog(M=M, T_FACTOR=float(t_factor[j])), float(times[j]))
            s = plan.s + shift[i]
            more = dict(wanted)
            self._missing_for(s, more)
            if len(more) > room:
                break
            wanted = more
            plans.append((plan, s))
        if not plans or not (yield from self._ask(wanted)):
            return [], at[:0]
        self.t_factor = t_factor[: len(plans)]
        return plans, at[: len(plans)]

    # De Hoog's series sums the terms of positive frequency only, taking those
    # of negative frequency as their conjugates: it inverts F where
    # F(conj s) = conj F(s).  For any other F it is given the conjugate-
    # symmetric part (F(s) + conj F(conj s)) / 2, whose inverse is Re f, the
    # f of every rule here (twice the evaluations).

    def _missing_for(self, s: np.ndarray, wanted: dict[complex, None]) -> None:
        self.values.missing(s, wanted)
        if not self.symmetric:
            self.values.missing(np.conj(s), wanted)

    def _symmetric_part(self, s: np.ndarray) -> np.ndarray:
        if self.symmetric:
            return self.values.at(s)
        return 0.5 * (self.values.at(s) + np.conj(self.values.at(np.conj(s))))

    def _dehoog_combine(self, plan: Plan, s: np.ndarray) -> tuple[np.ndarray, np.ndarray]:
        """De Hoog's f and estimate at the plan's time from F's values at s
        (its abscissae, shifted or not), per component.  A component whose
        values are all exactly zero has a zero series, whose continued
        fraction is 0 exactly (the quotient-difference table itself would
        divide 0 by 0)."""
        values = self._symmetric_part(s)
        f, err = (np.asarray(a) for a in plan.combine(values, error=True))
        zero = ~values.any(axis=0)
        if zero.any():
            f, err = f.copy(), err.copy()
            f[..., zero], err[..., zero] = 0.0, 0.0
        return f, err

    # -- f(0+) ----------------------------------------------------------------

    def _initial_abscissae(self) -> np.ndarray:
        positive = self.t[(self.t >= TIMES_SERVED[0]) & (self.t <= TIMES_SERVED[1])]
        scale = float(positive.min()) if positive.size else 1.0
        # beyond 1/t_min, and finite to the last decade
        start = min(10.0 / scale, INITIAL_VALUE_LARGEST / 10.0**INITIAL_VALUE_DECADES)
        x = start * 10.0 ** np.arange(INITIAL_VALUE_DECADES + 1)
        return x.astype(np.complex128)

    def _initial_value(self, zero: np.ndarray, x: np.ndarray) -> None:
        """f(0+) = lim s F(s) as s -> inf on the real axis (the initial value
        theorem).  s F(s) is read at decades of s; where its last steps shrink
        geometrically with ratio r < 1 the rest of the sequence adds at most
        |step| r / (1 - r): that, with rounding, is the estimate; it is
        infinite where the steps do not shrink (the limit does not exist)."""
        assert self.best is not None
        v = (x[:, None] * self.values.at(x)).real
        f = np.full(v.shape[1], np.nan)
        err = np.full(v.shape[1], np.inf)
        for c in range(v.shape[1]):
            column = v[:, c]
            finite = np.flatnonzero(np.isfinite(column))
            # the longest run of finite values from the start
            run = finite[: int(np.argmin(np.append(np.diff(finite) == 1, False))) + 1] \
                if finite.size and finite[0] == 0 else np.empty(0, dtype=np.intp)
            if run.size < 4:
                continue
            tail = column[run[-4:]]
            steps = np.abs(np.diff(tail))
            f[c] = tail[-1]
            with np.errstate(divide="ignore", invalid="ignore"):
                ratio = np.max(steps[1:] / steps[:-1]) if steps[-1] > 0 else 0.0
            if steps[-1] == 0:
                err[c] = 4 * EPS * abs(tail[-1])
            elif np.isfinite(ratio) and ratio < 0.9:
                err[c] = steps[-1] * ratio / (1 - ratio) + 4 * EPS * abs(tail[-1])
        self.tol.see(f, err)
        accepted = np.array([bool(np.all(err <= self.tol.of(f)))])
        for i in zero.tolist():
            self.best.offer(np.array([i]), f[None], err[None], accepted, "initial value",
                            {"s_max": float(x[-1].real)})

    # -- De Hoog --------------------------------------------------------------

    def _dehoog(self, idx: np.ndarray, start: np.ndarray) -> Generator[Request, np.ndarray, None]:
        """De Hoog's rules at the times not accepted (see _dehoog_ladder);
        times that none confirmed and whose estimate was infinite at some
        rule (f grows past the line) go through the rules again on a line
        moved right by the shift theorem, in steps; the values held are
        replaced only by better judged ones."""
        assert self.best is not None
        shift = start.copy()
        steps = np.zeros(idx.size, dtype=np.int64)
        diverged = np.zeros(idx.size, dtype=bool)
        pending = np.ones(idx.size, dtype=bool)
        while True:
            if not (yield from self._dehoog_ladder(idx, pending, shift, steps, diverged)):
                return
            again = pending & diverged & (steps < len(SHIFT_STEPS))
            if not again.any():
                return
            # gamma of the shortest period, the same for the times of an octave
            period = DEHOOG_RULES[0][1] * np.exp2(np.floor(np.log2(self.t[idx[again]])) + 1.0)
            gamma = -math.log(DEHOOG_TOL) / (2.0 * period)
            shift[again] = gamma * np.array(SHIFT_STEPS)[steps[again]]
            steps[again] += 1
            diverged[:] = False
            pending &= again

    def _dehoog_ladder(self, idx: np.ndarray, pending: np.ndarray, shift: np.ndarray,
                       steps: np.ndarray, diverged: np.ndarray
                       ) -> Generator[Request, np.ndarray, bool]:
        """De Hoog's rules in turn at the pending times, each compared with
        every one before of another period at that time (an order or a period
        that does not suit f does not block the others; rules of one period
        share their aliasing and do not check each other).  Marks the times
        whose estimate is infinite (f grows past the line; at long periods
        an oscillation can read so too, hence a pass of its own), and moves
        the line of a time where the values show f growing steadily.  False
        when the budget is spent."""
        assert self.best is not None
        earlier: list[_DeHoogRule] = []
        for rule, (M, factor) in enumerate(DEHOOG_RULES):
            at = np.flatnonzero(pending)
            if at.size == 0:
                break
            plans, at = yield from self._dehoog_batch(M, factor, at, idx, shift)
            if not plans:
                self.notes.append("max_evaluations reached on De Hoog")
                return False
            times = self.t[idx[at]]
            parts = [self._dehoog_combine(plan, s) for plan, s in plans]
            g = np.array([np.ravel(p[0]) for p in parts])
            gerr = np.array([np.ravel(p[1]) for p in parts])
            grow = np.exp(shift[at] * times)[:, None]
            with np.errstate(invalid="ignore", over="ignore"):
                f, err = g * grow, gerr * grow
            self.tol.see(f, err)
            accepted = np.zeros(at.size, dtype=bool)
            gap = np.full(f.shape, np.nan)
            confirms: list[tuple[_DeHoogRule, np.ndarray]] = []
            current = _DeHoogRule(M, factor, idx.size, f.shape[1])
            current.keep(at, f, err, self.t_factor, shift[at])
            for other in earlier:
                if other.factor == factor:
                    continue
                accepted |= _confirmed(f, err, other.f[at], np.minimum(
                    other.err[at], DEHOOG_CHECK_SLACK * self.tol.of(f)), self.tol)
                # and the other way round: an earlier rule that met the
                # tolerance, confirmed by this one within its estimate
                confirms.append((other, _confirmed(other.f[at], other.err[at], f, np.minimum(
                    err, DEHOOG_CHECK_SLACK * self.tol.of(f)), self.tol)
                    & ~_contradicted_from_right(other, [*earlier, current], at, self.tol)))
                with np.errstate(invalid="ignore"):
                    gap = np.fmin(gap, np.abs(f - other.f[at]))
            accepted &= ~_contradicted_from_right(current, earlier, at, self.tol)
            shown = _disagreement(f, err, f - gap, accepted)
            self.best.offer(idx[at], f, shown, accepted, "DeHoog", {"M": M},
                            per_row={"T_FACTOR": self.t_factor, "shift": shift[at]},
                            replace=rule == 0 and not steps[at].any(),
                            overrule=bool(shift[at].any()))
            for other, confirmed in confirms:
                rows = at[confirmed & ~accepted]
                if rows.size:
                    self.best.offer(idx[rows], other.f[rows], other.err[rows],
                                    np.ones(rows.size, dtype=bool), "DeHoog", {"M": other.M},
                                    per_row={"T_FACTOR": other.t_factor[rows],
                                             "shift": other.shift[rows]})
                    accepted |= confirmed
            earlier.append(current)
            pending[at[accepted]] = False
            diverged[at[~accepted & ~np.isfinite(err).all(axis=1)]] = True
            # f growing at a rate c that the line sees (aliasing TOL e^(2 c T)):
            # invert F(s + c) instead, whose inverse e^(-c t) f does not grow.
            rate = self._growth_rate(idx)
            growing = at[~accepted & (rate[at] > 2.0 * shift[at])
                         & (rate[at] * self.t[idx[at]] > 1.0) & (steps[at] < len(SHIFT_STEPS))]
            if growing.size:
                # on a grid of ratio 2^(1/16), so that times of one octave
                # share their abscissae
                shift[growing] = np.exp2(np.ceil(16.0 * np.log2(rate[growing])) / 16.0)
                steps[growing] += 1
                for other in earlier:
                    other.forget(growing)
        return True


def _contradicted_from_right(rule: _DeHoogRule, others: list[_DeHoogRule], at: np.ndarray,
                             tol: _Tolerance) -> np.ndarray:
    """Per time: a rule of shorter period, whose line Re s = gamma lies
    further right (gamma = ln(1/TOL) / 2T), disagrees with the rule's value
    by more than a few times the tolerance and both estimates.  Every line between the same two
    singularities gives the same wrong function when a singularity lies right
    of them, so rules of long period agreeing with each other prove nothing
    against one whose line passed right of it."""
    f, err = rule.f[at], rule.err[at]
    bad = np.zeros(at.size, dtype=bool)
    for other in others:
        if other.factor < rule.factor:
            with np.errstate(invalid="ignore"):
                apart = np.abs(f - other.f[at]) > CONTRADICTION_MARGIN * (
                    tol.of(f) + err + other.err[at])
            bad |= apart.any(axis=1)
    return bad


class _DeHoogRule:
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


class _Window:
    """Times served by one hyperbola, refined order by order; each order is
    compared with the one before, which lies on a contour shifted right."""

    def __init__(self, members: np.ndarray, t_min: float, t_max: float, rtol: float) -> None:
        self.members = members
        self.t_min, self.t_max = t_min, max(t_max, t_min)
        ratio = self.t_max / self.t_min
        self.rate = _hyperbola_rate(ratio)
        self.order = _predicted_order(self.rate, rtol)
        self.check_order = _check_order(self.order)
        self.verify_shift = _verification_shift(rtol, self.t_max)
        self.far_shift = FAR_LOOK_DIGITS / self.t_max
        self.rounds = 0
        self.pending = np.ones(members.size, dtype=bool)
        self.previous: np.ndarray | None = None
        self.previous_err = np.full(members.size, np.inf)
        self.previous_order = 0
        self.before_err = np.full(members.size, np.inf)
        self.previous_meets = np.zeros(members.size, dtype=bool)
        self.previous_full = np.empty(0)
        self.plan: Plan | None = None
        self.sentinels: dict[int, Plan] = {}
        self.inverter: Hyperbola | None = None
        self.probe: np.ndarray | None = None
        # the far look by symmetry, its abscissae, and its values at the
        # spread of times (member indices, f, err) once combined
        self.far_looks: dict[bool, Hyperbola] = {}
        self.far_nodes: dict[bool, np.ndarray] = {}
        self.far_spread: tuple[np.ndarray, np.ndarray, np.ndarray] | None = None
        self.done = False

    def active(self) -> bool:
        return not self.done

    def _measured_rate(self, worst: np.ndarray, before: np.ndarray, left: np.ndarray,
                       n: int, m: int) -> float:
        """The rate E of exp(-E N) read from the estimates of the orders n and
        m < n at the times left (the slowest of them), believed within
        RATE_BELIEVED of the predicted rate; the predicted rate where
        nothing is read."""
        low, high = RATE_BELIEVED[0] * self.rate, RATE_BELIEVED[1] * self.rate
        if n <= m or not left.any():
            return self.rate
        with np.errstate(divide="ignore", invalid="ignore"):
            rates = np.log(before[left] / worst[left]) / (n - m)
        rates = rates[np.isfinite(rates)]
        if not rates.size:
            return self.rate
        return min(max(float(rates.min()), low), high)

    def _next_order(self, worst: np.ndarray, bound: np.ndarray, left: np.ndarray,
                    rate: float) -> int:
        """The next order: where the estimate, falling like exp(-E N) in the
        folded order N, should meet the tolerance at every time left (at most
        half as many nodes again, at least four more)."""
        n = self.order
        target = float(n)
        if left.any():
            with np.errstate(divide="ignore", invalid="ignore"):
                short = np.log(NEXT_ORDER_MARGIN * worst[left] / bound[left])
            short = short[np.isfinite(short)]
            if short.size:
                target = n + max(float(short.max()), 0.0) / (ORDER_RATE_SAFETY * rate)
        target = min(max(target, n + 4.0), 1.5 * n)
        return math.ceil(target)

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
            self.far_nodes[symmetric] = Plan(self.far_look(symmetric), self.t_min).s
        return self.far_nodes[symmetric]

    def growth_seen(self, driver: _Driver) -> float | None:
        """None unless the far look contradicts the values held grossly (by
        FAR_LOOK_MARGIN times their estimates, FAR_LOOK_OWN_MARGIN times its
        own and by half its own value) at some time; then the shift De
        Hoog's line starts with: the rate c of
        the growth e^(c t) the far look shows over the window's later half
        (so that the shifted F(s + c) has an inverse that does not grow,
        and rounding is magnified by e^(c t) only), or far_shift where it
        shows none."""
        assert driver.best is not None
        # a contribution e^(c t) varies slowly over the window: a spread of
        # times, the last among them, is enough to see it
        pick = self.members[_spread(self.members.size)]
        times = driver.t[pick]
        if self.far_spread is not None and np.array_equal(self.far_spread[0], pick):
            # the first order's check made these values already
            g, gerr = self.far_spread[1], self.far_spread[2]
        else:
            g, gerr = self._combine(driver, Plan(self.far_look(True), times), pick.size)
        f, err = driver.best.f[pick], driver.best.err[pick]
        with np.errstate(invalid="ignore"):
            apart = np.abs(f - g)
            gross = ((apart > FAR_LOOK_MARGIN * err) & (apart > FAR_LOOK_OWN_MARGIN * gerr)
                     & (apart > 0.5 * np.abs(g)))
        if not gross.any():
            return None
        # the later half of the times where the far look is trusted to 1 %
        # (its rounding grows like e^(far_shift t))
        with np.errstate(invalid="ignore"):
            trusted = np.flatnonzero(np.all(gerr <= SCALE_TRUST * np.abs(g), axis=1))
        if trusted.size < 2:
            return self.far_shift
        late = trusted[times[trusted] >= 0.5 * times[trusted[-1]]]
        size = np.max(np.abs(g[late]), axis=1)
        if late.size < 2 or times[late[-1]] <= times[late[0]] or not np.all(size > 0):
            return self.far_shift
        with np.errstate(divide="ignore", invalid="ignore"):
            rate = math.log(size[-1] / size[0]) / (times[late[-1]] - times[late[0]])
        if not (0.0 < rate < self.far_shift):
            return self.far_shift
        # on the grid of ratio 2^(1/16) that De Hoog's shifts use
        return float(np.exp2(np.ceil(16.0 * np.log2(rate)) / 16.0))

    def sentinel(self, t: np.ndarray, M: int) -> Plan:
        """A low order of De Hoog's first rule at the window's last time:
        another method on a line, not a contour, whose estimate is infinite
        where f grows past it.  Its abscissae are nested in De Hoog's first
        rule and serve again if the window is handed on."""
        if M not in self.sentinels:
            last = t[self.members[-1:]]
            factor = float(_octave_factors(last, DEHOOG_RULES[0][1])[0])
            self.sentinels[M] = Plan(DeHoog(M=M, T_FACTOR=factor), last)
        return self.sentinels[M]

    def consistent(self, driver: _Driver, M: int) -> bool | None:
        """Whether the sentinel of order M agrees with the hyperbola's value
        at the last time: False where they differ by more than a few times
        both estimates and the tolerance (a singularity right of every contour
        tried, or poles off the real axis that the contours passed on the
        wrong side), True where they agree and the sentinel itself meets
        the tolerance.  None where the sentinel is too coarse to judge: a
        coarse sentinel agrees within its estimate with a value that misses
        a small oscillation."""
        assert driver.best is not None
        plan = self.sentinel(driver.t, M)
        g, gerr = driver._dehoog_combine(plan, plan.s)
        last = self.members[-1]
        f, err = driver.best.f[last], driver.best.err[last]
        bound = driver.tol.of(f)
        with np.errstate(invalid="ignore"):
            if not np.all(gerr <= SENTINEL_TRUST * np.maximum(np.abs(f), driver.tol.scale)):
                return None
            if not np.all(np.abs(f - g) <= CONTRADICTION_MARGIN * (bound + err + gerr)):
                return False
            return True if np.all(gerr <= SENTINEL_CONFIRM * bound) else None

    def _hyperbola(self, order: int, shift: float, symmetric: bool) -> Hyperbola:
        return Hyperbola(N=order if symmetric else 2 * order - 1, SHIFT=shift,
                         t_min=self.t_min, t_max=self.t_max if self.t_max > self.t_min else None,
                         conjugate_symmetric=symmetric)

    def _rules(self, symmetric: bool) -> None:
        """This round's rule: consecutive orders alternate between the
        contour and the contour moved right."""
        shift = self.verify_shift if self.rounds % 2 == 1 else 0.0
        self.inverter = self._hyperbola(self.order, shift, symmetric)

    def plan_next(self, driver: _Driver, wanted: dict[complex, None]) -> None:
        """The next rule's folded abscissae; the mirror images follow once F
        is known not to be conjugate-symmetric."""
        self._rules(True)
        assert self.inverter is not None
        # a hyperbola's abscissae do not depend on the times: the plan of the
        # pending times gives them
        self.plan = Plan(self.inverter, driver.t[self.members[self.pending]])
        driver.values.missing(self.plan.s, wanted)

    def symmetry_probe(self) -> np.ndarray:
        """A node of the first rule whose mirror image is asked too: F(conj
        s) = conj F(s) at one point off the real axis where F is analytic
        holds everywhere or, for F with complex coefficients, fails there
        but for a coincidence."""
        if self.probe is None:
            assert self.plan is not None
            s = self.plan.s
            self.probe = s[len(s) // 2 : len(s) // 2 + SYMMETRY_PROBES]
        return self.probe

    def complete(self, driver: _Driver, wanted: dict[complex, None]) -> None:
        symmetric = bool(driver.symmetric)
        if not symmetric:
            self._rules(False)
            assert self.inverter is not None
            self.plan = Plan(self.inverter, driver.t[self.members[self.pending]])
        assert self.plan is not None
        driver.values.missing(self.plan.s, wanted)
        if self.rounds == 0:
            # the far look's abscissae, shared by every time of the window
            driver.values.missing(self.far_look_nodes(symmetric), wanted)

    def _combine(self, driver: _Driver, plan: Plan | None,
                 count: int) -> tuple[np.ndarray, np.ndarray]:
        assert plan is not None
        f, err = plan.combine(driver.values.at(plan.s), error=True)
        return np.asarray(f).reshape(count, -1), np.asarray(err).reshape(count, -1)

    def _far_look_values(self, driver: _Driver, at: np.ndarray, meets: np.ndarray,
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
        spread = np.zeros(look.size, dtype=bool)
        spread[_spread(look.size)] = True
        for rows in (look[spread], look[~spread]):
            if not rows.size:
                break
            plan = Plan(self.far_look(bool(driver.symmetric)), driver.t[self.members[at[rows]]])
            other[rows], other_err[rows] = self._combine(driver, plan, rows.size)
            if self.far_spread is None and driver.symmetric:
                self.far_spread = (self.members[at[rows]], other[rows], other_err[rows])
            with np.errstate(invalid="ignore"):
                met = (other_err[rows] <= driver.tol.of(other[rows])).all(axis=1)
            if not met.any():
                break
        return other, other_err

    def _offer(self, driver: _Driver, at: np.ndarray, f: np.ndarray, shown: np.ndarray,
               accepted: np.ndarray, inv: Hyperbola) -> None:
        assert driver.best is not None
        driver.best.offer(self.members[at], f, shown, accepted, "Hyperbola",
                          {"N": int(inv.N), "SHIFT": float(inv.SHIFT),  # type: ignore[arg-type]
                           "t_min": self.t_min, "t_max": self.t_max,
                           "conjugate_symmetric": bool(inv.conjugate_symmetric)})

    def judge(self, driver: _Driver) -> np.ndarray:
        """Accept the pending times where an order meets the tolerance and an
        independent rule agrees within the tolerance and that rule's
        estimate: the order before it, on the other contour, or for the
        first order the far look; hand on those that stopped converging.
        Returns the members handed on to De Hoog."""
        assert self.inverter is not None
        at = np.flatnonzero(self.pending)
        f, err = self._combine(driver, self.plan, at.size)
        driver.tol.see(f, err)
        worst = _worst(err)
        bound = driver.tol.of(f)
        meets = worst <= bound.min(axis=1)
        if self.previous is None:
            self.previous = np.full((self.members.size, f.shape[1]), np.nan)
            self.previous_full = np.full((self.members.size, f.shape[1]), np.inf)
            other, other_err = self._far_look_values(driver, at, meets, f.shape[1])
            other_meets = _worst(other_err) <= bound.min(axis=1)
        else:
            other, other_err = self.previous[at], self.previous_full[at]
            other_meets = self.previous_meets[at]
        accepted = _confirmed_by_accurate(f, err, other, other_err, driver.tol)
        # Not improving (rounding, a singularity the contour cannot pass), or
        # two rules that each meet the tolerance and disagree (a singularity
        # between the contours): the hyperbola is done.  Orders two rounds
        # apart lie on the same contour.
        stalled = ~accepted & (~np.isfinite(worst) | (worst > STALLED * self.before_err[at])
                               | (meets & other_meets))
        # the far look is too coarse to bound the values it does not confirm
        # (and judges growth against their own estimates later)
        shown = err if self.rounds == 0 else _disagreement(f, err, other, accepted)
        self._offer(driver, at, f, shown, accepted, self.inverter)
        left = ~(accepted | stalled)
        rate = self._measured_rate(worst, self.previous_err[at], left, self.order,
                                   self.previous_order)
        self.previous[at] = f
        self.previous_full[at] = err
        self.before_err[at] = self.previous_err[at]
        self.previous_err[at] = worst
        self.previous_meets[at] = meets
        self.previous_order = self.order
        self.pending[at[accepted | stalled]] = False
        handed = self.members[at[stalled]]
        self.rounds += 1
        self.order = self._next_order(worst, bound.min(axis=1), left, rate)
        # Where the far look could not confirm the first order, the next
        # order does: a check at the far look's order cannot meet a
        # tolerance that the first order meets with its margin, so it could
        # not confirm either.
        return self._close(handed)

    def _close(self, handed: np.ndarray) -> np.ndarray:
        if not self.pending.any():
            self.done = True
        elif self.order > MAX_ORDER:
            handed = np.concatenate([handed, self.members[self.pending]])
            self.pending[:] = False
            self.done = True
        return handed


class AdaptivePlan:
    """Automatic inversion for F evaluated elsewhere: ``plan.ask()`` gives the
    next batch of abscissae (a 1-d ``complex128`` array; None when done),
    ``plan.tell(values)`` takes F's values there (shape ``(batch,)`` or
    ``(batch,) + extra`` for a vector-valued F), and ``plan.result()`` gives
    f at the times ``t``, as :func:`zorv.invert` without an inverter does.

    How values are found, at the times t > 0:

    1. The times are split into windows of ratio t_max / t_min <= 100, each
       served by one hyperbola (:class:`Hyperbola`).  The first order is
       predicted from the tolerance and the window; its folded abscissae (and
       the mirror image of one of them) are asked first.  F is taken to be
       conjugate-symmetric (real coefficients) only if its values at that
       pair say so; otherwise the mirror images of all nodes are asked and
       the rule uses all of them.  An F that is real at every complex
       abscissa (an imaginary part dropped) is refused with a warning.
    2. The first order is accepted where its own estimate meets
       ``atol + rtol |f|`` and an independent look that itself meets the
       tolerance agrees with it within that tolerance and the look's own
       estimate.  The far look, a coarse hyperbola at a quarter of the
       order moved far right (as far as 1e-3 of rounding at t_max allows),
       is asked with the first order; its grid and contour differ from the
       rule's, so an error the rule's estimate cannot see (at the grid's own
       frequency, a singularity between the contours) shows as a
       disagreement.  Being coarse it rarely meets the tolerance itself, and
       then the next order confirms the first.
    3. Times still open get the next order, extrapolated from the estimates
       (they fall like exp(-E N), at the rate measured between orders) to a
       tenth of the tolerance; consecutive orders alternate between the
       contour and the contour moved right, and each is confirmed by the
       one before within that one's estimate.  A low order of De Hoog's
       method (a line, not a contour) at the last time of each window,
       raised while it is too coarse to judge or to confirm (its own
       estimate above a few tolerances: a coarse line agrees within its
       estimate with a value that misses a small oscillation whose poles
       the contours passed on the wrong side), and the far look, which sees
       singularities with positive real part that every contour tried
       passed on the wrong side, judge the window; a window either
       contradicts, or the line cannot confirm, goes to De Hoog whole,
       starting on a line moved right by the growth rate the far look
       shows.
    4. Times whose estimate stops shrinking (rounding, oscillating f with
       poles near the imaginary axis, delays and steps, where F grows to the
       left), where two rules each meeting the tolerance disagree, or whose
       window was contradicted, go to De Hoog's method.  Its rules (orders M
       and periods 2T alternating) are tried in turn, each compared with
       every earlier one of another period (both ways: a rule that meets the
       tolerance is confirmed by one that agrees within its own estimate,
       counted up to a hundred tolerances); the times of an octave share
       the period and so their abscissae (nested in M as well).  Where the
       values show f growing steadily, or De Hoog's estimate is infinite,
       the line moves right by the shift theorem, f(t) = e^(a t)
       L^-1[F(s + a)](t).  For F without conjugate symmetry De Hoog inverts
       the symmetric part (F(s) + conj F(conj s)) / 2, whose inverse is Re f.
    5. A time 0 gives f(0+) = lim s F(s), s -> inf (the initial value
       theorem), read on the real axis with an estimate that is infinite
       where the limit does not exist.

    Every abscissa is evaluated once however many rules use it, F gets
    batches only, and ``max_evaluations`` bounds the abscissae asked in all.
    Values that no pair of rules confirmed keep their best estimate (at least
    the disagreement of the last two orders) and are named in an
    :class:`AccuracyWarning` by ``result``: never returned silently.
    Negative times are refused; NaN and infinite times give NaN.
    """

    def __init__(self, t: object, *, rtol: float | None = None, atol: float | None = None,
                 max_evaluations: int | None = None) -> None:
        relative = DEFAULT_RTOL if rtol is None else _finite_tolerance("rtol", rtol)
        absolute = None if atol is None else _finite_tolerance("atol", atol)
        budget = _evaluation_budget(max_evaluations)
        times = np.asarray(_real_times(t, "AdaptivePlan"))
        if times.size > MAX_TIMES:
            # before any copy: a broadcast t can hold many times in few bytes
            raise ValueError(f"AdaptivePlan: a request may hold at most {MAX_TIMES} times; "
                             f"got {times.size}")
        # a copy of its own: the caller may reuse the buffer of t
        times = np.array(times, dtype=float, copy=True)
        if np.any(times < 0):
            raise ValueError("AdaptivePlan: times must be >= 0 (f(0+) at t = 0)")
        self._shape = times.shape
        self._rtol, self._atol = relative, absolute
        self._times = times.ravel()
        self._budget = budget
        # The thread inside an ask, tell or result, None between calls; its
        # check and change are guarded.
        self._guard = threading.Lock()
        self._caller: int | None = None
        # After an exception inside the strategy: every value F has given,
        # which a new strategy is fed while it asks for nothing else, so that
        # the plan goes on to the result of an uninterrupted run.
        self._kept: _Values | None = None
        self._last_told: np.ndarray | None = None  # the batch of a tell under way
        self.calls = 0
        self._start()

    def _start(self) -> None:
        self._driver = _Driver(self._times, self._rtol, self._atol, self._budget)
        self._strategy = self._driver.strategy()
        self._advance(None)

    def _advance(self, values: np.ndarray | None) -> None:
        """The strategy runs to its next batch, its arithmetic quiet (what it
        finds, result reports)."""
        with contextlib.suppress(StopIteration), np.errstate(all="ignore"):
            if values is None:
                next(self._strategy)
            else:
                self._strategy.send(values)

    def _waiting(self) -> bool:
        return inspect.getgeneratorstate(self._strategy) == inspect.GEN_SUSPENDED

    def _recover(self) -> None:
        """Where an exception ended the strategy (inside a tell, at any point
        of it, or inside the replay of an earlier one), a new strategy is fed
        the values told so far up to the first batch they do not answer: the
        batch of the interrupted tell, which is asked again as if that tell
        had not been made."""
        if (inspect.getgeneratorstate(self._strategy) == inspect.GEN_CLOSED
                and not self._driver.completed):
            kept = self._kept = self._kept if self._kept is not None else _Values()
            told = self._driver.values
            if told.index:
                s, rows = told.every()
                if self._last_told is not None:
                    # (a set, not np.isin: its np.unique imports numpy.ma on
                    # first use, too slow to finish under repeated interrupts)
                    dropped = set(self._last_told.tolist())
                    new = np.fromiter((x not in dropped for x in s.tolist()), bool, s.size)
                    s, rows = s[new], rows[new]
                kept.add_new(s, rows)
            if told.extra is not None and kept.index:
                kept.extra = told.extra
            self._start()
        if self._kept is None:
            return
        while self._waiting() and self._kept.has_all(self._driver.asked):
            self._driver.values.extra = self._kept.extra
            self._advance(self._kept.at(self._driver.asked))
        self._kept = self._last_told = None

    def ask(self) -> np.ndarray | None:
        """The next batch of abscissae (a fresh, writable array), or None when
        the result is ready."""
        with self._serving("ask"):
            return self._driver.asked.copy() if self._waiting() else None

    def tell(self, values: object) -> None:
        """F's values at the abscissae of the last ``ask``: shape ``(batch,)``
        or ``(batch,) + extra``, the same ``extra`` for every batch.  Values
        that do not fit are refused with a ``ValueError`` (a ``TypeError``
        for values that are not numbers) and the batch stays asked.  A tell
        interrupted (by ``KeyboardInterrupt``, say) may be repeated: the plan
        goes on as if it had not been."""
        with self._serving("tell"):
            if not self._waiting():
                raise RuntimeError("AdaptivePlan.tell: no abscissae are waiting for values")
            asked = self._driver.asked
            rows = self._driver._rows(values, asked.size)
            self.calls += 1
            self._last_told = asked
            self._advance(rows)
            self._last_told = None

    @contextlib.contextmanager
    def _serving(self, name: str) -> Iterator[None]:
        """One call at a time: a tell while another runs (from another
        thread, or from within F) would answer a batch no longer asked."""
        self._claim(name)
        try:
            self._recover()
            yield
        finally:
            self._caller = None

    def _claim(self, name: str) -> None:
        # A caller recorded is trusted only while its call is still on its
        # thread's stack: an interrupt (KeyboardInterrupt from a signal
        # handler) can land between the claim and the try that clears it,
        # and must not leave the plan refusing every later call.
        with self._guard:
            caller = self._caller
            if caller is not None and self._call_under_way(caller):
                raise RuntimeError(
                    f"AdaptivePlan.{name}: another ask or tell of this plan is running (from "
                    "another thread, or from within F); a plan serves one caller at a time")
            self._caller = threading.get_ident()

    def _call_under_way(self, thread: int) -> bool:
        """Whether a call of this plan is running on the thread: one on
        another thread's stack, or one besides the present call on this
        thread's."""
        here = thread == threading.get_ident()
        frame = sys._getframe() if here else sys._current_frames().get(thread)
        calls = 0
        while frame is not None:
            if frame.f_code in _SERVED_CALLS and frame.f_locals.get("self") is self:
                calls += 1
            frame = frame.f_back
        return calls > (1 if here else 0)

    def __copy__(self) -> AdaptivePlan:
        raise TypeError(_NOT_COPIED)

    def __deepcopy__(self, memo: object) -> AdaptivePlan:
        raise TypeError(_NOT_COPIED)

    def __reduce_ex__(self, protocol: SupportsIndex) -> Any:
        raise TypeError(_NOT_COPIED)

    @property
    def shape(self) -> tuple[int, ...]:
        return self._shape

    @property
    def evaluations(self) -> int:
        """Abscissae asked so far."""
        return self._driver.evaluations

    def result(self, error: bool = False, full_output: bool = False) -> Any:
        """f at the times, as :func:`zorv.invert` returns it: ``f``, ``(f, err)``
        with ``error=True``, and ``info`` appended with ``full_output=True``.
        An :class:`AccuracyWarning` names the values not confirmed to the
        tolerance (also before the plan is finished)."""
        with self._serving("result"), np.errstate(all="ignore"):
            return self._result(error, full_output)

    def _result(self, error: bool, full_output: bool) -> Any:
        d = self._driver
        best = d.best
        extra = d.values.extra or ()
        if best is None:
            d._start_best(d.components())
            best = d.best
        assert best is not None
        f = best.f.copy()
        err = best.err.copy()
        tol = _Tolerance(d.tol.rtol, d.tol.atol)
        tol.see(f, err)
        with np.errstate(invalid="ignore"):
            converged = best.accepted & (np.isfinite(f) & (err <= tol.of(f))).all(axis=1)
        err[~np.isfinite(f)] = np.inf
        out_shape = self._shape + tuple(extra)
        f_out = f.reshape(out_shape)
        err_out = err.reshape(out_shape)
        conv = converged.reshape(self._shape)
        if not conv.all() or d.notes:
            self._warn(f, err, converged, tol)
        f_ret = float(f_out) if f_out.ndim == 0 else f_out
        err_ret = float(err_out) if err_out.ndim == 0 else err_out
        out: list[Any] = [f_ret]
        if error:
            out.append(err_ret)
        if full_output:
            out.append({
                "evaluations": d.evaluations,
                "calls": self.calls,
                "converged": conv,
                "method": best.method.reshape(self._shape),
                "parameters": best.parameters.reshape(self._shape),
                "conjugate_symmetric": d.symmetric,
                "finished": self._driver.completed,
                "notes": list(d.notes),
            })
        return out[0] if len(out) == 1 else tuple(out)

    def _warn(self, f: np.ndarray, err: np.ndarray, converged: np.ndarray,
              tol: _Tolerance) -> None:
        bad = np.flatnonzero(~converged)
        notes = "; ".join(self._driver.notes)
        if bad.size == 0:
            warnings.warn(notes, AccuracyWarning, stacklevel=_outside_stacklevel())
            return
        excess = np.max(np.nan_to_num(err[bad] / tol.of(f[bad]), nan=np.inf), axis=1)
        worst = int(bad[int(np.argmax(excess))])
        index = np.unravel_index(worst, self._shape) if self._shape else ()
        at = f" at index {tuple(int(i) for i in index)}" if self._shape else ""
        c = int(np.argmax(np.nan_to_num(err[worst], nan=np.inf)))
        message = (f"{bad.size} of {converged.size} values not confirmed to rtol={tol.rtol:g}, "
                   f"atol={tol.absolute():g}; the worst{at} (t={float(self._driver.t[worst]):g}): "
                   f"f={float(f[worst, c]):.6g} with estimated error {float(err[worst, c]):.3g}")
        if notes:
            message += f" ({notes})"
        warnings.warn(message, AccuracyWarning, stacklevel=_outside_stacklevel())

    def __repr__(self) -> str:
        return (f"AdaptivePlan(shape={self._shape}, evaluations={self.evaluations}, "
                f"finished={self._driver.completed})")


# The calls of a plan that serve one caller at a time.
_SERVED_CALLS = frozenset(call.__code__ for call in
                          (AdaptivePlan.ask, AdaptivePlan.tell, AdaptivePlan.result))


def invert_adaptive(F: Callable[[np.ndarray], object], t: object, *, error: bool,
                    rtol: float | None, atol: float | None, max_evaluations: int | None,
                    full_output: bool) -> Any:
    """The ask/tell loop of AdaptivePlan with F called in it."""
    plan = AdaptivePlan(t, rtol=rtol, atol=atol, max_evaluations=max_evaluations)
    while (s := plan.ask()) is not None:
        plan.tell(F(s))
    return plan.result(error=error, full_output=full_output)

