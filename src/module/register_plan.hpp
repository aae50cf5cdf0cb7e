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

// Calls visit(value) for every element of an aligned float64 array of any
// shape and strides, in row-major order.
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
    while (true) {
        const char* row = base;
        for (py::ssize_t d = 0; d < last; ++d) {
            row += index[static_cast<std::size_t>(d)] * a.strides(d);
        }
        for (py::ssize_t k = 0; k < a.shape(last); ++k) {
            visit(*reinterpret_cast<const double*>(row + k * a.strides(last)));
        }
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

// A linear core: f(t) = Re(sum_k w_k F_k) with weights(t, w) giving w.
template <class Core, class = void>
struct has_weights : std::false_type {};
template <class Core>
struct has_weights<Core, std::void_t<decltype(std::declval<const Core&>().weights(
                             0.0, std::declval<typename Core::value_type*>()))>> : std::true_type {
};

// A core whose combination is not linear in the values has gradient(t, a, g):
// g_k = df/da_k at the values a, so that df = Re(sum_k g_k da_k).
template <class Core, class = void>
struct has_gradient : std::false_type {};
template <class Core>
struct has_gradient<
    Core, std::void_t<decltype(std::declval<Core&>().gradient(
              0.0, std::declval<const typename Core::value_type*>(), std::declval<cplx*>()))>>
    : std::true_type {};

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
        // The times are tested where they lie (a broadcast array may be far
        // larger in values than in memory), then counted, then copied.
        t_shape_.assign(times.shape(), times.shape() + times.ndim());
        for_each_in_row_major_order(
            times, [](double time) { detail::require_positive_time(time, Core::name); });
        const std::int64_t n = times.size();
        nodes_ = core_.nodes_per_time();
        detail::batch_count(Core::name, shared ? (n > 0 ? 1 : 0) : n, nodes_);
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
        core_.prepare();
        if constexpr (shared) {
            core_.fill(out);
        } else {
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

    // The weights w of every time, of shape t.shape + (nodes,), read-only.
    py::array weights() const {
        std::vector<py::ssize_t> shape = t_shape_;
        shape.push_back(static_cast<py::ssize_t>(nodes_));
        py::array_t<value_type> w(shape);
        value_type* out = w.mutable_data();
        std::int64_t since_poll = 0;
        for (std::size_t j = 0; j < times_.size(); ++j) {
            core_.weights(times_[j], out + static_cast<std::int64_t>(j) * nodes_);
            since_poll += nodes_;
            if (since_poll >= detail::ABSCISSAE_PER_POLL) {
                detail::poll_interrupts();
                since_poll = 0;
            }
        }
        w.attr("setflags")(py::arg("write") = false);
        return w;
    }

    // The derivative of combine at values in the direction tangents (both of
    // the shapes combine takes, with the same trailing dimensions): the
    // combination itself for a linear core, Re(sum_k g_k tangent_k) with the
    // gradient g at the values otherwise.
    py::object jvp(const py::object& values, const py::object& tangents) const {
        std::vector<py::ssize_t> extra;
        const std::vector<value_type> v = owned_values(values, "values", extra);
        std::vector<py::ssize_t> tangent_extra;
        const std::vector<value_type> d = owned_values(tangents, "tangents", tangent_extra);
        if (tangent_extra != extra) {
            throw py::value_error(std::string(Core::name) +
                                  ": tangents must have the trailing dimensions of values; got " +
                                  shape_text(tangent_extra) + " and " + shape_text(extra));
        }
        std::int64_t components = 1;
        for (const py::ssize_t e : extra) {
            components *= e;
        }
        std::vector<py::ssize_t> f_shape = t_shape_;
        f_shape.insert(f_shape.end(), extra.begin(), extra.end());
        py::array_t<double> df(f_shape);
        double* out = df.mutable_data();
        Core core = core_;
        detail::install_interrupt_poll(core, 0);
        std::vector<cplx> g(has_gradient<Core>::value ? static_cast<std::size_t>(nodes_) : 0);
        for_each_row(v.data(), d.data(), components,
                     [&](std::int64_t at, double t, const value_type* a, const value_type* da) {
                         if constexpr (has_gradient<Core>::value) {
                             core.gradient(t, a, g.data());
                             double sum = 0.0;
                             for (std::int64_t k = 0; k < nodes_; ++k) {
                                 sum = sum + (g[static_cast<std::size_t>(k)] * da[k]).real();
                             }
                             out[at] = sum;
                         } else {
                             out[at] = core.combine(t, da);
                         }
                     });
        return std::move(df);
    }

    // The gradient g at values (shape s.shape + extra, complex): df =
    // Re(sum_k g_k da_k) for each time and component.
    py::array gradient(const py::object& values) const {
        std::vector<py::ssize_t> extra;
        const std::vector<value_type> v = owned_values(values, "values", extra);
        std::int64_t components = 1;
        for (const py::ssize_t e : extra) {
            components *= e;
        }
        std::vector<py::ssize_t> g_shape = s_shape_;
        g_shape.insert(g_shape.end(), extra.begin(), extra.end());
        py::array_t<cplx> g(g_shape);
        cplx* out = g.mutable_data();
        Core core = core_;
        detail::install_interrupt_poll(core, 0);
        std::vector<cplx> row(static_cast<std::size_t>(nodes_));
        for_each_row(v.data(), v.data(), components,
                     [&](std::int64_t at, double t, const value_type* a, const value_type*) {
                         core.gradient(t, a, row.data());
                         const std::int64_t j = at / components, c = at % components;
                         cplx* block = out + j * nodes_ * components;
                         for (std::int64_t k = 0; k < nodes_; ++k) {
                             block[k * components + c] = row[static_cast<std::size_t>(k)];
                         }
                     });
        return std::move(g);
    }

private:
    // F's values (or tangents) converted, their shape checked against s and
    // copied into storage the caller owns; the trailing dimensions in extra.
    std::vector<value_type> owned_values(const py::object& values, const char* what,
                                         std::vector<py::ssize_t>& extra) const {
        const py::array converted = aligned_array<value_type>(values, true);
        if (!converted) {
            const std::string message =
                std::string(Core::name) + ": " + what + " must convert to " +
                (std::is_same_v<value_type, double> ? "float64" : "complex128");
            raise_conversion_error(values, message.c_str());
        }
        extra = extra_dimensions(converted);
        const value_type* first = static_cast<const value_type*>(converted.data());
        return std::vector<value_type>(first, first + converted.size());
    }

    // visit(at, t, a, b) for each time j and component c (at = j components + c),
    // with the rows of both value arrays gathered as for combine.
    template <class Visit>
    void for_each_row(const value_type* x, const value_type* y, std::int64_t components,
                      Visit&& visit) const {
        const std::int64_t n = static_cast<std::int64_t>(times_.size());
        const bool gather = components > 1;
        std::vector<value_type> row_x(gather ? static_cast<std::size_t>(nodes_) : 0);
        std::vector<value_type> row_y(gather ? static_cast<std::size_t>(nodes_) : 0);
        std::int64_t since_poll = 0;
        for (std::int64_t j = 0; j < n; ++j) {
            const std::int64_t offset = shared ? 0 : j * nodes_ * components;
            for (std::int64_t c = 0; c < components; ++c) {
                const value_type* a = x + offset;
                const value_type* b = y + offset;
                if (gather) {
                    for (std::int64_t k = 0; k < nodes_; ++k) {
                        row_x[static_cast<std::size_t>(k)] = a[k * components + c];
                        row_y[static_cast<std::size_t>(k)] = b[k * components + c];
                    }
                    a = row_x.data();
                    b = row_y.data();
                }
                visit(j * components + c, times_[static_cast<std::size_t>(j)], a, b);
                since_poll += nodes_;
                if (since_poll >= detail::ABSCISSAE_PER_POLL) {
                    detail::poll_interrupts();
                    since_poll = 0;
                }
            }
        }
    }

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

// Registers the plan class of one core; make(parameters..., t) builds the core.
template <class Core, class... Parameters>
void register_plan(py::module_& m, const char* name) {
    using plan_type = plan<Core>;
    py::class_<plan_type> cls(m, name);
    cls.def(py::init([](Parameters... parameters, const py::object& t) {
           return plan_type(Core(parameters...), t);
       }))
        .def_property_readonly("s", &plan_type::s)
        .def_property_readonly("t_shape", &plan_type::t_shape)
        .def("combine", &plan_type::combine, py::arg("values"), py::arg("error") = false)
        .def("jvp", &plan_type::jvp, py::arg("values"), py::arg("tangents"));
    if constexpr (has_weights<Core>::value) {
        cls.def_property_readonly("weights", &plan_type::weights);
    }
    if constexpr (has_gradient<Core>::value) {
        cls.def("gradient", &plan_type::gradient, py::arg("values"));
    }
}

}  // namespace zorv::binding
