"""AdaptivePlan: the automatic mode for F evaluated elsewhere (ask, tell,
result), and zorv.invert's loop of it with F called in it."""

from __future__ import annotations

import contextlib
import inspect
import math
import numbers
import sys
import threading
from collections.abc import Callable, Iterator
from typing import Any, Literal, SupportsIndex, overload

import numpy as np
import numpy.typing as npt

from .._plan import F_ON_ARRAYS, _Result
from .._validation import (
    AdaptiveInfo,
    _evaluation_budget,
    _finite_tolerance,
    _real_times,
    warn_notes,
    warn_values,
)
from .driver import Driver
from .state import Status, Tolerance, Values

DEFAULT_RTOL = 1e-8

# The most times one request may hold (as for the plans' abscissae).
MAX_TIMES = 2**31 - 1

_NOT_COPIED = ("AdaptivePlan cannot be copied or pickled: it holds a strategy under way, "
               "whose next batch one caller answers; make a new plan for the same times")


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


def _rows(values: object, count: int,
          extra_before: tuple[int, ...] | None) -> tuple[np.ndarray, tuple[int, ...]]:
    """F's values at a batch of count abscissae as rows of complex
    components (a copy: the caller may reuse its buffer) and their trailing
    shape, or a
    ValueError naming what is wrong with them (a TypeError for values
    that are not numbers); a refused batch leaves no trace."""
    try:
        values = np.asarray(values)
    except (TypeError, ValueError) as error:
        raise TypeError(f"AdaptivePlan.tell: F's values are not an array of numbers "
                        f"({error})") from None
    if values.dtype == object and values.ndim == 0 and values.item() is None:
        raise TypeError(f"AdaptivePlan.tell: got None for the values of the {count} "
                        "abscissae asked (does F return its values?)")
    if values.ndim == 0 or values.shape[0] != count:
        raise ValueError(
            f"AdaptivePlan.tell: expected values of shape ({count}, ...) for the "
            f"{count} abscissae asked; got {_described(values)}")
    extra = values.shape[1:]
    if extra_before is not None and extra != extra_before:
        raise ValueError(
            f"AdaptivePlan.tell: F's values have trailing shape {extra}, "
            f"earlier {extra_before}")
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
    return rows, extra


class AdaptivePlan:
    """Automatic inversion for F evaluated elsewhere: ``plan.ask()`` gives the
    next batch of abscissae (a 1-d ``complex128`` array; None when done),
    ``plan.tell(values)`` takes F's values there (shape ``(batch,)`` or
    ``(batch,) + extra`` for a vector-valued F), and ``plan.result()`` gives
    f at the times ``t``, as :func:`zorv.invert` without an inverter does.

    The times are split into windows, each served by one hyperbola refined
    order by order and confirmed by an independent rule; each window is
    checked by a low De Hoog order and a contour moved far right; times a
    contour cannot serve go to De Hoog's method, on lines moved right by the
    shift theorem where f grows; a time 0 gives f(0+) = lim s F(s).  The
    developers' page of the documentation describes each stage.

    Every abscissa is evaluated once however many rules use it, F gets
    batches only, and ``max_evaluations`` bounds the abscissae asked in all.
    Values that no pair of rules confirmed keep their best estimate (at least
    the disagreement of the last two orders) and are named in an
    :class:`AccuracyWarning` by ``result``: never returned silently, and
    ``info["status"]`` says for each time what was found (:class:`Status`).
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
        self._request = (times.ravel(), relative, absolute, budget)
        # The thread inside an ask, tell or result, None between calls; its
        # check and change are guarded.
        self._guard = threading.Lock()
        self._caller: int | None = None
        # After an exception inside the strategy: every value F has given,
        # which a new strategy is fed while it asks for nothing else, so that
        # the plan goes on to the result of an uninterrupted run.
        self._kept: Values | None = None
        self._last_told: np.ndarray | None = None  # the batch of a tell under way
        self.calls = 0
        self._start()

    def _start(self) -> None:
        self._driver = Driver(*self._request)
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
        state = inspect.getgeneratorstate(self._strategy)
        if state == inspect.GEN_CREATED:
            # an interrupt between a new strategy's making and its first step
            self._advance(None)
        elif state == inspect.GEN_CLOSED and not self._driver.completed:
            kept = self._kept = self._kept if self._kept is not None else Values()
            told = self._driver.work.values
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
            self._driver.work.values.extra = self._kept.extra
            self._advance(self._kept.at(self._driver.asked))
        self._kept = self._last_told = None

    def ask(self) -> npt.NDArray[np.complex128] | None:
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
            told = self._driver.work.values
            rows, told.extra = _rows(values, asked.size, told.extra)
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
        return self._driver.work.evaluations

    @overload
    def result(self, error: Literal[False] = False,
               full_output: Literal[False] = False) -> _Result: ...
    @overload
    def result(self, error: Literal[True],
               full_output: Literal[False] = False) -> tuple[_Result, _Result]: ...
    @overload
    def result(self, error: Literal[False] = False, *,
               full_output: Literal[True]) -> tuple[_Result, AdaptiveInfo]: ...
    @overload
    def result(self, error: Literal[True], full_output: Literal[True]
               ) -> tuple[_Result, _Result, AdaptiveInfo]: ...
    @overload
    def result(self, error: bool = False, full_output: bool = False) -> Any: ...

    def result(self, error: bool = False, full_output: bool = False) -> Any:
        """f at the times, as :func:`zorv.invert` returns it: ``f``, ``(f, err)``
        with ``error=True``, and ``info`` appended with ``full_output=True``.
        An :class:`AccuracyWarning` names the values not confirmed to the
        tolerance (also before the plan is finished)."""
        with self._serving("result"), np.errstate(all="ignore"):
            return self._result(error, full_output)

    def _result(self, error: bool, full_output: bool) -> Any:
        work = self._driver.work
        record = work.record if work.record is not None else work.start_record()
        extra = work.values.extra or ()
        f = record.f.copy()
        err = record.unconfirmed_error()
        tol = Tolerance(work.tol.rtol, work.tol.atol)
        tol.see(f, err)
        with np.errstate(invalid="ignore"):
            within = (np.isfinite(f) & (err <= tol.of(f))).all(axis=1)
        converged = record.accepted & within
        err[~np.isfinite(f)] = np.inf
        out_shape = self._shape + tuple(extra)
        f_out = f.reshape(out_shape)
        err_out = err.reshape(out_shape)
        conv = converged.reshape(self._shape)
        warn = not conv.all() or bool(work.notes)
        status = (work.outcome.status(work.t, work.served, converged, f, within,
                                      self._driver.completed)
                  if warn or full_output else None)
        if warn:
            assert status is not None
            self._warn(f, err, converged, status, tol)
        f_ret = float(f_out) if f_out.ndim == 0 else f_out
        err_ret = float(err_out) if err_out.ndim == 0 else err_out
        out: list[Any] = [f_ret]
        if error:
            out.append(err_ret)
        if full_output:
            assert status is not None
            out.append({
                "evaluations": work.evaluations,
                "calls": self.calls,
                "converged": conv,
                "status": status.reshape(self._shape),
                "method": record.method.reshape(self._shape),
                "parameters": record.parameters.reshape(self._shape),
                "conjugate_symmetric": work.symmetric,
                "finished": self._driver.completed,
                "notes": list(work.notes),
            })
        return out[0] if len(out) == 1 else tuple(out)

    def _warn(self, f: np.ndarray, err: np.ndarray, converged: np.ndarray, status: np.ndarray,
              tol: Tolerance) -> None:
        bad = np.flatnonzero(~converged)
        counts = np.bincount(status[bad], minlength=len(Status))
        said = [f"{n} {Status(code).name.lower().replace('_', ' ')}"
                for code, n in enumerate(counts.tolist()) if n]
        notes = "; ".join(([f"by status: {', '.join(said)}"] if said else [])
                          + self._driver.work.notes)
        if bad.size == 0:
            warn_notes(notes)
            return
        ratio: np.ndarray = err[bad] / tol.of(f[bad])
        excess: np.ndarray = np.max(np.nan_to_num(ratio, nan=np.inf), axis=1)
        worst = int(bad[int(np.argmax(excess))])
        index = np.unravel_index(worst, self._shape) if self._shape else None
        c = int(np.argmax(np.nan_to_num(err[worst], nan=np.inf)))
        warn_values(bad.size, converged.size, "not confirmed to", tol.rtol, tol.absolute(),
                    None if index is None else tuple(int(i) for i in index),
                    float(self._driver.work.t[worst]), float(f[worst, c]), float(err[worst, c]),
                    notes)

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
        try:
            values = F(s)
        except (TypeError, ValueError) as failure:
            if plan.calls == 0:
                failure.add_note(F_ON_ARRAYS)
            raise
        if values is None:
            raise TypeError("zorv.invert: F returned None; it must return its values at the "
                            "abscissae it is given")
        plan.tell(values)
    return plan.result(error=error, full_output=full_output)

