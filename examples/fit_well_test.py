"""Fit a pumping test: transmissivity T and storativity S of a confined aquifer
from drawdown observed in a well at distance r (the Theis model).

The drawdown's Laplace transform is

    F(p) = Q / (4 pi T) * 2 K0(r sqrt(p S / T)) / p,

and its inverse is the Theis curve Q / (4 pi T) W(r^2 S / (4 T t)), W = E1, the
exponential integral, against which the inversion is checked.  Synthetic data
(30 times from a minute to a day, 1 % noise) are fitted by
scipy.optimize.least_squares in the parameters ln T and ln S:

1. with zorv's Jacobian: F returns [F, dF/d ln T, dF/d ln S] in one call (the
   Laplace transform is linear, so the inverse of each component is f and its
   derivatives), on one folded hyperbola for every time;
2. with finite-difference Jacobians (least_squares' default), for comparison;
3. with zorv.jax and jax.jacfwd, if JAX is installed: F in jax.numpy, K0 by
   its integral K0(x) = int_0^inf exp(-x cosh u) du.

It prints the recovered parameters with their standard errors, the
evaluations of F and the time of each fit.

    pip install ".[fit]" && python examples/fit_well_test.py
"""

from __future__ import annotations

import time

import numpy as np
import scipy.special as sc
from scipy.optimize import least_squares

import zorv

Q = 0.01  # pumping rate, m^3/s
R = 30.0  # distance of the observation well, m
TRUE = {"T": 1.2e-3, "S": 2.0e-4}  # m^2/s and dimensionless
TIMES = np.geomspace(60.0, 86400.0, 30)  # s
NOISE = 0.01  # relative
INVERTER = zorv.Hyperbola(N=56, conjugate_symmetric=True, t_min=60.0, t_max=86400.0)


def theis(T: float, S: float, t: np.ndarray) -> np.ndarray:
    """The Theis drawdown in closed form, Q / (4 pi T) E1(r^2 S / (4 T t))."""
    return Q / (4 * np.pi * T) * sc.exp1(R * R * S / (4 * T * t))


def transform_and_derivatives(p: np.ndarray, T: float, S: float) -> np.ndarray:
    """[F, dF/d ln T, dF/d ln S] at the abscissae p: with x = r sqrt(p S / T),
    dx/d ln S = x / 2 = -dx/d ln T and K0' = -K1."""
    x = R * np.sqrt(p * S / T)
    scale = Q / (2 * np.pi * T) / p
    F = scale * sc.kv(0, x)
    dF_dx = -scale * sc.kv(1, x)
    return np.stack([F, -F - dF_dx * x / 2, dF_dx * x / 2], axis=-1)


class Counted:
    """F with a count of the abscissae it was evaluated at."""

    def __init__(self) -> None:
        self.evaluations = 0

    def __call__(self, p: np.ndarray, T: float, S: float) -> np.ndarray:
        self.evaluations += p.size
        return transform_and_derivatives(p, T, S)


def fit_with_zorv(data: np.ndarray) -> tuple[np.ndarray, np.ndarray, int]:
    F = Counted()
    last: dict[bytes, np.ndarray] = {}

    def model(theta: np.ndarray) -> np.ndarray:
        key = theta.tobytes()
        if key not in last:  # f and its Jacobian come from one inversion
            T, S = np.exp(theta)
            last.clear()
            last[key] = zorv.invert(lambda p: F(p, T, S), TIMES, INVERTER)
        return last[key]

    fit = least_squares(lambda th: model(th)[:, 0] / data - 1.0, x0=np.log([1e-3, 1e-3]),
                        jac=lambda th: model(th)[:, 1:] / data[:, None])
    return fit.x, fit.jac, F.evaluations


def fit_with_differences(data: np.ndarray) -> tuple[np.ndarray, np.ndarray, int]:
    F = Counted()

    def residuals(theta: np.ndarray) -> np.ndarray:
        T, S = np.exp(theta)
        return zorv.invert(lambda p: F(p, T, S)[:, 0], TIMES, INVERTER) / data - 1.0

    fit = least_squares(residuals, x0=np.log([1e-3, 1e-3]))
    return fit.x, fit.jac, F.evaluations


def fit_with_jax(data: np.ndarray) -> tuple[np.ndarray, np.ndarray, int] | None:
    try:
        import jax
        import jax.numpy as jnp
    except ImportError:
        return None
    import zorv.jax as zj

    jax.config.update("jax_enable_x64", True)
    # K0(x) = int_0^inf exp(-x cosh u) du (Re x > 0): the trapezoid rule
    # converges exponentially; u = 12 leaves exp(-x cosh 12) negligible.
    u = jnp.linspace(0.0, 12.0, 481)
    du = u[1] - u[0]
    trapezoid = jnp.full(u.shape, du).at[0].set(du / 2).at[-1].set(du / 2)

    def k0(x: jax.Array) -> jax.Array:
        return jnp.sum(trapezoid * jnp.exp(-x[..., None] * jnp.cosh(u)), axis=-1)

    p = zorv.Plan(INVERTER, TIMES).s
    x = R * np.sqrt(p * TRUE["S"] / TRUE["T"])
    assert np.allclose(np.asarray(k0(jnp.asarray(x))), sc.kv(0, x), rtol=1e-12, atol=0)
    evaluations = 0

    def drawdown(theta: jax.Array) -> jax.Array:
        T, S = jnp.exp(theta[0]), jnp.exp(theta[1])
        F = lambda p: Q / (2 * jnp.pi * T) * k0(R * jnp.sqrt(p * S / T)) / p  # noqa: E731
        return zj.invert(F, TIMES, INVERTER) / data - 1.0

    residuals = jax.jit(drawdown)
    jacobian = jax.jit(jax.jacfwd(drawdown))

    def counted(f, per_call):
        def call(theta):
            nonlocal evaluations
            evaluations += per_call
            return np.asarray(f(jnp.asarray(theta)))
        return call

    n = p.size
    fit = least_squares(counted(residuals, n), x0=np.log([1e-3, 1e-3]),
                        jac=counted(jacobian, n))
    return fit.x, fit.jac, evaluations


def report(name: str, result, seconds: float, data: np.ndarray) -> None:
    theta, jac, evaluations = result
    residual = theis(*np.exp(theta), TIMES) / data - 1.0
    dof = TIMES.size - theta.size
    covariance = np.linalg.inv(jac.T @ jac) * (residual @ residual / dof)
    errors = np.sqrt(np.diag(covariance))
    T, S = np.exp(theta)
    print(f"{name:<22} T = {T:.4e} +- {T * errors[0]:.1e}   S = {S:.4e} +- {S * errors[1]:.1e}"
          f"   {evaluations:>5} evaluations of F   {seconds * 1e3:7.1f} ms")
    for value, error, true in zip((T, S), errors, (TRUE["T"], TRUE["S"]), strict=True):
        # within three standard errors of the truth
        assert abs(np.log(value / true)) <= 3 * error, (name, value, true, error)


def main() -> None:
    exact = theis(TRUE["T"], TRUE["S"], TIMES)
    computed = zorv.invert(lambda p: transform_and_derivatives(p, TRUE["T"], TRUE["S"])[:, 0],
                           TIMES, INVERTER)
    assert np.allclose(computed, exact, rtol=1e-8), "the inversion reproduces the Theis curve"
    data = exact * (1.0 + NOISE * np.random.default_rng(7).standard_normal(TIMES.size))
    print(f"true                   T = {TRUE['T']:.4e}             S = {TRUE['S']:.4e}")
    runs = {}
    for name, fit in [("zorv Jacobian", fit_with_zorv),
                      ("finite differences", fit_with_differences),
                      ("zorv.jax + jacfwd", fit_with_jax)]:
        start = time.perf_counter()
        result = fit(data)
        seconds = time.perf_counter() - start
        if result is None:
            print(f"{name:<22} (JAX is not installed)")
            continue
        report(name, result, seconds, data)
        runs[name] = result
    assert runs["zorv Jacobian"][2] < runs["finite differences"][2]


if __name__ == "__main__":
    main()
