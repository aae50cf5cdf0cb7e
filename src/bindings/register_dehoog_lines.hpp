// De Hoog's rule of one order at many times, each with a period factor of its
// own: the lines of the automatic mode's last stage, where the times of an
// octave share the half-period T (and so their abscissae) while T_FACTOR =
// T / t differs from time to time.  Each time is filled and combined by the
// method's core exactly as a plan of DeHoog(M, T_FACTOR, TOL) at that one
// time does, one core serving every time.
#pragma once

#include "bindings/pybind.hpp"
#include "bindings/request.hpp"
#include "core/dehoog.hpp"

#include <complex>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace zorv::binding {

using line_times = py::array_t<double, py::array::c_style | py::array::forcecast>;
using line_values = py::array_t<std::complex<double>, py::array::c_style | py::array::forcecast>;

// The number of times, the same for t and T_FACTOR (one axis each).
inline py::ssize_t line_count(const line_times& t, const line_times& t_factor) {
    if (t.ndim() != 1 || t_factor.ndim() != 1 || t.size() != t_factor.size()) {
        throw py::value_error("dehoog_lines: t and T_FACTOR must be 1-D arrays of one length");
    }
    return t.size();
}

inline dehoog_core line_core(int M, double TOL) {
    if (M < 1) {
        throw py::value_error("dehoog_lines: M must be at least 1");
    }
    dehoog_core core(M, 1.0, TOL);
    core.prepare();
    core.set_interrupt_poll(&poll_interrupts);
    return core;
}

// The abscissae of every time, of shape (n, 2M + 1).
inline py::array line_abscissae(int M, double TOL, const line_times& t,
                                const line_times& t_factor) {
    const py::ssize_t n = line_count(t, t_factor);
    dehoog_core core = line_core(M, TOL);
    const py::ssize_t width = 2 * static_cast<py::ssize_t>(M) + 1;
    py::array_t<std::complex<double>> s({n, width});
    std::complex<double>* out = s.mutable_data();
    for (py::ssize_t j = 0; j < n; ++j) {
        core.set_period_factor(t_factor.data()[j]);
        core.fill(t.data()[j], out + j * width);
    }
    return std::move(s);
}

// f and its estimate at every time and component, each of shape (n, c), from
// values of shape (n, 2M + 1, c): component k of time j from its own row.
inline py::tuple line_combine(int M, double TOL, const line_times& t, const line_times& t_factor,
                              const line_values& values) {
    const py::ssize_t n = line_count(t, t_factor);
    const py::ssize_t width = 2 * static_cast<py::ssize_t>(M) + 1;
    if (values.ndim() != 3 || values.shape(0) != n || values.shape(1) != width) {
        throw py::value_error("dehoog_lines: expected values of shape (" + std::to_string(n) +
                              ", " + std::to_string(width) + ", components)");
    }
    const py::ssize_t components = values.shape(2);
    dehoog_core core = line_core(M, TOL);
    py::array_t<double> f({n, components}), err({n, components});
    double* f_out = f.mutable_data();
    double* err_out = err.mutable_data();
    std::vector<std::complex<double>> row(static_cast<std::size_t>(width));
    const std::complex<double>* first = values.data();
    std::int64_t since_poll = 0;
    for (py::ssize_t j = 0; j < n; ++j) {
        core.set_period_factor(t_factor.data()[j]);
        for (py::ssize_t c = 0; c < components; ++c) {
            for (py::ssize_t k = 0; k < width; ++k) {
                row[static_cast<std::size_t>(k)] = first[(j * width + k) * components + c];
            }
            const py::ssize_t at = j * components + c;
            f_out[at] = core.combine(t.data()[j], row.data(), err_out + at);
            since_poll += width;
            if (since_poll >= ABSCISSAE_PER_POLL) {
                poll_interrupts();
                since_poll = 0;
            }
        }
    }
    return py::make_tuple(f, err);
}

inline void register_dehoog_lines(py::module_& m) {
    m.def("dehoog_line_abscissae", &line_abscissae, py::arg("M"), py::arg("TOL"), py::arg("t"),
          py::arg("T_FACTOR"),
          "The abscissae of DeHoog(M, T_FACTOR[j], TOL) at each time t[j], of shape (n, 2M + 1).");
    m.def("dehoog_line_combine", &line_combine, py::arg("M"), py::arg("TOL"), py::arg("t"),
          py::arg("T_FACTOR"), py::arg("values"),
          "f and its error estimate, each (n, components), of DeHoog(M, T_FACTOR[j], TOL) at "
          "each time t[j] from values of shape (n, 2M + 1, components).");
}

}  // namespace zorv::binding
