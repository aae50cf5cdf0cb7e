// De Hoog inversion: the Fourier series of f on (0, 2T), T = T_FACTOR t, along
// Re s = gamma, summed as a continued fraction built by the quotient-difference
// algorithm, with a closed-form estimate of its tail.
#pragma once

namespace zorv {

// The parameters of a DeHoog inverter, validated when an inversion runs.
struct DeHoog {
    int M = 40;             // order; each time uses 2M+1 abscissae
    double T_FACTOR = 4.0;  // half-period T = T_FACTOR * t
    double TOL = 1e-16;     // damping: exp(-2 gamma T) = TOL
};

}  // namespace zorv
