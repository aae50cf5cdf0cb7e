// Construction of an inverter from keyword arguments, X(name=value, ...).
// Every value is converted to a double first; an int parameter then takes it
// truncated toward zero.  Nothing but the names is validated here: the
// methods test their parameters when they run.
#pragma once

#include "zorv/pybind.hpp"

#include "module/class_descriptions.hpp"

#include <cmath>
#include <cstdint>
#include <string>
#include <tuple>

namespace zorv::binding {

// Truncation toward zero into a 32-bit int; NaN, infinities and values
// outside the range give INT32_MIN (the value a hardware conversion yields)
// without an undefined conversion.
inline int truncate_to_int32(double value) {
    const double whole = std::trunc(value);
    if (!(whole >= -2147483648.0 && whole <= 2147483647.0)) {
        return INT32_MIN;
    }
    return static_cast<int>(whole);
}

inline void store_option(int& field, double value) { field = truncate_to_int32(value); }
inline void store_option(double& field, double value) { field = value; }

template <class Record, class Field>
bool store_if_named(Record& record, const parameter<Record, Field>& p, const std::string& key,
                    double value) {
    if (key != p.name) {
        return false;
    }
    store_option(record.*(p.field), value);
    return true;
}

// Entries are taken in the order of the call: the key is decoded, the value
// converted, then the key matched, so the first offending entry decides the
// error.  The record is complete before it reaches the instance.
template <class Record>
Record construct_from_keywords(const py::kwargs& kwargs) {
    using description = class_description<Record>;
    Record record{};
    for (const auto& [key_object, value_object] : kwargs) {
        const auto key = py::cast<std::string>(key_object);
        const auto value = py::cast<double>(value_object);
        const bool known = std::apply(
            [&](const auto&... p) { return (store_if_named(record, p, key, value) || ...); },
            description::parameters);
        if (!known) {
            throw py::type_error("Unknown option '" + key + "' for " + description::name);
        }
    }
    return record;
}

}  // namespace zorv::binding
