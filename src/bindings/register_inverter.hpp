// The binding pattern shared by every inverter class: default and keyword
// constructors, one property per parameter, and __call__ for a scalar time
// and for an array of times (tried in that order), with the rules for t of a
// call: a number, or one time per row of an array.
#pragma once

#include "bindings/pybind.hpp"

#include "bindings/batch.hpp"
#include "bindings/initialised_instance.hpp"
#include "bindings/keyword_construction.hpp"
#include "bindings/methods.hpp"
#include "bindings/request.hpp"

#include <algorithm>
#include <cstdint>
#include <string>
#include <tuple>
#include <type_traits>
#include <vector>

namespace zorv::binding {

// f at the request's times into out, with one evaluation of F at all of its
// abscissae.
template <class Core>
void invert_request(request<Core>& r, const py::function& Fs, double* out) {
    abscissa_batch<typename Core::value_type> batch(r.count());
    r.fill(batch.abscissae());
    r.combine_once(batch.evaluate(Fs), out);
}

// Scalar request: the time is tested first, then the parameters.
template <class Record>
double invert_scalar(const Record& record, const py::function& Fs, double t) {
    require_positive_time(t, method<Record>::name);
    request r(make_core(record), 1, [&](std::vector<double>& times) { times.push_back(t); });
    double f = 0.0;
    invert_request(r, Fs, &f);
    return f;
}

// Array request: the shape, then the parameters, then every time, then the
// size of the request, all before anything of the request's size is
// allocated and before F is evaluated.  One time per row: an array of more
// dimensions must hold exactly shape(0) values ((n, 1), (n, 1, 1)).  The
// times are read where they lie, through their strides (NumPy copies only a
// misaligned array).
template <class Record>
time_array invert_array(const Record& record, const py::function& Fs, const time_array& t) {
    const char* name = method<Record>::name;
    const py::array times = aligned_array<double>(t, false);
    if (!times) {
        throw py::error_already_set();
    }
    const py::ssize_t n = times.shape(0);  // IndexError "invalid axis" for 0-d
    if (times.ndim() > 1 && times.size() != n) {
        throw std::invalid_argument(
            std::string(name) + ": t must be one-dimensional; got shape " +
            shape_text(std::vector<py::ssize_t>(times.shape(), times.shape() + times.ndim())));
    }
    auto core = make_core(record);
    const char* first = static_cast<const char*>(times.data());
    const py::ssize_t stride = n > 0 ? times.strides(0) : 0;
    const auto time_at = [&](std::int64_t j) {
        return *reinterpret_cast<const double*>(first + j * stride);
    };
    // A broadcast t (stride 0) holds one time however long it is: tested once.
    scan_times(stride == 0 ? std::min<std::int64_t>(n, 1) : n,
               [&](std::int64_t j) { require_positive_time(time_at(j), name); });
    request r(std::move(core), n, [&](std::vector<double>& copied) {
        scan_times(n, [&](std::int64_t j) { copied.push_back(time_at(j)); });
    });
    time_array result(n);
    invert_request(r, Fs, result.mutable_data());
    return result;
}

// A parameter as a read/write property; a flag is converted as one, so that
// an interrupt raised by its __bool__ propagates.
template <class Record, class Field>
void bind_parameter(py::class_<Record>& cls, const parameter<Record, Field>& p) {
    if constexpr (std::is_same_v<Field, bool>) {
        const auto field = p.field;
        cls.def_property(
            p.name, [field](const Record& r) { return r.*field; },
            [field](Record& r, flag value) { r.*field = value; }, p.doc);
    } else {
        cls.def_readwrite(p.name, p.field, p.doc);
    }
}

template <class Record>
py::class_<Record> register_inverter(py::module_& m) {
    using description = method<Record>;
    py::class_<Record> cls(m, description::name, description::doc);
    cls.def(py::init<>());
    cls.def(
        py::init([](const py::kwargs& kwargs) { return construct_from_keywords<Record>(kwargs); }));
    std::apply([&](const auto&... p) { (bind_parameter(cls, p), ...); }, description::parameters);
    cls.def(
        "__call__",
        [](const Record& inverter, py::function Fs, double t) {
            return invert_scalar(inverter, Fs, t);
        },
        py::arg("Fs"), py::arg("t"), "Invert F(s) at scalar time t");
    cls.def(
        "__call__",
        [](const Record& inverter, py::function Fs, time_array t) {
            return invert_array(inverter, Fs, t);
        },
        py::arg("Fs"), py::arg("t"), "Invert F(s) at array of times t");
    return cls;
}

}  // namespace zorv::binding
