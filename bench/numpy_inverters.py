"""The three per-time inverters (Stehfest, Talbot, DeHoog) written as a user
would write them with NumPy: every time at once, vectorised over times.  They
are the baseline that the module's own work is compared with; their results
agree with the module's to 1e-12."""

from __future__ import annotations

import functools
import sys
from pathlib import Path

import numpy as np

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "tools"))
from generate_stehfest_coeffs import table as stehfest_table  # noqa: E402
from talbot_contour import (  # noqa: E402
    PI,
    SLOPE,
    TWO_PI,
    is_middle_node,
    middle_record,
    node_angle,
    precise_formula,
)

LN2 = 0.6931471805599453
STEHFEST_WEIGHTS = {
    2 * (r + 1): np.array(row[: 2 * (r + 1)]) for r, row in enumerate(stehfest_table())
}


def stehfest(F, t: np.ndarray, N: int = 18) -> np.ndarray:
    a = LN2 / t
    s = np.arange(1, N + 1, dtype=float)[None, :] * a[:, None]
    values = np.asarray(F(s.ravel()), dtype=float).reshape(len(t), N)
    weights = STEHFEST_WEIGHTS[N]
    total = np.zeros(len(t))
    for k in range(N):  # increasing k, as the weights alternate and cancel
        total = total + weights[k] * values[:, k]
    return a * total


@functools.cache
def talbot_nodes(N: int) -> tuple[np.ndarray, np.ndarray]:
    """Nodes z(theta_k) and z'(theta_k), evaluated once per N in 200-bit arithmetic,
    as a careful user would (the double formula loses digits of z' next to theta = 0)."""
    z, dz = np.empty(N, dtype=complex), np.empty(N, dtype=complex)
    for k in range(N):
        if is_middle_node(N, k):
            zr, zi, dzr, dzi = middle_record()
            z[k], dz[k] = complex(zr, zi), complex(dzr, dzi)
            continue
        theta = node_angle(N, k)
        zr, dzr = precise_formula(theta)
        z[k], dz[k] = complex(zr, SLOPE * theta), complex(dzr, SLOPE)
    return z, dz


def talbot(F, t: np.ndarray, N: int = 50, SHIFT: float = 0.0) -> np.ndarray:
    z, dz = talbot_nodes(N)
    mu = (N / t)[:, None]
    s = mu * z[None, :] + SHIFT
    values = np.asarray(F(s.ravel()), dtype=complex).reshape(len(t), N)
    terms = np.exp(s * t[:, None]) * values * (mu * dz[None, :])
    return (terms.sum(axis=1) * ((TWO_PI / N) / (2j * PI))).real


@functools.cache
def talbot_factors(N: int) -> np.ndarray:
    """a_k = q exp(N z_k) z'_k, q = h / (2 pi i): the factors of the rule that do
    not depend on t (s_k t = N z_k + SHIFT t, s'_k = (N / t) z'_k)."""
    z, dz = talbot_nodes(N)
    return (np.exp(N * z) * dz) * ((TWO_PI / N) / (2j * PI))


def talbot_factored(F, t: np.ndarray, N: int = 50, SHIFT: float = 0.0) -> np.ndarray:
    """The same rule with its t-independent factors: f(t) = (N/t) exp(SHIFT t)
    Re(sum_k a_k F(s_k)), the sum a matrix-vector product."""
    z, _ = talbot_nodes(N)
    mu = N / t
    s = mu[:, None] * z[None, :] + SHIFT
    values = np.asarray(F(s.ravel()), dtype=complex).reshape(len(t), N)
    return (values @ talbot_factors(N)).real * (mu * np.exp(SHIFT * t))


def dehoog(F, t: np.ndarray, M: int = 40, T_FACTOR: float = 4.0, TOL: float = 1e-16) -> np.ndarray:
    n, N = len(t), 2 * M + 1
    T = t * T_FACTOR
    gamma = (np.log(TOL) * -0.5) / T
    s = gamma[:, None] + 1j * (np.arange(N)[None, :] * PI) / T[:, None]
    a = np.array(F(s.ravel()), dtype=complex).reshape(n, N)
    a[:, 0] *= 0.5
    # Quotient-difference table, one column at a time for all times.
    q = a[:, 1:] / a[:, :-1]
    e = np.zeros((n, N), dtype=complex)
    d = np.empty((n, N), dtype=complex)
    d[:, 0] = a[:, 0]
    for r in range(1, M + 1):
        m = 2 * (M - r)
        e[:, : m + 1] = (q[:, 1 : m + 2] - q[:, : m + 1]) + e[:, 1 : m + 2]
        d[:, 2 * r - 1], d[:, 2 * r] = -q[:, 0], -e[:, 0]
        if r < M:
            q[:, :m] = (e[:, 1 : m + 1] * q[:, 1 : m + 1]) / e[:, :m]
    # Continued fraction by its recurrences, with the closed-form tail.
    z = np.exp(1j * (t * PI) / T)
    A_prev, A = np.zeros(n, dtype=complex), d[:, 0].copy()
    B_prev, B = np.ones(n, dtype=complex), np.ones(n, dtype=complex)
    for k in range(1, N - 1):
        w = z * d[:, k]
        A_prev, A = A, A + A_prev * w
        B_prev, B = B, B + B_prev * w
    h = (1 + z * (d[:, N - 2] - d[:, N - 1])) / 2
    R = -h * (1 - np.sqrt(1 + z * d[:, N - 1] / h**2))
    A, B = A + A_prev * R, B + B_prev * R
    return np.exp(t * gamma) / T * (A / B).real
