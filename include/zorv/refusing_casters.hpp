// The conversions of the scalar time of a call, of the parameters (keyword
// constructors, property setters, plan constructors) and of an array of
// times.  They are pybind11's own conversions, step for step, with one
// difference: pybind11 clears whatever error a conversion raises and refuses
// the value, which would turn the user's Ctrl-C during a __float__ into a
// TypeError.  Here only an ordinary error (an Exception) refuses the value;
// KeyboardInterrupt, SystemExit, MemoryError and any other BaseException
// propagate unchanged.
//
// Included by zorv/pybind.hpp, so that every source sees these casters.
#pragma once

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <climits>

namespace zorv::binding {

// Whether the pending error of a failed conversion refuses the value: an
// Exception other than MemoryError.  KeyboardInterrupt, SystemExit and the
// like stop the caller's program; they are no verdict on the value.
inline bool pending_error_refuses_value() {
    return PyErr_ExceptionMatches(PyExc_Exception) != 0 &&
           PyErr_ExceptionMatches(PyExc_MemoryError) == 0;
}

// The pending error, if any, of a conversion that failed: an ordinary error
// is cleared (the value is refused); any other is thrown on.
inline void clear_refusal() {
    if (PyErr_Occurred() == nullptr) {
        return;
    }
    if (!pending_error_refuses_value()) {
        throw pybind11::error_already_set();
    }
    PyErr_Clear();
}

// A bool parameter.  pybind11's caster of bool cannot be replaced, so a
// parameter that must pass an interrupt on is taken as a flag.
struct flag {
    bool value;
    operator bool() const { return value; }
};

}  // namespace zorv::binding

namespace pybind11::detail {

// float: strictly a float or an int; with conversion whatever PyFloat_AsDouble
// takes (__float__, __index__), else the float of the number protocol.
template <>
struct type_caster<double> {
    PYBIND11_TYPE_CASTER(double, io_name("typing.SupportsFloat | typing.SupportsIndex", "float"));

    bool load(handle src, bool convert) {
        if (!src || (!convert && !PyFloat_Check(src.ptr()) && !PyLong_Check(src.ptr()))) {
            return false;
        }
        const double converted = PyFloat_AsDouble(src.ptr());
        if (PyErr_Occurred() != nullptr) {
            zorv::binding::clear_refusal();
            if (convert && PyNumber_Check(src.ptr()) != 0) {
                const auto number = reinterpret_steal<object>(PyNumber_Float(src.ptr()));
                zorv::binding::clear_refusal();
                return load(number, false);
            }
            return false;
        }
        value = converted;
        return true;
    }

    static handle cast(double src, return_value_policy, handle) { return PyFloat_FromDouble(src); }
};

// 32-bit int: never a float (no silent truncation); strictly an int or an
// object with __index__; with conversion also the int of the number protocol.
template <>
struct type_caster<int> {
    PYBIND11_TYPE_CASTER(int, io_name("typing.SupportsInt | typing.SupportsIndex", "int"));

    bool load(handle src, bool convert) {
        if (!src || PyFloat_Check(src.ptr()) ||
            !(convert || PyLong_Check(src.ptr()) || PyIndex_Check(src.ptr()))) {
            return false;
        }
        const long converted = PyLong_AsLong(src.ptr());
        const bool raised = PyErr_Occurred() != nullptr;
        if (raised || converted < INT_MIN || converted > INT_MAX) {
            zorv::binding::clear_refusal();
            if (raised && convert && PyNumber_Check(src.ptr()) != 0) {
                const auto number = reinterpret_steal<object>(PyNumber_Long(src.ptr()));
                zorv::binding::clear_refusal();
                return load(number, false);
            }
            return false;
        }
        value = static_cast<int>(converted);
        return true;
    }

    static handle cast(int src, return_value_policy, handle) { return PyLong_FromLong(src); }
};

// An array of times, float64 with force-cast: strictly a float64 ndarray;
// with conversion whatever NumPy casts to float64.
template <>
struct pyobject_caster<array_t<double, array::forcecast>> {
    using type = array_t<double, array::forcecast>;
    PYBIND11_TYPE_CASTER(type, handle_type_name<type>::name);

    bool load(handle src, bool convert) {
        if (!src || (!convert && !type::check_(src))) {
            return false;
        }
        PyObject* converted = npy_api::get().PyArray_FromAny_(
            src.ptr(), dtype::of<double>().release().ptr(), 0, 0,
            npy_api::NPY_ARRAY_ENSUREARRAY_ | array::forcecast, nullptr);
        if (converted == nullptr) {
            zorv::binding::clear_refusal();
            return false;
        }
        value = reinterpret_steal<type>(converted);
        return true;
    }

    static handle cast(const handle& src, return_value_policy, handle) { return src.inc_ref(); }
};

// A flag: True, False or a NumPy bool strictly (pybind11's own caster); with
// conversion also None (false) or any object with __bool__.
template <>
struct type_caster<zorv::binding::flag> {
    PYBIND11_TYPE_CASTER(zorv::binding::flag, const_name("bool"));

    bool load(handle src, bool convert) {
        make_caster<bool> strict;
        if (strict.load(src, false)) {
            value.value = cast_op<bool>(strict);
            return true;
        }
        if (!src || !convert) {
            return false;
        }
        if (src.is_none()) {
            value.value = false;
            return true;
        }
        const PyNumberMethods* number = Py_TYPE(src.ptr())->tp_as_number;
        const int truth =
            number != nullptr && number->nb_bool != nullptr ? number->nb_bool(src.ptr()) : -1;
        if (truth == 0 || truth == 1) {
            value.value = truth == 1;
            return true;
        }
        zorv::binding::clear_refusal();
        return false;
    }

    static handle cast(zorv::binding::flag src, return_value_policy, handle) {
        return handle(src.value ? Py_True : Py_False).inc_ref();
    }
};

}  // namespace pybind11::detail
