"""The automatic mode's rational fit of F: the poles a window's contours step
over, seen from the values they hold, and what the driver does with them."""

import warnings

import numpy as np
import pytest
from scipy import special

import zorv
from zorv._automatic import singularities
from zorv._automatic.rules import PlanRule, hyperbola


def window_nodes(order=40, t_min=1.0, t_max=100.0):
    """A window's hyperbola nodes and their mirror images."""
    s = PlanRule(hyperbola(order, 0.0, True, t_min, t_max), t_min).s
    return np.concatenate([s, np.conj(s[s.imag != 0])])


@pytest.mark.parametrize("poles, residues", [
    ([5j, -5j, -1.0], [-2.5e-4j, 2.5e-4j, 1.0]),  # e^-t + 1e-3 sin 5t
    ([3.0, -3.0], [1 / 6, -1 / 6]),  # sinh(3t)/3
    ([0.3 + 2j, 0.3 - 2j, -0.5], [1e-6j, -1e-6j, 2.0]),
])
def test_the_fit_recovers_the_poles_and_residues_of_a_rational_F(poles, residues):
    poles, residues = np.array(poles), np.array(residues)
    s = window_nodes()
    v = np.sum(residues[None, :] / (s[:, None] - poles[None, :]), axis=1)
    fit = singularities.fit_poles(s, v)
    assert fit is not None
    assert fit.conclusive
    found = fit.determined()
    matched = np.zeros(fit.poles.size, dtype=bool)
    for p, r in zip(poles, residues, strict=True):
        k = np.argmin(np.abs(fit.poles - p))
        matched[k] = True
        assert found[k]
        assert abs(fit.poles[k] - p) <= 1e-8 * max(1.0, abs(p))
        assert abs(fit.moments[k, 0] - r) <= 1e-6 * abs(r)
    # any other pole is a rounding's (a pole-zero pair of no weight)
    assert np.all(np.abs(fit.moments[~matched]) <= 1e-8)


def test_a_double_pole_has_its_principal_part():
    """s/(s^2+4)^2 = L[t sin 2t / 4]: double poles at +-2i, with no simple
    residue and -i/8 (s - 2i)^-2 (and its conjugate)."""
    s = window_nodes()
    fit = singularities.fit_poles(s, s / (s * s + 4) ** 2)
    assert fit is not None
    found = fit.determined()
    assert found.sum() == 2
    for p, c2 in ((2j, -1j / 8), (-2j, 1j / 8)):
        k = np.argmin(np.abs(fit.poles - p))
        assert abs(fit.poles[k] - p) <= 1e-6
        assert abs(fit.moments[k, 0]) <= 1e-6
        assert abs(fit.moments[k, 1] - c2) <= 1e-6
    # its inverse grows like t / 4 at the frequency 2
    t = np.array([10.0])
    assert np.allclose(fit.contributions(t, found)[0], 10 / 8, rtol=1e-4)


def test_barycentric_poles_are_the_zeros_of_the_denominator():
    rng = np.random.default_rng(3)
    zj = rng.standard_normal(7) + 1j * rng.standard_normal(7)
    w = rng.standard_normal(7) + 1j * rng.standard_normal(7)
    poles = singularities.barycentric_poles(zj, w)
    # d(z) = sum w_j / (z - z_j) times prod (z - z_j): a polynomial of degree 6
    numerator = sum(wk * np.poly(np.delete(zj, k)) for k, wk in enumerate(w))
    expected = np.roots(numerator)
    assert poles.size == 6
    for p in expected:
        assert np.min(np.abs(poles - p)) <= 1e-9 * max(1.0, abs(p))


def test_a_branch_cut_left_of_the_contour_shows_no_pole_right_of_it():
    s = window_nodes(60)
    fit = singularities.fit_poles(s, np.exp(-np.sqrt(s)) / s)
    assert fit is not None
    contour = PlanRule(hyperbola(60, 0.0, True, 1.0, 100.0), 1.0).plan._native.contour
    right = singularities.right_of(fit.poles, [contour])[:, 0]
    assert not (right & fit.determined()).any()


def square_wave(t, period):
    return (np.floor(t / (period / 2)) % 2 == 0).astype(float)


# Transforms whose poles every contour of the window passes on the wrong side:
# before the check each came back wrong, converged, with a small estimate
# (F, times, f, and atol where the request's scale would not give it).
STEPPED_OVER = {
    "square wave": (lambda s: 1 / (s * (1 + np.exp(-s / 2))), [0.25, 1.75, 4.75, 20.25],
                    lambda t: square_wave(t, 1.0)),
    "triangle wave": (lambda s: np.tanh(s / 4) / s**2, [100.0], lambda t: 0 * t),
    "a small oscillation": (lambda s: 1 / (s + 1) + 1e-3 * 5 / (s * s + 25),
                            np.geomspace(0.1, 10.0, 40),
                            lambda t: np.exp(-t) + 1e-3 * np.sin(5 * t)),
    "growth": (lambda s: 1 / (s * s - 9), np.geomspace(0.01, 100.0, 40),
               lambda t: np.sinh(3 * t) / 3),
    "a small oscillation beside a branch cut": (
        lambda s: np.exp(-np.sqrt(s)) / s + 2e-5 / (s * s + 4), np.geomspace(0.1, 10.0, 40),
        lambda t: special.erfc(1 / (2 * np.sqrt(t))) + 1e-5 * np.sin(2 * t), 1e-8),
    "growth beside a branch point": (lambda s: 1 / (np.sqrt(s) * (np.sqrt(s) - 1)),
                                     [1.0, 10.0, 100.0],
                                     lambda t: np.exp(t) * special.erfc(-np.sqrt(t))),
}


@pytest.mark.parametrize("case", STEPPED_OVER.values(), ids=STEPPED_OVER.keys())
def test_poles_right_of_every_contour_are_right_or_named(case):
    F, t, exact, *atol = case
    t = np.array(t)
    truth = exact(t)
    atol = atol[0] if atol else 1e-6 * np.max(np.abs(truth))
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        f, err, info = zorv.invert(F, t, rtol=1e-6, atol=atol, error=True, full_output=True)
    bound = atol + 1e-6 * np.abs(truth)
    right = np.abs(f - truth) <= 10 * bound
    assert not (info["converged"] & ~right).any()
    # what is not confirmed is named, with an estimate of its error's order
    assert bool(caught) == (not info["converged"].all())
    wrong = ~right
    assert np.all(2 * err[wrong] >= np.abs(f - truth)[wrong])


def test_de_hoog_resolves_the_frequency_the_fit_found():
    """e^-t + 1e-3 sin 5t: wherever De Hoog serves, its band 2 M pi / T
    covers twice the frequency 5 of the poles the contours stepped over."""
    t = np.geomspace(0.1, 10.0, 40)
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", zorv.AccuracyWarning)
        f, info = zorv.invert(lambda s: 1 / (s + 1) + 5e-3 / (s * s + 25), t, rtol=1e-8,
                              full_output=True)
    dehoog = info["method"] == "DeHoog"
    assert dehoog.sum() > 10
    for k in np.flatnonzero(dehoog):
        p = info["parameters"][k]
        assert p["M"] * np.pi >= 5.0 * p["T_FACTOR"] * t[k]
    assert np.all(np.abs(f - np.exp(-t) - 1e-3 * np.sin(5 * t))[info["converged"]] <= 1e-7)


def test_a_smooth_window_is_not_handed_on():
    """1/(s+1): the fit finds no pole right of the contours, so every value
    stays the hyperbola's, at its cost."""
    t = np.geomspace(0.1, 10.0, 40)
    f, info = zorv.invert(lambda s: 1 / (s + 1), t, rtol=1e-8, full_output=True)
    assert info["converged"].all()
    assert set(info["method"].tolist()) == {"Hyperbola"}


def test_unconfirmed_values_have_estimates_of_their_errors_order():
    """sin t on [1, 200] at rtol 1e-8: De Hoog cannot resolve the late times
    in double precision; those values are named, bounded, and their
    estimates are at least half their true errors."""
    t = np.linspace(1.0, 200.0, 400)
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", zorv.AccuracyWarning)
        f, err, info = zorv.invert(lambda s: 1 / (s * s + 1), t, rtol=1e-8, error=True,
                                   full_output=True)
    true = np.abs(f - np.sin(t))
    assert np.all(true[info["converged"]] <= 1e-6)
    named = ~info["converged"]
    assert named.sum() > 100
    assert np.all(2 * err[named] >= true[named])
