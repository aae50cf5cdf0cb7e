"""
Heat conduction: a rod cooling from a hot patch
===============================================

A rod 0 < x < 1 with its ends held at 0 starts with a hot patch on
0.3 < x < 0.5 and cools by u_t = u_xx.  Discretised in space by finite
differences (n unknowns, A the second difference over h²), its Laplace
transform is one linear solve per abscissa,

.. math:: \\bar u(s) = (sI - A)^{-1} b,

the expensive kind of F that :class:`zorv.Plan` and :class:`zorv.Hyperbola`
are made for: A is symmetric with eigenvalues on the negative real axis, so one
hyperbola serves the whole history, and A and b are real, so only the upper
half of the contour is solved (``conjugate_symmetric=True``).  28 solves give
the temperature at 200 points for 400 times; a per-time inverter such as
``Talbot(N=24)`` would need 9 600.

F is vector-valued here: each solve returns the whole profile, so the values
have shape ``(28, n)`` and f has shape ``(400, n)``, every component inverted
from the same 28 solves.  (``examples/distributed.py`` sends the same solves to
a Dask cluster, on a finer grid.)
"""

import matplotlib.pyplot as plt
import numpy as np
import scipy.sparse as sp
import scipy.sparse.linalg as spla

import zorv

n = 200
h = 1.0 / (n + 1)
x = np.linspace(h, 1.0 - h, n)
A = (sp.diags([np.ones(n - 1), -2.0 * np.ones(n), np.ones(n - 1)], [-1, 0, 1]) / h**2).tocsc()
b = ((0.3 < x) & (x < 0.5)).astype(float)
identity = sp.identity(n, format="csc")

t = np.linspace(0.005, 0.1, 400)
plan = zorv.Plan(zorv.Hyperbola(N=28, conjugate_symmetric=True), t)
print(f"{t.size} times, {plan.s.size} solves")

# %%
# Evaluate F yourself: one sparse solve per abscissa, anywhere
# ------------------------------------------------------------
# ``plan.s`` holds the 28 abscissae; the solves could run on other processes
# or machines.  The values go back to ``combine`` in the shape of ``plan.s``
# followed by the profile's axis.

values = np.array([spla.spsolve(s * identity - A, b) for s in plan.s])
u, err = plan.combine(values, error=True)
print(f"values {values.shape} -> u {u.shape}")

# %%
# Against the exact solution of the discretised equation
# ------------------------------------------------------
# A's eigenvectors are sampled sines, v_k(x_j) = √(2h) sin(kπx_j), with
# eigenvalues −(4/h²) sin²(kπh/2), so exp(tA) b is a sum over k.

k = np.arange(1, n + 1)
V = np.sqrt(2.0 * h) * np.sin(np.pi * np.outer(x, k))
eigenvalues = -(4.0 / h**2) * np.sin(k * np.pi * h / 2.0) ** 2
exact = (np.exp(np.outer(t, eigenvalues)) * (V.T @ b)) @ V.T  # shape (400, n)
error = np.max(np.abs(u - exact))
print(f"largest error over all times and points: {error:.1e}; largest estimate {err.max():.1e}")
assert error < 1e-10
assert np.all(err >= np.abs(u - exact))

# %%
# The temperature map and the middle of the rod
# ---------------------------------------------

fig, (ax_map, ax_mid) = plt.subplots(1, 2, figsize=(10, 4), constrained_layout=True)
image = ax_map.pcolormesh(x, t, u, shading="auto", cmap="inferno")
fig.colorbar(image, ax=ax_map, label="u")
ax_map.set_xlabel("x")
ax_map.set_ylabel("t")
ax_map.set_title("u(x, t) from 28 solves")
middle = n // 2
ax_mid.plot(t, u[:, middle], label="u(1/2, t)")
ax_mid.semilogy(t, np.maximum(np.abs(u[:, middle] - exact[:, middle]), 1e-17), label="|error|")
ax_mid.semilogy(t, err[:, middle], label="estimate")
ax_mid.set_xlabel("t")
ax_mid.set_title("the middle of the rod")
ax_mid.legend()
plt.show()
