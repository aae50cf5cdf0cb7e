// The course of an inversion request of the _zorv classes, shared by the three
// methods.
//
// A method core (methods/*_plan.hpp, free of Python) supplies a plan: the
// parameters of one call, validated when it is made, plus
//   value_type            double (real F) or std::complex<double> (complex F)
//   name                  the class name that starts every message
//   nodes_per_time()      abscissae per time (64-bit; may be negative for an
//                         invalid order, which fails as an over-long vector)
//   prepare()             per-call tables, made once the request is known to fit
//   fill(t, s)            the abscissae of one time
//   combine(t, values)    f(t) from the values of F at those abscissae
// and each record has plan_for(record), which reads its parameters once.
//
// Scalar and array requests run through the same invert_times, so an array
// result equals the scalar result for the same time bit for bit.
#pragma once

#include "zorv/pybind.hpp"

#include "bridge/batch.hpp"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

namespace zorv::detail {

inline void require_positive_time(double t, const char* method) {
    if (t <= 0) {  // IEEE comparison: NaN and +inf pass
        throw std::domain_error(std::string(method) + ": t must be positive");
    }
}

// Number of abscissae of a request, as the int count the bridge takes.
// Refused before anything of the request's size is allocated when it does not fit.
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

// A pending signal (Ctrl-C) runs its handler; an exception it raises abandons
// the request.
inline void poll_interrupts() {
    if (PyErr_CheckSignals() != 0) {
        throw py::error_already_set();
    }
}

// Abscissae combined between two polls between times: the poll costs a few
// nanoseconds, the work between polls tens of microseconds or more.
constexpr std::int64_t ABSCISSAE_PER_POLL = std::int64_t{1} << 16;

// Times visited between two polls of a scan of the caller's times: a scan is
// as long as the caller's array, so it polls as the combination does.
constexpr std::int64_t TIMES_PER_POLL = std::int64_t{1} << 16;

// visit(j) for j = 0, ..., count - 1, in blocks of TIMES_PER_POLL with a
// poll for signals after each; since_poll carries the count across scans.
template <class Visit>
void scan_times(std::int64_t count, Visit&& visit, std::int64_t& since_poll) {
    for (std::int64_t begin = 0; begin < count; begin += TIMES_PER_POLL) {
        const std::int64_t end = std::min(count, begin + TIMES_PER_POLL);
        for (std::int64_t j = begin; j < end; ++j) {
            visit(j);
        }
        since_poll += end - begin;
        if (since_poll >= TIMES_PER_POLL) {
            poll_interrupts();
            since_poll = 0;
        }
    }
}

template <class Visit>
void scan_times(std::int64_t count, Visit&& visit) {
    std::int64_t since_poll = 0;
    scan_times(count, visit, since_poll);
}

// A plan whose single time can be long (a large De Hoog table) polls itself.
template <class Plan>
auto install_interrupt_poll(Plan& plan, int) -> decltype(plan.set_interrupt_poll(nullptr)) {
    plan.set_interrupt_poll(&poll_interrupts);
}
template <class Plan>
void install_interrupt_poll(Plan&, long) {}

template <class T>
const T* evaluate(const py::function& Fs, abscissa_batch<T>& batch) {
    if constexpr (std::is_same_v<T, double>) {
        return evaluate_real_batch(Fs, batch);
    } else {
        return evaluate_complex_batch(Fs, batch);
    }
}

// f(t_j) for valid times into out[0..n-1], with one evaluation of F at the
// count = n x nodes_per_time abscissae.  The times are the call's own copy:
// Fs may change the caller's array while it runs.
template <class Plan>
void invert_times(Plan& plan, const py::function& Fs, int count, const std::vector<double>& times,
                  double* out) {
    using value_type = typename Plan::value_type;
    const std::int64_t n = static_cast<std::int64_t>(times.size());
    const std::int64_t nodes = plan.nodes_per_time();
    abscissa_batch<value_type> batch(count);
    if (n > 0) {
        plan.prepare();
    }
    install_interrupt_poll(plan, 0);
    value_type* abscissae = batch.abscissae();
    for (std::int64_t j = 0; j < n; ++j) {
        plan.fill(times[j], abscissae + j * nodes);
    }
    const value_type* values = evaluate(Fs, batch);
    std::int64_t since_poll = 0;
    for (std::int64_t j = 0; j < n; ++j) {
        out[j] = plan.combine(times[j], values + j * nodes);
        since_poll += nodes;
        if (since_poll >= ABSCISSAE_PER_POLL) {
            poll_interrupts();
            since_poll = 0;
        }
    }
}

// Scalar request: the time is tested first, then the parameters.
template <class Record>
double invert_scalar(const Record& record, const py::function& Fs, double t) {
    using Plan = decltype(plan_for(record));
    require_positive_time(t, Plan::name);
    Plan plan = plan_for(record);
    const int count = batch_count(Plan::name, 1, plan.nodes_per_time());
    double f = 0.0;
    invert_times(plan, Fs, count, std::vector<double>{t}, &f);
    return f;
}

// "(2, 3)", "(3,)", "(3, 0)": a shape as Python writes it.
inline std::string shape_text(const py::array& a) {
    std::string text = "(";
    for (py::ssize_t d = 0; d < a.ndim(); ++d) {
        text += (d > 0 ? ", " : "") + std::to_string(a.shape(d));
    }
    return text + (a.ndim() == 1 ? ",)" : ")");
}

// Array request: the shape, then the parameters, then every time, then the
// size of the request, all before anything of the request's size is
// allocated and before F is evaluated.  One time per row: an array of more
// dimensions must hold exactly shape(0) values ((n, 1), (n, 1, 1)).  The
// times are read where they lie, through their strides (NumPy copies only a
// misaligned array).
template <class Record>
time_array invert_array(const Record& record, const py::function& Fs, const time_array& t) {
    using Plan = decltype(plan_for(record));
    const py::array times = aligned_array<double>(t, false);
    if (!times) {
        throw py::error_already_set();
    }
    const py::ssize_t n = times.shape(0);  // IndexError "invalid axis" for 0-d
    if (times.ndim() > 1 && times.size() != n) {
        throw std::invalid_argument(std::string(Plan::name) +
                                    ": t must be one-dimensional; got shape " + shape_text(times));
    }
    Plan plan = plan_for(record);
    const char* first = static_cast<const char*>(times.data());
    const py::ssize_t stride = n > 0 ? times.strides(0) : 0;
    const auto time_at = [&](std::int64_t j) {
        return *reinterpret_cast<const double*>(first + j * stride);
    };
    // A broadcast t (stride 0) holds one time however long it is: tested once.
    scan_times(stride == 0 ? std::min<std::int64_t>(n, 1) : n,
               [&](std::int64_t j) { require_positive_time(time_at(j), Plan::name); });
    const int count = batch_count(Plan::name, n, plan.nodes_per_time());
    std::vector<double> copied(static_cast<std::size_t>(n));
    scan_times(n, [&](std::int64_t j) { copied[static_cast<std::size_t>(j)] = time_at(j); });
    time_array result(n);
    invert_times(plan, Fs, count, copied, result.mutable_data());
    return result;
}

}  // namespace zorv::detail
