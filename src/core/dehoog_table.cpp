// Kernels of the quotient-difference table, one per vector width (see
// dehoog_table.hpp).  The vector kernels are written once, in
// dehoog_lanes_body.hpp, over a handful of lane operations (load, store,
// arithmetic, comparison, selection, the shift of a column by one row) that
// each width defines below in its own namespace; the body is included once
// per width after them.  The 4- and 8-lane widths are compiled inside target
// regions (core/processor.hpp: GCC's push_options / target / pop_options),
// in which every function, the body's inline functions included, is compiled
// for that instruction set; the standard library's headers are all included
// before the first region, so none of their code takes a wider instruction,
// and everything outside the regions stays baseline x86-64 and runs on any
// x86-64 processor.  The width is chosen at run time.  No kernel fuses a
// product into a sum (-ffp-contract=off; no FMA instruction appears), so
// each lane rounds exactly as the scalar routine does.  The rules themselves
// (core/rhombus.hpp, core/complex_quotient.hpp) are written once;
// tests/native/dehoog_table_test.cpp holds each width to them.
#include "core/dehoog_table.hpp"

#include "core/complex_quotient.hpp"
#include "core/processor.hpp"
#include "core/rhombus.hpp"

#include <cfloat>
#include <cmath>
#include <complex>
#include <cstdint>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace zorv {
namespace {

using cplx = std::complex<double>;

cplx row(const double* re, const double* im, std::int64_t i) { return {re[i], im[i]}; }

void set_row(double* re, double* im, std::int64_t i, cplx v) {
    re[i] = v.real();
    im[i] = v.imag();
}

// ---------------------------------------------------------------- scalar rows

void divide_rows(std::int64_t from, std::int64_t to, const double* num_re, const double* num_im,
                 const double* den_re, const double* den_im, double* out_re, double* out_im) {
    for (std::int64_t i = from; i < to; ++i) {
        set_row(out_re, out_im, i,
                complex_quotient(row(num_re, num_im, i), row(den_re, den_im, i)));
    }
}

// The rhombus rules (core/rhombus.hpp) on the rows [from, to), in increasing i.
void difference_rows(std::int64_t from, std::int64_t to, const double* q_re, const double* q_im,
                     double* e_re, double* e_im) {
    for (std::int64_t i = from; i < to; ++i) {
        set_row(
            e_re, e_im, i,
            rhombus_difference(row(q_re, q_im, i + 1), row(q_re, q_im, i), row(e_re, e_im, i + 1)));
    }
}

// In increasing i: row i reads row i+1 before it is overwritten.
void quotient_rows(std::int64_t from, std::int64_t to, double* q_re, double* q_im,
                   const double* e_re, const double* e_im) {
    for (std::int64_t i = from; i < to; ++i) {
        set_row(
            q_re, q_im, i,
            rhombus_quotient(row(e_re, e_im, i + 1), row(q_re, q_im, i + 1), row(e_re, e_im, i)));
    }
}

void divide_scalar(std::int64_t n, const double* num_re, const double* num_im, const double* den_re,
                   const double* den_im, double* out_re, double* out_im) {
    divide_rows(0, n, num_re, num_im, den_re, den_im, out_re, out_im);
}

void rhombus_scalar(std::int64_t n, double* q_re, double* q_im, double* e_re, double* e_im) {
    difference_rows(0, n + 1, q_re, q_im, e_re, e_im);
    quotient_rows(0, n, q_re, q_im, e_re, e_im);
}

// ------------------------------------------------- steps of the perturbed table

// The bounds of |y|^2 within which x conj(y) (factor / |y|^2) needs no scaling
// for operands of ordinary size; a result that still overflows is caught by
// its finiteness.
constexpr double NORM_LOW = 0x1p-960;
constexpr double NORM_HIGH = 0x1p960;

// The rows of a perturbed step whose quotient x conj(y) (factor / |y|^2)
// cannot be trusted (|y|^2 outside [NORM_LOW, NORM_HIGH], or a result that is
// not finite), again by complex_quotient.
inline void settle_perturbed_quotients(std::int64_t n, const double* factor, const double* q_re,
                                       const double* q_im, const double* e_out_re,
                                       const double* e_out_im, double* q_out_re, double* q_out_im) {
    const double* q_factor = factor + n + 1;
    for (std::int64_t i = 0; i < n; ++i) {
        const double c = e_out_re[i], d = e_out_im[i];
        const double norm = c * c + d * d;
        if (norm >= NORM_LOW && norm <= NORM_HIGH && std::fabs(q_out_re[i]) <= DBL_MAX &&
            std::fabs(q_out_im[i]) <= DBL_MAX) {
            continue;
        }
        const cplx q =
            rhombus_quotient(row(e_out_re, e_out_im, i + 1), row(q_re, q_im, i + 1), cplx(c, d));
        q_out_re[i] = q.real() * q_factor[i];
        q_out_im[i] = q.imag() * q_factor[i];
    }
}

// Rows are computed in whole blocks of PADDED_ROWS, so that the vector loops
// need no scalar remainder: the rows past a column's end (up to n + 1 rounded
// up, within the columns' storage) are computed for nothing, never read by a
// later step, and left out of the test for unsettled rows.  Nothing is read
// that the step itself stored (e(i+1, r) is made again beside e(i, r)), so no
// load waits on a store it overlaps.
constexpr std::int64_t PADDED_ROWS = 8;

std::int64_t padded(std::int64_t rows) { return (rows + PADDED_ROWS - 1) & ~(PADDED_ROWS - 1); }

// e(i, r), perturbed, from the column q(., r) and the old differences.
[[gnu::always_inline]] inline double new_difference(const double* q, const double* e_old,
                                                    const double* factor, std::int64_t i) {
    return ((q[i + 1] - q[i]) + e_old[i + 1]) * factor[i];
}

// The step of qd_kernels::perturbed_rhombus as plain loops over blocks of
// rows, which the compiler vectorises at the width of the function it is
// inlined into.  Every row is computed by the same operations in the same
// order at any width.
[[gnu::always_inline]] inline void perturbed_rhombus_rows(
    std::int64_t n, const double* __restrict factor, const double* __restrict q_re,
    const double* __restrict q_im, const double* __restrict e_re, const double* __restrict e_im,
    double* __restrict e_out_re, double* __restrict e_out_im, double* __restrict q_out_re,
    double* __restrict q_out_im) {
    const double* q_factor = factor + n + 1;
    // Per lane, whether a row needs complex_quotient: bitwise tests, no
    // branch, reduced once after the loop, so the loop stays a vector loop.
    std::int64_t unsettled[PADDED_ROWS] = {};
    for (std::int64_t block = 0; block < padded(n + 1); block += PADDED_ROWS) {
        for (std::int64_t i = block; i < block + PADDED_ROWS; ++i) {
            const double c = new_difference(q_re, e_re, factor, i);
            const double d = new_difference(q_im, e_im, factor, i);
            const double next_re = new_difference(q_re, e_re, factor, i + 1);
            const double next_im = new_difference(q_im, e_im, factor, i + 1);
            e_out_re[i] = c;
            e_out_im[i] = d;
            const double pr = next_re * q_re[i + 1] - next_im * q_im[i + 1];
            const double pi = next_re * q_im[i + 1] + next_im * q_re[i + 1];
            const double norm = c * c + d * d;
            const double scale = q_factor[i] / norm;
            const double x = (pr * c + pi * d) * scale;
            const double y = (pi * c - pr * d) * scale;
            q_out_re[i] = x;
            q_out_im[i] = y;
            unsettled[i - block] |= (static_cast<std::int64_t>(!(norm >= NORM_LOW)) |
                                     static_cast<std::int64_t>(!(norm <= NORM_HIGH)) |
                                     static_cast<std::int64_t>(!(std::fabs(x) <= DBL_MAX)) |
                                     static_cast<std::int64_t>(!(std::fabs(y) <= DBL_MAX))) &
                                    static_cast<std::int64_t>(i < n);
        }
    }
    std::int64_t any = 0;
    for (const std::int64_t lane : unsettled) {
        any |= lane;
    }
    if (any != 0) {
        settle_perturbed_quotients(n, factor, q_re, q_im, e_out_re, e_out_im, q_out_re, q_out_im);
    }
}

void perturbed_rhombus_scalar(std::int64_t n, const double* factor, const double* q_re,
                              const double* q_im, const double* e_re, const double* e_im,
                              double* e_out_re, double* e_out_im, double* q_out_re,
                              double* q_out_im) {
    perturbed_rhombus_rows(n, factor, q_re, q_im, e_re, e_im, e_out_re, e_out_im, q_out_re,
                           q_out_im);
}

bool always() { return true; }

constexpr qd_kernels SCALAR = {
    "scalar", 1, always, divide_scalar, rhombus_scalar, perturbed_rhombus_scalar, nullptr};

#if defined(__x86_64__)

// ------------------------------------------------------ blocks of vector rows
//
// A vector kernel walks a column in blocks of L rows from row 0, so that every
// block it loads is one block an earlier step stored (the processor forwards
// a stored block to a load of the same block without waiting for the cache).
// Row i+1, which the rhombus rules read beside row i, is shifted in from the
// next block in registers.  Rows past the end of a column are loaded as 1.0,
// computed for nothing and never stored.
//
// A block computes its quotients in the lanes, with a mask of the lanes that
// settled; the rows of the other lanes are recomputed by the scalar routine
// from the lanes' operands before the block is stored.

using quotient_scaling::BIG;    // complex_quotient halves the operands from here on
using quotient_scaling::SMALL;  // and scales them up below this
using quotient_scaling::TINY;

// Rows i.. of a block of L below rows, as a lane mask.
template <int L>
unsigned rows_from(std::int64_t i, std::int64_t rows) {
    return i + L <= rows ? (1u << L) - 1 : i < rows ? (1u << (rows - i)) - 1 : 0u;
}

// The operands of a block's lanes, written out for the scalar routine.
template <int L>
struct spilled {
    alignas(64) double a[L], b[L], c[L], d[L], e[L], f[L];
};

// x + iy of the lanes in need (rows whose lanes did not settle): the quotient
// (a + ib) / (c + id) by the scalar routine.
template <int L>
void settle_division(unsigned need, const spilled<L>& o, double* x, double* y) {
    for (int j = 0; j < L; ++j) {
        if ((need >> j & 1u) != 0) {
            const cplx v = complex_quotient({o.a[j], o.b[j]}, {o.c[j], o.d[j]});
            x[j] = v.real();
            y[j] = v.imag();
        }
    }
}

// The same for the rhombus quotient ((a + ib)(c + id)) / (e + if).
template <int L>
void settle_rhombus(unsigned need, const spilled<L>& o, double* x, double* y) {
    for (int j = 0; j < L; ++j) {
        if ((need >> j & 1u) != 0) {
            const cplx v = rhombus_quotient({o.a[j], o.b[j]}, {o.c[j], o.d[j]}, {o.e[j], o.f[j]});
            x[j] = v.real();
            y[j] = v.imag();
        }
    }
}

template <int L>
void store_rows(unsigned rows, const double* x, const double* y, double* re, double* im) {
    for (int j = 0; j < L; ++j) {
        if ((rows >> j & 1u) != 0) {
            re[j] = x[j];
            im[j] = y[j];
        }
    }
}

// A width's registers (count doubles in a vector, the type of a comparison's
// result) and the lane operations that are at every width the intrinsic of
// the same name under the width's prefix (_mm, _mm256, _mm512).
#define ZORV_LANES(count, vector, comparison, prefix)                                        \
    constexpr int LANES = count;                                                             \
    using vec = vector;                                                                      \
    using mask = comparison;                                                                 \
    [[gnu::always_inline]] inline vec set1(double x) { return prefix##_set1_pd(x); }         \
    [[gnu::always_inline]] inline vec load(const double* p) { return prefix##_loadu_pd(p); } \
    [[gnu::always_inline]] inline void store(double* p, vec v) { prefix##_storeu_pd(p, v); } \
    [[gnu::always_inline]] inline void store_aligned(double* p, vec v) {                     \
        prefix##_store_pd(p, v);                                                             \
    }                                                                                        \
    [[gnu::always_inline]] inline vec add(vec a, vec b) { return prefix##_add_pd(a, b); }    \
    [[gnu::always_inline]] inline vec sub(vec a, vec b) { return prefix##_sub_pd(a, b); }    \
    [[gnu::always_inline]] inline vec mul(vec a, vec b) { return prefix##_mul_pd(a, b); }    \
    [[gnu::always_inline]] inline vec div(vec a, vec b) { return prefix##_div_pd(a, b); }

// ------------------------------------------------------------- SSE2, 2 lanes
// The baseline: no target region.

namespace sse2 {

ZORV_LANES(2, __m128d, __m128d, _mm)

[[gnu::always_inline]] inline vec load_first(const double* p, unsigned /* lane 0 */) {
    return _mm_loadl_pd(_mm_set1_pd(1.0), p);
}
[[gnu::always_inline]] inline void store_first(double* p, vec v, unsigned /* lane 0 */) {
    _mm_store_sd(p, v);
}
[[gnu::always_inline]] inline vec abs(vec v) { return _mm_andnot_pd(_mm_set1_pd(-0.0), v); }
[[gnu::always_inline]] inline mask less(vec a, vec b) { return _mm_cmplt_pd(a, b); }
[[gnu::always_inline]] inline mask greater(vec a, vec b) { return _mm_cmpgt_pd(a, b); }
[[gnu::always_inline]] inline mask at_least(vec a, vec b) { return _mm_cmpge_pd(a, b); }
[[gnu::always_inline]] inline mask both(mask m, mask k) { return _mm_and_pd(m, k); }
[[gnu::always_inline]] inline vec select(mask m, vec a, vec b) {
    return _mm_or_pd(_mm_and_pd(m, a), _mm_andnot_pd(m, b));
}
[[gnu::always_inline]] inline unsigned bits(mask m) {
    return static_cast<unsigned>(_mm_movemask_pd(m));
}
[[gnu::always_inline]] inline vec next_row(vec lo, vec hi) { return _mm_shuffle_pd(lo, hi, 1); }

#include "core/dehoog_lanes_body.hpp"

inline quotients quotient_rows(block n, block den, unsigned /* rows */) { return quotient(n, den); }

}  // namespace sse2

// ------------------------------------------------------------- AVX2, 4 lanes

ZORV_TARGET_BEGIN(ZORV_AVX2)
namespace avx2 {

ZORV_LANES(4, __m256d, __m256d, _mm256)

// The lanes of a lane mask as a vector mask (the sign bit of each lane).
[[gnu::always_inline]] inline __m256i lane_mask(unsigned lanes) {
    const __m256i bit = _mm256_set_epi64x(8, 4, 2, 1);
    return _mm256_cmpeq_epi64(_mm256_and_si256(_mm256_set1_epi64x(lanes), bit), bit);
}

[[gnu::always_inline]] inline vec select(mask m, vec a, vec b) { return _mm256_blendv_pd(b, a, m); }
[[gnu::always_inline]] inline vec load_first(const double* p, unsigned lanes) {
    const __m256i m = lane_mask(lanes);
    return select(_mm256_castsi256_pd(m), _mm256_maskload_pd(p, m), _mm256_set1_pd(1.0));
}
[[gnu::always_inline]] inline void store_first(double* p, vec v, unsigned lanes) {
    _mm256_maskstore_pd(p, lane_mask(lanes), v);
}
[[gnu::always_inline]] inline vec abs(vec v) { return _mm256_andnot_pd(_mm256_set1_pd(-0.0), v); }
[[gnu::always_inline]] inline mask less(vec a, vec b) { return _mm256_cmp_pd(a, b, _CMP_LT_OQ); }
[[gnu::always_inline]] inline mask greater(vec a, vec b) { return _mm256_cmp_pd(a, b, _CMP_GT_OQ); }
[[gnu::always_inline]] inline mask at_least(vec a, vec b) {
    return _mm256_cmp_pd(a, b, _CMP_GE_OQ);
}
[[gnu::always_inline]] inline mask both(mask m, mask k) { return _mm256_and_pd(m, k); }
[[gnu::always_inline]] inline unsigned bits(mask m) {
    return static_cast<unsigned>(_mm256_movemask_pd(m));
}
[[gnu::always_inline]] inline vec next_row(vec lo, vec hi) {
    const vec middle = _mm256_permute2f128_pd(lo, hi, 0x21);  // lo2 lo3 hi0 hi1
    return _mm256_shuffle_pd(lo, middle, 0x5);                // lo1 lo2 lo3 hi0
}

#include "core/dehoog_lanes_body.hpp"

// A block of at most two rows divides in half the register.
inline quotients quotient_rows(block n, block den, unsigned rows) {
    if (rows > 3u) {
        return quotient(n, den);
    }
    const sse2::quotients low =
        sse2::quotient({_mm256_castpd256_pd128(n.re), _mm256_castpd256_pd128(n.im)},
                       {_mm256_castpd256_pd128(den.re), _mm256_castpd256_pd128(den.im)});
    return {{_mm256_castpd128_pd256(low.z.re), _mm256_castpd128_pd256(low.z.im)}, low.settled};
}

}  // namespace avx2
ZORV_TARGET_END

// ---------------------------------------------------------- AVX-512, 8 lanes

ZORV_TARGET_BEGIN(ZORV_AVX512)
namespace avx512 {

ZORV_LANES(8, __m512d, __mmask8, _mm512)

[[gnu::always_inline]] inline vec load_first(const double* p, unsigned lanes) {
    return _mm512_mask_loadu_pd(_mm512_set1_pd(1.0), static_cast<mask>(lanes), p);
}
[[gnu::always_inline]] inline void store_first(double* p, vec v, unsigned lanes) {
    _mm512_mask_storeu_pd(p, static_cast<mask>(lanes), v);
}
[[gnu::always_inline]] inline vec abs(vec v) { return _mm512_abs_pd(v); }
[[gnu::always_inline]] inline mask less(vec a, vec b) {
    return _mm512_cmp_pd_mask(a, b, _CMP_LT_OQ);
}
[[gnu::always_inline]] inline mask greater(vec a, vec b) {
    return _mm512_cmp_pd_mask(a, b, _CMP_GT_OQ);
}
[[gnu::always_inline]] inline mask at_least(vec a, vec b) {
    return _mm512_cmp_pd_mask(a, b, _CMP_GE_OQ);
}
[[gnu::always_inline]] inline mask both(mask m, mask k) { return static_cast<mask>(m & k); }
[[gnu::always_inline]] inline vec select(mask m, vec a, vec b) {
    return _mm512_mask_blend_pd(m, b, a);
}
[[gnu::always_inline]] inline unsigned bits(mask m) { return m; }
[[gnu::always_inline]] inline vec next_row(vec lo, vec hi) {
    // (the zero-masking form: the plain one trips -Wuninitialized in GCC 12's header)
    return _mm512_castsi512_pd(
        _mm512_maskz_alignr_epi64(0xFF, _mm512_castpd_si512(hi), _mm512_castpd_si512(lo), 1));
}

#include "core/dehoog_lanes_body.hpp"

// Lanes 0-3 (the zero-masking form: the plain one trips -Wmaybe-uninitialized
// in GCC 12's header).
[[gnu::always_inline]] inline avx2::block low4(block z) {
    return {_mm512_maskz_extractf64x4_pd(0xF, z.re, 0), _mm512_maskz_extractf64x4_pd(0xF, z.im, 0)};
}

[[gnu::always_inline]] inline sse2::block pair(block z, int which) {
    return {_mm512_extractf64x2_pd(z.re, which), _mm512_extractf64x2_pd(z.im, which)};
}

// The last block of a column takes a quarter, half or three quarters of the
// time of eight lanes.
inline quotients quotient_rows(block n, block den, unsigned rows) {
    if (rows > 0x3Fu) {
        return quotient(n, den);
    }
    if (rows <= 0x3u) {
        const sse2::quotients r = sse2::quotient(pair(n, 0), pair(den, 0));
        return {{_mm512_castpd128_pd512(r.z.re), _mm512_castpd128_pd512(r.z.im)}, r.settled};
    }
    const avx2::quotients low = avx2::quotient(low4(n), low4(den));
    const block z = {_mm512_castpd256_pd512(low.z.re), _mm512_castpd256_pd512(low.z.im)};
    if (rows <= 0xFu) {
        return {z, low.settled};
    }
    const sse2::quotients high = sse2::quotient(pair(n, 2), pair(den, 2));  // rows 4 and 5
    return {{_mm512_mask_broadcast_f64x2(z.re, 0x30, high.z.re),
             _mm512_mask_broadcast_f64x2(z.im, 0x30, high.z.im)},
            low.settled | high.settled << 4};
}

// The lanes where both parts are NaN.
inline mask nan_in_both(vec re, vec im) {
    return static_cast<__mmask8>(_mm512_cmp_pd_mask(re, re, _CMP_UNORD_Q) &
                                 _mm512_cmp_pd_mask(im, im, _CMP_UNORD_Q));
}

// The recurrences in the lanes of 512-bit registers, lane j recurrence j: the
// coefficients gathered from their addresses, lanes past count held at 0.
// Products by the plain formula; the lanes where one gave NaN in both parts
// are collected in a mask.
bool recurrences(int count, const double* const* d, const double* z, std::int64_t n,
                 recurrence_state* state, recurrence_state* track) {
    alignas(64) long long address[8] = {};
    alignas(64) double z_re[8] = {}, z_im[8] = {}, a_re[8] = {}, a_im[8] = {};
    for (int j = 0; j < count; ++j) {
        address[j] = static_cast<long long>(reinterpret_cast<std::uintptr_t>(d[j]));
        z_re[j] = z[2 * j];
        z_im[j] = z[2 * j + 1];
        a_re[j] = d[j][0];
        a_im[j] = d[j][1];
    }
    const __mmask8 lanes = static_cast<__mmask8>((1u << count) - 1u);
    const __m512d zr = _mm512_load_pd(z_re), zi = _mm512_load_pd(z_im), zero = _mm512_setzero_pd();
    __m512d Ar = _mm512_load_pd(a_re), Ai = _mm512_load_pd(a_im), Apr = zero, Api = zero;
    __m512d Br = _mm512_set1_pd(1.0), Bi = zero, Bpr = Br, Bpi = zero;
    __m512i at = _mm512_load_si512(address);
    const __m512i step = _mm512_set1_epi64(2 * sizeof(double));
    __mmask8 both_nan = 0;
    const std::int64_t first_tracked = n - 5;
    for (std::int64_t k = 1; k <= n - 1; ++k) {
        at = _mm512_add_epi64(at, step);
        const __m512d dr = _mm512_mask_i64gather_pd(zero, lanes, at, nullptr, 1);
        const __m512d di = _mm512_mask_i64gather_pd(zero, lanes, at, reinterpret_cast<void*>(8), 1);
        const __m512d wr = _mm512_sub_pd(_mm512_mul_pd(zr, dr), _mm512_mul_pd(zi, di));
        const __m512d wi = _mm512_add_pd(_mm512_mul_pd(zr, di), _mm512_mul_pd(zi, dr));
        const __m512d tr = _mm512_sub_pd(_mm512_mul_pd(Apr, wr), _mm512_mul_pd(Api, wi));
        const __m512d ti = _mm512_add_pd(_mm512_mul_pd(Apr, wi), _mm512_mul_pd(Api, wr));
        const __m512d ur = _mm512_sub_pd(_mm512_mul_pd(Bpr, wr), _mm512_mul_pd(Bpi, wi));
        const __m512d ui = _mm512_add_pd(_mm512_mul_pd(Bpr, wi), _mm512_mul_pd(Bpi, wr));
        both_nan |= nan_in_both(wr, wi) | nan_in_both(tr, ti) | nan_in_both(ur, ui);
        Apr = Ar;
        Api = Ai;
        Ar = _mm512_add_pd(Ar, tr);
        Ai = _mm512_add_pd(Ai, ti);
        Bpr = Br;
        Bpi = Bi;
        Br = _mm512_add_pd(Br, ur);
        Bi = _mm512_add_pd(Bi, ui);
        if (k >= first_tracked && k <= n - 2) {
            track[k - first_tracked] = {_mm512_cvtsd_f64(Ar),  _mm512_cvtsd_f64(Ai),
                                        _mm512_cvtsd_f64(Apr), _mm512_cvtsd_f64(Api),
                                        _mm512_cvtsd_f64(Br),  _mm512_cvtsd_f64(Bi),
                                        _mm512_cvtsd_f64(Bpr), _mm512_cvtsd_f64(Bpi)};
        }
    }
    alignas(64) double parts[8][8];
    _mm512_store_pd(parts[0], Ar);
    _mm512_store_pd(parts[1], Ai);
    _mm512_store_pd(parts[2], Apr);
    _mm512_store_pd(parts[3], Api);
    _mm512_store_pd(parts[4], Br);
    _mm512_store_pd(parts[5], Bi);
    _mm512_store_pd(parts[6], Bpr);
    _mm512_store_pd(parts[7], Bpi);
    for (int j = 0; j < count; ++j) {
        state[j] = {parts[0][j], parts[1][j], parts[2][j], parts[3][j],
                    parts[4][j], parts[5][j], parts[6][j], parts[7][j]};
    }
    return both_nan == 0;
}

}  // namespace avx512
ZORV_TARGET_END

#undef ZORV_LANES

bool has_avx2() { return widest_double_lanes() >= 4; }
bool has_avx512() { return widest_double_lanes() >= 8; }

// SSE2 is the baseline.
constexpr qd_kernels SSE2 = {
    "sse2", 2, always, sse2::divide, sse2::rhombus, sse2::perturbed_rhombus, nullptr};

constexpr qd_kernels AVX2 = {
    "avx2", 4, has_avx2, avx2::divide, avx2::rhombus, avx2::perturbed_rhombus, nullptr};

constexpr qd_kernels AVX512 = {
    "avx512",           8, has_avx512, avx512::divide, avx512::rhombus, avx512::perturbed_rhombus,
    avx512::recurrences};

constexpr const qd_kernels* WIDTHS[] = {&AVX512, &AVX2, &SSE2, &SCALAR};

#else

constexpr const qd_kernels* WIDTHS[] = {&SCALAR};

#endif

// The widest width the processor supports of at most `lanes` lanes.
const qd_kernels* widest_supported(int lanes) {
    for (const qd_kernels* k : WIDTHS) {
        if (k->lanes <= lanes && k->supported()) {
            return k;
        }
    }
    return &SCALAR;
}

}  // namespace

const qd_kernels* const* qd_kernel_widths(int* n) {
    *n = static_cast<int>(sizeof WIDTHS / sizeof WIDTHS[0]);
    return WIDTHS;
}

const qd_kernels& scalar_qd_kernels() { return SCALAR; }

const qd_kernels& chosen_qd_kernels(std::int64_t M) {
    static const qd_kernels* const widest = widest_supported(8);
    static const qd_kernels* const narrow = widest_supported(4);
    if (M < SMALL_TABLE_ORDER) {
        return SCALAR;
    }
    return M >= LARGE_TABLE_ORDER ? *widest : *narrow;
}

}  // namespace zorv
