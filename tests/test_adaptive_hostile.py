"""Hostile and careless callers of the automatic mode and AdaptivePlan:
buffers reused between batches, interrupts inside tell, refused values,
copies and concurrent calls, empty and zero values, times at the ends of the
doubles, arguments of the wrong type, and where warnings point."""

import copy
import math
import pickle
import subprocess
import sys
import warnings

import numpy as np
import pytest

import zorv
from zorv._automatic import dehoog_lines, hyperbola_windows, rules, state, window_checks

erfc = np.vectorize(math.erfc)


def erfc_transform(s):
    return np.exp(-np.sqrt(s)) / s


T = np.geomspace(0.01, 100.0, 40)
ERFC = erfc(1 / (2 * np.sqrt(T)))


def drive(plan, F, after_tell=None, reuse_values=False):
    """The ask/tell loop; optionally with one output buffer for every batch
    and a hook after each tell."""
    buffer = np.empty(1 << 16, dtype=complex)
    while (s := plan.ask()) is not None:
        values = F(s)
        if reuse_values:
            values = buffer[: s.size]
            values[...] = F(s)
        plan.tell(values)
        if after_tell is not None:
            after_tell()
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        out = plan.result(error=True, full_output=True)
    return (*out, caught)


def reference(t=T, F=erfc_transform, **kwargs):
    return drive(zorv.AdaptivePlan(t, **kwargs), F)


@pytest.mark.parametrize("reuse", ["times", "values"])
def test_buffers_reused_by_the_caller_change_nothing(reuse):
    f0, err0, info0, _ = reference(rtol=1e-8)
    times = T.copy()
    plan = zorv.AdaptivePlan(times, rtol=1e-8)

    def reverse_times():
        times[:] = times[::-1]

    f, err, info, caught = drive(plan, erfc_transform,
                                 after_tell=reverse_times if reuse == "times" else None,
                                 reuse_values=reuse == "values")
    assert f.tobytes() == f0.tobytes()
    assert err.tobytes() == err0.tobytes()
    assert info["evaluations"] == info0["evaluations"]
    assert np.all(np.abs(f - ERFC) <= 1e-6)
    assert not caught


class Interrupt:
    """Raises KeyboardInterrupt at the n-th call of a driver's method, as a
    Ctrl-C arriving inside tell would."""

    def __init__(self, monkeypatch, owner, name, at):
        self.calls, self.at = 0, at
        original = getattr(owner, name)

        def interrupted(*args, **kwargs):
            self.calls += 1
            if self.calls == self.at:
                raise KeyboardInterrupt
            return original(*args, **kwargs)

        monkeypatch.setattr(owner, name, interrupted)


@pytest.mark.parametrize(
    "owner, name, at",
    [(hyperbola_windows.Window, "judge", 1), (hyperbola_windows.Window, "judge", 2),
     (state.Values, "add", 2), (state.Values, "add", 11),
     (window_checks.SingularityStage, "fits", 1),
     (rules.DeHoogLines, "combine", 10), (dehoog_lines.DeHoogStage, "growth", 10)],
)
def test_an_interrupted_tell_resumes_to_the_uninterrupted_result(monkeypatch, owner, name, at):
    F = lambda s: 1 / (s * (1 + np.exp(-s / 2)))  # noqa: E731  (a square wave: De Hoog runs)
    t = np.array([0.3, 1.7, 3.1, 4.75])
    f0, err0, info0, caught0 = reference(t, F, rtol=1e-6)
    Interrupt(monkeypatch, owner, name, at)
    plan = zorv.AdaptivePlan(t, rtol=1e-6)
    interrupted = 0
    while (s := plan.ask()) is not None:
        values = F(s)
        try:
            plan.tell(values)
        except KeyboardInterrupt:
            interrupted += 1
            plan.tell(values)  # the same batch is still asked
    assert interrupted == 1
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        f, err, info = plan.result(error=True, full_output=True)
    assert f.tobytes() == f0.tobytes()
    assert err.tobytes() == err0.tobytes()
    assert info["evaluations"] == info0["evaluations"]
    assert info["finished"]
    assert [str(w.message) for w in caught] == [str(w.message) for w in caught0]


def test_an_interrupt_as_the_replay_starts_is_recovered_from(monkeypatch):
    """The replay after an interrupted tell is itself interrupted before its
    strategy takes its first step: the next call takes that step."""
    f0, err0, info0, _ = reference()
    plan = zorv.AdaptivePlan(T)
    Interrupt(monkeypatch, hyperbola_windows.Window, "judge", 1)
    with pytest.raises(KeyboardInterrupt):
        plan.tell(erfc_transform(plan.ask()))
    Interrupt(monkeypatch, zorv.AdaptivePlan, "_advance", 1)
    with pytest.raises(KeyboardInterrupt):
        plan.ask()
    f, err, info, caught = drive(plan, erfc_transform)
    assert f.tobytes() == f0.tobytes()
    assert info["evaluations"] == info0["evaluations"]
    assert not caught


def test_refused_values_leave_no_trace():
    plan = zorv.AdaptivePlan([0.5, 1.0])
    s = plan.ask()
    for bad, error in [(np.full((s.size, 2), "1"), TypeError), ([None] * s.size, TypeError),
                       (np.ones(s.size + 1), ValueError), (None, TypeError)]:
        with pytest.raises(error, match="^AdaptivePlan.tell: "):
            plan.tell(bad)
    assert plan.ask().tobytes() == s.tobytes()
    f, err, info, caught = drive(plan, lambda s: 1 / (s + 1))
    assert np.allclose(f, np.exp(-np.array([0.5, 1.0])), rtol=1e-8)
    assert not caught


def test_a_plan_is_neither_copied_nor_pickled():
    plan = zorv.AdaptivePlan([1.0])
    for how in (copy.copy, copy.deepcopy, pickle.dumps):
        with pytest.raises(TypeError, match="^AdaptivePlan cannot be copied or pickled"):
            how(plan)


def test_a_tell_while_another_runs_is_refused(monkeypatch):
    """A second tell from inside the first (as from another thread) would
    answer a batch that is no longer asked."""
    plan = zorv.AdaptivePlan(T, rtol=1e-8)
    refused = []
    original = hyperbola_windows.Window.judge

    def judge(self, driver):
        try:
            plan.tell(np.ones(7))
        except RuntimeError as error:
            refused.append(str(error))
        return original(self, driver)

    monkeypatch.setattr(hyperbola_windows.Window, "judge", judge)
    f, err, info, caught = drive(plan, erfc_transform)
    assert refused
    assert all(m.startswith("AdaptivePlan.tell: another ask or tell") for m in refused)
    assert np.all(np.abs(f - ERFC) <= 1e-6)
    assert not caught


@pytest.mark.parametrize("extra", [(0,), (3, 0)])
def test_values_without_components_give_empty_results(extra):
    t = [1.0, 2.0]
    F = lambda s: np.zeros(s.shape + extra)  # noqa: E731
    expected = zorv.invert(F, t, zorv.Talbot())
    f, err, info, caught = reference(t, F)
    assert f.shape == err.shape == expected.shape == (2, *extra)
    assert info["finished"]
    assert info["converged"].all()
    assert not caught


@pytest.mark.parametrize("atol", [None, 1e-12])
def test_a_zero_function_or_component_is_exactly_zero(atol):
    t = np.array([0.5, 1.0, 2.0])
    f, err, info, caught = reference(t, lambda s: 0 * s, atol=atol)
    assert np.all(f == 0)
    assert np.all(err == 0)
    assert info["converged"].all()
    assert not caught
    assert info["evaluations"] < 200
    both = lambda s: np.stack([1 / (s + 1), 0 * s], axis=-1)  # noqa: E731
    f, err, info, caught = reference(t, both, atol=atol)
    assert np.all(f[:, 1] == 0)
    assert np.allclose(f[:, 0], np.exp(-t), rtol=1e-7, atol=0)
    assert info["converged"].all()
    assert not caught


@pytest.mark.parametrize(
    "t, served",
    [([1e-200, 1e-100, 1.0], [True, True, True]),
     ([1e-308, 1.0], [False, True]),
     ([5e-324, 0.5, 1.0], [False, True, True]),
     ([1.0, 1e305], [True, False])],
)
def test_times_at_the_ends_of_the_doubles(t, served):
    """Times the rules can serve get their values (f = e^-t); the others
    NaN, named in the warning with their index."""
    t = np.array(t)
    f, err, info, caught = reference(t, lambda s: 1 / (s + 1))
    served = np.array(served)
    assert np.allclose(f[served], np.exp(-t[served]), rtol=1e-7, atol=0)
    assert info["converged"][served].all()
    assert np.isnan(f[~served]).all()
    assert not info["converged"][~served].any()
    if not served.all():
        first = int(np.flatnonzero(~served)[0])
        assert any(f"flat index {first}" in str(w.message) for w in caught)


def test_times_a_wide_span_apart_are_each_inverted():
    t = np.array([1e-200, 1e200])
    f, err, info, caught = reference(t, lambda s: 1 / (s + 1e-200))
    assert np.allclose(f, np.exp(-1e-200 * t), rtol=1e-7)


@pytest.mark.parametrize(
    "kwargs, error, match",
    [({"max_evaluations": 2.9}, TypeError, "max_evaluations must be an integer"),
     ({"max_evaluations": "5"}, TypeError, "max_evaluations must be an integer"),
     ({"max_evaluations": float("inf")}, TypeError, "max_evaluations must be an integer"),
     ({"max_evaluations": float("nan")}, TypeError, "max_evaluations must be an integer"),
     ({"max_evaluations": True}, TypeError, "max_evaluations must be an integer"),
     ({"max_evaluations": -1}, ValueError, "max_evaluations must be >= 0"),
     ({"rtol": "1e-3"}, TypeError, "rtol must be a real number"),
     ({"atol": "0"}, TypeError, "atol must be a real number"),
     ({"rtol": float("inf")}, ValueError, "rtol must be finite"),
     ({"atol": float("inf")}, ValueError, "atol must be finite")],
)
def test_arguments_of_the_wrong_kind_are_refused_by_name(kwargs, error, match):
    with pytest.raises(error, match=match):
        zorv.invert(lambda s: 1 / (s + 1), [1.0], **kwargs)
    with pytest.raises(error, match=match):
        zorv.AdaptivePlan([1.0], **kwargs)


def test_integer_budgets_of_numpy_types_are_taken():
    f, info = zorv.invert(lambda s: 1 / (s + 1), [1.0], max_evaluations=np.int64(10**6),
                          full_output=True)
    assert info["converged"].all()


def test_the_driver_is_quiet_when_F_is():
    """s F(s) overflowing at the initial value's largest abscissae, F's own
    arithmetic kept quiet: no RuntimeWarning reaches the caller."""

    def F(s):
        with np.errstate(all="ignore"):
            return 1e305 / np.sqrt(s + 1)

    with warnings.catch_warnings():
        warnings.simplefilter("error", RuntimeWarning)
        warnings.simplefilter("ignore", zorv.AccuracyWarning)
        zorv.invert(F, [0.0, 1.0])


def test_the_warning_points_at_the_callers_line():
    F = lambda s: np.exp(-s) / s  # noqa: E731  (a step: its jump is not confirmed)
    t = np.array([1.0, 2.0])
    with pytest.warns(zorv.AccuracyWarning) as automatic:
        zorv.invert(F, t, max_evaluations=40)
    plan = zorv.AdaptivePlan(t, max_evaluations=40)
    while (s := plan.ask()) is not None:
        plan.tell(F(s))
    with pytest.warns(zorv.AccuracyWarning) as planned:
        plan.result()
    with pytest.warns(zorv.AccuracyWarning) as fixed:
        zorv.invert(F, t, zorv.Talbot(N=8), rtol=1e-12)
    for record in (automatic, planned, fixed):
        assert record[0].filename == __file__


def test_a_child_interrupted_by_a_real_signal_goes_on():
    """Interrupts from a timer at random moments of half the asks and tells
    (each raising KeyboardInterrupt): each interrupted call is repeated and
    every plan ends with the values of an uninterrupted run."""
    code = """
import random, signal, numpy as np, zorv
F = lambda s: np.exp(-np.sqrt(s)) / s
t = np.geomspace(0.01, 100.0, 400)
ref = zorv.invert(F, t, rtol=1e-9)
def interrupt(signum, frame):
    raise KeyboardInterrupt
signal.signal(signal.SIGALRM, interrupt)
draw, hits, same = random.Random(1), 0, True
for run in range(400):
    plan, s = zorv.AdaptivePlan(t, rtol=1e-9), np.empty(0)
    while s is not None:
        try:
            if draw.random() < 0.5:
                signal.setitimer(signal.ITIMER_REAL, draw.uniform(1e-5, 2.5e-3))
            s = plan.ask()
            if s is not None:
                plan.tell(F(s))
            signal.setitimer(signal.ITIMER_REAL, 0.0)  # the timer fires only inside this try
        except KeyboardInterrupt:
            hits += 1
    same = same and plan.result().tobytes() == ref.tobytes()
print(hits > 0, same)
"""
    out = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True,
                         timeout=300)
    assert out.returncode == 0, out.stderr
    assert out.stdout.split() == ["True", "True"]


def test_an_interrupt_just_after_a_call_begins_leaves_the_plan_free():
    """KeyboardInterrupt between a call's taking the plan and its guarded
    work (here raised by a tracer as the claim returns): the plan must not
    go on refusing every call as if another caller held it."""
    t = np.geomspace(0.1, 10.0, 5)
    plan, left = zorv.AdaptivePlan(t), [1]

    def on_return(frame, event, arg):
        if event == "return" and left[0]:
            left[0] = 0
            raise KeyboardInterrupt
        return on_return

    sys.settrace(lambda frame, event, arg: on_return if frame.f_code.co_name == "_claim" else None)
    try:
        with pytest.raises(KeyboardInterrupt):
            plan.ask()
    finally:
        sys.settrace(None)
    while (s := plan.ask()) is not None:
        plan.tell(1.0 / (s + 1.0))
    np.testing.assert_allclose(plan.result(), np.exp(-t), rtol=1e-8, atol=1e-10)


@pytest.mark.parametrize(
    "inverter, t, message",
    [(zorv.Hyperbola(N=8), [1.0, 2.0], r"\(8,\), followed by any trailing dimensions"),
     (zorv.Talbot(N=8), 1.0, r"\(8,\), followed by any trailing dimensions"),
     (zorv.Talbot(N=8), [1.0], r"\(1, 8\) or \(8,\), each followed by")],
)
def test_a_plan_names_each_shape_it_takes_once(inverter, t, message):
    with pytest.raises(ValueError, match=message):
        zorv.Plan(inverter, t).combine(np.ones(3))
