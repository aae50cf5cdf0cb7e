// The discrete Fourier transform of any length n,
//     X_k = sum_j x_j w^(jk),  w = exp(-2 pi i / n),  0 <= k < n,
// by the mixed-radix Stockham autosort algorithm (decimation in frequency):
// with n = p m, j = q + m r and k = p k' + l,
//     X_(p k' + l) = sum_q exp(-2 pi i q k' / m) [ w^(q l) sum_r x_(q + m r) exp(-2 pi i r l / p)
//     ],
// so one stage of p-point transforms and twiddles leaves p interleaved
// transforms of length m, and the output comes out in natural order (C. Van
// Loan, "Computational Frameworks for the Fast Fourier Transform", SIAM 1992,
// section 1.7).  Radices 2, 3, 4 and 5 are written out; any other prime p is a p-point
// transform by its definition, so the work is n times the sum of the radices.
#pragma once

#include "core/numbers.hpp"

#include <complex>
#include <cstddef>
#include <utility>
#include <vector>

namespace zorv {

class mixed_radix_dft {
public:
    explicit mixed_radix_dft(int n) : n_(n), work_(static_cast<std::size_t>(n)) {
        int rest = n;
        for (int p : {4, 2}) {
            while (rest % p == 0) {
                radices_.push_back(p);
                rest /= p;
            }
        }
        for (int p = 3; rest > 1; p += 2) {
            while (rest % p == 0) {
                radices_.push_back(p);
                rest /= p;
            }
            if (p * p > rest && rest > 1) {
                radices_.push_back(rest);
                rest = 1;
            }
        }
        // Twiddles w_n^(q l) of every stage, stored [q][l], and the roots of
        // unity of the generic radices, exp(-2 pi i r / p), r < p.
        int length = n;
        for (int p : radices_) {
            const int m = length / p;
            for (int q = 0; q < m; ++q) {
                for (int l = 0; l < p; ++l) {
                    twiddles_.push_back(root(length, static_cast<long>(q) * l));
                }
            }
            if (!written_out(p)) {
                for (int r = 0; r < p; ++r) {
                    roots_.push_back(root(p, r));
                }
            }
            length = m;
        }
    }

    // Complex multiply-adds per point of one transform.
    int work_per_point() const {
        int sum = 0;
        for (int p : radices_) {
            sum += p;
        }
        return sum;
    }

    // X = DFT(x), in place; x holds n values.
    void transform(cplx* x) {
        cplx* from = x;
        cplx* to = work_.data();
        const cplx* twiddle = twiddles_.data();
        const cplx* roots = roots_.data();
        int length = n_, stride = 1;
        for (int p : radices_) {
            const int m = length / p;
            if (p == 4) {
                radix4(m, stride, twiddle, from, to);
            } else if (p == 2) {
                radix2(m, stride, twiddle, from, to);
            } else if (p == 3) {
                radix3(m, stride, twiddle, from, to);
            } else if (p == 5) {
                radix5(m, stride, twiddle, from, to);
            } else {
                radix_p(p, m, stride, twiddle, roots, from, to);
                roots += p;
            }
            twiddle += static_cast<std::size_t>(m) * p;
            std::swap(from, to);
            length = m;
            stride *= p;
        }
        if (from != x) {
            for (int k = 0; k < n_; ++k) {
                x[k] = from[k];
            }
        }
    }

private:
    static bool written_out(int p) { return p == 2 || p == 3 || p == 4 || p == 5; }

    static cplx root(int n, long e) {
        const double angle = -TWO_PI * static_cast<double>(e % n) / n;
        return {std::cos(angle), std::sin(angle)};
    }

    // a b, written out so that no library call checks for infinities.
    static cplx times(const cplx& a, const cplx& b) {
        return {a.real() * b.real() - a.imag() * b.imag(),
                a.real() * b.imag() + a.imag() * b.real()};
    }
    static cplx plus(const cplx& a, const cplx& b) {
        return {a.real() + b.real(), a.imag() + b.imag()};
    }
    static cplx minus(const cplx& a, const cplx& b) {
        return {a.real() - b.real(), a.imag() - b.imag()};
    }
    // -i a
    static cplx minus_i(const cplx& a) { return {a.imag(), -a.real()}; }

    static void radix2(int m, int s, const cplx* w, const cplx* x, cplx* y) {
        for (int q = 0; q < m; ++q) {
            for (int r = 0; r < s; ++r) {
                const cplx a0 = x[r + s * q], a1 = x[r + s * (q + m)];
                y[r + s * (2 * q)] = plus(a0, a1);
                y[r + s * (2 * q + 1)] = times(minus(a0, a1), w[2 * q + 1]);
            }
        }
    }

    static void radix4(int m, int s, const cplx* w, const cplx* x, cplx* y) {
        for (int q = 0; q < m; ++q) {
            const cplx w1 = w[4 * q + 1], w2 = w[4 * q + 2], w3 = w[4 * q + 3];
            for (int r = 0; r < s; ++r) {
                const cplx a0 = x[r + s * q], a1 = x[r + s * (q + m)];
                const cplx a2 = x[r + s * (q + 2 * m)], a3 = x[r + s * (q + 3 * m)];
                const cplx even_sum = plus(a0, a2), even_difference = minus(a0, a2);
                const cplx odd_sum = plus(a1, a3), odd_difference = minus_i(minus(a1, a3));
                y[r + s * (4 * q)] = plus(even_sum, odd_sum);
                y[r + s * (4 * q + 1)] = times(plus(even_difference, odd_difference), w1);
                y[r + s * (4 * q + 2)] = times(minus(even_sum, odd_sum), w2);
                y[r + s * (4 * q + 3)] = times(minus(even_difference, odd_difference), w3);
            }
        }
    }

    static void radix3(int m, int s, const cplx* w, const cplx* x, cplx* y) {
        constexpr double SIN_THIRD = 0.86602540378443864676;  // sin(2 pi / 3)
        for (int q = 0; q < m; ++q) {
            const cplx w1 = w[3 * q + 1], w2 = w[3 * q + 2];
            for (int r = 0; r < s; ++r) {
                const cplx a0 = x[r + s * q], a1 = x[r + s * (q + m)], a2 = x[r + s * (q + 2 * m)];
                const cplx sum = plus(a1, a2), difference = minus(a1, a2);
                const cplx u(a0.real() - 0.5 * sum.real(), a0.imag() - 0.5 * sum.imag());
                const cplx v =
                    minus_i(cplx(SIN_THIRD * difference.real(), SIN_THIRD * difference.imag()));
                y[r + s * (3 * q)] = plus(a0, sum);
                y[r + s * (3 * q + 1)] = times(plus(u, v), w1);
                y[r + s * (3 * q + 2)] = times(minus(u, v), w2);
            }
        }
    }

    // With c_j = cos(2 pi j / 5) and s_j = sin(2 pi j / 5), X_1 and X_4 are
    // a0 + c1 (a1 + a4) + c2 (a2 + a3) -+ i (s1 (a1 - a4) + s2 (a2 - a3)),
    // X_2 and X_3 are a0 + c2 (a1 + a4) + c1 (a2 + a3) -+ i (s2 (a1 - a4) - s1 (a2 - a3)).
    static void radix5(int m, int s, const cplx* w, const cplx* x, cplx* y) {
        constexpr double C1 = 0.30901699437494742410, C2 = -0.80901699437494742410;
        constexpr double S1 = 0.95105651629515357212, S2 = 0.58778525229247312917;
        for (int q = 0; q < m; ++q) {
            const cplx* wq = w + 5 * q;
            for (int r = 0; r < s; ++r) {
                const cplx a0 = x[r + s * q], a1 = x[r + s * (q + m)];
                const cplx a2 = x[r + s * (q + 2 * m)], a3 = x[r + s * (q + 3 * m)];
                const cplx a4 = x[r + s * (q + 4 * m)];
                const cplx t1 = plus(a1, a4), t2 = plus(a2, a3);
                const cplx t3 = minus(a1, a4), t4 = minus(a2, a3);
                const cplx u1(a0.real() + C1 * t1.real() + C2 * t2.real(),
                              a0.imag() + C1 * t1.imag() + C2 * t2.imag());
                const cplx u2(a0.real() + C2 * t1.real() + C1 * t2.real(),
                              a0.imag() + C2 * t1.imag() + C1 * t2.imag());
                const cplx v1 =
                    minus_i(cplx(S1 * t3.real() + S2 * t4.real(), S1 * t3.imag() + S2 * t4.imag()));
                const cplx v2 =
                    minus_i(cplx(S2 * t3.real() - S1 * t4.real(), S2 * t3.imag() - S1 * t4.imag()));
                y[r + s * (5 * q)] = plus(a0, plus(t1, t2));
                y[r + s * (5 * q + 1)] = times(plus(u1, v1), wq[1]);
                y[r + s * (5 * q + 2)] = times(plus(u2, v2), wq[2]);
                y[r + s * (5 * q + 3)] = times(minus(u2, v2), wq[3]);
                y[r + s * (5 * q + 4)] = times(minus(u1, v1), wq[4]);
            }
        }
    }

    static void radix_p(int p, int m, int s, const cplx* w, const cplx* roots, const cplx* x,
                        cplx* y) {
        for (int q = 0; q < m; ++q) {
            for (int r = 0; r < s; ++r) {
                for (int l = 0; l < p; ++l) {
                    cplx sum = x[r + s * q];
                    for (int j = 1, jl = l; j < p; ++j, jl = (jl + l) % p) {
                        sum = plus(sum, times(x[r + s * (q + m * j)], roots[jl]));
                    }
                    y[r + s * (p * q + l)] = l == 0 ? sum : times(sum, w[p * q + l]);
                }
            }
        }
    }

    int n_;
    std::vector<int> radices_;
    std::vector<cplx> twiddles_, roots_;
    std::vector<cplx> work_;
};

}  // namespace zorv
