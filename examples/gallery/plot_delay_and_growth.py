"""
Control: a step response with dead time, and an unstable system
===============================================================

Two transfer functions from control engineering, each inverted with its error
estimate drawn beside the true error.

**Dead time.** A first-order lag with time constant T behind a transport delay
τ answers a unit step with

.. math:: F(s) = \\frac{e^{-\\tau s}}{s (1 + T s)}, \\qquad
          f(t) = \\bigl(1 - e^{-(t - \\tau)/T}\\bigr) \\, H(t - \\tau).

e^(−τs) grows without bound left of the imaginary axis, so contours that bend
left (Talbot, Hyperbola) cannot take it; :class:`zorv.DeHoog` samples F on a
vertical line only and handles delays and steps.

**Growth.** A system with a pole at s = a > 0 grows like e^(at).  De Hoog's line
Re s = γ moves left as t grows (γ is proportional to 1/t), and once it passes
the pole the result is wrong; the estimate says so (it is infinite).  The shift
theorem, f(t) = e^(at) · L⁻¹[F(s + a)](t), moves the pole to the origin, and the
estimate scales with the same factor.
"""

import matplotlib.pyplot as plt
import numpy as np

import zorv

DELAY, LAG = 1.0, 0.5


def dead_time(s):
    return np.exp(-DELAY * s) / (s * (1.0 + LAG * s))


t = np.linspace(0.05, 5.0, 400)
step = np.where(t > DELAY, 1.0 - np.exp(-(t - DELAY) / LAG), 0.0)
f, err = zorv.invert(dead_time, t, zorv.DeHoog(), error=True)
error = np.abs(f - step)

# %%
# The step response
# -----------------
# Away from the jump at t = τ the result is accurate to a few units in 1e-8,
# and the estimate follows the error: it is an estimate, not a bound, and
# where the error is above 1e-12 here it is at least half of it.  At the jump
# the series shows its Gibbs oscillation; the estimate rises with the error
# there but may fall short of it by a factor of 10.

away = np.abs(t - DELAY) > 0.1
print(f"away from the jump: largest error {error[away].max():.1e}")
assert error[away].max() < 1e-7
relevant = away & (error > 1e-12)
assert np.all(2.0 * err[relevant] >= error[relevant])
at_jump = error > 1e-4
print(f"at the jump: errors {error[at_jump].min():.1e} to {error[at_jump].max():.1e}, "
      f"estimates {err[at_jump].min():.1e} to {err[at_jump].max():.1e}")
assert np.all(10.0 * err[at_jump] >= error[at_jump])

# %%
# The unstable system, directly and shifted
# -----------------------------------------

GROWTH = 0.5


def unstable(s):
    return 1.0 / ((s - GROWTH) * (s + 1.0))


t2 = np.linspace(0.1, 15.0, 300)
exact = (np.exp(GROWTH * t2) - np.exp(-t2)) / (1.0 + GROWTH)
direct, direct_err = zorv.invert(unstable, t2, zorv.DeHoog(), error=True)
g, g_err = zorv.invert(lambda s: unstable(s + GROWTH), t2, zorv.DeHoog(), error=True)
shifted, shifted_err = np.exp(GROWTH * t2) * g, np.exp(GROWTH * t2) * g_err

wrong = np.abs(direct - exact) > 1e-6 * exact
print(f"directly: wrong from t = {t2[wrong][0]:.2f} on, largest relative error "
      f"{np.max(np.abs(direct - exact) / exact):.1f}; infinite estimates: "
      f"{np.count_nonzero(np.isinf(direct_err))} of {t2.size}")
print(f"shifted: largest relative error {np.max(np.abs(shifted - exact) / exact):.1e}")
assert np.all(direct_err >= np.abs(direct - exact))  # every wrong value is flagged
assert np.max(np.abs(shifted - exact) / exact) < 1e-12
assert np.all(shifted_err >= np.abs(shifted - exact))

# %%
# Results and errors
# ------------------

fig, axes = plt.subplots(2, 2, figsize=(10, 7), constrained_layout=True)
axes[0, 0].plot(t, step, color="black", lw=2.5, alpha=0.35, label="exact")
axes[0, 0].plot(t, f, label="DeHoog")
axes[0, 0].set_title(f"step response, τ = {DELAY}, T = {LAG}")
axes[0, 0].legend()
axes[1, 0].semilogy(t, np.maximum(error, 1e-17), label="|error|")
axes[1, 0].semilogy(t, np.maximum(err, 1e-17), label="estimate")
axes[1, 0].set_ylim(1e-17, 1)
axes[1, 0].set_xlabel("t")
axes[1, 0].legend()
axes[0, 1].semilogy(t2, exact, color="black", lw=2.5, alpha=0.35, label="exact")
axes[0, 1].semilogy(t2, np.abs(direct), label="DeHoog, directly (|f|)")
axes[0, 1].semilogy(t2, shifted, "--", label="DeHoog, shifted")
axes[0, 1].set_title(f"unstable system, pole at s = {GROWTH}")
axes[0, 1].legend()
finite = np.where(np.isinf(direct_err), np.nan, direct_err)
axes[1, 1].semilogy(t2, np.abs(direct - exact) / exact, label="directly: relative error")
axes[1, 1].semilogy(t2, finite / exact, ":", label="directly: estimate (gaps: infinite)")
axes[1, 1].semilogy(t2, np.maximum(np.abs(shifted - exact) / exact, 1e-17),
                    label="shifted: relative error")
axes[1, 1].semilogy(t2, shifted_err / exact, label="shifted: estimate")
axes[1, 1].set_xlabel("t")
axes[1, 1].legend(fontsize="small")
plt.show()
