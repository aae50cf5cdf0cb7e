/*
 * Builds the _zorv extension module: one shared template registers all three inverters, then pi is
 * added as an attribute.
 */
#include "bindings/pybind.hpp"

#include "bindings/entry.hpp"
#include "bindings/register_inverter.hpp"

ZORV_MODULE(_zorv, m) {
    using namespace zorv;
    m.doc() = "zorv - Numerical Inverse Laplace Transform (C++ accelerated)";
    binding::register_inverter<Stehfest>(m);
    binding::register_inverter<Talbot>(m);
    binding::register_inverter<DeHoog>(m);
    m.attr("pi") = 3.141592653589793;
}
