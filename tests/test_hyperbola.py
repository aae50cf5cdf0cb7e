"""zorv.Hyperbola: one hyperbolic contour for a whole window of times.

Convergence on closed forms for windows t_max/t_min = 1, 10, 100, 1000, with
all nodes and folded (conjugate_symmetric), the error estimate against the
true error, the folded rule against the whole rule it stands for, one
evaluation of F with N values however many times, the same bits from the
call and the plan, and the parameter errors."""

import math
import re

import numpy as np
import pytest
from scipy.optimize import brentq, minimize_scalar

import zorv
from helpers import Recorder

EULER_GAMMA = 0.5772156649015329


def heat_transform(s):
    """Temperature at x = 1/2 of a unit rod, u = 1 at x = 0, u_x = 0 at x = 1,
    initially 0: cosh(sqrt(s)(1 - x)) / (s cosh(sqrt(s))), written with
    decaying exponentials."""
    r = np.sqrt(s)
    return np.exp(-0.5 * r) * (1.0 + np.exp(-r)) / ((1.0 + np.exp(-2.0 * r)) * s)


def heat_solution(t):
    n = np.arange(400)[:, None]
    k = (2 * n + 1) * np.pi / 2
    return 1.0 - np.sum(4.0 / ((2 * n + 1) * np.pi) * np.sin(0.5 * k) * np.exp(-k * k * t), axis=0)


erfc = np.vectorize(math.erfc)

# Transforms whose singularities lie on the negative real axis.
CLOSED_FORMS = {
    "1/(s+1)": (lambda s: 1.0 / (s + 1.0), lambda t: np.exp(-t)),
    "1/sqrt(s)": (lambda s: 1.0 / np.sqrt(s), lambda t: 1.0 / np.sqrt(np.pi * t)),
    "exp(-sqrt(s))/s": (lambda s: np.exp(-np.sqrt(s)) / s, lambda t: erfc(0.5 / np.sqrt(t))),
    "-(gamma+ln s)/s": (lambda s: -(EULER_GAMMA + np.log(s)) / s, np.log),
    "heat equation": (heat_transform, heat_solution),
}

# (t_min, t_max, N, worst error allowed): two orders per window show the
# geometric convergence; the allowances are 3 to 30 times the measured errors.
# Folded, N // 2 + 1 evaluations make a rule of N + 1 nodes.
WINDOWS = [
    (2.0, 2.0, 16, 1e-6),
    (2.0, 2.0, 32, 1e-12),
    (0.5, 5.0, 32, 1e-5),
    (0.5, 5.0, 64, 1e-12),
    (0.1, 10.0, 48, 1e-4),
    (0.1, 10.0, 96, 1e-11),
    (0.01, 10.0, 64, 1e-4),
    (0.01, 10.0, 128, 1e-11),
]


MODES = pytest.mark.parametrize("symmetric", [False, True], ids=["all nodes", "folded"])


@MODES
@pytest.mark.parametrize("t_min, t_max, N, allowed", WINDOWS)
@pytest.mark.parametrize("name", CLOSED_FORMS)
def test_converges_over_the_window_and_the_estimate_covers_the_error(name, t_min, t_max, N,
                                                                      allowed, symmetric):
    F, f = CLOSED_FORMS[name]
    t = np.geomspace(t_min, t_max, 60)
    inv = zorv.Hyperbola(N=N // 2 + 1 if symmetric else N, conjugate_symmetric=symmetric)
    got, err = zorv.invert(F, t, inv, error=True)
    true_error = np.abs(got - f(t))
    assert true_error.max() <= allowed
    assert np.all(err >= true_error)
    # and not uselessly pessimistic: the largest estimate against the largest
    # error (pointwise, the error passes through zero)
    assert err.max() <= 1e3 * max(true_error.max(), 1e-15)


@MODES
def test_many_nodes_do_not_lose_to_rounding(symmetric):
    """For one time the unbalanced optimum puts the contour's crossing at
    0.18 N / t, and its terms of size e^(0.18 N) lose 1e-10 at N = 64 and 1e-5
    at N = 128; the rounding balance keeps the contour and the error at the
    rounding level."""
    for N in (64, 128, 512):
        inv = zorv.Hyperbola(N=N, conjugate_symmetric=symmetric)
        got = inv(lambda s: 1.0 / (s + 1.0), 3.0)
        assert abs(got - math.exp(-3.0)) <= 5e-14


@pytest.mark.parametrize("n", [2, 3, 4, 7, 12, 40])
@pytest.mark.parametrize("name", ["1/(s+1)", "exp(-sqrt(s))/s", "heat equation"])
def test_folded_rule_is_the_whole_rule_of_2n_minus_1_nodes(name, n):
    """With conjugate_symmetric, n evaluations on the upper half stand for the
    rule of 2n - 1 nodes: the same abscissae, bit for bit, and for F with real
    coefficients the same f and estimate to rounding.  Few nodes keep the rule
    far from converged, so a term left out or counted twice would show."""
    F, _ = CLOSED_FORMS[name]
    t = np.geomspace(0.2, 6.0, 25)
    folded = zorv.Hyperbola(N=n, SHIFT=0.25, conjugate_symmetric=True)
    whole = zorv.Hyperbola(N=2 * n - 1, SHIFT=0.25)
    upper, full = zorv.Plan(folded, t).s, zorv.Plan(whole, t).s
    assert upper.tobytes() == full[n - 1 :].tobytes()
    assert upper[0].imag == 0.0
    assert np.all(upper[1:].imag > 0.0)
    f_folded, err_folded = zorv.invert(F, t, folded, error=True)
    f_whole, err_whole = zorv.invert(F, t, whole, error=True)
    scale = max(1.0, float(np.abs(f_whole).max()))
    assert np.abs(f_folded - f_whole).max() <= 1e-14 * scale
    if n < 40:  # at 40 the coarse rules differ only by rounding
        np.testing.assert_allclose(err_folded, err_whole, rtol=1e-11)


def test_folding_is_wrong_for_complex_coefficients_and_so_is_off_by_default():
    """F = 1/(s+1) + i/(s+2), f = e^-t + i e^-2t: all nodes give the real part
    e^-t; folded, the lower half is taken for the mirror image of the upper,
    which it is not."""
    F = lambda s: 1.0 / (s + 1.0) + 1j / (s + 2.0)  # noqa: E731
    t = np.geomspace(0.5, 5.0, 20)
    assert zorv.Hyperbola().conjugate_symmetric is False
    assert np.abs(zorv.Hyperbola(N=64)(F, t) - np.exp(-t)).max() <= 1e-8
    assert np.abs(zorv.Hyperbola(N=32, conjugate_symmetric=True)(F, t) - np.exp(-t)).max() > 0.1


def test_shift_moves_the_contour_past_a_positive_pole():
    t = np.linspace(0.5, 3.0, 11)
    inv = zorv.Hyperbola(N=64, SHIFT=3.0)
    got, err = zorv.invert(lambda s: 1.0 / (s - 2.0), t, inv, error=True)
    expected = np.exp(2.0 * t)
    assert np.all(np.abs(got - expected) <= 1e-12 * expected)
    assert np.all(err >= np.abs(got - expected))


def test_one_evaluation_of_F_with_the_N_shared_abscissae():
    inv = zorv.Hyperbola(N=40)
    calls = Recorder(lambda s: 1.0 / (s + 1.0))
    t = np.linspace(0.2, 8.0, 1000)
    f = inv(calls, t)
    s = calls.abscissae
    assert s.shape == (40,)
    assert s.dtype == np.complex128
    assert f.shape == t.shape
    # the nodes u and -u give conjugate abscissae, bit for bit
    assert np.array_equal(s[::-1], s.conj())


def test_folded_mode_evaluates_F_once_on_the_upper_half():
    calls = Recorder(lambda s: 1.0 / (s + 1.0))
    t = np.linspace(0.2, 8.0, 1000)
    f = zorv.Hyperbola(N=21, conjugate_symmetric=True)(calls, t)
    s = calls.abscissae
    assert s.shape == (21,)
    assert s[0].imag == 0.0
    assert np.all(np.diff(s.imag) > 0.0)
    assert float(np.abs(f - np.exp(-t)).max()) <= 1e-6  # 2e-7 measured: a rule of 41 nodes


def test_the_window_decides_the_abscissae():
    """Given ends and ends taken from the times give the same contour; NaN
    times do not enter the window; the window of a request is its range."""
    s = zorv.Plan(zorv.Hyperbola(N=24, t_min=0.1, t_max=10.0), [1.0, 2.0]).s
    assert zorv.Plan(zorv.Hyperbola(N=24), [2.0, 0.1, np.nan, 10.0, 1.0]).s.tobytes() == s.tobytes()
    assert zorv.Plan(zorv.Hyperbola(N=24, t_min=0.1), [[10.0], [3.0]]).s.tobytes() == s.tobytes()
    other = zorv.Plan(zorv.Hyperbola(N=24), [1.0, 2.0]).s
    assert other.tobytes() != s.tobytes()


def family(s):
    """Three components: e^-t, e^-2t, t e^-t."""
    return np.stack([1.0 / (s + 1.0), 1.0 / (s + 2.0), 1.0 / (s + 1.0) ** 2], axis=-1)


@MODES
@pytest.mark.parametrize("shape", [(), (0,), (5,), (2, 3)], ids=str)
def test_plan_gives_the_bits_of_the_call_for_times_of_any_shape(shape, symmetric):
    inv = zorv.Hyperbola(N=48, SHIFT=0.25, conjugate_symmetric=symmetric)
    t = np.linspace(0.3, 6.0, int(np.prod(shape))).reshape(shape)
    F = lambda s: 1.0 / (s + 1.0)  # noqa: E731
    called = inv(F, t.ravel())
    plan = zorv.Plan(inv, t)
    assert plan.s.shape == (48,)
    assert not plan.s.flags.writeable
    planned = plan.combine(F(plan.s))
    assert np.shape(planned) == shape
    assert np.asarray(planned).ravel().tobytes() == called.tobytes()
    if shape == ():
        assert isinstance(planned, float)
        assert planned == inv(F, float(t))
    # vector-valued F: each component as the scalar transform
    vector = zorv.invert(family, t, inv)
    assert np.shape(vector) == shape + (3,)
    for c, component in enumerate([F, lambda s: 1.0 / (s + 2.0), lambda s: 1.0 / (s + 1.0) ** 2]):
        assert np.asarray(vector)[..., c].ravel().tobytes() == inv(component, t.ravel()).tobytes()


@MODES
def test_a_time_alone_gives_the_bits_it_has_among_many(symmetric):
    """Values and estimates of each time asked alone equal, bit for bit, those
    of the array, and each component of a vector-valued F those of F alone:
    over a wide window some exponents fall outside the vector loops' range
    (e^(s t) underflows) and take the scalar route, and N = 70 leaves a
    partial block of nodes."""
    inv = zorv.Hyperbola(N=70, t_min=0.01, t_max=100.0, conjugate_symmetric=symmetric)
    t = np.geomspace(0.01, 100.0, 23)
    F = CLOSED_FORMS["exp(-sqrt(s))/s"][0]
    f, err = zorv.invert(F, t, inv, error=True)
    assert np.all(np.abs(f - CLOSED_FORMS["exp(-sqrt(s))/s"][1](t)) <= err)
    for j, tj in enumerate(t):
        alone, alone_err = zorv.invert(F, tj, inv, error=True)
        assert (alone, alone_err) == (f[j], err[j])
        assert inv(F, [tj]).tobytes() == f[j:j + 1].tobytes()
    # Components share the abscissae but not the estimates' work: each as alone.
    G = CLOSED_FORMS["1/(s+1)"][0]
    both, both_err = zorv.invert(lambda s: np.stack([G(s), F(s)], axis=-1), t, inv, error=True)
    g, g_err = zorv.invert(G, t, inv, error=True)
    assert both.tobytes() == np.stack([g, f], axis=-1).tobytes()
    assert both_err.tobytes() == np.stack([g_err, err], axis=-1).tobytes()


def test_the_plan_keeps_no_reference_to_the_inverter():
    inv = zorv.Hyperbola(N=32)
    plan = zorv.Plan(inv, [1.0, 4.0])
    before = plan.s.copy()
    inv.N, inv.t_min, inv.t_max, inv.conjugate_symmetric = 8, 0.5, 0.6, True
    assert plan.s.tobytes() == before.tobytes()
    assert plan.combine(1.0 / (plan.s + 1.0)).shape == (2,)


def test_nan_in_f_gives_an_infinite_estimate():
    inv = zorv.Hyperbola(N=16)
    f, err = zorv.invert(lambda s: np.where(s.imag > 0, np.nan, 1.0 / s), [1.0, 2.0], inv,
                         error=True)
    assert np.all(np.isnan(f))
    assert np.all(np.isinf(err))
    f, err = zorv.invert(lambda s: 1.0 / s, [1.0, np.nan], inv, error=True)
    assert abs(f[0] - 1.0) < 1e-4
    assert np.isnan(f[1])
    assert np.isinf(err[1])


@pytest.mark.parametrize(
    "params, t, message",
    [
        ({"N": 1}, 1.0, "Hyperbola: N must be >= 2"),
        ({"N": -4}, [-1.0], "Hyperbola: N must be >= 2"),  # parameters before times
        ({"t_min": 2.0, "t_max": 2.0}, 2.0, "Hyperbola: t_min must be less than t_max"),
        ({"t_min": 3.0, "t_max": 1.0}, 2.0, "Hyperbola: t_min must be less than t_max"),
        ({"t_min": 0.0}, 1.0, "Hyperbola: t_min and t_max must be positive and finite"),
        ({"t_max": -1.0}, 1.0, "Hyperbola: t_min and t_max must be positive and finite"),
        ({"t_max": math.inf}, 1.0, "Hyperbola: t_min and t_max must be positive and finite"),
        ({"t_min": math.nan, "t_max": 2.0}, 1.0,
         "Hyperbola: t_min and t_max must be positive and finite"),
        ({"t_min": 1.0, "t_max": 2.0}, [1.5, 2.5], "Hyperbola: t = 2.5 lies above t_max = 2"),
        ({"t_min": 1.0}, [[1.5], [0.5]], "Hyperbola: t = 0.5 lies below t_min = 1"),
        ({"t_max": 4.0}, math.inf, "Hyperbola: t = inf lies above t_max = 4"),
        ({}, [1.0, -1.0], "Hyperbola: t must be positive"),
    ],
)
def test_invalid_requests_are_refused_before_F_is_called(params, t, message):
    inv = zorv.Hyperbola(**params)
    requests = (lambda F: inv(F, t), lambda F: zorv.invert(F, t, inv), lambda F: zorv.Plan(inv, t))
    for request in requests:
        calls = Recorder(lambda s: 1.0 / s)
        with pytest.raises(ValueError, match=re.escape(message)) as info:
            request(calls)
        assert str(info.value).startswith(message)  # the package adds the index
        assert calls.calls == []


def test_empty_request_still_hands_out_the_abscissae():
    calls = Recorder(lambda s: 1.0 / s)
    f = zorv.invert(calls, np.empty((0, 3)), zorv.Hyperbola(N=12))
    assert f.shape == (0, 3)
    assert calls.abscissae.shape == (12,)


def best_rate(ratio):
    """E of exp(-E N / 2) for the window ratio t_max/t_min: (pi^2 - 2 pi alpha) /
    a(alpha) at its maximum over pi/4 < alpha < pi/2, found by SciPy."""
    def rate(alpha):
        ratio_cosh = (((np.pi - 2.0 * alpha) * ratio + 4.0 * alpha - np.pi)
                      / ((4.0 * alpha - np.pi) * math.sin(alpha)))
        return (np.pi**2 - 2.0 * np.pi * alpha) / math.acosh(ratio_cosh)
    best = minimize_scalar(lambda alpha: -rate(alpha), bounds=(np.pi / 4 + 1e-12, np.pi / 2),
                           method="bounded", options={"xatol": 1e-12})
    return -best.fun


def widest_ratio(nodes):
    """The ratio at which the rule on every other node of a rule of `nodes`
    nodes converges by a factor e only: E nodes / 4 = 1."""
    return math.exp(brentq(lambda ln_ratio: best_rate(math.exp(ln_ratio)) * nodes / 4.0 - 1.0,
                           1e-9, 700.0, xtol=1e-12))


# The closed forms and f(t) = t, whose error grows with t.
EDGE_FORMS = {**CLOSED_FORMS, "1/s^2": (lambda s: 1.0 / s**2, lambda t: t)}


@pytest.mark.parametrize("N, symmetric", [(8, False), (16, False), (32, False), (64, False),
                                          (9, True), (33, True)])
def test_estimates_hold_to_the_widest_window_and_are_infinite_beyond(N, symmetric):
    """The convergence rate E falls with the window ratio like 1 / ln(ratio).
    Where the rule on every other node has converged by a factor e or more
    the estimates bound the errors; past that the two rules err alike, and
    the estimate is infinite while f keeps its bits."""
    inv = zorv.Hyperbola(N=N, conjugate_symmetric=symmetric)
    edge = widest_ratio(2 * N - 1 if symmetric else N)
    for name, (F, exact) in EDGE_FORMS.items():
        t = np.geomspace(1.0, 0.8 * edge, 17)
        f, err = zorv.invert(F, t, inv, error=True)
        assert np.all(np.isfinite(err)), name
        assert np.all(np.abs(f - exact(t)) <= err), name
        t = np.geomspace(1.0, 1.25 * edge, 17)
        f, err = zorv.invert(F, t, inv, error=True)
        assert np.all(np.isinf(err)), name
        assert f.tobytes() == zorv.invert(F, t, inv).tobytes()


@pytest.mark.parametrize("N, t", [(32, [1.0, 1e307]), (64, [1.0, 2.0, 1e307]), (32, [1.0, 1e150]),
                                  (8, [1e-300, 1e-250])])
def test_a_window_too_wide_for_N_is_not_passed_as_accurate(N, t):
    """f(1) of 1/(s+1) far from e^-1 on windows whose ratio N nodes cannot
    serve: the estimate says so and invert warns."""
    with pytest.warns(zorv.AccuracyWarning):
        f, err = zorv.invert(lambda s: 1.0 / (s + 1.0), t, zorv.Hyperbola(N=N), rtol=1e-6,
                             error=True)
    assert np.all(np.isinf(err))


@pytest.mark.parametrize("inv", [zorv.Hyperbola(N=32),
                                 zorv.Hyperbola(N=16, conjugate_symmetric=True), zorv.Talbot()],
                         ids=["whole", "folded", "Talbot"])
def test_f_at_infinite_time_is_nan(inv):
    """The Bromwich integral has no value at t = inf (the terms right of the
    origin grow without limit): NaN by every path, its estimate infinite, as
    Talbot gives."""
    F = lambda s: 1.0 / (s + 1.0)  # noqa: E731
    t = [1.0, np.inf]
    assert np.isnan(inv(F, np.inf))
    f = inv(F, t)
    assert f[0] == pytest.approx(np.exp(-1.0))
    assert np.isnan(f[1])
    f, err = zorv.invert(F, t, inv, error=True)
    assert np.isnan(f[1])
    assert np.isinf(err[1])
    assert np.isfinite(err[0])
    plan = zorv.Plan(inv, t)
    values = F(plan.s)
    assert np.isnan(plan.combine(values)[1])
    assert np.all(np.isnan(plan.weights[1]))
    assert np.isnan(plan.jvp(values, values)[1])


@pytest.mark.parametrize("N, SHIFT, folded, t", [
    (32, 0.0, False, np.linspace(0.5, 20.0, 7)),
    (33, 0.3, False, np.array([1.0])),
    (16, -0.2, True, np.geomspace(0.01, 1.0, 5)),
])
def test_plan_contour_is_the_hyperbola_its_abscissae_lie_on(N, SHIFT, folded, t):
    """The contour a plan reports: every abscissa on the left branch of
    Re s = mu + SHIFT - B sqrt(1 + (Im s / A)^2), A = mu cos alpha, B = mu sin alpha,
    at points asinh(Im s / A) of a grid of step h centred on 0 (from 0 folded)."""
    plan = zorv.Plan(zorv.Hyperbola(N=N, SHIFT=SHIFT, conjugate_symmetric=folded), t)
    c = plan._native.contour
    assert set(c) == {"mu", "alpha", "h", "SHIFT"}
    assert c["SHIFT"] == SHIFT
    s = plan.s
    A, B = c["mu"] * np.cos(c["alpha"]), c["mu"] * np.sin(c["alpha"])
    x = c["mu"] + SHIFT - B * np.sqrt(1.0 + (s.imag / A) ** 2)
    np.testing.assert_allclose(s.real, x, rtol=0, atol=1e-13 * np.max(np.abs(s)))
    u = np.arcsinh(s.imag / A) / c["h"]
    np.testing.assert_allclose(np.diff(u), 1.0, atol=1e-9)
    assert abs(u[0] if folded else u[0] + u[-1]) < 1e-9  # the grid centred on 0
