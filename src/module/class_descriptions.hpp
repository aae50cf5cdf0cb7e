// What Python sees of each inverter class: its name, docstrings and
// parameters.  The parameter list is also the option table of the keyword
// constructor, so properties and keywords cannot disagree.
#pragma once

#include "zorv/pybind.hpp"

#include "zorv/dehoog.hpp"
#include "zorv/stehfest.hpp"
#include "zorv/talbot.hpp"

#include <tuple>

namespace zorv::binding {

// One parameter: a field of the record, bound as a read/write property and
// accepted as a keyword option of the same name.
template <class Record, class Field>
struct parameter {
    const char* name;
    Field Record::* field;
    const char* doc;
};

template <class Record, class Field>
constexpr parameter<Record, Field> param(const char* name, Field Record::* field, const char* doc) {
    return {name, field, doc};
}

template <class Record>
struct class_description;

template <>
struct class_description<Stehfest> {
    static constexpr const char* name = "Stehfest";
    static constexpr const char* doc = "Gaver-Stehfest algorithm (real-valued F(s)).";
    static constexpr auto parameters = std::make_tuple(
        param("N", &Stehfest::N, "Number of terms (must be even, 2-20, default 18)"));
};

template <>
struct class_description<Talbot> {
    static constexpr const char* name = "Talbot";
    static constexpr const char* doc = "Fixed Talbot algorithm (complex-valued F(s)).";
    static constexpr auto parameters = std::make_tuple(
        param("N", &Talbot::N, "Number of quadrature points (default 50, table-accelerated 8-64)"),
        param("SHIFT", &Talbot::SHIFT, "Real-axis contour shift (default 0.0)"));
};

template <>
struct class_description<DeHoog> {
    static constexpr const char* name = "DeHoog";
    static constexpr const char* doc = "De Hoog et al. algorithm (complex-valued F(s)).";
    static constexpr auto parameters = std::make_tuple(
        param("M", &DeHoog::M, "Order of approximation (default 40)"),
        param("T_FACTOR", &DeHoog::T_FACTOR, "Period factor T = T_FACTOR * t (default 4.0)"),
        param("TOL", &DeHoog::TOL, "Contour damping tolerance (default 1e-16)"));
};

}  // namespace zorv::binding
