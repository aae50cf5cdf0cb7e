"""The compiled part of the zorv package: Hyperbola and the plans of every inverter"""

from collections.abc import Callable, Sequence
from typing import Any, Protocol, SupportsFloat, SupportsIndex, overload

import numpy as np
import numpy.typing as npt

from _zorv import DeHoog, Stehfest, Talbot

_Number = SupportsFloat | SupportsIndex  # a parameter value
_ComplexTransform = Callable[[npt.NDArray[np.complex128]], npt.ArrayLike]

# The same argument types as the stubs of the other inverters: a NumPy array
# first (it also has __float__ and __index__), then scalars, then other
# array-likes.
_Time = float | np.floating[Any] | np.integer[Any] | np.bool_

class _ArrayContainer(Protocol):
    def __array__(self) -> np.ndarray[Any, Any]: ...
    def __len__(self) -> int: ...

_Times = Sequence[_Time] | Sequence[Sequence[_Time]] | _ArrayContainer

class Hyperbola:
    N: int
    SHIFT: float
    t_min: float | None
    t_max: float | None
    conjugate_symmetric: bool
    @overload
    def __init__(self) -> None: ...
    @overload
    def __init__(
        self,
        *,
        N: _Number = ...,
        SHIFT: _Number = ...,
        t_min: _Number | None = ...,
        t_max: _Number | None = ...,
        conjugate_symmetric: bool = ...,
    ) -> None: ...
    @overload
    def __call__(self, Fs: _ComplexTransform, t: npt.NDArray[Any]) -> npt.NDArray[np.float64]: ...
    @overload
    def __call__(self, Fs: _ComplexTransform, t: _Time) -> float: ...
    @overload
    def __call__(self, Fs: _ComplexTransform, t: _Times) -> npt.NDArray[np.float64]: ...

class _Plan:
    @property
    def s(self) -> npt.NDArray[Any]: ...
    @property
    def t_shape(self) -> tuple[int, ...]: ...
    def combine(self, values: object, error: bool = False) -> Any: ...
    def evaluate(self, F: Callable[[Any], object], error: bool = False,
                 once: bool = False) -> Any: ...
    def jvp(self, values: object, tangents: object) -> npt.NDArray[np.float64]: ...

class _LinearPlan(_Plan):
    @property
    def weights(self) -> npt.NDArray[Any]: ...

class StehfestPlan(_LinearPlan): ...
class TalbotPlan(_LinearPlan): ...

class DeHoogPlan(_Plan):
    def gradient(self, values: object) -> npt.NDArray[np.complex128]: ...

class HyperbolaPlan(_LinearPlan):
    @property
    def contour(self) -> dict[str, float]: ...

@overload
def plan(inverter: Stehfest, t: object) -> StehfestPlan: ...
@overload
def plan(inverter: Talbot, t: object) -> TalbotPlan: ...
@overload
def plan(inverter: DeHoog, t: object) -> DeHoogPlan: ...
@overload
def plan(inverter: Hyperbola, t: object) -> HyperbolaPlan: ...
@overload
def plan(inverter: object, t: object) -> Any: ...

def hyperbola_rate(ratio: float) -> float: ...
def dehoog_line_abscissae(
    M: int, TOL: float, t: npt.ArrayLike, T_FACTOR: npt.ArrayLike
) -> npt.NDArray[np.complex128]: ...
def dehoog_line_combine(
    M: int, TOL: float, t: npt.ArrayLike, T_FACTOR: npt.ArrayLike, values: npt.ArrayLike
) -> tuple[npt.NDArray[np.float64], npt.NDArray[np.float64]]: ...
