// Complex quotient (a + ib) / (c + id), bit for bit the result of
// std::complex<double> division as GCC compiles it (a call of the runtime
// library's __divdc3): Smith's method on the larger of |c| and |d|, with
// scaling that keeps the intermediate values away from overflow and
// underflow, and the C99 Annex G recovery of infinite and zero results that
// the plain formula turns into NaN + i NaN.
//
// The quotient-difference table spends most of its time in these quotients.
// complex_quotient is the library's algorithm written inline;
// complex_quotient_pair computes two independent quotients at once, one per
// lane of SSE2 registers, without data-dependent branches (which of |c| and
// |d| is larger only chooses operands by mask), and hands any operand pair
// that needs scaling or the recovery of infinities to complex_quotient.
// Each lane performs exactly the operations of the scalar algorithm, so both
// give the library's result bit for bit; tests/native/complex_quotient_test.cpp
// checks this on random, extreme and special operands.
#pragma once

#include <emmintrin.h>

#include <cfloat>
#include <cmath>
#include <complex>

namespace zorv {

inline std::complex<double> complex_quotient(std::complex<double> numerator,
                                             std::complex<double> denominator) {
    constexpr double BIG = DBL_MAX / 2;          // halve all operands from here on
    constexpr double SMALL = DBL_EPSILON;        // scale up a denominator part below this
    constexpr double SCALE = 1.0 / DBL_EPSILON;  // 2^52
    constexpr double TINY = DBL_MIN;             // smallest normal double
    constexpr double BELOW_BIG = BIG * DBL_EPSILON;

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

// q0 = n0 / d0 and q1 = n1 / d1.
inline void complex_quotient_pair(std::complex<double> n0, std::complex<double> n1,
                                  std::complex<double> d0, std::complex<double> d1,
                                  std::complex<double>& q0, std::complex<double>& q1) {
    const __m128d sign = _mm_set1_pd(-0.0);
    const __m128d a = _mm_set_pd(n1.real(), n0.real()), b = _mm_set_pd(n1.imag(), n0.imag());
    const __m128d c = _mm_set_pd(d1.real(), d0.real()), d = _mm_set_pd(d1.imag(), d0.imag());
    const __m128d A = _mm_andnot_pd(sign, a), B = _mm_andnot_pd(sign, b);
    const __m128d C = _mm_andnot_pd(sign, c), D = _mm_andnot_pd(sign, d);
    const __m128d m = _mm_cmplt_pd(C, D);  // Smith's method divides by d in these lanes
    const auto blend = [](__m128d mask, __m128d if_set, __m128d otherwise) {
        return _mm_or_pd(_mm_and_pd(mask, if_set), _mm_andnot_pd(mask, otherwise));
    };
    const __m128d larger = blend(m, D, C);
    // Lanes that need no scaling: the larger denominator part in [DBL_EPSILON,
    // DBL_MAX/2), both numerator parts at least DBL_MIN (false for NaN).
    const __m128d tiny = _mm_set1_pd(DBL_MIN);
    const __m128d unscaled = _mm_and_pd(_mm_and_pd(_mm_cmplt_pd(larger, _mm_set1_pd(DBL_MAX / 2)),
                                                   _mm_cmpge_pd(larger, _mm_set1_pd(DBL_EPSILON))),
                                        _mm_and_pd(_mm_cmpge_pd(A, tiny), _mm_cmpge_pd(B, tiny)));
    const __m128d p = blend(m, c, d), q = blend(m, d, c);
    const __m128d u = blend(m, a, b), v = blend(m, b, a);
    const __m128d ratio = _mm_div_pd(p, q);
    const __m128d normal_ratio = _mm_cmpgt_pd(_mm_andnot_pd(sign, ratio), tiny);
    const __m128d denom = _mm_add_pd(_mm_mul_pd(p, ratio), q);
    const __m128d vr = _mm_mul_pd(v, ratio);
    const __m128d x = _mm_div_pd(_mm_add_pd(_mm_mul_pd(u, ratio), v), denom);
    const __m128d y = _mm_div_pd(blend(m, _mm_sub_pd(vr, u), _mm_sub_pd(u, vr)), denom);
    const __m128d both_nan = _mm_and_pd(_mm_cmpunord_pd(x, x), _mm_cmpunord_pd(y, y));
    const __m128d settled = _mm_andnot_pd(both_nan, _mm_and_pd(unscaled, normal_ratio));
    if (_mm_movemask_pd(settled) != 3) {
        q0 = complex_quotient(n0, d0);
        q1 = complex_quotient(n1, d1);
        return;
    }
    q0 = {_mm_cvtsd_f64(x), _mm_cvtsd_f64(y)};
    q1 = {_mm_cvtsd_f64(_mm_unpackhi_pd(x, x)), _mm_cvtsd_f64(_mm_unpackhi_pd(y, y))};
}

}  // namespace zorv
