// Arithmetic floor of each inverter's own work: only the operations no
// implementation of the method can avoid, on the module's own arguments where
// the method has any, compiled with the module's floating-point options and
// timed in CPU time of this thread (medians).  Prints "<name> <value>" lines:
//
//   Stehfest   ns per abscissa: one product and one add per abscissa
//              (sum = sum + V_k F_k)
//   Talbot     ns per abscissa: std::exp(s_k t) for the module's own abscissae
//              of n times in [0.1, 5], formed and taken in the module's order
//              (time by time, node by node)
//   division   ns per double division: independent divisions at the widest
//              vector width this processor has, the divider's throughput
//   lanes      that width in doubles
//   DeHoog     ns per abscissa: the divider's limit for the (M+1) M complex
//              quotients of the quotient-difference table of a time, three
//              correctly rounded divisions each, per abscissa (2M+1 per time)

#include "core/talbot.hpp"
#include "thread_time.hpp"

#include <algorithm>
#include <complex>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

using cplx = std::complex<double>;

namespace {

volatile double sink;

using zorv_bench::thread_seconds;

template <class F>
double median_seconds(F&& run, int repetitions) {
    std::vector<double> times;
    for (int r = 0; r < repetitions; ++r) {
        const double start = thread_seconds();
        run();
        times.push_back(thread_seconds() - start);
    }
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

double uniform(double lo, double hi) { return lo + (hi - lo) * (std::rand() / (RAND_MAX + 1.0)); }

double stehfest_floor(int times, int N) {
    std::vector<double> weights(N), values(static_cast<std::size_t>(times) * N), out(times);
    for (auto& w : weights) w = uniform(-1e6, 1e6);
    for (auto& v : values) v = uniform(0.0, 1.0);
    const double seconds = median_seconds(
        [&] {
            for (int j = 0; j < times; ++j) {
                const double* F = values.data() + static_cast<std::size_t>(j) * N;
                double sum = 0.0;
                for (int k = 0; k < N; ++k) sum = sum + weights[k] * F[k];
                out[j] = sum;
            }
            sink = out[times - 1];
        },
        15);
    return seconds / (static_cast<double>(times) * N) * 1e9;
}

// The times of the benchmark, as numpy.linspace(0.1, 5.0, n) makes them.
std::vector<double> bench_times(int n) {
    std::vector<double> t(static_cast<std::size_t>(n), 1.0);
    if (n > 1) {
        const double step = (5.0 - 0.1) / (n - 1);
        for (int j = 0; j < n; ++j) t[j] = j * step + 0.1;
        t[n - 1] = 5.0;
    }
    return t;
}

double talbot_floor(int times, int N) {
    zorv::talbot_core plan(N, 0.0);
    plan.prepare();
    const std::vector<double> t = bench_times(times);
    std::vector<cplx> s(static_cast<std::size_t>(times) * N);
    for (int j = 0; j < times; ++j) plan.fill(t[j], s.data() + static_cast<std::size_t>(j) * N);
    const double seconds = median_seconds(
        [&] {
            cplx acc(0.0, 0.0);
            for (int j = 0; j < times; ++j) {
                const cplx* node = s.data() + static_cast<std::size_t>(j) * N;
                for (int k = 0; k < N; ++k) {
                    acc += std::exp(cplx(node[k].real() * t[j], node[k].imag() * t[j]));
                }
            }
            sink = acc.real();
        },
        9);
    return seconds / (static_cast<double>(times) * N) * 1e9;
}

// Eight independent chains x <- d / x (each returns to its start every second
// step, so the operands stay ordinary), reps steps each, nine times: the
// divider's throughput, not its latency.  The loop is written out in each
// width's function, which alone may use that width's instructions.
double median_of(std::vector<double> seconds) {
    std::sort(seconds.begin(), seconds.end());
    return seconds[seconds.size() / 2];
}

#define DIVISION_LOOP(NAME, TARGET, V, LANES, SET, DIV, ADD, FIRST)                \
    TARGET double NAME(long reps) {                                                \
        V x[8];                                                                    \
        for (int k = 0; k < 8; ++k) x[k] = SET(1.0 + 0.001 * k);                   \
        const V d = SET(1.0000001);                                                \
        std::vector<double> seconds;                                               \
        for (int repetition = 0; repetition < 9; ++repetition) {                   \
            const double start = thread_seconds();                                 \
            for (long r = 0; r < reps; ++r)                                        \
                for (int k = 0; k < 8; ++k) x[k] = DIV(d, x[k]);                   \
            seconds.push_back(thread_seconds() - start);                           \
        }                                                                          \
        V sum = x[0];                                                              \
        for (int k = 1; k < 8; ++k) sum = ADD(sum, x[k]);                          \
        sink = FIRST(sum);                                                         \
        return median_of(seconds) / (static_cast<double>(reps) * 8 * LANES) * 1e9; \
    }

#if defined(__x86_64__)
DIVISION_LOOP(divide_avx512, __attribute__((target("avx512f"))), __m512d, 8, _mm512_set1_pd,
              _mm512_div_pd, _mm512_add_pd, _mm512_cvtsd_f64)
DIVISION_LOOP(divide_avx, __attribute__((target("avx"))), __m256d, 4, _mm256_set1_pd, _mm256_div_pd,
              _mm256_add_pd, _mm256_cvtsd_f64)
DIVISION_LOOP(divide_sse2, , __m128d, 2, _mm_set1_pd, _mm_div_pd, _mm_add_pd, _mm_cvtsd_f64)
#else
inline double plain_divide(double d, double x) { return d / x; }
inline double plain_set(double v) { return v; }
inline double plain_add(double a, double b) { return a + b; }
inline double plain_first(double v) { return v; }

DIVISION_LOOP(divide_scalar, , double, 1, plain_set, plain_divide, plain_add, plain_first)
#endif

struct division_limit {
    double ns;  // per double division
    int lanes;
};

division_limit widest_division() {
    const long reps = 2000000;
#if defined(__x86_64__)
    __builtin_cpu_init();
    if (__builtin_cpu_supports("avx512f")) return {divide_avx512(reps / 4), 8};
    if (__builtin_cpu_supports("avx")) return {divide_avx(reps / 2), 4};
    return {divide_sse2(reps), 2};
#else
    return {divide_scalar(reps), 1};
#endif
}

}  // namespace

// "floor N" prints every line for N times.  "floor division" measures the
// divider once for each line read from its input and prints the nanoseconds
// per division, for rounds interleaved with the module's: one process serves
// them all, so the benchmark need not start one (and fork itself) per round.
int main(int argc, char** argv) {
    if (argc > 1 && std::string(argv[1]) == "division") {
        for (int c = std::getchar(); c != EOF; c = std::getchar()) {
            if (c == '\n') {
                std::printf("%.4f\n", widest_division().ns);
                std::fflush(stdout);
            }
        }
        return 0;
    }
    const int times = argc > 1 ? std::atoi(argv[1]) : 10000;
    std::srand(12345);
    std::printf("Stehfest %.4f\n", stehfest_floor(times, 18));
    std::printf("Talbot %.4f\n", talbot_floor(times, 50));
    const division_limit division = widest_division();
    std::printf("division %.4f\n", division.ns);
    std::printf("lanes %d\n", division.lanes);
    const int M = 40;
    std::printf("DeHoog %.4f\n", 3.0 * M * (M + 1) * division.ns / (2 * M + 1));
    return 0;
}
