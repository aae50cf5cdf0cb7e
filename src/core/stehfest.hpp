// Gaver-Stehfest inversion, free of Python: the abscissae and the weighted sum
// of one time (H. Stehfest, "Algorithm 368: Numerical inversion of Laplace
// transforms", Comm. ACM 13 (1970) 47-49, with its remark on p. 624):
//     f(t) ~ (ln 2 / t) * sum_{k=1..N} V_k F(k ln 2 / t),  N even, 2 <= N <= 20.
#pragma once

#include "core/numbers.hpp"
#include "core/stehfest_coeffs.hpp"
#include "core/stehfest_differences.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <stdexcept>

namespace zorv {

class stehfest_core {
public:
    using value_type = double;
    static constexpr const char* name = "Stehfest";
    static constexpr double LN2 = 0.6931471805599453;

    explicit stehfest_core(int N) : N_(N) {
        if (N_ < 2 || N_ > STEHFEST_MAX_N || N_ % 2 != 0) {
            throw std::invalid_argument("Invalid N: N must be even and between 2 and 20");
        }
        weights_ = STEHFEST_COEFFS[N_ / 2 - 1];
    }

    std::int64_t nodes_per_time() const { return N_; }
    void prepare() {}

    // s_k = k ln2 / t, k = 1..N.
    void fill(double t, double* s) const {
        const double a = LN2 / t;
        for (int k = 1; k <= N_; ++k) {
            s[k - 1] = static_cast<double>(k) * a;
        }
    }

    // (ln2 / t) * sum V_k F_k, summed in increasing k.
    double combine(double t, const double* F) const {
        const double a = LN2 / t;
        double sum = 0.0;
        for (int k = 0; k < N_; ++k) {
            sum = sum + weights_[k] * F[k];
        }
        return a * sum;
    }

    // w_k = (ln2 / t) V_k: f(t) = sum_k w_k F_k up to the rounding of the sum.
    void weights(double t, double* w) const {
        const double a = LN2 / t;
        for (int k = 0; k < N_; ++k) {
            w[k] = a * weights_[k];
        }
    }

    // f(t) as above, bit for bit, and in *error an estimate of its absolute error.
    // f's sum is the one above, in increasing k, so f keeps its bits.  The
    // estimate's sums need no particular order: each runs in two lanes (even
    // and odd k, N being even) of a vector register, added up at the end, in
    // the same pass as f's sum.
    double combine(double t, const double* F, double* error) const {
        const double a = LN2 / t;
        const double* w1 = STEHFEST_DIFFERENCES[N_ / 2 - 1];
        const double* w2 = N_ >= 6 ? STEHFEST_DIFFERENCES[N_ / 2 - 2] : w1;
        const int n2 = N_ >= 6 ? N_ - 2 : 0;
        double sum = 0.0;
        lane_pair magnitude = {0.0, 0.0}, first = {0.0, 0.0}, second = {0.0, 0.0};
        for (int k = 0; k < N_; k += 2) {
            const lane_pair value = pair_at(F + k);
            const lane_pair term = pair_at(weights_ + k) * value;
            sum = sum + term[0];
            sum = sum + term[1];
            magnitude += absolute(term);
            first += pair_at(w1 + k) * value;
            if (k < n2) {
                second += pair_at(w2 + k) * value;
            }
        }
        const double f = a * sum;
        const estimate_sums sums{magnitude[0] + magnitude[1], first[0] + first[1],
                                 second[0] + second[1]};
        *error = error_estimate(t, f, a, sums);
        return f;
    }

private:
    // The rule of order N - 2 uses the first N - 2 abscissae of the rule of
    // order N, so the same values give f_N, f_(N-2) and f_(N-4).  The
    // Gaver-Stehfest sequence converges slowly and not monotonically in double
    // precision (J. Abate and W. Whitt, "A unified framework for numerically
    // inverting Laplace transforms", INFORMS J. Comput. 18 (2006) 408-421), so
    // the estimate is
    //     max(|f_N - f_(N-2)|, |f_(N-2) - f_(N-4)| / 2)
    // while the differences shrink, and 10 (|f_N - f_(N-2)| + |f_(N-2) - f_(N-4)|)
    // when they do not (the sequence is not converging: oscillating f).  Each
    // difference is one sum with exact difference weights, not the difference of
    // two rounded sums.  To it is added the rounding floor of the alternating sum,
    // 16 eps (ln2/t) sum |V_k F_k|: the weights reach 1e12 and cancel, and F's own
    // rounding is amplified by them (factor 16 measured on a battery of transforms).
    // N = 2 has no lower rule: its estimate is infinite; N = 4 has one difference
    // and no test of convergence: 10 |f_4 - f_2|.  At t = inf every abscissa is 0
    // and every rule gives 0 whatever f is: the estimate is infinite.
    //
    // Constants of the estimate, fitted on the tuning half of the battery of
    // bench/battery_transforms.py (bench/error_battery.py measures them):
    static constexpr double ROUNDING_GAIN = 16.0;           // F's rounding through the weights
    static constexpr double DIVERGENCE_GAIN = 10.0;         // differences that do not shrink
    static constexpr double SECOND_DIFFERENCE_SHARE = 0.5;  // of |f_(N-2) - f_(N-4)|

    // sum |V_k F_k| and the two difference sums, each over the first n values:
    // sum_k (V_k^(n) - V_k^(n-2)) F_k for n = N and n = N - 2.
    struct estimate_sums {
        double magnitude = 0.0, first = 0.0, second = 0.0;
    };

    // Two doubles in one register (the compiler's generic vectors: SSE2 on
    // x86-64, elementwise IEEE operations everywhere).
    using lane_pair = double __attribute__((vector_size(2 * sizeof(double))));
    using lane_bits = std::uint64_t __attribute__((vector_size(2 * sizeof(double))));

    static lane_pair pair_at(const double* p) {
        lane_pair v;
        std::memcpy(&v, p, sizeof v);
        return v;
    }

    static lane_pair absolute(lane_pair v) {
        lane_bits bits;
        std::memcpy(&bits, &v, sizeof v);
        bits &= ~(std::uint64_t{1} << 63);
        std::memcpy(&v, &bits, sizeof v);
        return v;
    }

    double error_estimate(double t, double f, double a, const estimate_sums& sums) const {
        if (std::isnan(f) || N_ == 2 || t == INF) {
            return INF;
        }
        const double rounding = ROUNDING_GAIN * EPS * a * sums.magnitude;
        const double d1 = std::abs(a * sums.first);
        double spread = DIVERGENCE_GAIN * d1;
        if (N_ >= 6) {
            const double d2 = std::abs(a * sums.second);
            spread =
                d1 < d2 ? std::max(d1, SECOND_DIFFERENCE_SHARE * d2) : DIVERGENCE_GAIN * (d1 + d2);
        }
        const double estimate = spread + rounding;
        return std::isnan(estimate) ? INF : estimate;
    }

    int N_;
    const double* weights_;
};

}  // namespace zorv
