// Evaluation of the user's transform F at a batch of abscissae: one Python
// call with one NumPy array holding all of them.
//
// A method writes its abscissae straight into the array that F receives and
// reads F's values straight from the array F returned (converted only when
// its type or layout requires it), so no abscissa or value is copied on the
// way.
#pragma once

#include "zorv/pybind.hpp"

#include <complex>

namespace zorv {

template <class T>  // double or std::complex<double>
class abscissa_batch {
public:
    // A new one-dimensional NumPy array of n elements (float64 or complex128).
    explicit abscissa_batch(int n) : n_(n), argument_(n) {}

    // Where the n abscissae go, before evaluation.
    T* abscissae() { return argument_.mutable_data(); }

    // Calls Fs once with the array and returns the n values F(s_i), valid while
    // this batch lives.  Throws TypeError when NumPy cannot convert what Fs
    // returned to the element type, ValueError when it holds a number of
    // elements other than n; an exception raised by Fs propagates unchanged.
    const T* evaluate(const py::function& Fs);

private:
    int n_;  // kept apart from the array: Fs may resize its argument in place
    py::array_t<T> argument_;
    py::array_t<T, py::array::c_style | py::array::forcecast> values_;
};

// The real batch of the Gaver-Stehfest method and the complex batch of the
// contour methods.
using real_batch = abscissa_batch<double>;
using complex_batch = abscissa_batch<std::complex<double>>;

inline const double* evaluate_real_batch(const py::function& Fs, real_batch& batch) {
    return batch.evaluate(Fs);
}

inline const std::complex<double>* evaluate_complex_batch(const py::function& Fs,
                                                          complex_batch& batch) {
    return batch.evaluate(Fs);
}

extern template class abscissa_batch<double>;
extern template class abscissa_batch<std::complex<double>>;

}  // namespace zorv
