#include "zorv/pybind.hpp"

#include "zorv/stehfest.hpp"

#include "methods/inversion.hpp"
#include "methods/stehfest_coeffs.hpp"

namespace zorv {
namespace {

constexpr double LN2 = 0.6931471805599453;

class StehfestPlan {
public:
    using record_type = Stehfest;
    using value_type = double;
    static constexpr const char* name = "Stehfest";

    explicit StehfestPlan(const Stehfest& record) : N_(record.N) {
        if (N_ < 2 || N_ > 20 || N_ % 2 != 0) {
            throw std::invalid_argument("Invalid N: N must be even and between 2 and 20");
        }
        weights_ = STEHFEST_COEFFS[N_ / 2 - 1];
    }

    std::int64_t nodes_per_time() const { return N_; }
    void prepare() {}

    // s_k = k ln2 / t, k = 1..N.
    void fill(double t, double* s) const {
        const double a = LN2 / t;
        for (int k = 1; k <= N_; ++k) {
            s[k - 1] = static_cast<double>(k) * a;
        }
    }

    // (ln2 / t) * sum V_k F_k, summed in increasing k.
    double combine(double t, const double* F) const {
        const double a = LN2 / t;
        double sum = 0.0;
        for (int k = 0; k < N_; ++k) {
            sum = sum + weights_[k] * F[k];
        }
        return a * sum;
    }

private:
    int N_;
    const double* weights_;
};

}  // namespace

double Stehfest::operator()(const py::function& Fs, double t) const {
    return detail::invert_scalar<StehfestPlan>(*this, Fs, t);
}

time_array invert_array(const Stehfest& inverter, const py::function& Fs, const time_array& t) {
    return detail::invert_array<StehfestPlan>(inverter, Fs, t);
}

}  // namespace zorv
