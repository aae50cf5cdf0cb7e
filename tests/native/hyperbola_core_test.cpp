// The hyperbola core without Python: the published contour parameters for a
// single time and the two-node rule written out with the complex sine (the
// rule's behaviour on closed forms, its folding, its estimate and its errors
// are tested through Python, in tests/test_hyperbola.py).  Prints "agree"
// when every check holds; otherwise lists the failures and exits with status 1.
#include "core/hyperbola.hpp"

#include <cmath>
#include <complex>
#include <cstdio>
#include <cstring>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using zorv::cplx;
int failures = 0;

void fail(const std::string& what) {
    std::printf("%s\n", what.c_str());
    ++failures;
}

std::string text(double x) {
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%.6g", x);
    return buffer;
}

void check_near(const char* what, double got, double expected, double tolerance) {
    if (!(std::fabs(got - expected) <= tolerance)) {
        fail(std::string(what) + ": " + text(got) + ", expected " + text(expected));
    }
}

// A core for the window [t0, t1] with its values of F; a single time (t0 =
// t1) is a window taken from the times.
zorv::hyperbola_core window(int N, double shift, double t0, double t1, bool symmetric) {
    if (t0 < t1) {
        return zorv::hyperbola_core(N, shift, t0, t1, symmetric);
    }
    zorv::hyperbola_core plan(N, shift, std::nullopt, std::nullopt, symmetric);
    plan.take_times({t0});
    return plan;
}

struct inversion {
    zorv::hyperbola_core plan;
    std::vector<cplx> values;

    inversion(int N, double t0, double t1, const std::function<cplx(cplx)>& F, double shift = 0.0,
              bool symmetric = false)
        : plan(window(N, shift, t0, t1, symmetric)) {
        plan.prepare();
        values.resize(static_cast<std::size_t>(N));
        plan.fill(values.data());
        for (cplx& v : values) {
            v = F(v);
        }
    }
};

// For a single time (Lambda = 1) the optimum is alpha = 1.1721, a = 1.0818
// and mu t = 4.4921 per node pair (Weideman and Trefethen).
void published_parameters() {
    const double alpha = zorv::hyperbola_best_alpha(1.0);
    check_near("alpha for Lambda = 1", alpha, 1.1721, 1e-4);
    check_near("half-width for Lambda = 1", zorv::hyperbola_half_width(alpha, 1.0), 1.0818, 1e-4);
    const zorv::hyperbola_contour c = zorv::hyperbola_contour_for(16, 2.0, 2.0);
    check_near("mu t per node pair, N = 16", c.mu * 2.0 / 8.0, 4.4921, 1e-3);
    check_near("h, N = 16", c.h * 8.0, 1.0818, 1e-4);
}

// N = 2: nodes u = -h/2 and h/2, s = mu (1 + sin(iu - alpha)), s' = i mu
// cos(iu - alpha), f = Re((h / 2 pi i) sum e^(st) F(s) s').
void two_nodes() {
    const double t = 0.7, shift = 0.25;
    const auto F = [](cplx s) { return 1.0 / (s + 1.0); };
    inversion inv(2, t, 3.0 * t, F, shift);
    const zorv::hyperbola_contour c = inv.plan.contour();
    cplx sum(0.0, 0.0);
    for (const double u : {-0.5 * c.h, 0.5 * c.h}) {
        const cplx w = cplx(0.0, u) - c.alpha;
        const cplx s = c.mu * (1.0 + std::sin(w)) + shift;
        const cplx ds = cplx(0.0, c.mu) * std::cos(w);
        sum += std::exp(s * t) * F(s) * ds;
    }
    const double expected = (sum * (c.h / cplx(0.0, 2.0 * zorv::PI))).real();
    const double got = inv.plan.combine(t, inv.values.data());
    if (!(std::fabs(got - expected) <= 1e-14 * std::fabs(expected))) {
        fail("two nodes: " + text(got) + " vs " + text(expected));
    }
}

}  // namespace

int main() {
    published_parameters();
    two_nodes();
    if (failures > 0) {
        std::printf("%d failures\n", failures);
        return 1;
    }
    std::printf("hyperbola core: all checks agree\n");
    return 0;
}
