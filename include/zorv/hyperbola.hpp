// Inversion on one hyperbola for a whole window of times: the trapezoid rule
// on s(u) = mu (1 + sin(iu - alpha)) + SHIFT, its N abscissae shared by every
// time in [t_min, t_max].
#pragma once

#include <optional>

namespace zorv {

// The parameters of a Hyperbola inverter, validated when an inversion runs.
struct Hyperbola {
    int N = 128;                       // evaluations of F per request
    double SHIFT = 0.0;                // moves the contour right, past singularities of F
    std::optional<double> t_min;       // ends of the window; one left out is taken
    std::optional<double> t_max;       // from the times of each request
    bool conjugate_symmetric = false;  // F(conj s) = conj F(s): the N are half of 2N - 1
};

}  // namespace zorv
