// Complex quotient (a + ib) / (c + id), bit for bit the result of
// std::complex<double> division as GCC compiles it (a call of the runtime
// library's __divdc3): Smith's method on the larger of |c| and |d|, with
// scaling that keeps the intermediate values away from overflow and
// underflow, and the C99 Annex G recovery of infinite and zero results that
// the plain formula turns into NaN + i NaN.
//
// The quotient-difference table spends most of its time in these quotients:
// this is the library's algorithm written inline, and the reference that the
// table's vector kernels (dehoog_table.cpp) reproduce lane by lane.
// tests/native/complex_quotient_test.cpp checks it against the library on
// random, extreme and special operands.
#pragma once

#include <cfloat>
#include <cmath>
#include <complex>

namespace zorv {

// The ranges of the quotient's scaling, shared with the table's vector
// kernels, which settle in their lanes only the operands that need none.
namespace quotient_scaling {
constexpr double BIG = DBL_MAX / 2;          // halve all operands from here on
constexpr double SMALL = DBL_EPSILON;        // scale up a denominator part below this
constexpr double SCALE = 1.0 / DBL_EPSILON;  // 2^52
constexpr double TINY = DBL_MIN;             // smallest normal double
constexpr double BELOW_BIG = BIG * DBL_EPSILON;
}  // namespace quotient_scaling

inline std::complex<double> complex_quotient(std::complex<double> numerator,
                                             std::complex<double> denominator) {
    using namespace quotient_scaling;

    double a = numerator.real(), b = numerator.imag();
    double c = denominator.real(), d = denominator.imag();
    double x, y;
    if (std::fabs(c) < std::fabs(d)) {
        if (std::fabs(d) >= BIG) {
            a *= 0.5;
            b *= 0.5;
            c *= 0.5;
            d *= 0.5;
        }
        if (std::fabs(d) < SMALL ||
            (std::fabs(a) < TINY && std::fabs(b) < BELOW_BIG && std::fabs(d) < BELOW_BIG) ||
            (std::fabs(b) < TINY && std::fabs(a) < BELOW_BIG && std::fabs(d) < BELOW_BIG)) {
            a *= SCALE;
            b *= SCALE;
            c *= SCALE;
            d *= SCALE;
        }
        const double ratio = c / d;
        const double denom = (c * ratio) + d;
        if (std::fabs(ratio) > TINY) {
            x = ((a * ratio) + b) / denom;
            y = ((b * ratio) - a) / denom;
        } else {
            x = ((c * (a / d)) + b) / denom;
            y = ((c * (b / d)) - a) / denom;
        }
    } else {
        if (std::fabs(c) >= BIG) {
            a *= 0.5;
            b *= 0.5;
            c *= 0.5;
            d *= 0.5;
        }
        if (std::fabs(c) < SMALL ||
            (std::fabs(a) < TINY && std::fabs(b) < BELOW_BIG && std::fabs(c) < BELOW_BIG) ||
            (std::fabs(b) < TINY && std::fabs(a) < BELOW_BIG && std::fabs(c) < BELOW_BIG)) {
            a *= SCALE;
            b *= SCALE;
            c *= SCALE;
            d *= SCALE;
        }
        const double ratio = d / c;
        const double denom = (d * ratio) + c;
        if (std::fabs(ratio) > TINY) {
            x = ((b * ratio) + a) / denom;
            y = (b - (a * ratio)) / denom;
        } else {
            x = (a + (d * (b / c))) / denom;
            y = (b - (d * (a / c))) / denom;
        }
    }

    if (std::isnan(x) && std::isnan(y)) {
        if (c == 0.0 && d == 0.0 && (!std::isnan(a) || !std::isnan(b))) {
            x = std::copysign(INFINITY, c) * a;
            y = std::copysign(INFINITY, c) * b;
        } else if ((std::isinf(a) || std::isinf(b)) && std::isfinite(c) && std::isfinite(d)) {
            a = std::copysign(std::isinf(a) ? 1.0 : 0.0, a);
            b = std::copysign(std::isinf(b) ? 1.0 : 0.0, b);
            x = INFINITY * (a * c + b * d);
            y = INFINITY * (b * c - a * d);
        } else if ((std::isinf(c) || std::isinf(d)) && std::isfinite(a) && std::isfinite(b)) {
            c = std::copysign(std::isinf(c) ? 1.0 : 0.0, c);
            d = std::copysign(std::isinf(d) ? 1.0 : 0.0, d);
            x = 0.0 * (a * c + b * d);
            y = 0.0 * (b * c - a * d);
        }
    }
    return {x, y};
}

}  // namespace zorv
