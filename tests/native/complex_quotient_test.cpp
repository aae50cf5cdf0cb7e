// Compares zorv::complex_quotient with
// std::complex<double> division (the runtime library's __divdc3) bit for bit.  Prints the number of
// operand pairs tried and exits non-zero at the first difference.
#include "core/complex_quotient.hpp"

#include <cinttypes>
#include <cmath>
#include <complex>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

namespace {

using cplx = std::complex<double>;

std::uint64_t bits(double v) {
    std::uint64_t u;
    std::memcpy(&u, &v, sizeof u);
    return u;
}

// NaNs compare by class only: the payload of a NaN result is not specified.
bool same(double p, double q) { return (std::isnan(p) && std::isnan(q)) || bits(p) == bits(q); }

// The library quotient, kept out of reach of constant folding.
__attribute__((noinline)) cplx library_quotient(cplx n, cplx d) { return n / d; }

bool agrees(const char* which, cplx n, cplx d, cplx got) {
    const cplx expected = library_quotient(n, d);
    if (same(got.real(), expected.real()) && same(got.imag(), expected.imag())) return true;
    std::printf("%s differs: (%a, %a) / (%a, %a): got (%a, %a), library (%a, %a)\n", which,
                n.real(), n.imag(), d.real(), d.imag(), got.real(), got.imag(), expected.real(),
                expected.imag());
    return false;
}

bool check(cplx n, cplx d) { return agrees("scalar", n, d, zorv::complex_quotient(n, d)); }

}  // namespace

int main(int argc, char** argv) {
    const long random_pairs = argc > 1 ? std::atol(argv[1]) : 2000000;
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const std::vector<double> special = {
        0.0,    -0.0,    1.0,      -1.0,        0.5,         3.0,          inf,         -inf,
        nan,    DBL_MIN, -DBL_MIN, DBL_MAX,     -DBL_MAX,    DBL_TRUE_MIN, DBL_EPSILON, 1e-300,
        -1e300, 1e154,   1e-160,   DBL_MAX / 2, DBL_MAX / 3, 4.9e-309};
    long tried = 0;
    for (double a : special)
        for (double b : special)
            for (double c : special)
                for (double d : special) {
                    ++tried;
                    if (!check({a, b}, {c, d})) return 1;
                }

    std::mt19937_64 rng(20261215);
    std::uniform_real_distribution<double> mantissa(-2.0, 2.0);
    std::uniform_int_distribution<int> wide(-1074, 1023), narrow(-40, 40);
    auto draw = [&](bool extreme) {
        return std::ldexp(mantissa(rng), extreme ? wide(rng) : narrow(rng));
    };
    for (long i = 0; i < random_pairs; ++i) {
        const bool extreme = i % 2 == 0;
        ++tried;
        if (!check({draw(extreme), draw(extreme)}, {draw(extreme), draw(extreme)})) return 1;
    }
    std::printf("%ld operand pairs agree\n", tried);
    return 0;
}
