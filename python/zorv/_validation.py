"""What both modes of zorv.invert check and report: the times, the
tolerances and the budget a caller gives, the request's scale for
``atol=None``, and the one AccuracyWarning that names the values not
trusted."""

from __future__ import annotations

import math
import numbers
import os
import sys
import warnings
from typing import Any, TypedDict

import numpy as np
import numpy.typing as npt

# A value counts towards the automatic mode's scale when its estimate is
# below this fraction of it (so that a wild value cannot loosen the
# tolerance).
SCALE_TRUST = 0.01


class Info(TypedDict):
    """``info`` of ``full_output=True`` with a fixed inverter."""

    evaluations: int
    calls: int
    converged: npt.NDArray[np.bool_]
    method: npt.NDArray[np.object_]
    parameters: npt.NDArray[np.object_]


class AdaptiveInfo(Info):
    """``info`` of ``full_output=True`` in the automatic mode."""

    status: npt.NDArray[np.int8]
    conjugate_symmetric: bool | None
    finished: bool
    notes: list[str]


class AccuracyWarning(UserWarning):
    """An inverted value that is not finite, or whose estimated absolute error
    exceeds the tolerance asked of :func:`invert`: ``atol + rtol * |f|``.

    The message names how many values exceed it and the worst of them (the
    one furthest beyond its own tolerance), with its index, time, value and
    estimate.
    """


def _is_real(x: object) -> bool:
    """A real number, or an object that converts to one (Decimal, a NumPy
    float): complex numbers, strings and None are not."""
    if isinstance(x, numbers.Real):
        return True
    return hasattr(type(x), "__float__") and not isinstance(x, numbers.Complex | str | bytes)


def _real_times(t: object, name: str) -> object:
    """t unchanged if it holds real numbers only; a TypeError naming what it
    holds otherwise (None would become NaN and a string would be parsed)."""
    a = t if isinstance(t, np.ndarray) else np.asarray(t)
    if a.dtype.kind in "biuf":
        return a
    if a.dtype.kind == "O":
        bad = next((x for x in a.flat if not _is_real(x)), a)
        if bad is a:
            return t
        what = f"{bad!r:.60} ({type(bad).__name__})"
        if a.ndim > 0:
            what = f"an array holding {what}"
    else:
        what = f"an array of {a.dtype}" if a.ndim > 0 else f"{t!r:.60} ({type(t).__name__})"
    raise TypeError(f"{name}: t must be a real number or an array of real numbers; got {what}")


def _tolerance(name: str, value: object) -> float:
    """A tolerance as a float; NaN or a negative value is refused (either
    would silently switch the check off), and so is anything not a real
    number (a string would be parsed)."""
    if not _is_real(value):
        raise TypeError(f"{name} must be a real number; got {value!r:.60} "
                        f"({type(value).__name__})")
    x = float(value)  # type: ignore[arg-type]
    if not x >= 0.0:
        raise ValueError(f"{name} must be a non-negative number; got {value!r}")
    return x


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


def request_scale(f: np.ndarray, err: np.ndarray | None = None) -> float:
    """The request's scale, of which ``atol=None`` takes rtol: the largest
    finite |f|; given the estimates, among the values whose estimate is
    within SCALE_TRUST of them (the automatic mode, whose values on the
    way may be wild).  0 where there is none."""
    with np.errstate(invalid="ignore"):
        keep = np.isfinite(f)
        if err is not None:
            keep &= err <= SCALE_TRUST * np.abs(f)
    size = np.abs(f[keep])
    return float(size.max()) if size.size else 0.0


_PACKAGE_DIR = os.path.dirname(os.path.abspath(__file__)) + os.sep


def _outside_stacklevel() -> int:
    """The stacklevel of warnings.warn, called by the caller of this function,
    that names the first frame outside the package: the user's line."""
    frame = sys._getframe(1)
    level = 1
    while frame.f_back is not None and frame.f_code.co_filename.startswith(_PACKAGE_DIR):
        frame = frame.f_back
        level += 1
    return level


def warn_values(count: int, total: int, verdict: str, rtol: float, atol: float,
                index: tuple[int, ...] | None, t: float, f: float, err: float,
                notes: str = "") -> None:
    """The AccuracyWarning of both modes: how many of the values are not
    trusted (verdict: "exceed", "not confirmed to") and the worst of them,
    at the caller's line."""
    at = "" if index is None else f" at index {index}"
    message = (f"{count} of {total} values {verdict} rtol={rtol:g}, atol={atol:g}; "
               f"the worst{at} (t={t:g}): f={f:.6g} with estimated error {err:.3g}")
    if notes:
        message += f" ({notes})"
    warnings.warn(message, AccuracyWarning, stacklevel=_outside_stacklevel())


def warn_notes(notes: str) -> None:
    """An AccuracyWarning that only reports (every value trusted)."""
    warnings.warn(notes, AccuracyWarning, stacklevel=_outside_stacklevel())


def _scalar_if_0d(a: np.ndarray) -> Any:
    return float(a) if a.ndim == 0 else a
