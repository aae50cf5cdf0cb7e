// The course of an inversion request, shared by the three methods.
//
// A method supplies a Plan: the parameters of one call, read once from the
// record and validated when the plan is made, plus
//   value_type            double (real F) or std::complex<double> (complex F)
//   name                  the class name that starts every message
//   nodes_per_time()      abscissae per time (64-bit; may be negative for an
//                         invalid order, which fails as an over-long vector)
//   prepare()             per-call tables, made once the request is known to fit
//   fill(t, s)            the abscissae of one time
//   combine(t, values)    f(t) from the values of F at those abscissae
//
// Scalar and array requests run through the same invert_times, so an array
// result equals the scalar result for the same time bit for bit.
#pragma once

#include "zorv/pybind.hpp"

#include "bridge/batch.hpp"

#include <climits>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <vector>

namespace zorv::detail {

inline void require_positive_time(double t, const char* method) {
    if (t <= 0) {  // IEEE comparison: NaN and +inf pass
        throw std::domain_error(std::string(method) + ": t must be positive");
    }
}

// Number of abscissae of a request, as the int count the bridge takes.
// Refused before anything is allocated when it does not fit.
inline int batch_count(const char* method, std::int64_t times, std::int64_t nodes) {
    if (times == 0) {
        return 0;
    }
    if (nodes < 0) {
        throw std::length_error("cannot create std::vector larger than max_size()");
    }
    if (nodes > 0 && times > INT_MAX / nodes) {
        throw std::invalid_argument(std::string(method) + ": a request may hold at most " +
                                    std::to_string(INT_MAX) + " abscissae; " +
                                    std::to_string(times) + " times x " + std::to_string(nodes) +
                                    " per time is more");
    }
    return static_cast<int>(times * nodes);
}

template <class T>
const T* evaluate(const py::function& Fs, abscissa_batch<T>& batch) {
    if constexpr (std::is_same_v<T, double>) {
        return evaluate_real_batch(Fs, batch);
    } else {
        return evaluate_complex_batch(Fs, batch);
    }
}

// f(t_j) for n valid times into out[0..n-1], with one evaluation of F.
template <class Plan>
void invert_times(Plan& plan, const py::function& Fs, const double* t, std::int64_t n,
                  double* out) {
    using value_type = typename Plan::value_type;
    const std::int64_t nodes = plan.nodes_per_time();
    const int count = batch_count(Plan::name, n, nodes);

    // The times are copied: Fs may change the caller's array while it runs.
    const std::vector<double> times(t, t + n);
    abscissa_batch<value_type> batch(count);
    if (n > 0) {
        plan.prepare();
    }
    value_type* abscissae = batch.abscissae();
    for (std::int64_t j = 0; j < n; ++j) {
        plan.fill(times[j], abscissae + j * nodes);
    }
    const value_type* values = evaluate(Fs, batch);
    for (std::int64_t j = 0; j < n; ++j) {
        out[j] = plan.combine(times[j], values + j * nodes);
    }
}

// Scalar request: the time is tested first, then the parameters.
template <class Plan>
double invert_scalar(const typename Plan::record_type& record, const py::function& Fs, double t) {
    require_positive_time(t, Plan::name);
    Plan plan(record);
    double f = 0.0;
    invert_times(plan, Fs, &t, 1, &f);
    return f;
}

// Array request: the shape, then the parameters, then every time, all before
// F is evaluated.  The times are the first shape(0) values in row-major order.
template <class Plan>
time_array invert_array(const typename Plan::record_type& record, const py::function& Fs,
                        const time_array& t) {
    const py::array_t<double, py::array::c_style | py::array::forcecast> times(t);
    const py::ssize_t n = times.shape(0);  // IndexError "invalid axis" for 0-d
    if (times.size() < n) {
        throw std::invalid_argument(std::string(Plan::name) +
                                    ": t has fewer values than its first dimension");
    }
    time_array result(n);
    double* out = result.mutable_data();
    Plan plan(record);
    const double* values = times.data();
    for (py::ssize_t j = 0; j < n; ++j) {
        require_positive_time(values[j], Plan::name);
    }
    invert_times(plan, Fs, values, n, out);
    return result;
}

}  // namespace zorv::detail
