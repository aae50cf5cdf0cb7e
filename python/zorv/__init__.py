"""zorv: numerical inverse Laplace transforms computed in C++.

Four inverters, each called as ``inverter(Fs, t)`` with the transform F(s) as
a callable on a NumPy array of abscissae and ``t`` a float or an array of
times:

- :class:`Stehfest`: Gaver-Stehfest, for F real on the positive real axis;
- :class:`Talbot`: fixed Talbot contour, for complex F;
- :class:`DeHoog`: de Hoog et al. (Fourier series and continued fraction), for complex F;
- :class:`Hyperbola`: one hyperbolic contour for a whole window of times, N
  evaluations of F in all, for complex F analytic off the negative real axis.

:func:`invert` without an inverter chooses the method itself and refines until
each value meets a tolerance (:class:`AdaptivePlan` is that loop for F
evaluated elsewhere).  :func:`invert` inverts at times of any shape and takes
vector-valued F;
:class:`Plan` hands out the abscissae and takes F's values back, for F
evaluated elsewhere (in parallel, on a cluster, from a cache).

The first three classes are those of the extension module ``_zorv``,
re-exported here; :class:`Hyperbola` and the plans are compiled in
``zorv._compiled``.
"""

from importlib.metadata import version as _version

from _zorv import DeHoog, Stehfest, Talbot, pi

from ._automatic import AdaptivePlan, Status
from ._compiled import Hyperbola
from ._invert import invert
from ._plan import Plan
from ._validation import AccuracyWarning

__version__ = _version("zorv")
__all__ = [
    "AccuracyWarning", "AdaptivePlan", "DeHoog", "Hyperbola", "Plan", "Status", "Stehfest",
    "Talbot", "__version__", "invert", "pi",
]
