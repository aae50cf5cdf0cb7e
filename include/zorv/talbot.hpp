// Fixed Talbot inversion: the Bromwich integral along the cotangent contour
//     s(theta) = (N/t) z(theta) + SHIFT,  -pi < theta < pi,
// integrated with the N-point midpoint rule.
#pragma once

namespace zorv {

// The parameters of a Talbot inverter, validated when an inversion runs.
struct Talbot {
    int N = 50;          // quadrature nodes per time
    double SHIFT = 0.0;  // moves the contour right, past singularities of F
};

}  // namespace zorv
