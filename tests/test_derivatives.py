"""Derivatives for fitting: the weights of the linear methods, Plan.jvp (the
derivative of the combination itself) for all four, against independent
truth: closed-form derivatives of f, high-precision differences of De Hoog's
combination in mpmath, and central differences of combine."""

import math

import mpmath
import numpy as np
import pytest

import zorv

LINEAR = [
    zorv.Stehfest(),
    zorv.Talbot(),
    zorv.Talbot(N=7, SHIFT=0.5),
    zorv.Hyperbola(N=40),
    zorv.Hyperbola(N=20, conjugate_symmetric=True),
]
ALL = [*LINEAR, zorv.DeHoog(), zorv.DeHoog(M=10)]
EPS = np.finfo(float).eps


def name(inverter):
    return repr(inverter) if isinstance(inverter, zorv.Hyperbola) else type(inverter).__name__


def family(a):
    """F = 1/(s + a) and its derivative in a; f = e^(-a t), df/da = -t e^(-a t)."""
    return (lambda s: 1.0 / (s + a)), (lambda s: -1.0 / (s + a) ** 2)


@pytest.mark.parametrize("inverter", LINEAR, ids=name)
@pytest.mark.parametrize("shape", [(), (5,), (2, 3)], ids=str)
def test_weights_reproduce_combine(inverter, shape):
    t = np.geomspace(0.2, 8.0, max(1, math.prod(shape))).reshape(shape)
    plan = zorv.Plan(inverter, t)
    F, _ = family(1.0)
    values = F(plan.s)
    w = plan.weights
    shared = isinstance(inverter, zorv.Hyperbola)
    assert w.shape == (t.shape + plan.s.shape if shared else plan.s.shape)
    assert w.dtype == (np.float64 if isinstance(inverter, zorv.Stehfest) else np.complex128)
    assert not w.flags.writeable
    terms = w * values  # values of shape (N,) broadcast over the times of a shared rule
    f = np.real(terms.sum(axis=-1))
    size = np.abs(terms).sum(axis=-1)
    np.testing.assert_array_less(np.abs(f - plan.combine(values)), 8 * EPS * size + 1e-300)


def test_de_hoog_has_no_weights():
    plan = zorv.Plan(zorv.DeHoog(), [1.0, 2.0])
    with pytest.raises(AttributeError, match="DeHoog: the combination is not linear"):
        _ = plan.weights


@pytest.mark.parametrize("inverter", LINEAR, ids=name)
def test_jvp_of_a_linear_method_is_the_combination_of_the_tangents(inverter):
    plan = zorv.Plan(inverter, np.array([0.5, 2.0]))
    F, dF = family(1.5)
    assert plan.jvp(F(plan.s), dF(plan.s)).tobytes() == plan.combine(dF(plan.s)).tobytes()


def de_hoog_mp(a, t, M, T_FACTOR=4.0, TOL=1e-16):
    """De Hoog's combination of the values a in mpmath's precision."""
    T = t * T_FACTOR
    gamma = -0.5 * mpmath.log(TOL) / T
    a = [mpmath.mpc(x) for x in a]
    a[0] /= 2
    q = [a[i + 1] / a[i] for i in range(2 * M)]
    e_before = [mpmath.mpc(0)] * (2 * M + 1)
    d = [a[0]]
    for r in range(1, M + 1):
        e = [(q[i + 1] - q[i]) + e_before[i + 1] for i in range(2 * (M - r) + 1)]
        d += [-q[0], -e[0]]
        if r < M:
            q = [e[i + 1] * q[i + 1] / e[i] for i in range(2 * (M - r))]
        e_before = e
    z = mpmath.expjpi(t / T)
    n = 2 * M
    A, B = [mpmath.mpc(0), d[0]], [mpmath.mpc(1), mpmath.mpc(1)]
    for k in range(1, n):
        A.append(A[-1] + A[-2] * z * d[k])
        B.append(B[-1] + B[-2] * z * d[k])
    h = (1 + z * (d[n - 1] - d[n])) / 2
    R = -h * (1 - mpmath.sqrt(1 + z * d[n] / (h * h)))
    return mpmath.exp(gamma * t) / T * mpmath.re((A[-1] + A[-2] * R) / (B[-1] + B[-2] * R))


@pytest.mark.parametrize("M", [1, 3, 10, 40])
def test_de_hoog_jvp_is_the_derivative_of_the_combination(M):
    t = np.array([0.5, 3.0])
    plan = zorv.Plan(zorv.DeHoog(M=M), t)
    F, dF = family(1.0)
    values, tangents = F(plan.s), dF(plan.s)
    jvp = plan.jvp(values, tangents)
    with mpmath.workdps(60):
        h = mpmath.mpf("1e-25")
        for j in range(t.size):
            up = de_hoog_mp(values[j] + h * tangents[j], t[j], M)
            down = de_hoog_mp(values[j] - h * tangents[j], t[j], M)
            assert jvp[j] == pytest.approx(float((up - down) / (2 * h)), rel=1e-6, abs=1e-12)
    if M == 40:  # the derivative of the combination is df/da itself, to f's accuracy
        np.testing.assert_allclose(jvp, -t * np.exp(-t), rtol=1e-8)


# Stehfest's weights reach 1e12: the rounding of F's values makes its f noisy
# at 1e-6, and differences of it are noise.
@pytest.mark.parametrize("inverter", ALL[1:], ids=name)
def test_jvp_agrees_with_central_differences_of_combine(inverter):
    t = np.array([0.3, 1.0, 4.0])
    plan = zorv.Plan(inverter, t)
    a, h = 1.0, 1e-2

    def f(x):
        return plan.combine(family(x)[0](plan.s))

    F, dF = family(a)
    # the five-point stencil: truncation h^4 f^(5) / 30, below 1e-7 here
    central = (8 * (f(a + h) - f(a - h)) - (f(a + 2 * h) - f(a - 2 * h))) / (12 * h)
    # where f's own error allows: the stencil amplifies it by about 1.5 / h
    _, err = plan.combine(F(plan.s), error=True)
    jvp = plan.jvp(F(plan.s), dF(plan.s))
    np.testing.assert_array_less(np.abs(jvp - central), 1e-6 * np.abs(jvp) + 1.5 * err / h)


@pytest.mark.parametrize("inverter", ALL, ids=name)
def test_vector_valued_jvp_is_the_jvp_of_each_component(inverter):
    t = np.array([[0.5, 1.0], [2.0, 4.0]])
    plan = zorv.Plan(inverter, t)
    families = [family(a) for a in (0.5, 1.0, 2.0)]
    values = np.stack([F(plan.s) for F, _ in families], axis=-1)
    tangents = np.stack([dF(plan.s) for _, dF in families], axis=-1)
    jvp = plan.jvp(values, tangents)
    assert jvp.shape == t.shape + (3,)
    for c, (F, dF) in enumerate(families):
        assert jvp[..., c].tobytes() == plan.jvp(F(plan.s), dF(plan.s)).tobytes()
    assert isinstance(zorv.Plan(inverter, 1.0).jvp(*(g(zorv.Plan(inverter, 1.0).s)
                                                      for g in families[0])), float)


def test_jvp_refuses_tangents_of_another_shape():
    plan = zorv.Plan(zorv.DeHoog(M=4), [1.0, 2.0])
    values = np.ones(plan.s.shape + (2,), dtype=complex)
    with pytest.raises(ValueError, match="tangents must have the trailing dimensions of values"):
        plan.jvp(values, np.ones(plan.s.shape + (3,), dtype=complex))
    with pytest.raises(ValueError, match="expected values of shape"):
        plan.jvp(values, np.ones(5, dtype=complex))


def test_vector_valued_F_gives_f_and_its_gradient_in_one_call():
    # The transform is linear: F returning [F, dF/da] gives [f, df/da].
    t = np.linspace(0.5, 5.0, 10)
    a = 0.7
    both = zorv.invert(lambda s: np.stack([1.0 / (s + a), -1.0 / (s + a) ** 2], axis=-1),
                       t, zorv.Talbot())
    np.testing.assert_allclose(both[:, 0], np.exp(-a * t), rtol=1e-10)
    np.testing.assert_allclose(both[:, 1], -t * np.exp(-a * t), rtol=1e-9)
