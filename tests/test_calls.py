"""Behaviour every inverter shares: one evaluation of F per request, the
order of the tests on t and the parameters, the layout of the abscissae, the
shapes of t, array results equal to scalar results, and re-entrancy."""

import re
import subprocess
import sys

import numpy as np
import pytest

from helpers import DEHOOG, STEHFEST, TALBOT, Recorder, decay

TIMES = np.array([0.05, 0.3, 1.0, 2.5, 7.0, 40.0])


def test_one_call_per_request_time_major(method):
    inv = method.make()
    scalar_batches = []
    for t in TIMES:
        calls = Recorder(decay)
        inv(calls, t)
        assert len(calls.calls) == 1
        scalar_batches.append(calls.abscissae)
    calls = Recorder(decay)
    inv(calls, TIMES)
    assert len(calls.calls) == 1
    s = calls.abscissae
    assert s.dtype == method.dtype
    assert s.shape == (len(TIMES) * method.nodes(inv),)
    assert np.array_equal(s, np.concatenate(scalar_batches))


def test_array_result_equals_scalar_results_bit_for_bit(method):
    inv = method.make()
    times = np.geomspace(1e-3, 1e3, 37)
    array = inv(decay, times)
    scalars = np.array([inv(decay, t) for t in times])
    assert array.tobytes() == scalars.tobytes()


@pytest.mark.parametrize("bad", [0.0, -1.0, -0.0, -np.inf])
def test_scalar_time_must_be_positive(method, bad):
    calls = Recorder(decay)
    with pytest.raises(ValueError, match=f"^{method.name}: t must be positive$"):
        method.make()(calls, bad)
    assert calls.calls == []


def test_array_refuses_any_non_positive_time(method):
    calls = Recorder(decay)
    with pytest.raises(ValueError, match=f"^{method.name}: t must be positive$"):
        method.make()(calls, [1.0, 2.0, -1.0, 3.0])
    assert calls.calls == []


def test_order_of_tests(method):
    """Scalar: t before the parameters.  Array: dimension, parameters, times."""
    inv = method.make(**method.invalid)
    calls = Recorder(decay)
    with pytest.raises(ValueError, match="t must be positive"):
        inv(calls, -1.0)
    with pytest.raises(ValueError, match="[NM] must") as info:
        inv(calls, [-1.0])
    assert "t must be positive" not in str(info.value)
    with pytest.raises(IndexError, match=r"^invalid axis: 0 \(ndim = 0\)$"):
        inv(calls, np.array(-1.0))
    assert calls.calls == []


def invalid_orders(method, name, values, message):
    return [pytest.param(method, name, v, message, id=f"{method.name}-{name}={v}") for v in values]


@pytest.mark.parametrize(
    "method, name, value, message",
    invalid_orders(STEHFEST, "N", [0, 1, 19, 21, 22, -2, -2**31],
                   "Invalid N: N must be even and between 2 and 20")
    + invalid_orders(TALBOT, "N", [0, -1, -2**31], "Talbot: N must be >= 1")
    + invalid_orders(DEHOOG, "M", [0], "DeHoog: M must be at least 1"),
)
def test_invalid_order_is_refused_before_F(method, name, value, message):
    inv = method.make()
    setattr(inv, name, value)  # stored by the setter without a test
    calls = Recorder(decay)
    for t in (1.0, [1.0], np.empty(0)):
        with pytest.raises(ValueError, match=f"^{re.escape(message)}$"):
            inv(calls, t)
    assert calls.calls == []


def test_empty_times_still_evaluate_once(method):
    calls = Recorder(lambda s: s)
    out = method.make()(calls, np.empty(0))
    assert out.dtype == np.float64
    assert out.shape == (0,)
    (arg,) = calls.calls
    assert arg.dtype == method.dtype
    assert arg.shape == (0,)


def quiet_decay(s):
    with np.errstate(invalid="ignore"):
        return decay(s)


def test_nan_time_is_evaluated_and_gives_nan(method):
    calls = Recorder(quiet_decay)
    out = method.make()(calls, [1.0, np.nan])
    n = method.nodes(method.make())
    assert np.isnan(calls.abscissae[n:]).all()
    assert not np.isnan(calls.abscissae[:n]).any()
    assert np.isfinite(out[0])
    assert np.isnan(out[1])
    assert np.isnan(method.make()(quiet_decay, np.nan))


@pytest.mark.parametrize(
    "t, used",
    [
        (np.arange(1.0, 9.0)[::2], [1.0, 3.0, 5.0, 7.0]),
        (np.arange(1.0, 9.0)[::-3], [8.0, 5.0, 2.0]),
        (np.array([[[2.0]], [[3.0]]]), [2.0, 3.0]),
        (np.array([[2.0], [3.0], [4.0]]).T.copy().T, [2.0, 3.0, 4.0]),  # (3, 1), Fortran order
        (np.empty((0, 1)), []),
    ],
    ids=["strided", "reversed", "2x1x1", "3x1-fortran", "0x1"],
)
def test_one_time_per_row(method, t, used):
    inv = method.make()
    out = inv(decay, t)
    assert out.shape == (len(used),)
    assert out.tobytes() == inv(decay, np.array(used)).tobytes()


@pytest.mark.parametrize(
    "t, shape",
    [
        (np.array([[1.0, 2.0, 3.0], [4.0, 5.0, 6.0]]), "(2, 3)"),
        (np.arange(1.0, 13.0).reshape(3, 4).T, "(4, 3)"),
        (np.empty((3, 0)), "(3, 0)"),
        (np.empty((0, 3)), None),  # no values and no rows: an empty request
        ([[1.0, 2.0]], "(1, 2)"),
    ],
    ids=["2x3", "fortran", "3x0", "0x3", "list-1x2"],
)
def test_more_than_one_time_per_row_is_refused(method, t, shape):
    """A multi-dimensional t whose values are not one per row would lose
    times; it is refused before F is called."""
    calls = Recorder(decay)
    if shape is None:
        assert method.make()(calls, t).shape == (0,)
        return
    message = f"^{method.name}: t must be one-dimensional; got shape {re.escape(shape)}$"
    with pytest.raises(ValueError, match=message):
        method.make()(calls, t)
    assert calls.calls == []


def test_parameters_are_read_once_per_call(method):
    inv = method.make()
    expected = inv(decay, [1.0, 2.0])
    (param, valid), = [(k, v) for k, v in method.invalid.items()]

    def F(s):
        setattr(inv, param, valid)  # an invalid value: any later call refuses it
        return decay(s)

    assert inv(F, [1.0, 2.0]).tobytes() == expected.tobytes()
    assert getattr(inv, param) == valid


def test_times_are_read_once_per_call(method):
    inv = method.make()
    t = np.array([1.0, 2.0])
    expected = inv(decay, t)

    def F(s):
        t[:] = -5.0
        return decay(s)

    assert inv(F, t).tobytes() == expected.tobytes()


def test_nested_inversion(method):
    """F may itself invert, with the same inverter, while the outer call waits."""
    inv = method.make()
    inner = []

    def F(s):
        inner.append(inv(decay, [0.5, 1.5]))
        inner.append(inv(decay, 0.7))
        return decay(s)

    assert inv(F, [1.0, 2.0]).tobytes() == inv(decay, [1.0, 2.0]).tobytes()
    assert inner[0].tobytes() == inv(decay, [0.5, 1.5]).tobytes()
    assert inner[1] == inv(decay, 0.7)


def test_parameters_are_unchanged_by_calls(method):
    inv = method.make()
    before = {k: getattr(inv, k) for k in dir(inv) if k.isupper()}
    inv(decay, [1.0, 2.0])
    inv(decay, 3.0)
    assert {k: getattr(inv, k) for k in before} == before


def test_request_beyond_the_batch_limit_fails_before_allocating(method):
    # 2**31 abscissae or more in one request: refused before any working storage.
    big = {"Stehfest": None, "Talbot": {"N": 2**31 - 1}, "DeHoog": {"M": 2**30 - 1}}[method.name]
    calls = Recorder(decay)
    if big is None:  # Stehfest: N <= 20, so it takes 2**31 / 18 times
        t = np.ones(2**31 // 18 + 1)
        inv = method.make()
    else:
        t = np.ones(2)
        inv = method.make(**big)
    message = f"^{method.name}: a request may hold at most 2147483647 abscissae"
    with pytest.raises(ValueError, match=message):
        inv(calls, t)
    assert calls.calls == []


def test_storage_that_cannot_be_allocated_is_a_memory_error():
    """Under a 2 GiB address-space limit, 2**31 - 1 Talbot nodes (32 GiB of abscissae) fail cleanly.
    (AddressSanitizer reserves terabytes of address space: under it the limit is its own
    max_allocation_size_mb instead, which the sanitizer run sets.)"""
    code = """
import os, resource, _zorv
if "libasan" not in os.environ.get("LD_PRELOAD", ""):
    resource.setrlimit(resource.RLIMIT_AS, (2 << 30, 2 << 30))
calls = []
try:
    _zorv.Talbot(N=2**31 - 1)(lambda s: calls.append(1) or s, 1.0)
except MemoryError:
    print("MemoryError", len(calls))
"""
    out = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, timeout=60)
    assert out.stdout.strip() == "MemoryError 0", out.stderr

