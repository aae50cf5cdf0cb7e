// Kernels of the quotient-difference table, one per vector width (see
// dehoog_table.hpp).  Each vector kernel is compiled for its instruction set
// by a target attribute, so the rest of the module stays baseline x86-64 and
// runs on any x86-64 processor; the width is chosen at run time.  No kernel
// fuses a product into a sum (-ffp-contract=off; no FMA instruction appears),
// so each lane rounds exactly as the scalar routine does.
//
// The three vector kernels follow one pattern but are written out per width.
// GCC compiles a function for an instruction set only by its own target
// attribute, which a template cannot take from its parameter, and it refuses
// to inline a function with a wider target into one without; a kernel
// generic over width traits would need the traits' intrinsics inlined into a
// template compiled for the baseline, which GCC rejects, and compiling whole
// files with -mavx2 or -mavx512f would let the inline library code they
// instantiate leak wider instructions into the rest of the module.  The rules
// themselves (core/rhombus.hpp, core/complex_quotient.hpp) are written once;
// tests/native/dehoog_table_test.cpp holds each width to them.
#include "core/dehoog_table.hpp"

#include "core/complex_quotient.hpp"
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

// ------------------------------------------------------------- SSE2, 2 lanes

struct block2 {
    __m128d re, im;
};

// In every lane, (a + ib) / (c + id) by the plain formulas of complex_quotient
// (Smith's method on the larger of |c| and |d|, chosen by mask, not by
// branch).  A lane settles when its operands need no scaling (the larger
// denominator part in [DBL_EPSILON, DBL_MAX/2), both numerator parts at least
// DBL_MIN; false for NaN) and its ratio is normal: there complex_quotient
// performs exactly these operations, and its recovery of infinite results
// cannot apply, since with such operands the formulas never give NaN in both
// parts (the ratio has magnitude at most 1 and the denominator
// p ratio + q = (p^2 + q^2)/q is finite and nonzero, so a NaN can only come
// from inf - inf in one numerator, and then the other has inf + inf).  A NaN
// in a product fails the tests of the quotient that takes it, so its lane
// goes to the scalar routine, product included.
struct lanes2 {
    block2 z;
    unsigned settled;
};

[[gnu::always_inline]] inline __m128d blend2(__m128d mask, __m128d if_set, __m128d otherwise) {
    return _mm_or_pd(_mm_and_pd(mask, if_set), _mm_andnot_pd(mask, otherwise));
}

[[gnu::always_inline]] inline __m128d abs2(__m128d v) {
    return _mm_andnot_pd(_mm_set1_pd(-0.0), v);
}

[[gnu::always_inline]] inline lanes2 quotient2(block2 n, block2 den) {
    const __m128d a = n.re, b = n.im, c = den.re, d = den.im;
    const __m128d m = _mm_cmplt_pd(abs2(c), abs2(d));  // divide by d in these lanes
    const __m128d larger = blend2(m, abs2(d), abs2(c));
    const __m128d tiny = _mm_set1_pd(TINY);
    const __m128d unscaled =
        _mm_and_pd(_mm_and_pd(_mm_cmplt_pd(larger, _mm_set1_pd(BIG)),
                              _mm_cmpge_pd(larger, _mm_set1_pd(SMALL))),
                   _mm_and_pd(_mm_cmpge_pd(abs2(a), tiny), _mm_cmpge_pd(abs2(b), tiny)));
    const __m128d p = blend2(m, c, d), q = blend2(m, d, c);
    const __m128d u = blend2(m, a, b), v = blend2(m, b, a);
    const __m128d ratio = _mm_div_pd(p, q);
    const __m128d normal_ratio = _mm_cmpgt_pd(abs2(ratio), tiny);
    const __m128d denom = _mm_add_pd(_mm_mul_pd(p, ratio), q);
    const __m128d vr = _mm_mul_pd(v, ratio);
    const __m128d x = _mm_div_pd(_mm_add_pd(_mm_mul_pd(u, ratio), v), denom);
    const __m128d y = _mm_div_pd(blend2(m, _mm_sub_pd(vr, u), _mm_sub_pd(u, vr)), denom);
    return {{x, y}, static_cast<unsigned>(_mm_movemask_pd(_mm_and_pd(unscaled, normal_ratio)))};
}

// (a + ib)(c + id) = (ac - bd) + i(ad + bc), as std::complex<double>
// multiplication computes it when neither part is NaN.
[[gnu::always_inline]] inline block2 multiply2(block2 s, block2 t) {
    return {_mm_sub_pd(_mm_mul_pd(s.re, t.re), _mm_mul_pd(s.im, t.im)),
            _mm_add_pd(_mm_mul_pd(s.re, t.im), _mm_mul_pd(s.im, t.re))};
}

// Rows i, i+1 of a column of `rows` rows.
[[gnu::always_inline]] inline block2 load2(const double* re, const double* im, std::int64_t i,
                                           std::int64_t rows) {
    if (i + 2 <= rows) {
        return {_mm_loadu_pd(re + i), _mm_loadu_pd(im + i)};
    }
    const __m128d one = _mm_set1_pd(1.0);
    if (i < rows) {
        return {_mm_loadl_pd(one, re + i), _mm_loadl_pd(one, im + i)};
    }
    return {one, one};
}

[[gnu::always_inline]] inline void store2(block2 z, unsigned rows, double* re, double* im) {
    if (rows == 3u) {
        _mm_storeu_pd(re, z.re);
        _mm_storeu_pd(im, z.im);
    } else if (rows == 1u) {
        _mm_store_sd(re, z.re);
        _mm_store_sd(im, z.im);
    }
}

// Rows i+1, i+2 from the blocks of rows i and i+2.
[[gnu::always_inline]] inline block2 next_row2(block2 lo, block2 hi) {
    return {_mm_shuffle_pd(lo.re, hi.re, 1), _mm_shuffle_pd(lo.im, hi.im, 1)};
}

// e(i, r) = (q(i+1, r) - q(i, r)) + e(i+1, r-1)
[[gnu::always_inline]] inline block2 difference2(block2 q, block2 q_next, block2 e_next) {
    return {_mm_add_pd(_mm_sub_pd(q_next.re, q.re), e_next.re),
            _mm_add_pd(_mm_sub_pd(q_next.im, q.im), e_next.im)};
}

// Quotients whose lanes did not all settle.
void store_settled2(lanes2 r, unsigned rows, const spilled<2>& o, bool rhombus, double* re,
                    double* im) {
    alignas(16) double x[2], y[2];
    _mm_store_pd(x, r.z.re);
    _mm_store_pd(y, r.z.im);
    if (rhombus) {
        settle_rhombus<2>(rows & ~r.settled, o, x, y);
    } else {
        settle_division<2>(rows & ~r.settled, o, x, y);
    }
    store_rows<2>(rows, x, y, re, im);
}

[[gnu::always_inline]] inline void spill2(block2 s, block2 t, spilled<2>& o) {
    _mm_store_pd(o.a, s.re);
    _mm_store_pd(o.b, s.im);
    _mm_store_pd(o.c, t.re);
    _mm_store_pd(o.d, t.im);
}

void divide_sse2(std::int64_t n, const double* num_re, const double* num_im, const double* den_re,
                 const double* den_im, double* out_re, double* out_im) {
    for (std::int64_t i = 0; i < n; i += 2) {
        const unsigned rows = rows_from<2>(i, n);
        const block2 num = load2(num_re, num_im, i, n), den = load2(den_re, den_im, i, n);
        const lanes2 r = quotient2(num, den);
        if ((r.settled & rows) == rows) {
            store2(r.z, rows, out_re + i, out_im + i);
            continue;
        }
        spilled<2> o;
        spill2(num, den, o);
        store_settled2(r, rows, o, false, out_re + i, out_im + i);
    }
}

void rhombus_sse2(std::int64_t n, double* q_re, double* q_im, double* e_re, double* e_im) {
    const std::int64_t rows = n + 2;  // of q(., r) and e(., r-1) read
    block2 q = load2(q_re, q_im, 0, rows);
    block2 q_hi = load2(q_re, q_im, 2, rows), e_hi = load2(e_re, e_im, 2, rows);
    block2 d = difference2(q, next_row2(q, q_hi), next_row2(load2(e_re, e_im, 0, rows), e_hi));
    for (std::int64_t i = 0; i <= n; i += 2) {
        const block2 q_far = load2(q_re, q_im, i + 4, rows), e_far = load2(e_re, e_im, i + 4, rows);
        const block2 d_hi = difference2(q_hi, next_row2(q_hi, q_far), next_row2(e_hi, e_far));
        store2(d, rows_from<2>(i, n + 1), e_re + i, e_im + i);
        if (i < n) {
            const unsigned quotient_rows = rows_from<2>(i, n);
            const block2 e_next = next_row2(d, d_hi), q_next = next_row2(q, q_hi);
            const lanes2 r = quotient2(multiply2(e_next, q_next), d);
            if ((r.settled & quotient_rows) == quotient_rows) {
                store2(r.z, quotient_rows, q_re + i, q_im + i);
            } else {
                spilled<2> o;
                spill2(e_next, q_next, o);
                _mm_store_pd(o.e, d.re);
                _mm_store_pd(o.f, d.im);
                store_settled2(r, quotient_rows, o, true, q_re + i, q_im + i);
            }
        }
        q = q_hi;
        q_hi = q_far;
        e_hi = e_far;
        d = d_hi;
    }
}

// SSE2 is the baseline: the scalar routine's loops are already vectorised for it.
constexpr qd_kernels SSE2 = {"sse2", 2, always, divide_sse2, rhombus_sse2, perturbed_rhombus_scalar,
                             nullptr};

// ------------------------------------------------------------- AVX2, 4 lanes

#define ZORV_AVX2 gnu::target("avx2")

struct block4 {
    __m256d re, im;
};

struct lanes4 {
    block4 z;
    unsigned settled;
};

[[ZORV_AVX2, gnu::always_inline]] inline __m256d abs4(__m256d v) {
    return _mm256_andnot_pd(_mm256_set1_pd(-0.0), v);
}

[[ZORV_AVX2, gnu::always_inline]] inline __m256d less4(__m256d a, __m256d b) {
    return _mm256_cmp_pd(a, b, _CMP_LT_OQ);
}

[[ZORV_AVX2, gnu::always_inline]] inline __m256d at_least4(__m256d a, __m256d b) {
    return _mm256_cmp_pd(a, b, _CMP_GE_OQ);
}

[[ZORV_AVX2, gnu::always_inline]] inline __m256d blend4(__m256d mask, __m256d if_set,
                                                        __m256d otherwise) {
    return _mm256_blendv_pd(otherwise, if_set, mask);
}

// quotient2 in four lanes.
[[ZORV_AVX2, gnu::always_inline]] inline lanes4 quotient4(block4 n, block4 den) {
    const __m256d a = n.re, b = n.im, c = den.re, d = den.im;
    const __m256d m = less4(abs4(c), abs4(d));
    const __m256d larger = blend4(m, abs4(d), abs4(c));
    const __m256d tiny = _mm256_set1_pd(TINY);
    const __m256d unscaled = _mm256_and_pd(
        _mm256_and_pd(less4(larger, _mm256_set1_pd(BIG)), at_least4(larger, _mm256_set1_pd(SMALL))),
        _mm256_and_pd(at_least4(abs4(a), tiny), at_least4(abs4(b), tiny)));
    const __m256d p = blend4(m, c, d), q = blend4(m, d, c);
    const __m256d u = blend4(m, a, b), v = blend4(m, b, a);
    const __m256d ratio = _mm256_div_pd(p, q);
    const __m256d normal_ratio = _mm256_cmp_pd(abs4(ratio), tiny, _CMP_GT_OQ);
    const __m256d denom = _mm256_add_pd(_mm256_mul_pd(p, ratio), q);
    const __m256d vr = _mm256_mul_pd(v, ratio);
    const __m256d x = _mm256_div_pd(_mm256_add_pd(_mm256_mul_pd(u, ratio), v), denom);
    const __m256d y = _mm256_div_pd(blend4(m, _mm256_sub_pd(vr, u), _mm256_sub_pd(u, vr)), denom);
    return {{x, y},
            static_cast<unsigned>(_mm256_movemask_pd(_mm256_and_pd(unscaled, normal_ratio)))};
}

// multiply2 in four lanes.
[[ZORV_AVX2, gnu::always_inline]] inline block4 multiply4(block4 s, block4 t) {
    return {_mm256_sub_pd(_mm256_mul_pd(s.re, t.re), _mm256_mul_pd(s.im, t.im)),
            _mm256_add_pd(_mm256_mul_pd(s.re, t.im), _mm256_mul_pd(s.im, t.re))};
}

// The quotients of a block's rows (a row mask): a block of at most two rows
// divides in half the register, which the divider finishes in half the time.
// The lanes past the rows are left undefined; they are never stored.
[[ZORV_AVX2, gnu::always_inline]] inline lanes4 quotient_rows4(block4 n, block4 den,
                                                               unsigned rows) {
    if (rows > 3u) {
        return quotient4(n, den);
    }
    const lanes2 low = quotient2({_mm256_castpd256_pd128(n.re), _mm256_castpd256_pd128(n.im)},
                                 {_mm256_castpd256_pd128(den.re), _mm256_castpd256_pd128(den.im)});
    return {{_mm256_castpd128_pd256(low.z.re), _mm256_castpd128_pd256(low.z.im)}, low.settled};
}

// The lanes of a row mask as a vector mask (the sign bit of each lane).
[[ZORV_AVX2, gnu::always_inline]] inline __m256i lane_mask4(unsigned rows) {
    const __m256i bit = _mm256_set_epi64x(8, 4, 2, 1);
    const __m256i set = _mm256_and_si256(_mm256_set1_epi64x(rows), bit);
    return _mm256_cmpeq_epi64(set, bit);
}

[[ZORV_AVX2, gnu::always_inline]] inline block4 load4(const double* re, const double* im,
                                                      std::int64_t i, std::int64_t rows) {
    if (i + 4 <= rows) {
        return {_mm256_loadu_pd(re + i), _mm256_loadu_pd(im + i)};
    }
    const __m256d one = _mm256_set1_pd(1.0);
    if (i >= rows) {
        return {one, one};
    }
    const __m256i mask = lane_mask4(rows_from<4>(i, rows));
    const __m256d lanes = _mm256_castsi256_pd(mask);
    return {blend4(lanes, _mm256_maskload_pd(re + i, mask), one),
            blend4(lanes, _mm256_maskload_pd(im + i, mask), one)};
}

[[ZORV_AVX2, gnu::always_inline]] inline void store4(block4 z, unsigned rows, double* re,
                                                     double* im) {
    if (rows == 15u) {
        _mm256_storeu_pd(re, z.re);
        _mm256_storeu_pd(im, z.im);
    } else if (rows != 0u) {
        const __m256i mask = lane_mask4(rows);
        _mm256_maskstore_pd(re, mask, z.re);
        _mm256_maskstore_pd(im, mask, z.im);
    }
}

// Rows i+1..i+4 from the blocks of rows i and i+4.
[[ZORV_AVX2, gnu::always_inline]] inline __m256d next_row4(__m256d lo, __m256d hi) {
    const __m256d middle = _mm256_permute2f128_pd(lo, hi, 0x21);  // lo2 lo3 hi0 hi1
    return _mm256_shuffle_pd(lo, middle, 0x5);                    // lo1 lo2 lo3 hi0
}

[[ZORV_AVX2, gnu::always_inline]] inline block4 next_row4(block4 lo, block4 hi) {
    return {next_row4(lo.re, hi.re), next_row4(lo.im, hi.im)};
}

[[ZORV_AVX2, gnu::always_inline]] inline block4 difference4(block4 q, block4 q_next,
                                                            block4 e_next) {
    return {_mm256_add_pd(_mm256_sub_pd(q_next.re, q.re), e_next.re),
            _mm256_add_pd(_mm256_sub_pd(q_next.im, q.im), e_next.im)};
}

[[ZORV_AVX2, gnu::always_inline]] inline void spill4(block4 s, block4 t, spilled<4>& o) {
    _mm256_store_pd(o.a, s.re);
    _mm256_store_pd(o.b, s.im);
    _mm256_store_pd(o.c, t.re);
    _mm256_store_pd(o.d, t.im);
}

[[ZORV_AVX2]] void store_settled4(lanes4 r, unsigned rows, const spilled<4>& o, bool rhombus,
                                  double* re, double* im) {
    alignas(32) double x[4], y[4];
    _mm256_store_pd(x, r.z.re);
    _mm256_store_pd(y, r.z.im);
    if (rhombus) {
        settle_rhombus<4>(rows & ~r.settled, o, x, y);
    } else {
        settle_division<4>(rows & ~r.settled, o, x, y);
    }
    store_rows<4>(rows, x, y, re, im);
}

[[ZORV_AVX2]] void divide_avx2(std::int64_t n, const double* num_re, const double* num_im,
                               const double* den_re, const double* den_im, double* out_re,
                               double* out_im) {
    for (std::int64_t i = 0; i < n; i += 4) {
        const unsigned rows = rows_from<4>(i, n);
        const block4 num = load4(num_re, num_im, i, n), den = load4(den_re, den_im, i, n);
        const lanes4 r = quotient_rows4(num, den, rows);
        if ((r.settled & rows) == rows) {
            store4(r.z, rows, out_re + i, out_im + i);
            continue;
        }
        spilled<4> o;
        spill4(num, den, o);
        store_settled4(r, rows, o, false, out_re + i, out_im + i);
    }
}

[[ZORV_AVX2]] void rhombus_avx2(std::int64_t n, double* q_re, double* q_im, double* e_re,
                                double* e_im) {
    const std::int64_t rows = n + 2;
    block4 q = load4(q_re, q_im, 0, rows);
    block4 q_hi = load4(q_re, q_im, 4, rows), e_hi = load4(e_re, e_im, 4, rows);
    block4 d = difference4(q, next_row4(q, q_hi), next_row4(load4(e_re, e_im, 0, rows), e_hi));
    for (std::int64_t i = 0; i <= n; i += 4) {
        const block4 q_far = load4(q_re, q_im, i + 8, rows), e_far = load4(e_re, e_im, i + 8, rows);
        const block4 d_hi = difference4(q_hi, next_row4(q_hi, q_far), next_row4(e_hi, e_far));
        store4(d, rows_from<4>(i, n + 1), e_re + i, e_im + i);
        if (i < n) {
            const unsigned quotient_rows = rows_from<4>(i, n);
            const block4 e_next = next_row4(d, d_hi), q_next = next_row4(q, q_hi);
            const lanes4 r = quotient_rows4(multiply4(e_next, q_next), d, quotient_rows);
            if ((r.settled & quotient_rows) == quotient_rows) {
                store4(r.z, quotient_rows, q_re + i, q_im + i);
            } else {
                spilled<4> o;
                spill4(e_next, q_next, o);
                _mm256_store_pd(o.e, d.re);
                _mm256_store_pd(o.f, d.im);
                store_settled4(r, quotient_rows, o, true, q_re + i, q_im + i);
            }
        }
        q = q_hi;
        q_hi = q_far;
        e_hi = e_far;
        d = d_hi;
    }
}

bool has_avx2() {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2");
}

[[ZORV_AVX2]] void perturbed_rhombus_avx2(std::int64_t n, const double* factor, const double* q_re,
                                          const double* q_im, const double* e_re,
                                          const double* e_im, double* e_out_re, double* e_out_im,
                                          double* q_out_re, double* q_out_im) {
    perturbed_rhombus_rows(n, factor, q_re, q_im, e_re, e_im, e_out_re, e_out_im, q_out_re,
                           q_out_im);
}

constexpr qd_kernels AVX2 = {"avx2", 4, has_avx2, divide_avx2, rhombus_avx2, perturbed_rhombus_avx2,
                             nullptr};

// ---------------------------------------------------------- AVX-512, 8 lanes

#define ZORV_AVX512 gnu::target("avx512f,avx512dq")

struct block8 {
    __m512d re, im;
};

struct lanes8 {
    block8 z;
    unsigned settled;
};

[[ZORV_AVX512, gnu::always_inline]] inline __mmask8 less8(__m512d a, __m512d b) {
    return _mm512_cmp_pd_mask(a, b, _CMP_LT_OQ);
}

[[ZORV_AVX512, gnu::always_inline]] inline __mmask8 at_least8(__m512d a, __m512d b) {
    return _mm512_cmp_pd_mask(a, b, _CMP_GE_OQ);
}

[[ZORV_AVX512, gnu::always_inline]] inline __m512d blend8(__mmask8 mask, __m512d if_set,
                                                          __m512d otherwise) {
    return _mm512_mask_blend_pd(mask, otherwise, if_set);
}

// quotient2 in eight lanes; a mask register selects the operands.
[[ZORV_AVX512, gnu::always_inline]] inline lanes8 quotient8(block8 n, block8 den) {
    const __m512d a = n.re, b = n.im, c = den.re, d = den.im;
    const __mmask8 m = less8(_mm512_abs_pd(c), _mm512_abs_pd(d));
    const __m512d larger = blend8(m, _mm512_abs_pd(d), _mm512_abs_pd(c));
    const __m512d tiny = _mm512_set1_pd(TINY);
    const __mmask8 unscaled = less8(larger, _mm512_set1_pd(BIG)) &
                              at_least8(larger, _mm512_set1_pd(SMALL)) &
                              at_least8(_mm512_abs_pd(a), tiny) & at_least8(_mm512_abs_pd(b), tiny);
    const __m512d p = blend8(m, c, d), q = blend8(m, d, c);
    const __m512d u = blend8(m, a, b), v = blend8(m, b, a);
    const __m512d ratio = _mm512_div_pd(p, q);
    const __mmask8 normal_ratio = _mm512_cmp_pd_mask(_mm512_abs_pd(ratio), tiny, _CMP_GT_OQ);
    const __m512d denom = _mm512_add_pd(_mm512_mul_pd(p, ratio), q);
    const __m512d vr = _mm512_mul_pd(v, ratio);
    const __m512d x = _mm512_div_pd(_mm512_add_pd(_mm512_mul_pd(u, ratio), v), denom);
    const __m512d y = _mm512_div_pd(blend8(m, _mm512_sub_pd(vr, u), _mm512_sub_pd(u, vr)), denom);
    return {{x, y}, static_cast<unsigned>(unscaled & normal_ratio)};
}

// multiply2 in eight lanes.
[[ZORV_AVX512, gnu::always_inline]] inline block8 multiply8(block8 s, block8 t) {
    return {_mm512_sub_pd(_mm512_mul_pd(s.re, t.re), _mm512_mul_pd(s.im, t.im)),
            _mm512_add_pd(_mm512_mul_pd(s.re, t.im), _mm512_mul_pd(s.im, t.re))};
}

// Lanes 0-3 (the zero-masking form: the plain one trips -Wmaybe-uninitialized
// in GCC 12's header).
[[ZORV_AVX512, gnu::always_inline]] inline block4 low4(block8 z) {
    return {_mm512_maskz_extractf64x4_pd(0xF, z.re, 0), _mm512_maskz_extractf64x4_pd(0xF, z.im, 0)};
}

[[ZORV_AVX512, gnu::always_inline]] inline block2 pair(block8 z, int which) {
    return {_mm512_extractf64x2_pd(z.re, which), _mm512_extractf64x2_pd(z.im, which)};
}

// The quotients of a block's rows (a row mask) in the narrowest registers that
// hold them: the divider's time grows with the register's width, not with the
// rows in use, so the last block of a column takes a quarter, half or three
// quarters of the time of eight lanes.  The lanes past the rows are left
// undefined; they are never stored.
[[ZORV_AVX512, gnu::always_inline]] inline lanes8 quotient_rows8(block8 n, block8 den,
                                                                 unsigned rows) {
    if (rows > 0x3Fu) {
        return quotient8(n, den);
    }
    if (rows <= 0x3u) {
        const lanes2 r = quotient2(pair(n, 0), pair(den, 0));
        return {{_mm512_castpd128_pd512(r.z.re), _mm512_castpd128_pd512(r.z.im)}, r.settled};
    }
    const lanes4 low = quotient4(low4(n), low4(den));
    const block8 z = {_mm512_castpd256_pd512(low.z.re), _mm512_castpd256_pd512(low.z.im)};
    if (rows <= 0xFu) {
        return {z, low.settled};
    }
    const lanes2 high = quotient2(pair(n, 2), pair(den, 2));  // rows 4 and 5
    return {{_mm512_mask_broadcast_f64x2(z.re, 0x30, high.z.re),
             _mm512_mask_broadcast_f64x2(z.im, 0x30, high.z.im)},
            low.settled | high.settled << 4};
}

[[ZORV_AVX512, gnu::always_inline]] inline block8 load8(const double* re, const double* im,
                                                        std::int64_t i, std::int64_t rows) {
    if (i + 8 <= rows) {
        return {_mm512_loadu_pd(re + i), _mm512_loadu_pd(im + i)};
    }
    const __m512d one = _mm512_set1_pd(1.0);
    if (i >= rows) {
        return {one, one};
    }
    const __mmask8 mask = static_cast<__mmask8>(rows_from<8>(i, rows));
    return {_mm512_mask_loadu_pd(one, mask, re + i), _mm512_mask_loadu_pd(one, mask, im + i)};
}

[[ZORV_AVX512, gnu::always_inline]] inline void store8(block8 z, unsigned rows, double* re,
                                                       double* im) {
    const __mmask8 mask = static_cast<__mmask8>(rows);
    _mm512_mask_storeu_pd(re, mask, z.re);
    _mm512_mask_storeu_pd(im, mask, z.im);
}

// Rows i+1..i+8 from the blocks of rows i and i+8.
[[ZORV_AVX512, gnu::always_inline]] inline __m512d next_row8(__m512d lo, __m512d hi) {
    // (the zero-masking form: the plain one trips -Wuninitialized in GCC 12's header)
    return _mm512_castsi512_pd(
        _mm512_maskz_alignr_epi64(0xFF, _mm512_castpd_si512(hi), _mm512_castpd_si512(lo), 1));
}

[[ZORV_AVX512, gnu::always_inline]] inline block8 next_row8(block8 lo, block8 hi) {
    return {next_row8(lo.re, hi.re), next_row8(lo.im, hi.im)};
}

[[ZORV_AVX512, gnu::always_inline]] inline block8 difference8(block8 q, block8 q_next,
                                                              block8 e_next) {
    return {_mm512_add_pd(_mm512_sub_pd(q_next.re, q.re), e_next.re),
            _mm512_add_pd(_mm512_sub_pd(q_next.im, q.im), e_next.im)};
}

[[ZORV_AVX512, gnu::always_inline]] inline void spill8(block8 s, block8 t, spilled<8>& o) {
    _mm512_store_pd(o.a, s.re);
    _mm512_store_pd(o.b, s.im);
    _mm512_store_pd(o.c, t.re);
    _mm512_store_pd(o.d, t.im);
}

[[ZORV_AVX512]] void store_settled8(lanes8 r, unsigned rows, const spilled<8>& o, bool rhombus,
                                    double* re, double* im) {
    alignas(64) double x[8], y[8];
    _mm512_store_pd(x, r.z.re);
    _mm512_store_pd(y, r.z.im);
    if (rhombus) {
        settle_rhombus<8>(rows & ~r.settled, o, x, y);
    } else {
        settle_division<8>(rows & ~r.settled, o, x, y);
    }
    store_rows<8>(rows, x, y, re, im);
}

[[ZORV_AVX512]] void divide_avx512(std::int64_t n, const double* num_re, const double* num_im,
                                   const double* den_re, const double* den_im, double* out_re,
                                   double* out_im) {
    for (std::int64_t i = 0; i < n; i += 8) {
        const unsigned rows = rows_from<8>(i, n);
        const block8 num = load8(num_re, num_im, i, n), den = load8(den_re, den_im, i, n);
        const lanes8 r = quotient_rows8(num, den, rows);
        if ((r.settled & rows) == rows) {
            store8(r.z, rows, out_re + i, out_im + i);
            continue;
        }
        spilled<8> o;
        spill8(num, den, o);
        store_settled8(r, rows, o, false, out_re + i, out_im + i);
    }
}

[[ZORV_AVX512]] void rhombus_avx512(std::int64_t n, double* q_re, double* q_im, double* e_re,
                                    double* e_im) {
    const std::int64_t rows = n + 2;
    block8 q = load8(q_re, q_im, 0, rows);
    block8 q_hi = load8(q_re, q_im, 8, rows), e_hi = load8(e_re, e_im, 8, rows);
    block8 d = difference8(q, next_row8(q, q_hi), next_row8(load8(e_re, e_im, 0, rows), e_hi));
    for (std::int64_t i = 0; i <= n; i += 8) {
        const block8 q_far = load8(q_re, q_im, i + 16, rows);
        const block8 e_far = load8(e_re, e_im, i + 16, rows);
        const block8 d_hi = difference8(q_hi, next_row8(q_hi, q_far), next_row8(e_hi, e_far));
        store8(d, rows_from<8>(i, n + 1), e_re + i, e_im + i);
        if (i < n) {
            const unsigned quotient_rows = rows_from<8>(i, n);
            const block8 e_next = next_row8(d, d_hi), q_next = next_row8(q, q_hi);
            const lanes8 r = quotient_rows8(multiply8(e_next, q_next), d, quotient_rows);
            if ((r.settled & quotient_rows) == quotient_rows) {
                store8(r.z, quotient_rows, q_re + i, q_im + i);
            } else {
                spilled<8> o;
                spill8(e_next, q_next, o);
                _mm512_store_pd(o.e, d.re);
                _mm512_store_pd(o.f, d.im);
                store_settled8(r, quotient_rows, o, true, q_re + i, q_im + i);
            }
        }
        q = q_hi;
        q_hi = q_far;
        e_hi = e_far;
        d = d_hi;
    }
}

bool has_avx512() {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512dq");
}

// The rows of z times their factors.
[[ZORV_AVX512, gnu::always_inline]] inline block8 scaled(block8 z, __m512d f) {
    return {_mm512_mul_pd(z.re, f), _mm512_mul_pd(z.im, f)};
}

// perturbed_rhombus_rows in eight lanes, walking the columns as
// rhombus_avx512 does (row i+1 shifted in from the next block in registers,
// rows past the end loaded as 1.0), so no row is made twice and no load
// waits on a store.  The same operations per row, so the same bits.
[[ZORV_AVX512]] void perturbed_rhombus_avx512(std::int64_t n, const double* factor,
                                              const double* q_re, const double* q_im,
                                              const double* e_re, const double* e_im,
                                              double* e_out_re, double* e_out_im, double* q_out_re,
                                              double* q_out_im) {
    const std::int64_t rows = n + 2;
    const double* q_factor = factor + n + 1;
    block8 q = load8(q_re, q_im, 0, rows);
    block8 q_hi = load8(q_re, q_im, 8, rows), e_hi = load8(e_re, e_im, 8, rows);
    block8 d =
        scaled(difference8(q, next_row8(q, q_hi), next_row8(load8(e_re, e_im, 0, rows), e_hi)),
               load8(factor, factor, 0, n + 1).re);
    const __m512d low = _mm512_set1_pd(NORM_LOW), high = _mm512_set1_pd(NORM_HIGH);
    const __m512d largest = _mm512_set1_pd(DBL_MAX);
    unsigned unsettled = 0;
    for (std::int64_t i = 0; i <= n; i += 8) {
        const block8 q_far = load8(q_re, q_im, i + 16, rows);
        const block8 e_far = load8(e_re, e_im, i + 16, rows);
        const block8 d_hi =
            scaled(difference8(q_hi, next_row8(q_hi, q_far), next_row8(e_hi, e_far)),
                   load8(factor, factor, i + 8, n + 1).re);
        store8(d, rows_from<8>(i, n + 1), e_out_re + i, e_out_im + i);
        if (i < n) {
            const unsigned quotient_rows = rows_from<8>(i, n);
            const block8 p = multiply8(next_row8(d, d_hi), next_row8(q, q_hi));
            const __m512d norm =
                _mm512_add_pd(_mm512_mul_pd(d.re, d.re), _mm512_mul_pd(d.im, d.im));
            const __m512d scale = _mm512_div_pd(load8(q_factor, q_factor, i, n).re, norm);
            const __m512d x = _mm512_mul_pd(
                _mm512_add_pd(_mm512_mul_pd(p.re, d.re), _mm512_mul_pd(p.im, d.im)), scale);
            const __m512d y = _mm512_mul_pd(
                _mm512_sub_pd(_mm512_mul_pd(p.im, d.re), _mm512_mul_pd(p.re, d.im)), scale);
            const unsigned settled = at_least8(norm, low) &
                                     _mm512_cmp_pd_mask(norm, high, _CMP_LE_OQ) &
                                     _mm512_cmp_pd_mask(_mm512_abs_pd(x), largest, _CMP_LE_OQ) &
                                     _mm512_cmp_pd_mask(_mm512_abs_pd(y), largest, _CMP_LE_OQ);
            unsettled |= ~settled & quotient_rows;
            store8({x, y}, quotient_rows, q_out_re + i, q_out_im + i);
        }
        q = q_hi;
        q_hi = q_far;
        e_hi = e_far;
        d = d_hi;
    }
    if (unsettled != 0) {
        settle_perturbed_quotients(n, factor, q_re, q_im, e_out_re, e_out_im, q_out_re, q_out_im);
    }
}

// The lanes where both parts are NaN.
[[ZORV_AVX512]] inline __mmask8 nan_in_both(__m512d re, __m512d im) {
    return static_cast<__mmask8>(_mm512_cmp_pd_mask(re, re, _CMP_UNORD_Q) &
                                 _mm512_cmp_pd_mask(im, im, _CMP_UNORD_Q));
}

// The recurrences in the lanes of 512-bit registers, lane j recurrence j: the
// coefficients gathered from their addresses, lanes past count held at 0.
// Products by the plain formula; the lanes where one gave NaN in both parts
// are collected in a mask.
[[ZORV_AVX512]] bool recurrences_avx512(int count, const double* const* d, const double* z,
                                        std::int64_t n, recurrence_state* state,
                                        recurrence_state* track) {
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

constexpr qd_kernels AVX512 = {
    "avx512",          8, has_avx512, divide_avx512, rhombus_avx512, perturbed_rhombus_avx512,
    recurrences_avx512};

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
