"""zorv - Numerical Inverse Laplace Transform (C++ accelerated)"""

from collections.abc import Callable
from typing import SupportsFloat, SupportsIndex, overload

import numpy as np
import numpy.typing as npt

_Number = SupportsFloat | SupportsIndex
_RealTransform = Callable[[npt.NDArray[np.float64]], npt.ArrayLike]
_ComplexTransform = Callable[[npt.NDArray[np.complex128]], npt.ArrayLike]

pi: float

class Stehfest:
    """Gaver-Stehfest algorithm (real-valued F(s))."""

    N: int
    @overload
    def __init__(self) -> None: ...
    @overload
    def __init__(self, *, N: _Number = ...) -> None: ...
    @overload
    def __call__(self, Fs: _RealTransform, t: _Number) -> float: ...  # type: ignore[overload-overlap]
    @overload
    def __call__(self, Fs: _RealTransform, t: npt.ArrayLike) -> npt.NDArray[np.float64]: ...

class Talbot:
    """Fixed Talbot algorithm (complex-valued F(s))."""

    N: int
    SHIFT: float
    @overload
    def __init__(self) -> None: ...
    @overload
    def __init__(self, *, N: _Number = ..., SHIFT: _Number = ...) -> None: ...
    @overload
    def __call__(self, Fs: _ComplexTransform, t: _Number) -> float: ...  # type: ignore[overload-overlap]
    @overload
    def __call__(self, Fs: _ComplexTransform, t: npt.ArrayLike) -> npt.NDArray[np.float64]: ...

class DeHoog:
    """De Hoog et al. algorithm (complex-valued F(s))."""

    M: int
    T_FACTOR: float
    TOL: float
    @overload
    def __init__(self) -> None: ...
    @overload
    def __init__(self, *, M: _Number = ..., T_FACTOR: _Number = ..., TOL: _Number = ...) -> None: ...
    @overload
    def __call__(self, Fs: _ComplexTransform, t: _Number) -> float: ...  # type: ignore[overload-overlap]
    @overload
    def __call__(self, Fs: _ComplexTransform, t: npt.ArrayLike) -> npt.NDArray[np.float64]: ...
