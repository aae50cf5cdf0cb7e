"""Keyword construction X(name=value) and the property setters, which convert
the same values differently."""

import numpy as np
import pytest

import _zorv

CAST_MESSAGE = (
    "Unable to cast Python instance of type {} to C++ type '?' "
    "(#define PYBIND11_DETAILED_ERROR_MESSAGES or compile in debug mode for details)"
)


class Floaty:
    def __float__(self):
        return 2.5


class Indexy:
    def __index__(self):
        return 7


@pytest.mark.parametrize(
    "value, stored",
    [
        (10, 10),
        (17.9, 17),
        (-0.5, 0),
        (-2.7, -2),
        (True, 1),
        (np.int64(12), 12),
        (np.float64(12.9), 12),
        (np.float32(5.5), 5),
        (Floaty(), 2),
        (Indexy(), 7),
        (2147483647.9, 2147483647),
        (-2147483648.5, -2147483648),
        (2.0**31, -2147483648),
        (1e10, -2147483648),
        (2**40, -2147483648),
        (-1e300, -2147483648),
        (float("inf"), -2147483648),
        (float("-inf"), -2147483648),
        (float("nan"), -2147483648),
    ],
)
def test_int_option_truncates_toward_zero(value, stored):
    assert _zorv.Stehfest(N=value).N == stored
    assert _zorv.DeHoog(M=value).M == stored


@pytest.mark.parametrize(
    "value", [1, 0.25, float("nan"), float("inf"), -3.5, np.float32(0.5), Indexy()]
)
def test_float_option_and_setter_take_the_same_values(value):
    expected = float(value) if not isinstance(value, Indexy) else 7.0
    inv = _zorv.Talbot(SHIFT=value)
    assert np.array_equal(inv.SHIFT, expected, equal_nan=True)
    assert type(inv.SHIFT) is float
    inv.SHIFT = 0.0
    inv.SHIFT = value
    assert np.array_equal(inv.SHIFT, expected, equal_nan=True)


def test_options_set_only_what_is_named():
    d = _zorv.DeHoog(TOL=1e-12, M=20)
    assert (d.M, d.T_FACTOR, d.TOL) == (20, 4.0, 1e-12)
    t = _zorv.Talbot(SHIFT=1)
    assert (t.N, t.SHIFT) == (50, 1.0)
    assert type(t.SHIFT) is float
    a, b = _zorv.Talbot(SHIFT=1, N=8), _zorv.Talbot(N=8, SHIFT=1)
    assert (a.N, a.SHIFT) == (b.N, b.SHIFT) == (8, 1.0)


def test_out_of_range_values_construct_and_fail_when_called():
    inv = _zorv.Stehfest(N=1e10)
    assert inv.N == -2147483648
    with pytest.raises(ValueError, match="Invalid N"):
        inv(lambda s: s, 1.0)
    assert _zorv.Stehfest(N=3).N == 3


@pytest.mark.parametrize(
    "cls, key",
    [(_zorv.Stehfest, "n"), (_zorv.DeHoog, "tol"), (_zorv.Talbot, "M"), (_zorv.Talbot, " N"),
     (_zorv.DeHoog, "T")],
)
def test_unknown_option(cls, key):
    with pytest.raises(TypeError) as info:
        cls(**{key: 1})
    assert str(info.value) == f"Unknown option '{key}' for {cls.__name__}"


@pytest.mark.parametrize(
    "value, type_name",
    [("12", "<class 'str'>"), (None, "<class 'NoneType'>"), (2**1100, "<class 'int'>"),
     ([1], "<class 'list'>")],
)
def test_unconvertible_value(value, type_name):
    with pytest.raises(RuntimeError) as info:
        _zorv.Stehfest(N=value)
    assert str(info.value) == CAST_MESSAGE.format(type_name)


def test_first_offending_entry_decides():
    with pytest.raises(RuntimeError, match="<class 'str'>"):
        _zorv.Stehfest(foo="x")
    with pytest.raises(TypeError, match="Unknown option 'foo' for Stehfest"):
        _zorv.Stehfest(foo=1, bar="x")
    with pytest.raises(RuntimeError, match="<class 'str'>"):
        _zorv.Stehfest(bar="x", foo=1)


def test_key_that_is_not_utf8_encodable():
    with pytest.raises(RuntimeError) as info:
        _zorv.Stehfest(**{"\udcff": 1})
    assert str(info.value) == CAST_MESSAGE.format("<class 'str'>")


def test_positional_arguments_fit_no_constructor():
    with pytest.raises(TypeError, match="incompatible constructor arguments"):
        _zorv.Stehfest(12)


def test_init_again_changes_nothing():
    s = _zorv.Stehfest(N=10)
    assert s.__init__(N=4) is None
    assert s.__init__(bogus="x") is None
    assert s.N == 10


@pytest.mark.parametrize(
    "value, stored",
    [
        (12, 12),
        (True, 1),
        (np.int64(12), 12),
        (np.float32(5.5), 5),
        (Indexy(), 7),
        (-2**31, -2**31),
        (2**31 - 1, 2**31 - 1),
        (12.0, None),
        (np.float64(17.9), None),
        (2**31, None),
        (-2**31 - 1, None),
        (2**1100, None),
        ("12", None),
        (None, None),
    ],
)
def test_int_setter(value, stored):
    s = _zorv.Stehfest(N=10)
    if stored is None:
        with pytest.raises(TypeError):  # pybind11's refusal; its wording is its own
            s.N = value
        assert s.N == 10
    else:
        s.N = value
        assert s.N == stored
        assert type(s.N) is int


def test_float_setter_refuses_non_numbers():
    t = _zorv.Talbot()
    with pytest.raises(TypeError):  # pybind11's refusal; its wording is its own
        t.SHIFT = "1.0"
    assert t.SHIFT == 0.0
    d = _zorv.DeHoog()
    d.TOL = 1
    assert d.TOL == 1.0
    assert type(d.TOL) is float
