// Construction of an inverter from keyword arguments, X(name=value, ...).
// Every value is converted to a double first; an int parameter then takes it
// truncated toward zero.  Nothing but the names is validated here: the
// methods test their parameters when they run.
#pragma once

#include "bindings/pybind.hpp"

#include "bindings/methods.hpp"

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

// The value of one option.  For a class whose options are all numbers the
// value is converted before its name is matched, so that a value no option
// could take is reported even under an unknown name; an option that may be
// None (an end of a window) or a flag converts its value when it is matched.
struct option_value {
    py::handle object;
    std::optional<double> number;

    double as_double() const { return number ? *number : py::cast<double>(object); }
};

inline void store_option(int& field, const option_value& value) {
    field = truncate_to_int32(value.as_double());
}
inline void store_option(double& field, const option_value& value) { field = value.as_double(); }
inline void store_option(std::optional<double>& field, const option_value& value) {
    field = value.object.is_none() ? std::nullopt : std::optional<double>(value.as_double());
}
inline void store_option(bool& field, const option_value& value) {
    field = py::cast<flag>(value.object);
}

template <class Record, class Field>
constexpr bool is_number(const parameter<Record, Field>&) {
    return std::is_same_v<Field, int> || std::is_same_v<Field, double>;
}

template <class Record>
constexpr bool numeric_options() {
    return std::apply([](const auto&... p) { return (is_number(p) && ...); },
                      method<Record>::parameters);
}

template <class Record, class Field>
bool store_if_named(Record& record, const parameter<Record, Field>& p, const std::string& key,
                    const option_value& value) {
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
    using description = method<Record>;
    Record record{};
    for (const auto& [key_object, value_object] : kwargs) {
        const auto key = py::cast<std::string>(key_object);
        option_value value{value_object, std::nullopt};
        if constexpr (numeric_options<Record>()) {
            value.number = py::cast<double>(value_object);
        }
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
