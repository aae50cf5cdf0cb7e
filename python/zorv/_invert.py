"""Two-phase inversion: a plan hands out the abscissae of a request and takes
the values of F back, so that F can be evaluated anywhere (in parallel, on a
cluster, from a cache) and may be vector-valued."""

from __future__ import annotations

import numbers
import os
import sys
import warnings
from collections.abc import Callable, Sequence
from types import MappingProxyType
from typing import Any, Literal, Protocol, overload

import numpy as np
import numpy.typing as npt

from . import _compiled

# f is a float for a scalar time and a scalar-valued F, else an array of
# shape t.shape + extra; the overloads below select the pair for error=True,
# and an array for an array of times.
_Array = npt.NDArray[np.float64]
_Result = float | _Array
_Time = float | np.floating[Any] | np.integer[Any] | np.bool_


class _ArrayContainer(Protocol):  # pandas and xarray objects, for example
    def __array__(self) -> np.ndarray[Any, Any]: ...
    def __len__(self) -> int: ...


_Times = npt.NDArray[Any] | Sequence[_Time] | Sequence[Sequence[_Time]] | _ArrayContainer
_Transform = Callable[[Any], object]
_Tolerance = float | None


def _method_name(inverter: object) -> str | None:
    """The name of the zorv inverter class that inverter is an instance of
    (of a subclass of, included): the class that starts every message."""
    for cls in type(inverter).__mro__:
        if cls.__module__ in ("_zorv", "zorv._compiled"):
            return cls.__name__
    return None


class Plan:
    """The abscissae of an inversion request at the times ``t``, and the
    combination of F's values at them into f(t).

    ``Plan(inverter, t)`` reads the inverter's parameters once and validates
    them and every time as a call would; the plan keeps no reference to the
    inverter.  Use it when F is evaluated elsewhere: in parallel, on a
    cluster, from a cache.

    ``plan.s`` holds the abscissae, read-only, of shape ``t.shape + (nodes,)``
    (``float64`` for Stehfest, ``complex128`` otherwise); for Hyperbola, whose
    abscissae serve every time, of shape ``(N,)``.  ``plan.combine(values)``
    takes F's values there, of shape ``s.shape + extra`` or ``(s.size,) + extra``
    (any trailing dimensions: a vector-valued F), and returns f of shape
    ``t.shape + extra``: a float for a scalar ``t`` and no extra dimensions.
    Each component equals the one-call result ``inverter(F, t.ravel())`` bit for bit.

    A plan pickles (as the inverter's parameters and the times, made again
    when loaded), so it can be sent to another process or machine.

    Parameters
    ----------
    inverter : Stehfest, Talbot, DeHoog or Hyperbola
        The method and its parameters, read once, here.
    t : float or array_like
        The times, of any shape; each must be positive (NaN passes and gives NaN).

    Raises
    ------
    ValueError
        A parameter out of range, a time that is zero or negative, or more
        abscissae than one array may hold.
    TypeError
        ``inverter`` is not one of the inverters.

    Examples
    --------
    >>> plan = zorv.Plan(zorv.Talbot(N=24), [1.0, 2.0])
    >>> plan.s.shape
    (2, 24)
    >>> f = plan.combine(1 / (plan.s + 1))  # the values of F = 1/(s + 1) at plan.s
    >>> print(np.round(f, 12))
    [0.36787944 0.13533528]
    """

    __slots__ = ("_native",)

    def __init__(self, inverter: object, t: object) -> None:
        name = _method_name(inverter)
        self._native = _compiled.plan(inverter, t if name is None else _real_times(t, name))

    @property
    def s(self) -> np.ndarray:
        """The abscissae at which F is needed (read-only): ``float64`` for
        Stehfest, ``complex128`` otherwise; of shape ``t.shape + (nodes,)``,
        or ``(N,)`` for Hyperbola."""
        return self._native.s

    @property
    def shape(self) -> tuple[int, ...]:
        """The shape of the times."""
        return self._native.t_shape

    @overload
    def combine(self, values: object, error: Literal[False] = False) -> _Result: ...
    @overload
    def combine(self, values: object, error: Literal[True]) -> tuple[_Result, _Result]: ...
    @overload
    def combine(self, values: object, error: bool) -> _Result | tuple[_Result, _Result]: ...

    def combine(self, values: object, error: bool = False) -> Any:
        """f at the plan's times from F's values at ``s``.

        Parameters
        ----------
        values : array_like
            F at every abscissa, of shape ``s.shape + extra`` or
            ``(s.size,) + extra``, convertible to the element type of ``s``;
            ``extra`` (any trailing dimensions) makes f vector-valued.
        error : bool, default False
            Also return an estimate of the absolute error of each value of f,
            made from the same values.

        Returns
        -------
        f : float or ndarray
            Of shape ``t.shape + extra``; a float for a scalar time and no
            extra dimensions.
        err : float or ndarray
            Only with ``error=True``: the estimate, of the shape of f;
            infinite where f is NaN or the method cannot judge its result.

        Raises
        ------
        ValueError
            A number of values that does not match ``s``.
        TypeError
            Values that NumPy cannot convert to the element type of ``s``.
        """
        result = self._native.combine(values, bool(error))
        if error:
            f, err = result
            return _scalar_if_0d(f), _scalar_if_0d(err)
        return _scalar_if_0d(result)

    def _evaluate(self, F: Callable[[np.ndarray], object], error: bool) -> Any:
        """combine(F(a fresh, writable copy of s), error), F's values held by
        the call alone (no copy of them when F keeps no way to them)."""
        result = self._native.evaluate(F, bool(error))
        if error:
            f, err = result
            return _scalar_if_0d(f), _scalar_if_0d(err)
        return _scalar_if_0d(result)

    @property
    def weights(self) -> np.ndarray:
        """The weights w of a linear method (Stehfest, Talbot, Hyperbola), read-only:
        f = Re(sum_k w[..., k] * F(s_k)) over the last axis, for every time.  Of
        shape ``s.shape`` (Stehfest, Talbot) or ``t.shape + (N,)`` (Hyperbola,
        whose abscissae serve every time); ``float64`` for Stehfest,
        ``complex128`` otherwise.  The sum equals :meth:`combine` to within a few
        rounding errors of ``sum |w F|`` (the order of summation differs)."""
        weights = getattr(self._native, "weights", None)
        if weights is None:
            raise AttributeError(
                "DeHoog: the combination is not linear in F's values and has no weights; "
                "Plan.jvp gives its derivative"
            )
        return weights

    def jvp(self, values: object, tangents: object) -> Any:
        """The derivative of :meth:`combine` at ``values`` in the direction
        ``tangents`` (F's derivative with respect to a parameter, at ``s``), of
        the shape of ``combine(values)``.  For the linear methods it is
        ``combine(tangents)``; for De Hoog the exact derivative of the continued
        fraction through the quotient-difference table at ``values``, so the
        gradient an optimiser sees is the derivative of the values it sees.
        ``values`` and ``tangents`` take the shapes ``combine`` takes, with the
        same trailing dimensions (a vector-valued F)."""
        return _scalar_if_0d(self._native.jvp(values, tangents))

    def _derivative_weights(self, values: object) -> np.ndarray:
        """g with d combine = Re(sum_k g[..., k] dF_k) at ``values``: the weights
        for a linear method, the gradient at the values for De Hoog."""
        gradient = getattr(self._native, "gradient", None)
        if gradient is None:
            return self._native.weights
        return gradient(values)

    def __repr__(self) -> str:
        return f"Plan(shape={self.shape}, s.shape={self.s.shape}, s.dtype={self.s.dtype})"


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


def _scalar_if_0d(a: np.ndarray) -> Any:
    return float(a) if a.ndim == 0 else a


class AccuracyWarning(UserWarning):
    """An inverted value that is not finite, or whose estimated absolute error
    exceeds the tolerance asked of :func:`invert`: ``atol + rtol * |f|``.

    The message names how many values exceed it and the worst of them (the
    one furthest beyond its own tolerance), with its index, time, value and
    estimate.
    """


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


def _warn_inaccurate(f: object, err: object, t: np.ndarray, rtol: float,
                     atol: float | None) -> None:
    """AccuracyWarning naming how many values are not finite or have an
    estimated error above ``atol + rtol * |f|``, and the worst of them: the one
    furthest beyond its own tolerance.  ``atol=None`` is ``rtol`` times the
    largest finite |f| of the request, so a value that is small against the
    request's scale (a decay to zero, a zero crossing) is judged on that scale."""
    f, err = np.asarray(f, dtype=float), np.asarray(err, dtype=float)
    finite = np.isfinite(f) & np.isfinite(err)
    if atol is None:
        scale = np.abs(f[np.isfinite(f)])
        atol = rtol * float(scale.max()) if scale.size else 0.0
    with np.errstate(invalid="ignore", divide="ignore", over="ignore"):
        tolerance = atol + rtol * np.abs(f)
        bad = ~finite | (err > tolerance)
        excess = np.where(finite, err / tolerance, np.inf)
    count = int(np.count_nonzero(bad))
    if count == 0:
        return
    excess = np.where(bad, np.nan_to_num(excess, nan=np.inf), -np.inf)
    worst = np.unravel_index(int(np.argmax(excess)), excess.shape)
    times = np.broadcast_to(t[(...,) + (None,) * (f.ndim - t.ndim)], f.shape)
    at = "" if f.ndim == 0 else f" at index {tuple(int(i) for i in worst)}"
    warnings.warn(
        f"{count} of {f.size} values exceed rtol={rtol:g}, atol={atol:g}; "
        f"the worst{at} (t={float(times[worst]):g}): "
        f"f={float(f[worst]):.6g} with estimated error {float(err[worst]):.3g}",
        AccuracyWarning,
        stacklevel=_outside_stacklevel(),
    )


@overload
def invert(F: _Transform, t: _Times, inverter: object = None, *, error: Literal[False] = False,
           rtol: _Tolerance = None, atol: _Tolerance = None,
           max_evaluations: int | None = None,
           full_output: Literal[False] = False) -> _Array: ...
@overload
def invert(F: _Transform, t: _Times, inverter: object = None, *, error: Literal[True],
           rtol: _Tolerance = None, atol: _Tolerance = None,
           max_evaluations: int | None = None,
           full_output: Literal[False] = False) -> tuple[_Array, _Array]: ...
@overload
def invert(F: _Transform, t: _Time, inverter: object = None, *, error: Literal[False] = False,
           rtol: _Tolerance = None, atol: _Tolerance = None,
           max_evaluations: int | None = None,
           full_output: Literal[False] = False) -> _Result: ...
@overload
def invert(F: _Transform, t: _Time, inverter: object = None, *, error: Literal[True],
           rtol: _Tolerance = None, atol: _Tolerance = None,
           max_evaluations: int | None = None,
           full_output: Literal[False] = False) -> tuple[_Result, _Result]: ...
@overload
def invert(F: _Transform, t: _Time | _Times, inverter: object = None, *, error: bool,
           rtol: _Tolerance = None, atol: _Tolerance = None,
           max_evaluations: int | None = None,
           full_output: Literal[False] = False) -> _Result | tuple[_Result, _Result]: ...
@overload
def invert(F: _Transform, t: _Time | _Times, inverter: object = None, *, error: bool = False,
           rtol: _Tolerance = None, atol: _Tolerance = None,
           max_evaluations: int | None = None, full_output: Literal[True]) -> tuple[Any, ...]: ...


def invert(
    F: Callable[[np.ndarray], object],
    t: object,
    inverter: object = None,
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
    :class:`AdaptivePlan` with F called in it, and the strategy is described
    there.  F receives batches of abscissae (1-d ``complex128`` arrays) and
    returns values of that shape, optionally followed by more dimensions.
    Values not confirmed are named in an :class:`AccuracyWarning`.  A time 0
    gives f(0+) = lim s F(s) as s -> inf.  With ``full_output=True`` a last
    element ``info`` (a dict) is added: ``evaluations`` (abscissae at which F
    was evaluated), ``calls`` (calls of F), ``converged`` (bool array of t's
    shape), ``method`` and ``parameters`` (arrays of t's shape: the rule that
    gave each value, its parameters as read-only mappings).

    With an inverter:

    F receives all abscissae at once as an array of shape ``t.shape + (nodes,)``
    (``(N,)`` for Hyperbola; a fresh, writable copy of ``Plan(inverter, t).s``), so it may broadcast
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
        each value).  With an inverter: ``plan.s.size``, 1, the values finite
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
        from ._adaptive import invert_adaptive

        return invert_adaptive(F, t, error=error, rtol=rtol, atol=atol,
                               max_evaluations=max_evaluations, full_output=full_output)
    if full_output:
        return _invert_with_info(F, t, inverter, error, rtol, atol)
    checked = rtol is not None or atol is not None
    relative = 0.0 if rtol is None else _tolerance("rtol", rtol)
    absolute = None if atol is None else _tolerance("atol", atol)
    plan = Plan(inverter, t)
    if not checked:
        return plan._evaluate(F, error)
    f, err = plan._evaluate(F, True)
    _warn_inaccurate(f, err, np.asarray(t, dtype=float).reshape(plan.shape), relative, absolute)
    return (f, err) if error else f


def _invert_with_info(F: Callable[[np.ndarray], object], t: object, inverter: object,
                      error: bool, rtol: float | None, atol: float | None) -> Any:
    """invert with a fixed inverter, and the info of the automatic mode."""
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        f, err = invert(F, t, inverter, error=True, rtol=rtol, atol=atol)  # type: ignore[call-overload]
    for w in caught:
        warnings.warn_explicit(w.message, w.category, w.filename, w.lineno)
    fa, ea = np.asarray(f, dtype=float), np.asarray(err, dtype=float)
    shape = np.shape(np.asarray(t, dtype=float))
    with np.errstate(invalid="ignore"):
        good = np.isfinite(fa) & np.isfinite(ea)
        if rtol is not None or atol is not None:
            relative = 0.0 if rtol is None else float(rtol)
            scale = np.abs(fa[np.isfinite(fa)])
            absolute = float(atol) if atol is not None else (
                relative * float(scale.max()) if scale.size else 0.0)
            good &= ea <= absolute + relative * np.abs(fa)
    good = good.reshape(shape + (-1,)).all(axis=-1) if good.ndim > len(shape) else good
    name = type(inverter).__name__
    parameters = {k: getattr(inverter, k) for k in
                  ("N", "SHIFT", "M", "T_FACTOR", "TOL", "t_min", "t_max", "conjugate_symmetric")
                  if hasattr(inverter, k)}
    info = {
        "evaluations": int(Plan(inverter, t).s.size),
        "calls": 1,
        "converged": np.asarray(good, dtype=bool).reshape(shape),
        "method": np.full(shape, name, dtype=object),
        "parameters": np.full(shape, MappingProxyType(parameters), dtype=object),
    }
    return (f, err, info) if error else (f, info)
