"""zorv.invert: f(t) for a transform F, by a given inverter with one call
of F, or automatically to a tolerance."""

from __future__ import annotations

from collections.abc import Callable, Sequence
from types import MappingProxyType
from typing import Any, Literal, Protocol, overload

import numpy as np
import numpy.typing as npt

from ._automatic import invert_adaptive
from ._plan import Plan, _Array, _Inverter, _Result, parameter_names
from ._validation import AdaptiveInfo, Info, _tolerance, request_scale, warn_values

# The overloads below select the pair for error=True, and an array for an
# array of times.
_Time = float | np.floating[Any] | np.integer[Any] | np.bool_


class _ArrayContainer(Protocol):  # pandas and xarray objects, for example
    def __array__(self) -> np.ndarray[Any, Any]: ...
    def __len__(self) -> int: ...


_Times = npt.NDArray[Any] | Sequence[_Time] | Sequence[Sequence[_Time]] | _ArrayContainer
_Transform = Callable[[Any], object]
_Tol = float | None  # a tolerance argument




def _trusted(f: np.ndarray, err: np.ndarray, rtol: float, atol: float | None,
             checked: bool) -> tuple[np.ndarray, np.ndarray, float]:
    """Per value of a fixed inverter: whether it is finite with a finite
    estimate within ``atol + rtol * |f|`` (when a tolerance is given), how
    far beyond its tolerance it lies, and the atol used.  ``atol=None`` is
    ``rtol`` times the request's scale, so that a value small against it (a
    decay to zero, a zero crossing) is judged on that scale."""
    finite = np.isfinite(f) & np.isfinite(err)
    absolute = (rtol * request_scale(f) if atol is None else atol) if checked else 0.0
    if not checked:
        return finite, np.where(finite, 0.0, np.inf), absolute
    with np.errstate(invalid="ignore", divide="ignore", over="ignore"):
        tolerance = absolute + rtol * np.abs(f)
        good = finite & ~(err > tolerance)
        excess = np.where(finite, err / tolerance, np.inf)
    return good, excess, absolute


def _warn_inaccurate(f: np.ndarray, err: np.ndarray, good: np.ndarray, excess: np.ndarray,
                     t: np.ndarray, rtol: float, atol: float) -> None:
    """AccuracyWarning naming how many values are not finite or have an
    estimated error above their tolerance, and the worst of them: the one
    furthest beyond it."""
    count = int(np.count_nonzero(~good))
    if count == 0:
        return
    excess = np.where(~good, np.nan_to_num(excess, nan=np.inf), -np.inf)
    worst = np.unravel_index(int(np.argmax(excess)), excess.shape)
    times = np.broadcast_to(t[(...,) + (None,) * (f.ndim - t.ndim)], f.shape)
    warn_values(count, f.size, "exceed", rtol, atol,
                None if f.ndim == 0 else tuple(int(i) for i in worst),
                float(times[worst]), float(f[worst]), float(err[worst]))


@overload
def invert(F: _Transform, t: _Times, inverter: _Inverter | None = None, *,
           error: Literal[False] = False, rtol: _Tol = None, atol: _Tol = None,
           max_evaluations: int | None = None,
           full_output: Literal[False] = False) -> _Array: ...
@overload
def invert(F: _Transform, t: _Times, inverter: _Inverter | None = None, *,
           error: Literal[True], rtol: _Tol = None, atol: _Tol = None,
           max_evaluations: int | None = None,
           full_output: Literal[False] = False) -> tuple[_Array, _Array]: ...
@overload
def invert(F: _Transform, t: _Time, inverter: _Inverter | None = None, *,
           error: Literal[False] = False, rtol: _Tol = None, atol: _Tol = None,
           max_evaluations: int | None = None,
           full_output: Literal[False] = False) -> float: ...
@overload
def invert(F: _Transform, t: _Time, inverter: _Inverter | None = None, *,
           error: Literal[True], rtol: _Tol = None, atol: _Tol = None,
           max_evaluations: int | None = None,
           full_output: Literal[False] = False) -> tuple[float, float]: ...
@overload
def invert(F: _Transform, t: _Time | _Times, inverter: _Inverter | None = None, *,
           error: bool, rtol: _Tol = None, atol: _Tol = None,
           max_evaluations: int | None = None,
           full_output: Literal[False] = False) -> _Result | tuple[_Result, _Result]: ...
@overload
def invert(F: _Transform, t: _Times, inverter: None = None, *,
           error: Literal[False] = False, rtol: _Tol = None, atol: _Tol = None,
           max_evaluations: int | None = None,
           full_output: Literal[True]) -> tuple[_Array, AdaptiveInfo]: ...
@overload
def invert(F: _Transform, t: _Times, inverter: None = None, *,
           error: Literal[True], rtol: _Tol = None, atol: _Tol = None,
           max_evaluations: int | None = None,
           full_output: Literal[True]) -> tuple[_Array, _Array, AdaptiveInfo]: ...
@overload
def invert(F: _Transform, t: _Time, inverter: None = None, *,
           error: Literal[False] = False, rtol: _Tol = None, atol: _Tol = None,
           max_evaluations: int | None = None,
           full_output: Literal[True]) -> tuple[float, AdaptiveInfo]: ...
@overload
def invert(F: _Transform, t: _Time, inverter: None = None, *,
           error: Literal[True], rtol: _Tol = None, atol: _Tol = None,
           max_evaluations: int | None = None,
           full_output: Literal[True]) -> tuple[float, float, AdaptiveInfo]: ...
@overload
def invert(F: _Transform, t: _Times, inverter: _Inverter, *,
           error: Literal[False] = False, rtol: _Tol = None, atol: _Tol = None,
           max_evaluations: int | None = None,
           full_output: Literal[True]) -> tuple[_Array, Info]: ...
@overload
def invert(F: _Transform, t: _Times, inverter: _Inverter, *,
           error: Literal[True], rtol: _Tol = None, atol: _Tol = None,
           max_evaluations: int | None = None,
           full_output: Literal[True]) -> tuple[_Array, _Array, Info]: ...
@overload
def invert(F: _Transform, t: _Time, inverter: _Inverter, *,
           error: Literal[False] = False, rtol: _Tol = None, atol: _Tol = None,
           max_evaluations: int | None = None,
           full_output: Literal[True]) -> tuple[float, Info]: ...
@overload
def invert(F: _Transform, t: _Time, inverter: _Inverter, *,
           error: Literal[True], rtol: _Tol = None, atol: _Tol = None,
           max_evaluations: int | None = None,
           full_output: Literal[True]) -> tuple[float, float, Info]: ...
@overload
def invert(F: _Transform, t: _Time | _Times, inverter: _Inverter | None = None, *,
           error: bool = False, rtol: _Tol = None, atol: _Tol = None,
           max_evaluations: int | None = None,
           full_output: bool) -> Any: ...


def invert(
    F: Callable[[np.ndarray], object],
    t: object,
    inverter: _Inverter | None = None,
    *,
    error: bool = False,
    rtol: float | None = None,
    atol: float | None = None,
    max_evaluations: int | None = None,
    full_output: bool = False,
) -> Any:
    """f(t) for the transform F, automatically to a tolerance, or by the given
    inverter with one call of F.

    Without an inverter (``inverter=None``) the method, order and contour are
    chosen and refined until each value meets ``err <= atol + rtol * |f|``
    (``rtol`` defaults to 1e-8) as confirmed by two independent rules, or
    ``max_evaluations`` abscissae of F are spent: this is the loop of
    :class:`AdaptivePlan` with F called in it (the strategy is described in
    the developers' page of the documentation).  F receives batches of
    abscissae (1-d ``complex128`` arrays) and returns values of that shape,
    optionally followed by more dimensions.  Values not confirmed are named
    in an :class:`AccuracyWarning`.  A time 0 gives f(0+) = lim s F(s) as
    s -> inf.  With ``full_output=True`` a last element ``info`` (a dict) is
    added: ``evaluations`` (abscissae at which F was evaluated), ``calls``
    (calls of F), ``converged`` (bool array of t's shape), ``status`` (an
    integer array of t's shape: each time's :class:`Status`, ``converged``
    where it is ``Status.CONFIRMED``), ``method`` and ``parameters`` (arrays
    of t's shape: the rule that gave each value, its parameters as read-only
    mappings), ``conjugate_symmetric``, ``finished`` and ``notes`` (what the
    statuses cannot say).

    With an inverter:

    F receives all abscissae at once as an array of shape ``t.shape + (nodes,)``
    (``(N,)`` for Hyperbola; the values of ``Plan(inverter, t).s`` in an array
    of this call's own, writable, so F may compute in it), so it may broadcast
    against trailing axes, and returns values of that shape, optionally followed
    by more dimensions (a vector-valued F).

    Parameters
    ----------
    F : callable
        The transform: F(s) for an array s of abscissae (``float64`` for
        Stehfest, ``complex128`` otherwise), returning as many values, as
        anything NumPy converts to that element type, optionally followed by
        more dimensions.
    t : float or array_like
        The times, of any shape; each must be positive (NaN passes and gives NaN).
    inverter : Stehfest, Talbot, DeHoog or Hyperbola, optional
        The method and its parameters; None (the default) for the automatic
        mode described above.
    error : bool, default False
        Also return an estimate of the absolute error of each value of f,
        made from the same values of F; f is bit for bit the same.
    rtol, atol : float, optional
        Warn with :class:`AccuracyWarning` when a value is not finite or its
        estimated error exceeds ``atol + rtol * |f|`` (the convention of
        ``numpy.isclose``); the warning names how many values do and the worst
        of them.  ``atol=None`` means ``rtol`` times the largest finite ``abs(f)`` of
        the request, so that a value small against the request's scale (a
        decay to zero, a zero crossing) is judged on that scale; ``rtol=None``
        with an ``atol`` means 0.  In the automatic mode ``rtol`` defaults to
        1e-8 and is what the values are refined to.
    max_evaluations : int, optional
        Automatic mode only: the most abscissae of F to evaluate in all.
    full_output : bool, default False
        Add a last element ``info``, a dict: ``evaluations`` (abscissae at
        which F was evaluated), ``calls`` (calls of F), ``converged`` (bool
        array of t's shape), ``method`` and ``parameters`` (which rule gave
        each value); in the automatic mode also ``status`` and the others
        above.  With an inverter: ``plan.s.size``, 1, the values finite
        with a finite estimate (within the tolerance when one is given), the
        inverter's class name and its parameters.

    Returns
    -------
    f : float or ndarray
        Of shape ``t.shape + extra``; a float for a scalar ``t`` and a
        scalar-valued F.
    err : float or ndarray
        Only with ``error=True``: the estimate, of the shape of f; infinite
        where f is NaN or the method cannot judge its result.

    Raises
    ------
    ValueError
        A parameter out of range, a time that is zero or negative, values of
        F of the wrong size, or a tolerance that is NaN or negative.
    TypeError
        A time that is not a real number, values of F that NumPy cannot
        convert, or ``inverter`` that is not an inverter.

    See Also
    --------
    Plan : the same in two steps, for F evaluated elsewhere.

    Examples
    --------
    >>> t = np.array([1.0, 2.0])
    >>> f, err = zorv.invert(lambda s: 1 / (s * s + 1), t, zorv.DeHoog(), error=True)
    >>> print(np.round(f, 12), bool(np.all(err < 1e-12)))
    [0.84147098 0.90929743] True
    """
    if inverter is None:
        return invert_adaptive(F, t, error=error, rtol=rtol, atol=atol,
                               max_evaluations=max_evaluations, full_output=full_output)
    checked = rtol is not None or atol is not None
    relative = 0.0 if rtol is None else _tolerance("rtol", rtol)
    absolute = None if atol is None else _tolerance("atol", atol)
    plan = Plan(inverter, t)  # this call's alone: F may have its abscissae
    if not (checked or full_output):
        return plan._evaluate(F, error, once=True)
    f, err = plan._evaluate(F, True, once=True)
    fa, ea = np.asarray(f, dtype=float), np.asarray(err, dtype=float)
    good, excess, used = _trusted(fa, ea, relative, absolute, checked)
    if checked:
        times = np.asarray(t, dtype=float).reshape(plan.shape)
        _warn_inaccurate(fa, ea, good, excess, times, relative, used)
    if not full_output:
        return (f, err) if error else f
    info = _fixed_info(plan, inverter, good)
    return (f, err, info) if error else (f, info)


def _fixed_info(plan: Plan, inverter: object, good: np.ndarray) -> Info:
    """The info of the automatic mode for a fixed inverter's one call."""
    shape = plan.shape
    converged = good.reshape(shape + (-1,)).all(axis=-1) if good.ndim > len(shape) else good
    parameters = {k: getattr(inverter, k) for k in parameter_names(inverter)}
    return {
        "evaluations": int(plan.s.size),
        "calls": 1,
        "converged": np.asarray(converged, dtype=bool).reshape(shape),
        "method": np.full(shape, type(inverter).__name__, dtype=object),
        "parameters": np.full(shape, MappingProxyType(parameters), dtype=object),
    }
