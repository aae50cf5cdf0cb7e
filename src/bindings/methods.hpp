// One description per method: its record, name, docstrings, parameters and
// core.  The Python class, its keyword constructor, its plan class and the
// construction of its core all come from here, so adding a parameter is an
// edit of the record, of this list and of the core's constructor.
#pragma once

#include "core/dehoog.hpp"
#include "core/hyperbola.hpp"
#include "core/stehfest.hpp"
#include "core/talbot.hpp"

#include <type_traits>
#include "zorv/dehoog.hpp"
#include "zorv/stehfest.hpp"
#include "zorv/talbot.hpp"

#include <tuple>
#include <utility>

namespace zorv::binding {

// One parameter: a field of the record, bound as a read/write property and
// accepted as a keyword option of the same name.
template <class Record, class Field>
struct parameter {
    const char* name;
    Field Record::* field;
    const char* doc;
};

template <class Record, class Field>
constexpr parameter<Record, Field> param(const char* name, Field Record::* field, const char* doc) {
    return {name, field, doc};
}

// method<Record> holds
//   core        the Python-free method core (core/*.hpp), whose constructor
//               takes the parameters in the order listed
//   name, doc   the Python class name (which also starts every message) and docstring
//   parameters  the fields, in declaration order
template <class Record>
struct method;

template <>
struct method<Stehfest> {
    using core = stehfest_core;
    static constexpr const char* name = "Stehfest";
    static constexpr const char* doc = "Gaver-Stehfest algorithm (real-valued F(s)).";
    static constexpr auto parameters = std::make_tuple(
        param("N", &Stehfest::N, "Number of terms (must be even, 2-20, default 18)"));
};

template <>
struct method<Talbot> {
    using core = talbot_core;
    using plan_core = talbot_plan_core;  // the rule with its t-independent factors
    static constexpr const char* name = "Talbot";
    static constexpr const char* doc = "Fixed Talbot algorithm (complex-valued F(s)).";
    static constexpr auto parameters = std::make_tuple(
        param("N", &Talbot::N, "Number of quadrature points (default 50, table-accelerated 8-64)"),
        param("SHIFT", &Talbot::SHIFT, "Real-axis contour shift (default 0.0)"));
};

template <>
struct method<DeHoog> {
    using core = dehoog_core;
    static constexpr const char* name = "DeHoog";
    static constexpr const char* doc = "De Hoog et al. algorithm (complex-valued F(s)).";
    static constexpr auto parameters = std::make_tuple(
        param("M", &DeHoog::M, "Order of approximation (default 40)"),
        param("T_FACTOR", &DeHoog::T_FACTOR, "Period factor T = T_FACTOR * t (default 4.0)"),
        param("TOL", &DeHoog::TOL, "Contour damping tolerance (default 1e-16)"));
};

template <>
struct method<Hyperbola> {
    using core = hyperbola_core;
    static constexpr const char* name = "Hyperbola";
    static constexpr const char* doc =
        R"(Trapezoid rule on a hyperbola chosen for a window of times (complex F).

The Bromwich integral is taken along s(u) = mu (1 + sin(iu - alpha)) + SHIFT
with N trapezoid nodes; alpha, the step and mu are optimised for N and the
ratio t_max / t_min of the window (Weideman and Trefethen, Math. Comp. 76
(2007) 1341-1356), so one set of N abscissae serves every time in
[t_min, t_max]: a request costs N evaluations of F however many times it
holds.  The window is taken from the finite times of each request, or fixed
by ``t_min`` and ``t_max`` (either may be given alone); a time outside a
given end is refused.

F must be analytic off the negative real axis, or off a narrow sector
around it: poles and branch cuts on (-inf, 0] (shifted by ``SHIFT``) are
what the contour is built for.  ``SHIFT`` moves the contour right of
singularities with positive real part.  Oscillating f, with poles on or
near the imaginary axis, belongs to :class:`DeHoog`.

``inv(F, t)`` calls F once with the N abscissae (a ``complex128`` array of
shape ``(N,)``) and returns f at ``t``, a float or a one-dimensional array of
times, like the other inverters; :func:`invert` takes times of any shape.  It
works with :class:`Plan` (``plan.s`` has shape ``(N,)``) and :func:`invert`,
vector-valued F and ``error=True`` included.  Parameters are given by keyword,
stored as given (an int parameter truncated toward zero) and checked when a
request is made.

The error estimate compares the rule with the rule on every other node.
Both see F only on the same grid of step h, on which exp(2 pi i u / h) is
indistinguishable from a constant, so an error at that frequency, which
both rules make alike, goes unseen.  It arises where F turns through about
a whole turn from node to node near the contour's crossing of the real
axis: transforms with a front such as exp(-a sqrt(s)) at times well before
it, where the rule returns values near its own accuracy (relative to f's
later size) while f is far smaller.  For instance ``Hyperbola(N=40)`` on
exp(-sqrt(s))/s at t in [7e-4, 7e-3] returns about -2e-9 for values below
2e-17 with estimates near 1e-16 (with N=64 the error is 1e-14).  The
comparison needs the coarse rule to have converged, which a rule of N nodes
does for windows of t_max / t_min up to about 6e2 (N=8), 5e6 (16), 1e15
(32), 7e31 (64), 6e65 (128): on a wider window the estimate is infinite.

``conjugate_symmetric=True`` is for F with F(conj(s)) = conj(F(s)): F with
real coefficients, whose f is real, the usual case.  The nodes of the lower
half of the contour are then mirror images of those of the upper half and
are not evaluated: the N abscissae are the upper half (the first on the
real axis) of a rule of 2N - 1 nodes, so the same N evaluations give about
twice the digits of the default, or the same accuracy costs half of them.
N is the number of evaluations of F in both modes.  It is off by default
because for any other F (complex coefficients, f complex) the folded rule
is silently wrong; by default F may be any complex function and f is the
real part of its inverse.)";
    static constexpr auto parameters = std::make_tuple(
        param("N", &Hyperbola::N, "Evaluations of F per request (default 128)"),
        param("SHIFT", &Hyperbola::SHIFT, "Real-axis contour shift (default 0.0)"),
        param("t_min", &Hyperbola::t_min,
              "Lower end of the window, or None: the least finite time of each request"),
        param("t_max", &Hyperbola::t_max,
              "Upper end of the window, or None: the greatest finite time of each request"),
        param("conjugate_symmetric", &Hyperbola::conjugate_symmetric,
              "F(conj(s)) = conj(F(s)): evaluate the upper half of a rule of 2N - 1 nodes "
              "(default False)"));
};

// The core of a request, its parameters read from the record once, here.
template <class Record, class Core = typename method<Record>::core>
Core make_core(const Record& record) {
    return std::apply([&](const auto&... p) { return Core(record.*(p.field)...); },
                      method<Record>::parameters);
}

// The core of a plan: the method's core, or a plan_core that gives the same
// abscissae and combines them faster (its values equal to rounding).
template <class Method, class = void>
struct plan_core_of {
    using type = typename Method::core;
};
template <class Method>
struct plan_core_of<Method, std::void_t<typename Method::plan_core>> {
    using type = typename Method::plan_core;
};

}  // namespace zorv::binding
