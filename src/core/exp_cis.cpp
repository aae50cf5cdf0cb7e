// The kernels of exp_cis.hpp.  One body, compiled for each vector width by a
// target attribute (the rest of the module stays baseline x86-64); the width
// is chosen at run time.  With -ffp-contract=off no product is fused into a
// sum, so every width rounds as the scalar loop does.
#include "core/exp_cis.hpp"

#include "core/processor.hpp"

#include <cfloat>
#include <cmath>
#include <complex>
#include <cstdint>

namespace zorv {
namespace {

using bits64 = std::uint64_t;

[[gnu::always_inline]] inline bits64 bits_of(double v) { return __builtin_bit_cast(bits64, v); }
[[gnu::always_inline]] inline double double_of(bits64 b) { return __builtin_bit_cast(double, b); }

// a where the mask is all ones, b where it is zero.
[[gnu::always_inline]] inline double select(bits64 mask, double a, double b) {
    return double_of((bits_of(a) & mask) | (bits_of(b) & ~mask));
}

// Adding 1.5 2^52 rounds a double of magnitude below 2^51 to an integer n
// (to nearest, ties to even) and leaves n in the low bits of the sum.
constexpr double ROUNDING_SHIFTER = 6755399441055744.0;  // 1.5 * 2^52

// --------------------------------------------------------------------- e^x
// x = n ln 2 + r with |r| <= ln(2)/2 (Cody and Waite's reduction: ln 2 split
// into a head of 40 bits, so that n ln2_head is exact for |n| < 2^13, and a
// tail), e^r by its Taylor series to r^13 (remainder below 5e-18 relative),
// scaled by 2^n as 2^a 2^b with a = floor((n + 1100) / 2) - 550 and b = n - a,
// both normal for -1100 <= n <= 1023: the first product is exact, the second
// rounds once, also where e^x is subnormal.  Below -746 e^x rounds to zero
// and is made zero without arithmetic on subnormal numbers (which the
// processor handles by slow microcode).
constexpr double LOG2_E = 1.4426950408889634;
constexpr double LN2_HEAD = 0.6931471805601177;       // 0x1.62e42fefa4000p-1
constexpr double LN2_TAIL = -1.7239444525614835e-13;  // ln 2 - LN2_HEAD
constexpr double EXP_LIMIT = 708.0;                   // e^x below the largest double
constexpr double EXP_ZERO = -746.0;                   // e^x rounds to zero below
constexpr bits64 SCALE_BIAS = 1100;                   // n + 1100 >= 0 from EXP_ZERO up

constexpr double inverse_factorial(int k) {
    double f = 1.0;
    for (int i = 2; i <= k; ++i) {
        f *= i;  // exact up to 18!
    }
    return 1.0 / f;
}

[[gnu::always_inline]] inline double exp_reduced(double x_given) {
    const bits64 zero = 0 - static_cast<bits64>(x_given < EXP_ZERO);
    const double x = select(zero, 0.0, x_given);
    const double shifted = x * LOG2_E + ROUNDING_SHIFTER;
    const double n = shifted - ROUNDING_SHIFTER;
    const double r = (x - n * LN2_HEAD) - n * LN2_TAIL;
    double p = inverse_factorial(13);
    p = p * r + inverse_factorial(12);
    p = p * r + inverse_factorial(11);
    p = p * r + inverse_factorial(10);
    p = p * r + inverse_factorial(9);
    p = p * r + inverse_factorial(8);
    p = p * r + inverse_factorial(7);
    p = p * r + inverse_factorial(6);
    p = p * r + inverse_factorial(5);
    p = p * r + inverse_factorial(4);
    p = p * r + inverse_factorial(3);
    p = p * r + inverse_factorial(2);
    const double e_r = 1.0 + (r + (r * r) * p);
    // n + 1100 from the shifter's low bits (n in two's complement; the
    // unsigned sums wrap to it), then the exponent fields a + 1023, b + 1023.
    const bits64 n_biased = bits_of(shifted) - bits_of(ROUNDING_SHIFTER) + SCALE_BIAS;
    const bits64 a_biased = n_biased >> 1;
    const double scale_a = double_of((a_biased + (1023u - SCALE_BIAS / 2)) << 52);
    const double scale_b = double_of((n_biased - a_biased + (1023u - SCALE_BIAS / 2)) << 52);
    return select(zero, 0.0, (e_r * scale_a) * scale_b);
}

// ------------------------------------------------------------ cos y, sin y
// y = n pi/2 + r with |r| <= pi/4: pi/2 split into three heads of 33 bits
// and a tail, so that n head_i is exact for |n| < 2^20 and each difference is
// exact (Cody and Waite); r is then within an ulp of its own size.  The
// kernels are fdlibm's minimax polynomials for |r| <= pi/4 (k_sin.c, k_cos.c,
// Sun Microsystems 1993), errors below 2^-58.
constexpr double TWO_OVER_PI = 0.6366197723675814;
constexpr double HALF_PI_1 = 1.5707963267341256;      // 0x1.921fb544p+0
constexpr double HALF_PI_2 = 6.077100506303966e-11;   // 0x1.0b4611a6p-34
constexpr double HALF_PI_3 = 2.0222662487111665e-21;  // 0x1.3198a2ep-69
constexpr double HALF_PI_4 = 8.4784276603689e-32;     // pi/2 - the heads
constexpr double TRIG_LIMIT = 1048576.0;              // 2^20

constexpr double S1 = -1.66666666666666324348e-01;
constexpr double S2 = 8.33333333332248946124e-03;
constexpr double S3 = -1.98412698298579493134e-04;
constexpr double S4 = 2.75573137070700676789e-06;
constexpr double S5 = -2.50507602534068634195e-08;
constexpr double S6 = 1.58969099521155010221e-10;

constexpr double C1 = 4.16666666666666019037e-02;
constexpr double C2 = -1.38888888888741095749e-03;
constexpr double C3 = 2.48015872894767294178e-05;
constexpr double C4 = -2.75573143513906633035e-07;
constexpr double C5 = 2.08757232129817482790e-09;
constexpr double C6 = -1.13596475577881948265e-11;

[[gnu::always_inline]] inline double sin_kernel(double r) {
    const double z = r * r;
    const double v = z * r;
    const double p = S2 + z * (S3 + z * (S4 + z * (S5 + z * S6)));
    return r + v * (S1 + z * p);
}

// 1 - z/2 rounded once, its rounding error carried into the small part.
[[gnu::always_inline]] inline double cos_kernel(double r) {
    const double z = r * r;
    const double w = z * z;
    const double p = z * (C1 + z * (C2 + z * C3)) + w * w * (C4 + z * (C5 + z * C6));
    const double half_z = 0.5 * z;
    const double head = 1.0 - half_z;
    return head + (((1.0 - head) - half_z) + z * p);
}

// e^x (cos y + i sin y) for x, y inside the limits, and e^x.
[[gnu::always_inline]] inline void exp_cis_lane(double x, double y, double& re, double& im,
                                                double& e) {
    const double shifted = y * TWO_OVER_PI + ROUNDING_SHIFTER;
    const double n = shifted - ROUNDING_SHIFTER;
    const double r = (((y - n * HALF_PI_1) - n * HALF_PI_2) - n * HALF_PI_3) - n * HALF_PI_4;
    const double s = sin_kernel(r), c = cos_kernel(r);
    // Quadrant n mod 4: sin y = s, c, -s, -c and cos y = c, -s, -c, s.
    const bits64 quadrant = bits_of(shifted);
    const bits64 odd = 0 - (quadrant & 1u);
    const bits64 sin_sign = (quadrant & 2u) << 62;
    const bits64 cos_sign = ((quadrant + 1u) & 2u) << 62;
    const double sin_y = double_of(bits_of(select(odd, c, s)) ^ sin_sign);
    const double cos_y = double_of(bits_of(select(odd, s, c)) ^ cos_sign);
    e = exp_reduced(x);
    re = e * cos_y;
    im = e * sin_y;
}

// Whether the vector loops' result stands: x finite and at most EXP_LIMIT,
// |y| within the reduction's range (false for NaN).
[[gnu::always_inline]] inline bool in_limits(double x, double y) {
    // & rather than &&: no branch in the vector loops
    return (x <= EXP_LIMIT) & (x >= -DBL_MAX) & (std::fabs(y) <= TRIG_LIMIT);
}

[[gnu::always_inline]] inline void exp_cis_body(const double* x, const double* y, std::int64_t n,
                                                double* re, double* im) {
    for (std::int64_t k = 0; k < n; ++k) {
        double e;
        exp_cis_lane(x[k], y[k], re[k], im[k], e);
    }
}

// The terms (e^(x + iy) F) s', both products as the complex product forms
// them: (a + ib)(c + id) = (ac - bd) + i(ad + bc); with_growth, e^x too.
// Returns whether some term must be made again by the scalar route: an
// exponent outside the limits, or a product NaN in both parts.  The outputs
// overlap no input (the caller's own buffers): ivdep lets the loop be
// vectorised without run-time overlap checks.
template <bool with_growth>
[[gnu::always_inline]] inline bool terms_body(const split_nodes& nodes, double t, const double* F,
                                              std::int64_t n, double* x_re, double* x_im,
                                              double* growth) {
    const double *s_re = nodes.s_re, *s_im = nodes.s_im;
    const double *ds_re = nodes.ds_re, *ds_im = nodes.ds_im;
    int redo = 0;
#pragma GCC ivdep
    for (std::int64_t k = 0; k < n; ++k) {
        const double x = s_re[k] * t, y = s_im[k] * t;
        double e_re, e_im, e;
        exp_cis_lane(x, y, e_re, e_im, e);
        const double f_re = F[2 * k], f_im = F[2 * k + 1];
        const double a = e_re * f_re - e_im * f_im;
        const double b = e_re * f_im + e_im * f_re;
        const double re = a * ds_re[k] - b * ds_im[k];
        const double im = a * ds_im[k] + b * ds_re[k];
        redo |= static_cast<int>(!in_limits(x, y)) |
                (static_cast<int>(re != re) & static_cast<int>(im != im));
        x_re[k] = re;
        x_im[k] = im;
        if constexpr (with_growth) {
            growth[k] = e;
        }
    }
    return redo != 0;
}

using exp_cis_kernel = void (*)(const double*, const double*, std::int64_t, double*, double*);
using terms_kernel = bool (*)(const split_nodes&, double, const double*, std::int64_t, double*,
                              double*, double*);

struct width {
    const char* name;
    exp_cis_kernel exp_cis;
    terms_kernel terms, terms_with_growth;
};

void exp_cis_sse2(const double* x, const double* y, std::int64_t n, double* re, double* im) {
    exp_cis_body(x, y, n, re, im);
}
template <bool with_growth>
bool terms_sse2(const split_nodes& nodes, double t, const double* F, std::int64_t n, double* x_re,
                double* x_im, double* growth) {
    return terms_body<with_growth>(nodes, t, F, n, x_re, x_im, growth);
}

#if defined(__x86_64__)
[[gnu::target(ZORV_AVX2)]] void exp_cis_avx2(const double* x, const double* y, std::int64_t n,
                                             double* re, double* im) {
    exp_cis_body(x, y, n, re, im);
}
template <bool with_growth>
[[gnu::target(ZORV_AVX2)]] bool terms_avx2(const split_nodes& nodes, double t, const double* F,
                                           std::int64_t n, double* x_re, double* x_im,
                                           double* growth) {
    return terms_body<with_growth>(nodes, t, F, n, x_re, x_im, growth);
}
[[gnu::target(ZORV_AVX512)]] void exp_cis_avx512(const double* x, const double* y, std::int64_t n,
                                                 double* re, double* im) {
    exp_cis_body(x, y, n, re, im);
}
template <bool with_growth>
[[gnu::target(ZORV_AVX512)]] bool terms_avx512(const split_nodes& nodes, double t, const double* F,
                                               std::int64_t n, double* x_re, double* x_im,
                                               double* growth) {
    return terms_body<with_growth>(nodes, t, F, n, x_re, x_im, growth);
}

width widest() {
    switch (widest_double_lanes()) {
        case 8:
            return {"avx512", exp_cis_avx512, terms_avx512<false>, terms_avx512<true>};
        case 4:
            return {"avx2", exp_cis_avx2, terms_avx2<false>, terms_avx2<true>};
        default:
            return {"sse2", exp_cis_sse2, terms_sse2<false>, terms_sse2<true>};
    }
}
#else
width widest() { return {"scalar", exp_cis_sse2, terms_sse2<false>, terms_sse2<true>}; }
#endif

const width& chosen() {
    static const width w = widest();
    return w;
}

}  // namespace

void exp_cis(const double* x, const double* y, std::int64_t n, double* re, double* im) {
    chosen().exp_cis(x, y, n, re, im);
    for (std::int64_t k = 0; k < n; ++k) {
        if (!in_limits(x[k], y[k])) {
            const cplx e = std::exp(cplx(x[k], y[k]));
            re[k] = e.real();
            im[k] = e.imag();
        }
    }
}

void hyperbola_terms(const split_nodes& nodes, double t, const cplx* F, std::int64_t n,
                     double* x_re, double* x_im, double* growth) {
    // A complex<double> is two doubles, real part first ([complex.numbers]).
    const double* values = reinterpret_cast<const double*>(F);
    const width& w = chosen();
    const terms_kernel kernel = growth != nullptr ? w.terms_with_growth : w.terms;
    if (!kernel(nodes, t, values, n, x_re, x_im, growth)) {
        return;
    }
    for (std::int64_t k = 0; k < n; ++k) {
        const double x = nodes.s_re[k] * t, y = nodes.s_im[k] * t;
        if (!in_limits(x, y) || (std::isnan(x_re[k]) && std::isnan(x_im[k]))) {
            const cplx term = (std::exp(cplx(x, y)) * F[k]) * cplx(nodes.ds_re[k], nodes.ds_im[k]);
            x_re[k] = term.real();
            x_im[k] = term.imag();
            if (growth != nullptr) {
                growth[k] = std::exp(x);
            }
        }
    }
}

const char* exp_cis_width() { return chosen().name; }

}  // namespace zorv
