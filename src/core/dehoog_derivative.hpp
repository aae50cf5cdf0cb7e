// The derivative of De Hoog's combination with respect to the values of F, free
// of Python.
//
// f(t) = K Re C(a), K = e^(gamma t) / T, where C is the accelerated convergent
// of the continued fraction whose coefficients the quotient-difference table
// makes of a_0/2, a_1, ..., a_2M.  Every step (quotients, differences, the
// recurrences, the square root of the tail) is a holomorphic function of its
// operands, so C is holomorphic in each a_k and
//     df = Re(sum_k g_k da_k),  g_k = K dC/da_k,
// for complex (and real) perturbations da_k alike.  g is computed by one
// reverse sweep (the adjoint of each step, in reverse order) over the table and
// the recurrences kept from a forward sweep: O(M^2) work, as f itself.
#pragma once

#include "core/numbers.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace zorv {

// The forward sweep keeps the q and e columns of the table: 2 M (2M + 1)
// complex numbers.  Beyond this many bytes the derivative is refused.
constexpr std::int64_t DERIVATIVE_TABLE_BYTES = std::int64_t{1} << 30;

class dehoog_derivative {
public:
    explicit dehoog_derivative(std::int64_t M) : M_(M), rows_(2 * M + 1) {
        const std::int64_t bytes = 2 * M_ * rows_ * static_cast<std::int64_t>(sizeof(cplx));
        if (M_ > (std::int64_t{1} << 20) || bytes > DERIVATIVE_TABLE_BYTES) {
            throw std::invalid_argument(
                "DeHoog: the derivative keeps the table of order M = " + std::to_string(M_) +
                ", more than " + std::to_string(DERIVATIVE_TABLE_BYTES) + " bytes");
        }
        q_.resize(static_cast<std::size_t>(M_ * rows_));
        e_.resize(static_cast<std::size_t>(M_ * rows_));
        a_.resize(static_cast<std::size_t>(rows_));
        a_bar_.resize(static_cast<std::size_t>(rows_));
        d_.resize(static_cast<std::size_t>(rows_));
        A_.resize(static_cast<std::size_t>(rows_ + 1));
        B_.resize(static_cast<std::size_t>(rows_ + 1));
        A_bar_.resize(static_cast<std::size_t>(rows_ + 1));
        B_bar_.resize(static_cast<std::size_t>(rows_ + 1));
        d_bar_.resize(static_cast<std::size_t>(rows_));
        q_bar_.resize(static_cast<std::size_t>(rows_));
        q_bar_next_.resize(static_cast<std::size_t>(rows_));
        e_bar_.resize(static_cast<std::size_t>(rows_));
        e_bar_prev_.resize(static_cast<std::size_t>(rows_));
    }

    // g_k = K dC/da_k for the 2M+1 values a of the time t.
    void gradient(double t, double T, double gamma, const cplx* a, cplx* g) {
        double sin_x, cos_x;
        sincos((t * PI) / T, &sin_x, &cos_x);
        const cplx z(cos_x, sin_x);
        table(a);
        continued_fraction_adjoint(z);
        table_adjoint();
        const double K = std::exp(t * gamma) * (1.0 / T);
        for (std::int64_t k = 0; k < rows_; ++k) {
            g[k] = K * a_bar(k);
        }
    }

private:
    cplx& q(std::int64_t r, std::int64_t i) { return q_[idx((r - 1) * rows_ + i)]; }
    cplx& e(std::int64_t r, std::int64_t i) { return e_[idx((r - 1) * rows_ + i)]; }
    static std::size_t idx(std::int64_t i) { return static_cast<std::size_t>(i); }
    cplx a_bar(std::int64_t k) const { return k == 0 ? 0.5 * a_bar_[0] : a_bar_[idx(k)]; }

    // The rhombus rules with every column kept:
    //     q(i, 1) = a_(i+1) / a_i  (a_0 halved),
    //     e(i, r) = (q(i+1, r) - q(i, r)) + e(i+1, r-1),
    //     q(i, r+1) = e(i+1, r) q(i+1, r) / e(i, r),
    // and d_0 = a_0 / 2, d_(2r-1) = -q(0, r), d_(2r) = -e(0, r).
    void table(const cplx* a) {
        const std::int64_t M = M_;
        for (std::int64_t k = 0; k < rows_; ++k) {
            a_[idx(k)] = a[k];
        }
        a_[0] = cplx(a_[0].real() * 0.5, a_[0].imag() * 0.5);
        for (std::int64_t i = 0; i < 2 * M; ++i) {
            q(1, i) = a_[idx(i + 1)] / a_[idx(i)];
        }
        for (std::int64_t r = 1; r <= M; ++r) {
            for (std::int64_t i = 0; i <= 2 * (M - r); ++i) {
                const cplx before = r > 1 ? e(r - 1, i + 1) : cplx(0.0, 0.0);
                e(r, i) = (q(r, i + 1) - q(r, i)) + before;
            }
            if (r < M) {
                for (std::int64_t i = 0; i < 2 * (M - r); ++i) {
                    q(r + 1, i) = (e(r, i + 1) * q(r, i + 1)) / e(r, i);
                }
            }
        }
        d_[0] = a_[0];
        for (std::int64_t r = 1; r <= M; ++r) {
            d_[idx(2 * r - 1)] = -q(r, 0);
            d_[idx(2 * r)] = -e(r, 0);
        }
    }

    // d_bar_k = dC/dd_k for the accelerated convergent C = A_n / B_n, n = 2M:
    //     A_k = A_(k-1) + A_(k-2) z d_k (k < n), A_n = A_(n-1) + A_(n-2) R,
    //     R = -h (1 - sqrt(1 + z d_n / h^2)), h = (1 + z (d_(n-1) - d_n)) / 2,
    // the same for B, with A_-1 = 0, A_0 = d_0, B_-1 = B_0 = 1.  A_k is kept
    // at position k + 1.
    void continued_fraction_adjoint(cplx z) {
        const std::int64_t n = 2 * M_;
        A_[0] = 0.0;
        A_[1] = d_[0];
        B_[0] = 1.0;
        B_[1] = 1.0;
        for (std::int64_t k = 1; k <= n - 1; ++k) {
            const cplx w = z * d_[idx(k)];
            A_[idx(k + 1)] = A_[idx(k)] + A_[idx(k - 1)] * w;
            B_[idx(k + 1)] = B_[idx(k)] + B_[idx(k - 1)] * w;
        }
        const cplx u = z * (d_[idx(n - 1)] - d_[idx(n)]);
        const cplx h = 0.5 * (1.0 + u);
        const cplx v = z * d_[idx(n)];
        const cplx ratio = v / (h * h);
        const cplx rho = std::sqrt(1.0 + ratio);
        const cplx R = -h * (1.0 - rho);
        const cplx A_n = A_[idx(n)] + A_[idx(n - 1)] * R;
        const cplx B_n = B_[idx(n)] + B_[idx(n - 1)] * R;
        const cplx C = A_n / B_n;

        std::fill(A_bar_.begin(), A_bar_.end(), cplx(0.0, 0.0));
        std::fill(B_bar_.begin(), B_bar_.end(), cplx(0.0, 0.0));
        std::fill(d_bar_.begin(), d_bar_.end(), cplx(0.0, 0.0));
        const cplx A_n_bar = 1.0 / B_n;
        const cplx B_n_bar = -C / B_n;
        A_bar_[idx(n)] += A_n_bar;
        B_bar_[idx(n)] += B_n_bar;
        A_bar_[idx(n - 1)] += A_n_bar * R;
        B_bar_[idx(n - 1)] += B_n_bar * R;
        const cplx R_bar = A_n_bar * A_[idx(n - 1)] + B_n_bar * B_[idx(n - 1)];
        // R = -h + h rho, rho = sqrt(1 + v / h^2)
        const cplx rho_bar = R_bar * h;
        const cplx ratio_bar = rho_bar / (2.0 * rho);
        const cplx v_bar = ratio_bar / (h * h);
        const cplx h_bar = R_bar * (rho - 1.0) - ratio_bar * (2.0 * ratio / h);
        const cplx u_bar = 0.5 * h_bar;
        d_bar_[idx(n - 1)] += u_bar * z;
        d_bar_[idx(n)] += (v_bar - u_bar) * z;
        for (std::int64_t k = n - 1; k >= 1; --k) {
            const cplx w = z * d_[idx(k)];
            const cplx Ab = A_bar_[idx(k + 1)], Bb = B_bar_[idx(k + 1)];
            A_bar_[idx(k)] += Ab;
            A_bar_[idx(k - 1)] += Ab * w;
            B_bar_[idx(k)] += Bb;
            B_bar_[idx(k - 1)] += Bb * w;
            d_bar_[idx(k)] += (Ab * A_[idx(k - 1)] + Bb * B_[idx(k - 1)]) * z;
        }
        d_bar_[0] += A_bar_[1];  // A_0 = d_0
    }

    // The adjoints of the table's columns, from column M back to column 1;
    // only two q and two e columns of adjoints are live at a time.
    void table_adjoint() {
        const std::int64_t M = M_;
        std::fill(a_bar_.begin(), a_bar_.end(), cplx(0.0, 0.0));
        std::fill(q_bar_next_.begin(), q_bar_next_.end(), cplx(0.0, 0.0));
        std::fill(e_bar_.begin(), e_bar_.end(), cplx(0.0, 0.0));
        for (std::int64_t r = M; r >= 1; --r) {
            // q_bar_next_ holds the adjoint of column q(., r+1), e_bar_ that of
            // e(., r) as far as column r+1 has contributed.
            std::fill(q_bar_.begin(), q_bar_.end(), cplx(0.0, 0.0));
            std::fill(e_bar_prev_.begin(), e_bar_prev_.end(), cplx(0.0, 0.0));
            q_bar_[0] -= d_bar_[idx(2 * r - 1)];
            e_bar_[0] -= d_bar_[idx(2 * r)];
            if (r < M) {
                for (std::int64_t i = 0; i < 2 * (M - r); ++i) {
                    const cplx X_bar = q_bar_next_[idx(i)] / e(r, i);
                    e_bar_[idx(i + 1)] += X_bar * q(r, i + 1);
                    q_bar_[idx(i + 1)] += X_bar * e(r, i + 1);
                    e_bar_[idx(i)] -= X_bar * q(r + 1, i);
                }
            }
            for (std::int64_t i = 0; i <= 2 * (M - r); ++i) {
                const cplx E_bar = e_bar_[idx(i)];
                q_bar_[idx(i + 1)] += E_bar;
                q_bar_[idx(i)] -= E_bar;
                e_bar_prev_[idx(i + 1)] += E_bar;
            }
            std::swap(q_bar_next_, q_bar_);
            std::swap(e_bar_, e_bar_prev_);
        }
        // q_bar_next_ now holds the adjoint of column 1, q(i, 1) = a_(i+1) / a_i.
        a_bar_[0] += d_bar_[0];
        for (std::int64_t i = 0; i < 2 * M; ++i) {
            const cplx Q_bar = q_bar_next_[idx(i)] / a_[idx(i)];
            a_bar_[idx(i + 1)] += Q_bar;
            a_bar_[idx(i)] -= Q_bar * q(1, i);
        }
    }

    std::int64_t M_, rows_;
    std::vector<cplx> q_, e_, a_, d_, A_, B_;
    std::vector<cplx> A_bar_, B_bar_, d_bar_, q_bar_, q_bar_next_, e_bar_, e_bar_prev_, a_bar_;
};

}  // namespace zorv
