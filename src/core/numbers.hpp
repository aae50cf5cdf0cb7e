// Constants and the complex type shared by the method cores.
#pragma once

#include <complex>

namespace zorv {

using cplx = std::complex<double>;

constexpr double PI = 3.141592653589793;
constexpr double TWO_PI = 2.0 * PI;  // exact: a power-of-two multiple

// Called by long computations between units of work; it throws to abandon the
// computation (a pending interrupt of the interpreter), and may be null.
using interrupt_poll = void (*)();

}  // namespace zorv
