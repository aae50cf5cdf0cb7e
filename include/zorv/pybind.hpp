// The project's single pybind11 include: every source that touches Python
// includes this header first, so all of them see the same configuration.
#pragma once

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

namespace zorv {

namespace py = pybind11;

// Times given to and results returned from an array inversion.
using time_array = py::array_t<double, py::array::forcecast>;

}  // namespace zorv

#include "zorv/refusing_casters.hpp"
