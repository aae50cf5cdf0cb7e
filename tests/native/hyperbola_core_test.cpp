// The hyperbola core without Python: the published contour parameters for a
// single time, the two-node rule written out with the complex sine, exact
// conjugate pairs, the folded rule against the whole rule it stands for,
// convergence on closed forms over windows of times in both modes, the error
// estimate against the true error, and the parameter errors.  Prints
// "agree" when every check holds; otherwise lists the failures and exits
// with status 1.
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

bool same_bits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// Nodes u and -u give conjugate abscissae bit for bit.
void conjugate_pairs() {
    for (const int N : {7, 8, 33}) {
        zorv::hyperbola_core plan(N, 0.5, 0.1, 10.0);
        plan.prepare();
        std::vector<cplx> s(static_cast<std::size_t>(N));
        plan.fill(s.data());
        for (int k = 0; k < N; ++k) {
            const cplx a = s[static_cast<std::size_t>(k)],
                       b = s[static_cast<std::size_t>(N - 1 - k)];
            if (!(a.real() == b.real() && a.imag() == -b.imag())) {
                fail("N = " + std::to_string(N) + ": nodes " + std::to_string(k) +
                     " and their mirror are not conjugate");
            }
        }
    }
}

struct closed_form {
    const char* name;
    std::function<cplx(cplx)> F;
    std::function<double(double)> f;
};

// The folded rule of n evaluations is the whole rule of 2n - 1 nodes: its
// abscissae are the last n of the whole rule's, bit for bit, and for F with
// real coefficients f and the estimate agree to rounding.  Few nodes keep the
// rule far from converged, so every term, the middle and the ends included,
// weighs in the result.
void folded_rule_is_the_whole_rule() {
    const closed_form forms[] = {
        {"1/(s+1)", [](cplx s) { return 1.0 / (s + 1.0); }, nullptr},
        {"exp(-sqrt(s))/s", [](cplx s) { return std::exp(-std::sqrt(s)) / s; }, nullptr},
    };
    for (const closed_form& c : forms) {
        for (const int n : {2, 3, 4, 7, 12}) {
            const std::string what = std::string(c.name) + ", n = " + std::to_string(n);
            inversion folded(n, 0.5, 5.0, c.F, 0.25, true);
            inversion whole(2 * n - 1, 0.5, 5.0, c.F, 0.25, false);
            std::vector<cplx> upper(static_cast<std::size_t>(n)),
                all(static_cast<std::size_t>(2 * n - 1));
            folded.plan.fill(upper.data());
            whole.plan.fill(all.data());
            if (std::memcmp(upper.data(), all.data() + (n - 1), upper.size() * sizeof(cplx)) != 0) {
                fail(what + ": the abscissae are not the upper half of the whole rule's");
            }
            for (const double t : {0.5, 1.3, 5.0}) {
                double e_folded = 0.0, e_whole = 0.0;
                const double a = folded.plan.combine(t, folded.values.data(), &e_folded);
                const double b = whole.plan.combine(t, whole.values.data(), &e_whole);
                if (!(std::fabs(a - b) <= 1e-14 * std::fmax(1.0, std::fabs(b)))) {
                    fail(what + ", t = " + text(t) + ": folded " + text(a) + ", whole " + text(b));
                }
                if (!(std::fabs(e_folded - e_whole) <= 1e-12 * e_whole)) {
                    fail(what + ", t = " + text(t) + ": estimate folded " + text(e_folded) +
                         ", whole " + text(e_whole));
                }
            }
        }
    }
}

// The worst error over the window, and the estimate at every time checked
// against the true error; f with and without the estimate are the same bits.
double worst_error(const closed_form& c, int N, double t0, double t1, bool symmetric = false) {
    inversion inv(N, t0, t1, c.F, 0.0, symmetric);
    double worst = 0.0;
    for (int i = 0; i <= 40; ++i) {
        const double t = t0 * std::pow(t1 / t0, i / 40.0);
        double error = 0.0;
        const double f = inv.plan.combine(t, inv.values.data(), &error);
        if (!same_bits(f, inv.plan.combine(t, inv.values.data()))) {
            fail(std::string(c.name) + ": f with the estimate differs");
        }
        const double true_error = std::fabs(f - c.f(t));
        if (!(error >= true_error)) {
            fail(std::string(c.name) + ", N = " + std::to_string(N) + (symmetric ? " folded" : "") +
                 ": estimate " + text(error) + " below error " + text(true_error) +
                 " at t = " + text(t));
        }
        worst = std::fmax(worst, true_error);
    }
    return worst;
}

void convergence() {
    const closed_form forms[] = {
        {"1/(s+1)", [](cplx s) { return 1.0 / (s + 1.0); }, [](double t) { return std::exp(-t); }},
        {"1/sqrt(s)", [](cplx s) { return 1.0 / std::sqrt(s); },
         [](double t) { return 1.0 / std::sqrt(zorv::PI * t); }},
        {"exp(-sqrt(s))/s", [](cplx s) { return std::exp(-std::sqrt(s)) / s; },
         [](double t) { return std::erfc(0.5 / std::sqrt(t)); }},
    };
    struct target {
        int N;
        double t0, t1, tolerance;
    };
    // Measured errors are 3 to 30 times below these.  Folded, N / 2 + 1
    // evaluations make a rule of N + 1 nodes.
    const target targets[] = {{32, 1.0, 1.0, 1e-12},
                              {64, 1.0, 10.0, 1e-12},
                              {96, 0.1, 10.0, 1e-11},
                              {128, 0.01, 100.0, 1e-8},
                              {16, 0.1, 10.0, 2e-1}};
    for (const closed_form& c : forms) {
        for (const target& g : targets) {
            for (const bool symmetric : {false, true}) {
                const int N = symmetric ? g.N / 2 + 1 : g.N;
                const double worst = worst_error(c, N, g.t0, g.t1, symmetric);
                if (!(worst <= g.tolerance)) {
                    fail(std::string(c.name) + ", N = " + std::to_string(N) +
                         (symmetric ? " folded" : "") + " on [" + text(g.t0) + ", " + text(g.t1) +
                         "]: error " + text(worst));
                }
            }
        }
    }
}

// Many nodes for one time: the rounding balance keeps the contour, so the
// error stays near the rounding level instead of growing with N.
void rounding_balance() {
    const closed_form decay = {"1/(s+1)", [](cplx s) { return 1.0 / (s + 1.0); },
                               [](double t) { return std::exp(-t); }};
    for (const int N : {64, 128, 512}) {
        const double worst = worst_error(decay, N, 2.0, 2.0);
        if (!(worst <= 1e-13)) {
            fail("rounding balance, N = " + std::to_string(N) + ": error " + text(worst));
        }
    }
}

template <class Error>
void expect_failure(const char* what, const std::function<void()>& run, const char* message) {
    try {
        run();
    } catch (const Error& e) {
        if (std::string(e.what()) != message) {
            fail(std::string(what) + ": message \"" + e.what() + "\"");
        }
        return;
    } catch (...) {
        fail(std::string(what) + ": other exception");
        return;
    }
    fail(std::string(what) + ": no exception");
}

void parameter_errors() {
    const double inf = std::numeric_limits<double>::infinity();
    expect_failure<std::invalid_argument>(
        "N = 1", [] { zorv::hyperbola_core(1, 0.0); }, "Hyperbola: N must be >= 2");
    expect_failure<std::invalid_argument>(
        "t_min = t_max", [] { zorv::hyperbola_core(8, 0.0, 2.0, 2.0); },
        "Hyperbola: t_min must be less than t_max");
    expect_failure<std::invalid_argument>(
        "t_min = 0", [] { zorv::hyperbola_core(8, 0.0, 0.0, std::nullopt); },
        "Hyperbola: t_min and t_max must be positive and finite");
    expect_failure<std::invalid_argument>(
        "t_max = inf", [&] { zorv::hyperbola_core(8, 0.0, 1.0, inf); },
        "Hyperbola: t_min and t_max must be positive and finite");
    expect_failure<std::domain_error>(
        "time above t_max", [] { zorv::hyperbola_core(8, 0.0, 0.5, 4.0).take_times({1.0, 4.5}); },
        "Hyperbola: t = 4.5 lies above t_max = 4");
    expect_failure<std::domain_error>(
        "time below t_min",
        [] { zorv::hyperbola_core(8, 0.0, 0.5, std::nullopt).take_times({0.25}); },
        "Hyperbola: t = 0.25 lies below t_min = 0.5");
    // The window from the times: their finite range; a NaN time passes.
    zorv::hyperbola_core plan(8, 0.0);
    plan.take_times({3.0, std::nan(""), 0.5, 2.0});
    check_near("t_min from the times", plan.t_min(), 0.5, 0.0);
    check_near("t_max from the times", plan.t_max(), 3.0, 0.0);
}

}  // namespace

int main() {
    published_parameters();
    two_nodes();
    conjugate_pairs();
    folded_rule_is_the_whole_rule();
    convergence();
    rounding_balance();
    parameter_errors();
    if (failures > 0) {
        std::printf("%d failures\n", failures);
        return 1;
    }
    std::printf("hyperbola core: all checks agree\n");
    return 0;
}
