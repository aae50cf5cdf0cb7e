"""Plans and zorv.invert: the abscissae handed out and F's values taken back
give the one-call results bit for bit, for times of any shape and for
vector-valued F."""

import pickle
import re
from decimal import Decimal
from fractions import Fraction

import numpy as np
import pytest

import zorv
from helpers import INVERTERS, Recorder, decay, plan_result

SHAPES = [(), (0,), (3,), (2, 3), (2, 0, 4), (1, 1, 2)]


def times_of(shape):
    return np.linspace(0.2, 7.0, int(np.prod(shape))).reshape(shape)


def family(s):
    """Three components: e^-t, e^-2t, t e^-t."""
    return np.stack([1.0 / (s + 1.0), 1.0 / (s + 2.0), 1.0 / (s + 1.0) ** 2], axis=-1)


@pytest.mark.parametrize("shape", SHAPES, ids=str)
@pytest.mark.parametrize("layout", ["C", "F"])
def test_plan_matches_the_one_call_path_bit_for_bit(method, shape, layout):
    inv = method.make()
    t = times_of(shape)
    plan = zorv.Plan(inv, np.asarray(t, order=layout))
    calls = Recorder(decay)
    inv(calls, t.ravel())  # the abscissae the call asks for

    assert plan.s.shape == t.shape + (method.nodes(inv),)
    assert plan.s.dtype == method.dtype
    assert plan.s.tobytes() == calls.abscissae.tobytes()
    f = plan.combine(decay(plan.s.ravel()))
    if shape == ():
        assert isinstance(f, float)
    assert np.shape(f) == shape
    assert np.asarray(f).ravel().tobytes() == plan_result(inv, decay, t).tobytes()


@pytest.mark.parametrize("shape", [(), (4,), (2, 3)], ids=str)
def test_vector_valued_transform(method, shape):
    inv = method.make()
    t = times_of(shape)
    f = zorv.invert(family, t, inv)
    assert f.shape == shape + (3,)
    components = [lambda s: 1 / (s + 1), lambda s: 1 / (s + 2), lambda s: 1 / (s + 1) ** 2]
    for c, component in enumerate(components):
        assert f[..., c].ravel().tobytes() == plan_result(inv, component, t).tobytes()
    # within the method's accuracy of the closed forms
    tol = 1e-3 if method.name == "Stehfest" else 1e-9
    np.testing.assert_allclose(f[..., 2], t * np.exp(-t), atol=tol)


def test_values_flat_or_shaped_and_any_trailing_dimensions(method):
    inv = method.make()
    plan = zorv.Plan(inv, [[0.5, 1.0]])
    values = family(plan.s)[..., None]  # extra dimensions (3, 1)
    shaped = plan.combine(values)
    flat = plan.combine(values.reshape(plan.s.size, 3, 1))
    assert shaped.shape == flat.shape == (1, 2, 3, 1)
    assert shaped.tobytes() == flat.tobytes()
    # a list of numbers converts like an array
    assert plan.combine(decay(plan.s).tolist()).tobytes() == plan.combine(decay(plan.s)).tobytes()


def test_zorv_invert_calls_F_once_with_shaped_abscissae(method):
    inv = method.make()
    t = times_of((2, 3))
    calls = Recorder(decay)
    f = zorv.invert(calls, t, inv)
    assert len(calls.calls) == 1
    assert calls.abscissae.shape == (2, 3, method.nodes(inv))
    assert f.ravel().tobytes() == plan_result(inv, decay, t).tobytes()
    assert zorv.invert(decay, 1.5, inv) == plan_result(inv, decay, 1.5)[0]


def test_F_cannot_change_the_plan(method):
    inv = method.make()
    plan = zorv.Plan(inv, [1.0, 2.0])
    before = plan.s.copy()
    with pytest.raises(ValueError, match="read-only"):
        plan.s[0, 0] = 0

    def vandal(s):
        values = decay(s)
        s[...] = 0  # its own copy
        return values

    f = zorv.invert(vandal, [1.0, 2.0], inv)
    assert plan.s.tobytes() == before.tobytes()
    assert f.tobytes() == plan_result(inv, decay, [1.0, 2.0]).tobytes()


def test_plan_keeps_no_reference_to_the_inverter(method):
    inv = method.make()
    plan = zorv.Plan(inv, 1.0)
    expected = plan.combine(decay(plan.s))
    setattr(inv, next(iter(method.invalid)), next(iter(method.invalid.values())))
    assert plan.combine(decay(plan.s)) == expected
    with pytest.raises(ValueError, match=f"^{method.name}: |^Invalid N"):
        zorv.Plan(inv, 1.0)


@pytest.mark.parametrize(
    "t, error",
    [
        ([1.0, 0.0], ValueError),
        (np.array([[1.0], [-2.0]]), ValueError),
        (-1.0, ValueError),
        ("soon", TypeError),
        ({"t": 1}, TypeError),
    ],
    ids=["zero", "negative-2d", "negative-scalar", "string", "dict"],
)
def test_bad_times_are_refused_as_a_call_refuses_them(method, t, error):
    inv = method.make()
    with pytest.raises(error, match=f"^{method.name}: t must be"):
        zorv.Plan(inv, t)


@pytest.mark.parametrize(
    "t, what",
    [
        (None, "None (NoneType)"),
        ("1.0", "'1.0' (str)"),
        (1j, "1j (complex)"),
        ([1.0, None], "an array holding None"),
        (np.array([1.0 + 0j]), "an array of complex128"),
        (["1", "2"], "an array of <U1"),
    ],
    ids=["None", "string", "complex", "list-with-None", "complex-array", "strings"],
)
@pytest.mark.parametrize("inverter", [zorv.Stehfest(), zorv.Talbot(), zorv.DeHoog(),
                                      zorv.Hyperbola()], ids=lambda inv: type(inv).__name__)
def test_times_that_are_not_real_numbers_are_refused(inverter, t, what):
    # NumPy would make None a NaN and parse a string
    name = type(inverter).__name__
    calls = []
    message = f"^{name}: t must be a real number.*; got {re.escape(what)}"
    with pytest.raises(TypeError, match=message):
        zorv.invert(calls.append, t, inverter)
    assert calls == []
    with pytest.raises(TypeError, match=f"^{name}: t must be a real number"):
        zorv.Plan(inverter, t)


def test_real_numbers_of_any_type_are_times(method):
    inv = method.make()
    expected = zorv.invert(decay, np.array([0.5, 2.0]), inv)
    for t in ([Fraction(1, 2), Decimal(2)], np.array([0.5, 2], dtype=object),
              np.array([0.5, 2.0], dtype=np.float32), [np.float16(0.5), 2]):
        assert zorv.invert(decay, t, inv).tobytes() == expected.tobytes()


def test_bad_parameters_are_refused_before_the_times(method):
    inv = method.make(**method.invalid)
    with pytest.raises(ValueError, match="N|M") as from_plan:
        zorv.Plan(inv, [-1.0])
    with pytest.raises(ValueError, match="N|M") as from_call:
        inv(decay, [-1.0])
    assert str(from_plan.value) == str(from_call.value)


@pytest.mark.parametrize("shape", [(2**16, 2**15)], ids=str)
def test_oversized_plan_is_refused_before_allocation(method, shape):
    """A broadcast t of 2**31 times (16 GiB as a copy) is refused where it lies."""
    inv = method.make()
    with pytest.raises(ValueError, match="at most 2147483647 abscissae"):
        zorv.Plan(inv, np.broadcast_to(1.0, shape))


@pytest.mark.parametrize(
    "values, error, match",
    [
        (
            lambda s: decay(s).ravel()[:-1],
            ValueError,
            r"expected values of shape \(2, \d+\) or \(\d+,\).*got shape \(\d+,\)",
        ),
        (lambda s: decay(s).T, ValueError, "got shape"),
        (lambda s: {"values": 1}, TypeError, "values must convert"),
        (lambda s: np.array(["x"] * s.size), TypeError, "values must convert"),
    ],
    ids=["short", "transposed", "dict", "strings"],
)
def test_bad_values_are_refused(method, values, error, match):
    plan = zorv.Plan(method.make(), [1.0, 2.0])
    with pytest.raises(error, match=match):
        plan.combine(values(plan.s))


def test_nan_passes_through_as_in_a_call(method):
    inv = method.make()
    plan = zorv.Plan(inv, [1.0, 2.0])
    values = decay(plan.s)
    values[1, 0] = np.nan
    f = plan.combine(values)
    assert np.isfinite(f[0])
    assert np.isnan(f[1])


PICKLED = [
    (zorv.Stehfest, {"N": 12}),
    (zorv.Talbot, {"N": 21, "SHIFT": 0.5}),
    (zorv.DeHoog, {"M": 17, "T_FACTOR": 3.0, "TOL": 1e-12}),
    (zorv.Hyperbola, {"N": 30, "t_min": 0.1, "conjugate_symmetric": True}),
    (zorv.Hyperbola, {"N": 20, "SHIFT": 0.25}),
]


@pytest.mark.parametrize("cls, params", PICKLED, ids=lambda x: getattr(x, "__name__", str(x)))
@pytest.mark.parametrize("shape", [(), (0,), (2, 3)], ids=str)
def test_a_plan_travels_by_pickle(cls, params, shape):
    """Sent to another process (a Dask worker), a plan is made again from its
    inverter's parameters and its times: the same abscissae and results, and
    the same error estimates, whatever the inverter does afterwards."""
    inv = cls(**params)
    t = np.asarray(times_of(shape), order="F")
    plan = zorv.Plan(inv, t)
    data = pickle.dumps(plan)
    for name in ("N", "M"):
        if hasattr(inv, name):
            setattr(inv, name, 3 if name == "N" else 0)  # the original inverter spoilt
    loaded = pickle.loads(data)
    assert type(loaded) is zorv.Plan
    assert loaded.shape == plan.shape == shape
    assert loaded.s.tobytes() == plan.s.tobytes()
    assert not loaded.s.flags.writeable
    values = 1.0 / (plan.s + 1.0)
    for error in (False, True):
        expected = plan.combine(values, error=error)
        got = loaded.combine(values, error=error)
        assert np.asarray(got).tobytes() == np.asarray(expected).tobytes()


# Crafted states, made from a plan's own (parameters, times): the change, the
# exception and the end of its message.
CRAFTED_STATES = {
    "parameter-of-wrong-type": (lambda p, t: (tuple("x" for _ in p), t), TypeError,
                                r"expected \w+ to be an? [\w ]+; got 'x' \(str\)"),
    "float-for-an-int": (lambda p, t: ((1.5, *p[1:]), t), TypeError,
                         r"expected \w+ to be an int; got 1\.5 \(float\)"),
    "parameter-missing": (lambda p, t: (p[:-1], t), ValueError,
                          r"expected a tuple of \d parameters; got \(.*\) \(tuple\)"),
    "parameter-extra": (lambda p, t: ((*p, 1), t), ValueError,
                        r"expected a tuple of \d parameters; got \(.*\) \(tuple\)"),
    "parameters-in-a-list": (lambda p, t: (list(p), t), TypeError,
                             r"expected a tuple of \d parameters; got \[.*\] \(list\)"),
    "parameters-a-number": (lambda p, t: (3, t), TypeError,
                            r"expected a tuple of \d parameters; got 3 \(int\)"),
    "times-missing": (lambda p, t: (p,), ValueError,
                      r"expected a tuple \(parameters, times\); got .* \(tuple\)"),
    "part-extra": (lambda p, t: (p, t, None), ValueError,
                   r"expected a tuple \(parameters, times\); got .* \(tuple\)"),
    "state-a-list": (lambda p, t: [p, t], TypeError,
                     r"expected a tuple \(parameters, times\); got .* \(list\)"),
    "state-None": (lambda p, t: None, TypeError,
                   r"expected a tuple \(parameters, times\); got None \(NoneType\)"),
    "times-None": (lambda p, t: (p, None), TypeError, r"t must be a real number or an array of "
                   r"real numbers; got None \(NoneType\)"),
    "times-complex": (lambda p, t: (p, t + 1j), TypeError, "got an array of complex128"),
    "time-complex": (lambda p, t: (p, 1j), TypeError, r"got 1j \(complex\)"),
    "times-holding-None": (lambda p, t: (p, [1.0, None]), TypeError,
                           r"got an array holding None \(NoneType\)"),
    "times-strings": (lambda p, t: (p, ["1", "2"]), TypeError, "got an array of <U1"),
}


@pytest.mark.parametrize("craft", CRAFTED_STATES)
@pytest.mark.parametrize("method", INVERTERS, ids=lambda m: m.name)
def test_crafted_states_are_refused_naming_the_plan_class(method, craft):
    """__setstate__ on an instance made by __new__ (what pickle does): a state
    that __getstate__ could not have given is refused with a TypeError or
    ValueError naming the plan class and what was wrong, and the instance
    stays empty, ready for a true state."""
    plan = zorv.Plan(method.make(), [1.0, 2.0])._native
    cls = type(plan)
    parameters, times = plan.__getstate__()
    change, error, end = CRAFTED_STATES[craft]
    empty = cls.__new__(cls)
    with pytest.raises(error, match=f"^{cls.__name__}: not a plan's state: .*{end}$"):
        empty.__setstate__(change(parameters, times))
    with pytest.raises(TypeError, match="the instance was not initialised"):
        empty.s  # noqa: B018
    empty.__setstate__((parameters, times))
    assert empty.s.tobytes() == plan.s.tobytes()


@pytest.mark.parametrize("method", INVERTERS, ids=lambda m: m.name)
def test_state_times_may_be_real_numbers_of_any_type(method):
    plan = zorv.Plan(method.make(), [0.5, 2.0])._native
    parameters, _ = plan.__getstate__()
    for times in ([Fraction(1, 2), Decimal(2)], np.array([0.5, 2], dtype=object),
                  np.array([0.5, 2.0], dtype=np.float32), [np.int64(1) / 2, True + True]):
        loaded = type(plan).__new__(type(plan))
        loaded.__setstate__((parameters, times))
        assert loaded.s.tobytes() == plan.s.tobytes()


@pytest.mark.parametrize("method", INVERTERS, ids=lambda m: m.name)
def test_a_made_plan_cannot_be_made_again(method):
    """__setstate__ on a plan already made (by plan() or by __setstate__) is
    refused; the plan keeps its times and abscissae."""
    made = zorv.Plan(method.make(), [1.0, 2.0])._native
    loaded = type(made).__new__(type(made))
    loaded.__setstate__(made.__getstate__())
    parameters, _ = made.__getstate__()
    message = f"^{type(made).__name__}: the plan is already made"
    for plan in (made, loaded):
        s = plan.s.tobytes()
        for state in (plan.__getstate__(), (parameters, [3.0, 4.0, 5.0])):
            with pytest.raises(TypeError, match=message):
                plan.__setstate__(state)
        assert plan.t_shape == (2,)
        assert plan.s.tobytes() == s


@pytest.mark.parametrize("inverter", INVERTERS, ids=lambda m: m.name)
def test_invert_hands_F_abscissae_it_may_overwrite(inverter):
    """zorv.invert's plan serves one evaluation, so F receives its abscissae
    themselves, writable: an F that computes in place in its argument gives
    the result of one that does not."""
    inv = inverter.make()
    t = np.array([[0.5, 1.0], [2.0, 4.0]])

    def in_place(s):
        s += 1.0
        np.reciprocal(s, out=s)
        return s

    def fresh(s):
        return np.reciprocal(s + 1.0)

    assert zorv.invert(in_place, t, inv).tobytes() == zorv.invert(fresh, t, inv).tobytes()
    err = zorv.invert(in_place, t, inv, error=True)[1]
    assert err.tobytes() == zorv.invert(fresh, t, inv, error=True)[1].tobytes()
