// De Hoog inversion, free of Python: the Fourier series of f on (0, 2T),
// T = T_FACTOR t, along Re s = gamma, summed as a continued fraction built by
// the quotient-difference algorithm, with a closed-form estimate of its tail
// (F. R. de Hoog, J. H. Knight and A. N. Stokes, "An improved method for
// numerical inversion of Laplace transforms", SIAM J. Sci. Stat. Comput. 3
// (1982) 357-366).
#pragma once

#include "core/complex_quotient.hpp"
#include "core/dehoog_derivative.hpp"
#include "core/dehoog_table.hpp"
#include "core/numbers.hpp"
#include "core/rhombus.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <complex>
#include <cstdint>
#include <limits>
#include <optional>
#include <stdexcept>
#include <vector>

namespace zorv {

// Half-period T and abscissa real part gamma of one time, exp(-2 gamma T) = TOL.
// -ln(TOL)/2 is the same for every time of a call and is computed once.
struct dehoog_contour {
    double T;
    double gamma;
};

inline dehoog_contour contour_of(double t, double T_FACTOR, double minus_half_log_tol) {
    const double T = t * T_FACTOR;
    return {T, minus_half_log_tol / T};
}

// s_k = gamma + i k pi / T, k = 0..2M.
inline void fill_dehoog_abscissae(double t, std::int64_t M, double T_FACTOR,
                                  double minus_half_log_tol, cplx* s) {
    const dehoog_contour c = contour_of(t, T_FACTOR, minus_half_log_tol);
    for (std::int64_t k = 0; k <= 2 * M; ++k) {
        s[k] = cplx(c.gamma, (static_cast<double>(k) * PI) / c.T);
    }
}

// Columns of the quotient-difference table and the continued-fraction
// coefficients of one time.  Each column depends only on the one before, so
// the q and e columns are overwritten in place, in increasing row order.  The
// real and imaginary parts of the values a and of the columns lie apart, each
// array on a 64-byte boundary, in blocks of whole vector registers.
class qd_workspace {
public:
    explicit qd_workspace(std::int64_t M) : qd_workspace(M, chosen_qd_kernels(M)) {}
    qd_workspace(std::int64_t M, const qd_kernels& widths)
        : kernels_(&widths),
          stride_((2 * M + 1 + 7) / 8 * 8 + 8),
          storage_(static_cast<std::size_t>(8 * stride_ + 8)),
          d_(static_cast<std::size_t>(2 * M + 1)) {}

    const qd_kernels& kernels() const { return *kernels_; }
    double* a_re() { return part(0); }
    double* a_im() { return part(1); }
    const double* a_re() const { return const_cast<qd_workspace*>(this)->part(0); }
    const double* a_im() const { return const_cast<qd_workspace*>(this)->part(1); }
    double* q_re() { return part(2); }
    double* q_im() { return part(3); }
    double* e_re() { return part(4); }
    double* e_im() { return part(5); }
    // A second column of differences, for the perturbed table's steps.
    double* other_e_re() { return part(6); }
    double* other_e_im() { return part(7); }
    cplx* d() { return d_.data(); }
    const cplx* d() const { return d_.data(); }

private:
    double* part(int k) {
        const auto address = reinterpret_cast<std::uintptr_t>(storage_.data());
        const std::size_t skip = (64 - address % 64) % 64 / sizeof(double);
        return storage_.data() + skip + static_cast<std::size_t>(k * stride_);
    }

    const qd_kernels* kernels_;
    std::int64_t stride_;
    std::vector<double> storage_;
    std::vector<cplx> d_;
};

// Quotients between two calls of the interrupt poll: a few hundred microseconds
// of work, so a large table stays interruptible at no measurable cost.
constexpr std::int64_t QUOTIENTS_PER_POLL = std::int64_t{1} << 16;

// Counts the quotients of a table's rows and calls the poll (if any) once
// QUOTIENTS_PER_POLL of them have been done since the last call.
class table_poll {
public:
    explicit table_poll(interrupt_poll poll) : poll_(poll) {}
    void row(std::int64_t quotients) {
        since_ += quotients;
        if (poll_ != nullptr && since_ >= QUOTIENTS_PER_POLL) {
            poll_();
            since_ = 0;
        }
    }

private:
    interrupt_poll poll_;
    std::int64_t since_ = 0;
};

// d_0..d_2M of the continued fraction whose convergents sum the series
// sum a_k z^k, with a_0 halved.
inline void continued_fraction_coefficients(std::int64_t M, const cplx* a, qd_workspace& w,
                                            interrupt_poll poll) {
    const qd_kernels& kernels = w.kernels();
    double *a_re = w.a_re(), *a_im = w.a_im();
    double *q_re = w.q_re(), *q_im = w.q_im();
    double *e_re = w.e_re(), *e_im = w.e_im();
    cplx* d = w.d();
    // Every NaN of F enters the table as the one NaN value of table_nan().
    const auto entered = [](double v) { return std::isnan(v) ? table_nan() : v; };
    for (std::int64_t k = 0; k <= 2 * M; ++k) {
        a_re[k] = entered(a[k].real());
        a_im[k] = entered(a[k].imag());
    }
    a_re[0] *= 0.5;
    a_im[0] *= 0.5;
    d[0] = cplx(a_re[0], a_im[0]);
    // q(i, 1) = a_(i+1) / a_i
    kernels.divide(2 * M, a_re + 1, a_im + 1, a_re, a_im, q_re, q_im);
    std::fill(e_re, e_re + 2 * M + 1, 0.0);  // e(i, 0) = 0
    std::fill(e_im, e_im + 2 * M + 1, 0.0);
    table_poll rows(poll);
    for (std::int64_t r = 1; r <= M; ++r) {
        rows.row(2 * (M - r));
        d[2 * r - 1] = -cplx(q_re[0], q_im[0]);
        // e(., r) from q(., r) and e(., r-1); then q(., r+1), none after r = M.
        kernels.rhombus(2 * (M - r), q_re, q_im, e_re, e_im);
        d[2 * r] = -cplx(e_re[0], e_im[0]);
    }
}

// The n-th convergent of the continued fraction d_0 / (1 + d_1 z / (1 + ... d_n z))
// at z, 2 <= n, evaluated by its three-term recurrences with the last partial
// numerator replaced by the closed-form tail R.
inline cplx accelerated_convergent(const cplx* d, std::int64_t n, cplx z) {
    // A_(k-2), A_(k-1), B_(k-2), B_(k-1), starting from A_-1 = 0, A_0 = d_0, B_-1 = B_0 = 1.
    cplx A_prev(0.0, 0.0), A = d[0];
    cplx B_prev(1.0, 0.0), B(1.0, 0.0);
    for (std::int64_t k = 1; k <= n - 1; ++k) {
        const cplx w_k = z * d[k];
        const cplx A_next = A + A_prev * w_k;
        const cplx B_next = B + B_prev * w_k;
        A_prev = A;
        A = A_next;
        B_prev = B;
        B = B_next;
    }

    // Tail: R = -h (1 - sqrt(1 + z d_n / h^2)), h = (1 + z (d_(n-1) - d_n)) / 2.
    const cplx u = z * (d[n - 1] - d[n]);
    const cplx h((1.0 + u.real()) * 0.5, u.imag() * 0.5);
    const cplx v = z * d[n];
    const cplx ratio = v / (h * h);
    const cplx rho = std::sqrt(cplx(1.0 + ratio.real(), ratio.imag()));
    const cplx R = (-h) * cplx(1.0 - rho.real(), -rho.imag());

    const cplx A_last = A + A_prev * R;
    const cplx B_last = B + B_prev * R;
    return A_last / B_last;
}

// The estimate's convergents.  They need not reproduce f's bits, only be
// deterministic: the recurrences run on parts held apart (std::complex values
// kept in memory between the steps cost a stalled load per step), and the
// tail takes the inline quotient and a square root without the library's
// rescaling where its operand is an ordinary number.

// x y, the bits of std::complex<double> multiplication: its plain formula,
// and the library's recovery of infinite results where it gives NaN in both
// parts.
inline void product(double xr, double xi, double yr, double yi, double& re, double& im) {
    re = xr * yr - xi * yi;
    im = xr * yi + xi * yr;
    if (std::isnan(re) && std::isnan(im)) {
        const cplx p = cplx(xr, xi) * cplx(yr, yi);
        re = p.real();
        im = p.imag();
    }
}

// convergent_recurrence on parts.
struct split_recurrence : recurrence_state {
    void start(cplx d0) {
        Ar = d0.real();
        Ai = d0.imag();
    }
    void step(double wr, double wi) {
        double tr, ti, ur, ui;
        product(Apr, Api, wr, wi, tr, ti);
        product(Bpr, Bpi, wr, wi, ur, ui);
        Apr = Ar;
        Api = Ai;
        Ar = Ar + tr;
        Ai = Ai + ti;
        Bpr = Br;
        Bpi = Bi;
        Br = Br + ur;
        Bi = Bi + ui;
    }
};

// sqrt(w), principal branch: from |w| = sqrt(x^2 + y^2) where that sum of
// squares is a normal number and w is not on the negative real axis, by
// sqrt(w) = s + i y / (2 s), s = sqrt((|w| + x) / 2), for x >= 0, and its
// mirror for x < 0 (W. Kahan, "Branch cuts for complex elementary functions",
// 1987, whose formulas these are without the scaling); std::sqrt elsewhere.
inline cplx principal_sqrt(cplx w) {
    const double x = w.real(), y = w.imag();
    const double squares = x * x + y * y;
    if (!(squares >= std::numeric_limits<double>::min() &&
          squares <= std::numeric_limits<double>::max()) ||
        y == 0.0) {
        return std::sqrt(w);
    }
    const double modulus = std::sqrt(squares);
    if (x >= 0.0) {
        const double s = std::sqrt((modulus + x) * 0.5);
        return {s, y / (2.0 * s)};
    }
    const double s = std::sqrt((modulus - x) * 0.5);
    return {std::fabs(y) / (2.0 * s), std::copysign(s, y)};
}

// tail_accelerated from a split recurrence.
inline cplx estimate_tail(const recurrence_state& c, const cplx* d, std::int64_t n, cplx z) {
    const cplx u = z * (d[n - 1] - d[n]);
    const cplx h((1.0 + u.real()) * 0.5, u.imag() * 0.5);
    const cplx v = z * d[n];
    const cplx ratio = complex_quotient(v, h * h);
    const cplx rho = principal_sqrt(cplx(1.0 + ratio.real(), ratio.imag()));
    const cplx R = (-h) * cplx(1.0 - rho.real(), -rho.imag());
    double ar, ai, br, bi;
    product(c.Apr, c.Api, R.real(), R.imag(), ar, ai);
    product(c.Bpr, c.Bpi, R.real(), R.imag(), br, bi);
    return complex_quotient(cplx(c.Ar + ar, c.Ai + ai), cplx(c.Br + br, c.Bi + bi));
}

// qd_kernels::recurrences by the scalar routine, with std::complex's recovery
// of infinite products: the reference of the kernels, and the way through
// for the tables where a product gave NaN in both parts.
inline void scalar_recurrences(int count, const cplx* const* d, const cplx* z, std::int64_t n,
                               recurrence_state* state, recurrence_state* track) {
    split_recurrence c[RECURRENCE_LANES];
    for (int j = 0; j < count; ++j) {
        c[j].start(d[j][0]);
    }
    for (std::int64_t k = 1; k <= n - 1; ++k) {
        for (int j = 0; j < count; ++j) {  // side by side, so that the latencies overlap
            double wr, wi;
            product(z[j].real(), z[j].imag(), d[j][k].real(), d[j][k].imag(), wr, wi);
            c[j].step(wr, wi);
        }
        if (k >= n - 5 && k <= n - 2) {
            track[k - (n - 5)] = c[0];
        }
    }
    for (int j = 0; j < count; ++j) {
        state[j] = c[j];
    }
}

// The estimate's fractions, from one run of five recurrences side by side
// (qd_kernels::recurrences):
//  - below: of the coefficients d at z, the accelerated convergents n-1, n-2,
//    n-3, n-4 (those of index at least 2; the others are left alone), each
//    from the recurrence's state when it reaches it (convergent m needs it up
//    to index m-1 only);
//  - perturbed: convergent n of the perturbed table's coefficients at z;
//  - aliasing: convergent n of d at z = i, -1, -i (f at T/2, T, 3T/2).
struct estimate_fractions {
    cplx below[4] = {};
    cplx perturbed;
    std::array<cplx, 3> aliasing;
};

inline estimate_fractions fractions_of_estimate(const qd_kernels& kernels, const cplx* d,
                                                const cplx* d_eta, std::int64_t n, cplx z) {
    constexpr int count = 5;
    const cplx* coefficients[count] = {d, d_eta, d, d, d};
    const cplx at[count] = {z, z, cplx(0.0, 1.0), cplx(-1.0, 0.0), cplx(0.0, -1.0)};
    const double* parts[count];
    double z_parts[2 * count];
    for (int j = 0; j < count; ++j) {
        parts[j] = reinterpret_cast<const double*>(coefficients[j]);  // [re, im] pairs
        z_parts[2 * j] = at[j].real();
        z_parts[2 * j + 1] = at[j].imag();
    }
    recurrence_state last[count], track[4];
    if (kernels.recurrences == nullptr ||
        !kernels.recurrences(count, parts, z_parts, n, last, track)) {
        scalar_recurrences(count, coefficients, at, n, last, track);
    }
    estimate_fractions out;
    for (std::int64_t k = std::max<std::int64_t>(1, n - 5); k <= n - 2; ++k) {
        const std::int64_t m = k + 1;
        out.below[n - 1 - m] = estimate_tail(track[k - (n - 5)], d, m, z);
    }
    out.perturbed = estimate_tail(last[1], d_eta, n, z);
    for (int j = 0; j < 3; ++j) {
        out.aliasing[j] = estimate_tail(last[2 + j], d, n, at[2 + j]);
    }
    return out;
}

// f(tau) = exp(gamma tau) / T * Re(convergent n at z = exp(i pi tau / T)).
inline double dehoog_value(double tau, double T, double gamma, cplx convergent) {
    return (std::exp(tau * gamma) * (1.0 / T)) * convergent.real();
}

// f(t) from the 2M+1 values a_k = F(s_k): convergent 2M of the fraction whose
// coefficients the quotient-difference table gives.
inline double combine_dehoog_terms(std::int64_t M, double t, double T, double gamma, const cplx* a,
                                   qd_workspace& w, interrupt_poll poll) {
    continued_fraction_coefficients(M, a, w, poll);
    double sin_x, cos_x;
    sincos((t * PI) / T, &sin_x, &cos_x);
    return dehoog_value(t, T, gamma, accelerated_convergent(w.d(), 2 * M, cplx(cos_x, sin_x)));
}

// The quotient-difference table of continued_fraction_coefficients again, with
// every quotient and every difference multiplied by (1 + eta sigma), sigma = +-1
// from a fixed pseudo-random sequence (a linear congruential generator from
// seed): a model of the rounding committed at each step of the table.  The
// table is not stable (P. Henrici, "Applied and computational complex
// analysis", vol. 1 (1974), section 7.6): the differences e(i, r) cancel, and
// a rounding error committed deep in the table can reach the coefficients
// far more amplified than one in the values a_k, so perturbing the values
// alone does not show it.  Running the computation again with its
// intermediate results perturbed, and reading the spread of the outcome, is
// J. Vignes' stochastic estimate of rounding error ("A stochastic arithmetic
// for reliable scientific computation", Math. Comput. Simulation 35 (1993)
// 233-261).  Only the error estimate calls it.
class perturbation_signs {
public:
    explicit perturbation_signs(std::uint32_t seed) : state_(seed) {}
    double next() {
        state_ = state_ * 1664525u + 1013904223u;  // Numerical Recipes' generator
        return (state_ >> 31) != 0 ? 1.0 : -1.0;
    }

private:
    std::uint32_t state_;
};

// The factors of one perturbed table, the same for every time: the step of
// the table's kernels (qd_kernels::perturbed_rhombus) multiplies each new
// difference e(i, r) by (1 + eta sigma_e(i)) and each new quotient q(i, r+1),
// made from the perturbed differences, by (1 + eta sigma_q(i)).  The signs
// are drawn in the order of the element-by-element table: sigma_q of q(., 1),
// then for each r those of e(., r) and of q(., r+1).
//
// Orders up to STORED_PATTERN_ORDER keep all 2M^2 + M factors (up to 1 MB);
// above, the factors of each column are drawn again into a column buffer for
// every table, at a cost small against that of the column's quotients.
class perturbation_pattern {
public:
    static constexpr std::int64_t STORED_PATTERN_ORDER = 256;
    // Factors read past the last of a step by the kernels' padded rows.
    static constexpr std::int64_t PADDING = 24;

    perturbation_pattern(std::int64_t M, double eta, std::uint32_t seed)
        : M_(M), eta_(eta), seed_(seed), signs_(seed) {
        if (M <= STORED_PATTERN_ORDER) {
            stored_.resize(static_cast<std::size_t>(2 * M * M + M + PADDING), 1.0);
            double* out = stored_.data();
            quotient_factors_of_first_column(out);
            out += 2 * M;
            for (std::int64_t r = 1; r <= M; ++r) {
                const std::int64_t n = 2 * (M - r);
                step_factors(n, out, out + n + 1);
                out += 2 * n + 1;
            }
        } else {
            column_.resize(static_cast<std::size_t>(4 * M + 1 + PADDING), 1.0);
        }
    }

    // The factors of q(., 1), 2M of them; the start of a table.
    const double* first_column() {
        if (!stored_.empty()) {
            next_ = stored_.data() + 2 * M_;
            return stored_.data();
        }
        signs_ = perturbation_signs(seed_);
        quotient_factors_of_first_column(column_.data());
        return column_.data();
    }

    // The factors of the step of n (rows 0..n of e(., r), then rows 0..n-1 of
    // q(., r+1)), one array; the steps in turn, n = 2(M - r), r = 1..M.
    const double* step(std::int64_t n) {
        if (!stored_.empty()) {
            const double* factors = next_;
            next_ += 2 * n + 1;
            return factors;
        }
        step_factors(n, column_.data(), column_.data() + n + 1);
        return column_.data();
    }

private:
    double factor() { return 1.0 + eta_ * signs_.next(); }

    void quotient_factors_of_first_column(double* q) {
        for (std::int64_t i = 0; i < 2 * M_; ++i) {
            q[i] = factor();
        }
    }

    void step_factors(std::int64_t n, double* e, double* q) {
        for (std::int64_t i = 0; i <= n; ++i) {
            e[i] = factor();
        }
        for (std::int64_t i = 0; i < n; ++i) {
            q[i] = factor();
        }
    }

    std::int64_t M_;
    double eta_;
    std::uint32_t seed_;
    perturbation_signs signs_;
    std::vector<double> stored_;  // every factor, or
    std::vector<double> column_;  // those of one step
    const double* next_ = nullptr;
};

// The perturbed table of the values that `plain` holds (entered by
// continued_fraction_coefficients), through the kernels of w.  Its values are
// read from `plain`, so the value columns of w hold the quotients of every
// other step: a step reads one pair of columns (quotients, differences) and
// writes the other.
inline void perturbed_continued_fraction_coefficients(std::int64_t M, const qd_workspace& plain,
                                                      qd_workspace& w,
                                                      perturbation_pattern& pattern,
                                                      interrupt_poll poll) {
    const qd_kernels& kernels = w.kernels();
    const double *a_re = plain.a_re(), *a_im = plain.a_im();
    double *q_re = w.q_re(), *q_im = w.q_im();
    double *other_re = w.a_re(), *other_im = w.a_im();
    double *e_re = w.e_re(), *e_im = w.e_im();
    double *other_e_re = w.other_e_re(), *other_e_im = w.other_e_im();
    cplx* d = w.d();
    d[0] = cplx(a_re[0], a_im[0]);
    kernels.divide(2 * M, a_re + 1, a_im + 1, a_re, a_im, q_re, q_im);
    const double* first = pattern.first_column();
    for (std::int64_t i = 0; i < 2 * M; ++i) {
        q_re[i] *= first[i];
        q_im[i] *= first[i];
    }
    std::fill(e_re, e_re + 2 * M + 1, 0.0);
    std::fill(e_im, e_im + 2 * M + 1, 0.0);
    table_poll rows(poll);
    for (std::int64_t r = 1; r <= M; ++r) {
        const std::int64_t n = 2 * (M - r);
        rows.row(n);
        d[2 * r - 1] = -cplx(q_re[0], q_im[0]);
        kernels.perturbed_rhombus(n, pattern.step(n), q_re, q_im, e_re, e_im, other_e_re,
                                  other_e_im, other_re, other_im);
        std::swap(q_re, other_re);
        std::swap(q_im, other_im);
        std::swap(e_re, other_e_re);
        std::swap(e_im, other_e_im);
        d[2 * r] = -cplx(e_re[0], e_im[0]);
    }
}

// The estimate's perturbed table: a workspace and its pattern.
struct perturbed_table {
    qd_workspace table;
    perturbation_pattern pattern;
    perturbed_table(std::int64_t M, double eta, std::uint32_t seed)
        : table(M), pattern(M, eta, seed) {}
    perturbed_table(std::int64_t M, double eta, std::uint32_t seed, const qd_kernels& widths)
        : table(M, widths), pattern(M, eta, seed) {}
};

// Constants of the estimate below, fitted on the tuning half of the battery of
// bench/battery_transforms.py (bench/error_battery.py measures them).
namespace dehoog_estimate {
constexpr double GAP_GAIN = 2.0;              // the largest gap of the convergents
constexpr double DIVERGING_GAP_GAIN = 3.0;    // ... when the convergents move apart
constexpr double TABLE_ROUNDING_GAIN = 45.0;  // one perturbation pattern for all roundings
constexpr double ETA = 0x1p-30;               // relative perturbation of the table
constexpr std::uint32_t SEED = 1u;            // of the perturbation pattern
constexpr double STEADY_RATE_CHANGE = 0.25;   // a growth rate steady within this share
constexpr double RESOLVED_SHARE = 0.6;        // resonances below 0.6 M are resolved
constexpr double RESONANCE_RISE = 0.5;        // ln of the least rise of a resonance's peak
}  // namespace dehoog_estimate

// Whether the values a_k show a resonance that the fraction cannot resolve.
// A pole p = i omega of F near the line gives a_k ~ r / (k - k_p + i delta),
// k_p = omega T / pi, delta = (gamma - Re p) T / pi >= gamma T / pi =
// -ln(TOL) / (2 pi) (5.9 for TOL = 1e-16) whatever t.  Its second differences
// b_k = |a_(k+1) - 2 a_k + a_(k-1)| ~ 2 |r| / |k - k_p + i delta|^3 peak
// sharply at k_p even where |a_k| hardly does (the 1/s of 1 - cos t, the
// log of arctan(1/s) hide it), while smooth parts of F, whose scale in k
// grows with T, have small and slowly varying ones.  A resonance is a peak
// of b_k (a local maximum, or the end of the band where b_k still rises)
// standing above b_k w = 2 delta steps to either side (within the band) by a
// factor e^0.5 at least; the fraction's convergents agree on a wrong value
// once it lies from 0.6 M on (omega t of about 19 for M = 40 and T = 4t;
// both constants fitted on the tuning half of the battery).
inline bool unresolved_resonance(std::int64_t M, double TOL, const cplx* a) {
    using namespace dehoog_estimate;
    const std::int64_t n = 2 * M;
    const auto w = static_cast<std::int64_t>(std::ceil(-std::log(TOL) / PI));
    const auto curvature = [a](std::int64_t k) {
        return modulus((a[k + 1] - 2.0 * a[k]) + a[k - 1]);
    };
    const auto first = static_cast<std::int64_t>(std::ceil(RESOLVED_SHARE * M));
    const double rise = std::exp(RESONANCE_RISE);
    std::int64_t k = std::max(first, w + 1);
    if (k > n - 1) {
        return false;
    }
    // b_(k-1), b_k, b_(k+1), each made once as k moves on.
    double before = curvature(k - 1), peak = curvature(k);
    for (; k <= n - 1; ++k) {
        const double after = k == n - 1 ? 0.0 : curvature(k + 1);
        if (peak > before && (k == n - 1 || peak >= after)) {
            const double right = k + w <= n - 1 ? curvature(k + w) : 0.0;
            if (peak > rise * std::max(curvature(k - w), right)) {
                return true;
            }
        }
        before = peak;
        peak = after;
    }
    return false;
}

// The aliasing term of the estimate below: TOL |f(t + 2T)| extrapolated from
// the fraction's own f at tau = T/2, T and 3T/2 (z = i, -1, -i exactly), each
// trusted only above its floor: the rounding M eps e^(gamma tau)/T sum |a_k|, or
// the estimated error at t (convergence and rounding) carried to tau by the
// weight e^(gamma (tau - t)) of the series, whichever is larger.  From the
// last trusted value onwards f is taken to grow at the last measured rate.  A
// pole of F right of the line Re s = gamma makes f grow at a steady rate
// c >= gamma: the aliased terms TOL^k f(t + 2kT) do
// not decay, the series does not represent f, and the result is infinite.
// Growth whose rate changes by more than a quarter from [T/2, T] to [T, 3T/2]
// is the brief steep rise of an inverse like e^(-k/t) at small t, which the
// series represents well (or the fraction's noise at T/2): it only sets the
// extrapolation.
inline double dehoog_aliasing(std::int64_t M, double t, double T, double gamma, double TOL,
                              double magnitude, double error_at_t, double weight,
                              const std::array<cplx, 3>& fraction) {
    using namespace dehoog_estimate;
    // e^(gamma tau) at tau = T/2, T, 3T/2 from one exponential, and the floor
    // e^(gamma tau) max(M eps sum|a_k| / T, error_at_t e^(-gamma t)), with
    // e^(gamma t) / T = weight.
    const double step = std::exp((0.5 * T) * gamma);
    const double growth[3] = {step, step * step, (step * step) * step};
    const double floor_scale =
        std::max(static_cast<double>(M) * EPS * magnitude * (1.0 / T), error_at_t / (weight * T));
    const double floor_half = growth[0] * floor_scale;
    const double floor_full = growth[1] * floor_scale;
    const double floor_late = growth[2] * floor_scale;
    const double half = std::abs((growth[0] * (1.0 / T)) * fraction[0].real());
    const double full = std::abs((growth[1] * (1.0 / T)) * fraction[1].real());
    const double late = std::abs((growth[2] * (1.0 / T)) * fraction[2].real());
    if (!(full > floor_full)) {
        // f at T lost in the noise, yet trusted at 3T/2 and risen from the
        // noise at T at a rate >= gamma: the wrapped part at t < 0 of the
        // two-sided inverse that a pole right of the line leaves, e^(c (tau - 2T))
        // times e^(2 gamma T) near the end of the period.
        if (late > floor_late && std::log(late / floor_full) / (0.5 * T) >= gamma) {
            return INF;
        }
        return TOL * floor_full;
    }
    const double early_rate = std::log(full / std::max(half, floor_half)) / (0.5 * T);
    if (!(late > floor_late)) {
        return TOL * full * std::exp(std::max(early_rate, 0.0) * (t + T));
    }
    const double late_rate = std::log(late / full) / (0.5 * T);
    if (late_rate >= gamma && std::abs(late_rate - early_rate) <= STEADY_RATE_CHANGE * late_rate) {
        return INF;
    }
    return TOL * late * std::exp(std::max(late_rate, 0.0) * (t + 0.5 * T));
}

// Estimate of the absolute error of f(t) = combine_dehoog_terms(...), from the
// values a_k and the coefficients d_k that it left in the workspace, and a
// further table in `perturbed`.  No further value of F is needed.
//  - convergence: the gaps between f and the accelerated convergents
//    2M-1 .. 2M-4, G = their largest, counted 2 G, or 3 G when the last two
//    gaps exceed the two before (the convergents are moving apart); de Hoog,
//    Knight and Stokes (1982) section 3 judge convergence by successive
//    convergents.
//  - rounding: the rounding of the series, eps e^(gamma t)/T sum |a_k|, and
//    that of the table, measured: the table is computed once more with its
//    intermediate results perturbed by eta = 2^-30 (above), and the change of
//    f, scaled to eps (eps / eta |f_eta - f|), is counted 45 times (one
//    perturbation pattern shows a part of the many ways the roundings
//    combine; 45 was fitted on the tuning half of the battery, where a
//    second pattern, the larger change of the two counted 30 times, was no
//    more reliable and cost a third table).
//  - aliasing: f from the series is sum_k TOL^k f(t + 2kT) (section 2), so the
//    error is about TOL f(t + 2T), extrapolated from the fraction itself, which
//    gives f on (0, 2T) (dehoog_aliasing above); infinite for a pole of F
//    right of the line.  (Taking any growth at a rate >= gamma as such a pole,
//    as before, flagged the accurate values of inverses like e^(-k/t).)
//  - resolution: when |a_k| peaks in the upper half of the sampled band
//    (k > M), or a_k resonate from 0.6 M on (unresolved_resonance above),
//    a singularity of F lies near the line at a frequency the fraction
//    cannot resolve (oscillation faster than the series follows): infinite.
inline double dehoog_error_estimate(std::int64_t M, double t, double T, double gamma, double TOL,
                                    double f, const cplx* a, const qd_workspace& w,
                                    perturbed_table& perturbed, interrupt_poll poll) {
    using namespace dehoog_estimate;
    if (std::isnan(f) || M < 2) {
        return INF;
    }
    const std::int64_t n = 2 * M;
    double magnitude = 0.0, peak = -1.0;
    std::int64_t peak_at = 0;
    for (std::int64_t k = 0; k <= n; ++k) {
        const double size = modulus(a[k]);
        magnitude += size;
        if (size > peak) {
            peak = size;
            peak_at = k;
        }
    }
    if (peak_at > M || unresolved_resonance(M, TOL, a)) {
        return INF;
    }
    perturbed_continued_fraction_coefficients(M, w, perturbed.table, perturbed.pattern, poll);
    double sin_x, cos_x;
    sincos((t * PI) / T, &sin_x, &cos_x);
    const estimate_fractions fraction =
        fractions_of_estimate(w.kernels(), w.d(), perturbed.table.d(), n, cplx(cos_x, sin_x));
    const double weight = std::exp(t * gamma) * (1.0 / T);  // dehoog_value's, made once
    double gap[4] = {0.0, 0.0, 0.0, 0.0};
    for (std::int64_t j = 1; j <= 4 && n - j >= 2; ++j) {
        gap[j - 1] = std::abs(f - weight * fraction.below[j - 1].real());
    }
    const double late = std::max(gap[0], gap[1]), early = std::max(gap[2], gap[3]);
    const double convergence =
        (late > early ? DIVERGING_GAP_GAIN : GAP_GAIN) * std::max(late, early);

    const double noise = EPS * weight * magnitude;
    const double f_eta = weight * fraction.perturbed.real();
    const double table = std::abs(f_eta - f) * (EPS / ETA);
    const double rounding = noise + TABLE_ROUNDING_GAIN * table;

    const double aliasing = dehoog_aliasing(M, t, T, gamma, TOL, magnitude, convergence + rounding,
                                            weight, fraction.aliasing);
    const double estimate = convergence + rounding + aliasing;
    return std::isfinite(estimate) ? estimate : INF;
}

class dehoog_core {
public:
    using value_type = cplx;
    static constexpr const char* name = "DeHoog";

    dehoog_core(int M, double T_FACTOR, double TOL)
        : M_(M), T_FACTOR_(T_FACTOR), TOL_(TOL), minus_half_log_tol_(std::log(TOL) * -0.5) {
        if (M_ == 0) {
            throw std::invalid_argument("DeHoog: M must be at least 1");
        }
    }

    // 2M+1, negative for negative M.
    std::int64_t nodes_per_time() const { return 2 * M_ + 1; }
    void prepare() { workspace_.emplace(M_); }

    void fill(double t, cplx* s) const {
        fill_dehoog_abscissae(t, M_, T_FACTOR_, minus_half_log_tol_, s);
    }

    double combine(double t, const cplx* values) {
        const dehoog_contour c = contour_of(t, T_FACTOR_, minus_half_log_tol_);
        return combine_dehoog_terms(M_, t, c.T, c.gamma, values, *workspace_, poll_);
    }

    // f(t) as above, bit for bit, and in *error an estimate of its absolute error
    // (infinite where the parameters leave the series unable to represent f).
    double combine(double t, const cplx* values, double* error) {
        const dehoog_contour c = contour_of(t, T_FACTOR_, minus_half_log_tol_);
        const double f = combine_dehoog_terms(M_, t, c.T, c.gamma, values, *workspace_, poll_);
        if (!series_represents_f()) {
            *error = INF;
            return f;
        }
        if (!perturbed_) {
            perturbed_.emplace(M_, dehoog_estimate::ETA, dehoog_estimate::SEED);
        }
        *error = dehoog_error_estimate(M_, t, c.T, c.gamma, TOL_, f, values, *workspace_,
                                       *perturbed_, poll_);
        return f;
    }

    // g_k = d f(t) / d a_k at the values a of the time t: a change da of the
    // values changes f by Re(sum_k g_k da_k) to first order.
    void gradient(double t, const cplx* values, cplx* g) {
        if (!derivative_) {
            derivative_.emplace(M_);
        }
        const dehoog_contour c = contour_of(t, T_FACTOR_, minus_half_log_tol_);
        derivative_->gradient(t, c.T, c.gamma, values, g);
    }

    // A large table calls poll between rows.
    void set_interrupt_poll(interrupt_poll poll) { poll_ = poll; }

    // The rule of the same order with another period factor; its tables
    // depend on M alone and are kept.
    void set_period_factor(double T_FACTOR) { T_FACTOR_ = T_FACTOR; }

private:
    // The Fourier series of period 2T represents e^(-gamma t) f(t) on (0, 2T)
    // only: t < 2T needs T_FACTOR > 1/2.  Its aliased terms TOL^k f(t + 2kT)
    // decay only for 0 < TOL < 1 (gamma > 0).  Outside, the fraction converges
    // to something else and no gap between its convergents can tell.
    bool series_represents_f() const {
        return T_FACTOR_ > 0.5 && T_FACTOR_ < INF && TOL_ > 0.0 && TOL_ < 1.0;
    }

    std::int64_t M_;
    double T_FACTOR_;
    double TOL_;
    double minus_half_log_tol_;
    std::optional<qd_workspace> workspace_;
    std::optional<perturbed_table> perturbed_;     // the estimate's perturbed table
    std::optional<dehoog_derivative> derivative_;  // the table kept for the derivative
    interrupt_poll poll_ = nullptr;
};

}  // namespace zorv
