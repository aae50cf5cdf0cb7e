"""What a window's contours step over, seen from the values they hold: a
rational fit of F.

A hyperbola's value at t is the sum of the residues of F(s) e^(s t) left of
its contour; a singularity right of it (a pole off the negative real axis,
a pole of positive real part) is missed, and the rule converges, with a
small estimate, to the wrong function.  A second contour that passes the
same singularity on the same side agrees with it.  F's values on the
contours determine F's poles near them, though: AAA (Nakatsukasa, Sete and
Trefethen, SIAM J. Sci. Comput. 40 (2018) A1494-A1522) fits a rational
function to them, and a pole of the fit that lies right of a contour, is
determined by the data (its residue large against the fit's error at the
distance of the nearest node) and whose contribution r e^(p t) exceeds the
tolerance at a time makes that time's value invalid.  The same poles say
what a De Hoog line must do instead: move right of a pole of positive real
part (the shift theorem), and resolve the frequency of a pole near the
imaginary axis (its band 2 M pi / T at least twice the frequency).

What a fit cannot see: poles far from every node (their residues drown in
the fit's error) and an alias at a rule's own grid frequency (nothing in
F's values on the contour shows it)."""

from __future__ import annotations

import math
from typing import TYPE_CHECKING

import numpy as np

from .checks import EPS

if TYPE_CHECKING:
    from .state import Tolerance

# The fit's relative error need not fall below this (the rounding of F's
# values); a fit that does not reach it within MAX_SUPPORT points is
# inconclusive about growth it cannot resolve.
FIT_RTOL = 1e-13

# At most this many support points: a branch cut is fitted by a cluster of
# some 30-40 poles; more costs time and adds no pole the data determine.
MAX_SUPPORT = 40

# Support points join AAA's fit 1 + m // STEP_GROWTH at a time once m are in
# (one at a time while few: the first choices matter most), and its weights
# solve the least-squares problem on at most LS_ROWS_PER_TERM rows per term:
# the singular value decompositions are most of the fit's time.
STEP_GROWTH = 8
LS_ROWS_PER_TERM = 3

# While the fit's relative error is above this, its weights come from the
# Gram matrix A^H A of the Loewner matrix (accurate to about sqrt(eps) of
# the error's scale), below it from A's singular value decomposition.
GRAM_ACCURATE = 1e-6

# A pole is determined by the data when its residue, over its distance to
# the nearest node, is this many times the fit's error: a pole whose pull
# on the nearest value is within the fit's error could move or vanish.
DETERMINED = 100.0

# Right of a contour a pole needs only this many times the fit's error when
# a refit confirms it (it can only send times to De Hoog).
RIGHT_DETERMINED = 3.0

# ... and a pole of F pulls the value at the nearest node by no more than
# about F's values there: one that would pull it this many times F's largest
# value is not F's.
PULL_BEYOND = 10.0


# A pole is confirmed by a refit on other nodes that finds one within this
# fraction of its modulus, pulling the nearest value by the same within
# this factor.
CONFIRM_DISTANCE = 1e-2
CONFIRM_RESIDUE = 2.0


# Poles of the fit within this fraction of their modulus of each other are
# one pole (of higher order, or split by rounding); its principal part has
# this many terms, from the trapezoidal rule at CIRCLE_POINTS points.
CLUSTER = 1e-4
MOMENTS = 3
CIRCLE_POINTS = 32


class PoleFit:
    """A rational fit's poles, grouped where they coincide (a double pole
    comes out of the fit as a close pair, or with no simple residue), each
    group's principal part sum_j c_j (s - p)^-j (moments, j = 1..MOMENTS),
    the fit's error on the nodes, F's scale there, the nodes and values it
    was fitted on, its support points, and whether it reached FIT_RTOL
    (conclusive)."""

    def __init__(self, poles: np.ndarray, moments: np.ndarray, error: float, scale: float,
                 nodes: np.ndarray, conclusive: bool, support: np.ndarray,
                 values: np.ndarray) -> None:
        self.poles, self.moments = poles, moments
        self.error, self.scale, self.nodes = error, scale, nodes
        self.conclusive, self.support = conclusive, support
        self.values = values
        self.pull = self.pulls(nodes)

    def pulls(self, nodes: np.ndarray) -> np.ndarray:
        """Per pole: how much its principal part pulls F's value at the
        nearest of nodes, max_j |c_j| / dist^j (pull: on the fit's own)."""
        if not self.poles.size:
            return np.zeros(0)
        distance = np.abs(self.poles[:, None] - nodes[None, :]).min(axis=1)
        powers = distance[:, None] ** np.arange(1, MOMENTS + 1)[None, :]
        with np.errstate(divide="ignore", invalid="ignore", over="ignore"):
            return np.max(np.abs(self.moments) / powers, axis=1)

    def determined(self, factor: float = DETERMINED) -> np.ndarray:
        """Per pole: its pull is factor times the fit's error, and at most
        PULL_BEYOND times F's largest value on the nodes."""
        pull = self.pull
        floor = max(self.error, EPS * self.scale)
        # a pole whose pull exceeds F's values near it by far is not F's: an
        # artefact of the fit beside a node (a support point of weight ~0)
        return np.isfinite(pull) & (pull >= factor * floor) & (pull <= PULL_BEYOND * self.scale)

    def contributions(self, times: np.ndarray, which: np.ndarray) -> np.ndarray:
        """(times, poles of which): the size of each principal part's
        inverse, e^(Re p t) sum_j |c_j| t^(j-1) / (j-1)!."""
        j = np.arange(MOMENTS)
        factorial = np.cumprod(np.maximum(j, 1)).astype(float)
        with np.errstate(over="ignore", invalid="ignore"):
            growth = np.exp(np.outer(times, self.poles[which].real))
            powers = times[:, None] ** j[None, :] / factorial[None, :]  # (times, MOMENTS)
            size = growth * (powers @ np.abs(self.moments[which]).T)
        return np.where(np.isnan(size), np.inf, size)


def aaa_weights(z: np.ndarray, f: np.ndarray, target: float,
                terms: int) -> tuple[np.ndarray, np.ndarray, float]:
    """AAA (Nakatsukasa, Sete and Trefethen 2018, algorithm 2.1): support
    points chosen greedily where the fit errs most, the barycentric weights
    the smallest right singular vector of the Loewner matrix on the other
    points; until the error is at most target or terms points are used.
    For speed, 1 + m // STEP_GROWTH points join per step once m are in, and
    the weights solve the least-squares problem on at most LS_ROWS_PER_TERM
    rows per term spread over the free points (the error is measured on
    all).  Returns the support points' indices and weights of the iterate
    of smallest error, and that error."""
    free = np.ones(z.size, dtype=bool)
    loewner = np.empty((z.size, terms), dtype=complex)
    support: list[int] = []
    r = np.full(z.size, np.mean(f))
    best: tuple[float, int, np.ndarray] = (np.inf, 0, np.empty(0, dtype=complex))
    while len(support) < terms:
        k = min(1 + len(support) // STEP_GROWTH, terms - len(support))
        misfit = np.where(free, np.abs(f - r), -1.0)
        for j in np.argsort(misfit)[::-1][:k].tolist():
            free[j] = False
            with np.errstate(divide="ignore", invalid="ignore"):
                loewner[:, len(support)] = (f - f[j]) / (z - z[j])
            support.append(j)
        m = len(support)
        rows = np.flatnonzero(free)
        rows = rows[:: max(1, rows.size // (LS_ROWS_PER_TERM * m))]
        a = loewner[rows, :m]
        if best[0] > GRAM_ACCURATE:
            # the smallest eigenvector of A^H A: the same vector, to the
            # square root of the rounding, at a fraction of the cost
            weights = np.linalg.eigh(a.conj().T @ a)[1][:, 0]
        else:
            weights = np.linalg.svd(a, full_matrices=False)[2][-1].conj()
        with np.errstate(divide="ignore", invalid="ignore"):
            cauchy = 1.0 / (z[free, None] - z[None, support])
            r = f.copy()
            r[free] = (cauchy @ (weights * f[support])) / (cauchy @ weights)
        error = float(np.max(np.abs(f - r)))
        if error < best[0]:
            best = (error, m, weights)
        if error <= target:
            break
    error, m, weights = best
    return np.array(support[:m]), weights, error


def barycentric_poles(zj: np.ndarray, w: np.ndarray) -> np.ndarray:
    """The poles of r = n/d, n = sum w_j f_j / (z - z_j), d = sum w_j / (z - z_j).
    The zeros of d are the eigenvalues of P Z on the null space of w^T
    (Z = diag(z_j), P = I - 1 w^T / sum w, the projection along 1 onto it):
    (Z - p) y = c 1 with w^T y = 0 is d(p) = 0.  An orthonormal basis Q of
    that null space makes it the standard problem of Q^H P Z Q, of order
    m - 1 (no pole at infinity to discard)."""
    m = zj.size
    if m < 2 or np.sum(w) == 0:
        return np.empty(0, dtype=complex)
    q = np.linalg.qr(np.conj(w)[:, None], mode="complete")[0][:, 1:]
    pz = np.diag(zj) - np.outer(np.ones(m), w * zj) / np.sum(w)
    poles = np.linalg.eigvals(q.conj().T @ pz @ q)
    return poles[np.isfinite(poles)]


def barycentric(z: np.ndarray, zj: np.ndarray, fj: np.ndarray, w: np.ndarray) -> np.ndarray:
    """r(z) of the barycentric form (z away from the support points)."""
    with np.errstate(divide="ignore", invalid="ignore"):
        cauchy = w[None, :] / (z[:, None] - zj[None, :])
    return (cauchy @ fj) / cauchy.sum(axis=1)


def principal_parts(poles: np.ndarray, zj: np.ndarray, fj: np.ndarray, w: np.ndarray,
                    nodes: np.ndarray) -> tuple[np.ndarray, np.ndarray]:
    """The poles grouped where they lie within CLUSTER of each other (of
    their modulus), and each group's principal part: the moments
    c_j = (1 / 2 pi i) oint r(z) (z - p)^(j-1) dz, j = 1..MOMENTS, by the
    trapezoidal rule at CIRCLE_POINTS points of a circle about the group's
    centre p, of half the distance to the nearest other group or node
    (geometrically accurate: no other singularity within twice the radius)."""
    groups: list[complex] = []
    for p in sorted(poles.tolist(), key=abs):
        for k, g in enumerate(groups):
            if abs(p - g) <= CLUSTER * max(abs(g), 1e-3):
                groups[k] = 0.5 * (g + p)
                break
        else:
            groups.append(p)
    centres = np.array(groups, dtype=complex)
    moments = np.zeros((centres.size, MOMENTS), dtype=complex)
    theta = np.exp(2j * np.pi * np.arange(CIRCLE_POINTS) / CIRCLE_POINTS)
    for k in range(centres.size):
        others = np.concatenate([np.delete(centres, k), nodes])
        radius = 0.5 * float(np.min(np.abs(others - centres[k]))) if others.size else 1.0
        offset = radius * theta
        r = barycentric(centres[k] + offset, zj, fj, w)
        for j in range(MOMENTS):
            moments[k, j] = np.mean(r * offset ** (j + 1))
    return centres, moments


def fit_poles(s: np.ndarray, v: np.ndarray) -> PoleFit | None:
    """The AAA fit of F's values v at the nodes s (one component) to a
    relative error FIT_RTOL, with at most (n - 1) / 2 support points of the n nodes
    (the least-squares problem of the weights stays overdetermined).  The
    fit runs on s and v scaled to order one (a window's abscissae are of
    order 1/t, its values anything), its poles and residues scaled back.
    None where too few finite values remain or F is zero on them."""
    finite = np.isfinite(v)
    s, v = s[finite], v[finite]
    terms = min(MAX_SUPPORT, (s.size - 1) // 2)
    if terms < 2:
        return None
    scale = float(np.max(np.abs(v)))
    size = float(np.max(np.abs(s)))
    if not (0.0 < scale < np.inf and 0.0 < size < np.inf):
        return None
    z, w = s / size, v / scale
    # a residue r e^(p t) matters at the tolerance however small r is where
    # Re p t is large: the fit resolves all it can (FIT_RTOL), not what the
    # tolerance alone asks
    with np.errstate(all="ignore"):
        try:
            support, weights, error = aaa_weights(z, w, FIT_RTOL, terms)
            zj, fj = z[support], w[support]
            poles, moments = principal_parts(barycentric_poles(zj, weights), zj, fj, weights, z)
        except np.linalg.LinAlgError:
            return None
    if not np.isfinite(error):
        return None
    # F(s) = scale r(s / size): a pole p of r is one of F at size p, and
    # c_j (z - p)^-j is scale size^j c_j (s - size p)^-j
    poles = poles * size
    moments = moments * (scale * size ** np.arange(1, MOMENTS + 1))[None, :]
    keep = np.isfinite(poles) & np.isfinite(moments).all(axis=1)
    return PoleFit(poles[keep], moments[keep], error * scale, scale, s, error <= FIT_RTOL, support,
                   v)


def refit_confirms(fit: PoleFit, which: np.ndarray, factor: float = DETERMINED) -> np.ndarray:
    """Per pole of fit among which (a mask): a second fit, on the nodes that
    were not the first one's support points, has a
    determined pole within CONFIRM_DISTANCE of it with a residue within a
    factor CONFIRM_RESIDUE.  A pole of F stays where it is whatever nodes
    the fit interpolates; one the fit made up to lower its error (far from
    the nodes, where nothing pins it) moves or vanishes."""
    confirmed = np.zeros(fit.poles.size, dtype=bool)
    if not which.any():
        return confirmed
    other = np.ones(fit.nodes.size, dtype=bool)
    other[fit.support] = False
    second = fit_poles(fit.nodes[other], fit.values[other])
    if second is None:
        return confirmed
    kept = second.determined(factor)
    # the pulls on the same nodes (the second fit lacks the first's support
    # points, among them the nodes nearest a pole)
    q, pq = second.poles[kept], second.pulls(fit.nodes)[kept]
    if not q.size:
        return confirmed
    pull = fit.pull
    span = 1e-3 * float(np.max(np.abs(fit.nodes)))
    for k in np.flatnonzero(which).tolist():
        p = fit.poles[k]
        near = np.abs(q - p) <= CONFIRM_DISTANCE * max(abs(p), span)
        with np.errstate(divide="ignore", invalid="ignore"):
            ratio = pq[near] / pull[k]
        confirmed[k] = bool(np.any((ratio >= 1 / CONFIRM_RESIDUE) & (ratio <= CONFIRM_RESIDUE)))
    return confirmed


def contour_x(y: np.ndarray, contour: dict[str, float]) -> np.ndarray:
    """The real part of a hyperbola at height y: mu + SHIFT - B sqrt(1 + (y/A)^2),
    A = mu cos alpha, B = mu sin alpha."""
    mu, alpha = contour["mu"], contour["alpha"]
    a, b = mu * math.cos(alpha), mu * math.sin(alpha)
    return mu + contour["SHIFT"] - b * np.sqrt(1.0 + (y / a) ** 2)


def right_of(poles: np.ndarray, contours: list[dict[str, float]]) -> np.ndarray:
    """Per pole and contour: the pole lies right of the contour (that
    contour's rule misses its residue)."""
    side = np.zeros((poles.size, len(contours)), dtype=bool)
    for k, c in enumerate(contours):
        side[:, k] = poles.real > contour_x(poles.imag, c)
    return side


class Singularities:
    """What the fits of a window's components found that its values miss,
    per time: how much (the size of the residues missed, an estimate of the
    error), the frequency a De Hoog band must resolve and the growth a line
    must pass; and whether some fit stayed too coarse to see poles near the
    contours (inconclusive)."""

    def __init__(self, n: int) -> None:
        self.missed = np.zeros(n)
        self.frequency = np.zeros(n)
        self.growth = np.zeros(n)
        self.inconclusive = False


def missed_residues(fits: list[PoleFit | None], contours: list[dict[str, float]],
                    rule_of: np.ndarray, times: np.ndarray, f: np.ndarray,
                    tol: Tolerance) -> Singularities:
    """Per time of the window (values f, rows of components; rule_of the
    index of the contour whose rule gave the value, -1 for any of them):
    the residues r e^(p t) of the determined poles right of that contour
    that exceed the tolerance there, and the frequency and growth of every
    determined pole whose residue does (a De Hoog line must resolve those
    wherever it lies), as a Singularities."""
    found = Singularities(times.size)
    with np.errstate(invalid="ignore"):
        bound = tol.of(f).min(axis=1)
    for fit in fits:
        if fit is None:
            continue
        if not fit.conclusive:
            found.inconclusive = True
        strict = fit.determined()
        # Poles that would hand times on or move a line right are confirmed
        # by a refit first (a made-up pole far right, of tiny residue, would
        # otherwise read as growth e^(Re p t)).  Right of a contour, where a
        # pole can only send times to De Hoog, the refit carries the proof
        # and a pull of RIGHT_DETERMINED times the error suffices: a branch
        # cut fitted to 1e-6 hides the poles of a small oscillation from the
        # strict test.
        side = right_of(fit.poles, contours)  # (poles, contours)
        side_any = np.asarray(side.any(axis=1))
        loose = fit.determined(RIGHT_DETERMINED) & side_any
        suspect = (strict & (side_any | (fit.poles.real > 0))) | loose
        keep = strict & ~suspect
        if suspect.any():
            keep |= suspect & refit_confirms(fit, suspect, RIGHT_DETERMINED)
        if not keep.any():
            continue
        p, side, side_any = fit.poles[keep], side[keep], side_any[keep]
        strict = strict[keep]
        size = fit.contributions(times, keep)
        matters = size > bound[:, None]  # (times, poles)
        if not matters.any():
            continue
        found.frequency = np.maximum(found.frequency, np.where(
            matters, np.abs(p.imag)[None, :], 0.0).max(axis=1))
        # growth a line must pass: e^(Re p t) more than an e-fold at the
        # time (a pole on the imaginary axis is fitted a rounding off it)
        rising = matters & strict[None, :] & (np.outer(times, p.real) > 1.0)
        found.growth = np.maximum(found.growth, np.where(
            rising, p.real[None, :], 0.0).max(axis=1))
        # (times, poles): right of the contour of each time's rule
        right = np.where(rule_of[:, None] >= 0, side.T[np.maximum(rule_of, 0)],
                         side_any[None, :])
        missed = matters & right
        found.missed = np.maximum(found.missed, np.where(missed, size, 0.0).sum(axis=1))
    return found
