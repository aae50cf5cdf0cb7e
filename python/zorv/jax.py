"""Differentiable inverse Laplace transforms in JAX.

:func:`invert` inverts a transform F written in ``jax.numpy`` at concrete
times, inside ``jax.jit``, ``jax.grad``, ``jax.jacfwd``/``jacrev`` and
``jax.vmap`` alike: F may close over parameters, and f is differentiable with
respect to anything F depends on.  The abscissae (and, for the linear methods,
the weights) are computed once per inverter and times by zorv's compiled core.

- Stehfest, Talbot, Hyperbola: f = Re(sum_k w_k F(s_k)) is a contraction with
  the weights inside JAX, so it runs and differentiates wherever JAX runs.
- De Hoog: the combination runs in zorv's compiled core through
  ``jax.pure_callback``, with a custom JVP whose tangent is
  Re(sum_k g_k dF_k), g the exact gradient of the combination at F's values
  (computed by the same core); being linear in dF, it serves reverse mode too.
  It gives first derivatives only: a second derivative (``jax.hessian``,
  ``jacfwd(grad(...))``) raises ``NotImplementedError``.
  Its series takes the negative frequencies as conjugates of the positive
  ones, so F is evaluated at s and conj s (in one call) and the symmetric
  part (F(s) + conj F(conj s)) / 2 is inverted: f is Re of the inverse of F,
  as the other methods give it, and F's values pass unchanged where F is
  conjugate-symmetric.

JAX must run in 64-bit mode (``jax.config.update("jax_enable_x64", True)``):
the methods need double precision.
"""

from __future__ import annotations

from collections import OrderedDict
from collections.abc import Callable
from typing import Any

import jax
import jax.numpy as jnp
import numpy as np

from ._plan import Plan, _method_name, parameter_names
from ._validation import _real_times


def invert(F: Callable[[jax.Array], jax.Array], t: object, inverter: object) -> jax.Array:
    """f(t) for the transform F (a function of a ``jax.numpy`` array of
    abscissae, returning F's values there, possibly with trailing dimensions),
    by the given zorv inverter.  ``t`` must be concrete (numbers or a NumPy
    array, not a traced value); the result has shape ``t.shape + extra``.

    F's values must have the shape of the abscissae it is given, or their
    size as the first dimension, each followed by any trailing dimensions
    (a ``ValueError`` otherwise, as :meth:`zorv.Plan.combine` gives).  For De
    Hoog, F is evaluated at the abscissae and their conjugates in one call
    and the symmetric part (F(s) + conj F(conj s)) / 2 is inverted, so f is
    Re of the inverse of F for any F, as with the other methods; F's values
    at s pass unchanged where F is conjugate-symmetric.

    Raises
    ------
    TypeError
        ``t`` traced, or not real numbers (``None``, strings and complex
        numbers are refused, as :func:`zorv.invert` refuses them).
    ValueError
        F's values of a shape that does not match the abscissae.
    RuntimeError
        JAX not in 64-bit mode.
    NotImplementedError
        A second derivative of a De Hoog inversion (it gives first
        derivatives only).
    """
    if not jax.config.read("jax_enable_x64"):
        raise RuntimeError(
            "zorv.jax needs 64-bit JAX: call jax.config.update('jax_enable_x64', True) first"
        )
    if isinstance(t, jax.core.Tracer):
        raise TypeError("zorv.jax.invert: t must be concrete (numbers or a NumPy array), "
                        "not a traced value")
    name = _method_name(inverter)
    times = np.asarray(t if name is None else _real_times(t, name), dtype=np.float64)
    kind: Any = type(inverter)
    plan, s, weights = _plan_of(kind, _parameters(inverter), times.tobytes(),
                                times.shape)
    if weights is None:
        # De Hoog sums the positive frequencies only, the negative ones taken
        # as conjugates: it inverts F with F(conj s) = conj F(s).
        both = _values(F, np.concatenate([s, np.conj(s)], axis=-1), name)
        upper, lower = jnp.split(jnp.asarray(both, dtype=jnp.complex128), 2, axis=times.ndim)
        return _de_hoog(plan, _symmetric_part(upper, lower), times.ndim)
    values = _values(F, s, name)
    return _contract(jnp.asarray(weights), values, times.ndim, shared=weights.shape != s.shape)


def _values(F: Callable[[jax.Array], jax.Array], s: np.ndarray, name: str | None) -> jax.Array:
    """F at s, of shape s.shape + extra (values of shape (s.size,) + extra
    reshaped to it); any other shape is refused naming both.  Shapes are
    static under tracing, so this runs once, when F is traced."""
    values = jnp.asarray(F(jnp.asarray(s)))
    if values.shape[:s.ndim] == s.shape:
        return values
    if values.ndim > 0 and values.shape[0] == s.size:
        return values.reshape(s.shape + values.shape[1:])
    raise ValueError(f"{name}: expected values of shape {s.shape} or ({s.size},), each followed "
                     f"by any trailing dimensions; got shape {values.shape}")


@jax.custom_jvp
def _symmetric_part(upper: jax.Array, lower: jax.Array) -> jax.Array:
    """(F(s) + conj F(conj s)) / 2 from F's values at s and at conj s, whose
    inverse is Re f.  Where the two agree (F conjugate-symmetric) F(s) is
    taken as it is, so its bits do not change by the rounding of the mean."""
    mirrored = jnp.conj(lower)
    return jnp.where(mirrored == upper, upper, 0.5 * (upper + mirrored))


@_symmetric_part.defjvp
def _symmetric_part_jvp(primals: tuple, tangents: tuple) -> tuple[jax.Array, jax.Array]:
    # The derivative of the mean everywhere: F's values may agree at a point
    # in parameter space where its derivatives do not (an imaginary part that is
    # zero there), so the choice made for the values must not reach the tangent.
    (upper, lower), (d_upper, d_lower) = primals, tangents
    return _symmetric_part(upper, lower), 0.5 * (d_upper + jnp.conj(d_lower))


def _parameters(inverter: object) -> tuple[tuple[str, Any], ...]:
    return tuple((name, getattr(inverter, name)) for name in parameter_names(inverter))


# The plans made last, by method, parameters and times, the most recently
# used last: a fit inverts at the same times over and over.  They are kept up
# to a total size (abscissae, weights and times), so that plans of many large
# sets of times do not stay resident; clear_cache() frees them all.
_PLANS: OrderedDict[tuple[Any, ...], tuple[Plan, np.ndarray, np.ndarray | None]] = OrderedDict()
CACHE_BYTES = 256 * 2**20


def clear_cache() -> None:
    """Free the plans (abscissae and weights) that :func:`invert` keeps for
    the times and inverters it was called with last.  They are kept up to
    ``CACHE_BYTES`` (256 MiB) in all; a plan larger than that is not kept."""
    _PLANS.clear()


def _plan_of(kind: Any, parameters: tuple[tuple[str, Any], ...], times: bytes,
             shape: tuple[int, ...]) -> tuple[Plan, np.ndarray, np.ndarray | None]:
    """The plan, its abscissae and (for a linear method) its weights, made once
    per method, parameters and times while the cache holds them."""
    key = (kind, parameters, times, shape)
    entry = _PLANS.get(key)
    if entry is not None:
        _PLANS.move_to_end(key)
        return entry
    entry = _make_plan(kind, parameters, times, shape)
    size = _size(key, entry)
    while _PLANS and sum(_size(k, e) for k, e in _PLANS.items()) + size > CACHE_BYTES:
        _PLANS.popitem(last=False)
    if size <= CACHE_BYTES:
        _PLANS[key] = entry
    return entry


def _size(key: tuple[Any, ...], entry: tuple[Plan, np.ndarray, np.ndarray | None]) -> int:
    _, s, weights = entry
    return len(key[2]) + s.nbytes + (0 if weights is None else weights.nbytes)


def _make_plan(kind: Any, parameters: tuple[tuple[str, Any], ...], times: bytes,
               shape: tuple[int, ...]) -> tuple[Plan, np.ndarray, np.ndarray | None]:
    inverter = kind(**dict(parameters))
    plan = Plan(inverter, np.frombuffer(times, dtype=np.float64).reshape(shape))
    try:
        weights = plan.weights
    except AttributeError:
        weights = None
    return plan, plan.s, weights


def _contract(weights: jax.Array, values: jax.Array, t_ndim: int, shared: bool) -> jax.Array:
    """Re(sum_k w_k F_k) over the node axis.  Per-time abscissae: values have
    shape t.shape + (n,) + extra; shared ones (Hyperbola): (N,) + extra."""
    if shared:
        return jnp.real(jnp.tensordot(weights, values, axes=([-1], [0])))
    extra = values.ndim - weights.ndim
    w = weights.reshape(weights.shape + (1,) * extra)
    return jnp.real(jnp.sum(w * values, axis=t_ndim))


# The De Hoog combination's gradient comes from the compiled core, which has
# no derivative of its own.
SECOND_DERIVATIVES_REFUSED = (
    "zorv.jax: De Hoog gives first derivatives only (jax.grad, jacfwd, jacrev, jvp, vjp); "
    "for second and higher derivatives (jax.hessian, a derivative of a derivative) use "
    "Talbot, Hyperbola or Stehfest")


def _de_hoog(plan: Plan, values: jax.Array, t_ndim: int) -> jax.Array:
    out = jax.ShapeDtypeStruct(plan.shape + values.shape[t_ndim + 1:], jnp.float64)

    def combine_in_core(v: np.ndarray) -> np.ndarray:
        return np.asarray(plan.combine(np.asarray(v)), dtype=np.float64).reshape(out.shape)

    def gradient_in_core(v: np.ndarray) -> np.ndarray:
        return plan._derivative_weights(np.asarray(v))

    @jax.custom_jvp
    def combine(v: jax.Array) -> jax.Array:
        return jax.pure_callback(combine_in_core, out, v, vmap_method="sequential")

    @jax.custom_jvp
    def gradient(v: jax.Array) -> jax.Array:
        return jax.pure_callback(gradient_in_core, jax.ShapeDtypeStruct(v.shape, jnp.complex128),
                                 v, vmap_method="sequential")

    @gradient.defjvp
    def gradient_jvp(primals: tuple, tangents: tuple) -> tuple[jax.Array, jax.Array]:
        raise NotImplementedError(SECOND_DERIVATIVES_REFUSED)

    @combine.defjvp
    def combine_jvp(primals: tuple, tangents: tuple) -> tuple[jax.Array, jax.Array]:
        (v,), (dv,) = primals, tangents
        return combine(v), jnp.real(jnp.sum(gradient(v) * dv, axis=t_ndim))

    return combine(values)
