// Constants and the complex type shared by the method cores.
#pragma once

#include <cmath>
#include <complex>
#include <limits>

namespace zorv {

using cplx = std::complex<double>;

constexpr double PI = 3.141592653589793;
constexpr double TWO_PI = 2.0 * PI;  // exact: a power-of-two multiple

constexpr double EPS = std::numeric_limits<double>::epsilon();  // 2^-52, the unit of rounding
constexpr double INF = std::numeric_limits<double>::infinity();

// |a| as sqrt(re^2 + im^2), within an ulp or so of hypot and without its
// scaling, where the sum of squares is a normal double (neither overflowed nor
// rounded in the subnormal range); std::abs (hypot) takes zero, infinities,
// NaN and the extreme sizes.
inline double modulus(const cplx& a) {
    constexpr double SMALLEST_SQUARE = 0x1p-1000;  // far above the subnormals' rounding
    const double square = a.real() * a.real() + a.imag() * a.imag();
    if (square >= SMALLEST_SQUARE && square <= std::numeric_limits<double>::max()) {
        return std::sqrt(square);
    }
    return std::abs(a);
}

// Called by long computations between units of work; it throws to abandon the
// computation (a pending interrupt of the interpreter), and may be null.
using interrupt_poll = void (*)();

}  // namespace zorv
