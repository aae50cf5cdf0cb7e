"""Shared helpers: the three inverters described once, and a transform that
records every batch of abscissae it is called with."""

from __future__ import annotations

from dataclasses import dataclass
from typing import Callable

import numpy as np
import pytest

import _zorv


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

    @property
    def name(self) -> str:
        return self.cls.__name__

    def make(self, **params):
        return self.cls(**params)


STEHFEST = Method(_zorv.Stehfest, np.float64, lambda inv: inv.N, {"N": 3})
TALBOT = Method(_zorv.Talbot, np.complex128, lambda inv: inv.N, {"N": 0})
DEHOOG = Method(_zorv.DeHoog, np.complex128, lambda inv: 2 * inv.M + 1, {"M": 0})
METHODS = [STEHFEST, TALBOT, DEHOOG]


@pytest.fixture(params=METHODS, ids=lambda m: m.name)
def method(request) -> Method:
    return request.param


def decay(s: np.ndarray) -> np.ndarray:
    """F(s) = 1/(s+1), f(t) = exp(-t); exact IEEE division, so the same value
    comes back for the same abscissa whatever the batch."""
    return 1.0 / (s + 1.0)
