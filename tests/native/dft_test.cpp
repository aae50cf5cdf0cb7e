// The mixed-radix transform against the transform summed by its definition in
// long double, for every length 1..600 (powers of 2 and 4, the written-out
// radices 3 and 5, their products, primes small and large) on random complex
// values, and against the exact transforms of an impulse and of a pure
// frequency.  The error of a value is measured against the sum of the moduli
// of the input, the scale of the rounding of any sum of the products; it must
// stay within a few units of rounding times the work per point.  Prints
// "agree" when every check holds; otherwise the worst cases, and exits with
// status 1.
//
// Usage: dft_test [values]   (values: how many random inputs in all, spread
// over the lengths; at least one per length)
#include "core/dft.hpp"

#include <cmath>
#include <complex>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <vector>

namespace {

using zorv::cplx;
using wide = std::complex<long double>;
constexpr int LAST_LENGTH = 600;
constexpr double UNITS_PER_RADIX = 4.0;  // rounding units allowed per point of work
int failures = 0;

constexpr long double PI_WIDE = 3.141592653589793238462643383279502884L;

// exp(-2 pi i e / n) in long double
wide root(int n, long e) {
    const long double angle = -2.0L * PI_WIDE * static_cast<long double>(e % n) / n;
    return {std::cos(angle), std::sin(angle)};
}

std::vector<wide> defining_sum(const std::vector<cplx>& x) {
    const int n = static_cast<int>(x.size());
    std::vector<wide> roots(static_cast<std::size_t>(n)), X(static_cast<std::size_t>(n));
    for (int e = 0; e < n; ++e) {
        roots[static_cast<std::size_t>(e)] = root(n, e);
    }
    for (int k = 0; k < n; ++k) {
        wide sum = 0.0L;
        for (int j = 0; j < n; ++j) {
            sum +=
                wide(x[j].real(), x[j].imag()) * roots[static_cast<std::size_t>((long(j) * k) % n)];
        }
        X[static_cast<std::size_t>(k)] = sum;
    }
    return X;
}

// Largest |got - want| over sum |x|, in units of double rounding.
double error_units(const std::vector<cplx>& x, const std::vector<cplx>& got,
                   const std::vector<wide>& want) {
    long double scale = 0.0L;
    for (const cplx& v : x) {
        scale += std::abs(wide(v.real(), v.imag()));
    }
    long double worst = 0.0L;
    for (std::size_t k = 0; k < got.size(); ++k) {
        const wide difference = wide(got[k].real(), got[k].imag()) - want[k];
        worst = std::max(worst, std::abs(difference));
    }
    return static_cast<double>(worst / scale) / 0x1p-53;
}

void check(const char* what, int n, const std::vector<cplx>& x, const std::vector<wide>& want) {
    zorv::mixed_radix_dft dft(n);
    std::vector<cplx> got = x;
    dft.transform(got.data());
    const double units = error_units(x, got, want);
    const double allowed = UNITS_PER_RADIX * dft.work_per_point() + 8.0;
    if (!(units <= allowed)) {
        ++failures;
        if (failures <= 20) {
            std::printf("%s, n = %d: error %.1f units, allowed %.1f\n", what, n, units, allowed);
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    const long values = argc > 1 ? std::atol(argv[1]) : 1000000;
    const int per_length = static_cast<int>(std::max(1L, values / (LAST_LENGTH * 600L)));
    std::mt19937_64 random(20240611);
    std::uniform_real_distribution<double> uniform(-1.0, 1.0);
    for (int n = 1; n <= LAST_LENGTH; ++n) {
        for (int trial = 0; trial < per_length; ++trial) {
            std::vector<cplx> x(static_cast<std::size_t>(n));
            for (cplx& v : x) {
                // sizes spread over 20 decades, as the terms of a rule are
                v = cplx(uniform(random), uniform(random)) * std::pow(10.0, 10.0 * uniform(random));
            }
            check("random values", n, x, defining_sum(x));
        }
        // An impulse at j0 transforms to w^(j0 k); the frequency f to n at bin f.
        const int j0 = n / 3, f = (2 * n) / 5;
        std::vector<cplx> impulse(static_cast<std::size_t>(n), 0.0),
            tone(static_cast<std::size_t>(n));
        impulse[static_cast<std::size_t>(j0)] = 1.0;
        std::vector<wide> impulse_want(static_cast<std::size_t>(n)),
            tone_want(static_cast<std::size_t>(n), 0.0L);
        for (int k = 0; k < n; ++k) {
            impulse_want[static_cast<std::size_t>(k)] = root(n, long(j0) * k);
            const double phase = 2.0 * M_PI * static_cast<double>((long(f) * k) % n) / n;
            tone[static_cast<std::size_t>(k)] = cplx(std::cos(phase), std::sin(phase));
        }
        tone_want[static_cast<std::size_t>(f)] = n;
        check("impulse", n, impulse, impulse_want);
        check("pure frequency", n, tone, tone_want);
    }
    if (failures > 0) {
        std::printf("%d checks failed\n", failures);
        return 1;
    }
    std::printf("dft: all checks agree\n");
    return 0;
}
