// Constants and the complex type shared by the method cores.
#pragma once

#include <complex>
#include <limits>

namespace zorv {

using cplx = std::complex<double>;

constexpr double PI = 3.141592653589793;
constexpr double TWO_PI = 2.0 * PI;  // exact: a power-of-two multiple

constexpr double EPS = std::numeric_limits<double>::epsilon();  // 2^-52, the unit of rounding
constexpr double INF = std::numeric_limits<double>::infinity();

// Called by long computations between units of work; it throws to abandon the
// computation (a pending interrupt of the interpreter), and may be null.
using interrupt_poll = void (*)();

}  // namespace zorv
