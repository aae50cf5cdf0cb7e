// Plans of the zorv package: the abscissae of a request handed out as a NumPy
// array, and the values of F taken back later, combined by the same request
// as the one-call inverters (so both give the same bits).
//
// For a core with one set of abscissae per time, s has shape t.shape + (nodes,);
// for a core whose abscissae serve every time (shared_abscissae), s has shape
// (nodes,).  Values may carry trailing dimensions (a vector-valued F): each
// component is combined on its own, exactly as a scalar F with those values.
// A plan pickles as its inverter's parameters and its times, and is made
// again from them when loaded.
#pragma once

#include "bindings/pybind.hpp"

#include "bindings/batch.hpp"
#include "bindings/initialised_instance.hpp"
#include "bindings/methods.hpp"
#include "bindings/request.hpp"

#include <complex>
#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

namespace zorv::binding {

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
        scan_times(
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

template <class Record>
class plan {
public:
    using core_type = typename plan_core_of<method<Record>>::type;
    using value_type = typename core_type::value_type;
    static constexpr bool shared = request<core_type>::shared;

    // The parameters are tested first, then every time, then the size of the
    // request, all before anything of the request's size is allocated.
    plan(const Record& record, const py::object& t)
        : record_(record), request_(make(make_core<Record, core_type>(record), t, t_shape_)) {
        const std::int64_t nodes = request_.nodes_per_time();
        if constexpr (shared) {
            s_shape_ = {static_cast<py::ssize_t>(nodes)};
        } else {
            s_shape_ = t_shape_;
            s_shape_.push_back(static_cast<py::ssize_t>(nodes));
        }
        py::array_t<value_type> s(s_shape_);
        request_.fill(s.mutable_data());
        s.attr("setflags")(py::arg("write") = false);
        s_ = std::move(s);
    }

    const py::array& s() const { return s_; }

    // The contour the abscissae lie on (a core with a window's contour):
    // s(u) = mu (1 + sin(i u - alpha)) + SHIFT, its nodes u on a grid of step h.
    py::dict contour() const {
        const auto& c = request_.core().contour();
        py::dict d;
        d["mu"] = c.mu;
        d["alpha"] = c.alpha;
        d["h"] = c.h;
        d["SHIFT"] = record_.SHIFT;
        return d;
    }
    py::tuple t_shape() const { return shape_tuple(t_shape_); }

    // f (and, with error, the estimate of its absolute error) of shape
    // t.shape + extra for values of shape s.shape + extra or (s.size,) + extra.
    py::object combine(const py::object& values, bool error) const {
        require_estimate(error);
        const py::array converted = converted_values(values);
        // The caller holds the values: they are copied into storage this
        // call owns before anything else runs, since a signal handler may
        // change them.
        return combine_converted(converted, error, false);
    }

    // combine(F(a fresh, writable copy of s), error), with F's values
    // combined where they lie when only this call holds them (see
    // private_to_call): no block of their size beside them.  once: the plan
    // serves this one evaluation and nothing reads its abscissae after it
    // (zorv.invert's own plan), so F receives them themselves, writable, and
    // no copy of their size is made.
    py::object evaluate(const py::function& F, bool error, bool once) const {
        require_estimate(error);
        py::array argument;
        if (once) {
            argument = s_;
            argument.attr("setflags")(py::arg("write") = true);
        } else {
            py::array_t<value_type> copy(s_shape_);
            std::copy_n(static_cast<const value_type*>(s_.data()), s_.size(), copy.mutable_data());
            argument = std::move(copy);
        }
        const py::object returned = F(argument);
        const py::array converted = converted_values(returned);
        return combine_converted(converted, error, private_to_call(converted, returned, argument));
    }

    // The weights w of every time, of shape t.shape + (nodes,), read-only.
    py::array weights() const {
        std::vector<py::ssize_t> shape = t_shape_;
        shape.push_back(static_cast<py::ssize_t>(request_.nodes_per_time()));
        py::array_t<value_type> w(shape);
        request_.weights(w.mutable_data());
        w.attr("setflags")(py::arg("write") = false);
        return std::move(w);
    }

    // The derivative of combine at values in the direction tangents, both of
    // the shapes combine takes with the same trailing dimensions.
    py::array jvp(const py::object& values, const py::object& tangents) const {
        std::vector<py::ssize_t> extra, tangent_extra;
        const std::vector<value_type> v = owned_values(values, "values", extra);
        const std::vector<value_type> d = owned_values(tangents, "tangents", tangent_extra);
        if (tangent_extra != extra) {
            throw py::value_error(std::string(method<Record>::name) +
                                  ": tangents must have the trailing dimensions of values; got " +
                                  shape_text(tangent_extra) + " and " + shape_text(extra));
        }
        std::vector<py::ssize_t> f_shape = t_shape_;
        f_shape.insert(f_shape.end(), extra.begin(), extra.end());
        py::array_t<double> df(f_shape);
        request_.jvp(v.data(), d.data(), product(extra), df.mutable_data());
        return std::move(df);
    }

    // The gradient g at values, of shape s.shape + extra: df = Re(sum_k g_k da_k).
    py::array gradient(const py::object& values) const {
        std::vector<py::ssize_t> extra;
        const std::vector<value_type> v = owned_values(values, "values", extra);
        std::vector<py::ssize_t> g_shape = s_shape_;
        g_shape.insert(g_shape.end(), extra.begin(), extra.end());
        py::array_t<std::complex<double>> g(g_shape);
        request_.gradient(v.data(), product(extra), g.mutable_data());
        return std::move(g);
    }

    // (parameters, times): what the plan is made again from.
    py::tuple state() const {
        const py::tuple parameters =
            std::apply([&](const auto&... p) { return py::make_tuple(record_.*(p.field)...); },
                       method<Record>::parameters);
        py::array_t<double> times(t_shape_);
        std::copy(request_.times().begin(), request_.times().end(), times.mutable_data());
        return py::make_tuple(parameters, times);
    }

    // The plan of a state (parameters, times), each part checked as a state
    // holds it: a tuple of one value per parameter, of the parameter's type,
    // and times that are real numbers, as a construction takes them.
    static plan from_state(const py::object& state) {
        if (!py::isinstance<py::tuple>(state)) {
            throw py::type_error(state_error("a tuple (parameters, times)", state));
        }
        const py::tuple parts = py::reinterpret_borrow<py::tuple>(state);
        if (parts.size() != 2) {
            throw py::value_error(state_error("a tuple (parameters, times)", state));
        }
        constexpr std::size_t count = std::tuple_size_v<decltype(method<Record>::parameters)>;
        const std::string expected = "a tuple of " + std::to_string(count) + " parameters";
        if (!py::isinstance<py::tuple>(parts[0])) {
            throw py::type_error(state_error(expected, parts[0]));
        }
        const py::tuple parameters = parts[0];
        if (parameters.size() != count) {
            throw py::value_error(state_error(expected, parameters));
        }
        Record record{};
        std::size_t i = 0;
        std::apply([&](const auto&... p) { (take_parameter(record, p, parameters[i++]), ...); },
                   method<Record>::parameters);
        require_real_times(parts[1]);
        return plan(record, parts[1]);
    }

    // The name of the plan class, which starts the messages about its states.
    static std::string class_name() { return std::string(method<Record>::name) + "Plan"; }

private:
    // The request of the times t, of any shape; t_shape receives their shape.
    static request<core_type> make(core_type core, const py::object& t,
                                   std::vector<py::ssize_t>& t_shape) {
        const char* name = method<Record>::name;
        const py::array times = aligned_array<double>(t, false);
        if (!times) {
            raise_conversion_error(
                t, (std::string(name) + ": t must be a number or an array of numbers").c_str());
        }
        // The times are tested where they lie, each value once (a broadcast
        // array may be far larger in values than in memory), then counted,
        // then copied.
        t_shape.assign(times.shape(), times.shape() + times.ndim());
        for_each_in_row_major_order(without_broadcast_axes(times),
                                    [&](double time) { require_positive_time(time, name); });
        return request<core_type>(
            std::move(core), times.size(),
            [&](std::vector<double>& copied) {
                for_each_in_row_major_order(times, [&](double time) { copied.push_back(time); });
            },
            true);
    }

    static std::string state_error(const std::string& expected, const py::handle& got) {
        return class_name() + ": not a plan's state: expected " + expected + "; got " +
               described(got);
    }

    // One parameter of a state, converted as its property's setter converts it.
    template <class Field>
    static void take_parameter(Record& record, const parameter<Record, Field>& p,
                               const py::handle& value) {
        using stored = std::conditional_t<std::is_same_v<Field, bool>, flag, Field>;
        try {
            record.*(p.field) = py::cast<stored>(value);
        } catch (const py::cast_error&) {
            throw py::type_error(
                state_error(std::string(p.name) + " to be " + type_text<Field>(), value));
        }
    }

    template <class Field>
    static const char* type_text() {
        if constexpr (std::is_same_v<Field, int>) {
            return "an int";
        } else if constexpr (std::is_same_v<Field, double>) {
            return "a float";
        } else if constexpr (std::is_same_v<Field, bool>) {
            return "a bool";
        } else {
            return "a float or None";
        }
    }

    // repr (at most 60 characters) and type of a value, as the messages name it.
    static std::string described(const py::handle& value) {
        const std::string text = py::repr(value).cast<std::string>();
        return text.substr(0, 60) + " (" +
               py::str(py::type::handle_of(value).attr("__name__")).cast<std::string>() + ")";
    }

    // A real number: an instance of numbers.Real, or of a type with __float__
    // that is not complex, a string or bytes (Decimal, a NumPy float).
    static bool is_real(const py::handle& x, const py::module_& numbers) {
        if (py::isinstance(x, numbers.attr("Real"))) {
            return true;
        }
        return py::hasattr(py::type::handle_of(x), "__float__") &&
               !py::isinstance(x, numbers.attr("Complex")) && !py::isinstance<py::str>(x) &&
               !py::isinstance<py::bytes>(x);
    }

    // Times of real numbers only, judged as a plan's construction judges
    // them: an array of bools, ints or floats, or of objects that are real.
    static void require_real_times(const py::object& t) {
        const py::array a = py::module_::import("numpy").attr("asarray")(t);
        const char kind = a.dtype().kind();
        if (kind == 'b' || kind == 'i' || kind == 'u' || kind == 'f') {
            return;
        }
        std::string what;
        if (kind == 'O') {
            const py::module_ numbers = py::module_::import("numbers");
            for (const py::handle x : a.attr("flat")) {
                if (!is_real(x, numbers)) {
                    what = a.ndim() > 0 ? "an array holding " + described(x) : described(x);
                    break;
                }
            }
            if (what.empty()) {
                return;
            }
        } else {
            what = a.ndim() > 0 ? "an array of " + py::str(a.dtype()).cast<std::string>()
                                : described(t);
        }
        throw py::type_error(class_name() +
                             ": not a plan's state: t must be a real number or an array of real "
                             "numbers; got " +
                             what);
    }

    static void require_estimate(bool error) {
        if constexpr (!request<core_type>::estimates_error) {
            if (error) {
                throw py::type_error(std::string(method<Record>::name) + ": no error estimate");
            }
        }
    }

    // Values (or tangents) converted and their shape checked against s.
    py::array converted_values(const py::object& values, const char* what = "values") const {
        if (holds_numbers(values)) {  // judged before a conversion copies it
            extra_dimensions(py::reinterpret_borrow<py::array>(values));
        }
        py::array converted = aligned_array<value_type>(values, true);
        if (!converted) {
            const std::string message =
                std::string(method<Record>::name) + ": " + what + " must convert to " +
                (std::is_same_v<value_type, double> ? "float64" : "complex128");
            raise_conversion_error(values, message.c_str());
        }
        return converted;
    }

    // f (and err) from converted values, read where they lie when they are
    // private to the call, else from a copy made before anything else runs.
    py::object combine_converted(const py::array& converted, bool error, bool is_private) const {
        const std::vector<py::ssize_t> extra = extra_dimensions(converted);
        const value_type* first = static_cast<const value_type*>(converted.data());
        std::vector<value_type> copy;
        if (!is_private) {
            copy.assign(first, first + converted.size());
            first = copy.data();
        }
        std::vector<py::ssize_t> f_shape = t_shape_;
        f_shape.insert(f_shape.end(), extra.begin(), extra.end());
        py::array_t<double> f(f_shape);
        py::array_t<double> err;
        if (error) {
            err = py::array_t<double>(f_shape);
        }
        request_.combine(first, product(extra), f.mutable_data(),
                         error ? err.mutable_data() : nullptr);
        return error ? py::object(py::make_tuple(f, err)) : py::object(f);
    }

    static std::int64_t product(const std::vector<py::ssize_t>& extra) {
        std::int64_t components = 1;
        for (const py::ssize_t e : extra) {
            components *= e;
        }
        return components;
    }

    // Values (or tangents) converted, their shape checked against s, and
    // copied into storage the caller owns; their trailing dimensions in extra.
    std::vector<value_type> owned_values(const py::object& values, const char* what,
                                         std::vector<py::ssize_t>& extra) const {
        const py::array converted = converted_values(values, what);
        extra = extra_dimensions(converted);
        const value_type* first = static_cast<const value_type*>(converted.data());
        return std::vector<value_type>(first, first + converted.size());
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
        // s of one axis (Hyperbola's shared abscissae) has the two shapes in one
        const bool one_axis = s_shape_.size() == 1;
        throw py::value_error(std::string(method<Record>::name) + ": expected values of shape " +
                              shape_text(s_shape_) +
                              (one_axis ? std::string(", followed by")
                                        : " or (" + std::to_string(size) + ",), each followed by") +
                              " any trailing dimensions; got shape " + shape_text(shape));
    }

    Record record_;
    std::vector<py::ssize_t> t_shape_, s_shape_;
    request<core_type> request_;
    py::array s_;
};

}  // namespace zorv::binding

// A plan made by __new__ alone holds no core.
namespace pybind11::detail {
template <class Record>
struct type_caster<zorv::binding::plan<Record>>
    : zorv::binding::initialised_record_caster<zorv::binding::plan<Record>> {};
}  // namespace pybind11::detail

namespace zorv::binding {

// __setstate__ makes a plan in an instance that __new__ made.  pybind11
// takes any function of that name for a constructor and, on an instance
// already made, returns without calling it; the replacement is marked an
// ordinary method so that it runs, refuses a plan already made and hands an
// empty instance on to pybind11's __setstate__.
template <class Plan>
void refuse_remaking(py::class_<Plan>& cls) {
    const py::object make = cls.attr("__setstate__");
    const py::cpp_function once(
        [make](const py::object& self, const py::object& state) {
            if (py::isinstance<Plan>(self) && is_initialised<Plan>(self)) {
                throw py::type_error(Plan::class_name() +
                                     ": the plan is already made; __setstate__ makes a plan "
                                     "only in an instance made by __new__");
            }
            make(self, state);
        },
        py::name("__setstate__"), py::is_method(cls), py::arg("state"));
    const py::handle function = py::detail::get_function(once);
    py::detail::function_record_ptr_from_PyObject(PyCFunction_GET_SELF(function.ptr()))
        ->is_constructor = false;
    cls.attr("__setstate__") = once;
}

// Registers the plan class of one method, "<name>Plan", and the overload of
// plan(inverter, t) that makes it.
template <class Record>
void register_plan(py::module_& m) {
    using plan_type = plan<Record>;
    const std::string name = std::string(method<Record>::name) + "Plan";
    py::class_<plan_type> cls(m, name.c_str());
    cls.def_property_readonly("s", &plan_type::s)
        .def_property_readonly("t_shape", &plan_type::t_shape)
        .def(
            "combine",
            [](const plan_type& p, const py::object& values, flag error) {
                return p.combine(values, error);
            },
            py::arg("values"), py::arg("error") = false)
        .def(
            "evaluate",
            [](const plan_type& p, const py::function& F, flag error, flag once) {
                return p.evaluate(F, error, once);
            },
            py::arg("F"), py::arg("error") = false, py::arg("once") = false)
        .def(py::pickle([](const plan_type& p) { return p.state(); },
                        [](const py::object& state) { return plan_type::from_state(state); }))
        .def("jvp", &plan_type::jvp, py::arg("values"), py::arg("tangents"));
    refuse_remaking(cls);
    if constexpr (has_weights<typename plan_type::core_type>::value) {
        cls.def_property_readonly("weights", &plan_type::weights);
    }
    if constexpr (has_gradient<typename plan_type::core_type>::value) {
        cls.def("gradient", &plan_type::gradient, py::arg("values"));
    }
    if constexpr (has_contour<typename plan_type::core_type>::value) {
        cls.def_property_readonly(
            "contour", &plan_type::contour,
            "The contour of the abscissae: {'mu', 'alpha', 'h', 'SHIFT'}, "
            "s(u) = mu (1 + sin(i u - alpha)) + SHIFT, the nodes u on a grid of step h.");
    }
    m.def(
        "plan", [](const Record& inverter, const py::object& t) { return plan_type(inverter, t); },
        py::arg("inverter"), py::arg("t"));
}

}  // namespace zorv::binding
