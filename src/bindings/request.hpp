// The course of every inversion request, the one-call inverters' and the
// plans' alike: the times tested, the size of the request bounded, the
// abscissae filled, F's values combined into f.
//
// A method core (core/*.hpp, free of Python) supplies
//   value_type            double (real F) or std::complex<double> (complex F)
//   name                  the class name that starts every message
//   nodes_per_time()      abscissae per time (64-bit; may be negative for an
//                         invalid order, which fails as an over-long vector)
//   prepare()             per-request tables, made once the request is known to fit
//   fill(t, s)            the abscissae of one time, or fill(s) for a core
//                         whose abscissae serve every time (shared_abscissae)
//   combine(t, values)    f(t) from the values of F at those abscissae
// and optionally combine(t, values, &error) (an error estimate) with
// take_values(values) (work of the estimates shared by the times of one set
// of values, shared abscissae only),
// take_times(times) (a contour made for the request's window) and
// set_interrupt_poll(poll) (a single time that can take long).
#pragma once

#include "bindings/pybind.hpp"

#include <algorithm>
#include <climits>
#include <complex>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

namespace zorv::binding {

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
// poll for signals after each (the loop over a block is as plain as without
// polls); since_poll carries the count across scans.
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

// "(2, 3)", "(3,)", "(3, 0)": a shape as Python writes it.
inline std::string shape_text(const std::vector<py::ssize_t>& shape) {
    std::string text = "(";
    for (std::size_t d = 0; d < shape.size(); ++d) {
        text += (d > 0 ? ", " : "") + std::to_string(shape[d]);
    }
    return text + (shape.size() == 1 ? ",)" : ")");
}

template <class Core, class = void>
struct has_shared_abscissae : std::false_type {};
template <class Core>
struct has_shared_abscissae<Core, std::void_t<decltype(Core::shared_abscissae)>>
    : std::bool_constant<Core::shared_abscissae> {};

template <class Core, class = void>
struct has_error_estimate : std::false_type {};
template <class Core>
struct has_error_estimate<
    Core, std::void_t<decltype(std::declval<Core&>().combine(
              0.0, std::declval<const typename Core::value_type*>(), std::declval<double*>()))>>
    : std::true_type {};

// A linear core: f(t) = Re(sum_k w_k F_k) with weights(t, w) giving w.
template <class Core, class = void>
struct has_weights : std::false_type {};
template <class Core>
struct has_weights<Core, std::void_t<decltype(std::declval<const Core&>().weights(
                             0.0, std::declval<typename Core::value_type*>()))>> : std::true_type {
};

// A core whose contour is chosen for the request's window has contour(): its
// step and parameters, once the abscissae are filled.
template <class Core, class = void>
struct has_contour : std::false_type {};
template <class Core>
struct has_contour<Core, std::void_t<decltype(std::declval<const Core&>().contour())>>
    : std::true_type {};

// A core whose combination is not linear in the values has gradient(t, a, g):
// g_k = df/da_k at the values a, so that df = Re(sum_k g_k da_k).
template <class Core, class = void>
struct has_gradient : std::false_type {};
template <class Core>
struct has_gradient<Core, std::void_t<decltype(std::declval<Core&>().gradient(
                              0.0, std::declval<const typename Core::value_type*>(),
                              std::declval<std::complex<double>*>()))>> : std::true_type {};

// A core whose contour depends on the window of the request's times sees them
// (and may refuse them) before its tables are made.
template <class Core>
auto take_times(Core& core, const std::vector<double>& times, int)
    -> decltype(core.take_times(times)) {
    core.take_times(times);
}
template <class Core>
void take_times(Core&, const std::vector<double>&, long) {}

// A core whose error estimates share work among the times of one set of
// values sees each set before its times are combined.
template <class Core>
auto take_values(Core& core, const typename Core::value_type* values, int)
    -> decltype(core.take_values(values)) {
    core.take_values(values);
}
template <class Core, class Values>
void take_values(Core&, const Values*, long) {}

template <class Core>
auto install_interrupt_poll(Core& core, int) -> decltype(core.set_interrupt_poll(nullptr)) {
    core.set_interrupt_poll(&poll_interrupts);
}
template <class Core>
void install_interrupt_poll(Core&, long) {}

// The request of one core at times already tested: a set of abscissae per
// time (or one set for all, for shared abscissae), and f from F's values there.
template <class Core>
class request {
public:
    using value_type = typename Core::value_type;
    static constexpr bool shared = has_shared_abscissae<Core>::value;
    static constexpr bool estimates_error = has_error_estimate<Core>::value;

    // n times, appended to a vector by read_times once the request is known
    // to fit; the request keeps its own copy (F may change the caller's array).
    // With bound_empty, a request without times is refused exactly when one
    // with times would be (a plan); without, it always passes (a call, which
    // still calls F once).
    template <class ReadTimes>
    request(Core core, std::int64_t n, ReadTimes&& read_times, bool bound_empty = false)
        : core_(std::move(core)), nodes_(core_.nodes_per_time()) {
        const std::int64_t sets = shared ? 1 : n;
        batch_count(Core::name, std::max<std::int64_t>(sets, bound_empty ? 1 : 0), nodes_);
        count_ = batch_count(Core::name, sets, nodes_);
        times_.reserve(static_cast<std::size_t>(n));
        read_times(times_);
        take_times(core_, times_, 0);
    }

    int count() const { return count_; }
    const Core& core() const { return core_; }
    std::int64_t nodes_per_time() const { return nodes_; }
    const std::vector<double>& times() const { return times_; }

    // The count() abscissae, time-major; the core's tables are made only for
    // a request that has any.
    void fill(value_type* s) {
        if (count_ == 0) {
            return;
        }
        core_.prepare();
        if constexpr (shared) {
            core_.fill(s);
        } else {
            for (std::size_t j = 0; j < times_.size(); ++j) {
                core_.fill(times_[j], s + static_cast<std::int64_t>(j) * nodes_);
            }
        }
    }

    // f (and, if err is not null, the error estimates) at every time, for
    // values holding `components` interleaved values of F per abscissa:
    // component c of abscissa k of time j at ((j nodes + k) components + c).
    // Each component is gathered into one contiguous row and combined, exactly
    // as a scalar F with those values; f[j components + c].  The work is done
    // by a copy of the core, so that a nested use of the request (from a
    // signal handler or from F) cannot share its working tables.
    void combine(const value_type* values, std::int64_t components, double* f, double* err) const {
        Core core = core_;
        combine_with(core, values, components, f, err);
    }

    // As combine, for a request used once: the core does the work itself.
    void combine_once(const value_type* values, double* f) {
        combine_with(core_, values, 1, f, nullptr);
    }

    // The weights of every time, time-major, for a linear core.
    void weights(value_type* w) const {
        scan_times(static_cast<std::int64_t>(times_.size()), [&](std::int64_t j) {
            core_.weights(times_[static_cast<std::size_t>(j)], w + j * nodes_);
        });
    }

    // The derivative of combine at values in the direction tangents (laid out
    // as for combine): the combination of the tangents for a linear core,
    // Re(sum_k g_k tangent_k) with the gradient g at the values otherwise.
    void jvp(const value_type* values, const value_type* tangents, std::int64_t components,
             double* df) const {
        Core core = core_;
        install_interrupt_poll(core, 0);
        std::vector<std::complex<double>> g(
            has_gradient<Core>::value ? static_cast<std::size_t>(nodes_) : 0);
        for_each_row(values, tangents, components,
                     [&](std::int64_t at, double t, const value_type* a, const value_type* da) {
                         if constexpr (has_gradient<Core>::value) {
                             core.gradient(t, a, g.data());
                             double sum = 0.0;
                             for (std::int64_t k = 0; k < nodes_; ++k) {
                                 sum = sum + (g[static_cast<std::size_t>(k)] * da[k]).real();
                             }
                             df[at] = sum;
                         } else {
                             df[at] = core.combine(t, da);
                         }
                     });
    }

    // The gradient g at values (a core with gradient): g laid out as the values.
    void gradient(const value_type* values, std::int64_t components,
                  std::complex<double>* g) const {
        Core core = core_;
        install_interrupt_poll(core, 0);
        std::vector<std::complex<double>> row(static_cast<std::size_t>(nodes_));
        for_each_row(values, values, components,
                     [&](std::int64_t at, double t, const value_type* a, const value_type*) {
                         core.gradient(t, a, row.data());
                         const std::int64_t j = at / components, c = at % components;
                         std::complex<double>* block = g + j * nodes_ * components;
                         for (std::int64_t k = 0; k < nodes_; ++k) {
                             block[k * components + c] = row[static_cast<std::size_t>(k)];
                         }
                     });
    }

private:
    // visit(at, t, x_row, y_row) for each time j and component c (at = j
    // components + c), the rows of both value arrays gathered as for combine.
    template <class Visit>
    void for_each_row(const value_type* x, const value_type* y, std::int64_t components,
                      Visit&& visit) const {
        const std::int64_t n = static_cast<std::int64_t>(times_.size());
        const bool gather = components > 1;
        std::vector<value_type> row_x(gather ? static_cast<std::size_t>(nodes_) : 0);
        std::vector<value_type> row_y(gather ? static_cast<std::size_t>(nodes_) : 0);
        std::int64_t since_poll = 0;
        for (std::int64_t j = 0; j < n; ++j) {
            const std::int64_t offset = shared ? 0 : j * nodes_ * components;
            for (std::int64_t c = 0; c < components; ++c) {
                const value_type* a = x + offset;
                const value_type* b = y + offset;
                if (gather) {
                    for (std::int64_t k = 0; k < nodes_; ++k) {
                        row_x[static_cast<std::size_t>(k)] = a[k * components + c];
                        row_y[static_cast<std::size_t>(k)] = b[k * components + c];
                    }
                    a = row_x.data();
                    b = row_y.data();
                }
                visit(j * components + c, times_[static_cast<std::size_t>(j)], a, b);
                since_poll += nodes_;
                if (since_poll >= ABSCISSAE_PER_POLL) {
                    poll_interrupts();
                    since_poll = 0;
                }
            }
        }
    }

    // Shared abscissae: one set of values serves every time, so the times
    // run inside each component and a core whose estimates share work among
    // the times of one set of values (take_values) sees each set once.
    void combine_with(Core& core, const value_type* values, std::int64_t components, double* f,
                      double* err) const {
        install_interrupt_poll(core, 0);
        const std::int64_t n = static_cast<std::int64_t>(times_.size());
        std::vector<value_type> row(components > 1 ? static_cast<std::size_t>(nodes_) : 0);
        std::int64_t since_poll = 0;
        const auto combine_at = [&](std::int64_t j, std::int64_t c, const value_type* column) {
            const std::int64_t at = j * components + c;
            const double t = times_[static_cast<std::size_t>(j)];
            if constexpr (estimates_error) {
                f[at] =
                    err != nullptr ? core.combine(t, column, err + at) : core.combine(t, column);
            } else {
                f[at] = core.combine(t, column);
            }
            since_poll += nodes_;
            if (since_poll >= ABSCISSAE_PER_POLL) {
                poll_interrupts();
                since_poll = 0;
            }
        };
        if constexpr (shared) {
            for (std::int64_t c = 0; c < components; ++c) {
                const value_type* column = component(values, components, c, row);
                if (err != nullptr) {
                    take_values(core, column, 0);
                }
                for (std::int64_t j = 0; j < n; ++j) {
                    combine_at(j, c, column);
                }
            }
        } else if (components == 1) {
            // A scalar F: the plain loop over the times, with or without
            // estimates, in blocks between polls as far apart as combine_at's.
            const std::int64_t block =
                nodes_ > 0 ? std::max<std::int64_t>(1, ABSCISSAE_PER_POLL / nodes_) : n;
            for (std::int64_t begin = 0; begin < n; begin += block) {
                const std::int64_t end = std::min(n, begin + block);
                if (err == nullptr) {
                    for (std::int64_t j = begin; j < end; ++j) {
                        f[j] =
                            core.combine(times_[static_cast<std::size_t>(j)], values + j * nodes_);
                    }
                } else if constexpr (estimates_error) {
                    for (std::int64_t j = begin; j < end; ++j) {
                        f[j] = core.combine(times_[static_cast<std::size_t>(j)],
                                            values + j * nodes_, err + j);
                    }
                }
                if (end < n) {
                    poll_interrupts();
                }
            }
        } else {
            for (std::int64_t j = 0; j < n; ++j) {
                for (std::int64_t c = 0; c < components; ++c) {
                    combine_at(j, c,
                               component(values + j * nodes_ * components, components, c, row));
                }
            }
        }
    }

    // Component c of a time's block of values as one contiguous row.
    const value_type* component(const value_type* block, std::int64_t components, std::int64_t c,
                                std::vector<value_type>& row) const {
        if (components == 1) {
            return block;
        }
        for (std::int64_t k = 0; k < nodes_; ++k) {
            row[static_cast<std::size_t>(k)] = block[k * components + c];
        }
        return row.data();
    }

    Core core_;
    std::int64_t nodes_;
    int count_ = 0;
    std::vector<double> times_;
};

}  // namespace zorv::binding
