// The rhombus rules of the quotient-difference table for one row, written
// once for the scalar routine of the table (and the rows the vector kernels
// hand to it) and for the perturbed table of the De Hoog estimate.
#pragma once

#include "core/complex_quotient.hpp"

#include <complex>

namespace zorv {

// e(i, r) = (q(i+1, r) - q(i, r)) + e(i+1, r-1).
inline std::complex<double> rhombus_difference(std::complex<double> q_next, std::complex<double> q,
                                               std::complex<double> e_next) {
    return (q_next - q) + e_next;
}

// q(i, r+1) = (e(i+1, r) q(i+1, r)) / e(i, r), the product that of
// std::complex<double> (with its recovery of infinite results).
inline std::complex<double> rhombus_quotient(std::complex<double> e_next,
                                             std::complex<double> q_next, std::complex<double> e) {
    return complex_quotient(e_next * q_next, e);
}

}  // namespace zorv
