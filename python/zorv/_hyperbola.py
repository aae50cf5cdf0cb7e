"""One hyperbola for a whole window of times: N evaluations of F serve every
time in the window."""

from __future__ import annotations

from collections.abc import Callable, Sequence
from typing import Any, Protocol, SupportsFloat, SupportsIndex, overload

import numpy as np
import numpy.typing as npt

from . import _plan
from ._plans import invert

# The same argument types as the stubs of the other inverters: a NumPy array
# first (it also has __float__ and __index__), then scalars, then other
# array-likes.
_ComplexTransform = Callable[[npt.NDArray[np.complex128]], npt.ArrayLike]
_Time = float | np.floating[Any] | np.integer[Any] | np.bool_


class _ArrayContainer(Protocol):
    def __array__(self) -> np.ndarray[Any, Any]: ...
    def __len__(self) -> int: ...


_Times = Sequence[_Time] | Sequence[Sequence[_Time]] | _ArrayContainer


class Hyperbola:
    """Trapezoid rule on a hyperbola chosen for a window of times (complex F).

    The Bromwich integral is taken along s(u) = mu (1 + sin(iu - alpha)) + SHIFT
    with N trapezoid nodes; alpha, the step and mu are optimised for N and the
    ratio t_max / t_min of the window (Weideman and Trefethen, Math. Comp. 76
    (2007) 1341-1356), so one set of N abscissae serves every time in
    [t_min, t_max]: a request costs N evaluations of F however many times it
    holds.  The window is taken from the finite times of each request, or fixed
    by ``t_min`` and ``t_max`` (either may be given alone); a time outside a
    given end is refused.

    F must be analytic off the negative real axis, or off a narrow sector
    around it: poles and branch cuts on (-inf, 0] (shifted by ``SHIFT``) are
    what the contour is built for.  ``SHIFT`` moves the contour right of
    singularities with positive real part.  Oscillating f, with poles on or
    near the imaginary axis, belongs to :class:`DeHoog`.

    ``inv(F, t)`` calls F once with the N abscissae (a ``complex128`` array of
    shape ``(N,)``) and returns f with the shape of ``t`` (a float for a scalar
    ``t``).  It works with :class:`Plan` (``plan.s`` has shape ``(N,)``) and
    :func:`invert`, vector-valued F and ``error=True`` included.  Parameters
    are stored as given and checked when a request is made.

    The error estimate compares the rule with the rule on every other node.
    Both see F only on the same grid of step h, on which exp(2 pi i u / h) is
    indistinguishable from a constant, so an error at that frequency, which
    both rules make alike, goes unseen.  It arises where F turns through about
    a whole turn from node to node near the contour's crossing of the real
    axis: transforms with a front such as exp(-a sqrt(s)) at times well before
    it, where the rule returns values near its own accuracy (relative to f's
    later size) while f is far smaller.  For instance ``Hyperbola(N=40)`` on
    exp(-sqrt(s))/s at t in [7e-4, 7e-3] returns about -2e-9 for values below
    2e-17 with estimates near 1e-16 (with N=64 the error is 1e-14).

    ``conjugate_symmetric=True`` is for F with F(conj(s)) = conj(F(s)): F with
    real coefficients, whose f is real, the usual case.  The nodes of the lower
    half of the contour are then mirror images of those of the upper half and
    are not evaluated: the N abscissae are the upper half (the first on the
    real axis) of a rule of 2N - 1 nodes, so the same N evaluations give about
    twice the digits of the default, or the same accuracy costs half of them.
    N is the number of evaluations of F in both modes.  It is off by default
    because for any other F (complex coefficients, f complex) the folded rule
    is silently wrong; by default F may be any complex function and f is the
    real part of its inverse.

    Parameters
    ----------
    N : int, default 128
        Evaluations of F for a whole request, however many times it holds; at
        least 2.  With all nodes the rule has N nodes, folded 2N - 1.
    SHIFT : float, default 0.0
        Moves the contour right; set it beyond singularities of F with
        positive real part.
    t_min, t_max : float, optional
        Fix the window the contour is made for; an end left out is taken from
        the finite times of each request, and a time outside a fixed end is
        refused with a ``ValueError``.
    conjugate_symmetric : bool, default False
        True for F with F(conj(s)) = conj(F(s)): only the upper half of the
        contour is evaluated and the rule is folded.  Silently wrong for any
        other F.

    Examples
    --------
    >>> t = np.geomspace(0.1, 10.0, 1000)
    >>> f = zorv.invert(lambda s: 1 / (s + 1), t, zorv.Hyperbola(N=48, conjugate_symmetric=True))
    >>> print(f"{np.max(np.abs(f - np.exp(-t))):.0e}")
    1e-13
    """

    __slots__ = ("N", "SHIFT", "t_min", "t_max", "conjugate_symmetric")

    N: SupportsIndex
    SHIFT: SupportsFloat
    t_min: SupportsFloat | None
    t_max: SupportsFloat | None
    conjugate_symmetric: bool

    def __init__(
        self,
        *,
        N: SupportsIndex = 128,
        SHIFT: SupportsFloat = 0.0,
        t_min: SupportsFloat | None = None,
        t_max: SupportsFloat | None = None,
        conjugate_symmetric: bool = False,
    ) -> None:
        self.N = N
        self.SHIFT = SHIFT
        self.t_min = t_min
        self.t_max = t_max
        self.conjugate_symmetric = conjugate_symmetric

    @overload
    def __call__(self, Fs: _ComplexTransform, t: npt.NDArray[Any]) -> npt.NDArray[np.float64]: ...
    @overload
    def __call__(self, Fs: _ComplexTransform, t: _Time) -> float: ...
    @overload
    def __call__(self, Fs: _ComplexTransform, t: _Times) -> npt.NDArray[np.float64]: ...

    def __call__(self, Fs: _ComplexTransform, t: Any) -> Any:
        """f(t) with one call of ``Fs`` on the N shared abscissae.

        Parameters
        ----------
        Fs : callable
            The transform, called once with a ``complex128`` array of shape
            ``(N,)``; it returns N values, optionally followed by more
            dimensions.
        t : float or array_like
            The times; positive, and inside the window where its ends are
            fixed.  :func:`invert` takes times of any shape.

        Returns
        -------
        float or ndarray
            f at the times; a float for a scalar ``t``.
        """
        return invert(Fs, t, self)

    def _make_plan(self, t: object) -> Any:
        return _plan.HyperbolaPlan(self.N, self.SHIFT, self.t_min, self.t_max,
                                   self.conjugate_symmetric, t)

    def __repr__(self) -> str:
        return (
            f"Hyperbola(N={self.N!r}, SHIFT={self.SHIFT!r}, t_min={self.t_min!r}, "
            f"t_max={self.t_max!r}, conjugate_symmetric={self.conjugate_symmetric!r})"
        )
