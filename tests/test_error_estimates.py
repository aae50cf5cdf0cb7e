"""Error estimates: plan.combine(values, error=True) and zorv.invert(..., error=True,
rtol=...).  Judged against closed-form inverses: the estimate must cover the
true error where the method works, flag the known failures of each method, and
never change f."""

import math
import subprocess
import sys
import warnings

import mpmath
import numpy as np
import pytest

import zorv
from helpers import decay, plan_result

EULER = 0.5772156649015329
erf = np.vectorize(math.erf)
erfc = np.vectorize(math.erfc)
j0 = np.vectorize(lambda x: float(mpmath.besselj(0, x)))


def bessel_root(s):
    return np.sqrt(s * s + 1.0) if s.dtype == np.float64 else np.sqrt(s - 1j) * np.sqrt(s + 1j)


# Where the true error is below 1e-14 it is the rounding of f itself and is not
# asked of the estimates.
# name, F, exact f: transforms every method handles (smooth, branch point, log, essential)
SMOOTH = [
    ("exp(-t)", decay, lambda t: np.exp(-t)),
    ("t exp(-t)", lambda s: 1.0 / (s + 1.0) ** 2, lambda t: t * np.exp(-t)),
    ("1/sqrt(pi t)", lambda s: 1.0 / np.sqrt(s), lambda t: 1.0 / np.sqrt(np.pi * t)),
    ("erf(sqrt t)", lambda s: 1.0 / (s * np.sqrt(s + 1.0)), lambda t: erf(np.sqrt(t))),
    ("-gamma - ln t", lambda s: np.log(s) / s, lambda t: -EULER - np.log(t)),
    ("erfc(1/(2 sqrt t))", lambda s: np.exp(-np.sqrt(s)) / s, lambda t: erfc(0.5 / np.sqrt(t))),
]
# and oscillating ones, which De Hoog follows
OSCILLATING = [
    ("sin t", lambda s: 1.0 / (s * s + 1.0), np.sin),
    ("J0(t)", lambda s: 1.0 / bessel_root(s), j0),
    ("t cos t", lambda s: (s * s - 1.0) / (s * s + 1.0) ** 2, lambda t: t * np.cos(t)),
]
TIMES = np.geomspace(0.01, 10.0, 25)
INVERTERS = [
    ("Stehfest", zorv.Stehfest, [{"N": 12}, {}], 1e-2),
    ("Talbot", zorv.Talbot, [{"N": 32}, {}], 1e-9),
    ("DeHoog", zorv.DeHoog, [{"M": 20}, {}], 1e-9),
]


def inverted(inverter, F, t):
    with np.errstate(all="ignore"):
        return zorv.invert(F, t, inverter, error=True)


@pytest.mark.parametrize("name, cls, settings, small", INVERTERS, ids=[i[0] for i in INVERTERS])
@pytest.mark.parametrize("transform", SMOOTH, ids=[c[0] for c in SMOOTH])
def test_estimate_covers_the_true_error_and_stays_small(name, cls, settings, small, transform):
    _, F, exact = transform
    for params in settings:
        f, err = inverted(cls(**params), F, TIMES)
        true = np.abs(f - exact(TIMES))
        # errors below 1e-14 are rounding of f itself, which no estimate resolves
        missed = (err < true) & (true > 1e-14)
        assert not np.any(missed), (params, TIMES[missed], true[missed], err[missed])
        assert np.median(err) < small


@pytest.mark.parametrize("transform", OSCILLATING, ids=[c[0] for c in OSCILLATING])
@pytest.mark.parametrize("M", [20, 40])
def test_dehoog_estimate_covers_oscillating_inverses(transform, M):
    _, F, exact = transform
    t = np.geomspace(0.01, 8.0, 25)
    f, err = inverted(zorv.DeHoog(M=M), F, t)
    true = np.abs(f - exact(t))
    assert not np.any((err < true) & (true > 1e-14))
    assert np.max(err) < 1e-6


# Where the earlier estimates fell short, each for its own reason; every case has
# a closed-form inverse.
#  - Talbot at low N: a pole of order four at the origin converges far slower
#    than the contour's rate (the terms' spectrum shows it), and e^(-1/s) at
#    large t is not resolved at all.
#  - De Hoog at M = 40 on oscillating inverses at moderate t: the error is the
#    rounding inside the quotient-difference table, which the convergents agree on.
# (Still short, and published with the battery: Talbot N=16 on
# J0(2 sqrt t) at t >= 50, by a factor 2; De Hoog M=40 on oscillation at t = 20..25, by up
# to 20.)
SHORTFALLS = [
    (
        "Talbot N=16 on t^3/6",
        zorv.Talbot(N=16),
        lambda s: s**-4.0,
        lambda t: t**3 / 6,
        np.geomspace(0.01, 50.0, 9),
    ),
    (
        "Talbot N=24 on t^3/6",
        zorv.Talbot(N=24),
        lambda s: s**-4.0,
        lambda t: t**3 / 6,
        np.geomspace(0.01, 50.0, 9),
    ),
    (
        "Talbot N=16 on J0(2 sqrt t)",
        zorv.Talbot(N=16),
        lambda s: np.exp(-1.0 / s) / s,
        lambda t: j0(2.0 * np.sqrt(t)),
        np.geomspace(1.0, 30.0, 9),
    ),
    (
        "Talbot N=32 on sin(2 sqrt t)/sqrt(pi)",
        zorv.Talbot(N=32),
        lambda s: np.exp(-1.0 / s) * s**-1.5,
        lambda t: np.sin(2.0 * np.sqrt(t)) / math.sqrt(math.pi),
        np.geomspace(1.0, 100.0, 9),
    ),
    (
        "DeHoog M=40 on sin t",
        zorv.DeHoog(M=40),
        lambda s: 1.0 / (s * s + 1.0),
        np.sin,
        np.geomspace(5.0, 15.0, 9),
    ),
    (
        "DeHoog M=40 on t cos t",
        zorv.DeHoog(M=40),
        lambda s: (s * s - 1.0) / (s * s + 1.0) ** 2,
        lambda t: t * np.cos(t),
        np.geomspace(5.0, 15.0, 9),
    ),
    (
        "DeHoog M=40 on J0(t)",
        zorv.DeHoog(M=40),
        lambda s: 1.0 / bessel_root(s),
        j0,
        np.geomspace(5.0, 15.0, 9),
    ),
]


@pytest.mark.parametrize("case", SHORTFALLS, ids=[c[0] for c in SHORTFALLS])
def test_estimate_covers_where_the_rule_converges_slowly(case):
    _, inverter, F, exact, t = case
    f, err = inverted(inverter, F, t)
    true = np.abs(f - exact(t))
    assert np.max(true) > 1e-12  # the rule really errs here
    missed = (err < true) & (true > 1e-14)
    assert not np.any(missed), (t[missed], true[missed], err[missed])
    assert np.all(np.isfinite(err))


# Accurate De Hoog values that the earlier aliasing test declared beyond
# judgement: inverses like e^(-k/t) rise steeply at small t, but only briefly.
# The estimate must stay finite and still cover the error.  (2 e^(-4/t)/sqrt(pi
# t^3) keeps a few isolated infinite estimates, where f is far below the
# fraction's noise: published with the battery.)
ACCURATE = [
    (
        "erfc(1/(2 sqrt t))",
        lambda s: np.exp(-np.sqrt(s)) / s,
        lambda t: erfc(0.5 / np.sqrt(t)),
        np.geomspace(0.002, 0.2, 15),
    ),
    (
        "e^(-1/4t)/sqrt(pi t)",
        lambda s: np.exp(-np.sqrt(s)) / np.sqrt(s),
        lambda t: np.exp(-0.25 / t) / np.sqrt(np.pi * t),
        np.geomspace(0.002, 0.2, 15),
    ),
]


@pytest.mark.parametrize("M", [20, 40])
@pytest.mark.parametrize("case", ACCURATE, ids=[c[0] for c in ACCURATE])
def test_dehoog_judges_steep_but_brief_growth(case, M):
    _, F, exact, t = case
    f, err = inverted(zorv.DeHoog(M=M), F, t)
    true = np.abs(f - exact(t))
    assert np.all(true <= np.maximum(1e-10, 1e-8 * np.abs(exact(t))))  # f is accurate
    assert np.all(np.isfinite(err)), (t, err)
    assert np.all(err >= true)


# A pole right of the line Re s = gamma: f grows at a constant rate >= gamma,
# the series does not represent it, and the estimate is infinite.
@pytest.mark.parametrize(
    "F, t, M",
    [
        (lambda s: 1.0 / (s - 0.5), 20.0, 40),
        (lambda s: 1.0 / (s - 0.2) ** 2, 50.0, 40),
        (lambda s: 1.0 / (s * s - 1.0), 10.0, 20),
    ],
    ids=["1/(s-0.5)", "1/(s-0.2)^2", "1/(s^2-1)"],
)
def test_dehoog_line_left_of_a_pole_is_beyond_judgement(F, t, M):
    _, err = inverted(zorv.DeHoog(M=M), F, t)
    assert err == math.inf


# The failures of each method that return a plausible float: each must be flagged
# by an estimate at least as large as the true error.
FAILURES = [
    ("DeHoog sin t at t = 50", zorv.DeHoog(), lambda s: 1.0 / (s * s + 1.0), 50.0, math.sin(50.0)),
    (
        "DeHoog line left of the pole of 1/(s - 0.5)",
        zorv.DeHoog(),
        lambda s: 1.0 / (s - 0.5),
        10.0,
        math.exp(5.0),
    ),
    (
        "DeHoog damped impulse response at t = 17.5",
        zorv.DeHoog(),
        lambda s: 2.0 / ((s + 0.1) ** 2 + 4.0),
        17.5,
        math.exp(-1.75) * math.sin(35.0),
    ),
    ("Talbot before the delay of e^-s/s", zorv.Talbot(), lambda s: np.exp(-s) / s, 0.5, 0.0),
    (
        "Talbot SHIFT=3 with a pole at 2",
        zorv.Talbot(SHIFT=3.0),
        lambda s: 1.0 / (s - 2.0),
        30.0,
        math.exp(60.0),
    ),
    ("Stehfest on sin t", zorv.Stehfest(), lambda s: 1.0 / (s * s + 1.0), 10.0, math.sin(10.0)),
    ("Stehfest on cos t", zorv.Stehfest(N=12), lambda s: s / (s * s + 1.0), 6.0, math.cos(6.0)),
]


@pytest.mark.parametrize("case", FAILURES, ids=[c[0] for c in FAILURES])
def test_known_failures_are_flagged(case):
    _, inverter, F, t, exact = case
    f, err = inverted(inverter, F, t)
    true = abs(f - exact)
    assert true > 1e-3 * max(abs(exact), 1.0)  # the method really fails here
    assert err >= true
    with (
        pytest.warns(zorv.AccuracyWarning, match=r"1 of 1 values exceed rtol=1e-06"),
        np.errstate(all="ignore"),
    ):
        zorv.invert(F, t, inverter, rtol=1e-6)


@pytest.mark.parametrize(
    "inverter",
    [
        zorv.Stehfest(N=2),
        zorv.Stehfest(N=4),
        zorv.Stehfest(),
        zorv.Talbot(N=1),
        zorv.Talbot(N=7),
        zorv.Talbot(),
        zorv.Talbot(N=70, SHIFT=0.5),
        zorv.DeHoog(M=1),
        zorv.DeHoog(M=3),
        zorv.DeHoog(),
    ],
    ids=lambda inv: f"{type(inv).__name__}",
)
def test_error_leaves_f_bit_for_bit(inverter):
    t = np.array([[0.05, 0.7], [3.0, 20.0]])
    plan = zorv.Plan(inverter, t)
    F = lambda s: np.stack([decay(s), 1.0 / (s * s + 1.0)], axis=-1)  # noqa: E731
    values = F(plan.s)
    f, err = plan.combine(values, error=True)
    assert f.tobytes() == plan.combine(values).tobytes()
    assert err.shape == f.shape
    assert err.dtype == np.float64
    assert np.all(err >= 0)
    one_call = plan_result(inverter, lambda s: 1.0 / (s * s + 1.0), t)
    assert f[..., 1].ravel().tobytes() == one_call.tobytes()


@pytest.mark.parametrize(
    "inverter",
    [
        zorv.Stehfest(N=12),
        zorv.Talbot(N=16),
        zorv.Talbot(N=25),
        zorv.Talbot(N=41),
        zorv.Talbot(N=46),
        zorv.Talbot(N=150),
        zorv.DeHoog(M=10),
        zorv.DeHoog(),
    ],
    ids=lambda inv: f"{type(inv).__name__}",
)
def test_estimate_of_an_array_equals_the_scalar_estimates(inverter):
    # the spectral tables and the perturbed tables are built per call: the
    # estimate of a time must not depend on the times beside it
    F = lambda s: np.exp(-np.sqrt(s)) / s  # noqa: E731
    t = np.geomspace(0.01, 30.0, 7)
    _, err = inverted(inverter, F, t)
    one_by_one = np.array([inverted(inverter, F, float(x))[1] for x in t[::-1]])[::-1]
    assert err.tobytes() == one_by_one.tobytes()


# Orders whose spectrum takes each way: radices 4 (16), 2 and 5 (50), a large
# prime radix (46 = 2 23), the direct sums (41, prime) and a stride of
# frequencies (128).  Scaling F by 2^k scales the terms exactly: f and the
# estimate must follow, also where the squares of the terms overflow or the
# terms fall to the subnormal range (2^-1000, k = -1000; f is then rounded).
@pytest.mark.parametrize(
    "N, k, rtol",
    [(N, k, 1e-12) for N in (16, 41, 46, 50, 128) for k in (900, -900)]
    + [(41, -1000, 1e-5), (50, -1000, 1e-5)],
)
def test_talbot_estimate_scales_with_F_to_the_ends_of_the_range(N, k, rtol):
    plan = zorv.Plan(zorv.Talbot(N=N), np.geomspace(0.01, 30.0, 7))
    values = np.exp(-np.sqrt(plan.s)) / plan.s
    scale = math.ldexp(1.0, k)
    f, err = plan.combine(values, error=True)
    f_scaled, err_scaled = plan.combine(values * scale, error=True)
    if abs(k) < 1000:
        assert f_scaled.tobytes() == (f * scale).tobytes()
    assert np.all(err_scaled > 0)
    np.testing.assert_allclose(err_scaled, err * scale, rtol=rtol, atol=0)


def test_talbot_estimate_of_many_nodes_works_in_the_memory_of_its_values():
    """N = 2**20: the values of one time take 16 MiB; the estimate may add a
    few times that, not a table of phases for every frequency and node
    (65 N values, 1 GiB).  Run in a child whose address space is limited to
    what it holds plus 512 MiB (under AddressSanitizer, which reserves its
    shadow memory up front, only the resident-set rise is checked)."""
    out = subprocess.run(
        [sys.executable, "-c", """
import os, resource, numpy as np, zorv
plan = zorv.Plan(zorv.Talbot(N=2**20), 1.0)
values = 1.0 / (plan.s + 1.0)
if "libasan" not in os.environ.get("LD_PRELOAD", ""):
    pages = int(open("/proc/self/statm").read().split()[0])
    held = pages * os.sysconf("SC_PAGE_SIZE")
    resource.setrlimit(resource.RLIMIT_AS, (held + (512 << 20), resource.RLIM_INFINITY))
before = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
f, err = plan.combine(values, error=True)
rise = (resource.getrusage(resource.RUSAGE_SELF).ru_maxrss - before) * 1024
print(rise / values.nbytes)
"""],
        capture_output=True, text=True, timeout=120,
    )
    assert out.returncode == 0, out.stderr
    assert float(out.stdout) < 4.0


@pytest.mark.parametrize(
    "inverter", [zorv.Stehfest(N=2), zorv.DeHoog(M=1)], ids=["Stehfest N=2", "DeHoog M=1"]
)
def test_no_lower_rule_to_compare_with_gives_an_infinite_estimate(inverter):
    _, err = inverted(inverter, decay, 1.0)
    assert err == math.inf


def test_nan_value_gives_nan_f_and_an_infinite_estimate(method):
    def F(s):
        v = decay(s)
        v[..., 1] = np.nan
        return v

    f, err = inverted(method.make(), F, np.array([0.5, 2.0]))
    assert np.all(np.isnan(f))
    assert np.all(err == math.inf)


def test_scalar_time_gives_a_pair_of_floats(method):
    f, err = inverted(method.make(), decay, 1.0)
    assert isinstance(f, float)
    assert isinstance(err, float)
    plan = zorv.Plan(method.make(), 1.0)
    assert plan.combine(decay(plan.s), error=True) == (f, err)


def test_rtol_warns_with_the_count_and_the_worst_value():
    t = np.array([1.0, 50.0, 2.0, 60.0])
    with pytest.warns(zorv.AccuracyWarning) as caught:
        f = zorv.invert(lambda s: 1.0 / (s * s + 1.0), t, zorv.DeHoog(), rtol=1e-8)
    (warning,) = caught
    message = str(warning.message)
    assert message.startswith("2 of 4 values exceed rtol=1e-08, atol=")
    assert "; the worst at index (1,) (t=50)" in message
    assert issubclass(zorv.AccuracyWarning, UserWarning)
    assert f.tobytes() == zorv.DeHoog()(lambda s: 1.0 / (s * s + 1.0), t).tobytes()


def test_rtol_is_silent_when_every_value_meets_it_and_keeps_the_pair():
    t = np.geomspace(0.1, 10.0, 7)
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        f, err = zorv.invert(decay, t, zorv.Talbot(), error=True, rtol=1e-6)
    assert f.shape == err.shape == t.shape
    assert np.all(err < 1e-6 * np.abs(f))


@pytest.mark.parametrize(
    "F, t, inverter",
    [
        (lambda s: np.exp(-50.0 * s) / s, 1.0, zorv.Talbot()),  # overflows: f = inf, err = inf
        (decay, np.array([1.0, np.inf]), zorv.Talbot()),
        (decay, np.array([1.0, np.inf]), zorv.DeHoog()),
        (decay, np.array([1.0, np.inf]), zorv.Stehfest()),
    ],
    ids=["overflow", "infinite-time-Talbot", "infinite-time-DeHoog", "infinite-time-Stehfest"],
)
def test_non_finite_values_always_warn(F, t, inverter):
    with (
        pytest.warns(zorv.AccuracyWarning, match=r"values exceed .*estimated error inf$"),
        np.errstate(all="ignore"),
    ):
        zorv.invert(F, t, inverter, rtol=1e-6)
    with pytest.warns(zorv.AccuracyWarning), np.errstate(all="ignore"):
        zorv.invert(F, t, inverter, atol=1e300)


@pytest.mark.parametrize(
    "tolerances",
    [{"rtol": math.nan}, {"rtol": -1e-8}, {"atol": math.nan}, {"rtol": 1e-8, "atol": -1.0}],
    ids=["rtol-nan", "rtol-negative", "atol-nan", "atol-negative"],
)
def test_a_tolerance_that_would_switch_the_check_off_is_refused(tolerances):
    calls = []
    name = next(iter(tolerances)) if len(tolerances) == 1 else "atol"
    with pytest.raises(ValueError, match=f"^{name} must be a non-negative number"):
        zorv.invert(calls.append, 1.0, zorv.Talbot(), **tolerances)
    assert calls == []  # refused before F is evaluated


@pytest.mark.parametrize(
    "F, t",
    [
        # decays to 1e-22 at t = 50: relative to itself, its rounding looks large
        (lambda s: 1.0 / ((s + 1.0) * (s + 2.0)), np.linspace(1.0, 50.0, 50)),
        # crosses zero at t = pi
        (lambda s: 1.0 / (s * s + 1.0), np.array([1.0, np.pi, 2.0, 4.0])),
    ],
    ids=["decay", "zero-crossing"],
)
@pytest.mark.parametrize("inverter", [zorv.Talbot(), zorv.DeHoog()], ids=["Talbot", "DeHoog"])
def test_values_small_against_the_request_do_not_raise_false_alarms(F, t, inverter):
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        f, err = zorv.invert(F, t, inverter, error=True, rtol=1e-8)
    assert np.all(err <= 1e-8 * np.max(np.abs(f)) + 1e-8 * np.abs(f))
    # the same values judged relative to themselves alone do warn
    with pytest.warns(zorv.AccuracyWarning, match="atol=0;"):
        zorv.invert(F, t, inverter, rtol=1e-8, atol=0.0)


def test_the_worst_value_is_the_one_furthest_beyond_its_own_tolerance():
    # component 0 has the largest error (about 85 on 3.7e5), component 1 at
    # t = 10 (Stehfest on sin t) the largest against its tolerance
    F = lambda s: np.stack([1e6 / (s + 1.0), 1.0 / (s * s + 1.0)], axis=-1)  # noqa: E731
    t = np.array([1.0, 10.0])
    f, err = zorv.invert(F, t, zorv.Stehfest(), error=True)
    assert np.unravel_index(np.argmax(err), err.shape) == (0, 0)
    with pytest.warns(zorv.AccuracyWarning, match=r"the worst at index \(1, 1\) \(t=10\)"):
        zorv.invert(F, t, zorv.Stehfest(), rtol=1e-6, atol=0.0)


def test_atol_alone_is_an_absolute_tolerance():
    t = np.array([1.0, 50.0])
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        zorv.invert(lambda s: 1.0 / (s * s + 1.0), 1.0, zorv.DeHoog(), atol=1e-9)
    with pytest.warns(zorv.AccuracyWarning, match=r"^1 of 2 values exceed rtol=0, atol=1e-09"):
        zorv.invert(lambda s: 1.0 / (s * s + 1.0), t, zorv.DeHoog(), atol=1e-9)


@pytest.mark.parametrize(
    "T_FACTOR, TOL",
    [(0.45, 1e-16), (0.5, 1e-16), (-4.0, 1e-16), (0.0, 1e-16), (math.inf, 1e-16), (4.0, 1.0),
     (4.0, 2.0), (4.0, 0.0), (4.0, -1e-16)],
)
def test_de_hoog_estimate_is_infinite_where_the_series_cannot_represent_f(T_FACTOR, TOL):
    inverter = zorv.DeHoog(T_FACTOR=T_FACTOR, TOL=TOL)
    with np.errstate(all="ignore"):
        f, err = zorv.invert(lambda s: 1.0 / (s * s + 1.0), np.array([0.5, 1.0]), inverter,
                             error=True)
    assert np.all(err == math.inf)
    # and just inside the range the estimate judges (and covers) the result
    inside = zorv.DeHoog(T_FACTOR=0.55)
    f, err = zorv.invert(lambda s: 1.0 / (s * s + 1.0), np.array([0.5, 1.0]), inside, error=True)
    assert np.all(np.isfinite(err))
    assert np.all(np.abs(f - np.sin([0.5, 1.0])) <= err)


def triangle_wave(t):
    return 1.0 - abs(t % 2.0 - 1.0)


def t_j1(t):
    return t * float(mpmath.besselj(1, t))


# Values that converged to a wrong answer with a small estimate, each for its
# own reason; now each estimate covers the error or is infinite.
#  - De Hoog, a pole or branch point of F near the line at a frequency from
#    about 0.6 M on: the convergents agree on a value the fraction did not
#    resolve (also where the 1/s of 1 - cos-like parts or the log of
#    arctan(1/s) hide the peak of |F|); the triangle wave's poles i pi (2k+1).
#  - De Hoog, a pole right of the line: the series gives the decaying two-sided
#    inverse, whose wrapped growth shows only at 3T/2.
#  - Talbot, an F that has lost its imaginary part.
UNRESOLVED = [
    ("DeHoog M=20 sin(t)/t", zorv.DeHoog(M=20), lambda s: np.arctan(1.0 / s), 20.0,
     math.sin(20.0) / 20.0),
    ("DeHoog J0", zorv.DeHoog(), lambda s: 1.0 / bessel_root(s), 20.0, j0(20.0)),
    ("DeHoog t J1", zorv.DeHoog(), lambda s: bessel_root(s) ** -3, 29.285, t_j1(29.285)),
    ("DeHoog M=60 t J1", zorv.DeHoog(M=60), lambda s: bessel_root(s) ** -3, 42.7, t_j1(42.7)),
    ("DeHoog two frequencies", zorv.DeHoog(), lambda s: 1.0 / ((s * s + 1.0) * (s * s + 4.0)),
     24.75, (math.sin(24.75) - math.sin(49.5) / 2.0) / 3.0),
    ("DeHoog M=40 1 - cos t", zorv.DeHoog(M=40), lambda s: 1.0 / (s * (s * s + 1.0)), 56.23,
     1.0 - math.cos(56.23)),
    ("DeHoog triangle wave", zorv.DeHoog(), lambda s: np.tanh(s / 2.0) / (s * s), 11.5,
     triangle_wave(11.5)),
    ("DeHoog triangle wave, peak past the band", zorv.DeHoog(),
     lambda s: np.tanh(s / 2.0) / (s * s), 20.3, triangle_wave(20.3)),
    ("DeHoog pole right of the line", zorv.DeHoog(), lambda s: 1.0 / ((s - 0.5) * (s + 2.0)),
     27.8, (math.exp(13.9) - math.exp(-55.6)) / 2.5),
    ("DeHoog pole right of the line, later", zorv.DeHoog(),
     lambda s: 1.0 / ((s - 0.5) * (s + 2.0)), 40.0, (math.exp(20.0) - math.exp(-80.0)) / 2.5),
    ("Talbot real part of F only", zorv.Talbot(), lambda s: np.real(1.0 / (s + 1.0)), 1.0,
     math.exp(-1.0)),
    ("Talbot N=25 real part of F only", zorv.Talbot(N=25), lambda s: np.real(1.0 / (s + 1.0)),
     2.0, math.exp(-2.0)),
]


@pytest.mark.parametrize("case", UNRESOLVED, ids=[c[0] for c in UNRESOLVED])
def test_estimate_covers_a_result_converged_to_a_wrong_value(case):
    _, inverter, F, t, exact = case
    f, err = inverted(inverter, F, t)
    true = abs(f - exact)
    assert true > 1e-8 * max(abs(exact), 1.0)  # the result really is wrong
    assert err >= true
    with np.errstate(all="ignore"):
        assert plan_result(inverter, F, t)[0] == f  # f itself unchanged


@pytest.mark.parametrize("N", [16, 25])
def test_talbot_judges_a_constant_F_which_is_real_everywhere(N):
    # F = 0 and F = 1 (f = delta(t)) are analytic and real: no lost imaginary part
    for value in (0.0, 1.0):
        f, err = inverted(zorv.Talbot(N=N), lambda s, v=value: np.full(s.shape, v + 0j), 1.0)
        assert math.isfinite(err)
        assert err >= abs(f)
