// An inverter instance whose __init__ never ran (made by X.__new__(X)) has
// storage for its record but no record in it.  The argument caster of each
// record refuses such an instance with TypeError, so no property or call
// ever reads uninitialised parameters.
#pragma once

#include "bindings/pybind.hpp"

#include "bindings/methods.hpp"

#include <string>

namespace zorv::binding {

template <class Record>
struct initialised_record_caster : py::detail::type_caster_base<Record> {
    bool load(py::handle src, bool convert) {
        if (!py::detail::type_caster_base<Record>::load(src, convert)) {
            return false;
        }
        // Only a Python instance of the class (not None, not a converted
        // value) carries a holder to check.
        if (py::isinstance<Record>(src)) {
            auto* instance = reinterpret_cast<py::detail::instance*>(src.ptr());
            const auto v_h =
                instance->get_value_and_holder(py::detail::get_type_info(typeid(Record)));
            if (!v_h.holder_constructed()) {
                throw py::type_error(std::string(method<Record>::name) +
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
