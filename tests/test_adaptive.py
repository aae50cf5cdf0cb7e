"""Automatic inversion: zorv.invert(F, t) without an inverter and AdaptivePlan.
Judged against closed-form inverses: every value is within its tolerance or
named in an AccuracyWarning, F is called with batches only and its abscissae
are counted."""

import math
import subprocess
import sys
import warnings

import mpmath
import numpy as np
import pytest

import zorv

j0 = np.vectorize(lambda x: float(mpmath.besselj(0, x)))
j1 = np.vectorize(lambda x: float(mpmath.besselj(1, x)))
erfc = np.vectorize(math.erfc)

T = np.geomspace(0.1, 10.0, 60)

# name, F, exact f
CLOSED_FORM = [
    ("exp(-t)", lambda s: 1 / (s + 1), lambda t: np.exp(-t)),
    ("sin t", lambda s: 1 / (s * s + 1), np.sin),
    ("erfc", lambda s: np.exp(-np.sqrt(s)) / s, lambda t: erfc(1 / (2 * np.sqrt(t)))),
    ("J0", lambda s: 1 / (np.sqrt(s - 1j) * np.sqrt(s + 1j)), j0),
    ("t^3", lambda s: 6 / s**4, lambda t: t**3),
    ("t^-1/2", lambda s: np.sqrt(np.pi / s), lambda t: 1 / np.sqrt(t)),
    ("H(t-1)", lambda s: np.exp(-s) / s, lambda t: np.where(t > 1, 1.0, 0.0)),
    ("exp(2t)", lambda s: 1 / (s - 2), lambda t: np.exp(2 * t)),
]


def inverted(F, t, **kwargs):
    """invert with full output, and the warnings it raised."""
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        f, err, info = zorv.invert(F, t, error=True, full_output=True, **kwargs)
    accuracy = [w for w in caught if issubclass(w.category, zorv.AccuracyWarning)]
    return f, err, info, accuracy


def within(f, exact, rtol, factor=10.0):
    """|f - exact| <= factor (atol + rtol |exact|), atol = rtol max |exact|."""
    scale = rtol * np.max(np.abs(exact))
    return np.abs(f - exact) <= factor * (scale + rtol * np.abs(exact))


@pytest.mark.parametrize("rtol", [1e-6, 1e-10])
@pytest.mark.parametrize("name, F, exact", CLOSED_FORM, ids=[c[0] for c in CLOSED_FORM])
def test_every_value_is_accurate_or_named_in_the_warning(name, F, exact, rtol):
    t = T[np.abs(T - 1.0) > 0.02] if name == "H(t-1)" else T
    f, err, info, caught = inverted(F, t, rtol=rtol)
    truth = exact(t)
    converged = info["converged"]
    assert converged.shape == t.shape
    silent = converged & ~within(f, truth, rtol)
    assert not silent.any(), (t[silent], f[silent], truth[silent])
    assert bool(caught) == (not converged.all())
    # most values are confirmed on these transforms
    assert converged.mean() >= 0.9


# The misses of the fixed inverters: each must give a correct value or a warning.
def triangle(t):
    x = t % 2.0
    return np.where(x < 1, x, 2 - x)


MISSES = [
    ("pole right of Talbot's contour", lambda s: 1 / (s - 2), 10.0, math.exp(20)),
    ("damped oscillation", lambda s: 1 / ((s + 0.1) ** 2 + 4), 8.8,
     math.exp(-0.88) * math.sin(17.6) / 2),
    ("J0, principal root", lambda s: 1 / np.sqrt(s * s + 1), 19.6, float(j0(19.6))),
    ("arctan(1/s)", lambda s: np.arctan(1 / s), 20.0, math.sin(20) / 20),
    ("t J1(t) at 29.285", lambda s: (s * s + 1) ** -1.5, 29.285, 29.285 * float(j1(29.285))),
    ("t J1(t) at 42.7", lambda s: (s * s + 1) ** -1.5, 42.7, 42.7 * float(j1(42.7))),
    ("two frequencies", lambda s: 1 / ((s * s + 1) * (s * s + 4)), 24.75,
     (2 * math.sin(24.75) - math.sin(49.5)) / 6),
    ("growing, 1/((s-1/2)(s+2))", lambda s: 1 / ((s - 0.5) * (s + 2)), 27.8,
     (math.exp(13.9) - math.exp(-55.6)) / 2.5),
    ("triangle wave", lambda s: np.tanh(s / 2) / s**2, 11.7, float(triangle(11.7))),
    ("essential, wide window", lambda s: np.exp(-1 / s) / s**2.5, 20.7,
     float(mpmath.invertlaplace(lambda s: mpmath.exp(-1 / s) / s**2.5, 20.7,
                                method="dehoog", dps=30))),
]


@pytest.mark.parametrize("rtol", [1e-6, 1e-8, 1e-10])
@pytest.mark.parametrize("eps, w", [(1e-5, 1.0), (1e-3, 3.0), (1e-4, 3.0), (1e-7, 3.0)])
def test_a_coarse_check_does_not_confirm_a_small_missed_residue(eps, w, rtol):
    # The hyperbola of [0.1, 10] passes right of the poles +-iw of the small
    # term: rule and sub-rule agree on e^-t alone.  A check (another contour,
    # or De Hoog's line) that agrees only within its own, larger estimate
    # must not confirm those values.
    t = np.geomspace(0.1, 10.0, 40)
    f, err, info, caught = inverted(lambda s: 1 / (s + 1) + eps * w / (s * s + w * w), t,
                                    rtol=rtol)
    exact = np.exp(-t) + eps * np.sin(w * t)
    silent = info["converged"] & ~within(f, exact, rtol)
    assert not silent.any(), (t[silent], f[silent], exact[silent])


@pytest.mark.parametrize("rtol", [1e-6, 1e-10])
def test_long_periods_agreeing_left_of_a_pole_prove_nothing(rtol):
    # The pole at s = 1 lies right of De Hoog's lines of long period at the late
    # times: each gives e^-t there, and they agree; the line of the shorter
    # period passes right of the pole and disagrees.
    t = np.geomspace(0.1, 10.0, 40)
    f, err, info, caught = inverted(lambda s: 1 / (s + 1) + 1e-6 / (s - 1), t, rtol=rtol)
    exact = np.exp(-t) + 1e-6 * np.exp(t)
    silent = info["converged"] & ~within(f, exact, rtol)
    assert not silent.any(), (t[silent], f[silent], exact[silent])


@pytest.mark.parametrize("name, F, t, exact", MISSES, ids=[m[0] for m in MISSES])
def test_the_fixed_inverters_misses_are_mended_or_warned(name, F, t, exact):
    rtol = 1e-8
    f, err, info, caught = inverted(F, t, rtol=rtol)
    right = abs(f - exact) <= 10 * rtol * (2 * abs(exact))
    assert right or (caught and not info["converged"]), (f, exact, err)


@pytest.mark.parametrize("rtol", [1e-4, 1e-7, 1e-9])
@pytest.mark.parametrize("a", [0.5, 2.0, 2.5])
def test_growth_past_every_contour_is_found_or_warned(a, rtol):
    # a pole at s = a > 0 lies right of every contour, and right of De Hoog's
    # first lines at the late times: contours and lines left of it agree on
    # the wrong inverse (which vanishes for t > 0) unless the far look's
    # growth moves the line
    f, err, info, caught = inverted(lambda s: 1 / (s - a), T, rtol=rtol)
    silent = info["converged"] & ~within(f, np.exp(a * T), rtol)
    assert not silent.any(), (T[silent], f[silent])
    assert info["converged"].mean() >= 0.9


def test_wide_window_with_an_essential_singularity():
    # a window of ratio 5000 on exp(-1/s)/s^2.5: neighbouring orders of one
    # hyperbola disagree where one rule alone looks converged
    t = np.array([0.01, 0.5, 20.7, 50.0])
    F = lambda s: np.exp(-1 / s) / s**2.5  # noqa: E731
    exact = np.array([float(mpmath.invertlaplace(lambda s: mpmath.exp(-1 / s) / s**2.5, x,
                                                 method="dehoog", dps=30)) for x in t])
    f, err, info, caught = inverted(F, t, rtol=1e-8)
    assert not (info["converged"] & ~within(f, exact, 1e-8)).any()


def test_an_f_that_drops_the_imaginary_part_is_not_inverted_silently():
    f, err, info, caught = inverted(lambda s: np.real(1 / (s + 1)), np.array([0.5, 1.0]))
    assert caught
    assert "imaginary part" in str(caught[0].message)
    assert not info["converged"].any()
    assert np.all(np.isnan(f) | (np.abs(f - np.exp(-np.array([0.5, 1.0]))) < 1e-6))


def test_values_before_a_delay_are_not_false_alarms():
    # exactly zero before t = 5: judged against the request's scale (atol=None)
    t = np.linspace(0.5, 10.0, 13)
    f, err, info, caught = inverted(lambda s: np.exp(-5 * s) / s**2, t, rtol=1e-6)
    exact = np.maximum(t - 5, 0.0)
    assert info["converged"][t < 4.5].all()
    assert not (info["converged"] & ~within(f, exact, 1e-6)).any()


@pytest.mark.parametrize("rtol", [1e-6, 1e-10])
def test_rounding_before_a_delay_is_not_read_as_growth(rtol):
    # f = (t-3) H(t-3): the zero before the delay comes back as rounding,
    # whose logarithm can slope like a steep exponential; read as growth it
    # moved De Hoog's line far right and spoilt values that were right
    t = np.geomspace(0.1, 10.0, 60)
    t = t[np.abs(t - 3.0) > 0.06]
    f, err, info, caught = inverted(lambda s: np.exp(-3 * s) / s**2, t, rtol=rtol)
    right = within(f, np.maximum(t - 3.0, 0.0), rtol)
    assert not (info["converged"] & ~right).any()
    assert not (~info["converged"] & right).any(), t[~info["converged"] & right]


class CountingF:
    """F that records the shape of every batch it is given."""

    def __init__(self, F):
        self.F, self.batches = F, []

    def __call__(self, s):
        assert s.ndim == 1
        assert s.dtype == np.complex128
        self.batches.append(s.size)
        return self.F(s)


def test_evaluations_are_counted_and_each_abscissa_asked_once():
    F = CountingF(lambda s: 1 / (s + 1))
    seen = []
    plan = zorv.AdaptivePlan(T, rtol=1e-10)
    while (s := plan.ask()) is not None:
        seen.append(s)
        plan.tell(F(s))
    f, info = plan.result(full_output=True)
    everything = np.concatenate(seen)
    assert info["evaluations"] == everything.size == sum(F.batches)
    assert info["calls"] == len(F.batches)
    assert np.unique(everything).size == everything.size


def test_a_smooth_transform_at_many_times_is_cheap():
    t = np.geomspace(0.1, 10.0, 1000)
    f, err, info, caught = inverted(lambda s: 1 / (s + 1), t, rtol=1e-10)
    assert not caught
    assert np.max(np.abs(f - np.exp(-t))) < 1e-9
    assert info["evaluations"] <= 150
    assert info["calls"] <= 4
    assert info["conjugate_symmetric"] is True


def test_max_evaluations_is_respected_and_reported():
    F = CountingF(lambda s: 1 / (s * s + 1))
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        f, info = zorv.invert(F, T, max_evaluations=200, full_output=True)
    assert sum(F.batches) == info["evaluations"] <= 200
    assert not info["converged"].all()
    assert any("max_evaluations" in str(w.message) for w in caught)


def test_ask_and_tell_equals_invert():
    F = lambda s: np.exp(-np.sqrt(s)) / s  # noqa: E731
    t = np.array([[0.5, 1.0], [2.0, 40.0]])
    plan = zorv.AdaptivePlan(t, rtol=1e-9)
    while (s := plan.ask()) is not None:
        plan.tell(F(s))
    f, err = plan.result(error=True)
    g, gerr = zorv.invert(F, t, rtol=1e-9, error=True)
    assert f.shape == t.shape
    assert f.tobytes() == g.tobytes()
    assert err.tobytes() == gerr.tobytes()


def test_vector_valued_F_equals_its_components():
    t = np.geomspace(0.2, 5.0, 7)
    F = lambda s: np.stack([1 / (s + 1), 1 / (s * s + 1)], axis=-1)  # noqa: E731
    f, err, info, caught = inverted(F, t, rtol=1e-9)
    assert f.shape == (7, 2)
    assert np.max(np.abs(f[:, 0] - np.exp(-t))) < 1e-8
    assert np.max(np.abs(f[:, 1] - np.sin(t))) < 1e-8
    assert info["converged"].shape == t.shape


@pytest.mark.parametrize("F, exact", [
    (lambda s: 1 / (s + 1), 1.0),
    (lambda s: np.exp(-np.sqrt(s)) / s, 0.0),
    (lambda s: (s + 3) / ((s + 1) * (s + 2)), 1.0),
])
def test_time_zero_is_the_initial_value(F, exact):
    f, err, info, caught = inverted(F, np.array([0.0, 1.0]))
    assert abs(f[0] - exact) <= err[0] + 1e-12
    assert err[0] < 1e-6
    assert info["method"][0] == "initial value"


def test_time_zero_where_the_limit_diverges_warns():
    # 1/sqrt(s): f = 1/sqrt(pi t) is unbounded at 0
    f, err, info, caught = inverted(lambda s: 1 / np.sqrt(s), 0.0)
    assert err == math.inf
    assert caught
    assert not info["converged"]


def test_scalar_time_and_inputs():
    f = zorv.invert(lambda s: 1 / (s + 1), 1.0)
    assert isinstance(f, float)
    assert abs(f - math.exp(-1)) < 1e-8
    with pytest.raises(ValueError, match="rtol"):
        zorv.AdaptivePlan(1.0, rtol=float("nan"))
    with pytest.raises(ValueError, match=">= 0"):
        zorv.AdaptivePlan([-1.0, 1.0])
    with pytest.raises(TypeError, match="real number"):
        zorv.AdaptivePlan("1.0")
    # values that do not fit are refused and the batch stays asked
    plan = zorv.AdaptivePlan(1.0)
    s = plan.ask()
    with pytest.raises(ValueError, match="shape"):
        plan.tell(np.ones(s.size + 1))
    assert plan.ask().tobytes() == s.tobytes()
    while (s := plan.ask()) is not None:
        plan.tell(1 / (s + 1))
    assert abs(plan.result() - math.exp(-1)) < 1e-8
    with pytest.raises(RuntimeError, match="waiting"):
        plan.tell(np.ones(1))


def test_nan_times_are_named_not_hidden():
    f, err, info, caught = inverted(lambda s: 1 / (s + 1), np.array([1.0, np.nan]))
    assert np.isnan(f[1])
    assert caught
    assert info["converged"].tolist() == [True, False]


def test_a_fixed_inverter_reports_the_same_info():
    f, err, info = zorv.invert(lambda s: 1 / (s + 1), T, zorv.Talbot(N=24), error=True,
                               full_output=True)
    assert info["evaluations"] == 24 * T.size
    assert info["calls"] == 1
    assert info["converged"].all()
    assert info["method"][0] == "Talbot"


@pytest.mark.parametrize("F", [
    lambda s: 1 / (s + 1),  # the hyperbola
    lambda s: np.exp(-2 * s) / s,  # De Hoog, a period per octave
    lambda s: 1 / (s - 0.5) / (s + 2),  # growth past the contours: De Hoog on a shifted line
], ids=["smooth", "delay", "growth"])
def test_each_values_method_and_parameters_reproduce_it(F):
    """The rule named for each time, rebuilt as a fixed inverter, gives its value
    (De Hoog's shift a by the shift theorem, f = e^(a t) L^-1[F(s + a)])."""
    t = np.array([0.5, 1.0, 3.0, 7.0, 20.0])
    f, err, info, caught = inverted(F, t, rtol=1e-8)
    assert set(info["method"].tolist()) <= {"Hyperbola", "DeHoog"}
    for k in range(t.size):
        p = dict(info["parameters"][k])
        if info["method"][k] == "Hyperbola":
            assert zorv.Hyperbola(**p)(F, t[k]) == f[k]
        else:
            a = p.pop("shift")
            g = math.exp(a * t[k]) * zorv.DeHoog(**p)(lambda s, a=a: F(s + a), t[k])
            assert g == pytest.approx(f[k], rel=1e-12, abs=1e-300)


@pytest.mark.parametrize("F, exact", [
    (lambda s: 1 / (s + 1) + 1j / (s + 2), lambda t: np.exp(-t)),
    (lambda s: 1 / (s - 1j), np.cos),  # oscillating: De Hoog on the symmetric part
])
def test_complex_coefficients_give_the_real_part(F, exact):
    t = np.geomspace(0.1, 10.0, 30)
    f, err, info, caught = inverted(F, t, rtol=1e-8)
    assert info["conjugate_symmetric"] is False
    assert info["converged"].all()
    assert np.max(np.abs(f - exact(t))) < 1e-7


def test_oversized_broadcast_times_are_refused_before_any_copy():
    """2**33 broadcast times hold 8 bytes; a copy would take 64 GiB.  The
    child's address space is limited to 3 GiB (under AddressSanitizer its
    allocation cap applies instead)."""
    code = """
import os, resource, numpy as np, zorv
if "libasan" not in os.environ.get("LD_PRELOAD", ""):
    resource.setrlimit(resource.RLIMIT_AS, (3 << 30, 3 << 30))
try:
    zorv.AdaptivePlan(np.broadcast_to(1.0, 2**33))
except ValueError as error:
    print(error)
"""
    out = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True,
                         timeout=120)
    assert "at most 2147483647 times" in out.stdout, out.stdout + out.stderr
