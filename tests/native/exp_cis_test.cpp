// The vectorised e^x (cos y + i sin y) against std::exp, std::cos and
// std::sin, in units in the last place of the reference: random (x, y) over
// the whole range of the fast path and beyond it (where the scalar fallback
// takes over), multiples of pi/2 where the reduction cancels most, and the
// special values.  Also the hyperbola's terms against the same products made
// with std::complex.  Prints "agree" when every check holds; otherwise the
// worst cases, and exits with status 1.
//
// Usage: exp_cis_test [random_pairs]
#include "core/exp_cis.hpp"

#include <cmath>
#include <complex>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <random>
#include <vector>

namespace {

using zorv::cplx;
int failures = 0;

// Distance from got to want in units of the last place of want (the spacing
// of doubles at |want|; at least the smallest normal's, so that results near
// zero are measured against the scale of the inputs' rounding).
double ulps(double got, double want) {
    if (std::isnan(want)) {
        return std::isnan(got) ? 0.0 : std::numeric_limits<double>::infinity();
    }
    if (got == want) {
        return 0.0;
    }
    const double spacing =
        std::fmax(std::nextafter(std::fabs(want), INFINITY) - std::fabs(want), 4.9e-324);
    return std::fabs(got - want) / spacing;
}

struct worst {
    const char* what;
    double limit;
    double ulps = 0.0, x = 0.0, y = 0.0;

    void see(double u, double at_x, double at_y) {
        if (!(u <= ulps)) {
            ulps = u;
            x = at_x;
            y = at_y;
        }
    }
    void report() const {
        std::printf("%-34s max %.2f ulp (limit %.1f) at x = %.17g, y = %.17g\n", what, ulps, limit,
                    x, y);
        if (!(ulps <= limit)) {
            ++failures;
        }
    }
};

// e, cos and sin apart in ulps; e^x cos y and e^x sin y against the products
// of the references, within 1e-15 relative (the factors' errors, up to an ulp
// for e^x and two for the trigonometric part, and the products' roundings).
void check_pairs(const std::vector<double>& x, const std::vector<double>& y, worst& exp_part,
                 worst& cos_part, worst& sin_part) {
    const std::int64_t n = static_cast<std::int64_t>(x.size());
    std::vector<double> re(x.size()), im(x.size());
    std::vector<double> zero(x.size(), 0.0), e(x.size()), unused(x.size());
    zorv::exp_cis(x.data(), y.data(), n, re.data(), im.data());
    zorv::exp_cis(x.data(), zero.data(), n, e.data(), unused.data());
    std::vector<double> c(x.size()), s(x.size());
    zorv::exp_cis(zero.data(), y.data(), n, c.data(), s.data());
    for (std::size_t k = 0; k < x.size(); ++k) {
        exp_part.see(ulps(e[k], std::exp(x[k])), x[k], 0.0);
        cos_part.see(ulps(c[k], std::cos(y[k])), 0.0, y[k]);
        sin_part.see(ulps(s[k], std::sin(y[k])), 0.0, y[k]);
        const double ex = std::exp(x[k]);
        // The product's error relative to its size: the factors' and one rounding.
        const double want_re = ex * std::cos(y[k]), want_im = ex * std::sin(y[k]);
        if (std::isfinite(want_re) && std::fabs(want_re) > 1e-300 &&
            !(std::fabs(re[k] - want_re) <= 1e-15 * std::fabs(want_re))) {
            std::printf("e^x cos y at x = %.17g, y = %.17g: %.17g, expected %.17g\n", x[k], y[k],
                        re[k], want_re);
            ++failures;
        }
        if (std::isfinite(want_im) && std::fabs(want_im) > 1e-300 &&
            !(std::fabs(im[k] - want_im) <= 1e-15 * std::fabs(want_im))) {
            std::printf("e^x sin y at x = %.17g, y = %.17g: %.17g, expected %.17g\n", x[k], y[k],
                        im[k], want_im);
            ++failures;
        }
    }
}

void check_special_values() {
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const std::vector<double> x = {0.0, -0.0, 709.5, -745.0, -inf, inf, nan, 1.0, 1.0, 0.5};
    const std::vector<double> y = {0.0, -0.0, 1.0, 1.0, 1.0, 0.0, 0.0, inf, nan, 3e6};
    std::vector<double> re(x.size()), im(x.size());
    zorv::exp_cis(x.data(), y.data(), static_cast<std::int64_t>(x.size()), re.data(), im.data());
    for (std::size_t k = 0; k < x.size(); ++k) {
        const cplx want = std::exp(cplx(x[k], y[k]));
        const bool same_re = std::isnan(want.real()) ? std::isnan(re[k]) : re[k] == want.real();
        const bool same_im = std::isnan(want.imag()) ? std::isnan(im[k]) : im[k] == want.imag();
        // Zero and an exact e^0 come out exactly; the rest from std::exp of the complex argument.
        if (!(same_re && same_im)) {
            std::printf("exp(%g + %gi): (%.17g, %.17g), expected (%.17g, %.17g)\n", x[k], y[k],
                        re[k], im[k], want.real(), want.imag());
            ++failures;
        }
    }
}

// The terms (e^(s t) F) s' against std::complex products, infinities and
// NaN in F included (the complex product recovers (inf, NaN) pairs).
void check_terms(std::mt19937_64& random) {
    const double inf = std::numeric_limits<double>::infinity();
    const int n = 203;  // not a multiple of any width: the loops' tails too
    std::uniform_real_distribution<double> part(-3.0, 3.0);
    std::vector<double> s_re(n), s_im(n), ds_re(n), ds_im(n), x_re(n), x_im(n);
    std::vector<cplx> F(n);
    for (int k = 0; k < n; ++k) {
        s_re[k] = part(random) * 20.0;
        s_im[k] = part(random) * 50.0;
        ds_re[k] = part(random);
        ds_im[k] = part(random);
        F[k] = cplx(part(random), part(random));
    }
    F[5] = cplx(inf, 0.0);
    F[6] = cplx(inf, inf);
    F[7] = cplx(std::nan(""), 1.0);
    s_re[8] = 800.0;  // beyond the exponential's fast range
    const double t = 1.7;
    zorv::hyperbola_terms({s_re.data(), s_im.data(), ds_re.data(), ds_im.data()}, t, F.data(), n,
                          x_re.data(), x_im.data());
    for (int k = 0; k < n; ++k) {
        const cplx want =
            (std::exp(cplx(s_re[k] * t, s_im[k] * t)) * F[k]) * cplx(ds_re[k], ds_im[k]);
        const double scale = std::abs(std::exp(cplx(s_re[k] * t, 0.0))) * std::abs(F[k]) *
                             std::abs(cplx(ds_re[k], ds_im[k]));
        const auto close = [&](double got, double expected) {
            if (std::isnan(expected)) {
                return std::isnan(got);
            }
            if (std::isinf(expected)) {
                return got == expected;
            }
            return std::fabs(got - expected) <= 1e-15 * scale;
        };
        if (!(close(x_re[k], want.real()) && close(x_im[k], want.imag()))) {
            std::printf("term %d: (%.17g, %.17g), expected (%.17g, %.17g)\n", k, x_re[k], x_im[k],
                        want.real(), want.imag());
            ++failures;
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    const long pairs = argc > 1 ? std::atol(argv[1]) : 1000000;
    std::mt19937_64 random(20261215);
    worst exp_part{"e^x, |x| <= 800", 1.0};
    worst cos_part{"cos y, |y| <= 2^21", 2.0};
    worst sin_part{"sin y, |y| <= 2^21", 2.0};
    std::vector<double> x, y;
    std::uniform_real_distribution<double> uniform(-1.0, 1.0);
    for (long k = 0; k < pairs; ++k) {
        // Exponents of y spread evenly from 2^-30 to 2^21, so that small
        // arguments are tried as often as large ones.
        const double magnitude = std::ldexp(1.0, static_cast<int>(random() % 51) - 30);
        x.push_back(800.0 * uniform(random));
        y.push_back(magnitude * 2.0 * uniform(random));
    }
    // Near multiples of pi/2 the reduction cancels the most bits.
    for (long m = -200000; m <= 200000; m += 7) {
        const double at = static_cast<double>(m) * (zorv::PI / 2.0);
        for (double v : {at, std::nextafter(at, INFINITY), std::nextafter(at, -INFINITY)}) {
            x.push_back(0.0);
            y.push_back(v);
        }
    }
    check_pairs(x, y, exp_part, cos_part, sin_part);
    exp_part.report();
    cos_part.report();
    sin_part.report();
    check_special_values();
    check_terms(random);
    std::printf("vector width: %s\n", zorv::exp_cis_width());
    if (failures > 0) {
        std::printf("%d failures\n", failures);
        return 1;
    }
    std::printf("exp_cis: all checks agree\n");
    return 0;
}
