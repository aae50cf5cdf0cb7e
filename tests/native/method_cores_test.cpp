// The method cores, without Python: closed forms of the smallest rules, and
// the convergence of the default rules on e^-t (relative error, absolute below
// 1).  Prints "agree" when every
// check holds; otherwise lists the failures and exits with status 1.
#include "core/dehoog.hpp"
#include "core/stehfest.hpp"
#include "core/talbot.hpp"

#include <cmath>
#include <complex>
#include <cstdio>
#include <cstring>
#include <functional>
#include <vector>

namespace {

using zorv::cplx;
int failures = 0;

void check(const char* what, double t, double got, double expected, double tolerance) {
    if (!(std::fabs(got - expected) <= tolerance * std::fmax(std::fabs(expected), 1.0))) {
        std::printf("%s at t = %g: %.17g, expected %.17g\n", what, t, got, expected);
        ++failures;
    }
}

// f(t) by a core: fill, evaluate F at every abscissa, combine.
template <class Plan, class F>
double invert(Plan plan, F transform, double t) {
    plan.prepare();
    std::vector<typename Plan::value_type> s(static_cast<std::size_t>(plan.nodes_per_time()));
    plan.fill(t, s.data());
    for (auto& x : s) {
        x = transform(x);
    }
    return plan.combine(t, s.data());
}

// Stehfest N = 2 on 1/s: (ln2/t)(2 F(ln2/t) - 2 F(2 ln2/t)) = 1.
void stehfest_order_two() {
    for (double t : {0.01, 1.0, 37.0}) {
        check("Stehfest N=2, 1/s", t,
              invert(zorv::stehfest_core(2), [](double s) { return 1.0 / s; }, t), 1.0, 4e-16);
    }
}

// Talbot N = 1: one node at theta = 0, s = z(0)/t, s' = i SLOPE/t, q = -i, so
// f(t) = (SLOPE/t) e^(z(0)) F(z(0)/t) for real F(s).
void talbot_one_node() {
    for (double t : {0.5, 2.0}) {
        const double z0 = zorv::talbot_contour::Z_AT_ZERO;
        const double expected = (zorv::talbot_contour::SLOPE / t) * std::exp(z0) / (z0 / t + 1.0);
        check("Talbot N=1, 1/(s+1)", t,
              invert(
                  zorv::talbot_core(1, 0.0), [](cplx s) { return 1.0 / (s + 1.0); }, t),
              expected, 1e-15);
    }
}

// De Hoog M = 1 written out: a_k = F(gamma + i k pi/T), the two-level QD table,
// the three-term recurrence and the tail R.
double dehoog_order_one(const std::function<cplx(cplx)>& F, double t) {
    const double T = t * 4.0, gamma = (std::log(1e-16) * -0.5) / T;
    cplx a[3];
    for (int k = 0; k < 3; ++k) {
        a[k] = F(cplx(gamma, k * zorv::PI / T));
    }
    a[0] *= 0.5;
    const cplx q0 = a[1] / a[0], q1 = a[2] / a[1], e0 = q1 - q0;
    const cplx d0 = a[0], d1 = -q0, d2 = -e0;
    const cplx z = std::exp(cplx(0.0, t * zorv::PI / T));
    const cplx h = (1.0 + z * (d1 - d2)) / 2.0;
    const cplx R = -h * (1.0 - std::sqrt(1.0 + z * d2 / (h * h)));
    return std::exp(gamma * t) / T * (d0 * (1.0 + R) / (1.0 + z * d1 + R)).real();
}

void dehoog_order_one() {
    const std::function<cplx(cplx)> transforms[] = {
        [](cplx s) { return 1.0 / (s + 1.0); },
        [](cplx s) { return 1.0 / (s * s + 1.0); },
    };
    for (const auto& F : transforms) {
        for (double t : {0.2, 1.0, 3.0}) {
            check("De Hoog M=1", t, invert(zorv::dehoog_core(1, 4.0, 1e-16), F, t),
                  dehoog_order_one(F, t), 1e-12);
        }
    }
}

// The default rules on e^-t.
void defaults_on_decay() {
    for (double t : {0.1, 1.0, 5.0}) {
        const double f = std::exp(-t);
        check(
            "Stehfest N=18", t,
            invert(zorv::stehfest_core(18), [](double s) { return 1.0 / (s + 1.0); }, t), f, 1e-5);
        check("Talbot N=50", t,
              invert(
                  zorv::talbot_core(50, 0.0), [](cplx s) { return 1.0 / (s + 1.0); }, t),
              f, 1e-12);
        check("De Hoog M=40", t,
              invert(
                  zorv::dehoog_core(40, 4.0, 1e-16), [](cplx s) { return 1.0 / (s + 1.0); }, t),
              f, 1e-11);
    }
}

// combine(t, values, error) returns combine(t, values) bit for bit, and on e^-t
// an estimate that covers the true error without being infinite; Stehfest N = 2
// has no lower rule to compare with, so its estimate is infinite.
template <class Plan, class F>
void estimate_on_decay(const char* what, Plan plan, F transform, double t) {
    plan.prepare();
    std::vector<typename Plan::value_type> s(static_cast<std::size_t>(plan.nodes_per_time()));
    plan.fill(t, s.data());
    for (auto& x : s) {
        x = transform(x);
    }
    double error = -1.0;
    const double plain = plan.combine(t, s.data());
    const double f = plan.combine(t, s.data(), &error);
    const double true_error = std::fabs(f - std::exp(-t));
    if (std::memcmp(&plain, &f, sizeof f) != 0 || !(error >= true_error) || !std::isfinite(error)) {
        std::printf("%s estimate at t = %g: f %.17g (without estimate %.17g), error %g, true %g\n",
                    what, t, f, plain, error, true_error);
        ++failures;
    }
}

void estimates() {
    for (double t : {0.1, 1.0, 5.0}) {
        estimate_on_decay(
            "Stehfest N=18", zorv::stehfest_core(18), [](double s) { return 1.0 / (s + 1.0); }, t);
        estimate_on_decay(
            "Talbot N=50", zorv::talbot_core(50, 0.0), [](cplx s) { return 1.0 / (s + 1.0); }, t);
        estimate_on_decay(
            "De Hoog M=40", zorv::dehoog_core(40, 4.0, 1e-16),
            [](cplx s) { return 1.0 / (s + 1.0); }, t);
    }
    const double values[2] = {1.0, 0.5};
    double error = 0.0;
    zorv::stehfest_core(2).combine(1.0, values, &error);
    if (!std::isinf(error)) {
        std::printf("Stehfest N=2: finite estimate %g\n", error);
        ++failures;
    }
}

}  // namespace

int main() {
    stehfest_order_two();
    talbot_one_node();
    dehoog_order_one();
    defaults_on_decay();
    estimates();
    if (failures > 0) {
        return 1;
    }
    std::printf("the method cores agree with the closed forms\n");
    return 0;
}
