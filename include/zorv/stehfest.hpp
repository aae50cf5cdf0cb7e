// Gaver-Stehfest inversion of a transform that is real on the positive axis:
//     f(t) ~ (ln 2 / t) * sum_{k=1..N} V_k F(k ln 2 / t),  N even, 2 <= N <= 20.
#pragma once

#include "zorv/pybind.hpp"

namespace zorv {

struct Stehfest {
    int N = 18;  // number of terms; validated when an inversion runs

    // f(t) for one time; F is evaluated once, at all N abscissae.
    double operator()(const py::function& Fs, double t) const;
};

// f(t_j) for the first shape(0) values of t; F is evaluated once for all times.
time_array invert_array(const Stehfest& inverter, const py::function& Fs, const time_array& t);

}  // namespace zorv
