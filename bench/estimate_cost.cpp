// The cost of the error estimates in the cores alone: for each method and
// order, the CPU time of this thread of combine(t, values, &error) over that
// of combine(t, values) for n times in [0.1, 5] with F(s) = 1/(s+1), the
// values precomputed, the two taken in turn round after round (medians of the
// per-round ratios).  De Hoog runs at every width of its table's kernels the
// processor has (the kernels named on the line); Stehfest has one width
// (two-lane pairs) and Hyperbola the width of exp_cis_width().  Prints lines
//   <method> <order> <width> <plain ns per time> <error ns per time> <ratio>
// Usage: estimate_cost [n] [rounds] [w]  (w: De Hoog at the widest width only)

#include "core/dehoog.hpp"
#include "core/exp_cis.hpp"
#include "core/hyperbola.hpp"
#include "core/stehfest.hpp"
#include "thread_time.hpp"

#include <algorithm>
#include <complex>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <vector>

namespace {

volatile double sink;

using zorv_bench::thread_seconds;

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// plain() and error() each combine every time once; per-time medians and the
// median of the per-round ratios.
template <class Plain, class Error>
void report(const char* method, int order, const char* width, int n, int rounds, Plain&& plain,
            Error&& error) {
    std::vector<double> p, e, r;
    plain();
    error();
    for (int round = 0; round < rounds; ++round) {
        double start = thread_seconds();
        plain();
        const double tp = thread_seconds() - start;
        start = thread_seconds();
        error();
        const double te = thread_seconds() - start;
        p.push_back(tp);
        e.push_back(te);
        r.push_back(te / tp);
    }
    std::printf("%s %d %s %.1f %.1f %.3f\n", method, order, width, median(p) / n * 1e9,
                median(e) / n * 1e9, median(r));
}

std::vector<double> times_of(int n) {
    std::vector<double> t(static_cast<std::size_t>(n));
    for (int j = 0; j < n; ++j) {
        t[static_cast<std::size_t>(j)] = n > 1 ? 0.1 + 4.9 * j / (n - 1) : 1.0;
    }
    return t;
}

void stehfest(int N, int n, int rounds) {
    zorv::stehfest_core core(N);
    const std::vector<double> t = times_of(n);
    std::vector<double> values(static_cast<std::size_t>(n) * N), f(n), err(n);
    for (int j = 0; j < n; ++j) {
        core.fill(t[j], values.data() + static_cast<std::size_t>(j) * N);
    }
    for (double& v : values) {
        v = 1.0 / (v + 1.0);
    }
    report(
        "Stehfest", N, "pairs", n, rounds,
        [&] {
            for (int j = 0; j < n; ++j) {
                f[j] = core.combine(t[j], values.data() + static_cast<std::size_t>(j) * N);
            }
        },
        [&] {
            for (int j = 0; j < n; ++j) {
                f[j] = core.combine(t[j], values.data() + static_cast<std::size_t>(j) * N, &err[j]);
            }
        });
    sink = f[0] + err[0];
}

void dehoog(int M, const zorv::qd_kernels& widths, int n, int rounds) {
    const double T_FACTOR = 4.0, TOL = 1e-16;
    const double half_log = std::log(TOL) * -0.5;
    const std::int64_t nodes = 2 * M + 1;
    const std::vector<double> t = times_of(n);
    std::vector<zorv::cplx> values(static_cast<std::size_t>(n * nodes));
    for (int j = 0; j < n; ++j) {
        zorv::fill_dehoog_abscissae(t[j], M, T_FACTOR, half_log, values.data() + j * nodes);
    }
    for (zorv::cplx& v : values) {
        v = 1.0 / (v + 1.0);
    }
    zorv::qd_workspace w(M, widths);
    zorv::perturbed_table perturbed(M, zorv::dehoog_estimate::ETA, zorv::dehoog_estimate::SEED,
                                    widths);
    std::vector<double> f(n), err(n);
    report(
        "DeHoog", M, widths.name, n, rounds,
        [&] {
            for (int j = 0; j < n; ++j) {
                const zorv::dehoog_contour c = zorv::contour_of(t[j], T_FACTOR, half_log);
                f[j] = zorv::combine_dehoog_terms(M, t[j], c.T, c.gamma, values.data() + j * nodes,
                                                  w, nullptr);
            }
        },
        [&] {
            for (int j = 0; j < n; ++j) {
                const zorv::dehoog_contour c = zorv::contour_of(t[j], T_FACTOR, half_log);
                const zorv::cplx* a = values.data() + j * nodes;
                f[j] = zorv::combine_dehoog_terms(M, t[j], c.T, c.gamma, a, w, nullptr);
                err[j] = zorv::dehoog_error_estimate(M, t[j], c.T, c.gamma, TOL, f[j], a, w,
                                                     perturbed, nullptr);
            }
        });
    sink = f[0] + err[0];
}

void hyperbola(int N, bool folded, int n, int rounds) {
    zorv::hyperbola_core core(N, 0.0, std::nullopt, std::nullopt, folded);
    const std::vector<double> t = times_of(n);
    core.take_times(t);
    core.prepare();
    std::vector<zorv::cplx> values(static_cast<std::size_t>(N));
    core.fill(values.data());
    for (zorv::cplx& v : values) {
        v = 1.0 / (v + 1.0);
    }
    std::vector<double> f(n), err(n);
    report(
        folded ? "Hyperbola-folded" : "Hyperbola", N, zorv::exp_cis_width(), n, rounds,
        [&] {
            for (int j = 0; j < n; ++j) {
                f[j] = core.combine(t[j], values.data());
            }
        },
        [&] {
            core.take_values(values.data());
            for (int j = 0; j < n; ++j) {
                f[j] = core.combine(t[j], values.data(), &err[j]);
            }
        });
    sink = f[0] + err[0];
}

int first_supported(const zorv::qd_kernels* const* widths, int count) {
    for (int i = 0; i < count; ++i) {
        if (widths[i]->supported()) {
            return i;
        }
    }
    return count;
}

}  // namespace

int main(int argc, char** argv) {
    const int n = argc > 1 ? std::atoi(argv[1]) : 2000;
    const int rounds = argc > 2 ? std::atoi(argv[2]) : 21;
    const char* only_widest = argc > 3 ? argv[3] : nullptr;
    for (const int N : {10, 14, 18}) {
        stehfest(N, n, rounds);
    }
    int count = 0;
    const zorv::qd_kernels* const* widths = zorv::qd_kernel_widths(&count);
    for (const int M : {10, 20, 40}) {
        for (int i = 0; i < count; ++i) {
            if (widths[i]->supported() &&
                (only_widest == nullptr || i == first_supported(widths, count))) {
                dehoog(M, *widths[i], n, rounds);
            }
        }
    }
    for (const bool folded : {false, true}) {
        for (const int N : {32, 64, 128}) {
            hyperbola(N, folded, n, rounds);
        }
    }
    return 0;
}
