// Evaluation of the user's transform F at a batch of abscissae: one Python
// call with one NumPy array holding all of them.
#pragma once

#include "zorv/pybind.hpp"

#include <complex>

namespace zorv {

// out[i] = F(s[i]) for i < n.  Fs is called exactly once, also for n == 0.
// On failure an exception is thrown and out is left untouched.
void evaluate_real_batch(const py::function& Fs, const double* s, double* out, int n);
void evaluate_complex_batch(const py::function& Fs, const std::complex<double>* s,
                            std::complex<double>* out, int n);

}  // namespace zorv
