// Arithmetic floor of each inverter's own work, in nanoseconds per abscissa:
// only the operations no implementation of the method can avoid, on data of
// the same sizes and magnitudes, compiled with the module's floating-point
// options.  Prints one line per method: "<method> <ns per abscissa>".
//
//   Stehfest  one product and one add per abscissa (sum = sum + V_k F_k)
//   Talbot    one std::exp of a std::complex<double> per node
//   DeHoog    the (M+1) M complex quotients and products of the
//             quotient-difference table per time, per abscissa (2M+1 per time)

#include <algorithm>
#include <chrono>
#include <complex>
#include <cstdio>
#include <cstdlib>
#include <vector>

using cplx = std::complex<double>;
using clock_type = std::chrono::steady_clock;

namespace {

volatile double sink;

template <class F>
double median_seconds(F&& run, int repetitions) {
    std::vector<double> times;
    for (int r = 0; r < repetitions; ++r) {
        const auto start = clock_type::now();
        run();
        times.push_back(std::chrono::duration<double>(clock_type::now() - start).count());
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

double talbot_floor(int times, int N) {
    // s t over the contour: real parts from about -1.4 N to 0.17 N, imaginary up to 0.83 N.
    std::vector<cplx> st(static_cast<std::size_t>(times) * N);
    for (auto& x : st) x = cplx(uniform(-1.4 * N, 0.17 * N), uniform(-0.83 * N, 0.83 * N));
    const double seconds = median_seconds(
        [&] {
            cplx acc(0.0, 0.0);
            for (const cplx& x : st) acc += std::exp(x);
            sink = acc.real();
        },
        9);
    return seconds / static_cast<double>(st.size()) * 1e9;
}

double dehoog_floor(int times, int M) {
    std::vector<cplx> a(2 * M + 1), b(2 * M + 1), c(2 * M + 1);
    for (int i = 0; i <= 2 * M; ++i) {
        a[i] = cplx(uniform(0.5, 2.0), uniform(-1.0, 1.0));
        b[i] = cplx(uniform(0.5, 2.0), uniform(-1.0, 1.0));
        c[i] = cplx(uniform(0.5, 2.0), uniform(-1.0, 1.0));
    }
    const double seconds = median_seconds(
        [&] {
            cplx acc(0.0, 0.0);
            for (int j = 0; j < times; ++j) {
                // (M+1) M quotients and as many products, in independent rows like a QD column.
                for (int r = 0; r <= M; ++r) {
                    for (int i = 0; i < M; ++i) {
                        c[i] = (a[i] * b[i + 1]) / c[i + 1];
                    }
                }
                acc += c[0];
            }
            sink = acc.real();
        },
        9);
    return seconds / (static_cast<double>(times) * (2 * M + 1)) * 1e9;
}

}  // namespace

int main(int argc, char** argv) {
    const int times = argc > 1 ? std::atoi(argv[1]) : 10000;
    std::srand(12345);
    std::printf("Stehfest %.4f\n", stehfest_floor(times, 18));
    std::printf("Talbot %.4f\n", talbot_floor(times, 50));
    std::printf("DeHoog %.4f\n", dehoog_floor(times, 40));
    return 0;
}
