"""
Viscoelasticity: fractional relaxation and the Mittag-Leffler function
======================================================================

Many polymers and soft tissues relax more slowly than any exponential: their
stress after a step of strain follows the *fractional* relaxation equation
D^α f = −λ f (a Caputo derivative of order 0 < α ≤ 1, f(0) = 1), whose
solution is the Mittag-Leffler function

.. math:: f(t) = E_\\alpha(-\\lambda t^\\alpha), \\qquad
          E_\\alpha(z) = \\sum_{k \\ge 0} \\frac{z^k}{\\Gamma(\\alpha k + 1)},

and whose Laplace transform is simple:

.. math:: F(s) = \\frac{s^{\\alpha - 1}}{s^\\alpha + \\lambda}.

The transform has a branch point at 0 with its cut along the negative real
axis (NumPy's power of a complex array takes the principal branch) and real
coefficients: one folded :class:`zorv.Hyperbola` gives each curve over four
decades of t from 64 evaluations.  For α = 1 the curve is e^(−λt); between, it
decays like t^(−α) at large t.
"""

import matplotlib.pyplot as plt
import mpmath
import numpy as np
import scipy.special

import zorv

LAMBDA = 1.0
ALPHAS = [0.3, 0.5, 0.7, 0.9, 1.0]
t = np.geomspace(0.01, 100.0, 300)
curve = zorv.Hyperbola(N=64, conjugate_symmetric=True)


def relaxation(alpha):
    return lambda s: s ** (alpha - 1.0) / (s**alpha + LAMBDA)


relaxed = {alpha: zorv.invert(relaxation(alpha), t, curve, error=True) for alpha in ALPHAS}

# %%
# Against the series, summed in 80-digit arithmetic
# -------------------------------------------------
# The series converges for every z but, for z = −x, its terms grow to about
# e^x before they fall (x reaches 63 here), so it is summed with mpmath at 80
# digits.


def mittag_leffler(alpha, z):
    with mpmath.workdps(80):
        alpha, z = mpmath.mpf(alpha), mpmath.mpf(z)
        total, k = mpmath.mpf(0), 0
        while True:
            term = z**k / mpmath.gamma(alpha * k + 1)
            total += term
            if k > abs(z) and abs(term) < mpmath.mpf(10) ** -30:
                return float(total)
            k += 1


some = slice(None, None, 15)
for alpha, (f, err) in relaxed.items():
    reference = np.array([mittag_leffler(alpha, -LAMBDA * x**alpha) for x in t[some]])
    error = np.abs(f[some] - reference)
    print(f"alpha = {alpha}: largest error {error.max():.1e}, largest estimate "
          f"{err[some].max():.1e}")
    assert error.max() < 1e-10
    assert np.all(err[some] >= error)

# Two closed forms besides: E_1(−t) = exp(−t) and E_1/2(−√t) = exp(t) erfc(√t).
assert np.max(np.abs(relaxed[1.0][0] - np.exp(-t))) < 1e-10
assert np.max(np.abs(relaxed[0.5][0] - scipy.special.erfcx(np.sqrt(t)))) < 1e-11

# %%
# The relaxation curves
# ---------------------

fig, (ax, ax_err) = plt.subplots(1, 2, figsize=(10, 4), constrained_layout=True)
for alpha, (f, err) in relaxed.items():
    ax.loglog(t, f, label=f"α = {alpha}")
    ax_err.loglog(t, err, label=f"α = {alpha}")
ax.set_ylim(1e-4, 1.5)
ax.set_xlabel("t")
ax.set_ylabel("E_α(−t^α)")
ax.set_title("relaxation, λ = 1")
ax.legend()
ax_err.set_xlabel("t")
ax_err.set_title("estimated absolute error (64 evaluations per curve)")
plt.show()
