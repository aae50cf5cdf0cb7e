"""The automatic mode piece by piece: its predicates on tiny arrays, each
stage driven alone on a work object, and the status of every time."""

import math
import warnings

import numpy as np
import pytest

import zorv
from zorv._automatic import checks, dehoog_lines, hyperbola_windows, initial_value, rules, state
from zorv._automatic.state import Work

S = zorv.Status


def tolerance(rtol=1e-6, atol=1e-9):
    return state.Tolerance(rtol, atol)


def rows(*values):
    return np.array(values, dtype=float).reshape(len(values), -1)


# -- predicates ------------------------------------------------------------


def test_confirmation_needs_the_estimate_and_an_accurate_agreeing_rule():
    tol = tolerance()  # bound 1e-9 + 1e-6 |f| = 1.001e-6 at f = 1
    f, err = rows(1.0, 1.0, 1.0, np.nan), rows(1e-7, 1e-5, 1e-7, 1e-7)
    other = rows(1.0 + 5e-7, 1.0, 1.0 + 5e-6, 1.0)
    assert list(checks.confirmed(f, err, other, rows(0, 0, 0, 0), tol)) == [
        True, False, False, False]
    # a coarse rule (estimate beyond the tolerance) agrees with anything near it
    coarse = rows(1e-4, 1e-4, 1e-4, 1e-4)
    assert list(checks.confirmed(f, err, other, coarse, tol)) == [True, False, True, False]
    assert not checks.confirmed_by_accurate(f, err, other, coarse, tol).any()


def test_contradiction_and_disagreement():
    tol = tolerance()
    f, err = rows(1.0, 1.0), rows(1e-7, 1e-7)
    other, other_err = rows(1.0 + 2e-6, 1.0 + 1e-3), rows(1e-7, 1e-7)
    assert list(checks.contradicts(f, err, other, other_err, tol)) == [False, True]
    shown = checks.disagreement(f, err, other, np.array([True, False]))
    assert shown[0, 0] == 1e-7
    assert shown[1, 0] == pytest.approx(1e-3)
    assert checks.disagreement(f, err, None, np.array([False, False])) is err


def test_far_look_growth_reads_the_rate_on_the_shift_grid():
    times = np.linspace(1.0, 10.0, 20)
    g = np.exp(0.3 * times)[:, None]
    gerr = 1e-9 * g
    rate = checks.far_look_growth(times, g, gerr, far_shift=5.0)
    assert rate == float(checks.on_shift_grid(0.3))
    assert 0.3 <= rate < 0.3 * 2 ** (1 / 16)
    # not trusted, or no growth it can read: as far as it sees
    assert checks.far_look_growth(times, g, g, far_shift=5.0) == 5.0
    assert checks.far_look_growth(times, np.ones_like(g), gerr, far_shift=5.0) == 5.0
    assert checks.grossly_apart(rows(1.0), rows(1e-9), rows(3.0), rows(1e-6))
    assert not checks.grossly_apart(rows(1.0), rows(1e-2), rows(3.0), rows(1e-6))


def test_growth_rate_of_steady_growth_and_of_oscillation():
    t = np.linspace(0.1, 20.0, 200)
    rate = checks.growth_rate(t, np.exp(2.0 * t)[:, None], floor=0.0)
    late = t >= 4 * t[0]
    assert np.allclose(rate[late & (t > 2)], 2.0, rtol=1e-6)
    assert not rate[t / 4 < t[0]].any()
    assert not checks.growth_rate(t, np.sin(t)[:, None], floor=0.0).any()
    assert not checks.growth_rate(t, 1e-20 * np.exp(t)[:, None], floor=1.0).any()


def test_what_values_say_of_F():
    s = np.array([1 + 1j, 2 + 3j])
    assert checks.conjugate_symmetric(1 / (s + 1)[:, None], 1 / (np.conj(s) + 1)[:, None])
    assert not checks.conjugate_symmetric(1 / (s + 1j)[:, None], 1 / (np.conj(s) + 1j)[:, None])
    off = np.array([1 + 1j, 2 + 1j, 3 + 1j, 4.0])
    real = (1 / (off.real + 1)).astype(complex)[:, None]
    assert checks.drops_imaginary_part(off, real)
    assert not checks.drops_imaginary_part(off, (1 / (off + 1))[:, None])
    assert not checks.drops_imaginary_part(off, np.ones((4, 1), dtype=complex))  # constant


@pytest.mark.parametrize("sequence, value, settled", [
    (3.0 - 0.5 ** np.arange(13), 3.0, True),
    (np.full(13, 2.0), 2.0, True),
    (np.sqrt(10.0 ** np.arange(13)), None, False),  # no limit
    (np.r_[np.ones(3), np.nan, np.ones(9)], None, False),  # too few finite from the start
])
def test_the_limit_of_s_F(sequence, value, settled):
    f, err = initial_value.limit(sequence)
    if settled:
        assert abs(f - value) <= err <= 1e-3
    else:
        assert err == math.inf


def test_octave_factors_give_one_period_per_octave():
    t = np.array([1.0, 1.3, 2.0, 3.7, 0.3, 1.999])
    factor = rules.octave_factors(t, 2.0)
    period = 2.0 * np.exp2(np.floor(np.log2(t)) + 1.0)
    # exactly, but where no double factor gives the product (1.999): within an ulp
    assert np.array_equal((t * factor)[:-1], period[:-1])
    assert abs(t[-1] * factor[-1] - period[-1]) <= np.spacing(period[-1])
    assert np.all((factor >= 2.0) & (factor <= 4.0))


def test_windows_cover_the_times_in_ratios_of_at_most_one_hundred():
    t = np.geomspace(1e-3, 1e4, 50)[::-1]
    windows = hyperbola_windows.split_windows(t, np.arange(t.size), 1e-8)
    members = np.concatenate([w.members for w in windows])
    assert sorted(members.tolist()) == list(range(t.size))
    for w in windows:
        assert np.all(np.diff(t[w.members]) >= 0)
        assert w.t_max / w.t_min <= hyperbola_windows.WINDOW_RATIO * (1 + 1e-12)


def test_the_record_keeps_what_its_precedence_says():
    record = state.Record(3, 1, state.Tolerance(1e-8, None))
    idx = np.arange(3)
    record.offer(idx, rows(1, 2, 3), rows(1e-3, 1e-3, 1e-3), np.array([True, False, False]),
                 "A", {})
    # better judged (a smaller estimate) replaces, an accepted value stays
    record.offer(idx, rows(9, 8, 7), rows(1e-6, 1e-2, 1e-6), np.zeros(3, dtype=bool), "B", {})
    assert record.f[:, 0].tolist() == [1, 2, 7]
    record.offer(idx[1:], rows(5, 5), rows(1.0, 1.0), np.zeros(2, dtype=bool), "C", {},
                 replace=np.array([True, False]))
    assert record.f[:, 0].tolist() == [1, 5, 7]
    # overrule: a gross contradiction replaces a value judged better
    record.offer(idx[2:], rows(100.0), rows(1.0), np.zeros(1, dtype=bool), "D", {},
                 overrule=True)
    assert record.f[:, 0].tolist() == [1, 5, 100]
    assert record.method.tolist() == ["A", "C", "D"]


# -- stages alone ----------------------------------------------------------


def driven(work, stage, F):
    """A stage run alone: its prefetch and rounds answered with F's values."""

    def answer(wanted):
        s = np.fromiter(wanted, dtype=complex, count=len(wanted))
        if s.size:
            work.values.add(list(wanted), np.asarray(F(s), dtype=complex).reshape(s.size, -1))

    work.values.extra = ()
    wanted = {}
    stage.prefetch(work, wanted)
    answer(wanted)
    if work.record is None:
        work.start_record()
        work.symmetric = True
    for wanted in stage.rounds(work):
        assert wanted is not None
        answer(wanted)
    return work


def test_the_hyperbola_stage_alone_accepts_a_smooth_transform():
    t = np.geomspace(0.1, 10.0, 30)
    work = Work(t, 1e-10, None, None)
    driven(work, hyperbola_windows.HyperbolaStage(work), lambda s: 1 / (s + 1))
    assert work.record.accepted.all()
    assert np.allclose(work.record.f[:, 0], np.exp(-t), rtol=1e-9, atol=1e-12)
    assert set(work.record.method) == {"Hyperbola"}
    assert not np.concatenate(work.handed).size


def test_the_de_hoog_stage_alone_serves_the_times_handed_on():
    t = np.array([0.25, 1.75])  # a square wave: no contour serves it
    work = Work(t, 1e-6, None, None)
    work.values.extra = ()
    work.start_record()
    work.symmetric = True
    work.handed.append(np.arange(t.size))
    driven(work, dehoog_lines.DeHoogStage(), lambda s: 1 / (s * (1 + np.exp(-s / 2))))
    assert work.record.accepted.all()
    assert np.allclose(work.record.f[:, 0], [1, 0], atol=1e-5)
    assert set(work.record.method) == {"DeHoog"}
    assert not work.outcome.open.any()


def test_the_initial_value_stage_alone():
    work = Work(np.array([0.0, 1.0]), 1e-8, None, None)
    driven(work, initial_value.InitialValueStage(work), lambda s: (s + 2) / (s * (s + 1)))
    assert work.record.accepted.tolist() == [True, False]
    assert work.record.f[0, 0] == pytest.approx(1.0, abs=1e-9)


# -- the status of every time ---------------------------------------------


def square_wave(s):
    return 1 / (s * (1 + np.exp(-s / 2)))


STATUS_CASES = {
    "smooth": (lambda s: 1 / (s + 1), [0.5, 1.0, 2.0], {}, [S.CONFIRMED] * 3),
    "t = 0 and times not served": (lambda s: 1 / (s + 1), [0.0, 1e-300, np.nan, np.inf, 1.0], {},
                                   [S.CONFIRMED] + [S.TIME_NOT_SERVED] * 3 + [S.CONFIRMED]),
    "no initial value": (lambda s: 1 / np.sqrt(s), [0.0, 1.0], {},
                         [S.NO_INITIAL_VALUE, S.CONFIRMED]),
    "budget": (lambda s: np.exp(-np.sqrt(s)) / s, [1.0, 2.0], {"max_evaluations": 0},
               [S.BUDGET_SPENT] * 2),
    "imaginary part dropped": (lambda s: np.real(1 / (s + 1)), [0.0, 1.0], {},
                               [S.CONFIRMED, S.UNUSABLE_F]),
    "F not finite": (lambda s: np.full(s.shape, np.nan), [1.0, 2.0], {}, [S.NOT_FINITE] * 2),
    "a jump": (lambda s: np.exp(-s) / s, [0.5, 0.99, 1.01, 2.0], {},
               [S.CONFIRMED, None, None, S.CONFIRMED]),
}


@pytest.mark.parametrize("case", STATUS_CASES.values(), ids=STATUS_CASES.keys())
def test_every_time_has_a_status(case):
    F, t, options, expected = case
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        f, info = zorv.invert(F, np.array(t), full_output=True, **options)
    status = info["status"]
    assert status.shape == np.shape(t)
    assert np.array_equal(info["converged"], status == S.CONFIRMED)
    for got, want, ft, tt in zip(status.tolist(), expected, f.tolist(), t, strict=True):
        if want is None:  # beside the jump of H(t - 1): named, or right
            assert got != S.CONFIRMED or abs(ft - float(tt > 1)) <= 1e-7
        else:
            assert got == want, (S(got).name, want.name)
    assert bool(caught) == bool((status != S.CONFIRMED).any())


def test_a_plan_not_finished_says_so():
    plan = zorv.AdaptivePlan([1.0, 2.0])
    s = plan.ask()
    plan.tell(1 / (s + 1))
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", zorv.AccuracyWarning)
        _, info = plan.result(full_output=True)
    if not info["finished"]:
        assert set(info["status"].tolist()) == {S.UNFINISHED}


def test_the_status_names_are_documented():
    for member in S:
        assert member.name in S.__doc__


def windows_judged(t, F, rtol=1e-8):
    """A work object whose hyperbola stage has run on F."""
    work = Work(t, rtol, None, None)
    hyperbolas = hyperbola_windows.HyperbolaStage(work)
    driven(work, hyperbolas, F)
    return work, hyperbolas.windows


@pytest.mark.parametrize("hidden", [False, True])
def test_the_singularity_stage_alone(hidden):
    """A window whose contours passed the poles of a small oscillation on
    the wrong side (F's values there show them, the values held miss them)
    goes to De Hoog with the band those poles ask for; a smooth F stays."""
    from zorv._automatic.window_checks import SingularityStage

    t = np.geomspace(0.5, 5.0, 12)
    F = (lambda s: 1 / (s + 1) + 5e-3 / (s * s + 25)) if hidden else (lambda s: 1 / (s + 1))
    work, windows = windows_judged(t, F)
    before = len(work.handed)
    driven(work, SingularityStage(windows), F)
    handed = np.concatenate([np.empty(0, dtype=int), *work.handed[before:]])
    if hidden:
        assert handed.size
        assert not work.record.accepted[handed].any()
        assert np.allclose(work.band[handed], 5.0, rtol=1e-6)
        assert np.all(work.record.err[handed, 0] >= 1e-4)  # raised to the residues missed
    else:
        assert handed.size == 0
        assert np.all(work.band < 1e-8)  # the pole at -1, its imaginary part a rounding


@pytest.mark.parametrize("wrong", [False, True])
def test_the_growth_stage_alone(wrong):
    """A window whose values the far look contradicts grossly goes to De Hoog
    on a line moved right (here as far as the far look sees: f does not
    grow)."""
    from zorv._automatic.window_checks import GrowthStage

    t = np.geomspace(0.5, 5.0, 12)
    F = lambda s: 1 / (s + 1)  # noqa: E731
    work, windows = windows_judged(t, F)
    if wrong:
        work.record.f[:, 0] += 1.0
    before = len(work.handed)
    driven(work, GrowthStage(windows), F)
    handed = np.concatenate([np.empty(0, dtype=int), *work.handed[before:]])
    assert sorted(handed.tolist()) == (list(range(t.size)) if wrong else [])
    assert np.all(work.start_shift == (windows[0].far_shift if wrong else 0.0))
    assert work.outcome.contradicted.all() == wrong


@pytest.mark.parametrize("symmetric", [True, False])
@pytest.mark.parametrize("M, factor", [(16, 1.0), (48, 4.0)])
def test_de_hoog_lines_give_each_times_plan_bit_for_bit(M, factor, symmetric):
    """De Hoog's lines of many times in one compiled call (runs of equal rows
    of abscissae gathered once, blocks of times) against one plan per time:
    abscissae, values and estimates, across octaves, shifts, a vector-valued
    F with a zero component, and more times than one block."""
    times = np.concatenate([np.linspace(0.3, 0.9, 7), np.geomspace(1.0, 1.999, 600),
                            np.array([2.0, 3.5, 7.9, 40.0])])
    t_factor = rules.octave_factors(times, factor)
    shift = np.where(times > 3.0, 0.25, 0.0)
    lines = rules.DeHoogLines(M, t_factor, times, shift, symmetric)
    values = state.Values()

    def F(s):
        return np.stack([1.0 / (s * s + 1.0), np.zeros_like(s), np.exp(-np.sqrt(s)) / s], axis=-1)

    count, wanted = lines.fitting(values, 10**9)
    assert count == times.size
    s = np.array(list(wanted), dtype=complex)
    values.add(list(wanted), F(s))
    f, err = lines.combine(values)
    for j in (0, 6, 7, 300, 606, 607, times.size - 1):
        plan = zorv.Plan(zorv.DeHoog(M=M, T_FACTOR=float(t_factor[j])), float(times[j]))
        one = rules.DeHoogLine(plan, float(shift[j]), symmetric)
        g, gerr = one.combine(values)
        assert f[j].tobytes() == np.ravel(g).tobytes()
        assert err[j].tobytes() == np.ravel(gerr).tobytes()
    assert np.all(f[:, 1] == 0.0)
    assert np.all(err[:, 1] == 0.0)
    # a budget cuts the lines at the first time whose new abscissae do not fit
    fresh = state.Values()
    first_row = 2 * M + 1 if symmetric else 2 * (2 * M + 1)
    count, wanted = lines.fitting(fresh, first_row)
    assert 0 < count < times.size
    assert len(wanted) <= first_row
    assert lines.first(count).times.size == count
