"""Two-phase inversion: a plan hands out the abscissae of a request and takes
the values of F back, so that F can be evaluated anywhere (in parallel, on a
cluster, from a cache) and may be vector-valued."""

from __future__ import annotations

import warnings
from collections.abc import Callable
from typing import Any

import numpy as np

from . import _plan


class Plan:
    """The abscissae of an inversion request at the times ``t``, and the
    combination of F's values at them into f(t).

    ``Plan(inverter, t)`` reads the inverter's parameters once and validates
    them and every time as a call would; the plan keeps no reference to the
    inverter.  ``t`` may be a number or an array of any shape.

    ``plan.s`` holds the abscissae, read-only, of shape ``t.shape + (nodes,)``
    (``float64`` for Stehfest, ``complex128`` otherwise); for Hyperbola, whose
    abscissae serve every time, of shape ``(N,)``.  ``plan.combine(values)``
    takes F's values there, of shape ``s.shape + extra`` or ``(s.size,) + extra``
    (any trailing dimensions: a vector-valued F), and returns f of shape
    ``t.shape + extra``: a float for a scalar ``t`` and no extra dimensions.
    Each component equals the one-call result ``inverter(F, t.ravel())`` bit for bit.

    A plan pickles (as the inverter's parameters and the times, made again
    when loaded), so it can be sent to another process or machine.
    """

    __slots__ = ("_core",)

    def __init__(self, inverter: object, t: object) -> None:
        self._core = _plan.plan(inverter, t)

    @property
    def s(self) -> np.ndarray:
        """The abscissae at which F is needed (read-only)."""
        return self._core.s

    @property
    def shape(self) -> tuple[int, ...]:
        """The shape of the times."""
        return self._core.t_shape

    def combine(self, values: object, error: bool = False) -> Any:
        """f at the plan's times from F's values at ``s``; with ``error=True``,
        the pair ``(f, err)`` with an estimate of f's absolute error."""
        result = self._core.combine(values, bool(error))
        if error:
            f, err = result
            return _scalar_if_0d(f), _scalar_if_0d(err)
        return _scalar_if_0d(result)

    def __repr__(self) -> str:
        return f"Plan(shape={self.shape}, s.shape={self.s.shape}, s.dtype={self.s.dtype})"


def _scalar_if_0d(a: np.ndarray) -> Any:
    return float(a) if a.ndim == 0 else a


class AccuracyWarning(UserWarning):
    """An inverted value whose estimated absolute error exceeds the tolerance
    asked of :func:`invert` (``rtol`` relative to the value)."""


def _warn_inaccurate(f: object, err: object, t: np.ndarray, rtol: float) -> None:
    """AccuracyWarning naming how many values exceed ``rtol`` and the worst one
    (the largest estimated relative error)."""
    f, err = np.asarray(f, dtype=float), np.asarray(err, dtype=float)
    with np.errstate(divide="ignore", invalid="ignore"):
        relative = np.where(np.isnan(f), np.inf, err / np.abs(f))
    relative = np.where(np.isnan(relative), 0.0, relative)  # 0/0: exact zero
    bad = relative > rtol
    count = int(np.count_nonzero(bad))
    if count == 0:
        return
    worst = np.unravel_index(int(np.argmax(relative)), relative.shape)
    times = np.broadcast_to(t[(...,) + (None,) * (f.ndim - t.ndim)], f.shape)
    at = "" if f.ndim == 0 else f" at index {tuple(int(i) for i in worst)}"
    warnings.warn(
        f"{count} of {f.size} values exceed rtol={rtol:g}; "
        f"the worst{at} (t={float(times[worst]):g}): "
        f"f={float(f[worst]):.6g} with estimated error {float(err[worst]):.3g}",
        AccuracyWarning,
        stacklevel=3,
    )


def invert(
    F: Callable[[np.ndarray], object],
    t: object,
    inverter: object,
    *,
    error: bool = False,
    rtol: float | None = None,
) -> Any:
    """f(t) for the transform F by the given inverter, with one call of F.

    F receives all abscissae at once as an array of shape ``t.shape + (nodes,)``
    (``(N,)`` for Hyperbola; a fresh, writable copy of ``Plan(inverter, t).s``), so it may broadcast
    against trailing axes, and returns values of that shape, optionally followed
    by more dimensions (a vector-valued F).  The result has shape
    ``t.shape + extra``; a float for a scalar ``t`` and a scalar-valued F.  With
    ``error=True`` the pair ``(f, err)``, err an estimate of the absolute error
    of each value from the same values of F (infinite where f is NaN or the
    method cannot judge its result).  With ``rtol``, an :class:`AccuracyWarning`
    names how many values have an estimated error above ``rtol * |f|`` and the
    worst of them.
    """
    plan = Plan(inverter, t)
    values = F(plan.s.copy())
    if rtol is None:
        return plan.combine(values, error=error)
    f, err = plan.combine(values, error=True)
    _warn_inaccurate(f, err, np.asarray(t, dtype=float).reshape(plan.shape), float(rtol))
    return (f, err) if error else f
