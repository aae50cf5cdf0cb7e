// Plans of the zorv package: the abscissae of a request handed out as a NumPy
// array, and the values of F taken back later, combined by the same method
// cores as the one-call path of _zorv (so both give the same bits).
//
// For a core with one set of abscissae per time, s has shape t.shape + (nodes,);
// for a core whose abscissae serve every time (shared_abscissae), s has shape
// (nodes,).  Values may carry trailing dimensions (a vector-valued F): each
// component is combined on its own, exactly as a scalar F with those values.
#pragma once

#include "zorv/pybind.hpp"

#include "bridge/batch.hpp"
#include "methods/inversion.hpp"
#include "module/initialised_instance.hpp"

#include <algorithm>
#include <cstdint>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

namespace zorv::binding {

template <class Core, class = void>
struct has_shared_abscissae : std::false_type {};
template <class Core>
struct has_shared_abscissae<Core, std::void_t<decltype(Core::shared_abscissae)>>
    : std::bool_constant<Core::shared_abscissae> {};

// A core whose contour depends on the window of the request's times sees them
// (and may refuse them) before its tables are made.
template <class Core>
auto take_times(Core& core, const std::vector<double>& times, int)
    -> decltype(core.take_times(times)) {
    core.take_times(times);
}
template <class Core>
void take_times(Core&, const std::vector<double>&, long) {}

template <class Core, class = void>
struct has_error_estimate : std::false_type {};
template <class Core>
struct has_error_estimate<
    Core, std::void_t<decltype(std::declval<Core&>().combine(
              0.0, std::declval<const typename Core::value_type*>(), std::declval<double*>()))>>
    : std::true_type {};

inline std::string shape_text(const std::vector<py::ssize_t>& shape) {
    std::string text = "(";
    for (std::size_t d = 0; d < shape.size(); ++d) {
        text += (d > 0 ? ", " : "") + std::to_string(shape[d]);
    }
    return text + (shape.size() == 1 ? ",)" : ")");
}

// The same array without repetitions: an axis of stride 0 (a broadcast)
// holds one value along it, so it keeps length 1 (or 0).  A view, no copy.
inline py::array without_broadcast_axes(const py::array& a) {
    std::vector<py::ssize_t> shape(a.shape(), a.shape() + a.ndim());
    const std::vector<py::ssize_t> strides(a.strides(), a.strides() + a.ndim());
    for (std::size_t d = 0; d < shape.size(); ++d) {
        if (strides[d] == 0 && shape[d] > 1) {
            shape[d] = 1;
        }
    }
    return py::array(a.dtype(), shape, strides, a.data(), a);
}

// Calls visit(value) for every element of an aligned float64 array of any
// shape and strides, in row-major order, polling for signals on the way.
template <class Visit>
void for_each_in_row_major_order(const py::array& a, Visit&& visit) {
    const py::ssize_t rank = a.ndim();
    if (a.size() == 0) {
        return;
    }
    const char* base = static_cast<const char*>(a.data());
    if (rank == 0) {
        visit(*reinterpret_cast<const double*>(base));
        return;
    }
    std::vector<py::ssize_t> index(static_cast<std::size_t>(rank), 0);
    const py::ssize_t last = rank - 1;
    const py::ssize_t row_stride = a.strides(last);
    std::int64_t since_poll = 0;
    while (true) {
        const char* row = base;
        for (py::ssize_t d = 0; d < last; ++d) {
            row += index[static_cast<std::size_t>(d)] * a.strides(d);
        }
        detail::scan_times(
            a.shape(last),
            [&](std::int64_t k) { visit(*reinterpret_cast<const double*>(row + k * row_stride)); },
            since_poll);
        py::ssize_t d = last - 1;  // advance the outer index like an odometer
        while (d >= 0 && ++index[static_cast<std::size_t>(d)] == a.shape(d)) {
            index[static_cast<std::size_t>(d)] = 0;
            --d;
        }
        if (d < 0) {
            return;
        }
    }
}

template <class Core>
class plan {
public:
    using value_type = typename Core::value_type;
    static constexpr bool shared = has_shared_abscissae<Core>::value;

    // The parameters are tested first, then every time, then the size of the
    // request, all before anything of the request's size is allocated.
    plan(Core core, const py::object& t) : core_(std::move(core)) {
        const py::array times = aligned_array<double>(t, false);
        if (!times) {
            raise_conversion_error(t, (std::string(Core::name) + ": t must be a number or an "
                                                                 "array of numbers")
                                          .c_str());
        }
        // The times are tested where they lie, each value once (a broadcast
        // array may be far larger in values than in memory), then counted,
        // then copied.
        t_shape_.assign(times.shape(), times.shape() + times.ndim());
        for_each_in_row_major_order(without_broadcast_axes(times), [](double time) {
            detail::require_positive_time(time, Core::name);
        });
        const std::int64_t n = times.size();
        nodes_ = core_.nodes_per_time();
        // Counted as at least one time: a request without times is refused
        // exactly when one with times would be.
        detail::batch_count(Core::name, shared ? 1 : std::max<std::int64_t>(n, 1), nodes_);
        times_.reserve(static_cast<std::size_t>(n));
        for_each_in_row_major_order(times, [&](double time) { times_.push_back(time); });
        take_times(core_, times_, 0);

        if constexpr (shared) {
            s_shape_ = {static_cast<py::ssize_t>(nodes_)};
        } else {
            s_shape_ = t_shape_;
            s_shape_.push_back(static_cast<py::ssize_t>(nodes_));
        }
        py::array_t<value_type> s(s_shape_);
        value_type* out = s.mutable_data();
        if constexpr (shared) {
            core_.prepare();
            core_.fill(out);
        } else if (n > 0) {  // no times, no tables
            core_.prepare();
            for (std::size_t j = 0; j < times_.size(); ++j) {
                core_.fill(times_[j], out + static_cast<std::int64_t>(j) * nodes_);
            }
        }
        s.attr("setflags")(py::arg("write") = false);
        s_ = std::move(s);
    }

    const py::array& s() const { return s_; }
    py::tuple t_shape() const { return shape_tuple(t_shape_); }

    // f (and, with error, the estimate of its absolute error) of shape
    // t.shape + extra for values of shape s.shape + extra or (s.size,) + extra.
    py::object combine(const py::object& values, bool error) const {
        if constexpr (!has_error_estimate<Core>::value) {
            if (error) {
                throw py::type_error(std::string(Core::name) + ": no error estimate");
            }
        }
        if (holds_numbers(values)) {  // judged before a conversion copies it
            extra_dimensions(py::reinterpret_borrow<py::array>(values));
        }
        const py::array converted = aligned_array<value_type>(values, true);
        if (!converted) {
            const std::string what =
                std::string(Core::name) + ": values must convert to " +
                (std::is_same_v<value_type, double> ? "float64" : "complex128");
            raise_conversion_error(values, what.c_str());
        }
        const std::vector<py::ssize_t> extra = extra_dimensions(converted);
        std::int64_t components = 1;
        for (const py::ssize_t e : extra) {
            components *= e;
        }
        // The values are copied into storage this call owns before anything
        // else runs: a signal handler or another thread may change the array.
        const value_type* first = static_cast<const value_type*>(converted.data());
        const std::vector<value_type> owned(first, first + converted.size());

        std::vector<py::ssize_t> f_shape = t_shape_;
        f_shape.insert(f_shape.end(), extra.begin(), extra.end());
        py::array_t<double> f(f_shape);
        py::array_t<double> err;
        if (error) {
            err = py::array_t<double>(f_shape);
        }
        combine_into(owned.data(), components, f.mutable_data(),
                     error ? err.mutable_data() : nullptr);
        return error ? py::object(py::make_tuple(f, err)) : py::object(f);
    }

private:
    static py::tuple shape_tuple(const std::vector<py::ssize_t>& shape) {
        py::tuple tuple(shape.size());
        for (std::size_t d = 0; d < shape.size(); ++d) {
            tuple[d] = shape[d];
        }
        return tuple;
    }

    // The trailing dimensions of values shaped s.shape + extra, or else
    // (s.size,) + extra; anything else is refused naming both shapes.
    std::vector<py::ssize_t> extra_dimensions(const py::array& values) const {
        const std::vector<py::ssize_t> shape(values.shape(), values.shape() + values.ndim());
        const std::size_t rank = s_shape_.size();
        if (shape.size() >= rank && std::equal(s_shape_.begin(), s_shape_.end(), shape.begin())) {
            return {shape.begin() + static_cast<std::ptrdiff_t>(rank), shape.end()};
        }
        const py::ssize_t size = static_cast<py::ssize_t>(s_.size());
        if (!shape.empty() && shape[0] == size) {
            return {shape.begin() + 1, shape.end()};
        }
        throw py::value_error(std::string(Core::name) + ": expected values of shape " +
                              shape_text(s_shape_) + " or (" + std::to_string(size) +
                              ",), each followed by any trailing dimensions; got shape " +
                              shape_text(shape));
    }

    // Component c of abscissa k of time j sits at ((j nodes + k) components + c);
    // each component is gathered into one contiguous row and combined.  A copy
    // of the core does the work, so a nested use of this plan (from a signal
    // handler) cannot share its working tables.
    void combine_into(const value_type* values, std::int64_t components, double* f,
                      double* err) const {
        Core core = core_;
        detail::install_interrupt_poll(core, 0);
        const std::int64_t n = static_cast<std::int64_t>(times_.size());
        std::vector<value_type> row(components > 1 ? static_cast<std::size_t>(nodes_) : 0);
        std::int64_t since_poll = 0;
        for (std::int64_t j = 0; j < n; ++j) {
            const value_type* block = shared ? values : values + j * nodes_ * components;
            for (std::int64_t c = 0; c < components; ++c) {
                const value_type* column = block;
                if (components > 1) {
                    for (std::int64_t k = 0; k < nodes_; ++k) {
                        row[static_cast<std::size_t>(k)] = block[k * components + c];
                    }
                    column = row.data();
                }
                const std::int64_t at = j * components + c;
                const double t = times_[static_cast<std::size_t>(j)];
                if constexpr (has_error_estimate<Core>::value) {
                    f[at] = err != nullptr ? core.combine(t, column, err + at)
                                           : core.combine(t, column);
                } else {
                    f[at] = core.combine(t, column);
                }
                since_poll += nodes_;
                if (since_poll >= detail::ABSCISSAE_PER_POLL) {
                    detail::poll_interrupts();
                    since_poll = 0;
                }
            }
        }
    }

    Core core_;
    std::int64_t nodes_ = 0;
    std::vector<double> times_;
    std::vector<py::ssize_t> t_shape_, s_shape_;
    py::array s_;
};

}  // namespace zorv::binding

// A plan made by __new__ alone holds no core.
namespace pybind11::detail {
template <class Core>
struct type_caster<zorv::binding::plan<Core>>
    : zorv::binding::initialised_record_caster<zorv::binding::plan<Core>> {};
}  // namespace pybind11::detail

namespace zorv::binding {

// A parameter as it is converted: a bool as a flag, which passes an interrupt on.
template <class Parameter>
using converted_parameter = std::conditional_t<std::is_same_v<Parameter, bool>, flag, Parameter>;

// Registers the plan class of one core; make(parameters..., t) builds the core.
template <class Core, class... Parameters>
void register_plan(py::module_& m, const char* name) {
    using plan_type = plan<Core>;
    py::class_<plan_type>(m, name)
        .def(py::init([](converted_parameter<Parameters>... parameters, const py::object& t) {
            return plan_type(Core(parameters...), t);
        }))
        .def_property_readonly("s", &plan_type::s)
        .def_property_readonly("t_shape", &plan_type::t_shape)
        .def(
            "combine",
            [](const plan_type& p, const py::object& values, flag error) {
                return p.combine(values, error);
            },
            py::arg("values"), py::arg("error") = false);
}

}  // namespace zorv::binding
