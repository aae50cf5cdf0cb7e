"""The module surface: attributes, class registration, choice of the __call__
overload for each kind of t, and how failures reach Python."""

import importlib
import pickle
import subprocess
import sys

import numpy as np
import pytest

import _zorv
from helpers import METHODS, STEHFEST, Recorder, decay


def test_module_attributes():
    assert _zorv.__doc__ == "zorv - Numerical Inverse Laplace Transform (C++ accelerated)"
    assert _zorv.pi == 3.141592653589793
    assert type(_zorv.pi) is float
    assert {"Stehfest", "Talbot", "DeHoog", "pi"} <= set(dir(_zorv))
    classes = ("Stehfest", "Talbot", "DeHoog")
    assert not [n for n in dir(_zorv) if callable(getattr(_zorv, n)) and n not in classes]


@pytest.mark.parametrize(
    "cls, doc, properties",
    [
        (_zorv.Stehfest, "Gaver-Stehfest algorithm (real-valued F(s)).",
         {"N": "Number of terms (must be even, 2-20, default 18)"}),
        (_zorv.Talbot, "Fixed Talbot algorithm (complex-valued F(s)).",
         {"N": "Number of quadrature points (default 50, table-accelerated 8-64)",
          "SHIFT": "Real-axis contour shift (default 0.0)"}),
        (_zorv.DeHoog, "De Hoog et al. algorithm (complex-valued F(s)).",
         {"M": "Order of approximation (default 40)",
          "T_FACTOR": "Period factor T = T_FACTOR * t (default 4.0)",
          "TOL": "Contour damping tolerance (default 1e-16)"}),
    ],
)
def test_class_docstrings(cls, doc, properties):
    assert cls.__doc__ == doc
    assert cls.__module__ == "_zorv"
    for name, pdoc in properties.items():
        assert getattr(cls, name).__doc__ == pdoc
    call_doc = cls.__call__.__doc__
    assert "Invert F(s) at scalar time t" in call_doc
    assert "Invert F(s) at array of times t" in call_doc
    assert call_doc.index("-> float") < call_doc.index("NDArray")


def test_defaults():
    assert _zorv.Stehfest().N == 18
    t = _zorv.Talbot()
    assert (t.N, t.SHIFT) == (50, 0.0)
    d = _zorv.DeHoog()
    assert (d.M, d.T_FACTOR, d.TOL) == (40, 4.0, 1e-16)


def test_import_does_not_import_numpy():
    code = "import sys, _zorv; print('numpy' in sys.modules)"
    out = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, check=True,
                         timeout=120)
    assert out.stdout.strip() == "False"


def test_reimport_yields_the_same_classes():
    before = (_zorv.Stehfest, _zorv.Talbot, _zorv.DeHoog)
    del sys.modules["_zorv"]
    again = importlib.import_module("_zorv")
    assert (again.Stehfest, again.Talbot, again.DeHoog) == before
    assert again is _zorv


def test_instances_have_no_dict_are_unpicklable_and_subclassable():
    inv = _zorv.Stehfest()
    with pytest.raises(AttributeError):
        inv.n = 5
    inv.N = 5  # stored; only a call refuses it
    with pytest.raises(ValueError, match="Invalid N: N must be even and between 2 and 20"):
        inv(decay, 1.0)
    with pytest.raises(TypeError):
        pickle.dumps(_zorv.Talbot())

    class Mine(_zorv.Talbot):
        pass

    assert Mine()(decay, 1.0) == _zorv.Talbot()(decay, 1.0)


def _numpy_makes_float(x) -> bool:
    try:
        float(x)
    except (TypeError, ValueError, DeprecationWarning):
        return False
    return True


@pytest.mark.parametrize(
    "t, scalar",
    [
        (1.5, True),
        (np.float64(1.5), True),
        (2, True),
        (True, True),
        (np.float32(1.5), True),
        (np.int64(2), True),
        (np.array(2), True),  # zero-dimensional int: float conversion
        ([1.0, 2.0], False),
        ((1, 2), False),
        ([[1.0], [2.0]], False),
        (np.array([1.0, 2.0], dtype=np.float32), False),
        (np.arange(1, 7, dtype=np.float64)[::2], False),
        (np.array([2], dtype=np.int64), None),  # scalar exactly when NumPy makes a float of it
    ],
)
def test_overload_selection(t, scalar):
    if scalar is None:
        scalar = _numpy_makes_float(t)
    result = STEHFEST.make()(decay, t)
    if scalar:
        assert type(result) is float
        assert result == STEHFEST.make()(decay, float(np.asarray(t).reshape(())))
    else:
        assert type(result) is np.ndarray
        assert result.dtype == np.float64
        assert result.ndim == 1
        assert result.shape[0] == np.asarray(t).shape[0]


def test_zero_dimensional_float64_takes_the_array_overload():
    with pytest.raises(IndexError, match=r"invalid axis: 0 \(ndim = 0\)"):
        STEHFEST.make()(decay, np.array(2.0))


@pytest.mark.parametrize("inverter", [m.cls for m in METHODS])
def test_arguments_by_keyword_in_any_order(inverter):
    inv = inverter()
    assert inv(t=1.0, Fs=decay) == inv(decay, 1.0)
    assert np.array_equal(inv(t=[1.0], Fs=decay), inv(decay, [1.0]))


@pytest.mark.parametrize(
    "args",
    [(3.0, 1.0), (None, [1.0]), (decay, "soon"), (decay, {"t": 1.0})],
    ids=["number-Fs", "None-Fs", "str-t", "dict-t"],
)
def test_arguments_that_fit_no_overload(method, args):
    calls = Recorder(decay)
    args = tuple(calls if a is decay else a for a in args)
    with pytest.raises(TypeError):  # pybind11's refusal; its wording is its own
        method.make()(*args)
    assert calls.calls == []


def test_wrong_self_is_refused():
    with pytest.raises(TypeError):
        _zorv.Stehfest.__call__(_zorv.Talbot(), decay, 1.0)


def test_exception_from_fs_arrives_unchanged(method):
    err = KeyError("no such transform")

    def F(s):
        raise err

    with pytest.raises(KeyError) as info:
        method.make()(F, 1.0)
    assert info.value is err
    assert info.traceback[-1].name == "F"
