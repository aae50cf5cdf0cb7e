// An instance of a bound class whose __init__ never ran (made by X.__new__(X))
// has storage for its C++ object but no object in it.  The argument caster of
// each such class refuses the instance with TypeError, so no property, call or
// method ever reads an object that was never constructed.
#pragma once

#include "bindings/pybind.hpp"

#include "bindings/methods.hpp"

#include <string>

namespace zorv::binding {

// Whether an instance of the class Bound holds its C++ object.
template <class Bound>
bool is_initialised(const py::handle& instance) {
    const py::detail::type_info* type = py::detail::get_type_info(typeid(Bound));
    auto* raw = reinterpret_cast<py::detail::instance*>(instance.ptr());
    return raw->get_value_and_holder(type).holder_constructed();
}

template <class Bound>
struct initialised_record_caster : py::detail::type_caster_base<Bound> {
    bool load(py::handle src, bool convert) {
        if (!py::detail::type_caster_base<Bound>::load(src, convert)) {
            return false;
        }
        // Only a Python instance of the class (not None, not a converted
        // value) carries a holder to check.
        if (py::isinstance<Bound>(src)) {
            if (!is_initialised<Bound>(src)) {
                const py::detail::type_info* type = py::detail::get_type_info(typeid(Bound));
                const py::handle cls(reinterpret_cast<PyObject*>(type->type));
                throw py::type_error(py::str(cls.attr("__name__")).cast<std::string>() +
                                     ": the instance was not initialised; __init__() must be "
                                     "called before it is used");
            }
        }
        return true;
    }
};

}  // namespace zorv::binding

namespace pybind11::detail {

template <>
struct type_caster<zorv::Stehfest> : zorv::binding::initialised_record_caster<zorv::Stehfest> {};
template <>
struct type_caster<zorv::Talbot> : zorv::binding::initialised_record_caster<zorv::Talbot> {};
template <>
struct type_caster<zorv::DeHoog> : zorv::binding::initialised_record_caster<zorv::DeHoog> {};
template <>
struct type_caster<zorv::Hyperbola> : zorv::binding::initialised_record_caster<zorv::Hyperbola> {};

}  // namespace pybind11::detail
