"""zorv.jax: inversion inside jit, grad, jacfwd/jacrev and vmap, against the
closed-form f = e^(-a t) and its derivative -t e^(-a t).  Skipped without JAX."""

import os
import subprocess
import sys

import numpy as np
import pytest

jax = pytest.importorskip("jax")
jnp = pytest.importorskip("jax.numpy")

import zorv  # noqa: E402
import zorv.jax as zj  # noqa: E402

jax.config.update("jax_enable_x64", True)

INVERTERS = [
    (zorv.Stehfest(), 1e-5),  # Stehfest's own accuracy in double precision
    (zorv.Talbot(), 1e-10),
    (zorv.DeHoog(), 1e-10),
    (zorv.Hyperbola(N=40), 1e-9),  # its accuracy on the window [0.5, 4]
    (zorv.Hyperbola(N=24, conjugate_symmetric=True), 1e-10),
]
T = np.array([[0.5, 1.0], [2.0, 4.0]])


def name(case):
    inverter = case[0]
    return repr(inverter) if isinstance(inverter, zorv.Hyperbola) else type(inverter).__name__


@pytest.fixture(params=INVERTERS, ids=name)
def case(request):
    return request.param


def f_of(inverter, t=T):
    return lambda a: zj.invert(lambda s: 1.0 / (s + a), t, inverter)


def test_value_jit_and_the_numpy_path_agree(case):
    inverter, tol = case
    f = f_of(inverter)
    expected = zorv.invert(lambda s: 1.0 / (s + 0.7), T, inverter)
    np.testing.assert_allclose(f(0.7), expected, rtol=tol, atol=tol)
    np.testing.assert_allclose(jax.jit(f)(0.7), np.exp(-0.7 * T), rtol=tol, atol=tol)


@pytest.mark.parametrize("mode", ["jacfwd", "jacrev"])
def test_derivatives_in_both_modes(case, mode):
    inverter, tol = case
    derivative = getattr(jax, mode)(f_of(inverter))(0.7)
    np.testing.assert_allclose(derivative, -T * np.exp(-0.7 * T), rtol=10 * tol, atol=10 * tol)
    # and the derivative is that of the numerical f (central differences of it)
    h = 1e-3
    f = f_of(inverter)
    central = (8 * (f(0.7 + h) - f(0.7 - h)) - (f(0.7 + 2 * h) - f(0.7 - 2 * h))) / (12 * h)
    if not isinstance(inverter, zorv.Stehfest):  # whose f is noisy at 1e-6
        np.testing.assert_allclose(derivative, central, rtol=1e-6)


def test_grad_of_a_loss_over_parameters_closed_over(case):
    inverter, tol = case
    t = T.ravel()
    data = np.exp(-0.9 * t) * 2.0

    def loss(params):
        amplitude, rate = params
        model = zj.invert(lambda s: amplitude / (s + rate), t, inverter)
        return jnp.sum((model - data) ** 2)

    g = jax.jit(jax.grad(loss))(jnp.array([1.5, 0.7]))
    residual = 1.5 * np.exp(-0.7 * t) - data
    exact = [np.sum(2 * residual * np.exp(-0.7 * t)),
             np.sum(2 * residual * -1.5 * t * np.exp(-0.7 * t))]
    np.testing.assert_allclose(g, exact, rtol=100 * tol, atol=100 * tol)


def test_vmap_over_parameter_sets(case):
    inverter, tol = case
    rates = jnp.array([0.5, 1.0, 2.0])
    f = jax.vmap(f_of(inverter))(rates)
    assert f.shape == (3,) + T.shape
    np.testing.assert_allclose(f, np.exp(-np.asarray(rates)[:, None, None] * T), rtol=tol,
                               atol=tol)


def test_vector_valued_F():
    f = zj.invert(lambda s: jnp.stack([1.0 / (s + 1.0), 1.0 / (s + 2.0)], axis=-1), T,
                  zorv.Talbot())
    assert f.shape == T.shape + (2,)
    np.testing.assert_allclose(f, np.stack([np.exp(-T), np.exp(-2 * T)], axis=-1), atol=1e-12)


def test_traced_times_and_32_bit_mode_are_refused():
    with pytest.raises(TypeError, match="t must be concrete"):
        jax.jit(lambda t: zj.invert(lambda s: 1.0 / (s + 1.0), t, zorv.Talbot()))(T)
    jax.config.update("jax_enable_x64", False)
    try:
        with pytest.raises(RuntimeError, match="needs 64-bit JAX"):
            zj.invert(lambda s: 1.0 / (s + 1.0), T, zorv.Talbot())
    finally:
        jax.config.update("jax_enable_x64", True)


# F = 1/(s + a) with complex a = alpha + i beta has no conjugate symmetry; every
# method inverts its symmetric part, whose inverse is Re e^(-a t) =
# e^(-alpha t) cos(beta t).  beta = 0 checks the derivative in beta where F's
# values happen to be symmetric and its derivative is not.
# (Hyperbola(conjugate_symmetric=True) promises the symmetry, so is not among them.)
ASYMMETRIC = [
    (zorv.Stehfest(), 1e-5),
    (zorv.Talbot(), 1e-10),
    (zorv.DeHoog(), 1e-10),
    (zorv.Hyperbola(N=64), 1e-10),  # more nodes than above for the pole off the real axis
]


@pytest.mark.parametrize("case", ASYMMETRIC, ids=name)
@pytest.mark.parametrize("beta", [0.5, 0.0])
@pytest.mark.parametrize("mode", ["jacfwd", "jacrev"])
def test_F_without_conjugate_symmetry_gives_the_real_part_of_f(case, beta, mode):
    inverter, tol = case

    def f(params):
        alpha, beta = params
        return zj.invert(lambda s: 1.0 / (s + alpha + 1j * beta), T, inverter)

    params = jnp.array([1.0, beta])
    decay = np.exp(-T)
    np.testing.assert_allclose(jax.jit(f)(params), decay * np.cos(beta * T), rtol=tol,
                               atol=tol)
    derivative = jax.jit(getattr(jax, mode)(f))(params)
    exact = np.stack([-T * decay * np.cos(beta * T), -T * decay * np.sin(beta * T)], axis=-1)
    np.testing.assert_allclose(derivative, exact, rtol=10 * tol, atol=10 * tol)


SYMMETRIC_F = {
    "rational": lambda s, a: 1.0 / (s + a),
    "sqrt": lambda s, a: jnp.exp(-a * jnp.sqrt(s)) / s,
    "log": lambda s, a: jnp.log1p(a / s) / s,
    "vector": lambda s, a: jnp.stack([1.0 / (s + a), jnp.exp(-a * s) / s], axis=-1),
}


@pytest.mark.parametrize("F", SYMMETRIC_F.values(), ids=SYMMETRIC_F.keys())
@pytest.mark.parametrize("jit", [False, True], ids=["eager", "jit"])
def test_de_hoog_values_of_a_conjugate_symmetric_F_pass_unchanged(F, jit):
    """The mean of F(s) and conj F(conj s) is not formed where they agree: f is
    the core's combination of F's values at s, bit for bit."""
    inverter = zorv.DeHoog()
    plan = zorv.Plan(inverter, T)
    wrap = jax.jit if jit else (lambda g: g)
    expected = plan.combine(np.asarray(wrap(lambda a: F(jnp.asarray(plan.s), a))(0.7)))
    assert np.array_equal(wrap(lambda a: zj.invert(lambda s: F(s, a), T, inverter))(0.7),
                          expected)


BAD_VALUES = {
    "one time's": lambda s: 1.0 / (s[0] + 1.0),
    "a Python float": lambda s: 0.5,
    "unrelated": lambda s: jnp.ones(3),
    "a leading axis": lambda s: jnp.ones((2,) + s.shape),
}


@pytest.mark.parametrize("F", BAD_VALUES.values(), ids=BAD_VALUES.keys())
@pytest.mark.parametrize("jit", [False, True], ids=["eager", "jit"])
def test_values_of_the_wrong_shape_are_refused_naming_both_shapes(case, F, jit):
    """As Plan.combine refuses them, whose message names the abscissae F was
    given and the shape of its values."""
    inverter, _ = case
    given = []

    def invert(a):
        return zj.invert(lambda s: (given.append(s.shape), F(s))[1], T, inverter)

    with pytest.raises(ValueError, match="expected values of shape") as refused:
        (jax.jit(invert) if jit else invert)(1.0)
    (shape,) = given
    got = jnp.shape(F(jnp.ones(shape)))
    assert str(refused.value) == (
        f"{type(inverter).__name__}: expected values of shape {shape} or ({np.prod(shape)},), "
        f"each followed by any trailing dimensions; got shape {got}")


def test_values_of_the_size_of_the_abscissae_are_taken_as_a_plan_takes_them(case):
    inverter, _ = case
    flat = zj.invert(lambda s: jnp.stack([1.0 / (s + 0.7)] * 2, axis=-1).reshape(s.size, 2), T,
                     inverter)
    np.testing.assert_array_equal(flat[..., 1], zj.invert(lambda s: 1.0 / (s + 0.7), T, inverter))


@pytest.mark.parametrize("t", [None, "1.0", 1j, [1.0, None], np.array([1.0 + 0j])],
                         ids=["None", "str", "complex", "None in a list", "complex array"])
@pytest.mark.parametrize("inverter", [zorv.Talbot(), zorv.DeHoog()], ids=type)
def test_times_that_are_not_real_numbers_are_refused_as_zorv_invert_refuses_them(t, inverter):
    with pytest.raises(TypeError) as expected:
        zorv.invert(lambda s: 1.0 / (s + 1.0), t, inverter)
    with pytest.raises(TypeError) as refused:
        zj.invert(lambda s: 1.0 / (s + 1.0), t, inverter)
    assert str(refused.value) == str(expected.value)
    assert "t must be a real number" in str(refused.value)


SECOND_ORDER = [
    (zorv.Stehfest(), 1e-4),
    (zorv.Talbot(), 1e-9),
    (zorv.Hyperbola(N=40), 1e-6),  # two derivatives in a amplify the rule's error by t^2
]


@pytest.mark.parametrize("case", SECOND_ORDER, ids=name)
def test_second_derivatives_of_the_linear_methods(case):
    inverter, tol = case
    hessian = jax.jit(jax.hessian(lambda a: jnp.sum(f_of(inverter)(a))))(1.0)
    np.testing.assert_allclose(hessian, np.sum(T * T * np.exp(-T)), rtol=tol)


@pytest.mark.parametrize("second", [jax.hessian, lambda g: jax.jacfwd(jax.grad(g)),
                                    lambda g: jax.grad(jax.grad(g))],
                         ids=["hessian", "jacfwd(grad)", "grad(grad)"])
def test_de_hoog_refuses_second_derivatives_by_name(second):
    def loss(a):
        return jnp.sum(f_of(zorv.DeHoog())(a))

    np.testing.assert_allclose(jax.grad(loss)(1.0), -np.sum(T * np.exp(-T)), rtol=1e-9)
    with pytest.raises(NotImplementedError, match="De Hoog gives first derivatives only"):
        second(loss)(1.0)


@pytest.fixture
def small_cache(monkeypatch):
    zj.clear_cache()
    monkeypatch.setattr(zj, "CACHE_BYTES", 64 * 1024)
    yield
    zj.clear_cache()


def test_the_plan_cache_is_bounded_by_bytes_and_cleared(small_cache):
    """Plans are kept up to CACHE_BYTES in all, the least recently used
    dropped first; a plan larger than the bound is made and not kept."""
    kept = []
    for k in range(40):
        t = np.linspace(1.0, 2.0, 50) + k  # Talbot: 50 x 24 abscissae and weights, 38 kB
        zj.invert(lambda s: 1.0 / (s + 1.0), t, zorv.Talbot(N=24))
        kept.append(sum(zj._size(key, e) for key, e in zj._PLANS.items()))
    assert max(kept) <= zj.CACHE_BYTES
    assert len(zj._PLANS) == 1
    large = np.linspace(1.0, 2.0, 500)
    np.testing.assert_allclose(zj.invert(lambda s: 1.0 / (s + 1.0), large, zorv.Talbot(N=24)),
                               np.exp(-large), rtol=1e-10)
    assert all(key[3] != large.shape for key in zj._PLANS)
    zj.clear_cache()
    assert not zj._PLANS


def test_plans_of_many_large_time_sets_do_not_stay_resident():
    code = """
import gc, numpy as np, jax, zorv, zorv.jax as zj
jax.config.update("jax_enable_x64", True)
def resident():
    return int(open("/proc/self/statm").read().split()[1]) * 4096
base = resident()
for k in range(12):  # each plan: 1e5 times x 50 abscissae and weights, 153 MiB
    t = np.linspace(1.0, 10.0, 100_000) + k
    # each result awaited: JAX dispatches asynchronously, and computations
    # still queued hold their operands
    zj.invert(lambda s: 1.0 / (s + 1.0), t, zorv.Talbot()).block_until_ready()
gc.collect()
print((resident() - base) / 2**20)
"""
    if not os.path.exists("/proc/self/statm"):
        pytest.skip("resident size read from /proc")
    out = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True,
                         timeout=300)
    assert out.returncode == 0, out.stderr
    assert float(out.stdout) < 256 + 400  # the cache's bound and one plan being made
