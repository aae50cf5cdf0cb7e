"""Helpers shared by the tests: the inverters described once, a
transform that records every batch of abscissae it is called with, and a
runner that starts workers on several threads at once."""

from __future__ import annotations

import threading
from collections.abc import Callable
from dataclasses import dataclass

import numpy as np

import _zorv
import zorv


class Recorder:
    """Wraps a transform F and keeps a copy of every argument array."""

    def __init__(self, f: Callable[[np.ndarray], object]):
        self.f = f
        self.calls: list[np.ndarray] = []

    def __call__(self, s: np.ndarray) -> object:
        self.calls.append(np.array(s, copy=True))
        return self.f(s)

    @property
    def abscissae(self) -> np.ndarray:
        (only,) = self.calls
        return only


@dataclass(frozen=True)
class Method:
    cls: type
    dtype: type  # element type of the abscissae F receives
    nodes: Callable[[object], int]  # abscissae per time for an inverter
    invalid: dict  # a parameter setting every call refuses
    shared: bool = False  # one set of abscissae serves every time of a request

    @property
    def name(self) -> str:
        return self.cls.__name__

    def make(self, **params):
        return self.cls(**params)


STEHFEST = Method(_zorv.Stehfest, np.float64, lambda inv: inv.N, {"N": 3})
TALBOT = Method(_zorv.Talbot, np.complex128, lambda inv: inv.N, {"N": 0})
DEHOOG = Method(_zorv.DeHoog, np.complex128, lambda inv: 2 * inv.M + 1, {"M": 0})
METHODS = [STEHFEST, TALBOT, DEHOOG]  # the specified classes of _zorv
# and the package's Hyperbola, whose N abscissae serve a whole request
HYPERBOLA = Method(zorv.Hyperbola, np.complex128, lambda inv: inv.N, {"N": 1}, shared=True)
INVERTERS = [*METHODS, HYPERBOLA]


def decay(s: np.ndarray) -> np.ndarray:
    """F(s) = 1/(s+1), f(t) = exp(-t); exact IEEE division, so the same value
    comes back for the same abscissa whatever the batch."""
    return 1.0 / (s + 1.0)


def run_in_threads(worker: Callable[[], None], count: int) -> list[str]:
    """Run worker on count threads released together by a barrier, so that
    their calls overlap; return what each raised (an empty list if nothing)."""
    start = threading.Barrier(count)
    failures: list[str] = []

    def guarded() -> None:
        start.wait()
        try:
            worker()
        except BaseException as error:  # reported to the test, not lost in the thread
            failures.append(repr(error))

    threads = [threading.Thread(target=guarded) for _ in range(count)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    return failures


def plan_result(inv, F, t) -> np.ndarray:
    """What a plan of inv (and zorv.invert with it) gives for a scalar F at t,
    raveled: the one-call result bit for bit, or for Talbot, whose plans
    combine with the rule's factors that do not depend on t, the one-call
    result after checking that the two agree within their stated bound
    (2 N + 4 max|s t| + 8) eps sum|w F|."""
    t = np.ravel(np.asarray(t, dtype=float))
    one_call = inv(F, t)
    if not isinstance(inv, _zorv.Talbot):
        return one_call
    plan = zorv.Plan(inv, t)
    values = F(plan.s)
    with np.errstate(all="ignore"):
        f = np.ravel(plan.combine(values))
        size = np.sum(np.abs(plan.weights * values), axis=-1)
        bound = (2 * inv.N + 4 * np.max(np.abs(plan.s * t[:, None]), axis=-1) + 8) * EPS * size
    same = (f == one_call) | (np.isnan(f) & np.isnan(one_call))
    assert np.all(same | (np.abs(f - one_call) <= bound)), (f, one_call, bound)
    return f


EPS = float(np.finfo(float).eps)
