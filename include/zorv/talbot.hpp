// Fixed Talbot inversion: the Bromwich integral along the cotangent contour
//     s(theta) = (N/t) z(theta) + SHIFT,  -pi < theta < pi,
// integrated with the N-point midpoint rule.
#pragma once

#include "zorv/pybind.hpp"

namespace zorv {

struct Talbot {
    int N = 50;          // quadrature nodes per time; validated when an inversion runs
    double SHIFT = 0.0;  // moves the contour right, past singularities of F

    double operator()(const py::function& Fs, double t) const;
};

time_array invert_array(const Talbot& inverter, const py::function& Fs, const time_array& t);

}  // namespace zorv
