"""Plans of the zorv package: abscissae out, values of F back in"""

from typing import Any, SupportsFloat, SupportsIndex

import numpy as np
import numpy.typing as npt

class _CorePlan:
    @property
    def s(self) -> npt.NDArray[Any]: ...
    @property
    def t_shape(self) -> tuple[int, ...]: ...
    def combine(self, values: object, error: bool = False) -> Any: ...
    def jvp(self, values: object, tangents: object) -> npt.NDArray[np.float64]: ...

class _LinearPlan(_CorePlan):
    @property
    def weights(self) -> npt.NDArray[Any]: ...

class StehfestPlan(_LinearPlan):
    def __init__(self, arg0: int, arg1: object, /) -> None: ...

class TalbotPlan(_LinearPlan):
    def __init__(self, arg0: int, arg1: float, arg2: object, /) -> None: ...

class DeHoogPlan(_CorePlan):
    def __init__(self, arg0: int, arg1: float, arg2: float, arg3: object, /) -> None: ...
    def gradient(self, values: object) -> npt.NDArray[np.complex128]: ...


class HyperbolaPlan(_LinearPlan):
    def __init__(
        self,
        arg0: SupportsIndex,
        arg1: SupportsFloat,
        arg2: SupportsFloat | None,
        arg3: SupportsFloat | None,
        arg4: bool,
        arg5: object,
        /,
    ) -> None: ...
