"""Fixed Talbot: the node table against an independent computation of the
contour, table nodes against computed nodes, the computed source (N <= 7,
N >= 65) and accuracy on closed-form pairs."""

import math
import re
import sys
from pathlib import Path

import mpmath
import numpy as np
import pytest

import _zorv
import zorv
from helpers import EPS, Recorder, decay

ROOT = Path(__file__).resolve().parents[1]
sys.path.insert(0, str(ROOT / "tools"))
from talbot_contour import (  # noqa: E402  (the contour, written once for tools, tests and bench)
    FIRST_TABLE_N,
    LAST_TABLE_N,
    PI,
    REFERENCE_RECORDS,
    SLOPE,
    TWO_PI,
    Z_AT_ZERO,
    double_record,
    is_middle_node,
    node_angle,
    precise_real_z,
)

TABLE_SOURCE = ROOT / "src" / "core" / "talbot_table.cpp"


def table_blocks() -> dict[int, np.ndarray]:
    """The generated table as compiled: block N -> (N, 4) records."""
    text = TABLE_SOURCE.read_text()
    blocks = re.split(r"// N = (\d+)", text)[1:]
    out = {}
    for n, body in zip(blocks[::2], blocks[1::2], strict=True):
        records = re.findall(r"\{([^{}]+)\}", body)
        out[int(n)] = np.array([[float(v) for v in r.split(",")] for r in records])
    return out


TABLE = table_blocks()


def formula_nodes(n: int) -> np.ndarray:
    """Normalised nodes (zr, zi, dzr, dzi) by the double formula with the C library's
    sine and cosine, the middle node of odd N by its limits."""
    return np.array([double_record(n, k) for k in range(n)])


def precise_nodes(n: int) -> np.ndarray:
    """Re z and Re z' at the double node angles with mpmath at 120 bits, Re z' by
    numerical differentiation of Re z: an independent check of the derivative."""
    rows = []
    with mpmath.workprec(120):
        for k in range(n):
            if is_middle_node(n, k):
                rows.append([Z_AT_ZERO, 0.0])
                continue
            th = mpmath.mpf(node_angle(n, k))
            rows.append([float(precise_real_z(th)), float(mpmath.diff(precise_real_z, th))])
    return np.array(rows)


@pytest.mark.parametrize("n, k", sorted(REFERENCE_RECORDS))
def test_reference_records(n, k):
    assert tuple(TABLE[n][k]) == REFERENCE_RECORDS[(n, k)]


def test_table_bounds_against_the_contour():
    assert sorted(TABLE) == list(range(FIRST_TABLE_N, LAST_TABLE_N + 1))
    for n, block in TABLE.items():
        assert block.shape == (n, 4)
        formula = formula_nodes(n)
        assert np.array_equal(block[:, 1], formula[:, 1])  # zi = SLOPE * theta bit for bit
        assert (block[:, 3] == SLOPE).all()
        assert np.abs(block[:, 0] - formula[:, 0]).max() <= 5e-16
        assert np.abs(block[:, 2] - formula[:, 2]).max() <= 4e-15
        precise = precise_nodes(n)
        assert np.abs(block[:, 0] - precise[:, 0]).max() <= 5e-16
        scale = max(1.0, np.abs(precise[:, 1]).max())
        assert np.abs(block[:, 2] - precise[:, 1]).max() <= 5e-16 * scale


def captured_abscissae(n: int, t: float, shift: float = 0.0) -> np.ndarray:
    calls = Recorder(decay)
    _zorv.Talbot(N=n, SHIFT=shift)(calls, t)
    return calls.abscissae


@pytest.mark.parametrize("n", [8, 9, 33, 50, 64])
def test_table_nodes_reach_F_unchanged(n):
    # t = N makes mu = 1, so F sees the normalised nodes themselves.
    s = captured_abscissae(n, float(n))
    assert np.array_equal(s.real, TABLE[n][:, 0] + 0.0)
    assert np.array_equal(s.imag, TABLE[n][:, 1])


@pytest.mark.parametrize("n", [1, 2, 3, 7, 65, 66, 75, 79, 95, 200])
def test_computed_nodes_follow_the_formula(n):
    t, shift = 0.8, 0.25
    mu = n / t
    z = formula_nodes(n)
    s = captured_abscissae(n, t, shift)
    assert np.array_equal(s.real, z[:, 0] * mu + shift)
    assert np.array_equal(s.imag, z[:, 1] * mu)
    if n % 2:  # the middle node is taken by index: exactly real even where theta is not 0
        assert s[(n - 1) // 2] == complex(Z_AT_ZERO * mu + shift, 0.0)


def talbot_by_formula(F, t: float, n: int, shift: float = 0.0) -> tuple[float, float]:
    """The quadrature with nodes from the double formula; also the size of its terms."""
    z = formula_nodes(n)
    mu = n / t
    s = (z[:, 0] * mu + shift) + 1j * (z[:, 1] * mu)
    ds = (z[:, 2] * mu) + 1j * (z[:, 3] * mu)
    terms = np.exp(s * t) * F(s) * ds
    h = TWO_PI / n
    return float((terms.sum() * (h / (2j * PI))).real), float(np.abs(terms).sum() * h / TWO_PI)


def skewed(s):
    """A transform whose values at mirrored nodes are not conjugates of each other."""
    return 1.0 / (s + (1.0 + 0.5j)) + 0.25 / (s + 2.0)


@pytest.mark.parametrize("n", range(8, 65))
def test_table_result_equals_computed_node_result(n):
    for t in (0.3, 1.0, 6.0):
        got = _zorv.Talbot(N=n, SHIFT=0.1)(skewed, t)
        expected, size = talbot_by_formula(skewed, t, n, 0.1)
        assert abs(got - expected) <= 1e-14 * size


def test_single_node_closed_form():
    t, shift = 0.6, 0.3
    F = lambda s: 2.0 + 0.0 * s  # noqa: E731
    calls = Recorder(F)
    got = _zorv.Talbot(N=1, SHIFT=shift)(calls, t)
    assert calls.abscissae.tolist() == [complex(Z_AT_ZERO / t + shift, 0.0)]
    assert got == pytest.approx((SLOPE / t) * math.exp(Z_AT_ZERO + shift * t) * 2.0, rel=1e-15)


@pytest.mark.parametrize("n", [7, 65])
def test_computed_source_agrees_with_the_formula(n):
    for t in (0.5, 2.0):
        expected, size = talbot_by_formula(skewed, t, n)
        assert abs(_zorv.Talbot(N=n)(skewed, t) - expected) <= 1e-14 * size


@pytest.mark.parametrize("t", [0.01, 0.5, 1.0, 3.0, 20.0])
def test_closed_form_pairs(t):
    inv = _zorv.Talbot()
    assert inv(decay, t) == pytest.approx(math.exp(-t), abs=1e-11)
    assert inv(lambda s: 1.0 / s, t) == pytest.approx(1.0, abs=1e-11)


def test_shift_moves_the_contour_past_a_pole():
    F = lambda s: 1.0 / (s - 2.0)  # noqa: E731
    exact = math.exp(20.0)
    assert abs(_zorv.Talbot(N=50)(F, 10.0) / exact - 1.0) > 1e-3
    assert _zorv.Talbot(N=50, SHIFT=3.0)(F, 10.0) == pytest.approx(exact, rel=1e-7)


# A plan of Talbot combines with the rule's factors that do not depend on t,
# a_k = q exp(N z_k) z'_k, and one exp(SHIFT t) per time; the call keeps its
# complex exponential per abscissa.  The two agree within
# (2 N + 4 max|s t| + 8) eps sum|w F|.
FACTORED_BATTERY = {
    "1/(s+1)": lambda s: 1.0 / (s + 1.0),
    "exp(-sqrt s)/s": lambda s: np.exp(-np.sqrt(s)) / s,
    "1/(s^2+1)": lambda s: 1.0 / (s * s + 1.0),
    "log(s)/s": lambda s: np.log(s) / s,
    "1/(s-1)": lambda s: 1.0 / (s - 1.0),
}


@pytest.mark.parametrize("F", FACTORED_BATTERY.values(), ids=FACTORED_BATTERY)
@pytest.mark.parametrize("N, SHIFT", [(8, 0.0), (25, 0.0), (50, 0.0), (50, 2.5), (64, 0.5),
                                      (101, 0.0), (300, 1.0)])
def test_plan_agrees_with_the_call_within_the_stated_bound(F, N, SHIFT):
    inv = zorv.Talbot(N=N, SHIFT=SHIFT)
    t = np.geomspace(1e-3, 60.0, 157)
    plan = zorv.Plan(inv, t)
    with np.errstate(all="ignore"):
        values = F(plan.s)
        one_call = inv(F, t)
        f, err = plan.combine(values, error=True)
        weighted = plan.weights * values
        size = np.sum(np.abs(weighted), axis=-1)
        bound = (2 * N + 4 * np.max(np.abs(plan.s * t[:, None]), axis=-1) + 8) * EPS * size
    finite = np.isfinite(one_call)
    assert np.all(np.isfinite(f[finite]))
    assert np.all(np.abs(f - one_call)[finite] <= bound[finite])
    # the weights are the plan's: their sum is its f to the same bound
    assert np.all(np.abs(np.sum(weighted, axis=-1).real - f)[finite] <= bound[finite])
    assert plan.combine(values).tobytes() == f.tobytes()
    assert np.all(err[finite] >= 0)


@pytest.mark.parametrize("N, SHIFT, t", [(50, 100.0, [5.0, 8.0, 20.0]),  # exp(SHIFT t) overflows
                                         (600, 0.0, [0.5, 2.0]),  # exp(N z_k) leaves the range
                                         (50, 0.0, [np.inf, np.nan, 1.0])])
def test_plan_takes_the_calls_sum_where_the_factors_leave_the_range(N, SHIFT, t):
    inv = zorv.Talbot(N=N, SHIFT=SHIFT)
    F = lambda s: 1.0 / (s + 1.0)  # noqa: E731
    plan = zorv.Plan(inv, t)
    with np.errstate(all="ignore"):
        f = plan.combine(F(plan.s))
        one_call = inv(F, np.asarray(t))
        factored = np.isfinite(np.asarray(t)) & (N < 500) & (SHIFT * np.asarray(t) < 700)
    assert f[~factored].tobytes() == one_call[~factored].tobytes()
