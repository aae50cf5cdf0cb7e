"""The two-phase inversion: a plan hands out the abscissae of a request and
takes the values of F back, so that F can be evaluated anywhere (in
parallel, on a cluster, from a cache) and may be vector-valued."""

from __future__ import annotations

import os
from collections.abc import Callable
from typing import TYPE_CHECKING, Any, Generic, Literal, NoReturn, TypeGuard, overload

import numpy as np
import numpy.typing as npt

from _zorv import DeHoog, Stehfest, Talbot

from . import _compiled
from ._compiled import Hyperbola
from ._validation import _real_times, _scalar_if_0d

# f is a float for a scalar time and a scalar-valued F, else an array of
# shape t.shape + extra.
_Array = npt.NDArray[np.float64]
_Result = float | _Array
# What the inverter argument takes: an instance of one of the inverters.
_Inverter = Stehfest | Talbot | DeHoog | Hyperbola
# A plan's type names its method, so that its abscissae and weights have the
# method's dtype; a plan written without it holds any of them.
if TYPE_CHECKING:
    from typing_extensions import TypeVar

    _Method = TypeVar("_Method", bound=_Inverter, covariant=True, default=_Inverter)
else:
    from typing import TypeVar

    _Method = TypeVar("_Method", bound=_Inverter, covariant=True)
_Real = npt.NDArray[np.float64]
_Complex = npt.NDArray[np.complex128]


def _compiled_class(inverter: object) -> type | None:
    """The zorv inverter class that inverter is an instance of (of a
    subclass of, included)."""
    for cls in type(inverter).__mro__:
        if cls.__module__ in ("_zorv", "zorv._compiled"):
            return cls
    return None


def _method_name(inverter: object) -> str | None:
    """The name of the inverter's class: the class that starts every message."""
    cls = _compiled_class(inverter)
    return None if cls is None else cls.__name__


def parameter_names(inverter: object) -> tuple[str, ...]:
    """The parameters of a zorv inverter: the properties its class defines,
    in the order it defines them (none for anything else)."""
    cls = _compiled_class(inverter)
    if cls is None:
        return ()
    return tuple(name for name, value in vars(cls).items() if isinstance(value, property))


# Said beside an error that F raised: the most common cause.
F_ON_ARRAYS = ("zorv: F receives a NumPy array holding every abscissa at once and must "
               "return an array of its values there: write it with NumPy functions "
               "(np.exp, np.sqrt, np.where), not math's or Python's if")


def _is_inverter_class(inverter: object) -> TypeGuard[type]:
    """A zorv inverter class itself, not an instance of it."""
    return isinstance(inverter, type) and any(
        cls.__module__ in ("_zorv", "zorv._compiled") and cls.__name__ in
        ("Stehfest", "Talbot", "DeHoog", "Hyperbola") for cls in inverter.__mro__)


def _not_positive(name: str | None, t: object) -> str:
    """The message for times that are not all positive: the first, by index."""
    a = np.asarray(t, dtype=float)
    # a broadcast axis holds one value: look at it once (2**40 broadcast times
    # are one number in memory)
    a = a[tuple(slice(0, 1) if stride == 0 else slice(None) for stride in a.strides)]
    flat = np.flatnonzero(~(a > 0) & ~np.isnan(a))
    first = int(flat[0]) if flat.size else 0
    index = tuple(int(i) for i in np.unravel_index(first, a.shape)) if a.ndim else ()
    at = f" at index {index}" if a.ndim else ""
    return (f"{name}: t must be positive; got t={float(a.flat[first])!r}{at} "
            "(zorv.invert(F, t) without an inverter gives f(0+) at t = 0)")


def _raised_inside_F(error: BaseException) -> bool:
    """Whether the error was raised by F (or code it called): its traceback
    leaves the package."""
    package = os.path.dirname(os.path.abspath(__file__)) + os.sep
    tb = error.__traceback__
    while tb is not None:
        if not tb.tb_frame.f_code.co_filename.startswith(package):
            return True
        tb = tb.tb_next
    return False


class _Abscissae:
    """A read-only attribute of a plan of the dtype of its method: ``float64``
    for Stehfest, ``complex128`` for the others."""

    def __init__(self, read: Callable[[Any], np.ndarray]) -> None:
        self._read = read
        self.__doc__ = read.__doc__

    @overload
    def __get__(self, plan: None, owner: type[Any]) -> _Abscissae: ...
    @overload
    def __get__(self, plan: Plan[Stehfest], owner: type[Any]) -> _Real: ...
    @overload
    def __get__(self, plan: Plan[Talbot] | Plan[DeHoog] | Plan[Hyperbola],
                owner: type[Any]) -> _Complex: ...
    @overload
    def __get__(self, plan: Plan[Any], owner: type[Any]) -> _Real | _Complex: ...
    def __get__(self, plan: Any, owner: type[Any]) -> Any:
        return self if plan is None else self._read(plan)

    def __set__(self, plan: Any, value: object) -> NoReturn:
        raise AttributeError(f"Plan.{self._read.__name__} is read-only")


class _Weights(_Abscissae):
    """The weights: those of the abscissae, and none for De Hoog."""

    @overload  # type: ignore[override]
    def __get__(self, plan: None, owner: type[Any]) -> _Weights: ...
    @overload
    def __get__(self, plan: Plan[Stehfest], owner: type[Any]) -> _Real: ...
    @overload
    def __get__(self, plan: Plan[Talbot] | Plan[Hyperbola], owner: type[Any]) -> _Complex: ...
    @overload
    def __get__(self, plan: Plan[DeHoog], owner: type[Any]) -> NoReturn: ...
    @overload
    def __get__(self, plan: Plan[Any], owner: type[Any]) -> _Real | _Complex: ...
    def __get__(self, plan: Any, owner: type[Any]) -> Any:
        return self if plan is None else self._read(plan)


class Plan(Generic[_Method]):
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
    Each component equals the one-call result ``inverter(F, t.ravel())`` bit for bit,
    except for Talbot, whose plan combines with the rule's factors that do not
    depend on t (one real exponential per time, two products per abscissa) and
    agrees with the call to rounding: within
    ``(2 N + 4 max|s t| + 8) eps sum|w F|`` (see :attr:`weights`).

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

    def __init__(self, inverter: _Method, t: object) -> None:
        name = _method_name(inverter)
        if _is_inverter_class(inverter):
            raise TypeError(f"Plan: expected an inverter instance, got the class "
                            f"{inverter.__name__} — did you mean {inverter.__name__}()?")
        times = t if name is None else _real_times(t, name)
        try:
            self._native = _compiled.plan(inverter, times)
        except ValueError as error:
            if str(error) != f"{name}: t must be positive":
                raise
            raise ValueError(_not_positive(name, times)) from None

    @_Abscissae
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

    def _name(self) -> str:
        """The method's name, which starts its messages."""
        return type(self._native).__name__.removesuffix("Plan")

    def _evaluate(self, F: Callable[[np.ndarray], object], error: bool,
                  once: bool = False) -> Any:
        """combine(F(a fresh, writable copy of s), error), F's values held by
        the call alone (no copy of them when F keeps no way to them).  once:
        this plan serves this evaluation alone (zorv.invert's own), so F is
        given its abscissae themselves, writable, without a copy."""
        returned_none = []

        def recorded(s: np.ndarray) -> object:
            values = F(s)
            returned_none.append(values is None)
            return values

        try:
            result = self._native.evaluate(recorded, bool(error), once)
        except (TypeError, ValueError) as failure:
            if returned_none == [True]:
                raise TypeError(f"{self._name()}: F returned None; it must return its values "
                                "at the abscissae it is given") from None
            if _raised_inside_F(failure):
                failure.add_note(F_ON_ARRAYS)
            raise
        if error:
            f, err = result
            return _scalar_if_0d(f), _scalar_if_0d(err)
        return _scalar_if_0d(result)

    @_Weights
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

    def jvp(self, values: object, tangents: object) -> _Result:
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
            weights: np.ndarray = getattr(self._native, "weights")  # noqa: B009
            return weights
        return gradient(values)

    def __repr__(self) -> str:
        return f"Plan(shape={self.shape}, s.shape={self.s.shape}, s.dtype={self.s.dtype})"
