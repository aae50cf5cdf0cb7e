"""
Groundwater: Theis and Hantush well functions
=============================================

A well pumping at a constant rate Q from a confined aquifer of transmissivity T
and storativity S lowers the head at distance r by

.. math:: s(r, t) = \\frac{Q}{4 \\pi T} W(u), \\qquad u = \\frac{r^2 S}{4 T t},

where W is the Theis *well function*.  In the Laplace domain the drawdown is a
modified Bessel function, :math:`\\bar s(r, p) = \\frac{Q}{2 \\pi T p}
K_0\\bigl(r \\sqrt{S p / T}\\bigr)`, so that with the time τ = 1/(4u)

.. math:: W\\Bigl(\\frac{1}{4\\tau}\\Bigr) = \\mathcal{L}^{-1}
          \\Bigl[\\frac{2 K_0(\\sqrt p)}{p}\\Bigr](\\tau).

A *leaky* aquifer, fed through an aquitard with leakage factor B, has
Hantush's well function W(u, r/B) instead; leakage adds β² = (r/B)² under the
root:

.. math:: W\\Bigl(\\frac{1}{4\\tau}, \\beta\\Bigr) = \\mathcal{L}^{-1}
          \\Bigl[\\frac{2 K_0(\\sqrt{p + \\beta^2})}{p}\\Bigr](\\tau).

Both transforms have their singularities on the negative real axis (a pole at
0, a branch point at 0 or −β²) and real coefficients, so one
:class:`zorv.Hyperbola` serves a whole type curve, folded: 96 evaluations of F
for 300 times over five decades of 1/u.  ``scipy.special.kv(0, z)`` takes the
complex abscissae (``k0`` takes real arguments only).
"""

import matplotlib.pyplot as plt
import numpy as np
import scipy.integrate
import scipy.special

import zorv

inverse_u = np.geomspace(0.1, 1e4, 300)  # the abscissa of a type curve
u = 1.0 / inverse_u
tau = inverse_u / 4.0
curve = zorv.Hyperbola(N=96, conjugate_symmetric=True)


def theis_transform(p):
    return 2.0 * scipy.special.kv(0, np.sqrt(p)) / p


def hantush_transform(beta):
    return lambda p: 2.0 * scipy.special.kv(0, np.sqrt(p + beta * beta)) / p


W, W_err = zorv.invert(theis_transform, tau, curve, error=True)

# %%
# Theis: against a published table and the exponential integral
# --------------------------------------------------------------
# W(u) is the exponential integral E1(u).  The table below is W(u) as the
# hydrogeology texts print it, to four figures.

THEIS_TABLE = {1e-4: 8.633, 1e-3: 6.332, 1e-2: 4.038, 0.1: 1.823, 0.5: 0.5598, 1.0: 0.2194,
               2.0: 0.04890, 5.0: 0.001148}
table_u = np.array(list(THEIS_TABLE))
table_W = zorv.invert(theis_transform, 1.0 / (4.0 * table_u), curve)
for x, w in zip(table_u, table_W, strict=True):
    print(f"u = {x:<7g} W = {w:.10f}   table {THEIS_TABLE[x]}")
    assert abs(w - THEIS_TABLE[x]) <= 5e-4 * THEIS_TABLE[x]  # four figures

exact = scipy.special.exp1(u)
print(f"largest error against E1 over the curve: {np.max(np.abs(W - exact)):.1e}; "
      f"largest estimate: {np.max(W_err):.1e}")
assert np.max(np.abs(W - exact)) < 1e-11
assert np.all(W_err >= np.abs(W - exact))

# %%
# Hantush: against the defining integral
# --------------------------------------
# W(u, β) = ∫_u^∞ exp(−y − β²/(4y)) dy / y, the integral the published tables
# were computed from; here by adaptive quadrature at a few points of each
# curve.  At late times (u → 0) the drawdown levels off at 2 K0(β): the
# leakage balances the pumping.


def hantush_integral(u, beta):
    integrand = lambda y: np.exp(-y - beta * beta / (4.0 * y)) / y  # noqa: E731
    return scipy.integrate.quad(integrand, u, np.inf, epsabs=1e-13, epsrel=1e-12, limit=200)[0]


BETAS = [0.05, 0.1, 0.5, 1.0, 2.0]
leaky = {}
for beta in BETAS:
    leaky[beta] = zorv.invert(hantush_transform(beta), tau, curve)
    some = slice(None, None, 30)
    reference = np.array([hantush_integral(x, beta) for x in u[some]])
    error = np.max(np.abs(leaky[beta][some] - reference))
    plateau = 2.0 * scipy.special.k0(beta)
    print(f"r/B = {beta:<5g} largest error against the integral {error:.1e}; "
          f"W at 1/u = 1e4: {leaky[beta][-1]:.6f}, 2 K0(r/B) = {plateau:.6f}")
    assert error < 1e-9
    if beta >= 0.5:  # the plateau is reached within the curve
        assert abs(leaky[beta][-1] - plateau) < 1e-6 * plateau

# %%
# The type curves
# ---------------

fig, (ax, ax_err) = plt.subplots(1, 2, figsize=(10, 4), constrained_layout=True)
ax.loglog(inverse_u, W, color="black", lw=2, label="Theis")
for beta in BETAS:
    ax.loglog(inverse_u, leaky[beta], lw=1, label=f"Hantush, r/B = {beta:g}")
ax.plot(1.0 / table_u, list(THEIS_TABLE.values()), "o", color="black", mfc="none",
        label="Theis, table")
ax.set_xlabel("1/u")
ax.set_ylabel("W")
ax.set_ylim(1e-3, 20)
ax.legend(fontsize="small")
ax.set_title("Well functions")
ax_err.loglog(inverse_u, np.maximum(np.abs(W - exact), 1e-17), label="|W − E1|")
ax_err.loglog(inverse_u, W_err, label="estimate")
ax_err.set_xlabel("1/u")
ax_err.set_title("Theis: error and its estimate (96 evaluations)")
ax_err.legend()
plt.show()
