"""
Queueing: the busy period of the M/M/1 queue
============================================

Customers arrive at rate λ and are served one at a time at rate μ > λ.  A
*busy period* runs from the arrival that finds the server idle to the next
moment the queue is empty.  Its Laplace-Stieltjes transform B(s) solves
Kendall's functional equation B(s) = μ / (s + μ + λ − λ B(s)), a quadratic:

.. math:: B(s) = \\frac{\\lambda + \\mu + s - \\sqrt{(\\lambda + \\mu + s)^2
          - 4 \\lambda \\mu}}{2 \\lambda},

and its density has a closed form with the modified Bessel function I1:

.. math:: g(t) = \\frac{1}{t} \\sqrt{\\frac{\\mu}{\\lambda}}\\,
          e^{-(\\lambda + \\mu) t} I_1\\bigl(2 t \\sqrt{\\lambda \\mu}\\bigr).

The root has two branch points on the negative real axis,
s = −(√μ ∓ √λ)².  Written as above, NumPy's principal root of the
quadratic puts the cut where the quadratic is negative: the segment between the
branch points *and* the whole vertical line Re s = −(λ + μ).  Written as the
product √(s + (√μ − √λ)²) · √(s + (√μ + √λ)²), each cut runs left from its
branch point, and the transform is analytic off the negative real axis, as
:class:`zorv.Hyperbola` needs.
"""

import matplotlib.pyplot as plt
import numpy as np
import scipy.special

import zorv

ARRIVALS, SERVICE = 0.8, 1.0  # λ and μ: the server is busy 80 % of the time
near = (np.sqrt(SERVICE) - np.sqrt(ARRIVALS)) ** 2  # the branch points are at −near, −far
far = (np.sqrt(SERVICE) + np.sqrt(ARRIVALS)) ** 2


def busy_period(s):
    """B(s) with both cuts running left along the real axis."""
    root = np.sqrt(s + near) * np.sqrt(s + far)
    return (ARRIVALS + SERVICE + s - root) / (2.0 * ARRIVALS)


def busy_period_principal_root(s):
    """The same function written with the principal root of the quadratic."""
    root = np.sqrt((ARRIVALS + SERVICE + s) ** 2 - 4.0 * ARRIVALS * SERVICE)
    return (ARRIVALS + SERVICE + s - root) / (2.0 * ARRIVALS)


def density(t):
    """g(t) from the exponentially scaled Bessel function, which cannot overflow."""
    rate = 2.0 * np.sqrt(ARRIVALS * SERVICE)
    return (np.sqrt(SERVICE / ARRIVALS) / t * scipy.special.ive(1, rate * t)
            * np.exp(-(ARRIVALS + SERVICE - rate) * t))


t = np.geomspace(0.01, 100.0, 300)
exact = density(t)
curve = zorv.Hyperbola(N=64, conjugate_symmetric=True)
g, err = zorv.invert(busy_period, t, curve, error=True)

# %%
# Against the Bessel closed form
# ------------------------------

print(f"largest error {np.max(np.abs(g - exact)):.1e}, largest estimate {err.max():.1e}")
assert np.max(np.abs(g - exact)) < 1e-11
assert np.all(err >= np.abs(g - exact))
# g(0+) = μ: a busy period that ends with its first customer's service.
print(f"g(0.01) = {g[0]:.6f}, μ = {SERVICE}")

# %%
# The principal root: a wrong answer the estimate does not see
# ------------------------------------------------------------
# The hyperbola crosses the line Re s = −(λ + μ) = −1.8, where the principal
# root jumps.  The rule then converges to a wrong value, and its error estimate
# compares two rules that agree on it: no inverter's estimate can see a
# singularity its contour was not built around.

wrong, wrong_err = zorv.invert(busy_period_principal_root, t, curve, error=True)
print(f"principal root: largest error {np.max(np.abs(wrong - exact)):.2f}, largest estimate "
      f"{wrong_err.max():.1e}")
assert np.max(np.abs(wrong - exact)) > 0.5

# %%
# The density
# -----------

fig, (ax, ax_err) = plt.subplots(1, 2, figsize=(10, 4), constrained_layout=True)
ax.loglog(t, exact, color="black", lw=2.5, alpha=0.35, label="closed form")
ax.loglog(t, g, label="Hyperbola, product of roots")
ax.loglog(t, np.abs(wrong), "--", label="Hyperbola, principal root (|f|)")
ax.set_ylim(1e-6, 2)
ax.set_xlabel("t")
ax.set_ylabel("g(t)")
ax.set_title(f"busy-period density, λ = {ARRIVALS}, μ = {SERVICE}")
ax.legend(fontsize="small")
ax_err.loglog(t, np.maximum(np.abs(g - exact), 1e-17), label="|error|")
ax_err.loglog(t, err, label="estimate")
ax_err.set_xlabel("t")
ax_err.set_title("product of roots: error and estimate (64 evaluations)")
ax_err.legend()
plt.show()
