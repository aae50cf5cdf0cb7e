// Kernels of the quotient-difference table of De Hoog's continued fraction,
// one set per vector width.
//
// A column of the table is stored as two arrays, real parts and imaginary
// parts, so that one vector register holds the same part of consecutive rows:
// the rows of one column are independent, and each lane performs exactly the
// operations of the scalar routine on its row.  Rows a lane cannot settle by
// the plain formulas (operands that need scaling or are NaN, a subnormal
// ratio: where the scalar routine scales, takes its other formula or may
// recover infinite results) are recomputed by the scalar routine, so every
// width gives the scalar routine's bits.  tests/native/dehoog_table_test.cpp
// checks each width against the scalar routine.
//
// The widest widths the processor supports are chosen once, at the first call
// of chosen_qd_kernels(); x86-64 always has SSE2, other processors run the
// scalar routine.
#pragma once

#include <cstdint>
#include <cstring>
#include <limits>

namespace zorv {

// The state of a recurrence of the estimate's convergents (dehoog.hpp):
// A_k, A_(k-1), B_k, B_(k-1), real and imaginary parts.
struct recurrence_state {
    double Ar = 0.0, Ai = 0.0, Apr = 0.0, Api = 0.0;
    double Br = 1.0, Bi = 0.0, Bpr = 1.0, Bpi = 0.0;
};

// The most recurrences qd_kernels::recurrences runs side by side.
constexpr int RECURRENCE_LANES = 8;

struct qd_kernels {
    const char* name;  // "avx512", "avx2", "sse2" or "scalar"
    int lanes;
    bool (*supported)();  // does the running processor have this width?

    // out_i = num_i / den_i for i = 0..n-1: the complex quotient of
    // std::complex<double>, bit for bit.  out must not overlap num or den.
    void (*divide)(std::int64_t n, const double* num_re, const double* num_im, const double* den_re,
                   const double* den_im, double* out_re, double* out_im);

    // One step of the rhombus rules, in place, from the columns q(., r) and
    // e(., r-1) (n + 2 and n + 2 rows):
    //     e_i <- (q_(i+1) - q_i) + e_(i+1)    for i = 0..n
    //     q_i <- (e_(i+1) q_(i+1)) / e_i      for i = 0..n-1, with the new e
    // leaving e(., r) in e and q(., r+1) in q.
    void (*rhombus)(std::int64_t n, double* q_re, double* q_im, double* e_re, double* e_im);

    // One step of the perturbed table of De Hoog's error estimate, from the
    // columns q(., r) and e(., r-1) into two other columns, each new entry
    // multiplied by its factor (factor_0..factor_n for e, then
    // factor_(n+1).. for q):
    //     e_out_i <- ((q_(i+1) - q_i) + e_(i+1)) factor_i              i = 0..n
    //     q_out_i <- ((e_out_(i+1) q_(i+1)) / e_out_i) factor_(n+1+i)  i = 0..n-1
    // The quotient is x conj(y) (factor / |y|^2), one division where
    // complex_quotient takes three: the estimate reads the table's response to
    // perturbations of relative size 2^-30, which roundings of size eps in the
    // quotient do not change.  Where |y|^2 leaves [2^-960, 2^960] or the
    // result is not finite, complex_quotient is taken.  The same formulas in
    // every lane, so the same bits at every width.  The rows past the end, to
    // n + 1 rounded up to a multiple of 8, are computed for nothing: the
    // columns' storage must hold them (and one row more to read).
    void (*perturbed_rhombus)(std::int64_t n, const double* factor, const double* q_re,
                              const double* q_im, const double* e_re, const double* e_im,
                              double* e_out_re, double* e_out_im, double* q_out_re,
                              double* q_out_im);

    // Up to RECURRENCE_LANES recurrences of continued fractions side by side,
    // recurrence j of the coefficients d[j] (n + 1 complex numbers, real and
    // imaginary parts interleaved) at z[j] (z[2j], z[2j+1]):
    //     A_k = A_(k-1) + w_k A_(k-2),  B_k = B_(k-1) + w_k B_(k-2),  w_k = z d_k
    // for k = 1..n-1 from A_0 = d_0, A_(-1) = 0, B_0 = B_(-1) = 1, every
    // complex product by its plain formula.  state[j] receives recurrence j's
    // last state, track[i] recurrence 0's after step k = n - 5 + i (steps below
    // 1 left alone).  Returns false if a product gave NaN in both parts, where
    // std::complex recovers infinite results: the caller then runs the
    // recurrences by the scalar routine.  The same bits as the scalar
    // routine; widths without it (nullptr) leave the recurrences to it.
    bool (*recurrences)(int count, const double* const* d, const double* z, std::int64_t n,
                        recurrence_state* state, recurrence_state* track);
};

// Every width of this build, widest first, the scalar routine last; count in *n.
const qd_kernels* const* qd_kernel_widths(int* n);

// The scalar routine, the reference every width reproduces.
const qd_kernels& scalar_qd_kernels();

// Tables of this order and above use 512-bit registers where the processor
// has them.  The processor starts 512-bit arithmetic after a pause with a
// warm-up, which cost about 0.5 microseconds per call here when the calls
// held one time each (Python's work between two calls is pause enough), and
// the 512-bit lanes save about 0.5 ns per quotient over 256-bit ones: from
// about this order on, M (M+1) quotients repay the warm-up even in one time.
constexpr std::int64_t LARGE_TABLE_ORDER = 32;

// Below this order the scalar routine is fastest: the columns are a few rows,
// shorter than the blocks.
constexpr std::int64_t SMALL_TABLE_ORDER = 6;

// The width for a table of order M: the scalar routine below
// SMALL_TABLE_ORDER, the widest the running processor supports of at most 4
// lanes below LARGE_TABLE_ORDER, and the widest it supports from there on.
const qd_kernels& chosen_qd_kernels(std::int64_t M);

// The value every NaN of the table is given on entry.  An operation with two
// NaN operands returns one of them, and which one can differ between a vector
// lane and the scalar code (the compiler may swap the operands of a sum).  On
// x86-64 this is the processor's default NaN (sign set, quiet, zero payload),
// the NaN that an invalid operation produces, so with F's NaNs replaced by it
// the table holds no other NaN and the choice cannot show in the bits.
inline double table_nan() {
#if defined(__x86_64__)
    const std::uint64_t bits = 0xFFF8000000000000u;
    double nan;
    std::memcpy(&nan, &bits, sizeof nan);
    return nan;
#else
    return std::numeric_limits<double>::quiet_NaN();  // one width only: any NaN will do
#endif
}

}  // namespace zorv
