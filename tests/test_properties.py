"""Property-based tests over the whole Python surface, Hyperbola included:
any time, any parameters, any return value of F.  A call either returns or
raises the expected exception, F is called exactly once for a valid request
and never for an invalid one, a valid array result equals the scalar results
bit for bit (Hyperbola's, whose contour is made for the request's window,
the plan's), and the inverter is unchanged afterwards."""

from __future__ import annotations

import math
import os
import warnings

import numpy as np
import pytest
from hypothesis import HealthCheck, given, settings
from hypothesis import strategies as st
from hypothesis.extra import numpy as hnp

import zorv
from helpers import METHODS, decay

pytestmark = pytest.mark.filterwarnings("ignore::numpy.exceptions.ComplexWarning")

TIME_VALUES = st.one_of(
    st.floats(min_value=1e-3, max_value=1e3),
    st.sampled_from([0.0, -0.0, -1.0, -1e-300, math.inf, -math.inf, math.nan, 5e-324, 1e300]),
)
DTYPES = [np.float64, np.float32, np.float16, np.int64, np.int32, np.uint8, np.bool_, np.complex128]


@st.composite
def times(draw):
    """A scalar of any numeric kind, or an array of any numeric dtype, 0-3 dimensions,
    possibly empty, possibly a non-contiguous view."""
    kind = draw(st.sampled_from(["float", "int", "bool", "numpy-scalar", "array", "list"]))
    if kind == "float":
        return draw(TIME_VALUES)
    if kind == "int":
        return draw(st.integers(min_value=-3, max_value=10**6))
    if kind == "bool":
        return draw(st.booleans())
    if kind == "numpy-scalar":
        scalar_type = draw(st.sampled_from([np.float64, np.float32, np.int64]))
        with np.errstate(all="ignore"):
            return scalar_type(draw(st.floats(min_value=-10.0, max_value=1e6)))
    if kind == "list":
        return draw(st.lists(TIME_VALUES, max_size=5))
    dtype = draw(st.sampled_from(DTYPES))
    shape = draw(hnp.array_shapes(min_dims=0, max_dims=3, min_side=0, max_side=4))
    values = np.asarray(draw(hnp.arrays(np.float64, shape, elements=TIME_VALUES)))
    with np.errstate(all="ignore"), warnings.catch_warnings():
        warnings.simplefilter("ignore")
        array = values.astype(dtype)
    if array.ndim >= 1 and draw(st.booleans()):
        array = array[::-1] if draw(st.booleans()) else np.repeat(array, 2, axis=0)[::2]
    if array.ndim >= 2 and draw(st.booleans()):
        array = array.T
    return array


PARAMETERS = {
    "Stehfest": st.fixed_dictionaries({"N": st.integers(-4, 24)}),
    "Talbot": st.fixed_dictionaries(
        {"N": st.integers(-2, 70), "SHIFT": st.sampled_from([0.0, 0.5, -1.0, math.nan])}
    ),
    "DeHoog": st.fixed_dictionaries({"M": st.integers(-3, 12),
                                     "T_FACTOR": st.sampled_from([4.0, 2.0, 0.0]),
                                     "TOL": st.sampled_from([1e-16, 1e-8, 0.0, -1.0])}),
}


def parameters_valid(name: str, p: dict) -> bool:
    if name == "Stehfest":
        return 2 <= p["N"] <= 20 and p["N"] % 2 == 0
    if name == "Talbot":
        return p["N"] >= 1
    return p["M"] >= 1


def request(t):
    """(is_array_call, the times the call examines, zero_dimensional) for a given t."""
    if isinstance(t, (float, int, np.floating, np.integer)):
        return False, [float(t)], False
    array = np.asarray(t)
    if array.dtype != np.float64:
        try:  # the scalar overload takes whatever Python's float() accepts
            return False, [float(t)], False
        except (TypeError, ValueError):
            pass
    array = np.array(array, dtype=np.float64, order="C")
    if array.ndim == 0:
        return True, [], True
    return True, list(array.ravel()[: array.shape[0]]), False


RETURNS = ["exact", "float32", "shape", "view", "list", "longer", "shorter", "dict", "raise"]


class Boom(Exception):
    pass


def make_transform(kind: str, calls: list):
    def F(s):
        calls.append(s.size)
        values = decay(s)
        if kind == "float32":
            return values.astype(np.complex64 if values.dtype.kind == "c" else np.float32)
        if kind == "shape":
            return values.reshape(1, -1)
        if kind == "view":
            return np.repeat(values, 2)[::2]
        if kind == "list":
            return list(values)
        if kind == "longer":
            return np.append(values, values[:1] if values.size else [1.0])
        if kind == "shorter":
            return values[1:] if values.size else [1.0]
        if kind == "dict":
            return {"values": values}
        if kind == "raise":
            raise Boom("from F")
        return values

    return F


# What a call gives for each kind of return value of F, when the request is valid.
FAILURES = {"longer": "ValueError", "shorter": "ValueError", "dict": "TypeError", "raise": "Boom"}


def call_outcome(inv, F, t):
    """(the result or None, "ok" or the name of what the call raised)."""
    with np.errstate(all="ignore"):
        try:
            return inv(F, t), "ok"
        except Boom:
            return None, "Boom"
        except (ValueError, TypeError, IndexError) as error:
            return None, type(error).__name__


@pytest.mark.parametrize("method", METHODS, ids=lambda m: m.name)
@settings(max_examples=int(os.environ.get("ZORV_PROPERTY_EXAMPLES", "250")), deadline=None,
          suppress_health_check=[HealthCheck.too_slow])
@given(data=st.data())
def test_any_request_returns_or_raises_as_specified(method, data):
    t = data.draw(times(), label="t")
    params = data.draw(PARAMETERS[method.name], label="parameters")
    kind = data.draw(st.sampled_from(RETURNS), label="F returns")
    inv = method.make(**params)
    before = {k: getattr(inv, k) for k in params}
    is_array, examined, zero_dim = request(t)
    # one time per row: more dimensions only where every row holds exactly one value
    count_ok = (not is_array or zero_dim or np.ndim(t) == 1
                or np.asarray(t).size == np.asarray(t).shape[0])
    positive = all(not (x <= 0) for x in examined)
    if is_array:  # dimension, parameters, then times
        valid = not zero_dim and count_ok and parameters_valid(method.name, params) and positive
    else:  # time, then parameters
        valid = positive and parameters_valid(method.name, params)
    no_times = is_array and not zero_dim and not examined and count_ok
    if method.name == "DeHoog" and params["M"] < 0 and no_times:
        valid = positive  # no times: a negative order creates nothing and F still runs

    calls: list = []
    result, outcome = call_outcome(inv, make_transform(kind, calls), t)

    assert {k: getattr(inv, k) for k in params} == before or any(
        isinstance(v, float) and math.isnan(v) for v in before.values())
    assert len(calls) == (1 if valid else 0), (valid, outcome)
    if not valid:
        assert outcome in ("ValueError", "IndexError")
        return
    expected = FAILURES.get(kind, "ok")
    assert outcome == expected
    if outcome != "ok":
        return
    same_F = make_transform(kind, [])
    with np.errstate(all="ignore"):
        if is_array:
            assert isinstance(result, np.ndarray)
            assert result.dtype == np.float64
            assert result.shape == (len(examined),)
            scalars = np.array([inv(same_F, x) for x in examined], dtype=np.float64)
            assert result.tobytes() == scalars.tobytes()
        else:
            assert type(result) is float
            assert np.array_equal(result, inv(same_F, examined[0]), equal_nan=True)


HYPERBOLA_PARAMETERS = st.fixed_dictionaries({
    "N": st.integers(-2, 40),
    "SHIFT": st.sampled_from([0.0, 0.5, math.nan]),
    "t_min": st.sampled_from([None, 0.5, 0.0]),
    "t_max": st.sampled_from([None, 2.0, math.inf]),
    "conjugate_symmetric": st.booleans(),
})


def hyperbola_valid(p: dict, examined: list) -> bool:
    """The parameters, then the times against the given ends, then the width of
    the window (the given ends, the others from the finite times)."""
    ends = [e for e in (p["t_min"], p["t_max"]) if e is not None]
    if p["N"] < 2 or not all(0 < e < math.inf for e in ends):
        return False
    if p["t_min"] is not None and p["t_max"] is not None and not p["t_min"] < p["t_max"]:
        return False
    if any(p["t_min"] is not None and x < p["t_min"] for x in examined):
        return False
    if any(p["t_max"] is not None and x > p["t_max"] for x in examined):
        return False
    finite = [x for x in examined if math.isfinite(x)]
    low = p["t_min"] if p["t_min"] is not None else (
        min(finite) if finite else (p["t_max"] if p["t_max"] is not None else 1.0))
    high = p["t_max"] if p["t_max"] is not None else (max(max(finite), low) if finite else low)
    with np.errstate(all="ignore"):
        return bool(np.isfinite(np.float64(high) / np.float64(low)))


@settings(max_examples=int(os.environ.get("ZORV_PROPERTY_EXAMPLES", "250")), deadline=None,
          suppress_health_check=[HealthCheck.too_slow])
@given(data=st.data())
def test_any_hyperbola_request_returns_or_raises_like_its_plan(data):
    """Hyperbola's call takes t by the rules of the other inverters; a valid
    request calls F once with the N shared abscissae and gives the bits of the
    plan of the same times."""
    t = data.draw(times(), label="t")
    params = data.draw(HYPERBOLA_PARAMETERS, label="parameters")
    kind = data.draw(st.sampled_from(RETURNS), label="F returns")
    inv = zorv.Hyperbola(**params)
    is_array, examined, zero_dim = request(t)
    count_ok = (not is_array or zero_dim or np.ndim(t) == 1
                or np.asarray(t).size == np.asarray(t).shape[0])
    positive = all(not (x <= 0) for x in examined)
    valid = (not zero_dim and count_ok and positive and hyperbola_valid(params, examined))

    calls: list = []
    result, outcome = call_outcome(inv, make_transform(kind, calls), t)

    assert calls == ([max(params["N"], 0)] if valid else []), (valid, outcome)
    if not valid:
        assert outcome in ("ValueError", "IndexError")
        return
    assert outcome == FAILURES.get(kind, "ok")
    if outcome != "ok":
        return
    with np.errstate(all="ignore"):
        plan = zorv.Plan(inv, np.array(examined) if is_array else examined[0])
        values = np.asarray(make_transform(kind, [])(plan.s.copy()), dtype=np.complex128)
        planned = plan.combine(values.ravel())
    if is_array:
        assert isinstance(result, np.ndarray)
        assert result.dtype == np.float64
        assert result.tobytes() == np.asarray(planned).tobytes()
    else:
        assert type(result) is float
        assert np.array_equal(result, planned, equal_nan=True)
