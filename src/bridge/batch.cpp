/*
 * Runs the user's Python function once on a whole array of abscissae and turns its result into
 * numbers the batch owns. evaluate counts a numeric array before converting it, and checks the
 * count again afterwards for whatever was returned. A failed conversion leaves a Python error
 * pending, which raise_conversion_error turns into the exception thrown.
 */
#include "zorv/pybind.hpp"

#include "bridge/batch.hpp"

#include <algorithm>
#include <string>
#include <string_view>

namespace zorv {

template <class T>
py::array aligned_array(py::handle object, bool contiguous) {
    using api = py::detail::npy_api;
    // FORCECAST permits lossy casts, so complex values requested as double lose their imaginary
    // parts instead of failing.
    int flags = api::NPY_ARRAY_ENSUREARRAY_ | api::NPY_ARRAY_FORCECAST_ | api::NPY_ARRAY_ALIGNED_;
    if (contiguous) {
        flags |= api::NPY_ARRAY_C_CONTIGUOUS_;
    }
    // PyArray_FromAny steals the descriptor reference.
    PyObject* converted = api::get().PyArray_FromAny_(
        object.ptr(), py::dtype::of<T>().release().ptr(), 0, 0, flags, nullptr);
    return py::reinterpret_steal<py::array>(converted);
}

template py::array aligned_array<double>(py::handle, bool);
template py::array aligned_array<std::complex<double>>(py::handle, bool);

bool holds_numbers(py::handle object) {
    if (!py::isinstance<py::array>(object)) {
        return false;
    }
    // Kinds b, i, u, f and c are boolean, signed, unsigned, floating and complex; object and
    // string arrays give false.
    const char kind = py::reinterpret_borrow<py::array>(object).dtype().kind();
    return std::string_view("biufc").find(kind) != std::string_view::npos;
}

void raise_conversion_error(py::handle returned, const char* what) {
    // Must come before error_already_set, whose constructor takes the pending error and clears it.
    const bool refused = binding::pending_error_refuses_value();
    py::error_already_set error;  // fetched first: no Python call runs with an error pending
    if (!refused) {
        throw error;
    }
    const std::string message =
        std::string(what) + "; got " + py::str(py::type::handle_of(returned)).cast<std::string>();
    py::raise_from(error, PyExc_TypeError, message.c_str());
    throw py::error_already_set();
}

template <class T>
const T* abscissa_batch<T>::evaluate(const py::function& Fs) {
    const py::object returned = Fs(argument_);
    const auto require_count = [&](py::ssize_t count) {
        if (count != n_) {
            throw py::value_error("Fs returned an array of length " + std::to_string(count) +
                                  "; expected " + std::to_string(n_));
        }
    };
    {
        // An array of numbers is counted before it is converted: its
        // conversion cannot fail and would copy every value.
        if (holds_numbers(returned)) {
            require_count(py::reinterpret_borrow<py::array>(returned).size());
        }
        const py::array converted = aligned_array<T>(returned, true);
        if (!converted) {
            raise_conversion_error(returned,
                                   "Fs must return a numpy array with the same dtype as its input");
        }
        // Guards the n_ reads below: with n_ = 5, a returned scalar has size 1 and throws. Only
        // the element count matters, so a 5 by 1 array passes.
        require_count(converted.size());
        const T* first = static_cast<const T*>(converted.data());
        values_.assign(first, first + n_);
    }  // the references to F's objects are released only now
    return values_.data();
}

template class abscissa_batch<double>;
template class abscissa_batch<std::complex<double>>;

}  // namespace zorv
